// The SAT corpus through the reading library's C interface: every file opens, its lumps mesh to
// the volumes and areas of the solids they describe, in the units the files give.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "orvalinth.h"
#include "orvalinth/mesh.hpp"

namespace {

// The volume keeps the sign that the triangle winding gives it. Volume, area and triangle count
// are those of the mesh as delivered; only open_edges is taken after welding.
struct Measured {
  double volume = 0;
  double area = 0;
  std::uint64_t open_edges = 0;
  std::uint64_t triangles = 0;
};

// The lump's f64 mesh welded at a millionth of its size: volume, area and unpaired edges.
Measured measure(OrvalinthScene* scene, std::uint32_t node) {
  // The view is raw arrays: three doubles per vertex in positions and three indices per triangle.
  // They are copied into a Mesh below so that its volume, weld and edge count can be used.
  const OrvalinthMeshView64 view = orvalinth_node_mesh64(scene, node);
  orvalinth::mesh::Mesh mesh;
  for (std::uint32_t v = 0; v < view.vertex_count; ++v)
    mesh.positions.push_back({view.positions[3 * v], view.positions[3 * v + 1], view.positions[3 * v + 2]});
  mesh.indices.assign(view.indices, view.indices + view.index_count);
  Measured out;
  out.triangles = view.index_count / 3;
  for (std::uint64_t t = 0; t < out.triangles; ++t) {
    const auto [a, b, c] = mesh.triangle(t);
    // Half the length of the cross product of two sides is the triangle's area whatever its
    // winding, so the sum is right for open sheets as well as for solids.
    out.area += 0.5 * (b - a).cross(c - a).length();
  }
  out.volume = mesh.signed_volume();
  double size = 0;
  // The size is the largest absolute coordinate, not the extent of the part, so a small part far
  // from the origin gets the wider weld that its coarser coordinates need.
  for (const auto& p : mesh.positions) size = std::fmax(size, std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z))));
  // A largest coordinate of 1000 welds at 1e-4, and anything up to 1 welds at 1e-7. Edges are
  // counted after this step because vertices repeated at one position would otherwise leave the
  // edges between them unpaired.
  mesh.weld(1e-7 * std::fmax(size, 1.0));
  out.open_edges = mesh.unpaired_edge_count();
  return out;
}

std::string corpus(const char* name) { return std::string(ORVALINTH_CORPUS_DIR) + "/sat/" + name; }

// Owns the scene and closes it on leaving the scope, also when an ASSERT ends the test early.
// Copying one would close the same scene twice.
struct Opened {
  OrvalinthScene* scene = nullptr;
  std::vector<std::uint32_t> lumps;
  ~Opened() { orvalinth_close(scene); }
};

// ASSERT returns only from the function it stands in, so after a failed open the caller goes on
// with a null scene and no lumps. Callers must therefore check the lump count before they touch
// the scene.
void open(Opened& opened, const char* name) {
  OrvalinthOpenOptions options;
  orvalinth_open_options_init(&options);
  opened.scene = orvalinth_open(corpus(name).c_str(), &options);
  ASSERT_NE(opened.scene, nullptr) << orvalinth_last_error();
  // Lumps are kept in node order, which is the order the lump numbers in the cases below refer to.
  for (std::uint32_t i = 0; i < orvalinth_node_count(opened.scene); ++i)
    if (std::string(orvalinth_node_kind(opened.scene, i)) == "lump") opened.lumps.push_back(i);
}

