#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent; run as root (or with sudo available) on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PACKAGES="cmake ninja-build ccache pkg-config g++ libgtest-dev libgmock-dev libbenchmark-dev libfreetype-dev fonts-liberation2 libuchardet-dev libicu-dev libre2-dev libdeflate-dev libgmp-dev clang tmux libsixel-bin pngcheck binutils file gmsh assimp-utils nodejs npm libmeshoptimizer-dev openscad"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends $PACKAGES
fi
# The Khronos glTF validator, which the writer tests run on every glTF and GLB they write.
if ! (cd "$(npm root -g)" 2>/dev/null && [ -d gltf-validator ]); then
  $SUDO npm install -g --no-fund --no-audit gltf-validator
fi
