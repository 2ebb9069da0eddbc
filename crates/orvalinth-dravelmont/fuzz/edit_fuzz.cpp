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
#include <string_view>
#include <vector>

#include "orvalinth/text.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/reader.hpp"

namespace {

using orvalinth_brep::trimmed_brep::TrimmedBrep;
using orvalinth_dravelmont_abi::Made;
using orvalinth_dravelmont_abi::Solid;
namespace solid = orvalinth_dravelmont_abi::solid;

const orvalinth_step_ap::StepApReader& edit_step_reader() {
  static const auto* r = new orvalinth_step_ap::StepApReader(orvalinth_step::registry::SchemaRegistry::builtin());
  return *r;
}

// A result is a body with faces, or a refusal naming the operation.
template <class T>
void named(const Made<T>& made, std::string_view op) {
  if (made) return;
  const std::string& e = made.error();
  if (e.size() <= op.size() + 1 || e.compare(0, op.size(), op) != 0 || e[op.size()] != ':') __builtin_trap();
}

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
  named(solid::shell(s, open, nullptr, thickness, tolerance), "shell");
  if (auto sheet = solid::face_sheet(s, face)) {
    named(solid::thicken(*sheet, nullptr, thickness, tolerance), "thicken");
  } else {
    named(sheet, "face_sheet");
  }
  named(solid::push_pull(s, face, nullptr, thickness, tolerance), "push_pull");
  const std::uint32_t pushed[] = {face, static_cast<std::uint32_t>((knobs >> 32) % (faces + 1))};
  named(solid::push_pull_faces(s, pushed, nullptr, thickness, tolerance), "push_pull");
  named(solid::extrude_faces(s, thickness), "extrude_faces");
  named(solid::drop_faces(s, open), "drop_faces");
  if (auto lumps = solid::lump_count(s)) named(solid::lump(s, *lumps ? face % *lumps : 0), "lump");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t knobs = 1469598103934665603ULL;
  for (std::size_t i = 0; i < size; ++i) knobs = (knobs ^ data[i]) * 1099511628211ULL;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.starts_with("ISO-10303-21")) {
    auto doc = edit_step_reader().read(orvalinth::Bytes(data, size), false, false, nullptr);
    if (!doc) return 0;
    std::size_t bodies = 0;
    for (const auto& node : doc->nodes) {
      if (bodies >= 2) break;
      if (auto body = orvalinth_brep::brep_of(*doc, node.index)) {
        ++bodies;
        edit(*body, knobs);
      }
    }
    return 0;
  }
  if (orvalinth::utf8_valid_up_to(text) != size) return 0;
  auto model = orvalinth_brep_file::Model::parse(text);
  if (!model || !model->root) return 0;
  if (auto body = orvalinth_brep_file::convert::trimmed_brep(*model, model->root->shape)) edit(*body, knobs);
  return 0;
}
