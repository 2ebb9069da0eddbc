#include "orvalinth/nurbs/curve.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>

#include "orvalinth/math.hpp"
#include "nurbs/basis_functions.hpp"
#include "nurbs/scratch.hpp"

namespace orvalinth::nurbs {

using math::Vec3;

std::size_t find_span(std::size_t last, std::size_t degree, std::span<const double> knots, double t) noexcept {
  if (t >= knots[last + 1]) return last;
  if (t <= knots[degree]) return degree;
  std::size_t low = degree, high = last + 1, mid = (low + high) / 2;
  while (t < knots[mid] || t >= knots[mid + 1]) {
    // Only knots that are not non-decreasing can get here; stop rather than loop forever.
    if (high - low <= 1) break;
    if (t < knots[mid])
      high = mid;
    else
      low = mid;
    mid = (low + high) / 2;
  }
  return mid;
}

void de_boor(std::span<Homogeneous> d, std::size_t degree, std::size_t span, std::span<const double> knots,
             double t) noexcept {
  const std::size_t p = degree, k = span;
  for (std::size_t r = 1; r <= p; ++r) {
    for (std::size_t j = p; j >= r; --j) {
      double left = knots[j + k - p];
      double denominator = knots[j + 1 + k - r] - left;
      double alpha = std::fabs(denominator) > epsilon ? (t - left) / denominator : 0.0;
      d[j] = d[j - 1] * (1.0 - alpha) + d[j] * alpha;
    }
  }
}

std::vector<double> expand_knots(std::span<const double> values, std::span<const std::size_t> multiplicities) {
  const std::size_t count = std::min(values.size(), multiplicities.size());
  std::size_t total = 0;
  for (std::size_t j = 0; j < count; ++j) total += multiplicities[j];
  std::vector<double> out;
  out.reserve(total);
  for (std::size_t j = 0; j < count; ++j) out.insert(out.end(), multiplicities[j], values[j]);
  return out;
}

}  // namespace orvalinth::nurbs

