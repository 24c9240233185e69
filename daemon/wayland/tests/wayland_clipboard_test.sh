#!/usr/bin/env bash
# brindlewharfd on a headless sway with no X server: copies made with wl-copy are recorded with
# their kinds, copies back are what wl-paste reads, the last copy outlives the program that made
# it, a removed entry leaves the clipboard, a password manager's copy is not kept, and the
# primary selection is recorded when asked.
# Usage: wayland_clipboard_test.sh BRINDLEWHARFD BWCLIP TEST_OWNER
set -euo pipefail
daemon=$1 bwclip=$2 owner=$3
[[ -x $bwclip ]] || { echo "SKIP: bwclip is not built"; exit 77; }
for tool in sway wl-copy wl-paste; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
SWAY_TMP=$(mktemp -d)
export SWAY_TMP
export BW_DATA_ROOT="$SWAY_TMP/root"
cleanup() {
  [[ -n ${daemon_pid:-} ]] && kill "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null
  stop_sway
  rm -rf "$SWAY_TMP"
}
source "$(dirname "$0")/sway_session.sh"
trap cleanup EXIT

failures=0
check() {  # check NAME EXPECTED ACTUAL
  if [[ $2 == "$3" ]]; then echo "ok: $1"; else
    echo "FAIL: $1: expected [$2], got [$3]"; failures=$((failures + 1)); fi
}
# Polls until the command's output equals the expected text (at most 5 s), then checks it.
await() {  # await NAME EXPECTED COMMAND...
  local name=$1 expected=$2 actual=""
  shift 2
  for _ in $(seq 100); do
    actual=$("$@" 2>/dev/null || true)
    [[ $actual == "$expected" ]] && break
    sleep 0.05
  done
  check "$name" "$expected" "$actual"
}
newest() { "$bwclip" list | head -n1 | cut -f"$1"; }
paste() { timeout 5 wl-paste --no-newline "$@"; }

"$daemon" serve >"$SWAY_TMP/daemon.out" 2>&1 &
daemon_pid=$!
await "the daemon answers" "0" bash -c "'$bwclip' list >/dev/null; echo \$?"
grep -rq "data-control" "$BW_DATA_ROOT" "$SWAY_TMP/daemon.out" ||
  { echo "FAIL: the daemon did not log that it took the Wayland port"; failures=$((failures + 1)); }

# Text, a picture and a file list, each recorded with its kind.
printf 'hello from wayland' | timeout 5 wl-copy
await "text recorded" "text" newest 2
check "text preview" "hello from wayland" "$(newest 3)"
text_id=$(newest 1)

python3 - "$SWAY_TMP/pic.png" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
raw = b"".join(b"\0" + bytes([200, 30, 30]) * 3 for _ in range(2))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
open(sys.argv[1], "wb").write(png)
PY
timeout 5 wl-copy --type image/png <"$SWAY_TMP/pic.png"
await "picture recorded" "image" newest 2
image_id=$(newest 1)

touch "$SWAY_TMP/a file.txt" "$SWAY_TMP/b.txt"
printf 'file://%s\r\nfile://%s\r\n' "${SWAY_TMP// /%20}/a%20file.txt" "$SWAY_TMP/b.txt" |
  timeout 5 wl-copy --type text/uri-list
await "file list recorded" "files" newest 2
files_id=$(newest 1)

# Copy back: what wl-paste reads.
"$bwclip" copy "$text_id" >/dev/null
await "text copied back" "hello from wayland" paste
"$bwclip" copy "$image_id" >/dev/null
await "picture copied back" "$(sha256sum <"$SWAY_TMP/pic.png")" \
  bash -c "timeout 5 wl-paste --type image/png | sha256sum"
"$bwclip" copy "$files_id" >/dev/null
await "file list copied back as text" "$SWAY_TMP/a file.txt
$SWAY_TMP/b.txt" paste --type text/plain
check "file list as URIs" "file://$SWAY_TMP/a%20file.txt
file://$SWAY_TMP/b.txt" "$(paste --type text/uri-list | tr -d '\r')"
# Our own offer is not recorded again.
check "copy back adds no entry" "3" "$("$bwclip" list | wc -l)"
# Paste: nothing types here yet; the status says so and the message names the protocol.
pasted_status=0
pasted_err=$("$bwclip" paste "$text_id" 2>&1 >/dev/null) || pasted_status=$?
check "paste cannot type under sway" "6" "$pasted_status"
[[ $pasted_err == *zwp_virtual_keyboard_v1* ]] ||
  { echo "FAIL: the paste message names no protocol: $pasted_err"; failures=$((failures + 1)); }
