// Derived products of real files through the exports: SVG drawings and collision fits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "documents.hpp"
#include "orvalinth.h"
#include "orvalinth_test/tools.hpp"
#include "scene_handle.hpp"
#include "orvalinth_test/files.hpp"

namespace {

using Closer = capi_test::SceneCloser;
using Scene = std::unique_ptr<OrvalinthScene, Closer>;

// A failed open gives an empty handle, so each caller asserts on it before use; otherwise the
// scene is released through Closer when the handle goes out of scope.
Scene open_corpus(const std::string& name) {
  return Scene(orvalinth_open((std::string(ORVALINTH_CORPUS_DIR) + "/" + name).c_str(), nullptr));
}

// The nodes that carry their own mesh.
std::vector<std::uint32_t> meshed_nodes(OrvalinthScene* scene) {
  std::vector<std::uint32_t> nodes;
  for (std::uint32_t i = 0; i < orvalinth_node_count(scene); ++i) {
    // An instance is left out because its geometry belongs to another node, and a node without
    // geometry drops out on the vertex count. Nodes come out in ascending order, so front() is the
    // lowest one.
    if (orvalinth_node_instance_of(scene, i) == ORVALINTH_NONE && orvalinth_node_mesh(scene, i).vertex_count != 0) {
      nodes.push_back(i);
    }
  }
  return nodes;
}

using orvalinth_test::read_file;

// The path data attributes of an SVG text.
std::vector<std::string> path_data(const std::string& text) {
  std::vector<std::string> found;
  // The leading space in the pattern keeps attributes whose names merely end in d, such as id,
  // from matching.
  for (std::size_t at = text.find(" d=\""); at != std::string::npos; at = text.find(" d=\"", at)) {
    at += 4;
    const std::size_t end = text.find('"', at);
    // An attribute without a closing quote ends the scan and keeps the paths found so far.
    if (end == std::string::npos) break;
    found.push_back(text.substr(at, end - at));
    at = end;
  }
  return found;
}

// Every number of the path data lies on the page (0 to width, 0 to height, in pairs).
void expect_on_page(const std::vector<std::string>& paths, double width, double height) {
  for (const auto& d : paths) {
    // Counts the numbers of one path: even ones are x, odd ones y. For "M10,20 L30,40", 10 and 30
    // are held to the width, 20 and 40 to the height. This works because M, L and C all take whole
    // pairs.
    int k = 0;
    const char* p = d.c_str();
    while (*p != '\0') {
      // Any other letter, such as Z or a lower-case l, falls through to strtod and fails the
      // assertion below.
      if (std::strchr("MLC, ", *p) != nullptr) {
        ++p;
        continue;
      }
      char* end = nullptr;
      const double value = std::strtod(p, &end);
      // When strtod finds no number it sets end to p, and the loop would never advance. The
      // assertion returns from this helper only; the calling test goes on.
      ASSERT_NE(end, p) << "not a number at " << p;
      EXPECT_GE(value, 0.0) << d.substr(0, 80);
      EXPECT_LE(value, (k++ % 2 == 0 ? width : height)) << d.substr(0, 80);
      p = end;
    }
  }
}

// xmllint's verdict on a file.
bool well_formed(const std::string& path) {
  // The path passes through the shell in single quotes, so it may hold spaces but no single quote.
  // A missing xmllint would also give false, which is why the tests require the tool first.
  return std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()) == 0;
}

