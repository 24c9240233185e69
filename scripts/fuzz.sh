#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (seconds, default 60).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
status=0
for fuzzer in $(find build/fuzz -type f -executable -name 'fuzz_*' | sort); do
  name=$(basename "$fuzzer")
  corpus_seed=$(find . -path ./build -prune -o -type d -path "*/fuzz/corpus/${name#fuzz_}" -print | head -1)
  work=$(mktemp -d)
  [ -n "$corpus_seed" ] && cp -r "$corpus_seed"/. "$work"/
  echo "-- $name for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=5 -print_final_stats=1 "$work" 2>"$work.log"; then
    tail -40 "$work.log"; status=1
  else
    grep -E 'stat::number_of_executed_units|Done' "$work.log" | tail -2
  fi
done
if [ "$status" -eq 0 ]; then echo "fuzz: all targets ran clean"; fi
exit "$status"
