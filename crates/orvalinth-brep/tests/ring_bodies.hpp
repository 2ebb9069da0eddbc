#pragma once
// Single-face bodies on closed surfaces, built edge by edge, for the face-ring readings: each
// edge has stored points, optionally an exact curve, and each use optionally a parameter curve.

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "brep_fixtures.hpp"

namespace ring_bodies {

using namespace brep_fixtures;

class Builder {
 public:
  struct Edge {
    std::uint64_t id;
    Index points;
    std::optional<Index> curve;
  };

  explicit Builder(bool oriented = true) { body_.oriented = oriented; }

  Index surface(geo::Surface s) {
    body_.surfaces.push_back(std::move(s));
    return body_.surfaces.size() - 1;
  }

  Edge edge(std::vector<Vec3> points, std::optional<geo::Curve> curve = std::nullopt) {
    Edge e{next_id_++, body_.edge_points.size(), std::nullopt};
    body_.edge_points.push_back(std::move(points));
    if (curve) {
      e.curve = body_.edge_curves.size();
      body_.edge_curves.push_back(std::move(*curve));
    }
    return e;
  }

  // One use of an edge, with a parameter curve over [t0, t1] unless `pcurve` is empty.
  Index use(const Edge& e, std::optional<geo::Curve> pcurve, double t0, double t1, bool against) {
    LoopTrim t;
    t.points = e.points;
    t.edge = e.id;
    t.curve = e.curve;
    t.against_edge = against;
    t.t0 = t0;
    t.t1 = t1;
    if (pcurve) {
      t.pcurve = body_.pcurves.size();
      body_.pcurves.push_back(std::move(*pcurve));
    }
    body_.trims.push_back(t);
    return body_.trims.size() - 1;
  }

  void face(Index surface, std::vector<std::pair<std::vector<Index>, LoopKind>> loops, bool reversed = false) {
    TrimmedFace f{surface, {}, reversed};
    for (auto& [trims, kind] : loops) {
      f.loops.push_back(body_.loops.size());
      body_.loops.push_back(TrimmedLoop{std::move(trims), kind});
    }
    body_.faces.push_back(std::move(f));
  }

  TrimmedBrep take() { return std::move(body_); }

