// Projection of points onto the exact surface kinds and adaptive sampling of exact curves.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <vector>

#include "orvalinth/nurbs/geometry.hpp"

#ifdef ORVALINTH_HAVE_OCCT
#include <Extrema_GenLocateExtPS.hxx>
#include <Geom_BSplineSurface.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <gp_Pnt.hxx>

#include <algorithm>
#include <limits>
#endif

namespace {

using namespace orvalinth::nurbs::geometry;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::surface::NurbsSurface;

constexpr double pi = std::numbers::pi;

const Frame placed{{120, -40, 75}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}};

// A bicubic patch of n x n control points over uniform clamped knots: n - 3 spans per direction.
NurbsSurface wavy_patch(int n) {
  std::vector<Vec3> pts;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) pts.push_back({i * 1.0, j * 1.0, std::sin(i * 0.9) * std::cos(j * 0.6)});
  std::vector<double> knots{0, 0, 0};
  for (int k = 0; k <= n - 3; ++k) knots.push_back(k);
  knots.insert(knots.end(), 3, n - 3);
  return NurbsSurface::make(3, 3, static_cast<std::size_t>(n), static_cast<std::size_t>(n), pts, std::nullopt, knots,
                            knots);
}

NurbsCurve wave_curve(int n) {
  std::vector<Vec3> pts;
  for (int i = 0; i < n; ++i) pts.push_back({i * 1.0, std::sin(i * 1.1) * 2, std::cos(i * 0.7)});
  std::vector<double> knots{0, 0, 0};
  for (int k = 0; k <= n - 3; ++k) knots.push_back(k);
  knots.insert(knots.end(), 3, n - 3);
  return NurbsCurve::make(3, pts, std::nullopt, knots);
}

Surface surface_of_kind(int kind) {
  switch (kind) {
    case 0:
      return Plane{placed};
    case 1:
      return Cylinder{placed, 3};
    case 2:
      return Cone{placed, 3, 0.3};
    case 3:
      return Sphere{placed, 3};
    case 4:
      return Torus{placed, 5, 1.5};
    case 5:
      return wavy_patch(8);
    case 6:
      return Revolution{Curve(wave_curve(8)), {0, -4, 0}, {1, 0, 0}, {0, 1}, {0, 1}, {0, 1.5 * pi}, false};
    case 7:
      return Extrusion{Curve(wave_curve(8)), {0.2, 0.3, 2}};
    default:
      return Sum{Curve(wave_curve(8)), Curve(Parabola{0.7, {-1, 1}, placed}), {1, 2, 3}};
  }
}

// Points on the surface (lifted by `lift` along the normal) at a grid of parameters inside the
// domain, with hints a little off their parameters.
std::vector<std::pair<Vec3, Vec2>> targets(const Surface& s, double lift) {
  auto [ur, vr] = s.domain();
  if (std::holds_alternative<Cylinder>(s) || std::holds_alternative<Cone>(s)) vr = {-2, 2};
  std::vector<std::pair<Vec3, Vec2>> out;
  for (int i = 1; i <= 8; ++i)
    for (int j = 1; j <= 8; ++j) {
      double u = ur.first + (ur.second - ur.first) * i / 9.0, v = vr.first + (vr.second - vr.first) * j / 9.0;
      out.push_back({s.point(u, v) + s.normal(u, v) * lift, {u + 0.01, v - 0.01}});
    }
  return out;
}

// Arguments: the surface kind, and 0 for points on the surface or 1 for points 1e-3 off it (which
// never meet the general search's stopping rule, so it runs every stage).
void project(benchmark::State& state, bool with_hint) {
  Surface s = surface_of_kind(static_cast<int>(state.range(0)));
  auto points = targets(s, state.range(1) ? 1e-3 : 0.0);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [p, hint] = points[i++ % points.size()];
    benchmark::DoNotOptimize(s.project_hint(p, with_hint ? std::optional<Vec2>(hint) : std::nullopt));
  }
  state.SetLabel(std::string(surface_kind_names[s.index()]) + (state.range(1) ? " off" : " on"));
  state.SetItemsProcessed(state.iterations());
}

void BM_Project(benchmark::State& state) { project(state, false); }
void BM_ProjectWithHint(benchmark::State& state) { project(state, true); }
BENCHMARK(BM_Project)->ArgsProduct({benchmark::CreateDenseRange(0, 8, 1), {0, 1}});
BENCHMARK(BM_ProjectWithHint)->ArgsProduct({benchmark::CreateDenseRange(0, 8, 1), {0, 1}});

