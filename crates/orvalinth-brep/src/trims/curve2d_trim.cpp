// Parameter-curve trims: a use given by a curve in the face's parameter space, lifted onto the
// surface, subdivided until the surface follows every chord, and halved further where the normals
// of the faces around the edge turn too fast across a span.

#include <algorithm>
#include <cmath>

#include "orvalinth_brep/trim_adapter.hpp"
#include "orvalinth_brep/trim_subdivide.hpp"
#include "orvalinth_brep/trims.hpp"
#include "trim_detail.hpp"

namespace orvalinth_brep::trimmed_brep {

using trims_detail::is_plane;
using trims_detail::surface_at;

namespace {

// The faces around the edge: own first, then the neighbours (paired with neighbour_pcurves).
std::vector<NeighbourSurface> faces_of(const Curve2dTrim& trim) {
  std::vector<NeighbourSurface> all{{trim.surface_index, trim.surface}};
  all.insert(all.end(), trim.neighbours.begin(), trim.neighbours.end());
  return all;
}

// The face readings of samples, with the working hints and nearest-element cursors of one pass.
class FaceReader {
 public:
  FaceReader(const Curve2dTrim& trim, const std::vector<NeighbourSurface>& faces, const Vec3& a, double gate)
      : faces_(faces), gate_(gate) {
    std::size_t n = faces.size();
    hints_.resize(n);
    lifted_.resize(n);
    cursors_.assign(n, 0);
    for (std::size_t k = 0; k < n; ++k) hints_[k] = trim.readings->seed(faces[k].index, a);
    for (std::size_t k = 1; k < n; ++k) {
      const Surface& s = *faces[k].surface;
      if (is_plane(s) || k - 1 >= trim.neighbour_pcurves.size() || !trim.edge) continue;
      const NeighbourPcurve& np = trim.neighbour_pcurves[k - 1];
      if (np.pcurve == nullptr) continue;
      auto lifted = trim.readings->neighbour_reading(*trim.edge, faces[k].index);
      if (!lifted) {
        LiftedCurve built;
        for (const Vec3& c : np.pcurve->between(np.t0, np.t1)) {
          Vec2 uv{c.x, c.y};
          const auto [at, normal] = point_and_normal_if_defined(s, uv.x, uv.y);
          LiftedPoint lp{at, std::nullopt};
          if (normal) lp.reading = FaceReading{uv, *normal};
          built.push_back(lp);
        }
        lifted = trim.readings->record_neighbour(*trim.edge, faces[k].index, std::move(built));
      }
      if (!lifted->empty()) lifted_[k] = lifted;
    }
  }

  FaceReadings operator()(const Vec2& uv, const Vec3& p) {
    FaceReadings out(faces_.size());
    for (std::size_t k = 0; k < faces_.size(); ++k) {
      const Surface& s = *faces_[k].surface;
      if (is_plane(s)) continue;
      if (k == 0) {
        if (auto normal = normal_if_defined(s, uv.x, uv.y)) out[k] = FaceReading{uv, *normal};
      } else if (lifted_[k]) {
        const LiftedCurve& r = *lifted_[k];
        std::size_t j = std::min(cursors_[k], r.size() - 1);
        auto d2 = [&](std::size_t i) { return (r[i].point - p).length_squared(); };
        while (j + 1 < r.size() && d2(j + 1) < d2(j)) ++j;
        while (j > 0 && d2(j - 1) < d2(j)) --j;
        cursors_[k] = j;
        if (r[j].point.distance(p) <= gate_) out[k] = r[j].reading;
      } else {
        auto q = invert_for_normal(s, p, hints_[k], gate_);
        if (!q) continue;
        hints_[k] = q;
        if (auto normal = normal_if_near(s, *q, p, gate_)) out[k] = FaceReading{*q, *normal};
      }
    }
    return out;
  }

  const std::vector<std::optional<Vec2>>& hints() const { return hints_; }

