#!/usr/bin/env bash
# Checks that everything the fuzz preset compiles (every component library and every fuzz target)
# is accepted by clang, the compiler of that preset: each source is compiled with clang's
# -fsyntax-only, with the flags the fuzz build gives it, so a construct that GCC takes and clang
# refuses fails CI instead of the next fuzzing session. Nothing is linked or run and only the
# kernel's build-date header is generated, which keeps the check to a few minutes on two cores. Called by scripts/test.sh after the release run.
#   scripts/clang-syntax-check.sh [BUILD_DIR]     (default: build/clang-syntax)
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build/clang-syntax}"
# The fuzz preset's own settings (see CMakePresets.json), in a directory of its own so that a
# developer's build/fuzz is left alone; without ccache, which cannot cache a check that writes no
# object.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DORVALINTH_BUILD_FUZZ=ON -DORVALINTH_BUILD_TESTS=OFF \
  -DORVALINTH_BUILD_BENCH=OFF >/dev/null
# The one generated header a checked source includes: the kernel's build date.
ninja -C "$dir" orvalinth_dravelmont_build_date >/dev/null
# Every compile command of the build (assembler embeddings of data files aside; the kernel's
# units of several sources are the .cxx files CMake writes), turned into a syntax check: no
# dependency file, no object, no warnings (the fuzz build does not stop at them), and ccache left
# out.
commands="$dir/syntax-commands.txt"
ninja -C "$dir" -t commands | grep -E ' -c [^ ]+\.(c|cc|cpp|cxx)$' |
  sed -E -e 's#^[^ ]*ccache +##' -e 's# -MD -MT [^ ]+ -MF [^ ]+##' -e 's# -o [^ ]+# -fsyntax-only -w#' >"$commands"
count=$(wc -l <"$commands")
if [ "$count" -lt 100 ]; then
  echo "clang-syntax-check: only $count compile commands found in $dir; the build layout changed?" >&2
  exit 1
fi
# Run from the build directory, as ninja would; every refusal is printed, then the check fails.
(cd "$dir" && tr '\n' '\0' <"$(basename "$commands")" | xargs -0 -P "$(nproc)" -n 1 sh -c 'eval "$0"') || {
  echo "clang-syntax-check: clang refused a source the fuzz preset builds (see above)" >&2
  exit 1
}
echo "clang-syntax-check: $count sources accepted by $(clang++ --version | head -n 1)"
