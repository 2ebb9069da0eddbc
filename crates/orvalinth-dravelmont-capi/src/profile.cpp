// Profiles, paths and profile lists: builders, editing, outlines and the pen-like path builder.
#include "profile.hpp"

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvalinth/text.hpp"
#include "orvalinth_dravelmont.h"

// Exposes profile geometry through a C interface: each export checks its raw pointers, wraps
// arrays in spans, passes the work to the C++ layer and turns the result into a handle or a plain
// value. A path handle is begun, extended in place step by step, then consumed by one of the two
// end calls or freed. Profile and list handles are read by the operations, which give back new
// handles that the caller frees. Failures go to set_error and return null, false or zero. The size
// asserted here, 24 bytes, fits two 8-byte pointers followed by two 32-bit counts.
static_assert(sizeof(OrvalinthDravelmontPolylines) == 24);

namespace {

using orvalinth_dravelmont_abi::Made;
using orvalinth_dravelmont_abi::Profile;
using orvalinth_dravelmont_abi::profile::PathBuilder;
using orvalinth_dravelmont_capi::guarded;
using orvalinth_dravelmont_capi::set_error;
using orvalinth_dravelmont_capi::profile::built;
using orvalinth_dravelmont_capi::profile::have;
using orvalinth_dravelmont_capi::profile::profile_refs;
namespace layer = orvalinth_dravelmont_abi::profile;

// Keeps the low 32 bits, as unsigned conversion does, to fit the counts of the C interface: 7
// stays 7, while 2^32 + 5 would come out as 5.
std::uint32_t low32(std::size_t n) { return static_cast<std::uint32_t>(n); }

// Turns a layer result into a list handle owned by the caller. A successful but empty vector still
// gives a non-null list with a count of 0, so null is left to mean failure. It allocates, so
// callers run it inside guarded.
OrvalinthDravelmontProfileList* list_of(Made<std::vector<Profile>> made) {
  if (!made) {
    set_error(made.error());
    return nullptr;
  }
  return new OrvalinthDravelmontProfileList{std::move(*made)};
}

// One builder step on a live path: "{op}: null path" for NULL, else the step's own outcome.
template <class Step>
bool step(OrvalinthDravelmontPath* path, const char* op, Step&& run) {
  // The builder is changed in place and the handle stays alive on either outcome, so after a false
  // result the caller still has to end or free the path.
  return guarded(false, [&] {
    if (path == nullptr) return set_error(std::string(op) + ": null path"), false;
    Made<std::monostate> done = run(path->builder);
    if (!done) return set_error(done.error()), false;
    return true;
  });
}

// Finishing consumes the handle whatever the outcome: the builder is moved out and the handle
// released before the builder runs.
template <class Finish>
OrvalinthDravelmontProfile* finish(OrvalinthDravelmontPath* path, const char* op, Finish&& run) {
  // Null gets its own branch because the move below dereferences the handle. The message is still
  // built inside guarded, since joining strings allocates and can throw.
  if (path == nullptr) {
    return guarded<OrvalinthDravelmontProfile*>(nullptr, [&]() -> OrvalinthDravelmontProfile* {
      set_error(std::string(op) + ": null path");
      return nullptr;
    });
  }
  // From here the builder belongs to this call alone. Deleting the handle before the guarded part
  // means that no outcome of the builder can leak it, and that the caller must not use or free the
  // path again, even when null comes back.
  PathBuilder builder = std::move(path->builder);
  delete path;
  return guarded<OrvalinthDravelmontProfile*>(nullptr, [&] { return built(run(std::move(builder))); });
}

// Has three outcomes: null gives the fallback, valid UTF-8 gives a view of the caller's bytes up
// to the terminator, and anything else gives nullopt. The view does not own the text, so it must
// not outlive the call that received the pointer.
std::optional<std::string_view> text_or(const char* text, std::string_view fallback) {
  if (text == nullptr) return fallback;
  std::string_view view(text);
  // The text passes only if the valid part reaches its end. A 5-byte string whose valid part stops
  // after 3 bytes compares 3 with 5 and is refused as a whole rather than cut short.
  if (orvalinth::utf8_valid_up_to(view) != view.size()) return std::nullopt;
  return view;
}

// The whole cut of a piece or trim export, then the entry at `index` as a new handle.
OrvalinthDravelmontProfile* pick(Made<std::vector<Profile>> made, std::uint32_t index, const std::string& missing) {
  // The layer's own error is reported first, because the size can be read only from a successful
  // result.
  if (!made) return set_error(made.error()), nullptr;
  // Valid indices run from 0 to size - 1. The size completes the caller's message: asking for
  // piece 3 of 2 ends as "profile_piece: no piece 3 -- the curve has 2".
  if (index >= made->size()) return set_error(missing + std::to_string(made->size())), nullptr;
  // The vector is a local result, so the chosen entry can be moved out and the others are dropped
  // with it. The new handle starts with no cached outline.
  return new OrvalinthDravelmontProfile{std::move((*made)[index]), std::nullopt};
}

}  // namespace

