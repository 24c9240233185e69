#!/usr/bin/env bash
# Installs, checks, builds and tests the page with Debian 12's own Node.js 18 and npm 9, as a plain
# Debian 12 machine would: `npm ci` with engine-strict (so every locked package must declare that it
# runs on this Node.js), then the formatter's check and the linter, `npm run build` and `npm test`.
#
# Debian's node loads parts of itself from /usr/share/nodejs, so it cannot be borrowed from another
# root: the check runs in a minimal Debian 12 root of its own, made with debootstrap. Needs root,
# debootstrap and the Debian mirror; making the root downloads a few hundred packages.
#
# Usage: check-node18.sh [ROOT]
#   ROOT: a folder for the Debian 12 root, made on first use and kept for the next run.
#         Without it a temporary root is made and removed afterwards.
set -euo pipefail
ui=$(cd "$(dirname "$0")" && pwd)
root=${1:-}
keep=1
if [ -z "$root" ]; then
  root=$(mktemp -d /tmp/bookworm-node18.XXXXXX)
  keep=0
fi
root=$(realpath "$root")

cleanup() {
  for mount in "$root/dev" "$root/proc"; do
    if mountpoint -q "$mount"; then umount "$mount"; fi
  done
  # --one-file-system: never reach into a mount that failed to come off.
  if [ "$keep" = 0 ]; then rm -rf --one-file-system "$root"; fi
}
trap cleanup EXIT

if [ ! -x "$root/usr/bin/npm" ]; then
  # debootstrap resolves no virtual packages, which npm's dependencies use: apt installs npm inside.
  debootstrap --variant=minbase --include=nodejs bookworm "$root"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  chroot "$root" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -qq --no-install-recommends npm >/dev/null
fi

# debootstrap writes no hosts file; the test runner's workers reach it through "localhost".
if [ ! -s "$root/etc/hosts" ]; then
  printf '127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
fi

# The root trusts the same local certificate authorities as this machine (a proxy's, for one).
if compgen -G "/usr/local/share/ca-certificates/*" >/dev/null; then
  cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
  chroot "$root" update-ca-certificates >/dev/null 2>&1
fi

# A fresh copy of the page's sources, without what a build or an install left behind here.
rm -rf "$root/work/ui"
mkdir -p "$root/work/ui"
tar -C "$ui" --exclude=./node_modules --exclude=./dist -cf - . | tar -C "$root/work/ui" -xf -

mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
mountpoint -q "$root/dev" || mount --bind /dev "$root/dev"
passed=()
for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
  if [ -n "${!name:-}" ]; then passed+=("$name=${!name}"); fi
done
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root "${passed[@]}" \
  NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt npm_config_engine_strict=true /bin/sh -ec '
  cd /work/ui
  echo "node $(node --version), npm $(npm --version)"
  npm ci --no-audit --no-fund --loglevel=error
  npm run format:check
  npm run lint
  npm run build
  npm test
'
