// GPU surface samples, bounds, proxy meshes, picking, thinning, and the display lines the
// document draws from GPU surfaces.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "document_support.hpp"
#include "orvalinth/converted.hpp"
#include "orvalinth/gpu_surface.hpp"
#include "orvalinth/mesh_geometry.hpp"

namespace orvalinth {
namespace {

using gpu_surface::EdgeRun;
using gpu_surface::GpuSurface;
using math::Aabb;
using math::Transform;
using math::Vec2;
using math::Vec3;
namespace geo = nurbs::geometry;

using std::numbers::pi;

// A face on the plane z = height whose outer loop is the rectangle of its box.
GpuSurface plane_face(double u0, double v0, double u1, double v1, double height = 0) {
  GpuSurface f;
  geo::Frame frame;
  frame.origin = {0, 0, height};
  f.surface = geo::Surface{geo::Plane{frame}};
  f.outer = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
  f.uv_box = {u0, v0, u1, v1};
  return f;
}

geo::Surface nurbs_plane(std::size_t count) {
  std::vector<Vec3> points;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < count; ++j) points.push_back({double(i), double(j), 0});
  }
  std::vector<double> knots{0};
  for (std::size_t i = 0; i < count; ++i) knots.push_back(double(i) / double(count - 1));
  knots.push_back(1);
  return geo::Surface{nurbs::surface::NurbsSurface::make(1, 1, count, count, points, std::nullopt, knots, knots)};
}

TEST(FaceSamples, GridSizePerKind) {
  const struct {
    const char* name;
    geo::Surface surface;
    std::uint64_t columns, rows;
  } cases[] = {
      {"plane", geo::Surface{geo::Plane{}}, 2, 2},
      {"cylinder", geo::Surface{geo::Cylinder{{}, 1}}, 33, 2},
      {"sphere", geo::Surface{geo::Sphere{{}, 1}}, 33, 17},
      {"torus", geo::Surface{geo::Torus{{}, 2, 1}}, 33, 33},
      {"nurbs 4x4", nurbs_plane(4), 17, 17},
      {"nurbs 40x40", nurbs_plane(40), 21, 21},
      {"extrusion", geo::Surface{geo::Extrusion{geo::Curve{geo::Line{}}, {0, 0, 1}}}, 65, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GpuSurface face = plane_face(0, 0, 1, 1);
    face.surface = c.surface;
    face.outer.clear();  // no loop: every grid position counts
    const auto samples = gpu_surface::face_samples(face);
    EXPECT_EQ(samples.u_steps + 1, c.columns);
    EXPECT_EQ(samples.grid.size(), c.columns * c.rows);
    for (const auto& [valid, point] : samples.grid) EXPECT_TRUE(valid);
  }
}

TEST(FaceSamples, RectangleFaceHasOneInsideSampleButFullBox) {
  const GpuSurface face = plane_face(1, 2, 3, 5);
  const auto samples = gpu_surface::face_samples(face);
  ASSERT_EQ(samples.grid.size(), 4u);
  EXPECT_TRUE(samples.grid[0].first);
  EXPECT_EQ(samples.grid[0].second, (Vec3{1, 2, 0}));
  EXPECT_FALSE(samples.grid[1].first);
  EXPECT_FALSE(samples.grid[2].first);
  EXPECT_FALSE(samples.grid[3].first);
  EXPECT_EQ(samples.boundary.size(), 4u);
  EXPECT_EQ(samples.bounds_under(Transform::identity()), (Aabb{{1, 2, 0}, {3, 5, 0}}));
  // Under a placement that scales and moves.
  const Transform t{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {10, 0, 0}};
  EXPECT_EQ(samples.bounds_under(t), (Aabb{{12, 4, 0}, {16, 10, 0}}));
}

TEST(FaceSamples, BulgeAllowance) {
  const struct {
    double p, b, n;
    double rise;
  } cases[] = {{0, 1, 1, 0.15625}, {0, 1, 0, 0}, {0, 1, 2, 0}, {1, 1, 0, 0.15625}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.b);
    gpu_surface::FaceSamples s;
    s.u_steps = 2;
    s.grid = {{true, {c.p, 0, 0}}, {true, {c.b, 0, 0}}, {true, {c.n, 0, 0}}};
    const Aabb box = s.bounds_under(Transform::identity());
    EXPECT_DOUBLE_EQ(box.max.x, std::fmax(c.p, std::fmax(c.b, c.n)) + c.rise);
    EXPECT_EQ(box.min.x, std::fmin(c.p, std::fmin(c.b, c.n)));
  }
  // A dip lowers the minimum instead.
  gpu_surface::FaceSamples dip;
  dip.u_steps = 2;
  dip.grid = {{true, {0, 0, 0}}, {true, {0, 0, -1}}, {true, {0, 0, -1}}};
  EXPECT_DOUBLE_EQ(dip.bounds_under(Transform::identity()).min.z, -1.15625);
  // Nothing valid, nothing on the boundary: the empty box.
  gpu_surface::BoundSamples none;
  none.faces.push_back({{{false, {}}}, {}, 0});
  const Aabb empty = none.bounds_under(Transform::identity());
  EXPECT_GT(empty.min.x, empty.max.x);
  EXPECT_FALSE(gpu_surface::bound_samples({}));
  EXPECT_FALSE(gpu_surface::surface_bounds_placed({}, Transform::identity()));
}

