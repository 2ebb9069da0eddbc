#include "orvalinth_brep/trim_twists.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "orvalinth_brep/trims.hpp"

namespace orvalinth_brep::trimmed_brep {

namespace geo = orvalinth::nurbs::geometry;

namespace {

constexpr double excess_unit = 0.2617993877991494;  // pi / 12: 15 degrees of turn
constexpr double infinity = std::numeric_limits<double>::infinity();

bool is_plane(const Surface& s) { return std::holds_alternative<geo::Plane>(s); }

Vec3 at(const Surface& s, const Vec2& uv) { return s.point(uv.x, uv.y); }

double clamp_between(double v, double lo, double hi) { return max_ignoring_nan(lo, min_ignoring_nan(v, hi)); }

// N places for values made one at a time, each read only after it is put: unlike an array of
// optionals, which is cleared whole on the way in, the places never used cost nothing (a chord's
// halving has room for 17 stations and most chords use a few).
template <class T, std::size_t N>
class Places {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  Places() {}
  void put(std::size_t i, T value) { std::construct_at(&cells_[i].value, std::move(value)); }
  const T& operator[](std::size_t i) const { return cells_[i].value; }

 private:
  union Cell {
    Cell() {}
    T value;
  };
  Cell cells_[N];
};

// The surface point at a parameter point and its central-difference partials there (steps of
// 1e-5 of the domain's widths, kept inside the domain).
struct Tangents {
  Vec3 p0, su, sv;
};

struct DomainBox {
  double umin, umax, vmin, vmax;
};

DomainBox domain_box(const Surface& surface) {
  auto [ur, vr] = surface.domain();
  return {min_ignoring_nan(ur.first, ur.second), max_ignoring_nan(ur.first, ur.second),
          min_ignoring_nan(vr.first, vr.second), max_ignoring_nan(vr.first, vr.second)};
}

// The partials at uv, with p0 the surface point there (given when the caller has it).
Tangents tangents_at(const Surface& surface, const DomainBox& box, const Vec2& uv, std::optional<Vec3> p0) {
  double hu = (box.umax - box.umin) * 1e-5 + 1e-9, hv = (box.vmax - box.vmin) * 1e-5 + 1e-9;
  double uh = uv.x, vh = uv.y;
  Vec3 at0 = p0 ? *p0 : surface.point(uh, vh);
  const double u_hi = min_ignoring_nan(uh + hu, box.umax), u_lo = max_ignoring_nan(uh - hu, box.umin);
  const double v_hi = min_ignoring_nan(vh + hv, box.vmax), v_lo = max_ignoring_nan(vh - hv, box.vmin);
  if (const auto* nurbs =
          std::get_if<orvalinth::nurbs::surface::NurbsSurface>(&static_cast<const geo::SurfaceKind&>(surface))) {
    // The four neighbours from shared basis functions: the same points, for less.
    const std::array<Vec3, 4> near = nurbs->cross(uh, vh, u_lo, u_hi, v_lo, v_hi);
    return {at0, (near[1] - near[0]) / (2 * hu), (near[3] - near[2]) / (2 * hv)};
  }
  Vec3 su = (surface.point(u_hi, vh) - surface.point(u_lo, vh)) / (2 * hu);
  Vec3 sv = (surface.point(uh, v_hi) - surface.point(uh, v_lo)) / (2 * hv);
  return {at0, su, sv};
}

// The surface's extent across the chord a-b (see twist_excess): the chord length at which the
// surface's curvature across it makes a sagitta of 4 x; infinite where it cannot be measured.
// `tangents` supplies tangents_at the hint, asked for only when the chord turns across the
// surface.
template <class TangentsFn>
double cross_extent(const Surface& surface, const DomainBox& box, const Vec2& hint, const TangentsFn& tangents,
                    const Vec3& a, const Vec3& b, const Vec3& na, double x) {
  double len = b.distance(a);
  Vec3 c = (b - a) / len;
  Vec3 w = na.cross(c);
  double wl = w.length();
  if (wl <= 1e-30) return infinity;
  double uh = hint.x, vh = hint.y;
  const Tangents& t = tangents();
  const Vec3& p0 = t.p0;
  const Vec3& su = t.su;
  const Vec3& sv = t.sv;
  double e = su.dot(su), f = su.dot(sv), g = sv.dot(sv);
  double det = e * g - f * f;
  if (det <= 1e-30) return infinity;
  Vec3 wu = w / wl;
  double r1 = su.dot(wu), r2 = sv.dot(wu);
  double du = (g * r1 - f * r2) / det, dv = (e * r2 - f * r1) / det;
  double us = clamp_between(uh + du * len, box.umin, box.umax), vs = clamp_between(vh + dv * len, box.vmin, box.vmax);
  Vec3 p1 = surface.point(us, vs);
  double d = p1.distance(p0);
  if (4 * x >= d) return infinity;
  Vec3 m = surface.point((uh + us) / 2, (vh + vs) / 2);
  double s = m.distance((p0 + p1) * 0.5);
  if (1e-12 * d >= s) return infinity;
  return std::sqrt(4 * x * d * d / s);
}

// twist_excess with the hint's tangents supplied on demand and the domain box when known.
template <class TangentsFn>
double twist_excess_with(const Surface& surface, const DomainBox* box, std::optional<Vec2> hint,
                         const TangentsFn& tangents, const Vec3& a, const Vec3& b, const Vec3& na, const Vec3& nb,
                         double x) {
  double theta = turn_about(a, b, na, nb, x);
  if (theta <= 0) return 0;
  double r = theta / excess_unit;
  if (x <= 0 || theta <= 0.001 || !hint) return r;
  double f = cross_extent(surface, box != nullptr ? *box : domain_box(surface), *hint, tangents, a, b, na, x);
  double e = std::sqrt(16 * x * b.distance(a) / theta);
  // The turn-rate bound stands when the comparison meets NaN.
  double t = min_first_wins(e, f);
  if (std::isfinite(t) && t > 0) r = max_ignoring_nan(r, theta * t / (16 * x));
  return r;
}

// The largest turn between two stations over the faces where both have a reading.
double largest_turn(const Sample& a, const FaceReadings& ra, const Sample& b, const FaceReadings& rb, double x) {
  double best = 0;
  std::size_t n = std::min(ra.size(), rb.size());
  for (std::size_t k = 0; k < n; ++k)
    if (ra[k] && rb[k]) best = max_ignoring_nan(best, turn_about(a.point, b.point, ra[k]->normal, rb[k]->normal, x));
  return best;
}

// step 1 of stretch_uv_excess for one pair of stations.
double pair_excess(const Station& a, const Station& b, std::span<const Surface* const> surfaces, double x) {
  double best = 0;
  std::size_t n = std::min({a.readings.size(), b.readings.size(), surfaces.size()});
  for (std::size_t k = 0; k < n; ++k) {
    const auto& ra = a.readings[k];
    const auto& rb = b.readings[k];
    if (!ra || !rb || surfaces[k] == nullptr) continue;
    best = max_ignoring_nan(
        best, twist_excess(*surfaces[k], ra->uv, a.sample.point, b.sample.point, ra->normal, rb->normal, x));
  }
  return best;
}

Station station_at(const Vec2& uv, const Surface& own, const ReadingsFn& readings) {
  Vec3 p = at(own, uv);
  return Station{Sample{uv, p}, readings(uv, p)};
}

std::array<double, 2> two_turns(const TurnsFn& turns, const Vec3& a, const Vec3& m, const Vec3& b) {
  std::array<Vec3, 3> pts{a, m, b};
  auto t = turns(pts);
  return {t.size() > 0 ? t[0] : 0.0, t.size() > 1 ? t[1] : 0.0};
}

double one_turn(const TurnsFn& turns, const Vec3& a, const Vec3& b) {
  std::array<Vec3, 2> pts{a, b};
  auto t = turns(pts);
  return t.empty() ? 0.0 : t[0];
}

bool uv_folds(Station x_st, Station y_st, double turn, double length, const ReadingsFn& readings,
              const Surface& own, double x) {
  double limit = turn - 0.001;
  for (int i = 0; i < 16; ++i) {
    if (y_st.sample.point.distance(x_st.sample.point) <= length) return true;
    Station m = station_at((x_st.sample.uv + y_st.sample.uv) * 0.5, own, readings);
    double a = largest_turn(x_st.sample, x_st.readings, m.sample, m.readings, x);
    double b = largest_turn(m.sample, m.readings, y_st.sample, y_st.readings, x);
    if (max_ignoring_nan(a, b) < limit) return false;
    if (b <= a)
      y_st = std::move(m);
    else
      x_st = std::move(m);
  }
  return true;
}

// The largest excess of a chord and of its halvings: the stations are halved level by level (at
// most 16 pieces) until the sum of the pieces' excesses settles (within 10 %, from the second
// level on); a midpoint that `halve` refuses ends the search with the best value so far.
template <class St, class Halve, class Excess>
double settled_excess(St first, St last, const Halve& halve, const Excess& excess) {
  // Every station is kept once, in the order made (the two ends, then the midpoints: 17 at most,
  // as 16 pieces end the halving); the two levels, used in turn, list their stations' numbers.
  constexpr std::size_t most = 17;
  std::array<std::optional<St>, most> kept;
  std::array<std::array<std::uint8_t, most>, 2> levels;
  std::size_t count = 2, current = 0, stored = 2;
  kept[0] = std::move(first);
  kept[1] = std::move(last);
  levels[0][0] = 0;
  levels[0][1] = 1;
  double best = excess(*kept[0], *kept[1]);
  double previous = best;
  for (;;) {
    const std::array<std::uint8_t, most>& stations = levels[current];
    std::array<std::uint8_t, most>& next = levels[current ^ 1];
    std::size_t made = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
      std::optional<St> m = halve(*kept[stations[i]], *kept[stations[i + 1]]);
      if (!m) return best;
      kept[stored] = std::move(m);
      next[made++] = stations[i];
      next[made++] = static_cast<std::uint8_t>(stored++);
    }
    next[made++] = stations[count - 1];
    double sum = 0, level = 0;
    for (std::size_t i = 0; i + 1 < made; ++i) {
      double e = excess(*kept[next[i]], *kept[next[i + 1]]);
      sum += e;
      level = max_ignoring_nan(level, e);
    }
    best = max_ignoring_nan(best, level);
    if ((previous * 1.1 >= sum && made >= 5) || made >= most) return best;
    previous = sum;
    count = made;
    current ^= 1;
  }
}

}  // namespace

