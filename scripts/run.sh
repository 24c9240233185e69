#!/usr/bin/env bash
# Sets up the machine, builds Clipboard and its daemon (release preset), installs the daemon where
# the program starts it (R/daemon/brindlewharfd under the storage root) and starts Clipboard.
#
#   bash scripts/run.sh           start Clipboard on the current desktop session
#   bash scripts/run.sh --check   the same steps, then wait until the window is on screen and the
#                                 daemon granted the program its lease, close the window and
#                                 expect status 0 (what CI runs, on a private display)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mode=run
case "${1:-}" in
  "") ;;
  --check) mode=check ;;
  *) echo "usage: scripts/run.sh [--check]" >&2; exit 2 ;;
esac

# GTK cannot open a window without a display: say so before spending minutes on a build.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Clipboard needs a desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  echo "Run it from a terminal of your desktop (X11, or a Wayland session with XWayland)." >&2
  exit 1
fi

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

program=build/release/apps/clipboard/Clipboard
daemon=build/release/daemon/brindlewharfd
for built in "$program" "$daemon"; do
  [ -x "$built" ] || { echo "the release build did not produce $built" >&2; exit 1; }
done

stop_installed_daemon() {
  for exe in /proc/[0-9]*/exe; do
    case "$(readlink "$exe" 2>/dev/null)" in
      "$installed" | "$installed (deleted)")
        local pid=${exe#/proc/}
        kill -TERM "${pid%/exe}" 2>/dev/null || true
        ;;
    esac
  done
}

data_root=${BW_DATA_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/Brindlewharf}
installed="$data_root/daemon/brindlewharfd"
install -d -m 0700 "$data_root" "$data_root/daemon"
if ! cmp -s "$daemon" "$installed"; then
  install -m 0755 "$daemon" "$installed.new"
  mv -f "$installed.new" "$installed"
  # A daemon still running the old build is stopped; Clipboard starts the new one.
  stop_installed_daemon
fi

if [ "$mode" = run ]; then
  exec "$program"
fi

# --check: the program as a user starts it, watched from outside.
log_dir="$data_root/logs"
deadline=$((SECONDS + 60))
"$program" &
pid=$!
fail() {
  echo "run check: $1" >&2
  kill -KILL "$pid" 2>/dev/null || true
  [ -d "$log_dir" ] && tail -n 40 "$log_dir"/*.log >&2
  exit 1
}
window=""
until [ -n "$window" ]; do
  ((SECONDS < deadline)) || fail "the window did not appear within 60 s"
  kill -0 "$pid" 2>/dev/null || fail "Clipboard ended before its window appeared"
  window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] || sleep 0.2
done
until grep -qs "lease granted to Clipboard" "$log_dir"/*.log; do
  ((SECONDS < deadline)) || fail "the daemon did not grant the lease within 60 s"
  sleep 0.2
done
# Escape with nothing selected closes the window, and closing it ends the program.
xdotool windowfocus --sync "$window" key Escape
status=0
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the window did not close on Escape"
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "Clipboard ended with status $status"
# The daemon outlives its leases; the check leaves nothing running behind it.
stop_installed_daemon
if grep -qs "\[ERROR\]" "$log_dir"/*.log; then
  fail "the log holds an ERROR line"
fi
echo "run check: window $window shown, lease granted, closed with status 0"
