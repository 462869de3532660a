#!/usr/bin/env bash
# Reading one page of about 1,600 elements, one process per agent call, side by side:
#   ovrin tree --app <browser>    (port and WebSocket URL cached, as for every call after the first)
#   ovrin snapshot -i --app <browser>
#   Playwright: connectOverCDP + ariaSnapshot of the body, in a fresh node process
# Prints the median wall time of each, Playwright's median over ovrin's, and peak memory
# (maximum resident set of the calling process; the browser's own memory is the same
# for both and left out).
#
# Usage: bench/cdp/run.sh [ovrin binary] [runs]
# The binary defaults to the release build (built when missing); runs default to 20.
# playwright-core is installed into bench/cdp/.playwright on first use: it is a peer
# to compare with, never a dependency of the build or the tests.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
bin="${1:-$root/build/release/cli/ovrin}"
runs="${2:-20}"
chromium="${OVRIN_CHROMIUM:-/usr/bin/chromium}"

if [ ! -x "$bin" ]; then
    (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target ovrin >/dev/null)
fi
if [ ! -d "$here/.playwright/node_modules/playwright-core" ]; then
    npm install --prefix "$here/.playwright" --no-save --no-audit --no-fund playwright-core >/dev/null
fi
export NODE_PATH="$here/.playwright/node_modules"

scratch="$(mktemp -d)"
browser_pid=""
cleanup() {
    if [ -n "$browser_pid" ]; then
        kill -- "-$browser_pid" 2>/dev/null || true
        wait "$browser_pid" 2>/dev/null || true
        sleep 0.5  # its helpers leave the profile a moment later
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

node "$here/page.mjs" >"$scratch/page.html"
mkdir -p "$scratch/profile"
setsid "$chromium" --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --remote-debugging-address=127.0.0.1 --remote-debugging-port=0 \
    --user-data-dir="$scratch/profile" "file://$scratch/page.html" >/dev/null 2>&1 &
browser_pid=$!
for _ in $(seq 300); do
    [ -s "$scratch/profile/DevToolsActivePort" ] && break
    sleep 0.1
done
port="$(head -n1 "$scratch/profile/DevToolsActivePort")"
sleep 1  # let the page finish loading

# The browser's native side: a simulated desktop whose process list names the port.
cat >"$scratch/desktop.json" <<JSON
{"frontmost": "Chromium",
 "apps": [{"name": "Chromium", "pid": 4242, "root": {"AXRole": "AXApplication", "AXTitle": "Chromium",
   "children": [{"AXRole": "AXWindow", "AXTitle": "bench page", "AXPosition": {"x": 0, "y": 0},
                 "AXSize": {"width": 1280, "height": 800},
                 "children": [{"AXRole": "AXGroup", "children": [{"AXRole": "AXWebArea"}]}]}]}}],
 "processes": ["$chromium --headless --remote-debugging-port=$port"]}
JSON
export OVRIN_FAKE_DESKTOP="$scratch/desktop.json" HOME="$scratch"

# One call: prints "<milliseconds> <peak KiB>".
measure() {
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$scratch/rss" "$@" >"$scratch/out" 2>/dev/null
    end=$(date +%s%N)
    echo "$(( (end - start) / 1000000 )) $(cat "$scratch/rss")"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A ms kib
run_case() {
    local name="$1"
    shift
    "$@" >/dev/null 2>&1  # warm-up: caches, page tags, the disk
    : >"$scratch/samples"
    for _ in $(seq "$runs"); do measure "$@" >>"$scratch/samples"; done
    ms[$name]="$(cut -d' ' -f1 "$scratch/samples" | median)"
    kib[$name]="$(cut -d' ' -f2 "$scratch/samples" | sort -n | tail -n1)"
}

run_case tree "$bin" tree --app Chromium
nodes="$("$bin" --compact tree --app Chromium | grep -o '"role"' | wc -l)"
run_case snapshot "$bin" snapshot -i --app Chromium
run_case aria node "$here/aria.cjs" "$port"
aria_info="$(cat "$scratch/out")"

echo "page: $aria_info; ovrin tree nodes: $nodes; $runs runs each"
printf '%-34s %10s %14s\n' "per call" "median ms" "peak RSS KiB"
printf '%-34s %10s %14s\n' "ovrin tree --app Chromium" "${ms[tree]}" "${kib[tree]}"
printf '%-34s %10s %14s\n' "ovrin snapshot -i --app Chromium" "${ms[snapshot]}" "${kib[snapshot]}"
printf '%-34s %10s %14s\n' "playwright ariaSnapshot (CDP)" "${ms[aria]}" "${kib[aria]}"
awk -v a="${ms[aria]}" -v t="${ms[tree]}" -v s="${ms[snapshot]}" \
    'BEGIN { printf "playwright / ovrin tree: %.2fx   playwright / ovrin snapshot: %.2fx\n", a / t, a / s }'