// The text export is the reference: it is drawn twice to show that it repeats, then the file
// export must match it byte for byte. Each scene goes through this with both option sets.
TEST(SvgDrawings, CorpusScenesAndNodesAreWellFormedOnThePageAndRepeatable) {
  ORVALINTH_REQUIRE_TOOL("xmllint");
  const std::string file = ::testing::TempDir() + "capi_products.svg";
  OrvalinthSvgOptions perspective;
  orvalinth_svg_options_init(&perspective);
  perspective.fov = 40;
  perspective.width = 640;
  perspective.height = 480;
  perspective.background = 0xF0F0F0;
  perspective.flags = ORVALINTH_SVG_EDGES | ORVALINTH_SVG_ISOCURVES;
  OrvalinthSvgOptions flat;
  // Width and height stay as the init call leaves them, so the page check further down needs a
  // fallback size.
  orvalinth_svg_options_init(&flat);
  flat.up = 1;
  flat.flags = ORVALINTH_SVG_EDGES | ORVALINTH_SVG_POLYLINES;
  for (const char* name : {"step/screw.step", "step/as1_motor.step", "brep/bottle.brep"}) {
    SCOPED_TRACE(name);
    Scene scene = open_corpus(name);
    ASSERT_NE(scene, nullptr) << orvalinth_last_error();
    const auto nodes = meshed_nodes(scene.get());
    ASSERT_FALSE(nodes.empty());
    for (const auto* options : {&perspective, &flat}) {
      SCOPED_TRACE(options == &flat ? "orthographic polylines" : "perspective");
      const char* first = orvalinth_scene_svg_text(scene.get(), options);
      ASSERT_NE(first, nullptr) << orvalinth_last_error();
      // Copied before the next call, so the comparison does not depend on how long the returned
      // pointer stays valid.
      const std::string text = first;
      const char* second = orvalinth_scene_svg_text(scene.get(), options);
      ASSERT_NE(second, nullptr);
      EXPECT_EQ(text, second);
      ASSERT_TRUE(orvalinth_scene_svg(scene.get(), file.c_str(), options)) << orvalinth_last_error();
      EXPECT_EQ(read_file(file), text);
      EXPECT_TRUE(well_formed(file));
      const auto paths = path_data(text);
      EXPECT_FALSE(paths.empty());
      // A size that is not positive counts as 1000. The perspective drawing is held to 640 by 480.
      const double width = options->width > 0 ? options->width : 1000;
      const double height = options->height > 0 ? options->height : 1000;
      expect_on_page(paths, width, height);
      for (const auto& d : paths) {
        // Flattened drawings hold straight segments only; the others fit cubics to curved edges.
        if (options == &flat) {
          EXPECT_EQ(d.find('C'), std::string::npos);
        }
      }
      if (options == &perspective) {
        EXPECT_NE(text.find("placement-0"), std::string::npos);
        // The search is case-sensitive, so the background 0xF0F0F0 must come out in lower-case hex
        // digits.
        EXPECT_NE(text.find("#f0f0f0"), std::string::npos);
      }
    }
    // The first meshed node alone, in a group named after it.
    const std::uint32_t node = nodes.front();
    ASSERT_TRUE(orvalinth_node_svg(scene.get(), node, file.c_str(), &flat)) << orvalinth_last_error();
    const std::string text = read_file(file);
    EXPECT_TRUE(well_formed(file));
    // The quotes belong to the search, so that node-1 is not found inside node-12.
    EXPECT_NE(text.find("\"node-" + std::to_string(node) + "\""), std::string::npos);
    EXPECT_FALSE(path_data(text).empty());
    expect_on_page(path_data(text), 1000, 1000);
    const char* again = orvalinth_node_svg_text(scene.get(), node, &flat);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(text, again);
  }
  std::remove(file.c_str());
}

// Draws the smaller corpus files with the options as initialised, and compares each saved file
// with the text export.
TEST(SvgDrawings, EveryCorpusStepAndBrepFileDrawsAWellFormedPage) {
  ORVALINTH_REQUIRE_TOOL("xmllint");
  const std::string file = ::testing::TempDir() + "capi_corpus.svg";
  OrvalinthSvgOptions options;
  orvalinth_svg_options_init(&options);
  int drawn = 0;
  for (const char* folder : {"step", "brep"}) {
    std::vector<std::filesystem::path> paths;
    const std::filesystem::path dir = std::filesystem::path(ORVALINTH_CORPUS_DIR) / folder;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      // The regular-file test comes first, so the size is never asked of a directory. Files above
      // 1,000,000 bytes are left out.
      if (entry.is_regular_file() && entry.file_size() <= 1'000'000) paths.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting makes the files run in the same order
    // each time.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      SCOPED_TRACE(path.string());
      Scene scene(orvalinth_open(path.c_str(), nullptr));
      if (scene == nullptr) continue;  // a file the readers refuse says so elsewhere
      ASSERT_TRUE(orvalinth_scene_svg(scene.get(), file.c_str(), &options)) << orvalinth_last_error();
      const std::string text = read_file(file);
      EXPECT_TRUE(well_formed(file));
      const char* again = orvalinth_scene_svg_text(scene.get(), &options);
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(text, again);
      expect_on_page(path_data(text), 1000, 1000);
      ++drawn;
    }
  }
  // Files that do not open are skipped without a failure, so this bound keeps the test from
  // passing when few or none were drawn. At least 21 are needed.
  EXPECT_GT(drawn, 20);
  std::printf("%d corpus files drawn\n", drawn);
  std::remove(file.c_str());
}

