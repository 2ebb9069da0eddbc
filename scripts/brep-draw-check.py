#!/usr/bin/env python3
"""OpenCASCADE's DRAW (Debian occt-draw) as the oracle for written BRep text files.

Usage:
  brep-draw-check.py [REF=]FILE.brep ...
  brep-draw-check.py --save [--host PATH] SOURCE.step|SOURCE.brep ...

For every file: restore, checkshape, face count, volume of its solids (vprops) and area
(sprops). With pairs given as REF=FILE, the written file's figures are compared with the
reference's; a STEP reference (.step, .stp) is read by DRAW's own STEP reader. With --save every
SOURCE is first saved as BRep text through the reading library (the example host's
`--save brep`) and compared with DRAW's reading of the SOURCE; a refusal is printed with its
message.

A written file passes when DRAW restores it, checkshape finds it valid, it has the reference's
face count, and its area and its solids' volume lie within 0.1 % of the reference's. Prints one
line per file and exits 1 when a file fails. Not part of CI: occt-draw is not installed by
scripts/install-deps.sh (the opt-in tests run it when ORVALINTH_DRAW_CHECKS is set).
"""
import os
import re
import subprocess
import sys
import tempfile

DRAW = os.environ.get("OCCT_DRAW", "occt-draw")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST = os.path.join(ROOT, "build", "release", "examples", "orvalinth-host")
TOLERANCE = 1e-3


def is_step(path):
    return path.lower().endswith((".step", ".stp"))


def body_entities(path):
    """Entity numbers of the solid and surface-model bodies of a STEP file."""
    with open(path, encoding="latin-1") as f:
        text = f.read()
    found = re.findall(r"#(\d+)\s*=\s*(?:MANIFOLD_SOLID_BREP|BREP_WITH_VOIDS|SHELL_BASED_SURFACE_MODEL)\s*\(", text)
    return sorted(set(int(n) for n in found))


def figures_of(path, scale=None):
    """DRAW's figures of one file, in a DRAW of its own so that a crash spoils no other file.
    With a scale (metres per unit of the file), a STEP file is read in metres and a BRep file is
    scaled into metres, so that a written file and its STEP source compare in one unit."""
    load = f'testreadstep "{path}" s' if is_step(path) else f'restore "{path}" s'
    script = ["pload MODELING DATAEXCHANGE"]
    if scale is not None and is_step(path):
        script.append("param xstep.cascade.unit M")
    script.append(f"if {{[catch {{{load}}} err]}} {{ puts \"RESTORE FAILED\"; exit }}")
    if is_step(path):
        # Where DRAW's reader transfers no root with faces (bug29241.stp's AP242 edition 1
        # structure), the bodies are read one by one, by their entity numbers.
        bodies = body_entities(path)
        script.append("if {![regexp {FACE\\s*:\\s*[1-9]} [nbshapes s]]} {")
        script.append("  set parts {}")
        for n in bodies:
            script.append(f'  if {{![catch {{stepread "{path}" b{n} #{n}}}]}} {{ lappend parts b{n}_1 }}')
        script.append("  if {[llength $parts]} { eval compound $parts s } }")
    script += ["puts [checkshape s]", "puts [nbshapes s]"]
    # Scaled after counting: the scaled copy no longer shares the bodies placed several times.
    if scale is not None and not is_step(path) and scale != 1.0:
        script.append(f"tscale s 0 0 0 {scale!r}")
    script += ["puts SPROPS", "puts [sprops s]",
              # The volume of the closed solids only: open shells have none to speak of.
              "set volume 0; set solids 0",
              # A solid at the root has no solid below it: it is the one solid.
              "if {[regexp {is a shape SOLID} [whatis s]]} { set sos [list s] } else { set sos [explode s So] }",
              "foreach so $sos { incr solids; regexp {Mass :\\s*([-0-9.eE+]+)} [vprops $so] -> m;"
              " set volume [expr {$volume + $m}] }",
              'puts "SOLIDS $solids VOLUME $volume"', "exit"]
    with tempfile.NamedTemporaryFile("w", suffix=".tcl", delete=False) as f:
        f.write("\n".join(script) + "\n")
        name = f.name
    try:
        body = subprocess.run([DRAW, "-b", "-f", name], capture_output=True, text=True, timeout=3600).stdout
    except subprocess.TimeoutExpired:
        body = "RESTORE FAILED"
    finally:
        os.unlink(name)
    r = {"restored": "RESTORE FAILED" not in body and "SOLIDS " in body}
    r["valid"] = "This shape seems to be valid" in body
    m = re.search(r"FACE\s*:\s*(\d+)", body)
    r["faces"] = int(m.group(1)) if m else None
    m = re.search(r"EDGE\s*:\s*(\d+)", body)
    r["edges"] = int(m.group(1)) if m else None
    m = re.search(r"SOLIDS (\d+) VOLUME ([-0-9.eE+]+)", body)
    r["solids"], r["volume"] = (int(m.group(1)), float(m.group(2))) if m else (None, None)
    s = body.split("SPROPS", 1)[-1]
    m = re.search(r"Mass :\s*([-0-9.eE+]+)", s)
    r["area"] = float(m.group(1)) if m else None
    return r


