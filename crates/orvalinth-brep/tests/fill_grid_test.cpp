#include "orvalinth_brep/fill_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/fill_uv.hpp"
#include "orvalinth_brep/stations.hpp"

namespace {

namespace geo = orvalinth::nurbs::geometry;
using namespace orvalinth_brep::grid;
using orvalinth_brep::trimmed::SurfacePatch;
namespace uv = orvalinth_brep::uv;
using std::numbers::pi;

// The rectangle's boundary, `per_side` points a side, counter-clockwise, without space points.
Ring rectangle(double u0, double v0, double u1, double v1, int per_side) {
  Ring r;
  for (int i = 0; i < per_side; ++i) r.params.push_back({u0 + (u1 - u0) * i / per_side, v0});
  for (int i = 0; i < per_side; ++i) r.params.push_back({u1, v0 + (v1 - v0) * i / per_side});
  for (int i = 0; i < per_side; ++i) r.params.push_back({u1 - (u1 - u0) * i / per_side, v1});
  for (int i = 0; i < per_side; ++i) r.params.push_back({u0, v1 - (v1 - v0) * i / per_side});
  return r;
}

// The rectangle's boundary through the stations, counter-clockwise.
Ring station_ring(const std::vector<double>& us, const std::vector<double>& vs) {
  Ring r;
  for (std::size_t i = 0; i + 1 < us.size(); ++i) r.params.push_back({us[i], vs.front()});
  for (std::size_t j = 0; j + 1 < vs.size(); ++j) r.params.push_back({us.back(), vs[j]});
  for (std::size_t i = us.size() - 1; i > 0; --i) r.params.push_back({us[i], vs.back()});
  for (std::size_t j = vs.size() - 1; j > 0; --j) r.params.push_back({us.front(), vs[j]});
  return r;
}

struct GridAnalytic {
  const char* name;
  geo::Surface surface;
  double u0, v0, u1, v1;
};

std::vector<GridAnalytic> grid_analytic_cases() {
  std::vector<GridAnalytic> out;
  out.push_back({"sphere zone", geo::Surface(geo::Sphere{geo::Frame{}, 2.0}), 0, -1.2, 2.0, 1.2});
  out.push_back({"torus patch", geo::Surface(geo::Torus{geo::Frame{}, 3.0, 1.0}), 0, -2.0, 2.0, 2.0});
  out.push_back({"cylinder", geo::Surface(geo::Cylinder{geo::Frame{}, 1.5}), -2.5, 0, 2.5, 4});
  out.push_back({"cone near its apex", geo::Surface(geo::Cone{geo::Frame{}, 1.0, pi / 4}), 0, -0.98, 3.0, 0});
  return out;
}

TEST(GridFiller, AnalyticPatchesFollowTheSurface) {
  for (const GridAnalytic& c : grid_analytic_cases()) {
    SCOPED_TRACE(c.name);
    const SurfacePatch patch(c.surface);
    const double tol = 1e-3;
    const auto [us, vs] = orvalinth_brep::solid::filler_stations(patch, c.u0, c.v0, c.u1, c.v1, tol, 0);
    // The ring runs through the stations: chords along it follow the surface too.
    const Ring ring = station_ring(us, vs);
    const GridFill fill = grid_fill_measured(patch, ring, {}, us, vs, tol, 0);
    EXPECT_GE(fill.fill_ratio, 0.999);
    EXPECT_GE(fill.box_ratio, 0.999);
    const Mesh& m = fill.mesh;
    ASSERT_EQ(m.uvs.size(), m.positions.size());
    EXPECT_TRUE(m.world_uvs);
    double worst = 0;
    std::size_t folded = 0;
    for (std::size_t t = 0; t < m.indices.size() / 3; ++t) {
      const auto [a, b, cc] = m.triangle(t);
      const Vec3 n = (m.normals[m.indices[3 * t]] + m.normals[m.indices[3 * t + 1]] + m.normals[m.indices[3 * t + 2]]);
      if ((b - a).cross(cc - a).dot(n) <= 0) ++folded;
      // Distance of the centroid and edge midpoints to the surface, by projection.
      for (const Vec3& q : {(a + b + cc) / 3, (a + b) * 0.5, (b + cc) * 0.5, (cc + a) * 0.5}) {
        const auto uvq = c.surface.project_hint(q, std::nullopt);
        ASSERT_TRUE(uvq.has_value());
        worst = std::fmax(worst, (c.surface.point(uvq->x, uvq->y) - q).length());
      }
    }
    EXPECT_LE(worst, 2 * tol);
    EXPECT_EQ(folded, 0u);
    EXPECT_EQ(grid_fill_measured(patch, ring, {}, us, vs, tol, 0).mesh, m);
  }
}

TEST(GridFiller, ShortRingsAndNoTextureCoordinates) {
  const geo::Surface plane(geo::Plane{});
  const SurfacePatch patch(plane);
  Ring two;
  two.params = {{0, 0}, {1, 0}};
  const GridFill empty = grid_fill_measured(patch, two, {}, {0, 1}, {0, 1}, 0, 0);
  EXPECT_EQ(empty.mesh, Mesh{});
  EXPECT_EQ(empty.fill_ratio, 0);
  EXPECT_EQ(empty.box_ratio, 0);

  Ring hole;
  hole.params = {{0.2, 0.2}, {0.3, 0.2}};  // two points: skipped, zero area
  const GridFill f = grid_fill_measured(patch, rectangle(0, 0, 1, 1, 4), {hole}, {0, 0.5, 1}, {0, 0.5, 1}, 0,
                                        uv::no_uvs);
  EXPECT_TRUE(f.mesh.uvs.empty());
  EXPECT_FALSE(f.mesh.world_uvs);
  EXPECT_NEAR(f.fill_ratio, 1, 1e-12);
  // Ring points without stored space points come from the surface.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(f.mesh.positions[i].z, 0);
  EXPECT_GT(f.mesh.positions.size(), 16u);
}

// The triangle limit weighs the triangulation's own count: at the count the piece is filled as
// without a limit, one below it the grid fails as an empty one does.
TEST(GridFiller, APieceOverItsTriangleLimitFailsBeforeTheTriangulation) {
  const geo::Surface plane(geo::Plane{});
  const SurfacePatch patch(plane);
  Ring hole;
  hole.params = {{0.3, 0.3}, {0.3, 0.7}, {0.7, 0.7}, {0.7, 0.3}};
  std::vector<double> stations;
  for (int i = 0; i <= 10; ++i) stations.push_back(i / 10.0);
  for (const bool holed : {false, true}) {
    SCOPED_TRACE(holed ? "with a hole" : "without holes");
    const std::vector<Ring> holes = holed ? std::vector<Ring>{hole} : std::vector<Ring>{};
    const GridFill whole = grid_fill_measured(patch, rectangle(0, 0, 1, 1, 8), holes, stations, stations, 0, 0);
    const std::size_t count = whole.mesh.indices.size() / 3;
    ASSERT_GT(count, 50u);
    EXPECT_EQ(grid_fill_measured(patch, rectangle(0, 0, 1, 1, 8), holes, stations, stations, 0, 0, count).mesh,
              whole.mesh);
    const GridFill over = grid_fill_measured(patch, rectangle(0, 0, 1, 1, 8), holes, stations, stations, 0, 0, count - 1);
    EXPECT_EQ(over.mesh, Mesh{});
    EXPECT_EQ(over.fill_ratio, 0);
  }
}

TEST(GridFiller, StationsRepeatAcrossTheSeam) {
  // A cylinder piece from u = 2.5 to 4.5 runs past the seam at pi; the stations are given in
  // the domain (-pi, pi) and must be repeated one period on to cover it.
  const geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1.0});
  const SurfacePatch patch(cylinder);
  std::vector<double> us;
  for (int i = 0; i <= 64; ++i) us.push_back(-pi + 2 * pi * i / 64);
  const GridFill f = grid_fill_measured(patch, rectangle(2.5, 0, 4.5, 1, 16), {}, us, {0, 0.25, 0.5, 0.75, 1}, 0, 0);
  EXPECT_GE(f.fill_ratio, 0.999);
  EXPECT_GE(f.box_ratio, 0.999);
  std::size_t past_seam = 0;
  for (std::size_t i = 64; i < f.mesh.positions.size(); ++i) {
    const Vec3& p = f.mesh.positions[i];
    if (std::atan2(p.y, p.x) < 0) ++past_seam;  // u beyond pi lands at negative angles
  }
  EXPECT_GT(past_seam, 10u);
}

