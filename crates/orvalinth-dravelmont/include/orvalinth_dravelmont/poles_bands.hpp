#pragma once
// Boundaries that only faces on closed surfaces need. A ring may run once round a cylinder, cone,
// sphere or torus (a band); the region between two bands has no loop of its own until a seam edge
// joins them; a region reaching a sphere's pole or a cone's apex has no boundary there at all.
// These helpers give every such region a closed outer loop: the widest free gap of a periodic
// direction (where seams run clear of other rings), poles along an isoparametric direction, tiny
// whisker rings round a pole with the marks that later pull them onto it, and band loops joined
// by seam edges with their exact seam curves.
//
// All functions are pure apart from appending to the lists they are given; any thread may call
// them on data it owns. Nothing fails: a pole that cannot be found or a ring that cannot be
// projected leaves the region without a cap, a missing isocurve leaves a band loop without a seam.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"

namespace orvalinth_dravelmont::boolean {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Curve;
using orvalinth::nurbs::geometry::Surface;

// A seam edge's exact isoparametric curve and the ring segments (start, end, in ring order) that
// lie on it; the face builder gives the edges made from these segments the curve.
struct Seam {
  Curve curve;
  std::vector<std::pair<Vec3, Vec3>> segments;
};

// A ring point placed a little off a pole while rings are classified, and the point a hair from
// the pole it becomes in the finished rings; `pole_level` is the pole's across parameter.
struct PoleMark {
  Vec3 ring_point;
  Vec3 pole_point;
  double pole_level = 0;
};

// A ring that runs once round the surface in the along direction: its across level (for
// sorting), its points and their parameters (continuous across periods).
struct Band {
  double level = 0;
  std::vector<Vec3> ring;
  std::vector<Vec2> params;
};

// Where a band's polyline crosses the seam: the seam point's parameters and the two ring points
// of the crossed segment in ring order; `direction` 0 when bands run along u, 1 along v.
struct SeamCrossing {
  double u = 0, v = 0;
  Vec3 before, after;
  unsigned direction = 0;
};

// A result face on one surface: its outer ring and its holes (closed, first point not repeated).
struct NestedFace {
  std::vector<Vec3> outer;
  std::vector<std::vector<Vec3>> holes;
};

// The middle of the widest interval of [0, period) that no range (low, high) covers, the gap
// round the end included; ranges may start anywhere and are wrapped onto [0, period). A tie keeps
// the earliest gap. Without ranges, half the period. A period that is not positive and finite
// gives 0, and ranges with an end that is not finite cover nothing.
double widest_gap(std::span<const std::pair<double, double>> ranges, double period);

// (along, across) -> the surface point.
using ParamMap = std::function<Vec3(double, double)>;

// The across value beyond `start`, going in `direction` (-1 or +1), where the chord between the
// points at along 0 and along period / 2 turns over: a sphere's pole or a cone's apex. Steps grow
// by half each time, at most 200 of them, then 80 bisections. Absent when the chord never turns
// (a cylinder, a torus) or has no length at the start.
std::optional<double> pole_beyond(const ParamMap& map, double period, double start, double direction);

// Six points round the surface at the across value `level` (u = level when `transposed`), along
// values start + k period / 6. For each it appends a mark whose pole point lies at about
// min(1e-4 x the distance to the pole, 6.25e-8) from the pole `pole`; no marks when the first
// point already is the pole point.
std::vector<Vec3> whisker_ring(const Surface& surface, bool transposed, double start, double period, double pole,
                               double level, std::vector<PoleMark>& marks);

// A point where a surface closed in u collapses across u: an end of its v domain at which every u
// gives the same point (a sphere's pole, the end of a revolved profile on its axis), or a cone's
// apex, which lies inside its v range (the surface goes on past it as the other nappe).
struct DomainPole {
  double level = 0;  // the v of the domain end or of the apex
  Vec3 point;
  bool apex = false;
};

// The poles of a surface closed in u at the ends of its v domain (none, one or two), the points
// at u and u + half the domain apart lying within 1e-9 x max(1, |pole|) of each other; for a
// cone, its apex.
std::vector<DomainPole> domain_poles(const Surface& surface);

// Points that take a ring across a pole from the meridian at u `from` to the one at `from + step`:
// at v `level` near the pole, u from `from` to `from + step` in steps of at most a sixth of
// `period`, both ends included (one point when `step` is 0). For each it appends a mark whose pole point lies at about
// min(1e-4 x the distance to the pole, 6.25e-8) from the pole, as whisker_ring does.
std::vector<Vec3> pole_stitch(const Surface& surface, double from, double step, double period, double pole,
                              double level, std::vector<PoleMark>& marks);

// Appends a seam made of every consecutive pair of `points` (no wrap-round) whose two flags are
// set; nothing when the curve is absent or no pair qualifies.
void seam_of(std::optional<Curve> curve, std::span<const std::pair<Vec3, bool>> points, std::vector<Seam>& seams);

// Replaces every ring point and seam segment end that is bit for bit a mark's ring point by that
// mark's pole point (a later mark for the same point wins).
std::pair<std::vector<NestedFace>, std::vector<Seam>> snap_poles(std::vector<NestedFace> faces, std::vector<Seam> seams,
                                                                 std::span<const PoleMark> marks);

// Joins the rings that run round the surface in direction `direction` (0: along u, 1: along v)
// into band loops: pairs of bands joined along a seam at the widest gap of the other rings, with
// caps round the poles where an end region lies an even number of bands from the inside point's
// region (parameters (u, v)). Rings that do not run round, or cannot be projected, come first and
// unchanged, then the band loops and an unpaired band in pair order. Seams, pole marks and, when
// given, seam crossings are appended to.
std::vector<std::vector<Vec3>> band_loops_along(const Surface& surface, std::vector<std::vector<Vec3>> rings,
                                                unsigned direction, bool other_closed, std::optional<Vec2> inside,
                                                double period_along, double period_across, std::vector<Seam>& seams,
                                                std::vector<PoleMark>& marks, std::vector<SeamCrossing>* crossings);

}  // namespace orvalinth_dravelmont::boolean
