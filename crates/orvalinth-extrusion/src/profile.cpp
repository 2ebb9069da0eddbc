// Profile preparation: orientation, straight runs, corners, smooth runs and wall stations.

#include "orvalinth_extrusion/profile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "orvalinth/numeric.hpp"
#include "orvalinth_brep/grid.hpp"
#include "orvalinth_brep/patch.hpp"

namespace orvalinth_extrusion {

namespace {

// Direction from the start to the first control point that differs from it, so handles lying on
// the start are passed over. A segment shrunk to a point gives the zero vector, which callers have
// to expect.
Vec3 start_tangent(const RationalBezier& s) {
  for (int k = 1; k <= 3; ++k) {
    const Vec3 d = s.points[k] - s.points[0];
    if (d.length() > 1e-30) return d / d.length();
  }
  return {};
}

Vec3 end_tangent(const RationalBezier& s) {
  for (int k = 2; k >= 0; --k) {
    const Vec3 d = s.points[3] - s.points[k];
    if (d.length() > 1e-30) return d / d.length();
  }
  return {};
}

// Handles at the thirds with equal weights make the parameter run evenly along the line.
RationalBezier straight(const Vec3& a, const Vec3& b) {
  const Vec3 h = (b - a) * 0.3333333333333333;
  return {{a, a + h, a + h + h, b}, {1, 1, 1, 1}};
}

RationalBezier reversed(const RationalBezier& s) {
  return {{s.points[3], s.points[2], s.points[1], s.points[0]}, {s.weights[3], s.weights[2], s.weights[1], s.weights[0]}};
}

Ring reversed(const Ring& ring) {
  Ring out;
  out.reserve(ring.size());
  for (auto it = ring.rbegin(); it != ring.rend(); ++it) out.push_back(reversed(*it));
  return out;
}

double signed_area(const std::vector<Vec2>& points) {
  double sum = 0;
  for (std::size_t i = 0; i < points.size(); ++i) sum += points[i].cross(points[(i + 1) % points.size()]);
  return 0.5 * sum;
}

// The point of a wall's profile at station u, picked as the wall picks segment and parameter.
Vec2 profile_point(const Ring& segments, bool closed, double u) {
  const auto [i, t] = segment_at(segments.size(), closed, u);
  const Vec3 p = segments[i].point(t);
  return {p.x, p.y};
}


}  // namespace

// Measures the control points, not the curve itself, so handles that stand out count too. An empty
// ring leaves the limits crossed and gives -INFINITY, which run_size lifts to its floor of 1e-9.
std::pair<double, double> extents(const Ring& ring) {
  double lx = INFINITY, hx = -INFINITY, ly = INFINITY, hy = -INFINITY;
  for (const RationalBezier& s : ring) {
    for (const Vec3& p : s.points) {
      lx = std::fmin(lx, p.x);
      hx = std::fmax(hx, p.x);
      ly = std::fmin(ly, p.y);
      hy = std::fmax(hy, p.y);
    }
  }
  return {hx - lx, hy - ly};
}

double run_size(const Ring& segments) {
  auto [ex, ey] = extents(segments);
  return std::fmax(std::fmax(ex, ey), 1e-9);
}

bool finite_ring(const Ring& ring) {
  for (const RationalBezier& s : ring) {
    for (const Vec3& p : s.points) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    }
    for (double w : s.weights) {
      if (!std::isfinite(w)) return false;
    }
  }
  return true;
}

// Takes one lowest and one highest value over x and y together: a unit square at the origin gives
// 0.001, the same square moved to x from 10 to 11 gives 0.011. The floor keeps the result above
// zero for an empty ring.
double flatten_tolerance(const Ring& outer) {
  double lo = INFINITY, hi = -INFINITY;
  for (const RationalBezier& s : outer) {
    for (const Vec3& p : s.points) {
      lo = std::fmin(lo, std::fmin(p.x, p.y));
      hi = std::fmax(hi, std::fmax(p.x, p.y));
    }
  }
  const double spread = outer.empty() ? 0.0 : std::fmax(hi - lo, 0.0);
  return std::fmax(0.001 * spread, 1e-9);
}

Ring placed_ring(const Extrusion& extrusion, const Ring& ring, double v) {
  Ring out = ring;
  for (RationalBezier& s : out) {
    for (Vec3& p : s.points) p = extrusion.place(p.x, p.y, v);
  }
  return out;
}

