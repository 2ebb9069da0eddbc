// Bodies of corpus files meshed through the reader's builders: closed solids come out
// watertight, with the area and volume of the exact solid, and styled faces carry their colours.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvalinth_test/mesh_checks.hpp"
#include "orvalinth/realize.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "geometry_mesh.hpp"
#include "support.hpp"

namespace {

using namespace step_ap_test;
using orvalinth::mesh::Mesh;

struct Figures {
  double area = 0, volume = 0;
  std::uint64_t bodies = 0, unpaired = 0, inverted = 0;
};

// Area and volume summed over every placed body, and the bodies that are not closed or point
// inwards once welded at 1e-9 of their extent.
Figures figures_of(const orvalinth::CadDocument& doc) {
  Figures f;
  for (const auto& n : doc.nodes) {
    if (!n.has_geometry) continue;
    const Mesh* mesh = doc.geometry->get_mesh(n.index);
    if (mesh == nullptr || mesh->indices.empty()) continue;
    const auto* box = doc.geometry->get_bounds(n.index);
    double extent = 1;
    if (box) extent = std::max({box->max.x - box->min.x, box->max.y - box->min.y, box->max.z - box->min.z});
    const auto closure = orvalinth_test::closure_of(*mesh, extent);
    ++f.bodies;
    if (closure.unpaired != 0) ++f.unpaired;
    if (!(closure.volume > 0)) ++f.inverted;
    f.area += orvalinth_test::area_of(*mesh);
    f.volume += closure.volume;
  }
  return f;
}

struct Case {
  const char* file;
  double area, volume;
};
// Exact area and volume of the closed solids of each file.
constexpr Case solid_cases[] = {
    {"step/screw.step", 1929.33, 3788.27},
    {"step/pr1sy.stp", 458905, 11171000},
    {"step/bug24283_spheres.stp", 25.1327, 8.37758},
    {"step/M6-1x12-countersunk-screw.step", 465.634, 336.736},
    {"step/trj6_pm4-ec-203.stp", 268965, 612769},
};
struct Quality {
  float quality;
  double within;  // relative error allowed on area and volume
};
constexpr Quality qualities[] = {{0.5f, 0.01}, {1.0f, 0.005}};

// Reads every case at every quality and hands the document and its figures to `check`.
template <class Check>
void for_each_solid(Check check) {
  for (const auto& q : qualities) {
    for (const auto& c : solid_cases) {
      SCOPED_TRACE(cat({c.file, " at quality ", q.quality == 1.0f ? "1" : "0.5"}));
      orvalinth_step_ap::StepApReader reader(registry(), q.quality);
      const std::string text = corpus(c.file);
      auto doc = reader.read(bytes_of(text), false, false, nullptr);
      ASSERT_TRUE(doc.has_value()) << doc.error().message();
      auto f = figures_of(*doc);
      std::printf("%s q=%.1f: %llu bodies (%llu open, %llu inward), area %.6g (exact %.6g, %+.3f %%), volume %.6g "
                  "(exact %.6g, %+.3f %%)\n",
                  c.file, q.quality, static_cast<unsigned long long>(f.bodies),
                  static_cast<unsigned long long>(f.unpaired), static_cast<unsigned long long>(f.inverted), f.area,
                  c.area, 100 * (f.area / c.area - 1), f.volume, c.volume, 100 * (f.volume / c.volume - 1));
      EXPECT_GT(f.bodies, 0u);
      check(*doc, f, c, q);
    }
  }
}

// Every face of every body gets triangles, and the surface comes out at the exact area.
TEST(CorpusMeshes, EveryFaceIsMeshedAndTheAreaIsExact) {
  for_each_solid([](const orvalinth::CadDocument& doc, const Figures& f, const Case& c, const Quality& q) {
    const auto* g = dynamic_cast<const orvalinth_step_ap::reader::StepGeometry*>(doc.geometry.get());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->trouble().empty_faces.load(), 0u);
    EXPECT_EQ(g->trouble().regionless_faces.load(), 0u);
    for (const auto& d : doc.geometry->diagnostics()) ADD_FAILURE() << d;
    EXPECT_NEAR(f.area, c.area, q.within * c.area);
  });
}

