#pragma once
// Guards that keep a face piece's interior stations clear of its rings: the sliver guard refuses
// stations almost on a ring segment in the conditioned parameters, the rim fold guard refuses
// stations whose space point lies past a nearby boundary chord while their parameters lie
// inside it. Both are built once per piece and read only after that.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth_brep/fill_face.hpp"
#include "orvalinth_brep/fill_keys.hpp"
#include "orvalinth_brep/patch.hpp"

namespace orvalinth_brep::delaunay {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;

// The most cells one segment is registered in; longer segments are kept in a list that every
// test scans, so a ring far larger than its piece costs linear memory.
inline constexpr std::uint64_t guard_cells_per_segment = 1024;

struct SliverGuard {
  using Segment = std::array<Vec2, 2>;
  // Segments (ends in conditioned coordinates) per cell of 0.01 conditioned units.
  std::unordered_map<std::array<std::int64_t, 2>, std::vector<Segment>, fill::WordsHash> cells;
  // Segments whose box covers more than guard_cells_per_segment cells.
  std::vector<Segment> oversized;
  Vec2 origin;
  Vec2 scale{1, 1};
};

// Registers every ring segment (rings of parameter points, closed implicitly) over the piece's
// conditioned parameters; segments with a non-finite end are left out.
SliverGuard sliver_guard(const Patch& patch, const std::vector<std::vector<Vec2>>& rings,
                         const std::vector<double>& us, const std::vector<double>& vs, const Rect& rect);

// True when (u, v) lies within 1e-4 conditioned units of a registered segment.
bool too_close(const SliverGuard& guard, double u, double v);

struct RimChord {
  Vec2 uv0, uv1;
  Vec3 p0, p1;
};

struct RimFoldGuard {
  std::vector<RimChord> chords;
  std::unordered_map<std::array<std::int64_t, 3>, std::vector<std::uint32_t>, fill::WordsHash> cells;
  const Patch* patch = nullptr;
  double reach_half = 0;
  double cell = 1;
  double min_chord = 0;
  double domain_size = 1e-12;
  bool active = false;
};

// The boundary chords of a piece (consecutive ring points; indices past the shorter of `uvs`
// and `points` are left out) in a 3-D cell grid. A reach that is not positive and finite leaves
// the guard inactive.
RimFoldGuard rim_fold_guard(const Patch& patch, const std::vector<Vec2>& uvs, const std::vector<Vec3>& points,
                            const std::vector<std::vector<std::uint32_t>>& rings, const Rect& rect, double reach);

// True when the station (u, v) with space point `point` lies within half the reach of a chord,
// the surface is regular between them, and its space side of the nearest chord (in parameters)
// disagrees with its parameter side. Traced faces get one line per refusal.
bool refuses(const RimFoldGuard& guard, const Vec3& point, double u, double v);

}  // namespace orvalinth_brep::delaunay
