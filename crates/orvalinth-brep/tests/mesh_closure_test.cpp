// Closed bodies whose boundary data are a hair off mesh closed all the same: trim ends at one
// vertex that the file puts a little apart, and a curved patch whose side collapses into a pole
// without an edge of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "brep_fixtures.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/patch.hpp"

namespace {

using namespace brep_fixtures;
namespace tb = orvalinth_brep::trimmed_brep;
using orvalinth::mesh::Mesh;

struct Closure {
  std::uint64_t open = 0;     // undirected edges whose two directions do not balance
  std::uint64_t exact = 0;    // the same with vertices merged only where bit for bit equal
  std::size_t left_out = 0;   // faces without triangles
  double volume = 0;
  std::size_t boundary = 0;   // edges of one triangle
  std::size_t crowded = 0;    // edges of three triangles or more
};

// Edges of one triangle and of three or more, in a welded mesh.
std::pair<std::size_t, std::size_t> edge_census(const Mesh& m) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
  for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3)
    for (int e = 0; e < 3; ++e) {
      const std::uint32_t a = m.indices[t + e], b = m.indices[t + (e + 1) % 3];
      if (a != b) ++uses[{std::min(a, b), std::max(a, b)}];
    }
  std::pair<std::size_t, std::size_t> out{0, 0};
  for (const auto& [edge, n] : uses) {
    if (n == 1) ++out.first;
    if (n >= 3) ++out.second;
  }
  return out;
}

Closure closure_at(const TrimmedBrep& body, float quality) {
  const double size = body.extent();
  const tb::FaceMesh m = tb::mesh_faces_reporting_uv(body, false, 3,
                                                     orvalinth_brep::trimmed::curvature_tolerance(quality, size),
                                                     orvalinth_brep::trimmed::edge_ceiling(quality, size));
  Closure c;
  Mesh welded = m.mesh;
  welded.weld_positions(1e-9 * size);
  c.open = welded.unpaired_edge_count();
  Mesh exact = m.mesh;
  exact.weld_positions(0);
  c.exact = exact.unpaired_edge_count();
  std::tie(c.boundary, c.crowded) = edge_census(welded);
  c.left_out = tb::faces_left_out(m.face_triangles);
  c.volume = m.mesh.signed_volume();
  return c;
}

// A unit cube whose three edges out of the corner (0, 0, 0) each end a little apart from the
// others there, as edge curves do in files whose vertex tolerance covers the gap: every edge keeps
// its own end, shared by its two faces. `tolerance` is the tolerance the file gives those edges.
TrimmedBrep cube_with_a_loose_corner(double gap, double tolerance, bool pcurves_only) {
  TrimmedBrep b = box(1.0);
  // The edges out of vertex 0 run from it (lower vertex first), to vertices 1, 2 and 4.
  const Vec3 shifts[] = {{0, 0.6, -0.8}, {-0.8, 0, 0.6}, {0.6, -0.8, 0}};
  int k = 0;
  for (std::size_t e = 0; e < b.edge_points.size(); ++e) {
    std::vector<Vec3>& p = b.edge_points[e];
    if (!(p.front() == Vec3{0, 0, 0})) continue;
    const Vec3 end = shifts[k++] * gap;
    p.front() = end;
    std::get<geo::Line>(b.edge_curves[e]).start = end;
    for (const LoopTrim& t : b.trims)
      if (t.points == e && t.edge && tolerance > 0) b.edge_tolerances[*t.edge] = tolerance;
  }
  EXPECT_EQ(k, 3);
  if (pcurves_only) {
    // Each face reads the loose end off its own parameter line instead: the end where the
    // edge's stored points put it, in the face's plane.
    for (LoopTrim& t : b.trims) {
      const std::vector<Vec3>& p = b.edge_points[*t.points];
      geo::Line& line = std::get<geo::Line>(*b.pcurves[*t.pcurve]);
      for (std::size_t f = 0; f < b.faces.size(); ++f)
        for (Index l : b.faces[f].loops)
          for (Index u : b.loops[l].trims)
            if (&b.trims[u] == &t) {
              const geo::Frame& frame = std::get<geo::Plane>(*b.surfaces[*b.faces[f].surface]).frame;
              const Vec3 d = p.front() - frame.origin;
              line.start = {d.dot(frame.x), d.dot(frame.y), 0};
            }
      t.points.reset();
      t.curve.reset();
    }
    b.edge_points.clear();
    b.edge_curves.clear();
  }
  return b;
}

TEST(MeshClosure, TrimEndsAtOneVertexBecomeOnePoint) {
  struct Case {
    const char* name;
    double gap;
    double tolerance;
    bool pcurves_only;
  };
  // A gap of 3e-8 in a unit body is the 1.6 micrometres of a 50 mm part; 4e-3 lies beyond the
  // sampling tolerance and is closed only because the file's tolerance covers it.
  const Case cases[] = {{"stored points", 3e-8, 0, false},
                        {"stored points, the file's tolerance", 3e-8, 3.9e-4, false},
                        {"parameter curves", 3e-8, 0, true},
                        {"a wide gap within the file's tolerance", 4e-3, 1e-2, false}};
  for (const Case& c : cases)
    for (const float quality : {0.5f, 1.0f}) {
      SCOPED_TRACE(std::string(c.name) + " at quality " + std::to_string(quality));
      const Closure m = closure_at(cube_with_a_loose_corner(c.gap, c.tolerance, c.pcurves_only), quality);
      EXPECT_EQ(m.left_out, 0u);
      EXPECT_EQ(m.open, 0u);
      EXPECT_EQ(m.exact, 0u);
      EXPECT_NEAR(m.volume, 1.0, std::fmax(10 * c.gap, 1e-9));
    }
}

