// OpenCASCADE's DRAW restores what we write: kernel primitives and corpus bodies pass checkshape
// with the volume and area OpenCASCADE computes for the analytic solid or the original file.
// They start DRAW (Debian occt-draw) once per body, so they run only when ORVALINTH_DRAW_CHECKS
// is set: `ORVALINTH_DRAW_CHECKS=1 orvalinth_brep_file_tests
// --gtest_filter='BrepDraw*'`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/document.hpp"
#include "orvalinth_brep_file/reader.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_brep_file/write.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_peers/peers.hpp"
#include "orvalinth_test/tools.hpp"
#include "gpu_cube.hpp"
#include "orvalinth_test/files.hpp"

namespace {

namespace write = orvalinth_brep_file::write;
namespace primitive = orvalinth_dravelmont::primitive;
using orvalinth_brep::TrimmedBrep;
using std::numbers::pi;

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would go on. Any value of the variable turns the checks
// on, even 0.
#define DRAW_CHECKS_ONLY()                                                                  \
  do {                                                                                      \
    if (!std::getenv("ORVALINTH_DRAW_CHECKS")) GTEST_SKIP() << "ORVALINTH_DRAW_CHECKS unset"; \
    ORVALINTH_REQUIRE_TOOL("occt-draw");                                                    \
  } while (0)

using orvalinth_test::read_file;

// The defaults are made to fail: NaN is within no tolerance and no shape has -1 faces, so a figure
// missing from DRAW's output cannot pass a comparison as the written file's result.
struct Figures {
  bool restored = false, valid = false;
  long faces = -1;
  double volume = NAN, area = NAN;
};

// Both vprops and sprops print a "Mass :" line, so the search starts at a marker the script prints
// before the wanted one. A missing marker or number gives nullopt, and the caller keeps its NaN.
std::optional<double> mass_after(const std::string& text, const std::string& marker) {
  const auto at = text.find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::smatch m;
  const std::string rest = text.substr(at);
  if (!std::regex_search(rest, m, std::regex(R"(Mass :\s*([-0-9.eE+]+))"))) return std::nullopt;
  return std::stod(m[1].str());
}

// restore, checkshape, nbshapes, vprops and sprops of one file.
Figures draw_figures(const std::string& path) {
  const std::string dir = orvalinth_peers::temp_dir("brep-draw");
  const std::string script = dir + "/check.tcl";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before DRAW starts. A failed restore prints its own marker and exits, so no figures follow it.
  std::ofstream(script) << "pload MODELING\nif {[catch {restore \"" << path
                        << "\" s}]} { puts RESTORE-FAILED; exit }\nputs [checkshape s]\nputs [nbshapes s]\n"
                           "puts VPROPS\nputs [vprops s]\nputs SPROPS\nputs [sprops s]\nexit\n";
  const auto run = orvalinth_peers::run_tool({"occt-draw", "-b", "-f", script});
  Figures f;
  // VPROPS is printed after checkshape and nbshapes, so asking for it too keeps a DRAW run that
  // never started or stopped early from counting as restored.
  f.restored = run.output.find("RESTORE-FAILED") == std::string::npos && run.output.find("VPROPS") != std::string::npos;
  f.valid = run.output.find("This shape seems to be valid") != std::string::npos;
  // The label has to match the spacing of nbshapes' table exactly, or faces stays at -1.
  if (auto n = orvalinth_peers::number_after(run.output, "FACE      :")) f.faces = *n;
  // With unit density the mass of vprops is the enclosed volume and that of sprops the surface
  // area.
  if (auto v = mass_after(run.output, "VPROPS")) f.volume = *v;
  if (auto a = mass_after(run.output, "SPROPS")) f.area = *a;
  return f;
}

std::string written_file(const std::string& name, const std::string& text) {
  const std::string path = orvalinth_peers::temp_dir("brep-draw") + "/" + name + ".brep";
  // Like the script, the file is closed by the end of this statement and so ready for DRAW when
  // the path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(BrepDraw, KernelPrimitivesRestoreValidWithTheirVolume) {
  DRAW_CHECKS_ONLY();
  struct Case {
    const char* name;
    primitive::Built body;
    double volume;
    long faces;
  };
  // The wedge's section is a trapezoid with sides 2 and 1, giving (2 + 1) / 2 = 1.5; with a top of
  // 0 it becomes a triangle of area 1 and loses one face. The cone has a side and a base, while
  // the sphere and the torus are one closed face each. The torus volume is 2 * pi^2 * R * r^2 with
  // R = 3 and r = 1.
  Case cases[] = {
      {"cuboid", primitive::cuboid(1, 2, 3), 6, 6},
      {"wedge", primitive::wedge(2, 1, 1, 1), 1.5, 6},
      {"wedge_ridge", primitive::wedge(2, 1, 1, 0), 1, 5},
      {"cylinder", primitive::cylinder(1, 2), 2 * pi, 3},
      {"cone", primitive::cone(1, 2), pi * 2 / 3, 2},
      {"sphere", primitive::sphere(1), 4 * pi / 3, 1},
      {"torus", primitive::torus(3, 1), 2 * pi * pi * 3, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.body);
    // The vector holds plain pointers, so the body has to outlive the call.
    const auto text = write::write_breps(std::vector<const TrimmedBrep*>{&*c.body});
    ASSERT_TRUE(text) << text.error().message();
    const Figures f = draw_figures(written_file(c.name, *text));
    EXPECT_TRUE(f.restored);
    EXPECT_TRUE(f.valid);
    EXPECT_EQ(f.faces, c.faces);
    EXPECT_NEAR(f.volume, c.volume, 1e-3 * c.volume);
  }
}

TEST(BrepDraw, CorpusBodiesRestoreValidWithTheOriginalsFigures) {
  DRAW_CHECKS_ONLY();
  for (const char* name : {"wedge_ok", "solid", "mal_ecrou", "bottle", "face1", "face2", "wing", "cylinder_surface",
                           "Room", "terrain"}) {
    SCOPED_TRACE(name);
    const std::string original = std::string(ORVALINTH_CORPUS_DIR) + "/brep/" + name + ".brep";
    const auto model = orvalinth_brep_file::Model::parse(read_file(original));
    ASSERT_TRUE(model && model->root);
    // Only the root's shape is passed on, not its location; a rigid placement would change neither
    // area nor volume.
    const auto body = orvalinth_brep_file::convert::trimmed_brep(*model, model->root->shape);
    ASSERT_TRUE(body);
    const auto text = write::write_breps(std::vector<const TrimmedBrep*>{&*body});
    ASSERT_TRUE(text) << text.error().message();
    const Figures ours = draw_figures(written_file(name, *text));
    // The original goes through the same script, so both sets of figures come from the same
    // integration.
    const Figures theirs = draw_figures(original);
    EXPECT_TRUE(ours.restored);
    EXPECT_TRUE(ours.valid);
    // A face record used at two places is written as two faces (mal_ecrou's caps).
    EXPECT_EQ(static_cast<std::size_t>(ours.faces), body->faces.size());
    EXPECT_NEAR(ours.area, theirs.area, 1e-3 * std::fabs(theirs.area));
    // Open faces have no volume to speak of; only closed solids are compared.
    if (std::fabs(theirs.volume) > 1e-6 * std::pow(std::fabs(theirs.area), 1.5)) {
      // Area to the power 1.5 scales like a volume, so the threshold does not depend on the
      // model's size. For wedge_ok, area 421.6 gives about 8657, and a millionth of that is far
      // below its volume of 560.
      EXPECT_NEAR(ours.volume, theirs.volume, 1e-3 * std::fabs(theirs.volume));
    }
  }
}

TEST(BrepDraw, ABodyFromGpuSurfacesRestoresValid) {
  DRAW_CHECKS_ONLY();
  const auto body = orvalinth_brep_file::document::brep_of(brep_file_test::gpu_cube());
  ASSERT_TRUE(body);
  const auto text = write::write_breps(std::vector<const TrimmedBrep*>{&*body});
  ASSERT_TRUE(text) << text.error().message();
  const Figures f = draw_figures(written_file("gpu_cube", *text));
  EXPECT_TRUE(f.valid);
  EXPECT_EQ(f.faces, 6);
  // A unit cube, with 1 % allowed on both the volume of 1 and the area of 6.
  EXPECT_NEAR(f.volume, 1.0, 1e-2);
  EXPECT_NEAR(f.area, 6.0, 6e-2);
}

TEST(BrepDraw, CorpusScenesSaveWithTheOriginalsFigures) {
  DRAW_CHECKS_ONLY();
  // Room's faces carry stored triangulations only, so its scene has no exact body to save.
  for (const char* name : {"wedge_ok", "solid", "mal_ecrou", "bottle", "wing"}) {
    SCOPED_TRACE(name);
    const std::string original = std::string(ORVALINTH_CORPUS_DIR) + "/brep/" + name + ".brep";
    const std::string bytes = read_file(original);
    // The reader gets a pointer and a length into bytes, which is why the text is kept in a named
    // string.
    auto doc = orvalinth_brep_file::BrepReader().parse_document(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(doc);
    // Saves the whole scene from the document, where the test above writes a single converted
    // body.
    const auto text = orvalinth_brep_file::document::write_document(*doc);
    ASSERT_TRUE(text) << text.error().message();
    const Figures ours = draw_figures(written_file(std::string("scene_") + name, *text));
    const Figures theirs = draw_figures(original);
    EXPECT_TRUE(ours.restored);
    EXPECT_TRUE(ours.valid);
    // The tolerance is 1 %, ten times that of the single bodies.
    EXPECT_NEAR(ours.area, theirs.area, 1e-2 * std::fabs(theirs.area));
    EXPECT_NEAR(ours.volume, theirs.volume, 1e-2 * std::fabs(theirs.volume));
  }
}

}  // namespace
