#pragma once
// Twist, stretch and fold tests of boundary chords. A chord of a face boundary is judged by how
// far the normals of the faces around its edge turn across it: an excess above 1 (one unit is
// 15 degrees of turn, tightened by the surface's curvature across the chord) means the chord must
// be subdivided. The halving procedures insert exact-edge or parameter midpoints where the test
// demands it, and stop where the turn is a crease (concentrated in a point) rather than a bend.
//
// Plain functions on one thread; the face-readings callbacks may change the caller's cursors.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/trim_numbers.hpp"

namespace orvalinth_brep::trimmed_brep {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Surface;
using solid::Sample;

// Where a sample lies on one face around the edge: its parameter point there and the unit normal.
struct FaceReading {
  Vec2 uv;
  Vec3 normal;
};

// One entry per face around the edge (own face first); absent where the sample is not on it.
using FaceReadings = std::vector<std::optional<FaceReading>>;

// A trim sample with its face readings.
struct Station {
  Sample sample;
  FaceReadings readings;
};

// The face readings of a sample (uv on the trim's own face, space point).
using ReadingsFn = std::function<FaceReadings(const Vec2&, const Vec3&)>;
// The point of the exact edge curve at a parameter.
using EdgePointFn = std::function<Vec3(double)>;
// For a space polyline, one turn per segment: the largest turn over the curved faces of the edge.
using TurnsFn = std::function<std::vector<double>(std::span<const Vec3>)>;

// The surfaces of the faces around an edge with one starting guess each, the chord tolerance x
// and the trim's own tolerance (the gate is 2 x + 2 trim tolerance).
struct TwistContext {
  std::span<const Surface* const> surfaces;
  std::span<const std::optional<Vec2>> hints;
  double x = 0;
  double trim_tolerance = 0;
};

// The angle (radians) by which the normals na, nb turn about the chord a-b; 0 for a chord not
// longer than x or a normal within 30 degrees of the chord's line.
double turn_about(const Vec3& a, const Vec3& b, const Vec3& na, const Vec3& nb, double x);

// How far the chord a-b exceeds the turn its normals allow (1 is the limit). With a hint (the
// parameters of a) the surface's bend across the chord tightens the allowance.
double twist_excess(const Surface& surface, std::optional<Vec2> hint, const Vec3& a, const Vec3& b, const Vec3& na,
                    const Vec3& nb, double x);

// twist_excess refined by halving the chord in parameter space (at most 16 pieces), stopping
// when the sum of excesses settles or a midpoint bulges past half the chord plus the gate.
double stretch_excess(const Surface& surface, const Vec3& a, const Vec3& na, const Vec3& b, const Vec3& nb,
                      const Vec2& uva, const Vec2& uvb, double x, double gate);
// The same, given the surface point at uva (evaluated there, bit for bit), which the tangents at
// the chord's start are measured from instead of evaluating it again.
double stretch_excess(const Surface& surface, const Vec3& a, const Vec3& na, const Vec3& b, const Vec3& nb,
                      const Vec2& uva, const Vec2& uvb, double x, double gate, const Vec3& at_uva);

// stretch_excess judged against 1 only: above 1 exactly where stretch_excess is. The halving runs
// as there, but a piece's excess is first bounded by its turn (below) and its turn-rate bound
// (above), the surface's bend across it being measured only where those leave the halving's
// stop or the answer's side of 1 open. At or below 1 the answer is an upper bound of the excess,
// above 1 a lower bound (or the excess itself).
double stretch_excess_judged(const Surface& surface, const Vec3& a, const Vec3& na, const Vec3& b, const Vec3& nb,
                             const Vec2& uva, const Vec2& uvb, double x, double gate);
double stretch_excess_judged(const Surface& surface, const Vec3& a, const Vec3& na, const Vec3& b, const Vec3& nb,
                             const Vec2& uva, const Vec2& uvb, double x, double gate, const Vec3& at_uva);

// The largest excess over the faces around the edge between two trim stations, refined by
// halving in the own face's parameters as stretch_excess does.
double stretch_uv_excess(const Station& a, const Station& b, const ReadingsFn& readings,
                         std::span<const Surface* const> surfaces, double x, const Surface& own);

// Per segment of the polyline, the largest stretch_excess over the curved faces of the edge
// (projected from each face's hint onward); empty for fewer than two points.
std::vector<double> twist_angles(std::span<const Vec3> points, const TwistContext& context);

// Whether the turn between a and b (curve parameters ta, tb) is concentrated in a point: the
// stretch carrying the turn shrinks below `length` under up to 16 halvings.
bool folds(const EdgePointFn& point, Vec3 a, Vec3 b, const TurnsFn& turns, double ta, double tb, double turn,
           double length);

// Appends to `out` the exact-edge points to insert strictly between a and b so that no piece
// twists a face; depths 0 to 15 work.
void halve_twists(const EdgePointFn& point, const Vec3& a, const Vec3& b, const TwistContext& context,
                  const TurnsFn& turns, unsigned depth, double ta, double tb, double fold_length,
                  std::vector<Vec3>& out);

// The same for a parameter-curve trim: appends samples at parameter midpoints of the own face.
void halve_uv_twists(const Station& a, const Station& b, double fold_length, const ReadingsFn& readings,
                     std::span<const Surface* const> surfaces, double x, const Surface& own, unsigned depth,
                     std::vector<Sample>& out);

}  // namespace orvalinth_brep::trimmed_brep
