#include "assembly.hpp"

#include <algorithm>

#include "access.hpp"
#include "csg.hpp"
#include "geometry.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/placement.hpp"
#include "orvalinth/text.hpp"
#include "primitives.hpp"

namespace orvalinth_step_ap::assembly {

namespace {

using orvalinth_step::Value;
using orvalinth_step::ValueKind;
using IdSet = std::unordered_set<EntityId, orvalinth::IdHash>;

// Assembly chains deeper than this come only from hostile files; the chain is ended there.
constexpr std::size_t max_assembly_depth = 256;

// Every instance and every ancestor level of it may become a node of the document, and a node
// with its geometry slots costs about a kilobyte. Expansion stops once instances and their
// levels together reach this many entries (under the document's placement cap, and far above
// any real assembly): a small file whose product tree doubles at every level would otherwise
// ask for gigabytes.
constexpr std::uint64_t max_tree_entries = orvalinth::placement::max_placements / 16;

struct Parent {
  Transform transform;  // child to parent
  EntityId parent = 0;
  EntityId relationship = 0;
};
using Parents = std::unordered_map<EntityId, std::vector<Parent>, orvalinth::IdHash>;

bool finite(const Transform& t) {
  return t.x.is_finite() && t.y.is_finite() && t.z.is_finite() && t.origin.is_finite();
}

std::optional<EntityId> ref_attr(const EntityRef& e, std::string_view name) {
  auto v = e.attr(name);
  return v ? v->as_ref() : std::nullopt;
}

std::vector<EntityId> ref_items(const EntityRef& rep) {
  std::vector<EntityId> out;
  if (auto items = access::list_attr(rep, "items"))
    for (const auto& v : *items)
      if (auto id = v.as_ref()) out.push_back(*id);
  return out;
}

bool is_blank_or_none(std::string_view text) {
  auto t = orvalinth::trim(text);
  return t.empty() || orvalinth::eq_ignore_ascii_case(t, "none");
}

// How far the chains from one representation up to the roots of the product tree expand: the
// number of instances they end in and the entries those cost (one per instance and one per
// ancestor level of it). Counted before anything is built, as a sum of products over the tree,
// saturating: a file whose levels each place the next twice stands for 2^levels instances.
struct Expansion {
  std::uint64_t instances = 0;
  std::uint64_t entries = 0;
};

class Expansions {
 public:
  explicit Expansions(const Parents& parents) : parents_(parents) {}

  // The expansion of the walk from `rep`, as the walker below makes it (a chain ends at a
  // representation without parents, at a cycle and at the depth cap). Within a cycle the value
  // kept for later lookups is the one of the first path that reached it, so it may fall short
  // elsewhere; the walker's own budget still bounds what is made.
  Expansion of(EntityId rep) { return of(rep, 0); }

 private:
  Expansion of(EntityId rep, std::size_t depth) {
    auto it = parents_.find(rep);
    if (it == parents_.end() || on_path_.contains(rep) || depth >= max_assembly_depth) return {1, 1};
    if (auto known = memo_.find(rep); known != memo_.end()) return known->second;
    on_path_.insert(rep);
    Expansion sum;
    for (const auto& p : it->second) {
      Expansion e = of(p.parent, depth + 1);
      sum.instances = access::saturating_add(sum.instances, e.instances);
      // Every chain through the parent is one level longer than it is from the parent.
      sum.entries = access::saturating_add(sum.entries, access::saturating_add(e.entries, e.instances));
    }
    on_path_.erase(rep);
    memo_.emplace(rep, sum);
    return sum;
  }

  const Parents& parents_;
  IdSet on_path_;
  std::unordered_map<EntityId, Expansion, orvalinth::IdHash> memo_;
};

struct Walker {
  const Parents& parents;
  Expansions& expansions;
  IdSet on_path;
  std::vector<std::pair<EntityId, EntityId>> path;  // (parent representation, relationship), innermost first
  std::vector<std::pair<Transform, std::vector<std::pair<EntityId, EntityId>>>> out;
  std::uint64_t budget = max_tree_entries;
  bool cut = false;   // something was left out: the note is due
  bool full = false;  // the budget ran out: nothing more is walked
  std::vector<EntityId> non_finite;  // relationships whose placement came out not finite

