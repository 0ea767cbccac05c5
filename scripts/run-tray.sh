#!/usr/bin/env bash
# Set up, build and run the tray in the current desktop session. Arguments go to the tray
# (for example: --app /usr/bin/plasketon).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
exec "$root/build/plasketon-tray" "$@"
