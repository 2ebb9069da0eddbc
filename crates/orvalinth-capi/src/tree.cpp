// Node tree and node data: read-only accessors over the scene's document. None of them touches
// the last error; an unusable argument gives the fixed result that stands for none.
#include <cstring>

#include "boundary.hpp"
#include "orvalinth/overloaded.hpp"
#include "scene.hpp"

using namespace orvalinth_capi;

namespace {

// Answers C calls about nodes, links, joints, placements and diagnostics by index. Numbers and
// indices come straight from the document, while most texts are copied into the scene's once-slots
// so that the returned pointer outlives the call. Node calls mostly go through node_of, which
// folds a null scene and an unknown index into one null pointer; the list calls compare the index
// with the list's size. A caller asks for a count and then walks the indices below it. For
// geometry diagnostics that order is required, since the count call builds the list that the text
// call reads.
constexpr std::uint32_t none = ORVALINTH_NONE;

// A node index as the C side sees it; indices that do not fit are none.
std::uint32_t index_out(std::uint64_t index) noexcept { return low32(index); }

// A lazily made text of a slot list, or NULL when the index is out of range.
template <class Make>
const char* text_slot(const Slots<std::string>& slots, std::uint64_t i, Make make) {
  // make runs only past this check, so a caller's lambda may index its own list with i, provided
  // the slots were sized from that list.
  if (i >= slots.size()) return nullptr;
  // The first request copies the text, cut at its first NUL; later ones return the same pointer
  // without calling make.
  return slots[i].get_or_init([&] { return c_string(make()); }).c_str();
}

const orvalinth::Node* node_of(const OrvalinthScene* scene, std::uint32_t node) noexcept {
  return scene ? scene->node(node) : nullptr;
}

}  // namespace