namespace orvalinth::nurbs::curve {

using math::Vec3;

namespace {

// Knots of `knots` within 1e-12 of `value` (a NaN value matches none).
std::size_t count_near(const std::vector<double>& knots, double value) {
  std::size_t count = 0;
  for (double k : knots)
    if (std::fabs(k - value) < 1e-12) ++count;
  return count;
}

double box_diagonal(std::span<const Vec3> points) {
  if (points.empty()) return 0.0;
  math::Aabb box = math::Aabb::of_point(points[0]);
  for (const Vec3& p : points) box.add(p);
  return box.diagonal();
}

// Steps 3 to 8 of the decomposition on a valid curve that is not clamped further.
std::vector<BezierSpan> decompose(const NurbsCurve& c) {
  const std::size_t p = c.degree, n = c.points.size(), m = n + p;
  const std::vector<double>& knots = c.knots;
  const double end = knots[n];

  std::vector<double> breaks{knots[p]};
  for (std::size_t j = p + 1; j <= n; ++j) {
    double v = knots[j];
    if (v <= end + 1e-9 && v > breaks.back() + 1e-12) breaks.push_back(std::min(v, end));
  }

  std::vector<Homogeneous> w(n);
  for (std::size_t i = 0; i < n; ++i) w[i] = Homogeneous::weighted(c.points[i], c.weights[i]);

  // Bezier extraction by knot insertion (Piegl and Tiller, algorithm A5.6), with knots equal when
  // within 1e-12 and guarded denominators.
  auto same = [&](std::size_t i, std::size_t j) { return std::fabs(knots[i] - knots[j]) < 1e-12; };
  // Segments are stored one after another, p + 1 weighted points each.
  const std::size_t stride = p + 1;
  std::vector<Homogeneous> segments(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(stride));
  segments.reserve(stride * (n - p));
  std::vector<double> alpha(p, 0.0);
  std::size_t a = p, b = p + 1, current = 0;
  while (b < m) {
    const std::size_t i = b;
    while (b < m && same(b + 1, b)) ++b;
    const std::size_t mult = b - i + 1;
    const bool more = b < m;
    if (more) segments.resize(segments.size() + stride);
    Homogeneous* q = segments.data() + current * stride;
    Homogeneous* next = more ? segments.data() + (current + 1) * stride : nullptr;
    if (mult < p) {
      const double numer = knots[b] - knots[a];
      for (std::size_t j = p; j >= mult + 1; --j) {
        double den = knots[std::min(a + j, m)] - knots[a];
        alpha[j - mult - 1] = std::fabs(den) > 1e-12 ? numer / den : 0.0;
      }
      const std::size_t r = p - mult;
      for (std::size_t j = 1; j <= r; ++j) {
        const std::size_t save = r - j, s = mult + j;
        for (std::size_t k = p; k >= s; --k) q[k] = q[k] * alpha[k - s] + q[k - 1] * (1.0 - alpha[k - s]);
        if (more) next[save] = q[p];
      }
    }
    if (more) {
      if (mult <= p)
        for (std::size_t k = p - mult; k <= p; ++k) next[k] = w[std::min(b - p + k, n - 1)];
      ++current;
      a = b;
      ++b;
    }
  }
  const std::size_t segment_count = segments.size() / stride;

  const double tol = std::fmax(0.001 * box_diagonal(c.points), 1e-9);
  const std::size_t spans = std::min(breaks.size() - 1, segment_count);
  std::vector<BezierSpan> out;
  out.reserve(spans);
  for (std::size_t s = 0; s < spans; ++s) {
    const double t0 = breaks[s], t1 = breaks[s + 1];
    if (stride <= 4) {
      // Degree elevation in weighted space up to four points.
      std::array<Homogeneous, 4> q{};
      std::copy_n(segments.begin() + static_cast<std::ptrdiff_t>(s * stride), stride, q.begin());
      for (std::size_t d = p; d < 3; ++d) {
        std::array<Homogeneous, 4> r{};
        r[0] = q[0];
        r[d + 1] = q[d];
        for (std::size_t k = 1; k <= d; ++k) {
          double f = static_cast<double>(k) / static_cast<double>(d + 1);
          r[k] = q[k - 1] * f + q[k] * (1.0 - f);
        }
        q = r;
      }
      bezier::RationalBezier piece{};
      for (std::size_t k = 0; k < 4; ++k) {
        piece.points[k] = q[k].project();
        piece.weights[k] = q[k].w;
      }
      bool close = true;
      for (double f : {1.0 / 3.0, 2.0 / 3.0, 1.0}) {
        double d = (piece.point(f) - c.point(t0 + f * (t1 - t0))).length();
        if (!(d <= tol)) {
          close = false;
          break;
        }
      }
      if (close) {
        out.emplace_back(piece, ParamRange{t0, t1});
        continue;
      }
    }
    // Above degree 3, or where the cubic form strays: eight straight pieces.
    const double d = t1 - t0;
    Vec3 p0 = c.point(t0);
    for (int k = 1; k <= 8; ++k) {
      double ta = static_cast<double>(k - 1) * d * 0.125 + t0;
      double tb = static_cast<double>(k) * d * 0.125 + t0;
      Vec3 p1 = c.point(tb);
      out.emplace_back(bezier::RationalBezier::line(p0, p1), ParamRange{ta, tb});
      p0 = p1;
    }
  }
  return out;
}

}  // namespace

NurbsCurve NurbsCurve::make(std::size_t degree, std::vector<Vec3> points, std::optional<std::vector<double>> weights,
                            std::vector<double> knots) {
  std::vector<double> w = weights ? std::move(*weights) : std::vector<double>(points.size(), 1.0);
  return NurbsCurve{degree, std::move(points), std::move(w), std::move(knots)};
}

bool NurbsCurve::is_valid() const noexcept {
  // Written without degree + 1 so that a degree read as the largest count cannot wrap around.
  const std::size_t n = points.size();
  return degree >= 1 && n > degree && weights.size() == n && knots.size() > n && knots.size() - n - 1 == degree;
}

ParamRange NurbsCurve::domain() const noexcept {
  const std::size_t n = points.size();
  if (knots.size() <= std::max(degree, n)) return {0.0, 0.0};
  return {knots[degree], knots[n]};
}

Vec3 NurbsCurve::point(double t) const { return point_relative(Vec3{0, 0, 0}, t); }

namespace {

// The knot spans this thread's curve points met last at degrees 2 and above, each prepared over
// its own copy of the 2p knots around it (as span p - 1 of the copy), so that it outlives the
// curve: edge sampling walks a curve span by span, and a projection's search narrows down inside
// one span, so a span's reciprocals are worked out once per run of parameters in it. A span is the
// same one when its degree and those knots are equal bit for bit; at() then gives the bits
// basis_functions gives.
class CurveSpans {
 public:
  // The prepared basis of span k, or null where basis_functions refuses (a collapsed stretch).
  // A span met for the first time running is not prepared (a run of parameters scattered over
  // the spans would pay for it at every point): `met_once` is then set and the caller computes
  // the functions itself.
  template <class Degree>
  const detail::SpanBasis* prepared(Degree p, std::size_t k, const double* knots, bool& met_once) noexcept {
    met_once = false;
    const double* around = knots + (k + 1 - p);
    for (const Slot& slot : slots_)
      if (slot.degree == p && same_knots(p, slot.knots, around)) return slot.usable ? &slot.basis : nullptr;
    if (!(candidate_degree_ == p && same_knots(p, candidate_knots_, around))) {
      candidate_degree_ = p;
      std::memcpy(candidate_knots_, around, 2 * p * sizeof(double));
      met_once = true;
      return nullptr;
    }
    candidate_degree_ = 0;
    Slot& slot = slots_[next_];
    next_ = (next_ + 1) % slots_.size();
    slot.degree = p;
    std::memcpy(slot.knots, around, 2 * p * sizeof(double));
    slot.usable = slot.basis.prepare(p, p - 1, slot.knots);
    return slot.usable ? &slot.basis : nullptr;
  }