 private:
  TrimmedBrep body_;
  std::uint64_t next_id_ = 0;
};

// n + 1 points of a circle of radius r at height z about the z axis, counter-clockwise from +x,
// the last repeating the first.
inline std::vector<Vec3> circle_points(double r, double z, int n = 32) {
  std::vector<Vec3> p;
  for (int i = 0; i <= n; ++i) p.push_back({r * std::cos(2 * pi * i / n), r * std::sin(2 * pi * i / n), z});
  p.back() = p.front();
  return p;
}

inline geo::Curve circle_curve(double r, double z) {
  return geo::Curve(geo::Circle{r, {0, 2 * pi}, geo::Frame{{0, 0, z}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
}

inline geo::Curve uv_line(Vec2 a, Vec2 b) { return geo::Curve(geo::Line{{a.x, a.y, 0}, {b.x, b.y, 0}}); }

// A face on `surface` between the circles of radius r at heights z0 and z1 (parameter heights
// v0 and v1, u running over [u0, u0 + period]): with `sense` the boundary runs the way an
// oriented face that is not reversed runs it (+u at v0, -u at v1).
inline TrimmedBrep between_circles(geo::Surface surface, double r, double z0, double z1, double v0, double v1,
                                   double u0, double period, bool sense, bool reversed) {
  Builder b;
  const Index s = b.surface(std::move(surface));
  const auto bottom = b.edge(circle_points(r, z0), circle_curve(r, z0));
  const auto top = b.edge(circle_points(r, z1), circle_curve(r, z1));
  const Index lower = b.use(bottom, uv_line({u0, v0}, {u0 + period, v0}), 0, 1, !sense);
  const Index upper = b.use(top, uv_line({u0, v1}, {u0 + period, v1}), 0, 1, sense);
  b.face(s, {{{lower}, LoopKind::outer}, {{upper}, LoopKind::inner}}, reversed);
  return b.take();
}

// A face on `surface` bounded by one circle (radius r, height z, parameter height v); the loop
// runs +u when `up`.
inline TrimmedBrep one_circle(geo::Surface surface, double r, double z, double v, bool up, bool reversed = false) {
  Builder b;
  const Index s = b.surface(std::move(surface));
  const auto rim = b.edge(circle_points(r, z), circle_curve(r, z));
  const Index use = b.use(rim, uv_line({0, v}, {2 * pi, v}), 0, 1, !up);
  b.face(s, {{{use}, LoopKind::outer}}, reversed);
  return b.take();
}

// A whole torus (major 3, minor 1) with two holes given as parameter circles, running clockwise
// (against the material of a face that is not reversed).
inline TrimmedBrep torus_with_holes() {
  Builder b;
  const geo::Surface torus(geo::Torus{geo::Frame{}, 3.0, 1.0});
  const Index s = b.surface(torus);
  std::vector<std::pair<std::vector<Index>, LoopKind>> loops;
  const struct {
    Vec2 centre;
    double radius;
  } holes[] = {{{0.5, 0.5}, 0.2}, {{2.5, -2.0}, 0.3}};
  for (const auto& h : holes) {
    std::vector<Vec3> points;
    for (int i = 0; i <= 24; ++i) {
      const double t = -2 * pi * i / 24;
      points.push_back(torus.point(h.centre.x + h.radius * std::cos(t), h.centre.y + h.radius * std::sin(t)));
    }
    points.back() = points.front();
    const auto e = b.edge(std::move(points));
    const geo::Curve pcurve(geo::Circle{h.radius, {0, -2 * pi}, geo::Frame{{h.centre.x, h.centre.y, 0}, {1, 0, 0},
                                                                               {0, 1, 0}, {0, 0, 1}}});
    loops.push_back({{b.use(e, pcurve, 0, -2 * pi, false)}, LoopKind::inner});
  }
  b.face(s, std::move(loops));
  return b.take();
}

inline TrimmedBrep without_pcurves(TrimmedBrep body) {
  for (auto& t : body.trims) t.pcurve.reset();
  return body;
}

}  // namespace ring_bodies

namespace ring_bodies {

inline TrimmedBrep without_points(TrimmedBrep body) {
  for (auto& t : body.trims) t.points.reset();
  return body;
}

inline TrimmedBrep whole_sphere() {
  Builder b;
  const Index s = b.surface(geo::Surface(geo::Sphere{geo::Frame{}, 1.0}));
  b.face(s, {});
  return b.take();
}

// The bodies every face-ring test runs over, with the reading each must give.
struct Case {
  const char* name;
  TrimmedBrep body;
  const char* reading;  // a piece of the reading's trace line
};

inline std::vector<Case> hand_built_cases() {
  const geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1.0});
  const geo::Surface cone(geo::Cone{geo::Frame{}, 1.0, 0.5});
  const geo::Surface sphere(geo::Sphere{geo::Frame{}, 1.0});
  std::vector<Case> cases;
  cases.push_back({"sphere without loops", whole_sphere(), "reading: no bound present"});
  cases.push_back({"torus with two holes", torus_with_holes(), "holes in the whole surface"});
  cases.push_back({"cylinder between two circles", between_circles(cylinder, 1, 0, 2, 0, 2, 0, 2 * pi, true, false),
                   "a band between two rims, "});
  cases.push_back({"cylinder between two circles, other sense",
                   between_circles(cylinder, 1, 0, 2, 0, 2, 0, 2 * pi, false, true), "a band between two rims, "});
  cases.push_back({"NURBS cylinder between two circles", between_circles(nurbs_tube(1, 2), 1, 0, 2, 0, 2, 0, 4, true, false),
                   "a band between two rims, "});
  cases.push_back({"NURBS cylinder, other sense", between_circles(nurbs_tube(1, 2), 1, 0, 2, 0, 2, 0, 4, false, true),
                   "a band between two rims, "});
  cases.push_back({"cone from a circle to its apex", one_circle(cone, 1, 0, 0, false), "and the cap it runs to at v = "});
  cases.push_back({"hemisphere", one_circle(sphere, 1, 0, 0, true), "and the cap it runs to at v = 1.570796"});
  cases.push_back({"cylinder with one circle", one_circle(cylinder, 1, 0, 0, true), "no cap found"});
  return cases;
}

}  // namespace ring_bodies