extern "C" {

ORVALINTH_EXPORT uint32_t orvalinth_node_count(const OrvalinthScene* scene) {
  return scene ? low32(scene->document.nodes.size()) : 0;
}

ORVALINTH_EXPORT uint32_t orvalinth_root_count(const OrvalinthScene* scene) {
  return scene ? low32(scene->document.roots.size()) : 0;
}

ORVALINTH_EXPORT uint32_t orvalinth_root(const OrvalinthScene* scene, uint32_t i) {
  if (scene == nullptr || i >= scene->document.roots.size()) return none;
  return index_out(scene->document.roots[i]);
}

ORVALINTH_EXPORT double orvalinth_metres_per_unit(const OrvalinthScene* scene) {
  // Without a scene the factor is neutral: multiplying a length by it changes nothing.
  return scene ? scene->document.metres_per_unit : 1.0;
}

ORVALINTH_EXPORT const char* orvalinth_source_name(const OrvalinthScene* scene) {
  // Needs no slot: scene_of has already refused names with a NUL, so the stored string can be
  // handed out directly.
  return scene && scene->source_name ? scene->source_name->c_str() : nullptr;
}

ORVALINTH_EXPORT uint32_t orvalinth_diagnostic_count(const OrvalinthScene* scene) {
  return scene ? low32(scene->document.diagnostics.size()) : 0;
}

ORVALINTH_EXPORT const char* orvalinth_diagnostic(OrvalinthScene* scene, uint32_t i) {
  if (scene == nullptr) return nullptr;
  return guarded<const char*>(nullptr, [&] {
    // scene_of sized these slots after adding its own note about cut placements, so that note is
    // readable here too.
    return text_slot(scene->texts.diagnostics, i, [&] { return scene->document.diagnostics[i]; });
  });
}

// Each call takes the document's current list and replaces the previous copy. Pointers from
// orvalinth_geometry_diagnostic therefore end with the next count call, and a caller must fetch or
// copy the texts again.
ORVALINTH_EXPORT size_t orvalinth_geometry_diagnostic_count(OrvalinthScene* scene) {
  if (scene == nullptr) return 0;
  return guarded<size_t>(0, [&] {
    std::lock_guard lock(scene->geometry_diagnostics_lock);
    // Filled completely before it replaces the kept list, so an exception while copying leaves the
    // old texts in place.
    std::vector<std::string> made;
    for (const auto& text : scene->document.geometry_diagnostics()) made.push_back(c_string(text));
    scene->geometry_diagnostics = std::move(made);
    return scene->geometry_diagnostics->size();
  });
}

ORVALINTH_EXPORT const char* orvalinth_geometry_diagnostic(OrvalinthScene* scene, uint32_t i) {
  if (scene == nullptr) return nullptr;
  return guarded<const char*>(nullptr, [&]() -> const char* {
    // The lock keeps a count call from replacing the list during the lookup, but it is released on
    // return and does not cover later use of the pointer.
    std::lock_guard lock(scene->geometry_diagnostics_lock);
    const auto& list = scene->geometry_diagnostics;
    // Before the first count call the list is absent, and every index gives NULL.
    return list && i < list->size() ? (*list)[i].c_str() : nullptr;
  });
}

ORVALINTH_EXPORT uint32_t orvalinth_node_child_count(const OrvalinthScene* scene, uint32_t node) {
  const auto* n = node_of(scene, node);
  return n ? low32(n->children.size()) : 0;
}

ORVALINTH_EXPORT uint32_t orvalinth_node_child(const OrvalinthScene* scene, uint32_t node, uint32_t i) {
  const auto* n = node_of(scene, node);
  return n && i < n->children.size() ? index_out(n->children[i]) : none;
}

ORVALINTH_EXPORT uint32_t orvalinth_node_parent(const OrvalinthScene* scene, uint32_t node) {
  const auto* n = node_of(scene, node);
  // A root and an unknown node both answer none; compare with orvalinth_node_count to tell them
  // apart.
  return n && n->parent ? index_out(*n->parent) : none;
}

// Counts the steps up the parent links: a root is 0, its child 1, its grandchild 2. An unknown
// node also gives 0.
ORVALINTH_EXPORT uint32_t orvalinth_node_depth(const OrvalinthScene* scene, uint32_t node) {
  if (scene == nullptr) return 0;
  const auto& nodes = scene->document.nodes;
  std::uint64_t depth = 0;
  std::uint64_t current = node;
  // A parent index outside the node list is counted as a step and then ends the walk: a node whose
  // parent is 99 in a scene of 10 has depth 1.
  while (current < nodes.size() && nodes[current].parent) {
    current = *nodes[current].parent;
    ++depth;
    // A walk without a cycle takes at most nodes.size() steps, so one more proves a cycle. Three
    // nodes in a ring stop at depth 4, and that 4 is returned.
    if (depth > nodes.size()) break;  // a parent cycle
  }
  return low32(depth);
}

ORVALINTH_EXPORT uint32_t orvalinth_node_instance_of(const OrvalinthScene* scene, uint32_t node) {
  const auto* n = node_of(scene, node);
  return n && n->instance_of ? index_out(*n->instance_of) : none;
}

ORVALINTH_EXPORT uint32_t orvalinth_node_select_as(const OrvalinthScene* scene, uint32_t node) {
  const auto* n = node_of(scene, node);
  if (n == nullptr) return none;
  // Without a redirect the node stands for itself, by its stored index.
  return index_out(n->select_as ? *n->select_as : n->index);
}

ORVALINTH_EXPORT const char* orvalinth_node_name(OrvalinthScene* scene, uint32_t node) {
  const auto* n = node_of(scene, node);
  if (n == nullptr) return nullptr;
  // The lambda reads n only when the slot is still empty, and the slot is picked by the same node
  // index that found n.
  return guarded<const char*>(nullptr, [&] { return text_slot(scene->texts.names, node, [&] { return n->name; }); });
}

ORVALINTH_EXPORT const char* orvalinth_node_id(OrvalinthScene* scene, uint32_t node) {
  const auto* n = node_of(scene, node);
  if (n == nullptr) return nullptr;
  return guarded<const char*>(nullptr, [&] { return text_slot(scene->texts.ids, node, [&] { return n->id; }); });
}

ORVALINTH_EXPORT const char* orvalinth_node_kind(OrvalinthScene* scene, uint32_t node) {
  const auto* n = node_of(scene, node);
  if (n == nullptr) return nullptr;
  return guarded<const char*>(nullptr, [&] { return text_slot(scene->texts.kinds, node, [&] { return n->kind; }); });
}

// Goes through owner, so an instance reports its target's text and shares its slot. A node with no
// geometry of its own or one step away gives NULL.
ORVALINTH_EXPORT const char* orvalinth_node_generator(OrvalinthScene* scene, uint32_t node) {
  if (scene == nullptr) return nullptr;
  const auto owner = scene->owner(node);
  if (!owner) return nullptr;
  return guarded<const char*>(nullptr, [&]() -> const char* {
    const auto* geometry = scene->document.geometry.get();
    // Without a geometry source an empty text is stored, so the answer is "" and stays so for
    // later calls.
    return text_slot(scene->texts.generators, *owner,
                     [&] { return geometry ? std::string(geometry->get_generator(*owner)) : std::string(); });
  });
}

ORVALINTH_EXPORT bool orvalinth_node_visible(const OrvalinthScene* scene, uint32_t node) {
  const auto* n = node_of(scene, node);
  // An unknown node counts as visible. Only the node's own flag is read; a hidden parent does not
  // show here.
  return n ? n->visible : true;
}

ORVALINTH_EXPORT bool orvalinth_node_color(const OrvalinthScene* scene, uint32_t node, float out[4]) {
  const auto* n = node_of(scene, node);
  if (n == nullptr) return false;
  const orvalinth::Rgba* colour = nullptr;
  if (!n->colours.empty()) {
    // The node's own first colour wins over that of the node it instances.
    colour = &n->colours.front();
  } else if (!n->has_geometry && n->instance_of) {
    // Borrows over one step only, as owner does, and only for a node without geometry. A node that
    // has geometry but no colour answers false.
    const auto* m = scene->document.node(*n->instance_of);
    if (m != nullptr && m->has_geometry && !m->colours.empty()) colour = &m->colours.front();
  }
  if (colour == nullptr) return false;
  // out may be NULL to ask only whether there is a colour. When the answer is false, out is left
  // untouched.
  if (out != nullptr) std::memcpy(out, colour->data(), 4 * sizeof(float));
  return true;
}

ORVALINTH_EXPORT void orvalinth_node_transform(const OrvalinthScene* scene, uint32_t node, double out[16]) {
  if (out == nullptr) return;
  const auto* n = node_of(scene, node);
  // Writes the node's stored transform, with no parent multiplied in. An unknown node gives the
  // identity, so out is filled whenever it is given.
  write_transform(n ? n->transform : orvalinth::math::Transform::identity(), out);
}

ORVALINTH_EXPORT uint32_t orvalinth_node_attribute_count(const OrvalinthScene* scene, uint32_t node) {
  const auto* n = node_of(scene, node);
  return n ? low32(n->properties.size()) : 0;
}

ORVALINTH_EXPORT OrvalinthAttribute orvalinth_node_attribute(OrvalinthScene* scene, uint32_t node, uint32_t i) {
  OrvalinthAttribute record{};
  const auto* n = node_of(scene, node);
  // The record is still zeroed here, so an unusable index gives a NULL name and text.
  if (n == nullptr || i >= n->properties.size()) return record;
  return guarded(record, [&] {
    // The first request makes the texts of all the node's properties at once. Entry i matches
    // n->properties[i], so the check above covers both lists.
    const auto& texts = scene->texts.properties[node].get_or_init([&] { return Text::properties_of(*n); });
    const auto& value = n->properties[i].value;
    record.name = texts[i].name.c_str();
    const char* text = texts[i].value ? texts[i].value->c_str() : nullptr;
    // Each case sets the kind and the one field that goes with it, so read kind first: an integer
    // 42 gives integer 42 and a NULL text. There is no catch-all, so a new kind of value has to be
    // added here, while properties_of would quietly give it no text.
    std::visit(orvalinth::overloaded{
                   [&](const orvalinth::Value::Text&) { record.kind = ORVALINTH_ATTRIBUTE_TEXT, record.text = text; },
                   [&](const orvalinth::Value::Integer& v) {
                     record.kind = ORVALINTH_ATTRIBUTE_INTEGER, record.integer = v.value;
                   },
                   [&](const orvalinth::Value::Real& v) { record.kind = ORVALINTH_ATTRIBUTE_REAL, record.real = v.value; },
                   [&](const orvalinth::Value::Bool& v) {
                     record.kind = ORVALINTH_ATTRIBUTE_BOOLEAN, record.boolean = v.value ? 1 : 0;
                   },
                   [&](const orvalinth::Value::List&) { record.kind = ORVALINTH_ATTRIBUTE_LIST, record.text = text; },
                   [&](const orvalinth::Value::Reference&) {
                     record.kind = ORVALINTH_ATTRIBUTE_REFERENCE, record.text = text;
                   },
               },
               value.kind);
    return record;
  });
}

ORVALINTH_EXPORT uint32_t orvalinth_link_count(const OrvalinthScene* scene) {
  return scene ? low32(scene->document.kinematics.links.size()) : 0;
}

ORVALINTH_EXPORT const char* orvalinth_link_name(OrvalinthScene* scene, uint32_t link) {
  if (scene == nullptr) return nullptr;
  return guarded<const char*>(nullptr, [&] {
    return text_slot(scene->texts.link_names, link, [&] { return scene->document.kinematics.links[link].name; });
  });
}

ORVALINTH_EXPORT uint32_t orvalinth_link_node_count(const OrvalinthScene* scene, uint32_t link) {
  // The link is checked before links[link] is formed, because the vector's operator[] does no
  // check of its own.
  if (scene == nullptr || link >= scene->document.kinematics.links.size()) return 0;
  return low32(scene->document.kinematics.links[link].nodes.size());
}

ORVALINTH_EXPORT uint32_t orvalinth_link_node(const OrvalinthScene* scene, uint32_t link, uint32_t i) {
  if (scene == nullptr || link >= scene->document.kinematics.links.size()) return none;
  const auto& nodes = scene->document.kinematics.links[link].nodes;
  // The second index is checked separately; a bad link and a bad position both answer none.
  return i < nodes.size() ? index_out(nodes[i]) : none;
}

ORVALINTH_EXPORT uint32_t orvalinth_joint_count(const OrvalinthScene* scene) {
  return scene ? low32(scene->document.kinematics.joints.size()) : 0;
}

ORVALINTH_EXPORT const char* orvalinth_joint_name(OrvalinthScene* scene, uint32_t joint) {
  if (scene == nullptr) return nullptr;
  return guarded<const char*>(nullptr, [&] {
    return text_slot(scene->texts.joint_names, joint, [&] { return scene->document.kinematics.joints[joint].name; });
  });
}

ORVALINTH_EXPORT uint32_t orvalinth_joint_start(const OrvalinthScene* scene, uint32_t joint) {
  if (scene == nullptr || joint >= scene->document.kinematics.joints.size()) return none;
  return index_out(scene->document.kinematics.joints[joint].start);
}

ORVALINTH_EXPORT uint32_t orvalinth_joint_end(const OrvalinthScene* scene, uint32_t joint) {
  if (scene == nullptr || joint >= scene->document.kinematics.joints.size()) return none;
  return index_out(scene->document.kinematics.joints[joint].end);
}

ORVALINTH_EXPORT uint32_t orvalinth_placement_count(const OrvalinthScene* scene) {
  // scene_of may have cut this list at its placement limit, so the count can be lower than what
  // the instances stand for; a diagnostic then says so.
  return scene ? low32(scene->placements.size()) : 0;
}

ORVALINTH_EXPORT uint32_t orvalinth_placement_geometry(const OrvalinthScene* scene, uint32_t i) {
  if (scene == nullptr || i >= scene->placements.size()) return none;
  return index_out(scene->placements[i].geometry);
}

ORVALINTH_EXPORT uint32_t orvalinth_placement_select(const OrvalinthScene* scene, uint32_t i) {
  if (scene == nullptr || i >= scene->placements.size()) return none;
  return index_out(scene->placements[i].select);
}

ORVALINTH_EXPORT void orvalinth_placement_transform(const OrvalinthScene* scene, uint32_t i, double out[16]) {
  if (out == nullptr) return;
  // Worked out first so that placements[i] is touched only for a real index; otherwise the
  // identity is written, as for an unknown node.
  const bool valid = scene != nullptr && i < scene->placements.size();
  write_transform(valid ? scene->placements[i].transform : orvalinth::math::Transform::identity(), out);
}

}  // extern "C"
