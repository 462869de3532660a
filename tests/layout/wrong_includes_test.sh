#!/usr/bin/env bash
# The layout check on small trees of its own: each wrong include below fails it, naming
# the line; the right ones beside them pass.
set -uo pipefail
script=$1
failures=0

# A tree with every folder the check reads, and one file holding `line` at `path`.
check_tree() {
    local path=$1 line=$2 tree
    tree=$(mktemp -d)
    mkdir -p "$tree"/{scripts,core,base/posix,base/process,native,bindings/fake,bindings/darwin,bindings/linux/x11} \
        "$tree"/{app,web,cli/compose,fuzz,bench,tests}
    cp "$script" "$tree/scripts/check-layout"
    mkdir -p "$tree/$(dirname "$path")"
    printf '%s\n' "$line" > "$tree/$path"
    OVRIN_LAYOUT_ROOT=$tree bash "$tree/scripts/check-layout" > "$tree/out" 2>&1
    local status=$?
    output=$(cat "$tree/out")
    rm -rf "$tree"
    return "$status"
}

# Against the direction, or a part of a library its layer may not see.
wrong=(
    'core/model.h|#include "native/system.h"'
    'base/posix/files.cpp|#include "native/system.h"'
    'base/process/process.cpp|#include "posix/files.h"'
    'native/ax.cpp|#include "process/process.h"'
    'native/ax.cpp|#include "app/refs.h"'
    'bindings/fake/fake_system.cpp|#include "darwin/darwin_system.h"'
    'bindings/linux/x11/x11_desktop.cpp|#include "app/refs.h"'
    'app/actions.cpp|#include "native/ax.h"'
    'app/actions.cpp|#include "cli/output.h"'
    'web/detect.cpp|#include "app/refs.h"'
    'web/detect.cpp|#include "native/platform.h"'
    'cli/handlers.cpp|#include "linuxsys/linux_system.h"'
    'cli/handlers.cpp|#  include "native/system.h"'
)
right=(
    'base/posix/files.cpp|#include "core/error.h"'
    'bindings/fake/fake_services.cpp|#include "darwin/mac_tools.h"'
    'bindings/linux/x11/x11_desktop.cpp|#include "posix/png.h"'
    'app/actions.cpp|#include "native/services.h"'
    'web/detect.cpp|#include "process/process.h"'
    'cli/compose/compose.cpp|#include "linuxsys/linux_system.h"'
    'bindings/linux/wayland/mutter_remote.cpp|#include "mutter_remote.h"'
)
for case in "${wrong[@]}"; do
    if check_tree "${case%%|*}" "${case#*|}"; then
        echo "FAIL: accepted ${case}"
        failures=$((failures + 1))
    elif [[ $output != *"${case%%|*}"* ]]; then
        echo "FAIL: ${case} refused without naming the file: $output"
        failures=$((failures + 1))
    fi
done
for case in "${right[@]}"; do
    if ! check_tree "${case%%|*}" "${case#*|}"; then
        echo "FAIL: refused ${case}: $output"
        failures=$((failures + 1))
    fi
done
[[ $failures -eq 0 ]] && echo "layout check: every wrong include refused, every right one accepted"
exit $((failures > 0))
