/*
 * Tests that moving a trimmed body by a transform yields a copy whose points, curves, surfaces and
 * outward normals are the images of the originals. Most cases build a fixture or a small hand-made
 * body, call transformed, and compare the result with the transform applied directly to source
 * samples. Mirrors get extra attention because some surfaces then need their face's reversed flag
 * toggled. The last test calls the curve and surface functions directly, without a body around
 * them.
 */
#include "orvalinth_brep/transform.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brep_fixtures.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_test/near.hpp"

namespace {

using namespace brep_fixtures;
using orvalinth::math::Transform;
using orvalinth_brep::transform::transform_curve;
using orvalinth_brep::transform::transform_surface;

// The first three vectors are the images of the axes and the last is the offset, so (x, y, z) goes
// to (x, y, -z). Its determinant is -1, which makes it the orientation-reversing case.
const Transform mirror_z{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 0}};

Transform rigid_motion() {
  return Transform::from_z_and_x(Vec3{1, 2, 3}.normalized_or({0, 0, 1}), {1, -1, 0}, {5, -2, 7});
}

// The outward normal of a face at (u, v): the surface normal, negated for a reversed face.
Vec3 outward(const TrimmedBrep& b, std::size_t f, double u, double v) {
  // The face must have a surface index and that slot must be filled, since both optionals are
  // dereferenced unchecked.
  Vec3 n = b.surfaces[*b.faces[f].surface]->normal(u, v);
  n = n / n.length();
  return b.faces[f].reversed ? -n : n;
}

using orvalinth_test::expect_within;

TEST(Transformed, MovesEveryPointAndKeepsParameterData) {
  // All four transforms are meant to keep lengths and angles. The normal check below relies on
  // that: under uneven scaling, the image of a normal need not be normal to the moved surface.
  for (const Transform& t : {Transform::identity(), Transform::translation({1, 2, 3}), rigid_motion(), mirror_z}) {
    for (const TrimmedBrep& body : {box(), cylinder(1, 2), torus(3, 1), trimmed_patch()}) {
      TrimmedBrep source = body;
      // These bounds are made up, to show that the moved copy drops stored bounds instead of
      // carrying stale ones.
      source.bounds = orvalinth::math::Aabb{{0, 0, 0}, {9, 9, 9}};
      source.trim_ends[1] = {Vec3{1, 0, 0}, Vec3{0, 1, 0}};
      auto moved = source.transformed(t);
      ASSERT_TRUE(moved);
      EXPECT_FALSE(moved->bounds);
      EXPECT_EQ(moved->trims, source.trims);
      EXPECT_EQ(moved->loops, source.loops);
      EXPECT_EQ(moved->trim_ends.size(), 1u);
      expect_within(moved->trim_ends.at(1)[0], t.apply_point({1, 0, 0}), 1e-12);
      ASSERT_EQ(moved->edge_points.size(), source.edge_points.size());
      for (std::size_t i = 0; i < source.edge_points.size(); ++i)
        for (std::size_t k = 0; k < source.edge_points[i].size(); ++k)
          expect_within(moved->edge_points[i][k], t.apply_point(source.edge_points[i][k]), 1e-12);
      // Exact curves and surfaces follow their points.
      for (std::size_t i = 0; i < source.edge_curves.size(); ++i)
        for (double s : {0.1, 0.4, 0.9})
          expect_within(moved->edge_curves[i].point(s), t.apply_point(source.edge_curves[i].point(s)), 1e-9);
      for (std::size_t i = 0; i < source.surfaces.size(); ++i)
        for (double u : {0.2, 0.7})
          for (double v : {0.3, 0.6})
            expect_within(moved->surfaces[i]->point(u, v), t.apply_point(source.surfaces[i]->point(u, v)), 1e-9);
      // A mirrored body keeps outward faces: every outward normal is the image of the old one.
      for (std::size_t f = 0; f < source.faces.size(); ++f)
        expect_within(outward(*moved, f, 0.4, 0.45), t.apply_vector(outward(source, f, 0.4, 0.45)), 1e-6);
      // The size is an axis-aligned measure: only translations keep it.
      if (t.x == Transform{}.x && t.y == Transform{}.y && t.z == Transform{}.z) {
        // The reference is body, not source, because source carries the made-up bounds.
        EXPECT_NEAR(moved->extent(), body.extent(), 1e-9);
      }
    }
  }
}