await "paste leaves the entry on the clipboard" "hello from wayland" paste

# The copying program exits: its copy stays pasteable.
timeout 10 wl-copy --foreground 'outlives its program' &
copier=$!
await "copy of a program still running" "outlives its program" newest 3
kill "$copier"
wait "$copier" 2>/dev/null || true
await "pasteable after the program exited" "outlives its program" paste
# Removed from the history, it leaves the clipboard too, and nothing is put back in its place.
"$bwclip" remove "$(newest 1)"
await "a removed entry is no longer pasteable" "" paste

# A password manager's copy is not kept; the same copy without the secret hint is.
entries=$("$bwclip" list | wc -l)
timeout 5 "$owner" 'text/plain;charset=utf-8' hunter2 x-kde-passwordManagerHint secret &
secret_owner=$!
# The plain copy replaces the secret one only once the secret one is offered to every client.
await "the secret copy is offered with its hint" "x-kde-passwordManagerHint" \
  bash -c "timeout 5 wl-paste --list-types | grep -x x-kde-passwordManagerHint"
timeout 5 "$owner" 'text/plain;charset=utf-8' 'after the secret' &
plain_owner=$!
await "copy after the secret recorded" "after the secret" newest 3
check "secret not stored" "$((entries + 1))" "$("$bwclip" list | wc -l)"
"$bwclip" list --query hunter2 | grep -q . &&
  { echo "FAIL: the secret is in the history"; failures=$((failures + 1)); }
wait "$secret_owner" "$plain_owner" 2>/dev/null || true

# The compositor goes away and comes back: the daemon keeps running and watches the new one.
stop_sway
source "$(dirname "$0")/sway_session.sh"
set +e
kill -0 "$daemon_pid" || { echo "FAIL: the daemon ended with the compositor"; failures=$((failures + 1)); }
set -e
printf 'after the compositor came back' | timeout 5 wl-copy
await "copy recorded after the compositor came back" "after the compositor came back" newest 3

# With wayland_empty_is_clear, a clipboard emptied soon after its copy stays empty, and the
# entry stays in the history; a list of programs to keep out cannot apply here and says so.
kill "$daemon_pid"
wait "$daemon_pid" 2>/dev/null || true
mkdir -p "$BW_DATA_ROOT/Clipboard"
printf '{"wayland_empty_is_clear": true, "ignore_programs": ["keepassxc"]}' \
  >"$BW_DATA_ROOT/Clipboard/daemon.json"
"$daemon" serve >"$SWAY_TMP/daemon.out" 2>&1 &
daemon_pid=$!
await "the daemon answers again" "0" bash -c "'$bwclip' list >/dev/null; echo \$?"
grep -rq "ignore_programs cannot apply" "$BW_DATA_ROOT" "$SWAY_TMP/daemon.out" ||
  { echo "FAIL: the daemon did not say that ignore_programs cannot apply"; failures=$((failures + 1)); }
timeout 10 wl-copy --foreground 'cleared soon after' &
copier=$!
await "copy before the clear recorded" "cleared soon after" newest 3
kill "$copier"
wait "$copier" 2>/dev/null || true
await "the clear is logged" "1" bash -c "grep -rl 'taken for a clear' '$BW_DATA_ROOT' | wc -l"
check "an emptied clipboard stays empty" "" "$(paste 2>/dev/null || true)"
check "the cleared copy stays in the history" "cleared soon after" "$(newest 3)"

# With watch_primary the primary selection is recorded through data-control version 2, and a
# selection that grows replaces its earlier step.
kill "$daemon_pid"
wait "$daemon_pid" 2>/dev/null || true
printf '{"watch_primary": true}' >"$BW_DATA_ROOT/Clipboard/daemon.json"
"$daemon" serve >"$SWAY_TMP/daemon.out" 2>&1 &
daemon_pid=$!
await "the daemon answers with the primary selection watched" "0" \
  bash -c "'$bwclip' list >/dev/null; echo \$?"
timeout 10 wl-copy --primary --foreground 'selected on' &
selector=$!
await "a selection recorded" "selected on" newest 3
kill "$selector"
wait "$selector" 2>/dev/null || true
timeout 10 wl-copy --primary --foreground 'selected on wayland' &
selector=$!
await "a grown selection recorded" "selected on wayland" newest 3
check "the step before it replaced" "" "$("$bwclip" list | cut -f3 | grep -x 'selected on' || true)"
kill "$selector"
wait "$selector" 2>/dev/null || true

echo "$((failures == 0 ? 1 : 0)) passed, $failures failed"
[[ $failures -eq 0 ]]
