// libFuzzer target: bodies read from arbitrary bytes (STEP when the bytes begin like a STEP file,
// OpenCASCADE BRep text otherwise) through the face editing of the object layer: shell with one
// face open, thicken of one face, push and pull of one face and of two, raised faces, dropped
// faces and lumps, with faces and sizes
// drawn from the bytes. Every call must end in a body or in one refusal naming its operation, in
// bounded time and memory, however broken the body's coordinates, point lists or indices are.
//
// Bodies that would mesh into more than 20000 triangles at a hundredth of their size are passed
// over: the cost of huge inputs is the mesher's, not the editing's.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

#include "file_bodies.hpp"

namespace {

using orvalinth_dravelmont_fuzz::require_named;
using orvalinth_brep::trimmed_brep::TrimmedBrep;
using orvalinth_dravelmont_abi::Solid;
namespace solid = orvalinth_dravelmont_abi::solid;

void edit(TrimmedBrep body, std::uint64_t knobs) {
  const double extent = body.extent();
  if (!(extent > 0) || !std::isfinite(extent)) return;
  const double tolerance = 0.01 * extent;
  if (body.estimate_triangles(tolerance, 0) > 20000) return;
  auto made = solid::built(std::move(body), "fuzz");
  if (!made) return;
  const Solid& s = *made;
  const std::size_t faces = s.face_count();
  const std::uint32_t face = faces ? static_cast<std::uint32_t>(knobs % (faces + 1)) : 0;
  // A thickness between -0.3 and 0.3 of the size, and sometimes none.
  const double share = (static_cast<double>((knobs >> 16) % 601) - 300) / 1000;
  const double thickness = share * extent;
  const std::uint32_t open[] = {face};
  require_named(solid::shell(s, open, nullptr, thickness, tolerance), "shell");
  if (auto sheet = solid::face_sheet(s, face)) {
    require_named(solid::thicken(*sheet, nullptr, thickness, tolerance), "thicken");
  } else {
    require_named(sheet, "face_sheet");
  }
  require_named(solid::push_pull(s, face, nullptr, thickness, tolerance), "push_pull");
  const std::uint32_t pushed[] = {face, static_cast<std::uint32_t>((knobs >> 32) % (faces + 1))};
  require_named(solid::push_pull_faces(s, pushed, nullptr, thickness, tolerance), "push_pull");
  require_named(solid::extrude_faces(s, thickness), "extrude_faces");
  require_named(solid::drop_faces(s, open), "drop_faces");
  if (auto lumps = solid::lump_count(s)) require_named(solid::lump(s, *lumps ? face % *lumps : 0), "lump");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint64_t knobs = orvalinth_dravelmont_fuzz::input_hash(data, size);
  orvalinth_dravelmont_fuzz::for_each_file_body(data, size, [&](const TrimmedBrep& body) { edit(body, knobs); });
  return 0;
}