// Closed, outward and at the exact volume.
TEST(CorpusMeshes, ClosedSolidsAreWatertightWithTheirExactVolume) {
  for_each_solid([](const orvalinth::CadDocument&, const Figures& f, const Case& c, const Quality& q) {
    EXPECT_EQ(f.unpaired, 0u);
    EXPECT_EQ(f.inverted, 0u);
    EXPECT_NEAR(f.volume, c.volume, q.within * c.volume);
  });
}

}  // namespace

namespace {

// The two solids of a CadQuery file, every face styled: the cube's faces all red, the
// cylinder's all blue. Recolouring one cube face green makes the cube two-coloured.
TEST(CorpusMeshes, StyledFacesColourTheirVertices) {
  const std::string original = corpus("step/cq_red_cube_blue_cylinder.step");
  const std::string red_line = "#265 = COLOUR_RGB( '', 0.866666674600000, 0.321568638100000, 0.156862750600000 );";
  const auto at = original.find(red_line);
  ASSERT_NE(at, std::string::npos);
  std::string recoloured = original;
  recoloured.replace(at, red_line.size(), "#265 = COLOUR_RGB( '', 0.0, 1.0, 0.0 );");
  const orvalinth::Rgba green{0, 1, 0, 1};

  const struct {
    const std::string* text;
    bool colors;
    std::size_t two_coloured;  // part meshes with one colour per vertex
    bool green_seen;
  } cases[] = {
      {&original, true, 0, false},    // uniform items carry no per-vertex colours
      {&recoloured, true, 1, true},   // the cube keeps one colour per vertex
      {&recoloured, false, 0, false}, // without the option nothing is coloured
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(cat({c.text == &original ? "original" : "recoloured", c.colors ? " with colours" : " without"}));
    auto doc = open(*c.text, false, c.colors);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    std::size_t parts = 0, two_coloured = 0;
    bool green_seen = false;
    for (const auto& n : doc->nodes) {
      if (!n.has_geometry) continue;
      const auto* mesh = doc->geometry->get_mesh(n.index);
      ASSERT_NE(mesh, nullptr);
      ASSERT_FALSE(mesh->indices.empty());
      ++parts;
      if (mesh->colours.empty()) continue;
      ASSERT_EQ(mesh->colours.size(), mesh->positions.size());
      ++two_coloured;
      std::set<std::array<float, 4>> distinct(mesh->colours.begin(), mesh->colours.end());
      EXPECT_EQ(distinct.size(), 2u);
      green_seen = green_seen || distinct.contains(green);
    }
    EXPECT_EQ(parts, 2u);
    EXPECT_EQ(two_coloured, c.two_coloured);
    EXPECT_EQ(green_seen, c.green_seen);
  }
}

}  // namespace

namespace {

// The estimate comes without meshing and lies within a small factor of the mesh it predicts.
// (The tori and spheres of pr1sy.stp are still estimated about ten times too low.)
TEST(CorpusMeshes, TriangleEstimatesPredictTheMeshWithoutMeshing) {
  for (const char* file : {"step/screw.step", "step/M6-1x12-countersunk-screw.step"}) {
    SCOPED_TRACE(file);
    auto doc = open(corpus(file));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    std::uint64_t estimated = 0, meshed = 0;
    for (const auto& n : doc->nodes) {
      if (!n.has_geometry) continue;
      auto e = doc->geometry->estimate_triangles(n.index);
      ASSERT_TRUE(e.has_value());
      EXPECT_FALSE(doc->geometry->is_meshed(n.index));
      estimated += *e;
      meshed += doc->geometry->get_mesh(n.index)->indices.size() / 3;
    }
    std::printf("%s: %llu triangles estimated, %llu meshed\n", file, static_cast<unsigned long long>(estimated),
                static_cast<unsigned long long>(meshed));
    EXPECT_GT(estimated, meshed / 4);
    EXPECT_LT(estimated, meshed * 4);
  }
}

// A body meshed at a tolerance far below its size: the spline sphere's filler would make more
// triangles than the body's budget allows, so its face is given up before the triangulation (not
// after minutes of work) and the host is told.
TEST(CorpusMeshes, AFaceOverTheTriangleBudgetIsLeftOutAndNoted) {
  auto doc = open(corpus("step/bug24283_spheres.stp"));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  orvalinth::Counted<const orvalinth_brep::TrimmedBrep> body;
  for (const auto& n : doc->nodes)
    if (!body) body = orvalinth_brep::brep_of(*doc, n.index);
  ASSERT_TRUE(body);
  for (const double tolerance : {1e-9, 0.0}) {
    SCOPED_TRACE(tolerance);
    const auto meshed = orvalinth_brep::trimmed_brep::mesh_faces_reporting_uv(*body, false, 3, tolerance, 0);
    ASSERT_EQ(meshed.face_triangles.size(), 1u);
    EXPECT_TRUE(meshed.mesh.indices.empty());
    EXPECT_EQ(orvalinth_brep::trimmed_brep::left_out_note("Sphere", meshed.face_triangles),
              "Sphere: 1 face of 1 left without triangles");
  }
}

}  // namespace