def figures(paths, scales=None):
    scales = scales or {}
    return [figures_of(p, scales.get(p)) for p in paths]


def rel(a, b):
    if a is None or b is None:
        return float("nan")
    if a == b:
        return 0.0
    return abs(a - b) / max(abs(b), 1e-300)


def save(source, directory, host):
    """Saves SOURCE as BRep text through the reading library: (path, metres per unit, None) or
    (None, None, refusal)."""
    stem = os.path.splitext(os.path.basename(source))[0]
    out = os.path.join(directory, stem + ".brep")
    run = subprocess.run([host, "--save", "brep", "--out", out, source], capture_output=True, text=True,
                         timeout=1800)
    if run.returncode == 0 and os.path.exists(out):
        m = re.search(r"units: 1 model unit = ([-0-9.eE+]+) m", run.stdout)
        return out, float(m.group(1)) if m else 1.0, None
    lines = [line for line in (run.stdout + run.stderr).splitlines() if line.strip()]
    return None, None, lines[-1] if lines else f"host exited with {run.returncode}"


def main(args):
    host = HOST
    saving = False
    rest = []
    i = 0
    while i < len(args):
        if args[i] == "--save":
            saving = True
        elif args[i] == "--host" and i + 1 < len(args):
            i += 1
            host = args[i]
        else:
            rest.append(args[i])
        i += 1
    pairs, refusals, scales = [], [], {}
    directory = tempfile.mkdtemp(prefix="brep-draw-check-")
    for a in rest:
        if saving:
            written, scale, refusal = save(a, directory, host)
            if written:
                pairs.append((a, written))
                scales[a] = scales[written] = scale
            else:
                refusals.append((a, refusal))
            continue
        ref, sep, written = a.partition("=")
        pairs.append((ref, written) if sep else (None, a))
    paths = [p for pair in pairs for p in pair if p]
    res = dict(zip(paths, figures(paths, scales))) if paths else {}
    bad = False
    for ref, written in pairs:
        w = res[written]
        ok = w["restored"] and w["valid"]
        line = (f"{os.path.basename(ref or written):34s} restored={w['restored']} valid={w['valid']} "
                f"faces={w.get('faces')} edges={w.get('edges')} solids={w.get('solids')} "
                f"volume={w.get('volume')} area={w.get('area')}")
        if ref:
            r = res[ref]
            dv, da = rel(w.get("volume"), r.get("volume")), rel(w.get("area"), r.get("area"))
            line += (f" | ref faces={r.get('faces')} edges={r.get('edges')} solids={r.get('solids')} "
                     f"volume={r.get('volume')} area={r.get('area')} dV={dv:.2e} dA={da:.2e}")
            ok = ok and w.get("faces") == r.get("faces") and da <= TOLERANCE and \
                w.get("solids") == r.get("solids") and (not r.get("solids") or dv <= TOLERANCE)
        print(("ok   " if ok else "FAIL ") + line)
        bad = bad or not ok
    for source, refusal in refusals:
        print(f"refused {os.path.basename(source):30s} {refusal}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
