#include "orvalinth_dravelmont/vertex_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include "boolean_stage_fixtures.hpp"

namespace {

using namespace boolean_stage_fixtures;
constexpr double tol = 1e-3;
constexpr double eps = tol * 1e-4;

Corner corner(const Vec3& at, std::optional<std::uint32_t> id = std::nullopt,
              std::optional<FaceTag> cut = std::nullopt) {
  return Corner{id, at, cut};
}

Polygon fragment(std::uint8_t solid, std::uint32_t face, std::vector<Corner> corners) {
  Polygon p;
  p.corners = std::move(corners);
  p.solid = solid;
  p.face = face;
  return p;
}

// Welds hand-made fragments of the first of two boxes (no coincidence, no locators).
struct Hand {
  TrimmedBrep a = box(10), b = box(10, {20, 0, 0});
  Coincidence coincidence;
  FaceTriangles triangles = face_triangles(polygons_of(a, 0, "the first solid", true, tol)->polygons,
                                           polygons_of(b, 1, "the second solid", true, tol)->polygons);

  Welded weld(std::vector<Polygon> kept, const TrimmedBrep* first = nullptr) {
    FaceGeometry geometry({first ? first : &a, &b}, coincidence, triangles, tol);
    const Groups groups = group_fragments(std::move(kept));
    std::vector<FaceKey> keys;
    for (const auto& entry : groups) keys.push_back(entry.first);
    return weld_rings(groups, keys, geometry, {nullptr, nullptr}, eps);
  }
};

TEST(VertexPool, SharedMeshVertexWeldsThroughItsId) {
  Hand h;
  // Both fragments use mesh vertex 7, the second at a position 10 eps away (clipping moved it).
  const Welded w = h.weld({fragment(0, 0, {corner({0, 0, 0}, 7), corner({1, 0, 0}, 8), corner({0, 1, 0})}),
                           fragment(0, 1, {corner({10 * eps, 0, 0}, 7), corner({0, 0, 1}), corner({0, 1, 1})})});
  ASSERT_EQ(w.rings.size(), 2u);
  const Ring& first = w.rings.at({0, 0, false})[0];
  const Ring& second = w.rings.at({0, 1, false})[0];
  EXPECT_EQ(first[0], second[0]);
  EXPECT_EQ(w.pool.positions.size(), 5u);
  EXPECT_TRUE(w.mesh_vertices[0].contains(first[0]));
  EXPECT_FALSE(w.mesh_vertices[0].contains(first[2]));
  EXPECT_TRUE(w.mesh_vertices[1].empty());
  // The vertex lies on both faces, in the order met.
  EXPECT_EQ(w.faces.at(first[0]), (std::vector<FaceTag>{{0, 0}, {0, 1}}));
}

TEST(VertexPool, NearestCandidateAndMergesByPinning) {
  // Two pool vertices 1.5 eps apart, then a corner 0.7 eps from the first and 0.8 eps from the
  // second: it takes the first, and the two are merged afterwards unless both are pinned.
  const Vec3 p{0, 0, 0}, q{1.5 * eps, 0, 0}, c{0.7 * eps, 0, 0};
  const struct {
    const char* name;
    std::optional<std::uint32_t> id_p, id_q;
    std::size_t distinct;   // distinct pool vertices used by the rings
    std::size_t survivor;   // which of p (0) and q (1) the third corner ends on
  } cases[] = {
      {"neither pinned: the smaller index", std::nullopt, std::nullopt, 1, 0},
      {"second pinned: into the pinned one", std::nullopt, 5, 1, 1},
      {"both pinned: never merged", 4, 5, 2, 0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Hand h;
    const Welded w = h.weld({fragment(0, 0, {corner(p, t.id_p), corner({1, 0, 0}), corner({1, 1, 0})}),
                             fragment(0, 1, {corner(q, t.id_q), corner({2, 0, 0}), corner({2, 1, 0})}),
                             fragment(0, 2, {corner(c), corner({3, 0, 0}), corner({3, 1, 0})})});
    ASSERT_EQ(w.pool.merges.size(), 1u);
    EXPECT_EQ(w.pool.merges[0], (std::pair<PoolIndex, PoolIndex>{0, 3}));
    const PoolIndex at_p = w.rings.at({0, 0, false})[0][0], at_q = w.rings.at({0, 1, false})[0][0];
    const PoolIndex at_c = w.rings.at({0, 2, false})[0][0];
    EXPECT_EQ(at_p == at_q ? 1u : 2u, t.distinct);
    EXPECT_EQ(at_c, t.survivor == 0 ? at_p : at_q);
    // Merged lists gather every face of the merged vertices.
    EXPECT_EQ(w.faces.at(at_c).size(), t.distinct == 1 ? 3u : 2u);
  }
}

TEST(VertexPool, CutCornerGainsTheCuttingFaceWhenOnIt) {
  // The second box's wall x = 15 made a corner of a fragment of the first box.
  Hand h;
  const FaceTag wall{1, plane_face(h.b, {-1, 0, 0})};
  const FaceTag own{0, plane_face(h.a, {1, 0, 0})};
  const struct {
    const char* name;
    Vec3 at;
    std::optional<std::uint32_t> id;
    FaceTag cut;
    bool gains;
  } cases[] = {
      {"split corner on the wall", {15, 0, 0}, std::nullopt, wall, true},
      // Off an axis-aligned wall by more than the tolerance is also outside its grown box.
      {"split corner 1.5 tolerances off", {15 - 1.5 * tol, 0, 0}, std::nullopt, wall, false},
      {"split corner 0.9 tolerances off", {15 - 0.9 * tol, 0, 0}, std::nullopt, wall, true},
      {"mesh corner half a tolerance off", {15 - 0.5 * tol, 0, 0}, 9, wall, true},
      {"beside the wall's box", {15, 7, 0}, std::nullopt, wall, false},
      {"a face of its own solid", {5, 0, 0}, std::nullopt, own, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t back = plane_face(h.a, {-1, 0, 0});
    const Welded w =
        h.weld({fragment(0, back, {Corner{c.id, c.at, c.cut}, corner({1, 0, 0}, 1), corner({1, 1, 0}, 2)})});
    const std::vector<FaceTag>& list = w.faces.at(w.rings.at({0, back, false})[0][0]);
    EXPECT_EQ(std::find(list.begin(), list.end(), c.cut) != list.end(), c.gains);
  }
}

TEST(VertexPool, MergedFaceListsFollowTheOldIndices) {
  // Five vertices 0.9 eps round a centre, farther than eps from each other, each on its own face;
  // a split corner near the centre finds all five and they merge into one. The merged list holds
  // their faces in the order of their pool indices, whatever order the map holds them in.
  Hand h;
  std::vector<Polygon> kept;
  std::vector<FaceTag> want;
  for (std::uint32_t k = 0; k < 5; ++k) {
    const double angle = 2 * std::numbers::pi * k / 5;
    const Vec3 at{0.9 * eps * std::cos(angle), 0.9 * eps * std::sin(angle), 0};
    kept.push_back(fragment(0, k, {corner(at), corner({1, 0, 0}), corner({1, 1, 0})}));
    want.push_back({0, k});
  }
  // Nearest the first vertex, so its face follows the first vertex's own.
  kept.push_back(fragment(0, 5, {corner({0.05 * eps, 0, 0}), corner({2, 0, 0}), corner({2, 1, 0})}));
  want.insert(want.begin() + 1, FaceTag{0, 5});
  for (int run = 0; run < 3; ++run) {
    const Welded w = h.weld(kept);
    EXPECT_EQ(w.pool.merges.size(), 4u);
    EXPECT_EQ(w.faces.at(0), want);
  }
}

TEST(VertexPool, RingsCloseAndCollapse) {
  Hand h;
  const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{1, 1, 0};
  const Welded w = h.weld({
      fragment(0, 0, {corner(a), corner(b), corner(c), corner(a)}),  // (a, b, c, a) -> (a, b, c)
      fragment(0, 1, {corner(a), corner(b), corner(b + Vec3{eps / 2, 0, 0})}),  // two vertices only
  });
  ASSERT_EQ(w.rings.size(), 1u);
  EXPECT_EQ(w.rings.at({0, 0, false}), (std::vector<Ring>{{0, 1, 2}}));
  EXPECT_FALSE(w.rings.contains({0, 1, false}));
}

TEST(VertexPool, SeamKeepsBothSidesOfACylinderApart) {
  // Two mesh corners of the side face on either side of the seam, 2e-8 apart (within eps): their
  // first parameters differ by almost a whole turn, so they stay two vertices; on one side of the
  // seam they weld.
  Hand h;
  const TrimmedBrep cylinder = *primitive::cylinder(5, 10);
  std::uint32_t side = 0;
  for (std::uint32_t f = 0; f < cylinder.faces.size(); ++f)
    if (std::holds_alternative<geo::Cylinder>(*cylinder.surfaces[*cylinder.faces[f].surface])) side = f;
  const double d = 2e-9, pi = std::numbers::pi;
  auto at = [](double u) { return Vec3{5 * std::cos(u), 5 * std::sin(u), 3}; };
  const struct {
    const char* name;
    double u1, u2;
    bool welded;
  } cases[] = {{"across the seam", pi - d, -pi + d, false}, {"same side", pi - d, pi - 3 * d, true}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    ASSERT_LE(at(t.u1).distance(at(t.u2)), eps);
    const Welded w = h.weld({fragment(0, side, {corner(at(t.u1), 1), corner({0, 0, 0}, 2), corner({0, 0, 9}, 3)}),
                             fragment(0, side, {corner(at(t.u2), 4), corner({1, 0, 0}, 5), corner({1, 0, 9}, 6)})},
                            &cylinder);
    const auto& rings = w.rings.at({0, side, false});
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_EQ(rings[0][0] == rings[1][0], t.welded);
    EXPECT_EQ(w.pool.seams[rings[0][0]].size(), 1u);
  }
}

// Through the pipeline: box less box.
class PoolOfCut : public ::testing::Test {
 protected:
  void SetUp() override {
    s = stage(box(10), box(10, {5, 5, 0}), BooleanOp::cut);
    auto got = s->set_up();
    ASSERT_TRUE(got) << got.error().message();
    setup = std::make_unique<FaceSetup>(std::move(*got));
  }
  // The pool vertex at p (within eps); fails the test when there is none.
  PoolIndex at(const Vec3& p) const {
    const auto& pos = setup->welded.pool.positions;
    for (PoolIndex v = 0; v < pos.size(); ++v)
      if (pos[v].distance(p) <= eps && setup->welded.faces.contains(v)) return v;
    ADD_FAILURE() << "no pool vertex at " << orvalinth::math::debug(p);
    return 0;
  }
  bool lists(const VertexFaces& map, PoolIndex v, FaceTag f) const {
    const auto it = map.find(v);
    return it != map.end() && std::find(it->second.begin(), it->second.end(), f) != it->second.end();
  }
  std::unique_ptr<Staged> s;
  std::unique_ptr<FaceSetup> setup;
};

TEST_F(PoolOfCut, RingsIndexThePoolAndCrossingVerticesLieOnTheirFaces) {
  const Welded& w = setup->welded;
  for (const auto& [key, rings] : w.rings)
    for (const Ring& r : rings) {
      ASSERT_GE(r.size(), 3u);
      for (std::size_t i = 0; i < r.size(); ++i) {
        ASSERT_LT(r[i], w.pool.positions.size());
        EXPECT_NE(r[i], r[(i + 1) % r.size()]);
      }
    }
  std::size_t crossing = 0;
  for (const auto& [v, list] : w.faces) {
    if (!on_both_solids(list)) continue;
    ++crossing;
    for (const FaceTag& f : list) {
      const TrimmedBrep& solid = f.solid == 0 ? s->a : s->b;
      const auto& plane = std::get<geo::Plane>(*solid.surfaces[*solid.faces[f.face].surface]);
      EXPECT_LE(std::fabs(plane.frame.z.dot(w.pool.positions[v] - plane.frame.origin)), tol);
    }
  }
  EXPECT_GT(crossing, 0u);
}

TEST_F(PoolOfCut, EdgeCrossingVertexListsBothSolidsAndWidensToTheCoplanarTop) {
  // The first box's top edge y = 5 crosses the second box's wall x = 0 at (0, 5, 5).
  const PoolIndex v = at({0, 5, 5});
  const FaceTag a_y5{0, plane_face(s->a, {0, 1, 0})}, a_z5{0, plane_face(s->a, {0, 0, 1})};
  const FaceTag b_x0{1, plane_face(s->b, {-1, 0, 0})}, b_z5{1, plane_face(s->b, {0, 0, 1})};
  const VertexFaces& faces = setup->welded.faces;
  EXPECT_TRUE(lists(faces, v, a_y5));
  EXPECT_TRUE(lists(faces, v, a_z5));
  EXPECT_TRUE(lists(faces, v, b_x0));
  // The second box's top, cut away with the first box's, is a neighbour of its wall through
  // which the vertex passes: listed in the widened map only.
  EXPECT_FALSE(lists(faces, v, b_z5));
  EXPECT_TRUE(lists(setup->wide_faces, v, b_z5));
  // Used by the rings of the first box's side and top and of the second box's wall.
  EXPECT_EQ(setup->vertex_uses.at(v), 3u);
  // Not the end of an input edge; the first box's corner (-5, -5, 5) is.
  EXPECT_FALSE(setup->corners.contains(v));
  EXPECT_TRUE(setup->corners.contains(at({-5, -5, 5})));
}

// Touching solids: a join where they meet without any face cut is refused; one where faces are cut
// away is not; a split never checks.
TEST(TouchingSolids, RefusedWhereNoFaceAroundIsCut) {
  const struct {
    const char* name;
    Vec3 centre;
    BooleanOp op;
    bool refused;
  } cases[] = {
      {"join at a corner", {10, 10, 10}, BooleanOp::join, true},
      {"join along an edge", {10, 10, 0}, BooleanOp::join, true},
      {"join along a face", {10, 0, 0}, BooleanOp::join, false},
      {"cut at a corner", {10, 10, 10}, BooleanOp::cut, false},
      {"join apart", {10.5, 10.5, 10.5}, BooleanOp::join, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = stage(box(10), box(10, c.centre), c.op);
    const auto got = s->set_up();
    EXPECT_EQ(!got, c.refused);
    if (!got) {
      EXPECT_EQ(got.error().message(), "the join would touch itself along an edge (a non-manifold solid)");
    }
  }
}

TEST(TouchingSolids, CylindersTangentAlongALine) {
  // Side by side, touching along the line x = 5, y = 0, where a mesh column of each lies.
  const auto s =
      stage(*primitive::cylinder(5, 20), moved(primitive::cylinder(5, 20), {10, 0, 0}), BooleanOp::join);
  const auto got = s->set_up();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "the join would touch itself along an edge (a non-manifold solid)");
}

TEST(TouchingSolids, MeshCornerOnTheOtherSolidsFaceGainsItWithinEpsOnly) {
  // The second box stands against the first box's face x = 5, or half a tolerance off it.
  const struct {
    const char* name;
    double gap;
    bool gains;
  } cases[] = {{"touching", 0, true}, {"half a tolerance off", 0.5 * tol, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = stage(box(10), box(10, {10 + c.gap, 0, 0}), BooleanOp::join);
    auto got = s->set_up();
    ASSERT_TRUE(got);
    const FaceTag wall{1, plane_face(s->b, {-1, 0, 0})};
    // The first box's corner (5, 5, 5) away from the second box's corners: use a mesh vertex of
    // the first box inside the wall, if the mesh has one, else its corner.
    bool found = false;
    for (const auto& [v, list] : got->welded.faces) {
      const Vec3& p = got->welded.pool.positions[v];
      if (!got->welded.mesh_vertices[0].contains(v) || std::fabs(p.x - 5) > 1e-12) continue;
      found = true;
      EXPECT_EQ(std::find(list.begin(), list.end(), wall) != list.end(), c.gains) << orvalinth::math::debug(p);
    }
    EXPECT_TRUE(found);
  }
}

TEST(CoincidentRegions, VertexOnACoincidentCylinderGainsTheRegionsFaces) {
  // Stacked cylinders on one axis: their sides coincide over z 10..20. A vertex of the first
  // side there lying on the exact surface lies on the second side too, also where the second
  // solid's bottom cut the first side (a cut corner, which the locator does not look at); vertices
  // on the chords between mesh columns stand off the surface and gain nothing.
  const auto s = stage(*primitive::cylinder(5, 20), moved(primitive::cylinder(5, 20), {0, 0, 10}), BooleanOp::join);
  auto got = s->set_up();
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_FALSE(s->coincidence.pairs.empty());
  const FaceTag first_side = s->coincidence.pairs[0].first, second_side = s->coincidence.pairs[0].second;
  std::size_t on_both = 0;
  for (const auto& [v, list] : got->welded.faces) {
    const Vec3& p = got->welded.pool.positions[v];
    const bool has_first = std::find(list.begin(), list.end(), first_side) != list.end();
    if (!has_first || p.z < 9.5 || p.z > 20.5 || std::fabs(std::hypot(p.x, p.y) - 5) > 1e-9) continue;
    ++on_both;
    EXPECT_NE(std::find(list.begin(), list.end(), second_side), list.end()) << orvalinth::math::debug(p);
  }
  EXPECT_GT(on_both, 0u);
}

}  // namespace

namespace {

// Lists of a hash map in index order, for comparing two runs.
std::map<PoolIndex, std::vector<FaceTag>> ordered(const VertexFaces& map) { return {map.begin(), map.end()}; }

TEST(CountVertexUses, EachKeyCountsAVertexOnceWithDenseOrSparseIndices) {
  // The number of keys whose rings hold each vertex, against a set per key; a vertex repeated in
  // one ring or in two rings of one key counts once. Indices packed from 0 and indices far apart
  // (the two ways of counting), and keys with no rings.
  const auto brute = [](const FaceRings& rings) {
    std::map<PoolIndex, std::uint32_t> out;
    for (const auto& [key, list] : rings) {
      std::set<PoolIndex> own;
      for (const Ring& r : list) own.insert(r.begin(), r.end());
      for (PoolIndex v : own) ++out[v];
    }
    return out;
  };
  const PoolIndex far = PoolIndex{1} << 40;
  const std::vector<FaceRings> cases = {
      {},
      {{FaceKey{0, 1, false}, {}}},
      {{FaceKey{0, 1, false}, {{0, 1, 2, 1}, {2, 3, 0}}},
       {FaceKey{0, 2, true}, {{2, 4, 5}}},
       {FaceKey{1, 0, false}, {{5, 0, 6}, {6, 7, 8}}},
       {FaceKey{1, 3, false}, {}}},
      {{FaceKey{0, 1, false}, {{3, far, 7}}}, {FaceKey{1, 2, false}, {{far, 7, 9}, {9, 3, far}}}},
  };
  for (const FaceRings& rings : cases) {
    const auto got = count_vertex_uses(rings);
    using Uses = std::map<PoolIndex, std::uint32_t>;
    EXPECT_EQ(Uses(got.begin(), got.end()), brute(rings));
  }
}

TEST(FaceSetupRuns, TwoRunsGiveTheSameStage) {
  // Every hash table draws a fresh seed, so the two runs walk their tables in different orders.
  const auto s = stage(moved(primitive::cuboid(100, 100, 50), {50, 50, 25}),
                       moved(primitive::cylinder(20, 70), {50, 50, -10}), BooleanOp::cut);
  auto one = s->set_up();
  auto two = s->set_up();
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->keys, two->keys);
  EXPECT_EQ(one->welded.pool.positions, two->welded.pool.positions);
  EXPECT_EQ(one->welded.rings, two->welded.rings);
  EXPECT_EQ(ordered(one->welded.faces), ordered(two->welded.faces));
  EXPECT_EQ(ordered(one->wide_faces), ordered(two->wide_faces));
  for (int k = 0; k < 2; ++k)
    EXPECT_EQ(std::set<PoolIndex>(one->welded.mesh_vertices[k].begin(), one->welded.mesh_vertices[k].end()),
              std::set<PoolIndex>(two->welded.mesh_vertices[k].begin(), two->welded.mesh_vertices[k].end()));
  using Uses = std::map<PoolIndex, std::uint32_t>;
  EXPECT_EQ(Uses(one->vertex_uses.begin(), one->vertex_uses.end()),
            Uses(two->vertex_uses.begin(), two->vertex_uses.end()));
  EXPECT_EQ(std::set<PoolIndex>(one->corners.begin(), one->corners.end()),
            std::set<PoolIndex>(two->corners.begin(), two->corners.end()));
}

TEST(FaceSetupRuns, DamagedFragmentsAreCarriedWithoutFault) {
  // Fragments naming faces past their solid, corners that are not numbers, cut tags naming faces
  // that do not exist: the stage passes them over or keeps them as they are.
  const auto s = stage(box(10), box(10, {5, 5, 0}), BooleanOp::join);
  const double nan = std::nan("");
  std::vector<Polygon> kept = s->clipped->kept;
  kept.push_back(fragment(0, 1000, {corner({0, 0, 0}, 3), corner({1, 0, 0}), corner({0, 1, 0})}));
  kept.push_back(fragment(1, 2, {corner({nan, 0, 0}, 1u << 31, FaceTag{0, 77}), corner({1, nan, 0}, std::nullopt,
                                                                                     FaceTag{0, 1}),
                                 corner({1e308, -1e308, 0}), corner({0, 0, nan})}));
  const auto got = set_up_faces(s->input(), std::move(kept));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(std::binary_search(got->keys.begin(), got->keys.end(), FaceKey{0, 1000, false}));
  EXPECT_FALSE(got->whole_faces.contains({0, 1000}));
}

}  // namespace
