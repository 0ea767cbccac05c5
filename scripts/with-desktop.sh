#!/usr/bin/env bash
# Run a command inside a private X server (Xvfb) and D-Bus session, unless one is given.
set -euo pipefail
# No accessibility bus runs in the private session: keep GTK from waiting for one and warning.
export NO_AT_BRIDGE=1
if [ -n "${PLASKETON_KEEP_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ]; then exec "$@"; fi
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@"
