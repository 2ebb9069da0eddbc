#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need (the benchmarks' peers
# meshoptimizer, CGAL and OpenCASCADE's geometry, and the peer programs OpenCASCADE DRAW and
# OpenSCAD that the timing scripts and the opt-in DRAW checks run, included: DRAW's pload opens its
# plug-ins by their unversioned names, which only libocct-draw-dev installs; CI builds no
# benchmarks but the set-up stays one command).
# Idempotent; run as root (or with sudo available) on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PACKAGES="cmake ninja-build ccache pkg-config g++ libgtest-dev libgmock-dev libbenchmark-dev libfreetype-dev fonts-liberation2 libuchardet-dev libicu-dev libre2-dev libdeflate-dev libgmp-dev clang tmux libsixel-bin pngcheck binutils file gmsh assimp-utils libmeshoptimizer-dev libcgal-dev libocct-foundation-dev libocct-modeling-data-dev occt-draw libocct-draw-dev openscad libxml2-utils"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends $PACKAGES
fi
# Node.js with npm runs the Khronos glTF validator. A machine that already has them (from Debian
# or another distribution of Node.js, whose npm is not a separate Debian package) keeps its own.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi
# The Khronos glTF validator, which the writer tests run on every glTF and GLB they write.
if ! (cd "$(npm root -g)" 2>/dev/null && [ -d gltf-validator ]); then
  $SUDO npm install -g --no-fund --no-audit gltf-validator
fi
