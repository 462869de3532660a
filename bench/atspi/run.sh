#!/usr/bin/env bash
# Starts one program on a virtual desktop of its own and times, per command, the ovrin
# binary against pyatspi doing the same work, both as whole processes (start-up
# included), in alternating rounds; prints a table of medians. With the in-process
# reader built (-DOVRIN_BENCH=ON), also the whole-tree read inside one process against
# a pyatspi walker reading the same attributes.
#
#   bench/atspi/run.sh [-p PROGRAM] [BUILD_DIR] [ROUNDS]
#
# PROGRAM (default gtk3-widget-factory):
#   gtk3-widget-factory   GTK 3 (package gtk-3-examples)
#   kcalc                 Qt 5 (package kcalc)
#   gtk4-demo             GTK 4 (package gtk-4-examples). gtk4-widget-factory of GTK 4.8
#                         never offers its root to the registry, so it cannot be read.
#   firefox               Firefox ESR on about:blank
#   firefox-page          Firefox ESR on a real local page (Debian's Python policy)
#   gnome-calculator      GTK 4 with libadwaita (package gnome-calculator)
#   mousepad              GTK 3 text editor (package mousepad)
#   pcmanfm               GTK 3 file manager on /usr/share/doc (package pcmanfm)
# With ovrin_atspi_bus_rate built, it also measures how fast the program answers a
# request with nothing else done (the bus limit), and how many requests each read takes.
# BUILD_DIR holds cli/ovrin (default build/release); ROUNDS defaults to 5.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=gtk3-widget-factory
if [[ ${1:-} == -p ]]; then
  program=${2:?-p needs a program}
  shift 2
fi
build=${1:-$root/build/release}
rounds=${2:-5}
ovrin=$build/cli/ovrin
reader=$build/bench/atspi/ovrin_atspi_tree_read
rate=$build/bench/atspi/ovrin_atspi_bus_rate
python=/usr/bin/python3  # Debian's, which has pyatspi

die() { echo "atspi bench: $*" >&2; exit 1; }
[[ -x $ovrin ]] || die "$ovrin is missing: build the target ovrin in $build"
"$python" -c 'import pyatspi' 2>/dev/null || die "pyatspi is missing (package python3-pyatspi)"

state=$(mktemp -d /tmp/ovrin-atspi-bench-XXXXXX)
# Every argument is fixed here; none comes from outside the script.
case $program in
  gtk3-widget-factory) argv=(gtk3-widget-factory) name=gtk3-widget-factory ;;
  kcalc) argv=(kcalc) name=kcalc ;;
  gtk4-demo) argv=(gtk4-demo) name=gtk4-demo ;;
  gnome-calculator) argv=(gnome-calculator) name=gnome-calculator ;;
  mousepad) argv=(mousepad) name=mousepad ;;
  pcmanfm) argv=(pcmanfm --no-desktop /usr/share/doc) name=pcmanfm ;;
  firefox | firefox-page)
    mkdir "$state/profile"
    cat >"$state/profile/user.js" <<'EOF'
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
EOF
    page=about:blank
    if [[ $program == firefox-page ]]; then
      page=/usr/share/doc/python3/python-policy.html
      [[ -f $page ]] || die "$page is missing (package python3)"
      page=file://$page
    fi
    argv=(firefox-esr --no-remote --profile "$state/profile" "$page") name=Firefox
    export GNOME_ACCESSIBILITY=1
    ;;
  *) die "unknown program $program (see the top of $0)" ;;
esac
command -v "${argv[0]}" >/dev/null || die "${argv[0]} is missing"

display=
for n in $(seq 83 150); do
  if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then display=:$n; break; fi
done
[[ -n $display ]] || die "no free display number"
mkdir -m 700 "$state/runtime"
export OVRIN_VD_DISPLAY=$display OVRIN_VD_STATE=$state DISPLAY=$display XDG_RUNTIME_DIR=$state/runtime HOME=$state

app=
cleanup() {
  [[ -n $app ]] && kill "$app" 2>/dev/null || true
  "$root/scripts/virtual-desktop" stop >/dev/null 2>&1 || true
  rm -rf "$state"
}
trap cleanup EXIT

"$root/scripts/virtual-desktop" start >/dev/null
eval "$("$root/scripts/virtual-desktop" env)"
"${argv[@]}" >/dev/null 2>&1 </dev/null &
app=$!

# Until the application is on the accessibility bus with a window and what is in it.
for _ in $(seq 150); do
  if "$ovrin" find role=button --app "$name" >/dev/null 2>&1; then break; fi
  sleep 0.2
done
"$ovrin" find role=button --app "$name" >/dev/null 2>&1 || die "$program never showed its tree on the accessibility bus"
sleep 2  # a browser is still filling its windows
# One warm-up each: both find the application and its cache.
"$ovrin" tree --app "$name" >/dev/null
"$python" "$here/pyatspi_command.py" tree "$app" >/dev/null

. "$here/timing.sh"
nodes=$("$ovrin" --compact tree --app "$name" | grep -o '"role"' | wc -l)

declare -A ours theirs
commands=(apps tree snapshot find)
for ((r = 1; r <= rounds; r++)); do
  for c in "${commands[@]}"; do
    case $c in
      apps) args=(apps) ;;
      tree) args=(tree --app "$name") ;;
      snapshot) args=(snapshot -i --app "$name") ;;
      find) args=(find role=button --app "$name") ;;
    esac
    ours[$c]+="$(ms "$ovrin" "${args[@]}") "
    theirs[$c]+="$(ms "$python" "$here/pyatspi_command.py" "$c" "$app") "
  done
  echo "round $r done" >&2
done

echo "$program: $nodes objects; median of $rounds runs, whole processes, ms"
printf '| %-12s | %8s | %8s |\n' command ovrin pyatspi
printf '|--------------|----------|----------|\n'
for c in "${commands[@]}"; do
  a=$(tr ' ' '\n' <<<"${ours[$c]}" | grep . | median)
  b=$(tr ' ' '\n' <<<"${theirs[$c]}" | grep . | median)
  label=$c
  [[ $c == snapshot ]] && label="snapshot -i"
  [[ $c == find ]] && label="find button"
  printf '| %-12s | %8s | %8s |\n' "$label" "$a" "$b"
done

if [[ -x $reader ]]; then
  field() { sed -n "s/.*\"$1\": \\([0-9.]*\\).*/\\1/p"; }
  a=$("$reader" "$app" 15 | field median_ms)
  b=$("$python" "$here/pyatspi_walk.py" "$app" 5 | field median_ms)
  echo "{\"app\": \"$program\", \"in_process_tree_ms\": {\"ovrin\": $a, \"pyatspi\": $b}}"
fi

if [[ -x $rate ]]; then
  # The program's own pace: requests it answers a second with nothing else done.
  "$rate" "$app" 3000
fi