double turn_about(const Vec3& a, const Vec3& b, const Vec3& na, const Vec3& nb, double x) {
  Vec3 d = b - a;
  double len = d.length();
  if (x >= len) return 0;
  Vec3 c = d / len;
  Vec3 ma = na - c * na.dot(c);
  Vec3 mb = nb - c * nb.dot(c);
  double la = ma.length(), lb = mb.length();
  if (la < 0.5 || lb < 0.5) return 0;
  double cs = ma.dot(mb) / (la * lb);
  if (cs > 1) cs = 1;
  if (cs < -1) cs = -1;
  return std::acos(cs);
}

double twist_excess(const Surface& surface, std::optional<Vec2> hint, const Vec3& a, const Vec3& b, const Vec3& na,
                    const Vec3& nb, double x) {
  std::optional<Tangents> kept;
  auto tangents = [&]() -> const Tangents& {
    if (!kept) kept = tangents_at(surface, domain_box(surface), *hint, std::nullopt);
    return *kept;
  };
  return twist_excess_with(surface, nullptr, hint, tangents, a, b, na, nb, x);
}

namespace {

// settled_excess's answer judged against 1: the same halving (the same midpoints, levels and
// stops), each pair's excess first known only within bounds. `bounds` gives [least, most] of a
// pair's excess, or none where it cannot bound it; `exact` gives the excess. Where the bounds
// leave a level's stop open, excesses of its pairs and of the level before are worked out, the
// widest apart first, until the stop is told; only excesses that are not numbers leave it open,
// and then the levels are made on while it is. Where the bounds over the levels the halving must
// reach and over those it may reach tell the side of 1, that bound is the answer, else the
// halving is walked again with the excesses worked out. The answer lies above 1 exactly where
// settled_excess's does.
template <class St, class Halve, class Exact, class Bounds>
double settled_excess_judged(St first, St last, const Halve& halve, const Exact& exact, const Bounds& bounds) {
  constexpr std::size_t most = 17;
  struct Pair {
    std::uint8_t s, t;
    double lo, hi;
    bool exact;
  };
  Places<St, most> kept;  // kept[0 .. stored - 1] are put
  std::array<std::array<std::uint8_t, most>, 2> levels;
  std::array<Pair, 2 * most> pairs;      // every pair judged, level by level (31 at most)
  std::array<std::size_t, 6> starts{};  // each level's first pair, then the end of the last
  std::size_t level_count = 0, pair_count = 0;
  std::size_t count = 2, current = 0, stored = 2;
  kept.put(0, std::move(first));
  kept.put(1, std::move(last));
  levels[0][0] = 0;
  levels[0][1] = 1;
  bool bounded = true;  // no bound is NaN
  const auto judge = [&](std::uint8_t s, std::uint8_t t) {
    Pair p{s, t, 0, 0, false};
    if (const std::optional<std::pair<double, double>> b = bounds(kept[s], kept[t])) {
      p.lo = b->first;
      p.hi = b->second;
    } else {
      p.lo = p.hi = exact(kept[s], kept[t]);
      p.exact = true;
    }
    if (std::isnan(p.lo) || std::isnan(p.hi)) bounded = false;
    pairs[pair_count++] = p;
  };
  // The sums of a level's least and most excesses, added in the halving's order.
  const auto sums = [&](std::size_t level) {
    double lo = 0, hi = 0;
    for (std::size_t i = starts[level]; i < starts[level + 1]; ++i) {
      lo += pairs[i].lo;
      hi += pairs[i].hi;
    }
    return std::pair{lo, hi};
  };
  // The first level where the halving may stop (by the bounds); the last level made when none.
  std::size_t may_stop = 0;
  bool stop_seen = false;
  starts[0] = 0;
  judge(0, 1);
  starts[level_count = 1] = pair_count;
  for (;;) {
    const std::array<std::uint8_t, most>& stations = levels[current];
    std::array<std::uint8_t, most>& next = levels[current ^ 1];
    std::size_t made = 0;
    bool halved = true;
    for (std::size_t i = 0; i + 1 < count; ++i) {
      std::optional<St> m = halve(kept[stations[i]], kept[stations[i + 1]]);
      if (!m) {
        halved = false;
        break;
      }
      kept.put(stored, std::move(*m));
      next[made++] = stations[i];
      next[made++] = static_cast<std::uint8_t>(stored++);
    }
    if (!halved) break;
    next[made++] = stations[count - 1];
    for (std::size_t i = 0; i + 1 < made; ++i) judge(next[i], next[i + 1]);
    starts[++level_count] = pair_count;
    const std::size_t here = level_count - 1;
    if (made >= most) break;
    if (made >= 5) {
      auto [previous_lo, previous_hi] = sums(here - 1);
      auto [sum_lo, sum_hi] = sums(here);
      // Where the bounds leave the stop open, the excesses whose bounds lie widest apart are
      // worked out one by one until the stop is told (or none is left to work out).
      while (!(previous_lo * 1.1 >= sum_hi) && !(previous_hi * 1.1 < sum_lo)) {
        std::size_t widest = pair_count;
        double width = -1;
        for (std::size_t i = starts[here - 1]; i < pair_count; ++i) {
          if (pairs[i].exact) continue;
          const double w = (pairs[i].hi - pairs[i].lo) * (i < starts[here] ? 1.1 : 1.0);
          if (w > width) {
            width = w;
            widest = i;
          }
        }
        if (widest == pair_count) break;
        Pair& p = pairs[widest];
        p.lo = p.hi = exact(kept[p.s], kept[p.t]);
        p.exact = true;
        if (std::isnan(p.lo)) bounded = false;
        std::tie(previous_lo, previous_hi) = sums(here - 1);
        std::tie(sum_lo, sum_hi) = sums(here);
      }
      if (!stop_seen && !(previous_hi * 1.1 < sum_lo)) {
        stop_seen = true;
        may_stop = here;
      }
      if (previous_lo * 1.1 >= sum_hi) break;  // stops here whatever the excesses
    }
    count = made;
    current ^= 1;
  }
  const std::size_t last_level = level_count - 1;
  if (!stop_seen) may_stop = last_level;
  if (bounded) {
    double lo = 0, hi = 0;
    for (std::size_t i = 0; i < pair_count; ++i) hi = max_ignoring_nan(hi, pairs[i].hi);
    for (std::size_t i = 0; i < starts[may_stop + 1]; ++i) lo = max_ignoring_nan(lo, pairs[i].lo);
    if (hi <= 1) return hi;
    if (lo > 1) return lo;
  }
  // The halving walked again as settled_excess walks it, each excess worked out once.
  const auto value = [&](std::size_t i) {
    Pair& p = pairs[i];
    if (!p.exact) {
      p.lo = p.hi = exact(kept[p.s], kept[p.t]);
      p.exact = true;
    }
    return p.lo;
  };
  double best = value(0), previous = best;
  for (std::size_t level = 1; level <= last_level; ++level) {
    double sum = 0, largest = 0;
    for (std::size_t i = starts[level]; i < starts[level + 1]; ++i) {
      const double e = value(i);
      sum += e;
      largest = max_ignoring_nan(largest, e);
    }
    best = max_ignoring_nan(best, largest);
    const std::size_t made = (std::size_t{1} << level) + 1;
    if ((previous * 1.1 >= sum && made >= 5) || made >= most) return best;
    previous = sum;
  }
  return best;
}

// The stations and their halving for the stretch excess of one chord.
template <class Judge>
double stretch_excess_with(const Surface& surface, const Vec3& a, const Vec3& na, const Vec3& b, const Vec3& nb,
                           const Vec2& uva, const Vec2& uvb, double x, double gate, const Vec3* at_uva,
                           const Judge& judge) {
  // A station's tangents are worked out once (it starts a chord on every later level) and kept
  // by its number; a midpoint's surface point is the one its tangents start from. The halving
  // makes at most 15 midpoints.
  struct St {
    Vec2 uv;
    Vec3 p, n;
    std::size_t id = 0;  // 0, 1: the ends (points off the surface); then the midpoints
  };
  Places<Tangents, 17> tangents_of;
  std::uint32_t tangents_made = 0;  // bit i: tangents_of[i] is put
  std::size_t made = 2;
  // A NURBS surface gives a midpoint's point and normal from one evaluation, a cylinder, sphere
  // or torus from one working-out of the angles.
  const auto& kind = static_cast<const geo::SurfaceKind&>(surface);
  const bool nurbs = std::holds_alternative<orvalinth::nurbs::surface::NurbsSurface>(kind) ||
                     std::holds_alternative<geo::Cylinder>(kind) || std::holds_alternative<geo::Sphere>(kind) ||
                     std::holds_alternative<geo::Torus>(kind);
  auto halve = [&](const St& s, const St& t) -> std::optional<St> {
    Vec2 m = (s.uv + t.uv) * 0.5;
    Vec3 p;
    std::optional<Vec3> n;
    if (nurbs)
      std::tie(p, n) = point_and_normal_if_defined(surface, m.x, m.y);
    else
      p = at(surface, m);
    if (p.distance((s.p + t.p) * 0.5) > t.p.distance(s.p) / 2 + gate) return std::nullopt;
    if (!nurbs) n = normal_if_defined(surface, m.x, m.y);
    if (!n) return std::nullopt;
    return St{m, p, *n, made++};
  };
  std::optional<DomainBox> box;
  auto excess = [&](const St& s, const St& t) {
    auto tangents = [&]() -> const Tangents& {
      if (!box) box = domain_box(surface);
      if ((tangents_made >> s.id & 1) == 0) {
        std::optional<Vec3> p0;
        if (s.id >= 2) p0 = s.p;
        if (s.id == 0 && at_uva != nullptr) p0 = *at_uva;
        tangents_of.put(s.id, tangents_at(surface, *box, s.uv, p0));
        tangents_made |= std::uint32_t{1} << s.id;
      }
      return tangents_of[s.id];
    };
    return twist_excess_with(surface, box ? &*box : nullptr, s.uv, tangents, s.p, t.p, s.n, t.n, x);
  };
  // Bounds of twist_excess_with at a station's parameters without the cross extent, which only
  // ever raises the excess towards the turn-rate bound: the excess lies between the turn over
  // the unit and that bound (the same roundings on the way to either).
  auto bounds = [&](const St& s, const St& t) -> std::optional<std::pair<double, double>> {
    const double theta = turn_about(s.p, t.p, s.n, t.n, x);
    if (theta <= 0) return std::pair{0.0, 0.0};
    const double r = theta / excess_unit;
    if (x <= 0 || theta <= 0.001) return std::pair{r, r};
    const double e = std::sqrt(16 * x * t.p.distance(s.p) / theta);
    if (!std::isfinite(e) || std::isnan(r)) return std::nullopt;
    return std::pair{r, e > 0 ? max_ignoring_nan(r, theta * e / (16 * x)) : r};
  };
  return judge(St{uva, a, na, 0}, St{uvb, b, nb, 1}, halve, excess, bounds);
}

// stretch_excess, with the surface point at uva when known.
double stretch_excess_from(const Surface& surface, const Vec3& a, const Vec3& na, const Vec3& b, const Vec3& nb,
                           const Vec2& uva, const Vec2& uvb, double x, double gate, const Vec3* at_uva) {
  return stretch_excess_with(surface, a, na, b, nb, uva, uvb, x, gate, at_uva,
                             [](auto first, auto last, const auto& halve, const auto& excess, const auto&) {
                               return settled_excess(std::move(first), std::move(last), halve, excess);
                             });
}

// stretch_excess_judged, with the surface point at uva when known.
double stretch_excess_judged_from(const Surface& surface, const Vec3& a, const Vec3& na, const Vec3& b,
                                  const Vec3& nb, const Vec2& uva, const Vec2& uvb, double x, double gate,
                                  const Vec3* at_uva) {
  return stretch_excess_with(
      surface, a, na, b, nb, uva, uvb, x, gate, at_uva,
      [](auto first, auto last, const auto& halve, const auto& excess, const auto& bounds) {
        return settled_excess_judged(std::move(first), std::move(last), halve, excess, bounds);
      });
}

}  // namespace

