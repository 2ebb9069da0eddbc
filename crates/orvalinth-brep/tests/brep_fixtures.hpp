#pragma once
// Small exact bodies built in code, shared by the B-rep tests and the benchmark.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "orvalinth/mesh.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace brep_fixtures {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth_brep::Index;
using orvalinth_brep::TrimmedBrep;
using orvalinth_brep::solid::LoopKind;
using orvalinth_brep::trimmed_brep::LoopTrim;
using orvalinth_brep::trimmed_brep::TrimmedFace;
using orvalinth_brep::trimmed_brep::TrimmedLoop;
namespace geo = orvalinth::nurbs::geometry;

using std::numbers::pi;

struct PolyOptions {
  bool points = true;       // stored edge polylines
  bool curves = true;       // exact line edge curves
  bool pcurves = true;      // parameter-space lines
  std::uint64_t first_id = 0;
  bool ids = true;          // edge ids on the trims
};

// A body of planar polygon faces, each listed counter-clockwise seen from outside. Edges run from
// the lower to the higher vertex index; a face that traverses one the other way sets
// `against_edge`. Uses of one vertex pair share one edge id, one polyline and one curve.
inline TrimmedBrep polyhedron(const std::vector<Vec3>& v, const std::vector<std::vector<int>>& faces,
                              const PolyOptions& o = {}) {
  TrimmedBrep b;
  b.oriented = true;
  struct Edge {
    std::uint64_t id;
    Index points, curve;
  };
  std::map<std::pair<int, int>, Edge> edges;
  for (const auto& f : faces) {
    Vec3 n{0, 0, 0};
    for (std::size_t i = 0; i < f.size(); ++i) n += v[f[i]].cross(v[f[(i + 1) % f.size()]]);
    n = n / n.length();
    Vec3 x = v[f[1]] - v[f[0]];
    x = x / x.length();
    geo::Frame frame{v[f[0]], x, n.cross(x), n};
    b.surfaces.push_back(geo::Surface(geo::Plane{frame}));
    auto uv = [&](const Vec3& p) { return Vec3{(p - frame.origin).dot(frame.x), (p - frame.origin).dot(frame.y), 0}; };
    TrimmedLoop loop;
    loop.kind = LoopKind::outer;
    for (std::size_t i = 0; i < f.size(); ++i) {
      int a = f[i], c = f[(i + 1) % f.size()];
      int lo = std::min(a, c), hi = std::max(a, c);
      auto found = edges.find({lo, hi});
      if (found == edges.end()) {
        Edge e{o.first_id + edges.size(), b.edge_points.size(), b.edge_curves.size()};
        b.edge_points.push_back({v[lo], (v[lo] + v[hi]) * 0.5, v[hi]});
        b.edge_curves.push_back(geo::Curve(geo::Line{v[lo], v[hi]}));
        found = edges.emplace(std::pair{lo, hi}, e).first;
      }
      LoopTrim t;
      if (o.ids) t.edge = found->second.id;
      if (o.points) t.points = found->second.points;
      if (o.curves) t.curve = found->second.curve;
      if (o.pcurves) {
        t.pcurve = b.pcurves.size();
        b.pcurves.push_back(geo::Curve(geo::Line{uv(v[lo]), uv(v[hi])}));
        t.t0 = 0;
        t.t1 = 1;
      }
      t.against_edge = a > c;
      loop.trims.push_back(b.trims.size());
      b.trims.push_back(t);
    }
    b.faces.push_back(TrimmedFace{b.surfaces.size() - 1, {b.loops.size()}, false});
    b.loops.push_back(loop);
  }
  if (!o.points) b.edge_points.clear();
  if (!o.curves) b.edge_curves.clear();
  return b;
}

inline std::vector<Vec3> cube_vertices(double size, Vec3 at = {0, 0, 0}) {
  std::vector<Vec3> v;
  for (int i = 0; i < 8; ++i) v.push_back(at + Vec3{double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)} * size);
  return v;
}

