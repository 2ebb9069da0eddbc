// Bodies read from the corpus's OpenCASCADE BRep files, handed to the object layer as the reading
// library hands them over. Edge rows come from trims with stored sample points; the BRep reader
// stores them for some edges only, so these bodies have fewer rows than edges.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_dravelmont_abi/lib.hpp"
#include "orvalinth_dravelmont_abi/output.hpp"
#include "orvalinth_dravelmont_abi/query.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace {

using orvalinth_dravelmont_abi::Solid;
namespace query = orvalinth_dravelmont_abi::query;

std::optional<Solid> corpus_solid(const char* name) {
  std::ifstream in(std::string(ORVALINTH_CORPUS_DIR) + "/brep/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto model = orvalinth_brep_file::Model::parse(text.str());
  if (!model || !model->root) return std::nullopt;
  auto body = orvalinth_brep_file::convert::trimmed_brep(*model, model->root->shape);
  if (!body) return std::nullopt;
  auto solid = orvalinth_dravelmont_abi::from_brep(orvalinth_dravelmont_abi::Body::make(std::move(*body)));
  if (!solid) return std::nullopt;
  return std::move(*solid);
}

TEST(Corpus, EdgeRowsCurvesAndMeshesOfRealBodies) {
  for (const char* name : {"bottle.brep", "solid.brep", "mal_ecrou.brep"}) {
    SCOPED_TRACE(name);
    auto s = corpus_solid(name);
    ASSERT_TRUE(s);
    const std::uint32_t n = query::edge_count(*s);
    ASSERT_GT(n, 0u);
    std::size_t exact = 0;
    for (std::uint32_t e = 0; e < n; ++e) {
      auto row = query::edge(*s, e);
      ASSERT_TRUE(row);
      EXPECT_FALSE((*row)->faces.empty());
      EXPECT_EQ((*row)->chords.size() % 6, 0u);
      auto curve = query::edge_curve(*s, e);
      if (!curve) continue;
      ++exact;
      EXPECT_TRUE(std::isfinite((*curve)->t0) && std::isfinite((*curve)->t1)) << (*curve)->kind;
      EXPECT_LE((*curve)->t0, (*curve)->t1) << (*curve)->kind;
    }
    EXPECT_GT(exact, 0u);
    auto t = s->tessellate("mesh", s->brep->extent() * 1e-3);
    ASSERT_TRUE(t);
    EXPECT_FALSE((*t)->indices.empty());
    const Solid* list[] = {&*s};
    auto drawing = orvalinth_dravelmont_abi::output::svg(list, orvalinth_dravelmont_abi::output::SvgOptions{});
    ASSERT_TRUE(drawing);
    EXPECT_NE(drawing->find("<path"), std::string::npos);
    auto text = orvalinth_dravelmont_abi::output::brep(list);
    EXPECT_TRUE(text) << text.error();
  }
}

// Free-form panels of the wing (degree 7 and 8 B-splines) thickened both ways into slabs: closed,
// and the two volumes together are twice the panel's area times the thickness (the bending terms
// cancel), the panels' areas as OpenCASCADE measures them. OpenCASCADE's own thickshell volumes
// of these panels are not a usable oracle: they scatter by 2% between 5e-4 and 5e-3.
TEST(Corpus, WingPanelsThickenBothWays) {
  auto wing = corpus_solid("wing.brep");
  ASSERT_TRUE(wing);
  const std::pair<std::uint32_t, double> panels[] = {{3, 4.8445007029}};
  for (const auto& [face, area] : panels)
    for (double t : {0.005, 0.05}) {
      SCOPED_TRACE(testing::Message() << "face " << face << " t " << t);
      auto sheet = orvalinth_dravelmont_abi::solid::face_sheet(*wing, face);
      ASSERT_TRUE(sheet) << sheet.error();
      double both = 0;
      for (double signed_t : {t, -t}) {
        auto slab = orvalinth_dravelmont_abi::solid::thicken(*sheet, nullptr, signed_t, 1e-3);
        ASSERT_TRUE(slab) << slab.error();
        EXPECT_EQ(slab->face_count(), 6u);
        // Towards the panels' convex side two inner edges stray from the offset face by more
        // than 1e-3 (OpenCASCADE: curve not on surface); the slab still closes at 1e-2.
        EXPECT_EQ(*query::unpaired_edges(*slab, signed_t < 0 ? 1e-3 : 1e-2), 0u);
        auto mesh = slab->tessellate("mesh", 1e-4);
        ASSERT_TRUE(mesh);
        const auto& p = (*mesh)->positions64;
        const auto& i = (*mesh)->indices;
        double volume = 0;
        for (std::size_t k = 0; k + 2 < i.size(); k += 3) volume += p[i[k]].dot(p[i[k + 1]].cross(p[i[k + 2]])) / 6;
        EXPECT_NEAR(volume / (area * t), 1, 0.05);
        both += volume;
      }
      EXPECT_NEAR(both / (2 * area * t), 1, 1e-3);
    }
}

}  // namespace