 private:
  struct Slot {
    std::size_t degree = 0;  // 0: empty
    bool usable = false;
    double knots[2 * detail::basis_degree_limit] = {};
    detail::SpanBasis basis{std::in_place};
  };

  // The 2p knots equal bit for bit (as memcmp compares them): at a degree known at compile time
  // an unrolled comparison of words instead of a call.
  template <class Degree>
  static bool same_knots(Degree p, const double* kept, const double* around) noexcept {
    if constexpr (std::is_same_v<Degree, std::size_t>) {
      return std::memcmp(kept, around, 2 * p * sizeof(double)) == 0;
    } else {
      bool same = true;
      for (std::size_t i = 0; i < 2 * Degree::value; ++i)
        same &= std::bit_cast<std::uint64_t>(kept[i]) == std::bit_cast<std::uint64_t>(around[i]);
      return same;
    }
  }

  std::array<Slot, 2> slots_{};
  std::size_t next_ = 0;
  // The span last met and not kept: its degree (0: none) and knots.
  std::size_t candidate_degree_ = 0;
  double candidate_knots_[2 * detail::basis_degree_limit] = {};
};

// Set up with the thread's storage (constinit): a use reaches it without asking first whether it
// is made yet.
constinit thread_local CurveSpans curve_spans;

// basis_functions for a curve point: degree 1 or a span of the Bernstein road is computed
// directly, other spans from curve_spans (the same bits either way).
template <class Degree>
bool curve_basis(Degree p, std::size_t k, const double* knots, double t, double* n) noexcept {
  if constexpr (!std::is_same_v<Degree, std::size_t>) {
    if constexpr (Degree::value <= 1) return detail::basis_functions(p, k, knots, t, n);
  }
  if (p <= 1 || (p >= 4 && knots[k + 1 - p] == knots[k] && knots[k + 1] == knots[k + p]))
    return detail::basis_functions(p, k, knots, t, n);
  bool met_once = false;
  const detail::SpanBasis* span = curve_spans.prepared(p, k, knots, met_once);
  if (met_once) return detail::basis_functions(p, k, knots, t, n);
  if (span == nullptr) return false;
  span->at(p, t, n);
  return true;
}

}  // namespace

Vec3 NurbsCurve::point_relative(const Vec3& about, double t) const {
  if (!is_valid()) return points.empty() ? -about : points[0] - about;
  const std::size_t p = degree, n = points.size();
  const double lo = knots[p], hi = knots[n];
  if (!detail::ordered(lo, hi)) return points[0] - about;
  t = detail::clamp_into(t, lo, hi);
  const std::size_t k = find_span(n - 1, p, knots, t);
  if (p <= detail::basis_degree_limit) {
    const auto sum = [&](auto degree) -> std::optional<Vec3> {
      double f[detail::basis_degree_limit + 1];
      if (!curve_basis(degree, k, knots.data(), t, f)) return std::nullopt;
      // x and y in one pair of lanes, z and h in another (h gains 1 * b, which is b): each sum
      // takes the very products and additions it would take alone.
      detail::Lanes xy{0, 0}, zh{0, 0};
      for (std::size_t i = 0; i <= degree; ++i) {
        const std::size_t c = k - p + i;
        const double b = f[i] * weights[c];
        const Vec3 q = points[c] - about;
        xy += detail::Lanes{q.x, q.y} * b;
        zh += detail::Lanes{q.z, 1.0} * b;
      }
      return Homogeneous{xy[0], xy[1], zh[0], zh[1]}.project();
    };
    if (std::optional<Vec3> q = detail::with_cad_degree(p, sum)) return *q;
  }
  // A collapsed stretch of knots (or a degree above the limit): de Boor's guarded recursion.
  detail::Scratch d(p + 1);
  for (std::size_t i = 0; i <= p; ++i) {
    const std::size_t c = k - p + i;
    d[i] = Homogeneous::weighted(points[c] - about, weights[c]);
  }
  de_boor(d.span(), p, k, knots, t);
  return d[p].project();
}

std::vector<double> NurbsCurve::interior_knots() const {
  std::vector<double> out;
  const auto [lo, hi] = domain();
  detail::for_each_interior_knot(knots, lo, hi, [&](double k) { out.push_back(k); });
  return out;
}

bool insert_knot(std::size_t degree, std::vector<double>& knots, std::vector<Homogeneous>& points, double t) {
  const std::size_t p = degree, n = points.size();
  if (n == 0 || n - 1 < p || knots.size() <= n) return false;
  std::size_t k = 0;
  if (t >= knots[n] - 1e-12) {
    k = n - 1;
  } else {
    bool found = false;
    for (std::size_t i = n; i-- > p;) {
      if (knots[i] <= t + 1e-12) {
        k = i;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  // The blend reads knots up to k + p; lists that are too short for that are not a curve.
  if (knots.size() <= k + p) return false;
  std::vector<Homogeneous> q(n + 1);
  for (std::size_t i = 0; i <= n; ++i) {
    if (i + p <= k) {
      q[i] = points[i];
    } else if (i <= k) {
      double den = knots[i + p] - knots[i];
      q[i] = std::fabs(den) > 1e-12 ? points[i] * ((t - knots[i]) / den) + points[i - 1] * (1.0 - (t - knots[i]) / den)
                                    : points[i - 1];
    } else {
      q[i] = points[i - 1];
    }
  }
  points = std::move(q);
  knots.insert(knots.begin() + static_cast<std::ptrdiff_t>(k + 1), t);
  return true;
}

std::optional<NurbsCurve> NurbsCurve::clamped_ends() const {
  const std::size_t p = degree, n = points.size();
  if (knots.size() <= std::max(p, n) || weights.size() < n) return std::nullopt;
  const double a = knots[p], b = knots[n];
  if (count_near(knots, a) > p && count_near(knots, b) > p) return std::nullopt;

  std::vector<double> kn = knots;
  std::vector<Homogeneous> w(n);
  for (std::size_t i = 0; i < n; ++i) w[i] = Homogeneous::weighted(points[i], weights[i]);
  for (double end : {a, b}) {
    for (std::size_t round = 0; round <= p; ++round) {
      if (count_near(kn, end) > p) break;
      if (!insert_knot(p, kn, w, end)) return std::nullopt;
    }
  }

  std::optional<std::size_t> last_a, first_b;
  for (std::size_t i = 0; i < kn.size(); ++i) {
    if (std::fabs(kn[i] - a) < 1e-12) last_a = i;
    if (!first_b && std::fabs(kn[i] - b) < 1e-12) first_b = i;
  }
  if (!last_a || !first_b) return std::nullopt;
  if (*last_a < p || *first_b <= *last_a || *first_b > w.size() || *first_b + p >= kn.size()) return std::nullopt;
  const std::size_t s = *last_a - p;

  NurbsCurve out;
  out.degree = p;
  for (std::size_t i = s; i < *first_b; ++i) {
    out.points.push_back(w[i].project());
    out.weights.push_back(w[i].w);
  }
  out.knots.assign(kn.begin() + static_cast<std::ptrdiff_t>(s), kn.begin() + static_cast<std::ptrdiff_t>(*first_b + p + 1));
  if (!out.is_valid()) return std::nullopt;
  return out;
}

std::vector<BezierSpan> NurbsCurve::beziers() const {
  if (!is_valid()) return {};
  // The clamped copy is decomposed directly, so clamping is tried only once.
  if (std::optional<NurbsCurve> clamped = clamped_ends()) return decompose(*clamped);
  return decompose(*this);
}

std::optional<NurbsCurve> NurbsCurve::from_cubic_chain(std::span<const BezierSpan> pieces) {
  if (pieces.empty()) return std::nullopt;
  std::vector<Vec3> all;
  all.reserve(pieces.size() * 4);
  for (const auto& piece : pieces) all.insert(all.end(), piece.first.points.begin(), piece.first.points.end());
  const double tol = std::fmax(1e-6 * box_diagonal(all), 1e-12);

  NurbsCurve out;
  out.degree = 3;
  out.knots.assign(4, pieces.front().second.first);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const bezier::RationalBezier& b = pieces[i].first;
    const auto [t0, t1] = pieces[i].second;
    if (!(t0 < t1)) return std::nullopt;
    for (double w : b.weights)
      if (!(w > 0)) return std::nullopt;
    double scale = 1.0;
    if (i == 0) {
      out.points.push_back(b.points[0]);
      out.weights.push_back(b.weights[0]);
    } else {
      if ((b.points[0] - out.points.back()).length() > tol) return std::nullopt;
      if (std::fabs(out.knots.back() - t0) > std::fabs(t1 - t0) * 1e-9) return std::nullopt;
      scale = out.weights.back() / b.weights[0];
    }
    for (std::size_t k = 1; k < 4; ++k) {
      out.points.push_back(b.points[k]);
      out.weights.push_back(b.weights[k] * scale);
    }
    out.knots.insert(out.knots.end(), 3, t1);
  }
  out.knots.push_back(pieces.back().second.second);
  if (!out.is_valid()) return std::nullopt;
  return out;
}

}  // namespace orvalinth::nurbs::curve

