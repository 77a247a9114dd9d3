#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the station and the tests need; skips what is there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-serialport-dev qt6-base-dev-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libbz2-dev libssl-dev libzip-dev
  locales tzdata python3 python3-aiosmtpd bzip2 openssl socat sharutils
  libeccodes-tools libeccodes-dev libopenjp2-7-dev libnetcdf-dev iputils-ping libtiff-dev
  qt6-image-formats-plugins gmt gmt-gshhg-low gpsd gpsd-clients
  libhunspell-dev hunspell-en-us mythes-en-us
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