// Node 0 meshed, node 1 instancing it, node 2 without geometry.
capi_test::SceneHandle instance_scene() {
  auto document = capi_test::document_of({true, false, false});
  // Node 1 has no mesh of its own, so whatever it draws or fits has to come from node 0.
  document.nodes[1].instance_of = 0;
  return capi_test::scene_from(std::move(document));
}

// Renames the group in the instance's drawing and then expects the target's drawing exactly, so
// the number may be the only difference.
TEST(SvgDrawings, AnInstanceDrawsItsTargetUnderItsOwnNumber) {
  auto scene = instance_scene();
  OrvalinthSvgOptions options;
  orvalinth_svg_options_init(&options);
  const char* mine = orvalinth_node_svg_text(scene.get(), 1, &options);
  ASSERT_NE(mine, nullptr) << orvalinth_last_error();
  std::string text = mine;
  // Has to stop the test on failure: replace below would throw if given npos as its position.
  ASSERT_NE(text.find("\"node-1\""), std::string::npos);
  const char* theirs = orvalinth_node_svg_text(scene.get(), 0, &options);
  ASSERT_NE(theirs, nullptr);
  // The 8 characters are node-1 with its two quotes. Only the first occurrence is replaced, so a
  // second one would make the comparison fail.
  text.replace(text.find("\"node-1\""), 8, "\"node-0\"");
  EXPECT_EQ(text, theirs);
  // Node 2 exists but has nothing to draw, and gets a null text and the same kind of error as a
  // missing node.
  EXPECT_EQ(orvalinth_node_svg_text(scene.get(), 2, &options), nullptr);
  EXPECT_STREQ(orvalinth_last_error(), "svg: no node 2");
}

// Positions of a mesh view as doubles.
std::vector<std::array<double, 3>> positions_of(const OrvalinthMeshView& mesh) {
  std::vector<std::array<double, 3>> out(mesh.vertex_count);
  for (std::uint32_t v = 0; v < mesh.vertex_count; ++v) {
    // Coordinates lie in one flat array, three to a vertex: vertex 2 is at 6, 7 and 8.
    out[v] = {mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]};
  }
  return out;
}

