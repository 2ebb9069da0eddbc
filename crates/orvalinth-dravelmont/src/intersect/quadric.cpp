// The numeric route of the exact intersection: seeds found on parameter lines of one surface
// where the other's implicit function changes sign, marched into cubic pieces that follow both
// surfaces, each curve traced once.

#include <cmath>
#include <vector>

#include "orvalinth_dravelmont/intersect.hpp"
#include "orvalinth_dravelmont/nearest.hpp"

namespace orvalinth_dravelmont::intersect {

namespace geo = orvalinth::nurbs::geometry;

double Implicit::operator()(const Vec3& p) const {
  const Vec3 v = p - origin_;
  if (kind_ == Kind::sphere) return v.length() - radius_;
  const double t = v.dot(axis_);
  const double rho = (v - axis_ * t).length();
  switch (kind_) {
    case Kind::cylinder: return rho - radius_;
    case Kind::cone: return rho - (radius_ + t * slope_);
    case Kind::torus: return std::hypot(rho - radius_, t) - minor_;
    case Kind::sphere: break;
  }
  return v.length() - radius_;
}

std::optional<Implicit> implicit(const Surface& surface) {
  Implicit f;
  auto place = [&](const Frame& frame, Implicit::Kind kind) {
    f.origin_ = frame.origin;
    f.axis_ = frame.z;
    f.kind_ = kind;
  };
  if (const auto* s = std::get_if<geo::Cylinder>(&surface)) {
    place(s->frame, Implicit::Kind::cylinder);
    f.radius_ = s->radius;
  } else if (const auto* s = std::get_if<geo::Cone>(&surface)) {
    place(s->frame, Implicit::Kind::cone);
    f.radius_ = s->radius;
    f.slope_ = std::tan(s->half_angle);
  } else if (const auto* s = std::get_if<geo::Sphere>(&surface)) {
    place(s->frame, Implicit::Kind::sphere);
    f.radius_ = s->radius;
  } else if (const auto* s = std::get_if<geo::Torus>(&surface)) {
    place(s->frame, Implicit::Kind::torus);
    f.radius_ = s->major_radius;
    f.minor_ = s->minor_radius;
  } else {
    return std::nullopt;
  }
  return f;
}

namespace {

constexpr int lines_per_direction = 90;
constexpr int steps_per_line = 96;
constexpr int bisections = 60;
constexpr int polish_rounds = 60;
constexpr std::size_t max_walk_pieces = 20000;

double largest_coordinate(const Vec3& p) { return std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z))); }

// The tolerance a trace can meet near p: where the rounding of the coordinates themselves
// (1e-14 of the largest) exceeds the caller's goal, no piece could ever be accepted and the step
// would collapse until the curve is lost, so the goal is raised to what the numbers can show.
double reachable(double tolerance, const Vec3& p) { return std::fmax(tolerance, 2e-14 * largest_coordinate(p)); }

bool axial(const Surface& s) { return std::holds_alternative<geo::Cylinder>(s) || std::holds_alternative<geo::Cone>(s); }

// Appends the sign changes of f along the parameter lines of one direction of `s`.
void seed_lines(const Surface& s, const Implicit& f, double lo0, double hi0, double lo1, double hi1, bool along_v,
                std::vector<Vec3>& seeds) {
  const double d0 = hi0 - lo0, d1 = hi1 - lo1;
  auto at = [&](double fixed, double running) { return along_v ? s.point(fixed, running) : s.point(running, fixed); };
  for (int i = 0; i < lines_per_direction; ++i) {
    const double fixed = lo0 + i * d0 / lines_per_direction;
    double prev = lo1;
    double f_prev = f(at(fixed, prev));
    for (int j = 1; j <= steps_per_line; ++j) {
      const double cur = lo1 + j * d1 / steps_per_line;
      const double f_cur = f(at(fixed, cur));
      if ((f_prev < 0) != (f_cur < 0)) {
        double lo = prev, hi = cur;
        const bool negative_start = f_prev < 0;
        for (int k = 0; k < bisections; ++k) {
          const double mid = 0.5 * (lo + hi);
          if ((f(at(fixed, mid)) < 0) != negative_start)
            hi = mid;
          else
            lo = mid;
        }
        seeds.push_back(at(fixed, 0.5 * (lo + hi)));
      }
      prev = cur;
      f_prev = f_cur;
    }
  }
}

void seed_surface(const Surface& s, const Implicit& f, const std::optional<Window>& window, double reach,
                  std::vector<Vec3>& seeds) {
  const auto [ur, vr] = s.domain();
  double vlo = vr.first, vhi = vr.second;
  if (axial(s)) {
    if (window) {
      vlo = window->first;
      vhi = window->second;
    } else {
      vlo = -reach;
      vhi = reach;
    }
  }
  seed_lines(s, f, ur.first, ur.second, vlo, vhi, true, seeds);
  seed_lines(s, f, vlo, vhi, ur.first, ur.second, false, seeds);
}

class Tracer {
 public:
  Tracer(const Surface& a, const Surface& b, double reach, double tolerance)
      : a_(a), b_(b), reach_(reach), tolerance_(tolerance) {}

