// Hit lists and intersections: making them, and reading their rows one at a time.
#include <string>

#include "curve.hpp"
#include "handles.hpp"
#include "orvalinth_dravelmont.h"
#include "orvalinth_dravelmont_abi/hits.hpp"
#include "profile.hpp"
#include "progress.hpp"

// Computes where two profiles, a solid and a profile, or two solids meet, keeps the result in a
// handle, and copies it out row by row into C records. One family of calls serves hit lists, which
// hold rows and pieces; the other serves intersections, which hold chains and overlaps. A caller
// makes a handle, asks for a count, reads rows by index and frees the handle. Chain and overlap
// records point into the handle's storage, while hit and piece records are full copies. The
// asserts pin the layouts shared with C callers.
static_assert(sizeof(OrvalinthDravelmontSpot) == 40);
static_assert(offsetof(OrvalinthDravelmontSpot, face) == 16 && offsetof(OrvalinthDravelmontSpot, u) == 24);
static_assert(sizeof(OrvalinthDravelmontHit) == 216);
static_assert(offsetof(OrvalinthDravelmontHit, from) == 8 && offsetof(OrvalinthDravelmontHit, to) == 32);
// The hit record ends in four spots of 40 bytes: they start at 56, the last one at 56 + 3 * 40 =
// 176, and 176 + 40 gives the full 216.
static_assert(offsetof(OrvalinthDravelmontHit, from_here) == 56 && offsetof(OrvalinthDravelmontHit, to_other) == 176);
static_assert(sizeof(OrvalinthDravelmontChain) == 24);
static_assert(offsetof(OrvalinthDravelmontChain, face_a) == 12 && offsetof(OrvalinthDravelmontChain, has_curve) == 22);
static_assert(sizeof(OrvalinthDravelmontOverlap) == 32);
static_assert(offsetof(OrvalinthDravelmontOverlap, ring_starts) == 16 &&
              offsetof(OrvalinthDravelmontOverlap, ring_count) == 28);

// One list carries both rows and pieces. Each has its own count call, so an index that is good for
// one need not be good for the other.
struct OrvalinthDravelmontHits {
  orvalinth_dravelmont_abi::hits::HitList list;
};

// Owns the point and ring arrays that chain and overlap records point to, so it must outlive any
// use of those records.
struct OrvalinthDravelmontIntersection {
  orvalinth_dravelmont_abi::intersection::IntersectionRows rows;
};

