#!/usr/bin/env bash
# Installs what the project needs to build and test on Debian 12.
set -euo pipefail
packages=(
  build-essential cmake g++ dpkg-dev
  qt6-base-dev libgl-dev
  fonts-dejavu-core
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libsqlite3-dev
  nlohmann-json3-dev
  knxd knxd-tools knxd-dev
  poppler-utils
  man-db groff-base
  lintian
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${missing[@]}"
fi
