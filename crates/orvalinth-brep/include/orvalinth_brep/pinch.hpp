#pragma once
// Pinches of a face and the cutting of its rings there: a pinch is a parameter line along which
// the surface collapses to (nearly) a point, such as a sphere's pole inside a face or the waist of
// a surface of revolution touching its axis. The face is cut into pieces along those lines so that
// no piece has to be filled across a collapsed line.

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth_brep/face_rings.hpp"
#include "orvalinth_brep/patch.hpp"

namespace orvalinth_brep::solid {

// f(t, s): the surface at the scanned parameter t and the parameter s across.
using IsolineFn = std::function<Vec3(double t, double s)>;

// The values in (lo, hi) at which the isoline across (from `across_a` to `across_b`) collapses to
// under 1e-9 x size, found from 17 stations and the break values, each refined by a golden-section
// search and scanned again on both sides down to depth 4.
std::vector<double> pinched_within(std::span<const double> breaks, const IsolineFn& f, unsigned depth, double lo,
                                   double hi, double across_a, double across_b, double size);

// f(t, s, out): out[k] = the surface at the scanned parameter t and s[k] across, for every k.
using IsolinePointsFn = std::function<void(double t, std::span<const double> s, std::span<Vec3> out)>;

// pinched_within reading each isoline's points in one call (an evaluation that works out what
// depends on t once per line).
std::vector<double> pinched_within(std::span<const double> breaks, const IsolinePointsFn& f, unsigned depth,
                                   double lo, double hi, double across_a, double across_b, double size);

// The ring clipped to the side coordinate >= c (`keep_above`) or <= c of the line v = c
// (`along_v`) or u = c.
struct ClippedRing {
  std::vector<Vec2> uv;
  std::vector<Vec3> xyz;
};
ClippedRing clip_ring(const trimmed::Patch& patch, std::span<const Vec2> uv, std::span<const Vec3> xyz, double c,
                      bool along_v, bool keep_above);

// The face's rings cut into pieces at the lines v = c (`along_v`) or u = c for every cut value,
// lowest band first; nothing when a cut is not clean (the outer ring crosses a line other than
// twice, or a hole straddles one).
std::optional<std::vector<FaceRings>> cut_rings(const trimmed::Patch& patch, const FaceRings& rings, bool along_v,
                                                std::span<const double> cuts);

}  // namespace orvalinth_brep::solid

#include "orvalinth_brep/ring_weld.hpp"

namespace orvalinth_brep::solid {

// (thick, long): the extents of the points across and along their principal axis.
std::pair<double, double> principal_extents(std::span<const Vec2> points);

// The piece split where its outer ring runs along one segment between two woven points in both
// directions: rings of the piece's orientation (and slivers) become pieces, the others holes, and
// every hole goes to the piece containing it.
std::vector<FaceRings> split_at_touches(FaceRings piece, const Wrap& wrap, const PointKeys& welded);

}  // namespace orvalinth_brep::solid
