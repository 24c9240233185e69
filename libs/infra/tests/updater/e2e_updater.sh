#!/usr/bin/env bash
# End to end: the built Clipboard, started from an installer folder with an updater.json that
# points at a private HTTPS service, installs R/Clipboard/<id>/Clipboard and hands over; the
# installed copy writes its desktop and menu entries; a later publication replaces it and
# rewrites the autostart entry. Updating ends every process of the user named Clipboard, so the
# test runs as a user of its own (created when run as root) on a display of its own.
#   e2e_updater.sh CLIPBOARD_EXECUTABLE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../../.." && pwd)
user=bwupdate-e2e

if [ "${1:-}" != --as-test-user ]; then
  exe=$(readlink -f "$1")
  if [ "$(id -u)" -ne 0 ]; then
    # Ending "every Clipboard of this user" would end the developer's own windows.
    echo "run as root (the test switches to its own user $user)" >&2
    exit 77
  fi
  id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
  work=$(mktemp -d /tmp/bw-update-e2e-XXXXXX)
  trap 'pkill -KILL -u "$user" -x Clipboard 2>/dev/null || true; rm -rf "$work"' EXIT
  mkdir -p "$work/installer"
  cp "$exe" "$work/installer/Clipboard"
  # The window program the executable loads, as the package or an archive puts it beside it.
  cp "$(dirname "$exe")/Clipboard-window.so" "$work/installer/"
  chown -R "$user:" "$work"
  chmod 0755 "$work"
  timeout 240 runuser -u "$user" -- env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$work/home" \
    LANG=C.UTF-8 "$repo/scripts/with-display.sh" "$0" --as-test-user "$work" "$repo"
  exit $?
fi

work=$2
repo=$3
python=$(command -v /usr/bin/python3 || command -v python3)
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
export BW_DATA_ROOT="$work/it's a 100% Ünïcode root"
mkdir -p "$HOME/Desktop" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$BW_DATA_ROOT" "$work/served"
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }
wait_for() {  # wait_for SECONDS COMMAND...
  local until=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $until ] || return 1; sleep 0.2; done
}

# The service: a CA, a certificate for 127.0.0.1, a signing key and the HTTPS server.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj /CN=bw-e2e-ca -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
  -keyout server.key -out server.csr 2>/dev/null
echo subjectAltName=IP:127.0.0.1 >san.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile san.ext -out server.pem 2>/dev/null
minisign -G -W -f -p key.pub -s key.sec >/dev/null
"$python" "$here/https_server.py" --root served --cert server.pem --key server.key \
  --port-file port &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
wait_for 20 test -s port || fail "the service did not start"
base=https://127.0.0.1:$(cat port)

publish() {  # publish VERSION: the same build, signed as that version
  BW_PUBLISH_EXECUTABLE=$work/installer/Clipboard BW_PUBLISH_VERSION=$1 \
    "$repo/scripts/publish-update.sh" key.sec served/brindlewharf-updates/Clipboard >/dev/null
  echo "$1" >served/version.txt
}
"$python" - "$BW_DATA_ROOT/updater.json" "$base" "$(tail -n1 key.pub)" "$work/ca.pem" <<'PY'
import json, os, sys
path, base, key, ca = sys.argv[1:]
with open(os.open(path, os.O_WRONLY | os.O_CREAT, 0o600), "w") as out:
    json.dump({"version_api_base": base + "/api", "version_api_code": "e2e-code",
               "downloads_base_url": base + "/brindlewharf-updates", "public_key": key,
               "ca_file": ca, "test_only_limits": {"fresh_install_s": 5}}, out)
PY

app=$BW_DATA_ROOT/Clipboard
exec_of() {  # the program a Desktop Entry file runs, with its quoting undone as desktops read it
  "$python" - "$1" <<'PY'
import configparser, shlex, sys
parser = configparser.RawConfigParser(interpolation=None, strict=False)
parser.optionxform = str
parser.read(sys.argv[1], encoding="utf-8")
value = parser["Desktop Entry"]["Exec"]
unescaped = value.replace("\\\\", "\x00").replace("\x00", "\\")  # the string escape of "\"
print(shlex.split(unescaped.replace("%%", "%"))[0])
PY
}
entries_point_at() {  # entries_point_at EXE FILE...
  local exe=$1; shift
  for f in "$@"; do [ -f "$f" ] && [ "$(exec_of "$f")" = "$exe" ] || return 1; done
}
clipboards() {  # this user's running copies; an ended one may wait unreaped for its new parent
  for pid in $(pgrep -u "$(id -u)" -x Clipboard); do
    [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" = Z ] || echo "$pid"
  done
}

# 1. First start from the installer folder: install, hand over, end with status 0.
publish 2.0.7
"$work/installer/Clipboard" 2>first.err || fail "the installer copy ended with $?: $(cat first.err)"
grep -q "^Updater: bootstrapping initial install to app data$" first.err || fail "$(cat first.err)"
id1=$(cat "$app/current")
exe1=$app/$id1/Clipboard
[ -x "$exe1" ] || fail "no installed program at $exe1"
[ -s "$app/$id1/Clipboard-window.so" ] || fail "no window program beside $exe1"
desktop=$HOME/Desktop/Clipboard.desktop
menu=$XDG_DATA_HOME/applications/Clipboard.desktop
autostart=$XDG_CONFIG_HOME/autostart/Clipboard.desktop
wait_for 90 entries_point_at "$exe1" "$desktop" "$menu" || fail "entries do not run $exe1"
desktop-file-validate "$desktop" "$menu" || fail "entries are not valid"
[ -x "$desktop" ] || fail "the desktop entry is not executable"
[ ! -e "$autostart" ] || fail "an autostart entry was created"
[ -s "$app/$id1/Clipboard.png" ] || fail "no icon beside the installed program"

# 2. The user chose to start at log-in with an older copy; a new version is published.
mkdir -p "$(dirname "$autostart")"
printf '[Desktop Entry]\nType=Application\nName=Clipboard\nExec=/old/Clipboard\n' >"$autostart"
while [ $(($(date +%s) - $(stat -c %W "$exe1" 2>/dev/null || stat -c %Y "$exe1"))) -lt 6 ]; do
  sleep 0.5
done
# A copy still starting when the first signal went out is signalled again on the next look.
end_clipboards() {
  for pid in $(clipboards); do kill -KILL "$pid" 2>/dev/null || true; done
  test -z "$(clipboards)"
}
wait_for 20 end_clipboards || fail "the first copy did not end: $(ps -o pid,stat,args -p "$(clipboards | tr '\n' ',')0" 2>&1)"
publish 2.0.8
"$exe1" 2>second.err || fail "the update ended with $?: $(cat second.err)"
grep -q "^Updater: updating from 2.0.7 to 2.0.8$" second.err || fail "$(cat second.err)"
id2=$(cat "$app/current")
exe2=$app/$id2/Clipboard
[ "$id2" != "$id1" ] || fail "no new install"
[ ! -e "$app/$id1" ] || fail "the old install was not pruned"
wait_for 90 entries_point_at "$exe2" "$desktop" "$menu" "$autostart" || fail "entries do not run $exe2"
desktop-file-validate "$autostart" || fail "the autostart entry is not valid"
for pid in $(clipboards); do kill -KILL "$pid" 2>/dev/null || true; done
echo "updated $id1 -> $id2"
