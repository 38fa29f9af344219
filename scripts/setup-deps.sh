#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the client
# needs, when it is missing. Does nothing when all is there.
# With --fuzz, also the compiler of the fuzz build (libFuzzer comes with
# clang's runtime; clang 14 cannot compile std::expected with libstdc++ 12);
# with --load, the load that scripts/test-under-load.sh runs beside the tests;
# with --lint, the linter of scripts/tidy.sh (clang-tidy 19, which reads
# std::expected right; the formatter, clang-format 19, is always installed).
set -euo pipefail

packages=(
  # build, and the layout check of the tests (scripts/format.sh)
  build-essential cmake ninja-build pkg-config git clang-format-19
  # back end
  libcurl4-openssl-dev libssl-dev libsecret-1-dev nlohmann-json3-dev libcpp-httplib-dev
  # window
  libgtk-3-dev libwebkit2gtk-4.1-dev librsvg2-bin
  # tests and benchmarks
  libgtest-dev libbenchmark-dev curl
  # the tests' own network namespace (scripts/in-test-session.sh)
  iproute2 util-linux
  xclip
  # a desktop clipboard manager (xfsettingsd) that takes over a closing
  # program's clipboard (end-to-end)
  xfce4-settings
  gnome-keyring dbus dbus-x11 libsecret-tools
  xvfb xauth xdotool x11-utils openbox wmctrl webkit2gtk-driver chromium
  # the same window under a headless Wayland compositor, a keyboard on its
  # seat, and its clipboard
  sway wtype wl-clipboard
  # the real window read as screen readers read it (AT-SPI), and its pictures
  at-spi2-core python3-gi gir1.2-atspi-2.0 gir1.2-gtk-3.0
  # packaging checks
  dpkg-dev file desktop-file-utils appstream
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang-19 libclang-rt-19-dev)
fi
if [ "${1:-}" = "--lint" ]; then
  packages+=(clang-tidy-19)
fi
# A CPU load beside the tests (scripts/test-under-load.sh).
if [ "${1:-}" = "--load" ]; then
  packages+=(stress-ng)
fi
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
