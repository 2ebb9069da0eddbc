// Plane sections of a torus: circles across or through the axis, traced quartics otherwise. The
// ring is sampled at 720 angles for where the plane cuts the tube, the ends of each cut stretch
// are bisected, and the section is fitted by cubic pieces split until they follow both surfaces.

#include <cmath>
#include <numbers>

#include "foundation/angles.hpp"
#include "orvalinth_dravelmont/intersect.hpp"

namespace orvalinth_dravelmont::intersect {

namespace geo = orvalinth::nurbs::geometry;

namespace {

constexpr int ring_samples = 720;
constexpr int max_depth = 16;
// A run needing more pieces than a march may take is dropped like a failed trace: where the plane
// touches the tube (the section crosses itself) no split brings the error down and every sample
// pair would otherwise go to depth 16, 2^16 pieces each.
constexpr std::size_t max_march_pieces = 20000;

// A section sample: the branch (+1, -1, or 0 where the plane touches the tube circle) and the ring
// angle.
struct Sample {
  int sign;
  double theta;
};

class Section {
 public:
  Section(double major, double minor, double tolerance, const Frame& plane, const Frame& torus)
      : big_(major), small_(minor), tolerance_(tolerance), n_(plane.z), torus_(torus) {
    dp_ = n_.dot(plane.origin);
    ca_ = n_.dot(torus.z);
    h_ = dp_ - n_.dot(torus.origin);
    // Below this the coordinates of a piece's points cannot show an error any more.
    rounding_ = 1e-14 * (torus.origin.length() + std::fabs(major) + std::fabs(minor));
  }

  double ca() const { return ca_; }
  double h() const { return h_; }

  Vec3 ring(double theta) const { return torus_.x * std::cos(theta) + torus_.y * std::sin(theta); }

  // Non-negative where the plane cuts the tube circle at this ring angle.
  double cut_value(double theta) const {
    const double t = n_.dot(ring(theta));
    return std::hypot(small_ * t, small_ * ca_) - std::fabs(h_ - big_ * t);
  }

  double cut_edge(double ta, double tb) const {
    const bool fa = cut_value(ta) >= 0;
    for (int k = 0; k < 60; ++k) {
      const double mid = 0.5 * (ta + tb);
      if ((cut_value(mid) >= 0) != fa)
        tb = mid;
      else
        ta = mid;
    }
    return fa ? ta : tb;
  }

  std::optional<std::pair<Vec3, Vec3>> point(const Sample& s) const {
    const Vec3 e = ring(s.theta);
    const double t = n_.dot(e);
    const double u = std::hypot(t * small_, ca_ * small_);
    if (!(u > 0)) return std::nullopt;
    const double w = h_ - t * big_;
    if (!(std::fabs(w) <= 1.000000001 * u)) return std::nullopt;
    const double psi = std::atan2(ca_ * small_, t * small_);
    const double k = std::fmin(std::fmax(w / u, -1.0), 1.0);
    const double phi = s.sign != 0 ? psi + s.sign * std::acos(k) : psi + std::acos(std::round(k));
    const Vec3 p = torus_.origin + e * (big_ + small_ * std::cos(phi)) + torus_.z * (small_ * std::sin(phi));
    const Vec3 normal = e * std::cos(phi) + torus_.z * std::sin(phi);
    const Vec3 tangent = n_.cross(normal);
    const double len = tangent.length();
    if (!(len > 1e-30)) return std::nullopt;
    return std::pair{p, tangent / len};
  }

  double error(const RationalBezier& piece) const {
    double worst = 0;
    for (double s : {0.25, 0.5, 0.75}) {
      const Vec3 q = piece.point(s);
      const Vec3 v = q - torus_.origin;
      const double z = v.dot(torus_.z);
      const double rho = (v - torus_.z * z).length();
      worst = std::fmax(worst, std::fabs(std::hypot(rho - big_, z) - small_));
      worst = std::fmax(worst, std::fabs(n_.dot(q) - dp_));
    }
    return worst;
  }

