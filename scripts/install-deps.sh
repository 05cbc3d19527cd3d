#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Safe to run again.
#   scripts/install-deps.sh                   what the build and the tests need
#   scripts/install-deps.sh --desktop-fonts   and the fonts many desktops have besides DejaVu (Noto comes
#                                             with Ardour, amsynth and ZynAddSubFX; ghostscript's URW faces
#                                             come with Ardour too), which CI tests with
set -euo pipefail
case "${1:-}" in "" | --desktop-fonts) ;; *)
  echo "usage: scripts/install-deps.sh [--desktop-fonts]" >&2
  exit 2
  ;;
esac
packages=(
  build-essential cmake ninja-build ccache pkg-config clang
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zlib1g-dev uuid-dev locales
  liblua5.1-0-dev lua5.1 lua-socket lua-socket-dev
  juce-modules-source-data libfreetype-dev libpng-dev libjpeg-dev libasound2-dev libjack-jackd2-dev
  libx11-dev libxext-dev libxtst-dev libxrandr-dev libxinerama-dev libxcursor-dev libfontconfig-dev fontconfig
  xvfb xauth xsettingsd fonts-dejavu-core fonts-dejavu-extra x11-utils imagemagick jackd2 gdb
)
[ "${1:-}" = --desktop-fonts ] && packages+=(fonts-noto-mono fonts-noto-core fonts-liberation2 fonts-urw-base35)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
