#!/usr/bin/env python3
"""OpenCASCADE's DRAW (Debian occt-draw) as the oracle for written BRep text files.

Usage: brep-draw-check.py [--ref REF.brep] FILE.brep ...
For every file: restore, checkshape, face count, volume (vprops) and area (sprops). With pairs
given as REF=FILE, the written file's figures are compared with the reference file's. Prints one
line per file and exits 1 when a file does not restore or checkshape finds it invalid.
Not part of CI: occt-draw is not installed by scripts/install-deps.sh.
"""
import os
import re
import subprocess
import sys
import tempfile

DRAW = os.environ.get("OCCT_DRAW", "occt-draw")


def figures(paths):
    script = ["pload MODELING"]
    for i, p in enumerate(paths):
        script.append(f'puts "=== {i}"')
        script.append(f'if {{[catch {{restore "{p}" s}} err]}} {{ puts "RESTORE FAILED" }} else {{')
        script.append('  puts [checkshape s]; puts [nbshapes s]; puts "VPROPS"; puts [vprops s]; puts "SPROPS"; puts [sprops s] }')
    script.append("exit")
    with tempfile.NamedTemporaryFile("w", suffix=".tcl", delete=False) as f:
        f.write("\n".join(script) + "\n")
        name = f.name
    try:
        out = subprocess.run([DRAW, "-b", "-f", name], capture_output=True, text=True, timeout=1800).stdout
    finally:
        os.unlink(name)
    results = {}
    for block in out.split("=== ")[1:]:
        index, _, body = block.partition("\n")
        r = {"restored": "RESTORE FAILED" not in body}
        r["valid"] = "This shape seems to be valid" in body
        m = re.search(r"FACE\s*:\s*(\d+)", body)
        r["faces"] = int(m.group(1)) if m else None
        v = body.split("VPROPS", 1)[-1]
        m = re.search(r"Mass :\s*([-0-9.e+]+)", v)
        r["volume"] = float(m.group(1)) if m else None
        s = body.split("SPROPS", 1)[-1]
        m = re.search(r"Mass :\s*([-0-9.e+]+)", s)
        r["area"] = float(m.group(1)) if m else None
        results[int(index)] = r
    return [results.get(i, {"restored": False, "valid": False}) for i in range(len(paths))]


def rel(a, b):
    if a is None or b is None:
        return float("nan")
    return abs(a - b) / max(abs(b), 1e-300)


def main(args):
    pairs = []
    for a in args:
        ref, sep, written = a.partition("=")
        pairs.append((ref, written) if sep else (None, a))
    paths = [p for pair in pairs for p in pair if p]
    res = dict(zip(paths, figures(paths)))
    bad = False
    for ref, written in pairs:
        w = res[written]
        line = f"{os.path.basename(written):28s} restored={w['restored']} valid={w['valid']} faces={w.get('faces')} volume={w.get('volume')} area={w.get('area')}"
        if ref:
            r = res[ref]
            line += f" | ref faces={r.get('faces')} volume={r.get('volume')} area={r.get('area')} dV={rel(w.get('volume'), r.get('volume')):.2e} dA={rel(w.get('area'), r.get('area')):.2e}"
        print(line)
        bad = bad or not (w["restored"] and w["valid"])
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