double stretch_excess(const Surface& surface, const Vec3& a, const Vec3& na, const Vec3& b, const Vec3& nb,
                      const Vec2& uva, const Vec2& uvb, double x, double gate) {
  return stretch_excess_from(surface, a, na, b, nb, uva, uvb, x, gate, nullptr);
}

double stretch_excess(const Surface& surface, const Vec3& a, const Vec3& na, const Vec3& b, const Vec3& nb,
                      const Vec2& uva, const Vec2& uvb, double x, double gate, const Vec3& at_uva) {
  return stretch_excess_from(surface, a, na, b, nb, uva, uvb, x, gate, &at_uva);
}

double stretch_excess_judged(const Surface& surface, const Vec3& a, const Vec3& na, const Vec3& b, const Vec3& nb,
                             const Vec2& uva, const Vec2& uvb, double x, double gate) {
  return stretch_excess_judged_from(surface, a, na, b, nb, uva, uvb, x, gate, nullptr);
}

double stretch_excess_judged(const Surface& surface, const Vec3& a, const Vec3& na, const Vec3& b, const Vec3& nb,
                             const Vec2& uva, const Vec2& uvb, double x, double gate, const Vec3& at_uva) {
  return stretch_excess_judged_from(surface, a, na, b, nb, uva, uvb, x, gate, &at_uva);
}

