#!/usr/bin/env bash
# check.sh BUILD_DIR C_COMPILER: installs the build into a scratch prefix, then builds the consumer
# once with find_package(orvalinth CONFIG) and once with pkg-config, and runs both.
set -euo pipefail
build=$1; cc=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
libdir=$(dirname "$(find "$work/prefix" -name 'liborvalinth_capi.so' | head -n 1)")
[ -n "$libdir" ] || { echo "FAIL: liborvalinth_capi.so was not installed"; exit 1; }
for lib in orvalinth_capi orvalinth_dravelmont orvalinth_terminal; do
  [ -e "$libdir/lib$lib.so.0.8" ] || { echo "FAIL: lib$lib.so.0.8 (the SONAME link) is missing"; exit 1; }
done

# CMake package.
cmake -S "$here" -B "$work/cmake-build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/cmake-build" > "$work/build.log" || { cat "$work/build.log"; exit 1; }
LD_LIBRARY_PATH="$libdir" "$work/cmake-build/consumer"

# pkg-config modules.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
flags=$(pkg-config --cflags --libs orvalinth orvalinth_dravelmont orvalinth_terminal)
"$cc" -std=c99 -Wall -Wextra -Werror "$here/consumer.c" $flags -o "$work/consumer-pc"
LD_LIBRARY_PATH="$libdir" "$work/consumer-pc"
[ "$(pkg-config --modversion orvalinth)" = "0.8.0" ] || { echo "FAIL: pkg-config version"; exit 1; }
echo "install consumer: find_package and pkg-config both link and run"
