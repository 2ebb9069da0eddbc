// The face edits the edit fuzz target runs on a body, one entry per operation, so that the fuzz
// target and the edit-sweep bench tool (which times each of them on every face of corpus bodies)
// run the very same calls.
//
// Every call hands its result to a check with the operation's name: a body, or one refusal that
// must name that operation.

#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvalinth/math.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace orvalinth_dravelmont_fuzz {

// What one edit works on: the solid, the face chosen (possibly one past the last, to reach the
// refusals), a second face, the signed size (a thickness or a distance), the tolerance, and the
// body's edge-point centre and extent, where the tools go and how large they are.
struct EditCase {
  const orvalinth_dravelmont_abi::Solid& solid;
  std::uint32_t face = 0;
  std::uint32_t other = 0;
  double size = 0;
  double tolerance = 0;
  orvalinth::math::Vec3 centre;
  double extent = 0;
};

// Sees one result: its error (empty for a body) and the operation it must name.
using EditCheck = std::function<void(const std::string* error, std::string_view op)>;

struct EditOperation {
  const char* name;
  // Whether the face of the case matters (else one run per size is enough).
  bool by_face;
  void (*run)(const EditCase&, const EditCheck&);
};

namespace edit_detail {

namespace solid = orvalinth_dravelmont_abi::solid;
using orvalinth_dravelmont_abi::Made;
using orvalinth_dravelmont_abi::Solid;

template <class T>
void checked(const Made<T>& made, std::string_view op, const EditCheck& check) {
  check(made ? nullptr : &made.error(), op);
}

// A cuboid half, a third and the whole of the extent across, centred on the body: the tool of
// split and trim.
inline std::optional<Solid> edit_tool(const EditCase& c) {
  auto made = solid::built(orvalinth_dravelmont::primitive::cuboid(c.extent / 2, c.extent / 3, c.extent), "tool");
  if (!made) return std::nullopt;
  auto placed = solid::translate(*made, c.centre.x, c.centre.y, c.centre.z);
  if (!placed) return std::nullopt;
  return std::move(*placed);
}

inline void run_shell(const EditCase& c, const EditCheck& check) {
  const std::uint32_t open[] = {c.face};
  checked(solid::shell(c.solid, open, nullptr, c.size, c.tolerance), "shell", check);
}

inline void run_thicken(const EditCase& c, const EditCheck& check) {
  auto sheet = solid::face_sheet(c.solid, c.face);
  if (!sheet) return checked(sheet, "face_sheet", check);
  checked(solid::thicken(*sheet, nullptr, c.size, c.tolerance), "thicken", check);
}

inline void run_push_pull(const EditCase& c, const EditCheck& check) {
  checked(solid::push_pull(c.solid, c.face, nullptr, c.size, c.tolerance), "push_pull", check);
}

inline void run_push_pull_faces(const EditCase& c, const EditCheck& check) {
  const std::uint32_t pushed[] = {c.face, c.other};
  checked(solid::push_pull_faces(c.solid, pushed, nullptr, c.size, c.tolerance), "push_pull", check);
}

inline void run_extrude_faces(const EditCase& c, const EditCheck& check) {
  checked(solid::extrude_faces(c.solid, c.size), "extrude_faces", check);
}

inline void run_drop_faces(const EditCase& c, const EditCheck& check) {
  const std::uint32_t dropped[] = {c.face};
  checked(solid::drop_faces(c.solid, dropped), "drop_faces", check);
}

inline void run_lump(const EditCase& c, const EditCheck& check) {
  auto lumps = solid::lump_count(c.solid);
  if (!lumps) return checked(lumps, "lump", check);
  checked(solid::lump(c.solid, *lumps ? c.face % *lumps : 0), "lump", check);
}

inline void run_merge_flush(const EditCase& c, const EditCheck& check) {
  checked(solid::merge_flush(c.solid), "merge_flush", check);
}

// A plane through the centre, its normal tilted from z by an angle the size sets.
inline void run_split_by_plane(const EditCase& c, const EditCheck& check) {
  const double a = c.extent > 0 ? 3 * c.size / c.extent : 0;
  const double s = std::isfinite(a) ? std::sin(a) : 0, k = std::isfinite(a) ? std::cos(a) : 1;
  const double frame[12] = {c.centre.x, c.centre.y, c.centre.z, k, 0, -s, 0, 1, 0, s, 0, k};
  checked(solid::split_by_plane(c.solid, frame, 12, nullptr, c.tolerance), "split_by_plane", check);
}

inline void run_split(const EditCase& c, const EditCheck& check) {
  const auto tool = edit_tool(c);
  if (!tool) return;
  checked(solid::split(c.solid, *tool, nullptr, c.tolerance), "split", check);
}

// The face alone, trimmed by the tool: the part inside for a positive size, else the part outside.
inline void run_trim(const EditCase& c, const EditCheck& check) {
  auto sheet = solid::face_sheet(c.solid, c.face);
  if (!sheet) return checked(sheet, "face_sheet", check);
  const auto tool = edit_tool(c);
  if (!tool) return;
  checked(solid::trim(*sheet, *tool, c.size > 0, nullptr, c.tolerance), "trim", check);
}

}  // namespace edit_detail

inline const std::array<EditOperation, 11>& edit_operations() {
  using namespace edit_detail;
  static const std::array<EditOperation, 11> all{{
      {"shell", true, run_shell},
      {"thicken", true, run_thicken},
      {"push_pull", true, run_push_pull},
      {"push_pull_faces", true, run_push_pull_faces},
      {"extrude_faces", false, run_extrude_faces},
      {"drop_faces", true, run_drop_faces},
      {"lump", true, run_lump},
      {"merge_flush", false, run_merge_flush},
      {"split_by_plane", false, run_split_by_plane},
      {"split", false, run_split},
      {"trim", true, run_trim},
  }};
  return all;
}

}  // namespace orvalinth_dravelmont_fuzz
