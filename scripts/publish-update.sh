#!/usr/bin/env bash
# Builds the release preset, packs ClipboardLinux.zip (the program, the window program it loads
# and its icon at the top level) and signs it with minisign. Upload both files to
# <downloads_base_url>/Clipboard/ and then let the version service answer the new version.
#   scripts/publish-update.sh SECRET_KEY_FILE [OUT_DIR]
# The key pair comes from `minisign -G -p clipboard.pub -s clipboard.sec`; the second line of
# clipboard.pub is the "public_key" of every user's updater.json.
# The signature's trusted comment is exactly "program=Clipboard version=<version>
# file=ClipboardLinux.zip" (single blanks): the updater installs the archive only when it names
# the version the service announces. The version is the project's (project() of CMakeLists.txt).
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
# instead, and BW_PUBLISH_VERSION signs it as that version (both used by the tests).
version=${BW_PUBLISH_VERSION:-$(sed -n 's/^project(Clipboard VERSION \([0-9][0-9.]*\).*/\1/p' \
  "$root/CMakeLists.txt")}
if ! [[ $version =~ ^[0-9]+(\.[0-9]+)*$ ]]; then
  echo "no version to publish (project() of CMakeLists.txt, or BW_PUBLISH_VERSION)" >&2
  exit 2
fi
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
  -c "Clipboard $version ($(git -C "$root" describe --always --dirty 2>/dev/null || echo build))" \
  -t "program=Clipboard version=$version file=ClipboardLinux.zip"
echo "$out/ClipboardLinux.zip"
echo "$out/ClipboardLinux.zip.minisig"
