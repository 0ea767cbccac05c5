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

# Whether a panel shows tray icons here: a StatusNotifier host (registered with the session bus's
# org.kde.StatusNotifierWatcher), or on X an XEmbed system tray (the owner of the screen's
# _NET_SYSTEM_TRAY_S<n> selection). Sets `missing` to what was looked for and not found.
tray_area() {
  local selection
  missing=""
  [ "$(gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered \
    2>/dev/null)" = "(<true>,)" ] && return 0
  missing="no StatusNotifier host (org.kde.StatusNotifierWatcher with a registered host)"
  [ -n "${DISPLAY:-}" ] || return 1
  # Xlib through ctypes: no command of Debian's X utilities asks who owns a selection.
  selection="$(python3 - 2>/dev/null <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype, x.XOpenDisplay.argtypes = ctypes.c_void_p, [ctypes.c_char_p]
x.XDefaultScreen.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype, x.XInternAtom.argtypes = ctypes.c_ulong, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype, x.XGetSelectionOwner.argtypes = ctypes.c_ulong, [ctypes.c_void_p, ctypes.c_ulong]
display = x.XOpenDisplay(None)
if not display:
    sys.exit(2)
name = "_NET_SYSTEM_TRAY_S%d" % x.XDefaultScreen(display)
print(name)
sys.exit(0 if x.XGetSelectionOwner(display, x.XInternAtom(display, name.encode(), 0)) else 1)
PY
)" && return 0
  missing+=" nor XEmbed system tray (${selection:-_NET_SYSTEM_TRAY_S0} selection owner)"
  return 1
}

# A Wayland session, as the tray tells one: it shows no overlay pill there.
wayland() { [ -n "${WAYLAND_DISPLAY+set}" ] || [ "${XDG_SESSION_TYPE:-}" = wayland ]; }
# Whether the tray shows its overlay pill: on X, unless its settings file turns the overlay off
# (a settings file it cannot read means the overlay is on).
pill_shown() {
  { [ -n "${DISPLAY:-}" ] && ! wayland; } || return 1
  [ -n "$config" ] && [ -f "$config/tray-settings.json" ] || return 0
  python3 - "$config/tray-settings.json" 2>/dev/null <<'PY' || return 1
import json, sys
try:
    with open(sys.argv[1], encoding="utf-8") as file:
        settings = json.load(file)
except (OSError, ValueError):
    sys.exit(0)
sys.exit(1 if isinstance(settings, dict) and settings.get("overlay") is False else 0)
PY
}

