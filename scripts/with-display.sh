#!/usr/bin/env bash
# Runs one command on a private Xvfb display inside a private D-Bus session.
# A display that is already set (a developer's desktop) is used only with BW_USE_DISPLAY=1.
set -euo pipefail
if [ "${BW_USE_DISPLAY:-0}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
  exec dbus-run-session -- "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- "$@"
