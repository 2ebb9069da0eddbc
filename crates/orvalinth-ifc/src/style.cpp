/*
 * Fills a colour table by item and one by product in a single pass over the model, then answers
 * colour queries from them. A styled item or a material representation leads through surface_style
 * to a colour, and resolve_material connects the products' material definitions to the coloured
 * materials. The build step has to come first, since the queries are const and only read the
 * tables. Queries keep their results in a memo owned by the caller, which is what makes repeated
 * lookups of shared mapped items cheap.
 */
#include "style.hpp"

#include <algorithm>

#include "access.hpp"
#include "orvalinth/text.hpp"

namespace orvalinth_ifc::style {

using orvalinth_step::EntityRef;

// A transparency of 0.25 gives alpha 0.75. NaN passes through the clamp unchanged, so the
// self-comparison catches it and makes the colour opaque.
orvalinth::mesh::Rgba Appearance::rgba() const noexcept {
  float alpha = std::clamp(1.0f - transparency, 0.0f, 1.0f);
  if (!(alpha == alpha)) alpha = 1.0f;
  return {red, green, blue, alpha};
}

// The depth counts nested assignments: calls at depth 0 to 7 do work and deeper ones give nothing,
// so an assignment that refers to itself still ends.
std::optional<Appearance> surface_style(const StepModel& model, EntityId style, std::uint32_t depth) {
  if (depth > 7) return std::nullopt;
  auto e = model.entity(style);
  if (!e) return std::nullopt;
  std::string_view type = e->type_name();
  if (type == "IFCSURFACESTYLE") {
    for (EntityId id : access::ref_list(*e, "Styles")) {
      auto s = model.entity(id);
      if (!s) continue;
      // Entries of other kinds, such as textures, are skipped rather than ending the search, so
      // the first shading or rendering whose colour resolves wins.
      if (s->type_name() != "IFCSURFACESTYLESHADING" && s->type_name() != "IFCSURFACESTYLERENDERING") continue;
      auto colour_id = access::ref_of(*s, "SurfaceColour");
      if (!colour_id) continue;
      auto colour = model.entity(*colour_id);
      if (!colour) continue;
      Appearance a;
      // A missing channel counts as 0, so a colour entity without components comes out black
      // rather than as no colour.
      a.red = static_cast<float>(colour->attr_f64("Red").value_or(0));
      a.green = static_cast<float>(colour->attr_f64("Green").value_or(0));
      a.blue = static_cast<float>(colour->attr_f64("Blue").value_or(0));
      double t = s->attr_f64("Transparency").value_or(0);
      if (t < 0) t = 0;
      if (t > 1) t = 1;
      // NaN fails both range tests above and would reach the result; it is taken as opaque.
      if (!(t == t)) t = 0;
      a.transparency = static_cast<float>(t);
      return a;
    }
    return std::nullopt;
  }
  if (type == "IFCPRESENTATIONSTYLEASSIGNMENT") {
    for (EntityId id : access::ref_list(*e, "Styles"))
      if (auto a = surface_style(model, id, depth + 1)) return a;
  }
  return std::nullopt;
}

std::optional<Appearance> appearance_of(const StepModel& model, const EntityRef& styled) {
  for (EntityId id : access::ref_list(styled, "Styles"))
    if (auto a = surface_style(model, id, 0)) return a;
  return std::nullopt;
}

// Searches depth first and returns the first IfcMaterial met, so the order of the attribute names
// decides between several. A layer set usage at depth 0 leads to its layer set at 1, a layer at 2
// and the material at 3. The depth limit ends circular references.
std::optional<EntityId> resolve_material(const StepModel& model, EntityId id, std::uint32_t depth) {
  if (depth > 7) return std::nullopt;
  auto e = model.entity(id);
  if (!e) return std::nullopt;
  if (e->type_name() == "IFCMATERIAL") return id;
  static constexpr std::string_view attributes[] = {"Material",         "ForLayerSet",      "MaterialLayers",
                                                    "Materials",        "ForProfileSet",    "MaterialProfiles",
                                                    "MaterialConstituents", "ForProfileEndSet"};
  for (auto name : attributes)
    for (EntityId r : access::ref_list(*e, name))
      if (auto m = resolve_material(model, r, depth + 1)) return m;
  return std::nullopt;
}

Styles Styles::build(const StepModel& model) {
  Styles out;
  for (const EntityRef& s : model.by_type("IfcStyledItem")) {
    auto a = appearance_of(model, s);
    auto item = access::ref_of(s, "Item");
    // When several coloured styled items name the same item, the last one read stays.
    if (a && item) out.by_item[*item] = *a;
  }
  // Keyed by the IfcMaterial's own id, the same id resolve_material returns, so the lookup for
  // associated objects matches.
  std::unordered_map<EntityId, Appearance> materials;
  for (const EntityRef& d : model.by_type("IfcMaterialDefinitionRepresentation")) {
    auto material = access::ref_of(d, "RepresentedMaterial");
    if (!material) continue;
    for (EntityId rep_id : access::ref_list(d, "Representations")) {
      auto rep = model.entity(rep_id);
      if (!rep) continue;
      bool found = false;
      for (EntityId item_id : access::ref_list(*rep, "Items")) {
        auto item = model.entity(item_id);
        if (!item) continue;
        for (EntityId style : access::ref_list(*item, "Styles"))
          if (auto a = surface_style(model, style, 0)) {
            // The first coloured item ends the search of this representation only; a later
            // representation of the same material that has a colour replaces this one.
            materials[*material] = *a;
            found = true;
            break;
          }
        if (found) break;
      }
    }
  }
  for (const EntityRef& r : model.by_type("IfcRelAssociatesMaterial")) {
    auto relating = access::ref_of(r, "RelatingMaterial");
    if (!relating) continue;
    auto material = resolve_material(model, *relating, 0);
    if (!material) continue;
    auto colour = materials.find(*material);
    if (colour == materials.end()) continue;
    for (EntityId o : access::ref_list(r, "RelatedObjects")) out.by_product[o] = colour->second;
  }
  // Has to follow the material associations, because a type's colour is read from the entries they
  // made in by_product. An occurrence with a colour of its own keeps it, as try_emplace leaves
  // existing entries alone.
  for (const EntityRef& r : model.by_type("IfcRelDefinesByType")) {
    auto type = access::ref_of(r, "RelatingType");
    if (!type) continue;
    auto colour = out.by_product.find(*type);
    if (colour == out.by_product.end()) continue;
    // Copied before the inserts below, which may rehash the table and invalidate the iterator.
    Appearance a = colour->second;
    for (EntityId o : access::ref_list(r, "RelatedObjects")) out.by_product.try_emplace(o, a);
  }
  return out;
}

// Tries the cheap answers first: the item's own style, then the memo, and only then the mapped
// representation.
std::optional<Appearance> Styles::item_on_path(const StepModel& model, EntityId item, std::uint32_t depth, Memo& memo,
                                               std::vector<EntityId>& path) const {
  if (depth >= 8) return std::nullopt;
  if (auto it = by_item.find(item); it != by_item.end()) return it->second;
  if (auto it = memo.find(item); it != memo.end()) return it->second;
  auto e = model.entity(item);
  if (!e || !orvalinth::eq_ignore_ascii_case(e->type_name(), "IFCMAPPEDITEM")) return std::nullopt;
  // An item already on the path is a cycle. It returns without a memo entry, since its outcome is
  // still being worked out further up.
  if (std::find(path.begin(), path.end(), item) != path.end()) return std::nullopt;
  std::optional<Appearance> found;
  path.push_back(item);
  if (auto source = access::ref_of(*e, "MappingSource"))
    if (auto map = model.entity(*source))
      if (auto rep_id = access::ref_of(*map, "MappedRepresentation"))
        if (auto rep = model.entity(*rep_id))
          for (EntityId inner : access::ref_list(*rep, "Items"))
            if ((found = item_on_path(model, inner, depth + 1, memo, path))) break;
  // Undone before returning, so the path holds just the ancestors of the current item and a
  // sibling may reach the same map again.
  path.pop_back();
  // Remembered at every depth: a map reached by many items is walked once (one first reached
  // near the depth limit keeps what it gave there).
  memo.emplace(item, found);
  return found;
}

// Each query starts with an empty path, while the memo carries over. Memo keys are bare ids, so a
// memo belongs to one model and one Styles.
std::optional<Appearance> Styles::for_item(const StepModel& model, EntityId item, std::uint32_t depth,
                                           Memo& memo) const {
  std::vector<EntityId> path;
  return item_on_path(model, item, depth, memo, path);
}

// Stops at the first styled item in representation order; the material colour is a fallback for
// the whole product and never overrides an item's style.
std::optional<Appearance> Styles::for_product(const StepModel& model, const product::GeometricProduct& product,
                                              Memo& memo) const {
  for (const auto* rep : product::chosen(product))
    for (EntityId item : rep->items)
      if (auto a = for_item(model, item, 0, memo)) return a;
  if (auto it = by_product.find(product.id); it != by_product.end()) return it->second;
  return std::nullopt;
}

}  // namespace orvalinth_ifc::style
