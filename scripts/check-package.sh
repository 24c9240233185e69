#!/usr/bin/env bash
# Builds the Debian package from the release build (build/release, already compiled by the run
# check), checks it with lintian, desktop-file-validate, appstreamcli and systemd-analyze, installs
# it, runs the installed Clipboard on a private display against the installed daemon started
# through socket activation as the user units start it, copies with xclip, reads the history with
# the installed bwclip, and removes the package again. Needs root (or sudo) for the install.
#
#   bash scripts/check-package.sh     (BW_PACKAGE_BUILD=build/ci packages another build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
package=brindlewharf-clipboard

if [ "${1:-}" = --session ]; then
  # The installed programs, as a user of a fresh account meets them; run by the outer part under
  # scripts/with-display.sh with HOME set to an empty folder.
  unset BW_DATA_ROOT XDG_DATA_HOME
  data_root="$HOME/.local/share/Brindlewharf"
  socket=$(sed -n 's/^ListenStream=//p' /usr/lib/systemd/user/brindlewharfd.socket)
  socket=${socket//%h/$HOME}
  [ "$socket" = "$data_root/brindlewharfd.sock" ] ||
    { echo "package check: the socket unit listens at $socket, not in the storage root" >&2; exit 1; }
  exec_start=$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/user/brindlewharfd.service)
  # What the socket unit does at login: the folder owner-only, the socket listening. The daemon
  # gets the environment the service manager would give it: the display of the session.
  install -d -m 0700 "$data_root"
  read -ra daemon_command <<<"$exec_start"
  systemd-socket-activate -E HOME -E DISPLAY -E XAUTHORITY --listen="$socket" \
    "${daemon_command[@]}" >"$HOME/activate.log" 2>&1 &
  daemon_pid=$!
  program_pid=""
  fail() {
    echo "package check: $1" >&2
    if [ -n "$program_pid" ]; then kill -KILL "$program_pid" 2>/dev/null || true; fi
    kill -TERM "$daemon_pid" 2>/dev/null || true
    cat "$HOME/activate.log" >&2 || true
    tail -n 40 "$data_root"/logs/*.log >&2 2>/dev/null || true
    exit 1
  }
  deadline=$((SECONDS + 60))
  until [ -S "$socket" ]; do
    ((SECONDS < deadline)) || fail "nothing listens at $socket"
    kill -0 "$daemon_pid" 2>/dev/null || fail "systemd-socket-activate ended"
    sleep 0.1
  done
  /usr/bin/Clipboard &
  program_pid=$!
  window=""
  until [ -n "$window" ]; do
    ((SECONDS < deadline)) || fail "the window did not appear within 60 s"
    kill -0 "$program_pid" 2>/dev/null || fail "Clipboard ended before its window appeared"
    window=$(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] || sleep 0.2
  done
  until grep -qs "lease granted to Clipboard" "$data_root"/logs/*.log; do
    ((SECONDS < deadline)) || fail "the daemon did not grant the lease within 60 s"
    sleep 0.2
  done
  grep -qs "socket from the service manager" "$data_root"/logs/*.log ||
    fail "the daemon did not serve the socket it was handed"
  [ ! -e "$data_root/daemon" ] || fail "Clipboard started a daemon of its own"
  text="copied for the package check $RANDOM"
  printf '%s' "$text" | xclip -selection clipboard -i
  until bwclip list | grep -qF "$text"; do
    ((SECONDS < deadline)) || fail "bwclip list did not show the copy within 60 s"
    sleep 0.2
  done
  xdotool windowfocus --sync "$window" key Escape
  for _ in $(seq 1 100); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$program_pid" 2>/dev/null && fail "the window did not close on Escape"
  status=0
  wait "$program_pid" || status=$?
  program_pid=""
  [ "$status" -eq 0 ] || fail "Clipboard ended with status $status"
  kill -TERM "$daemon_pid"
  status=0
  wait "$daemon_pid" || status=$?
  [ "$status" -eq 0 ] || fail "the daemon ended with status $status"
  ! grep -qs "\[ERROR\]" "$data_root"/logs/*.log || fail "the log holds an ERROR line"
  echo "package check: installed Clipboard shown, socket-activated daemon granted the lease, xclip copy listed by bwclip"
  exit 0
fi

sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
build=${BW_PACKAGE_BUILD:-build/release}
[ -x "$build/apps/clipboard/Clipboard" ] || { echo "build the release preset first (scripts/run.sh does)" >&2; exit 1; }
work=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq "$package" >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The package installs under /usr; changing the prefix reconfigures and recompiles nothing.
cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
rm -f "$build"/"$package"_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/"$package"_*.deb)
echo "== $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

# lintian reads only the .deb: it runs while the package is installed and tried.
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 &
lintian_pid=$!

echo "== desktop file, AppStream metadata, user units"
dpkg-deb -x "$deb" "$work/tree"
# The program loads its window program from the package's own folder.
[ -f "$work/tree/usr/lib/brindlewharf-clipboard/Clipboard-window.so" ] ||
  { echo "the package lacks the window program" >&2; exit 1; }
desktop-file-validate "$work"/tree/usr/share/applications/*.desktop
appstreamcli validate --no-net "$work"/tree/usr/share/metainfo/*.metainfo.xml

echo "== install"
installed=1
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$(realpath "$deb")" >/dev/null
# systemd-analyze checks the units as installed (ExecStart must exist); it wants a runtime folder.
# Manual pages are left out of the check: minimal images drop /usr/share/man at install.
install -d -m 0700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify --man=no \
  /usr/lib/systemd/user/brindlewharfd.socket /usr/lib/systemd/user/brindlewharfd.service
for link in sockets.target.wants/brindlewharfd.socket graphical-session.target.wants/brindlewharfd.service; do
  if [ ! -L "/usr/lib/systemd/user/$link" ] || [ ! -f "/usr/lib/systemd/user/$link" ]; then
    echo "${link#*/} is not enabled for every user" >&2
    exit 1
  fi
done
echo "installed size: $(dpkg-query -W -f='${Installed-Size}' "$package") KiB"

echo "== the installed Clipboard with its socket-activated daemon, on a private display"
install -d -m 0700 "$work/home"
HOME="$work/home" timeout 180 bash scripts/with-display.sh bash "$root/scripts/check-package.sh" --session

echo "== lintian"
status=0
wait "$lintian_pid" || status=$?
cat "$work/lintian.log"
[ "$status" -eq 0 ] || { echo "lintian found errors" >&2; exit 1; }

echo "== remove"
DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq "$package" >/dev/null
installed=0
for path in /usr/bin/Clipboard /usr/lib/brindlewharf-clipboard /usr/bin/brindlewharfd /usr/bin/bwclip \
  /usr/lib/systemd/user/brindlewharfd.socket; do
  [ ! -e "$path" ] || { echo "$path is left after removal" >&2; exit 1; }
done
echo "package check: built, checked, installed, run and removed in ${SECONDS} s"
