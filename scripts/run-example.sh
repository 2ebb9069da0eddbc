#!/usr/bin/env bash
# Installs what is missing, builds the libraries and runs the example host over a real STEP file:
# the screw of the corpus beside the checkout when it is there, else the sample part.
#   scripts/run-example.sh [FILE] [host options...]     (options and FILE in any order)
# Host options: --lib-dir DIR, --save glb|gltf|obj|stl|msh, --out PATH, --no-save, --show, --view.
#   scripts/run-example.sh --kernel [--show | --view]
# runs the example kernel host instead: it builds a bracket through the kernel's C interface and
# writes bracket.brep and bracket.step into build/release/examples/.
# Without --out the saved model goes to build/release/examples/, never into the current folder.
#
# The release build is configured exactly as scripts/test.sh configures it (tests included) and
# only the host and the libraries it loads are built, so either script may run first.
set -euo pipefail
here=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake --preset release >/dev/null
if [[ "${1:-}" == "--kernel" ]]; then
  shift
  cmake --build --preset release --target orvalinth-kernel-host
  cd "$here"
  exec "$root/build/release/examples/orvalinth-kernel-host" --out "$root/build/release/examples" "$@"
fi
cmake --build --preset release --target orvalinth-host

# FILE is the one argument that is neither an option nor an option's value.
file="" format=glb out_given=0 no_save=0
args=("$@")
for ((i = 0; i < ${#args[@]}; ++i)); do
  case "${args[i]}" in
    --lib-dir) i=$((i + 1)) ;;
    --save) i=$((i + 1)); format="${args[i]:-glb}" ;;
    --out) i=$((i + 1)); out_given=1 ;;
    --no-save) no_save=1 ;;
    -*) ;;
    *) file="${args[i]}" ;;
  esac
done
extra=()
if [[ -z "$file" ]]; then
  file="$root/examples/data/block.step"
  [[ -f "$root/../shared/corpus/step/screw.step" ]] && file="$root/../shared/corpus/step/screw.step"
  extra+=("$file")
fi
if ((!out_given && !no_save)); then
  stem=$(basename "$file")
  stem="${stem%.*}"
  case "$format" in
    # STL and MSH: one file per meshed node, named after this stem.
    stl | msh) extra+=(--out "$root/build/release/examples/$stem") ;;
    *) extra+=(--out "$root/build/release/examples/$stem.$format") ;;
  esac
fi
cd "$here"
exec "$root/build/release/examples/orvalinth-host" "$@" "${extra[@]}"
