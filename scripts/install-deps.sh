#!/usr/bin/env bash
# Installs, from Debian's packages, everything the engine, its tests and its
# benchmarks need. Runs apt only when something is missing, so a prepared
# machine (or CI) spends no time here.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  # readelf: the check that the dedicated server needs no client library
  binutils
  # the build compiles through it when present
  ccache
  libgtest-dev libgmock-dev libbenchmark-dev libenet-dev
  libgl-dev libglew-dev libx11-dev libxext-dev libxxf86vm-dev libxnvctrl-dev libxtst-dev
  libopenal-dev zlib1g-dev libminizip-dev libjpeg-dev libstb-dev
  # the network's random identifiers and keyed challenge hash
  libsodium-dev
  # the sample fonts are rasterised at build time from the DejaVu typefaces
  libfreetype-dev fonts-dejavu-core
  # Ogg Vorbis header checks, the sound tests' Ogg fixtures and the sound
  # benchmark's comparators
  libvorbis-dev libsndfile1-dev
  xvfb xauth libgl1-mesa-dri
  # "make run" asks whether $DISPLAY reaches an X server
  x11-utils
  # the stroke font scripts/make-vector-font.py turns into the debug text font
  hershey-fonts-data
  # the clang build and its libFuzzer targets
  clang libclang-rt-14-dev
  # the sanitizer build links with it (the default linker when it is missing)
  lld
  # benchmark-only comparators
  libeigen3-dev libssl-dev libfftw3-dev libmeshoptimizer-dev libbullet-dev
)

# One dpkg query for all of them: a package it does not list is missing.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { sub(/:.*/, "", $1); print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  if ! grep -qxF "$p" <<<"$installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
