#include "voids.hpp"

#include "access.hpp"
#include "context.hpp"
#include "placement.hpp"

namespace orvalinth_ifc::voids {

using geometry::ConversionSettings;
using geometry::ProductGeometry;
using orvalinth::math::Transform;
using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;

Voids Voids::build(const StepModel& model) {
  Voids out;
  for (const EntityRef& r : model.by_type("IfcRelVoidsElement")) {
    auto host = access::ref_of(r, "RelatingBuildingElement");
    auto opening = access::ref_of(r, "RelatedOpeningElement");
    if (host && opening) out.openings_of[*host].push_back(*opening);
  }
  if (out.openings_of.empty()) return out;
  std::unordered_map<EntityId, bool> listed;
  for (const auto& [host, list] : out.openings_of)
    for (EntityId o : list) listed[o] = true;
  if (auto products = product::products_with_geometry(model))
    for (auto& p : *products)
      if (listed.count(p.id)) out.products[p.id] = std::move(p);
  return out;
}

namespace {

Transform host_transform(const StepModel& model, const product::GeometricProduct& h, const ConversionSettings& s) {
  Transform t = Transform::identity();
  if (s.apply_placement && h.placement) t = placement::placement_chain(model, *h.placement);
  if (!(s.length_scale == 1.0)) {
    Transform scale{{s.length_scale, 0, 0}, {0, s.length_scale, 0}, {0, 0, s.length_scale}, {0, 0, 0}};
    t = scale.compose(t);
  }
  return t;
}

}  // namespace

ProductGeometry convert_product_cut_parametric(const StepModel& model, const product::GeometricProduct& product,
                                               const Voids& voids, const ConversionSettings& settings) {
  ProductGeometry g =
      geometry::convert_product_parametric_at(model, product.representations, settings, host_transform(model, product, settings));
  auto it = voids.openings_of.find(product.id);
  if (it == voids.openings_of.end()) return g;
  for (EntityId o : it->second) {
    auto op = voids.products.find(o);
    if (op == voids.products.end()) continue;
    g.unsupported.push_back({op->second.type_name, "the opening is not cut yet", o});
  }
  return g;
}

}  // namespace orvalinth_ifc::voids