TEST(GridFiller, RingSpanningCountlessPeriodsIsRefused) {
  // A ring box over 10^12 periods would ask for 10^12 copies of the station list.
  const geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1.0});
  const SurfacePatch patch(cylinder);
  Ring wide;
  wide.params = {{0, 0}, {2 * pi * 1e12, 0}, {2 * pi * 1e12, 1}, {0, 1}};
  const GridFill f = grid_fill_measured(patch, wide, {}, {-pi, 0, pi}, {0, 1}, 0, 0);
  EXPECT_EQ(f.mesh, Mesh{});
  EXPECT_EQ(f.fill_ratio, 0);
  EXPECT_EQ(f.box_ratio, 0);
}

TEST(GridFiller, RepeatedRingPointKeepsOnlyItsBestCopies) {
  // Two entries of a sphere ring store the pole point. The pole entry reproduces it from its
  // parameters and keeps it; the other, neither best nor a seam twin, moves to where the surface
  // puts its own parameters.
  const geo::Surface sphere(geo::Sphere{geo::Frame{}, 1.0});
  const SurfacePatch patch(sphere);
  Ring r;
  r.params = {{0, 0}, {1, 0}, {1, pi / 2}, {0.5, 1.0}, {0.2, pi / 2}};
  for (const Vec2& p : r.params) r.points.push_back(sphere.point(p.x, p.y));
  r.points[3] = r.points[2];  // a stored point that its parameters do not reproduce
  const GridFill f = grid_fill_measured(patch, r, {}, {0, 0.5, 1}, {0, 0.75, pi / 2}, 0, uv::no_uvs);
  ASSERT_GE(f.mesh.positions.size(), 5u);
  EXPECT_EQ(f.mesh.positions[2], r.points[2]);
  EXPECT_EQ(f.mesh.positions[3], sphere.point(0.5, 1.0));
}

