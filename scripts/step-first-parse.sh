#!/bin/sh
# The first STEP parse of a process, whole process, side by side with OpenCASCADE's DRAW
# (Debian occt-draw) on the generated 7.7 MB grid of 400 solids. A benchmark aid only; never run
# by the tests or CI. Each line: the best and median wall and CPU (user + system) times of RUNS
# fresh processes, timed to the microsecond (GNU time's own start included), the file's size over
# each, the peak resident memory (and its multiple of the file's size) and the median page faults.
# On a busy machine run it pinned to one core (taskset -c 7 scripts/step-first-parse.sh) and look
# at the best figures.
# After the table, step-parse --memory breaks our peak down by structure.
#   scripts/step-first-parse.sh [BUILD_DIR] [RUNS]
set -eu
build=${1:-build/release}
runs=${2:-11}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/bench/step-grid" "$dir/grid.stp"
bytes=$(wc -c <"$dir/grid.stp")
printf 'pload XDE\nexit\n' >"$dir/bare.tcl"
printf 'pload XDE\nReadStep D %s\nexit\n' "$dir/grid.stp" >"$dir/xde.tcl"
printf 'pload DATAEXCHANGE\ntestreadstep %s s\nexit\n' "$dir/grid.stp" >"$dir/shape.tcl"
printf 'pload DATAEXCHANGE\nexit\n' >"$dir/bare-exchange.tcl"
printf 'pload DATAEXCHANGE\nxload %s\nexit\n' "$dir/grid.stp" >"$dir/xload.tcl"

# name, then the command: RUNS fresh processes, one line of figures.
cat >"$dir/timed.py" <<'PY'
import os, statistics, sys, time
name, runs, size, cmd = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
# The peak and the faults come from GNU time around the command: a process started straight from
# this one would report this interpreter's resident memory as its peak, which exec keeps.
usage_file = os.path.join(os.path.dirname(sys.argv[0]), "usage")
walls, cpus, peaks, faults = [], [], [], []
for _ in range(runs):
    null = os.open(os.devnull, os.O_WRONLY)
    wrapped = ["/usr/bin/time", "-f", "%M %R %F", "-o", usage_file] + cmd
    start = time.perf_counter()
    pid = os.posix_spawn(wrapped[0], wrapped, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)])
    _, status, use = os.wait4(pid, 0)
    walls.append(time.perf_counter() - start)
    os.close(null)
    if status != 0:
        sys.exit("%s failed (status %d)" % (name, status))
    cpus.append(use.ru_utime + use.ru_stime)
    peak_kb, minor, major = open(usage_file).read().split()[-3:]
    peaks.append(int(peak_kb) * 1024)
    faults.append(int(minor) + int(major))
mb = size / 1e6
w, wm, c, cm = min(walls), statistics.median(walls), min(cpus), statistics.median(cpus)
print("%-34s wall %.3f/%.3f s (%5.0f/%5.0f MB/s)  cpu %.3f/%.3f s (%5.0f/%5.0f MB/s)  peak %6.1f MB (%.1fx)  faults %d"
      % (name, w, wm, mb / w, mb / wm, c, cm, mb / max(c, 1e-9), mb / max(cm, 1e-9), max(peaks) / 1e6, max(peaks) / size,
         statistics.median(faults)))
PY
timed() {
  name=$1
  shift
  python3 "$dir/timed.py" "$name" "$runs" "$bytes" "$@"
}

echo "grid of 400 solids: $bytes bytes; $runs fresh processes each; figures best/median"
timed "orvalinth step-parse (parse, bind)" "$build/bench/step-parse" "$dir/grid.stp"
timed "orvalinth step-ap-open (document)" "$build/bench/step-ap-open" "$dir/grid.stp"
timed "occt-draw start (pload DATAEXCHANGE)" occt-draw -b -f "$dir/bare-exchange.tcl"
timed "occt-draw xload (parse, load model)" occt-draw -b -f "$dir/xload.tcl"
timed "occt-draw start (pload XDE)" occt-draw -b -f "$dir/bare.tcl"
timed "occt-draw ReadStep (XDE document)" occt-draw -b -f "$dir/xde.tcl"
timed "occt-draw testreadstep (shape)" occt-draw -b -f "$dir/shape.tcl"
echo
"$build/bench/step-parse" --memory "$dir/grid.stp"