namespace {

using orvalinth_dravelmont_abi::Made;
using orvalinth_dravelmont_capi::fill_curve;
using orvalinth_dravelmont_capi::guarded;
using orvalinth_dravelmont_capi::Reporter;
using orvalinth_dravelmont_capi::set_error;
namespace hits = orvalinth_dravelmont_abi::hits;
namespace intersection = orvalinth_dravelmont_abi::intersection;

// A plain narrowing that keeps the low 32 bits: sizes up to 4294967295 come through unchanged, and
// 4294967296 would become 0.
std::uint32_t low32(std::size_t n) { return static_cast<std::uint32_t>(n); }

// Copies field by field because the internal row and the C record are separate types whose layouts
// need not agree. Only the C side is pinned by the asserts.
OrvalinthDravelmontSpot spot_of(const hits::SpotRow& s) {
  OrvalinthDravelmontSpot out{};
  out.loop = s.loop;
  out.segment = s.segment;
  out.t = s.t;
  out.face = s.face;
  out.u = s.u;
  out.v = s.v;
  return out;
}

// Writes exactly three doubles and does not test the pointer; its callers pass arrays inside a
// record they own.
void put(const orvalinth::math::Vec3& p, double* out) {
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

// Shared end of both hit-making calls. The result is taken by value so that the list can be moved
// into the new handle instead of copied; a failed result becomes the last error and null.
OrvalinthDravelmontHits* hits_of(Made<hits::HitList> made) {
  if (!made) return set_error(made.error()), nullptr;
  return new OrvalinthDravelmontHits{std::move(*made)};
}

// The count is an argument and so is worked out before the null test in here. Callers must
// therefore guard their own access to the handle, as they do with a conditional that gives 0. A
// returned 0 can mean an empty list or a null handle; only the latter sets an error.
template <class R>
R counted(const void* handle, const char* op, const char* what, R count) {
  if (handle == nullptr) return set_error(std::string(op) + ": null " + what), R{0};
  return count;
}

}  // namespace

extern "C" {

ORVALINTH_EXPORT OrvalinthDravelmontHits* orvalinth_dravelmont_profile_hits(const OrvalinthDravelmontProfile* a,
                                                                            const OrvalinthDravelmontProfile* b,
                                                                            double tolerance) {
  return guarded<OrvalinthDravelmontHits*>(nullptr, [&]() -> OrvalinthDravelmontHits* {
    namespace p = orvalinth_dravelmont_capi::profile;
    // Tested left to right, so with both profiles null only the first test runs and sets the
    // message.
    if (!p::have(a, "profile_hits") || !p::have(b, "profile_hits")) return nullptr;
    return hits_of(hits::profile_hits(a->profile, b->profile, tolerance));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontHits* orvalinth_dravelmont_solid_profile_hits(
    const OrvalinthDravelmontSolid* solid, const OrvalinthDravelmontProfile* profile, const double* frame,
    OrvalinthDravelmontProgressFn progress, void* user, double tolerance) {
  return guarded<OrvalinthDravelmontHits*>(nullptr, [&]() -> OrvalinthDravelmontHits* {
    // Solid, profile and frame are checked in this order before the reporter is set up, so a
    // refused call makes no use of the progress callback.
    if (!orvalinth_dravelmont_capi::have(solid, "solid_profile_hits")) return nullptr;
    if (!orvalinth_dravelmont_capi::profile::have(profile, "solid_profile_hits")) return nullptr;
    if (frame == nullptr) return set_error("solid_profile_hits: null frame"), nullptr;
    Reporter reporter(progress, user);
    // The sink comes from the reporter, and both are locals here so that they last through the
    // whole computation.
    const auto sink = reporter.sink();
    // The 12 is the number of doubles in the frame, which the caller's array must provide.
    return hits_of(hits::solid_profile_hits(solid->solid, profile->profile, frame, 12, sink, tolerance));
  });
}

ORVALINTH_EXPORT uint32_t orvalinth_dravelmont_hit_count(const OrvalinthDravelmontHits* h) {
  return guarded<std::uint32_t>(
      0, [&] { return counted(h, "hit_count", "hits", h ? low32(h->list.rows.size()) : 0u); });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_hit(const OrvalinthDravelmontHits* h, uint32_t index,
                                               OrvalinthDravelmontHit* out) {
  return guarded(false, [&] {
    if (h == nullptr) return set_error("hit: null hits"), false;
    if (out == nullptr) return set_error("hit: null output"), false;
    // No range test is made here: the lookup checks the index and its message is passed on as it
    // stands.
    auto row = hits::hit(h->list, index);
    if (!row) return set_error(row.error()), false;
    // The record is completed locally and assigned at the end, so a failed lookup leaves the
    // caller's record untouched.
    OrvalinthDravelmontHit r{};
    // Flags leave as 0 or 1 numbers, so C callers need not share the C++ bool type.
    r.run = row->run ? 1 : 0;
    r.touch = row->touch ? 1 : 0;
    put(row->from, r.from);
    put(row->to, r.to);
    r.from_here = spot_of(row->from_here);
    r.to_here = spot_of(row->to_here);
    r.from_other = spot_of(row->from_other);
    r.to_other = spot_of(row->to_other);
    *out = r;
    return true;
  });
}

ORVALINTH_EXPORT uint32_t orvalinth_dravelmont_hits_piece_count(const OrvalinthDravelmontHits* h) {
  return guarded<std::uint32_t>(
      0, [&] { return counted(h, "hits_piece_count", "hits", h ? low32(h->list.pieces.size()) : 0u); });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_hits_piece(const OrvalinthDravelmontHits* h, uint32_t index,
                                                      uint8_t* inside, OrvalinthDravelmontSpot* from,
                                                      OrvalinthDravelmontSpot* to) {
  return guarded(false, [&] {
    if (h == nullptr) return set_error("hits_piece: null hits"), false;
    // All three outputs are required, even if the caller wants only one. Testing them before the
    // lookup means a piece is never half written.
    if (inside == nullptr || from == nullptr || to == nullptr) return set_error("hits_piece: null output"), false;
    auto row = hits::piece(h->list, index);
    if (!row) return set_error(row.error()), false;
    *inside = row->inside ? 1 : 0;
    *from = spot_of(row->from);
    *to = spot_of(row->to);
    return true;
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_hits_piece_profile(const OrvalinthDravelmontHits* h,
                                                                                    uint32_t index) {
  return guarded<OrvalinthDravelmontProfile*>(nullptr, [&]() -> OrvalinthDravelmontProfile* {
    if (h == nullptr) return set_error("hits_piece_profile: null hits"), nullptr;
    // The result is passed on without a test, failed or not, because profile::built takes both
    // cases and its return value is the answer. The new profile is a separate handle from the hit
    // list.
    return orvalinth_dravelmont_capi::profile::built(hits::piece_profile(h->list, index));
  });
}

// Releases rows and pieces together; a null handle is accepted.
ORVALINTH_EXPORT void orvalinth_dravelmont_hits_free(OrvalinthDravelmontHits* h) { delete h; }

ORVALINTH_EXPORT OrvalinthDravelmontIntersection* orvalinth_dravelmont_intersect(const OrvalinthDravelmontSolid* a,
                                                                                 const OrvalinthDravelmontSolid* b,
                                                                                 OrvalinthDravelmontProgressFn progress,
                                                                                 void* user, double tolerance) {
  return guarded<OrvalinthDravelmontIntersection*>(nullptr, [&]() -> OrvalinthDravelmontIntersection* {
    if (!orvalinth_dravelmont_capi::have(a, "intersect") || !orvalinth_dravelmont_capi::have(b, "intersect"))
      return nullptr;
    Reporter reporter(progress, user);
    const auto sink = reporter.sink();
    // Both solids are only read, and the rows are then moved into a handle of their own that the
    // caller must free.
    auto rows = intersection::intersect(a->solid, b->solid, sink, tolerance);
    if (!rows) return set_error(rows.error()), nullptr;
    return new OrvalinthDravelmontIntersection{std::move(*rows)};
  });
}

ORVALINTH_EXPORT uint32_t orvalinth_dravelmont_intersection_chain_count(const OrvalinthDravelmontIntersection* x) {
  return guarded<std::uint32_t>(0, [&] {
    return counted(x, "intersection_chain_count", "intersection", x ? low32(x->rows.chains.size()) : 0u);
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_intersection_chain(const OrvalinthDravelmontIntersection* x,
                                                              uint32_t index, OrvalinthDravelmontChain* out) {
  return guarded(false, [&] {
    if (x == nullptr) return set_error("intersection_chain: null intersection"), false;
    if (out == nullptr) return set_error("intersection_chain: null output"), false;
    auto row = intersection::chain(x->rows, index);
    // The operation name is added here because the curve call uses the same lookup and needs its
    // own name in front of the message.
    if (!row) return set_error("intersection_chain: " + row.error()), false;
    // The first star opens the result and the second follows what it holds to the chain. Binding
    // by reference matters: a local copy would be gone by the time the caller reads the points.
    const auto& c = **row;
    OrvalinthDravelmontChain r{};
    r.points = c.points.empty() ? nullptr : c.points.data();
    // Coordinates lie flat, three to a point, so 12 stored numbers are reported as 4 points.
    r.point_count = low32(c.points.size() / 3);
    r.face_a = c.face_a;
    r.face_b = c.face_b;
    r.closed = c.closed ? 1 : 0;
    r.mark = c.mark ? 1 : 0;
    // Tells the caller in advance whether intersection_curve can succeed for this index.
    r.has_curve = c.curve ? 1 : 0;
    *out = r;
    return true;
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_intersection_curve(const OrvalinthDravelmontIntersection* x,
                                                              uint32_t index, OrvalinthDravelmontCurve* out) {
  return guarded(false, [&] {
    if (x == nullptr) return set_error("intersection_curve: null intersection"), false;
    if (out == nullptr) return set_error("intersection_curve: null output"), false;
    auto row = intersection::chain(x->rows, index);
    if (!row) return set_error("intersection_curve: " + row.error()), false;
    // A chain may exist without a curve. That is an error here, though the same index works in
    // intersection_chain.
    if (!(*row)->curve) return set_error("intersection_curve: chain " + std::to_string(index) + " has no curve"), false;
    fill_curve(*(*row)->curve, out);
    return true;
  });
}

ORVALINTH_EXPORT uint32_t orvalinth_dravelmont_intersection_overlap_count(const OrvalinthDravelmontIntersection* x) {
  return guarded<std::uint32_t>(0, [&] {
    return counted(x, "intersection_overlap_count", "intersection", x ? low32(x->rows.overlaps.size()) : 0u);
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_intersection_overlap(const OrvalinthDravelmontIntersection* x,
                                                                uint32_t index, OrvalinthDravelmontOverlap* out) {
  return guarded(false, [&] {
    if (x == nullptr) return set_error("intersection_overlap: null intersection"), false;
    if (out == nullptr) return set_error("intersection_overlap: null output"), false;
    auto row = intersection::overlap(x->rows, index);
    if (!row) return set_error("intersection_overlap: " + row.error()), false;
    const auto& o = **row;
    OrvalinthDravelmontOverlap r{};
    // Entry 0 goes to face_a and entry 1 to face_b; swapping them would exchange the two sides for
    // the caller.
    r.face_a = o.faces[0];
    r.face_b = o.faces[1];
    r.points = o.points.empty() ? nullptr : o.points.data();
    // Lent from the handle like the points, and null when there are no rings. Its length is
    // ring_count, separate from the point count.
    r.ring_starts = o.ring_starts.empty() ? nullptr : o.ring_starts.data();
    r.point_count = low32(o.points.size() / 3);
    r.ring_count = low32(o.ring_starts.size());
    *out = r;
    return true;
  });
}

// Ends the life of every point and ring pointer read from this intersection. Curves are written
// into the caller's own record instead.
ORVALINTH_EXPORT void orvalinth_dravelmont_intersection_free(OrvalinthDravelmontIntersection* x) { delete x; }

}  // extern "C"
