// The body mesher on exact bodies built in code: closed meshes of the right size and shape,
// counts per face, orientation, and the entry points' arguments.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "brep_fixtures.hpp"
#include "orvalinth/fault.hpp"
#include "orvalinth_brep/fill_pole.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_test/mesh_checks.hpp"
#include "orvalinth_brep/pinch.hpp"
#include "orvalinth_brep/ring_weld.hpp"
#include "orvalinth_brep/simple_fill.hpp"
#include "orvalinth_test/numbers.hpp"

namespace {

using namespace brep_fixtures;
namespace tb = orvalinth_brep::trimmed_brep;
using orvalinth::mesh::Mesh;
using orvalinth_test::area_of;

struct Meshed {
  tb::FaceMesh result;
  Mesh welded;
};

Meshed mesh_at(const TrimmedBrep& body, float quality) {
  const double size = body.extent();
  const double tol = orvalinth_brep::trimmed::curvature_tolerance(quality, size);
  const double ceiling = orvalinth_brep::trimmed::edge_ceiling(quality, size);
  Meshed m{tb::mesh_faces_reporting_uv(body, false, 3, tol, ceiling), {}};
  m.welded = m.result.mesh;
  m.welded.weld_positions(1e-9 * size);
  return m;
}

struct Primitive {
  const char* name;
  TrimmedBrep (*build)();
  double area;
  double volume;
};

// The body with its boundary given by parameter curves alone.
TrimmedBrep pcurves_only(TrimmedBrep body) {
  for (LoopTrim& t : body.trims) {
    t.points.reset();
    t.curve.reset();
  }
  body.edge_points.clear();
  body.edge_curves.clear();
  return body;
}

TrimmedBrep unit_box() { return box(2.0); }
TrimmedBrep cyl() { return cylinder(1.0, 2.0, false); }
TrimmedBrep ball() { return sphere(1.5); }
TrimmedBrep ring() { return pcurves_only(torus(3.0, 1.0)); }

const Primitive primitives[] = {
    {"box", unit_box, 24.0, 8.0},
    {"cylinder", cyl, 2 * pi * 1.0 * 2.0 + 2 * pi, pi * 2.0},
    {"sphere", ball, 4 * pi * 1.5 * 1.5, 4.0 / 3.0 * pi * 1.5 * 1.5 * 1.5},
    {"torus", ring, 4 * pi * pi * 3.0 * 1.0, 2 * pi * pi * 3.0 * 1.0},
};

TEST(BodyMesher, PrimitivesAreClosedWithTheirExactAreaAndVolume) {
  for (const Primitive& p : primitives)
    for (const auto& [quality, limit] : {std::pair{0.5f, 0.01}, std::pair{1.0f, 0.002}}) {
      SCOPED_TRACE(std::string(p.name) + " at quality " + std::to_string(quality));
      const TrimmedBrep body = p.build();
      const Meshed m = mesh_at(body, quality);
      EXPECT_EQ(m.welded.unpaired_edge_count(), 0u);
      ASSERT_EQ(m.result.face_triangles.size(), body.faces.size());
      for (std::uint32_t n : m.result.face_triangles) EXPECT_GT(n, 0u);
      EXPECT_EQ(m.result.refused_pieces, 0u);
      const double volume = m.result.mesh.signed_volume();
      EXPECT_GT(volume, 0);
      EXPECT_NEAR(volume, p.volume, limit * p.volume);
      EXPECT_NEAR(area_of(m.result.mesh), p.area, limit * p.area);
    }
}

}  // namespace

namespace {

std::vector<std::vector<int>> inward_cube_faces() {
  auto faces = cube_faces();
  for (auto& f : faces) std::reverse(f.begin(), f.end());
  return faces;
}

double tol_for(const TrimmedBrep& body, float quality) {
  return orvalinth_brep::trimmed::curvature_tolerance(quality, body.extent());
}

TEST(BodyMesher, EmptyBodyGivesNothing) {
  const TrimmedBrep body;
  const tb::EdgeMesh m = tb::mesh_with_edge_ids_reporting_uv(body, false, 3, 0.01, 0);
  EXPECT_TRUE(m.mesh.positions.empty());
  EXPECT_TRUE(m.mesh.indices.empty());
  EXPECT_TRUE(m.face_triangles.empty());
  EXPECT_EQ(m.refused_pieces, 0u);
  EXPECT_TRUE(m.edge_lines.empty());
  EXPECT_TRUE(m.edge_keys.empty());
}

// The work figure counts a B-spline face as the polynomial patches it is made of: the corpus
// screw's thread faces (degree 13 by 1 over 98 by 2 points) against a single patch, a net too
// small for its degree (no patch: a plain face) and counts far beyond any file's, which saturate.
TEST(BodyMesher, WorkFigureCountsPolynomialPatches) {
  struct Case {
    std::uint64_t du, dv, nu, nv, work;
  };
  constexpr std::uint64_t most = std::uint64_t{1} << 24;
  for (const Case& c : {Case{13, 1, 98, 2, 85}, Case{8, 1, 9, 2, 1}, Case{3, 3, 12, 12, 81}, Case{0, 0, 0, 0, 1},
                        Case{3, 3, 3, 10, 1}, Case{1, 1, ~std::uint64_t{0}, ~std::uint64_t{0}, most * most}}) {
    SCOPED_TRACE(testing::Message() << c.du << "x" << c.dv << " over " << c.nu << "x" << c.nv);
    EXPECT_EQ(tb::face_work(c.du, c.dv, c.nu, c.nv), c.work);
  }
}

TEST(BodyMesher, FaceWithoutSurfaceKeepsItsPlaceWithNoTriangles) {
  for (const bool past_the_end : {false, true}) {
    SCOPED_TRACE(past_the_end ? "surface index past the end" : "no surface");
    TrimmedBrep body = box(1.0);
    if (past_the_end)
      body.faces[2].surface = 999;
    else
      body.faces[2].surface.reset();
    const tb::FaceMesh m = tb::mesh_faces_reporting_uv(body, false, 3, 0.01, 0);
    ASSERT_EQ(m.face_triangles.size(), 6u);
    EXPECT_EQ(m.face_triangles[2], 0u);
    std::size_t total = 0;
    for (std::size_t k = 0; k < 6; ++k) {
      if (k != 2) {
        EXPECT_GT(m.face_triangles[k], 0u) << "face " << k;
      }
      total += m.face_triangles[k];
    }
    EXPECT_EQ(total * 3, m.mesh.indices.size());
    EXPECT_EQ(tb::faces_left_out(m.face_triangles), 1u);
    EXPECT_EQ(tb::left_out_note("Part 7", m.face_triangles), "Part 7: 1 face of 6 left without triangles");
  }
}

// A tolerance that is not a number, or a body more than 1e12 tolerances across, leaves every
// face without triangles (and the readers' note names them) rather than meshing without end.
TEST(BodyMesher, BodiesBeyondTheirToleranceAreLeftOut) {
  const TrimmedBrep body = box(1.0);
  const struct {
    const char* what;
    double tolerance;
    bool meshed;
  } cases[] = {
      {"ordinary", 0.01, true},
      {"1e11 across", 1e-11, true},
      {"1e13 across", 1e-13, false},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), false},
      {"infinite", std::numeric_limits<double>::infinity(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const tb::FaceMesh m = tb::mesh_faces_reporting_uv(body, false, 3, c.tolerance, 0);
    ASSERT_EQ(m.face_triangles.size(), 6u);
    EXPECT_EQ(tb::faces_left_out(m.face_triangles), c.meshed ? 0u : 6u);
    EXPECT_EQ(m.mesh.indices.empty(), !c.meshed);
  }
}

// The leaks of a closed solid's mesh: none for a closed mesh; a mesh with a face taken away (its
// triangles dropped) shows open edges, one with a face twice shows folded ones; a body left with
// faces out, or one that is not a closed solid, gets no count (other notes cover those).
TEST(BodyMesher, ClosedSolidLeaksCountOpenAndFoldedEdges) {
  const TrimmedBrep body = box(1.0);
  const tb::FaceMesh m = tb::mesh_faces_reporting_uv(body, false, 3, 0.01, 0);
  ASSERT_EQ(tb::faces_left_out(m.face_triangles), 0u);
  EXPECT_FALSE(tb::closed_solid_leaks(body, m.mesh, m.face_triangles));
  Mesh open = m.mesh;
  open.indices.resize(open.indices.size() - 3);
  const auto leaks = tb::closed_solid_leaks(body, open, m.face_triangles);
  ASSERT_TRUE(leaks);
  EXPECT_EQ(*leaks, (tb::MeshLeaks{3, 0}));
  EXPECT_EQ(tb::leaks_text(*leaks),
            "3 open and 0 folded mesh edges, though its body is a closed solid and every face got triangles");
  Mesh folded = m.mesh;
  folded.indices.insert(folded.indices.end(), m.mesh.indices.begin(), m.mesh.indices.begin() + 3);
  const auto twice = tb::closed_solid_leaks(body, folded, m.face_triangles);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->folded, 3u);
  std::vector<std::uint32_t> one_out = m.face_triangles;
  one_out[0] = 0;
  EXPECT_FALSE(tb::closed_solid_leaks(body, open, one_out));
  TrimmedBrep sheet = body;
  sheet.faces.pop_back();
  EXPECT_FALSE(tb::closed_solid_leaks(sheet, open, std::vector<std::uint32_t>(5, 2)));
}

