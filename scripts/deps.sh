#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need.
# Safe to run again: it asks apt only for what is missing.
set -euo pipefail

packages=(
  cmake g++ make ninja-build pkg-config
  libgtest-dev libgmock-dev
  qt6-base-dev libgl-dev
  # metric-compatible faces for the classic font names metafiles ask for
  fonts-liberation2
  libtiff-dev libjpeg62-turbo-dev libpng-dev
  # djpeg and cjpeg, the JPEG benchmark's reference
  libjpeg-turbo-progs
  # the key grab of the capture plugin
  libx11-dev
  # peers the tests and benchmarks compare against
  imagemagick netpbm libtiff-tools ghostscript python3-pil
  # the virtual X screen of the screenshot test and scripts/screenshot; the
  # capture hot-key test presses its keys through XTest
  xvfb libxtst6
  # keys and clipboard of the two-process clipboard check (scripts/xvfb-files)
  xdotool xclip
  # the installed product's checks (scripts/check-install): the desktop entry
  # and metainfo validators, the MIME database and xdg-mime (through gio)
  desktop-file-utils appstream appstream-util shared-mime-info xdg-utils libglib2.0-bin man-db
  # the Debian package's dependency scan (scripts/make-deb)
  dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