  // Every instance costs one placement for itself and one per ancestor level, so that the cap
  // bounds the memory of the instances and of the node tree made from them.
  void emit(const Transform& acc) {
    std::uint64_t cost = 1 + path.size();
    if (cost > budget) {
      cut = full = true;
      return;
    }
    budget -= cost;
    out.emplace_back(acc, std::vector<std::pair<EntityId, EntityId>>(path.rbegin(), path.rend()));
  }

  void walk(EntityId rep, const Transform& acc) {
    if (full) return;
    auto it = parents.find(rep);
    if (it == parents.end() || on_path.contains(rep)) {
      emit(acc);
      return;
    }
    if (path.size() >= max_assembly_depth) {
      cut = true;
      emit(acc);
      return;
    }
    on_path.insert(rep);
    for (const auto& p : it->second) {
      if (full) break;
      // A parent whose chains would pass what is left of the budget is left out whole, before
      // any of its instances or nodes exist; smaller branches beside it are still walked.
      Expansion e = expansions.of(p.parent);
      std::uint64_t cost = access::saturating_add(e.entries, orvalinth::sat_mul<std::uint64_t>(e.instances, path.size() + 1));
      if (cost > budget) {
        cut = true;
        continue;
      }
      // Placements far out (or read as 1.E400) can overflow once composed: the instances of
      // such a chain are left out, with a note naming the relationship.
      const Transform placed = p.transform.compose(acc);
      if (!finite(placed)) {
        non_finite.push_back(p.relationship);
        continue;
      }
      path.emplace_back(p.parent, p.relationship);
      walk(p.parent, placed);
      path.pop_back();
    }
    on_path.erase(rep);
  }
};

// Calls f(used representation, shape definition) for every SHAPE_DEFINITION_REPRESENTATION
// whose two references are set and whose definition exists, in file order.
template <class F>
void for_each_shape_definition(const StepModel& model, F&& f) {
  for (auto sdr : model.by_type("SHAPE_DEFINITION_REPRESENTATION")) {
    auto used = ref_attr(sdr, "used_representation");
    auto def = sdr.attr_entity("definition");
    if (used && def) f(*used, *def);
  }
}

std::vector<Property> product_properties(const ProductTable& products, EntityId rep) {
  auto it = products.find(rep);
  return it == products.end() ? std::vector<Property>{} : it->second.properties;
}

}  // namespace

std::vector<Property> entity_properties(const StepModel& model, const EntityRef& instance) {
  std::vector<Property> out;
  for (const auto& name : model.attr_names(instance.record().type_sym)) {
    auto raw = instance.attr(name);
    if (!raw) continue;
    Value v = access::untyped(model, *raw);
    if (raw->kind() == ValueKind::typed && model.values(*raw->as_span()).empty()) continue;
    switch (v.kind()) {
      case ValueKind::int_: out.push_back({name, orvalinth::Value::integer(*v.as_int())}); break;
      case ValueKind::real: out.push_back({name, orvalinth::Value::real(*v.as_real())}); break;
      case ValueKind::logical:
        if (*v.as_logical() == orvalinth_step::value::logical_true) out.push_back({name, orvalinth::Value::boolean(true)});
        if (*v.as_logical() == orvalinth_step::value::logical_false) out.push_back({name, orvalinth::Value::boolean(false)});
        break;
      case ValueKind::str:
      case ValueKind::binary:
      case ValueKind::enum_: {
        auto text = model.value_str(v);
        if (text && !is_blank_or_none(*text)) out.push_back(Property::text(name, std::string(*text)));
        break;
      }
      default: break;
    }
  }
  return out;
}

std::string representation_name(const ProductTable& products, const StepModel& model, EntityId representation) {
  if (auto it = products.find(representation); it != products.end() && !it->second.name.empty())
    return it->second.name;
  auto rep = model.entity(representation);
  if (!rep) return access::hash_id(representation);
  if (auto name = rep->attr_str("name")) {
    if (access::usable_name(*name))
      return std::string(*name);
  }
  if (auto items = access::list_attr(*rep, "items")) {
    for (const auto& v : *items) {
      auto item = access::ref_entity(model, v);
      if (!item) continue;
      auto name = item->attr_str("name");
      if (name && !orvalinth::trim(*name).empty()) return std::string(*name);
    }
  }
  return access::hash_id(representation);
}

std::unordered_map<EntityId, std::vector<EntityId>, orvalinth::IdHash> all_representations_of_definitions(
    const StepModel& model) {
  std::unordered_map<EntityId, std::vector<EntityId>, orvalinth::IdHash> out;
  for_each_shape_definition(model, [&](EntityId used, const EntityRef& def) {
    if (auto pd = ref_attr(def, "definition")) out[*pd].push_back(used);
  });
  return out;
}

namespace {
std::vector<Instance> place(const StepModel& model, std::vector<EntityId> wanted_list, IdSet wanted, IdSet extra,
                            std::vector<std::string>* notes);
}  // namespace

std::vector<Instance> placed(const StepModel& model, std::span<const std::string_view> kinds,
                             std::vector<std::string>* notes) {
  // 1, 2: the wanted representations and the plain candidates.
  std::vector<EntityId> wanted_list;
  IdSet wanted;
  for (auto kind : kinds)
    for (auto e : model.by_type(kind))
      if (wanted.insert(e.id()).second) wanted_list.push_back(e.id());
  std::vector<EntityRef> candidates;
  for (const char* type : {"SHAPE_REPRESENTATION", "GEOMETRICALLY_BOUNDED_SURFACE_SHAPE_REPRESENTATION"})
    for (auto e : model.by_type(type)) candidates.push_back(e);

  // 3: the items of the requested kinds.
  IdSet kind_items;
  for (EntityId id : wanted_list)
    if (auto rep = model.entity(id))
      for (EntityId item : ref_items(*rep)) kind_items.insert(item);

  // 4: representations of shape aspects rather than products.
  IdSet non_product;
  for_each_shape_definition(model, [&](EntityId used, const EntityRef& def) {
    auto target = def.attr_entity("definition");
    if (!target) return;
    bool product = false;
    for (const auto& [type, params] : target->parts())
      if (orvalinth::starts_with_ignore_ascii_case(type, "PRODUCT_DEFINITION")) product = true;
    if (!product) non_product.insert(used);
  });

  // 5: adoption of plain shape representations that hold geometry of their own.
  IdSet extra;
  for (const auto& cand : candidates) {
    if (wanted.contains(cand.id()) || non_product.contains(cand.id())) continue;
    if (!access::list_attr(cand, "items")) continue;
    for (EntityId item : ref_items(cand)) {
      bool geometric = csg::is_csg(model, item);
      if (!geometric) {
        std::vector<geometry::PlacedFace> faces;
        geometry::walk_faces(model, item, Transform::identity(), 0, faces);
        geometric = !faces.empty();
      }
      if (geometric && !kind_items.contains(item)) {
        wanted.insert(cand.id());
        wanted_list.push_back(cand.id());
        extra.insert(cand.id());
        break;
      }
    }
  }

  return place(model, std::move(wanted_list), std::move(wanted), std::move(extra), notes);
}

namespace {

std::vector<Instance> place(const StepModel& model, std::vector<EntityId> wanted_list, IdSet wanted, IdSet extra,
                            std::vector<std::string>* notes) {
  // 6, 7: relationships whose rep_2 is the component's representation.
  IdSet reversed;
  {
    auto reps_of = all_representations_of_definitions(model);
    auto listed = [&](EntityId pd, std::optional<EntityId> rep) {
      if (!rep) return false;
      auto it = reps_of.find(pd);
      return it != reps_of.end() && std::find(it->second.begin(), it->second.end(), *rep) != it->second.end();
    };
    for (auto cdsr : model.by_type("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION")) {
      auto rel = cdsr.attr_entity("representation_relation");
      auto pds = cdsr.attr_entity("represented_product_relation");
      if (!rel || !pds) continue;
      auto nauo = pds->attr_entity("definition");
      if (!nauo) continue;
      auto component = ref_attr(*nauo, "related_product_definition");
      if (!component || !reps_of.contains(*component)) continue;
      if (listed(*component, ref_attr(*rel, "rep_1"))) continue;
      if (listed(*component, ref_attr(*rel, "rep_2"))) reversed.insert(rel->id());
    }
  }

  // 8: child-to-parent placements.
  Parents parents;
  for (auto rel : model.by_type("REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION")) {
    auto r1 = ref_attr(rel, "rep_1");
    auto r2 = ref_attr(rel, "rep_2");
    if (!r1 || !r2) continue;
    bool rev = reversed.contains(rel.id());
    EntityId child = rev ? *r2 : *r1;
    EntityId parent = rev ? *r1 : *r2;
    auto op = rel.attr_entity("transformation_operator");
    if (!op) continue;
    auto i1 = ref_attr(*op, "transform_item_1");
    auto i2 = ref_attr(*op, "transform_item_2");
    if (!i1 || !i2) continue;
    std::vector<EntityId> child_items;
    if (auto c = model.entity(child)) child_items = ref_items(*c);
    bool in1 = std::find(child_items.begin(), child_items.end(), *i1) != child_items.end();
    bool in2 = std::find(child_items.begin(), child_items.end(), *i2) != child_items.end();
    EntityId source = *i1, target = *i2;
    if (in1 != in2) {
      if (in2) std::swap(source, target);
    } else if (rev) {
      std::swap(source, target);
    }
    auto se = model.entity(source);
    auto te = model.entity(target);
    if (!se || !te) continue;
    auto a = primitives::Axis2Placement::read(*se);
    auto b = primitives::Axis2Placement::read(*te);
    if (!a || !b) continue;
    Transform t = b->transform().compose(a->transform().inverse_rigid());
    parents[child].push_back({t, parent, rel.id()});
  }

  // 9: the representation each wanted one is placed through.
  std::unordered_map<EntityId, EntityId, orvalinth::IdHash> shape_of;
  for (auto rel : model.by_type("SHAPE_REPRESENTATION_RELATIONSHIP")) {
    if (rel.is_complex()) continue;
    auto r1 = ref_attr(rel, "rep_1");
    auto r2 = ref_attr(rel, "rep_2");
    if (!r1 || !r2) continue;
    bool w1 = wanted.contains(*r1), w2 = wanted.contains(*r2);
    if (w1 && !w2) shape_of[*r1] = *r2;
    if (w2 && !w1) shape_of[*r2] = *r1;
  }

  // 10: the product behind each representation.
  ProductTable products;
  for_each_shape_definition(model, [&](EntityId used, const EntityRef& pds) {
    auto pd = pds.attr_entity("definition");
    auto formation = pd ? pd->attr_entity("formation") : std::nullopt;
    auto product = formation ? formation->attr_entity("of_product") : std::nullopt;
    if (!product) return;
    ProductInfo info;
    if (auto name = product->attr_str("name")) {
      auto t = orvalinth::trim(*name);
      if (!t.empty() && !orvalinth::eq_ignore_ascii_case(t, "none")) info.name = std::string(t);
    }
    info.properties = entity_properties(model, *product);
    products[used] = std::move(info);
  });

  // 11, 12: representations only used through mapped items are not placed on their own.
  IdSet mapped;
  for (EntityId id : wanted_list) {
    auto rep = model.entity(id);
    if (!rep) continue;
    for (EntityId item_id : ref_items(*rep)) {
      auto item = model.entity(item_id);
      if (!item || item->type_name().size() != 11 || !orvalinth::eq_ignore_ascii_case(item->type_name(), "mapped_item"))
        continue;
      auto map = item->attr_entity("mapping_source");
      if (!map) continue;
      if (auto source = ref_attr(*map, "mapped_representation")) mapped.insert(*source);
    }
  }
  std::vector<EntityId> roots;
  for (EntityId id : wanted_list)
    if (!mapped.contains(id)) roots.push_back(id);
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());