// Leaks in meshes with an even number of triangles, where every side may seem to have a partner:
// two triangles taken away, one turned over, one there three times.
TEST(BodyMesher, ClosedSolidLeaksSeeThroughEvenCounts) {
  const TrimmedBrep body = box(1.0);
  const tb::FaceMesh m = tb::mesh_faces_reporting_uv(body, false, 3, 0.01, 0);
  ASSERT_EQ(m.mesh.indices.size() % 6, 0u);
  EXPECT_EQ(tb::mesh_with_edge_ids_reporting_uv(body, false, 3, 0.01, 0).extent, body.extent());
  struct LeakCase {
    const char* what;
    std::function<void(std::vector<std::uint32_t>&)> change;
    std::size_t open, folded;  // SIZE_MAX: some
  };
  const std::size_t some = SIZE_MAX;
  const LeakCase cases[] = {
      {"two triangles taken away", [](auto& ix) { ix.resize(ix.size() - 6); }, some, 0},
      {"one triangle turned over", [](auto& ix) { std::swap(ix[0], ix[1]); }, 3, 3},
      {"one triangle there three times",
       [](auto& ix) {
         const std::vector<std::uint32_t> first(ix.begin(), ix.begin() + 3);
         for (int k = 0; k < 2; ++k) ix.insert(ix.end(), first.begin(), first.end());
       },
       0, 3},
  };
  // The positions of the same bits, as the mesher hands them on with its mesh.
  const std::vector<std::uint32_t> same = orvalinth_brep::pole::first_at_same_bits(m.mesh.positions);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Mesh changed = m.mesh;
    c.change(changed.indices);
    ASSERT_EQ(changed.indices.size() % 6, 0u);
    const auto leaks = tb::closed_solid_leaks(body, changed, m.face_triangles);
    ASSERT_TRUE(leaks);
    EXPECT_EQ(tb::closed_solid_leaks(body, changed, m.face_triangles, body.extent()), leaks);
    EXPECT_EQ(tb::closed_solid_leaks(body, changed, m.face_triangles, body.extent(), same), leaks);
    if (c.open == some) {
      EXPECT_GT(leaks->open + leaks->folded, 0u);
    } else {
      EXPECT_EQ(leaks->open, c.open);
    }
    if (c.folded != some) {
      EXPECT_EQ(leaks->folded, c.folded);
    }
  }
}

// The mesher hands on which positions share their bits, and the leak check reads a mesh closed
// by them without welding it. Positions that miss their partners by a hair (well under the
// weld's reach, 1e-9 of the body's size) are still closed by the weld, whether or not the list
// is given; a list that does not fit the positions is not read; a body that is not a closed
// solid gets no count either way.
TEST(BodyMesher, ClosedSolidLeaksReadPositionsOfTheSameBits) {
  const TrimmedBrep body = box(1.0);
  const tb::EdgeMesh e = tb::mesh_with_edge_ids_reporting_uv(body, false, 3, 0.01, 0);
  ASSERT_EQ(tb::faces_left_out(e.face_triangles), 0u);
  EXPECT_EQ(e.same_bits, orvalinth_brep::pole::first_at_same_bits(e.mesh.positions));
  EXPECT_FALSE(tb::closed_solid_leaks(body, e.mesh, e.face_triangles, e.extent, e.same_bits));

  // Every position a face shares with another, nudged on that face alone by 1e-12.
  Mesh nudged = e.mesh;
  std::size_t moved = 0;
  for (std::size_t i = 0; i < nudged.positions.size(); ++i)
    if (e.same_bits[i] != i) {
      nudged.positions[i].x += 1e-12;
      ++moved;
    }
  ASSERT_GT(moved, 0u);
  const std::vector<std::uint32_t> nudged_same = orvalinth_brep::pole::first_at_same_bits(nudged.positions);
  EXPECT_FALSE(tb::closed_solid_leaks(body, nudged, e.face_triangles, e.extent, nudged_same));
  EXPECT_FALSE(tb::closed_solid_leaks(body, nudged, e.face_triangles, e.extent));

  Mesh open = e.mesh;
  open.indices.resize(open.indices.size() - 3);
  const std::vector<std::uint32_t> too_short(e.same_bits.begin(), e.same_bits.end() - 1);
  EXPECT_EQ(tb::closed_solid_leaks(body, open, e.face_triangles, e.extent, e.same_bits), (tb::MeshLeaks{3, 0}));
  EXPECT_EQ(tb::closed_solid_leaks(body, open, e.face_triangles, e.extent, too_short), (tb::MeshLeaks{3, 0}));
  // A body that is not a closed solid gets no count, with the list or without.
  TrimmedBrep sheet = body;
  sheet.faces.pop_back();
  const std::vector<std::uint32_t> five(e.face_triangles.begin(), e.face_triangles.end() - 1);
  EXPECT_FALSE(tb::closed_solid_leaks(sheet, open, five, e.extent, e.same_bits));
  EXPECT_FALSE(tb::closed_solid_leaks(sheet, open, five, e.extent));
}

TEST(BodyMesher, ClosedBodyWoundInwardIsTurnedOutward) {
  const TrimmedBrep outward = box(1.0), inward = polyhedron(cube_vertices(1.0), inward_cube_faces());
  const tb::FaceMesh a = tb::mesh_faces_reporting_uv(outward, false, 3, 0.01, 0);
  const tb::FaceMesh b = tb::mesh_faces_reporting_uv(inward, false, 3, 0.01, 0);
  EXPECT_NEAR(a.mesh.signed_volume(), 1.0, 1e-9);
  EXPECT_NEAR(b.mesh.signed_volume(), 1.0, 1e-9);
  EXPECT_EQ(a.face_triangles, b.face_triangles);
  // The normals were turned with the triangles: every corner normal agrees with its face.
  for (std::size_t t = 0; t < b.mesh.indices.size() / 3; ++t) {
    const auto p = b.mesh.triangle(t);
    const Vec3 g = (p[1] - p[0]).cross(p[2] - p[0]);
    for (int k = 0; k < 3; ++k) EXPECT_GT(g.dot(b.mesh.normals[b.mesh.indices[3 * t + k]]), 0);
  }
}

TEST(BodyMesher, OpenSheetIsNeverTurnedOver) {
  auto faces = inward_cube_faces();
  faces.pop_back();
  const TrimmedBrep sheet = polyhedron(cube_vertices(1.0), faces);
  const tb::FaceMesh m = tb::mesh_faces_reporting_uv(sheet, false, 3, 0.01, 0);
  ASSERT_FALSE(m.mesh.indices.empty());
  EXPECT_LT(m.mesh.signed_volume(), 0);
}

