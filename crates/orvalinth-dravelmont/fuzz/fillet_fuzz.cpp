// libFuzzer target: bodies read from arbitrary bytes (STEP when the bytes begin like a STEP file,
// OpenCASCADE BRep text otherwise), wrapped as solids of the object layer, then filleted and
// chamfered on edge lists and sizes drawn from a hash of the bytes: single edges, a few edges, every
// edge of a small body, indices past the table, and sizes of 0, NaN, a subnormal, 1e300 and a few
// shares of the body's extent. Every call must end in a solid or one message beginning with its
// operation's name.
//
// Bodies with more than 400 faces are passed over: each rim rebuilds the whole body, and their
// cost is not what this target measures.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "orvalinth/text.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_dravelmont/edge_table.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/reader.hpp"

namespace {

using orvalinth_brep::trimmed_brep::TrimmedBrep;

const orvalinth_step_ap::StepApReader& step_reader() {
  static const auto* r = new orvalinth_step_ap::StepApReader(orvalinth_step::registry::SchemaRegistry::builtin());
  return *r;
}

// A small deterministic stream of choices from the input's bytes.
struct Draw {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

std::uint64_t hash_of(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 1469598103934665603ULL;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ULL;
  return h | 1;
}

void expect_named(const orvalinth_dravelmont_abi::Made<orvalinth_dravelmont_abi::Solid>& made, std::string_view op) {
  if (made) return;
  const std::string& e = made.error();
  if (e.size() < op.size() + 2 || e.compare(0, op.size(), op) != 0 || e.compare(op.size(), 2, ": ") != 0)
    __builtin_trap();
}

void blend_body(TrimmedBrep body, Draw& draw) {
  if (body.faces.size() > 400) return;
  const double extent = body.extent();
  auto solid = orvalinth_dravelmont_abi::solid::built(std::move(body), "read");
  if (!solid) return;
  const std::uint32_t rows = static_cast<std::uint32_t>(orvalinth_dravelmont::fillet::edges(*solid->brep).size());
  const double shares[] = {0.0, std::nan(""), std::numeric_limits<double>::denorm_min(), 1e300, -1.0, 0.01, 0.05, 0.2};
  const orvalinth_dravelmont_abi::solid::ProgressFn none;
  for (int round = 0; round < 4; ++round) {
    std::vector<std::uint32_t> edges;
    const std::uint64_t pick = draw.next();
    if (pick % 5 == 0 && rows <= 64) {
      for (std::uint32_t i = 0; i < rows; ++i) edges.push_back(i);
    } else {
      const std::size_t n = 1 + (pick >> 8) % 4;
      for (std::size_t k = 0; k < n; ++k)
        edges.push_back(static_cast<std::uint32_t>(draw.next() % (static_cast<std::uint64_t>(rows) + 2)));
    }
    const std::size_t which = draw.next() % std::size(shares);
    double size = shares[which];
    if (which >= 5) size *= std::isfinite(extent) ? extent : 1.0;
    if (draw.next() % 2 == 0)
      expect_named(orvalinth_dravelmont_abi::solid::fillet(*solid, edges, none, size, 1e-3), "fillet");
    else
      expect_named(orvalinth_dravelmont_abi::solid::chamfer(*solid, edges, size, 1e-3), "chamfer");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Draw draw{hash_of(data, size)};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.starts_with("ISO-10303-21")) {
    auto doc = step_reader().read(orvalinth::Bytes(data, size), false, false, nullptr);
    if (!doc) return 0;
    std::size_t bodies = 0;
    for (const auto& node : doc->nodes) {
      if (bodies >= 2) break;
      if (auto body = orvalinth_brep::brep_of(*doc, node.index)) {
        ++bodies;
        blend_body(*body, draw);
      }
    }
    return 0;
  }
  if (orvalinth::utf8_valid_up_to(text) != size) return 0;
  auto model = orvalinth_brep_file::Model::parse(text);
  if (!model || !model->root) return 0;
  if (auto body = orvalinth_brep_file::convert::trimmed_brep(*model, model->root->shape)) blend_body(std::move(*body), draw);
  return 0;
}
