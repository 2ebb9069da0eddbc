// Rounds and bevels of bodies read from files, whose edge uses the readers give only as curves on
// their faces: every edge has a row, the rows round, and a round read back from BRep text is taken
// back and redone. The figures are the closed forms OpenCASCADE's restore of each result gives.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "orvalinth_brep/body_mesh.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_dravelmont_abi/lib.hpp"
#include "orvalinth_dravelmont_abi/output.hpp"
#include "orvalinth_dravelmont_abi/query.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/reader.hpp"
#include "orvalinth_test/files.hpp"
#include "orvalinth_test/mesh_checks.hpp"

namespace file_blends_test {

namespace solid = orvalinth_dravelmont_abi::solid;
namespace query = orvalinth_dravelmont_abi::query;
using orvalinth_dravelmont_abi::Solid;

const solid::ProgressFn file_blends_no_progress;

// The first body of BRep text, handed over as the reading library hands it; none when the text
// gives no body.
std::optional<Solid> file_blends_from_brep_text(const std::string& text) {
  auto model = orvalinth_brep_file::Model::parse(text);
  if (!model || !model->root) return std::nullopt;
  auto body = orvalinth_brep_file::convert::trimmed_brep(*model, model->root->shape);
  if (!body) return std::nullopt;
  auto made = orvalinth_dravelmont_abi::from_brep(orvalinth_dravelmont_abi::Body::make(std::move(*body)));
  if (!made) return std::nullopt;
  return std::move(*made);
}

std::optional<Solid> file_blends_corpus_wedge() {
  return file_blends_from_brep_text(orvalinth_test::read_file(std::string(ORVALINTH_CORPUS_DIR) + "/brep/wedge_ok.brep"));
}

std::string file_blends_brep_text(const Solid& s) {
  const std::array<const Solid*, 1> one{&s};
  auto text = orvalinth_dravelmont_abi::output::brep(one);
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

// The corpus STEP file's body with the given face count; none when there is none.
std::optional<Solid> file_blends_step_body(const char* name, std::size_t faces) {
  const std::string text = orvalinth_test::read_file(std::string(ORVALINTH_CORPUS_DIR) + "/step/" + name);
  const auto registry = orvalinth_step::registry::SchemaRegistry::builtin();
  auto doc = orvalinth_step_ap::StepApReader(registry).read(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, false, false, nullptr);
  if (!doc) return std::nullopt;
  for (const auto& node : doc->nodes)
    if (auto body = orvalinth_brep::brep_of(*doc, node.index); body && body->faces.size() == faces) {
      auto made = orvalinth_dravelmont_abi::from_brep(body);
      if (made) return std::move(*made);
    }
  return std::nullopt;
}

// The row of the straight edge between two points, either way.
std::uint32_t file_blends_line(const Solid& s, const orvalinth::math::Vec3& a, const orvalinth::math::Vec3& b) {
  for (std::uint32_t e = 0; e < query::edge_count(s); ++e) {
    auto row = query::edge(s, e);
    if (!row || (*row)->kind != "line") continue;
    const auto& c = (*row)->chords;
    const orvalinth::math::Vec3 p{c[0], c[1], c[2]}, q{c[c.size() - 3], c[c.size() - 2], c[c.size() - 1]};
    if ((p.distance(a) < 1e-6 && q.distance(b) < 1e-6) || (p.distance(b) < 1e-6 && q.distance(a) < 1e-6)) return e;
  }
  ADD_FAILURE() << "no edge between the points";
  return 0;
}

double file_blends_volume(const Solid& s, double tolerance) {
  return orvalinth_brep::mesh(*s.brep, tolerance, 0).signed_volume();
}

// The corpus wedge (560, its top face 5 x 7 over a 8 x 10 base, 10 high): every one of its twelve
// edges has a row and rounds; the upright edge at the origin, square to both its ends, loses
// (1 - pi / 4) r^2 per unit of height, as OpenCASCADE's blend of it gives (557.853981634).
TEST(FileBlends, EveryEdgeOfACorpusWedgeRounds) {
  const auto read = file_blends_corpus_wedge();
  ASSERT_TRUE(read);
  const Solid& wedge = *read;
  const std::string before = file_blends_brep_text(wedge);
  ASSERT_EQ(query::edge_count(wedge), 12u);
  for (std::uint32_t e = 0; e < 12; ++e) {
    SCOPED_TRACE(e);
    auto rounded = solid::fillet(wedge, std::vector<std::uint32_t>{e}, file_blends_no_progress, 1, 1e-3);
    ASSERT_TRUE(rounded) << rounded.error();
    EXPECT_EQ(rounded->face_count(), 7u);
    EXPECT_TRUE(rounded->brep->manifold().is_closed_solid());
  }
  const std::uint32_t upright = file_blends_line(wedge, {0, 0, 0}, {0, 0, 10});
  auto rounded = solid::fillet(wedge, std::vector<std::uint32_t>{upright}, file_blends_no_progress, 1, 1e-3);
  ASSERT_TRUE(rounded);
  EXPECT_NEAR(file_blends_volume(*rounded, 1e-3), 560 - (1 - std::numbers::pi / 4) * 10, 2e-3 * 560);
  // All twelve together, rounded and bevelled.
  std::vector<std::uint32_t> all(12);
  for (std::uint32_t e = 0; e < 12; ++e) all[e] = e;
  auto round_all = solid::fillet(wedge, all, file_blends_no_progress, 1, 1e-3);
  ASSERT_TRUE(round_all) << round_all.error();
  EXPECT_EQ(round_all->face_count(), 26u);
  auto bevel_all = solid::chamfer(wedge, all, 1, 1e-3);
  ASSERT_TRUE(bevel_all) << bevel_all.error();
  EXPECT_EQ(bevel_all->face_count(), 26u);
  // The body read from the file is only read.
  EXPECT_EQ(file_blends_brep_text(wedge), before);
}

// The corpus STEP file's box and cylinder (in metres: a 10 mm cube, a cylinder of radius 5 mm and
// height 10 mm). The cylinder's side has no seam, only its two rims as loops winding round it.
TEST(FileBlends, TheBoxAndTheCylinderOfACorpusStepFile) {
  const auto box_read = file_blends_step_body("cq_red_cube_blue_cylinder.step", 6);
  ASSERT_TRUE(box_read);
  const Solid& box = *box_read;
  ASSERT_EQ(query::edge_count(box), 12u);
  const double r = 0.001;
  auto edge = solid::fillet(box, std::vector<std::uint32_t>{0}, file_blends_no_progress, r, 1e-6);
  ASSERT_TRUE(edge) << edge.error();
  EXPECT_EQ(edge->face_count(), 7u);
  EXPECT_NEAR(file_blends_volume(*edge, 1e-5), 1e-6 - (1 - std::numbers::pi / 4) * r * r * 0.01, 2e-3 * 1e-6);

  const auto cylinder_read = file_blends_step_body("cq_red_cube_blue_cylinder.step", 3);
  ASSERT_TRUE(cylinder_read);
  const Solid& cylinder = *cylinder_read;
  ASSERT_EQ(query::edge_count(cylinder), 2u);
  // A rim's ring: a section of (1 - pi / 4) r^2 whose centroid lies c inside the corner, turned
  // about the axis at radius 5 mm - c (OpenCASCADE: 7.7895743342e-07).
  const double c = r * (10 - 3 * std::numbers::pi) / (3 * (4 - std::numbers::pi));
  const double expected = std::numbers::pi * 25e-6 * 0.01 - 2 * std::numbers::pi * (0.005 - c) * (1 - std::numbers::pi / 4) * r * r;
  for (std::uint32_t rim = 0; rim < 2; ++rim) {
    SCOPED_TRACE(rim);
    auto rounded = solid::fillet(cylinder, std::vector<std::uint32_t>{rim}, file_blends_no_progress, r, 1e-6);
    ASSERT_TRUE(rounded) << rounded.error();
    EXPECT_EQ(rounded->face_count(), 4u);
    EXPECT_NEAR(file_blends_volume(*rounded, 1e-5), expected, 2e-3 * expected);
    auto bevelled = solid::chamfer(cylinder, std::vector<std::uint32_t>{rim}, r, 1e-6);
    ASSERT_TRUE(bevelled) << bevelled.error();
    EXPECT_EQ(bevelled->face_count(), 4u);
  }
}

// A rounded wedge written as BRep text and read back (its round now a face of a body from a
// file): the round is taken back to the wedge and redone at another radius.
TEST(FileBlends, ARoundReadBackIsTakenBackAndRedone) {
  const auto read = file_blends_corpus_wedge();
  ASSERT_TRUE(read);
  const Solid& wedge = *read;
  const std::uint32_t upright = file_blends_line(wedge, {0, 0, 0}, {0, 0, 10});
  auto rounded = solid::fillet(wedge, std::vector<std::uint32_t>{upright}, file_blends_no_progress, 1, 1e-3);
  ASSERT_TRUE(rounded);
  const auto read_back_body = file_blends_from_brep_text(file_blends_brep_text(*rounded));
  ASSERT_TRUE(read_back_body);
  const Solid& read_back = *read_back_body;
  std::optional<std::uint32_t> band;
  for (std::uint32_t f = 0; f < read_back.face_count(); ++f)
    if (std::holds_alternative<orvalinth::nurbs::geometry::Cylinder>(*read_back.brep->surfaces[*read_back.brep->faces[f].surface]))
      band = f;
  ASSERT_TRUE(band);
  auto sharp = solid::unfillet(read_back, *band);
  ASSERT_TRUE(sharp) << sharp.error();
  EXPECT_EQ(sharp->face_count(), 6u);
  EXPECT_NEAR(file_blends_volume(*sharp, 1e-3), 560, 1e-6 * 560);
  auto again = solid::refillet(read_back, *band, 2, 1e-3);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->face_count(), 7u);
  EXPECT_NEAR(file_blends_volume(*again, 1e-3), 560 - (4 - std::numbers::pi) * 10, 2e-3 * 560);
}

}  // namespace file_blends_test