  std::optional<Vec3> onto_both(Vec3 p) const {
    for (int round = 0; round < polish_rounds; ++round) {
      const Vec3 start = p;
      for (const Surface* s : {&a_, &b_}) {
        const auto uv = s->project_hint(p, std::nullopt);
        if (!uv) return std::nullopt;
        p = boolean::nearest_on_polished(*s, p, uv->x, uv->y).point;
      }
      if (start.distance(p) <= 1e-4 * reachable(tolerance_, p)) return p;
    }
    return p;
  }

  std::optional<Vec3> crossing_direction(const Vec3& p) const {
    const auto ua = a_.project(p);
    const auto ub = b_.project(p);
    if (!ua || !ub) return std::nullopt;
    const Vec3 t = a_.normal(ua->x, ua->y).cross(b_.normal(ub->x, ub->y));
    const double len = t.length();
    if (!(len > 1e-30)) return std::nullopt;
    return t / len;
  }

  Walked walk(const Vec3& start, const Vec3& d0, bool closing_allowed) {
    const double tol = tolerance_;
    const double min_step = 0.001 * tol;
    Walked out;
    Vec3 p = start, t = d0;
    double travelled = 0;
    double h = 10 * std::sqrt(tol);
    // A mark left on the path at piece counts 8, 16, 32, ...: a march that comes back onto its
    // mark, heading the same way, before it has come back to its start runs round a loop the
    // start is not on (a seed on a branch that runs into a tangent circle, say), which it would
    // only go round until the piece limit; it ends there as failed.
    Vec3 mark = start, mark_t = d0;
    double mark_travelled = 0;
    std::size_t mark_piece = 0, next_mark = 8;
    // The loops earlier marches of this tracer went round without their start: a march that runs
    // onto one of them, heading its way, from a start clearly off it, would go round it the same.
    std::vector<const Loop*> traps;
    for (const Loop& loop : loops_)
      if (!loop.near(start, 2 * loop.longest)) traps.push_back(&loop);
    while (true) {
      const double gap = start.distance(p);
      if (!(gap <= 2 * reach_)) return finish(out, WalkOutcome::failed);
      if (closing_allowed && travelled > 4 * h && gap <= h && out.pieces.size() >= 3 && d0.dot(t) > 0.5 &&
          (start - p).dot(t) > 0) {
        out.pieces.push_back(RationalBezier{{p, p + t * (gap / 3), start - d0 * (gap / 3), start}, {1, 1, 1, 1}});
        return finish(out, WalkOutcome::closed);
      }
      if (out.pieces.size() == next_mark) {
        mark = p;
        mark_t = t;
        mark_travelled = travelled;
        mark_piece = out.pieces.size();
        next_mark *= 2;
      } else if (out.pieces.size() > 8 && travelled - mark_travelled > 4 * h && mark.distance(p) <= h &&
                 mark_t.dot(t) > 0.5 && (mark - p).dot(t) > 0) {
        remember_loop(out.pieces, mark_piece);
        return finish(out, WalkOutcome::failed);
      }
      for (const Loop* loop : traps)
        if (loop->joins(p, t, h)) return finish(out, WalkOutcome::failed);
      if (!(h >= min_step)) return finish(out, boundary(p));
      while (true) {
        const auto q = onto_both(p + t * h);
        if (!q) return finish(out, WalkOutcome::failed);
        auto tq = crossing_direction(*q);
        if (!tq) return finish(out, WalkOutcome::failed);
        const double c = q->distance(p);
        if ((*q - p).dot(*tq) < 0) *tq = -*tq;
        const RationalBezier piece{{p, p + t * (c / 3), *q - *tq * (c / 3), *q}, {1, 1, 1, 1}};
        double error = 0;
        for (double s : {0.25, 0.5, 0.75}) {
          const Vec3 x = piece.point(s);
          const auto on = onto_both(x);
          error = on ? std::fmax(error, on->distance(x)) : INFINITY;
        }
        const double goal = reachable(tol, largest_coordinate(p) > largest_coordinate(*q) ? p : *q);
        if (error <= goal / 2 && c >= h / 4) {
          out.pieces.push_back(piece);
          travelled += c;
          if (error <= goal / 16) h *= 1.5;
          p = *q;
          t = *tq;
          if (out.pieces.size() >= max_walk_pieces) return finish(out, WalkOutcome::failed);
          break;
        }
        h /= 2;
        if (!(h >= min_step)) return finish(out, boundary(p));
      }
    }
  }

 private:
  // A loop's piece ends with their unit tangents, their box and its longest piece.
  struct Loop {
    std::vector<Vec3> points, tangents;
    orvalinth::math::Aabb box{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
    double longest = 0;

    bool near(const Vec3& p, double r) const {
      if (p.x < box.min.x - r || p.x > box.max.x + r || p.y < box.min.y - r || p.y > box.max.y + r ||
          p.z < box.min.z - r || p.z > box.max.z + r)
        return false;
      for (const Vec3& q : points)
        if (q.distance(p) <= r) return true;
      return false;
    }

    bool joins(const Vec3& p, const Vec3& t, double h) const {
      if (p.x < box.min.x - h || p.x > box.max.x + h || p.y < box.min.y - h || p.y > box.max.y + h ||
          p.z < box.min.z - h || p.z > box.max.z + h)
        return false;
      for (std::size_t k = 0; k < points.size(); ++k)
        if (points[k].distance(p) <= h && tangents[k].dot(t) > 0.5) return true;
      return false;
    }
  };

