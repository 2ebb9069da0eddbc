// Edge refinement: whether an edge's stored polyline may stand for the edge on every face that
// uses it, decided from the readings of the edge on all those faces; if not, the polyline is
// replaced by points of the exact curve, with extra points where a face twists along the edge.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "orvalinth/format.hpp"
#include "orvalinth_brep/meshdbg.hpp"
#include "orvalinth_brep/stations.hpp"
#include "orvalinth_brep/trim_adapter.hpp"
#include "orvalinth_brep/trims.hpp"
#include "trim_detail.hpp"

namespace orvalinth_brep::trimmed_brep {

namespace geo = orvalinth::nurbs::geometry;
using solid::distance_to_segment;
using trims_detail::is_plane;
using trims_detail::overloaded;
using trims_detail::surface_at;

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr std::size_t most_pieces = 65536;

// The reading of the trim's edge on one face of the edge (recorded or computed and recorded).
std::shared_ptr<const Reading> reading_on(const EdgeTrim& trim, const NeighbourSurface& face) {
  if (trim.edge && trim.readings != nullptr)
    if (auto r = trim.readings->reading(*trim.edge, face.index)) return r;
  const std::vector<Vec3>& p = *trim.points;
  const Surface& s = *face.surface;
  double gate = 2 * trim.reading_tolerance + 2 * trim.tolerance;
  std::optional<Vec2> guess;
  if (trim.readings != nullptr && !p.empty()) guess = trim.readings->seed(face.index, p.front());
  std::vector<std::optional<Vec2>> uvs;
  std::vector<std::optional<Vec3>> at_uvs(p.size());  // surface points the inversion evaluated
  uvs.reserve(p.size());
  std::optional<Vec3> corner;  // worked out once, when the first inversion needs it
  std::optional<Vec3> at_guess;  // the surface point at the guess, when an inversion evaluated it
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Vec3& q = p[i];
    if (guess && !corner && !s.is_elementary()) corner = low_corner(s);
    auto uv = corner ? invert_for_normal(s, q, guess, gate, *corner, at_uvs[i], at_guess)
                     : invert_for_normal(s, q, guess, gate);
    uvs.push_back(uv);
    if (uv) {
      guess = uv;
      at_guess = at_uvs[i];
    }
  }
  if (trim.readings != nullptr && !uvs.empty()) {
    if (uvs.front()) trim.readings->remember(face.index, p.front(), *uvs.front());
    if (uvs.back()) trim.readings->remember(face.index, p.back(), *uvs.back());
  }
  Reading r = trim.reading_from(s, std::move(uvs), at_uvs);
  if (trim.edge && trim.readings != nullptr) return trim.readings->record(*trim.edge, face.index, std::move(r));
  return std::make_shared<const Reading>(std::move(r));
}

// The curve the refinement samples: the edge curve itself, or a conic cut to the stored stretch.
struct Working {
  const Curve* whole = nullptr;
  std::optional<Curve> cut;
  double t_start = 0, t_end = 0;

  const Curve& curve() const { return cut ? *cut : *whole; }
};

double conic_angle(const geo::Frame& frame, const Vec3& p) {
  Vec3 q = p - frame.origin;
  return std::atan2(q.dot(frame.y), q.dot(frame.x));
}

bool diametric(const geo::Frame& frame, const Vec3& a, const Vec3& b) {
  double r = std::fmod(conic_angle(frame, b) - conic_angle(frame, a), two_pi);
  if (r < 0) r += two_pi;
  return std::abs(r - std::numbers::pi) <= 1e-6;
}

