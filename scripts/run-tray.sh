#!/usr/bin/env bash
# Set up, build and run the tray in the current desktop session (as the desktop user). Arguments
# go to the tray (for example: --app /usr/bin/plasketon).
#
# Installs what building and running need (scripts/setup.sh --run; apt-get needs root or sudo)
# and builds only the tray, its web-engine module and the minimal engine into build/.
# Without a `plasketon` program beside the tray or on PATH, the tray uses Plasketon's minimal
# engine (build/minimal-engine/plasketon), ended again when the tray ends.
# Environment:
#   CMAKE_BUILD_PARALLEL_LEVEL=N  build jobs (default: every core)
#   PLASKETON_BUILD_DIR=DIR       the build folder (default: build/ in the checkout)
#   PLASKETON_RUN_PREBUILT=1      skip setup and build: run what the build folder holds
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PLASKETON_BUILD_DIR:-$root/build}"
say() { echo "run-tray: $*"; }
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ]; then
  say "running as root: the tray belongs in the desktop user's session; run this as $SUDO_USER (it asks sudo for what needs root)"
fi
# The tray cannot start without a display: say so before the setup and the build, not after them.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  say "no display: neither DISPLAY nor WAYLAND_DISPLAY is set; run this in a terminal of your desktop session"
  exit 1
fi

if [ -z "${PLASKETON_RUN_PREBUILT:-}" ]; then
  "$root/scripts/setup.sh" --run
  PLASKETON_TARGET="plasketon-tray minimal-engine" "$root/scripts/build.sh" "$build"
fi

# The folders the tray will use, as the minimal engine finds them (it finds them as the tray does).
notes="" data="" config=""
if [ -x "$build/minimal-engine/plasketon" ]; then
  # It says itself why it cannot find them (no home folder); the tray then says the same.
  folders="$("$build/minimal-engine/plasketon" folders)" || folders=""
  notes="$(sed -n 's/^notes //p' <<<"$folders")"
  data="$(sed -n 's/^data //p' <<<"$folders")"
  config="$(sed -n 's/^config //p' <<<"$folders")"
fi

# Whether another tray holds the single-instance lock of that configuration folder.
other_tray() {
  [ -n "$config" ] && [ -f "$config/tray.lock" ] && ! flock -n "$config/tray.lock" true 2>/dev/null
}
other_tray_runs() {
  say "another Plasketon Tray is already running for the config folder $config: its icon is in the panel's tray area; choose \"Quit Plasketon\" in its menu first to run this one"
}
if other_tray; then
  other_tray_runs
  exit 0
fi

minimal=""
if [ ! -x "$build/plasketon" ] && ! command -v plasketon >/dev/null; then
  minimal="$build/minimal-engine/plasketon"
  export PATH="$build/minimal-engine:$PATH"
  say "no plasketon program found: using Plasketon's minimal engine; notes go to $notes"
fi

"$build/plasketon-tray" "$@" &
tray=$!
trap 'kill -TERM "$tray" 2>/dev/null || true' INT TERM HUP

# Whether the tray's menu is on the session bus (what the panel shows as its icon).
menu_up() {
  local names name
  names="$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames 2>/dev/null)" || return 1
  for name in $(grep -o "':[0-9.]*'" <<<"$names" | tr -d "'"); do
    [ "$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null)" = "(uint32 $tray,)" ] || continue
    gdbus introspect --session --dest "$name" --object-path /org/ayatana/NotificationItem/plasketon/Menu \
      >/dev/null 2>&1 && return 0
  done
  return 1
}

where="its icon is in the panel's tray area (a panel with a tray or status-notifier area is needed);"
where+=" Ctrl+Alt+N opens a quick note. Ctrl+C here ends it."
ended_early=""
if command -v gdbus >/dev/null; then
  up=""
  for _ in $(seq 300); do
    kill -0 "$tray" 2>/dev/null || break
    if menu_up; then up=1; break; fi
    sleep 0.1
  done
  if [ -n "$up" ]; then
    say "Plasketon Tray is running: $where"
  elif kill -0 "$tray" 2>/dev/null; then
    say "Plasketon Tray is running, but its menu isn't on the session bus yet (is a D-Bus session running?)"
  elif other_tray; then
    other_tray_runs
  else
    ended_early=1
  fi
else
  say "Plasketon Tray is starting: $where"
fi

status=0
while :; do
  wait "$tray" && status=0 || status=$?
  # A signal interrupted the wait (and was passed on): wait for the tray's own end.
  if [ "$status" -gt 128 ] && kill -0 "$tray" 2>/dev/null; then continue; fi
  break
done
if [ -n "$ended_early" ]; then
  say "Plasketon Tray ended (status $status) before its menu came up${config:+ (config folder $config)}: its message above says why"
fi

# The minimal engine the tray started keeps running on its own: end it with the tray.
if [ -n "$minimal" ] && [ -f "$data/server.json" ]; then
  pid="$(grep -o '"pid": *[0-9]*' "$data/server.json" | grep -o '[0-9]*$' || true)"
  if [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$minimal")" ]; then
    kill -TERM "$pid" 2>/dev/null || true
  fi
fi
exit "$status"
