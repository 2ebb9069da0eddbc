#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "brep_text.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_file/reader.hpp"

namespace {

using orvalinth_brep_file::BrepReader;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const orvalinth::Property* property(const std::vector<orvalinth::Property>& list, std::string_view name) {
  for (const auto& p : list)
    if (p.name == name) return &p;
  return nullptr;
}

// The placed body's boundary traced densely through its parameter curves, with its stored edge
// points: the box of a body whose faces bulge nowhere past their edges.
void add_body_box(const orvalinth_brep::TrimmedBrep& body, orvalinth::math::Aabb& box) {
  for (const auto& points : body.edge_points)
    for (const auto& p : points) box.add(p);
  for (const auto& face : body.faces) {
    if (!face.surface || !body.surfaces[*face.surface]) continue;
    const auto& surface = *body.surfaces[*face.surface];
    for (auto l : face.loops)
      for (auto t : body.loops[l].trims) {
        const auto& trim = body.trims[t];
        if (!trim.pcurve || !body.pcurves[*trim.pcurve]) continue;
        const auto& pc = *body.pcurves[*trim.pcurve];
        for (int i = 0; i <= 4000; ++i) {
          auto uv = pc.point(trim.t0 + (trim.t1 - trim.t0) * i / 4000.0);
          box.add(surface.point(uv.x, uv.y));
        }
      }
  }
}

struct CorpusCase {
  const char* name;
  std::int64_t faces;  // as OpenCASCADE counts them
  int version;
  bool has_box;
  orvalinth::math::Aabb box;  // OpenCASCADE's exact box
  std::size_t stored_meshes;  // faces shown with their stored triangulation
  std::size_t bodies;         // nodes with an exact body
};

// Face counts and boxes from OpenCASCADE 7.6 (restore, nbshapes, bounding -optimal -noTriangulation);
// terrain's box is that of its stored triangulation, which is what the file shows.
const CorpusCase corpus_cases[] = {
    {"Room", 5, 1, true, {{0, 0, 0}, {400, 400, 300}}, 5, 0},
    {"bottle", 71, 1, true, {{-35, -15, 0}, {35, 15, 55}}, 71, 1},
    {"bug32617", 6, 3, true, {{-3890.3447265625, 19134.4375, 22885.80078125}, {1964.20849609375, 21171.36328125, 24653.486328125}}, 6, 0},
    {"bug32807_profile", 0, 3, false, {}, 0, 0},
    {"cylinder_surface", 1, 3, true, {{-16.666666666666668, -1000, -16.666666666666668}, {16.666666666666668, -150, 16.666666666666668}}, 1, 0},
    {"edge", 0, 1, false, {}, 0, 0},
    {"face1", 1, 1, true, {{-0.8, -0.77459666924148396, 0}, {-0.2, 0.77459666924148396, 0.8}}, 0, 1},
    {"face2", 1, 1, true, {{67.049755711557339, -105.05964310106143, 56}, {255.73201404569937, 93.823454855330993, 56}}, 0, 1},
    {"mal_ecrou", 2, 1, true, {{8, 8, 30}, {52, 52, 50}}, 3, 1},
    {"solid", 8, 1, true, {{-1.2646980285644993, -2.5293960571289098, 0}, {238.735301971436, 57.470603942871101, 20}}, 8, 1},
    {"terrain", 1, 1, true, {{82100, 80300, 9723.15332}, {89825, 88300, 12826.2253001366}}, 1, 0},
    {"wedge_ok", 6, 1, true, {{0, 0, 0}, {8, 10, 10}}, 0, 1},
    {"wing", 4, 1, true, {{1.7956647644634425, 0, 0.75784724664983527}, {3.35, 4.75, 1.2346625410922201}}, 0, 4},
};

TEST(BrepCorpus, OpensWithFaceCountVersionAndBounds) {
  for (const CorpusCase& c : corpus_cases) {
    SCOPED_TRACE(c.name);
    std::string text = read_file(std::string(ORVALINTH_CORPUS_DIR) + "/brep/" + c.name + ".brep");
    auto doc = BrepReader().parse_document(brep_text::bytes_of(text));
    ASSERT_TRUE(doc) << doc.error().message();
    ASSERT_EQ(doc->roots.size(), 1u);
    const auto* faces = property(doc->nodes[doc->roots[0]].properties, "faces");
    ASSERT_NE(faces, nullptr);
    EXPECT_EQ(faces->value.display(), std::to_string(c.faces));
    const auto* schema = property(doc->properties, "Schema");
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(schema->value.display(), "CASCADE Topology V" + std::to_string(c.version));

    orvalinth::math::Aabb box{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
    std::size_t meshes = 0, bodies = 0;
    double extent = 0;
    for (const auto& n : doc->nodes) {
      if (auto body = orvalinth_brep::brep_of(*doc, n.index)) {
        ++bodies;
        EXPECT_TRUE(n.has_geometry);
        extent = std::max(extent, body->extent());
        add_body_box(*body, box);
      }
      if (const auto* m = doc->get_mesh(n.index)) {
        ++meshes;
        for (const auto& p : m->positions) box.add(p);
        EXPECT_EQ(doc->estimate_triangles(n.index), m->indices.size() / 3);
      }
    }
    EXPECT_EQ(meshes, c.stored_meshes);
    EXPECT_EQ(bodies, c.bodies);
    if (!c.has_box) continue;
    if (extent == 0) extent = box.largest_extent();
    double tolerance = 1e-6 * extent;
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_NEAR(box.min[axis], c.box.min[axis], tolerance) << "axis " << axis;
      EXPECT_NEAR(box.max[axis], c.box.max[axis], tolerance) << "axis " << axis;
    }
  }
}

}  // namespace
