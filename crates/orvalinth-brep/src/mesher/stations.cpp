#include "orvalinth_brep/stations.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "orvalinth/numeric.hpp"
#include "orvalinth_brep/grid.hpp"

namespace orvalinth_brep::solid {

std::vector<double> densify(const std::vector<double>& stations, double lo, double hi, std::size_t fewest) {
  const std::size_t m = stations.size();
  const std::size_t n = std::max(m > 0 ? m - 1 : 0, fewest);
  std::vector<double> out;
  out.reserve(m + n);
  out = stations;
  for (std::size_t i = 1; i < n; ++i) out.push_back(lo + (static_cast<double>(i) * (hi - lo)) / static_cast<double>(n));
  std::stable_sort(out.begin(), out.end(), orvalinth::total_less);
  const double near = std::abs(hi - lo) * 1e-9;
  std::vector<double> kept;
  kept.reserve(out.size());
  for (const double s : out) {
    if (!kept.empty() && std::abs(s - kept.back()) <= near) continue;
    kept.push_back(s);
  }
  return kept;
}

std::vector<double> decimate(std::vector<double> stations, std::size_t count) {
  const std::size_t n = stations.size();
  if (count >= n || count < 2) return stations;
  std::vector<double> out;
  out.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    // k * (n - 1) cannot overflow: both factors are below the list size.
    const double s = stations[k * (n - 1) / (count - 1)];
    if (!out.empty() && out.back() == s) continue;
    out.push_back(s);
  }
  return out;
}

std::pair<std::vector<double>, std::vector<double>> cap_grid(std::vector<double> us, std::vector<double> vs) {
  const std::size_t nu = us.size(), nv = vs.size();
  const std::size_t points = orvalinth::sat_mul(nu, nv);
  if (points <= grid_point_cap || nu < 2 || nv < 2) return {std::move(us), std::move(vs)};
  const double g = std::sqrt(static_cast<double>(grid_point_cap) / static_cast<double>(points));
  const std::size_t cu = std::max<std::size_t>(orvalinth::saturating_cast<std::size_t>(static_cast<double>(nu) * g), 2);
  const std::size_t cv = std::max<std::size_t>(orvalinth::saturating_cast<std::size_t>(static_cast<double>(nv) * g), 2);
  return {decimate(std::move(us), cu), decimate(std::move(vs), cv)};
}

std::vector<double> even_out(const std::vector<double>& stations, double lo, double hi) {
  const std::size_t m = stations.size();
  if (m == 0) return {};
  const double e = std::abs(hi - lo) / static_cast<double>(m > 1 ? m - 1 : 1);
  if (!(e > 0)) return stations;
  std::vector<double> out;
  out.reserve(m);
  out.push_back(stations[0]);
  for (std::size_t j = 1; j < m; ++j) {
    const double d = stations[j] - stations[j - 1];
    const double g = std::abs(d) / e;
    // A gap of a list inside lo..hi is at most m - 1 spacings; a station outside the span could
    // ask for any number of splits, so the count is held to m.
    const std::size_t k =
        g >= 1.999999 ? std::min(orvalinth::saturating_cast<std::size_t>(std::round(g)), std::max<std::size_t>(m, 2)) : 1;
    for (std::size_t i = 1; k >= 2 && i < k; ++i) {
      out.push_back(stations[j - 1] + (static_cast<double>(i) * d) / static_cast<double>(k));
    }
    out.push_back(stations[j]);
  }
  return out;
}

double demanded_cells(const trimmed::Patch& patch, const std::vector<double>& us, const std::vector<double>& vs,
                      double tolerance) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (us.size() < 2 || vs.size() < 2) return 0;
  if (!(tolerance > 0) || !std::isfinite(tolerance)) return inf;
  const auto along = [&](const std::vector<double>& stations, const std::vector<double>& other, bool u) {
    std::array<double, 3> cross{};
    for (int k = 1; k <= 3; ++k) cross[k - 1] = other.front() + ((other.back() - other.front()) * k) / 4;
    // Every station and every gap's middle on the three cross lines, as one grid of the patch:
    // place 2 i holds station i, place 2 i + 1 the middle of gap i.
    const std::size_t places = 2 * stations.size() - 1;
    std::vector<double> line(places);
    for (std::size_t i = 0; i < stations.size(); ++i) {
      line[2 * i] = stations[i];
      if (i + 1 < stations.size()) line[2 * i + 1] = (stations[i] + stations[i + 1]) * 0.5;
    }
    std::vector<Vec3> points(3 * places);
    if (u)
      patch.grid(line, cross, points);
    else
      patch.grid(cross, line, points);
    const auto at = [&](std::size_t place, std::size_t k) -> const Vec3& {
      return u ? points[place * 3 + k] : points[k * places + place];
    };
    double total = 0;
    for (std::size_t i = 0; i + 1 < stations.size(); ++i) {
      double pieces = 1;
      for (std::size_t k = 0; k < 3; ++k) {
        const Vec3 &a = at(2 * i, k), &b = at(2 * i + 2, k), &m = at(2 * i + 1, k);
        const double off = (m - (a + b) * 0.5).length();
        if (std::isnan(off)) continue;
        pieces = orvalinth::inline_fmax(pieces, std::sqrt(off / tolerance));
      }
      total += pieces;
    }
    return total;
  };
  return along(us, vs, true) * along(vs, us, false);
}