 private:
  const std::vector<NeighbourSurface>& faces_;
  double gate_;
  std::vector<std::optional<Vec2>> hints_;
  std::vector<std::shared_ptr<const LiftedCurve>> lifted_;
  std::vector<std::size_t> cursors_;
};

// How many even pieces a parameter step d needs so that none runs more than a quarter of a period
// along a closed direction of the surface. The chord test at a span's middle cannot see a span
// that winds around the surface: a line over two turns of a cylinder ends, and has its middle,
// on the same generator as its chord.
double quarter_turn_pieces(const Surface& surface, const Vec2& d) {
  const auto [closed_u, closed_v] = surface.closed();
  if (!closed_u && !closed_v) return 1;
  const auto [du, dv] = surface.domain();
  const double quarter_u = closed_u ? std::fabs(du.second - du.first) / 4 : 0;
  const double quarter_v = closed_v ? std::fabs(dv.second - dv.first) / 4 : 0;
  auto pieces = [](double step, double quarter) -> double {
    if (!(quarter > 0) || !std::isfinite(quarter) || !(std::fabs(step) > quarter)) return 1;
    return std::min(std::ceil(std::fabs(step) / quarter), 1024.0);
  };
  return std::max(pieces(d.x, quarter_u), pieces(d.y, quarter_v));
}

// The most points one trim's polyline gains from quarter-turn cuts, and the most samples its
// halving makes: a parameter curve from a file can wind round a closed surface millions of times
// over thousands of steps, and each quarter turn would otherwise be cut and halved (a 59 KB IGES
// file asked for more than 20 GB). Past these the steps are kept whole and the spans unhalved.
// Real trims stay far below (the corpus files: 7 cuts and 321 samples at most).
constexpr std::size_t most_quarter_cuts = 65536;
constexpr std::size_t most_trim_samples = std::size_t{1} << 18;

// The polyline with every span that runs more than a quarter of a period along a closed
// direction cut evenly into quarter-period spans, while the cuts stay within most_quarter_cuts.
std::vector<Vec2> within_quarter_turns(const Surface& surface, std::vector<Vec2> p) {
  const auto [closed_u, closed_v] = surface.closed();
  if (!closed_u && !closed_v) return p;
  std::vector<Vec2> out;
  out.reserve(p.size());
  std::size_t cuts = 0;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    out.push_back(p[i]);
    const Vec2 d = p[i + 1] - p[i];
    const double n = quarter_turn_pieces(surface, d);
    if (static_cast<double>(cuts) + n - 1 > static_cast<double>(most_quarter_cuts)) continue;
    cuts += static_cast<std::size_t>(n) - 1;
    for (double k = 1; k < n; ++k) out.push_back(p[i] + d * (k / n));
  }
  if (!p.empty()) out.push_back(p.back());
  return out;
}

// Whether the pcurve's polyline is its points at sixteen even parameter steps, so that every
// polyline point has a known parameter on the curve: conics and NURBS curves.
bool evenly_sampled(const Curve& c) {
  const Curve& basis = c.untrimmed();
  return !std::holds_alternative<orvalinth::nurbs::geometry::Line>(basis) &&
         !std::holds_alternative<orvalinth::nurbs::geometry::Sampled>(basis) &&
         !std::holds_alternative<orvalinth::nurbs::geometry::Unsupported>(basis);
}

// A point of a curved pcurve: its parameter, its parameter point and its point in space.
struct CurveSample {
  double t;
  Sample sample;
};

// The span a-b of a curved pcurve halved at its curve parameter middle while the edge there
// (the pcurve's own point lifted) or the surface at the parameter middle of the chord lies
// farther than the tolerance from the middle of the space chord. Testing the surface alone
// passes every chord of a curve on a plane, however far it sags from the edge; a neighbouring
// face then locks onto those chords and the whole body comes out short.
void halve_on_pcurve(const Curve& pcurve, const Surface& own, const CurveSample& a, const CurveSample& b,
                     unsigned depth, std::vector<Sample>& out, double tolerance) {
  if (depth == 0) {
    out.push_back(a.sample);
    return;
  }
  const double tm = (a.t + b.t) * 0.5;
  const Vec3 q = pcurve.point(tm);
  const Vec2 uvm{q.x, q.y};
  const Vec3 pm = surface_at(own, uvm);
  const Vec3 c = (a.sample.point + b.sample.point) * 0.5;
  // Every test is "greater than", so a NaN distance stops the halving.
  const bool split = pm.distance(c) > tolerance ||
                     surface_at(own, (a.sample.uv + b.sample.uv) * 0.5).distance(c) > tolerance;
  if (!split) {
    out.push_back(a.sample);
    return;
  }
  const CurveSample m{tm, Sample{uvm, pm}};
  halve_on_pcurve(pcurve, own, a, m, depth - 1, out, tolerance);
  halve_on_pcurve(pcurve, own, m, b, depth - 1, out, tolerance);
}

// The samples of a curved pcurve from t0 to t1 (its sixteen even steps, as Curve::between takes
// them), every step that runs more than a quarter of a period along a closed direction cut into
// even parameter steps first, then each halved against the edge and the surface.
// `steps` receives the parameter points of the steps.
std::vector<Sample> curved_samples(const Curve& pcurve, const Surface& own, double t0, double t1, bool reversed,
                                   double tolerance, std::vector<Vec2>& steps) {
  std::vector<double> ts;
  ts.reserve(17);
  for (int k = 0; k <= 16; ++k) ts.push_back(t0 + (k * (t1 - t0)) * (1.0 / 16.0));
  if (reversed) std::reverse(ts.begin(), ts.end());
  auto at = [&](double t) {
    const Vec3 q = pcurve.point(t);
    const Vec2 uv{q.x, q.y};
    return CurveSample{t, Sample{uv, surface_at(own, uv)}};
  };
  std::vector<CurveSample> line;
  line.reserve(ts.size());
  for (double t : ts) line.push_back(at(t));
  // A step cut by the quarter-turn rule is cut at even parameters of the curve.
  std::vector<CurveSample> finer;
  finer.reserve(line.size());
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    finer.push_back(line[i]);
    const double n = quarter_turn_pieces(own, line[i + 1].sample.uv - line[i].sample.uv);
    for (double k = 1; k < n; ++k) finer.push_back(at(line[i].t + (line[i + 1].t - line[i].t) * (k / n)));
  }
  finer.push_back(line.back());
  line = std::move(finer);
  std::vector<Sample> v;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) halve_on_pcurve(pcurve, own, line[i], line[i + 1], 8, v, tolerance);
  v.push_back(line.back().sample);
  steps.clear();
  for (const CurveSample& s : line) steps.push_back(s.sample.uv);
  return v;
}

}  // namespace