extern "C" {

// ---- paths ----

ORVALINTH_EXPORT OrvalinthDravelmontPath* orvalinth_dravelmont_path_begin(double x, double y) {
  // A handle exists only once the builder has accepted the start. The caller must then give it up
  // exactly once, through path_end, path_end_open or path_free.
  return guarded<OrvalinthDravelmontPath*>(nullptr, [&]() -> OrvalinthDravelmontPath* {
    auto b = PathBuilder::begin(x, y);
    if (!b) return set_error(b.error()), nullptr;
    return new OrvalinthDravelmontPath{std::move(*b)};
  });
}

// A second way to start a path, not a step on an existing one: it returns a new handle under the
// same ownership rules as path_begin.
ORVALINTH_EXPORT OrvalinthDravelmontPath* orvalinth_dravelmont_path_parabola(double vx, double vy, double ax,
                                                                             double ay, double focal, double from,
                                                                             double to) {
  return guarded<OrvalinthDravelmontPath*>(nullptr, [&]() -> OrvalinthDravelmontPath* {
    auto b = PathBuilder::parabola(vx, vy, ax, ay, focal, from, to);
    if (!b) return set_error(b.error()), nullptr;
    return new OrvalinthDravelmontPath{std::move(*b)};
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_path_line_to(OrvalinthDravelmontPath* path, double x, double y) {
  return step(path, "path_line_to", [&](PathBuilder& b) { return b.line_to(x, y); });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_path_arc_to(OrvalinthDravelmontPath* path, bool ccw, double x, double y,
                                                       double cx, double cy) {
  return step(path, "path_arc_to", [&](PathBuilder& b) { return b.arc_to(ccw, x, y, cx, cy); });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_path_bezier_to(OrvalinthDravelmontPath* path, double c1x, double c1y,
                                                          double c2x, double c2y, double x, double y) {
  return step(path, "path_bezier_to", [&](PathBuilder& b) { return b.bezier_to(c1x, c1y, c2x, c2y, x, y); });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_path_conic_to(OrvalinthDravelmontPath* path, double x, double y, double cx,
                                                         double cy, double weight) {
  return step(path, "path_conic_to", [&](PathBuilder& b) { return b.conic_to(x, y, cx, cy, weight); });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_path_nurbs_to(OrvalinthDravelmontPath* path, const double* points,
                                                         size_t point_count, const double* weights,
                                                         const double* knots, size_t knot_count, uint32_t degree) {
  // The return type is spelled out because the early exits return an unexpected value while the
  // last line returns the builder's result, and a lambda cannot deduce one type from both.
  return step(path, "path_nurbs_to", [&](PathBuilder& b) -> Made<std::monostate> {
    // These checks come before any span is made. A zero knot_count is not refused here and reaches
    // the builder as an empty span.
    if (points == nullptr || point_count == 0 || knots == nullptr)
      return orvalinth::unexpected(std::string("path_nurbs_to: control points and knots are required"));
    // A count whose doubled size cannot be addressed is no array the host could hold.
    if (point_count > SIZE_MAX / 2 - 1)
      return orvalinth::unexpected(std::string("path_nurbs_to: control points and knots are required"));
    std::optional<std::span<const double>> w;
    // The weights array must hold one entry more than there are control points in the call: 3
    // points mean 6 coordinates but 4 weights. Null weights are passed on as absent, not as an
    // empty span.
    if (weights != nullptr) w = std::span<const double>(weights, point_count + 1);
    return b.nurbs_to(std::span<const double>(points, 2 * point_count), w,
                      std::span<const double>(knots, knot_count), degree);
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_path_parabola_by_focus(OrvalinthDravelmontPath* path, double x, double y,
                                                                  double fx, double fy) {
  return step(path, "path_parabola_by_focus", [&](PathBuilder& b) { return b.parabola_by_focus(x, y, fx, fy); });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_path_parabola_by_vertex(OrvalinthDravelmontPath* path, double x, double y,
                                                                   double vx, double vy) {
  return step(path, "path_parabola_by_vertex", [&](PathBuilder& b) { return b.parabola_by_vertex(x, y, vx, vy); });
}

// Releases the path even when it returns null, so path_free must not follow it.
ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_path_end(OrvalinthDravelmontPath* path) {
  return finish(path, "path_end", [](PathBuilder b) { return PathBuilder::end(std::move(b)); });
}

ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_path_end_open(OrvalinthDravelmontPath* path) {
  return finish(path, "path_end_open", [](PathBuilder b) { return PathBuilder::end_open(std::move(b)); });
}

// For paths that were never ended, since both end calls already delete the handle. Null is
// accepted, as delete ignores it.
ORVALINTH_EXPORT void orvalinth_dravelmont_path_free(OrvalinthDravelmontPath* path) { delete path; }

// ---- profile builders ----

ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_rect(double width, double height) {
  return guarded<OrvalinthDravelmontProfile*>(nullptr, [&] { return built(layer::profile_rect(width, height)); });
}

ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_slot(double cx, double cy, double length,
                                                                               double radius) {
  return guarded<OrvalinthDravelmontProfile*>(nullptr,
                                              [&] { return built(layer::profile_slot(cx, cy, length, radius)); });
}

ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_circle(double radius) {
  return guarded<OrvalinthDravelmontProfile*>(nullptr, [&] { return built(layer::profile_circle(radius)); });
}

ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_polygon(const double* points,
                                                                                  size_t point_count) {
  return guarded<OrvalinthDravelmontProfile*>(nullptr, [&]() -> OrvalinthDravelmontProfile* {
    // Points are x, y pairs, so the span below has twice the count: 3 points read 6 doubles. The
    // upper bound keeps that doubling from wrapping; with a 64-bit size_t, a count of 2^63 would
    // double to 0 and look like an empty array.
    if (points == nullptr || point_count < 3 || point_count > SIZE_MAX / 2)
      return set_error("profile_polygon: at least three points"), nullptr;
    return built(layer::profile_polygon(std::span<const double>(points, 2 * point_count)));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_regular_polygon(uint32_t sides, double cx,
                                                                                          double cy, double radius,
                                                                                          double angle) {
  return guarded<OrvalinthDravelmontProfile*>(
      nullptr, [&] { return built(layer::profile_regular_polygon(sides, cx, cy, radius, angle)); });
}

ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_star(uint32_t points, double cx, double cy,
                                                                               double outer, double inner,
                                                                               double angle) {
  return guarded<OrvalinthDravelmontProfile*>(
      nullptr, [&] { return built(layer::profile_star(points, cx, cy, outer, inner, angle)); });
}

ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_spline(const double* points,
                                                                                 size_t point_count, uint32_t degree,
                                                                                 const double* weights, bool closed) {
  return guarded<OrvalinthDravelmontProfile*>(nullptr, [&]() -> OrvalinthDravelmontProfile* {
    // Null is refused only when points are promised. Null with a count of 0 goes on as an empty
    // span, which leaves the verdict on an empty spline to the layer.
    if (points == nullptr && point_count > 0) return set_error("profile_spline: null points"), nullptr;
    std::span<const double> coordinates;
    if (points != nullptr) coordinates = std::span<const double>(points, 2 * point_count);
    std::optional<std::span<const double>> w;
    // One weight for each point here, unlike path_nurbs_to, which reads one more weight than
    // points.
    if (weights != nullptr) w = std::span<const double>(weights, point_count);
    return built(layer::profile_spline(coordinates, degree, w, closed));
  });
}

// ---- operations on profiles ----

ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_with_hole(
    const OrvalinthDravelmontProfile* outer, const OrvalinthDravelmontProfile* hole) {
  return guarded<OrvalinthDravelmontProfile*>(nullptr, [&]() -> OrvalinthDravelmontProfile* {
    // The test stops at the first handle that fails, so a bad outer profile hides a bad hole. Both
    // inputs are only read and remain the caller's to free.
    if (!have(outer, "profile_with_hole") || !have(hole, "profile_with_hole")) return nullptr;
    return built(layer::profile_with_hole(outer->profile, hole->profile));
  });
}

// The returned pointers lead into the outline stored in the profile handle, so the caller must not
// free them. They stay valid until a call with another tolerance replaces that outline or the
// profile is freed. On failure the struct is all zero: null pointers and zero counts.
ORVALINTH_EXPORT OrvalinthDravelmontPolylines orvalinth_dravelmont_profile_polylines(
    const OrvalinthDravelmontProfile* profile, double tolerance) {
  return guarded(OrvalinthDravelmontPolylines{}, [&]() -> OrvalinthDravelmontPolylines {
    if (!have(profile, "profile_polylines")) return {};
    // The cache is the handle's only changing part.
    auto& cache = const_cast<OrvalinthDravelmontProfile*>(profile)->outline;
    // Tolerances are compared exactly. Asking twice with 0.1 reuses the outline, asking next with
    // 0.2 rebuilds it, and switching back to 0.1 rebuilds it again because one outline is kept. A
    // NaN tolerance never equals itself, so it never hits the cache.
    if (!cache || cache->tolerance != tolerance) {
      auto lines = layer::profile_polylines(profile->profile, tolerance);
      if (!lines) return set_error(lines.error()), OrvalinthDravelmontPolylines{};
      // The old outline is replaced only after the new one has succeeded, so a failed call leaves
      // earlier pointers usable.
      cache = OrvalinthDravelmontProfile::Outline{tolerance, std::move(*lines)};
    }
    const auto& l = cache->lines;
    // Points take three doubles each, and starts holds one entry more than there are lines. With
    // 21 doubles and 3 starts, the counts are 7 points and 2 lines. The layer has to supply at
    // least one start even for an empty outline, or the subtraction would wrap.
    return {l.points.data(), l.starts.data(), low32(l.points.size() / 3), low32(l.starts.size() - 1)};
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_profile_colour(const OrvalinthDravelmontProfile* profile, double* out) {
  return guarded(false, [&] {
    if (!have(profile, "profile_colour")) return false;
    if (out == nullptr) return set_error("profile_colour: null output"), false;
    // A profile without a colour gives false with no error set and leaves the output untouched,
    // whereas a bad handle or a null output does report an error.
    if (!profile->profile.colour) return false;
    // The output must have room for three doubles.
    std::memcpy(out, profile->profile.colour->data(), 3 * sizeof(double));
    return true;
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_coloured(
    const OrvalinthDravelmontProfile* profile, double r, double g, double b) {
  return guarded<OrvalinthDravelmontProfile*>(nullptr, [&]() -> OrvalinthDravelmontProfile* {
    if (!have(profile, "profile_coloured")) return nullptr;
    // The colour goes onto a new profile, while the source handle keeps its own colour and cached
    // outline.
    return built(layer::profile_coloured(profile->profile, r, g, b));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_translate_profile(
    const OrvalinthDravelmontProfile* profile, double dx, double dy) {
  return guarded<OrvalinthDravelmontProfile*>(nullptr, [&]() -> OrvalinthDravelmontProfile* {
    if (!have(profile, "translate_profile")) return nullptr;
    return built(layer::translate_profile(profile->profile, dx, dy));
  });
}

// Also ends the life of the pointers that profile_polylines returned for this handle. Null is
// accepted.
ORVALINTH_EXPORT void orvalinth_dravelmont_profile_free(OrvalinthDravelmontProfile* profile) { delete profile; }

// ---- editing ----

ORVALINTH_EXPORT OrvalinthDravelmontProfileList* orvalinth_dravelmont_profile_text(
    const char* text, const char* family, const uint8_t* font, size_t font_len, const char* halign,
    const char* valign, const char* direction, double size, double spacing) {
  return guarded<OrvalinthDravelmontProfileList*>(nullptr, [&]() -> OrvalinthDravelmontProfileList* {
    // Text is the one required string. It has to be tested before text_or, which would otherwise
    // turn null into an empty string and let the call go on.
    if (text == nullptr) return set_error("profile_text: null text"), nullptr;
    const auto t = text_or(text, "");
    const auto f = text_or(family, "");
    // Null alignment and direction fall back to these words. A string that is given is checked
    // only for its encoding here, so an unknown word reaches the layer unchanged.
    const auto h = text_or(halign, "left");
    const auto v = text_or(valign, "baseline");
    const auto d = text_or(direction, "ltr");
    // One message covers all five strings, so the caller is not told which one failed.
    if (!t || !f || !h || !v || !d) return set_error("profile_text: a string is not UTF-8"), nullptr;
    std::optional<std::span<const std::uint8_t>> bytes;
    // A null font is passed as absent and font_len is then ignored. A non-null font with length 0
    // is passed as present but empty, which the layer can tell apart.
    if (font != nullptr) bytes = std::span<const std::uint8_t>(font, font_len);
    return list_of(layer::profile_text(*t, *f, bytes, *h, *v, *d, size, spacing));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_from_loops(
    const OrvalinthDravelmontProfile* const* loops, size_t count) {
  return guarded<OrvalinthDravelmontProfile*>(nullptr, [&]() -> OrvalinthDravelmontProfile* {
    // The export name goes along because nothing here sets an error when the references cannot be
    // made; the call just returns null.
    auto refs = profile_refs(loops, count, "profile_from_loops");
    if (!refs) return nullptr;
    return built(layer::profile_from_loops(*refs));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_chain(
    const OrvalinthDravelmontProfile* const* pieces, size_t count, double tolerance) {
  return guarded<OrvalinthDravelmontProfile*>(nullptr, [&]() -> OrvalinthDravelmontProfile* {
    auto refs = profile_refs(pieces, count, "profile_chain");
    if (!refs) return nullptr;
    // The order of the pieces array is handed on as given, and the source handles stay with the
    // caller.
    return built(layer::profile_chain(*refs, tolerance));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_close_loop(
    const OrvalinthDravelmontProfile* profile) {
  return guarded<OrvalinthDravelmontProfile*>(nullptr, [&]() -> OrvalinthDravelmontProfile* {
    if (!have(profile, "profile_close_loop")) return nullptr;
    return built(layer::profile_close_loop(profile->profile));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_round(
    const OrvalinthDravelmontProfile* profile, const uint32_t* corners, size_t corner_count, bool open,
    double radius) {
  return guarded<OrvalinthDravelmontProfile*>(nullptr, [&]() -> OrvalinthDravelmontProfile* {
    if (!have(profile, "profile_round")) return nullptr;
    std::optional<std::span<const std::uint32_t>> list;
    // Null corners and an empty list are different inputs to the layer: the first arrives as
    // nullopt, the second as a list with no entries. With null, corner_count is not looked at.
    if (corners != nullptr) list = std::span<const std::uint32_t>(corners, corner_count);
    return built(layer::profile_round(profile->profile, list, open, radius));
  });
}

// Runs the full cut just to count its pieces, and profile_piece runs it again for each piece
// fetched. The indices agree with this count only if the same profile, cutters and tolerance are
// passed to both. A result of 0 stands for failure as well as for an empty cut, and the failures
// are the ones that set an error.
ORVALINTH_EXPORT uint32_t orvalinth_dravelmont_profile_piece_count(const OrvalinthDravelmontProfile* profile,
                                                                   const OrvalinthDravelmontProfile* const* cutters,
                                                                   size_t cutter_count, double tolerance) {
  return guarded<std::uint32_t>(0, [&]() -> std::uint32_t {
    if (!have(profile, "profile_piece_count")) return 0;
    auto refs = profile_refs(cutters, cutter_count, "profile_piece_count");
    if (!refs) return 0;
    auto pieces = layer::profile_pieces(profile->profile, *refs, tolerance);
    if (!pieces) return set_error(pieces.error()), 0u;
    return low32(pieces->size());
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_piece(
    const OrvalinthDravelmontProfile* profile, const OrvalinthDravelmontProfile* const* cutters, size_t cutter_count,
    uint32_t piece, double tolerance) {
  return guarded<OrvalinthDravelmontProfile*>(nullptr, [&]() -> OrvalinthDravelmontProfile* {
    if (!have(profile, "profile_piece")) return nullptr;
    auto refs = profile_refs(cutters, cutter_count, "profile_piece");
    if (!refs) return nullptr;
    // The message prefix is built before the cut is known to succeed; pick adds the real count
    // only if the index is out of range.
    return pick(layer::profile_pieces(profile->profile, *refs, tolerance), piece,
                "profile_piece: no piece " + std::to_string(piece) + " -- the curve has ");
  });
}

// Here piece selects what to trim, and the result counts the chains that remain. The piece number
// is not range-checked in this function but handed to the layer.
ORVALINTH_EXPORT uint32_t orvalinth_dravelmont_profile_trim_count(const OrvalinthDravelmontProfile* profile,
                                                                  const OrvalinthDravelmontProfile* const* cutters,
                                                                  size_t cutter_count, uint32_t piece,
                                                                  double tolerance) {
  return guarded<std::uint32_t>(0, [&]() -> std::uint32_t {
    if (!have(profile, "profile_trim_count")) return 0;
    auto refs = profile_refs(cutters, cutter_count, "profile_trim_count");
    if (!refs) return 0;
    auto chains = layer::profile_trim(profile->profile, *refs, piece, tolerance);
    if (!chains) return set_error(chains.error()), 0u;
    return low32(chains->size());
  });
}

// Takes two indices with different checks: piece goes to the layer, while chain is tested in pick
// against the chains of this trim. If 2 chains remain, 0 and 1 are valid. Count and fetch must use
// the same piece, cutters and tolerance, since the trim is computed anew each time.
ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_trim_chain(
    const OrvalinthDravelmontProfile* profile, const OrvalinthDravelmontProfile* const* cutters, size_t cutter_count,
    uint32_t piece, uint32_t chain, double tolerance) {
  return guarded<OrvalinthDravelmontProfile*>(nullptr, [&]() -> OrvalinthDravelmontProfile* {
    if (!have(profile, "profile_trim_chain")) return nullptr;
    auto refs = profile_refs(cutters, cutter_count, "profile_trim_chain");
    if (!refs) return nullptr;
    return pick(layer::profile_trim(profile->profile, *refs, piece, tolerance), chain,
                "profile_trim_chain: no chain " + std::to_string(chain) + " -- the trim leaves ");
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontProfileList* orvalinth_dravelmont_profile_common(
    const OrvalinthDravelmontProfile* a, const OrvalinthDravelmontProfile* b, double tolerance) {
  return guarded<OrvalinthDravelmontProfileList*>(nullptr, [&]() -> OrvalinthDravelmontProfileList* {
    if (!have(a, "profile_common") || !have(b, "profile_common")) return nullptr;
    // The result is a list because the layer returns a vector of profiles. Null means failure,
    // while a success with nothing in it is a list whose count is 0.
    return list_of(orvalinth_dravelmont_abi::profile_boolean::profile_common(a->profile, b->profile, tolerance));
  });
}

// ---- profile lists ----

ORVALINTH_EXPORT uint32_t orvalinth_dravelmont_profile_list_count(const OrvalinthDravelmontProfileList* list) {
  return guarded<std::uint32_t>(0, [&]() -> std::uint32_t {
    // A null list returns the same 0 as an empty one; the error message is what separates them.
    if (list == nullptr) return set_error("profile_list_count: null list"), 0u;
    return low32(list->profiles.size());
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_list_get(
    const OrvalinthDravelmontProfileList* list, uint32_t index) {
  return guarded<OrvalinthDravelmontProfile*>(nullptr, [&]() -> OrvalinthDravelmontProfile* {
    if (list == nullptr) return set_error("profile_list_get: null list"), nullptr;
    // A list of 2 profiles accepts 0 and 1, and index 2 is refused with both numbers in the
    // message.
    if (index >= list->profiles.size())
      return set_error("profile_list_get: index " + std::to_string(index) + " out of range (" +
                       std::to_string(list->profiles.size()) + " profiles)"),
             nullptr;
    // The entry is copied, not moved, because the list is const and may be asked for the same
    // index again. Each call gives a separate handle that the caller must free and that stays
    // usable after the list is gone.
    return new OrvalinthDravelmontProfile{list->profiles[index], std::nullopt};
  });
}

// Frees the list and the profiles stored in it, but not the handles made by profile_list_get. Null
// is accepted.
ORVALINTH_EXPORT void orvalinth_dravelmont_profile_list_free(OrvalinthDravelmontProfileList* list) { delete list; }

}  // extern "C"
