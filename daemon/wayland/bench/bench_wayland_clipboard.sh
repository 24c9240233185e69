#!/usr/bin/env bash
# The daemon's Wayland figures under a headless sway. Its own share, between persistent programs:
# capture (a data-control client sets the selection → the change frame on a subscribed socket),
# copy back (the copy request sent on an open socket → a data-control client has read the new
# selection), completeness of 200 quick copies. Then what a script sees with wl-copy and wl-paste,
# program start included. Figures, not a test.
# Usage: bench_wayland_clipboard.sh <build folder>
# The history lives in a fresh folder under $TMPDIR: TMPDIR=/dev/shm keeps the disk's sync out of
# the capture figure (each capture is committed durably before its change frame goes out).
set -euo pipefail
build=${1:?usage: bench_wayland_clipboard.sh BUILD_DIR}
SWAY_TMP=$(mktemp -d)
export SWAY_TMP BW_DATA_ROOT="$SWAY_TMP/root"
source "$(dirname "$0")/../tests/sway_session.sh"
"$build/daemon/brindlewharfd" serve >"$SWAY_TMP/daemon.out" 2>&1 &
daemon_pid=$!
trap 'kill $daemon_pid 2>/dev/null; wait $daemon_pid 2>/dev/null; stop_sway; rm -rf "$SWAY_TMP"' EXIT
for _ in $(seq 100); do "$build/tools/bwclip/bwclip" list >/dev/null 2>&1 && break; sleep 0.05; done
python3 "$(dirname "$0")/wayland_figures.py" "$build/tools/bwclip/bwclip" \
  "$build/daemon/wayland/bench/wayland_bench_client" "$BW_DATA_ROOT/brindlewharfd.sock"
