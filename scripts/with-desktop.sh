#!/usr/bin/env bash
# Run a command inside a private X server (Xvfb) and D-Bus session, unless one is given.
set -euo pipefail
# No accessibility bus runs in the private session: keep GTK from waiting for one and warning.
export NO_AT_BRIDGE=1
if [ -n "${PLASKETON_KEEP_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ]; then exec "$@"; fi
# -noreset: Xvfb otherwise starts afresh each time its last client leaves, and refuses the
# clients that connect meanwhile ("couldn't open the display") while tests come and go beside
# each other.
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" "$@"