// The gap is judged against the larger extent: a profile 10 wide counts as open once its ends are
// more than 0.00001 apart.
bool loop_is_open(const Ring& ring) {
  if (ring.empty()) return false;
  auto [ex, ey] = extents(ring);
  double e = std::fmax(ex, ey);
  e = std::fmax(e, 1e-9);
  return (ring.back().points[3] - ring.front().points[0]).length() > 1e-6 * e;
}

// Both handles have to lie near the chord and between its ends, give or take the tolerance, so the
// curve neither bends nor overshoots. The negated comparisons make NaN fail.
bool is_straight(const RationalBezier& segment, double tolerance) {
  const Vec3 c = segment.points[3] - segment.points[0];
  const double length = c.length();
  if (!(length > tolerance)) return false;
  for (int k = 1; k <= 2; ++k) {
    const Vec3 d = segment.points[k] - segment.points[0];
    const double m = d.dot(c) / length;
    if (!(m >= -tolerance && m <= length + tolerance)) return false;
    if (!((d - c * (m / length)).length() <= tolerance)) return false;
  }
  return true;
}

bool carries_on(const RationalBezier& a, const RationalBezier& b, double tolerance) {
  if (!is_straight(a, tolerance) || !is_straight(b, tolerance)) return false;
  if (!((b.points[0] - a.points[3]).length() <= tolerance)) return false;
  const Vec3 chord = a.points[3] - a.points[0];
  const double length = chord.length();
  if (!(length > tolerance)) return false;
  const Vec3 unit = chord / length;
  const Vec3 d = b.points[3] - a.points[0];
  const double along = d.dot(unit);
  if (!((d - unit * along).length() <= tolerance)) return false;
  // The joined line has to end beyond a: with a running from 0 to 1, a b that ends at 3 is
  // accepted and one that doubles back to 0.5 is not.
  return along > length;
}

Ring merge_straight_runs(const Ring& ring, double tolerance) {
  if (ring.size() <= 1) return ring;
  Ring out;
  for (const RationalBezier& s : ring) {
    if (!out.empty() && carries_on(out.back(), s, tolerance)) {
      out.back() = straight(out.back().points[0], s.points[3]);
    } else {
      out.push_back(s);
    }
  }
  // Joins a straight side that the ring's start cuts in two: a unit square drawn from (0.5, 0)
  // comes in as five segments and leaves as four. This loop stops at three segments, so it cannot
  // fold a triangle away.
  while (out.size() > 3 && carries_on(out.back(), out.front(), tolerance)) {
    out.front() = straight(out.back().points[0], out.front().points[3]);
    out.pop_back();
  }
  return out;
}

// Each segment gives its points except the last, which the next segment repeats as its first; only
// an open ring's final segment keeps its end. Points and corners grow in step, one flag per point.
FlatLoop flatten_loop(const Ring& ring, double tolerance) {
  FlatLoop loop;
  const bool open = loop_is_open(ring);
  const std::size_t n = ring.size();
  for (std::size_t j = 0; j < n; ++j) {
    const std::vector<Vec3> pts = ring[j].flatten(tolerance);
    if (pts.empty()) continue;
    bool flag;
    if (open && j == 0) {
      flag = true;
    } else {
      const Vec3 before = end_tangent(ring[(j + n - 1) % n]), after = start_tangent(ring[j]);
      if (before == Vec3{} || after == Vec3{}) {
        flag = false;
      } else {
        // 0.44 radians is about 25 degrees; gentler joints are not flagged. Rounding can push the
        // dot product of two unit vectors past 1, where acos gives NaN, hence the clamp.
        flag = std::acos(std::clamp(before.dot(after), -1.0, 1.0)) > 0.44;
      }
    }
    const bool last_open = open && j + 1 == n;
    const std::size_t k = pts.size();
    loop.points.push_back({pts[0].x, pts[0].y});
    loop.corners.push_back(flag);
    const std::size_t end = last_open ? k : k - 1;
    for (std::size_t i = 1; i < end; ++i) {
      loop.points.push_back({pts[i].x, pts[i].y});
      loop.corners.push_back(last_open && i + 1 == k);
    }
  }
  return loop;
}