  // 13: one instance per chain. Names and properties are looked up once per representation.
  std::unordered_map<EntityId, std::pair<std::string, std::vector<Property>>, orvalinth::IdHash> level_info;
  auto info_of = [&](EntityId rep) -> const std::pair<std::string, std::vector<Property>>& {
    auto it = level_info.find(rep);
    if (it == level_info.end())
      it = level_info.emplace(rep, std::pair{representation_name(products, model, rep), product_properties(products, rep)})
               .first;
    return it->second;
  };
  std::vector<Instance> out;
  Expansions expansions(parents);
  Walker walker{parents, expansions, {}, {}, {}, max_tree_entries, false, false, {}};
  for (EntityId r : roots) {
    if (walker.full) break;
    auto so = shape_of.find(r);
    EntityId s = so != shape_of.end() ? so->second : r;
    std::string name = representation_name(products, model, r);
    Transform base = Transform::identity();
    if (!parents.contains(s) && so == shape_of.end() && !extra.contains(r)) {
      std::optional<EntityId> only;
      int count = 0;
      if (auto rep = model.entity(r)) {
        for (EntityId item_id : ref_items(*rep)) {
          auto item = model.entity(item_id);
          if (item && item->type_name().size() == 18 &&
              orvalinth::eq_ignore_ascii_case(item->type_name(), "AXIS2_PLACEMENT_3D")) {
            ++count;
            only = item_id;
          }
        }
      }
      if (count == 1)
        if (auto p = primitives::Axis2Placement::read(*model.entity(*only))) base = p->transform();
      if (!finite(base)) {
        walker.non_finite.push_back(*only);
        base = Transform::identity();
      }
    }
    walker.out.clear();
    walker.walk(s, base);
    auto properties = product_properties(products, r);
    if (properties.empty() && s != r) properties = product_properties(products, s);
    for (auto& [t, path] : walker.out) {
      Instance inst;
      inst.name = name;
      inst.properties = properties;
      inst.representation = r;
      inst.shape = s;
      inst.transform = t;
      for (std::size_t k = 0; k < path.size(); ++k) {
        Ancestor a;
        a.representation = path[k].first;
        if (k > 0) a.via = path[k - 1].second;
        const auto& [level_name, level_properties] = info_of(a.representation);
        a.name = level_name;
        a.properties = level_properties;
        inst.ancestors.push_back(std::move(a));
      }
      if (!path.empty()) inst.via = path.back().second;
      out.push_back(std::move(inst));
    }
  }
  if (walker.cut && notes) {
    std::string note(cut_note);
    if (std::find(notes->begin(), notes->end(), note) == notes->end()) notes->push_back(std::move(note));
  }
  if (notes) {
    std::sort(walker.non_finite.begin(), walker.non_finite.end());
    walker.non_finite.erase(std::unique(walker.non_finite.begin(), walker.non_finite.end()), walker.non_finite.end());
    for (EntityId id : walker.non_finite) geometry::note_not_finite(*notes, id, "placement");
  }
  return out;
}

}  // namespace

