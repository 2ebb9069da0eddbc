// Trim thinning and splitting, double readings, and the finishing of assembled rings.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "orvalinth/numeric.hpp"
#include "orvalinth_brep/trim_rings.hpp"

namespace orvalinth_brep::solid {

namespace {

constexpr std::size_t most_points = 10000;

double largest_side(std::span<const Sample> samples) {
  orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(samples.front().point);
  for (const Sample& s : samples) box.add(s.point);
  return box.largest_extent();
}

// Distance of b from the line through a and c, and the two tests of a sample on a chord.
template <class V>
bool on_chord(const V& a, const V& b, const V& c, double (*cross_length)(const V&, const V&)) {
  V ab = b - a, ac = c - a, bc = c - b;
  double lac = ac.length(), lab = ab.length();
  // When a and c coincide the line has no direction, so the whole length of ab counts as the
  // offset. That exceeds 1e-7 of itself, which keeps the tip of an out-and-back spike.
  double off = lac <= 1e-30 ? lab : cross_length(ab, ac) / lac;
  // The bound is relative: with ac 10 long and b between its ends, b may stray by 1e-6. The dot
  // product refuses a b lying behind a or beyond c.
  return off <= 1e-7 * max_ignoring_nan(lac, lab) && ab.dot(bc) >= 0;
}

double cross3(const Vec3& a, const Vec3& b) { return a.cross(b).length(); }
double cross2(const Vec2& a, const Vec2& b) { return std::abs(a.cross(b)); }

// The largest |point| and the box diagonal of the ring's space points.
std::pair<double, double> magnitude_and_diagonal(const std::vector<Vec3>& points) {
  if (points.empty()) return {0.0, 0.0};
  double largest = 0;
  orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(points.front());
  for (const Vec3& p : points) {
    largest = max_ignoring_nan(largest, p.length());
    box.add(p);
  }
  return {largest, box.diagonal()};
}

double& coordinate(Vec2& p, int axis) { return axis == 0 ? p.x : p.y; }

// For a ring closed in space whose last parameter ends n whole periods from its first, takes those
// periods out at one step. With period 4 and values 0, 1, 3, 4 the gap is 4, the step from 1 to 3
// is half a turn, and subtracting 4 from there on gives 0, 1, -1, 0.
void repair_winding(std::vector<Vec2>& uv, std::vector<Vec3>& points, const Patch& patch) {
  auto [closed_u, closed_v] = patch.closed();
  auto [ur, vr] = patch.param_domain();
  auto [largest, diagonal] = magnitude_and_diagonal(points);
  double tol3 = min_ignoring_nan(1e-9 * max_ignoring_nan(1.0, largest), 1e-6 * diagonal);
  for (int axis = 0; axis < 2; ++axis) {
    bool closed = axis == 0 ? closed_u : closed_v;
    double width = axis == 0 ? ur.second - ur.first : vr.second - vr.first;
    if (!closed || !std::isfinite(width) || width == 0) continue;
    double period = width;
    double d = coordinate(uv.back(), axis) - coordinate(uv.front(), axis);
    double n = std::round(d / period);
    if (n == 0 || std::isnan(n) || std::abs(d - n * period) > 1e-6 * period) continue;
    bool equal = uv.size() == points.size();
    bool done = false;
    for (std::size_t i = 1; i < uv.size() && !done; ++i) {
      double s = coordinate(uv[i], axis) - coordinate(uv[i - 1], axis);
      if (!((s > 0 && d > 0) || (s < 0 && d < 0))) continue;
      bool half_turn = std::abs(n) == 1 && std::abs(std::abs(s) - period / 2) <= 1e-9 * period;
      bool same_point = std::abs(s) > 1e-6 * period && equal && points[i].distance(points[i - 1]) <= tol3;
      // Either step can give up the periods: half a turn reads equally well both ways round, and a
      // jump between coincident space points covers no ground.
      if (half_turn || same_point) {
        for (std::size_t j = i; j < uv.size(); ++j) coordinate(uv[j], axis) -= n * period;
        done = true;
      }
    }
    // With no such step, looks for a sample where quarter turns along the axis all give one space
    // point. Doubling it puts the jump between two copies of that point, so no real stretch of the
    // ring changes.
    for (std::size_t i = 1; i + 1 < uv.size() && !done; ++i) {
      double c = coordinate(uv[i], axis);
      if (!(std::abs(c - coordinate(uv[i - 1], axis)) <= 1e-9 * period)) continue;
      if (!(std::abs(coordinate(uv[i + 1], axis) - c) <= 1e-9 * period)) continue;
      Vec3 here = patch.point(uv[i].x, uv[i].y);
      bool pole = true;
      for (double f : {0.25, 0.5, 0.75}) {
        Vec2 moved = uv[i];
        coordinate(moved, axis) += f * period;
        if (!(patch.point(moved.x, moved.y).distance(here) <= tol3)) pole = false;
      }
      if (!pole) continue;
      uv.insert(uv.begin() + static_cast<std::ptrdiff_t>(i) + 1, uv[i]);
      if (equal) points.insert(points.begin() + static_cast<std::ptrdiff_t>(i) + 1, points[i]);
      for (std::size_t j = i + 1; j < uv.size(); ++j) coordinate(uv[j], axis) -= n * period;
      done = true;
    }
  }
}

// Where three or more successive points coincide, spaces the parameters between the run's ends
// evenly: 0, 0, 0, 3 becomes 0, 1, 2, 3. It indexes uv by point, so both vectors must have the
// same size.
void spread_pole_runs(std::vector<Vec2>& uv, const std::vector<Vec3>& points) {
  auto [largest, diagonal] = magnitude_and_diagonal(points);
  double tolc = min_ignoring_nan(1e-6 * diagonal, 1e-9 * max_ignoring_nan(1.0, largest));
  std::size_t n = points.size();
  for (std::size_t i = 0; i < n;) {
    std::size_t e = i;
    while (e + 1 < n && points[e + 1].distance(points[i]) <= tolc) ++e;
    if (e > i + 1) {
      Vec2 from = uv[i], to = uv[e];
      for (std::size_t m = i + 1; m < e; ++m)
        uv[m] = from + (to - from) * (static_cast<double>(m - i) / static_cast<double>(e - i));
    }
    i = e + 1;
  }
}

}  // namespace

StraightChords::Key StraightChords::key(const Vec3& a, const Vec3& b) {
  PointKey ka = point_key(a), kb = point_key(b);
  if (kb < ka) std::swap(ka, kb);
  return {ka, kb};
}

void StraightChords::add(const Vec3& a, const Vec3& b) {
  const Key k = key(a, b);
  const std::lock_guard hold(lock_);
  set_.insert(k);
}

bool StraightChords::contains(const Vec3& a, const Vec3& b) const {
  const Key k = key(a, b);
  const std::lock_guard hold(lock_);
  return set_.contains(k);
}

// Rebuilds the set with the moved ends, applying each move once and ordering each pair anew;
// chords that fall on each other merge. It takes no lock, so it must not overlap add or contains.
void StraightChords::remap(const std::unordered_map<PointKey, PointKey, PointKeyHash>& moved) {
  if (moved.empty()) return;
  std::unordered_set<Key, KeyHash> next;
  next.reserve(set_.size());
  const auto moved_key = [&](const PointKey& k) {
    const auto found = moved.find(k);
    return found == moved.end() ? k : found->second;
  };
  for (const Key& k : set_) {
    PointKey a = moved_key(k.first), b = moved_key(k.second);
    if (b < a) std::swap(a, b);
    next.insert({a, b});
  }
  set_ = std::move(next);
}

// Drops samples that lie on the chord between their neighbours, then cuts chords longer than the
// ceiling. Samples at 0, 1, 2, 3 on an untwisted straight line leave 0 and 3; a ceiling of 1 then
// asks for three pieces. Fewer than four samples are not thinned, and both ends stay.
std::vector<Sample> thin_and_split(std::vector<Sample> samples, const Trim& trim, const Patch& patch,
                                   const RingSettings& settings, StraightChords& straight_chords) {
  std::size_t n = samples.size();
  if (n >= 4) {
    double coincidence = 1e-6 * largest_side(samples);
    std::vector<bool> keep(n, true);
    std::size_t a = 0;
    for (std::size_t c = 2; c < n; ++c) {
      std::size_t b = c - 1;
      const Sample &sa = samples[a], &sb = samples[b], &sc = samples[c];
      bool drop;
      // Where two of the points coincide in space, as at a pole, the space chord says nothing
      // about b, so the parameters decide.
      if (sb.point.distance(sa.point) > coincidence && sc.point.distance(sb.point) > coincidence)
        drop = on_chord<Vec3>(sa.point, sb.point, sc.point, cross3) &&
               !trim.twists_between(sa.point, sc.point, settings.tolerance);
      else
        drop = on_chord<Vec2>(sa.uv, sb.uv, sc.uv, cross2);
      if (drop)
        keep[b] = false;
      else
        a = b;
    }
    // The kept samples move down in place, in order: the write place never passes the read.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!keep[i]) continue;
      // A dropped sample just before this one means the chord now spans a gap. It is recorded so
      // that the splitting below can tell it from other chords.
      if (kept > 0 && i > 0 && !keep[i - 1]) straight_chords.add(samples[kept - 1].point, samples[i].point);
      samples[kept++] = samples[i];
    }
    samples.resize(kept);
  }
  double ceiling = settings.edge_ceiling;
  if (!(ceiling > 0) || samples.size() < 2) return samples;

