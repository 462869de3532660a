#!/usr/bin/env bash
# Reads gtk3-widget-factory's whole accessibility tree (every page: the pages not shown
# are in the tree too) with ovrin and with a pyatspi walker reading the same attributes,
# on a virtual desktop of its own, in alternating rounds, and prints both medians and
# their ratio.
#
#   bench/atspi/run.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR holds bench/atspi/ovrin_atspi_tree_read (configure with -DOVRIN_BENCH=ON;
# default build/release); ROUNDS defaults to 5.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/release}
rounds=${2:-5}
reader=$build/bench/atspi/ovrin_atspi_tree_read
python=/usr/bin/python3  # Debian's, which has pyatspi

die() { echo "atspi bench: $*" >&2; exit 1; }
[[ -x $reader ]] || die "$reader is missing: build the target ovrin_atspi_tree_read (with -DOVRIN_BENCH=ON)"
command -v gtk3-widget-factory >/dev/null || die "gtk3-widget-factory is missing (package gtk-3-examples)"
"$python" -c 'import pyatspi' 2>/dev/null || die "pyatspi is missing (package python3-pyatspi)"

state=$(mktemp -d /tmp/ovrin-atspi-bench-XXXXXX)
display=
for n in $(seq 83 150); do
  if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then display=:$n; break; fi
done
[[ -n $display ]] || die "no free display number"
mkdir -m 700 "$state/runtime"
export OVRIN_VD_DISPLAY=$display OVRIN_VD_STATE=$state DISPLAY=$display XDG_RUNTIME_DIR=$state/runtime

app=
cleanup() {
  [[ -n $app ]] && kill "$app" 2>/dev/null || true
  "$root/scripts/virtual-desktop" stop >/dev/null 2>&1 || true
  rm -rf "$state"
}
trap cleanup EXIT

"$root/scripts/virtual-desktop" start >/dev/null
eval "$("$root/scripts/virtual-desktop" env)"
gtk3-widget-factory >/dev/null 2>&1 </dev/null &
app=$!

# Until the application is on the accessibility bus with its windows.
for _ in $(seq 100); do
  if "$reader" "$app" 1 >/dev/null 2>&1; then break; fi
  sleep 0.2
done
"$reader" "$app" 1 >/dev/null || die "gtk3-widget-factory never showed on the accessibility bus"
# One warm-up read each: both readers first find the application and its cache.
"$reader" "$app" 3 >/dev/null
"$python" "$here/pyatspi_walk.py" "$app" 1 >/dev/null

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
field() { sed -n "s/.*\"$1\": \\([0-9.]*\\).*/\\1/p"; }

ours=() theirs=() nodes=0
for ((r = 1; r <= rounds; r++)); do
  line=$("$reader" "$app" 15)
  ours+=("$(field median_ms <<<"$line")")
  nodes=$(field nodes <<<"$line")
  line=$("$python" "$here/pyatspi_walk.py" "$app" 5)
  theirs+=("$(field median_ms <<<"$line")")
  echo "round $r: ovrin ${ours[-1]} ms, pyatspi ${theirs[-1]} ms" >&2
done
a=$(printf '%s\n' "${ours[@]}" | median)
b=$(printf '%s\n' "${theirs[@]}" | median)
ratio=$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.1f", b / a}')
echo "{\"app\": \"gtk3-widget-factory\", \"nodes\": $nodes, \"ovrin_ms\": $a, \"pyatspi_ms\": $b, \"ratio\": $ratio}"
