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
#include <vector>

#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/edge_table.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

#include "file_bodies.hpp"

namespace {

using orvalinth_dravelmont_fuzz::require_named;
using orvalinth_brep::trimmed_brep::TrimmedBrep;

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
      require_named(orvalinth_dravelmont_abi::solid::fillet(*solid, edges, none, size, 1e-3), "fillet");
    else
      require_named(orvalinth_dravelmont_abi::solid::chamfer(*solid, edges, size, 1e-3), "chamfer");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Draw draw{orvalinth_dravelmont_fuzz::input_hash(data, size) | 1};
  orvalinth_dravelmont_fuzz::for_each_file_body(data, size, [&](const TrimmedBrep& body) { blend_body(body, draw); });
  return 0;
}