std::vector<Sample> Curve2dTrim::samples(Seed& seed, double tol) const {
  if (pcurve == nullptr || surface == nullptr) return {};
  const Surface& own = *surface;
  auto lift = [&own](const Vec2& uv) { return Sample{uv, surface_at(own, uv)}; };
  double sub_tol = max_ignoring_nan(tol, 1e-9);
  std::vector<Vec2> p;
  std::vector<Sample> v;
  if (evenly_sampled(*pcurve)) {
    // The twist pass below walks the polyline of the curve's own steps; each is a sample too.
    v = curved_samples(pcurve->untrimmed(), own, t0, t1, reversed, sub_tol, p);
    seed = p.back();
  } else {
    for (const Vec3& c : pcurve->between(t0, t1)) p.push_back({c.x, c.y});
    if (reversed) std::reverse(p.begin(), p.end());
    if (p.empty()) return {};
    seed = p.back();
    if (p.size() == 1) return {lift(p[0])};

    solid::PointFn point = [&own](const Vec2& uv) { return surface_at(own, uv); };
    const std::vector<Vec2> spans = within_quarter_turns(own, std::move(p));
    Sample from = lift(spans.front());
    for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
      const Sample to = lift(spans[i + 1]);
      if (v.size() < most_trim_samples)
        solid::subdivide_trim(point, from, to, 8, v, sub_tol);
      else
        v.push_back(from);
      from = to;
    }
    v.push_back(from);
    p = spans;
  }

  std::vector<Sample> result = v;
  std::vector<NeighbourSurface> faces = faces_of(*this);
  bool all_planes = std::all_of(faces.begin(), faces.end(), [](const auto& f) { return is_plane(*f.surface); });
  if (v.size() >= 2 && !all_planes && readings != nullptr) {
    double gate = 2 * tolerance + 2 * tol;
    Vec3 a = ends ? ends->first : v.front().point;
    Vec3 b = ends ? ends->second : v.back().point;
    readings->remember(surface_index, a, v.front().uv);
    readings->remember(surface_index, b, v.back().uv);
    FaceReader reader(*this, faces, a, gate);
    ReadingsFn read = [&reader](const Vec2& uv, const Vec3& q) { return reader(uv, q); };
    std::vector<const Surface*> surfaces;
    for (const auto& f : faces) surfaces.push_back(f.surface);

    std::size_t m = p.size() - 1;
    std::vector<Station> line;
    line.reserve(p.size());
    for (const Vec2& uv : p) {
      Sample s = lift(uv);
      FaceReadings fr = read(s.uv, s.point);
      line.push_back(Station{s, std::move(fr)});
    }
    std::vector<bool> flagged(m, false);
    bool any = false;
    for (std::size_t i = 0; i < m; ++i) {
      flagged[i] = stretch_uv_excess(line[i], line[i + 1], read, surfaces, tol, own) > 1;
      any = any || flagged[i];
    }
    if (any) {
      std::vector<Sample> w;
      std::size_t s = 0;
      std::optional<FaceReadings> carried;  // readings of the previous pair's second sample
      for (std::size_t i = 0; i + 1 < v.size(); ++i) {
        const Sample& x_s = v[i];
        if (s + 1 <= m && x_s.uv == p[s + 1]) ++s;
        w.push_back(x_s);
        if (s >= m || !flagged[s]) {
          carried.reset();
          continue;
        }
        const Sample& y_s = v[i + 1];
        FaceReadings fx = carried ? std::move(*carried) : read(x_s.uv, x_s.point);
        FaceReadings fy = read(y_s.uv, y_s.point);
        Station sx{x_s, std::move(fx)}, sy{y_s, fy};
        if (stretch_uv_excess(sx, sy, read, surfaces, tol, own) > 1)
          halve_uv_twists(sx, sy, 4 * tol, read, surfaces, tol, own, 0, w);
        carried = std::move(fy);
      }
      w.push_back(v.back());
      for (std::size_t k = 1; k < faces.size(); ++k)
        if (reader.hints()[k]) readings->remember(faces[k].index, b, *reader.hints()[k]);
      result = std::move(w);
    }
  }

  if (result.size() >= 2 && (ends || corners)) {
    double r = max_first_wins(tol, tolerance);
    const std::pair<Vec3, Vec3>& to = ends ? *ends : *corners;
    if (result.front().point.distance(to.first) <= r) result.front().point = to.first;
    if (result.back().point.distance(to.second) <= r) result.back().point = to.second;
    // A sample at the parameter of an end (a stored curve point a rounding away from the
    // trim's end) would now stand beside the moved end: the ring keeps the first of two samples
    // at one parameter, so it would take the surface's point there for the vertex and the
    // neighbouring faces, which take the vertex, would not meet it.
    const auto same_reading = [](const Vec2& a, const Vec2& b) {
      const double scale = std::fmax(std::fmax(std::fmax(std::abs(a.x), std::abs(a.y)),
                                               std::fmax(std::abs(b.x), std::abs(b.y))),
                                     1.0);
      return a.distance(b) <= 1e-9 * scale;
    };
    if (result.size() >= 3 && same_reading(result[result.size() - 2].uv, result.back().uv))
      result.erase(result.end() - 2);
    if (result.size() >= 3 && same_reading(result[1].uv, result.front().uv)) result.erase(result.begin() + 1);
  }
  return result;
}

