// The entry points: solids as one product, and assembly trees.

#include "orvalinth_step_ap/write.hpp"

#include <unordered_set>


namespace orvalinth_step_ap::write {

namespace {

using orvalinth::unexpected;

template <class T>
Written<T> lift(Emitted<T> r) {
  if (!r) return unexpected(WriteError(std::move(r).error()));
  return std::move(*r);
}

// Turns an emitter refusal into the writer's error and leaves the function.
#define ORVALINTH_TRY_EMIT(var, expr)                                         \
  auto var = (expr);                                                          \
  if (!var) return unexpected(WriteError(std::move(var).error()))

// For results that already carry the writer's error. Both macros expand to a declaration followed
// by an if, so they need a braced block around them and a name not yet used in that scope. The
// variable holds the result wrapper, hence the * and -> at its uses.
#define ORVALINTH_TRY(var, expr) \
  auto var = (expr);             \
  if (!var) return unexpected(std::move(var).error())

// Serves as the origin of each representation. Every use goes through Writer::placement, which
// adds a new record, so representations do not share an origin entity.
const Frame identity{};

}  // namespace

// Colours are checked first, then the bodies are written and painted, then the product and its
// representations, and last the presentation. Units and context have to come early because later
// records refer to their ids.
Written<std::string> write_breps_named(std::span<const ColouredBody> bodies, std::string_view product_name,
                                       const orvalinth_express::model::Model& model, std::uint32_t length_unit,
                                       std::optional<std::int64_t> unix_seconds) {
  // Every body is checked before the writer exists, so a bad colour is refused before any geometry
  // is emitted. This includes bodies that later turn out to yield no solid.
  for (const ColouredBody& b : bodies) {
    ORVALINTH_TRY(ok, check_colours(b.body->trims.size(), b.body->faces.size(), b.colours, model));
  }
  Writer w(model, file_schema_name(model));
  // Without a given time the stamp is left to the writer's own default.
  if (unix_seconds) w.stamp_at(*unix_seconds);
  ORVALINTH_TRY_EMIT(units, w.units(length_unit));
  ORVALINTH_TRY_EMIT(context, w.context(*units, "ID1"));
  // The styled items of both kinds are gathered in one list for the presentation, while the bodies
  // themselves are split by whether they are open.
  std::vector<Id> styled, solids, sheets;
  for (const ColouredBody& b : bodies) {
    ORVALINTH_TRY(body, w.solid(*b.body));
    // An empty result is not an error: the body gave nothing to write and is passed over. Only
    // when this happens to all bodies, or there were none, is the call refused below.
    if (!*body) continue;
    ORVALINTH_TRY(items, w.paint(**body, b.colours));
    styled.insert(styled.end(), items->begin(), items->end());
    ((*body)->open ? sheets : solids).push_back((*body)->solid);
  }
  if (solids.empty() && sheets.empty()) return unexpected(refusal::NoFace{});
  ORVALINTH_TRY_EMIT(contexts, w.product_header());
  ORVALINTH_TRY_EMIT(product, w.product(contexts->first, contexts->second, "1", product_name, "part"));
  // Solids and sheets go in representations of their own kinds, each given to the product.
  const auto represent = [&](std::string_view entity, std::vector<Id> items) -> Written<std::monostate> {
    // The list was taken by value, so adding the origin leaves the caller's list as it was.
    ORVALINTH_TRY_EMIT(origin, w.placement(identity));
    items.push_back(*origin);
    ORVALINTH_TRY_EMIT(rep, w.emitter().add(entity, {{"name", Val::str("")},
                                                     {"items", refs(items)},
                                                     {"context_of_items", Val::ref(*context)}}));
    // Ties the representation to the product's shape. When both solids and sheets exist this runs
    // twice, and the one product ends up with two representations.
    ORVALINTH_TRY_EMIT(sdr, w.emitter().add("shape_definition_representation",
                                            {{"definition", Val::ref(product->second)}, {"used_representation", Val::ref(*rep)}}));
    // There is nothing to hand back, but the result type needs a value to signal success.
    return std::monostate{};
  };
  // A representation is written only for a kind that has members; otherwise it would hold nothing
  // but its origin.
  if (!solids.empty()) {
    ORVALINTH_TRY(done, represent("advanced_brep_shape_representation", solids));
  }
  if (!sheets.empty()) {
    ORVALINTH_TRY(done, represent("manifold_surface_shape_representation", sheets));
  }
  ORVALINTH_TRY_EMIT(presented, w.presentation(styled, *context));
  return std::move(w).finish("a solid brep written by orvalinth", "body.stp");
}

// The same as write_breps_named with the product called "body".
Written<std::string> write_breps_coloured(std::span<const ColouredBody> bodies,
                                          const orvalinth_express::model::Model& model, std::uint32_t length_unit,
                                          std::optional<std::int64_t> unix_seconds) {
  return write_breps_named(bodies, "body", model, length_unit, unix_seconds);
}

// Lists the assemblies reachable from assembly 0 with children before parents, so assembly 0 comes
// last. If 0 places 1 and 2, and 1 places 2, the result is 2, 1, 0, with the shared assembly 2
// listed once. An assembly that contains itself, directly or through others, is refused.
Written<std::vector<std::uint64_t>> post_order(std::span<const AssemblyDef> assemblies) {
  // Depth first from assembly 0 with an explicit stack, so that a deep chain of assemblies cannot
  // exhaust the thread's stack.
  std::vector<std::uint64_t> order;
  if (assemblies.empty()) return order;
  // Two marks are needed: meeting an assembly that is still on the stack means a cycle, whereas
  // meeting a finished one only means that it is shared.
  std::vector<char> on_path(assemblies.size(), 0), finished(assemblies.size(), 0);
  struct Frame_ {
    std::uint64_t assembly;
    std::size_t next;  // the next placement to look at
  };
  std::vector<Frame_> stack{{0, 0}};
  on_path[0] = 1;
  while (!stack.empty()) {
    Frame_& top = stack.back();
    const auto& placements = assemblies[top.assembly].placements;
    bool descended = false;
    while (top.next < placements.size()) {
      const auto* child = std::get_if<PlacedAssembly>(&placements[top.next].placed);
      // Stepping on before descending lets the loop resume at the following placement when it
      // returns to this entry. It also has to happen before the push below, which may move the
      // stack's storage and leave top dangling.
      ++top.next;
      // Parts have no children to visit. An index past the last assembly is passed over here and
      // refused by write_assembly_tree with the number of the placement.
      if (child == nullptr || child->assembly >= assemblies.size()) continue;
      // The child is an ancestor of the current assembly or that assembly itself, so the refusal
      // names the assembly at which the loop closes.
      if (on_path[child->assembly]) return unexpected(refusal::Cycle{assemblies[child->assembly].name});
      if (finished[child->assembly]) continue;
      on_path[child->assembly] = 1;
      stack.push_back({child->assembly, 0});
      descended = true;
      break;
    }
    if (descended) continue;
    // No placement is left to look at, so every child is already in the order and this assembly
    // can follow them.
    const std::uint64_t done = stack.back().assembly;
    on_path[done] = 0;
    finished[done] = 1;
    order.push_back(done);
    stack.pop_back();
  }
  return order;
}

namespace {

// Checks the links and joints of one assembly and returns a text for the first problem found, or
// nothing when all is well. A placement may belong to one link at most; placements in no link are
// accepted.
std::optional<std::string> mechanism_problem(const AssemblyDef& a) {
  const std::size_t n = a.placements.size();
  // Holds, for each placement, the link that has claimed it, so that a second claim can name both
  // links.
  std::vector<std::optional<std::size_t>> link_of(n);
  for (std::size_t l = 0; l < a.links.size(); ++l) {
    const AssemblyLink& link = a.links[l];
    if (link.name.empty()) return std::string("a link with no name");
    for (std::size_t k = 0; k < l; ++k)
      if (a.links[k].name == link.name) return "link '" + link.name + "' twice";
    if (link.placements.empty()) return "link '" + link.name + "' names no placements";
    for (std::size_t i = 0; i < link.placements.size(); ++i) {
      const std::uint64_t p = link.placements[i];
      // This has to come before the checks that follow, which use p to index the placements and
      // link_of.
      if (p >= n) return "link '" + link.name + "' names placement " + std::to_string(p) + ", past the last";
      // A repeat within one link is looked for first. Otherwise the next check would find the
      // placement claimed by this very link and report it as being in two links of the same name.
      for (std::size_t j = 0; j < i; ++j)
        if (link.placements[j] == p) return "link '" + link.name + "' names placement '" + a.placements[p].name + "' twice";
      if (link_of[p])
        return "placement '" + a.placements[p].name + "' is in links '" + a.links[*link_of[p]].name + "' and '" +
               link.name + "'";
      link_of[p] = l;
    }
  }
  const std::size_t links = a.links.size();
  for (std::size_t j = 0; j < a.joints.size(); ++j) {
    const AssemblyJoint& joint = a.joints[j];
    if (joint.name.empty()) return std::string("a joint with no name");
    for (std::size_t k = 0; k < j; ++k)
      if (a.joints[k].name == joint.name) return "joint '" + joint.name + "' twice";
    // Both ends are checked against the number of links before the messages further down look up
    // the links' names.
    if (joint.a >= links) return "joint '" + joint.name + "' names link " + std::to_string(joint.a) + ", past the last";
    if (joint.b >= links) return "joint '" + joint.name + "' names link " + std::to_string(joint.b) + ", past the last";
    if (joint.a == joint.b) return "joint '" + joint.name + "' joins link '" + a.links[joint.a].name + "' to itself";
    for (std::size_t k = 0; k < j; ++k)
      if (a.joints[k].a == joint.a && a.joints[k].b == joint.b)
        return "links '" + a.links[joint.a].name + "' and '" + a.links[joint.b].name + "' joined twice";
  }
  return std::nullopt;
}

// What a parent needs to know of a child already written: the definition for the occurrence, the
// representation and its origin for the transformation, and the context for the kinematic link.
struct Slot {
  Id definition, representation, origin, context;
};

}  // namespace

// Everything that can be judged from the input alone is checked first. Then the parts are written,
// then the assemblies in post-order, each leaving a Slot behind. By the time a parent is written,
// the slots of its children have been filled.
Written<std::string> write_assembly_tree(std::span<const NamedPart> parts, std::span<const AssemblyDef> assemblies,
                                         const orvalinth_express::model::Model& model, std::uint32_t length_unit,
                                         std::optional<std::int64_t> unix_seconds) {
  if (assemblies.empty()) return unexpected(refusal::NoFace{});
  // Also refuses cycles. The assembly checks and the writing below walk this order, so assemblies
  // not reachable from assembly 0 are neither checked nor written.
  ORVALINTH_TRY(order, post_order(assemblies));
  for (const std::uint64_t k : *order)
    if (assemblies[k].placements.empty()) return unexpected(refusal::EmptyAssembly{assemblies[k].name});
  bool mechanism = false;
  for (const std::uint64_t k : *order) mechanism = mechanism || !assemblies[k].links.empty() || !assemblies[k].joints.empty();
  // A schema without kinematic entities is refused only when some reachable assembly has links or
  // joints; plain assemblies do not need them.
  if (mechanism && !carries_kinematics(model)) return unexpected(refusal::NoKinematicEntities{});
  for (const std::uint64_t k : *order)
    if (auto problem = mechanism_problem(assemblies[k]))
      return unexpected(refusal::BadMechanism{assemblies[k].name, std::move(*problem)});
  // Marks the parts placed by a reachable assembly. The others are left out of the file, and their
  // colours are not checked. Part indexes out of range are ignored here and refused a little
  // further down.
  std::vector<char> used(parts.size(), 0);
  for (const std::uint64_t k : *order)
    for (const auto& p : assemblies[k].placements)
      if (const auto* part = std::get_if<PlacedPart>(&p.placed); part != nullptr && part->part < parts.size())
        used[part->part] = 1;
  for (std::size_t l = 0; l < parts.size(); ++l) {
    if (!used[l]) continue;
    ORVALINTH_TRY(ok, check_colours(parts[l].body->trims.size(), parts[l].body->faces.size(), parts[l].colours, model));
  }
  // Counts the placements from 0 across all assemblies in post-order, to identify one in a
  // refusal. If the order is 1, 0 and assembly 1 has two placements, the first placement of
  // assembly 0 is number 2.
  std::uint64_t number = 0;
  for (const std::uint64_t k : *order) {
    for (const auto& p : assemblies[k].placements) {
      if (const auto* a = std::get_if<PlacedAssembly>(&p.placed); a != nullptr && a->assembly >= assemblies.size())
        return unexpected(refusal::BadPlacement{number, "names no assembly"});
      if (const auto* part = std::get_if<PlacedPart>(&p.placed); part != nullptr && part->part >= parts.size())
        return unexpected(refusal::BadPlacement{number, "names no part"});
      // Later code writes the frame through its z and x alone, which can represent it faithfully
      // only if it is orthonormal and right-handed.
      if (!frame_is_rigid(p.frame)) return unexpected(refusal::BadPlacement{number, "is not a right-handed orthonormal frame"});
      ++number;
    }
  }

  Writer w(model, file_schema_name(model));
  if (unix_seconds) w.stamp_at(*unix_seconds);
  ORVALINTH_TRY_EMIT(units, w.units(length_unit));
  ORVALINTH_TRY_EMIT(contexts, w.product_header());
  const auto [mechanical, design] = *contexts;

  // Indexed like parts. A slot stays empty for a part that is not used or gives no solid, and
  // placements of such a part are skipped later.
  std::vector<std::optional<Slot>> part_slots(parts.size());
  bool any_part = false;
  for (std::size_t l = 0; l < parts.size(); ++l) {
    if (!used[l]) continue;
    const NamedPart& part = parts[l];
    ORVALINTH_TRY(body, w.solid(*part.body));
    if (!*body) continue;
    ORVALINTH_TRY(items, w.paint(**body, part.colours));
    // Every part gets a context of its own, and its slot keeps the id so that kinematic links can
    // refer to it.
    ORVALINTH_TRY_EMIT(context, w.context(*units, "part " + std::to_string(l + 1)));
    ORVALINTH_TRY_EMIT(presented, w.presentation(*items, *context));
    ORVALINTH_TRY_EMIT(origin, w.placement(identity));
    // A sheet part is a surface model in a surface representation, as a solid is a solid in a
    // B-rep representation.
    ORVALINTH_TRY_EMIT(rep, w.emitter().add((*body)->open ? "manifold_surface_shape_representation"
                                                          : "advanced_brep_shape_representation",
                                            {{"name", Val::str(part.name)},
                                             {"items", Val::list({Val::ref((*body)->solid), Val::ref(*origin)})},
                                             {"context_of_items", Val::ref(*context)}}));
    // Product id 1 belongs to the root assembly, so parts start at 2: the part at index 0 gets 2,
    // the one at index 1 gets 3.
    ORVALINTH_TRY_EMIT(product, w.product(mechanical, design, std::to_string(l + 2), part.name, "part"));
    ORVALINTH_TRY_EMIT(sdr, w.emitter().add("shape_definition_representation",
                                            {{"definition", Val::ref(product->second)}, {"used_representation", Val::ref(*rep)}}));
    part_slots[l] = Slot{product->first, *rep, *origin, *context};
    any_part = true;
  }
  // Assemblies alone carry no shape, so a tree in which no part gave a solid is refused.
  if (!any_part) return unexpected(refusal::NoFace{});

  const std::size_t P = parts.size();
  std::vector<std::optional<Slot>> assembly_slots(assemblies.size());
  std::uint64_t occurrence_counter = 0;
  for (const std::uint64_t k : *order) {
    const AssemblyDef& a = assemblies[k];
    ORVALINTH_TRY_EMIT(context, w.context(*units, k == 0 ? std::string("assembly") : "assembly " + std::to_string(k + 1)));
    ORVALINTH_TRY_EMIT(origin, w.placement(identity));
    // The assembly's own origin takes index 0, so the axis of placement i is found at i + 1.
    std::vector<Id> axes{*origin};
    for (const auto& p : a.placements) {
      ORVALINTH_TRY_EMIT(axis, w.placement(p.frame));
      axes.push_back(*axis);
    }
    // The assembly's representation holds only placements, no geometry. The shapes come in through
    // the relationships to the children's representations.
    ORVALINTH_TRY_EMIT(rep, w.emitter().add("shape_representation", {{"name", Val::str(a.name)},
                                                                     {"items", refs(axes)},
                                                                     {"context_of_items", Val::ref(*context)}}));
    // Ids continue after those of the parts. With two parts, which have 2 and 3, assembly 1 gets 1
    // + 2 + 1 = 4, while the root keeps 1.
    ORVALINTH_TRY_EMIT(product, w.product(mechanical, design, k == 0 ? std::string("1") : std::to_string(k + P + 1),
                                          a.name, "assembly"));
    ORVALINTH_TRY_EMIT(sdr, w.emitter().add("shape_definition_representation",
                                            {{"definition", Val::ref(product->second)}, {"used_representation", Val::ref(*rep)}}));
    const Slot mine{product->first, *rep, *origin, *context};
    assembly_slots[k] = mine;
    // Both lists are indexed by placement and filled together, so a placement with an occurrence
    // also has its child's slot. The links below rely on this.
    std::vector<std::optional<Id>> occurrences(a.placements.size());
    std::vector<std::optional<Slot>> child_slots(a.placements.size());
    for (std::size_t i = 0; i < a.placements.size(); ++i) {
      // Runs on across all assemblies, which keeps occurrence ids unique in the file. It is raised
      // before the skip below, so a skipped placement leaves a gap: with the second of three
      // skipped, the ids are 1 and 3.
      ++occurrence_counter;
      const auto& p = a.placements[i];
      // The indexes were checked above. Because of the post-order a placed assembly has its slot
      // by now, so an empty slot here means a part that gave no solid.
      const std::optional<Slot>& child = std::holds_alternative<PlacedPart>(p.placed)
                                             ? part_slots[std::get<PlacedPart>(p.placed).part]
                                             : assembly_slots[std::get<PlacedAssembly>(p.placed).assembly];
      if (!child) continue;
      child_slots[i] = child;
      // The parent is the relating definition and the child the related one. Each placement has
      // its own occurrence, so a child placed twice is written once and used twice.
      ORVALINTH_TRY_EMIT(nauo, w.emitter().add("next_assembly_usage_occurrence",
                                               {{"id", Val::str(std::to_string(occurrence_counter))},
                                                {"name", Val::str(p.name)},
                                                {"description", Val::str("")},
                                                {"relating_product_definition", Val::ref(mine.definition)},
                                                {"related_product_definition", Val::ref(child->definition)},
                                                {"reference_designator", Val::null()}}));
      occurrences[i] = *nauo;
      // Carries the child's origin onto the axis that the parent holds for this placement, which
      // puts the child where the frame says.
      ORVALINTH_TRY_EMIT(transform, w.emitter().add("item_defined_transformation",
                                                    {{"name", Val::str("")},
                                                     {"description", Val::str("")},
                                                     {"transform_item_1", Val::ref(child->origin)},
                                                     {"transform_item_2", Val::ref(axes[i + 1])}}));
      // The child comes first and the parent second, matching the two items of the transformation;
      // swapping one pair alone would turn the placement round.
      ORVALINTH_TRY_EMIT(relation, w.emitter().add_complex(std::vector<orvalinth_step::emit::Part>{
                                       {"representation_relationship",
                                        {{"name", Val::str("")},
                                         {"description", Val::str("")},
                                         {"rep_1", Val::ref(child->representation)},
                                         {"rep_2", Val::ref(mine.representation)}}},
                                       {"representation_relationship_with_transformation",
                                        {{"transformation_operator", Val::ref(*transform)}}},
                                       {"shape_representation_relationship", {}}}));
      // The shape belongs to the occurrence, not to the child's product, so the relationship
      // applies to this one use of the child.
      ORVALINTH_TRY_EMIT(pds, w.emitter().add("product_definition_shape", {{"name", Val::str("")},
                                                                           {"description", Val::str("")},
                                                                           {"definition", Val::ref(*nauo)}}));
      ORVALINTH_TRY_EMIT(cdsr, w.emitter().add("context_dependent_shape_representation",
                                               {{"representation_relation", Val::ref(*relation)},
                                                {"represented_product_relation", Val::ref(*pds)}}));
    }
    // Filled in step with a.links, even for a link whose placements were all skipped, so that a
    // joint's link index can be used directly on this list.
    std::vector<Id> link_ids;
    for (const AssemblyLink& link : a.links) {
      ORVALINTH_TRY_EMIT(kl, w.emitter().add("kinematic_link", {{"name", Val::str(link.name)}}));
      link_ids.push_back(*kl);
      for (const std::uint64_t p : link.placements) {
        // A placement whose part gave no solid has no occurrence to attach to the link.
        if (!occurrences[p]) continue;
        const Slot& child = *child_slots[p];
        // An identity placement lets the link's frame coincide with the child's own origin; where
        // the child sits in the assembly is already said by the occurrence's transformation.
        ORVALINTH_TRY_EMIT(place, w.placement(identity));
        ORVALINTH_TRY_EMIT(rlr, w.emitter().add("rigid_link_representation",
                                                {{"name", Val::str(link.name)},
                                                 {"items", Val::list({Val::ref(*place)})},
                                                 {"context_of_items", Val::ref(child.context)},
                                                 {"represented_link", Val::ref(*kl)}}));
        // Connects the link to the child's shape. The two records after it connect that pair to
        // the particular occurrence, since the same child may be placed elsewhere in another link.
        ORVALINTH_TRY_EMIT(assoc, w.emitter().add("kinematic_link_representation_association",
                                                  {{"name", Val::str(link.name)},
                                                   {"description", Val::str("")},
                                                   {"rep_1", Val::ref(*rlr)},
                                                   {"rep_2", Val::ref(child.representation)}}));
        ORVALINTH_TRY_EMIT(pdrk, w.emitter().add("product_definition_relationship_kinematics",
                                                 {{"name", Val::str(link.name)},
                                                  {"description", Val::str("")},
                                                  {"definition", Val::ref(*occurrences[p])}}));
        ORVALINTH_TRY_EMIT(cdklr, w.emitter().add("context_dependent_kinematic_link_representation",
                                                  {{"representation_relation", Val::ref(*assoc)},
                                                   {"represented_product_relation", Val::ref(*pdrk)}}));
      }
    }
    std::vector<Id> joint_ids;
    for (const AssemblyJoint& joint : a.joints) {
      // The joint is an edge from link a to link b. mechanism_problem has already made sure that
      // both exist and differ.
      ORVALINTH_TRY_EMIT(kj, w.emitter().add("kinematic_joint", {{"name", Val::str(joint.name)},
                                                                 {"edge_start", Val::ref(link_ids[joint.a])},
                                                                 {"edge_end", Val::ref(link_ids[joint.b])}}));
      joint_ids.push_back(*kj);
    }
    // The structure is a list of joints, so an assembly that has links but no joints writes its
    // links without one.
    if (!joint_ids.empty()) {
      ORVALINTH_TRY_EMIT(kts, w.emitter().add("kinematic_topology_structure", {{"name", Val::str(a.name)},
                                                                               {"items", refs(joint_ids)},
                                                                               {"context_of_items", Val::ref(*context)}}));
    }
  }
  return std::move(w).finish("an assembly written by orvalinth", "assembly.stp");
}

// Builds a tree of a single assembly out of a flat list of placements. With no placements it is
// refused as an empty assembly.
Written<std::string> write_assembly_coloured(std::span<const NamedPart> parts,
                                             std::span<const std::pair<std::uint64_t, Frame>> placements,
                                             const orvalinth_express::model::Model& model, std::uint32_t length_unit,
                                             std::optional<std::int64_t> unix_seconds) {
  AssemblyDef root;
  root.name = "assembly";
  // Each placement takes the name of its part. The bounds test only protects this lookup: a wrong
  // index gets an empty name and is passed on, to be refused by write_assembly_tree.
  for (const auto& [part, frame] : placements)
    root.placements.push_back({PlacedPart{part}, part < parts.size() ? parts[part].name : std::string(), frame});
  const AssemblyDef defs[] = {std::move(root)};
  return write_assembly_tree(parts, defs, model, length_unit, unix_seconds);
}

#undef ORVALINTH_TRY_EMIT
#undef ORVALINTH_TRY

}  // namespace orvalinth_step_ap::write
