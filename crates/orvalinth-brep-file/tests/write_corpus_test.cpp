// Real BRep files read, written back as BRep text and read again: the same faces, the same box
// and the same meshed volume.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "orvalinth_brep/body_mesh.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_brep_file/write.hpp"

namespace {

using orvalinth_brep_file::Model;
namespace convert = orvalinth_brep_file::convert;
namespace write = orvalinth_brep_file::write;
using orvalinth_brep::TrimmedBrep;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
  struct Case {
    const char* name;
    double volume;  // relative agreement of the meshed volumes
  };
  // Where an edge comes back split or started elsewhere (a closed circle now begins at its
  // vertex) the mesher samples it differently: the volumes then agree to its chordal tolerance.
  const Case cases[] = {{"wedge_ok", 1e-9}, {"solid", 1e-4}, {"mal_ecrou", 1e-9}, {"bottle", 1e-3},
                        {"face1", 1e-9},    {"face2", 1e-9}, {"wing", 1e-9},      {"cylinder_surface", 1e-9},
                        {"Room", 1e-9}};
  for (const Case& c : cases) {
    const char* name = c.name;
    SCOPED_TRACE(name);
    const auto body = body_of(read_file(std::string(ORVALINTH_CORPUS_DIR) + "/brep/" + name + ".brep"));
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
    const double v0 = m0.signed_volume(), v1 = m1.signed_volume();
    EXPECT_NEAR(v1, v0, c.volume * std::fabs(v0) + 1e-12);
  }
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
