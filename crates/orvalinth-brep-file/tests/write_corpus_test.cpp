// Real BRep files read, written back as BRep text and read again: the same faces, the same box
// and the same meshed volume.
#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "orvalinth_brep/body_mesh.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_test/mesh_checks.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_brep_file/write.hpp"
#include "orvalinth_test/files.hpp"

namespace {

using orvalinth_brep_file::Model;
namespace convert = orvalinth_brep_file::convert;
namespace write = orvalinth_brep_file::write;
using orvalinth_brep::TrimmedBrep;

using orvalinth_test::read_file;

std::optional<TrimmedBrep> body_of(const std::string& text) {
  auto model = Model::parse(text);
  if (!model || !model->root) return std::nullopt;
  return convert::trimmed_brep(*model, model->root->shape);
}

orvalinth::mesh::Mesh mesh_of(const TrimmedBrep& body, double size) {
  return orvalinth_brep::mesh(body, orvalinth_brep::trimmed::curvature_tolerance(1.0f, size), 0);
}

orvalinth::math::Aabb box_of(const orvalinth::mesh::Mesh& mesh) {
  orvalinth::math::Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (const auto& p : mesh.positions) {
    lo = lo.min(p);
    hi = hi.max(p);
  }
  return {lo, hi};
}

std::uint64_t edge_count(const TrimmedBrep& body) {
  std::vector<std::uint64_t> ids;
  for (const auto& t : body.trims)
    if (t.edge) ids.push_back(*t.edge);
  std::sort(ids.begin(), ids.end());
  return static_cast<std::uint64_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
}


TEST(BrepWriteCorpus, RoundTripKeepsFacesBoundsAndVolume) {
  // The body read back is the same geometry, but where an edge comes back split or started
  // elsewhere (a closed circle now begins at its vertex) the mesher samples it differently. Both
  // meshes lie within the chordal tolerance of one surface, so the solids' volumes agree to within
  // twice the tolerance times the area, and every area to a fraction of a percent.
  struct Case {
    const char* name;
    bool solid;
  };
  const Case cases[] = {{"wedge_ok", true}, {"solid", true}, {"mal_ecrou", true}, {"bottle", true},
                        {"face1", false},   {"face2", false}, {"wing", false},     {"cylinder_surface", false},
                        {"Room", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto body = body_of(read_file(std::string(ORVALINTH_CORPUS_DIR) + "/brep/" + c.name + ".brep"));
    ASSERT_TRUE(body);
    const auto text = write::write_breps(std::vector<const TrimmedBrep*>{&*body});
    ASSERT_TRUE(text) << text.error().message();
    const auto back = body_of(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->faces.size(), body->faces.size());
    EXPECT_EQ(edge_count(*back), edge_count(*body));
    const double size = body->extent();
    const auto m0 = mesh_of(*body, size), m1 = mesh_of(*back, size);
    const auto a = box_of(m0), b = box_of(m1);
    EXPECT_LE((a.min - b.min).length(), 1e-6 * size);
    EXPECT_LE((a.max - b.max).length(), 1e-6 * size);
    const double area = orvalinth_test::area_of(m0);
    const double bound = 2 * orvalinth_brep::trimmed::curvature_tolerance(1.0f, size) * area;
    EXPECT_NEAR(orvalinth_test::area_of(m1), area, 5e-3 * area);
    if (c.solid) {
      EXPECT_NEAR(m1.signed_volume(), m0.signed_volume(), bound);
    }
  }
}


// The bottle's parameter-curve edges are lifted onto their faces on several threads when the
// process may use several processors: the text must be the one a single processor writes.
TEST(BrepWriteCorpus, LiftedEdgesAreTheSameOnOneProcessorAndOnMany) {
  const auto body = body_of(read_file(std::string(ORVALINTH_CORPUS_DIR) + "/brep/bottle.brep"));
  ASSERT_TRUE(body);
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor only";
  const auto many = write::write_breps(std::vector<const TrimmedBrep*>{&*body});
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const auto single = write::write_breps(std::vector<const TrimmedBrep*>{&*body});
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  ASSERT_TRUE(many && single);
  EXPECT_TRUE(*many == *single);
}

}  // namespace

namespace {

// The fuzz seeds (hostile and odd files) read, converted and written: text that reads back, or a
// refusal; never a crash or a hang.
TEST(BrepWriteCorpus, HostileSeedsWriteOrRefuse) {
  const std::string dir = std::string(ORVALINTH_BREP_SEEDS) + "/";
  std::size_t written = 0, read = 0;
  for (const char* name : {"conic_range", "counts", "cycle", "deep_nesting", "doubling", "numbers", "periodic",
                           "placed_bspline", "power", "square", "triangle"}) {
    SCOPED_TRACE(name);
    const std::string bytes = read_file(dir + name + ".brep");
    ASSERT_FALSE(bytes.empty());
    auto model = Model::parse(bytes);
    if (!model || !model->root) continue;
    const auto body = convert::trimmed_brep(*model, model->root->shape);
    if (!body) continue;
    const auto text = write::write_breps(std::vector<const TrimmedBrep*>{&*body});
    ++read;
    if (text) {
      ++written;
      EXPECT_TRUE(Model::parse(*text));
    }
  }
  EXPECT_GT(read, 0u);
  EXPECT_GT(written, 0u);
}

}  // namespace