// A NURBS patch with many spans: the start grid grows with the interior knots.
void BM_ProjectDenseNurbs(benchmark::State& state) {
  Surface s = wavy_patch(static_cast<int>(state.range(0)));
  auto points = targets(s, 0.0);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(s.project(points[i++ % points.size()].first));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProjectDenseNurbs)->Arg(16)->Arg(64)->Arg(256);

// The hinted projection onto the bicubic 8 x 8 patch side by side with OpenCASCADE's local Newton
// (Extrema_GenLocateExtPS) started from the same hints on the same surface, when its headers are
// installed. Argument: 0 for points on the surface, 1 for points 1e-3 off it. The counter
// "farther" is the largest amount by which our foot point lies farther from its point than the
// peer's (negative when ours is always at least as near).
void hinted_nurbs_ours(benchmark::State& state, int n) {
  const Surface s = wavy_patch(n);
  const auto points = targets(s, state.range(0) ? 1e-3 : 0.0);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [p, hint] = points[i++ % points.size()];
    benchmark::DoNotOptimize(s.project_hint(p, hint));
  }
  state.SetLabel(state.range(0) ? "off" : "on");
  state.SetItemsProcessed(state.iterations());
}
void BM_HintedNurbsOurs(benchmark::State& state) { hinted_nurbs_ours(state, 8); }
BENCHMARK(BM_HintedNurbsOurs)->Arg(0)->Arg(1);
// The same on a bicubic 40 x 40 patch (37 spans a side, a start grid of 38 x 38 samples).
void BM_HintedDenseNurbsOurs(benchmark::State& state) { hinted_nurbs_ours(state, 40); }
BENCHMARK(BM_HintedDenseNurbsOurs)->Arg(0)->Arg(1);

// The local projection on the same points: a run from the hint that settles on its foot is kept
// without the grid's global check, as the peer's local Newton keeps its own.
void BM_HintedNurbsNear(benchmark::State& state) {
  const Surface s = wavy_patch(8);
  const auto points = targets(s, state.range(0) ? 1e-3 : 0.0);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [p, hint] = points[i++ % points.size()];
    benchmark::DoNotOptimize(s.project_near(p, hint));
  }
  // The largest amount by which the local answer lies farther from its point than project_hint's.
  double farther = -std::numeric_limits<double>::infinity();
  for (const auto& [p, hint] : points) {
    const auto a = s.project_near(p, hint), b = s.project_hint(p, hint);
    farther = std::max(farther, (s.point(a->x, a->y) - p).length() - (s.point(b->x, b->y) - p).length());
  }
  state.counters["farther"] = farther;
  state.SetLabel(state.range(0) ? "off" : "on");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HintedNurbsNear)->Arg(0)->Arg(1);

#ifdef ORVALINTH_HAVE_OCCT
Handle(Geom_BSplineSurface) occt_patch(const NurbsSurface& n) {
  const int nu = static_cast<int>(n.count_u), nv = static_cast<int>(n.count_v);
  TColgp_Array2OfPnt poles(1, nu, 1, nv);
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const Vec3& q = n.points[static_cast<std::size_t>(i * nv + j)];
      poles.SetValue(i + 1, j + 1, gp_Pnt(q.x, q.y, q.z));
    }
  // The distinct knots and their multiplicities.
  struct Knots {
    TColStd_Array1OfReal values;
    TColStd_Array1OfInteger mults;
  };
  const auto distinct = [](const std::vector<double>& knots) {
    std::vector<double> v;
    std::vector<int> m;
    for (double k : knots) {
      if (!v.empty() && v.back() == k) {
        ++m.back();
      } else {
        v.push_back(k);
        m.push_back(1);
      }
    }
    const int count = static_cast<int>(v.size());
    Knots out{TColStd_Array1OfReal(1, count), TColStd_Array1OfInteger(1, count)};
    for (std::size_t k = 0; k < v.size(); ++k) {
      out.values.SetValue(static_cast<int>(k) + 1, v[k]);
      out.mults.SetValue(static_cast<int>(k) + 1, m[k]);
    }
    return out;
  };
  const Knots ku = distinct(n.knots_u), kv = distinct(n.knots_v);
  Handle(Geom_BSplineSurface) out = new Geom_BSplineSurface(poles, ku.values, kv.values, ku.mults, kv.mults,
                                                            static_cast<int>(n.degree_u), static_cast<int>(n.degree_v));
  return out;
}

