#pragma once
// Where a planar profile, placed in space by a frame, meets a solid: the points where its curves
// cross or touch the solid's faces, the stretches along which a curve lies in a face, and the
// pieces into which those places cut the profile, each marked inside the solid (or on its
// boundary) or outside it.
//
// The solid is meshed once; mesh triangles near each placed segment give seeds, seeds are
// thinned, runs along a face are found by sampling and bisection, and the remaining seeds are
// polished onto the exact surfaces by damped Gauss-Newton steps. Nothing here keeps state between
// calls; the progress callback is called on the caller's thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/progress.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/curve_hits.hpp"
#include "orvalinth_dravelmont/nearest.hpp"
#include "orvalinth_dravelmont/profile.hpp"
#include "orvalinth_dravelmont/region.hpp"
#include "orvalinth_dravelmont/section_body.hpp"

namespace orvalinth_dravelmont::solid_profile {

using curve_hits::Hit;
using curve_hits::ProfileSpot;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::geometry::Frame;
using orvalinth::nurbs::geometry::Surface;
using orvalinth_brep::trimmed_brep::TrimmedBrep;
using profile::Profile;
using profile::Segment;

// One profile segment placed in space, over the normalised parameter t in [0, 1] (the same t as
// the segment's own point_on).
struct Curve3 {
  struct Line {
    Vec3 from, to;
  };
  struct Arc {
    Vec3 centre, x, y;
    double radius = 0, start = 0, sweep = 0;
  };
  // The point at t is origin + curve.point_relative(origin, t0 + t (t1 - t0)).
  struct Free {
    NurbsCurve curve;
    Vec3 origin;
    double t0 = 0, t1 = 0;
  };
  std::variant<Line, Arc, Free> kind;

  Vec3 at(double t) const;
  // The derivative with respect to t; a free-form curve's by a central difference of 1e-6.
  Vec3 d(double t) const;
  // Ascending parameters 0 .. 1 (the last exactly 1) cutting the curve into chords, and the
  // largest distance between a chord and the curve.
  struct Chords {
    std::vector<double> params;
    double sag = 0;
  };
  Chords chords() const;
};

// A placed segment with its place in the profile (loop 0 the outer loop, k + 1 hole k).
struct Side {
  Curve3 curve;
  std::uint64_t loop_index = 0, segment = 0;
};

// Every segment of the profile placed by the frame, loops in order; a free-form segment without
// a valid NURBS form gets no side.
std::vector<Side> sides_of(const Profile& profile, const Frame& frame);

// One face prepared for point queries.
struct FaceData {
  boolean::Region region;
  Surface surface;
  bool nurbs = false;

  // Nothing when the face is missing, has no surface or its surface is missing.
  static std::optional<FaceData> of(double tolerance, const TrimmedBrep& solid, const section::Body& body,
                                    std::uint32_t face);
};

// A place where a side's curve may meet a face.
struct Seed {
  std::size_t side = 0;
  double t = 0;
  std::uint32_t face = 0;
};

// Whether two seeds name the same place: same side and face, points within the tolerance.
bool same_seed(const Seed& a, const Seed& b, const std::vector<Side>& sides, double tolerance);

// A stretch of one side lying in one face, from_t < to_t.
struct RunFound {
  Vec2 from_uv, to_uv;
  double from_t = 0, to_t = 0;
  std::size_t side = 0;
  Vec3 from_point, to_point;
  std::uint32_t face = 0;
};

// A piece of the profile between two cut places.
struct Piece {
  std::vector<Segment> segments;
  ProfileSpot from, to;
  Vec2 start;
  bool inside = false;  // inside the solid or on its boundary
};

struct BodyHits {
  std::vector<Hit> hits;
  std::vector<Piece> pieces;  // empty unless the solid is a proper closed solid
};

using Found = orvalinth::Result<BodyHits, BuildError>;

// The hits of the profile placed by the frame against the solid, with its pieces. Progress
// phases: "mesh", "cull", "hits" and, for a proper closed solid, "pieces".
Found body_profile_hits_with(const TrimmedBrep& solid, const Profile& profile, const Frame& frame,
                             const orvalinth_brep::progress::ProgressFn& progress, double tolerance);

// The point of the surface nearest p: polished from the hint when that lands within `reach`
// with the offset perpendicular to both partials, otherwise projected afresh.
std::optional<boolean::Polished> foot(const Surface& surface, const Vec3& p, std::optional<Vec2> hint, double reach);
// The first partial derivatives (S_u, S_v): exact for the quadrics and planes, a NURBS surface's
// own, otherwise central differences.
std::pair<Vec3, Vec3> partials(const Surface& surface, double u, double v);
std::pair<Vec3, Vec3> difference_partials(const Surface& surface, double u, double v);

// One open run of a loop between two cut places.
struct Cut {
  std::vector<Segment> segments;
  std::uint64_t loop_index = 0;
  Vec2 start;
  ProfileSpot from, to;
};

// Per loop (outer first, then every hole): its segment count and whether its last segment ends
// exactly on its start (a loop without segments counts as closed).
std::vector<std::pair<std::size_t, bool>> loops_of(const Profile& profile);
// Every loop with segments cut at the spots naming it, loops in order.
std::vector<Cut> cut_loops(const Profile& profile, const std::vector<std::pair<std::size_t, bool>>& loops,
                           const std::vector<ProfileSpot>& spots, double tolerance);
// Whether positions (a, ta) and (b, tb) on the loop are the same place (the end of a segment is
// the start of the next, and on a closed loop the end of the last is the start of the first).
bool same_spot(const Profile& loop, std::size_t a, std::size_t b, double ta, double tb);
// Piece `index` as a profile without holes; nothing past the last piece.
std::optional<Profile> piece_profile(const BodyHits& hits, std::size_t index);

}  // namespace orvalinth_dravelmont::solid_profile
