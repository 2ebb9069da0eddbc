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

// A unit cube of parameter curves and stored vertices (as Rhino files give them) where one face's
// curve ends off the vertex by `gap` (its surface misses the vertex, within the edge's tolerance)
// and holds a stored point at the parameter of that end, a rounding before it: the end goes onto
// the vertex, and the point beside it must not keep the face's own corner.
TrimmedBrep cube_with_a_point_beside_its_end(double gap) {
  TrimmedBrep b = box(1.0);
  for (Index t = 0; t < b.trims.size(); ++t) {
    const std::vector<Vec3>& p = b.edge_points[*b.trims[t].points];
    b.trim_ends[t] = {p.front(), p.back()};
  }
  for (LoopTrim& t : b.trims) {
    t.points.reset();
    t.curve.reset();
  }
  b.edge_points.clear();
  b.edge_curves.clear();
  const Index first = b.loops[b.faces[0].loops[0]].trims[0];
  LoopTrim& t = b.trims[first];
  const geo::Line line = std::get<geo::Line>(*b.pcurves[*t.pcurve]);
  const Vec3 along = (line.end - line.start) / (line.end - line.start).length();
  const Vec3 off = line.end + Vec3{-along.y, along.x, 0} * gap;
  geo::Sampled sampled;
  sampled.points = {line.start, off, off};
  sampled.params = {0, 1 - 1e-13, 1};
  b.pcurves[*t.pcurve] = geo::Curve(std::move(sampled));
  b.edge_tolerances[*t.edge] = 10 * gap;
  return b;
}

