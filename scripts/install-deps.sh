#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: when
# everything is present it only asks dpkg and returns.
set -euo pipefail

packages=(
  # toolchain and test frameworks; clang and its runtimes for the fuzz targets
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev
  # reuses objects between steps and runs where the machine keeps its cache
  ccache
  # GoogleTest (its CMake package names GoogleMock's libraries too)
  libgtest-dev libgmock-dev
  # libraries of the system
  libzmq3-dev cppzmq-dev
  libprotobuf-dev protobuf-compiler libprotoc-dev
  libpoco-dev
  # header-only: boost::intrusive_ptr
  libboost-dev
  libavahi-compat-libdnssd-dev
  libsqlite3-dev
  # the desktop program: JUCE 7 (module sources and juceaide), the X11,
  # image and font libraries its modules build against, a font to draw with
  juce-modules-source juce-tools
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxrender-dev libxcomposite-dev
  libfreetype-dev libfontconfig-dev libpng-dev libjpeg-dev fonts-dejavu-core
  # its desktop integration: file types (update-mime-database), the manual (xdg-open)
  shared-mime-info xdg-utils
  # the GUI tests: a private X server per test process
  xvfb xauth
  # the DNS-SD tests with a real daemon: a private avahi-daemon and D-Bus in a
  # network namespace of the test's own
  avahi-daemon dbus iproute2
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "Need root (or sudo) to install packages" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