namespace {

// The part nodes of a body hand out one GPU surface description per face, shared by every node
// that places the same item; a CSG item has none.
TEST(CorpusSurfaces, PartNodesDescribeEveryFaceOnce) {
  auto doc = open(corpus("step/screw.step"));
  ASSERT_TRUE(doc);
  std::size_t described = 0;
  for (const auto& n : doc->nodes) {
    if (!n.has_geometry) continue;
    const auto* faces = doc->get_surfaces(n.index);
    ASSERT_NE(faces, nullptr) << n.name;
    EXPECT_EQ(faces, doc->get_surfaces(n.index));  // kept by the node
    const auto body = doc->get_brep(n.index).as<orvalinth_brep::TrimmedBrep>();
    ASSERT_NE(body.get(), nullptr);
    EXPECT_EQ(faces->size(), body->faces.size());
    for (const auto& face : *faces) EXPECT_GE(face.outer.size(), 3u);
    described += faces->size();
  }
  EXPECT_EQ(described, 10u);

  auto csg = open(fixture("shared_operand_csg_tree.stp"));
  ASSERT_TRUE(csg);
  std::size_t solids = 0;
  for (const auto& n : csg->nodes) {
    if (n.has_geometry) {
      ++solids;
      EXPECT_EQ(csg->get_surfaces(n.index), nullptr) << n.name;
    }
  }
  EXPECT_GT(solids, 0u);
}

}  // namespace

namespace {

template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// An assembly meshed by the run on several workers, which share the faces of each body and
// draw the isocurves beside the mesh: every node gets, bit for bit, what one worker gives it.
// Many small nodes, and (pm4) two bodies of over three hundred faces each, whose rings and
// fills run on the workers; and a file of one body (the M6 screw) built on one worker whose
// faces the run's helpers mesh beside it.
TEST(CorpusMeshes, ManyWorkersMeshEveryNodeAsOne) {
  struct Case {
    const char* file;
    std::uint64_t workers, helpers, least_meshed;
  };
  for (const Case& c : {Case{"step/trj6_as1-pe-214.stp", 4, 0, 2}, Case{"step/trj6_pm4-ec-203.stp", 4, 0, 2},
                        Case{"step/M6-1x12-countersunk-screw.step", 1, 3, 1}}) {
    SCOPED_TRACE(c.file);
    const std::string text = corpus(c.file);
    auto alone = open(text);
    auto shared = open(text);
    ASSERT_TRUE(alone.has_value() && shared.has_value());
    const std::uint64_t meshed = orvalinth::realize_meshes_with(*alone, nullptr, false, 1);
    EXPECT_GE(meshed, c.least_meshed);
    EXPECT_EQ(orvalinth::realize_meshes_with(*shared, nullptr, false, c.workers, c.helpers), meshed);
    ASSERT_EQ(alone->nodes.size(), shared->nodes.size());
    for (std::uint64_t node = 0; node < alone->nodes.size(); ++node) {
      SCOPED_TRACE(node);
      const Mesh* a = alone->geometry->get_mesh(node);
      const Mesh* b = shared->geometry->get_mesh(node);
      ASSERT_EQ(a == nullptr, b == nullptr);
      if (a == nullptr) continue;
      EXPECT_TRUE(same_bytes(a->positions, b->positions) && same_bytes(a->normals, b->normals) &&
                  same_bytes(a->uvs, b->uvs) && same_bytes(a->indices, b->indices) &&
                  same_bytes(a->colours, b->colours) && a->world_uvs == b->world_uvs);
      const auto* iso_a = alone->geometry->get_isocurves_as_beziers(node);
      const auto* iso_b = shared->geometry->get_isocurves_as_beziers(node);
      ASSERT_EQ(iso_a == nullptr, iso_b == nullptr);
      if (iso_a != nullptr) {
        EXPECT_TRUE(same_bytes(*iso_a, *iso_b));
      }
      const auto* curves_a = alone->geometry->get_edges_as_beziers(node);
      const auto* curves_b = shared->geometry->get_edges_as_beziers(node);
      ASSERT_EQ(curves_a == nullptr, curves_b == nullptr);
      if (curves_a != nullptr) {
        EXPECT_TRUE(same_bytes(*curves_a, *curves_b));
      }
      const auto* edges_a = alone->geometry->get_edge_ids(node);
      const auto* edges_b = shared->geometry->get_edge_ids(node);
      ASSERT_EQ(edges_a == nullptr, edges_b == nullptr);
      if (edges_a != nullptr) {
        EXPECT_EQ(*edges_a, *edges_b);
      }
    }
  }
}

}  // namespace

