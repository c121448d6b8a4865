#!/usr/bin/env bash
# Installs the Debian 12 packages Calvix needs to build and test, when any is missing.
set -euo pipefail
packages=(
  cmake g++ make pkg-config
  # the include-circle check of the test script
  python3
  libgtest-dev googletest libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev zlib1g-dev libdeflate-dev
  qt6-base-dev fonts-dejavu-core
  # the dialog font: a sans serif with the metrics the dialog layouts were drawn for
  fonts-liberation2
  # independent tools the interoperability tests use as oracles
  imagemagick graphicsmagick netpbm libtiff-tools python3-pil libimage-exiftool-perl exiv2
  # colour profiles (a98.icc, sgray.icc, srgb.icc) for the colour-profile tests
  libgs-common
  libjpeg-turbo-progs fitsverify gifsicle optipng
  # a private session bus and its monitor for the taskbar progress test
  dbus-daemon dbus-bin
  # desktop-file-validate, for the install test's check of the desktop entry
  desktop-file-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