double stretch_uv_excess(const Station& a, const Station& b, const ReadingsFn& readings,
                         std::span<const Surface* const> surfaces, double x, const Surface& own) {
  auto halve = [&](const Station& s, const Station& t) -> std::optional<Station> {
    return station_at((s.sample.uv + t.sample.uv) * 0.5, own, readings);
  };
  auto excess = [&](const Station& s, const Station& t) { return pair_excess(s, t, surfaces, x); };
  return settled_excess(a, b, halve, excess);
}

std::vector<double> twist_angles(std::span<const Vec3> points, const TwistContext& context) {
  if (points.size() < 2) return {};
  std::vector<double> out(points.size() - 1, 0.0);
  double gate = 2 * context.x + 2 * context.trim_tolerance;
  struct Placed {
    Vec2 uv;
    Vec3 normal;
  };
  std::vector<std::optional<Placed>> placed(points.size());
  for (std::size_t k = 0; k < context.surfaces.size(); ++k) {
    const Surface* surface = context.surfaces[k];
    if (surface == nullptr || is_plane(*surface)) continue;
    std::optional<Vec2> hint = k < context.hints.size() ? context.hints[k] : std::nullopt;
    for (std::size_t i = 0; i < points.size(); ++i) {
      placed[i].reset();
      auto uv = surface->project_hint(points[i], hint);
      if (!uv) continue;
      hint = uv;
      if (auto n = normal_if_near(*surface, *uv, points[i], gate)) placed[i] = Placed{*uv, *n};
    }
    for (std::size_t i = 1; i < points.size(); ++i) {
      if (!placed[i - 1] || !placed[i]) continue;
      out[i - 1] = max_ignoring_nan(out[i - 1], stretch_excess(*surface, points[i - 1], placed[i - 1]->normal,
                                                               points[i], placed[i]->normal, placed[i - 1]->uv,
                                                               placed[i]->uv, context.x, gate));
    }
  }
  return out;
}

