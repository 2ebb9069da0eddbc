#pragma once
// The rings of one face in its parameter space: one outer ring with its holes, each with the
// matching space points, ready for the fillers.
//
// Every loop of the face is sampled into a ring through the shared-edge machinery (so that
// neighbouring faces meet without cracks), winding rings are moved into the domain, and then the
// configuration of the rings is read: on an open patch simply the outer loop and its holes; on a
// closed surface perhaps the whole surface (no bound, or only holes), a band between two winding
// rims, a rim with the cap where the surface pinches, or three or more rims stitched into a band.
//
// One face at a time, on the thread that meshes its body; traced faces write mesh-debug lines.

#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/short_lock.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep/trim_adapter.hpp"
#include "orvalinth_brep/trim_provenance.hpp"
#include "orvalinth_brep/trim_rings.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep::solid {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using trimmed::Patch;

// One loop of a face: its boundary uses in loop order, and how it bounds the face.
struct FaceLoop {
  std::vector<const Trim*> trims;
  LoopKind kind = LoopKind::unknown;
};

// One face as the mesher receives it.
struct SolidFace {
  std::vector<FaceLoop> loops;
  const Patch* patch = nullptr;
  bool reversed = false;  // the material lies against the surface normal
};

// The share of the chordal tolerance that loops are sampled at and that the fillers' stations
// follow, so that the inside of a face is as close to the surface as its boundary.
inline constexpr double ring_share = 0.25;

// The rings of a face (or face piece). `outer` has at least three points; every ring has one
// space point per parameter point. A ring may or may not repeat its first point at its end.
struct FaceRings {
  std::vector<Vec2> outer;
  std::vector<Vec3> outer_points;
  std::vector<std::vector<Vec2>> holes;
  std::vector<std::vector<Vec3>> holes_points;
};

// A kept ring while the configuration is read.
struct RingEntry {
  LoopKind kind = LoopKind::unknown;
  std::vector<Vec2> uv;
  std::vector<Vec3> points;
};

// The per-solid stores the ring builder shares between the faces of one body.
struct RingStores {
  FixedEdgePoints& fixed;
  StraightChords& straight;
  Provenance& provenance;
  orvalinth::ShortLock* fixed_lock = nullptr;  // guards `fixed` when faces are ringed on several threads
};

// The face's rings, or none when it yields nothing to mesh. `surface` is the face's patch;
// loops are sampled at `share` of the tolerance (a quarter unless asked otherwise);
// `edge_ceiling` (0 or less: none) limits space segments. `folded`, when given, is set when the
// face is left out because a loop's parameters cross a fold of the surface (its edges are sound
// in space; only its parameters cannot be read).
std::optional<FaceRings> face_rings(const SolidFace& face, const Patch& surface, RingStores stores, double tolerance,
                                    double edge_ceiling, double share = ring_share, bool* folded = nullptr);

// Whether the closing span of a ring (from its last point back to its first) runs along a pole:
// its ends coincide in space and so does the surface point at the middle of the span.
bool closes_through_a_pole(const Patch& surface, std::span<const Vec2> uv, std::span<const Vec3> points);

// What the reading of the kept rings needs besides them.
struct ReadingContext {
  bool any_points = false;    // some loop produced at least one point
  bool all_oriented = false;  // every trim of the face trusts its loop directions
  bool reversed = false;
  double tolerance = 0;
  double edge_ceiling = 0;
};

// The configuration reading of the kept rings (already moved into the domain).
std::optional<FaceRings> read_rings(std::vector<RingEntry> rings, const Patch& surface, const ReadingContext& context);

// The parameter window of a surface.
struct Window {
  double a0 = 0, a1 = 0;  // u
  double b0 = 0, b1 = 0;  // v
};

// The boundary of the window as a ring, explicitly closed (its last point repeats its first):
// `count / 4` points per side (at least 1) on pole sides, the filler's stations elsewhere, every
// span refined on the surface. With `wrapped` the parameters are wrapped into the domain for
// evaluation.
RingEntry window_ring(const Patch& surface, const Window& window, std::size_t count, bool wrapped, double tolerance,
                      double edge_ceiling);

// One closed ring along the first rim, across to the second, back along it and across again;
// none when the two rings are no band winding along `axis` (0 = u, 1 = v).
std::optional<RingEntry> two_rim_band(const Patch& surface, const RingEntry& first, const RingEntry& second,
                                      unsigned axis, bool reversed, double tolerance);

// Replaces two of three or more rings by the band that joins them (appended at the end); false,
// with the rings untouched, when no two rims can be joined.
bool stitch_band(std::vector<RingEntry>& rings, const Patch& surface, double tolerance);

}  // namespace orvalinth_brep::solid
