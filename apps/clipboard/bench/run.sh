#!/usr/bin/env bash
# Prints the window's start, summon, memory and idle figures beside the bare reference window,
# on a private Xvfb display; the start figures again with openbox managing that display, and there
# the summon through a second start (BENCH_SECOND_STARTS of them, 20 by default).
# Usage: run.sh [build folder] [cold runs] [summons]
# BENCH_START_ONLY=1 prints the start figures alone; BENCH_NO_WM=1 skips the run under openbox.
# BENCH_DEBUG=1 also names the threads that woke during the idle stretches.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/ci}
runs=${2:-5}
summons=${3:-100}
cmake --build "$build" --target bench_clipboard_window >/dev/null
exec "$root/scripts/with-display.sh" "$build/apps/clipboard/bench/bench_clipboard_window" \
  "$build/apps/clipboard/Clipboard" "$build/apps/clipboard/bench/bench_bare_window" "$runs" \
  "$summons" "$build/daemon/brindlewharfd"