std::optional<Working> working_curve(const Curve& curve, const std::vector<Vec3>& p, bool twisted,
                                     const CurveAnswers* answers) {
  const Vec3& first = p.front();
  const Vec3& last = p.back();
  std::size_t n = p.size();
  auto conic = [&](const geo::Frame& frame) -> std::optional<Working> {
    if (n == 2 && diametric(frame, first, last)) return std::nullopt;
    Curve w = restrict(curve, p);
    auto [a, b] = w.domain();
    return Working{&curve, std::move(w), a, b};
  };
  auto by_param_of = [&]() -> std::optional<Working> {
    auto a = curve.param_of(first), b = curve.param_of(last);
    if (!a || !b) return std::nullopt;
    return Working{&curve, std::nullopt, *a, *b};
  };
  return std::visit(
      overloaded{
          [&](const geo::Line& line) -> std::optional<Working> {
            if (!twisted) return std::nullopt;
            Vec3 d = line.end - line.start;
            double l2 = d.length_squared();
            if (!(l2 > 0)) return std::nullopt;
            return Working{&curve, std::nullopt, (first - line.start).dot(d) / l2, (last - line.start).dot(d) / l2};
          },
          [&](const geo::Circle& c) { return conic(c.frame); },
          [&](const geo::Ellipse& e) { return conic(e.frame); },
          [&](const geo::Parabola&) { return by_param_of(); },
          [&](const geo::Hyperbola&) { return by_param_of(); },
          [&](const NurbsCurve& nc) -> std::optional<Working> {
            auto extent = answers != nullptr ? nurbs_extent(*answers, p) : nurbs_extent(nc, p);
            if (!extent) return std::nullopt;
            auto [e0, e1] = *extent;
            Vec3 p0 = nurbs_point(nc, e0), p1 = nurbs_point(nc, e1);
            if (p1.distance(first) < p0.distance(first)) return Working{&curve, std::nullopt, e1, e0};
            return Working{&curve, std::nullopt, e0, e1};
          },
          [](const geo::Sampled&) -> std::optional<Working> { return std::nullopt; },
          [](const geo::Trimmed&) -> std::optional<Working> { return std::nullopt; },
          [](const geo::Unsupported&) -> std::optional<Working> { return std::nullopt; }},
      static_cast<const geo::CurveKind&>(curve));
}

struct Pt {
  double t;
  Vec3 p;
};

// Uniform sampling from t_start to t_end, doubling until every piece follows the curve. A level's
// grid points and the middles it checked are points of the next level's grid: those are taken
// over where their parameters come out the same, bit for bit.
std::vector<Pt> uniform(const std::function<Vec3(double)>& at, double ts, double te, double x) {
  std::size_t m = 2;
  std::vector<Pt> q, middles, next;
  for (;;) {
    next.resize(m + 1);
    for (std::size_t i = 0; i <= m; ++i) {
      double t = ts + static_cast<double>(i) * (te - ts) / static_cast<double>(m);
      const Pt* known = nullptr;
      if (!q.empty()) {
        const Pt* candidate = i % 2 == 0 ? &q[i / 2] : (i / 2 < middles.size() ? &middles[i / 2] : nullptr);
        if (candidate != nullptr && std::bit_cast<std::uint64_t>(candidate->t) == std::bit_cast<std::uint64_t>(t))
          known = candidate;
      }
      next[i] = known != nullptr ? Pt{t, known->p} : Pt{t, at(t)};
    }
    std::swap(q, next);
    middles.clear();
    bool fine = true;
    for (std::size_t i = 0; i < m && fine; ++i) {
      double t = ts + (static_cast<double>(i) + 0.5) * (te - ts) / static_cast<double>(m);
      middles.push_back({t, at(t)});
      if (distance_to_segment(middles.back().p, q[i].p, q[i + 1].p) > x) fine = false;
    }
    if (fine || m >= most_pieces) return q;
    m *= 2;
  }
}