TEST(SatCorpus, EveryFileOpensAndMeshes) {
  for (const char* name : {"3mm_allen_wrench.sat", "Dice.sat", "bsplinesurfacewithknots.sat", "cube777.sat",
                           "cubes.sat", "curved_plate.sat", "cylinder.sat", "flat_plate_sesam_10x10.sat",
                           "plate_1_flat.sat"}) {
    SCOPED_TRACE(name);
    Opened opened;
    open(opened, name);
    // This also stops the test when open() failed, before the null scene reaches the calls below.
    ASSERT_FALSE(opened.lumps.empty());
    // Nothing is left unread: the hex key's early header and senses, the "@" lengths of line 2
    // and the law curves written with their approximation all read.
    EXPECT_EQ(orvalinth_diagnostic_count(opened.scene), 0u);
    // The two counts are held to different totals: what this call returns must equal the number of
    // lumps, while the realized count afterwards must cover every node of the scene.
    EXPECT_EQ(orvalinth_realize_all(opened.scene), opened.lumps.size());
    EXPECT_EQ(orvalinth_realized(opened.scene), orvalinth_node_count(opened.scene));
    for (std::uint32_t lump : opened.lumps) EXPECT_GT(measure(opened.scene, lump).triangles, 0u);
  }
}

// The expected figures follow from simple shapes: 777 cubed is 469097433 and six faces of 777
// squared give 3622374. A cylinder of radius 10 and height 20 has volume 2000 pi and area 400 pi +
// 200 pi = 600 pi; its tolerance is wider because flat facets only approximate the round side.
TEST(SatCorpus, VolumesAreasAndUnits) {
  const double pi = std::numbers::pi;
  const struct {
    const char* file;
    std::size_t lump;
    double volume;  // NaN for sheets
    double area;
    double tolerance;  // relative
    double metres;
  } cases[] = {
      {"cube777.sat", 0, 469097433, 3622374, 1e-3, 0.001},
      {"cubes.sat", 0, 1000, 600, 1e-3, 0.001},
      {"cubes.sat", 1, 7000, 3000, 1e-3, 0.001},
      {"cylinder.sat", 0, 2000 * pi, 600 * pi, 0.03, 0.001},
      {"flat_plate_sesam_10x10.sat", 0, NAN, 100, 1e-3, 1.0},
      {"plate_1_flat.sat", 0, NAN, 6.50975, 0.01, 0.001},
      {"Dice.sat", 0, NAN, NAN, 0, 0.0254},
  };
  // A NaN in the table switches its check off. Sheets enclose no volume, and the dice is here for
  // its unit alone: 0.0254 metres is one inch.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " lump " + std::to_string(c.lump));
    Opened opened;
    open(opened, c.file);
    ASSERT_GT(opened.lumps.size(), c.lump);
    EXPECT_DOUBLE_EQ(orvalinth_metres_per_unit(opened.scene), c.metres);
    const Measured m = measure(opened.scene, opened.lumps[c.lump]);
    if (!std::isnan(c.volume)) {
      // The sign depends on the winding, so it is dropped here; the watertight test below is the
      // one that demands a positive volume.
      EXPECT_NEAR(std::fabs(m.volume), c.volume, c.tolerance * c.volume);
    }
    if (!std::isnan(c.area)) {
      EXPECT_NEAR(m.area, c.area, c.tolerance * c.area);
    }
  }
}

// Closedness is checked twice by separate routes: on the triangles, by welding and pairing edges,
// and on the B-rep, by its own manifold count. A gap made only by meshing would fail the first and
// pass the second.
TEST(SatCorpus, HexKeyAndDiceAreWatertight) {
  for (const char* name : {"3mm_allen_wrench.sat", "Dice.sat"}) {
    SCOPED_TRACE(name);
    Opened opened;
    open(opened, name);
    ASSERT_EQ(opened.lumps.size(), 1u);
    const Measured m = measure(opened.scene, opened.lumps[0]);
    EXPECT_EQ(m.open_edges, 0u);
    EXPECT_GT(m.volume, 0);
    const void* body = orvalinth_node_brep(opened.scene, opened.lumps[0]);
    ASSERT_NE(body, nullptr);
    OrvalinthManifold counts{};
    // The checks from here to the release are EXPECTs, which do not return, so the body is
    // released even when they fail. An ASSERT here would skip that.
    EXPECT_TRUE(orvalinth_brep_manifold(body, &counts));
    EXPECT_TRUE(counts.closed_solid);
    orvalinth_brep_release(body);
  }
}

