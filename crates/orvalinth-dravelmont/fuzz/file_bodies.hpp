// What the kernel's fuzz targets that work on bodies from files share: reading the bytes as a
// STEP file when they begin like one (its first two bodies) and as OpenCASCADE BRep text
// otherwise, a hash of the bytes to draw choices from, the centre where a tool goes, and the
// check that a refusal names its operation.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvalinth/text.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/reader.hpp"

namespace orvalinth_dravelmont_fuzz {

inline const orvalinth_step_ap::StepApReader& step_reader() {
  static const auto* r = new orvalinth_step_ap::StepApReader(orvalinth_step::registry::SchemaRegistry::builtin());
  return *r;
}

// Calls `use` with each body the bytes hold: the first two of a STEP file, or the root shape of
// BRep text. Bytes that are neither give no body.
template <class Use>
void for_each_file_body(const std::uint8_t* data, std::size_t size, Use&& use) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.starts_with("ISO-10303-21")) {
    auto doc = step_reader().read(orvalinth::Bytes(data, size), false, false, nullptr);
    if (!doc) return;
    std::size_t bodies = 0;
    for (const auto& node : doc->nodes) {
      if (bodies >= 2) break;
      if (auto body = orvalinth_brep::brep_of(*doc, node.index)) {
        ++bodies;
        use(static_cast<const orvalinth_brep::trimmed_brep::TrimmedBrep&>(*body));
      }
    }
    return;
  }
  if (orvalinth::utf8_valid_up_to(text) != size) return;
  auto model = orvalinth_brep_file::Model::parse(text);
  if (!model || !model->root) return;
  if (auto body = orvalinth_brep_file::convert::trimmed_brep(*model, model->root->shape))
    use(static_cast<const orvalinth_brep::trimmed_brep::TrimmedBrep&>(*body));
}

// FNV-1a of the bytes: the seed of every choice a target draws.
inline std::uint64_t input_hash(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 1469598103934665603ULL;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ULL;
  return h;
}

// The mean of a body's finite edge points (the origin when it has none): where a tool is put so
// that it crosses the body.
inline orvalinth::math::Vec3 edge_point_centre(const orvalinth_brep::trimmed_brep::TrimmedBrep& body) {
  orvalinth::math::Vec3 sum;
  std::size_t count = 0;
  for (const auto& line : body.edge_points)
    for (const orvalinth::math::Vec3& p : line)
      if (p.is_finite()) {
        sum += p;
        ++count;
      }
  return count ? sum / static_cast<double>(count) : orvalinth::math::Vec3{};
}

// Whether a refusal is one message "operation: why" of the operation `op`.
inline bool names_operation(std::string_view e, std::string_view op) {
  return e.size() > op.size() + 2 && e.substr(0, op.size()) == op && e.substr(op.size(), 2) == ": ";
}

// A result of the object layer is what was made, or one message "operation: why".
template <class Made>
void require_named(const Made& made, std::string_view op) {
  if (!made && !names_operation(made.error(), op)) __builtin_trap();
}

}  // namespace orvalinth_dravelmont_fuzz
