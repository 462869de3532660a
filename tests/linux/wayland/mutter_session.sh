#!/usr/bin/env bash
# Runs a command inside a headless GNOME session of its own (scripts/gnome-headless:
# mutter with a virtual monitor, pipewire, a session bus and the accessibility bus), as
# the unprivileged user that script runs them as, and ends the session afterwards:
#
#   tests/linux/wayland/mutter_session.sh COMMAND [ARG...]
#
# Must run as root (mutter runs as ovrin-gnome, which root creates). Exits 77 (skipped)
# with the reason printed when mutter or pipewire cannot start here; otherwise with the
# command's status.
set -euo pipefail

skip() { echo "mutter_session: skipped: $*" >&2; exit 77; }

[[ $# -ge 1 ]] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
script=$here/../../../scripts/gnome-headless
for p in mutter pipewire setpriv; do
  command -v "$p" >/dev/null 2>&1 || skip "$p is not installed (scripts/setup installs it)"
done
[[ $(id -u) -eq 0 ]] || skip "mutter runs as the user ovrin-gnome, which only root can start it as"

state=$(mktemp -d /tmp/ovrin-gnome-test-XXXXXX)
cleanup() {
  OVRIN_GNOME_STATE=$state "$script" stop >/dev/null 2>&1 || true
  rm -rf "$state"
}
trap cleanup EXIT
if ! OVRIN_GNOME_STATE=$state "$script" start >"$state/start.out" 2>&1; then
  echo "mutter_session: skipped: the headless GNOME session did not start here:" >&2
  cat "$state/start.out" >&2
  tail -n 5 "$state"/mutter.log "$state"/pipewire.log >&2 2>/dev/null || true
  exit 77
fi

# The session's environment as NAME=value words, then the command as its user.
mapfile -t words < <(sed -n "s/^export \([A-Za-z_][A-Za-z0-9_]*\)='\(.*\)'\$/\1=\2/p" "$state/env" | sed "s/'\\\\''/'/g")
set +e
setpriv --reuid=ovrin-gnome --regid=ovrin-gnome --init-groups -- env -i "${words[@]}" \
  ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} "$@"
status=$?
set -e
exit "$status"
