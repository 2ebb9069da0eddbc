#!/usr/bin/env bash
# Opening and meshing every corpus STEP file, side by side with OpenCASCADE's DRAW (Debian
# occt-draw). A benchmark aid only; never run by the tests or CI.
#
# Ours at quality 0.5: bench/capi-mesh opens the file through the C interface and realizes every
# node's mesh at the readers' own quality (the C interface has no quality setting); at quality 1:
# bench/step-quality-mesh does the same in its own process through the STEP reader. The peer:
# ReadStep into an XDE document, then incmesh on every solid (on every shell, or the whole shape,
# when there is none) at that solid's largest bounding-box side / 217 (quality 0.5) or / 667
# (quality 1), the chordal deflection the quality asks for. Each round runs the two as fresh
# processes, one after the other; first ROUNDS rounds pinned to one core (taskset -c CORE; incmesh
# without -parallel, ours with the one worker the affinity gives it), then ROUNDS rounds on all
# cores (incmesh -parallel, ours on its worker threads).
#
# Per file and mode it prints the median and spread (min..max) over the rounds of the mesh phase
# (our realize, the peer's incmesh loop as DRAW's dchrono takes it) and of the whole process (wall
# time of the fresh process, start and exit included), the peer's time over ours (above 1: we are
# faster), and the triangle counts (ours: distinct meshes; the peer's: trinfo of the whole shape).
# The sum lines add the figures of the files both sides meshed round by round and take the median
# and spread of those sums. The load average is printed at the start and end of each mode.
#
# Then the accuracy, once, outside the timing: every solid the peer finds, with its exact volume
# and area (vprops, sprops), is matched to our distinct closed mesh nearest to it in volume and
# area; the peer's mesh of the solid is exported with writestl and measured by the same code as
# ours (capi-mesh --stl; our quality 1 meshes go through STL files too). Mean relative volume and
# area errors over the distinct exact bodies (bodies with equal exact figures counted once), per
# file and in sum, and on how many of them the peer's volume is the closer. Then the largest
# distance of a triangle centroid to the nearest exact face, over the file's bodies, as a multiple
# of the body's deflection (box side / 217 or / 667): bench/step-centroids meshes the file at the
# quality and measures our meshes and the peer's exported solids with the same code, each peer
# solid in the frame of the body whose box it fits.
#
#   scripts/mesh-vs-peer.sh [BUILD_DIR] [ROUNDS] [CORE] [FILE...]
# MESH_QUALITIES (default "0.5 1") picks the qualities, each measured in full before the next.
# Without FILEs every .stp/.step file under ../shared/corpus/step (searched from the repository's
# parent directory) is measured.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
rounds=${2:-5}
core=${3:-7}
shift $(($# < 3 ? $# : 3))
command -v occt-draw >/dev/null || { echo "occt-draw is not installed (see CONVENTIONS.md)"; exit 2; }
tool=$build/bench/capi-mesh
driver=$build/bench/step-quality-mesh
centroids=$build/bench/step-centroids
qualities=${MESH_QUALITIES:-0.5 1}
for t in "$tool" "$driver" "$centroids"; do
  [[ -x $t ]] || { echo "$t is missing: cmake --build $build --target capi-mesh step-quality-mesh step-centroids"; exit 2; }
done
for q in $qualities; do
  [[ $q == 0.5 || $q == 1 ]] || { echo "quality $q: only 0.5 and 1 have a peer deflection"; exit 2; }
done
if (($# == 0)); then
  mapfile -t files < <(find "$root/../shared/corpus/step" -type f \( -iname '*.stp' -o -iname '*.step' \) | sort)
else
  files=("$@")
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

cat >"$dir/driver.py" <<'PY'
import os, re, statistics, subprocess, sys, time

tool, driver, centroids, rounds, core, work = (sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5],
                                                sys.argv[6])
qualities = sys.argv[7].split()
files = [os.path.abspath(f) for f in sys.argv[8:]]
# The chordal deflection each quality asks for, as a share of a body's largest box side.
DIVISOR = {"0.5": 217.0, "1": 667.0}

# The peer's parts and their deflections. Where its reader transfers no root with faces (an
# AP242 edition 1 structure), the file's bodies are read one by one by their entity numbers; a
# solid or shell at the root is the one part.
PARTS = r"""pload XDE MODELING
if {[catch {ReadStep D {@PATH@}} e]} { puts "FAILED $e"; exit }
XGetOneShape s D
if {![regexp {FACE\s*:\s*[1-9]} [nbshapes s]]} {
  set found {}
  foreach n {@BODIES@} { if {![catch {stepread {@PATH@} b$n #$n}]} { lappend found b${n}_1 } }
  if {[llength $found]} { eval compound $found s }
}
set kind solid
if {[regexp {is a shape SOLID} [whatis s]]} { set all [list s] } else { set all [explode s So] }
if {![llength $all]} {
  set kind shell
  if {[regexp {is a shape SHELL} [whatis s]]} { set all [list s] } else { set all [explode s Sh] }
}
if {![llength $all]} { set kind shape; set all [list s] }
set parts {}
set defl {}
foreach p $all {
  if {[catch {bounding $p} box] || [llength $box] != 6} continue
  lassign $box x0 y0 z0 x1 y1 z1
  lappend parts $p
  lappend defl [expr {max($x1 - $x0, $y1 - $y0, $z1 - $z0) / @DIV@}]
}
"""
TIMED = PARTS + r"""dchrono m restart
foreach p $parts d $defl { incmesh $p $d @PAR@ }
dchrono m stop
regexp {(\d+) Hours (\d+) Minutes ([0-9.eE+-]+) Seconds} [dchrono m show] -> h m sec
puts "MESH [expr {$h * 3600 + $m * 60 + $sec}]"
if {[regexp {(\d+) triangles} [trinfo s] -> n]} { puts "TRIANGLES $n" } else { puts "TRIANGLES 0" }
exit
"""
EXACT = PARTS + r"""set i 0
foreach p $parts d $defl {
  incmesh $p $d -parallel
  set v 0
  if {$kind eq "solid"} { regexp {Mass :\s*([-0-9.eE+]+)} [vprops $p 1e-7] -> v }
  regexp {Mass :\s*([-0-9.eE+]+)} [sprops $p 1e-7] -> a
  writestl $p "@DIR@/peer$i.stl"
  puts "EXACT $i $kind $v $a"
  incr i
}
exit
"""


def filled(template, path, quality, **more):
    """The template with the file, its body entities and the quality's divisor filled in."""
    with open(path, encoding="latin-1") as f:
        bodies = sorted(set(int(n) for n in re.findall(
            r"#(\d+)\s*=\s*(?:MANIFOLD_SOLID_BREP|BREP_WITH_VOIDS|SHELL_BASED_SURFACE_MODEL)\s*\(", f.read())))
    text = template.replace("@PATH@", path).replace("@BODIES@", " ".join(map(str, bodies)))
    text = text.replace("@DIV@", repr(DIVISOR[quality]))
    for k, v in more.items():
        text = text.replace("@%s@" % k, v)
    return text


def load():
    return os.getloadavg()


last_error = [""]


def run(cmd):
    start = time.perf_counter()
    out = subprocess.run(cmd, capture_output=True, text=True)
    wall = time.perf_counter() - start
    last_error[0] = (out.stderr.strip().splitlines() or [""])[-1][-100:]
    return out.returncode, out.stdout, wall


def ours_command(path, quality):
    # Quality 0.5 through the C interface; any other through the in-process driver.
    return [tool, path] if quality == "0.5" else [driver, path, quality]


def ours(path, pin, quality):
    code, out, wall = run(pin + ours_command(path, quality))
    m = re.search(r"realize ([0-9.]+) meshes \d+ triangles (\d+)", out)
    if code != 0 or not m:
        return None
    return float(m.group(1)), wall, int(m.group(2))


def peer(path, pin, parallel, quality):
    tcl = os.path.join(work, "timed.tcl")
    with open(tcl, "w") as f:
        f.write(filled(TIMED, path, quality, PAR="-parallel" if parallel else ""))
    code, out, wall = run(pin + ["occt-draw", "-b", "-f", tcl])
    m, t = re.search(r"^MESH ([0-9.eE+-]+)", out, re.M), re.search(r"^TRIANGLES (\d+)", out, re.M)
    if not m or not t:
        return None
    return float(m.group(1)), wall, int(t.group(1))


def spread(xs):
    return "%7.3f [%.3f..%.3f]" % (statistics.median(xs), min(xs), max(xs))


def ratio(a, b):
    return "%5.2fx" % (statistics.median(a) / statistics.median(b)) if statistics.median(b) > 0 else "   - "


def line(name, o, p):
    # o, p: lists of (mesh, whole, triangles) per round.
    om, ow = [r[0] for r in o], [r[1] for r in o]
    pm, pw = [r[0] for r in p], [r[1] for r in p]
    return "%-34s ours mesh %s whole %s | peer mesh %s whole %s | peer/ours mesh %s whole %s | triangles %d / %d" % (
        name[:34], spread(om), spread(ow), spread(pm), spread(pw), ratio(pm, om), ratio(pw, ow), o[0][2], p[0][2])


def timing(mode, pin, parallel, quality):
    print("== quality %s (peer at box side / %g), %s: %d rounds, fresh processes alternated; seconds, median"
          " [min..max]; load %.2f %.2f %.2f" % ((quality, DIVISOR[quality], mode, rounds) + load()))
    sums_o, sums_p = [[0.0, 0.0, 0] for _ in range(rounds)], [[0.0, 0.0, 0] for _ in range(rounds)]
    for path in files:
        o, p = [], []
        for r in range(rounds):
            b = None
            a = ours(path, pin, quality)
            if a is None:
                break
            b = peer(path, pin, parallel, quality)
            if b is None:
                break
            o.append(a)
            p.append(b)
        if len(o) < rounds:
            print("%-34s skipped: %s failed: %s" % (os.path.basename(path)[:34], "ours" if a is None else "the peer",
                                                     last_error[0]))
            continue
        if o[0][2] == 0 or p[0][2] == 0:
            # One side made no triangles (a file of nothing, or bodies only one side reaches, such as
            # the peer's external references): shown, but no comparison for the sum.
            print(line(os.path.basename(path), o, p) + "  (not in the sum)", flush=True)
            continue
        for r in range(rounds):
            for k in range(3):
                sums_o[r][k] += o[r][k]
                sums_p[r][k] += p[r][k]
        print(line(os.path.basename(path), o, p), flush=True)
    print(line("SUM (files both meshed)", sums_o, sums_p))
    print("== %s done; load %.2f %.2f %.2f" % ((mode,) + load()), flush=True)


def accuracy(quality):
    print("== quality %s accuracy (once, untimed): mean |relative error| over distinct exact bodies;"
          " load %.2f %.2f %.2f"
          % ((quality,) + load()))
    total = {"ours_v": [], "ours_a": [], "peer_v": [], "peer_a": []}
    worst = [0.0, 0.0]
    for n, path in enumerate(files):
        sub = os.path.join(work, "stl%s-%d" % (quality, n))
        os.makedirs(sub, exist_ok=True)
        tcl = os.path.join(work, "exact.tcl")
        with open(tcl, "w") as f:
            f.write(filled(EXACT, path, quality, DIR=sub))
        _, out, _ = run(["occt-draw", "-b", "-f", tcl])
        exact = [(int(i), k, float(v), float(a)) for i, k, v, a in
                 re.findall(r"^EXACT (\d+) (\w+) ([-0-9.eE+]+) ([-0-9.eE+]+)", out, re.M)]
        solids = [e for e in exact if e[1] == "solid" and e[2] > 0 and e[3] > 0]
        if quality == "0.5":
            code, body_out, _ = run([tool, path, "--bodies"])
        else:
            code, _, _ = run([driver, path, quality, sub])
            ours_stls = sorted((f for f in os.listdir(sub) if f.startswith("body")), key=lambda f: int(f[4:-4]))
            body_out = run([tool, "--stl"] + [os.path.join(sub, f) for f in ours_stls])[1] if code == 0 else ""
        bodies = [(float(v), float(a), c == "1") for v, a, c, _ in
                  re.findall(r"^body (\S+) (\S+) (\d) (\d+)", body_out, re.M)]
        name = os.path.basename(path)[:34]
        if not solids or code != 0:
            print("%-34s no closed solid to compare (peer solids %d, our meshes %d)" % (name, len(solids), len(bodies)))
            continue
        stls = [os.path.join(sub, "peer%d.stl" % e[0]) for e in solids]
        _, stl_out, _ = run([tool, "--stl"] + stls)
        peer_mesh = [(float(v), float(a)) for v, a, _, _ in re.findall(r"^body (\S+) (\S+) (\d) (\d+)", stl_out, re.M)]
        closed = [b for b in bodies if b[2]]
        distinct = {}
        for e, pm in zip(solids, peer_mesh):
            key = ("%.9g" % e[2], "%.9g" % e[3])
            if key in distinct:
                continue
            v, a = e[2], e[3]
            if closed:
                ov, oa, _ = min(closed, key=lambda b: abs(b[0] - v) / v + abs(b[1] - a) / a)
                distinct[key] = (abs(ov - v) / v, abs(oa - a) / a, abs(pm[0] - v) / v, abs(pm[1] - a) / a)
        if not distinct:
            print("%-34s nothing to compare (peer solids %d, its meshes measured %d, our closed meshes %d)"
                  % (name, len(solids), len(peer_mesh), len(closed)))
            continue
        errs = list(distinct.values())
        mean = [100 * statistics.fmean(e[k] for e in errs) for k in range(4)]
        for k, t in enumerate(["ours_v", "ours_a", "peer_v", "peer_a"]):
            total[t] += [e[k] for e in errs]
        _, c_out, _ = run([centroids, path, quality, repr(DIVISOR[quality])] + stls)
        c = re.search(r"^centroids ours (\S+) peer (\S+) bodies (\d+) matched (\d+)", c_out, re.M)
        if c:
            worst = [max(worst[0], float(c.group(1))), max(worst[1], float(c.group(2)))]
            centroid_text = "; centroids ours %s peer %s deflections (%s of %d peer solids placed)" % (
                c.group(1), c.group(2), c.group(4), len(stls))
        else:
            centroid_text = "; centroids not measured: %s" % last_error[0]
        print("%-34s %3d distinct bodies (%d peer solids, %d of our %d meshes closed):"
              " volume ours %.3f %% peer %.3f %%,"
              " area ours %.3f %% peer %.3f %%; peer closer in volume on %d%s" % (
                  name, len(errs), len(solids), len(closed), len(bodies), mean[0], mean[2], mean[1], mean[3],
                  sum(1 for e in errs if e[2] < e[0]), centroid_text), flush=True)
    if total["ours_v"]:
        print("%-34s %3d distinct bodies: volume ours %.3f %% peer %.3f %%, area ours %.3f %% peer %.3f %%;"
              " worst centroid ours %.3f peer %.3f deflections" % (
                  "ALL FILES", len(total["ours_v"]), 100 * statistics.fmean(total["ours_v"]),
                  100 * statistics.fmean(total["peer_v"]), 100 * statistics.fmean(total["ours_a"]),
                  100 * statistics.fmean(total["peer_a"]), worst[0], worst[1]))


for quality in qualities:
    timing("pinned to core %s" % core, ["taskset", "-c", core], False, quality)
    timing("all cores", [], True, quality)
    accuracy(quality)
PY
python3 "$dir/driver.py" "$tool" "$driver" "$centroids" "$rounds" "$core" "$dir" "$qualities" "${files[@]}"