// The dice's faces carry numbered colours: red sides and 21 white pips (1 + 2 + ... + 6), each
// pip a patch of white triangles apart from the others.
TEST(SatCorpus, DiceFacesAreRedWithWhitePips) {
  // The scene is opened by hand because open() uses the default options and this test has to ask
  // for colours.
  OrvalinthOpenOptions options;
  orvalinth_open_options_init(&options);
  options.colors = 1;
  OrvalinthScene* scene = orvalinth_open(corpus("Dice.sat").c_str(), &options);
  ASSERT_NE(scene, nullptr) << orvalinth_last_error();
  std::vector<std::uint32_t> lumps;
  for (std::uint32_t i = 0; i < orvalinth_node_count(scene); ++i)
    if (std::string(orvalinth_node_kind(scene, i)) == "lump") lumps.push_back(i);
  ASSERT_EQ(lumps.size(), 1u);
  const OrvalinthMeshView64 view = orvalinth_node_mesh64(scene, lumps[0]);
  ASSERT_NE(view.colors, nullptr);
  // Positions joined by their exact value, then white triangles joined through shared corners.
  std::vector<std::uint32_t> same(view.vertex_count);
  {
    // emplace leaves an existing entry alone and returns it, so same[v] becomes the lowest vertex
    // index at that position. Without this step, triangles that repeat a shared corner as separate
    // vertices would not join.
    std::map<std::array<double, 3>, std::uint32_t> first;
    for (std::uint32_t v = 0; v < view.vertex_count; ++v)
      same[v] = first.emplace(std::array<double, 3>{view.positions[3 * v], view.positions[3 * v + 1],
                                                    view.positions[3 * v + 2]},
                              v)
                    .first->second;
  }
  // A union-find forest over vertices in which each one starts as its own root. Only white
  // triangles merge anything, so a white patch ends up with a single root.
  std::vector<std::uint32_t> parent(view.vertex_count);
  for (std::uint32_t v = 0; v < view.vertex_count; ++v) parent[v] = v;
  // Each step points a vertex at its grandparent, which shortens the path for later lookups
  // without changing the root.
  auto root = [&](std::uint32_t v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  std::uint64_t red = 0, white = 0, other = 0;
  for (std::uint32_t t = 0; t + 2 < view.index_count; t += 3) {
    const float* c[3];
    // Colours are four floats per vertex, hence the stride of 4; the fourth is not compared.
    for (int k = 0; k < 3; ++k) c[k] = view.colors + 4 * view.indices[t + k];
    // True only when all three corners have exactly this colour, so a triangle blending red into
    // white counts as other.
    auto is = [&](float r, float g, float b) {
      for (int k = 0; k < 3; ++k)
        if (c[k][0] != r || c[k][1] != g || c[k][2] != b) return false;
      return true;
    };
    if (is(1, 0, 0)) {
      ++red;
    } else if (is(1, 1, 1)) {
      ++white;
      for (int k = 1; k < 3; ++k)
        parent[root(same[view.indices[t + k]])] = root(same[view.indices[t]]);
    } else {
      ++other;
    }
  }
  EXPECT_GT(red, 0u);
  EXPECT_GT(white, 0u);
  EXPECT_EQ(other, 0u);
  std::set<std::uint32_t> pips;
  // Green alone tells white (1, 1, 1) from red (1, 0, 0), which holds because other is expected to
  // be 0. Two pips sharing a corner would lower the count below 21, and a pip split into separate
  // patches would raise it.
  for (std::uint32_t t = 0; t + 2 < view.index_count; t += 3)
    if (view.colors[4 * view.indices[t] + 1] == 1) pips.insert(root(same[view.indices[t]]));
  EXPECT_EQ(pips.size(), 21u);
  orvalinth_close(scene);
}

}  // namespace
