#pragma once
// Openings: which opening elements void which hosts, and the conversion of one product with its
// openings cut out of its meshes.

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "orvalinth_ifc/geometry.hpp"
#include "orvalinth_step/model.hpp"
#include "product.hpp"

namespace orvalinth_ifc::voids {

using orvalinth_step::EntityId;

struct Voids {
  // Host to its openings, in relation order.
  std::unordered_map<EntityId, std::vector<EntityId>> openings_of;
  // The product record of every listed opening that has geometry.
  std::unordered_map<EntityId, product::GeometricProduct> products;

  static Voids build(const orvalinth_step::StepModel& model);
};

// The exact solids of a product, its openings cut, evaluated anew on every call; nothing when
// they cannot be evaluated.
using ExactBuilder = std::function<std::optional<std::vector<orvalinth_brep::TrimmedBrep>>()>;

struct Cut {
  geometry::ProductGeometry geometry;
  ExactBuilder exact;  // empty when the product has no exact form
};

// The builder of the product's exact solids with its openings cut, as the conversion below gives
// it with `keep_exact`; empty when the product has no exact form. Converts the product (and its
// openings) anew, so that a read which only meshes need not gather exact solids.
ExactBuilder exact_builder(const orvalinth_step::StepModel& model, const product::GeometricProduct& product,
                           const Voids& voids, const geometry::ConversionSettings& settings);

// The product's geometry in its own coordinates (file coordinates with `apply_placement`), its
// openings cut from its meshes, and (with `keep_exact`) the builder of its exact solids with the
// openings cut.
Cut convert_product_cut_parametric(const orvalinth_step::StepModel& model, const product::GeometricProduct& product,
                                   const Voids& voids, const geometry::ConversionSettings& settings);

}  // namespace orvalinth_ifc::voids
