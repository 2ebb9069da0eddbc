/*
 * Builds box-like and round solids as closed sets of boundary faces. A build function refuses bad
 * sizes first, then feeds a Topology builder loops of points, tagging segments with exact curves
 * where it has them. The builder welds nearby points, and that weld, not an explicit link, is what
 * makes neighbouring faces share edges, so faces that meet must be given matching points. Flat
 * faces go through planar_face, which works out the plane from the points; a round side is a
 * single face cut open along a seam. Consuming the builder at the end runs the edge merge and
 * gives the body.
 */
#include "orvalinth_dravelmont/primitive.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "orvalinth_dravelmont/edge_merge.hpp"

namespace orvalinth_dravelmont::primitive {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::unexpected;
using Kind = BuildError::Kind;

constexpr double pi = std::numbers::pi;
// A round side reaches its seam at u = 0 and again at u = 2 pi, and the weld has to bring those
// separately computed points together. The cone's tip ring is also sized to fall well inside this
// distance.
constexpr double weld_tolerance = 1e-6;
// A step is 15 degrees, so turn(6) is pi / 2. Loops run i up to 23 and leave out the full turn,
// whose point comes from the next list.
constexpr int ring_points = 24;  // per full turn
constexpr int meridian_points = 16;  // per half turn

// Greater than zero (subnormals included), not infinite, not NaN.
bool positive_finite(double v) { return v > 0 && std::isfinite(v); }
// Zero of either sign or greater, finite.
bool non_negative_finite(double v) { return v >= 0 && std::isfinite(v); }

// The round primitives count on this being the origin with z pointing up: the cone ends its seam
// at {0, 0, h} and the cylinder lifts its top circle to the same height.
const geo::Frame standard{};

struct Check {
  bool ok;
  StaticText text;
};

// The list order decides which message is reported when several sizes are bad: cuboid(-1, 0, 2)
// complains about x.
std::optional<BuildError> first_failing(std::initializer_list<Check> checks) {
  for (const Check& check : checks)
    if (!check.ok) return BuildError::degenerate_dimension(check.text);
  return std::nullopt;
}

geo::Circle circle(double radius, const geo::Frame& frame) { return geo::Circle{radius, {0, 2 * pi}, frame}; }

double turn(int i) { return 2 * pi * i / ring_points; }

// The largest magnitude among the coordinates.
double largest_coordinate(std::span<const Vec3> points) {
  // fmax passes over a NaN operand, so a NaN coordinate does not become the scale. An empty list
  // gives 0.
  double largest = 0;
  for (const Vec3& p : points)
    largest = std::fmax(largest, std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z))));
  return largest;
}

// The side of a cylinder or cone: the ring at v = 0 forwards, the seam end at u = 2 pi, the ring
// at `top` backwards, the seam end at u = 0.
std::array<std::vector<Vec3>, 4> side_boundary(const geo::Surface& side, double top) {
  // A list leaves out its own end point, which is the first point of the next list, so a list
  // holds as many points as it has segments: 24 + 1 + 24 + 1 = 50. The last point's segment closes
  // the loop down the seam to lists[0][0].
  std::array<std::vector<Vec3>, 4> lists;
  for (int i = 0; i < ring_points; ++i) lists[0].push_back(side.point(turn(i), 0));
  lists[1].push_back(side.point(2 * pi, 0));
  for (int i = 0; i < ring_points; ++i) lists[2].push_back(side.point(2 * pi - turn(i), top));
  lists[3].push_back(side.point(0, top));
  return lists;
}

// Takes the same two steps as Topology::finish(), and leaves the builder spent.
Built finished_and_merged(Topology&& builder) {
  Finished done = std::move(builder).finished();
  return edge_merge::merge(std::move(done.body), done.chords);
}

}  // namespace