namespace {

// The distance from p to the surface: the general projection's foot, or Newton from the foot
// found for the face's last triangle where that is nearer. Both are points of the surface, so the
// nearer bounds the distance from above. (Two sliver faces of trj6_b1 lie on a degree-8 patch
// folded so tightly, its control points 30,000 apart along z for a face 0.04 thick, that no
// sampled start finds the nearest point of a centroid; the faces' own chains of feet do.) `last`
// keeps the foot of the nearer answer.
double distance_to(const orvalinth::nurbs::geometry::Surface& surface, const orvalinth::math::Vec3& p,
                   std::optional<orvalinth::math::Vec2>& last) {
  double best = std::numeric_limits<double>::infinity();
  std::optional<orvalinth::math::Vec2> foot;
  const auto consider = [&](std::optional<orvalinth::math::Vec2> uv) {
    if (!uv) return;
    const double d = (surface.point(uv->x, uv->y) - p).length();
    if (d < best) {
      best = d;
      foot = uv;
    }
  };
  consider(surface.project(p));
  if (last) consider(surface.project_hint(p, last));
  last = foot;
  return best;
}

// Every triangle's centroid lies within 1.5 x the chordal tolerance of its face's exact surface,
// at the coarsest, the middle and the finest quality, and finer qualities make more triangles.
TEST(CorpusMeshes, CentroidsStayWithinTheChordalTolerance) {
  const char* files[] = {
      "step/screw.step",         "step/pr1sy.stp",           "step/bug24283_spheres.stp",
      "step/trj6_pm4-ec-203.stp", "step/as1_motor.step",     "step/bug29241.stp",
      "step/trj10_ap209-td.stp", "step/trj12_gd1-id-214.stp", "step/tr8_bv1_tc.stp",
      "step/trj2_io1-ug-203.stp", "step/trj6_b1-ec-214.stp", "step/M6-1x12-countersunk-screw.step",
  };
  double worst_anywhere = 0;
  for (const char* file : files) {
    SCOPED_TRACE(file);
    auto doc = open(corpus(file));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    std::set<const orvalinth_brep::TrimmedBrep*> seen;
    for (const auto& n : doc->nodes) {
      auto body = orvalinth_brep::brep_of(*doc, n.index);
      if (!body || !seen.insert(body.get()).second) continue;
      const auto* box = doc->geometry->get_bounds(n.index);
      if (box == nullptr) continue;
      const double size = box->largest_extent();
      if (!(size > 0)) continue;
      std::size_t last_count = 0;
      for (const float quality : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(cat({"quality ", std::to_string(quality)}));
        const double tol = orvalinth_brep::trimmed::curvature_tolerance(quality, size);
        const auto meshed = orvalinth_brep::trimmed_brep::mesh_faces_reporting_uv(*body, false, 3, tol, 0);
        const Mesh& mesh = meshed.mesh;
        std::size_t t = 0;
        double worst = 0;
        for (std::size_t f = 0; f < body->faces.size() && f < meshed.face_triangles.size(); ++f) {
          const auto& face = body->faces[f];
          std::optional<orvalinth::math::Vec2> last;
          for (std::uint32_t k = 0; k < meshed.face_triangles[f]; ++k, ++t) {
            if (!face.surface || !body->surfaces[*face.surface]) continue;
            const auto& surface = *body->surfaces[*face.surface];
            const auto [a, b, c] = mesh.triangle(t);
            const orvalinth::math::Vec3 centroid = (a + b + c) * (1.0 / 3.0);
            // The corners are points of the surface too (edge points and fill stations), so the
            // nearest of them also bounds the distance from above: it is what holds on the two
            // sliver faces of trj6_b1, which are filled in space between their edges and whose
            // folded surface no projection start reaches.
            const double corner = std::fmin(centroid.distance(a), std::fmin(centroid.distance(b), centroid.distance(c)));
            worst = std::fmax(worst, std::fmin(distance_to(surface, centroid, last), corner) / tol);
          }
        }
        EXPECT_EQ(t, mesh.indices.size() / 3);
        EXPECT_LE(worst, 1.5) << "body at node " << n.index;
        EXPECT_GE(mesh.indices.size() / 3, last_count);
        last_count = mesh.indices.size() / 3;
        worst_anywhere = std::fmax(worst_anywhere, worst);
        std::printf("%s node %llu q=%.1f: %zu triangles, worst centroid %.3f x tolerance\n", file,
                    static_cast<unsigned long long>(n.index), quality, mesh.indices.size() / 3, worst);
      }
    }
  }
  std::printf("worst centroid distance over every body: %.3f x tolerance\n", worst_anywhere);
}

}  // namespace

