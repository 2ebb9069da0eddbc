// Hit lists and intersection rows over the kernel's hit tests and sections.
#include "orvalinth_dravelmont_abi/hits.hpp"

#include <string>
#include <variant>

#include "orvalinth_dravelmont/curve_hits.hpp"
#include "orvalinth_dravelmont/section.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace orvalinth_dravelmont_abi {

using orvalinth::unexpected;

namespace hits {

namespace {

namespace ch = orvalinth_dravelmont::curve_hits;

// Row indices are signed so that -1 can mark a field that does not apply to the spot; the cast
// keeps loop and segment numbers up to 2^31 - 1.
std::int32_t narrow(std::uint64_t n) { return static_cast<std::int32_t>(n); }

// A profile spot fills the curve parameter, loop and segment; the u and v slots stay 0 and the
// face slot gets -1, so a reader can tell it from a face spot.
SpotRow row_of(const ch::ProfileSpot& s) { return SpotRow{s.t, 0, 0, narrow(s.loop), narrow(s.segment), -1}; }

SpotRow row_of(const ch::Spot& s) {
  if (const auto* p = std::get_if<ch::OnProfile>(&s)) return SpotRow{p->t, 0, 0, narrow(p->loop), narrow(p->segment), -1};
  // std::get throws when the spot holds neither kind, so a further alternative in the variant
  // would need its own branch above.
  const auto& f = std::get<ch::OnFace>(s);
  return SpotRow{0, f.u, f.v, -1, -1, static_cast<std::int32_t>(f.face)};
}

HitRow row_of(const ch::Hit& hit) {
  // A run has two ends, so its spots on each side are converted separately; the last flag, which a
  // point takes from `touch`, stays false for a run.
  if (const auto* r = std::get_if<ch::Hit::Run>(&hit.kind))
    return HitRow{r->from, r->to, row_of(r->from_here), row_of(r->to_here), row_of(r->from_other), row_of(r->to_other),
                  true, false};
  const auto& p = std::get<ch::Hit::Point>(hit.kind);
  const SpotRow here = row_of(p.here), other = row_of(p.other);
  // A point fills both ends of each pair with the same values, so code that reads from and to
  // works on points and runs alike, and the run flag separates them.
  return HitRow{p.point, p.point, here, here, other, other, false, p.touch};
}

std::string out_of_range(std::string_view op, std::uint32_t index, std::size_t count, std::string_view what) {
  return std::string(op) + ": index " + std::to_string(index) + " out of range (" + std::to_string(count) + " " +
         std::string(what) + ")";
}

}  // namespace

Made<HitList> profile_hits(const Profile& a, const Profile& b, double tolerance) {
  auto found = ch::profile_hits(a.profile, b.profile, tolerance);
  if (!found) return unexpected(solid::once(found.error(), "profile_hits"));
  // Two profiles give hits alone: the pieces stay empty, so `piece` refuses each index on this
  // list.
  HitList list;
  list.rows.reserve(found->size());
  for (const auto& h : *found) list.rows.push_back(row_of(h));
  return list;
}

Made<HitList> solid_profile_hits(const Solid& solid, const Profile& profile, const double* frame, std::size_t count,
                                 const orvalinth_brep::progress::ProgressFn& progress, double tolerance) {
  auto f = frame_from(frame, count, "solid_profile_hits");
  if (!f) return unexpected(f.error());
  if (!frame_is_orthonormal(*f)) return unexpected(std::string("solid_profile_hits: the frame is not orthonormal"));
  // The call below dereferences the brep, so the null test has to come before it.
  if (!solid.brep) return unexpected(std::string("solid_profile_hits: null solid"));
  auto found =
      orvalinth_dravelmont::solid_profile::body_profile_hits_with(*solid.brep, profile.profile, *f, progress, tolerance);
  if (!found) return unexpected(solid::once(found.error(), "solid_profile_hits"));
  HitList list;
  list.rows.reserve(found->hits.size());
  for (const auto& h : found->hits) list.rows.push_back(row_of(h));
  list.pieces.reserve(found->pieces.size());
  // Rows keep the order of the kernel's pieces, so one index serves both `piece`, which reads
  // these rows, and `piece_profile`, which asks the stored body.
  for (const auto& p : found->pieces) list.pieces.push_back(PieceRow{row_of(p.from), row_of(p.to), p.inside});
  // Moved last, because both loops above still read the hits and pieces from it.
  list.body = std::move(*found);
  return list;
}

Made<HitRow> hit(const HitList& hits, std::uint32_t index) {
  if (index >= hits.rows.size()) return unexpected(out_of_range("hit", index, hits.rows.size(), "hits"));
  return hits.rows[index];
}

Made<PieceRow> piece(const HitList& hits, std::uint32_t index) {
  if (index >= hits.pieces.size()) return unexpected(out_of_range("hits_piece", index, hits.pieces.size(), "pieces"));
  return hits.pieces[index];
}

Made<Profile> piece_profile(const HitList& hits, std::uint32_t index) {
  auto piece = orvalinth_dravelmont::solid_profile::piece_profile(hits.body, index);
  if (!piece) return unexpected(out_of_range("hits_piece_profile", index, hits.pieces.size(), "pieces"));
  return Profile{std::nullopt, std::move(*piece)};
}

}  // namespace hits