// Sums the cross products of successive points, which gives a normal of twice the enclosed area
// whose direction follows the winding. Callers must therefore list points counter-clockwise as
// seen from outside the body. The bottom of a 2 x 2 x 2 cuboid sums to (0, 0, -8), so its normal
// points down. An empty list sums to zero and is refused before points[0] is read.
orvalinth::Result<Index, BuildError> planar_face(Topology& builder, std::span<const Vec3> points, bool straight) {
  Vec3 n{0, 0, 0};
  for (std::size_t i = 0; i < points.size(); ++i) n += points[i].cross(points[(i + 1) % points.size()]);
  double len = n.length();
  if (!std::isfinite(len)) {
    // The products overflowed (sizes near the largest double): the same sum over points scaled
    // down gives the direction.
    double largest = largest_coordinate(points);
    n = {0, 0, 0};
    for (std::size_t i = 0; i < points.size(); ++i)
      n += (points[i] / largest).cross(points[(i + 1) % points.size()] / largest);
    len = n.length();
  }
  // Written as a negated comparison so that NaN is refused too. Positive sizes can still fail
  // here: a cuboid with x = y = 1e-16 passes its own checks, but its first face sums to about
  // 2e-32.
  if (!(len > 1e-30) || !std::isfinite(len))
    return unexpected(BuildError::degenerate_dimension(
        "a primitive's own boundary has too little area to build a face from -- check its dimensions"));
  Vec3 z = n / len;
  // The plane's x axis follows the first side. This fallback stays in place when the first two
  // points coincide or their distance cannot be made finite.
  Vec3 x{1, 0, 0};
  if (points.size() > 1) {
    Vec3 d = points[1] - points[0];
    double dl = d.length();
    if (!std::isfinite(dl)) {
      d = d / largest_coordinate(std::span(&d, 1));
      dl = d.length();
    }
    if (dl > 1e-30 && std::isfinite(dl)) x = d / dl;
  }
  geo::Surface plane(geo::Plane{geo::Frame{points[0], x, z.cross(x), z}});
  // With straight set, the sides get their own lines. Without it the loop names no curves, and its
  // edges take whatever curve another face gave to the same pair of welded vertices.
  if (straight) return builder.face_with_straight_edges(std::move(plane), points);
  return builder.build_face(std::move(plane), points, std::nullopt, {}, std::nullopt, false);
}

// Repeats slot k once per point of list k, giving the one slot per boundary point that push_loop
// insists on. For a cylinder that is 24 bottom, 1 seam, 24 top, 1 seam. An empty slot marks
// segments without an exact curve.
CurveSlots ring_curve_tags(const std::array<std::vector<Vec3>, 4>& lists,
                           const std::array<std::optional<Index>, 4>& slots) {
  CurveSlots out;
  for (std::size_t k = 0; k < 4; ++k) out.insert(out.end(), lists[k].size(), slots[k]);
  return out;
}

std::vector<Vec3> concat(const std::array<std::vector<Vec3>, 4>& lists) {
  std::vector<Vec3> out;
  for (const auto& list : lists) out.insert(out.end(), list.begin(), list.end());
  return out;
}

Built cuboid(double x, double y, double z) {
  if (auto e = first_failing({{positive_finite(x), "cuboid: x must be positive and finite"},
                              {positive_finite(y), "cuboid: y must be positive and finite"},
                              {positive_finite(z), "cuboid: z must be positive and finite"}}))
    return unexpected(*e);
  double a = x / 2, b = y / 2, c = z / 2;
  // The box is centred on the origin. Faces are listed bottom, top, -y, +y, -x, +x, wound
  // counter-clockwise from outside, so the two faces at an edge run along it in opposite
  // directions. The 24 sides weld down to 12 edges and 8 vertices.
  const std::vector<std::vector<Vec3>> faces{
      {{-a, -b, -c}, {-a, b, -c}, {a, b, -c}, {a, -b, -c}},
      {{-a, -b, c}, {a, -b, c}, {a, b, c}, {-a, b, c}},
      {{-a, -b, -c}, {a, -b, -c}, {a, -b, c}, {-a, -b, c}},
      {{-a, b, -c}, {-a, b, c}, {a, b, c}, {a, b, -c}},
      {{-a, -b, -c}, {-a, -b, c}, {-a, b, c}, {-a, b, -c}},
      {{a, -b, -c}, {a, b, -c}, {a, b, c}, {a, -b, c}},
  };
  Topology builder = Topology::with_weld_tolerance(weld_tolerance);
  for (const auto& face : faces)
    if (auto added = planar_face(builder, face, true); !added) return unexpected(added.error());
  return std::move(builder).finish();
}

