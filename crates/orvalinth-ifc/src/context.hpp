#pragma once
// The conversion of one product's representation items into product geometry.

#include <optional>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth_ifc/geometry.hpp"
#include "orvalinth_step/model.hpp"
#include "product.hpp"

namespace orvalinth_ifc::geometry {

// A product's converted geometry and, when every item could be kept exact, its exact solids
// waiting to be evaluated (never an empty list).
struct Converted {
  ProductGeometry geometry;
  std::optional<std::vector<Pending>> solids;
};

// The items of the chosen representations converted under `transform` (item to product
// coordinates).
Converted convert_product_parametric_at(const orvalinth_step::StepModel& model,
                                              const std::vector<product::ShapeRepresentation>& representations,
                                              const ConversionSettings& settings,
                                              const orvalinth::math::Transform& transform);
// The product converted at the identity (its placement chain with `apply_placement`), scaled by
// `length_scale` when that is not exactly 1.
ProductGeometry convert_product_with(const orvalinth_step::StepModel& model, const product::GeometricProduct& product,
                                     const ConversionSettings& settings);

}  // namespace orvalinth_ifc::geometry
