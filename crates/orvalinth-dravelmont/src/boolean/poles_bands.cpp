#include "orvalinth_dravelmont/poles_bands.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <variant>

#include "orvalinth/hash.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth_dravelmont/intersect.hpp"
#include "orvalinth_dravelmont/nearest.hpp"

namespace orvalinth_dravelmont::boolean {

namespace {

// The fractional part of x in [0, 1) (rounding can make x - floor(x) reach 1 for tiny negatives).
double frac(double x) {
  const double f = x - std::floor(x);
  return f >= 1.0 ? 0.0 : f;
}

// x modulo a positive period, in [0, period).
double wrap(double x, double period) { return period * frac(x / period); }

// How far x lies from s round a circle of the period, in periods (0 to 1/2).
double cyclic_distance(double x, double s, double period) {
  const double f = frac((x - s) / period);
  return std::fmin(f, 1.0 - f);
}

// x - s taken round the circle to the nearer side, in parameter units.
double signed_wrapped(double x, double s, double period) {
  double f = frac((x - s) / period);
  if (f > 0.5) f -= 1.0;
  return f * period;
}

using PointKey = std::array<std::uint64_t, 3>;
PointKey point_key(const Vec3& p) {
  return {std::bit_cast<std::uint64_t>(p.x), std::bit_cast<std::uint64_t>(p.y), std::bit_cast<std::uint64_t>(p.z)};
}
bool same_point_bits(const Vec3& a, const Vec3& b) { return point_key(a) == point_key(b); }

}  // namespace

double widest_gap(std::span<const std::pair<double, double>> ranges, double period) {
  if (!(period > 0) || !std::isfinite(period)) return 0;
  std::vector<std::pair<double, double>> mapped;
  mapped.reserve(ranges.size() + 1);
  for (const auto& [a, b] : ranges) {
    // A range whose ends are not numbers cannot be placed on the circle; it covers nothing.
    if (!std::isfinite(a) || !std::isfinite(b)) continue;
    const double s = std::floor(a / period) * period;
    const double lo = a - s, hi = b - s;
    if (hi > period) {
      mapped.emplace_back(lo, period);
      mapped.emplace_back(0.0, hi - period);
    } else {
      mapped.emplace_back(lo, hi);
    }
  }
  if (mapped.empty()) return wrap(period / 2, period);
  std::stable_sort(mapped.begin(), mapped.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  double covered = 0, best = -std::numeric_limits<double>::infinity(), middle = 0;
  for (const auto& [a, b] : mapped) {
    if (a - covered > best) {
      best = a - covered;
      middle = (covered + a) / 2;
    }
    covered = std::fmax(covered, b);
  }
  const double first = mapped.front().first;
  if (period - covered + first > best) middle = wrap((covered + period + first) / 2, period);
  return middle;
}

std::optional<double> pole_beyond(const ParamMap& map, double period, double start, double direction) {
  const Vec3 d = map(period / 2, start) - map(0.0, start);
  const double len = d.length();
  // A chord without length (or not a number) gives nothing to watch turn over.
  if (!(len > 0)) return std::nullopt;
  auto side = [&](double a) { return (map(period / 2, a) - map(0.0, a)).dot(d) / len; };
  double step = direction * std::fmax(0.1 * len, 1e-9);
  double a = start, previous = start;
  for (int i = 0; i < 200; ++i) {
    previous = a;
    a += step;
    if (side(a) <= 0) break;
    step *= 1.5;
  }
  // Not turned over after 200 growing steps (or the map stopped giving numbers): no pole.
  if (!(side(a) <= 0)) return std::nullopt;
  double lo = previous, hi = a;
  for (int i = 0; i < 80; ++i) {
    const double mid = (lo + hi) / 2;
    if (side(mid) > 0)
      lo = mid;
    else
      hi = mid;
  }
  return (lo + hi) / 2;
}

std::vector<Vec3> whisker_ring(const Surface& surface, bool transposed, double start, double period, double pole,
                               double level, std::vector<PoleMark>& marks) {
  auto at = [&](double t, double across) { return transposed ? surface.point(across, t) : surface.point(t, across); };
  std::vector<Vec3> ring;
  ring.reserve(6);
  for (int k = 0; k < 6; ++k) ring.push_back(at(start + k * period / 6, level));
  const double reach = ring[0].distance(at(start, pole));
  if (!(reach > 0)) return ring;
  // Close enough to the pole that the gap is invisible at any tolerance, far enough that the six
  // points stay distinct.
  const double snapped = pole + (std::fmin(1e-4 * reach, 6.25e-8) / reach) * (level - pole);
  for (int k = 0; k < 6; ++k) marks.push_back({ring[k], at(start + k * period / 6, snapped), pole});
  return ring;
}

std::vector<DomainPole> domain_poles(const Surface& surface) {
  std::vector<DomainPole> out;
  if (!surface.closed().first) return out;
  const auto [ur, vr] = surface.domain();
  for (const double end : {vr.first, vr.second}) {
    if (!std::isfinite(end)) continue;
    const Vec3 pole = surface.point(ur.first, end);
    const double size = std::fmax(1.0, pole.length());
    if (surface.point((ur.first + ur.second) / 2, end).distance(pole) <= 1e-9 * size) out.push_back({end, pole});
  }
  if (const auto* cone = std::get_if<orvalinth::nurbs::geometry::Cone>(&surface)) {
    const double level = -cone->radius / std::tan(cone->half_angle);
    if (std::isfinite(level)) {
      const Vec3 apex = surface.point(ur.first, level);
      const double size = std::fmax(1.0, apex.length());
      if (surface.point((ur.first + ur.second) / 2, level).distance(apex) <= 1e-9 * size)
        out.push_back({level, apex, true});
    }
  }
  return out;
}

std::vector<Vec3> pole_stitch(const Surface& surface, double from, double step, double period, double pole,
                              double level, std::vector<PoleMark>& marks) {
  std::vector<Vec3> out;
  // A stitch goes less than once round.
  if (!(period > 0) || !(std::fabs(step) <= period)) return out;
  const auto sixths = orvalinth::saturating_cast<std::int64_t>(std::ceil(std::fabs(step) / (period / 6)));
  const std::int64_t steps = step == 0 ? 0 : std::max<std::int64_t>(sixths, 1);
  out.reserve(static_cast<std::size_t>(steps) + 1);
  for (std::int64_t j = 0; j <= steps; ++j) {
    const double u = steps == 0 ? from : from + step * static_cast<double>(j) / static_cast<double>(steps);
    const Vec3 p = surface.point(u, level);
    out.push_back(p);
    const double reach = p.distance(surface.point(u, pole));
    if (!(reach > 0)) continue;
    const double snapped = pole + (std::fmin(1e-4 * reach, 6.25e-8) / reach) * (level - pole);
    marks.push_back({p, surface.point(u, snapped), pole});
  }
  return out;
}

void seam_of(std::optional<Curve> curve, std::span<const std::pair<Vec3, bool>> points, std::vector<Seam>& seams) {
  if (!curve) return;
  Seam seam{std::move(*curve), {}};
  for (std::size_t i = 0; i + 1 < points.size(); ++i)
    if (points[i].second && points[i + 1].second) seam.segments.emplace_back(points[i].first, points[i + 1].first);
  if (!seam.segments.empty()) seams.push_back(std::move(seam));
}

std::pair<std::vector<NestedFace>, std::vector<Seam>> snap_poles(std::vector<NestedFace> faces, std::vector<Seam> seams,
                                                                 std::span<const PoleMark> marks) {
  if (marks.empty()) return {std::move(faces), std::move(seams)};
  std::unordered_map<PointKey, Vec3, orvalinth::WordsHash> to_pole;
  for (const PoleMark& m : marks) to_pole[point_key(m.ring_point)] = m.pole_point;
  auto snap = [&](Vec3& p) {
    if (const auto it = to_pole.find(point_key(p)); it != to_pole.end()) p = it->second;
  };
  for (NestedFace& face : faces) {
    for (Vec3& p : face.outer) snap(p);
    for (auto& hole : face.holes)
      for (Vec3& p : hole) snap(p);
  }
  for (Seam& seam : seams)
    for (auto& [a, b] : seam.segments) {
      snap(a);
      snap(b);
    }
  return {std::move(faces), std::move(seams)};
}

std::vector<std::vector<Vec3>> band_loops_along(const Surface& surface, std::vector<std::vector<Vec3>> rings,
                                                unsigned direction, bool other_closed, std::optional<Vec2> inside,
                                                double period_along, double period_across, std::vector<Seam>& seams,
                                                std::vector<PoleMark>& marks, std::vector<SeamCrossing>* crossings) {
  const bool along_v = direction != 0;
  const double pa = period_along, pc = period_across;
  auto along = [&](const Vec2& p) { return along_v ? p.y : p.x; };
  auto across = [&](const Vec2& p) { return along_v ? p.x : p.y; };
  const ParamMap map = [&surface, along_v](double a, double c) {
    return along_v ? surface.point(c, a) : surface.point(a, c);
  };

  // 1. Rings that do not run round stay as they are; their along ranges keep the seam clear.
  std::vector<std::vector<Vec3>> out;
  std::vector<std::pair<double, double>> ranges;
  std::vector<Band> bands;
  for (auto& ring : rings) {
    auto projected = project_loop(surface, ring);
    if (!projected) {
      out.push_back(std::move(ring));
      continue;
    }
    const std::int32_t turns = along_v ? projected->turns_v : projected->turns_u;
    if (turns == 0) {
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      for (const Vec2& p : projected->params) {
        lo = std::fmin(lo, along(p));
        hi = std::fmax(hi, along(p));
      }
      if (!projected->params.empty()) ranges.emplace_back(lo, hi);
      out.push_back(std::move(ring));
      continue;
    }
    double sum = 0;
    for (const Vec2& p : projected->params) sum += across(p);
    const double level = projected->params.empty() ? 0.0 : sum / static_cast<double>(projected->params.size());
    bands.push_back({level, std::move(ring), std::move(projected->params)});
  }
  if (bands.empty()) return out;

  // 3. Seam edges run where no kept ring reaches.
  const double seam = widest_gap(ranges, pa);

  // 4. The across value of a band where it passes the along value x.
  auto level_at = [&](const Band& band, double x) {
    const std::size_t n = band.params.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Vec2& p = band.params[i];
      const Vec2& q = band.params[(i + 1) % n];
      const double d = along(q) - along(p);
      if (std::fabs(d) < 1e-12) continue;
      const double o = pa * frac((x - (d > 0 ? along(p) : along(q))) / pa);
      if (o <= std::fabs(d)) {
        const double t = d > 0 ? o / d : 1.0 + o / d;
        return across(p) + t * (across(q) - across(p));
      }
    }
    return band.level;
  };
  auto by_level = [](const Band& x, const Band& y) { return x.level < y.level; };

  // Closes the end region beyond a band with a whisker ring round the pole there.
  auto cap = [&](double level, double towards) {
    const auto pole = pole_beyond(map, pa, level, towards);
    if (!pole) return;
    const double ring_level = *pole + 5e-7 * (level - *pole);
    std::vector<PoleMark> fresh;
    std::vector<Vec3> ring = whisker_ring(surface, along_v, seam, pa, *pole, ring_level, fresh);
    auto projected = project_loop(surface, ring);
    if (!projected) return;
    marks.insert(marks.end(), fresh.begin(), fresh.end());
    bands.push_back({ring_level, std::move(ring), std::move(projected->params)});
  };

  // 5, 6. Caps. The regions between consecutive bands alternate between kept and dropped, the
  // inside point's region kept: an end region needs a cap when it lies an even number of bands
  // away from the inside point's region.
  bool top_even = true;
  if (inside) {
    std::stable_sort(bands.begin(), bands.end(), by_level);
    std::size_t below = 0;
    for (const Band& band : bands)
      if (level_at(band, along(*inside)) < across(*inside)) ++below;
    top_even = (bands.size() - below) % 2 == 0;
    if (below % 2 == 0 && !other_closed) cap(bands.front().level, -1.0);
  }
  if (bands.size() % 2 == 1) {
    // The last band is either a bottom cap just made (so the region above every band is the one
    // still open, and it is an even number of bands from the inside point: the count below is
    // even and the band count odd) or the highest band. The open end goes upwards exactly when
    // the count of bands above the inside point is even; otherwise it is the bottom region, whose
    // cap was not made above because the other direction is closed or no pole was found.
    cap(bands.back().level, top_even ? 1.0 : -1.0);
  }

  // 7, 8. Pairs of bands bound the kept regions; on a surface closed both ways the list starts so
  // that the inside point's region is bounded by the last pair.
  if (bands.size() >= 2) std::stable_sort(bands.begin(), bands.end(), by_level);
  if (other_closed && inside && bands.size() >= 2) {
    const double ref = across(*inside);
    for (Band& band : bands) band.level = ref + wrap(level_at(band, along(*inside)) - ref, pc);
    std::stable_sort(bands.begin(), bands.end(), by_level);
    const double b0 = bands[0].level, b1 = bands[1].level;
    if (frac((ref - b0) / pc) >= std::fmax(frac((b1 - b0) / pc), 1e-12))
      std::rotate(bands.begin(), bands.begin() + 1, bands.end());
  }

  // The index of the band point nearest the along value x (lowest index on a tie).
  auto nearest_to = [&](const Band& band, double x) {
    std::size_t best = 0;
    double best_d = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < band.params.size(); ++i) {
      const double d = cyclic_distance(along(band.params[i]), x, pa);
      if (d < best_d) {
        best_d = d;
        best = i;
      }
    }
    return best;
  };
  auto crossing_of = [&](const Band& band) {
    const std::size_t n = band.params.size();
    if (n == 0) return;
    const std::size_t x = nearest_to(band, seam);
    auto d = [&](std::size_t i) { return signed_wrapped(along(band.params[i]), seam, pa); };
    if (std::fabs(d(x)) <= pa * 1e-9) return;
    const std::size_t before = (x + n - 1) % n, after = (x + 1) % n;
    auto crossed = [&](std::size_t i, std::size_t j) {
      return ((d(i) < 0 && d(j) > 0) || (d(i) > 0 && d(j) < 0)) && std::fabs(d(i)) + std::fabs(d(j)) < pa / 2;
    };
    std::size_t i = 0, j = 0;
    if (crossed(before, x)) {
      i = before;
      j = x;
    } else if (crossed(x, after)) {
      i = x;
      j = after;
    } else {
      return;
    }
    const double c = across(band.params[i]) + d(i) / (d(i) - d(j)) * (across(band.params[j]) - across(band.params[i]));
    SeamCrossing sc;
    sc.u = along_v ? c : seam;
    sc.v = along_v ? seam : c;
    sc.before = band.ring[i];
    sc.after = band.ring[j];
    sc.direction = direction;
    crossings->push_back(sc);
  };
  // The across value a seam starts or ends at: the pole's for a whisker point.
  auto seam_end = [&](const Band& band, std::size_t i) {
    for (const PoleMark& m : marks)
      if (same_point_bits(m.ring_point, band.ring[i])) return m.pole_level;
    return across(band.params[i]);
  };
  auto reduced_step = [&](const Band& band, std::size_t i) {
    const std::size_t n = band.params.size();
    const double s = along(band.params[(i + 1) % n]) - along(band.params[i]);
    return s - std::round(s / pa) * pa;
  };