TEST(MeshClosure, AStoredPointAtAnEndsParameterGivesWayToTheVertex) {
  for (const double gap : {1e-3, 4e-3}) {
    SCOPED_TRACE(gap);
    const Closure m = closure_at(cube_with_a_point_beside_its_end(gap), 0.5f);
    EXPECT_EQ(m.left_out, 0u);
    EXPECT_EQ(m.exact, 0u);
    EXPECT_NEAR(m.volume, 1.0, 10 * gap);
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

// A block whose ridge between its top plane and a plane falling away from it is cut off by a
// thin B-spline strip that narrows to nothing, as a fillet that runs out does: the strip's two
// long edges come within `gap` of each other over its last stretch (some 1.5 units of the
// block's 20) and meet at the tip, from where the two planes meet directly along the rest of the
// ridge. The strip is ruled between its edges, so its surface collapses across towards the tip,
// and its loop has three edges. Each long edge is stored with its own number of points, as two
// faces that fix their own edges sample them.
TrimmedBrep block_with_a_vanishing_strip(double gap, int samples_p, int samples_q) {
  TrimmedBrep b;
  b.nurbs_only_grid = true;
  const double L = 10, X = 20, Y = 10, H = 10, t = std::tan(0.5);
  const Vec3 down{0, std::cos(0.5), -std::sin(0.5)};  // along the falling plane, away from the ridge
  // The strip's sides: control points at x_i, a_i away from the ridge on either plane.
  const double xs[] = {0, 0.2 * L, 0.5 * L, 0.8 * L, 0.95 * L, L};
  const double as[] = {1.0, 0.5, 0.05, gap / 2, gap / 2, 0};
  std::vector<Vec3> side_p, side_q, net;
  for (int i = 0; i < 6; ++i) {
    side_p.push_back({xs[i], -as[i], 0});
    side_q.push_back(Vec3{xs[i], 0, 0} + down * as[i]);
    net.push_back(side_p.back());
    net.push_back(side_q.back());
  }
  const std::vector<double> knots_u{0, 0, 0, 0.25, 0.5, 0.75, 1, 1, 1}, knots_v{0, 0, 1, 1};
  const orvalinth::nurbs::curve::NurbsCurve curve_p =
      orvalinth::nurbs::curve::NurbsCurve::make(2, side_p, std::nullopt, knots_u);
  const orvalinth::nurbs::curve::NurbsCurve curve_q =
      orvalinth::nurbs::curve::NurbsCurve::make(2, side_q, std::nullopt, knots_u);
  b.surfaces.push_back(geo::Surface(orvalinth::nurbs::surface::NurbsSurface::make(2, 1, 6, 2, net, std::nullopt,
                                                                                  knots_u, knots_v)));
  const Vec3 tip{L, 0, 0};
  const Vec3 p0 = side_p.front(), q0 = side_q.front();
  // Edges: stored points and exact curves.
  std::vector<std::pair<Vec3, Vec3>> ends;
  const auto edge = [&](std::vector<Vec3> points, geo::Curve curve) {
    ends.emplace_back(points.front(), points.back());
    b.edge_points.push_back(std::move(points));
    b.edge_curves.push_back(std::move(curve));
    return static_cast<int>(b.edge_points.size() - 1);
  };
  const auto line = [&](Vec3 a, Vec3 c) { return edge({a, (a + c) * 0.5, c}, geo::Curve(geo::Line{a, c})); };
  // The two sides are sampled apart, as two faces that fix their own edges do.
  const auto sampled = [&](const orvalinth::nurbs::curve::NurbsCurve& c, int n) {
    std::vector<Vec3> p;
    for (int k = 0; k <= n; ++k) p.push_back(c.point(double(k) / n));
    p.front() = c.point(0);
    p.back() = tip;
    return edge(p, geo::Curve(c));
  };
  const Vec3 pl{0, -Y, 0}, pr{X, -Y, 0}, ridge_end{X, 0, 0}, qr{X, Y, -Y * t}, ql{0, Y, -Y * t};
  const Vec3 bl{0, -Y, -H}, br{X, -Y, -H}, fr{X, Y, -H}, fl{0, Y, -H};
  const int e_p = sampled(curve_p, samples_p), e_q = sampled(curve_q, samples_q), e_w = line(p0, q0), ridge = line(tip, ridge_end);
  const int p_left = line(pl, pr), p_back = line(pr, ridge_end), p_front = line(pl, p0);
  const int q_back = line(ridge_end, qr), q_right = line(ql, qr), q_front = line(q0, ql);
  const int l_back = line(pr, br), l_bottom = line(bl, br), l_front = line(pl, bl);
  const int r_back = line(qr, fr), r_bottom = line(fl, fr), r_front = line(ql, fl);
  const int b_back = line(br, fr), b_front = line(bl, fl);
  // A face from its corner walk: each use runs from the end it shares with the use before.
  const auto face = [&](geo::Surface surface, std::vector<int> edges, bool reversed) {
    b.surfaces.push_back(std::move(surface));
    TrimmedLoop loop{{}, LoopKind::outer};
    Vec3 at = ends[edges.front()].first;
    {
      const auto& [a0, c0] = ends[edges.front()];
      const auto& [a1, c1] = ends[edges[1]];
      if (!(c0 == a1 || c0 == c1)) at = c0;
    }
    for (int e : edges) {
      LoopTrim u;
      u.edge = static_cast<std::uint64_t>(e);
      u.points = static_cast<Index>(e);
      u.curve = static_cast<Index>(e);
      u.against_edge = !(ends[e].first == at);
      at = u.against_edge ? ends[e].first : ends[e].second;
      loop.trims.push_back(b.trims.size());
      b.trims.push_back(u);
    }
    b.faces.push_back(TrimmedFace{b.surfaces.size() - 1, {b.loops.size()}, reversed});
    b.loops.push_back(loop);
  };
  b.faces.push_back(TrimmedFace{0, {b.loops.size()}, false});
  {
    TrimmedLoop loop{{}, LoopKind::outer};
    for (const auto& [e, against] : std::vector<std::pair<int, bool>>{{e_w, false}, {e_q, false}, {e_p, true}}) {
      LoopTrim u;
      u.edge = static_cast<std::uint64_t>(e);
      u.points = static_cast<Index>(e);
      u.curve = static_cast<Index>(e);
      u.against_edge = against;
      loop.trims.push_back(b.trims.size());
      b.trims.push_back(u);
    }
    b.loops.push_back(loop);
  }
  const auto plane = [](Vec3 o, Vec3 x, Vec3 y) {
    x = x / x.length();
    y = y / y.length();
    return geo::Surface(geo::Plane{geo::Frame{o, x, y, x.cross(y)}});
  };
  // Faces whose plane's normal points into the block are reversed.
  face(plane({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), {p_left, p_back, ridge, e_p, p_front}, false);
  face(plane({0, 0, 0}, {1, 0, 0}, down), {e_q, ridge, q_back, q_right, q_front}, false);
  face(plane({0, 0, 0}, {0, 1, 0}, {0, 0, 1}), {p_front, e_w, q_front, r_front, b_front, l_front}, true);
  face(plane({X, 0, 0}, {0, 1, 0}, {0, 0, 1}), {p_back, q_back, r_back, b_back, l_back}, false);
  face(plane({0, -Y, 0}, {1, 0, 0}, {0, 0, 1}), {p_left, l_back, l_bottom, l_front}, false);
  face(plane({0, Y, 0}, {1, 0, 0}, {0, 0, 1}), {q_right, r_back, r_bottom, r_front}, true);
  face(plane({0, 0, -H}, {1, 0, 0}, {0, 1, 0}), {l_bottom, b_back, r_bottom, b_front}, true);
  return b;
}

TEST(MeshClosure, AStripNarrowingToATipClosesAgainstBothNeighbours) {
  struct Case {
    double gap;
    int samples_p, samples_q;
    float quality;
  };
  // A gap of 1e-4 to 6e-4 in a block of 20 is the micrometre or two of a fillet on a part of
  // some 50 mm; 1e-5 is a tenth of that.
  const Case cases[] = {{6e-4, 40, 57, 1.0f},  {6e-4, 40, 57, 0.5f},  {2e-4, 400, 57, 0.5f}, {2e-4, 400, 57, 1.0f},
                        {1e-4, 400, 57, 0.5f}, {1e-4, 100, 23, 0.5f}, {1e-5, 40, 57, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE("gap " + std::to_string(c.gap) + ", " + std::to_string(c.samples_p) + " and " +
                 std::to_string(c.samples_q) + " points, quality " + std::to_string(c.quality));
    const TrimmedBrep body = block_with_a_vanishing_strip(c.gap, c.samples_p, c.samples_q);
    ASSERT_TRUE(TrimmedBrep::encloses_a_solid(body.trims));
    const Closure m = closure_at(body, c.quality);
    EXPECT_EQ(m.left_out, 0u);
    EXPECT_EQ(m.boundary, 0u);
    EXPECT_EQ(m.crowded, 0u);
    EXPECT_EQ(m.open, 0u);
    EXPECT_GT(m.volume, 0);
  }
}

}  // namespace
