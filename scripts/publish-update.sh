#!/usr/bin/env bash
# Builds the release preset, packs ClipboardLinux.zip (the program, the window program it loads
# and its icon at the top level)
# and signs it with minisign. Upload both files to <downloads_base_url>/Clipboard/ and then let
# the version service answer the new version.
#   scripts/publish-update.sh SECRET_KEY_FILE [OUT_DIR]
# The key pair comes from `minisign -G -p clipboard.pub -s clipboard.sec`; the second line of
# clipboard.pub is the "public_key" of every user's updater.json.
set -euo pipefail
if [ $# -lt 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 SECRET_KEY_FILE [OUT_DIR]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
secret_key=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
out=${2:-$root/build/publish}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# BW_PUBLISH_EXECUTABLE packs an already built program (and the window program beside it)
# instead (used by the tests).
exe=${BW_PUBLISH_EXECUTABLE:-}
if [ -z "$exe" ]; then
  cmake --preset release
  cmake --build --preset release --target Clipboard
  exe=$root/build/release/apps/clipboard/Clipboard
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
install -m 0755 "$exe" "$stage/Clipboard"
install -m 0644 "$(dirname "$exe")/Clipboard-window.so" "$stage/Clipboard-window.so"
install -m 0644 "$root/apps/clipboard/ui/icons/clipboard-window-512.png" "$stage/Clipboard.png"
rm -f "$out/ClipboardLinux.zip" "$out/ClipboardLinux.zip.minisig"
(cd "$stage" && bsdtar --format zip --options zip:compression=deflate -cf "$out/ClipboardLinux.zip" Clipboard Clipboard-window.so \
  Clipboard.png)
minisign -S -s "$secret_key" -m "$out/ClipboardLinux.zip" -x "$out/ClipboardLinux.zip.minisig" \
  -t "Clipboard $(git -C "$root" describe --always --dirty 2>/dev/null || echo build)"
echo "$out/ClipboardLinux.zip"
echo "$out/ClipboardLinux.zip.minisig"
