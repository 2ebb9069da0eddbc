// The face walk: from a representation item to its placed faces.

#include "geometry.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "access.hpp"
#include "csg.hpp"
#include "orvalinth/hash.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/placement.hpp"
#include "orvalinth/text.hpp"
#include "primitives.hpp"
#include "surface.hpp"

namespace orvalinth_step_ap::geometry {

namespace {

using IdSet = std::unordered_set<EntityId, orvalinth::IdHash>;
using orvalinth_step::EntityRef;
using orvalinth_step::Value;

// What one walk shares across its recursion: the instances on the current path, the nesting
// depth of the recursion itself, and the number of faces placed so far.
struct Walk {
  const StepModel& model;
  IdSet path;
  unsigned nesting = 0;
};

// Keeps the path and nesting bookkeeping balanced.
struct Enter {
  Walk& w;
  EntityId id;
  bool ok;
  Enter(Walk& walk, EntityId item) : w(walk), id(item) {
    // The limit is tested first, so at the limit nothing is inserted. If the id is already on the
    // path, insert fails and ok is false; the destructor then leaves the outer holder's entry in
    // place, which keeps the cycle guard working.
    ok = w.nesting < max_nesting && w.path.insert(id).second;
    if (ok) ++w.nesting;
  }
  ~Enter() {
    if (ok) {
      --w.nesting;
      w.path.erase(id);
    }
  }
};

void walk(Walk& w, EntityId item, const Transform& t, unsigned depth, std::vector<PlacedFace>& out);

bool is_surface_element(const EntityRef& e) {
  auto s = surface::Surface::read_placed(e, Transform::identity());
  return s.exact() || std::holds_alternative<surface::Refused>(s.value);
}

void collect(Walk& w, EntityId id, IdSet& visited, std::vector<EntityId>& out);

void collect_list(Walk& w, const EntityRef& e, std::string_view attribute, IdSet& visited,
                  std::vector<EntityId>& out) {
  auto list = access::list_attr(e, attribute);
  if (!list) return;
  for (const auto& v : *list)
    if (auto id = v.as_ref()) collect(w, *id, visited, out);
}

// Gathers face ids depth first through shells, surface models and solids. visited spans the whole
// collection and keeps an instance from being expanded twice, while the path in w holds only the
// current ancestors. Types with no branch below, MAPPED_ITEM among them, add nothing.
void collect(Walk& w, EntityId id, IdSet& visited, std::vector<EntityId>& out) {
  if (!visited.insert(id).second) return;
  if (out.size() >= orvalinth::placement::max_placements) return;
  auto e = w.model.entity(id);
  if (!e) return;
  Enter enter(w, id);
  if (!enter.ok) return;
  auto type = e->type_name();
  if (type == "FACE_SURFACE" || type == "ADVANCED_FACE" || type == "ORIENTED_FACE" || type == "CURVE_BOUNDED_SURFACE") {
    out.push_back(id);
  } else if (type == "OPEN_SHELL" || type == "CLOSED_SHELL" || type == "CONNECTED_FACE_SET") {
    collect_list(w, *e, "cfs_faces", visited, out);
  } else if (type == "SHELL_BASED_SURFACE_MODEL") {
    collect_list(w, *e, "sbsm_boundary", visited, out);
  } else if (type == "MANIFOLD_SOLID_BREP" || type == "BREP_WITH_VOIDS" || type == "FACETED_BREP") {
    if (auto outer = e->attr("outer"))
      if (auto o = outer->as_ref()) collect(w, *o, visited, out);
    if (auto voids = access::list_attr(*e, "voids")) {
      for (const auto& v : *voids) {
        auto vid = v.as_ref();
        if (!vid) continue;
        std::vector<PlacedFace> placed;
        // A void goes through walk with the same Walk, so the cycle and nesting guards still hold,
        // but with a visited set of its own. Only the face ids are kept, since this list carries
        // no transforms.
        walk(w, *vid, Transform::identity(), 0, placed);
        for (const auto& [face, t] : placed) out.push_back(face);
      }
    }
  } else if (type == "ORIENTED_CLOSED_SHELL") {
    if (auto inner = e->attr("closed_shell_element"))
      if (auto i = inner->as_ref()) collect(w, *i, visited, out);
  } else if (type == "GEOMETRIC_SET" || type == "GEOMETRIC_CURVE_SET") {
    auto list = access::list_attr(*e, "elements");
    if (!list) return;
    for (const auto& v : *list) {
      auto el = v.as_ref();
      if (!el) continue;
      // collect returns nothing, so growth of the list tells whether the element was a face or
      // held any. Only when it added none is the element tried as a bare surface, which then
      // stands as a face under its own id.
      std::size_t before = out.size();
      collect(w, *el, visited, out);
      if (out.size() > before) continue;
      auto element = w.model.entity(*el);
      if (element && is_surface_element(*element)) out.push_back(*el);
    }
  }
}

// Appends the faces below item to out. A mapped item recurses into the items of the representation
// it maps with a combined transform; any other item is collected and its faces get t unchanged.
// depth counts mapped levels only, and a level equal to max_mapped_depth is still walked.
void walk(Walk& w, EntityId item, const Transform& t, unsigned depth, std::vector<PlacedFace>& out) {
  if (depth > max_mapped_depth) return;
  if (out.size() >= max_placed_faces) return;
  auto e = w.model.entity(item);
  if (!e) return;
  if (orvalinth::eq_ignore_ascii_case(e->type_name(), "MAPPED_ITEM")) {
    // Only mapped items are entered here. collect enters the other items itself, and would find
    // them on the path and add nothing if this function had entered them first.
    Enter enter(w, item);
    if (!enter.ok) return;
    auto map = e->attr_entity("mapping_source");
    if (!map) return;
    auto origin_e = map->attr_entity("mapping_origin");
    auto target_e = e->attr_entity("mapping_target");
    if (!origin_e || !target_e) return;
    auto origin = primitives::Axis2Placement::read(*origin_e);
    auto target = primitives::Axis2Placement::read(*target_e);
    if (!origin || !target) return;
    // Read from the inside out: a point goes into the origin frame, out through the target frame,
    // then through t. With default axes, origin (1, 0, 0) and target (5, 0, 0), the point (1, 0,
    // 0) becomes (0, 0, 0), then (5, 0, 0). inverse_rigid fits because the frames read are
    // orthonormal.
    Transform inner = t.compose(target->transform().compose(origin->transform().inverse_rigid()));
    auto rep = map->attr_entity("mapped_representation");
    if (!rep) return;
    auto items = access::list_attr(*rep, "items");
    if (!items) return;
    for (const auto& v : *items)
      if (auto id = v.as_ref()) walk(w, *id, inner, depth + 1, out);
    return;
  }
  // Fresh for each call, so a representation mapped twice places its faces twice, each time with
  // its own transform.
  IdSet visited;
  std::vector<EntityId> faces;
  collect(w, item, visited, faces);
  for (EntityId f : faces) {
    if (out.size() >= max_placed_faces) break;
    out.emplace_back(f, t);
  }
}

// The number of faces a walk from `item` places, counted before any is placed: a mapped item
// places the faces of every item of the representation it maps, so maps of maps multiply.
// Saturating; a map that cannot be followed (or is on the path already) places nothing, as in
// the walk itself, apart from unreadable placements, which are not looked at here.
struct FaceCount {
  explicit FaceCount(const StepModel& m) : model(m) {}