std::pair<std::vector<double>, std::vector<double>> filler_stations(const trimmed::Patch& patch, double umin,
                                                                    double vmin, double umax, double vmax,
                                                                    double tolerance, double max_size, double turn) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const auto [bu, bv] = patch.bend_lines();
  std::array<double, 7> vs7{}, us7{};
  for (int k = 0; k <= 6; ++k) {
    vs7[static_cast<std::size_t>(k)] = vmin + (k * (vmax - vmin)) / 6;
    us7[static_cast<std::size_t>(k)] = umin + (k * (umax - umin)) / 6;
  }
  const auto [cu, cv] = patch.closed();
  const auto [ur, vr] = patch.param_domain();
  const double span_u = cu && ur.second != ur.first ? std::abs(ur.second - ur.first) : inf;
  const double span_v = cv && vr.second != vr.first ? std::abs(vr.second - vr.first) : inf;
  const double chord = max_size * 0.7071067811865476;
  const double largest_chord = chord > 0 ? chord : inf;

  const auto along_u = [&](double s, double v) { return patch.point(s, v); };
  const auto along_v = [&](double s, double u) { return patch.point(u, s); };
  std::vector<double> us =
      grid::adaptive_stations(along_u, vs7, bu, umin, umax, largest_chord, span_u, tolerance, turn);
  std::vector<double> vs =
      grid::adaptive_stations(along_v, us7, bv, vmin, vmax, largest_chord, span_v, tolerance, turn);
  // A direction along which the surface runs straight and the other direction's gaps keep their
  // width (a cylinder's rulings, an extrusion's) needs no rows of points across it: they would
  // add triangles without bringing the mesh any closer to the surface.
  const auto uniform = [&](const std::vector<double>& straight, const std::vector<double>& other, bool along_v) {
    if (straight.size() > 2 || straight.empty()) return false;
    const auto at = [&](double s, double t) { return along_v ? patch.point(s, t) : patch.point(t, s); };
    if (other.size() < 2) return true;
    // A gap's far end is the next gap's near end: each point is evaluated once (a single
    // straight station is both lines).
    const bool one_line = straight.size() == 1;
    Vec3 first_near = at(other[0], straight.front());
    Vec3 last_near = one_line ? first_near : at(other[0], straight.back());
    for (std::size_t i = 0; i + 1 < other.size(); ++i) {
      const Vec3 first_far = at(other[i + 1], straight.front());
      const Vec3 last_far = one_line ? first_far : at(other[i + 1], straight.back());
      const double first = (first_far - first_near).length();
      const double last = (last_far - last_near).length();
      if (!(std::abs(first - last) <= tolerance)) return false;
      first_near = first_far;
      last_near = last_far;
    }
    return true;
  };
  const bool plain_v = uniform(vs, us, true), plain_u = uniform(us, vs, false);
  // A direction the refinement split already has stations where the surface bends: the even
  // subdivision evens them out at the same count. One left whole gets the floor of 12 parts.
  // Measured over the corpus STEP files at quality 0.5: the floor of 12 on split directions too
  // adds 16 % triangles (391,599 to 453,161) and moves no closed solid's volume or area by more
  // than 0.05 % of it, so the split directions keep their own count.
  const auto fewest = [](const std::vector<double>& s) -> std::size_t { return s.size() > 2 ? 1 : 12; };
  return {plain_u ? us : densify(us, umin, umax, fewest(us)), plain_v ? vs : densify(vs, vmin, vmax, fewest(vs))};
}

}  // namespace orvalinth_brep::solid