TEST(SurfaceBounds, CylinderCoversItsCurvedSide) {
  GpuSurface face = plane_face(-pi / 2, 0, pi / 2, 2);
  face.surface = geo::Surface{geo::Cylinder{{}, 1}};
  const auto box = gpu_surface::surface_bounds_placed({face, plane_face(0, 0, 1, 1, 5)}, Transform::identity());
  ASSERT_TRUE(box);
  EXPECT_NEAR(box->max.x, 1, 1e-3);
  EXPECT_GE(box->max.x, 1 - 1e-12);  // the allowance covers the bulge between samples
  EXPECT_NEAR(box->min.y, -1, 1e-12);
  EXPECT_EQ(box->max.z, 5);
}

TEST(ProxyMesh, CellsInsideTheTrims) {
  EXPECT_TRUE(gpu_surface::proxy_mesh({plane_face(0, 0, 1, 1)}, 0).positions.empty());
  EXPECT_TRUE(gpu_surface::proxy_mesh({}, 4).positions.empty());

  GpuSurface face = plane_face(0, 0, 2, 2);
  const Mesh mesh = gpu_surface::proxy_mesh({face}, 2);
  EXPECT_EQ(mesh.positions.size(), 9u);
  EXPECT_EQ(mesh.indices.size(), 24u);
  EXPECT_EQ(mesh.normals, std::vector<Vec3>(9, Vec3{0, 0, 1}));
  for (std::size_t t = 0; t < 8; ++t) {
    const auto c = mesh.triangle(t);
    EXPECT_GT((c[1] - c[0]).cross(c[2] - c[0]).z, 0);
  }
  face.reversed = true;
  const Mesh flipped = gpu_surface::proxy_mesh({face}, 2);
  EXPECT_EQ(flipped.normals, std::vector<Vec3>(9, Vec3{-0.0, -0.0, -1}));
  for (std::size_t t = 0; t < 8; ++t) {
    const auto c = flipped.triangle(t);
    EXPECT_LT((c[1] - c[0]).cross(c[2] - c[0]).z, 0);
  }

  // A hole over the centre cells of a 4 x 4 grid leaves 12 cells and all 25 vertices.
  GpuSurface holed = plane_face(0, 0, 4, 4);
  holed.holes = {{{1.2, 1.2}, {2.8, 1.2}, {2.8, 2.8}, {1.2, 2.8}}};
  const Mesh with_hole = gpu_surface::proxy_mesh({holed, plane_face(0, 0, 1, 1, 3)}, 4);
  EXPECT_EQ(with_hole.positions.size(), 25u + 25u);
  EXPECT_EQ(with_hole.indices.size(), (12u + 16u) * 6);
  EXPECT_EQ(with_hole.positions[25], (Vec3{0, 0, 3}));
  // A face without any loop of three points adds nothing.
  GpuSurface open = plane_face(0, 0, 1, 1);
  open.outer.resize(2);
  EXPECT_TRUE(gpu_surface::proxy_mesh({open}, 3).positions.empty());
}