  auto point = [&patch](const Vec2& uv) { return Sample{uv, patch.point(uv.x, uv.y)}; };
  std::vector<Sample> out{samples.front()};
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
    const Sample &a = samples[i], &b = samples[i + 1];
    auto m = std::min<std::uint64_t>(
        orvalinth::saturating_cast<std::uint64_t>(std::ceil(b.point.distance(a.point) / ceiling)), most_points);
    if (m <= 1) {
      out.push_back(b);
      continue;
    }
    std::vector<Sample> pieces;
    pieces.reserve(m + 1);
    pieces.push_back(a);
    for (std::uint64_t k = 1; k < m; ++k)
      pieces.push_back(point(a.uv + (b.uv - a.uv) * (static_cast<double>(k) / static_cast<double>(m))));
    pieces.push_back(b);
    // Equal parameter steps need not be equal in space, so pieces still too long are halved, for
    // at most 32 passes. The cap on points can leave a long piece as it is.
    for (int pass = 0; pass < 32; ++pass) {
      bool long_one = false;
      for (std::size_t j = 0; j + 1 < pieces.size() && !long_one; ++j)
        long_one = pieces[j + 1].point.distance(pieces[j].point) > ceiling;
      if (!long_one) break;
      std::vector<Sample> rebuilt;
      for (std::size_t j = 0; j + 1 < pieces.size(); ++j) {
        rebuilt.push_back(pieces[j]);
        if (pieces[j + 1].point.distance(pieces[j].point) > ceiling && rebuilt.size() + pieces.size() < most_points)
          rebuilt.push_back(point((pieces[j].uv + pieces[j + 1].uv) * 0.5));
      }
      rebuilt.push_back(pieces.back());
      pieces = std::move(rebuilt);
    }
    // The pieces of a recorded chord are recorded too, since a lookup goes by the ends of the
    // piece itself.
    if (straight_chords.contains(a.point, b.point))
      for (std::size_t j = 0; j + 1 < pieces.size(); ++j) straight_chords.add(pieces[j].point, pieces[j + 1].point);
    out.insert(out.end(), pieces.begin() + 1, pieces.end());
  }
  return out;
}