// Sampling that keeps every stored point; none when a parameter is missing or not monotone.
// `answers`: for the working curve when it is a NURBS curve.
std::optional<std::vector<Pt>> stored_spans(const std::vector<Vec3>& p, const Working& w,
                                            const std::function<Vec3(double)>& at,
                                            std::optional<std::pair<double, double>> wrap, double x,
                                            const CurveAnswers* answers) {
  std::size_t n = p.size();
  std::vector<double> t(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto ti = param_on(w.curve(), p[i], w.t_start, w.t_end, answers);
    if (!ti) return std::nullopt;
    t[i] = *ti;
  }
  if (const auto* nc = std::get_if<NurbsCurve>(&w.curve())) {
    std::optional<CurveAnswers> own;
    const CurveAnswers& on = given_or_own(answers, *nc, own);
    // Each parameter is sought from its neighbour's, which keeps a closed curve's points on one
    // run round it. Round a hairpin turn that local search can stop on the other branch (a
    // point past the tip is nearest the way in); a stored point lies on its curve, so a found
    // point off it by more than the tolerance gives way to the whole curve's nearest, when that
    // one is on it.
    const std::vector<double> nearest = t;
    auto toward = [&](std::size_t i, double from) {
      const double found = parameter_toward(on, p[i], from);
      if (!(nurbs_point(*nc, found).distance(p[i]) > x)) return found;
      // The whole curve's nearest is the found one: either answer is the same.
      if (std::bit_cast<std::uint64_t>(found) == std::bit_cast<std::uint64_t>(nearest[i])) return found;
      return nurbs_point(*nc, nearest[i]).distance(p[i]) <= x ? nearest[i] : found;
    };
    t[0] = toward(0, t[1]);
    for (std::size_t i = 1; i < n; ++i) t[i] = toward(i, t[i - 1]);
  }
  if (wrap) {
    double period = wrap->second - wrap->first;
    std::vector<double> raw = t;
    for (std::size_t i = 1; i < n; ++i) {
      double s = std::fmod(raw[i] - raw[i - 1] + period / 2, period);
      if (s < 0) s += std::abs(period);
      s -= period / 2;
      t[i] = t[i - 1] + s;
    }
  }
  bool up = true, down = true;
  for (std::size_t i = 1; i < n; ++i) {
    if (!(t[i] > t[i - 1])) up = false;
    if (!(t[i] < t[i - 1])) down = false;
  }
  if (!up && !down) return std::nullopt;
  std::vector<Pt> out;
  // A piece's inner grid points, each evaluated once when first needed (the checks of a level and
  // the output share them), and the middles a level checked: a level's grid takes over the last
  // level's grid points and middles where their parameters come out the same, bit for bit.
  std::vector<std::optional<Pt>> grid, last_grid, middles;
  for (std::size_t k = 0; k + 1 < n; ++k) {
    double dt = t[k + 1] - t[k];
    std::size_t e = 1;
    grid.assign(2, std::nullopt);
    middles.clear();
    auto piece_point = [&](std::size_t j) {
      if (j == 0) return p[k];
      if (j == e) return p[k + 1];
      std::optional<Pt>& g = grid[j];
      if (!g) {
        double tj = t[k] + static_cast<double>(j) * dt / static_cast<double>(e);
        g = Pt{tj, at(tj)};
      }
      return g->p;
    };
    for (;;) {
      bool fine = true;
      middles.assign(e, std::nullopt);
      for (std::size_t j = 0; j < e && fine; ++j) {
        double tm = t[k] + (static_cast<double>(j) + 0.5) * dt / static_cast<double>(e);
        Vec3 mid = at(tm);
        middles[j] = Pt{tm, mid};
        if (distance_to_segment(mid, piece_point(j), piece_point(j + 1)) > x) fine = false;
      }
      if (fine || e >= most_pieces) break;
      e *= 2;
      std::swap(grid, last_grid);
      grid.assign(e + 1, std::nullopt);
      for (std::size_t j = 1; j < e; ++j) {
        const std::optional<Pt>& known = j % 2 == 0 ? last_grid[j / 2] : middles[j / 2];
        if (!known) continue;
        double tj = t[k] + static_cast<double>(j) * dt / static_cast<double>(e);
        if (std::bit_cast<std::uint64_t>(known->t) == std::bit_cast<std::uint64_t>(tj)) grid[j] = Pt{tj, known->p};
      }
    }
    out.push_back({t[k], p[k]});
    for (std::size_t j = 1; j < e; ++j) {
      double tj = t[k] + static_cast<double>(j) * dt / static_cast<double>(e);
      out.push_back({tj, piece_point(j)});
    }
  }
  out.push_back({t[n - 1], p[n - 1]});
  return out;
}

// Distances of points to a polyline, walked with a cursor that only moves forward.
class ForwardWalk {
 public:
  explicit ForwardWalk(const std::vector<Pt>& line) : line_(line) {}
  double distance(const Vec3& q) {
    // Each segment's distance is worked out once: the walk's last two are the answer's.
    double here = seg(q, cursor_), before = 0;
    bool walked = false;
    while (cursor_ + 2 < line_.size()) {
      const double next = seg(q, cursor_ + 1);
      if (!(next <= here)) break;
      before = here;
      here = next;
      walked = true;
      ++cursor_;
    }
    double d = here;
    if (cursor_ > 0) d = min_ignoring_nan(d, walked ? before : seg(q, cursor_ - 1));
    return d;
  }
  // As `distance`, but where the walk stops farther than `gate` from q, the rest of the line is
  // searched and the cursor moves to its nearest segment when that one is within the gate. The
  // walk stops at the first segment its neighbour does not beat; round a hairpin turn, whose two
  // branches lie closer together than the stored points are apart, that is on the way into the
  // turn, while the point lies on the way out.
  double distance_within(const Vec3& q, double gate) {
    const double d = distance(q);
    if (d <= gate) return d;
    std::size_t best = cursor_;
    double nearest = d;
    for (std::size_t c = cursor_ + 1; c + 1 < line_.size(); ++c)
      if (const double e = seg(q, c); e < nearest) {
        nearest = e;
        best = c;
      }
    if (!(nearest <= gate)) return d;
    cursor_ = best;
    return nearest;
  }

