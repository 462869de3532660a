#!/usr/bin/env bash
# The same program, gtk3-widget-factory, on the X11 virtual desktop and on the headless
# sway one (scripts/virtual-desktop start / start wayland, each in a state folder of its
# own), timed through the ovrin binary with the same commands: reads (apps, tree,
# snapshot -i, find), a click by accessibility press and one through the pointer, typing
# 20 characters and a key. Rounds alternate between the desktops; each command is a
# whole process, start-up included. Prints the medians in ms and Wayland's time as a
# share of X11's.
#
#   bench/atspi/wayland.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR holds cli/ovrin (default build/release); ROUNDS defaults to 5. Needs root
# (the Wayland desktop runs as its own user), sway and gtk-3-examples.
# OVRIN_BENCH_BARE_SEAT=1 leaves the headless seat without devices between commands.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
script=$here/$(basename "$0")
. "$here/timing.sh"

# One round inside a desktop's environment (as its user): "command ms" lines.
if [[ ${1:-} == --round ]]; then
  ovrin=$2 x=$3 y=$4
  app=(--app gtk3-widget-factory)
  echo "apps $(ms "$ovrin" apps)"
  echo "tree $(ms "$ovrin" tree "${app[@]}")"
  echo "snapshot $(ms "$ovrin" snapshot -i "${app[@]}")"
  echo "find $(ms "$ovrin" find role=button "${app[@]}")"
  echo "press $(ms "$ovrin" click 'name="Page 1" role=radiobutton' "${app[@]}")"
  echo "pointer $(ms "$ovrin" click --x "$x" --y "$y" "${app[@]}")"
  echo "type $(ms "$ovrin" type 'aB3$xY_9-zQ!w@E#r%T^' "${app[@]}")"
  echo "key $(ms "$ovrin" key ctrl+a "${app[@]}")"
  exit 0
fi

build=${1:-$root/build/release}
rounds=${2:-5}
ovrin=$build/cli/ovrin
die() { echo "wayland bench: $*" >&2; exit 1; }
[[ -x $ovrin ]] || die "$ovrin is missing: build the target ovrin in $build"
[[ $(id -u) -eq 0 ]] || die "the Wayland desktop runs as its own user: run as root"
command -v gtk3-widget-factory >/dev/null || die "gtk3-widget-factory is missing (package gtk-3-examples)"

base=$(mktemp -d /tmp/ovrin-wayland-bench-XXXXXX)
chmod 0755 "$base"
x11=$base/x11 wl=$base/wayland
mkdir -m 0755 "$x11" "$wl" "$x11/home"
vd() { local s=$1; shift; OVRIN_VD_STATE=$s OVRIN_VD_DISPLAY=auto "$root/scripts/virtual-desktop" "$@"; }
# X11's run keeps the caller's environment: a home of its own there too.
run_x11() { HOME=$x11/home vd "$x11" run "$@"; }
run_wl() { vd "$wl" run "$@"; }
cleanup() {
  touch "$base/holder.stop"
  sleep 1
  vd "$x11" stop >/dev/null 2>&1 || true
  vd "$wl" stop >/dev/null 2>&1 || true
  rm -rf "$base"
}
trap cleanup EXIT

vd "$x11" start >/dev/null
vd "$wl" start wayland >/dev/null
# Each in a subshell of its own, so that this shell has no job to report when the
# desktops end them.
(run_x11 sh -c 'exec gtk3-widget-factory >/dev/null 2>&1 </dev/null' &)
(run_wl sh -c 'exec gtk3-widget-factory >/dev/null 2>&1 </dev/null' &)

# On each: until the program's tree is read, then where the first empty entry is, and
# the pointer there so that typing goes into it (the same field on both).
declare -A at
for d in x11 wl; do
  run=run_$d
  for _ in $(seq 150); do
    if $run "$ovrin" find role=button --app gtk3-widget-factory >/dev/null 2>&1; then break; fi
    sleep 0.2
  done
  $run "$ovrin" --compact find role=textfield --app gtk3-widget-factory >"$base/$d.fields" ||
    die "gtk3-widget-factory never showed its tree on the $d desktop"
  at[$d]=$(/usr/bin/python3 -c '
import json, sys
for f in json.load(open(sys.argv[1])):
    if f.get("enabled") and "value" not in f and "position" in f:
        p, s = f["position"], f["size"]
        print(int(p["x"] + s["width"] / 2), int(p["y"] + s["height"] / 2))
        break
' "$base/$d.fields")
  [[ -n ${at[$d]} ]] || die "no empty entry on the $d desktop"
  $run "$ovrin" click --x "${at[$d]% *}" --y "${at[$d]#* }" --app gtk3-widget-factory >/dev/null
  $run "$ovrin" tree --app gtk3-widget-factory >/dev/null  # warm-up
done

# A desktop has a keyboard and a pointer on its seat; the headless one has none, so each
# command's virtual devices would be the seat's first of their kind, which clients take
# a moment to notice (wlr_client.cpp waits kDeviceSettle then). An ovrin server session
# holds a keyboard and a pointer for the whole run, as a real keyboard and mouse would be
# there: it presses Escape and clicks the screen's empty corner, then idles until the
# stop file appears (its input ends, and so does it).
if [[ ${OVRIN_BENCH_BARE_SEAT:-} != 1 ]]; then
  (run_wl sh -c '
    for line in \
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\",\"capabilities\":{},\"clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}" \
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}" \
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"key\",\"arguments\":{\"key\":\"escape\"}}}" \
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"click\",\"arguments\":{\"x\":1279,\"y\":799}}}"; do
      echo "$line"
    done
    while [ ! -e "$1" ]; do sleep 0.5; done' holder "$base/holder.stop" | run_wl "$ovrin" mcp >"$base/holder.log" 2>&1 &)
  sleep 3
fi

for ((r = 1; r <= rounds; r++)); do
  for d in x11 wl; do
    run_$d bash "$script" --round "$ovrin" "${at[$d]% *}" "${at[$d]#* }" | sed "s/^/$d /" >>"$base/times"
  done
  echo "round $r done" >&2
done
if [[ ${OVRIN_BENCH_BARE_SEAT:-} != 1 ]] && { grep -q '"isError":true' "$base/holder.log" || ! grep -q '"id":3' "$base/holder.log"; }; then
  echo "(the device holder failed, so the Wayland input times include new devices: $(head -c 400 "$base/holder.log"))" >&2
fi

nodes=$(run_wl "$ovrin" --compact tree --app gtk3-widget-factory | grep -o '"role"' | wc -l)
echo "gtk3-widget-factory ($nodes objects on Wayland); median of $rounds runs, whole processes, ms; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-16s | %6s | %7s | %7s |\n' command X11 Wayland 'Wl/X11'
printf '|------------------|-------:|--------:|--------:|\n'
for c in apps tree snapshot find press pointer type key; do
  a=$(awk -v c="$c" '$1 == "x11" && $2 == c {print $3}' "$base/times" | median)
  b=$(awk -v c="$c" '$1 == "wl" && $2 == c {print $3}' "$base/times" | median)
  case $c in
    snapshot) label="snapshot -i" ;;
    find) label="find button" ;;
    press) label="click (press)" ;;
    pointer) label="click (pointer)" ;;
    type) label="type 20 chars" ;;
    key) label="key ctrl+a" ;;
    *) label=$c ;;
  esac
  printf '| %-16s | %6s | %7s | %6s%% |\n' "$label" "$a" "$b" "$((a > 0 ? b * 100 / a : 0))"
done