Built wedge(double x, double y, double z, double top_x) {
  if (auto e = first_failing({{positive_finite(x), "wedge: x must be positive and finite"},
                              {positive_finite(y), "wedge: y must be positive and finite"},
                              {positive_finite(z), "wedge: z must be positive and finite"},
                              {non_negative_finite(top_x), "wedge: top_x must be non-negative and finite"}}))
    return unexpected(*e);
  // The base lies on z = 0 and only x and y are centred. With x = 4 and top_x = 2, a is 2 and t is
  // 1. Nothing limits top_x to x, so the body may widen upwards.
  double a = x / 2, b = y / 2, t = top_x / 2;
  std::vector<std::vector<Vec3>> faces{{{-a, -b, 0}, {-a, b, 0}, {a, b, 0}, {a, -b, 0}}};
  // At top_x = 0 the top is a ridge with no area, which planar_face would refuse, so it is left
  // out. The faces pushed after it then stand one place earlier, and the body has five faces
  // instead of six.
  if (std::fabs(top_x) > 1e-12) faces.push_back({{-t, -b, z}, {t, -b, z}, {t, b, z}, {-t, b, z}});
  // With t = 0 the last two points of this face coincide and it becomes a triangle. The
  // zero-length side gets no line, since -0.0 and 0.0 compare equal in same_point.
  faces.push_back({{-a, -b, 0}, {a, -b, 0}, {t, -b, z}, {-t, -b, z}});
  faces.push_back({{-a, b, 0}, {-t, b, z}, {t, b, z}, {a, b, 0}});
  faces.push_back({{-a, -b, 0}, {-t, -b, z}, {-t, b, z}, {-a, b, 0}});
  faces.push_back({{a, -b, 0}, {a, b, 0}, {t, b, z}, {t, -b, z}});
  Topology builder = Topology::with_weld_tolerance(weld_tolerance);
  for (const auto& face : faces)
    if (auto added = planar_face(builder, face, true); !added) return unexpected(added.error());
  return std::move(builder).finish();
}

Built cylinder(double r, double h) {
  if (auto e = first_failing({{positive_finite(r), "cylinder: r must be positive and finite"},
                              {positive_finite(h), "cylinder: h must be positive and finite"}}))
    return unexpected(*e);
  geo::Surface side(geo::Cylinder{standard, r});
  Topology builder = Topology::with_weld_tolerance(weld_tolerance);
  Index bottom = builder.intern_curve(Curve(circle(r, standard)));
  Index top = builder.intern_curve(Curve(circle(r, geo::Frame{{0, 0, h}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}})));
  // One line serves both passes along the seam, up at u = 2 pi and down at u = 0, because the two
  // passes weld to the same edge.
  Index seam = builder.intern_curve(Curve(geo::Line{side.point(0, 0), side.point(0, h)}));
  std::array<std::vector<Vec3>, 4> lists = side_boundary(side, h);
  // The caps reuse the side's own ring points, so their segments fall on the same edges and pick
  // up the circles tagged there.
  std::vector<Vec3> bottom_ring = lists[0];
  std::vector<Vec3> top_ring = lists[2];
  builder.build_face(side, concat(lists), ring_curve_tags(lists, {bottom, seam, top, seam}), {}, std::nullopt,
                     false);
  // The bottom ring runs counter-clockwise seen from above and the top ring clockwise, the
  // opposite of what planar_face needs for outward normals. Reversing both turns the bottom normal
  // down and the top normal up.
  std::reverse(bottom_ring.begin(), bottom_ring.end());
  std::reverse(top_ring.begin(), top_ring.end());
  for (const auto& ring : {bottom_ring, top_ring})
    if (auto added = planar_face(builder, ring, false); !added) return unexpected(added.error());
  return std::move(builder).finish();
}

Built cone(double r, double h) {
  if (auto e = first_failing({{positive_finite(r), "cone: r must be positive and finite"},
                              {positive_finite(h), "cone: h must be positive and finite"}}))
    return unexpected(*e);
  geo::Surface side(geo::Cone{standard, r, std::atan(-r / h)});
  // Radius at which the side stops short of the apex. For r = 1 it is 1e-10; from r = 625 on it is
  // held at 6.25e-8, a ring 1.25e-7 across, still well inside the weld tolerance. The tip ring
  // therefore shrinks to a point in the weld and needs no cap.
  double d = std::fmin(r * 1e-10, 6.25e-8);
  double v_top = (1 - d / r) * h;
  Topology builder = Topology::with_weld_tolerance(weld_tolerance);
  Index base = builder.intern_curve(Curve(circle(r, standard)));
  // The line runs to the true apex, slightly past the last sampled point at v_top.
  Index seam = builder.intern_curve(Curve(geo::Line{side.point(0, 0), {0, 0, h}}));
  std::array<std::vector<Vec3>, 4> lists = side_boundary(side, v_top);
  std::vector<Vec3> base_ring = lists[0];
  // The tip ring has no slot because its segments have no length worth a curve.
  builder.build_face(side, concat(lists), ring_curve_tags(lists, {base, seam, std::nullopt, seam}), {},
                     std::nullopt, false);
  std::reverse(base_ring.begin(), base_ring.end());
  if (auto added = planar_face(builder, base_ring, false); !added) return unexpected(added.error());
  return finished_and_merged(std::move(builder));
}