// How far the farthest point lies outside the hull's triangle planes (0 or less: inside).
double farthest_outside(const OrvalinthHull& hull, const std::vector<std::array<double, 3>>& points) {
  // With no points the result stays at minus infinity, which passes any upper bound, so callers
  // must pass a mesh that has vertices.
  double worst = -INFINITY;
  for (const auto& p : points) {
    // For a convex hull a point is inside when it is behind every plane, so the largest signed
    // distance over the triangles decides.
    double outside = -INFINITY;
    for (std::uint32_t t = 0; t + 2 < hull.index_count; t += 3) {
      std::array<std::array<double, 3>, 3> c;
      for (int k = 0; k < 3; ++k) {
        const float* q = hull.points + 3 * hull.indices[t + k];
        c[k] = {q[0], q[1], q[2]};
      }
      const std::array<double, 3> a{c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
      const std::array<double, 3> b{c[2][0] - c[0][0], c[2][1] - c[0][1], c[2][2] - c[0][2]};
      // Cross product of two edges from the first corner. It points outwards only if the corners
      // run counter-clockwise seen from outside. Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1),
      // and the point (0,0,2) then lies 2 outside.
      const std::array<double, 3> n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
      const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // A triangle without area has no plane, and dividing by its zero length would give no usable
      // distance.
      if (length == 0) continue;
      const double d =
          (n[0] * (p[0] - c[0][0]) + n[1] * (p[1] - c[0][1]) + n[2] * (p[2] - c[0][2])) / length;
      outside = std::max(outside, d);
    }
    worst = std::max(worst, outside);
  }
  return worst;
}

TEST(CollisionFits, ScrewHullHoldsEveryVertexUnderTheTriangleLimit) {
  Scene scene = open_corpus("step/screw.step");
  ASSERT_NE(scene, nullptr) << orvalinth_last_error();
  const auto nodes = meshed_nodes(scene.get());
  ASSERT_FALSE(nodes.empty());
  for (const std::uint32_t node : nodes) {
    SCOPED_TRACE(node);
    const auto points = positions_of(orvalinth_node_mesh(scene.get(), node));
    // The largest absolute coordinate of the node, which turns the relative tolerances below into
    // distances.
    double largest = 0;
    for (const auto& p : points) largest = std::max({largest, std::abs(p[0]), std::abs(p[1]), std::abs(p[2])});
    // A closed hull has an even triangle count: an odd limit leaves one triangle spare.
    for (const std::uint32_t limit : {0u, 255u, 101u, 21u, 20u}) {
      SCOPED_TRACE(limit);
      OrvalinthCollision fit{};
      // The caller states the size of its struct before the call; a size that is too small is
      // refused.
      fit.size = sizeof fit;
      ASSERT_TRUE(orvalinth_node_collision(scene.get(), node, limit, &fit));
      ASSERT_EQ(fit.shape, ORVALINTH_SHAPE_HULL);
      const OrvalinthHull hull = orvalinth_node_collision_hull(scene.get(), node, limit);
      ASSERT_NE(hull.points, nullptr);
      // The fit and the hull come from two separate exports, and their counts must agree.
      EXPECT_EQ(hull.vertex_count, fit.hull_vertex_count);
      EXPECT_EQ(hull.index_count, fit.hull_index_count);
      EXPECT_EQ(hull.index_count % 3, 0u);
      // Limit 0 stands for 255. An odd limit is lowered by one: 255 allows 254 triangles, 101
      // allows 100, and 21 allows 20, the same as limit 20.
      const std::uint32_t resolved = limit == 0 ? 255u : limit;
      EXPECT_LE(hull.index_count / 3, resolved % 2 == 1 ? resolved - 1 : resolved);
      // A tetrahedron, with four triangles, is the smallest closed hull.
      EXPECT_GE(hull.index_count / 3, 4u);
      // Must stop the test on failure, since farthest_outside reads the points through these
      // indices without a check.
      for (std::uint32_t k = 0; k < hull.index_count; ++k) ASSERT_LT(hull.indices[k], hull.vertex_count);
      // Within the fit's own error (relative to the largest coordinate), plus float rounding.
      EXPECT_LE(farthest_outside(hull, points), fit.fit_error * largest + 1e-5 * largest);
    }
  }
}

// Checks that equal limits share one stored hull, then how the fit export treats struct sizes and
// bad arguments.
TEST(CollisionFits, OneFitPerLimitSharedByInstances) {
  Scene scene = open_corpus("step/as1_motor.step");
  ASSERT_NE(scene, nullptr) << orvalinth_last_error();
  const auto nodes = meshed_nodes(scene.get());
  ASSERT_FALSE(nodes.empty());
  // A node whose fit is a hull.
  std::uint32_t node = ORVALINTH_NONE;
  for (const auto n : nodes) {
    // A node fitted with a simpler shape returns a null hull, so the search goes on to the next
    // one.
    if (orvalinth_node_collision_hull(scene.get(), n, 0).points != nullptr) {
      node = n;
      break;
    }
  }
  ASSERT_NE(node, ORVALINTH_NONE);
  const OrvalinthHull by_default = orvalinth_node_collision_hull(scene.get(), node, 0);
  const OrvalinthHull by_255 = orvalinth_node_collision_hull(scene.get(), node, 255);
  // Addresses are compared, not contents: a second fit computed for limit 0 would hold equal
  // numbers but lie elsewhere.
  EXPECT_EQ(by_default.points, by_255.points);
  EXPECT_EQ(by_default.indices, by_255.indices);
  const OrvalinthHull by_9 = orvalinth_node_collision_hull(scene.get(), node, 9);
  ASSERT_NE(by_9.points, nullptr);
  EXPECT_LE(by_9.index_count / 3, 8u);

  OrvalinthCollision fit;
  // The filler shows which fields a call has written.
  std::memset(&fit, 0xAB, sizeof fit);
  // One byte less than the 200 reported below. The call must refuse it and write nothing, so both
  // the size and the filler survive.
  fit.size = 199;
  EXPECT_FALSE(orvalinth_node_collision(scene.get(), node, 0, &fit));
  EXPECT_EQ(fit.size, 199u);
  EXPECT_EQ(fit.shape, 0xABABABABu);
  // A size larger than the library's own is accepted, and comes back as the 200 bytes it knows.
  fit.size = 256;
  EXPECT_TRUE(orvalinth_node_collision(scene.get(), node, 0, &fit));
  EXPECT_EQ(fit.size, 200u);
  // Had the call left these fields unwritten, the 0xAB filler would still be here.
  EXPECT_EQ(fit.reserved, 0u);
  EXPECT_EQ(fit.frame[15], 1.0);
  // The node count is the first index past the end. A null scene and a null output must also
  // return false.
  EXPECT_FALSE(orvalinth_node_collision(scene.get(), orvalinth_node_count(scene.get()), 0, &fit));
  EXPECT_FALSE(orvalinth_node_collision(nullptr, node, 0, &fit));
  EXPECT_FALSE(orvalinth_node_collision(scene.get(), node, 0, nullptr));
  // The hull is returned by value with no success flag, so null points and zero counts are the
  // sign that there is none.
  const OrvalinthHull none = orvalinth_node_collision_hull(scene.get(), orvalinth_node_count(scene.get()), 0);
  EXPECT_EQ(none.points, nullptr);
  EXPECT_EQ(none.vertex_count, 0u);
}

TEST(CollisionFits, InstancesShareTheirTargetsFitAndEmptyNodesHaveNone) {
  auto scene = instance_scene();
  OrvalinthCollision target{}, instance{}, empty{};
  // memcmp covers the whole struct, so both sides start zeroed and with the same size.
  target.size = instance.size = empty.size = sizeof(OrvalinthCollision);
  ASSERT_TRUE(orvalinth_node_collision(scene.get(), 0, 0, &target));
  ASSERT_TRUE(orvalinth_node_collision(scene.get(), 1, 0, &instance));
  EXPECT_EQ(std::memcmp(&target, &instance, sizeof target), 0);
  EXPECT_NE(target.shape, ORVALINTH_SHAPE_NONE);
  EXPECT_FALSE(orvalinth_node_collision(scene.get(), 2, 0, &empty));
  EXPECT_EQ(empty.shape, 0u);
  const OrvalinthHull none = orvalinth_node_collision_hull(scene.get(), 2, 0);
  EXPECT_EQ(none.points, nullptr);
  EXPECT_EQ(none.indices, nullptr);
  EXPECT_EQ(none.index_count, 0u);
  const OrvalinthHull mine = orvalinth_node_collision_hull(scene.get(), 1, 0);
  const OrvalinthHull theirs = orvalinth_node_collision_hull(scene.get(), 0, 0);
  // Sharing shows as the same address. If the fit is a simpler shape, both pointers are null and
  // still equal.
  EXPECT_EQ(mine.points, theirs.points);
  EXPECT_EQ(mine.index_count, theirs.index_count);
}

// Each case opens its file, passes over nodes fitted with another shape and checks the dimensions
// of those that match.
TEST(CollisionFits, SimpleShapesOfRealFiles) {
  const struct {
    const char* file;
    std::uint32_t shape;
    double radius;  // 0: not checked
    double length;
  } cases[] = {
      {"step/cq_red_cube_blue_cylinder.step", ORVALINTH_SHAPE_BOX, 0, 0},
      {"step/cq_red_cube_blue_cylinder.step", ORVALINTH_SHAPE_CYLINDER, 5, 10},
      {"step/bug24283_spheres.stp", ORVALINTH_SHAPE_SPHERE, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " shape " + std::to_string(c.shape));
    Scene scene = open_corpus(c.file);
    ASSERT_NE(scene, nullptr) << orvalinth_last_error();
    bool found = false;
    for (const auto node : meshed_nodes(scene.get())) {
      OrvalinthCollision fit{};
      fit.size = sizeof fit;
      ASSERT_TRUE(orvalinth_node_collision(scene.get(), node, 0, &fit));
      if (fit.shape != c.shape) continue;
      found = true;
      // A box, cylinder or sphere carries no hull, in the fit or through the hull export.
      EXPECT_EQ(fit.hull_vertex_count, 0u);
      EXPECT_EQ(orvalinth_node_collision_hull(scene.get(), node, 0).points, nullptr);
      // The sizes are those of the file, in millimetres.
      const double to_mm = orvalinth_metres_per_unit(scene.get()) * 1000;
      if (c.radius > 0) {
        EXPECT_NEAR(fit.radius * to_mm, c.radius, 0.01 * c.radius);
      }
      if (c.length > 0) {
        EXPECT_NEAR(fit.length * to_mm, c.length, 0.01 * c.length);
      }
    }
    // Without this, a file in which no node took the expected shape would pass with nothing
    // checked.
    EXPECT_TRUE(found);
  }
}

}  // namespace
