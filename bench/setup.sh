#!/usr/bin/env bash
# What the benchmarks that run the real program on a display of their own
# need beyond the build: Xvfb, XTest to build them with, and the AT-SPI bus a
# screen reader talks to the program over. Safe to call again.
set -euo pipefail
packages=(xvfb libx11-dev libxext-dev libxtst-dev at-spi2-core dbus-daemon)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
