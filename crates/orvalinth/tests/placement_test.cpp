// Placements: flattening the node tree into drawn copies.

#include <gtest/gtest.h>

#include "orvalinth/placement.hpp"

namespace orvalinth {
namespace {

using math::Transform;
using math::Vec3;
using placement::Placement;

// Builds a node list by hand; indices follow insertion order.
struct Tree {
  CadDocument doc;

  NodeIndex add(bool geometry, Vec3 origin = {}, std::optional<NodeIndex> instance_of = std::nullopt) {
    Node n;
    n.index = doc.nodes.size();
    n.has_geometry = geometry;
    n.transform = Transform::translation(origin);
    n.instance_of = instance_of;
    doc.nodes.push_back(n);
    return n.index;
  }
  void child(NodeIndex parent, NodeIndex c) {
    doc.nodes[parent].children.push_back(c);
    if (c < doc.nodes.size()) doc.nodes[c].parent = parent;
  }
};

std::vector<std::tuple<NodeIndex, NodeIndex, Vec3>> summary(const std::vector<Placement>& list) {
  std::vector<std::tuple<NodeIndex, NodeIndex, Vec3>> out;
  for (const auto& p : list) out.emplace_back(p.geometry, p.select, p.transform.origin);
  return out;
}

TEST(Placements, NestedInstancesGetWorldTransforms) {
  Tree t;
  const NodeIndex root = t.add(false);
  const NodeIndex bolt = t.add(true, {0, 0, 1});        // prototype with geometry
  const NodeIndex bolt_head = t.add(true, {0, 0, 2});   // its child
  const NodeIndex bolt_deep = t.add(true, {0, 0, 50});  // grandchild: never placed
  const NodeIndex plate = t.add(true, {5, 0, 0});       // prototype holding two bolt instances
  const NodeIndex plate_bolt1 = t.add(false, {10, 0, 0}, bolt);
  const NodeIndex plate_bolt2 = t.add(false, {20, 0, 0}, bolt);
  const NodeIndex plate1 = t.add(false, {100, 0, 0}, plate);
  const NodeIndex plate2 = t.add(false, {200, 0, 0}, plate);
  const NodeIndex loose = t.add(true, {7, 7, 7});
  t.child(bolt, bolt_head);
  t.child(bolt_head, bolt_deep);
  t.child(plate, plate_bolt1);
  t.child(plate, plate_bolt2);
  for (NodeIndex n : {bolt, plate, plate1, plate2, loose}) t.child(root, n);
  t.doc.nodes[loose].select_as = root;
  t.doc.nodes[plate1].select_as = loose;  // an instance reports itself whatever select_as says
  t.doc.roots = {root};

  // The instances inside the plate are reachable nodes with instance_of, so they are expanded
  // at their own (plate-relative) transforms too; only nodes with their own geometry below a
  // prototype are left out.
  const std::vector<std::tuple<NodeIndex, NodeIndex, Vec3>> expected = {
      {bolt, plate_bolt1, {10, 0, 1}},   {bolt_head, plate_bolt1, {10, 0, 2}},
      {bolt, plate_bolt2, {20, 0, 1}},   {bolt_head, plate_bolt2, {20, 0, 2}},
      {plate, plate1, {105, 0, 0}},
      {bolt, plate1, {110, 0, 1}},       {bolt_head, plate1, {110, 0, 2}},
      {bolt, plate1, {120, 0, 1}},       {bolt_head, plate1, {120, 0, 2}},
      {plate, plate2, {205, 0, 0}},
      {bolt, plate2, {210, 0, 1}},       {bolt_head, plate2, {210, 0, 2}},
      {bolt, plate2, {220, 0, 1}},       {bolt_head, plate2, {220, 0, 2}},
      {loose, root, {7, 7, 7}},
  };
  EXPECT_EQ(summary(placement::placements(t.doc)), expected);
}

TEST(Placements, RotatedInstancesComposeParentLast) {
  Tree t;
  const NodeIndex proto = t.add(true, {1, 0, 0});
  const NodeIndex inst = t.add(false, {0, 0, 0}, proto);
  t.doc.nodes[inst].transform = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 5}};  // quarter turn about z
  const auto list = placement::placements(t.doc);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].transform.origin, (Vec3{0, 1, 5}));
  EXPECT_EQ(list[0].transform.apply_point({1, 0, 0}), (Vec3{0, 2, 5}));
}

