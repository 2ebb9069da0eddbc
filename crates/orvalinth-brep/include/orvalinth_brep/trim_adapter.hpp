#pragma once
// Boundary uses of a face as the ring builder sees them. `Trim` is the interface: samples of the
// use in the face's parameter space, in loop direction, and a few facts about the edge behind
// it. Two kinds implement it: `EdgeTrim`, a use given by the edge's stored space points
// (projected onto the face, refined against the exact edge curve where the faces around the edge
// demand it), and `Curve2dTrim`, a use given by a parameter curve on the face. `Adapter` holds
// either one.
//
// Trims refer to the body's data and to the meshing call's EdgeReadings (non-owning pointers);
// they must not outlive either. They keep interior caches changed by const calls, so one trim
// is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/trim_numbers.hpp"
#include "orvalinth_brep/trim_readings.hpp"
#include "orvalinth_brep/trim_twists.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep::solid {

// The keys of a meshing call's shared stores that sampling some boundary uses may touch: the
// surfaces whose readings and starting guesses it reads or writes, and the exact space points at
// the uses' ends (where the uses of other edges meet them). `unbounded`: anything at all.
struct TrimReach {
  std::vector<std::uint64_t> surfaces;
  std::vector<Vec3> ends;
  bool unbounded = false;
};

// One boundary use of an edge in a face loop.
class Trim {
 public:
  virtual ~Trim() = default;

  // The use sampled into the face's parameter space in loop direction. Consecutive samples lie
  // so close that the surface at their parameter middle stays within `tolerance` of their chord
  // middle (as far as depth limits allow). Reads the seed as starting guess and branch anchor
  // and leaves in it where the use ends. Empty: the use contributes nothing.
  virtual std::vector<Sample> samples(Seed& seed, double tolerance) const = 0;
  // The topological edge id, the same for both uses of one edge.
  virtual std::optional<EdgeId> edge() const = 0;
  // The edge's own tolerance in space (0 when the body gives none).
  virtual double tolerance() const = 0;
  // Whether the body's loop directions may be trusted.
  virtual bool oriented() const = 0;
  // The fine reading of a use whose points a neighbour fixed; the same contract as samples.
  virtual std::vector<Sample> samples_for_matching(Seed& seed, double tolerance) const = 0;
  // Whether some face of the edge would see the straight chord a-b as stretched beyond what
  // `tolerance` allows.
  virtual bool twists_between(const Vec3& a, const Vec3& b, double tolerance) const = 0;
  // Whether the use is known to be a straight segment.
  virtual bool straight() const = 0;
  // Adds to `out` what the use's sampling may read or write in a meshing call's shared stores
  // besides its edge's own entries. The default reaches everything.
  virtual void reach(TrimReach& out) const { out.unbounded = true; }

 protected:
  Trim() = default;
  Trim(const Trim&) = default;
  Trim(Trim&&) = default;
  Trim& operator=(const Trim&) = default;
  Trim& operator=(Trim&&) = default;
};

}  // namespace orvalinth_brep::solid

namespace orvalinth_brep::trimmed_brep {

using solid::Sample;
using solid::Seed;

// Another face that uses the same edge: its surface index and surface.
struct NeighbourSurface {
  SurfaceIndex index = 0;
  const Surface* surface = nullptr;
};

// A use given by the edge's stored space points.
struct EdgeTrim {
  std::optional<EdgeId> edge;
  std::vector<NeighbourSurface> neighbours;  // other faces of the edge, own surface left out
  const std::vector<Vec3>* points = nullptr;  // stored points, in the edge's own order
  EdgeReadings* readings = nullptr;
  SurfaceIndex surface_index = 0;
  const Surface* surface = nullptr;
  const Curve* curve = nullptr;   // the exact 3-D edge curve, may be absent
  const Curve* pcurve = nullptr;  // only for the first starting guess
  double t0 = 0, t1 = 0;
  double tolerance = 0;
  mutable std::vector<std::optional<Vec2>> hints;  // one guess per surface, for twists_between
  mutable double reading_tolerance = 0;           // set by the first sampling
  // The last sampling's answer: the same use asked again with the same seed and tolerance (a
  // face's rings worked out again) takes it rather than placing and halving anew.
  struct KeptSampling {
    Seed entry, left;  // the seed given and the seed the sampling left
    double tolerance = 0, reading_tolerance = 0;
    std::vector<Sample> samples;
  };
  mutable std::optional<KeptSampling> kept_sampling;
  bool oriented = false;
  bool reversed = false;  // the use runs against the stored order
  bool joined = false;    // the stored points lie on the exact curve, in order
  // The points of the vertices where the use starts and ends, in loop direction: one point per
  // vertex, shared by every use that meets there (see body_trims). The samples' ends take them
  // when they lie within max(sampling tolerance, `tolerance`).
  std::optional<std::pair<Vec3, Vec3>> corners;

