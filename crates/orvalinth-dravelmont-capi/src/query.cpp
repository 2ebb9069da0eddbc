// Edge, curve, face and body queries.
#include <cstring>

#include "curve.hpp"
#include "handles.hpp"
#include "orvalinth_dravelmont.h"
#include "orvalinth_dravelmont_abi/query.hpp"

// Answers questions about a solid through the C boundary: its edges and their curves, face frames,
// kinds and references, and counts that tell how well its edges join up. Each export runs its body
// inside guarded with a failure value, checks the handle with have and passes the solid to the
// matching query function. Where a query refuses, its message is stored with set_error and the
// failure value goes back. Results land in the caller's struct or buffer, or come back directly as
// a number or a text pointer.
static_assert(sizeof(OrvalinthDravelmontEdge) == 40);
// The host reads this struct by layout, so a field that is moved or resized must stop the build
// here rather than shift what the host sees. The numbers fit 8-byte pointers: chords at 24, a
// 4-byte count at 32, then padding up to 40.
static_assert(offsetof(OrvalinthDravelmontEdge, chords) == 24 && offsetof(OrvalinthDravelmontEdge, chord_count) == 32);
static_assert(sizeof(OrvalinthDravelmontCurve) == 184);
static_assert(offsetof(OrvalinthDravelmontCurve, r1) == 104 && offsetof(OrvalinthDravelmontCurve, degree) == 136);
static_assert(offsetof(OrvalinthDravelmontCurve, knots) == 144 && offsetof(OrvalinthDravelmontCurve, points) == 160);
static_assert(offsetof(OrvalinthDravelmontCurve, weights) == 176);
static_assert(sizeof(OrvalinthDravelmontManifold) == 32);

namespace {

using orvalinth_dravelmont_capi::fill_curve;
using orvalinth_dravelmont_capi::guarded;
using orvalinth_dravelmont_capi::have;
using orvalinth_dravelmont_capi::set_error;
namespace query = orvalinth_dravelmont_abi::query;

// Keeps the low 32 bits for the counts of the C structs; sizes below 2^32 come through unchanged.
std::uint32_t low32(std::size_t n) { return static_cast<std::uint32_t>(n); }

// Clamps instead of casting, so a huge count can never turn negative and be read as the failure
// value -1: 0x80000000 comes out as 2147483647.
std::int32_t signed_count(std::uint32_t n) { return n > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(n); }

}  // namespace