Built sphere(double r) {
  if (auto e = first_failing({{positive_finite(r), "sphere: r must be positive and finite"}})) return unexpected(*e);
  geo::Surface surface(geo::Sphere{standard, r});
  Topology builder = Topology::with_weld_tolerance(weld_tolerance);
  // A half circle in the xz plane, from (0, 0, -r) through (r, 0, 0) to (0, 0, r), which is where
  // the surface has its seam.
  Index meridian = builder.intern_curve(
      Curve(geo::Circle{r, {-pi / 2, pi / 2}, geo::Frame{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}}}));
  std::array<std::vector<Vec3>, 4> lists;
  // At v = -pi / 2 the 24 points are the same pole, as are those of lists[2] at the other end.
  // They keep the loop a four-sided walk round the parameter rectangle, and their segments carry
  // no curve.
  for (int i = 0; i < ring_points; ++i) lists[0].push_back(surface.point(turn(i), -pi / 2));
  for (int k = 0; k < meridian_points; ++k) lists[1].push_back(surface.point(2 * pi, -pi / 2 + k * pi / meridian_points));
  for (int i = 0; i < ring_points; ++i) lists[2].push_back(surface.point(2 * pi - turn(i), pi / 2));
  for (int k = 0; k < meridian_points; ++k) lists[3].push_back(surface.point(0, pi / 2 - k * pi / meridian_points));
  builder.build_face(surface, concat(lists), ring_curve_tags(lists, {std::nullopt, meridian, std::nullopt, meridian}),
                     {}, std::nullopt, false);
  return finished_and_merged(std::move(builder));
}

Built torus(double major, double minor) {
  if (auto e = first_failing({{positive_finite(major), "torus: major must be positive and finite"},
                              {positive_finite(minor), "torus: minor must be positive and finite"}}))
    return unexpected(*e);
  // The outer equator must stay a finite circle too.
  if (!std::isfinite(major + minor))
    return unexpected(BuildError::degenerate_dimension("torus: major must be positive and finite"));
  // Equal radii are refused as well, since the tube would then touch the axis.
  if (!(minor < major))
    return unexpected(BuildError::degenerate_dimension(
        "torus: minor must be less than major, or the tube self-intersects the main axis"));
  geo::Surface surface(geo::Torus{standard, major, minor});
  Topology builder = Topology::with_weld_tolerance(weld_tolerance);
  // The torus closes in both directions, so it has two seams: the outer circle at v = 0 and the
  // tube circle at u = 0. For major = 3 and minor = 1 the outer circle has radius 4.
  Index equator = builder.intern_curve(Curve(circle(major + minor, standard)));
  Index tube = builder.intern_curve(Curve(circle(minor, geo::Frame{{major, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}})));
  std::array<std::vector<Vec3>, 4> lists;
  // Walks the four sides of the parameter rectangle in step, 96 points in total. Opposite sides
  // trace the same circle in opposite directions, so their segments weld in pairs and no further
  // face is needed.
  for (int i = 0; i < ring_points; ++i) {
    lists[0].push_back(surface.point(turn(i), 0));
    lists[1].push_back(surface.point(2 * pi, turn(i)));
    lists[2].push_back(surface.point(2 * pi - turn(i), 2 * pi));
    lists[3].push_back(surface.point(0, 2 * pi - turn(i)));
  }
  builder.build_face(surface, concat(lists), ring_curve_tags(lists, {equator, tube, equator, tube}), {},
                     std::nullopt, false);
  return finished_and_merged(std::move(builder));
}

}  // namespace orvalinth_dravelmont::primitive