TEST(FaceUvs, Metrics) {
  const geo::Surface plane(geo::Plane{});
  const SurfacePatch flat(plane);
  EXPECT_TRUE(uv::face_uvs(flat, {{0, 0}, {1, 1}}, uv::no_uvs).empty());
  EXPECT_TRUE(uv::face_uvs(flat, {}, 0).empty());

  const auto line = uv::face_uvs(flat, {{1, 2}, {3, 2}}, 0);  // one v: scale (1, 1)
  EXPECT_EQ(line[1], (Vec2{2, 0}));

  const geo::Surface big(geo::Plane{geo::Frame{{0, 0, 0}, {3, 0, 0}, {0, 5, 0}, {0, 0, 1}}});
  const SurfacePatch scaled(big);
  const auto s = uv::face_uvs(scaled, {{0, 0}, {1, 2}}, 0);
  EXPECT_NEAR(s[1].x, 3, 1e-12);
  EXPECT_NEAR(s[1].y, 10, 1e-12);

  const geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 2.0});
  const SurfacePatch cyl(cylinder);
  const auto c = uv::face_uvs(cyl, {{0, 0}, {1, 3}}, 0);
  EXPECT_NEAR(c[1].x, 8 * 2 * 2 * std::sin(1.0 / 16), 1e-12);
  EXPECT_NEAR(c[1].y, 3, 1e-12);

  // A sphere zone: u isolines shrink towards the poles, so tables are used.
  const geo::Surface sphere(geo::Sphere{geo::Frame{}, 1.0});
  const SurfacePatch sph(sphere);
  const auto z = uv::face_uvs(sph, {{0, -1}, {2, 1}, {2, 0}}, 0);
  EXPECT_EQ(z[0], (Vec2{0, 0}));
  EXPECT_NEAR(z[2].x, 32 * 2 * std::sin(1.0 / 32), 1e-12);  // the equator row, exactly on a table row
  EXPECT_NEAR(z[1].y, 2, 1e-3);
  const auto [mean_u, var_u] = uv::axis_lengths(sph, uv::along_u, 0, -1, 2, 1);
  EXPECT_GT(var_u, 0.02);
  EXPECT_GT(mean_u, 0);
}

}  // namespace

namespace {

TEST(GridFiller, NonFiniteRingsStayWellFormed) {
  const geo::Surface sphere(geo::Sphere{geo::Frame{}, 1.0});
  const SurfacePatch patch(sphere);
  const struct {
    const char* name;
    std::vector<Vec2> params;
  } cases[] = {
      {"NaN point", {{0, 0}, {1, 0}, {NAN, 0.5}, {0, 1}}},
      {"infinite point", {{0, 0}, {INFINITY, 0}, {1, 1}, {0, 1}}},
      {"all NaN", {{NAN, NAN}, {NAN, NAN}, {NAN, NAN}}},
      {"huge span", {{-1e300, 0}, {1e300, 0}, {1e300, 1}, {-1e300, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ring r;
    r.params = c.params;
    const GridFill f = grid_fill_measured(patch, r, {}, {0, 0.5, 1}, {0, 0.5, 1}, 1e-3, 0);
    for (std::uint32_t i : f.mesh.indices) EXPECT_LT(i, f.mesh.positions.size());
  }
}

}  // namespace