TEST(Transformed, MirrorTogglesOnlyFlippingSurfaces) {
  TrimmedBrep b;
  geo::Revolution rev{geo::Curve(geo::Line{{1, 0, 0}, {1, 0, 1}}), {0, 0, 0}, {0, 0, 1}, {0, 1}, {0, 1}, {0, pi}, false};
  b.surfaces = {geo::Surface(geo::Plane{}), geo::Surface(bump_patch()), geo::Surface(rev), std::nullopt,
                geo::Surface(geo::Sphere{geo::Frame{}, 1})};
  // In order: plane, bump patch with each flag value, revolution, empty surface slot, no surface
  // index, sphere, and an index past the end. Only the bump patch and revolution faces toggle; the
  // last three odd references must neither crash nor change their flag.
  b.faces = {TrimmedFace{0, {}, false}, TrimmedFace{1, {}, false}, TrimmedFace{1, {}, true}, TrimmedFace{2, {}, false},
             TrimmedFace{3, {}, false}, TrimmedFace{std::nullopt, {}, true}, TrimmedFace{4, {}, false},
             TrimmedFace{77, {}, false}};
  auto m = b.transformed(mirror_z);
  ASSERT_TRUE(m);
  const bool expected[] = {false, true, false, true, false, true, false, false};
  for (std::size_t f = 0; f < b.faces.size(); ++f) EXPECT_EQ(m->faces[f].reversed, expected[f]) << f;
  EXPECT_FALSE(m->surfaces[3]);
  const auto& r = std::get<geo::Revolution>(*m->surfaces[2]);
  // The mirrored axis points down, so the same sweep needs negated angles: a quarter turn about +z
  // takes (1, 0, h) to (0, 1, h), and reaching (0, 1, -h) about -z takes minus a quarter turn.
  // Since 0.0 equals -0.0, the sign bit is checked separately.
  EXPECT_EQ(r.angle_range.first, -0.0);
  EXPECT_TRUE(std::signbit(r.angle_range.first));
  EXPECT_EQ(r.angle_range.second, -pi);
  for (double u : {0.1, 0.5})
    for (double v : {0.2, 0.8}) expect_within(m->surfaces[2]->point(u, v), mirror_z.apply_point(b.surfaces[2]->point(u, v)), 1e-12);
}

TEST(Transformed, UnsupportedCurvesFail) {
  TrimmedBrep b = box();
  b.edge_curves.push_back(geo::Curve(geo::Unsupported{"complex curve"}));
  auto m = b.transformed(Transform::translation({1, 0, 0}));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "complex curve");

  // A surface profile is met first.
  b.surfaces.push_back(geo::Surface(geo::Extrusion{geo::Curve(geo::Unsupported{"offset curve"}), {0, 0, 1}}));
  // The bad edge curve is still in b, so this error shows that surfaces are handled before edge
  // curves, and that even the identity does not skip the check.
  EXPECT_EQ(b.transformed(Transform::identity()).error(), "offset curve");

  // Unsupported pcurves are not transformed and do not fail.
  TrimmedBrep p = box();
  p.pcurves.push_back(geo::Curve(geo::Unsupported{"bad pcurve"}));
  EXPECT_TRUE(p.transformed(mirror_z));
}

TEST(Transformed, MirroredOrientedPatchKeepsItsSize) {
  // A mirror toggles the NURBS face's flag but keeps its loops, so the copy stops promising
  // oriented loops; its size must stay that of the original.
  TrimmedBrep patch = trimmed_patch();
  patch.oriented = true;
  auto mirrored = patch.transformed(mirror_z);
  ASSERT_TRUE(mirrored);
  EXPECT_FALSE(mirrored->oriented);
  // Mirroring turns a z range such as 0 to 2 into -2 to 0, so the span along each axis is
  // unchanged.
  EXPECT_NEAR(mirrored->extent(), patch.extent(), 1e-9);
  // A mirror that flips no face (a box of planes) keeps the promise.
  TrimmedBrep b = box();
  b.oriented = true;
  EXPECT_TRUE(b.transformed(mirror_z)->oriented);
  EXPECT_TRUE(b.transformed(Transform::translation({1, 0, 0}))->oriented);
}

TEST(TransformCurve, KindsAndSumSurfaces) {
  Transform t = Transform::translation({0, 0, 5});
  auto trimmed = transform_curve(geo::Curve(geo::Trimmed(false, geo::Curve(geo::Circle{2, {0, 1}, geo::Frame{}}))), t);
  ASSERT_TRUE(trimmed);
  const auto& tr = std::get<geo::Trimmed>(*trimmed);
  EXPECT_FALSE(tr.same_sense);
  EXPECT_EQ(std::get<geo::Circle>(*tr.basis).frame.origin, (Vec3{0, 0, 5}));

  auto sampled = transform_curve(geo::Curve(geo::Sampled{{{0, 0, 0}, {1, 0, 0}}, {0, 1}}), t);
  ASSERT_TRUE(sampled);
  EXPECT_EQ(std::get<geo::Sampled>(*sampled).points[1], (Vec3{1, 0, 5}));
  EXPECT_EQ(std::get<geo::Sampled>(*sampled).params, (std::vector<double>{0, 1}));

  // A sum surface's curves take the linear part only; its offset moves.
  geo::Sum sum{geo::Curve(geo::Line{{0, 0, 0}, {1, 0, 0}}), geo::Curve(geo::Line{{0, 0, 0}, {0, 1, 0}}), {1, 1, 1}};
  auto moved = transform_surface(geo::Surface(sum), t, false);
  ASSERT_TRUE(moved);
  const auto& s = std::get<geo::Sum>(moved->first);
  // The surface adds both curves and the offset, so moving all three would shift it by 15 in z
  // instead of 5. Only the offset changes, from 1 to 6.
  EXPECT_EQ(std::get<geo::Line>(s.curve_u).end, (Vec3{1, 0, 0}));
  EXPECT_EQ(s.offset, (Vec3{1, 1, 6}));
  EXPECT_FALSE(moved->second);
  // The flag passed in comes back unchanged under a translation, whichever value it had.
  EXPECT_TRUE(transform_surface(geo::Surface(sum), t, true)->second);
}

}  // namespace
