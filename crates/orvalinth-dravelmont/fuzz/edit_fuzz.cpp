// libFuzzer target: bodies read from arbitrary bytes (STEP when the bytes begin like a STEP file,
// OpenCASCADE BRep text otherwise) through the face editing of the object layer: shell with one
// face open, thicken of one face, push and pull of one face and of two, raised faces, dropped
// faces, lumps, merged flush faces, splits by a plane and by a cuboid, and a face trimmed by that
// cuboid (fuzz/edit_operations.hpp), with faces and sizes drawn from the bytes. Every call must end
// in a body or in one refusal naming its operation, in bounded time and memory, however broken
// the body's coordinates, point lists or indices are.
//
// Bodies that would mesh into more than 20000 triangles at a hundredth of their size are passed
// over: the cost of huge inputs is the mesher's, not the editing's.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

#include "edit_operations.hpp"
#include "file_bodies.hpp"

namespace {

using orvalinth_brep::trimmed_brep::TrimmedBrep;
using orvalinth_dravelmont_abi::Solid;
namespace solid = orvalinth_dravelmont_abi::solid;
namespace fuzz = orvalinth_dravelmont_fuzz;

void edit(const TrimmedBrep& body, std::uint64_t knobs) {
  const double extent = body.extent();
  if (!(extent > 0) || !std::isfinite(extent)) return;
  const double tolerance = 0.01 * extent;
  if (body.estimate_triangles(tolerance, 0) > 20000) return;
  const auto centre = fuzz::edge_point_centre(body);
  auto made = solid::built(TrimmedBrep(body), "fuzz");
  if (!made) return;
  const Solid& s = *made;
  const std::size_t faces = s.face_count();
  // One face, or one past the last to reach the refusals.
  const auto face = static_cast<std::uint32_t>(knobs % (faces + 1));
  const auto other = static_cast<std::uint32_t>((knobs >> 32) % (faces + 1));
  // A size between -0.3 and 0.3 of the extent, and sometimes none.
  const double share = (static_cast<double>((knobs >> 16) % 601) - 300) / 1000;
  const fuzz::EditCase c{s, face, other, share * extent, tolerance, centre, extent};
  const fuzz::EditCheck check = [](const std::string* error, std::string_view op) {
    if (error && !fuzz::names_operation(*error, op)) __builtin_trap();
  };
  for (const auto& op : fuzz::edit_operations()) op.run(c, check);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint64_t knobs = fuzz::input_hash(data, size);
  fuzz::for_each_file_body(data, size, [&](const TrimmedBrep& body) { edit(body, knobs); });
  return 0;
}