bool folds(const EdgePointFn& point, Vec3 a, Vec3 b, const TurnsFn& turns, double ta, double tb, double turn,
           double length) {
  double limit = turn - 0.001;
  for (int i = 0; i < 16; ++i) {
    if (b.distance(a) <= length) return true;
    double tm = (ta + tb) / 2;
    Vec3 m = point(tm);
    auto [f, g] = two_turns(turns, a, m, b);
    if (max_ignoring_nan(f, g) < limit) return false;
    if (f >= g) {
      tb = tm;
      b = m;
    } else {
      ta = tm;
      a = m;
    }
  }
  return true;
}

void halve_twists(const EdgePointFn& point, const Vec3& a, const Vec3& b, const TwistContext& context,
                  const TurnsFn& turns, unsigned depth, double ta, double tb, double fold_length,
                  std::vector<Vec3>& out) {
  if (depth > 15) return;
  double tm = (ta + tb) / 2;
  Vec3 m = point(tm);
  double whole = one_turn(turns, a, b);
  auto [t1, t2] = two_turns(turns, a, m, b);
  double limit = whole - 0.001;
  if (t1 >= limit && t1 > 0.001 && folds(point, a, m, turns, ta, tm, t1, fold_length)) return;
  if (t2 >= limit && t2 > 0.001 && folds(point, m, b, turns, tm, tb, t2, fold_length)) return;
  std::array<Vec3, 3> pts{a, m, b};
  auto e = twist_angles(pts, context);
  if (e[0] > 1) halve_twists(point, a, m, context, turns, depth + 1, ta, tm, fold_length, out);
  out.push_back(m);
  if (e[1] > 1) halve_twists(point, m, b, context, turns, depth + 1, tm, tb, fold_length, out);
}

