#!/usr/bin/env bash
# A headless sway for the Wayland tests: started as an unprivileged user (sway refuses root), its
# socket reachable by the test. Sourced; sets WAYLAND_DISPLAY and defines stop_sway.
# Needs: SWAY_TMP (an empty folder for the session).
set -euo pipefail
runtime="$SWAY_TMP/runtime"
mkdir -p "$runtime"
printf 'xwayland disable\n' > "$SWAY_TMP/sway.config"
as_user=()
if [[ $(id -u) -eq 0 ]]; then
  id bwwayland >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin bwwayland
  chown bwwayland: "$runtime" "$SWAY_TMP/sway.config"
  chmod 0700 "$runtime"
  as_user=(setpriv --reuid=bwwayland --regid=bwwayland --init-groups --)
  # sway and its user must reach the folder; the test (root) reaches everything in it.
  chmod 0711 "$SWAY_TMP"
fi
env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless WLR_RENDERER=pixman \
  WLR_LIBINPUT_NO_DEVICES=1 HOME="$runtime" "${as_user[@]}" \
  sway -c "$SWAY_TMP/sway.config" >"$SWAY_TMP/sway.log" 2>&1 &
sway_pid=$!
for _ in $(seq 100); do
  socket=$(find "$runtime" -maxdepth 1 -name 'wayland-*' -type s 2>/dev/null | head -n1)
  [[ -n $socket ]] && break
  sleep 0.05
done
if [[ -z ${socket:-} ]]; then
  echo "sway did not start:" >&2
  cat "$SWAY_TMP/sway.log" >&2
  exit 1
fi
export WAYLAND_DISPLAY="$socket"
unset DISPLAY
stop_sway() { kill "$sway_pid" 2>/dev/null || true; wait "$sway_pid" 2>/dev/null || true; }
