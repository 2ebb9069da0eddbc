#pragma once
// Edge readings shared between the faces of one meshing call: what each surface says about each
// edge (where the edge's stored points lie on it and how much each stored span is stretched
// there), remembered parameter points of edge ends as starting guesses, and neighbours'
// parameter curves lifted onto their surfaces. Every face of an edge decides from the same
// readings; a reading recorded once is never recomputed.
//
// Owned by one meshing call; entries are only added or overwritten. Every call locks, so faces
// ringed on several threads at once may share it. Points used as keys match only their exact
// copies (bit patterns).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth/short_lock.hpp"
#include "orvalinth_brep/trim_numbers.hpp"
#include "orvalinth_brep/trim_twists.hpp"
#include "orvalinth_brep/trims.hpp"

namespace orvalinth_brep::trimmed_brep {

using SurfaceIndex = std::uint64_t;

// What one surface says about one edge.
struct Reading {
  // One per stored point, in the edge's stored order: its parameter point, absent where unplaced.
  std::vector<std::optional<Vec2>> uvs;
  // One per stored span: the stretch excess on the surface judged against 1 (above 1: the chord is
  // too coarse; see stretch_excess_judged, only that side of 1 is kept exactly).
  std::vector<double> excess;
};

// One point of a neighbour's parameter curve lifted onto the neighbour's surface.
struct LiftedPoint {
  Vec3 point;
  std::optional<FaceReading> reading;
};
using LiftedCurve = std::vector<LiftedPoint>;

class EdgeReadings {
 public:
  // The parameter point remembered for exactly this point on the surface, else the one
  // remembered last on the surface, else none.
  std::optional<Vec2> seed(SurfaceIndex surface, const Vec3& point) const;
  // Remembers uv for the point and as the surface's latest parameter point.
  void remember(SurfaceIndex surface, const Vec3& point, Vec2 uv);

  // The reading recorded for (edge, surface); null when there is none.
  std::shared_ptr<const Reading> reading(std::uint64_t edge, SurfaceIndex surface) const;
  // Records a reading unless one is recorded already; answers the recorded one.
  std::shared_ptr<const Reading> record(std::uint64_t edge, SurfaceIndex surface, Reading reading);

  // The lifted parameter curve of a neighbour's use of the edge; null when there is none.
  std::shared_ptr<const LiftedCurve> neighbour_reading(std::uint64_t edge, SurfaceIndex surface) const;
  std::shared_ptr<const LiftedCurve> record_neighbour(std::uint64_t edge, SurfaceIndex surface, LiftedCurve lifted);

  std::size_t reading_count() const {
    const std::lock_guard hold(lock_);
    return readings_.size();
  }

  // A surface's poles (poles_of), worked out on first need and kept for every later use.
  const Poles& poles(SurfaceIndex surface, const Surface& s);

  // The remembered answers about a NURBS edge curve, shared by every curve with the same knots,
  // weights and points (the uses of one edge usually carry copies of one curve). The store keeps
  // its own copy of the curve they answer for.
  const CurveAnswers& curve_answers(const NurbsCurve& curve);

 private:
  using EdgeSurface = std::pair<std::uint64_t, SurfaceIndex>;
  struct EdgeSurfaceHash {
    orvalinth::IdHash mix;
    std::size_t operator()(const EdgeSurface& k) const noexcept {
      return mix(k.first ^ (mix(k.second) * 0x9e3779b97f4a7c15ULL));
    }
  };
  struct SurfacePoint {
    SurfaceIndex surface;
    solid::PointKey point;
    bool operator==(const SurfacePoint&) const = default;
  };
  struct SurfacePointHash {
    solid::PointKeyHash mix;
    orvalinth::IdHash surface;
    std::size_t operator()(const SurfacePoint& k) const noexcept {
      return mix(k.point) ^ (surface(k.surface) * 0x9e3779b97f4a7c15ULL);
    }
  };

  std::unordered_map<EdgeSurface, std::shared_ptr<const Reading>, EdgeSurfaceHash> readings_;
  std::unordered_map<SurfacePoint, Vec2, SurfacePointHash> point_uvs_;
  std::unordered_map<SurfaceIndex, Vec2, orvalinth::IdHash> surface_uvs_;
  std::unordered_map<EdgeSurface, std::shared_ptr<const LiftedCurve>, EdgeSurfaceHash> neighbour_readings_;
  std::unordered_map<SurfaceIndex, Poles, orvalinth::IdHash> poles_;
  // A copy of a curve with its answers.
  struct KeptCurve {
    explicit KeptCurve(const NurbsCurve& c) : curve(c), answers(curve) {}
    NurbsCurve curve;
    CurveAnswers answers;
  };
  // Answers by a seeded hash of the curve's bits; curves whose hashes collide share a list.
  std::unordered_map<std::uint64_t, std::vector<std::unique_ptr<KeptCurve>>> curve_answers_;
  std::uint64_t curve_seed_ = orvalinth::fresh_hash_seed();
  mutable orvalinth::ShortLock lock_;
};

}  // namespace orvalinth_brep::trimmed_brep