namespace intersection {

Made<IntersectionRows> intersect(const Solid& a, const Solid& b, const orvalinth_brep::progress::ProgressFn& progress,
                                 double tolerance) {
  auto found = orvalinth_dravelmont::section::intersect_bodies_with(*a.brep, *b.brep, progress, tolerance);
  if (!found) return unexpected(solid::once(found.error(), "intersect"));
  IntersectionRows rows;
  rows.chains.reserve(found->chains.size());
  for (const auto& c : found->chains) {
    ChainRow row;
    row.points.reserve(3 * c.points.size());
    // Points are laid flat, three numbers each, so point i starts at 3 * i.
    for (const auto& p : c.points) row.points.insert(row.points.end(), {p.x, p.y, p.z});
    if (c.curve) row.curve = query::curve_row(*c.curve, c.range[0], c.range[1]);
    row.face_a = c.faces.first;
    row.face_b = c.faces.second;
    row.closed = c.closed;
    row.mark = c.approximate;
    rows.chains.push_back(std::move(row));
  }
  rows.overlaps.reserve(found->overlaps.size());
  for (const auto& o : found->overlaps) {
    OverlapRow row;
    for (const auto& ring : o.loops) {
      // Ring starts count points, not numbers: after a first ring of 4 points the list holds 12
      // numbers, and the second ring starts at 4. A ring ends where the next one starts, the last
      // at the end of the points.
      row.ring_starts.push_back(static_cast<std::uint32_t>(row.points.size() / 3));
      for (const auto& p : ring) row.points.insert(row.points.end(), {p.x, p.y, p.z});
    }
    row.faces = {o.faces.first, o.faces.second};
    rows.overlaps.push_back(std::move(row));
  }
  return rows;
}

Made<const ChainRow*> chain(const IntersectionRows& rows, std::uint32_t index) {
  if (index >= rows.chains.size())
    return unexpected("index " + std::to_string(index) + " out of range (" + std::to_string(rows.chains.size()) +
                      " chains)");
  // The pointer looks into `rows`, so it is good only while `rows` lives and its chain list is
  // left unchanged.
  return &rows.chains[index];
}

Made<const OverlapRow*> overlap(const IntersectionRows& rows, std::uint32_t index) {
  if (index >= rows.overlaps.size())
    return unexpected("index " + std::to_string(index) + " out of range (" + std::to_string(rows.overlaps.size()) +
                      " overlaps)");
  return &rows.overlaps[index];
}

}  // namespace intersection

}  // namespace orvalinth_dravelmont_abi
