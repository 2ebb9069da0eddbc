#pragma once
// Products with geometry and their shape representations, the classification that decides what
// is drawn, the key item that tells shared geometry apart, and properties of entities, property
// sets and element quantities.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvalinth/document.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_step/model.hpp"

namespace orvalinth_ifc::product {

using orvalinth_step::EntityId;
using orvalinth_step::StepModel;

struct ShapeRepresentation {
  std::vector<EntityId> items;
  std::optional<std::string> identifier;
  std::optional<std::string> representation_type;
  EntityId id = 0;
};

struct GeometricProduct {
  std::optional<EntityId> placement;
  std::string type_name;
  std::vector<ShapeRepresentation> representations;
  std::optional<std::string> global_id;
  std::optional<std::string> name;
  EntityId id = 0;
  EntityId representation = 0;
};

// Every IfcProduct (or subtype) whose Representation is a reference, in store order. Fails
// without text when no schema is bound, with the schema's name when it declares no IfcProduct.
orvalinth::Result<std::vector<GeometricProduct>, std::optional<std::string>> products_with_geometry(
    const StepModel& model);

// 0 product (IfcSite, the empty name and everything not listed), 1 spatial, 2 opening,
// 3 grid or annotation, 4 virtual.
int classify(std::string_view type_name);

// The chosen representations: the first "Body" one alone, else all of them.
std::vector<const ShapeRepresentation*> chosen(const GeometricProduct& product);

// A STEP value as a property value; nothing for unset, derived, .U. and empty lists.
std::optional<orvalinth::Value> property_value(const StepModel& model, const orvalinth_step::Value& value);
// The entity's own attributes as properties, named as the schema names them.
std::vector<orvalinth::Property> entity_properties(const StepModel& model, const orvalinth_step::EntityRef& entity);
// The property map: what every IfcRelDefinesByProperties gives its objects, in file order.
std::unordered_map<EntityId, std::vector<orvalinth::Property>> property_map(const StepModel& model);

// The key items of representation items, memoised per item: an item that is not a mapped item
// is its own key; a mapped item's key is the first key among its mapped representation's items.
// A map met again on its own path gives nothing.
class ItemKeys {
 public:
  explicit ItemKeys(const StepModel& model) : model_(&model) {}
  std::optional<std::pair<std::string, EntityId>> resolve_item(EntityId item);
  // The product's key item; ("IFCREPRESENTATIONITEM", its own number) when none resolves.
  std::pair<std::string, EntityId> geometry_item(const GeometricProduct& product);

 private:
  std::optional<std::pair<std::string, EntityId>> resolve(EntityId item, std::vector<EntityId>& path);
  const StepModel* model_;
  std::unordered_map<EntityId, std::optional<std::pair<std::string, EntityId>>> memo_;
};

}  // namespace orvalinth_ifc::product
