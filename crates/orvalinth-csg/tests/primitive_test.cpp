/*
 * Checks the primitive builders against answers worked out by hand: closed-form volumes, exact
 * triangle counts, bounding boxes and clamped segment counts. Most tests walk a table of cases and
 * name the current one with SCOPED_TRACE, so a failure tells which row broke. Solids with a centre
 * that sees their whole surface go through one shared check of closure, winding and normals, used
 * for plain primitives, polyhedra and transformed spheres alike. The tables are tied to the
 * argument order of the builders and to how they clamp degenerate sizes.
 */
#include "orvalinth_csg/primitive.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;
using namespace orvalinth_csg::primitive;

const Frame world{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

std::size_t triangles(const Mesh& m) { return m.indices.size() / 3; }

// Closed once equal positions are merged, and every stored normal agrees with its triangle's
// winding and points away from the solid's centre (the primitives here are star-shaped).
void expect_closed_and_outward(Mesh mesh, const Vec3& centre) {
  // Welding works on a copy because the loop below needs the normals and indices as the builder
  // stored them.
  Mesh welded = mesh;
  welded.weld_positions(1e-9);
  EXPECT_EQ(welded.unpaired_edge_count(), 0u);
  // A closed mesh wound inward has a negative signed volume, so this catches a solid that is
  // consistently inside out.
  EXPECT_GT(mesh.signed_volume(), 0);
  for (std::size_t t = 0; t < triangles(mesh); ++t) {
    auto [a, b, c] = mesh.triangle(t);
    Vec3 face = (b - a).cross(c - a);
    // The cross product is twice the triangle's area; near zero its direction is only rounding
    // noise.
    if (face.length() < 1e-9) continue;  // a sliver at a pole
    const Vec3& n = mesh.normals[mesh.indices[3 * t]];
    EXPECT_GT(face.dot(n), 0) << "triangle " << t;
    EXPECT_GT(n.dot((a + b + c) / 3 - centre), 0) << "triangle " << t;
  }
}

TEST(Frame, FromAxis) {
  struct Case {
    Vec3 axis;
    Frame expected;
  };
  // Expected frames read origin, x, y, z. The zero axis gives the same frame as +z, and {0, 2, 0}
  // shows that z comes out normalised.
  const Case cases[] = {
      {{0, 0, 0}, {{}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
      {{0, 0, 5}, {{}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
      {{1, 0, 0}, {{}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}}},
      {{0, 2, 0}, {{}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(orvalinth::math::debug(c.axis));
    Frame f = Frame::from_axis({}, c.axis);
    EXPECT_EQ(f, c.expected);
    // With unit, pairwise square axes the triple product is +1 only for a right-handed frame; a
    // mirrored one gives -1.
    EXPECT_NEAR(f.x.cross(f.y).dot(f.z), 1.0, 1e-15);
  }
}

TEST(Primitives, ClosedOutwardWithExpectedVolumes) {
  const double pi = std::numbers::pi;
  struct Case {
    const char* name;
    Mesh mesh;
    Vec3 centre;
    double volume;
    double tolerance;
  };
  const Frame placed = Frame::from_axis({1, 2, 3}, {1, 1, 1});
  const double n = 64;
  // The 64-gon is 64 triangles of area sin(2 pi / 64) / 2, about 3.1365 against pi. Using it
  // instead of pi lets the faceted cylinder, frustum and cone be compared to rounding error.
  const double polygon = 0.5 * n * std::sin(2 * pi / n);  // unit 64-gon area
  // The wedge is a trapezoid of sides 2 and 1, so (2 + 1) / 2 = 1.5; a top of 5 is cut back to 2
  // and gives the box. The cone's value is a full height of 2 over a base of radius 1. Sphere and
  // torus compare with the smooth solids, hence tolerances of 3% and 1%.
  const Case cases[] = {
      {"block", block(world, 1, 2, 3), {0.5, 1, 1.5}, 6, 1e-12},
      {"placed block", block(placed, 2, 2, 2), placed.at(1, 1, 1), 8, 1e-12},
      {"wedge", wedge(world, 2, 1, 1, 1), {1, 0.5, 0.4}, 1.5, 1e-12},
      {"wedge clamped to a box", wedge(world, 2, 1, 1, 5), {1, 0.5, 0.5}, 2, 1e-12},
      {"cylinder", cylinder(placed, 64, 2, 1), placed.at(0, 0, 1), 2 * polygon, 1e-12},
      {"frustum", frustum(world, 64, 3, 2, 1), {0, 0, 1}, polygon * 3 * (4 + 2 + 1) / 3, 1e-11},
      {"cone to a point", cone(world, 64, 2, 1, pi / 4), {0, 0, 0.5}, polygon * 2 / 3, 1e-12},
      {"sphere", sphere({1, 1, 1}, 48, 2), {1, 1, 1}, 4.0 / 3 * pi * 8, 0.03 * 4.0 / 3 * pi * 8},
      {"torus", torus(world, 48, 3, 1), {0, 0, 0}, 2 * pi * pi * 3, 0.01 * 2 * pi * pi * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Normals on the inner side of a torus point towards its centre, so the outward check would
    // fail on a correct mesh; only closure is tested.
    if (std::string(c.name) != "torus") {
      expect_closed_and_outward(c.mesh, c.centre);
    } else {
      Mesh welded = c.mesh;
      welded.weld_positions(1e-9);
      EXPECT_EQ(welded.unpaired_edge_count(), 0u);
    }
    EXPECT_NEAR(c.mesh.signed_volume(), c.volume, c.tolerance);
  }
}

TEST(Primitives, TriangleCounts) {
  struct Case {
    const char* name;
    Mesh mesh;
    std::size_t triangles;
  };
  // Collapsed triangles are left out. A pointed frustum has one side and one base triangle per
  // segment, 10 + 10 = 20. A wedge whose top shrinks to a line loses two top triangles and one on
  // each of two sides, 12 - 4 = 8.
  const Case cases[] = {
      {"flat block keeps only bottom and top", block(world, 1, 1, 0), 4},
      {"pointed frustum", frustum(world, 10, 1, 1, 0), 20},
      {"cone meeting its apex early", cone(world, 10, 2, 1, std::numbers::pi / 3), 20},
      // Only the north pole's second triangles vanish; sin(pi) is not quite 0.
      {"sphere of 2 segments uses 3 and 2 rings", sphere({}, 2, 1), 3 * 2 * 2 - 3},
      {"sphere of 48 segments has 24 rings", sphere({}, 48, 1), 48 * 24 * 2 - 48},
      {"torus of 3 segments", torus(world, 3, 2, 1), 18},
      {"wedge with a line for its top", wedge(world, 1, 1, 1, -1), 8},
      {"wedge with a negative x extent", wedge(world, -1, 1, 1, 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(triangles(c.mesh), c.triangles);
  }
}

TEST(Primitives, HalfSpaceSpansBelowThePlane) {
  for (bool flip : {false, true}) {
    SCOPED_TRACE(flip);
    // The last argument is half the width: the slab spans -1 to 1 in x and y and is 2 deep, so its
    // volume is 8. Flipping moves it to the other side of the plane.
    Mesh m = half_space(world, flip, 1);
    orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(m.positions.at(0));
    for (const Vec3& p : m.positions) box.add(p);
    EXPECT_EQ(box.min, (Vec3{-1, -1, flip ? 0.0 : -2.0}));
    EXPECT_EQ(box.max, (Vec3{1, 1, flip ? 2.0 : 0.0}));
    EXPECT_NEAR(m.signed_volume(), 8, 1e-12);
  }
}

TEST(Primitives, BoxedHalfSpaceCutsTheBox) {
  // The box 0..2 cube, cut by the plane z = 0.5: below it 2 x 2 x 0.5 remains.
  Mesh m = boxed_half_space({{0, 0, 0.5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, false, {0, 0, 0}, 2, 2, 2);
  EXPECT_NEAR(m.signed_volume(), 2, 1e-12);
  // The flipped half space keeps the rest of the cube, 2 x 2 x 1.5 = 6.
  Mesh above = boxed_half_space({{0, 0, 0.5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, true, {0, 0, 0}, 2, 2, 2);
  EXPECT_NEAR(above.signed_volume(), 6, 1e-12);
}

TEST(Primitives, PolyhedronFansAndOrdersFaces) {
  const std::vector<Vec3> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}};
  // A square pyramid listed clockwise seen from outside (OpenSCAD's order).
  const std::vector<std::vector<std::uint32_t>> clockwise = {
      {0, 1, 2, 3}, {4, 1, 0}, {4, 2, 1}, {4, 3, 2}, {4, 0, 3}};
  // With false the clockwise faces are turned round to wind outward; with true they are taken as
  // listed, which gives the negative volume below. The square base fans into two triangles, plus
  // four sides, making 6.
  Mesh m = polyhedron(points, clockwise, false);
  EXPECT_EQ(triangles(m), 6u);
  expect_closed_and_outward(m, {0.5, 0.5, 0.25});
  EXPECT_NEAR(m.signed_volume(), 1.0 / 3, 1e-12);
  EXPECT_NEAR(polyhedron(points, clockwise, true).signed_volume(), -1.0 / 3, 1e-12);
  // Indices beyond the points drop only their fan triangles; short faces give nothing.
  EXPECT_EQ(triangles(polyhedron(points, {{0, 1, 9, 2}, {0, 1}}, false)), 0u);
  // The fan starts at the first index: (0, 1, 2) stays, while (0, 2, 9) and (0, 9, 3) use the
  // missing point 9.
  EXPECT_EQ(triangles(polyhedron(points, {{0, 1, 2, 9, 3}, {0, 1}}, false)), 1u);
}

// Mirrors and non-uniform scales keep the solid outward: normals map by the cofactor of the
// linear part, with the winding swapped when the map mirrors.
TEST(Transformed, KeepsNormalsOutward) {
  struct Case {
    const char* name;
    // Images of the x, y and z axes, three numbers each, then the translation.
    std::array<double, 12> map;
  };
  const Case cases[] = {
      {"mirror in x", {-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
      {"mirror in z, moved", {1, 0, 0, 0, 1, 0, 0, 0, -1, 5, 6, 7}},
      {"stretched", {4, 0, 0, 0, 1, 0, 0, 0, 0.25, 0, 0, 0}},
      {"sheared", {1, 0, 0, 2, 1, 0, 0, 0, 1, 0, 0, 0}},
      {"stretched mirror", {0, 3, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}},
  };
  const Mesh source = sphere({1, 0, 0}, 16, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m = transformed(source, c.map);
    const Vec3 x{c.map[0], c.map[1], c.map[2]}, y{c.map[3], c.map[4], c.map[5]}, z{c.map[6], c.map[7], c.map[8]};
    // The source sphere is centred at (1, 0, 0), so its centre maps to the image of x plus the
    // translation.
    const Vec3 centre = x * 1 + Vec3{c.map[9], c.map[10], c.map[11]};
    expect_closed_and_outward(m, centre);
    // Volume scales by the determinant's size: the stretched mirror has determinant -3 and triples
    // it. The absolute value is right because the swapped winding keeps the volume positive.
    EXPECT_NEAR(m.signed_volume(), source.signed_volume() * std::fabs(x.dot(y.cross(z))), 1e-9);
    EXPECT_EQ(m.positions.size(), source.positions.size());
  }
  // The mirror swaps the last two indices of every triangle.
  Mesh mirrored = transformed(source, cases[0].map);
  ASSERT_EQ(mirrored.indices.size(), source.indices.size());
  for (std::size_t i = 0; i < source.indices.size(); i += 3) {
    EXPECT_EQ(mirrored.indices[i], source.indices[i]);
    EXPECT_EQ(mirrored.indices[i + 1], source.indices[i + 2]);
  }
}

TEST(Primitives, SegmentCountsFromFilesAreBounded) {
  struct Case {
    RoundShape shape;
    std::uint64_t largest;  // the largest count within the bound
  };
  // A frustum takes four triangles per segment, but a sphere grows as n squared and a torus as 2 n
  // squared: 1024 x 1024 = 1048576 and 2 x 724 x 724 = 1048352.
  for (const Case& c : {Case{RoundShape::frustum, max_primitive_triangles / 4}, Case{RoundShape::sphere, 1024},
                        Case{RoundShape::torus, 724}}) {
    SCOPED_TRACE(static_cast<int>(c.shape));
    std::vector<std::string> notes;
    // Raising a count to the minimum of 3 leaves no note; only lowering one does.
    EXPECT_EQ(bounded_segments(c.shape, 1, &notes), 3u);
    EXPECT_EQ(bounded_segments(c.shape, 100, &notes), 100u);
    EXPECT_EQ(bounded_segments(c.shape, c.largest, &notes), c.largest);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(bounded_segments(c.shape, c.largest + 1, &notes), c.largest);
    EXPECT_EQ(bounded_segments(c.shape, 1'000'000'000'000, &notes), c.largest);
    EXPECT_EQ(bounded_segments(c.shape, UINT64_MAX, nullptr), c.largest);
    // One note each from the two clamped calls that passed a list; the call with a null list still
    // clamps.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[1].find("1000000000000 segments"), std::string::npos) << notes[1];
  }
  // A circle of 1e12 segments from a file ends as a bounded cylinder with its note.
  std::vector<std::string> notes;
  Mesh huge = cylinder(world, 1'000'000'000'000, 1, 1, &notes);
  EXPECT_EQ(notes.size(), 1u);
  EXPECT_EQ(triangles(huge), max_primitive_triangles);
}

}  // namespace