TEST(Placements, Reachability) {
  Tree t;
  const NodeIndex a = t.add(true, {1, 0, 0});
  const NodeIndex b = t.add(true, {2, 0, 0});
  // Without roots every node counts.
  EXPECT_EQ(placement::placements(t.doc).size(), 2u);
  // With roots, a node not under them gets nothing; invalid roots and children are skipped.
  t.doc.roots = {a, 99};
  t.child(a, 1000);
  const auto list = placement::placements(t.doc);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].geometry, a);
  (void)b;
}

TEST(Placements, CyclesInChildrenEnd) {
  Tree t;
  const NodeIndex a = t.add(true);
  const NodeIndex b = t.add(true);
  t.child(a, b);
  t.child(b, a);
  t.child(b, b);
  t.doc.roots = {a};
  EXPECT_EQ(placement::placements(t.doc).size(), 2u);
}

TEST(Placements, InstanceCyclesAreNotReentered) {
  Tree t;
  const NodeIndex p = t.add(true, {1, 0, 0});
  const NodeIndex q = t.add(true, {0, 1, 0});
  const NodeIndex p_in_q = t.add(false, {0, 0, 10}, p);
  const NodeIndex q_in_p = t.add(false, {0, 0, 20}, q);
  const NodeIndex self = t.add(false, {0, 0, 30}, p);
  t.child(q, p_in_q);
  t.child(p, q_in_p);
  t.child(p, self);
  const NodeIndex top = t.add(false, {100, 0, 0}, p);
  const auto list = placement::placements(t.doc);
  // Every instance node is considered (no roots). Expanding `top`: p, then q (through q_in_p),
  // whose instance of p is on the path and skipped; `self` instances p again and is skipped.
  std::size_t from_top = 0;
  for (const auto& pl : list) from_top += pl.select == top ? 1 : 0;
  EXPECT_EQ(from_top, 2u);
  EXPECT_LT(list.size(), 20u);
}

TEST(Placements, DoublingChainStopsAtTheCap) {
  // Level k holds two instances of level k - 1: 2^40 copies if nothing stopped it.
  Tree t;
  NodeIndex previous = t.add(true);
  for (int level = 0; level < 40; ++level) {
    const NodeIndex holder = t.add(false);
    t.child(holder, t.add(false, {1, 0, 0}, previous));
    t.child(holder, t.add(false, {0, 1, 0}, previous));
    previous = holder;
  }
  const NodeIndex top = t.add(false, {}, previous);
  t.doc.roots = {top};
  EXPECT_EQ(placement::placements(t.doc, 1000).size(), 1000u);
  EXPECT_EQ(placement::placements(t.doc, 7).size(), 7u);
  // The cut is reported; a list that fits exactly is not.
  const auto cut = placement::placement_list(t.doc, 1000);
  EXPECT_EQ(cut.list.size(), 1000u);
  EXPECT_TRUE(cut.truncated);
  Tree small;
  const NodeIndex geometry = small.add(true);
  const NodeIndex pair = small.add(false);
  small.child(pair, small.add(false, {1, 0, 0}, geometry));
  small.child(pair, small.add(false, {0, 1, 0}, geometry));
  small.doc.roots = {pair};
  EXPECT_EQ(placement::placement_list(small.doc, 2).list.size(), 2u);
  EXPECT_FALSE(placement::placement_list(small.doc, 2).truncated);
  EXPECT_TRUE(placement::placement_list(small.doc, 1).truncated);
}

TEST(Placements, DeepChainDoesNotUseTheStack) {
  Tree t;
  NodeIndex previous = t.add(true);
  for (int level = 0; level < 100000; ++level) {
    const NodeIndex holder = t.add(false);
    t.child(holder, t.add(false, {1, 0, 0}, previous));
    previous = holder;
  }
  t.doc.roots = {t.add(false, {}, previous)};
  const auto list = placement::placements(t.doc);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].geometry, 0u);
  EXPECT_EQ(list[0].transform.origin, (Vec3{100000, 0, 0}));
}

}  // namespace
}  // namespace orvalinth