TEST(BodyMesher, TextureCoordinatesFollowTheMode) {
  const TrimmedBrep body = cyl();
  const double tol = tol_for(body, 0.5f);
  for (const std::uint8_t mode : {0, 1, 2, 3}) {
    SCOPED_TRACE(int(mode));
    const tb::FaceMesh m = tb::mesh_faces_reporting_uv(body, false, mode, tol, 0);
    ASSERT_FALSE(m.mesh.indices.empty());
    if (mode == 3) {
      EXPECT_TRUE(m.mesh.uvs.empty());
    } else {
      EXPECT_EQ(m.mesh.uvs.size(), m.mesh.positions.size());
      EXPECT_TRUE(m.mesh.world_uvs);
    }
  }
}

TEST(BodyMesher, EdgeLinesComeWithTheSameMeshAndTheirKeys) {
  const TrimmedBrep body = box(1.0);
  const tb::MeshAndCounts plain = tb::mesh_faces_with(body, false, 0.01, 0);
  const tb::MeshAndEdges edges = tb::mesh_with_edges(body, false, 0.01, 0);
  EXPECT_EQ(plain.mesh, edges.mesh);
  const tb::EdgeMesh keyed = tb::mesh_with_edge_ids_reporting_uv(body, false, 3, 0.01, 0);
  ASSERT_EQ(keyed.edge_lines.size(), 12u);
  ASSERT_EQ(keyed.edge_keys.size(), 12u);
  std::vector<std::uint64_t> keys;
  for (std::size_t k = 0; k < 12; ++k) {
    ASSERT_TRUE(keyed.edge_keys[k].has_value());
    keys.push_back(*keyed.edge_keys[k]);
    // A straight edge of collinear points is thinned to its two ends, each a box corner.
    ASSERT_EQ(keyed.edge_lines[k].size(), 2u);
    EXPECT_NEAR((keyed.edge_lines[k][1] - keyed.edge_lines[k][0]).length(), 1.0, 1e-12);
  }
  std::sort(keys.begin(), keys.end());
  for (std::uint64_t k = 0; k < 12; ++k) EXPECT_EQ(keys[k], k);
}

TEST(BodyMesher, FemSizeMustBeFiniteAndNotNegative) {
  const TrimmedBrep body = box(1.0);
  for (const double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    try {
      (void)tb::fem_raw(body, 0.01, bad);
      ADD_FAILURE() << "no fault";
    } catch (const orvalinth::InternalFault& f) {
      EXPECT_EQ(std::string(f.what()).rfind("max_size must be finite and >= 0, got ", 0), 0u) << f.what();
    }
  }
  EXPECT_FALSE(tb::fem_raw(body, 0.01, -0.0).mesh.indices.empty());
}

TEST(BodyMesher, TrianglesGrowWithQualityAndStayOnTheSurface) {
  const TrimmedBrep body = ball();
  std::size_t last = 0;
  for (const float quality : {0.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(quality);
    const double tol = tol_for(body, quality);
    const tb::FaceMesh m =
        tb::mesh_faces_reporting_uv(body, false, 3, tol, orvalinth_brep::trimmed::edge_ceiling(quality, body.extent()));
    const std::size_t n = m.mesh.indices.size() / 3;
    EXPECT_GT(n, last);
    last = n;
    double worst = 0;
    for (std::size_t t = 0; t < n; ++t) {
      const auto p = m.mesh.triangle(t);
      const Vec3 c = (p[0] + p[1] + p[2]) * (1.0 / 3);
      worst = std::max(worst, std::fabs(c.length() - 1.5));
    }
    EXPECT_LE(worst, 1.5 * tol);
  }
}

TEST(BodyMesher, SameMeshOnEveryRunAndThread) {
  const TrimmedBrep body = ring();
  const double tol = tol_for(body, 0.5f);
  const tb::FaceMesh first = tb::mesh_faces_reporting_uv(body, false, 0, tol, 0);
  std::vector<tb::FaceMesh> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&] { r = tb::mesh_faces_reporting_uv(body, false, 0, tol, 0); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    EXPECT_EQ(r.mesh, first.mesh);
    EXPECT_EQ(r.face_triangles, first.face_triangles);
  }
}

}  // namespace

namespace {

TEST(BodyMesher, FemMeshIsClosedWithEdgesNoLongerThanTheSize) {
  for (const Primitive& p : primitives) {
    SCOPED_TRACE(p.name);
    const TrimmedBrep body = p.build();
    const double size = 0.2 * body.extent();
    tb::FemMesh m = tb::fem_raw(body, tol_for(body, 0.5f), size);
    for (std::uint32_t n : m.face_triangles) EXPECT_GT(n, 0u);
    double longest = 0;
    for (std::size_t t = 0; t < m.mesh.indices.size() / 3; ++t) {
      const auto q = m.mesh.triangle(t);
      for (int k = 0; k < 3; ++k) longest = std::max(longest, (q[(k + 1) % 3] - q[k]).length());
    }
    EXPECT_LE(longest, size);
    Mesh welded = m.mesh;
    welded.weld_positions(1e-9 * body.extent());
    EXPECT_EQ(welded.unpaired_edge_count(), 0u);
    EXPECT_GT(m.mesh.signed_volume(), 0);
    // Every boundary point of a shared edge is tagged with that edge.
    EXPECT_FALSE(m.point_edges.empty());
  }
  // A box corner lies on three edges.
  const tb::FemMesh m = tb::fem_raw(box(1.0), 0.01, 0.3);
  const auto corner = m.point_edges.find(orvalinth_brep::solid::point_key({0, 0, 0}));
  ASSERT_NE(corner, m.point_edges.end());
  EXPECT_EQ(corner->second.size(), 3u);
}

}  // namespace