namespace {

using orvalinth::math::Aabb;
using orvalinth::math::Vec3;

// The box of the stored edge points of the given trims; empty when they have none.
std::optional<Aabb> edge_box(const orvalinth_brep::TrimmedBrep& body, const std::vector<std::uint64_t>& trims) {
  std::optional<Aabb> box;
  for (const auto t : trims) {
    if (t >= body.trims.size() || !body.trims[t].points || *body.trims[t].points >= body.edge_points.size()) continue;
    for (const Vec3& p : body.edge_points[*body.trims[t].points]) {
      if (!box) box = Aabb::of_point(p);
      box->add(p);
    }
  }
  return box;
}

// How far p lies outside the box (0 inside).
double outside(const Aabb& box, const Vec3& p) {
  return std::max({box.min.x - p.x, p.x - box.max.x, box.min.y - p.y, p.y - box.max.y, box.min.z - p.z,
                   p.z - box.max.z, 0.0});
}

// Every triangle of every body lies within the box of the body's edge points, grown by the
// chordal tolerance. A face may bulge past its edges (a dome over a circle): its vertices may
// instead lie within its own edges' box grown by half that box's diagonal. Faces bounded by no
// edge extent (a whole sphere) are passed over. Where faces are left out, the document says so.
TEST(CorpusMeshes, BodiesStayWithinTheBoxOfTheirEdges) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(ORVALINTH_CORPUS_DIR) / "step"))
    // The single bound of bug28414's torus face runs so that its material is the torus but a
    // small disk, which reaches far past the bound's box (see the test below): passed over. So is
    // bug32314, one of whose faces lost its only bound with the damaged text and spans its
    // cylinder's own extent.
    if (e.is_regular_file() && e.path().filename() != "bug28414_bug_toroidal_surface.stp" &&
        e.path().filename() != "bug32314_corrupted.stp")
      files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    auto doc = open(slurp(file));
    if (!doc) continue;  // the damaged files of the corpus
    std::set<const orvalinth_brep::TrimmedBrep*> seen;
    for (const auto& n : doc->nodes) {
      auto body = orvalinth_brep::brep_of(*doc, n.index);
      if (!body || !seen.insert(body.get()).second) continue;
      std::vector<std::uint64_t> all_trims(body->trims.size());
      for (std::uint64_t t = 0; t < all_trims.size(); ++t) all_trims[t] = t;
      const auto edges = edge_box(*body, all_trims);
      if (!edges || !(edges->largest_extent() > 0)) continue;
      for (const float quality : {0.0f, 0.5f}) {
        SCOPED_TRACE(cat({"node ", std::to_string(n.index), " quality ", std::to_string(quality)}));
        const double tol = orvalinth_brep::trimmed::curvature_tolerance(quality, edges->largest_extent());
        const auto meshed = orvalinth_brep::trimmed_brep::mesh_faces_reporting_uv(*body, false, 3, tol, 0);
        std::size_t t = 0;
        for (std::size_t f = 0; f < body->faces.size() && f < meshed.face_triangles.size(); ++f) {
          std::vector<std::uint64_t> face_trims;
          for (const auto l : body->faces[f].loops)
            if (l < body->loops.size())
              face_trims.insert(face_trims.end(), body->loops[l].trims.begin(), body->loops[l].trims.end());
          const auto own = edge_box(*body, face_trims);
          const std::size_t first = t;
          t += meshed.face_triangles[f];
          if (!own || !(own->diagonal() > 0)) continue;
          double worst = 0;
          for (std::size_t k = first; k < t; ++k) {
            const auto [a, b, c] = meshed.mesh.triangle(k);
            for (const Vec3& p : {a, b, c})
              worst = std::max(worst, std::min(outside(*edges, p), outside(*own, p) - own->diagonal() / 2));
          }
          EXPECT_LE(worst, tol) << "face " << f << " reaches " << worst << " past the edges (tolerance " << tol << ")";
        }
      }
    }
    const auto* g = dynamic_cast<const orvalinth_step_ap::reader::StepGeometry*>(doc->geometry.get());
    ASSERT_NE(g, nullptr);
    for (const auto& n : doc->nodes) (void)doc->geometry->get_mesh(n.index);
    if (g->trouble().empty_faces.load() > g->trouble().regionless_faces.load()) {
      bool noted = false;
      for (const auto& d : doc->geometry->diagnostics()) noted = noted || d.find("got no triangles") != std::string::npos;
      EXPECT_TRUE(noted);
    }
  }
}