TEST(ProxyMesh, RequestsPastTheVertexBudgetAnswerNothing) {
  // The budget is 2^24 = 4096^2 vertices: 4096^2 twice (two faces) or 4097^2 once is past it.
  const struct {
    const char* name;
    std::size_t faces;
    std::uint64_t divisions;
    bool meshed;
  } cases[] = {
      {"one face, 255 divisions", 1, 255, true},
      {"four faces, 127 divisions", 4, 127, true},
      {"two faces, 4095 divisions", 2, 4095, false},
      {"one face, 4096 divisions", 1, 4096, false},
      {"one face, 2^40 divisions", 1, std::uint64_t{1} << 40, false},
      {"one face, max divisions", 1, ~std::uint64_t{0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<GpuSurface> faces(c.faces, plane_face(0, 0, 1, 1));
    EXPECT_EQ(!gpu_surface::proxy_mesh(faces, c.divisions).indices.empty(), c.meshed);
  }
}

TEST(ProxyMesh, ThroughTheGeometryInterfaces) {
  std::vector<std::optional<std::vector<GpuSurface>>> surfaces(2);
  surfaces[0] = std::vector{plane_face(0, 0, 1, 1)};
  auto mg = std::make_unique<MeshGeometry>(
      MeshGeometry::make({[] { return Mesh{}; }, [] { return Mesh{}; }}, "s").with_surfaces(std::move(surfaces)));
  EXPECT_EQ(mg->get_surface_proxy_mesh(0, 3)->indices.size(), 54u);
  EXPECT_FALSE(mg->get_surface_proxy_mesh(0, 0));
  EXPECT_FALSE(mg->get_surface_proxy_mesh(1, 3));
  // Bounds of an unmeshed node with surfaces come from the surfaces.
  EXPECT_EQ(*mg->get_bounds(0), (Aabb{{0, 0, 0}, {1, 1, 0}}));
  const Convention c{1000, convention::Axis::x, convention::Axis::z, convention::Axis::y, false, false};
  converted::Converted g(std::move(mg), 1000, c);
  const auto proxy = g.get_surface_proxy_mesh(0, 1);
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->positions[3], (Vec3{1000, 0, 1000}));
}

TEST(Pick, NearestHitAlongTheSegment) {
  const std::vector<GpuSurface> faces{plane_face(0, 0, 1, 1, -0.5), plane_face(0, 0, 1, 1, 0)};
  const auto hit = gpu_surface::pick(faces, {0.25, 0.5, 1}, {0.25, 0.5, -1});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->face, 1u);  // the nearer face, though listed later
  EXPECT_EQ(hit->point.z, 0);
  EXPECT_NEAR(hit->point.x, 0.25, 1e-9);

  EXPECT_FALSE(gpu_surface::pick(faces, {0.5, 0.5, 1}, {0.5, 0.5, 1}));
  EXPECT_FALSE(gpu_surface::pick(faces, {0.5, 0.5, 1}, {0.5, 0.5, 0.2}));  // target short of it
  EXPECT_FALSE(gpu_surface::pick(faces, {3, 0.5, 1}, {3, 0.5, -1}));       // outside the trims
  EXPECT_FALSE(gpu_surface::pick({}, {0.5, 0.5, 1}, {0.5, 0.5, -1}));
  EXPECT_FALSE(gpu_surface::pick(faces, {0.5, 0.5, 1}, {0.5, 0.5, INFINITY}));
}

TEST(Pick, ThroughAHoleReachesTheFaceBehind) {
  // A plate with a square hole above a floor: a segment through the hole passes the plate (its
  // parameters lie inside the plate's box but outside its loops) and hits the floor.
  GpuSurface plate = plane_face(0, 0, 1, 1, 0);
  plate.holes = {{{0.4, 0.4}, {0.4, 0.6}, {0.6, 0.6}, {0.6, 0.4}}};
  const std::vector<GpuSurface> faces{plate, plane_face(0, 0, 1, 1, -1)};
  const auto through = gpu_surface::pick(faces, {0.5, 0.5, 1}, {0.5, 0.5, -2});
  ASSERT_TRUE(through);
  EXPECT_EQ(through->face, 1u);
  EXPECT_EQ(through->point.z, -1);
  const auto beside = gpu_surface::pick(faces, {0.2, 0.5, 1}, {0.2, 0.5, -2});
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->face, 0u);
  // Only the plate: nothing is hit through its hole.
  EXPECT_FALSE(gpu_surface::pick({plate}, {0.55, 0.45, 1}, {0.55, 0.45, -2}));
}

