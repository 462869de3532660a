#!/usr/bin/env bash
# Runs a command inside a headless sway session of its own, as an unprivileged user
# (sway refuses root), and ends the session afterwards:
#
#   tests/linux/wayland/wlr_session.sh COMMAND [ARG...]
#
# The command sees WAYLAND_DISPLAY, SWAYSOCK, XDG_RUNTIME_DIR and a session bus. Run as
# root, the user OVRIN_WLR_USER (default ovrin-wltest) is created when missing and the
# command runs as that user, so it must be readable by it. Exits 77 (skipped) with the
# reason printed when sway cannot start here; otherwise with the command's status.
set -euo pipefail

skip() { echo "wlr_session: skipped: $*" >&2; exit 77; }

[[ $# -ge 1 ]] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }
for p in sway dbus-run-session; do
  command -v "$p" >/dev/null 2>&1 || skip "$p is not installed (scripts/setup installs it)"
done

run_as=()
user=$(id -un)
if [[ $(id -u) -eq 0 ]]; then
  user=${OVRIN_WLR_USER:-ovrin-wltest}
  if ! id "$user" >/dev/null 2>&1; then
    useradd --create-home --shell /usr/sbin/nologin "$user" 2>/dev/null || id "$user" >/dev/null 2>&1 ||
      skip "cannot create the user $user to run sway as"
  fi
  run_as=(runuser -u "$user" --)
  # The command must be reachable by that user: a build under a private home is not.
  if [[ $1 == */* ]] && ! runuser -u "$user" -- test -x "$1"; then
    echo "wlr_session: $1 cannot be run by $user (each folder above it must be searchable by others)" >&2
    exit 1
  fi
fi
home=$(getent passwd "$user" | cut -d: -f6)

# A runtime folder of this session alone (mode 0700, owned by the user): the sockets of
# several sessions at once never meet.
runtime=$(mktemp -d /tmp/ovrin-wlr-XXXXXX)
cleanup() { rm -rf "$runtime"; }
trap cleanup EXIT
chmod 0700 "$runtime"
[[ ${#run_as[@]} -eq 0 ]] || chown "$user:" "$runtime"

cat >"$runtime/sway.conf" <<'EOF'
# One output at a known size; windows without borders or title bars, so a lone tiled
# window's surface starts at the output's corner.
output HEADLESS-1 resolution 1280x800 position 0 0
default_border none
default_floating_border none
focus_follows_mouse no
EOF

cat >"$runtime/inner.sh" <<'EOF'
set -u
runtime=$1; shift
sway -c "$runtime/sway.conf" >"$runtime/sway.log" 2>&1 &
sway_pid=$!
for _ in $(seq 1 100); do
  sock=$(find "$runtime" -maxdepth 1 -name 'wayland-*' -type s -print -quit)
  swaysock=$(find "$runtime" -maxdepth 1 -name 'sway-ipc.*' -type s -print -quit)
  [[ -n $sock && -n $swaysock ]] && break
  kill -0 "$sway_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z ${sock:-} || -z ${swaysock:-} ]]; then
  echo "wlr_session: skipped: sway did not start here:" >&2
  tail -n 5 "$runtime/sway.log" >&2
  kill "$sway_pid" 2>/dev/null
  exit 77
fi
export WAYLAND_DISPLAY=${sock##*/} SWAYSOCK=$swaysock
"$@"
status=$?
kill "$sway_pid" 2>/dev/null
wait "$sway_pid" 2>/dev/null
exit "$status"
EOF

set +e
"${run_as[@]}" env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin \
  LANG=C.UTF-8 XDG_RUNTIME_DIR="$runtime" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
  dbus-run-session -- bash "$runtime/inner.sh" "$runtime" "$@"
status=$?
set -e
exit "$status"