# Whether another tray holds the single-instance lock of that configuration folder.
other_tray() {
  [ -n "$config" ] && [ -f "$config/tray.lock" ] && ! flock -n "$config/tray.lock" true 2>/dev/null
}
other_tray_runs() {
  if tray_area; then
    say "another Plasketon Tray is already running for the config folder $config: its icon is in the panel's tray area; choose \"Quit Plasketon\" in its menu first to run this one"
  else
    say "another Plasketon Tray is already running for the config folder $config, but no panel shows its icon: $missing was found; end that tray first to run this one"
  fi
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

# Ctrl+C (or the end of the terminal) ends the tray too, and is remembered: a tray ended that way
# before its menu came up has no message of its own to show.
tray="" interrupted=""
on_signal() {
  interrupted="$1"
  [ -z "$tray" ] || kill -TERM "$tray" 2>/dev/null || true
}
trap 'on_signal "interrupted (Ctrl+C)"' INT
trap 'on_signal "terminated (SIGTERM)"' TERM
trap 'on_signal "its terminal closed (SIGHUP)"' HUP
# The tray's standard error comes through here: passed on as it comes, and read until the menu is
# up for what the tray says of Ctrl+Alt+N (it takes its shortcuts before its menu goes out).
exec {out}>&1
exec {tray_err}< <(exec "$build/plasketon-tray" "$@" 2>&1 >&"$out" {out}>&-)
tray=$!
exec {out}>&-
# A signal that came before the tray's number was known.
[ -z "$interrupted" ] || kill -TERM "$tray" 2>/dev/null || true

# Passes on the tray's lines that come within $1 seconds of each other, for at most a second in
# all, and remembers why the tray couldn't take Ctrl+Alt+N. A line begun is kept for the next call.
shortcut_lost="" begun=""
heard() {
  printf '%s\n' "$1" >&2
  case "$1" in "plasketon-tray: couldn't take Ctrl+Alt+N: "*) shortcut_lost="${1#*Ctrl+Alt+N: }" ;; esac
}
pass_on() {
  local line got until=$((${EPOCHREALTIME//[.,]/} + 1000000))
  while [ "${EPOCHREALTIME//[.,]/}" -lt "$until" ]; do
    IFS= read -r -t "$1" -u "$tray_err" line && got=0 || got=$?
    if [ "$got" -eq 0 ]; then
      heard "$begun$line"
      begun=""
    elif [ "$got" -gt 128 ]; then
      # Nothing more for now (or a signal came).
      begun+="$line"
      return 0
    else
      # The tray and everything it started have closed their standard error.
      [ -z "$begun$line" ] || heard "$begun$line"
      begun=""
      sleep "$1" || true
      return 0
    fi
  done
}
# From here on, the tray's lines go straight on, in the background.
pass_on_the_rest() {
  printf '%s' "$begun" >&2
  cat <&"$tray_err" >&2 &
  forwarding=$!
  exec {tray_err}<&-
}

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

ended_early=""
if command -v gdbus >/dev/null; then
  up=""
  for _ in $(seq 300); do
    [ -z "$interrupted" ] && kill -0 "$tray" 2>/dev/null || break
    if menu_up; then up=1; break; fi
    # (Ctrl+C ends the wait too: the loop then ends on its own.)
    pass_on 0.1
  done
  # What the tray said before its menu went out, the shortcut lines among them.
  [ -z "$up" ] || pass_on 0.05
  pass_on_the_rest
  if [ -z "${DISPLAY:-}" ]; then
    lost="Ctrl+Alt+N can't be taken without an X server (DISPLAY isn't set)"
  elif [ -n "$shortcut_lost" ]; then
    lost="Ctrl+Alt+N couldn't be taken ($shortcut_lost)"
  else
    lost=""
  fi
  if [ -n "$interrupted" ]; then
    [ -n "$up" ] || ended_early=1
  elif [ -n "$up" ] && tray_area; then
    if [ -n "$lost" ]; then
      say "Plasketon Tray is running: its icon is in the panel's tray area; $lost: the tray menu's \"Quick note\" opens a quick note. Ctrl+C here ends it."
    else
      say "Plasketon Tray is running: its icon is in the panel's tray area; Ctrl+Alt+N opens a quick note. Ctrl+C here ends it."
    fi
  elif [ -n "$up" ]; then
    say "Plasketon Tray is running, but no panel shows its icon: $missing was found."
    if [ -z "$lost" ]; then
      say "Its menu is on the session bus, and Ctrl+Alt+N still opens a quick note. Ctrl+C here ends it."
    elif pill_shown; then
      say "Its menu is on the session bus, but $lost: the overlay pill at the bottom of the screen opens a quick note. Ctrl+C here ends it."
    elif [ -n "${DISPLAY:-}" ] && ! wayland; then
      say "Its menu is on the session bus, but $lost: with no panel to show the menu and the overlay turned off, nothing here opens a quick note. Ctrl+C here ends it."
    else
      say "Its menu is on the session bus, but $lost: with no panel to show the menu, nothing here opens a quick note. Ctrl+C here ends it."
    fi
  elif kill -0 "$tray" 2>/dev/null; then
    say "Plasketon Tray is running, but its menu isn't on the session bus yet (is a D-Bus session running?)"
  elif other_tray; then
    other_tray_runs
  else
    ended_early=1
  fi
else
  pass_on_the_rest
  if [ -n "${DISPLAY:-}" ]; then
    say "Plasketon Tray is starting: Ctrl+Alt+N opens a quick note unless the tray says it couldn't take it. Ctrl+C here ends it."
  else
    say "Plasketon Tray is starting: Ctrl+Alt+N can't be taken without an X server (DISPLAY isn't set): the tray menu's \"Quick note\" opens a quick note. Ctrl+C here ends it."
  fi
fi

status=0
while :; do
  wait "$tray" && status=0 || status=$?
  # A signal interrupted the wait (and was passed on): wait for the tray's own end.
  if [ "$status" -gt 128 ] && kill -0 "$tray" 2>/dev/null; then continue; fi
  break
done
# The tray's last lines come before the run command's own.
wait "$forwarding" || true
if [ -n "$ended_early" ] && [ -n "$interrupted" ]; then
  say "$interrupted before Plasketon Tray's menu came up: the tray ended (status $status)"
elif [ -n "$ended_early" ]; then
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