// Cuts the ring at joints that turn by more than about 2.6 degrees, a cosine below 0.999. A zero
// tangent makes the product 0 and so cuts as well. Only a ring without a cut comes back as a
// closed run.
std::vector<SmoothRun> smooth_runs(const Ring& ring) {
  std::vector<SmoothRun> runs;
  if (ring.empty()) return runs;
  const bool open = loop_is_open(ring);
  const std::size_t n = ring.size();
  std::vector<bool> breaks(n);
  std::size_t first_break = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (open && i + 1 == n) {
      breaks[i] = true;
    } else {
      breaks[i] = end_tangent(ring[i]).dot(start_tangent(ring[(i + 1) % n])) < 0.999;
    }
    if (breaks[i] && first_break == n) first_break = i;
  }
  if (first_break == n) return {{ring, true}};
  // Starting after a break keeps a run whole where it passes the ring's seam: with four segments
  // and breaks after 1 and 2, the order is 2, 3, 0, 1 and the runs are {2} and {3, 0, 1}.
  const std::size_t start = open ? 0 : first_break + 1;
  SmoothRun current;
  for (std::size_t step = 0; step < n; ++step) {
    const std::size_t i = (start + step) % n;
    current.segments.push_back(ring[i]);
    if (breaks[i]) {
      runs.push_back(std::move(current));
      current = {};
    }
  }
  if (!current.segments.empty()) runs.push_back(std::move(current));
  return runs;
}

// Stations are values of u from 0 to the number of segments, with the joints at whole numbers.
// Joints, bulge peaks and chord crossings are fixed first, then each span between them is refined.
std::vector<double> patch_stations(const Wall& wall, double size, float quality) {
  const double tol = orvalinth_brep::trimmed::curvature_tolerance(quality, size);
  const Ring& segments = wall.segments();
  const std::size_t count = segments.size();
  const double n = static_cast<double>(count);
  std::vector<double> candidates;
  for (std::size_t k = 1; k < count; ++k) candidates.push_back(static_cast<double>(k));
  for (std::size_t k = 0; k < count; ++k) {
    const RationalBezier& s = segments[k];
    const Vec3 c0 = s.point(0), c1 = s.point(1);
    const Vec3 c = c1 - c0;
    const double length2 = c.length_squared();
    if (length2 == 0) continue;
    const double length = std::sqrt(length2);
    // Signed distance from the chord, positive to the right of its direction.
    auto bulge = [&](double t) {
      const Vec3 d = s.point(t) - c0;
      return (d.x * c.y - d.y * c.x) / length;
    };
    double hi = -INFINITY, lo = INFINITY, t_hi = 0, t_lo = 0;
    for (int i = 1; i <= 31; ++i) {
      const double t = i / 32.0;
      const double d = bulge(t);
      if (d > hi) hi = d, t_hi = t;
      if (d < lo) lo = d, t_lo = t;
    }
    if (!(std::fmax(hi, -lo) > tol)) continue;
    const double base = static_cast<double>(k);
    if (hi > 0) candidates.push_back(base + t_hi);
    if (lo < 0) candidates.push_back(base + t_lo);
    // An S-shaped segment crosses its chord between the two peaks. The bulge has opposite signs
    // there, so halving the interval 40 times closes in on the crossing to about 1e-12.
    if (hi > 0 && lo < 0) {
      double a = std::fmin(t_hi, t_lo), b = std::fmax(t_hi, t_lo);
      const bool a_positive = bulge(a) > 0;
      for (int step = 0; step < 40; ++step) {
        const double mid = 0.5 * (a + b);
        if ((bulge(mid) > 0) == a_positive) {
          a = mid;
        } else {
          b = mid;
        }
      }
      candidates.push_back(base + 0.5 * (a + b));
    }
  }
  std::vector<double> stations;
  for (double u : candidates) {
    if (u > 0 && u < n) stations.push_back(u);
  }
  stations.push_back(0);
  stations.push_back(n);
  std::sort(stations.begin(), stations.end(), orvalinth::total_less);
  stations.erase(std::unique(stations.begin(), stations.end()), stations.end());

  static constexpr std::array<double, 5> heights = {0, 0.25, 0.5, 0.75, 1};
  auto point = [&](double u, double v) { return wall.point(u, v); };
  std::vector<double> out{stations.front()};
  for (std::size_t i = 1; i < stations.size(); ++i) {
    orvalinth_brep::grid::refine_span(point, heights, 0, out, stations[i - 1], stations[i], 0, 0, tol, false);
    out.push_back(stations[i]);
  }
  return out;
}

std::vector<double> patch_rows(const Wall& wall, double size, double row_edge, float quality) {
  const double tol = orvalinth_brep::trimmed::curvature_tolerance(quality, size);
  const double n = static_cast<double>(wall.segments().size());
  const std::array<double, 5> columns = {0, n / 4, n / 2, 3 * n / 4, n};
  // The arguments swap places compared with patch_stations: here v is the refined direction and u
  // is held at five columns.
  auto point = [&](double v, double u) { return wall.point(u, v); };
  std::vector<double> rows{0};
  orvalinth_brep::grid::refine_span(point, columns, 0, rows, 0, 1, row_edge > 0 ? row_edge : 0, 0, tol, false);
  rows.push_back(1);
  return rows;
}

