#!/usr/bin/env bash
# Builds the components that read outside input (STEP physical files and the STEP reader, BRep
# text, SAT, IGES, IFC, OpenSCAD, EXPRESS, the PEG engine, schema blobs, zip archives and queries, text encodings, fonts, the
# triangulator's and polygon tools' fuzz drivers) with
# AddressSanitizer and UndefinedBehaviorSanitizer, runs their tests and replays every fuzz
# target's seeds. Called by scripts/test.sh after the release run.
set -euo pipefail
cd "$(dirname "$0")/.."
# The readers, the fonts, and what their libraries and tests link.
components="orvalinth;orvalinth-peg;orvalinth-express;orvalinth-schemas;orvalinth-encoding;orvalinth-step;orvalinth-utils;orvalinth-brep;orvalinth-brep-gpu;orvalinth-csg;orvalinth-step-ap;orvalinth-brep-file;orvalinth-acis;orvalinth-iges;orvalinth-gltf;orvalinth-peers;orvalinth-2d;orvalinth-extrusion;orvalinth-text;orvalinth-dravelmont;orvalinth-ifc;orvalinth-openscad;orvalinth-subd;orvalinth-rhino3dm"
tests="orvalinth_peg_tests orvalinth_express_tests orvalinth_schemas_tests orvalinth_encoding_tests orvalinth_step_tests orvalinth_utils_tests orvalinth_step_ap_tests orvalinth_brep_file_tests orvalinth_acis_tests orvalinth_iges_tests orvalinth_text_tests orvalinth_ifc_tests orvalinth_openscad_tests orvalinth_subd_tests orvalinth_rhino3dm_tests"
replays="express_fuzz_replay orvalinth_step_physical_file_fuzz_replay orvalinth_brep_cdt_fuzz_replay orvalinth_brep_planar_fuzz_replay orvalinth_step_ap_read_fuzz_replay orvalinth_step_ap_write_fuzz_replay orvalinth_brep_file_fuzz_replay orvalinth_brep_file_write_fuzz_replay orvalinth_acis_fuzz_replay orvalinth_iges_fuzz_replay orvalinth_brep_gpu_surfaces_fuzz_replay orvalinth_text_font_fuzz_replay orvalinth_ifc_read_fuzz_replay orvalinth_openscad_fuzz_replay orvalinth_rhino3dm_fuzz_replay orvalinth_acis_write_fuzz_replay"
labels="orvalinth_peg|orvalinth_express|orvalinth_schemas|orvalinth_encoding|orvalinth_step|orvalinth_utils|orvalinth_step_ap|orvalinth_brep_file|orvalinth_acis|orvalinth_iges|orvalinth_text|fuzz_seeds|orvalinth_ifc|orvalinth_openscad|orvalinth_subd|orvalinth_rhino3dm"
cmake --preset asan -DORVALINTH_ONLY="$components" >/dev/null
# shellcheck disable=SC2086
cmake --build --preset asan --target $tests $replays
# The corpus meshing checks exercise the mesher, not the readers, and take minutes under the
# sanitizers; the release run covers them. The release run also replays the kernel's fuzz seeds
# (intersections of bodies read from files, profiles): their bodies come through the readers
# sanitized here, and the whole kernel built with the sanitizers costs a cold two-core run minutes.
# The IFC corpus checks (CorpusIfc) likewise mesh and cut whole files, and the OpenSCAD corpus
# programs whose booleans take seconds each (logo, CSG-modules, for-tests) stay with the release
# run too; their seeds, the small programs and the readers' own tests run here.
ctest --preset asan -j "$(nproc)" -L "^($labels)\$" -E '^(CorpusMeshes\.|CorpusIfc\.|fuzz_seeds\.orvalinth_dravelmont_|All/CorpusPrograms\.OpenOrSayWhy/(debian_examples_Basics_(logo|logo_and_text|CSG_modules)_scad|openscad_tests_scad_3D_features_for_tests_scad))'