  const StepModel& model;
  // Initialised from model, so it has to stay declared after it: members are initialised in
  // declaration order.
  Walk w{model, {}, 0};
  std::unordered_map<EntityId, std::uint64_t, orvalinth::IdHash> leaves;
  // Keyed by depth as well, because the same item met deeper has fewer mapped levels left before
  // max_mapped_depth and may count fewer faces. leaves needs no depth, since collecting an
  // ordinary item does not use it.
  std::map<std::pair<EntityId, unsigned>, std::uint64_t> mapped;

  std::uint64_t of(EntityId item, unsigned depth) {
    if (depth > max_mapped_depth) return 0;
    auto e = model.entity(item);
    if (!e) return 0;
    if (!orvalinth::eq_ignore_ascii_case(e->type_name(), "MAPPED_ITEM")) {
      if (auto known = leaves.find(item); known != leaves.end()) return known->second;
      IdSet visited;
      std::vector<EntityId> faces;
      collect(w, item, visited, faces);
      return leaves.emplace(item, faces.size()).first->second;
    }
    const std::pair<EntityId, unsigned> key{item, depth};
    if (auto known = mapped.find(key); known != mapped.end()) return known->second;
    Enter enter(w, item);
    // This zero comes from the current path or the nesting limit, not from the item alone, so it
    // is not stored in mapped.
    if (!enter.ok) return 0;
    // A mapped representation listing three items of 10 faces counts 30; a representation listing
    // that mapped item four times counts 120, the last three taken from mapped.
    std::uint64_t sum = 0;
    auto map = e->attr_entity("mapping_source");
    auto rep = map ? map->attr_entity("mapped_representation") : std::nullopt;
    if (auto items = rep ? access::list_attr(*rep, "items") : std::nullopt)
      for (const auto& v : *items)
        if (auto id = v.as_ref()) sum = orvalinth::sat_add<std::uint64_t>(sum, of(*id, depth + 1));
    mapped.emplace(key, sum);
    return sum;
  }
};

}  // namespace

std::uint64_t placed_face_count(const StepModel& model, EntityId item, unsigned depth) {
  FaceCount count(model);
  return count.of(item, depth);
}

// The cap in walk includes faces already in out, so the count taken here keeps a mapped item whole
// only if out comes in with room for it.
void walk_faces(const StepModel& model, EntityId item, const Transform& transform, unsigned depth,
                std::vector<PlacedFace>& out) {
  // Only mapped items multiply; anything else is bounded by the face collection itself. An item
  // whose maps place more faces than a body holds is left out whole, before any face is placed.
  if (auto e = model.entity(item); e && orvalinth::eq_ignore_ascii_case(e->type_name(), "MAPPED_ITEM") &&
                                   placed_face_count(model, item, depth) > max_placed_faces)
    return;
  Walk w{model, {}, 0};
  walk(w, item, transform, depth, out);
}

std::vector<EntityId> collect_faces_here(const StepModel& model, EntityId id) {
  Walk w{model, {}, 0};
  IdSet visited;
  std::vector<EntityId> out;
  collect(w, id, visited, out);
  return out;
}

std::string item_name(const StepModel& model, EntityId item) {
  if (auto e = model.entity(item)) {
    if (auto name = e->attr_str("name")) {
      if (access::usable_name(*name))
        return std::string(*name);
    }
  }
  return access::hash_id(item);
}

std::vector<std::pair<EntityId, std::string>> bodies(const StepModel& model, EntityId representation,
                                                     std::vector<std::string>* notes) {
  std::vector<std::pair<EntityId, std::string>> out;
  auto rep = model.entity(representation);
  if (!rep) return out;
  auto items = access::list_attr(*rep, "items");
  if (!items) return out;
  for (const auto& v : *items) {
    auto id = v.as_ref();
    if (!id) continue;
    bool body = csg::is_csg(model, *id);
    if (!body) {
      std::vector<PlacedFace> faces;
      walk_faces(model, *id, Transform::identity(), 0, faces);
      body = !faces.empty();
      // An empty result can mean no faces or too many, so the count is taken again to tell them
      // apart. Exactly max_placed_faces is still accepted.
      if (!body && notes != nullptr && placed_face_count(model, *id, 0) > max_placed_faces) {
        std::string note = access::hash_id(*id) + ": its mapped items place more than " +
                           std::to_string(max_placed_faces) + " faces; the item was left out";
        if (std::find(notes->begin(), notes->end(), note) == notes->end()) notes->push_back(std::move(note));
      }
    }
    if (body) out.emplace_back(*id, item_name(model, *id));
  }
  return out;
}

}  // namespace orvalinth_step_ap::geometry