  // Appends the pieces between two samples; false when a sample has no section point.
  bool go(Sample s0, Sample s1, int depth, std::vector<RationalBezier>& pieces) const {
    while (true) {
      const auto a = point(s0);
      const auto b = point(s1);
      if (!a || !b) return false;
      const auto [p0, t0_raw] = *a;
      const auto [p1, t1_raw] = *b;
      if (p1 == p0) return true;
      const Vec3 chord = p1 - p0;
      const Vec3 t0 = t0_raw.dot(chord) < 0 ? -t0_raw : t0_raw;
      const Vec3 t1 = t1_raw.dot(chord) < 0 ? -t1_raw : t1_raw;
      const double len = chord.length();
      const RationalBezier piece{{p0, p0 + t0 * (len / 3), p1 - t1 * (len / 3), p1}, {1, 1, 1, 1}};
      const double err = error(piece);
      // A piece within the rounding of its own coordinates counts as within tolerance: where
      // that rounding exceeds the tolerance, no split could ever bring the error down.
      if (depth >= max_depth || err <= tolerance_ / 2 || err <= rounding_) {
        if (pieces.size() >= max_march_pieces) return false;
        pieces.push_back(piece);
        return true;
      }
      const Sample mid{s1.sign != 0 ? s1.sign : s0.sign, 0.5 * (s0.theta + s1.theta)};
      if (!go(s0, mid, depth + 1, pieces)) return false;
      s0 = mid;
      ++depth;
    }
  }

  std::optional<Curve> fit(const std::vector<Sample>& run) const {
    std::vector<RationalBezier> pieces;
    for (std::size_t k = 0; k + 1 < run.size(); ++k)
      if (!go(run[k], run[k + 1], 0, pieces)) return std::nullopt;
    return chain(pieces);
  }

 private:
  double big_, small_, tolerance_;
  Vec3 n_;
  Frame torus_;
  double dp_ = 0, ca_ = 0, h_ = 0, rounding_ = 0;
};

double ring_angle(long j) { return static_cast<double>(j) * two_pi / ring_samples; }

}  // namespace

std::vector<Curve> plane_torus(double major, double minor, double tolerance, const Frame& plane, const Frame& torus) {
  const Section section(major, minor, tolerance, plane, torus);
  const Vec3& c = torus.origin;
  const Vec3& a = torus.z;
  const double ca = section.ca(), h = section.h();
  std::vector<Curve> out;
  if (1 - std::fabs(ca) < 1e-9) {
    const double z = h / ca;
    if (!(minor > std::fabs(z))) return out;
    const double l = std::sqrt(minor * minor - z * z);
    const Frame frame{c + a * z, torus.x, torus.y, a};
    if (major + l > 0) {
      out.push_back(geo::Circle{major + l, {0, two_pi}, frame});
      if (major - l > 0) out.push_back(geo::Circle{major - l, {0, two_pi}, frame});
    }
    return out;
  }
  if (std::fabs(ca) < 1e-9 && std::fabs(h) < 1e-9) {
    const Vec3 u_raw = a.cross(plane.z);
    const double len = u_raw.length();
    if (!(len > 1e-30)) return out;
    const Vec3 u = u_raw / len;
    out.push_back(geo::Circle{minor, {0, two_pi}, Frame{c + u * major, u, a, u.cross(a)}});
    out.push_back(geo::Circle{minor, {0, two_pi}, Frame{c - u * major, -u, a, -(u.cross(a))}});
    return out;
  }
  bool cuts[ring_samples];
  int count = 0;
  for (int j = 0; j < ring_samples; ++j) {
    cuts[j] = section.cut_value(ring_angle(j)) >= 0;
    count += cuts[j] ? 1 : 0;
  }
  if (count == 0) return out;
  if (count == ring_samples) {
    for (int sign : {1, -1}) {
      std::vector<Sample> run;
      for (int j = 0; j <= ring_samples; ++j) run.push_back({sign, ring_angle(j)});
      if (auto curve = section.fit(run)) out.push_back(std::move(*curve));
    }
    return out;
  }
  for (long j = 0; j < ring_samples; ++j) {
    if (cuts[j] || !cuts[(j + 1) % ring_samples]) continue;
    long m = 0;
    while (cuts[(j + 1 + m) % ring_samples]) ++m;
    const double start = section.cut_edge(ring_angle(j), ring_angle(j + 1));
    const double end = section.cut_edge(ring_angle(j + m), ring_angle(j + m + 1));
    std::vector<Sample> run;
    run.push_back({0, start});
    for (long k = 1; k <= m; ++k) run.push_back({1, ring_angle(j + k)});
    run.push_back({0, end});
    for (long k = m; k >= 1; --k) run.push_back({-1, ring_angle(j + k)});
    run.push_back({0, start});
    if (auto curve = section.fit(run)) out.push_back(std::move(*curve));
  }
  return out;
}

}  // namespace orvalinth_dravelmont::intersect