// bug28414's torus face has one bound, a small loop round a disk. Its edge senses, the bound's
// orientation flag and the face sense together say which side is the face: as written, the loop
// turns clockwise seen from the face's side, so the face is the torus but the disk; flipping the
// flag or the face sense gives the disk alone, flipping both gives the torus again. A peer reading
// the raw orientation agrees (area 3593.35 or 157.101 over these boxes); its shape healer alone
// turns a lone hole into the disk, whatever the orientation.
TEST(CorpusMeshes, ALoneBoundOnATorusKeepsTheSideItsOrientationSays) {
  const std::string original = corpus("step/bug28414_bug_toroidal_surface.stp");
  const std::string bound_line = "#749 = FACE_BOUND( '', #1335, .T. );";
  const std::string face_line = "#329 = ADVANCED_FACE( '', ( #749 ), #750, .T. );";
  ASSERT_NE(original.find(bound_line), std::string::npos);
  ASSERT_NE(original.find(face_line), std::string::npos);
  auto flipped = [](std::string text, const std::string& line) {
    std::string to = line;
    to.replace(to.rfind(".T."), 3, ".F.");
    text.replace(text.find(line), line.size(), to);
    return text;
  };
  struct Side {
    double area;
    Aabb box;
  };
  const Side torus_but_disk{3593.35, {{-35, -24, 114.293}, {-25, 24, 161}}};
  const Side disk{157.101, {{-34.8412, -7.77154, 113}, {-25.1588, 7.77154, 116.75}}};
  const struct {
    const char* name;
    std::string text;
    const Side* side;
  } cases[] = {
      {"as written", original, &torus_but_disk},
      {"bound flipped", flipped(original, bound_line), &disk},
      {"face flipped", flipped(original, face_line), &disk},
      {"both flipped", flipped(flipped(original, bound_line), face_line), &torus_but_disk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = open(c.text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    const auto f = figures_of(*doc);
    ASSERT_EQ(f.bodies, 1u);
    EXPECT_NEAR(f.area, c.side->area, 0.01 * c.side->area);
    const Aabb* box = nullptr;
    for (const auto& n : doc->nodes)
      if (n.has_geometry && box == nullptr) box = doc->geometry->get_bounds(n.index);
    ASSERT_NE(box, nullptr);
    std::printf("%s: area %.6g, box %s\n", c.name, f.area, orvalinth::math::debug(*box).c_str());
    const double slack = 0.1;
    EXPECT_NEAR(box->min.y, c.side->box.min.y, slack);
    EXPECT_NEAR(box->max.y, c.side->box.max.y, slack);
    EXPECT_NEAR(box->min.z, c.side->box.min.z, slack);
    EXPECT_NEAR(box->max.z, c.side->box.max.z, slack);
    EXPECT_NEAR(box->min.x, c.side->box.min.x, slack);
    EXPECT_NEAR(box->max.x, c.side->box.max.x, slack);
  }
}

// bug32314's text is damaged in a dozen places (type names broken, a line of prose, lists cut
// short). The damaged instances are dropped with a note and the rest read: the eleven solids a
// peer reads from it (five of 193,714 mm3 and six of 2,581,370 mm3 by its exact figures) come out
// closed at their volume, and the product whose shape lost instances stays an open body.
TEST(CorpusMeshes, DamagedTextKeepsTheSolidsAroundIt) {
  auto doc = open(corpus("step/bug32314_corrupted.stp"));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  std::string note;
  for (const auto& d : doc->diagnostics)
    if (d.find("malformed instance") != std::string::npos) note = d;
  EXPECT_NE(note.find("skipped"), std::string::npos) << note;
  std::map<const Mesh*, double> volumes;  // closed meshes by their volume
  std::size_t open_bodies = 0;
  std::set<const Mesh*> seen;
  for (const auto& n : doc->nodes) {
    if (!n.has_geometry) continue;
    const Mesh* mesh = doc->geometry->get_mesh(n.index);
    if (mesh == nullptr || mesh->indices.empty() || !seen.insert(mesh).second) continue;
    const auto* box = doc->geometry->get_bounds(n.index);
    ASSERT_NE(box, nullptr);
    const double extent = std::max({box->max.x - box->min.x, box->max.y - box->min.y, box->max.z - box->min.z});
    const auto closure = orvalinth_test::closure_of(*mesh, extent);
    if (closure.unpaired != 0) {
      ++open_bodies;
      continue;
    }
    volumes[mesh] = closure.volume;
  }
  EXPECT_EQ(open_bodies, 1u);
  int small = 0, large = 0;
  for (const auto& [mesh, volume] : volumes) {
    if (std::abs(volume - 193714) < 0.01 * 193714) ++small;
    else if (std::abs(volume - 2.58137e6) < 0.01 * 2.58137e6) ++large;
    else ADD_FAILURE() << "a solid of volume " << volume;
  }
  EXPECT_EQ(small, 5);
  EXPECT_EQ(large, 6);
}

// The folded patch of trj6_b1: the body's box in the document is that of its edges (z within
// +-28.5), not that of a fill bridging across the fold. Its two sliver faces (lenses 2 mm long and
// 0.04 mm wide whose parameters cross the fold) cannot be filled on the surface; they are filled
// in space between the edge points their neighbours drew, so every face gets triangles, nothing
// is noted as left out, and no edge of the mesh there is left open.
TEST(CorpusMeshes, FoldedPatchStaysWithinItsBody) {
  auto doc = open(corpus("step/trj6_b1-ec-214.stp"));
  ASSERT_TRUE(doc.has_value());
  const Mesh* mesh = doc->geometry->get_mesh(0);
  ASSERT_NE(mesh, nullptr);
  const auto* box = doc->geometry->get_bounds(0);
  ASSERT_NE(box, nullptr);
  std::printf("trj6_b1 body box %s\n", orvalinth::math::debug(*box).c_str());
  for (const auto& d : doc->geometry->diagnostics()) std::printf("note: %s\n", d.c_str());
  EXPECT_LT(box->max.z, 29.0);
  EXPECT_GT(box->min.z, -29.0);
  const auto* g = dynamic_cast<const orvalinth_step_ap::reader::StepGeometry*>(doc->geometry.get());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->trouble().empty_faces.load(), 0u);
  for (const auto& d : doc->geometry->diagnostics()) EXPECT_EQ(d.find("got no triangles"), std::string::npos) << d;
  // Sides used by one triangle only, by position, near the two lenses (x within 7..10 either
  // side, y within -129..-126, z at -5).
  std::map<std::pair<std::array<double, 3>, std::array<double, 3>>, int> uses;
  const auto at = [&](std::uint32_t i) {
    const auto& p = mesh->positions[i];
    return std::array<double, 3>{p.x, p.y, p.z};
  };
  for (std::size_t t = 0; t + 2 < mesh->indices.size(); t += 3)
    for (int k = 0; k < 3; ++k) {
      auto a = at(mesh->indices[t + k]), b = at(mesh->indices[t + (k + 1) % 3]);
      if (b < a) std::swap(a, b);
      if (a != b) ++uses[{a, b}];
    }
  std::size_t open_near_lenses = 0;
  for (const auto& [side, count] : uses) {
    const auto& p = side.first;
    const bool near = std::abs(std::abs(p[0]) - 8.5) < 1.5 && p[1] > -129 && p[1] < -126 && std::abs(p[2] + 5) < 0.5;
    if (near && count == 1) ++open_near_lenses;
  }
  EXPECT_EQ(open_near_lenses, 0u);
}

}  // namespace

