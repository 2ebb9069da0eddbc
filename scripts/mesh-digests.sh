#!/usr/bin/env bash
# Digests of every corpus mesh, to show that a change meant to speed the mesher up left every
# triangle alone: run before and after, then diff the two outputs. A benchmark aid only.
#
# Each corpus file the C interface opens is realized at the reader's own quality (capi-mesh
# --digest: every node's transform and mesh); each corpus STEP file also at qualities 0.25 and 1
# through the STEP reader (step-quality-mesh --digest). One line per file and quality; files that
# do not open print their error instead, so a change in what opens shows as well.
#
#   scripts/mesh-digests.sh [BUILD_DIR] > digests.txt
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
corpus=$root/../shared/corpus
for t in capi-mesh step-quality-mesh; do
  [[ -x $build/bench/$t ]] || { echo "$build/bench/$t is missing: cmake --build $build --target capi-mesh step-quality-mesh"; exit 2; }
done
one() {
  local mode=$1 file=$2 out
  case $mode in
    own) out=$("$build/bench/capi-mesh" "$file" --digest 2>&1 | grep -E '^digest|:' | head -1) ;;
    *) out=$("$build/bench/step-quality-mesh" "$file" "$mode" --digest 2>&1 | grep -E '^digest|:' | head -1) ;;
  esac
  # Error texts name the file: shown relative to the corpus, so that checkouts in other places
  # give the same lines.
  out=${out//"$file"/${file#"$corpus"/}}
  echo "${file#"$corpus"/} $mode ${out:-no output}"
}
export -f one
export build corpus
{
  find "$corpus" -type f ! -name MANIFEST.md | sort | sed 's/^/own /'
  find "$corpus/step" -type f \( -iname '*.stp' -o -iname '*.step' \) | sort | sed 's/^/0.25 /;p;s/^0.25 /1 /'
} | xargs -P 3 -L 1 bash -c 'one "$0" "$1"' | sort
