// libFuzzer target: the take-back and redo of rounds and chamfers, and the merge of flush faces,
// on bodies that carry rounds. The bytes are a recipe read from the front: a base body (a cuboid,
// a cylinder, a block with rounded or bevelled corners from its profile, a revolved bevelled rim)
// with sizes from the bytes, edges of it rounded or bevelled through the object layer, then
// unfillet, unchamfer, refillet and rechamfer on faces and sizes from the bytes (0, NaN, a
// subnormal, 1e300 and shares of the old size among them), and merge_flush of every result.
// Inputs that begin like an OpenCASCADE BRep text are read as a body and go through the same
// calls. Every call must end in a solid or one message beginning with its operation's name.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <string_view>
#include <variant>
#include <vector>

#include "orvalinth/text.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_dravelmont/extrude.hpp"
#include "orvalinth_dravelmont/flush.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/profile.hpp"
#include "orvalinth_dravelmont/revolve.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace {

namespace abi = orvalinth_dravelmont_abi;
using orvalinth_brep::trimmed_brep::TrimmedBrep;
using orvalinth_dravelmont::profile::Profile;

// Reads the recipe; past the end every byte reads as 0, so every input is a whole recipe.
struct Recipe {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  // A length in (0, 20] from one byte.
  double length() { return 0.1 + 19.9 * byte() / 255.0; }
};

void expect_named(const abi::Made<abi::Solid>& made, std::string_view op) {
  if (made) return;
  const std::string& e = made.error();
  if (e.size() < op.size() + 2 || e.compare(0, op.size(), op) != 0 || e.compare(op.size(), 2, ": ") != 0)
    __builtin_trap();
}

std::optional<TrimmedBrep> base_body(Recipe& r) {
  const std::uint8_t kind = r.byte() % 5;
  const double a = r.length(), b = r.length(), c = r.length();
  const double round = (r.byte() / 255.0) * 0.6 * std::fmin(a, b);
  switch (kind) {
    case 0: {
      auto body = orvalinth_dravelmont::primitive::cuboid(a, b, c);
      return body ? std::optional(std::move(*body)) : std::nullopt;
    }
    case 1: {
      auto body = orvalinth_dravelmont::primitive::cylinder(a, c);
      return body ? std::optional(std::move(*body)) : std::nullopt;
    }
    case 2: {
      std::vector<std::uint64_t> corners;
      const std::uint8_t mask = r.byte();
      for (std::uint64_t k = 0; k < 4; ++k)
        if (mask & (1u << k)) corners.push_back(k);
      auto rounded = Profile::rect(a, b).round(corners, false, round);
      if (!rounded) return std::nullopt;
      auto body = orvalinth_dravelmont::extrude::extrude(*rounded, {}, c);
      return body ? std::optional(std::move(*body)) : std::nullopt;
    }
    case 3: {
      const double cut = std::fmin(round, 0.45 * std::fmin(a, b));
      const std::vector<orvalinth::math::Vec2> pts{{0, 0}, {a - cut, 0}, {a, cut}, {a, b}, {0, b}};
      auto body = orvalinth_dravelmont::extrude::extrude(Profile::polygon(pts), {}, c);
      return body ? std::optional(std::move(*body)) : std::nullopt;
    }
    default: {
      const double cut = std::fmin(round, 0.45 * std::fmin(a, c));
      const std::vector<orvalinth::math::Vec2> pts{{0, 0}, {a, 0}, {a, c - cut}, {a - cut, c}, {0, c}};
      auto body = orvalinth_dravelmont::revolve::revolve(Profile::polygon(pts), {0, 0, 0, 0, 1, 0},
                                                          2 * std::numbers::pi);
      return body ? std::optional(std::move(*body)) : std::nullopt;
    }
  }
}