  void remember_loop(const std::vector<RationalBezier>& pieces, std::size_t from) {
    Loop loop;
    for (std::size_t k = from; k < pieces.size(); ++k) {
      const auto& q = pieces[k].points;
      const Vec3 d = q[3] - q[2];
      const double len = d.length();
      if (!(len > 0)) continue;
      loop.points.push_back(q[3]);
      loop.tangents.push_back(d / len);
      loop.box.add(q[3]);
      loop.longest = std::fmax(loop.longest, q[3].distance(q[0]));
    }
    if (!loop.points.empty()) loops_.push_back(std::move(loop));
  }

  static Walked finish(Walked& w, WalkOutcome outcome) {
    w.outcome = outcome;
    return std::move(w);
  }

  // A march whose step has collapsed ends at a boundary only when it stands at a parameter edge
  // of one of the surfaces.
  WalkOutcome boundary(const Vec3& p) const {
    for (const Surface* s : {&a_, &b_}) {
      const auto uv = s->project(p);
      if (!uv) continue;
      const auto [ur, vr] = s->domain();
      auto near_end = [](double x, const std::pair<double, double>& r) {
        const double span = r.second - r.first;
        if (!std::isfinite(span)) return false;
        const double margin = 0.001 * std::fabs(span);
        return std::fabs(x - r.first) <= margin || std::fabs(x - r.second) <= margin;
      };
      if (near_end(uv->x, ur) || near_end(uv->y, vr)) return WalkOutcome::boundary;
    }
    return WalkOutcome::failed;
  }

  const Surface& a_;
  const Surface& b_;
  double reach_, tolerance_;
  std::vector<Loop> loops_;
};

RationalBezier reversed(const RationalBezier& piece) {
  return RationalBezier{{piece.points[3], piece.points[2], piece.points[1], piece.points[0]}, {1, 1, 1, 1}};
}

}  // namespace

Walked walk(double reach, double tolerance, const Surface& a, const Surface& b, const Vec3& start,
            const Vec3& direction, bool closing_allowed) {
  return Tracer(a, b, reach, tolerance).walk(start, direction, closing_allowed);
}

std::vector<Curve> quadric_pair(const Surface& a, const Surface& b, const AxialWindows& windows, double reach,
                                double tolerance) {
  std::vector<Vec3> seeds;
  if (const auto fb = implicit(b)) seed_surface(a, *fb, windows.a, reach, seeds);
  if (const auto fa = implicit(a)) seed_surface(b, *fa, windows.b, reach, seeds);
  std::vector<bool> used(seeds.size(), false);
  Tracer tracer(a, b, reach, tolerance);
  std::vector<Curve> curves;
  for (std::size_t k = 0; k < seeds.size(); ++k) {
    if (used[k]) continue;
    used[k] = true;
    const auto p = tracer.onto_both(seeds[k]);
    if (!p) continue;
    const auto d = tracer.crossing_direction(*p);
    if (!d) continue;
    Walked forward = tracer.walk(*p, *d, true);
    std::optional<Curve> curve;
    if (forward.outcome == WalkOutcome::closed) {
      curve = chain(forward.pieces);
    } else if (forward.outcome == WalkOutcome::boundary) {
      Walked backward = tracer.walk(*p, -*d, false);
      if (backward.outcome != WalkOutcome::boundary) continue;
      std::vector<RationalBezier> pieces;
      pieces.reserve(backward.pieces.size() + forward.pieces.size());
      for (auto it = backward.pieces.rbegin(); it != backward.pieces.rend(); ++it) pieces.push_back(reversed(*it));
      pieces.insert(pieces.end(), forward.pieces.begin(), forward.pieces.end());
      curve = chain(pieces);
    }
    if (!curve) continue;
    // The curve lies in the box of its control points (positive weights): a seed farther from the
    // box than the retiring distance is farther from the curve too, without measuring.
    orvalinth::math::Aabb hull{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
    for (const Vec3& p : std::get<orvalinth::nurbs::curve::NurbsCurve>(*curve).points) hull.add(p);
    for (std::size_t j = 0; j < seeds.size(); ++j) {
      if (used[j]) continue;
      const double reach = 16 * reachable(tolerance, seeds[j]);
      const Vec3& q = seeds[j];
      if (q.x < hull.min.x - reach || q.x > hull.max.x + reach || q.y < hull.min.y - reach ||
          q.y > hull.max.y + reach || q.z < hull.min.z - reach || q.z > hull.max.z + reach)
        continue;
      const auto dist = distance_to(*curve, seeds[j]);
      if (dist && *dist <= 16 * reachable(tolerance, seeds[j])) used[j] = true;
    }
    curves.push_back(std::move(*curve));
  }
  return curves;
}

}  // namespace orvalinth_dravelmont::intersect