  // The use sampled onto the face (the answer to both sampling operations).
  std::vector<Sample> sampled(Seed& seed, double tolerance) const;
  // The sampling worked out without the kept answer.
  std::vector<Sample> sampled_anew(Seed& seed, double tolerance) const;
  bool twists_between(const Vec3& a, const Vec3& b, double tolerance) const;
  bool straight() const;
  // The reading of this edge on `surface` from the given parameter points (stored order).
  // `at_uvs`, when not empty, holds one entry per parameter point: the surface point there when
  // the caller evaluated it already (exactly as surface.point gives it).
  Reading reading_from(const Surface& surface, std::vector<std::optional<Vec2>> uvs,
                       std::span<const std::optional<Vec3>> at_uvs = {}) const;

  // The surfaces of the edge: own first, then the neighbours.
  std::vector<NeighbourSurface> faces() const;
};

// One projection onto the trim's own surface: the point, the hint it started from, the answer
// and the surface point at the answer (when evaluated).
struct OwnProjection {
  Vec3 point;
  std::optional<Vec2> hint, uv;
  std::optional<Vec3> at;
};

// The edge refinement: the replacement points of the trim's stored points along its exact
// curve (stored order, same first and last point), or none to keep the stored points.
// `answers`, when given, answers for the trim's curve (a NURBS curve). `projections`, when
// given, receives the projections the refinement made of its points onto the own surface on the
// way (stored order, one per point, those of the end points before the ends take the stored
// points), so that the placement of the replacement can take over those it repeats.
std::optional<std::vector<Vec3>> refine_edge(const EdgeTrim& trim, double x, const CurveAnswers* answers = nullptr,
                                             std::vector<OwnProjection>* projections = nullptr);

// A neighbour's use of the edge by a parameter curve.
struct NeighbourPcurve {
  const Curve* pcurve = nullptr;
  double t0 = 0, t1 = 0;
};

// A use given by a parameter curve (x = u, y = v) on the face's surface.
struct Curve2dTrim {
  std::optional<EdgeId> edge;
  std::optional<std::pair<Vec3, Vec3>> ends;  // stored end points in space, first then last
  std::vector<NeighbourSurface> neighbours;
  std::vector<NeighbourPcurve> neighbour_pcurves;  // one per neighbour, same order
  EdgeReadings* readings = nullptr;
  SurfaceIndex surface_index = 0;
  const Surface* surface = nullptr;
  const Curve* pcurve = nullptr;
  double t0 = 0, t1 = 0;
  double tolerance = 0;
  mutable std::vector<std::optional<Vec2>> hints;
  bool reversed = false;
  // The vertex points at the use's start and end, as for EdgeTrim::corners; the samples' ends
  // take them when the use has no `ends` of its own.
  std::optional<std::pair<Vec3, Vec3>> corners;

  std::vector<Sample> samples(Seed& seed, double tolerance) const;
  bool twists_between(const Vec3& a, const Vec3& b, double tolerance) const;
  bool straight() const;
};

// Either kind of use behind the Trim interface.
class Adapter final : public solid::Trim {
 public:
  explicit Adapter(EdgeTrim trim) : trim_(std::move(trim)) {}
  explicit Adapter(Curve2dTrim trim) : trim_(std::move(trim)) {}

  std::vector<Sample> samples(Seed& seed, double tolerance) const override;
  std::optional<EdgeId> edge() const override;
  double tolerance() const override;
  bool oriented() const override;
  std::vector<Sample> samples_for_matching(Seed& seed, double tolerance) const override;
  bool twists_between(const Vec3& a, const Vec3& b, double tolerance) const override;
  bool straight() const override;
  void reach(solid::TrimReach& out) const override;

  const std::variant<EdgeTrim, Curve2dTrim>& kind() const noexcept { return trim_; }
  // Gives the use its vertex points (`corners` of either kind).
  void set_corners(const std::pair<Vec3, Vec3>& corners);

 private:
  std::variant<EdgeTrim, Curve2dTrim> trim_;
};

// Whether the curve, looked at through any number of Trimmed wrappers, is a line.
bool is_line_through_trims(const Curve* curve);

// The trims of a whole body, built the way the meshing entry points build them: one Adapter per
// use in every loop of every face that has a surface (an EdgeTrim when the use has stored points
// that do not collapse, else a Curve2dTrim). Every index taken from the body is checked; a use
// whose indices are bad becomes no trim. Refers into `body` and `readings`.
//
// The uses that meet at one vertex (the end of a use and the start of the next in a loop, the
// like ends of the uses of one edge) get one point for it in their `corners`: the vertex point
// the body stores for one of them, else the end of the first of them in face, loop and trim
// order. Files put the ends of the edges at a vertex apart by up to the vertex's tolerance;
// without one point there the faces around it would leave a slit.
struct BodyTrims {
  struct Loop {
    solid::LoopKind kind = solid::LoopKind::unknown;
    std::vector<Adapter> trims;
  };
  struct Face {
    Index face = 0;  // the body face
    SurfaceIndex surface_index = 0;
    const Surface* surface = nullptr;
    bool reversed = false;
    std::vector<Loop> loops;
  };
  std::vector<Face> faces;  // only the faces that have a present surface, in body order
};

BodyTrims body_trims(const TrimmedBrep& body, EdgeReadings& readings);

}  // namespace orvalinth_brep::trimmed_brep
