#!/usr/bin/env bash
# Opens v4_TreeFrog.3dm and v7_rhino_logo_subd.3dm with our reader (bench/rhino3dm_bench) and with
# the peer rhino3dm (File3dm.fromByteArray, best of 7), side by side. The peer is installed with
# npm into a scratch folder outside the checkout (default /work/scratch-3dm): never part of CI.
#   scripts/bench-rhino3dm.sh [build dir] [peer folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
peer="${2:-/work/scratch-3dm}"
corpus="$(cd .. && pwd)/shared/corpus/3dm"
cmake --build "$build" --target rhino3dm_bench >/dev/null
"$build/bench/rhino3dm_bench" --benchmark_repetitions=7 --benchmark_report_aggregates_only=true \
  --benchmark_filter='open_document|mesh_tree_frog' 2>/dev/null | grep -E '_(min|mean)|_median' || true
if [ ! -d "$peer/node_modules/rhino3dm" ]; then
  echo "rhino3dm is not installed in $peer (npm install rhino3dm there)"; exit 0
fi
cat >"$peer/bench-open.mjs" <<'JS'
import rhino3dm from 'rhino3dm';
import fs from 'fs';
const rhino = await rhino3dm();
for (const f of process.argv.slice(2)) {
  const bytes = new Uint8Array(fs.readFileSync(f));
  let best = Infinity;
  for (let k = 0; k < 7; k++) {
    const t = performance.now();
    const doc = rhino.File3dm.fromByteArray(bytes);
    best = Math.min(best, performance.now() - t);
    doc.delete();
  }
  console.log(`rhino3dm ${f.split('/').pop()}: ${best.toFixed(1)} ms (best of 7)`);
}
JS
(cd "$peer" && node bench-open.mjs "$corpus/v4_TreeFrog.3dm" "$corpus/v7_rhino_logo_subd.3dm")
