#!/usr/bin/env bash
# Opening and meshing an IFC file through the C interface, side by side with web-ifc (npm), its
# OpenModel followed by StreamAllMeshes. A benchmark aid only; never run by the tests or CI.
#
# Each round runs the two as fresh processes, one after the other: ours is bench/capi-mesh (open,
# then every node's mesh realized on the library's workers; the time is the open plus the realize
# as the tool measures them in its process), the peer is node with web-ifc, whose Init happens
# before the clock starts and whose one OpenModel + StreamAllMeshes (every geometry's vertex and
# index data fetched) + CloseModel is timed. Both sides thus time the first open of a process
# with the library already loaded. Prints per round both times, then the medians over ROUNDS,
# their spread (min..max), and the ratio ours / peer (at most 2 is the target), and the load
# average before and after. The peer's first open in a process also pays for its WebAssembly being
# compiled to faster code: its process then opens the file PEER_WARM_RUNS (default 5) times more,
# and the median of those, over the rounds, is printed as well with our first open's ratio to it.
#
#   scripts/ifc-vs-peer.sh [BUILD_DIR] [ROUNDS] [FILE.ifc]
# The default file is the corpus's 411--walls--segfault--accept-errors.ifc. web-ifc is looked for
# in WEB_IFC_MODULES (default: ../scratch-ifc/node_modules beside the repository); install it
# there with `npm install web-ifc@0.0.81`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
rounds=${2:-11}
file=${3:-${ORVALINTH_CORPUS_DIR:-$root/../shared/corpus}/ifc/411--walls--segfault--accept-errors.ifc}
warm_runs=${PEER_WARM_RUNS:-5}
modules=${WEB_IFC_MODULES:-$root/../scratch-ifc/node_modules}
tool=$build/bench/capi-mesh
[[ -x $tool ]] || { echo "$tool is missing: cmake --build $build --target capi-mesh"; exit 2; }
command -v node >/dev/null || { echo "node is not installed: no peer figures"; exit 2; }
[[ -d $modules/web-ifc ]] || { echo "web-ifc is not in $modules: npm install web-ifc@0.0.81 there"; exit 2; }
[[ -f $file ]] || { echo "$file: no such file"; exit 2; }

peer_js='
const WebIFC = require("web-ifc");
const fs = require("fs");
(async () => {
  const api = new WebIFC.IfcAPI();
  await api.Init();
  const data = new Uint8Array(fs.readFileSync(process.argv[1]));
  const times = [];
  let triangles = 0;
  for (let run = 0; run <= Number(process.argv[2]); ++run) {
    const t0 = process.hrtime.bigint();
    const id = api.OpenModel(data);
    triangles = 0;
    api.StreamAllMeshes(id, (mesh) => {
      const placed = mesh.geometries;
      for (let i = 0; i < placed.size(); ++i) {
        const g = api.GetGeometry(id, placed.get(i).geometryExpressID);
        api.GetVertexArray(g.GetVertexData(), g.GetVertexDataSize());
        triangles += api.GetIndexArray(g.GetIndexData(), g.GetIndexDataSize()).length / 3;
        g.delete();
      }
    });
    api.CloseModel(id);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  const warm = times.slice(1).sort((a, b) => a - b);
  const mid = warm.length ? warm[Math.floor(warm.length / 2)] : times[0];
  console.log("PEER " + times[0].toFixed(3) + " " + triangles + " " + mid.toFixed(3));
})();
'

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo ".." hi }'; }

ours_ms=()
peer_ms=()
warm_ms=()
echo "file: $(basename "$file")"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= rounds; ++r)); do
  line=$("$tool" "$file")
  ours=$(awk '{ printf "%.3f", ($2 + $4) * 1000 }' <<<"$line")
  ours_tris=$(awk '{ print $10 }' <<<"$line")
  peer_line=$(NODE_PATH=$modules node -e "$peer_js" "$file" "$warm_runs")
  peer=$(awk '/^PEER/ { print $2 }' <<<"$peer_line")
  peer_tris=$(awk '/^PEER/ { print $3 }' <<<"$peer_line")
  warm=$(awk '/^PEER/ { print $4 }' <<<"$peer_line")
  printf 'round %d: ours %s ms (%s triangles placed), web-ifc %s ms (%s triangles), web-ifc warm %s ms\n' "$r" "$ours" \
    "$ours_tris" "$peer" "$peer_tris" "$warm"
  ours_ms+=("$ours")
  peer_ms+=("$peer")
  warm_ms+=("$warm")
done
om=$(printf '%s\n' "${ours_ms[@]}" | median)
pm=$(printf '%s\n' "${peer_ms[@]}" | median)
printf 'median of %d: ours %s ms (%s), web-ifc %s ms (%s), ours / web-ifc %s\n' "$rounds" "$om" \
  "$(printf '%s\n' "${ours_ms[@]}" | spread)" "$pm" "$(printf '%s\n' "${peer_ms[@]}" | spread)" \
  "$(awk -v a="$om" -v b="$pm" 'BEGIN { printf "%.2f", a / b }')"
wm=$(printf '%s\n' "${warm_ms[@]}" | median)
printf 'web-ifc warm (median of the %d opens after the first in its process, median over rounds): %s ms, ours / that %s\n' \
  "$warm_runs" "$wm" "$(awk -v a="$om" -v b="$wm" 'BEGIN { printf "%.2f", a / b }')"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