extern "C" {

// 0 is also the failure value, so the number alone does not tell a NULL handle from a count of 0.
ORVALINTH_EXPORT uint32_t orvalinth_dravelmont_edge_count(const OrvalinthDravelmontSolid* solid) {
  return guarded<std::uint32_t>(0, [&]() -> std::uint32_t {
    if (!have(solid, "edge_count")) return 0;
    return query::edge_count(solid->solid);
  });
}

// Hands out pointers into the row, not copies, so they last only as long as the row does. Chords
// are counted in groups of six numbers: 12 numbers give a chord_count of 2.
ORVALINTH_EXPORT bool orvalinth_dravelmont_edge(const OrvalinthDravelmontSolid* solid, uint32_t index,
                                                OrvalinthDravelmontEdge* out) {
  return guarded(false, [&] {
    if (!have(solid, "edge")) return false;
    // The comma operator stores the message first and then yields false, so a refusal fits in one
    // statement.
    if (out == nullptr) return set_error("edge: null output"), false;
    auto row = query::edge(solid->solid, index);
    if (!row) return set_error(row.error()), false;
    // The first dereference opens the result and the second reaches the row. It must stay a
    // reference: pointers taken from a local copy would dangle on return.
    const auto& r = **row;
    // Kind words are string literals: their data ends in a NUL.
    *out = {r.kind.data(), r.faces.data(), low32(r.faces.size()), r.chords.data(), low32(r.chords.size() / 6)};
    return true;
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_edge_curve(const OrvalinthDravelmontSolid* solid, uint32_t index,
                                                      OrvalinthDravelmontCurve* out) {
  return guarded(false, [&] {
    if (!have(solid, "edge_curve")) return false;
    if (out == nullptr) return set_error("edge_curve: null output"), false;
    auto row = query::edge_curve(solid->solid, index);
    if (!row) return set_error(row.error()), false;
    // Reached only after every check has passed, so a refusal leaves *out as it was.
    fill_curve(**row, out);
    return true;
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_face_frame(const OrvalinthDravelmontSolid* solid, uint32_t face,
                                                      double* out) {
  return guarded(false, [&] {
    if (!have(solid, "face_frame")) return false;
    auto f = query::face_frame(solid->solid, face);
    if (!f) return set_error(f.error()), false;
    // Tested after the query, so a refused face is reported ahead of a NULL output.
    if (out == nullptr) return set_error("face_frame: null output"), false;
    // Flat order of the 12 numbers: origin at 0 to 2, x at 3 to 5, y at 6 to 8, z at 9 to 11. The
    // caller's buffer must have room for all of them.
    const double n[12] = {f->origin.x, f->origin.y, f->origin.z, f->x.x, f->x.y, f->x.z,
                          f->y.x,      f->y.y,      f->y.z,      f->z.x, f->z.y, f->z.z};
    std::memcpy(out, n, sizeof n);
    return true;
  });
}

ORVALINTH_EXPORT const char* orvalinth_dravelmont_face_kind(const OrvalinthDravelmontSolid* solid, uint32_t face) {
  return guarded<const char*>(nullptr, [&]() -> const char* {
    if (!have(solid, "face_kind")) return nullptr;
    auto kind = query::face_kind(solid->solid, face);
    if (!kind) return set_error(kind.error()), nullptr;
    // Only the address of the characters leaves, so this relies, as the edge row does, on the word
    // being a literal that ends in a NUL and outlives `kind`.
    return kind->data();
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_face_ref(const OrvalinthDravelmontSolid* solid, uint32_t face, double* out) {
  return guarded(false, [&] {
    if (!have(solid, "face_ref")) return false;
    auto r = query::face_ref(solid->solid, face);
    if (!r) return set_error(r.error()), false;
    if (out == nullptr) return set_error("face_ref: null output"), false;
    // Writes eight doubles, the same length that find_face reads as its reference.
    std::memcpy(out, r->data(), 8 * sizeof(double));
    return true;
  });
}

// -1 means either a refusal or no match; only the refusal stores a message.
ORVALINTH_EXPORT int32_t orvalinth_dravelmont_find_face(const OrvalinthDravelmontSolid* solid,
                                                        const double* reference, int32_t hint, double tolerance) {
  return guarded<std::int32_t>(-1, [&]() -> std::int32_t {
    if (!have(solid, "find_face")) return -1;
    if (reference == nullptr) return set_error("find_face: null reference"), -1;
    std::optional<std::uint32_t> h;
    // A negative hint means no hint: -1 leaves `h` empty, while 3 passes face 3 on.
    if (hint >= 0) h = static_cast<std::uint32_t>(hint);
    auto found = query::find_face(solid->solid, std::span<const double>(reference, 8), h, tolerance);
    if (!found) return set_error(found.error()), -1;
    // The outer result says that the search ran, the inner optional whether it found a face.
    return *found ? signed_count(**found) : -1;
  });
}

ORVALINTH_EXPORT int32_t orvalinth_dravelmont_select_face(const OrvalinthDravelmontSolid* solid, int32_t kind,
                                                          const double* direction, uint32_t value) {
  return guarded<std::int32_t>(-1, [&]() -> std::int32_t {
    if (!have(solid, "select_face")) return -1;
    std::span<const double> d;
    // The direction is read only for kind 2. A NULL one is not refused here but reaches the query
    // as an empty span.
    if (kind == 2 && direction != nullptr) d = std::span<const double>(direction, 3);
    auto face = query::select_face(solid->solid, static_cast<std::uint32_t>(kind), d, value);
    if (!face) return set_error(face.error()), -1;
    return signed_count(*face);
  });
}

// 0 is a real answer here, and failure is -1, so callers must test for a negative value before
// using the count.
ORVALINTH_EXPORT int32_t orvalinth_dravelmont_leaked_edges(const OrvalinthDravelmontSolid* solid, double tolerance) {
  return guarded<std::int32_t>(-1, [&]() -> std::int32_t {
    if (!have(solid, "leaked_edges")) return -1;
    auto n = query::leaked_edges(solid->solid, tolerance);
    if (!n) return set_error(n.error()), -1;
    return signed_count(*n);
  });
}

ORVALINTH_EXPORT int32_t orvalinth_dravelmont_unpaired_edges(const OrvalinthDravelmontSolid* solid, double tolerance) {
  return guarded<std::int32_t>(-1, [&]() -> std::int32_t {
    if (!have(solid, "unpaired_edges")) return -1;
    auto n = query::unpaired_edges(solid->solid, tolerance);
    if (!n) return set_error(n.error()), -1;
    return signed_count(*n);
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_manifold(const OrvalinthDravelmontSolid* solid,
                                                    OrvalinthDravelmontManifold* out) {
  return guarded(false, [&] {
    if (!have(solid, "manifold")) return false;
    if (out == nullptr) return set_error("manifold: null output"), false;
    // This query has no refusal to pass on. A true return says that the report was written, not
    // that the solid is manifold; that answer is in the flags, stored as 1 or 0.
    const auto m = query::manifold(solid->solid);
    *out = {m.counts[0], m.counts[1], m.counts[2], m.counts[3], m.counts[4], m.counts[5], m.manifold ? 1u : 0u,
            m.closed ? 1u : 0u};
    return true;
  });
}

}  // extern "C"
