#!/usr/bin/env bash
# Sets up the machine, builds Clipboard and its daemon, installs the daemon where the program
# starts it (R/daemon/brindlewharfd under the storage root) and starts Clipboard.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
data_root=${BW_DATA_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/Brindlewharf}
if [ -x build/release/daemon/brindlewharfd ]; then
  installed="$data_root/daemon/brindlewharfd"
  install -d -m 0700 "$data_root" "$data_root/daemon"
  if ! cmp -s build/release/daemon/brindlewharfd "$installed"; then
    install -m 0755 build/release/daemon/brindlewharfd "$installed.new"
    mv -f "$installed.new" "$installed"
    # A daemon still running the old build is stopped; Clipboard starts the new one.
    for exe in /proc/[0-9]*/exe; do
      case "$(readlink "$exe" 2>/dev/null)" in
        "$installed"|"$installed (deleted)") pid=${exe#/proc/}; kill -TERM "${pid%/exe}" 2>/dev/null || true ;;
      esac
    done
  fi
fi
if [ -x build/release/apps/clipboard/Clipboard ]; then
  exec build/release/apps/clipboard/Clipboard
fi
echo "Clipboard is not built yet; the daemon is installed at $data_root/daemon/brindlewharfd" >&2
