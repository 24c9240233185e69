#!/usr/bin/env bash
# Sets up the machine, checks the style of the C++ files and of the page, builds every part and runs
# every test: the C++ suites (CI preset, then the sanitizer preset), the page's tests and browser
# check, the README's first command on a private display, and the fuzz targets for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
jobs=$(nproc)

echo "== C++ style (.clang-format)"
unformatted=$(git ls-files '*.cpp' '*.hpp' '*.h' | while read -r f; do
  clang-format-16 "$f" | cmp -s - "$f" || echo "$f"
done)
if [ -n "$unformatted" ]; then
  echo "these files differ from .clang-format (clang-format-16 -i fixes them):" >&2
  echo "$unformatted" >&2
  exit 1
fi

echo "== the page's style (Prettier) and lint (ESLint)"
if ! (cd apps/clipboard/ui && npm run --silent format:check && npm run --silent lint); then
  echo "the page differs from its formatter or linter (in apps/clipboard/ui, npm run format fixes the layout)" >&2
  exit 1
fi

# run_suite PRESET [ENV...]: every test once. Tests that need a display wait on a shared, sometimes
# busy X server: a display-bound case that fails is named and run once more, and only a second
# failure fails the run. Every other case runs once.
display_labels='x11|gui|e2e'
# Every case that needed its second run, named again when the run ends (however it ends): a case
# that keeps turning up there fails for a reason of its own, not for a busy display.
reruns=$(mktemp)
name_reruns() {
  if [ -s "$reruns" ]; then
    echo "== display-bound cases that needed a re-run:"
    cat "$reruns"
  else
    echo "== no display-bound case needed a re-run"
  fi
  rm -f "$reruns"
}
trap name_reruns EXIT
run_suite() {
  local preset=$1
  shift
  env "$@" ctest --preset "$preset" -j "$jobs" -LE "$display_labels"
  if ! env "$@" ctest --preset "$preset" -j "$jobs" -L "$display_labels"; then
    local failed="build/$preset/Testing/Temporary/LastTestsFailed.log"
    echo "== re-running the display-bound cases that failed once:"
    sed 's/^/   /' "$failed"
    sed "s/^[0-9]*:/   $preset: /" "$failed" >>"$reruns"
    env "$@" ctest --preset "$preset" -j "$jobs" --rerun-failed
  fi
}

echo "== build and test (ci preset)"
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
run_suite ci

echo "== the README's first command (release preset), on a private display"
check_root=$(mktemp -d)
BW_DATA_ROOT="$check_root/root" bash scripts/with-display.sh bash scripts/run.sh --check
rm -rf "$check_root"

# The same release build, packaged: lintian, installed, run against the socket-activated daemon,
# removed again.
echo "== the Debian package (from the release build)"
timeout 300 bash scripts/check-package.sh

# The sanitizer build covers every library and the daemon; the GTK window is left to the ci build.
echo "== build and test (asan preset)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
run_suite asan ASAN_OPTIONS=detect_leaks=1

echo "== fuzz targets"
bash scripts/fuzz.sh "${BW_FUZZ_SECONDS:-60}"