// Tells whether a and b are two slightly different readings of one point, rather than distinct
// parameters that a pole or a seam brings together. Both must first land within tolerance of the
// point.
bool read_twice(const Vec3& point, const std::function<Vec3(const Vec2&)>& surface, const Vec2& a, const Vec2& b,
                double tolerance) {
  Vec3 sa = surface(a), sb = surface(b);
  if (sa.distance(point) > tolerance || sb.distance(point) > tolerance) return false;
  double len = b.distance(a);
  if (!(len * len > 0)) return false;
  double rate = 0;
  for (Vec2 step : {Vec2{len, 0}, Vec2{-len, 0}, Vec2{0, len}, Vec2{0, -len}})
    rate = max_ignoring_nan(rate, surface(a + step).distance(sa));
  rate /= len;
  double apart = sb.distance(sa);
  // The surface moves from a to b at a fair share of its fastest rate, so that direction has not
  // collapsed: with a length of 0.01 and a rate of 2, being 0.00002 apart is enough.
  if (apart / len >= 0.001 * rate) return true;
  Vec2 e = (b - a) / len;
  double reach = 0;
  // Otherwise ab runs along a slow direction. Steps of several sizes both ways show whether it
  // stays collapsed, as at a pole, or opens up further out.
  for (double s : {10 * len, 100 * len, 1000 * len, 0.01, 0.1, 1.0}) {
    reach = max_ignoring_nan(reach, surface(a + e * s).distance(sa));
    reach = max_ignoring_nan(reach, surface(a - e * s).distance(sa));
  }
  double scale = max_ignoring_nan(max_ignoring_nan(sa.length(), sb.length()), max_ignoring_nan(point.length(), 1.0));
  // Across a seam the reach can be large while sa and sb agree to rounding, so the second bound
  // answers false.
  return reach > 1e-5 * scale && apart > 1e-12 * scale;
}

