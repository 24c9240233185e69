#!/usr/bin/env bash
# What a user sees on a Wayland session with the daemon running, measured from outside with
# wl-copy and wl-paste under a headless sway: capture latency (wl-copy started → the daemon's
# change line on `bwclip watch`), completeness of 200 quick copies, and copy back (`bwclip copy`
# started → `wl-paste` printed it, beside `wl-paste` alone). Figures, not a test.
# Usage: bench_wayland_clipboard.sh <build folder>
set -euo pipefail
build=${1:?usage: bench_wayland_clipboard.sh BUILD_DIR}
SWAY_TMP=$(mktemp -d)
export SWAY_TMP BW_DATA_ROOT="$SWAY_TMP/root"
source "$(dirname "$0")/../tests/sway_session.sh"
"$build/daemon/brindlewharfd" serve >"$SWAY_TMP/daemon.out" 2>&1 &
daemon_pid=$!
trap 'kill $daemon_pid 2>/dev/null; wait $daemon_pid 2>/dev/null; stop_sway; rm -rf "$SWAY_TMP"' EXIT
for _ in $(seq 100); do "$build/tools/bwclip/bwclip" list >/dev/null 2>&1 && break; sleep 0.05; done
python3 "$(dirname "$0")/wayland_figures.py" "$build/tools/bwclip/bwclip"