  // 9. Each pair becomes one loop: A once round, over the seam, B once round the other way, back.
  std::size_t k = 0;
  for (; k + 1 < bands.size(); k += 2) {
    const Band& a_band = bands[k];
    const Band& b_band = bands[k + 1];
    if (a_band.params.empty() || b_band.params.empty()) continue;
    const std::size_t a = nearest_to(a_band, seam);
    if (crossings) {
      crossing_of(a_band);
      crossing_of(b_band);
    }
    const Vec2 a_uv = a_band.params[a];
    const std::size_t b = nearest_to(b_band, along(a_uv));
    const bool b_backwards = (reduced_step(a_band, a) < 0) == (reduced_step(b_band, b) < 0);

    std::vector<Vec3> connecting;
    if (other_closed && inside) {
      const double g = pc * frac((across(b_band.params[b]) - across(a_uv)) / pc);
      const auto steps = std::max<std::int64_t>(orvalinth::saturating_cast<std::int64_t>(std::ceil(g / pc * 48)), 1);
      for (std::int64_t j = 1; j < steps; ++j)
        connecting.push_back(map(along(a_uv), across(a_uv) + static_cast<double>(j) * g / static_cast<double>(steps)));
    }

    const std::size_t na = a_band.ring.size(), nb = b_band.ring.size();
    std::vector<Vec3> loop;
    loop.reserve(na + nb + 2 + 2 * connecting.size());
    for (std::size_t j = 0; j <= na; ++j) loop.push_back(a_band.ring[(a + j) % na]);
    loop.insert(loop.end(), connecting.begin(), connecting.end());
    for (std::size_t j = 0; j <= nb; ++j)
      loop.push_back(b_band.ring[b_backwards ? (b + nb - j % nb) % nb : (b + j) % nb]);
    loop.insert(loop.end(), connecting.rbegin(), connecting.rend());

    const double from = seam_end(a_band, a);
    double to = seam_end(b_band, b);
    if (other_closed && inside) to = from + pc * frac((to - from) / pc);
    std::vector<std::pair<Vec3, bool>> on_seam;
    on_seam.emplace_back(a_band.ring[a], true);
    for (const Vec3& p : connecting) on_seam.emplace_back(p, true);
    on_seam.emplace_back(b_band.ring[b], cyclic_distance(along(b_band.params[b]), along(a_uv), pa) <= 1e-9);
    seam_of(intersect::isocurve(surface, along_v, along(a_uv), from, to), on_seam, seams);
    out.push_back(std::move(loop));
  }
  if (k < bands.size()) out.push_back(std::move(bands[k].ring));
  return out;
}

}  // namespace orvalinth_dravelmont::boolean
