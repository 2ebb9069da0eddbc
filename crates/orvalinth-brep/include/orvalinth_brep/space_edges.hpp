#pragma once
// Completing a body's exact edge curves and edge polylines before exact writing.
//
// The exact writers need a 3-D curve for every edge and a 3-D polyline for every edge use.
// `TrimmedBrep::with_space_edges_for_writing` hands back the body itself when nothing is
// missing, otherwise a completed copy in which
//  - uses that have only a parameter-space curve get a polyline lifted onto their face's surface,
//    refined to the tolerance, whose ends are welded to the edge ends they meet;
//  - edges without a usable exact curve get a line, a circle of a cylinder or cone, a fitted
//    cubic, or a degree-1 NURBS through their points;
//  - edges collapsed to a point lose their curve.
// Pure functions of the body: nothing is cached and the input is never changed. A body with many
// parameter-curve uses lifts them on several threads, with the same result as on one.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep::space_edges {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Curve;
using orvalinth::nurbs::geometry::Surface;
using trimmed_brep::TrimmedBrep;

// The body a writer writes: either the original (borrowed; it must outlive this value) or a
// completed copy owned here.
class ForWriting {
 public:
  static ForWriting borrowed(const TrimmedBrep& body) noexcept {
    ForWriting w;
    w.borrowed_ = &body;
    return w;
  }
  static ForWriting completed(TrimmedBrep body) {
    ForWriting w;
    w.owned_.emplace(std::move(body));
    return w;
  }

  const TrimmedBrep& body() const noexcept { return owned_ ? *owned_ : *borrowed_; }
  const TrimmedBrep& operator*() const noexcept { return body(); }
  const TrimmedBrep* operator->() const noexcept { return &body(); }
  // Whether this is a completed copy rather than the original body.
  bool is_copy() const noexcept { return owned_.has_value(); }

 private:
  ForWriting() = default;
  std::optional<TrimmedBrep> owned_;
  const TrimmedBrep* borrowed_ = nullptr;
};

// A trim's parameter-space curve carried onto its face's surface, in trim order: parallel
// lists of pcurve parameters, pcurve points (u, v) and surface points.
struct Lift {
  std::vector<double> params;
  std::vector<Vec2> uv;
  std::vector<Vec3> points;
};

// One sample of a lift.
struct LiftSample {
  double t = 0;
  Vec2 uv;
  Vec3 point;
};

// One parameter-space curve on one surface.
class Lifter {
 public:
  Lifter(const Curve& pcurve, const Surface& surface) noexcept : pcurve_(&pcurve), surface_(&surface) {}

  LiftSample at(double t) const;

  // Appends to `out` the samples from a up to, but not including, b, halving while the surface
  // curve strays farther than `tolerance` from the chord (at the middle or the quarters).
  void refine(const LiftSample& a, const LiftSample& b, int depth, Lift& out, double tolerance) const;

  // The sample `refine` (a, b, depth, tolerance) would put after a: the end of its first span,
  // found by halving the first half only.
  LiftSample first_step(const LiftSample& a, const LiftSample& b, int depth, double tolerance) const;

 private:
  void refine_with(const LiftSample& a, const LiftSample& b, const LiftSample* known_mid, int depth, Lift& out,
                   double tolerance) const;
  const Curve* pcurve_;
  const Surface* surface_;
};

// The welding of edge ends into shared corners.
struct Corners {
  struct End {
    Vec3 point;
    bool fixed = false;  // an exact end point the others snap to
  };
  std::vector<End> ends;
  // (first end, last end) of one edge polyline: the two must not weld together.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;

  std::size_t add(const Vec3& point, bool fixed) {
    ends.push_back({point, fixed});
    return ends.size() - 1;
  }

  // The corner of every end: ends within `tolerance` are merged, nearest pairs first, unless
  // that joins the two ends of one edge, two fixed ends farther apart than `tiny`, or puts a
  // member farther than `tolerance` from the merged representative.
  std::vector<Vec3> weld(double tolerance, double tiny) const;
};

// How the uses of an edge that already has a usable exact curve are lifted.
enum class Lifts {
  // Refined to the tolerance, as every other lift.
  refined,
  // The ends (welded as always) and the second point (which tells which way the use runs along
  // its curve) are those of the refined lift; between them lie only the pcurve's starting
  // samples, so the polyline and its box follow the surface less closely (and whether a use
  // shrinks to a point, or a nearly closed one keeps its ends apart, is judged on those
  // samples). Enough for a writer that writes the exact curve and the welded ends.
  coarse_where_exact,
};

// Whether `body` lacks a stored polyline or a usable exact curve somewhere.
bool needs_completing(const TrimmedBrep& body);

// A completed copy of `body` at tolerance `tol` (model units).
TrimmedBrep complete(const TrimmedBrep& body, double tol, Lifts lifts = Lifts::refined);

// `TrimmedBrep::with_space_edges_for_writing` with the lifts of uses with exact curves chosen.
ForWriting for_writing(const TrimmedBrep& body, Lifts lifts);

// A degree-1 NURBS through the points farther than `gap` from their kept predecessor,
// parametrised by chord length over [0, 1]; absent with fewer than two kept points.
std::optional<Curve> polyline(std::span<const Vec3> points, double gap);

}  // namespace orvalinth_brep::space_edges
