// Kinematic links and joints, node ids and the node a pick on a placement selects, through the
// exports: a small hinge read from STEP, and instances built in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "documents.hpp"
#include "orvalinth.h"
#include "scene_handle.hpp"

namespace {

using capi_test::SceneHandle;

using Closer = capi_test::SceneCloser;
using Opened = std::unique_ptr<OrvalinthScene, Closer>;

// The hinge: an assembly placing the post (a cylinder solid, link 'post') and the arm (two
// wireframe lines, link 'arm'), joined by the joint 'hinge' from the post to the arm.
Opened hinge() {
  const std::string path = std::string(ORVALINTH_TEST_FIXTURES) + "/hinge_kinematics.stp";
  Opened scene(orvalinth_open(path.c_str(), nullptr));
  EXPECT_NE(scene, nullptr) << orvalinth_last_error();
  return scene;
}

std::vector<std::string> link_node_ids(OrvalinthScene* scene, std::uint32_t link) {
  std::vector<std::string> ids;
  for (std::uint32_t i = 0; i < orvalinth_link_node_count(scene, link); ++i) {
    const char* id = orvalinth_node_id(scene, orvalinth_link_node(scene, link, i));
    ids.push_back(id ? id : "(null)");
  }
  return ids;
}

TEST(Kinematics, LinksAreNamedListsOfTheirNodes) {
  auto scene = hinge();
  ASSERT_TRUE(scene);
  ASSERT_EQ(orvalinth_link_count(scene.get()), 2u);
  EXPECT_STREQ(orvalinth_link_name(scene.get(), 0), "post");
  EXPECT_STREQ(orvalinth_link_name(scene.get(), 1), "arm");
  // Asked again, the same text.
  EXPECT_EQ(orvalinth_link_name(scene.get(), 1), orvalinth_link_name(scene.get(), 1));
  EXPECT_EQ(link_node_ids(scene.get(), 0), (std::vector<std::string>{"#250"}));
  EXPECT_EQ(link_node_ids(scene.get(), 1), (std::vector<std::string>{"#301", "#302"}));
  // The post's node is the solid placed at the origin, the arm's nodes the lines placed 10 mm along x.
  const std::uint32_t post = orvalinth_link_node(scene.get(), 0, 0);
  ASSERT_NE(post, ORVALINTH_NONE);
  EXPECT_STREQ(orvalinth_node_kind(scene.get(), post), "part");
  for (std::uint32_t i = 0; i < orvalinth_link_node_count(scene.get(), 1); ++i) {
    double m[16];
    orvalinth_node_transform(scene.get(), orvalinth_link_node(scene.get(), 1, i), m);
    EXPECT_EQ(m[12], 10.0);
  }
}

TEST(Kinematics, JointsJoinTheirStartAndEndLinks) {
  auto scene = hinge();
  ASSERT_TRUE(scene);
  ASSERT_EQ(orvalinth_joint_count(scene.get()), 1u);
  EXPECT_STREQ(orvalinth_joint_name(scene.get(), 0), "hinge");
  EXPECT_EQ(orvalinth_joint_start(scene.get(), 0), 0u);
  EXPECT_EQ(orvalinth_joint_end(scene.get(), 0), 1u);
  // The revolute pair is present but not read, and the document says so.
  bool noted = false;
  for (std::uint32_t i = 0; i < orvalinth_diagnostic_count(scene.get()); ++i)
    noted = noted || std::strcmp(orvalinth_diagnostic(scene.get(), i),
                                 "kinematics: pairs, ranges, mechanism states and motion sequences are present but "
                                 "not read") == 0;
  EXPECT_TRUE(noted);
}

TEST(Kinematics, IndicesPastTheEndAndNoSceneAnswerNone) {
  auto scene = hinge();
  ASSERT_TRUE(scene);
  struct Case {
    OrvalinthScene* scene;
    std::uint32_t link, node, joint;
  } cases[] = {{scene.get(), 2, 0, 1}, {scene.get(), 0xFFFFFFFFu, 0, 0xFFFFFFFFu}, {nullptr, 0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(orvalinth_link_name(c.scene, c.link), nullptr);
    EXPECT_EQ(orvalinth_link_node_count(c.scene, c.link), 0u);
    EXPECT_EQ(orvalinth_link_node(c.scene, c.link, c.node), ORVALINTH_NONE);
    EXPECT_EQ(orvalinth_joint_name(c.scene, c.joint), nullptr);
    EXPECT_EQ(orvalinth_joint_start(c.scene, c.joint), ORVALINTH_NONE);
    EXPECT_EQ(orvalinth_joint_end(c.scene, c.joint), ORVALINTH_NONE);
  }
  // A valid link, a node past its list.
  EXPECT_EQ(orvalinth_link_node(scene.get(), 0, 1), ORVALINTH_NONE);
  EXPECT_EQ(orvalinth_link_count(nullptr), 0u);
  EXPECT_EQ(orvalinth_joint_count(nullptr), 0u);
}

TEST(Kinematics, FilesWithoutKinematicsHaveNoLinks) {
  auto document = capi_test::document_of({true});
  auto scene = capi_test::scene_from(std::move(document));
  EXPECT_EQ(orvalinth_link_count(scene.get()), 0u);
  EXPECT_EQ(orvalinth_joint_count(scene.get()), 0u);
  EXPECT_EQ(orvalinth_link_name(scene.get(), 0), nullptr);
}

TEST(NodeIds, TheFilesOwnNamesOfItems) {
  auto scene = hinge();
  ASSERT_TRUE(scene);
  std::vector<std::string> ids;
  for (std::uint32_t n = 0; n < orvalinth_node_count(scene.get()); ++n) {
    const char* id = orvalinth_node_id(scene.get(), n);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id, orvalinth_node_id(scene.get(), n));  // one text per node
    ids.push_back(id);
  }
  EXPECT_EQ(ids.front(), "#100");  // the assembly
  EXPECT_NE(std::find(ids.begin(), ids.end(), "#250"), ids.end());
  EXPECT_EQ(orvalinth_node_id(scene.get(), orvalinth_node_count(scene.get())), nullptr);
  EXPECT_EQ(orvalinth_node_id(nullptr, 0), nullptr);
}

TEST(NodeIds, EmptyAndCutTexts) {
  auto document = capi_test::document_of({true, true});
  document.nodes[0].id = "";
  document.nodes[1].id = std::string("#7\0#8", 5);
  auto scene = capi_test::scene_from(std::move(document));
  EXPECT_STREQ(orvalinth_node_id(scene.get(), 0), "");
  EXPECT_STREQ(orvalinth_node_id(scene.get(), 1), "#7");
}

// A pick on a placement selects the instance that places the geometry, or the node the geometry
// node names for selection, not the geometry node itself.
TEST(Placements, APickSelectsTheInstanceNotTheGeometry) {
  // 0: a prototype holding the body 1; 2 and 3 instance it; 4 is a body of its own that selects
  // the instance 2.
  auto document = capi_test::document_of({false, true, false, false, true});
  document.nodes[0].children = {1};
  document.nodes[1].parent = 0;
  document.nodes[2].instance_of = 0;
  document.nodes[2].transform.origin = {5, 0, 0};
  document.nodes[3].instance_of = 0;
  document.nodes[3].transform.origin = {0, 7, 0};
  document.nodes[4].select_as = 2;
  document.roots = {2, 3, 4};
  auto scene = capi_test::scene_from(std::move(document));
  ASSERT_EQ(orvalinth_placement_count(scene.get()), 3u);
  struct Expected {
    std::uint32_t geometry, select;
    double x, y;
  } expected[] = {{1, 2, 5, 0}, {1, 3, 0, 7}, {4, 2, 0, 0}};
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(orvalinth_placement_geometry(scene.get(), i), expected[i].geometry);
    EXPECT_EQ(orvalinth_placement_select(scene.get(), i), expected[i].select);
    double m[16];
    orvalinth_placement_transform(scene.get(), i, m);
    EXPECT_EQ(m[12], expected[i].x);
    EXPECT_EQ(m[13], expected[i].y);
  }
  EXPECT_EQ(orvalinth_placement_select(scene.get(), 3), ORVALINTH_NONE);
  EXPECT_EQ(orvalinth_placement_select(nullptr, 0), ORVALINTH_NONE);
}

TEST(Placements, AFileBodySelectsItself) {
  auto scene = hinge();
  ASSERT_TRUE(scene);
  ASSERT_GT(orvalinth_placement_count(scene.get()), 0u);
  for (std::uint32_t i = 0; i < orvalinth_placement_count(scene.get()); ++i)
    EXPECT_EQ(orvalinth_placement_select(scene.get(), i), orvalinth_placement_geometry(scene.get(), i));
}

}  // namespace
