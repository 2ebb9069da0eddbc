/*
 * Reads a STEP model and turns it into plain product records, property lists and geometry keys.
 * Attributes are fetched by name, checked for the expected value kind, and skipped when they do
 * not fit, so a damaged entity costs its own data and not the whole read. Property conversion goes
 * through one recursive function, which the entity, property set and quantity paths share. The
 * geometry keys follow mapped items down to the first ordinary item, so that two products showing
 * the same mapped shape end up with the same key; the results are remembered between calls on the
 * same ItemKeys object.
 */
#include "product.hpp"

#include <algorithm>

#include "access.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_express/model.hpp"

namespace orvalinth_ifc::product {

using orvalinth::Property;
using orvalinth::Value;
using orvalinth_step::EntityRef;
using orvalinth_step::ValueKind;

// Walks the products once and copies out what later steps need, so the records hold strings and
// instance numbers and no views into the model. The two failures stay distinguishable by the
// optional in the error: empty for no schema, filled for a schema that lacks IfcProduct.
orvalinth::Result<std::vector<GeometricProduct>, std::optional<std::string>> products_with_geometry(
    const StepModel& model) {
  const auto& schema = model.schema();
  if (!schema) return orvalinth::unexpected(std::optional<std::string>());
  if (!schema->entity(0, "IfcProduct"))
    return orvalinth::unexpected(std::optional<std::string>(model.bound_name().value_or("<unknown>")));
  std::vector<GeometricProduct> out;
  for (const EntityRef& e : model.by_supertype("IfcProduct")) {
    auto rep = access::ref_of(e, "Representation");
    // Only a product without a Representation reference is dropped. One whose reference does not
    // resolve is still returned, with an empty list of representations.
    if (!rep) continue;
    GeometricProduct p;
    p.type_name = std::string(e.type_name());
    p.global_id = access::text_of(e, "GlobalId");
    p.name = access::text_of(e, "Name");
    p.placement = access::ref_of(e, "ObjectPlacement");
    p.representation = *rep;
    p.id = e.id();
    if (auto r = model.entity(*rep)) {
      auto reps = r->attr("Representations");
      if (reps && reps->kind() == ValueKind::list) {
        for (const auto& m : access::list_members(model, *reps)) {
          auto id = m.as_ref();
          // A member that is no reference, or that refers to nothing, is left out, so the list may
          // be shorter than the file's.
          if (!id) continue;
          auto s = model.entity(*id);
          if (!s) continue;
          ShapeRepresentation shape;
          shape.id = *id;
          if (auto v = s->attr("RepresentationIdentifier"); v && v->kind() == ValueKind::str)
            shape.identifier = std::string(*model.value_str(*v));
          if (auto v = s->attr("RepresentationType"); v && v->kind() == ValueKind::str)
            shape.representation_type = std::string(*model.value_str(*v));
          if (auto items = s->attr("Items"))
            for (const auto& item : access::list_members(model, *items))
              if (auto iid = item.as_ref()) shape.items.push_back(*iid);
          p.representations.push_back(std::move(shape));
        }
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Compares the whole upper-cased name and does not look at supertypes: "IfcSpace" becomes
// "IFCSPACE" and gives 1, while a subtype missing from the table gives 0. A new special type
// therefore needs its own row.
int classify(std::string_view type_name) {
  std::string t = orvalinth::to_upper_ascii(type_name);
  static constexpr std::pair<std::string_view, int> table[] = {
      {"IFCSPACE", 1},           {"IFCBUILDING", 1},           {"IFCSPATIALZONE", 1},
      {"IFCBUILDINGSTOREY", 1},  {"IFCEXTERNALSPATIALELEMENT", 1}, {"IFCSPATIALSTRUCTUREELEMENT", 1},
      {"IFCOPENINGELEMENT", 2},  {"IFCOPENINGSTANDARDCASE", 2}, {"IFCVOIDINGFEATURE", 2},
      {"IFCGRID", 3},            {"IFCANNOTATION", 3},          {"IFCVIRTUALELEMENT", 4}};
  for (const auto& [name, code] : table)
    if (t == name) return code;
  return 0;
}

// The pointers lead into product.representations, so they are valid only while the product lives
// and that vector is not changed. The result is empty only for a product without representations.
std::vector<const ShapeRepresentation*> chosen(const GeometricProduct& product) {
  std::vector<const ShapeRepresentation*> out;
  for (const auto& r : product.representations)
    if (r.identifier && orvalinth::eq_ignore_ascii_case(*r.identifier, "Body")) {
      out.push_back(&r);
      return out;
    }
  for (const auto& r : product.representations) out.push_back(&r);
  return out;
}

// Each kind is tested by the switch before its accessor is dereferenced, so a new case must use
// the accessor that matches its kind. Lists and typed values call the function again on what they
// contain.
std::optional<Value> property_value(const StepModel& model, const orvalinth_step::Value& v) {
  switch (v.kind()) {
    case ValueKind::ref: return Value::reference(access::hash_id(*v.as_ref()));
    case ValueKind::int_: return Value::integer(*v.as_int());
    case ValueKind::real: return Value::real(*v.as_real());
    case ValueKind::logical: {
      auto l = *v.as_logical();
      if (l == orvalinth_step::value::logical_unknown) return std::nullopt;
      return Value::boolean(l == orvalinth_step::value::logical_true);
    }
    case ValueKind::str:
    case ValueKind::binary:
    case ValueKind::enum_: return Value::text(std::string(*model.value_str(v)));
    case ValueKind::list: {
      std::vector<Value> items;
      // Members without a value are dropped and the rest close up: (1, $, 3) becomes the
      // two-element list 1, 3. Positions in the result are thus not positions in the file.
      for (const auto& m : model.values(*v.as_span()))
        if (auto p = property_value(model, m)) items.push_back(std::move(*p));
      if (items.empty()) return std::nullopt;
      return Value::list(std::move(items));
    }
    case ValueKind::typed: {
      // A typed value is a wrapper around its content: IFCLABEL('x') gives the text x, and the
      // type name is lost.
      auto inner = model.values(*v.as_span());
      if (inner.empty()) return std::nullopt;
      return property_value(model, inner.front());
    }
    case ValueKind::null:
    case ValueKind::derived: return std::nullopt;
  }
  return std::nullopt;
}

// Goes through the attribute names of the record's own type, so the order is that of the schema
// and not sorted.
std::vector<Property> entity_properties(const StepModel& model, const EntityRef& entity) {
  std::vector<Property> out;
  for (const auto& name : model.attr_names(entity.record().type_sym)) {
    auto v = entity.attr(name);
    if (!v) continue;
    auto p = property_value(model, *v);
    if (!p) continue;
    // Blank text and "none" in any case count as unset. Trimming serves this test only; the text
    // that is stored keeps its spaces.
    if (const auto* t = std::get_if<Value::Text>(&p->kind)) {
      auto trimmed = orvalinth::trim(t->text);
      if (trimmed.empty() || orvalinth::eq_ignore_ascii_case(trimmed, "none")) continue;
    }
    out.push_back({name, std::move(*p)});
  }
  return out;
}

namespace {

// Unlike the list case of property_value, this keeps an empty result as an empty list, so a list
// property whose members are all unset still appears under its name.
std::vector<Value> converted_list(const StepModel& model, const orvalinth_step::Value& list) {
  std::vector<Value> out;
  for (const auto& m : access::list_members(model, list))
    if (auto p = property_value(model, m)) out.push_back(std::move(*p));
  return out;
}

// Picks the attribute that holds the value from the member's type name. The quantity flag selects
// which family of types is accepted, so a quantity type listed under HasProperties, or a property
// type under Quantities, gives nothing.
std::optional<Value> member_value(const StepModel& model, const EntityRef& member, bool quantity) {
  std::string_view type = member.type_name();
  auto single = [&](std::string_view attribute) -> std::optional<Value> {
    auto v = member.attr(attribute);
    if (!v) return std::nullopt;
    return property_value(model, *v);
  };
  if (!quantity) {
    if (type == "IFCPROPERTYSINGLEVALUE") return single("NominalValue");
    if (type == "IFCPROPERTYENUMERATEDVALUE" || type == "IFCPROPERTYLISTVALUE") {
      auto v = member.attr(type == "IFCPROPERTYLISTVALUE" ? "ListValues" : "EnumerationValues");
      if (!v || v->kind() != ValueKind::list) return std::nullopt;
      return Value::list(converted_list(model, *v));
    }
    if (type == "IFCPROPERTYTABLEVALUE") {
      auto a = member.attr("DefiningValues");
      auto b = member.attr("DefinedValues");
      if (!a || !b || a->kind() != ValueKind::list || b->kind() != ValueKind::list) return std::nullopt;
      auto as = access::list_members(model, *a);
      auto bs = access::list_members(model, *b);
      std::vector<Value> pairs;
      // Rows are paired by position and stop at the shorter column: three defining and two defined
      // values give at most two pairs. A row with either side unset is left out whole, so the
      // remaining pairs still match.
      for (std::size_t i = 0; i < std::min(as.size(), bs.size()); ++i) {
        auto x = property_value(model, as[i]);
        auto y = property_value(model, bs[i]);
        if (x && y) pairs.push_back(Value::list({std::move(*x), std::move(*y)}));
      }
      return Value::list(std::move(pairs));
    }
    return std::nullopt;
  }
  static constexpr std::pair<std::string_view, std::string_view> quantities[] = {
      {"IFCQUANTITYLENGTH", "LengthValue"}, {"IFCQUANTITYAREA", "AreaValue"},     {"IFCQUANTITYVOLUME", "VolumeValue"},
      {"IFCQUANTITYCOUNT", "CountValue"},   {"IFCQUANTITYWEIGHT", "WeightValue"}, {"IFCQUANTITYTIME", "TimeValue"}};
  for (const auto& [name, attribute] : quantities)
    if (type == name) return single(attribute);
  return std::nullopt;
}

}  // namespace

// Builds the list of a definition once per relation and then copies it to every related object. An
// object named by several relations collects all their lists one after the other, and equal names
// are not merged.
std::unordered_map<EntityId, std::vector<Property>> property_map(const StepModel& model) {
  std::unordered_map<EntityId, std::vector<Property>> map;
  for (const EntityRef& rel : model.by_type("IFCRELDEFINESBYPROPERTIES")) {
    auto d_id = access::ref_of(rel, "RelatingPropertyDefinition");
    if (!d_id) continue;
    auto d = model.entity(*d_id);
    if (!d) continue;
    std::string set_name = access::text_of(*d, "Name").value_or("");
    std::vector<Property> props;
    bool quantity = false;
    auto members = d->attr("HasProperties");
    if (!members || members->kind() != ValueKind::list) {
      // Without a HasProperties list the definition is tried as an element quantity. The flag must
      // change together with the attribute, as member_value reads the members by it.
      members = d->attr("Quantities");
      quantity = true;
      if (!members || members->kind() != ValueKind::list) members.reset();
    }
    if (members) {
      for (const auto& m : access::list_members(model, *members)) {
        auto id = m.as_ref();
        if (!id) continue;
        auto member = model.entity(*id);
        if (!member) continue;
        auto name = member->attr("Name");
        if (!name || name->kind() != ValueKind::str) continue;
        auto value = member_value(model, *member, quantity);
        if (!value) continue;
        std::string member_name(*model.value_str(*name));
        // The set name qualifies the member: set "Common" and member "Height" give
        // "Common.Height", and an unnamed set gives plain "Height".
        props.push_back({set_name.empty() ? member_name : set_name + "." + member_name, std::move(*value)});
      }
    }
    // Leaving before the objects are visited keeps objects without properties out of the map.
    if (props.empty()) continue;
    auto objects = rel.attr("RelatedObjects");
    if (!objects || objects->kind() != ValueKind::list) continue;
    for (const auto& o : access::list_members(model, *objects)) {
      auto id = o.as_ref();
      if (!id) continue;
      auto& entry = map[*id];
      entry.insert(entry.end(), props.begin(), props.end());
    }
  }
  return map;
}

// Depth-first search for the first ordinary item below a mapped one. The path holds the mapped
// items now being expanded, and each call leaves it as it found it. An ordinary item is its own
// key, for example ("IFCEXTRUDEDAREASOLID", 12) for item 12.
std::optional<std::pair<std::string, EntityId>> ItemKeys::resolve(EntityId item, std::vector<EntityId>& path) {
  // A stored empty result is an answer too: the item was searched before and has no key.
  if (auto it = memo_.find(item); it != memo_.end()) return it->second;
  auto e = model_->entity(item);
  if (!e) return std::nullopt;
  if (e->type_name() != "IFCMAPPEDITEM") {
    std::pair<std::string, EntityId> key{std::string(e->type_name()), item};
    memo_.emplace(item, key);
    return key;
  }
  // A mapped item met again on its own path maps back into itself: it has no key.
  if (std::find(path.begin(), path.end(), item) != path.end()) return std::nullopt;
  std::optional<std::pair<std::string, EntityId>> found;
  path.push_back(item);
  if (auto source = access::ref_of(*e, "MappingSource"))
    if (auto map = model_->entity(*source))
      if (auto rep_id = access::ref_of(*map, "MappedRepresentation"))
        if (auto rep = model_->entity(*rep_id))
          if (auto items = rep->attr("Items"))
            for (const auto& m : access::list_members(*model_, *items)) {
              auto id = m.as_ref();
              if (!id) continue;
              // A nested mapped item without a key does not end the search; the next item of the
              // representation is tried.
              found = resolve(*id, path);
              if (found) break;
            }
  path.pop_back();
  // Kept whatever the path: a map shared by many items is walked once, which bounds the work on
  // files whose maps fan out (a key lost to a cycle seen from another entry is the price).
  memo_.emplace(item, found);
  return found;
}

std::optional<std::pair<std::string, EntityId>> ItemKeys::resolve_item(EntityId item) {
  std::vector<EntityId> path;
  return resolve(item, path);
}

// Applies the same "Body" rule as chosen, so the key comes from the representations selected
// there. When a "Body" exists but none of its items resolves, the others are not consulted.
std::pair<std::string, EntityId> ItemKeys::geometry_item(const GeometricProduct& product) {
  const ShapeRepresentation* body = nullptr;
  for (const auto& r : product.representations)
    if (r.identifier && orvalinth::eq_ignore_ascii_case(*r.identifier, "Body")) {
      body = &r;
      break;
    }
  std::vector<EntityId> candidates;
  if (body) {
    candidates = body->items;
  } else {
    for (const auto& r : product.representations) candidates.insert(candidates.end(), r.items.begin(), r.items.end());
  }
  for (EntityId c : candidates)
    if (auto k = resolve_item(c)) return *k;
  // The product's own number makes this fallback differ from product to product, so products
  // without a key are not taken to share geometry.
  return {"IFCREPRESENTATIONITEM", product.id};
}

}  // namespace orvalinth_ifc::product