std::vector<Instance> placed_parts_without_geometry(const StepModel& model, std::span<const Instance> others,
                                                    std::vector<std::string>* notes) {
  IdSet related;  // ends of plain shape representation relationships
  for (auto rel : model.by_type("SHAPE_REPRESENTATION_RELATIONSHIP")) {
    if (rel.is_complex()) continue;
    if (auto r = ref_attr(rel, "rep_1")) related.insert(*r);
    if (auto r = ref_attr(rel, "rep_2")) related.insert(*r);
  }
  IdSet products;
  for (auto sdr : model.by_type("SHAPE_DEFINITION_REPRESENTATION"))
    if (auto used = ref_attr(sdr, "used_representation")) products.insert(*used);
  IdSet assemblies;
  for (const auto& inst : others)
    for (const auto& a : inst.ancestors) assemblies.insert(a.representation);
  std::vector<EntityId> wanted_list;
  IdSet wanted;
  for (auto rep : model.by_type("SHAPE_REPRESENTATION")) {
    if (related.contains(rep.id()) || !products.contains(rep.id()) || assemblies.contains(rep.id())) continue;
    bool empty = true;
    for (EntityId item : ref_items(rep)) {
      auto e = model.entity(item);
      if (e && !orvalinth::eq_ignore_ascii_case(e->type_name(), "AXIS2_PLACEMENT_3D")) empty = false;
    }
    if (!empty || !wanted.insert(rep.id()).second) continue;
    wanted_list.push_back(rep.id());
  }
  if (wanted_list.empty()) return {};
  // Only components count: a representation placed into none, or one that others are placed
  // into (an assembly), is not a part.
  auto all = place(model, std::move(wanted_list), std::move(wanted), {}, notes);
  for (const auto& inst : all)
    for (const auto& a : inst.ancestors) assemblies.insert(a.representation);
  std::vector<Instance> out;
  for (auto& inst : all)
    if (!inst.ancestors.empty() && !assemblies.contains(inst.representation)) out.push_back(std::move(inst));
  return out;
}

}  // namespace orvalinth_step_ap::assembly
