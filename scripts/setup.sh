#!/usr/bin/env bash
# Install what Plasketon Tray needs on Debian 12.
#   setup.sh --run   only what building and running the tray need (scripts/run-tray.sh)
#   setup.sh         that and what the tests and benchmarks need (scripts/test-all.sh)
# Installing packages needs root: run it as root, or as a user who may use sudo.
# Safe to run again: apt-get and npm ci only do what is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"

run_packages=(
  # build
  cmake ninja-build g++ pkg-config ccache git ca-certificates nodejs npm
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libx11-dev libxcb1-dev libxcb-keysyms1-dev libxcb-xkb-dev libx11-xcb-dev
  libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev libasound2-dev libfmt-dev
  # the minimal engine's HTTP server
  libmicrohttpd-dev
  # scripts/run-tray.sh asks the session bus whether the tray's menu is up and a panel shows it,
  # and X who owns the system tray
  libglib2.0-bin python3
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev
  # the fuzz targets (scripts/fuzz.sh): clang with libFuzzer and the sanitizers' runtimes
  clang-16 libclang-rt-16-dev
  # the layout check (scripts/format.sh) and scripts/tidy.sh
  clang-format clang-tidy-16
  xvfb xauth dbus dbus-x11 openbox xdotool x11-utils alsa-utils chromium openssl imagemagick
  # the shortcut tests load another keyboard layout (setxkbmap)
  x11-xkb-utils
  # the run command's scenario in a Wayland session without X (a headless compositor)
  weston
  # the overlay's scenarios: a desktop colour, a compositing manager, window shapes
  x11-xserver-utils xcompmgr libxext-dev
  # an XEmbed system tray for the tray icon's scenarios
  tint2
  # a race window of the minimal engine held open (a system call delayed) for its test
  strace
  # the tray's menu as a panel builds it from the bus (with libdbusmenu-gtk, as xfce4-panel does)
  libdbusmenu-gtk3-dev
)

case "${1:-}" in
  --run) packages=("${run_packages[@]}") ;;
  "") packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: setup.sh [--run]" >&2; exit 2 ;;
esac

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm may come from elsewhere on the machine: only ask apt for them when absent.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]}"
if [ "${#missing[@]}" -gt 0 ]; then
  if [ -n "$sudo" ] && ! command -v sudo >/dev/null; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    echo "setup: run scripts/setup.sh${1:+ $1} as root (or install sudo), then this command again as yourself" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  # What apt-get and the packages' scripts say is shown only when it fails, then in full.
  log="$(mktemp)"
  if ! { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq \
    --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "setup: installing the packages failed (apt-get's words above)" >&2
    exit 1
  fi
  rm -f "$log"
fi

# npm's notice of a newer npm is no business of this project's.
export npm_config_update_notifier=false
if [ -f "$root/web/package-lock.json" ]; then
  if [ ! -d "$root/web/node_modules" ] || [ "$root/web/package-lock.json" -nt "$root/web/node_modules/.package-lock.json" ]; then
    echo "setup: npm ci in web/"
    (cd "$root/web" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
echo "setup: done"