void hinted_nurbs_occt(benchmark::State& state, int n) {
  const Surface s = wavy_patch(n);
  const auto points = targets(s, state.range(0) ? 1e-3 : 0.0);
  const GeomAdaptor_Surface adaptor(occt_patch(std::get<NurbsSurface>(s)));
  Extrema_GenLocateExtPS locate(adaptor);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [p, hint] = points[i++ % points.size()];
    locate.Perform(gp_Pnt(p.x, p.y, p.z), hint.x, hint.y);
    benchmark::DoNotOptimize(locate.IsDone());
  }
  // Our answers against the peer's on the same points.
  double farther = -std::numeric_limits<double>::infinity();
  for (const auto& [p, hint] : points) {
    locate.Perform(gp_Pnt(p.x, p.y, p.z), hint.x, hint.y);
    if (!locate.IsDone()) continue;
    const auto uv = s.project_hint(p, hint);
    farther = std::max(farther, (s.point(uv->x, uv->y) - p).length() - std::sqrt(locate.SquareDistance()));
  }
  state.counters["farther"] = farther;
  state.SetLabel(state.range(0) ? "off" : "on");
  state.SetItemsProcessed(state.iterations());
}
void BM_HintedNurbsOcct(benchmark::State& state) { hinted_nurbs_occt(state, 8); }
BENCHMARK(BM_HintedNurbsOcct)->Arg(0)->Arg(1);
void BM_HintedDenseNurbsOcct(benchmark::State& state) { hinted_nurbs_occt(state, 40); }
BENCHMARK(BM_HintedDenseNurbsOcct)->Arg(0)->Arg(1);
#endif

// Curves and patches shaped like the splines of exported CAD parts: a rational curve of degree p
// that is one Bezier span (layout 0) or two spans joined with a knot of multiplicity p - 1
// (layout 1), and a rational patch of degree 2 across and p along that is one Bezier span.
NurbsCurve part_curve(std::size_t p, int layout) {
  const std::size_t n = layout == 0 ? p + 1 : 2 * p;
  std::vector<Vec3> pts;
  std::vector<double> weights;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2.5 * static_cast<double>(i) / static_cast<double>(n - 1);
    pts.push_back({120 + 30 * std::cos(a), -40 + 30 * std::sin(a), 75 + 0.4 * static_cast<double>(i % 3)});
    weights.push_back(1.0 - 0.05 * static_cast<double>(i % 4));
  }
  std::vector<double> knots(p + 1, 0.0);
  if (layout != 0) knots.insert(knots.end(), p - 1, 0.4375);
  knots.insert(knots.end(), p + 1, 1.0);
  return NurbsCurve::make(p, pts, weights, knots);
}

NurbsSurface part_patch(std::size_t pv) {
  std::vector<Vec3> pts;
  std::vector<double> weights;
  for (std::size_t i = 0; i <= 2; ++i)
    for (std::size_t j = 0; j <= pv; ++j) {
      const double a = 1.2 * static_cast<double>(j) / static_cast<double>(pv), r = 20.0 + 3.0 * static_cast<double>(i);
      pts.push_back({r * std::cos(a), r * std::sin(a), 6.0 * static_cast<double>(i) + std::sin(3 * a)});
      weights.push_back(i == 1 ? 0.8 : 1.0);
    }
  std::vector<double> ku(3, 0.0), kv(pv + 1, -6.3);
  ku.insert(ku.end(), 3, 41.7);
  kv.insert(kv.end(), pv + 1, 35.4);
  return NurbsSurface::make(2, pv, 3, pv + 1, pts, weights, ku, kv);
}

