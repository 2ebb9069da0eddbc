#include "context.hpp"

namespace orvalinth_ifc::geometry {

ProductGeometry convert_product_parametric_at(const orvalinth_step::StepModel&,
                                              const std::vector<product::ShapeRepresentation>&,
                                              const ConversionSettings&, const orvalinth::math::Transform&) {
  return {};
}

}  // namespace orvalinth_ifc::geometry