namespace {

// A unit square face in z = 0 with `holes` tiny triangular inner loops in a row, given by
// parameter lines only.
TrimmedBrep square_with_tiny_loops(int holes) {
  TrimmedBrep b;
  b.oriented = true;
  b.surfaces.push_back(geo::Surface(geo::Plane{geo::Frame{}}));
  const auto loop_of = [&](const std::vector<Vec2>& corners, LoopKind kind) {
    TrimmedLoop loop{{}, kind};
    for (std::size_t i = 0; i < corners.size(); ++i) {
      const Vec2 a = corners[i], c = corners[(i + 1) % corners.size()];
      LoopTrim t;
      t.pcurve = b.pcurves.size();
      b.pcurves.push_back(geo::Curve(geo::Line{{a.x, a.y, 0}, {c.x, c.y, 0}}));
      t.t0 = 0;
      t.t1 = 1;
      loop.trims.push_back(b.trims.size());
      b.trims.push_back(t);
    }
    b.loops.push_back(std::move(loop));
    return b.loops.size() - 1;
  };
  TrimmedFace face{0, {loop_of({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, LoopKind::outer)}, false};
  const int side = static_cast<int>(std::ceil(std::sqrt(holes)));
  const double cell = 0.8 / side, r = 0.2 * cell;
  for (int k = 0; k < holes; ++k) {
    const double x = 0.1 + cell * (k % side + 0.5), y = 0.1 + cell * (k / side + 0.5);
    face.loops.push_back(loop_of({{x, y}, {x, y + r}, {x + r, y}}, LoopKind::inner));
  }
  b.faces.push_back(std::move(face));
  return b;
}

TEST(BodyMesher, HostileBodiesMeshWithoutFault) {
  struct Case {
    const char* name;
    TrimmedBrep (*build)();
  };
  const Case cases[] = {
      {"non-finite control points",
       [] {
         TrimmedBrep b = trimmed_patch();
         auto net = bump_patch();
         std::vector<Vec3> points;
         for (int i = 0; i < 16; ++i) points.push_back({4.0 * (i / 4) / 3, 4.0 * (i % 4) / 3, 0});
         points[5] = {std::nan(""), 0, 0};
         points[10] = {0, std::numeric_limits<double>::infinity(), 0};
         std::vector<double> k{0, 0, 0, 0, 1, 1, 1, 1};
         b.surfaces[0] = geo::Surface(orvalinth::nurbs::surface::NurbsSurface::make(3, 3, 4, 4, points, std::nullopt, k, k));
         return b;
       }},
      {"a loop that never closes",
       [] {
         TrimmedBrep b = box(1.0);
         b.loops[0].trims.pop_back();
         return b;
       }},
      {"a trim index past the end",
       [] {
         TrimmedBrep b = box(1.0);
         b.loops[1].trims.push_back(12345);
         return b;
       }},
      {"a surface index past the end",
       [] {
         TrimmedBrep b = box(1.0);
         b.faces[3].surface = 77;
         return b;
       }},
      {"a hundred thousand tiny loops", [] { return square_with_tiny_loops(100000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrimmedBrep body = c.build();
    const tb::FaceMesh m = tb::mesh_faces_reporting_uv(body, false, 3, 0.01, 0);
    ASSERT_EQ(m.face_triangles.size(), body.faces.size());
    std::size_t total = 0;
    for (std::uint32_t n : m.face_triangles) total += n;
    EXPECT_EQ(total * 3, m.mesh.indices.size());
    for (std::uint32_t i : m.mesh.indices) ASSERT_LT(i, m.mesh.positions.size());
  }
}

}  // namespace

namespace {

namespace solid = orvalinth_brep::solid;

TEST(PieceFinishing, SheetsAreMadeConsistentAndTurnedToTheirNormals) {
  // Two triangles over a unit square in z = 0, the second wound against the first, with normals
  // pointing down: the sheet is made consistent and then turned to face down.
  Mesh piece;
  for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{1, 1, 0}, Vec3{0, 1, 0}}) {
    piece.positions.push_back(p);
    piece.normals.push_back({0, 0, -1});
  }
  piece.indices = {0, 1, 2, 0, 3, 2};
  solid::orient_sheets(piece);
  for (std::size_t t = 0; t < 2; ++t) {
    const auto p = piece.triangle(t);
    EXPECT_LT((p[1] - p[0]).cross(p[2] - p[0]).z, 0) << "triangle " << t;
  }
  Mesh closed = piece;
  closed.normals.assign(4, Vec3{0, 0, 1});
  solid::orient_sheets(closed);
  for (std::size_t t = 0; t < 2; ++t) {
    const auto p = closed.triangle(t);
    EXPECT_GT((p[1] - p[0]).cross(p[2] - p[0]).z, 0) << "triangle " << t;
  }
}

TEST(PieceFinishing, SheetsAreMadeConsistentAcrossTurnedNeighbours) {
  // A 6 x 6 grid of squares in z = 0, two triangles each, wound every which way, with normals up,
  // and a collapsed triangle (a corner repeated) in the middle: a turned triangle's own sides must
  // carry the turn on to its neighbours, so every proper triangle ends up facing up.
  constexpr int n = 6;
  Mesh grid;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      grid.positions.push_back({double(i), double(j), 0});
      grid.normals.push_back({0, 0, 1});
    }
  std::uint32_t state = 12345;
  const auto coin = [&] {
    state = state * 1664525u + 1013904223u;
    return (state >> 16) & 1;
  };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const std::uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      for (std::array<std::uint32_t, 3> t : {std::array{a, b, c}, std::array{a, c, d}}) {
        if (coin()) std::swap(t[1], t[2]);
        grid.indices.insert(grid.indices.end(), t.begin(), t.end());
      }
    }
  grid.indices.insert(grid.indices.end(), {8, 8, 9});
  solid::orient_sheets(grid);
  for (std::size_t t = 0; t + 1 < grid.indices.size() / 3; ++t) {
    const auto p = grid.triangle(t);
    EXPECT_GT((p[1] - p[0]).cross(p[2] - p[0]).z, 0) << "triangle " << t;
  }
}

// The sheets of a piece worked out the plain way: an ordered map from each undirected edge to
// its sides, the same walk (a stack, sides in the order the triangle is wound at the time), the
// same scores. What the fast version must give, bit for bit.
void orient_sheets_plainly(Mesh& piece) {
  auto& ix = piece.indices;
  const std::size_t nt = ix.size() / 3;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::size_t>> sides;  // corners 3t + e
  for (std::size_t c = 0; c < 3 * nt; ++c) {
    const std::uint32_t a = ix[c], b = ix[c - c % 3 + (c + 1) % 3];
    if (a != b) sides[{std::min(a, b), std::max(a, b)}].push_back(c);
  }
  constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> sheet(nt, none);
  std::vector<bool> turned(nt, false);
  std::size_t sheets = 0;
  for (std::size_t t = 0; t < nt; ++t) {
    if (sheet[t] != none) continue;
    sheet[t] = sheets++;
    std::vector<std::size_t> stack{t};
    while (!stack.empty()) {
      const std::size_t x = stack.back();
      stack.pop_back();
      for (std::size_t e = 0; e < 3; ++e) {
        const std::uint32_t a = ix[3 * x + e], b = ix[3 * x + (e + 1) % 3];
        if (a == b) continue;
        const auto& run = sides.at({std::min(a, b), std::max(a, b)});
        if (run.size() != 2) continue;
        const std::size_t mine = 3 * x + (turned[x] ? 2 - e : e);
        const std::size_t other = run[0] == mine ? run[1] : run[0];
        const std::size_t y = other / 3;
        if (sheet[y] != none) continue;
        if ((ix[other] < ix[3 * y + (other + 1) % 3]) == (a < b)) {
          std::swap(ix[3 * y + 1], ix[3 * y + 2]);
          turned[y] = true;
        }
        sheet[y] = sheet[x];
        stack.push_back(y);
      }
    }
  }
  std::vector<double> cos_sum(sheets, 0), dot_sum(sheets, 0);
  std::vector<std::size_t> scored(sheets, 0);
  const auto& p = piece.positions;
  const auto& n = piece.normals;
  std::vector<Vec3> g(nt);
  double largest = 0;
  for (std::size_t t = 0; t < nt; ++t) {
    g[t] = (p[ix[3 * t + 1]] - p[ix[3 * t]]).cross(p[ix[3 * t + 2]] - p[ix[3 * t]]);
    largest = std::fmax(largest, g[t].length());
  }
  for (std::size_t t = 0; t < nt; ++t) {
    const Vec3 m = n[ix[3 * t]] + n[ix[3 * t + 1]] + n[ix[3 * t + 2]];
    const double lg = g[t].length(), lm = m.length();
    if (!(lg > 1e-9 * largest) || lm == 0) continue;
    cos_sum[sheet[t]] += g[t].dot(m) / (lg * lm);
    dot_sum[sheet[t]] += g[t].dot(m);
    scored[sheet[t]] += 1;
  }
  for (std::size_t t = 0; t < nt; ++t) {
    const std::size_t k = sheet[t];
    const double mean = scored[k] > 0 ? cos_sum[k] / static_cast<double>(scored[k]) : 0;
    const bool turn = scored[k] > 0 && mean <= -0.1 ? true : scored[k] > 0 && mean >= 0.1 ? false : dot_sum[k] < 0;
    if (turn) std::swap(ix[3 * t], ix[3 * t + 1]);
  }
}

TEST(PieceFinishing, SheetsComeOutAsThePlainWalkGivesThem) {
  // Tangled pieces over few vertices: edges of one, two and many sides, collapsed triangles,
  // repeated triangles, windings every which way, a fan of forty triangles round one vertex (so
  // that a vertex's sides outnumber the short sort), normals pointing anywhere.
  std::uint32_t state = 2024;
  const auto next = [&](std::uint32_t below) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % below;
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Mesh piece;
    const std::uint32_t vertices = 4 + next(40);
    for (std::uint32_t v = 0; v < vertices; ++v) {
      const auto coordinate = [&] { return static_cast<double>(next(2001)) / 1000.0 - 1.0; };
      piece.positions.push_back({coordinate(), coordinate(), coordinate()});
      piece.normals.push_back({coordinate(), coordinate(), coordinate()});
    }
    const std::uint32_t triangles = 1 + next(120);
    for (std::uint32_t t = 0; t < triangles; ++t) {
      if (round % 3 == 0 && t < 40) {
        piece.indices.insert(piece.indices.end(), {0, 1 + t % (vertices - 1), 1 + (t + 1) % (vertices - 1)});
        if (next(2)) std::swap(piece.indices[piece.indices.size() - 1], piece.indices[piece.indices.size() - 2]);
        continue;
      }
      piece.indices.insert(piece.indices.end(), {next(vertices), next(vertices), next(vertices)});
    }
    Mesh plain = piece;
    orient_sheets_plainly(plain);
    solid::orient_sheets(piece);
    ASSERT_EQ(piece.indices, plain.indices);
  }
  // A corner past the positions: the sheet is still made consistent, but no position or normal
  // is read (nothing is scored, so the sheet keeps the first triangle's winding).
  Mesh stray;
  stray.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  stray.normals.assign(3, Vec3{0, 0, -1});
  stray.indices = {0, 1, 2, 1, 2, 7};
  solid::orient_sheets(stray);
  EXPECT_EQ(stray.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 7, 2}));
  // A triangle far too small to score (its normal under 1e-9 of the largest), met before the
  // largest: it goes unscored, so its sheet keeps its winding though its normals disagree.
  Mesh speck;
  speck.positions = {{0, 0, 0}, {1e-6, 0, 0}, {0, 1e-6, 0}, {10, 0, 0}, {11, 0, 0}, {10, 1, 0}};
  speck.normals = {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  speck.indices = {0, 1, 2, 3, 4, 5};
  Mesh speck_plain = speck;
  orient_sheets_plainly(speck_plain);
  solid::orient_sheets(speck);
  EXPECT_EQ(speck.indices, speck_plain.indices);
  EXPECT_EQ(speck.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(PieceFinishing, OnlyPiecesThinAndFlatAtOnceAreRefused) {
  const geo::Surface plane(geo::Plane{geo::Frame{}});
  const orvalinth_brep::trimmed::SurfacePatch patch(plane);
  struct Case {
    const char* name;
    std::vector<Vec2> outer;
    bool refused;
  };
  const Case cases[] = {
      {"a square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, false},
      {"collinear points", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, true},
      {"no area but thick: a figure eight", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, false},
      {"a sliver", {{0, 0}, {1, 0}, {1, 1e-12}}, true},
      {"a thin sliver with area enough", {{0, 0}, {1, 0}, {1, 1e-9}}, false},
      {"a single point", {{0.5, 0.5}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = solid::degeneracy(patch, c.outer);
    EXPECT_EQ(d.refused, c.refused) << d.area_ratio << " " << d.thick_ratio;
  }
}

}  // namespace

namespace {

TEST(SimpleFiller, StationsFollowFlatnessAndElementSize) {
  const geo::Surface plane(geo::Plane{geo::Frame{}});
  const orvalinth_brep::trimmed::SurfacePatch patch(plane);
  const solid::PieceRing square{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}};
  // A flat piece outside FEM meshing: the ring points only.
  const Mesh flat = solid::simple_fill_judged(patch, square, {}, 1e-3, 0, true, false, 3);
  EXPECT_EQ(flat.positions.size(), 4u);
  EXPECT_EQ(flat.indices.size(), 6u);
  // With an element size interior points come in (the ring itself is the caller's to split).
  const Mesh fem = solid::simple_fill_judged(patch, square, {}, 1e-3, 0.2, true, false, 3);
  EXPECT_GT(fem.positions.size(), 20u);
  // Two points fill nothing.
  EXPECT_TRUE(solid::simple_fill_judged(patch, {{{0, 0}, {1, 0}}, {}}, {}, 1e-3, 0, true, false, 3).indices.empty());
  // A hole takes its area out.
  const solid::PieceRing hole{{{0.25, 0.25}, {0.25, 0.75}, {0.75, 0.75}, {0.75, 0.25}}, {}};
  const Mesh holed = solid::simple_fill_judged(patch, square, {hole}, 1e-3, 0.2, true, false, 3);
  double area = 0;
  for (std::size_t t = 0; t < holed.indices.size() / 3; ++t) {
    const auto q = holed.triangle(t);
    area += 0.5 * (q[1] - q[0]).cross(q[2] - q[0]).length();
  }
  EXPECT_NEAR(area, 0.75, 1e-9);
}

// The banded material test answers as the even-odd rule over every ring does, for points on
// vertices, on edges and their rows, off the rings, and not finite.
TEST(SimpleFiller, MaterialIndexAgreesWithTheEvenOddRule) {
  using orvalinth_test::nan;
  using orvalinth_test::inf;
  const auto circle = [](double cx, double cy, double r, int n, bool clockwise) {
    std::vector<orvalinth::math::Vec2> ring;
    for (int k = 0; k < n; ++k) {
      const double a = 2 * 3.141592653589793 * k / n * (clockwise ? -1 : 1);
      ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return ring;
  };
  // A comb: many teeth whose edges run along rows and up columns, so test rows meet vertices.
  std::vector<orvalinth::math::Vec2> comb{{0, 0}, {10, 0}};
  for (int k = 10; k > 0; --k) comb.insert(comb.end(), {{k * 1.0, 5}, {k - 0.5, 5}, {k - 0.5, 1}, {k - 1.0, 1}});
  struct Case {
    const char* name;
    std::vector<orvalinth::math::Vec2> outer;
    std::vector<std::vector<orvalinth::math::Vec2>> holes;
  };
  const std::vector<Case> cases{
      {"a fine circle with two holes", circle(5, 5, 5, 2000, false),
       {circle(3, 5, 1, 300, true), circle(7, 5, 1.5, 40, false)}},
      {"a comb", comb, {}},
      {"a square with one tall edge and a fine hole", {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
       {circle(5, 5, 2, 5000, true)}},
      {"a ring with a NaN and an infinite point", {{0, 0}, {10, 0}, {10, nan}, {10, 10}, {inf, 5}, {0, 10}}, {}},
      {"holes of one and two points", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{5, 5}}, {{1, 1}, {9, 9.5}}}},
      {"a flat ring", {{0, 3}, {10, 3}, {4, 3}}, {}},
      {"an empty outer ring", {}, {circle(5, 5, 2, 10, true)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    solid::PieceRing outer{c.outer, {}};
    std::vector<solid::PieceRing> holes;
    for (const auto& h : c.holes) holes.push_back({h, {}});
    const solid::MaterialIndex index(outer, holes);
    std::vector<orvalinth::math::Vec2> probes{{nan, 5}, {5, nan}, {inf, 5}, {5, -inf}, {-1, 5}, {11, 5}};
    for (int i = -2; i <= 102; ++i)
      for (int j = -2; j <= 102; ++j) probes.push_back({i * 0.1, j * 0.1});
    for (const auto& ring : c.holes) probes.insert(probes.end(), ring.begin(), ring.end());
    probes.insert(probes.end(), c.outer.begin(), c.outer.end());
    for (std::size_t k = 0; k + 1 < c.outer.size(); ++k) probes.push_back((c.outer[k] + c.outer[k + 1]) * 0.5);
    std::size_t inside = 0;
    for (const auto& p : probes) {
      bool expected = solid::inside_ring(c.outer, p);
      for (const auto& h : c.holes) expected = expected && !solid::inside_ring(h, p);
      ASSERT_EQ(index.contains(p), expected) << p.x << " " << p.y;
      inside += expected ? 1 : 0;
    }
    if (c.outer.size() > 3) {
      EXPECT_GT(inside, 0u);
    }
  }
}

// A ring whose every edge spans the whole piece (a zigzag of 4,096 edges) makes each test read
// all of them: the index answers by the even-odd rule until its tests have read its budget of
// edges, then it is exhausted and calls every point outside.
TEST(SimpleFiller, MaterialIndexGivesUpAfterItsBudget) {
  std::vector<orvalinth::math::Vec2> zigzag;
  for (int k = 0; k < 2048; ++k) zigzag.insert(zigzag.end(), {{k * 1.0, 0}, {k + 0.5, 10}});
  zigzag.push_back({2048, -1});
  zigzag.push_back({0, -1});
  const solid::MaterialIndex index(solid::PieceRing{zigzag, {}}, {});
  const orvalinth::math::Vec2 inside{0.6, 1};
  ASSERT_TRUE(solid::inside_ring(zigzag, inside));
  // Every test reads the 4,097 edges that span more than a few bands.
  const std::uint64_t tests = solid::MaterialIndex::most_visits / 4097;
  std::uint64_t answered = 0;
  while (!index.exhausted() && answered <= tests) {
    ASSERT_TRUE(index.contains(inside)) << answered;
    ++answered;
  }
  EXPECT_EQ(answered, tests + 1);
  EXPECT_TRUE(index.exhausted());
  EXPECT_FALSE(index.contains(inside));
}

// The count the fillers weigh against their triangle limit is the triangulation's own: a limit
// at the count fills the piece with exactly that many triangles, one below it leaves the piece
// empty.
TEST(SimpleFiller, APieceOverItsTriangleLimitIsLeftEmpty) {
  const geo::Surface plane(geo::Plane{geo::Frame{}});
  const orvalinth_brep::trimmed::SurfacePatch patch(plane);
  const solid::PieceRing square{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}};
  const solid::PieceRing hole{{{0.3, 0.3}, {0.3, 0.6}, {0.6, 0.6}, {0.6, 0.3}}, {}};
  struct Case {
    const char* name;
    std::vector<solid::PieceRing> holes;
    double max_size;
  };
  const Case cases[] = {{"ring points only", {}, 0}, {"interior points", {}, 0.05}, {"a hole", {hole}, 0.05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh whole = solid::simple_fill_judged(patch, square, c.holes, 1e-3, c.max_size, true, false, 3);
    const std::size_t count = whole.indices.size() / 3;
    ASSERT_GT(count, 0u);
    EXPECT_EQ(solid::simple_fill_judged(patch, square, c.holes, 1e-3, c.max_size, true, false, 3, 0, count), whole);
    EXPECT_TRUE(
        solid::simple_fill_judged(patch, square, c.holes, 1e-3, c.max_size, true, false, 3, 0, count - 1).indices.empty());
  }
}

TEST(SimpleFiller, FlaggedGapsAreHalvedWithinTheListLimit) {
  std::vector<double> s{0, 1, 2, 3};
  EXPECT_TRUE(solid::halve_flagged(s, {true, false, true}));
  EXPECT_EQ(s, (std::vector<double>{0, 0.5, 1, 2, 2.5, 3}));
  std::vector<double> full(solid::halving_limit);
  for (std::size_t k = 0; k < full.size(); ++k) full[k] = double(k);
  EXPECT_FALSE(solid::halve_flagged(full, std::vector<bool>(full.size() - 1, true)));
  std::vector<double> almost(solid::halving_limit - 1);
  for (std::size_t k = 0; k < almost.size(); ++k) almost[k] = double(k);
  EXPECT_TRUE(solid::halve_flagged(almost, std::vector<bool>(almost.size() - 1, true)));
  EXPECT_EQ(almost.size(), solid::halving_limit);
  EXPECT_EQ(almost[1], 0.5);
}

}  // namespace

namespace {

TEST(TriangleEstimate, CountsCornersOfFlatFacesAndGridsOfCurvedOnes) {
  EXPECT_EQ(tb::estimate_triangles(TrimmedBrep{}, 0.01, 0), 0u);
  // Six squares: every corner is sampled twice (once per trim), so neither copy turns and each
  // face counts the least a face of three or more samples counts, 3.
  EXPECT_EQ(tb::estimate_triangles(box(1.0), 0.01, 0), 18u);
  TrimmedBrep no_surfaces = box(1.0);
  for (auto& f : no_surfaces.faces) f.surface.reset();
  EXPECT_EQ(tb::estimate_triangles(no_surfaces, 0.01, 0), 0u);
  // Curved bodies: within a factor of four of what the mesher makes.
  for (const Primitive& p : primitives) {
    SCOPED_TRACE(p.name);
    const TrimmedBrep body = p.build();
    const double tol = tol_for(body, 0.5f), ceiling = orvalinth_brep::trimmed::edge_ceiling(0.5f, body.extent());
    const double estimate = static_cast<double>(tb::estimate_triangles(body, tol, ceiling));
    const double made = static_cast<double>(tb::mesh_faces(body, tol, ceiling).mesh.indices.size() / 3);
    EXPECT_GT(estimate, made / 4);
    EXPECT_LT(estimate, made * 4);
  }
}

}  // namespace

namespace {

TEST(RingWeld, PointsOnASegmentAreWovenIn) {
  // A unit square ring in z = 0; the grid holds its corners and one probe point.
  struct Case {
    const char* name;
    Vec3 probe;
    bool woven;
  };
  const double w = 1e-3;
  const Case cases[] = {
      {"on the bottom side", {0.4, 0, 0}, true},
      {"off the side within the tolerance", {0.4, 0.5e-3, 0}, true},
      {"off the side beyond the tolerance", {0.4, 2e-3, 0}, false},
      {"next to a corner", {0.5e-3, 0, 0}, false},
      {"past the end of the side", {-0.5, 0, 0}, false},
  };
  const std::vector<Vec3> corners{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    solid::VertexGrid grid;
    grid.cell = 4 * w;
    for (const Vec3& p : corners) grid.add(p);
    grid.add(c.probe);
    const orvalinth_brep::solid::StraightChords straight;
    const solid::Exclusions exclusions;
    const orvalinth_brep::solid::Provenance provenance;
    const solid::Adjacency adjacency;
    const solid::WeaveContext context{grid, straight, exclusions, w, provenance, adjacency, nullptr};
    // Asking the grid, reading back what a pass over the same ring recorded (gathered first, or
    // filtered as the grid hands the points out, from its tree or before it has one), and
    // reading a recording of other segments (which must fall back to the grid) weave alike.
    solid::VertexGrid indexed = grid;
    indexed.index();
    solid::SegmentCandidates same, other, filtered, filtered_unindexed;
    std::vector<Vec3> near, scratch;
    for (std::size_t k = 0; k < corners.size(); ++k) {
      const Vec3 &a = corners[k], &b = corners[(k + 1) % corners.size()];
      grid.near_segment(a, b, near);
      const auto as_list = [](std::span<const Vec3> s) { return std::vector<Vec3>(s.begin(), s.end()); };
      const std::vector<Vec3> kept = as_list(same.record(a, b, near, w));
      EXPECT_EQ(as_list(filtered.record_near(a, b, indexed, w, scratch)), kept);
      EXPECT_EQ(as_list(filtered_unindexed.record_near(a, b, grid, w, scratch)), kept);
      other.record(b, a, {}, w);
    }
    for (solid::SegmentCandidates* recorded :
         {static_cast<solid::SegmentCandidates*>(nullptr), &same, &other, &filtered, &filtered_unindexed}) {
      std::vector<Vec2> uv{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      std::vector<Vec3> xyz = corners;
      const auto welded = solid::insert_intruders(uv, xyz, context, {}, recorded);
      EXPECT_EQ(welded.size(), c.woven ? 1u : 0u);
      ASSERT_EQ(xyz.size(), c.woven ? 5u : 4u);
      ASSERT_EQ(uv.size(), xyz.size());
      if (c.woven) {
        EXPECT_EQ(xyz[1], c.probe);
        EXPECT_NEAR(uv[1].x, 0.4, 1e-12);
        EXPECT_EQ(uv[1].y, 0);
      }
    }
  }
}

TEST(RingWeld, RecordedCandidatesAreEveryPointThatCouldWeaveIn) {
  // Points strewn about segments far from the origin (where rounding is coarse), at distances
  // around the tolerance from the segment and its ends: what the tree hands out, filtered, must
  // be what a pass over every point with the same test keeps, in the order the grid's own
  // answer gives.
  std::uint32_t state = 5;
  const auto unit = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  for (const double far : {0.0, 1e3, 1e7}) {
    SCOPED_TRACE(far);
    const double w = 1e-3;
    solid::VertexGrid grid;
    grid.cell = 4 * w;
    std::vector<std::pair<Vec3, Vec3>> segments;
    for (int k = 0; k < 40; ++k) {
      const Vec3 a{far + unit(), far - unit(), unit() - far};
      const Vec3 b = a + Vec3{unit() - 0.5, unit() - 0.5, unit() - 0.5} * (k % 4 == 0 ? 0.01 : 0.5);
      segments.push_back({a, b});
      for (int j = 0; j < 30; ++j) {
        const double t = unit() * 1.2 - 0.1;
        const Vec3 off = Vec3{unit() - 0.5, unit() - 0.5, unit() - 0.5} * (4 * w * unit());
        grid.add(a + (b - a) * t + off);
      }
      grid.add(a);
      grid.add(b);
    }
    solid::VertexGrid indexed = grid;
    indexed.index();
    solid::SegmentCandidates by_tree, by_list;
    std::vector<Vec3> near, scratch;
    std::size_t kept = 0;
    for (const auto& [a, b] : segments) {
      indexed.near_segment(a, b, near);
      const auto as_list = [](std::span<const Vec3> s) { return std::vector<Vec3>(s.begin(), s.end()); };
      const std::vector<Vec3> expected = as_list(by_list.record(a, b, near, w));
      EXPECT_EQ(as_list(by_tree.record_near(a, b, indexed, w, scratch)), expected);
      kept += expected.size();
    }
    EXPECT_GT(kept, 100u);
  }
}

TEST(RingWeld, SpikesRunningOutAndBackAreRemoved) {
  // The unit square with stretches that leave a point and come back over the same points.
  struct Case {
    const char* name;
    std::vector<Vec3> ring, kept;
  };
  const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{1, 1, 0}, d{0, 1, 0}, s{1.5, 0.5, 0}, t{2, 0.5, 0};
  const Case cases[] = {
      {"no spike", {a, b, c, d}, {a, b, c, d}},
      {"one point out and back", {a, b, s, b, c, d}, {a, b, c, d}},
      {"two points out and back", {a, b, s, t, s, b, c, d}, {a, b, c, d}},
      {"out and back from a point off the square", {a, b, s, c, s, d}, {a, b, s, d}},
      {"a point visited twice without a spike", {a, b, s, c, d, s}, {a, b, s, c, d, s}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    solid::VertexGrid grid;
    grid.cell = 4e-3;
    grid.index();
    const orvalinth_brep::solid::StraightChords straight;
    const solid::Exclusions exclusions;
    const orvalinth_brep::solid::Provenance provenance;
    const solid::Adjacency adjacency;
    const solid::WeaveContext context{grid, straight, exclusions, 1e-3, provenance, adjacency, nullptr};
    std::vector<Vec3> xyz = k.ring;
    std::vector<Vec2> uv;
    for (const Vec3& p : xyz) uv.push_back({p.x, p.y});
    solid::insert_intruders(uv, xyz, context, {});
    EXPECT_EQ(xyz, k.kept);
    EXPECT_EQ(uv.size(), xyz.size());
  }
}

TEST(RingWeld, FacesMeetingAtATJunctionCloseUp) {
  // A 2 x 1 x 1 block whose top is two unit squares while the long sides are single quads: the
  // top's middle vertices lie on the sides' top edges and must be woven into them.
  std::vector<Vec3> v{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 1},
                      {2, 1, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};
  const std::vector<std::vector<int>> faces{{0, 3, 2, 1}, {4, 8, 9, 7}, {8, 5, 6, 9}, {0, 1, 5, 4},
                                            {2, 3, 7, 6}, {0, 4, 7, 3}, {1, 2, 6, 5}};
  PolyOptions o;
  o.points = false;
  const TrimmedBrep body = polyhedron(v, faces, o);
  const tb::FaceMesh m = tb::mesh_faces_reporting_uv(body, false, 3, 0.01, 0);
  for (std::uint32_t n : m.face_triangles) EXPECT_GT(n, 0u);
  Mesh welded = m.mesh;
  welded.weld_positions(1e-9 * 2);
  EXPECT_EQ(welded.unpaired_edge_count(), 0u);
  EXPECT_NEAR(std::fabs(m.mesh.signed_volume()), 2.0, 1e-9);
}

}  // namespace

namespace {

TEST(Pinches, ScansFindWhereIsolinesCollapse) {
  // A double cone about z: the isoline at t is a circle of radius |t - 0.3|.
  const solid::IsolineFn cone = [](double t, double s) { return Vec3{(t - 0.3) * std::cos(s), (t - 0.3) * std::sin(s), t}; };
  const solid::IsolineFn tube = [](double t, double s) { return Vec3{std::cos(s), std::sin(s), t}; };
  const auto found = solid::pinched_within({}, cone, 0, -1, 1.1, 0, 2 * pi, 2.0);
  ASSERT_FALSE(found.empty());
  for (double x : found) EXPECT_NEAR(x, 0.3, 1e-6);
  EXPECT_TRUE(solid::pinched_within({}, tube, 0, -1, 1, 0, 2 * pi, 2.0).empty());
  // Nothing across, or an empty range: no scan.
  EXPECT_TRUE(solid::pinched_within({}, cone, 0, -1, 1.1, 1, 1, 2.0).empty());
  EXPECT_TRUE(solid::pinched_within({}, cone, 0, 1, 1, 0, 2 * pi, 2.0).empty());
}

TEST(Pinches, RingsAreCutCleanlyOrNotAtAll) {
  const geo::Surface plane(geo::Plane{geo::Frame{}});
  const orvalinth_brep::trimmed::SurfacePatch patch(plane);
  const auto square = [&](double lo, double hi, bool clockwise) {
    std::vector<Vec2> uv{{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
    if (clockwise) std::reverse(uv.begin(), uv.end());
    std::vector<Vec3> xyz;
    for (const Vec2& p : uv) xyz.push_back(patch.point(p.x, p.y));
    return std::pair{uv, xyz};
  };
  const auto [ouv, oxyz] = square(0, 1, false);
  solid::FaceRings rings{ouv, oxyz, {}, {}};
  const auto [huv, hxyz] = square(0.1, 0.3, true);
  rings.holes.push_back(huv);
  rings.holes_points.push_back(hxyz);

  const std::vector<double> middle{0.5};
  const auto cut = solid::cut_rings(patch, rings, true, middle);
  ASSERT_TRUE(cut.has_value());
  ASSERT_EQ(cut->size(), 2u);
  EXPECT_EQ((*cut)[0].holes.size(), 1u);  // the hole lies in the lower band
  EXPECT_EQ((*cut)[1].holes.size(), 0u);
  for (const solid::FaceRings& piece : *cut) {
    ASSERT_EQ(piece.outer.size(), 4u);
    // Both pieces reach the cut line at the same two points.
    std::size_t on_line = 0;
    for (const Vec2& p : piece.outer) on_line += p.y == 0.5;
    EXPECT_EQ(on_line, 2u);
  }
  // A cut through the hole declines, as does one outside the ring.
  const std::vector<double> through_hole{0.2}, outside{2.0};
  EXPECT_FALSE(solid::cut_rings(patch, rings, true, through_hole).has_value());
  EXPECT_FALSE(solid::cut_rings(patch, rings, true, outside).has_value());
  // No cuts: the rings come back whole.
  const auto whole = solid::cut_rings(patch, rings, false, {});
  ASSERT_TRUE(whole.has_value());
  ASSERT_EQ(whole->size(), 1u);
  EXPECT_EQ((*whole)[0].outer, rings.outer);
}

}  // namespace

namespace {

TEST(Pinches, AKeyholeRingSplitsIntoAPieceAndAHole) {
  // The outer ring of a square that reaches its inner square through a corridor of no width
  // between the woven points P and Q.
  const std::vector<Vec2> uv{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 2}, {1, 2},
                             {1, 3}, {3, 3}, {3, 1}, {1, 1}, {1, 2}, {0, 2}};
  std::vector<Vec3> xyz;
  for (const Vec2& p : uv) xyz.push_back({p.x, p.y, 0});
  const solid::FaceRings keyhole{uv, xyz, {}, {}};
  solid::PointKeys welded{orvalinth_brep::solid::point_key({0, 2, 0}), orvalinth_brep::solid::point_key({1, 2, 0})};

  const auto pieces = solid::split_at_touches(keyhole, {}, welded);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].outer.size(), 5u);
  ASSERT_EQ(pieces[0].holes.size(), 1u);
  EXPECT_EQ(pieces[0].holes[0].size(), 5u);
  EXPECT_EQ(pieces[0].holes_points[0].size(), 5u);

  // Points that were not woven in are no touch: the piece comes back as it came.
  const auto unwoven = solid::split_at_touches(keyhole, {}, {});
  ASSERT_EQ(unwoven.size(), 1u);
  EXPECT_EQ(unwoven[0].outer, uv);
  EXPECT_TRUE(unwoven[0].holes.empty());

  // The same keyhole with the outer part's parameters not a number: the piece has no area and
  // holds no point, and the hole goes with it rather than with no piece at all.
  std::vector<Vec2> unread = uv;
  for (const std::size_t k : {0, 1, 2, 3, 4, 11}) unread[k] = {orvalinth_test::nan, orvalinth_test::nan};
  const auto without_area = solid::split_at_touches({unread, xyz, {}, {}}, {}, welded);
  ASSERT_EQ(without_area.size(), 1u);
  ASSERT_EQ(without_area[0].holes.size(), 1u);
  EXPECT_EQ(without_area[0].holes[0].size(), 5u);

  // Principal extents of a long thin set of points.
  const std::vector<Vec2> thin{{0, 0}, {10, 0}, {10, 1}, {0, 1}};
  const auto [thick, length] = solid::principal_extents(thin);
  EXPECT_NEAR(thick, 1, 1e-12);
  EXPECT_NEAR(length, 10, 1e-12);
}

}  // namespace

namespace {

TEST(BodyMesher, ReversedFacesOnFlippedSurfacesMeshLikeTheOriginal) {
  // Faces whose plane is turned over (its normal inward) and marked reversed: the same
  // closed, outward box whose normals agree with its triangles.
  // Every other face, so that the turned faces meet unturned ones.
  TrimmedBrep body = box(1.0);
  for (std::size_t k = 0; k < body.faces.size(); k += 2) {
    TrimmedFace& f = body.faces[k];
    f.reversed = true;
    auto& plane = std::get<geo::Plane>(*body.surfaces[*f.surface]);
    plane.frame.y = plane.frame.y * -1.0;
    plane.frame.z = plane.frame.z * -1.0;
    for (Index l : f.loops)
      for (Index t : body.loops[l].trims) {
        auto& line = std::get<geo::Line>(*body.pcurves[*body.trims[t].pcurve]);
        line.start.y = -line.start.y;
        line.end.y = -line.end.y;
      }
  }
  const tb::FaceMesh m = tb::mesh_faces_reporting_uv(body, false, 3, 0.01, 0);
  Mesh welded = m.mesh;
  welded.weld_positions(1e-9);
  EXPECT_EQ(welded.unpaired_edge_count(), 0u);
  EXPECT_NEAR(m.mesh.signed_volume(), 1.0, 1e-9);
  for (std::size_t t = 0; t < m.mesh.indices.size() / 3; ++t) {
    const auto p = m.mesh.triangle(t);
    const Vec3 g = (p[1] - p[0]).cross(p[2] - p[0]);
    for (int k = 0; k < 3; ++k) EXPECT_GT(g.dot(m.mesh.normals[m.mesh.indices[3 * t + k]]), 0);
  }
}

}  // namespace

namespace {

TEST(BodyMesher, LeftOutNotesCountTheFacesWithoutTriangles) {
  const std::vector<std::uint32_t> all{3, 4}, some{0, 4, 0};
  EXPECT_EQ(tb::left_out_note("body", all), "");
  EXPECT_EQ(tb::left_out_note("body", some), "body: 2 faces of 3 left without triangles");
}

}  // namespace

namespace {

TEST(BodyMesher, MemberOperationsGiveTheSameMeshes) {
  const TrimmedBrep body = cyl();
  const double tol = tol_for(body, 0.5f);
  const tb::FaceMesh free = tb::mesh_faces_reporting_uv(body, false, 3, tol, 0);
  EXPECT_EQ(body.mesh_faces_reporting_uv(false, 3, tol, 0).mesh, free.mesh);
  EXPECT_EQ(body.mesh(tol, 0), free.mesh);
  EXPECT_EQ(body.mesh_faces(tol, 0).face_triangles, free.face_triangles);
  EXPECT_EQ(body.estimate_triangles(tol, 0), tb::estimate_triangles(body, tol, 0));
}

}  // namespace

namespace mesher_share_test {

// How far a point lies from the curved surface of a primitive about the z axis through the origin
// (the box and the cylinder's discs are flat: their triangles lie on them).
double off_sphere(const Vec3& p) { return std::fabs(p.length() - 1.5); }
double off_torus(const Vec3& p) { return std::fabs(std::hypot(std::hypot(p.x, p.y) - 3.0, p.z) - 1.0); }
double off_cylinder(const Vec3& p) {
  const double rho = std::hypot(p.x, p.y);
  // Points on a disc (z 0 or 2, inside the rim) lie on it.
  if (std::fabs(p.z) < 1e-12 || std::fabs(p.z - 2.0) < 1e-12) return std::fmax(rho - 1.0, 0.0);
  return std::fabs(rho - 1.0);
}

struct Curved {
  const char* name;
  TrimmedBrep (*build)();
  double (*off)(const Vec3&);
};

// The largest distance of a triangle's edge middles from the surface.
double farthest_middle(const Mesh& mesh, double (*off)(const Vec3&)) {
  double worst = 0;
  for (std::uint64_t t = 0; t < mesh.indices.size() / 3; ++t) {
    const auto [a, b, c] = mesh.triangle(t);
    for (const Vec3& m : {(a + b) * 0.5, (b + c) * 0.5, (c + a) * 0.5}) worst = std::fmax(worst, off(m));
  }
  return worst;
}

TEST(BodyMesherShare, TheDefaultShareIsTheDisplayedMeshBitForBit) {
  for (const Primitive& p : primitives) {
    SCOPED_TRACE(p.name);
    const TrimmedBrep body = p.build();
    const tb::MeshAndCounts shown = tb::mesh_faces(body, 1e-2, 0);
    const tb::MeshAndCounts sampled = tb::mesh_faces_sampled(body, 1e-2, 0, orvalinth_brep::solid::ring_share);
    EXPECT_EQ(sampled.mesh.positions, shown.mesh.positions);
    EXPECT_EQ(sampled.mesh.indices, shown.mesh.indices);
    EXPECT_EQ(sampled.face_triangles, shown.face_triangles);
  }
}

// Sampled at the whole tolerance, curved bodies still mesh closed, every face gets triangles and
// every edge's middle lies within the tolerance of the surface; they take far fewer triangles
// (about a quarter: half the stations each way).
TEST(BodyMesherShare, TheWholeToleranceStaysWithinItWithFewerTriangles) {
  const Curved bodies[] = {{"sphere", ball, off_sphere}, {"torus", ring, off_torus}, {"cylinder", cyl, off_cylinder}};
  for (const Curved& c : bodies)
    for (const double tol : {1e-2, 1e-3}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(tol));
      const TrimmedBrep body = c.build();
      const tb::MeshAndCounts whole = tb::mesh_faces_sampled(body, tol, 0, 1.0);
      const tb::MeshAndCounts shown = tb::mesh_faces(body, tol, 0);
      const auto closure = orvalinth_test::closure_of(whole.mesh, body.extent());
      EXPECT_EQ(closure.unpaired, 0u);
      EXPECT_GT(closure.volume, 0);
      for (std::uint32_t n : whole.face_triangles) EXPECT_GT(n, 0u);
      EXPECT_LE(farthest_middle(whole.mesh, c.off), tol);
      EXPECT_LT(2 * whole.mesh.indices.size(), shown.mesh.indices.size());
    }
}

TEST(BodyMesherShare, ASharePastTheToleranceIsABrokenPrecondition) {
  const TrimmedBrep body = ball();
  for (const double share : {0.0, -1.0, 1.5, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_THROW(tb::mesh_faces_sampled(body, 1e-3, 0, share), orvalinth::InternalFault) << share;
}

}  // namespace mesher_share_test
