#pragma once
// Hit lists and intersection results as flat rows the C interface hands out one at a time: where
// two profiles meet, where a placed profile meets a solid, and where the surfaces of two solids
// intersect. Rows are built once, when the result is made, and only read afterwards.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "orvalinth_brep/progress.hpp"
#include "orvalinth_dravelmont/solid_profile.hpp"
#include "orvalinth_dravelmont_abi/lib.hpp"
#include "orvalinth_dravelmont_abi/profile.hpp"
#include "orvalinth_dravelmont_abi/query.hpp"

namespace orvalinth_dravelmont_abi {

namespace hits {

// One place, on a profile (face -1) or on a solid's face (loop and segment -1).
struct SpotRow {
  double t = 0, u = 0, v = 0;
  std::int32_t loop = 0, segment = 0, face = -1;
};

// One hit; "here" is the profile, "other" the second profile or the solid's face.
struct HitRow {
  Vec3 from, to;
  SpotRow from_here, to_here, from_other, to_other;
  bool run = false;
  bool touch = false;
};

// One piece of a profile cut by a solid.
struct PieceRow {
  SpotRow from, to;
  bool inside = false;
};

struct HitList {
  std::vector<HitRow> rows;
  std::vector<PieceRow> pieces;
  // The solid-profile result kept whole, from which piece profiles are made on request; empty for
  // two profiles.
  orvalinth_dravelmont::solid_profile::BodyHits body;
};

Made<HitList> profile_hits(const Profile& a, const Profile& b, double tolerance);
// The frame is 12 numbers, orthonormal; the profile placed by it against the solid, with the
// pieces it is cut into when the solid is closed.
Made<HitList> solid_profile_hits(const Solid& solid, const Profile& profile, const double* frame, std::size_t count,
                                 const orvalinth_brep::progress::ProgressFn& progress, double tolerance);
Made<HitRow> hit(const HitList& hits, std::uint32_t index);
Made<PieceRow> piece(const HitList& hits, std::uint32_t index);
Made<Profile> piece_profile(const HitList& hits, std::uint32_t index);

}  // namespace hits

namespace intersection {

struct ChainRow {
  std::vector<double> points;  // x, y, z per point, in chain order
  std::optional<query::CurveRow> curve;
  std::uint32_t face_a = 0, face_b = 0;
  bool closed = false;
  bool mark = false;
};

struct OverlapRow {
  std::vector<double> points;             // every ring's points one after another
  std::vector<std::uint32_t> ring_starts;  // each ring's first point, counted in points
  std::array<std::uint32_t, 2> faces{};
};

struct IntersectionRows {
  std::vector<ChainRow> chains;
  std::vector<OverlapRow> overlaps;
};

Made<IntersectionRows> intersect(const Solid& a, const Solid& b, const orvalinth_brep::progress::ProgressFn& progress,
                                 double tolerance);
// Borrowed rows; "index {} out of range ({} chains)" or "... overlaps)" without a name in front.
Made<const ChainRow*> chain(const IntersectionRows& rows, std::uint32_t index);
Made<const OverlapRow*> overlap(const IntersectionRows& rows, std::uint32_t index);

}  // namespace intersection

}  // namespace orvalinth_dravelmont_abi