namespace {

// A body placed many times is meshed once: every node that places it hands out the same mesh
// and the same edge lines (its transform places them), and a node that lets go of its mesh leaves the
// others theirs. pm4's bearing holds one sphere placed eighteen times.
TEST(CorpusMeshes, NodesPlacingOneBodyShareItsMesh) {
  auto doc = open(corpus("step/trj6_pm4-ec-203.stp"));
  ASSERT_TRUE(doc.has_value());
  std::map<std::string, std::vector<orvalinth::NodeIndex>> by_item;
  for (const auto& n : doc->nodes)
    if (n.has_geometry) by_item[n.id].push_back(n.index);
  std::size_t largest = 0;
  for (const auto& [item, nodes] : by_item) {
    if (nodes.size() < 2) continue;
    SCOPED_TRACE(item);
    largest = std::max(largest, nodes.size());
    const Mesh* mesh = doc->geometry->get_mesh(nodes[0]);
    ASSERT_NE(mesh, nullptr);
    std::set<std::vector<double>> origins;
    for (orvalinth::NodeIndex node : nodes) {
      EXPECT_EQ(doc->geometry->get_mesh(node), mesh);
      const auto* pieces = doc->geometry->get_edges_as_beziers(node);
      ASSERT_NE(pieces, nullptr);
      EXPECT_TRUE(same_bytes(*pieces, *doc->geometry->get_edges_as_beziers(nodes[0])));
      EXPECT_EQ(doc->geometry->get_edges_as_polylines(node), doc->geometry->get_edges_as_polylines(nodes[0]));
      const auto& o = doc->nodes[node].transform.origin;
      origins.insert({o.x, o.y, o.z});
    }
    EXPECT_EQ(origins.size(), nodes.size());  // each placement somewhere else
    const std::vector<orvalinth::math::Vec3> positions = mesh->positions;
    doc->geometry->forget_mesh(nodes[0]);
    EXPECT_FALSE(doc->geometry->is_meshed(nodes[0]));
    ASSERT_EQ(doc->geometry->get_mesh(nodes[1]), mesh);
    EXPECT_TRUE(same_bytes(mesh->positions, positions));
    EXPECT_EQ(doc->geometry->get_mesh(nodes[0]), mesh);
  }
  EXPECT_EQ(largest, 18u);
}

// A body's isocurves are drawn apart from its mesh, when first asked for: asked before the mesh
// or after it, every node gets the same isocurves and the same mesh, and the isocurves are those
// drawn beside the mesh in one go.
TEST(CorpusMeshes, IsocurvesAskedBeforeOrAfterTheMeshAgree) {
  for (const char* file : {"step/screw.step", "step/pr1sy.stp"}) {
    SCOPED_TRACE(file);
    const std::string text = corpus(file);
    auto curves_first = open(text);
    auto mesh_first = open(text);
    ASSERT_TRUE(curves_first.has_value() && mesh_first.has_value());
    auto model = orvalinth_step::StepModel::parse_bytes(text);
    ASSERT_TRUE(model.has_value() && model->bind(registry()).has_value());
    std::size_t drawn = 0;
    for (const auto& n : curves_first->nodes) {
      if (!n.has_geometry) continue;
      ASSERT_EQ(n.id.front(), '#');
      const auto together = orvalinth_step_ap::geometry::tessellate_item_reporting_colored(
          *model, std::stoull(n.id.substr(1)), orvalinth_step_ap::reader::ItemMeshSettings{}, {}, false, std::nullopt);
      const auto* early = curves_first->geometry->get_isocurves_as_beziers(n.index);
      ASSERT_NE(mesh_first->geometry->get_mesh(n.index), nullptr);
      const auto* late = mesh_first->geometry->get_isocurves_as_beziers(n.index);
      ASSERT_TRUE(early != nullptr && late != nullptr);
      EXPECT_TRUE(same_bytes(*early, *late));
      EXPECT_TRUE(same_bytes(*early, together.isocurves));
      drawn += early->size();
      const Mesh* a = curves_first->geometry->get_mesh(n.index);
      const Mesh* b = mesh_first->geometry->get_mesh(n.index);
      ASSERT_TRUE(a != nullptr && b != nullptr);
      EXPECT_TRUE(same_bytes(a->positions, b->positions) && same_bytes(a->indices, b->indices));
    }
    EXPECT_GT(drawn, 0u);
  }
}

}  // namespace