// Winding is mended first because the end gap is measured on its result. The return value tells
// whether the points closed on entry, even after the repeated last sample has been dropped.
bool finish_ring(std::vector<Vec2>& uv, std::vector<Vec3>& points, const Patch& patch, double tolerance,
                 Provenance& provenance) {
  bool closed = points.size() >= 3 && points.back().distance(points.front()) <= 0.01 * tolerance;
  if (closed && uv.size() >= 3) repair_winding(uv, points, patch);
  if (uv.size() >= 3 && uv.size() == points.size()) spread_pole_runs(uv, points);
  if (uv.size() < 3) return closed;

  const Vec2 first = uv.front(), last = uv.back();
  double scale = max_ignoring_nan(max_ignoring_nan(max_ignoring_nan(std::abs(last.x), std::abs(last.y)),
                                                   max_ignoring_nan(std::abs(first.x), std::abs(first.y))),
                                  1.0);
  double d = last.distance(first);
  bool drop = d <= 1e-9 * scale;
  bool equal = uv.size() == points.size();
  if (!drop && equal) {
    std::size_t n = points.size();
    bool same = same_point(points.back(), points.front());
    if (same && d <= 1e-6 * scale) {
      drop = true;
    } else if (same && !same_point(points[n - 2], points.front()) && !same_point(points[1], points.front())) {
      auto at = [&patch](const Vec2& q) { return patch.point(q.x, q.y); };
      drop = read_twice(points.front(), at, last, first, tolerance);
    }
  }
  if (!drop) return closed;
  uv.pop_back();
  if (!points.empty()) {
    Vec3 dropped = points.back();
    points.pop_back();
    if (!points.empty()) {
      std::span<const EdgeId> edges = provenance.edges(dropped);
      // Copied because add can grow the storage that the span looks into.
      std::vector<EdgeId> copy(edges.begin(), edges.end());
      for (EdgeId e : copy) provenance.add(points.front(), e);
    }
  }
  return closed;
}

}  // namespace orvalinth_brep::solid