 private:
  double seg(const Vec3& q, std::size_t c) const { return distance_to_segment(q, line_[c].p, line_[c + 1].p); }

  const std::vector<Pt>& line_;
  std::size_t cursor_ = 0;
};

}  // namespace

std::optional<std::vector<Vec3>> refine_edge(const EdgeTrim& trim, double x, const CurveAnswers* answers,
                                             std::vector<OwnProjection>* projections) {
  if (trim.points == nullptr || trim.surface == nullptr || trim.curve == nullptr) return std::nullopt;
  const std::vector<Vec3>& p = *trim.points;
  const std::size_t n = p.size();
  std::vector<NeighbourSurface> faces = trim.faces();

  // Readings of all faces and the largest excess per stored span.
  std::vector<double> largest(n > 0 ? n - 1 : 0, 0.0);
  std::vector<std::optional<Vec2>> first_uvs(faces.size());
  for (const auto& face : faces) {
    auto r = reading_on(trim, face);
    std::size_t m = std::min(largest.size(), r->excess.size());
    for (std::size_t i = 0; i < m; ++i) largest[i] = max_ignoring_nan(largest[i], r->excess[i]);
  }
  for (std::size_t k = 0; k < faces.size(); ++k) {
    if (!trim.edge || trim.readings == nullptr) continue;
    if (auto r = trim.readings->reading(*trim.edge, faces[k].index))
      for (const auto& uv : r->uvs)
        if (uv) {
          first_uvs[k] = uv;
          break;
        }
  }

  if (n < 2 || !(x > 0)) return std::nullopt;
  bool twisted = std::any_of(largest.begin(), largest.end(), [](double e) { return e > 1.0; });

  auto working = working_curve(*trim.curve, p, twisted, answers);
  if (!working || working->t_start == working->t_end) return std::nullopt;
  const Curve& wc = working->curve();
  const NurbsCurve* nurbs = std::get_if<NurbsCurve>(&wc);
  // The working curve of a NURBS edge is the edge curve itself, which `answers` answers for.
  const CurveAnswers* nurbs_answers = nurbs != nullptr ? answers : nullptr;

  std::optional<std::pair<double, double>> wrap;
  if (nurbs != nullptr) {
    auto [k0, k1] = nurbs->domain();
    if (k1 > k0) {
      std::optional<CurveAnswers> own;
      if (given_or_own(nurbs_answers, *nurbs, own).closed()) wrap = std::pair{k0, k1};
    }
  }
  auto plain_point = [&wc, nurbs](double t) { return nurbs != nullptr ? nurbs_point(*nurbs, t) : wc.point(t); };
  bool joined = trim.joined;
  std::function<Vec3(double)> edge_point = [plain_point, wrap, joined, nurbs](double t) {
    if (wrap && joined) {
      double k0 = wrap->first, k1 = wrap->second;
      double r = std::fmod(t - k0, k1 - k0);
      if (r < 0) r += std::abs(k1 - k0);
      return nurbs->point(k0 + r);
    }
    return plain_point(t);
  };

  std::optional<std::vector<Pt>> refined;
  if (n >= 3 && trim.joined) refined = stored_spans(p, *working, edge_point, wrap, x, nurbs_answers);
  if (!refined) refined = uniform(plain_point, working->t_start, working->t_end, x);

  double gate = 2 * trim.tolerance + 2 * x;
  auto traced = meshdbg::current();
  auto head = [&](std::size_t) {
    return trims_detail::joined({"refine edge ", meshdbg::p3(p.front()), " .. ", meshdbg::p3(p.back()), ": "});
  };

  // Validation against the stored points.
  bool too_coarse = false;
  ForwardWalk walk(*refined);
  for (std::size_t i = 0; i < n; ++i) {
    double d = walk.distance_within(p[i], gate);
    if (d > gate) {
      if (traced)
        meshdbg::line(*traced, trims_detail::joined(
            {head(*traced), "kept as stored -- stored point ", std::to_string(i), " stands ", orvalinth::sci(d),
             " off the exact curve (over ", orvalinth::sci(gate), "), the curve says nothing of this edge"}));
      return std::nullopt;
    }
    if (i + 1 < n && walk.distance((p[i] + p[i + 1]) * 0.5) > x) too_coarse = true;
  }
  // The other way round: the exact curve may leave the stored chords where their middles do not
  // show it. Round a hairpin tip two stored points on either side cut the tip off, while their
  // chord's middle lies beside the refined way into the turn. Stored points may stand off the
  // curve by up to the gate: only a curve that runs farther from them than that is a part of it
  // they leave out.
  if (!too_coarse) {
    std::vector<Pt> stored;
    stored.reserve(n);
    for (const Vec3& q : p) stored.push_back({0, q});
    ForwardWalk back(stored);
    for (const Pt& q : *refined)
      if (back.distance(q.p) > gate) {
        too_coarse = true;
        break;
      }
  }

  if (!twisted && !too_coarse) {
    if (traced)
      meshdbg::line(*traced, trims_detail::joined({head(*traced), "kept as stored (", std::to_string(n),
                                                      " points): fine enough and no face twists along it"}));
    return std::nullopt;
  }
  std::vector<Pt> candidates;
  if (too_coarse) {
    candidates = std::move(*refined);
  } else {
    candidates.reserve(n);
    for (const Vec3& q : p) {
      auto t = param_on(wc, q, working->t_start, working->t_end, nurbs_answers);
      if (!t) return std::nullopt;
      candidates.push_back({*t, q});
    }
  }

  // Twist halving.
  std::vector<const Surface*> surfaces;
  for (const auto& f : faces) surfaces.push_back(f.surface);
  TwistContext context{surfaces, first_uvs, x, trim.tolerance};
  TurnsFn turns = [&](std::span<const Vec3> q) {
    std::vector<double> out(q.size() > 0 ? q.size() - 1 : 0, 0.0);
    std::vector<std::optional<Vec3>> normals(q.size());
    for (std::size_t k = 0; k < faces.size(); ++k) {
      const Surface& s = *faces[k].surface;
      if (is_plane(s)) continue;
      std::optional<Vec2> guess = first_uvs[k];
      for (std::size_t i = 0; i < q.size(); ++i) {
        normals[i].reset();
        auto uv = s.project_hint(q[i], guess);
        if (!uv) continue;
        guess = uv;
        normals[i] = normal_if_near(s, *uv, q[i], gate);
      }
      for (std::size_t i = 0; i + 1 < q.size(); ++i)
        if (normals[i] && normals[i + 1])
          out[i] = max_ignoring_nan(out[i], turn_about(q[i], q[i + 1], *normals[i], *normals[i + 1], x));
    }
    return out;
  };
  std::vector<double> angles;
  std::vector<Vec3> candidate_points;
  for (const auto& c : candidates) candidate_points.push_back(c.p);
  if (too_coarse && twisted)
    angles = twist_angles(candidate_points, context);
  else if (twisted)
    angles = largest;
  else
    angles.assign(candidates.size() - 1, 0.0);

  std::vector<Vec3> out;
  for (std::size_t i = 0; i + 1 < candidates.size(); ++i) {
    out.push_back(candidates[i].p);
    if (i < angles.size() && angles[i] > 1.0)
      halve_twists(edge_point, candidates[i].p, candidates[i + 1].p, context, turns, 0, candidates[i].t,
                   candidates[i + 1].t, 4 * x, out);
  }
  out.push_back(candidates.back().p);

  // The output must lie on the trim's own face.
  const Surface& own = *trim.surface;
  std::optional<Vec2> guess;
  if (projections != nullptr) {
    projections->clear();
    projections->reserve(out.size());
  }
  // One run of projections onto one surface: what the searches read off it is kept for the next.
  geo::ProfileMemo memo;
  for (const Vec3& q : out) {
    const std::optional<Vec2> hint = guess;
    auto uv = own.project_hint(q, hint, memo);
    std::optional<Vec3> at_uv;
    if (uv) at_uv = surface_at(own, *uv);
    if (projections != nullptr) projections->push_back({q, hint, uv, at_uv});
    if (uv) {
      guess = uv;
      if (at_uv->distance(q) <= gate) continue;
    }
    auto cold = own.project_hint(q, std::nullopt, memo);
    if (!cold || surface_at(own, *cold).distance(q) > gate) {
      if (traced)
        meshdbg::line(*traced, trims_detail::joined(
            {head(*traced),
             "kept as stored -- a point of the exact curve is off this face (walked and cold), the curve is not on "
             "it"}));
      return std::nullopt;
    }
  }

  out.front() = p.front();
  out.back() = p.back();
  if (traced)
    meshdbg::line(*traced, trims_detail::joined({head(*traced), std::to_string(n), " stored points refined to ",
                                                    std::to_string(out.size()), " along the exact curve",
                                                    twisted ? " (a face twists along it)" : ""}));
  return out;
}

}  // namespace orvalinth_brep::trimmed_brep