inline std::vector<std::vector<int>> cube_faces(int base = 0) {
  std::vector<std::vector<int>> f{{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (auto& face : f)
    for (int& i : face) i += base;
  return f;
}

inline TrimmedBrep box(double size = 1.0, const PolyOptions& o = {}) {
  return polyhedron(cube_vertices(size), cube_faces(), o);
}

// A closed cylinder of radius r and height h about the z axis: a lateral face with a seam edge
// used twice, and two discs. Edges: 0 bottom circle, 1 top circle, 2 seam.
inline TrimmedBrep cylinder(double r, double h, bool with_points = true) {
  TrimmedBrep b;
  b.oriented = true;
  geo::Frame axis;
  b.surfaces.push_back(geo::Surface(geo::Cylinder{axis, r}));
  b.surfaces.push_back(geo::Surface(geo::Plane{geo::Frame{{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}));
  b.surfaces.push_back(geo::Surface(geo::Plane{geo::Frame{{0, 0, h}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));
  auto ring = [&](double z) {
    std::vector<Vec3> p;
    for (int i = 0; i <= 32; ++i) p.push_back({r * std::cos(2 * pi * i / 32), r * std::sin(2 * pi * i / 32), z});
    p.back() = p.front();
    return p;
  };
  if (with_points) {
    b.edge_points = {ring(0), ring(h), {{r, 0, 0}, {r, 0, h / 2}, {r, 0, h}}};
    geo::Circle bottom{r, {0, 2 * pi}, geo::Frame{}};
    geo::Circle top{r, {0, 2 * pi}, geo::Frame{{0, 0, h}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    b.edge_curves = {geo::Curve(bottom), geo::Curve(top), geo::Curve(geo::Line{{r, 0, 0}, {r, 0, h}})};
  }
  auto line = [](Vec3 a, Vec3 c) { return geo::Curve(geo::Line{a, c}); };
  b.pcurves = {line({0, 0, 0}, {2 * pi, 0, 0}),  line({2 * pi, 0, 0}, {2 * pi, h, 0}),
               line({0, h, 0}, {2 * pi, h, 0}),  line({0, 0, 0}, {0, h, 0}),
               geo::Curve(geo::Circle{r, {0, 2 * pi}, geo::Frame{{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}),
               geo::Curve(geo::Circle{r, {0, 2 * pi}, geo::Frame{}})};
  auto trim = [&](Index pc, std::uint64_t edge, bool against, double t0, double t1) {
    LoopTrim t;
    t.pcurve = pc;
    t.edge = edge;
    t.against_edge = against;
    t.t0 = t0;
    t.t1 = t1;
    if (with_points) {
      t.points = edge;
      t.curve = edge;
    }
    b.trims.push_back(t);
    return b.trims.size() - 1;
  };
  // Lateral: bottom forward, seam up (u = 2 pi), top backwards, seam down (u = 0).
  Index t0 = trim(0, 0, false, 0, 1), t1 = trim(1, 2, false, 0, 1), t2 = trim(2, 1, true, 0, 1),
        t3 = trim(3, 2, true, 0, 1);
  Index t4 = trim(4, 0, true, 0, 2 * pi);
  Index t5 = trim(5, 1, false, 0, 2 * pi);
  b.loops = {TrimmedLoop{{t0, t1, t2, t3}, LoopKind::outer}, TrimmedLoop{{t4}, LoopKind::outer},
             TrimmedLoop{{t5}, LoopKind::outer}};
  b.faces = {TrimmedFace{0, {0}, false}, TrimmedFace{1, {1}, false}, TrimmedFace{2, {2}, false}};
  return b;
}

// A whole sphere of radius r bounded by a seam from pole to pole and two collapsed pole uses,
// given by pcurves only. Edge 0 is the seam; the pole uses carry ids 1 and 2.
inline TrimmedBrep sphere(double r) {
  TrimmedBrep b;
  b.surfaces.push_back(geo::Surface(geo::Sphere{geo::Frame{}, r}));
  auto line = [](Vec3 a, Vec3 c) { return geo::Curve(geo::Line{a, c}); };
  double h = pi / 2;
  b.pcurves = {line({pi, -h, 0}, {pi, h, 0}), line({pi, h, 0}, {-pi, h, 0}), line({-pi, -h, 0}, {-pi, h, 0}),
               line({-pi, -h, 0}, {pi, -h, 0})};
  auto trim = [&](Index pc, std::uint64_t edge, bool against) {
    LoopTrim t;
    t.pcurve = pc;
    t.edge = edge;
    t.against_edge = against;
    t.t0 = 0;
    t.t1 = 1;
    b.trims.push_back(t);
    return b.trims.size() - 1;
  };
  Index a = trim(0, 0, false), n = trim(1, 1, false), c = trim(2, 0, true), s = trim(3, 2, false);
  b.loops = {TrimmedLoop{{a, n, c, s}, LoopKind::outer}};
  b.faces = {TrimmedFace{0, {0}, false}};
  return b;
}

// A torus with its two seam edges (0: the u seam circle at v = 0, 1: the v seam circle at
// u = 0) and their single shared vertex; stored points and circles on both edges.
inline TrimmedBrep torus(double major, double minor) {
  TrimmedBrep b;
  b.surfaces.push_back(geo::Surface(geo::Torus{geo::Frame{}, major, minor}));
  const auto& s = b.surfaces[0].value();
  std::vector<Vec3> along_u, along_v;
  for (int i = 0; i <= 24; ++i) {
    along_u.push_back(s.point(2 * pi * i / 24, 0));
    along_v.push_back(s.point(0, 2 * pi * i / 24));
  }
  along_u.back() = along_u.front();
  along_v.back() = along_v.front();
  b.edge_points = {along_u, along_v};
  b.edge_curves = {geo::Curve(geo::Circle{major + minor, {0, 2 * pi}, geo::Frame{}}),
                   geo::Curve(geo::Circle{minor, {0, 2 * pi}, geo::Frame{{major, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}}})};
  auto line = [](Vec3 a, Vec3 c) { return geo::Curve(geo::Line{a, c}); };
  b.pcurves = {line({0, 0, 0}, {2 * pi, 0, 0}), line({2 * pi, 0, 0}, {2 * pi, 2 * pi, 0}),
               line({0, 2 * pi, 0}, {2 * pi, 2 * pi, 0}), line({0, 0, 0}, {0, 2 * pi, 0})};
  auto trim = [&](Index pc, std::uint64_t edge, bool against) {
    LoopTrim t;
    t.pcurve = pc;
    t.points = edge;
    t.curve = edge;
    t.edge = edge;
    t.against_edge = against;
    t.t0 = 0;
    t.t1 = 1;
    b.trims.push_back(t);
    return b.trims.size() - 1;
  };
  Index a = trim(0, 0, false), c = trim(1, 1, false), d = trim(2, 0, true), e = trim(3, 1, true);
  b.loops = {TrimmedLoop{{a, c, d, e}, LoopKind::outer}};
  b.faces = {TrimmedFace{0, {0}, false}};
  return b;
}

// A rational NURBS cylinder of radius r about the z axis from height 0 to h, closed in u.
inline geo::Surface nurbs_tube(double r, double h) {
  auto profile = geo::Curve(geo::Circle{r, {0, 2 * pi}, geo::Frame{}}).as_nurbs();
  geo::Surface extrusion(geo::Extrusion{geo::Curve(*profile), {0, 0, 1}});
  return *extrusion.extrusion_as_nurbs_over(0, h);
}

// A bicubic NURBS patch over [0, 1]^2 spanning [0, 4] x [0, 4] with a bump in z.
inline orvalinth::nurbs::surface::NurbsSurface bump_patch() {
  std::vector<Vec3> net;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) net.push_back({4.0 * i / 3, 4.0 * j / 3, (i == 1 || i == 2) && (j == 1 || j == 2) ? 1.0 : 0.0});
  std::vector<double> k{0, 0, 0, 0, 1, 1, 1, 1};
  return orvalinth::nurbs::surface::NurbsSurface::make(3, 3, 4, 4, net, std::nullopt, k, k);
}

// One face on the bump patch, trimmed to the parameter square [0.25, 0.75]^2 (counter-clockwise),
// with stored points sampled on the surface and NURBS-free line pcurves. An open sheet: four
// edges used once each.
inline TrimmedBrep trimmed_patch() {
  TrimmedBrep b;
  b.oriented = true;
  b.nurbs_only_grid = true;
  b.surfaces.push_back(geo::Surface(bump_patch()));
  const auto& s = b.surfaces[0].value();
  std::vector<Vec2> corners{{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}};
  TrimmedLoop loop{{}, LoopKind::outer};
  for (int i = 0; i < 4; ++i) {
    Vec2 a = corners[i], c = corners[(i + 1) % 4];
    std::vector<Vec3> pts;
    for (int k = 0; k <= 8; ++k) {
      Vec2 q = a + (c - a) * (k / 8.0);
      pts.push_back(s.point(q.x, q.y));
    }
    LoopTrim t;
    t.pcurve = b.pcurves.size();
    b.pcurves.push_back(geo::Curve(geo::Line{{a.x, a.y, 0}, {c.x, c.y, 0}}));
    t.points = b.edge_points.size();
    b.edge_points.push_back(pts);
    t.edge = static_cast<std::uint64_t>(i);
    t.t0 = 0;
    t.t1 = 1;
    loop.trims.push_back(b.trims.size());
    b.trims.push_back(t);
  }
  b.loops.push_back(loop);
  b.faces.push_back(TrimmedFace{0, {0}, false});
  return b;
}

// A UV unit sphere as a triangle soup (three corners of its own per triangle, as an STL file holds
// it), outward wound: 2 (rings - 1) segments triangles over 2 + (rings - 1) segments distinct points.
inline orvalinth::mesh::Mesh sphere_soup(int rings, int segments) {
  const auto at = [&](int i, int j) {
    if (i == 0) return Vec3{0, 0, 1};
    if (i == rings) return Vec3{0, 0, -1};
    const double th = pi * i / rings, ph = 2 * pi * (j % segments) / segments;
    return Vec3{std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)};
  };
  orvalinth::mesh::Mesh soup;
  const auto tri = [&](Vec3 a, Vec3 b, Vec3 c) {
    const auto base = static_cast<std::uint32_t>(soup.positions.size());
    soup.positions.insert(soup.positions.end(), {a, b, c});
    soup.indices.insert(soup.indices.end(), {base, base + 1, base + 2});
  };
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      if (i > 0) tri(at(i, j), at(i + 1, j), at(i, j + 1));
      if (i + 1 < rings) tri(at(i, j + 1), at(i + 1, j), at(i + 1, j + 1));
    }
  return soup;
}

// A flat sheet of n x n unit squares in the plane z = 0, edges shared by id (bench size body).
inline TrimmedBrep grid_sheet(int n) {
  std::vector<Vec3> v;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) v.push_back({double(i), double(j), 0});
  std::vector<std::vector<int>> faces;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      int a = j * (n + 1) + i;
      faces.push_back({a, a + 1, a + n + 2, a + n + 1});
    }
  return polyhedron(v, faces);
}

// A closed (periodic) cubic B-spline loop around the origin in z = 0, nearly a circle of
// radius 1; domain [3, 11].
inline orvalinth::nurbs::curve::NurbsCurve closed_loop() {
  std::vector<Vec3> pts;
  for (int i = 0; i < 8; ++i) pts.push_back({std::cos(2 * pi * i / 8), std::sin(2 * pi * i / 8), 0});
  for (int i = 0; i < 3; ++i) pts.push_back(pts[static_cast<std::size_t>(i)]);
  std::vector<double> knots;
  for (int i = 0; i < 15; ++i) knots.push_back(i);
  return orvalinth::nurbs::curve::NurbsCurve::make(3, pts, std::nullopt, knots);
}

// Appends `part` to `body` where it stands, its indices and edge ids shifted past body's: many
// solids side by side as one body (for the benchmarks).
inline void append(TrimmedBrep& body, TrimmedBrep part) {
  const Index pc = body.pcurves.size(), ep = body.edge_points.size(), ec = body.edge_curves.size(),
              sf = body.surfaces.size(), tr = body.trims.size(), lp = body.loops.size();
  std::uint64_t ids = 0;
  for (const auto& t : body.trims) ids = std::max<std::uint64_t>(ids, t.edge.value_or(0) + 1);
  for (auto& t : part.trims) {
    if (t.pcurve) *t.pcurve += pc;
    if (t.points) *t.points += ep;
    if (t.curve) *t.curve += ec;
    if (t.edge) *t.edge += ids;
  }
  for (auto& l : part.loops)
    for (auto& t : l.trims) t += tr;
  for (auto& f : part.faces) {
    if (f.surface) *f.surface += sf;
    for (auto& l : f.loops) l += lp;
  }
  const auto move_into = [](auto& to, auto& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  move_into(body.pcurves, part.pcurves);
  move_into(body.edge_points, part.edge_points);
  move_into(body.edge_curves, part.edge_curves);
  move_into(body.surfaces, part.surfaces);
  move_into(body.trims, part.trims);
  move_into(body.loops, part.loops);
  move_into(body.faces, part.faces);
  body.oriented = true;
}

}  // namespace brep_fixtures