bool Curve2dTrim::twists_between(const Vec3& a, const Vec3& b, double tol) const {
  if (surface == nullptr) return false;
  std::vector<NeighbourSurface> faces = faces_of(*this);
  if (hints.size() != faces.size()) hints.assign(faces.size(), std::nullopt);
  double gate = 2 * tolerance + 2 * tol;
  for (std::size_t k = 0; k < faces.size(); ++k) {
    const Surface& s = *faces[k].surface;
    if (is_plane(s)) continue;
    std::optional<FaceReading> ra, rb;
    if (auto qa = invert_for_normal(s, a, hints[k], gate)) {
      hints[k] = qa;
      if (auto n = normal_if_near(s, *qa, a, gate)) ra = FaceReading{*qa, *n};
    }
    if (auto qb = invert_for_normal(s, b, hints[k], gate)) {
      hints[k] = qb;
      if (auto n = normal_if_near(s, *qb, b, gate)) rb = FaceReading{*qb, *n};
    }
    if (ra && rb && stretch_excess_judged(s, a, ra->normal, b, rb->normal, ra->uv, rb->uv, tol, gate) > 1) return true;
  }
  return false;
}

bool Curve2dTrim::straight() const {
  return surface != nullptr && is_plane(*surface) && is_line_through_trims(pcurve);
}

}  // namespace orvalinth_brep::trimmed_brep
