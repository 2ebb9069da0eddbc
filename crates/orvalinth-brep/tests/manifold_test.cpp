#include "orvalinth_brep/manifold.hpp"

#include <gtest/gtest.h>

#include "brep_fixtures.hpp"

namespace {

using namespace brep_fixtures;
using orvalinth_brep::manifold::Counts;

Counts counts(std::uint64_t f, std::uint64_t e, std::uint64_t v, std::uint64_t b, std::uint64_t c, std::uint64_t p) {
  return {f, e, v, b, c, p};
}

TrimmedBrep whole_surface(geo::Surface s) {
  TrimmedBrep b;
  b.surfaces.push_back(std::move(s));
  b.faces.push_back(TrimmedFace{0, {}, false});
  return b;
}

TrimmedBrep two_boxes_sharing(bool edge) {
  auto v = cube_vertices(1.0);
  // The second cube sits diagonally: sharing the vertical edge x = y = 1 or only the corner (1, 1, 1).
  Vec3 at = edge ? Vec3{1, 1, 0} : Vec3{1, 1, 1};
  auto w = cube_vertices(1.0, at);
  v.insert(v.end(), w.begin(), w.end());
  auto faces = cube_faces();
  auto more = cube_faces(8);
  // Point the second cube's shared vertices at the first cube's indices so that they share ids.
  for (auto& f : more)
    for (int& i : f) {
      if (edge && i == 8) i = 3;       // (1, 1, 0)
      if (edge && i == 12) i = 7;      // (1, 1, 1)
      if (!edge && i == 8) i = 7;      // (1, 1, 1)
    }
  faces.insert(faces.end(), more.begin(), more.end());
  return polyhedron(v, faces);
}

TEST(Manifold, CountsOfTestBodies) {
  TrimmedBrep open_box = box();
  open_box.faces.pop_back();
  TrimmedBrep no_ids = box(1.0, PolyOptions{.ids = false});
  TrimmedBrep pcurves_only = box(1.0, PolyOptions{.points = false, .curves = false});

  const struct {
    const char* name;
    TrimmedBrep body;
    Counts expected;
  } cases[] = {
      {"empty", TrimmedBrep{}, counts(0, 0, 0, 0, 0, 0)},
      {"box", box(), counts(6, 12, 8, 0, 0, 0)},
      {"box from pcurves", pcurves_only, counts(6, 12, 8, 0, 0, 0)},
      {"open box", open_box, counts(5, 12, 8, 4, 0, 0)},
      {"box without edge ids", no_ids, counts(6, 24, 24, 24, 0, 0)},
      {"cylinder with seam", cylinder(1.0, 2.0), counts(3, 3, 2, 0, 0, 0)},
      {"sphere with poles", sphere(1.0), counts(1, 1, 2, 0, 0, 0)},
      {"torus", torus(3.0, 1.0), counts(1, 2, 1, 0, 0, 0)},
      {"trimmed patch", trimmed_patch(), counts(1, 4, 4, 4, 0, 0)},
      {"3 x 3 sheet", grid_sheet(3), counts(9, 24, 16, 12, 0, 0)},
      {"whole sphere", whole_surface(geo::Surface(geo::Sphere{geo::Frame{}, 1.0})), counts(1, 0, 0, 0, 0, 0)},
      {"whole torus", whole_surface(geo::Surface(geo::Torus{geo::Frame{}, 2.0, 1.0})), counts(1, 0, 0, 0, 0, 0)},
      {"whole plane", whole_surface(geo::Surface(geo::Plane{})), counts(1, 4, 0, 4, 0, 0)},
      {"whole cylinder", whole_surface(geo::Surface(geo::Cylinder{geo::Frame{}, 1.0})), counts(1, 2, 0, 2, 0, 0)},
      {"boxes sharing an edge", two_boxes_sharing(true), counts(12, 23, 14, 0, 1, 0)},
      {"boxes sharing a corner", two_boxes_sharing(false), counts(12, 24, 15, 0, 0, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Counts got = c.body.manifold();
    EXPECT_EQ(got.face_count, c.expected.face_count);
    EXPECT_EQ(got.edge_count, c.expected.edge_count);
    EXPECT_EQ(got.vertex_count, c.expected.vertex_count);
    EXPECT_EQ(got.boundary_edge_count, c.expected.boundary_edge_count);
    EXPECT_EQ(got.crowded_edge_count, c.expected.crowded_edge_count);
    EXPECT_EQ(got.pinch_count, c.expected.pinch_count);
  }
  EXPECT_TRUE(box().manifold().is_closed_solid());
  EXPECT_FALSE(TrimmedBrep{}.manifold().is_closed_solid());
  EXPECT_FALSE(open_box.manifold().is_closed_solid());
  EXPECT_TRUE(open_box.manifold().is_manifold());
  EXPECT_FALSE(two_boxes_sharing(true).manifold().is_manifold());
}

TEST(Manifold, AnalysisDetails) {
  auto a = two_boxes_sharing(false).analyse();
  ASSERT_EQ(a.pinch_points.size(), 1u);
  EXPECT_EQ(a.pinch_points[0], (Vec3{1, 1, 1}));
  EXPECT_EQ(a.first_new_id, 24u);

  // Trims without ids get fresh ones in use order, starting after the largest id.
  TrimmedBrep b = box();
  b.trims[0].edge.reset();
  auto fresh = b.analyse();
  EXPECT_EQ(fresh.first_new_id, 12u);
  EXPECT_EQ(fresh.uses[0].edge, std::optional<std::uint64_t>(12));
  EXPECT_EQ(fresh.boundary_edge_count, 2u);  // the fresh edge and its former partner

  // Vertices carry the first position of their class; every slot maps to one.
  auto boxa = box(2.0).analyse();
  EXPECT_EQ(boxa.slot_vertices.size(), boxa.uses.size() * 2);
  for (const auto& [known, p] : boxa.vertices) {
    EXPECT_TRUE(known);
    EXPECT_TRUE((p.x == 0 || p.x == 2) && (p.y == 0 || p.y == 2) && (p.z == 0 || p.z == 2));
  }
}

TEST(Manifold, DegenerateUsesAndBadIndices) {
  // A use without geometry becomes two lonely vertices and no edge; its loop closes over the
  // gap, so the two corners it joined become one vertex.
  TrimmedBrep b = box(1.0, PolyOptions{.points = false, .curves = false});
  b.trims[0].pcurve.reset();
  auto c = b.manifold();
  EXPECT_EQ(c.edge_count, 12u);
  EXPECT_EQ(c.boundary_edge_count, 1u);
  EXPECT_EQ(c.vertex_count, 9u);

  // trim_ends of a pcurve-only trim decide its ends; the middle still comes from the surface.
  TrimmedBrep moved = box(1.0, PolyOptions{.points = false, .curves = false});
  moved.trim_ends[0] = {Vec3{5, 5, 5}, Vec3{6, 6, 6}};
  auto m = moved.analyse();
  EXPECT_EQ(m.uses[0].start, (Vec3{5, 5, 5}));
  EXPECT_EQ(m.uses[0].end, (Vec3{6, 6, 6}));
  EXPECT_NEAR(m.uses[0].mid.distance(Vec3{0, 0.5, 0}), 0.0, 1e-12);

  // Out-of-range loop, trim and surface indices are passed over.
  TrimmedBrep bad = box();
  bad.faces[0].loops.push_back(1000);
  bad.loops[1].trims.push_back(1000);
  bad.faces.push_back(TrimmedFace{12345, {}, false});
  auto d = bad.manifold();
  EXPECT_EQ(d.face_count, 7u);
  EXPECT_EQ(d.edge_count, 12u);
  EXPECT_EQ(d.vertex_count, 8u);
}

}  // namespace
