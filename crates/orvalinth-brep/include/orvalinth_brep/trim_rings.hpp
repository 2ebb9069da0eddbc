#pragma once
// One face loop turned into one ring, with the edge points shared between neighbouring faces.
//
// The first face to sample an edge fixes the edge's space points in FixedEdgePoints; a later face
// that reaches the edge reads it finely on its own surface and, when every fixed point lies
// within a gate of that reading, locks onto the fixed points (each mapped into its own parameter
// space), so the two faces meet without cracks; otherwise it refuses and samples the edge itself.
// Sampled trims are thinned (samples on the chord of their neighbours go, their chord is
// recorded as straight) and split at the edge ceiling; the assembled ring is closed, unwound
// around periodic directions, spread along poles and cleared of a repeated closing point.
//
// All stores belong to one meshing call. Loops of faces that share no edge, surface or corner
// may be built on several threads at once: the stores lock each access (the fixed points through
// the lock handed in), and such loops never touch one entry, so each reads what it would read
// with the loops built one after another.

#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth/short_lock.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep/trim_adapter.hpp"
#include "orvalinth_brep/trim_numbers.hpp"
#include "orvalinth_brep/trim_provenance.hpp"

namespace orvalinth_brep::solid {

using trimmed::Patch;

// Edge id -> the space points the first face to sample the edge fixed for its neighbours.
using FixedEdgePoints = std::unordered_map<EdgeId, std::vector<Vec3>, orvalinth::IdHash>;

// Unordered space segments along which a face boundary is straight, keyed by the exact bit
// patterns of their end points.
class StraightChords {
 public:
  void add(const Vec3& a, const Vec3& b);
  bool contains(const Vec3& a, const Vec3& b) const;
  std::size_t size() const noexcept { return set_.size(); }
  // Moves every segment end found in `moved` (point key to the key it became).
  void remap(const std::unordered_map<PointKey, PointKey, PointKeyHash>& moved);

 private:
  using Key = std::pair<PointKey, PointKey>;
  struct KeyHash {
    PointKeyHash mix;
    std::size_t operator()(const Key& k) const noexcept {
      return mix(k.first) ^ (mix(k.second) * 0x9e3779b97f4a7c15ULL);
    }
  };
  static Key key(const Vec3& a, const Vec3& b);
  std::unordered_set<Key, KeyHash> set_;
  mutable orvalinth::ShortLock lock_;
};

// A face loop as a ring: parameter points in loop order (no repeated closing point) with their
// space points, the edges whose points this call fixed, and whether the ring closes in space.
struct SampledRing {
  std::vector<Vec2> uv;
  std::vector<Vec3> points;
  std::vector<EdgeId> fixed_edges;  // in the order fixed; the caller removes them on rejection
  bool closed = false;
};

// Per-call settings of ring_shared_from.
struct RingSettings {
  double tolerance = 0;     // the ring tolerance
  double edge_ceiling = 0;  // longest space segment of a sampled trim; 0 or less: none
};

// The loop's trims (in loop order) as one ring on the patch. `seed` is only read. Writes the
// fixed points, straight chords and provenance; writes trace lines for a traced face.
// `fixed_lock`, when given, guards every access to the fixed points.
SampledRing ring_shared_from(std::span<const Trim* const> trims, const Patch& patch, FixedEdgePoints& fixed_points,
                             Seed seed, const RingSettings& settings, StraightChords& straight_chords,
                             Provenance& provenance, orvalinth::ShortLock* fixed_lock = nullptr);

// Whether every cached point lies within the gate max(8 tolerance, 0.02 fine length,
// 2 trim tolerance) of the fine polyline. False for a fine reading of fewer than two points;
// true for no cached points.
bool lock_fits(std::span<const Vec3> cached, std::span<const Sample> fine, double tolerance, double trim_tolerance);

// One trim's samples thinned and split at the edge ceiling (see the header comment).
std::vector<Sample> thin_and_split(std::vector<Sample> samples, const Trim& trim, const Patch& patch,
                                   const RingSettings& settings, StraightChords& straight_chords);

// Whether the parameter points a and b, both carrying `point`, are one reading of one surface
// point (b may go) rather than two genuine positions of it (a seam or a pole: both stay).
bool read_twice(const Vec3& point, const std::function<Vec3(const Vec2&)>& surface, const Vec2& a, const Vec2& b,
                double tolerance);

// Finishes an assembled ring: closed test, winding repair, pole runs, closing point (whose
// edges pass to the first point). Answers the closed flag.
bool finish_ring(std::vector<Vec2>& uv, std::vector<Vec3>& points, const Patch& patch, double tolerance,
                 Provenance& provenance);

}  // namespace orvalinth_brep::solid