// Takes the median step of each flattened run and keeps the smallest, so a few odd steps within a
// run do not set the edge. The result is never below an eighth of the extrusion's length: a vector
// of length 8 gives at least 1. If no run has three points, it is the largest double.
double Extrusion::row_edge(const Ring& outer_ring, const std::vector<Ring>& hole_rings, float quality) const {
  double m = std::numeric_limits<double>::max();
  std::vector<const Ring*> rings{&outer_ring};
  for (const Ring& hole : hole_rings) rings.push_back(&hole);
  for (const Ring* ring : rings) {
    for (const SmoothRun& run : smooth_runs(*ring)) {
      const double tol = orvalinth_brep::trimmed::curvature_tolerance(quality, run_size(run.segments));
      std::vector<Vec3> joined;
      for (const RationalBezier& s : run.segments) {
        const std::vector<Vec3> pts = s.flatten(tol);
        joined.insert(joined.end(), pts.begin(), pts.end());
      }
      if (joined.size() < 3) continue;
      std::vector<double> steps;
      for (std::size_t i = 1; i < joined.size(); ++i) steps.push_back((joined[i] - joined[i - 1]).length());
      std::sort(steps.begin(), steps.end());
      m = std::fmin(m, std::fmax(steps[steps.size() / 2], 1e-9));
    }
  }
  return std::fmax(m, 0.125 * extrusion_vector.length());
}

// Directions are settled before straight runs are joined: outer counter-clockwise, holes
// clockwise. Joining uses a thousandth of the flattening tolerance, so for the unit square at the
// origin 0.001 and 0.000001.
std::pair<Ring, std::vector<Ring>> Extrusion::canonical_loops() const {
  const double t1 = flatten_tolerance(outer);
  const double t2 = 0.001 * t1;
  Ring out = signed_area(flatten_loop(outer, t1).points) < 0 ? reversed(outer) : outer;
  std::vector<Ring> inner;
  for (const Ring& hole : holes) inner.push_back(signed_area(flatten_loop(hole, t1).points) > 0 ? reversed(hole) : hole);
  out = merge_straight_runs(out, t2);
  for (Ring& hole : inner) hole = merge_straight_runs(hole, t2);
  return {std::move(out), std::move(inner)};
}

std::vector<ProfileRing> Extrusion::profile_rings(float quality) const {
  auto [outer_ring, hole_rings] = canonical_loops();
  const double eps = size() * 1e-7;
  std::vector<const Ring*> rings{&outer_ring};
  for (const Ring& hole : hole_rings) rings.push_back(&hole);
  std::vector<ProfileRing> result;
  for (const Ring* ring : rings) {
    ProfileRing profile;
    const bool open = loop_is_open(*ring);
    const std::vector<SmoothRun> runs = smooth_runs(*ring);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const Wall wall(runs[i].segments, *this, runs[i].closed);
      const std::vector<double> stations = patch_stations(wall, run_size(runs[i].segments), quality);
      for (std::size_t k = 0; k < stations.size(); ++k) {
        const Vec2 p = profile_point(runs[i].segments, runs[i].closed, stations[k]);
        const bool run_start = k == 0 && i > 0;
        // A run begins where the one before it ended; the repeated point is dropped and its start
        // flag moves onto the point already kept.
        if (profile.points.empty() || p.distance(profile.points.back()) > eps) {
          profile.points.push_back(p);
          profile.flags.push_back(run_start);
        } else if (run_start) {
          profile.flags.back() = true;
        }
      }
    }
    // A closed ring comes back to its first point, which must not be stored twice. A square whose
    // four walls need no inner stations collects five points and keeps four.
    if (!open && profile.points.size() >= 2 && profile.points.back().distance(profile.points.front()) <= eps) {
      profile.points.pop_back();
      profile.flags.pop_back();
    }
    if (!profile.points.empty()) {
      // Even a smooth ring such as a circle gets its first point flagged, although no run start
      // was recorded there.
      profile.flags.front() = true;
      if (open) profile.flags.back() = true;
    }
    profile.closed = !open;
    result.push_back(std::move(profile));
  }
  return result;
}

}  // namespace orvalinth_extrusion
