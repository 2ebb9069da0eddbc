#pragma once
// Colours of IFC items and products: styled items, and material colours handed to the products
// associated with a material directly or through their type.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "orvalinth/mesh.hpp"
#include "orvalinth_step/model.hpp"
#include "product.hpp"

namespace orvalinth_ifc::style {

using orvalinth_step::EntityId;
using orvalinth_step::StepModel;

struct Appearance {
  float red = 0, green = 0, blue = 0;
  float transparency = 0;  // clamped to [0, 1]

  // Red, green, blue and alpha = 1 - transparency, clamped to [0, 1].
  orvalinth::mesh::Rgba rgba() const noexcept;
  bool operator==(const Appearance&) const = default;
};

struct Styles {
  std::unordered_map<EntityId, Appearance> by_item;
  std::unordered_map<EntityId, Appearance> by_product;

  static Styles build(const StepModel& model);

  // The appearances of items already asked for, so that an item shared by many products (or
  // reached by many mapped items) is looked at once.
  using Memo = std::unordered_map<EntityId, std::optional<Appearance>>;
  // The item's own style, else (for a mapped item) the first style among its mapped
  // representation's items, at most eight maps deep and each map once per path.
  std::optional<Appearance> for_item(const StepModel& model, EntityId item, std::uint32_t depth, Memo& memo) const;
  // The first style among the items of the product's chosen representations, else its material
  // colour.
  std::optional<Appearance> for_product(const StepModel& model, const product::GeometricProduct& product,
                                        Memo& memo) const;

 private:
  std::optional<Appearance> item_on_path(const StepModel& model, EntityId item, std::uint32_t depth, Memo& memo,
                                         std::vector<EntityId>& path) const;
};

// The first surface colour of a styled item's styles.
std::optional<Appearance> appearance_of(const StepModel& model, const orvalinth_step::EntityRef& styled);
// The colour of a surface style (or a presentation style assignment wrapping one).
std::optional<Appearance> surface_style(const StepModel& model, EntityId style, std::uint32_t depth);
// The IfcMaterial a material definition leads to.
std::optional<EntityId> resolve_material(const StepModel& model, EntityId id, std::uint32_t depth);

}  // namespace orvalinth_ifc::style
