// Scenes of real STEP files saved as BRep text through the C interface: faces whose boundary
// OpenCASCADE wants closed in the parameter plane are written so (seams, one wire per wall),
// refusals keep their texts and write no file, and, when ORVALINTH_DRAW_CHECKS is set,
// OpenCASCADE's DRAW restores every written file valid with the figures of its own reading of
// the STEP file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "orvalinth.h"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_peers/peers.hpp"
#include "orvalinth_test/tools.hpp"
#include "orvalinth_test/files.hpp"
#include "scene_handle.hpp"

namespace {

using orvalinth_brep_file::Model;
using Kind = orvalinth_brep_file::shape::Kind;

using Closer = capi_test::SceneCloser;
using Opened = std::unique_ptr<OrvalinthScene, Closer>;

std::string step(const std::string& name) { return std::string(ORVALINTH_CORPUS_DIR) + "/step/" + name; }

using orvalinth_test::read_file;

// The STEP file saved as BRep text; the written file's path, or none with the last error.
std::optional<std::string> saved(const std::string& name, double* metres_per_unit = nullptr) {
  Opened scene(orvalinth_open(step(name).c_str(), nullptr));
  EXPECT_TRUE(scene) << orvalinth_last_error();
  if (!scene) return std::nullopt;
  if (metres_per_unit) *metres_per_unit = orvalinth_metres_per_unit(scene.get());
  const std::string path = orvalinth_peers::temp_dir("capi-brep-save") + "/" + name + ".brep";
  std::filesystem::remove(path);
  if (!orvalinth_scene_save(scene.get(), path.c_str(), "brep")) return std::nullopt;
  return path;
}

struct Counts {
  std::size_t faces = 0, wires = 0, edges = 0, seams = 0;
};

Counts counts_of(const Model& m) {
  Counts c;
  for (const auto& s : m.shapes) {
    c.faces += s.kind == Kind::face;
    c.wires += s.kind == Kind::wire;
    c.edges += s.kind == Kind::edge;
    if (s.kind == Kind::edge)
      c.seams += std::any_of(s.along.begin(), s.along.end(), [](const auto& a) {
        return std::holds_alternative<orvalinth_brep_file::shape::OnClosedSurface>(a);
      });
  }
  return c;
}

// Walls that some systems bound by their two rims alone are written as OpenCASCADE's own STEP
// reader makes them: one wire through a seam edge with a parameter curve on each side of it. The
// edge counts are OpenCASCADE's (its trj1 splits the rim circles further: 43 there).
TEST(BrepSaveCorpus, WallsBetweenTwoRimsGetASeam) {
  struct Case {
    const char* file;
    std::size_t faces, wires, edges, seams;
  } cases[] = {
      // The box's six faces and the cylinder's three, each one wire; the wall's seam is the 15th edge.
      {"cq_red_cube_blue_cylinder.step", 9, 9, 15, 1},
      // A flange: eleven cylinder walls and a cone between two rims each, one wire apiece (46 wires
      // without the seams).
      {"trj1_io1-ms.stp", 17, 34, 35, 12},
      // One cone face between two rims, with two slits along it; the slit that bounds nothing is left out.
      {"bug24983_111FACE.stp", 1, 1, 10, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = saved(c.file);
    ASSERT_TRUE(path) << orvalinth_last_error();
    auto model = Model::parse(read_file(*path));
    ASSERT_TRUE(model);
    const Counts n = counts_of(*model);
    EXPECT_EQ(n.faces, c.faces);
    EXPECT_EQ(n.wires, c.wires);
    EXPECT_EQ(n.edges, c.edges);
    EXPECT_EQ(n.seams, c.seams);
  }
}

// What cannot be written is refused with the writer's own text, and no file is left behind.
TEST(BrepSaveCorpus, RefusalsKeepTheirTextsAndWriteNothing) {
  struct Case {
    const char* file;
    const char* error;
  } cases[] = {
      {"pr1sy.stp", "brep: trim 0 carries no edge in space"},
      {"trj12_gd1-id-214.stp",
       "brep: loop 0 of face 0 crosses the seam of a closed spline surface with no edge along it -- the face's own "
       "seam edge lies elsewhere on the wall"},
      {"trj9_c2-pe-203.stp", "brep: loop 0 of face 0 has no edge to write: every one of its trims is singular"},
      {"bug24283_spheres.stp", "brep: face 0 has no bound to write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = orvalinth_peers::temp_dir("capi-brep-save") + "/" + c.file + ".brep";
    EXPECT_FALSE(saved(c.file));
    EXPECT_STREQ(orvalinth_last_error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// ---------------------------------------------------------------------------------------------
// DRAW as the oracle (opt-in: `ORVALINTH_DRAW_CHECKS=1 orvalinth_capi_core_tests
// --gtest_filter='BrepSaveDraw*'`; scripts/brep-draw-check.py --save does the same from the shell).

struct Figures {
  bool restored = false, valid = false;
  long faces = -1, solids = -1;
  double volume = NAN, area = NAN;
};

std::optional<double> number_after(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return std::nullopt;
  return std::stod(m[1].str());
}

// DRAW's figures of a STEP file read in metres, or of a BRep file scaled into metres; the
// volume is that of the closed solids only.
Figures draw_figures(const std::string& path, double metres_per_unit) {
  const bool is_step = path.ends_with(".stp") || path.ends_with(".step");
  const std::string script = orvalinth_peers::temp_dir("capi-brep-draw") + "/check.tcl";
  std::ofstream out(script);
  out << "pload MODELING DATAEXCHANGE\n";
  if (is_step) out << "param xstep.cascade.unit M\n";
  out << "if {[catch {" << (is_step ? "testreadstep" : "restore") << " \"" << path
      << "\" s}]} { puts RESTORE-FAILED; exit }\nputs [checkshape s]\nputs [nbshapes s]\n";
  if (!is_step && metres_per_unit != 1.0) out << "tscale s 0 0 0 " << metres_per_unit << "\n";
  out << "puts SPROPS\nputs [sprops s]\nset volume 0; set solids 0\n"
         // A solid at the root has no solid below it: it is the one solid.
         "if {[regexp {is a shape SOLID} [whatis s]]} { set sos [list s] } else { set sos [explode s So] }\n"
         "foreach so $sos { incr solids; regexp {Mass :\\s*([-0-9.eE+]+)} [vprops $so] -> m; "
         "set volume [expr {$volume + $m}] }\nputs \"SOLIDS $solids VOLUME $volume\"\nexit\n";
  out.close();
  const auto run = orvalinth_peers::run_tool({"occt-draw", "-b", "-f", script});
  Figures f;
  f.restored = run.output.find("RESTORE-FAILED") == std::string::npos && run.output.find("SOLIDS ") != std::string::npos;
  f.valid = run.output.find("This shape seems to be valid") != std::string::npos;
  if (auto n = number_after(run.output, R"(FACE\s*:\s*(\d+))")) f.faces = static_cast<long>(*n);
  if (auto n = number_after(run.output, R"(SOLIDS (\d+) VOLUME)")) f.solids = static_cast<long>(*n);
  if (auto v = number_after(run.output, R"(SOLIDS \d+ VOLUME ([-0-9.eE+]+))")) f.volume = *v;
  const auto at = run.output.find("SPROPS");
  if (at != std::string::npos)
    if (auto a = number_after(run.output.substr(at), R"(Mass :\s*([-0-9.eE+]+))")) f.area = *a;
  return f;
}

TEST(BrepSaveDraw, CorpusStepFilesRestoreValidWithDrawsFigures) {
  if (!std::getenv("ORVALINTH_DRAW_CHECKS")) GTEST_SKIP() << "ORVALINTH_DRAW_CHECKS unset";
  ORVALINTH_REQUIRE_TOOL("occt-draw");
  // Every corpus STEP file the save writes (bug29241.stp aside: DRAW's STEP reader finds no
  // shape in it; the script reads its bodies one by one).
  for (const char* name : {"as1_motor.step", "bug24983_111FACE.stp", "bug28414_bug_toroidal_surface.stp",
                           "cq_red_cube_blue_cylinder.step", "screw.step", "tr8_bv1_tc.stp", "trj10_ap209-td.stp",
                           "trj1_io1-ms.stp", "trj2_io1-ug-203.stp", "trj6_as1-pe-214.stp", "trj6_c1-ct-203.stp",
                           "trj7_c2-sd-214.stp", "trj7_c2-ug-214.stp"}) {
    SCOPED_TRACE(name);
    double metres = 1;
    const auto path = saved(name, &metres);
    ASSERT_TRUE(path) << orvalinth_last_error();
    const Figures ours = draw_figures(*path, metres);
    const Figures theirs = draw_figures(step(name), metres);
    EXPECT_TRUE(ours.restored);
    EXPECT_TRUE(ours.valid);
    EXPECT_EQ(ours.faces, theirs.faces);
    EXPECT_EQ(ours.solids, theirs.solids);
    EXPECT_NEAR(ours.area, theirs.area, 1e-3 * std::fabs(theirs.area));
    EXPECT_NEAR(ours.volume, theirs.volume, 1e-3 * std::fabs(theirs.volume));
  }
}

}  // namespace