// Beyond both the sampling tolerance and the file's, the ends stay where the file puts them.
TEST(MeshClosure, EndsFartherThanEveryToleranceStayApart) {
  const Closure m = closure_at(cube_with_a_loose_corner(4e-3, 0, false), 0.5f);
  EXPECT_EQ(m.left_out, 0u);
  EXPECT_GT(m.open, 0u);
}

// An octant of the sphere of radius r about c as one rational patch whose side v = 1 collapses
// into the pole c + (0, 0, r), closed by the three quarter discs in the planes through c. The
// patch's loop has three edges: the pole is only where two of them end. As in files written by
// other systems, the control points of the collapsed row agree only to some 1e-11, so the patch
// puts its corners there a hair apart while both edges end on the one vertex.
TrimmedBrep octant(Vec3 c, double r) {
  TrimmedBrep b;
  b.nurbs_only_grid = true;
  const double w = std::sqrt(0.5);
  std::vector<Vec3> net;
  std::vector<double> weights;
  const Vec3 across[] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const double wu[] = {1, w, 1};
  for (int i = 0; i < 3; ++i) {
    const Vec3 a = across[i];
    const Vec3 rows[] = {a, a + Vec3{0, 0, 1}, {0, 0, 1}};
    const double wv[] = {1, w, 1};
    const Vec3 off[] = {{0, 0, 0}, {3e-11, 0, 0}, {0, 6e-11, 0}};
    for (int j = 0; j < 3; ++j) {
      net.push_back(c + rows[j] * r + (j == 2 ? off[i] : Vec3{0, 0, 0}));
      weights.push_back(wu[i] * wv[j]);
    }
  }
  const std::vector<double> knots{0, 0, 0, 1, 1, 1};
  b.surfaces.push_back(
      geo::Surface(orvalinth::nurbs::surface::NurbsSurface::make(2, 2, 3, 3, net, weights, knots, knots)));
  const Vec3 ex{1, 0, 0}, ey{0, 1, 0}, ez{0, 0, 1};
  b.surfaces.push_back(geo::Surface(geo::Plane{geo::Frame{c, ey, ex, ez * -1.0}}));  // z = c.z, outward -z
  b.surfaces.push_back(geo::Surface(geo::Plane{geo::Frame{c, ex, ez, ey * -1.0}}));  // y = c.y, outward -y
  b.surfaces.push_back(geo::Surface(geo::Plane{geo::Frame{c, ez, ey, ex * -1.0}}));  // x = c.x, outward -x

  const Vec3 A = c + ex * r, B = c + ey * r, T = c + ez * r;
  // Edges 0 to 2 are quarter circles A-B, A-T and B-T; 3 to 5 the lines c-A, c-B and c-T.
  const auto arc = [&](Vec3 x, Vec3 y) {
    geo::Frame f{c, x, y, x.cross(y)};
    std::vector<Vec3> p;
    for (int k = 0; k <= 16; ++k) {
      const double t = pi / 2 * k / 16;
      p.push_back(c + x * (r * std::cos(t)) + y * (r * std::sin(t)));
    }
    p.front() = c + x * r;
    p.back() = c + y * r;
    b.edge_points.push_back(p);
    b.edge_curves.push_back(geo::Curve(geo::Circle{r, {0, pi / 2}, f}));
  };
  const auto line = [&](Vec3 from, Vec3 to) {
    b.edge_points.push_back({from, (from + to) * 0.5, to});
    b.edge_curves.push_back(geo::Curve(geo::Line{from, to}));
  };
  arc(ex, ey);
  arc(ex, ez);
  arc(ey, ez);
  line(c, A);
  line(c, B);
  line(c, T);
  const auto face = [&](Index surface, std::vector<std::pair<int, bool>> uses) {
    TrimmedLoop loop{{}, LoopKind::outer};
    for (const auto& [edge, against] : uses) {
      LoopTrim t;
      t.edge = static_cast<std::uint64_t>(edge);
      t.points = static_cast<Index>(edge);
      t.curve = static_cast<Index>(edge);
      t.against_edge = against;
      loop.trims.push_back(b.trims.size());
      b.trims.push_back(t);
    }
    b.faces.push_back(TrimmedFace{surface, {b.loops.size()}, false});
    b.loops.push_back(loop);
  };
  face(0, {{0, false}, {2, false}, {1, true}});  // A-B, B-T, T-A
  face(1, {{3, false}, {0, false}, {4, true}});  // c-A, A-B, B-c
  face(2, {{5, false}, {1, true}, {3, true}});   // c-T, T-A, A-c
  face(3, {{4, false}, {2, false}, {5, true}});  // c-B, B-T, T-c
  return b;
}

TEST(MeshClosure, APoleWhereTwoEdgesOfAPatchEndKeepsItsStoredPoint) {
  for (const Vec3 c : {Vec3{0.3, 0.7, 0.1}, Vec3{-12.7, 3.3, 41.9}})
    for (const float quality : {0.0f, 0.5f}) {
      SCOPED_TRACE("centre " + std::to_string(c.x) + " at quality " + std::to_string(quality));
      const double r = 0.9;
      const Closure m = closure_at(octant(c, r), quality);
      EXPECT_EQ(m.left_out, 0u);
      EXPECT_EQ(m.exact, 0u);
      EXPECT_EQ(m.open, 0u);
      EXPECT_NEAR(std::fabs(m.volume), pi * r * r * r / 6, 0.02 * pi * r * r * r / 6);
    }
}

}  // namespace
