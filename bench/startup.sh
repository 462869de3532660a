#!/usr/bin/env bash
# Times whole invocations of the optimised binary against a copy of the example desktop:
# an agent pays this on every call. Uses hyperfine when present, else a plain loop.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release -DOVRIN_BENCH=ON >/dev/null
cmake --build --preset release --target ovrin ovrin_bench >/dev/null
bin="$PWD/build/release/cli/ovrin"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cp examples/desktop.json "$scratch/desktop.json"
export OVRIN_FAKE_DESKTOP="$scratch/desktop.json" HOME="$scratch"

commands=("--version" "apps" "tree --app Calculator" "snapshot --app Calculator -i -c")
if command -v hyperfine >/dev/null; then
    args=()
    for c in "${commands[@]}"; do args+=("$bin $c"); done
    hyperfine --warmup 5 -N "${args[@]}"
else
    for c in "${commands[@]}"; do
        start=$(date +%s%N)
        for _ in $(seq 100); do "$bin" $c >/dev/null 2>&1; done
        end=$(date +%s%N)
        printf '%-40s %8.2f ms per call\n' "ovrin $c" "$(echo "($end - $start) / 100000000" | bc -l)"
    done
fi
"$PWD/build/release/bench/ovrin_bench"
