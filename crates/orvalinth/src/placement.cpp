#include "orvalinth/placement.hpp"

#include <limits>
#include <unordered_set>

namespace orvalinth::placement {

namespace {

using Set = std::unordered_set<NodeIndex>;

// Every node index reached from `start` through children; invalid indices are recorded but not
// followed, and a node met twice is followed once.
void walk(const std::vector<Node>& nodes, std::vector<NodeIndex> stack, Set& reached) {
  while (!stack.empty()) {
    const NodeIndex i = stack.back();
    stack.pop_back();
    if (!reached.insert(i).second) continue;
    if (i < nodes.size()) stack.insert(stack.end(), nodes[i].children.begin(), nodes[i].children.end());
  }
}

// Instance expansion with an explicit stack, so deep chains of nested instances cannot overflow
// the thread's stack. The path holds the prototypes being expanded, so a prototype that
// (directly or through others) instances itself is not entered again.
struct Expander {
  const std::vector<Node>& nodes;
  NodeIndex select;
  std::vector<Placement>& out;
  std::uint64_t limit;

  bool full() const { return out.size() >= limit; }

  void run(NodeIndex root, const math::Transform& parent) {
    // A frame: the prototype, the transform of its instance, and the next child to visit.
    struct Frame {
      NodeIndex prototype;
      math::Transform parent;
      std::size_t next_child;
    };
    std::vector<Frame> stack;
    Set on_path;
    auto enter = [&](NodeIndex p, const math::Transform& t) {
      if (p >= nodes.size() || on_path.count(p) != 0 || full()) return;
      const Node& node = nodes[p];
      if (node.has_geometry) out.push_back({t.compose(node.transform), p, select});
      on_path.insert(p);
      stack.push_back({p, t, 0});
    };
    enter(root, parent);
    while (!stack.empty()) {
      Frame& top = stack.back();
      const Node& proto = nodes[top.prototype];
      if (top.next_child >= proto.children.size() || full()) {
        on_path.erase(top.prototype);
        stack.pop_back();
        continue;
      }
      const NodeIndex c = proto.children[top.next_child++];
      if (c >= nodes.size()) continue;
      const Node& child = nodes[c];
      const math::Transform w = top.parent.compose(child.transform);
      if (child.instance_of) {
        enter(*child.instance_of, w);  // may grow the stack; `top` is not used after this
      } else if (child.has_geometry) {
        out.push_back({w, c, select});
      }
    }
  }
};

}  // namespace

void expand(const std::vector<Node>& nodes, NodeIndex prototype, NodeIndex select, const math::Transform& parent,
            std::vector<Placement>& out, std::uint64_t limit) {
  Expander{nodes, select, out, limit}.run(prototype, parent);
}

std::vector<Placement> placements(const CadDocument& document, std::uint64_t limit) {
  const std::vector<Node>& nodes = document.nodes;
  Set reachable;
  if (!document.roots.empty()) walk(nodes, document.roots, reachable);

  Set instanced;
  for (const Node& node : nodes) {
    if (node.instance_of) instanced.insert(*node.instance_of);
  }

  // The children of each valid instanced node once, taken in node order.
  std::vector<NodeIndex> starts;
  Set started;
  for (const Node& node : nodes) {
    if (node.instance_of && *node.instance_of < nodes.size() && started.insert(*node.instance_of).second) {
      const auto& children = nodes[*node.instance_of].children;
      starts.insert(starts.end(), children.begin(), children.end());
    }
  }
  Set prototype_content;
  walk(nodes, std::move(starts), prototype_content);

  std::vector<Placement> out;
  for (const Node& node : nodes) {
    if (out.size() >= limit) break;
    if (!document.roots.empty() && reachable.count(node.index) == 0) continue;
    if (node.instance_of) {
      expand(nodes, *node.instance_of, node.index, node.transform, out, limit);
      continue;
    }
    if (node.has_geometry && prototype_content.count(node.index) == 0 && instanced.count(node.index) == 0) {
      out.push_back({node.transform, node.index, node.select_as ? *node.select_as : node.index});
    }
  }
  return out;
}

PlacementList placement_list(const CadDocument& document, std::uint64_t limit) {
  // One more than the cap tells whether anything lies beyond it.
  const std::uint64_t probe = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
  PlacementList out{placements(document, probe), false};
  if (out.list.size() > limit) {
    out.list.resize(static_cast<std::size_t>(limit));
    out.truncated = true;
  }
  return out;
}

}  // namespace orvalinth::placement
