#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need, then the page's npm packages.
# Used by both README commands and by CI; safe to run again (it installs only what is missing).
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ca-certificates
  # libraries
  libasio-dev libsimdjson-dev rapidjson-dev nlohmann-json3-dev libfmt-dev uuid-dev
  libboost-stacktrace-dev libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libbrotli-dev brotli libsqlite3-dev libx11-dev libxfixes-dev libxres-dev libxtst-dev libxdamage-dev libgdk-pixbuf-2.0-dev
  # the daemon hashes copies with libgcrypt (SHA-256 with the processor's SHA instructions); its
  # picture decoder runs under a seccomp filter and reads WebP through gdk-pixbuf's loader
  libgcrypt20-dev libseccomp-dev zlib1g-dev webp-pixbuf-loader
  # the daemon's Wayland port (client library and wayland-scanner) and its tests' compositor and tools
  libwayland-dev sway wl-clipboard
  # the updater (HTTPS, ZIP, Ed25519) and the tools that publish and test updates
  libcurl4-openssl-dev libarchive-dev libsodium-dev minisign zstd libarchive-tools openssl python3 desktop-file-utils
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang-16 libclang-rt-16-dev clang-format-16
  xvfb xauth x11-utils x11-apps xclip xdotool xcompmgr openbox dbus dbus-x11 imagemagick librsvg2-bin fzf
  chromium procps psmisc webkit2gtk-driver
  # the window's tests listen on the accessibility bus as a screen reader does
  at-spi2-core gir1.2-atspi-2.0 python3-gi
  # the daemon's bounds bench writes a huge JPEG a row at a time
  libjpeg-dev
  # the Debian package and its checks
  file lintian desktop-file-utils appstream systemd
  # the page
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The page's build and tests run on Debian 12's own Node.js 18 and npm 9; a machine that already
# has Node.js from elsewhere keeps it (it needs 18 or newer, checked below).
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -ra missing <<<"${missing[*]}"

if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 18 ]; then
  echo "the page's build needs Node.js 18 or newer; this machine has $(node --version)" >&2
  exit 1
fi

root=$(cd "$(dirname "$0")/.." && pwd)
ui="$root/apps/clipboard/ui"
# npm ci wipes node_modules; do it only when the lock file changed since the last install.
if [ -f "$ui/package-lock.json" ] && ! cmp -s "$ui/package-lock.json" "$ui/node_modules/.bw-installed-lock"; then
  (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.bw-installed-lock)
fi