TEST(Pick, PeriodicFacesAreHitOnTheirLoopsBranch) {
  // Half a cylinder whose loops lie in u in [pi, 2 pi], while projections answer u in
  // [-pi, pi]: the crossing at u = -pi/2 is the loops' u = 3 pi / 2.
  GpuSurface half;
  half.surface = geo::Surface{geo::Cylinder{{}, 1}};
  half.outer = {{pi, 0}, {2 * pi, 0}, {2 * pi, 1}, {pi, 1}};
  half.uv_box = {pi, 0, 2 * pi, 1};
  const auto hit = gpu_surface::pick({half}, {0, -3, 0.5}, {0, 0, 0.5});
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->point.y, -1, 1e-9);
  // The other half of the cylinder is not the face's on any branch.
  EXPECT_FALSE(gpu_surface::pick({half}, {0, 3, 0.5}, {0, 0, 0.5}));
}

TEST(ThinLine, DouglasPeucker) {
  const std::vector<Vec3> line{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  EXPECT_EQ(gpu_surface::thin_line(line, 0.1), (std::vector<Vec3>{{0, 0, 0}, {2, 0, 0}}));
  EXPECT_EQ(gpu_surface::thin_line(line, 0), line);
  const std::vector<Vec3> bent{{0, 0, 0}, {1, 0.5, 0}, {2, 1, 0}, {3, 0.52, 0}, {4, 0, 0}};
  EXPECT_EQ(gpu_surface::thin_line(bent, 0.1), (std::vector<Vec3>{{0, 0, 0}, {2, 1, 0}, {4, 0, 0}}));
  // A closed loop measures from the shared end point.
  const std::vector<Vec3> loop{{0, 0, 0}, {0.5, 0.2, 0}, {1, 1, 0}, {0, 0.01, 0}, {0, 0, 0}};
  EXPECT_EQ(gpu_surface::thin_line(loop, 0.5), (std::vector<Vec3>{{0, 0, 0}, {1, 1, 0}, {0, 0, 0}}));
}

// A document whose node 0 carries the given faces.
CadDocument surface_document(std::vector<GpuSurface> faces, std::optional<EdgeColours> colours = std::nullopt) {
  class Surfaces final : public CadGeometry {
   public:
    std::vector<GpuSurface> faces;
    std::optional<EdgeColours> colours;
    const Mesh* get_mesh(NodeIndex) const override { return nullptr; }
    const std::vector<RationalBezier>* get_curves_as_beziers(NodeIndex) const override { return nullptr; }
    const std::vector<RationalBezier>* get_edges_as_beziers(NodeIndex) const override { return nullptr; }
    const std::vector<Polyline>* get_edges_as_polylines(NodeIndex) const override { return nullptr; }
    const EdgeColours* get_edge_colours(NodeIndex) const override { return colours ? &*colours : nullptr; }
    const std::vector<RationalBezier>* get_isocurves_as_beziers(NodeIndex) const override { return nullptr; }
    const std::vector<Vec3>* get_points(NodeIndex) const override { return nullptr; }
    bool is_meshed(NodeIndex) const override { return false; }
    void forget_mesh(NodeIndex) override {}
    std::optional<std::uint64_t> estimate_triangles(NodeIndex) const override { return std::nullopt; }
    const std::vector<GpuSurface>* get_surfaces(NodeIndex n) const override { return n == 0 ? &faces : nullptr; }
    BodyHandle get_brep(NodeIndex) const override { return {}; }
    const math::Aabb* get_bounds(NodeIndex) const override { return nullptr; }
    std::string_view get_generator(NodeIndex) const override { return ""; }
  };
  auto g = std::make_unique<Surfaces>();
  g->faces = std::move(faces);
  g->colours = std::move(colours);
  CadDocument doc;
  doc.geometry = std::move(g);
  return doc;
}

TEST(SurfaceEdges, EachEdgeOnceAndUncoveredStretches) {
  GpuSurface first = plane_face(0, 0, 1, 1);
  first.edge_runs = {{5, 0, 0, 2}};
  GpuSurface second = plane_face(0, 0, 1, 1, 1);
  second.edge_runs = {{5, 0, 0, 2}};  // already drawn on the first face
  GpuSurface bare = plane_face(0, 0, 1, 1, 2);
  bare.holes = {{{0.2, 0.2}}};  // too short to draw
  const Rgba red{1, 0, 0, 1};
  CadDocument doc = surface_document({first, second, bare}, EdgeColours{{5, red}});
  auto [lines, colours] = doc.surface_edges_with_colours(0);
  ASSERT_EQ(lines.size(), 3u);
  // The run of edge 5 extended over the points after it that no run covers: a closed loop.
  EXPECT_EQ(lines[0], (Polyline{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}));
  // On the second face the run is skipped; what it does not cover comes out without an id.
  EXPECT_EQ(lines[1], (Polyline{{1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 1}}));
  // A loop without runs: one closed polyline.
  EXPECT_EQ(lines[2], (Polyline{{0, 0, 2}, {1, 0, 2}, {1, 1, 2}, {0, 1, 2}, {0, 0, 2}}));
  EXPECT_EQ(colours, (std::vector<Rgba>{red, no_colour, no_colour}));

  EXPECT_TRUE(surface_document({first}, EdgeColours{{9, red}}).surface_edges_with_colours(0).second.empty());
  EXPECT_TRUE(surface_document({first}).surface_edges_with_colours(0).second.empty());

  // Two runs sharing their joining point; thinning with the face's tolerance keeps corners only.
  GpuSurface dense = plane_face(0, 0, 1, 1);
  dense.outer = {{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}};
  dense.edge_runs = {{1, 0, 0, 3}, {2, 0, 2, 2}};
  dense.tolerance = 1e-6;
  auto [dense_lines, none] = surface_document({dense}).surface_edges_with_colours(0);
  ASSERT_EQ(dense_lines.size(), 2u);
  EXPECT_EQ(dense_lines[0], (Polyline{{0, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ(dense_lines[1], (Polyline{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}));
}

TEST(SurfaceEdges, HostileRunCountsStayBounded) {
  GpuSurface face = plane_face(0, 0, 1, 1);
  face.edge_runs = {{1, 0, 7, std::numeric_limits<std::uint64_t>::max()}};
  auto [lines, colours] = surface_document({face}).surface_edges_with_colours(0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 5u);  // one full turn
}

TEST(SurfaceIsocurves, QuarterLinesClippedByTrims) {
  // The loop lies just outside the box, by less than the margins (1e-6 of each side), so the
  // far ends of the lines are inside and the loop does not force dense sampling.
  const double out = 1e-7;
  GpuSurface face = plane_face(0.1 - out, 0.1 - out, pi - 0.1 + out, 1.9 + out);
  face.surface = geo::Surface{geo::Cylinder{{}, 1}};
  face.uv_box = {0.1, 0.1, pi - 0.1, 1.9};
  CadDocument doc = surface_document({face, plane_face(0, 0, 1, 1)});
  const auto lines = doc.get_isocurves_from_surfaces(0);  // the plane gives nothing
  ASSERT_EQ(lines.size(), 6u);
  const double span = pi - 0.2;
  const double u_at[3] = {0.1 + 0.25 * span, 0.1 + 0.5 * span, span * 0.75 + 0.1};
  for (int i = 0; i < 3; ++i) {
    // Straight along v: one segment.
    ASSERT_EQ(lines[i].size(), 2u);
    EXPECT_NEAR(lines[i][0].x, std::cos(u_at[i]), 1e-12);
    EXPECT_NEAR(lines[i][0].z, 0.1, 1e-12);
    EXPECT_NEAR(lines[i][1].z, 1.9, 1e-12);
  }
  for (int i = 3; i < 6; ++i) {
    EXPECT_GT(lines[i].size(), 8u);  // around the circle: several segments
    for (const auto& p : lines[i]) EXPECT_NEAR(std::hypot(p.x, p.y), 1, 1e-12);
  }
  // A hole anywhere raises every line to at least 16 segments.
  face.holes = {{{0.15, 0.15}, {0.2, 0.15}, {0.2, 0.2}}};
  const auto holed = surface_document({face}).get_isocurves_from_surfaces(0);
  ASSERT_EQ(holed.size(), 6u);
  EXPECT_EQ(holed[0].size(), 17u);
}

}  // namespace
}  // namespace orvalinth