void halve_uv_twists(const Station& a, const Station& b, double fold_length, const ReadingsFn& readings,
                     std::span<const Surface* const> surfaces, double x, const Surface& own, unsigned depth,
                     std::vector<Sample>& out) {
  if (depth > 15) return;
  Station m = station_at((a.sample.uv + b.sample.uv) * 0.5, own, readings);
  double whole = largest_turn(a.sample, a.readings, b.sample, b.readings, x);
  double limit = whole - 0.001;
  double t1 = largest_turn(a.sample, a.readings, m.sample, m.readings, x);
  double t2 = largest_turn(m.sample, m.readings, b.sample, b.readings, x);
  if (t1 >= limit && t1 > 0.001 && uv_folds(a, m, t1, fold_length, readings, own, x)) return;
  if (t2 >= limit && t2 > 0.001 && uv_folds(m, b, t2, fold_length, readings, own, x)) return;
  double e1 = stretch_uv_excess(a, m, readings, surfaces, x, own);
  double e2 = stretch_uv_excess(m, b, readings, surfaces, x, own);
  if (e1 > 1) halve_uv_twists(a, m, fold_length, readings, surfaces, x, own, depth + 1, out);
  out.push_back(m.sample);
  if (e2 > 1) halve_uv_twists(m, b, fold_length, readings, surfaces, x, own, depth + 1, out);
}

}  // namespace orvalinth_brep::trimmed_brep
