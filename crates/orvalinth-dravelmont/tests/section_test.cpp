#include "orvalinth_dravelmont/section.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <tuple>
#include <variant>

#include "orvalinth_dravelmont/nearest.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"

namespace {

using namespace orvalinth_dravelmont;
using section::Intersection;
namespace geo = orvalinth::nurbs::geometry;
using orvalinth_brep::progress::Progress;
using orvalinth_brep::trimmed_brep::TrimmedBrep;

using std::numbers::pi;
constexpr double section_tol = 1e-3;

TrimmedBrep moved(const primitive::Built& built, const Vec3& by) {
  EXPECT_TRUE(built);
  auto m = transform::translate(*built, by);
  EXPECT_TRUE(m);
  return std::move(*m);
}

// OpenCASCADE's `box x y z dx dy dz`.
TrimmedBrep box(double x, double y, double z, double dx, double dy, double dz) {
  return moved(primitive::cuboid(dx, dy, dz), {x + dx / 2, y + dy / 2, z + dz / 2});
}

double chain_length(const Intersection& r) {
  double total = 0;
  for (const auto& c : r.chains) {
    for (std::size_t k = 1; k < c.points.size(); ++k) total += c.points[k].distance(c.points[k - 1]);
    if (c.closed && c.points.size() > 2) total += c.points.back().distance(c.points.front());
  }
  return total;
}

// The distance from p to the surface.
double off(const geo::Surface& s, const Vec3& p) {
  const auto on = boolean::nearest_on(s, p);
  return on ? on->distance(p) : INFINITY;
}

Intersection run(const TrimmedBrep& a, const TrimmedBrep& b, std::vector<Progress>* log = nullptr) {
  auto r = section::intersect_bodies_with(
      a, b, [&](Progress p) { if (log) log->push_back(p); }, section_tol);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r ? std::move(*r) : Intersection{};
}

// The sections whose solids mesh quickly; the spheres and the torus (whose meshes at 1e-3 hold
// hundreds of thousands of triangles) are measured by the section-cases bench tool.
TEST(Sectioning, ChainLengthsBesideOpenCascade) {
  const auto cyl20 = moved(primitive::cylinder(20, 70), {50, 50, -10});
  const auto c5 = moved(primitive::cylinder(5, 40), {0, 0, -20});
  const auto c5_turned = *transform::rotate(c5, {0, 0, 0}, {0, 1, 0}, pi / 2);
  const auto c3 = moved(primitive::cylinder(3, 40), {0, 0, -20});
  const auto c3_turned = *transform::rotate(c3, {0, 0, 0}, {0, 1, 0}, pi / 2);
  const struct {
    const char* name;
    TrimmedBrep a, b;
    double length;  // OpenCASCADE 7.6, bsection with lprops
    std::size_t closed_chains;
  } cases[] = {
      {"box and cylinder", box(0, 0, 0, 100, 100, 50), cyl20, 251.327412, 2},
      {"equal crossing cylinders", c5, c5_turned, 76.4039558, 0},
      {"crossing cylinders r 5 and 3", c5, c3_turned, 38.7254454, 2},
      {"cone and slab", moved(primitive::cone(10, 20), {0, 0, -10}), box(-50, -50, 0, 100, 100, 5), 47.1238898, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Intersection r = run(c.a, c.b);
    EXPECT_NEAR(chain_length(r), c.length, 1e-3 * c.length);
    std::size_t closed = 0;
    for (const auto& ch : r.chains) {
      closed += ch.closed ? 1 : 0;
      ASSERT_TRUE(ch.curve);
      // Chain points lie on both faces' surfaces within the tolerance, the fitted curve within a
      // thousandth of it.
      const geo::Surface& sa = *c.a.surfaces[*c.a.faces[ch.faces.first].surface];
      const geo::Surface& sb = *c.b.surfaces[*c.b.faces[ch.faces.second].surface];
      for (const Vec3& p : ch.points) {
        EXPECT_LE(off(sa, p), section_tol);
        EXPECT_LE(off(sb, p), section_tol);
      }
      for (int k = 0; k <= 16; ++k) {
        const Vec3 p = ch.curve->point(ch.range[0] + (ch.range[1] - ch.range[0]) * k / 16.0);
        EXPECT_LE(off(sa, p), 1e-3 * section_tol);
        EXPECT_LE(off(sb, p), 1e-3 * section_tol);
      }
    }
    if (c.closed_chains) {
      EXPECT_EQ(closed, c.closed_chains);
    }
    EXPECT_TRUE(r.overlaps.empty());
  }
}

TEST(Sectioning, BoxAndCylinderGiveTwoCirclesOfRadiusTwenty) {
  const Intersection r = run(box(0, 0, 0, 100, 100, 50), moved(primitive::cylinder(20, 70), {50, 50, -10}));
  ASSERT_EQ(r.chains.size(), 2u);
  for (const auto& c : r.chains) {
    EXPECT_TRUE(c.closed);
    ASSERT_TRUE(c.curve);
    const auto* circle = std::get_if<geo::Circle>(&*c.curve);
    ASSERT_TRUE(circle);
    EXPECT_NEAR(circle->radius, 20, 1e-9);
    for (const Vec3& p : c.points) {
      EXPECT_NEAR(std::hypot(p.x - 50, p.y - 50), 20, section_tol);
      EXPECT_TRUE(std::fabs(p.z) < section_tol || std::fabs(p.z - 50) < section_tol);
    }
  }
}

TEST(Sectioning, CoincidentBoxFaces) {
  // Boxes 10 across, the second moved by (5, 5, 0): top and bottom faces coincide partly, each
  // face sticking out of the other, so the overlaps have no ring.
  const Intersection shifted = run(box(0, 0, 0, 10, 10, 10), box(5, 5, 0, 10, 10, 10));
  ASSERT_EQ(shifted.overlaps.size(), 2u);
  for (const auto& o : shifted.overlaps) EXPECT_TRUE(o.loops.empty());
  // A small box standing on a large one: one overlap whose ring is the small box's bottom square.
  const Intersection standing = run(box(0, 0, 0, 100, 100, 20), box(45, 45, 20, 10, 10, 10));
  ASSERT_EQ(standing.overlaps.size(), 1u);
  ASSERT_EQ(standing.overlaps[0].loops.size(), 1u);
  EXPECT_EQ(standing.overlaps[0].loops[0].size(), 4u);
  EXPECT_NEAR(chain_length(standing), 40, 40e-3);
}

TEST(Sectioning, BoxesApartReportEveryPhaseAndNothingElse) {
  std::vector<Progress> log;
  const Intersection r = run(box(0, 0, 0, 10, 10, 10), box(20, 0, 0, 10, 10, 10), &log);
  EXPECT_TRUE(r.chains.empty());
  EXPECT_TRUE(r.overlaps.empty());
  const std::vector<Progress> expected{{"mesh", 0, 2},  {"mesh", 1, 2},  {"mesh", 2, 2}, {"cull", 0, 0},
                                       {"cross", 0, 0}, {"snap", 0, 0},  {"curve", 0, 0}};
  EXPECT_EQ(log, expected);
}

TEST(Sectioning, RefusalsBeforeAnyWork) {
  const TrimmedBrep cube = box(0, 0, 0, 1, 1, 1);
  for (double bad : {0.0, -0.0, -1.0, double(INFINITY), double(NAN)}) {
    SCOPED_TRACE(bad);
    bool called = false;
    const auto r = section::intersect_bodies_with(cube, cube, [&](Progress) { called = true; }, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "intersect: tolerance must be positive and finite");
    EXPECT_FALSE(called);
  }
  const auto no_a = section::intersect_bodies_with(TrimmedBrep{}, cube, nullptr, section_tol);
  ASSERT_FALSE(no_a);
  EXPECT_EQ(no_a.error().message(), "intersect: solid a has no faces");
  const auto no_b = section::intersect_bodies_with(cube, TrimmedBrep{}, nullptr, section_tol);
  ASSERT_FALSE(no_b);
  EXPECT_EQ(no_b.error().message(), "intersect: solid b has no faces");
}

TEST(Sectioning, LargeBodiesStillCross) {
  // Two boxes 1e9 across: eps is 1e-9 of the diagonal, about 2, far above the sine of any
  // crossing; the crossings must still be found.
  const double s = 1e9;
  const Intersection r = run(box(0, 0, 0, s, s, s), box(s / 2, s / 4, s / 4, s, s / 2, s / 2));
  EXPECT_FALSE(r.chains.empty());
  EXPECT_NEAR(chain_length(r), 2 * s, 1e-3 * 2 * s);
}

TEST(Sectioning, SmallBodiesFarOutKeepTheirSegmentsApart) {
  // Boxes 1e-3 across at x = 1e8: x / eps passes the i64 range, and every segment key would share
  // its saturated x; such keys must not merge distinct segments.
  const double s = 1e-3, x = 1e8;
  // The second box crosses the first's face y = s in a rectangle whose edges along x are split by
  // the face's diagonal: segments on one line at one (y, z), apart only in x.
  const auto near = run(box(0, 0, 0, s, s, s), box(0.1 * s, 0.5 * s, 0.2 * s, 0.5 * s, s, 0.3 * s));
  const auto far = run(box(x, 0, 0, s, s, s), box(x + 0.1 * s, 0.5 * s, 0.2 * s, 0.5 * s, s, 0.3 * s));
  ASSERT_FALSE(near.chains.empty());
  EXPECT_NEAR(chain_length(near), 0.0016, 1e-9);
  EXPECT_NEAR(chain_length(far), chain_length(near), 1e-6);
  EXPECT_EQ(far.chains.size(), near.chains.size());
}

// Bodies handed over from files: whatever their coordinates and indices, a result or a refusal.
TEST(Sectioning, BrokenBodiesFromFiles) {
  const TrimmedBrep tool = box(-0.5, -0.5, -0.5, 1, 1, 1);
  const TrimmedBrep good = moved(primitive::cylinder(0.4, 2), {0.1, 0, -1});
  using Break = void (*)(TrimmedBrep&);
  const struct {
    const char* name;
    Break apply;
  } cases[] = {
      {"NaN edge points", [](TrimmedBrep& b) { b.edge_points[0][0].x = NAN; }},
      {"infinite edge points", [](TrimmedBrep& b) {
         for (auto& line : b.edge_points) line[0].y = INFINITY;
       }},
      {"empty point lists", [](TrimmedBrep& b) {
         for (auto& line : b.edge_points) line.clear();
       }},
      {"NaN surface frame", [](TrimmedBrep& b) {
         for (auto& s : b.surfaces)
           if (s) std::visit([](auto& k) {
               if constexpr (requires { k.frame; }) k.frame.origin.z = NAN;
             }, static_cast<geo::SurfaceKind&>(*s));
       }},
      {"indices past their tables", [](TrimmedBrep& b) {
         for (auto& t : b.trims) {
           t.points = 9999;
           t.curve = 9999;
           t.pcurve = 9999;
         }
         b.faces[0].surface = 9999;
         b.faces[1].loops.push_back(9999);
         b.loops[0].trims.push_back(9999);
       }},
      {"no surfaces", [](TrimmedBrep& b) { b.surfaces.clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrimmedBrep broken = good;
    c.apply(broken);
    for (bool first : {true, false}) {
      const auto r = first ? section::intersect_bodies_with(broken, tool, nullptr, section_tol)
                           : section::intersect_bodies_with(tool, broken, nullptr, section_tol);
      if (r)
        for (const auto& chain : r->chains) EXPECT_EQ(chain.points.size(), chain.exact.size());
      else
        EXPECT_TRUE(r.error().message().starts_with("intersect: "));
    }
  }
}

bool same_result(const Intersection& x, const Intersection& y) {
  if (x.chains.size() != y.chains.size() || x.overlaps.size() != y.overlaps.size()) return false;
  for (std::size_t k = 0; k < x.chains.size(); ++k) {
    const auto &p = x.chains[k], &q = y.chains[k];
    if (p.points != q.points || p.exact != q.exact || p.range != q.range || p.closed != q.closed ||
        p.approximate != q.approximate || p.faces != q.faces || p.curve.has_value() != q.curve.has_value())
      return false;
    if (p.curve && (p.curve->index() != q.curve->index() || p.curve->point(0.3) != q.curve->point(0.3))) return false;
  }
  for (std::size_t k = 0; k < x.overlaps.size(); ++k)
    if (x.overlaps[k].loops != y.overlaps[k].loops || x.overlaps[k].faces != y.overlaps[k].faces) return false;
  return true;
}

TEST(Sectioning, SameAnswerOnEveryRunAndThread) {
  // Every hash table draws its own seed, so two runs differ in every table's order; the answers
  // must not. Eight threads share the two solids.
  const TrimmedBrep c5 = moved(primitive::cylinder(5, 40), {0, 0, -20});
  const TrimmedBrep c3 = *transform::rotate(moved(primitive::cylinder(3, 40), {0, 0, -20}), {0, 0, 0}, {0, 1, 0}, pi / 2);
  const TrimmedBrep plate = box(0, 0, 0, 100, 100, 20), cube = box(45, 45, 20, 10, 10, 10);
  const Intersection first = run(c5, c3), second = run(c5, c3);
  EXPECT_TRUE(same_result(first, second));
  const Intersection stand = run(plate, cube);
  std::vector<Intersection> results(8);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < results.size(); ++k)
    threads.emplace_back([&, k] {
      auto r = section::intersect_bodies_with(k % 2 ? c5 : plate, k % 2 ? c3 : cube, nullptr, section_tol);
      if (r) results[k] = std::move(*r);
    });
  for (auto& t : threads) t.join();
  for (std::size_t k = 0; k < results.size(); ++k) EXPECT_TRUE(same_result(results[k], k % 2 ? first : stand)) << k;
}

}  // namespace
