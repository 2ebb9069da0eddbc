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

}  // namespace