double size_from(Recipe& r, double old) {
  const double sizes[] = {0.0, std::nan(""), std::numeric_limits<double>::denorm_min(), 1e300, -1.0, 1e-7};
  const std::uint8_t pick = r.byte();
  if (pick < 6 * 16) return sizes[pick % 6];
  return old * (0.05 + pick / 255.0);
}

// The take-back calls on every face the recipe names, and the merge of each result.
void take_back(const abi::Solid& solid, Recipe& r) {
  const std::uint32_t faces = static_cast<std::uint32_t>(solid.face_count());
  for (int call = 0; call < 4; ++call) {
    const std::uint8_t op = r.byte() % 4;
    std::uint32_t face = r.byte();
    if (face & 0x80) {
      // Mostly a face that may belong to a round or bevel: a curved face, or a plane facing none
      // of the axes; else any index, one past the faces included.
      std::vector<std::uint32_t> curved;
      for (std::uint32_t f = 0; f < faces; ++f) {
        const auto& slot = solid.brep->faces[f].surface;
        if (!slot || *slot >= solid.brep->surfaces.size() || !solid.brep->surfaces[*slot]) continue;
        const auto& surface = *solid.brep->surfaces[*slot];
        const auto* plane = std::get_if<orvalinth::nurbs::geometry::Plane>(&surface);
        const bool slanted = plane && std::fabs(plane->frame.z.x) < 0.99 && std::fabs(plane->frame.z.y) < 0.99 &&
                             std::fabs(plane->frame.z.z) < 0.99;
        if (!plane || slanted) curved.push_back(f);
      }
      face = curved.empty() ? face % (faces + 2) : curved[face % curved.size()];
    } else {
      face %= faces + 2;
    }
    abi::Made<abi::Solid> made = op == 0   ? abi::solid::unfillet(solid, face)
                                 : op == 1 ? abi::solid::unchamfer(solid, face)
                                 : op == 2 ? abi::solid::refillet(solid, face, size_from(r, 1.0), 1e-3)
                                           : abi::solid::rechamfer(solid, face, size_from(r, 1.0), 1e-3);
    expect_named(made, op == 0 ? "unfillet" : op == 1 ? "unchamfer" : op == 2 ? "refillet" : "rechamfer");
    if (made && !abi::solid::merge_flush(*made)) __builtin_trap();
  }
}

void run(TrimmedBrep body, Recipe& r) {
  if (body.faces.size() > 400) return;
  auto solid = abi::solid::built(std::move(body), "read");
  if (!solid) return;
  if (!abi::solid::merge_flush(*solid)) __builtin_trap();
  take_back(*solid, r);
  // Round or bevel some edges, then take those back.
  const std::uint32_t rows = static_cast<std::uint32_t>(solid->edge_table().size());
  std::vector<std::uint32_t> edges;
  const std::size_t n = 1 + r.byte() % 3;
  for (std::size_t k = 0; k < n; ++k) edges.push_back(r.byte() % (rows + 1));
  const double size = 0.02 + 2.0 * r.byte() / 255.0;
  const abi::solid::ProgressFn none;
  const bool bevel = r.byte() % 2;
  auto blended = bevel ? abi::solid::chamfer(*solid, edges, size, 1e-3) : abi::solid::fillet(*solid, edges, none, size, 1e-3);
  expect_named(blended, bevel ? "chamfer" : "fillet");
  if (blended) take_back(*blended, r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Recipe r{data, size};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.starts_with("DBRep_DrawableShape") || text.starts_with("CASCADE")) {
    if (orvalinth::utf8_valid_up_to(text) != size) return 0;
    auto model = orvalinth_brep_file::Model::parse(text);
    if (!model || !model->root) return 0;
    auto body = orvalinth_brep_file::convert::trimmed_brep(*model, model->root->shape);
    if (!body) return 0;
    Recipe rest{data, size};
    run(std::move(*body), rest);
    return 0;
  }
  if (auto body = base_body(r)) run(std::move(*body), r);
  return 0;
}
