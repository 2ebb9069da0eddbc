/*
 * Matches the kinematic links and joints of a STEP model to nodes of the document's tree. read
 * first indexes the model's associations by id, then looks for each link's nodes among the given
 * NodeReps, preferring the exact placement, then the parent assembly, then the shape alone, and
 * keeps the topmost hits of each search. Joints come last and refer to links by their position in
 * the output, so link order and the positions map have to agree. Links without nodes and joints
 * without two link ends are reported through note, which drops repeated texts.
 */
#include "kinematics.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "orvalinth/hash.hpp"

namespace orvalinth_step_ap::kinematics {

namespace {

using orvalinth_step::EntityRef;
template <class V>
using IdMap = std::unordered_map<EntityId, V, orvalinth::IdHash>;
using NodeSet = std::unordered_set<std::size_t>;

std::optional<EntityId> ref_attr(const EntityRef& e, std::string_view name) {
  auto v = e.attr(name);
  return v ? v->as_ref() : std::nullopt;
}

std::string name_of(const StepModel& model, EntityId id) {
  auto e = model.entity(id);
  if (!e) return {};
  auto v = e->attr("name");
  // The result of value_str is dereferenced below, so only a string value may get that far.
  if (!v || (v->kind() != orvalinth_step::ValueKind::str)) return {};
  return std::string(*model.value_str(*v));
}

bool shows(const NodeReps& r, EntityId shape) { return std::find(r.reps.begin(), r.reps.end(), shape) != r.reps.end(); }

// The members none of whose proper ancestors is in the set, ascending. Parent links are the
// reader's own and acyclic; the step count bounds the climb all the same.
std::vector<std::size_t> topmost(const NodeSet& set, const std::vector<orvalinth::Node>& nodes) {
  std::vector<std::size_t> out;
  for (std::size_t n : set) {
    bool covered = false;
    std::size_t steps = 0;
    std::optional<orvalinth::NodeIndex> p = n < nodes.size() ? nodes[n].parent : std::nullopt;
    // The climb goes on past parents outside the set. With 7 under 5 under 2, the set {2, 7} gives
    // {2}: 5 is not a member, but 2 is, and covers 7.
    while (p && steps++ <= nodes.size()) {
      if (set.contains(static_cast<std::size_t>(*p))) {
        covered = true;
        break;
      }
      p = *p < nodes.size() ? nodes[*p].parent : std::nullopt;
    }
    if (!covered) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

NodeReps NodeReps::part(std::size_t node, const assembly::Instance& instance) {
  NodeReps r;
  r.reps.push_back(instance.shape);
  if (instance.representation != instance.shape) r.reps.push_back(instance.representation);
  // Without ancestors parent_rep stays empty, and the match by parent representation in read
  // passes this node over.
  if (!instance.ancestors.empty()) r.parent_rep = instance.ancestors.back().representation;
  r.placed_by = instance.via;
  r.node = node;
  return r;
}

void note(std::vector<std::string>& notes, std::string text) {
  if (std::find(notes.begin(), notes.end(), text) == notes.end()) notes.push_back(std::move(text));
}

orvalinth::Kinematics read(const StepModel& model, const std::vector<orvalinth::Node>& nodes,
                           const std::vector<NodeReps>& reps, std::vector<std::string>& notes) {
  bool unread = !model.by_supertype("KINEMATIC_PAIR").empty() ||
                model.count_by_type("MECHANISM_STATE_REPRESENTATION") != 0 ||
                model.count_by_type("INTERPOLATED_CONFIGURATION_REPRESENTATION") != 0;
  // A file with pairs or states but no links or joints goes on, so that the closing note about
  // them is still made.
  if (!unread && model.count_by_type("KINEMATIC_LINK") == 0 && model.count_by_type("KINEMATIC_JOINT") == 0) return {};

  auto reps_of_defs = assembly::all_representations_of_definitions(model);

  // From a link's shape association to the occurrence it is meant for. It has to be filled before
  // the next loop, which looks up each association's id here; a later entry for the same
  // association replaces the earlier one.
  IdMap<EntityId> contexts;
  for (auto e : model.by_type("CONTEXT_DEPENDENT_KINEMATIC_LINK_REPRESENTATION")) {
    auto rel = ref_attr(e, "representation_relation");
    auto prod = e.attr_entity("represented_product_relation");
    if (!rel || !prod) continue;
    if (auto def = ref_attr(*prod, "definition")) contexts[*rel] = *def;
  }

  IdMap<std::vector<std::pair<EntityId, std::optional<EntityId>>>> shapes;
  for (auto e : model.by_type("KINEMATIC_LINK_REPRESENTATION_ASSOCIATION")) {
    auto r1 = e.attr_entity("rep_1");
    auto r2 = ref_attr(e, "rep_2");
    if (!r1 || !r2) continue;
    auto link = ref_attr(*r1, "represented_link");
    if (!link) continue;
    std::optional<EntityId> ctx;
    if (auto it = contexts.find(e.id()); it != contexts.end()) ctx = it->second;
    shapes[*link].emplace_back(*r2, ctx);
  }

  // From an occurrence to the relationship that places it, the same kind of id that
  // NodeReps::placed_by holds, which makes the exact match below possible.
  IdMap<EntityId> occurrence_placements;
  for (auto e : model.by_type("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION")) {
    auto rel = ref_attr(e, "representation_relation");
    auto prod = e.attr_entity("represented_product_relation");
    if (!rel || !prod) continue;
    if (auto def = ref_attr(*prod, "definition")) occurrence_placements[*def] = *rel;
  }

  std::vector<EntityId> link_ids;
  for (auto e : model.by_type("KINEMATIC_LINK")) link_ids.push_back(e.id());
  std::sort(link_ids.begin(), link_ids.end());
  link_ids.erase(std::unique(link_ids.begin(), link_ids.end()), link_ids.end());
  IdMap<std::size_t> positions;
  // With the ids sorted and unique, position i is also the index in out.links: ids 40, 12, 12 give
  // 12 at 0 and 40 at 1.
  for (std::size_t i = 0; i < link_ids.size(); ++i) positions[link_ids[i]] = i;

  auto candidates = [&](EntityId shape, auto&& keep) {
    NodeSet set;
    for (const auto& r : reps)
      if (shows(r, shape) && keep(r)) set.insert(r.node);
    return topmost(set, nodes);
  };

  orvalinth::Kinematics out;
  for (EntityId link : link_ids) {
    std::string name = name_of(model, link);
    std::vector<std::size_t> found;
    if (auto it = shapes.find(link); it != shapes.end()) {
      for (const auto& [shape, occurrence] : it->second) {
        std::vector<std::size_t> result;
        if (occurrence) {
          std::vector<std::size_t> exact;
          if (auto op = occurrence_placements.find(*occurrence); op != occurrence_placements.end()) {
            EntityId rel = op->second;
            exact = candidates(shape, [&](const NodeReps& r) { return r.placed_by && *r.placed_by == rel; });
          }
          // Second choice when the exact placement finds no node: the representations of the
          // assembly the occurrence belongs to. The pointer goes into reps_of_defs, which must not
          // change while it is in use.
          const std::vector<EntityId>* parents = nullptr;
          if (auto occ = model.entity(*occurrence))
            if (auto pd = ref_attr(*occ, "relating_product_definition"))
              if (auto pr = reps_of_defs.find(*pd); pr != reps_of_defs.end()) parents = &pr->second;
          if (!exact.empty()) {
            result = std::move(exact);
          } else {
            if (parents) {
              result = candidates(shape, [&](const NodeReps& r) {
                return r.parent_rep && std::find(parents->begin(), parents->end(), *r.parent_rep) != parents->end();
              });
            } else {
              result = candidates(shape, [](const NodeReps&) { return true; });
            }
            // The parent filter found nothing, so the shape alone decides, with a note if that
            // finds a node. Without known parents the same search has already run above.
            if (result.empty() && parents) {
              result = candidates(shape, [](const NodeReps&) { return true; });
              if (!result.empty())
                note(notes, "kinematics: link '" + name +
                                "' names a placement that is not in the tree; resolved by its shape alone");
            }
          }
        } else {
          result = candidates(shape, [](const NodeReps&) { return true; });
        }
        found.insert(found.end(), result.begin(), result.end());
      }
    }
    // topmost ran for each shape separately, so two shapes of one link can yield the same node,
    // which is merged here; a node and its descendant can both stay.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    // The link is appended even with no nodes; leaving it out would shift later links away from
    // the positions that joints use.
    if (found.empty()) note(notes, "kinematics: link '" + name + "' names no geometry that is in the tree");
    orvalinth::Link l;
    l.name = std::move(name);
    l.nodes.assign(found.begin(), found.end());
    out.links.push_back(std::move(l));
  }

  std::vector<EntityId> joint_ids;
  for (auto e : model.by_type("KINEMATIC_JOINT")) joint_ids.push_back(e.id());
  std::sort(joint_ids.begin(), joint_ids.end());
  joint_ids.erase(std::unique(joint_ids.begin(), joint_ids.end()), joint_ids.end());
  for (EntityId j : joint_ids) {
    auto e = model.entity(j);
    std::string name = name_of(model, j);
    // Gives the link's index in out.links, or nothing when the joint's end is missing or refers to
    // something other than a collected link.
    auto end_of = [&](std::string_view attribute) -> std::optional<std::size_t> {
      if (!e) return std::nullopt;
      auto id = ref_attr(*e, attribute);
      if (!id) return std::nullopt;
      auto it = positions.find(*id);
      if (it == positions.end()) return std::nullopt;
      return it->second;
    };
    auto start = end_of("edge_start");
    auto end = end_of("edge_end");
    if (start && end) {
      out.joints.push_back({std::move(name), *start, *end});
    } else {
      note(notes, "kinematics: joint '" + name + "' connects something that is not a kinematic link");
    }
  }
  if (unread) note(notes, "kinematics: pairs, ranges, mechanism states and motion sequences are present but not read");
  return out;
}

}  // namespace orvalinth_step_ap::kinematics