// The curve point at parameters sweeping the domain. Arguments: the degree and the layout.
void BM_PartCurvePoint(benchmark::State& state) {
  const NurbsCurve c = part_curve(static_cast<std::size_t>(state.range(0)), static_cast<int>(state.range(1)));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(c.point(static_cast<double>(i++ % 997) / 996.0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PartCurvePoint)->ArgsProduct({{2, 3, 5, 7, 9, 11, 13}, {0, 1}});

// The nearest parameter of points near the curve (each one call). Arguments: the degree, the
// layout, and 1 to search two copies of the curve, one moved, by turns (no search then finds the
// start samples of its curve kept from the search before).
void BM_PartCurveNearest(benchmark::State& state) {
  const NurbsCurve c = part_curve(static_cast<std::size_t>(state.range(0)), static_cast<int>(state.range(1)));
  NurbsCurve moved = c;
  for (Vec3& q : moved.points) q = q + Vec3{0, 0, 1e-3};
  const NurbsCurve* curves[2] = {&c, state.range(2) ? &moved : &c};
  std::vector<Vec3> targets;
  for (int k = 0; k < 16; ++k) targets.push_back(c.point(k / 15.0) + Vec3{0.01 * k, -0.02, 0.03});
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(curves[i % 2]->nearest_parameter(targets[i % targets.size()]));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PartCurveNearest)->ArgsProduct({{3, 7, 9, 11, 13}, {0, 1}, {0, 1}});

// The patch point, and the point with its two tangents, over a sweep of parameter pairs. Argument:
// the degree along.
template <class Evaluate>
void patch_sweep(benchmark::State& state, Evaluate evaluate) {
  const NurbsSurface s = part_patch(static_cast<std::size_t>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    const double u = static_cast<double>(i % 31) * 41.7 / 30.0, v = -6.3 + static_cast<double>(i % 37) * 41.7 / 36.0;
    ++i;
    benchmark::DoNotOptimize(evaluate(s, u, v));
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_PartPatchPoint(benchmark::State& state) {
  patch_sweep(state, [](const NurbsSurface& s, double u, double v) { return s.point(u, v); });
}
void BM_PartPatchDerivatives(benchmark::State& state) {
  patch_sweep(state, [](const NurbsSurface& s, double u, double v) { return s.point_derivatives(u, v); });
}
BENCHMARK(BM_PartPatchPoint)->Arg(2)->Arg(3)->Arg(6)->Arg(10);
BENCHMARK(BM_PartPatchDerivatives)->Arg(2)->Arg(3)->Arg(6)->Arg(10);

// The hinted projection onto the patch of points a little off it.
void BM_PartPatchProjectHint(benchmark::State& state) {
  const Surface s = part_patch(static_cast<std::size_t>(state.range(0)));
  const auto points = targets(s, 1e-3);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [p, hint] = points[i++ % points.size()];
    benchmark::DoNotOptimize(s.project_hint(p, hint));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PartPatchProjectHint)->Arg(3)->Arg(10);

void sample(benchmark::State& state, const Curve& c, double t0, double t1, bool sense) {
  Vec3 start = c.point(t0), end = c.point(t1);
  std::size_t points = 0;
  for (auto _ : state) {
    auto poly = c.sample_between(start, end, sense);
    points = poly.size();
    benchmark::DoNotOptimize(poly.data());
  }
  state.counters["points"] = static_cast<double>(points);
  state.SetItemsProcessed(state.iterations());
}

void BM_SampleCircleArc(benchmark::State& state) {
  sample(state, Curve(Circle{5, {0, 2 * pi}, placed}), 0.3, 5.9, true);
}
void BM_SampleEllipseFullTurn(benchmark::State& state) {
  Curve c = Ellipse{5, 1, {0, 2 * pi}, placed};
  sample(state, c, 1, 1, true);
}
void BM_SampleHyperbola(benchmark::State& state) { sample(state, Curve(Hyperbola{2, 1, {-2, 2}, placed}), -2, 2, true); }
void BM_SampleNurbs(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  sample(state, Curve(wave_curve(n)), 0.1, n - 3.1, true);
}
BENCHMARK(BM_SampleCircleArc);
BENCHMARK(BM_SampleEllipseFullTurn);
BENCHMARK(BM_SampleHyperbola);
BENCHMARK(BM_SampleNurbs)->Arg(8)->Arg(64);

void BM_BeziersBetweenNurbs(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  Curve c = wave_curve(n);
  Vec3 start = c.point(0.1), end = c.point(n - 3.1);
  for (auto _ : state) benchmark::DoNotOptimize(c.beziers_between(start, end, true));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BeziersBetweenNurbs)->Arg(8)->Arg(64);

void BM_ToBeziersSampled(benchmark::State& state) {
  Sampled s;
  for (int i = 0; i <= 1000; ++i) {
    double t = i / 1000.0;
    s.points.push_back({std::cos(7 * t), std::sin(5 * t), t});
    s.params.push_back(t);
  }
  Curve c = s;
  for (auto _ : state) benchmark::DoNotOptimize(c.to_beziers(1e-4));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToBeziersSampled);

}  // namespace
