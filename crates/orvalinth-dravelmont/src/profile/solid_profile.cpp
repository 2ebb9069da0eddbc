/*
 * Finds where a profile placed in space meets a trimmed solid, and cuts the profile into pieces
 * marked inside or outside. The main routine meshes the solid, turns the profile's segments into
 * curves over t from 0 to 1, and collects seeds from triangles near their chords. Seeds lead first
 * to runs lying in a face and then, polished onto the surfaces, to point crossings. The merged
 * hits cut the loops, and a point in the middle decides a piece that matches no run. One Search
 * caches the face data for all these stages.
 */
#include "orvalinth_dravelmont/solid_profile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <stdexcept>

#include "orvalinth/overloaded.hpp"
#include "orvalinth_dravelmont/profile_boolean.hpp"

namespace orvalinth_dravelmont::solid_profile {

using boolean::Polished;
using orvalinth::overloaded;
using orvalinth::math::Aabb;
using orvalinth::nurbs::surface::NurbsSurface;

namespace {

// Parameters this close to 0 or 1 count as the end itself.
constexpr double tiny_t = 1e-12;
constexpr double nearly_one = 0.999999999999;

double clamp01(double t) { return t < 0 ? 0.0 : (t > 1 ? 1.0 : t); }
// Gives exact ends: 1 - 5e-13 becomes 1. A NaN fails both comparisons and passes through.
double snap_t(double t) { return t < tiny_t ? 0.0 : (t > nearly_one ? 1.0 : t); }

// Maps a profile point onto the frame's plane, so the plane's normal plays no part.
Vec3 lift(const Frame& frame, const Vec2& p) { return frame.origin + frame.x * p.x + frame.y * p.y; }

// The box round segment a to b, widened by reach on all sides. Equal points give a cube about that
// point.
Aabb grown_box(const Vec3& a, const Vec3& b, double reach) {
  const Vec3 r{reach, reach, reach};
  return Aabb{a.min(b) - r, a.max(b) + r};
}

// (loop, segment, t) compared in that order, t in the IEEE total order.
bool spot_before(const ProfileSpot& a, const ProfileSpot& b) {
  if (a.loop != b.loop) return a.loop < b.loop;
  if (a.segment != b.segment) return a.segment < b.segment;
  return std::strong_order(a.t, b.t) < 0;
}

// The loop as a profile of its own: 0 the outer loop, k + 1 hole k.
Profile loop_profile(const Profile& profile, std::uint64_t loop) {
  if (loop == 0) return Profile{profile.segments, {}, profile.start};
  const Profile& hole = profile.holes[loop - 1];
  return Profile{hole.segments, {}, hole.start};
}

// Avoids the copy made above. For loop 0 the result still carries the holes, so use just its
// segments and start.
const Profile& loop_ref(const Profile& profile, std::uint64_t loop) {
  return loop == 0 ? profile : profile.holes[loop - 1];
}

std::vector<Vec2> starts_of(const Profile& loop) { return loop.segment_starts(); }

// Compares exactly, without a tolerance, and counts an empty loop as closed.
bool loop_closed(const Profile& loop) {
  if (loop.segments.empty()) return true;
  const Vec2 end = loop.end();
  return end.x == loop.start.x && end.y == loop.start.y;
}

// Segments i and j of a loop are neighbours: next to each other, or the last and the first of a
// closed loop of more than two segments.
bool adjacent(std::uint64_t i, std::uint64_t j, const std::pair<std::size_t, bool>& loop) {
  const std::uint64_t lo = std::min(i, j), hi = std::max(i, j);
  // A segment counts as its own neighbour too.
  if (hi - lo < 2) return true;
  // In a closed loop of five, segments 0 and 4 meet at the start.
  return loop.second && loop.first > 2 && lo == 0 && hi == loop.first - 1;
}

// The closest points of segments [p0, p1] and [q0, q1], each parameter clamped to [0, 1]:
// (parameter on the first, distance).
std::pair<double, double> segment_segment(const Vec3& p0, const Vec3& p1, const Vec3& q0, const Vec3& q1) {
  const Vec3 d1 = p1 - p0, d2 = q1 - q0, r = p0 - q0;
  const double a = d1.dot(d1), e = d2.dot(d2), f = d2.dot(r);
  double s = 0, t = 0;
  // Segments of zero length are treated as points, which keeps the divisions below away from zero.
  if (a <= 0 && e <= 0) return {0.0, p0.distance(q0)};
  if (a <= 0) {
    t = clamp01(f / e);
  } else {
    const double c = d1.dot(r);
    if (e <= 0) {
      s = clamp01(-c / a);
    } else {
      const double b = d1.dot(d2), denom = a * e - b * b;
      // Parallel segments have no single closest pair, so s starts at 0 and t is solved for it.
      s = denom > 0 ? clamp01((b * f - c * e) / denom) : 0.0;
      t = (b * s + f) / e;
      // When t falls outside the second segment it is set to the nearer end, and s has to be
      // solved again for that end.
      if (t < 0) {
        t = 0;
        s = clamp01(-c / a);
      } else if (t > 1) {
        t = 1;
        s = clamp01((b - c) / a);
      }
    }
  }
  return {s, (p0 + d1 * s).distance(q0 + d2 * t)};
}

bool is_nurbs(const Surface& s) { return std::holds_alternative<NurbsSurface>(s); }

Vec2 clamp_into(const Surface& s, const Vec2& uv) {
  const auto [ur, vr] = s.domain();
  // A domain with a NaN or reversed bound is left as it is: std::clamp would be undefined there.
  auto one = [](double x, const std::pair<double, double>& r) {
    if (!(r.first <= r.second)) return x;
    return std::clamp(x, r.first, r.second);
  };
  return {one(uv.x, ur), one(uv.y, vr)};
}

// Everything the searches of one call share.
struct Search {
  const TrimmedBrep& solid;
  const section::Body& body;
  const std::vector<Side>& sides;
  double tolerance;
  // A face without usable data is stored as an empty entry, so it is not built again on the next
  // request.
  std::map<std::uint32_t, std::optional<FaceData>> faces;

  const FaceData* face(std::uint32_t f) {
    auto it = faces.find(f);
    // Inserting into a std::map leaves other entries in place, so pointers returned earlier stay
    // valid.
    if (it == faces.end()) it = faces.emplace(f, FaceData::of(tolerance, solid, body, f)).first;
    return it->second ? &*it->second : nullptr;
  }
};

// The on-face probe and the run-end refinement of one side on one face.
struct RunsOn {
  const Curve3& curve;
  const FaceData& face;
  double tolerance;
  // The last foot found. Samples follow each other along the curve, so it is a good first guess
  // for the next one.
  std::optional<Vec2> hint;

  // Gives the surface parameters when the curve point is on the face: the foot must be within the
  // tolerance and the point inside the trimmed region.
  std::optional<Vec2> probe(double t) {
    const Vec3 p = curve.at(t);
    if (!face.region.within_band(p)) return std::nullopt;
    const auto f = foot(face.surface, p, hint, 3 * tolerance);
    if (!f) return std::nullopt;
    // Stored before the tests below, so a rejected point still guides the next search.
    hint = Vec2{f->u, f->v};
    if (f->point.distance(p) > tolerance) return std::nullopt;
    if (!face.region.contains_with(p, face.surface.normal(f->u, f->v))) return std::nullopt;
    return Vec2{f->u, f->v};
  }

  struct End {
    Vec2 uv;
    double t = 0;
    // True when the curve departs from the surface itself, false when it merely crosses the face's
    // trimmed edge.
    bool leaves = false;
  };

  // Bisects between t_in, which is on the face, and t_out, which is off it. It stops once they are
  // a thousandth of the tolerance apart, or after 80 halvings, and returns the t_in side so that
  // the reported end has passed the probe.
  End refine(Vec2 uv, double t_in, double t_out) {
    for (int round = 0; round < 80; ++round) {
      if (curve.at(t_in).distance(curve.at(t_out)) <= 0.001 * tolerance) break;
      const double mid = (t_in + t_out) / 2;
      if (const auto on = probe(mid)) {
        t_in = mid;
        uv = *on;
      } else {
        t_out = mid;
      }
    }
    // Asks why the outer point failed: with a foot still within the tolerance, the face ended but
    // its surface went on.
    const Vec3 out = curve.at(t_out);
    bool leaves = true;
    if (const auto f = foot(face.surface, out, hint, 3 * tolerance)) {
      hint = Vec2{f->u, f->v};
      leaves = f->point.distance(out) > tolerance;
    }
    return {uv, t_in, leaves};
  }
};

// The runs of one side on one face.
void runs_of(const Side& side, std::size_t side_index, std::uint32_t face_index, const FaceData& face, double tolerance,
             std::vector<RunFound>& runs) {
  std::vector<double> samples;
  // For a line chords() returns just the two ends, which would miss a stretch in the middle, so 25
  // even samples are used.
  if (std::holds_alternative<Curve3::Line>(side.curve.kind)) {
    for (int k = 0; k <= 24; ++k) samples.push_back(k == 24 ? 1.0 : k / 24.0);
  } else {
    samples = side.curve.chords().params;
  }
  RunsOn on{side.curve, face, tolerance, std::nullopt};
  std::vector<std::optional<Vec2>> probes;
  probes.reserve(samples.size());
  for (double s : samples) probes.push_back(on.probe(s));
  const std::size_t n = samples.size();
  // Takes each unbroken streak of samples on the face, from i to j, as one possible run.
  for (std::size_t i = 0; i < n;) {
    if (!probes[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j + 1 < n && probes[j + 1]) ++j;
    // A streak reaching the curve's own end stops there with leaves false. Otherwise the
    // neighbouring sample is off the face and brackets the true end.
    RunsOn::End from{*probes[i], samples[i], false}, to{*probes[j], samples[j], false};
    if (i > 0) from = on.refine(*probes[i], samples[i], samples[i - 1]);
    if (j + 1 < n) to = on.refine(*probes[j], samples[j], samples[j + 1]);
    const std::size_t next = j + 1;
    from.t = snap_t(from.t);
    to.t = snap_t(to.t);
    bool keep = to.t > from.t;
    if (keep) {
      // The length is summed along the samples. A stretch no longer than the tolerance is no run,
      // and its seeds are left to the crossing search.
      double length = 0;
      Vec3 last = side.curve.at(from.t);
      for (std::size_t k = i; k <= j; ++k) {
        const Vec3 p = side.curve.at(samples[k]);
        length += p.distance(last);
        last = p;
      }
      length += side.curve.at(to.t).distance(last);
      keep = length > tolerance;
    }
    if (keep && (from.leaves || to.leaves)) {
      // A stretch that leaves the surface at an end must hug it: the point 5% in from such an end
      // lies no farther off than halfway between the closest inner point and the tolerance.
      double dmin = std::numeric_limits<double>::infinity();
      for (int k = 1; k <= 7; ++k) {
        const Vec3 p = side.curve.at(from.t + k / 8.0 * (to.t - from.t));
        if (const auto f = foot(face.surface, p, on.hint, 3 * tolerance)) {
          on.hint = Vec2{f->u, f->v};
          dmin = std::min(dmin, f->point.distance(p));
        }
      }
      // With tolerance 0.01 and a closest inner distance of 0.002 the limit is 0.006. If none of
      // the seven inner points has a foot, dmin stays infinite, the limit becomes NaN and the run
      // is dropped.
      auto hugs = [&](double t) {
        const Vec3 p = side.curve.at(t);
        const auto f = foot(face.surface, p, on.hint, 3 * tolerance);
        if (!f) return false;
        on.hint = Vec2{f->u, f->v};
        return f->point.distance(p) <= dmin + (tolerance - dmin) / 2;
      };
      if (from.leaves && !hugs(from.t + 0.05 * (to.t - from.t))) keep = false;
      if (keep && to.leaves && !hugs(from.t + 0.95 * (to.t - from.t))) keep = false;
    }
    if (keep) {
      // NURBS parameters are brought into the surface's domain; those of other surfaces stay as
      // the foot search gave them.
      if (face.nurbs) {
        from.uv = clamp_into(face.surface, from.uv);
        to.uv = clamp_into(face.surface, to.uv);
      }
      runs.push_back(
          RunFound{from.uv, to.uv, from.t, to.t, side_index, side.curve.at(from.t), side.curve.at(to.t), face_index});
    }
    i = next;
  }
}

// A crossing, and whether its residual is within a thousandth of the tolerance. When duplicates
// are merged, a precise one replaces one that is not.
struct Candidate {
  Hit hit;
  bool precise = false;
};

// The seed polished onto the face's surface; nothing when it does not land on the face.
std::optional<Candidate> polished(const Side& side, const Seed& seed, const FaceData& face, std::optional<Vec2>& hint,
                                  double tolerance, double sag, double floor) {
  const Curve3& c = side.curve;
  const Surface& s = face.surface;
  // The seed's parameter was found on a chord, and the curve can be off that chord by the sag, so
  // the reach is widened by it.
  const auto f = foot(s, c.at(seed.t), hint, 3 * tolerance + sag);
  if (!f) return std::nullopt;
  hint = Vec2{f->u, f->v};
  Vec2 uv{f->u, f->v};
  if (face.nurbs) uv = clamp_into(s, uv);
  double t = clamp01(seed.t);
  double r = (c.at(t) - s.point(uv.x, uv.y)).length();
  // Damped least squares (Levenberg-Marquardt) on the gap between curve and surface, with t, u and
  // v as unknowns. A small lambda gives nearly full Gauss-Newton steps, a large one short and
  // cautious steps.
  double lambda = 1e-6;
  for (int solves = 0; r > floor && solves < 40; ++solves) {
    const Vec3 ct = c.d(t);
    const auto [su, sv] = partials(s, uv.x, uv.y);
    const std::array<Vec3, 3> cols{ct, su * -1.0, sv * -1.0};
    const Vec3 res = c.at(t) - s.point(uv.x, uv.y);
    double m[3][3];
    double rhs[3];
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) m[a][b] = cols[a].dot(cols[b]);
      // The damping scales the diagonal instead of adding to it, so it does not depend on the
      // units of t, u and v.
      m[a][a] *= 1 + lambda;
      rhs[a] = -cols[a].dot(res);
    }
    auto det3 = [](const double q[3][3]) {
      return q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) - q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
             q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
    };
    const double det = det3(m);
    std::array<double, 3> delta{};
    bool usable = det != 0 && std::isfinite(det);
    if (usable) {
      // Cramer's rule: each unknown is the determinant with its column replaced by the right side,
      // divided by det.
      for (int k = 0; k < 3; ++k) {
        double q[3][3];
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) q[a][b] = b == k ? rhs[a] : m[a][b];
        delta[k] = det3(q) / det;
        usable = usable && std::isfinite(delta[k]);
      }
    }
    // A singular system, as when the curve runs along the surface, is tried again with more
    // damping.
    if (!usable) {
      lambda *= 10;
      if (lambda > 1e12) break;
      continue;
    }
    const double t2 = clamp01(t + delta[0]);
    Vec2 uv2{uv.x + delta[1], uv.y + delta[2]};
    if (face.nurbs) uv2 = clamp_into(s, uv2);
    const double r2 = (c.at(t2) - s.point(uv2.x, uv2.y)).length();
    // A step is accepted just when it lowers the residual, and a NaN residual fails this test as
    // well. Failure raises lambda tenfold, success lowers it tenfold.
    if (!(r2 < r)) {
      lambda *= 10;
      if (lambda > 1e12) break;
      continue;
    }
    // Progress below one part in 1e12 is rounding noise, so the search ends after taking this
    // step.
    const bool stalled = r - r2 <= 1e-12 * r;
    t = t2;
    uv = uv2;
    r = r2;
    lambda = std::max(lambda / 10, 1e-15);
    if (stalled) break;
  }
  // Snapped before the point is evaluated, so a hit at a segment's end lies exactly on the curve's
  // end.
  t = snap_t(t);
  const Vec3 point = c.at(t);
  if (!(r <= tolerance) || !face.region.within_band(point) || !face.region.contains_with(point, s.normal(uv.x, uv.y)))
    return std::nullopt;
  const auto [su, sv] = partials(s, uv.x, uv.y);
  Vec3 n = su.cross(sv);
  // At a pole of a sphere one partial vanishes and the cross product has no direction, so the
  // surface's own normal is used.
  n = n.length() <= 1e-30 ? s.normal(uv.x, uv.y) : n * (1.0 / n.length());
  const Vec3 ct = c.d(t);
  const double speed = ct.length();
  // The ratio is the sine of the angle between curve and surface; below 0.001, about 0.06 degrees,
  // the hit counts as a touch. A curve standing still there counts as tangent too.
  const bool tangent = !(speed > 0) || std::fabs(ct.dot(n)) / speed < 0.001;
  Hit hit{Hit::Point{curve_hits::OnFace{seed.face, uv.x, uv.y}, point, ProfileSpot{side.loop_index, side.segment, t},
                     tangent}};
  return Candidate{std::move(hit), r <= 0.001 * tolerance};
}

// The middle of a piece by arc length along 32 samples per segment.
Vec2 middle_of(const Cut& cut) {
  struct Sample {
    Vec2 p;
    std::size_t segment;
    double t;
  };
  std::vector<Sample> samples{{cut.start, 0, 0}};
  Vec2 at = cut.start;
  for (std::size_t i = 0; i < cut.segments.size(); ++i) {
    for (int j = 1; j <= 32; ++j) {
      const double t = j / 32.0;
      samples.push_back({profile_boolean::point_on(cut.segments[i], at, t), i, t});
    }
    at = cut.segments[i].end(at);
  }
  double length = 0;
  for (std::size_t k = 1; k < samples.size(); ++k) length += samples[k].p.distance(samples[k - 1].p);
  // The length still to walk. It shrinks by one chord per step until the chord holding the middle
  // is reached.
  double h = length / 2;
  Vec2 seg_start = cut.start;
  std::size_t seg_index = 0;
  for (std::size_t k = 1; k < samples.size(); ++k) {
    const Sample& next = samples[k];
    while (seg_index < next.segment) seg_start = cut.segments[seg_index++].end(seg_start);
    const double d = next.p.distance(samples[k - 1].p);
    if (d > 0 && d >= h) {
      // The first chord of a later segment begins at a sample that belongs to the segment before,
      // with t = 1. In the new segment that same place is t = 0.
      const double tp = samples[k - 1].segment == next.segment && k > 1 ? samples[k - 1].t : 0.0;
      return profile_boolean::point_on(cut.segments[next.segment], seg_start, tp + (next.t - tp) * h / d);
    }
    h -= d;
  }
  // Reached when the piece has no length.
  return cut.start;
}

// Whether the point lies in some face of the solid within the tolerance.
bool on_boundary(Search& search, const Vec3& q) {
  // The mesh just proposes faces, and twice the tolerance leaves room for its distance from the
  // surface. The decision below is made on the surface itself.
  const double reach = 2 * search.tolerance;
  std::vector<std::uint32_t> faces;
  for (std::uint32_t tri : search.body.bvh.overlapping(grown_box(q, q, reach)))
    faces.push_back(search.body.face_of[tri]);
  // Many triangles share a face, so duplicates are removed to test each face once.
  std::sort(faces.begin(), faces.end());
  faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
  for (std::uint32_t f : faces) {
    const FaceData* data = search.face(f);
    if (data == nullptr || !data->region.within_band(q)) continue;
    const auto ft = foot(data->surface, q, std::nullopt, 0);
    if (!ft || ft->point.distance(q) > search.tolerance) continue;
    if (data->region.contains_with(q, data->surface.normal(ft->u, ft->v))) return true;
  }
  return false;
}

// The generalised winding number of the meshed solid about q (solid angles summed over 4 pi).
double winding(const section::Body& body, const Vec3& q) {
  // For a closed mesh the sum comes to about 1 or -1 inside, depending on how the triangles are
  // turned, and about 0 outside.
  double sum = 0;
  for (const auto& tri : body.triangles) {
    const Vec3 a = tri[0] - q, b = tri[1] - q, c = tri[2] - q;
    const double la = a.length(), lb = b.length(), lc = c.length();
    // The signed solid angle of the triangle seen from q. atan2 also gets the quadrant right when
    // the second argument is negative, which happens for angles over half the sphere.
    sum += 2 * std::atan2(a.dot(b.cross(c)), la * lb * lc + a.dot(b) * lc + a.dot(c) * lb + b.dot(c) * la);
  }
  return sum / (4 * std::numbers::pi);
}

// Cuts an open chain into pieces that together cover it from its first point to its last. Without
// usable spots the result is one piece.
std::vector<Cut> cut_open(const Profile& loop, std::uint64_t loop_index, std::vector<ProfileSpot> spots,
                          double tolerance) {
  const std::size_t n = loop.segments.size();
  const std::vector<Vec2> s = starts_of(loop);
  for (ProfileSpot& p : spots) {
    // The end of a segment is rewritten as the start of the next, so (2, 1) becomes (3, 0). The
    // chain's last end has no successor and keeps t = 1.
    if (p.t >= nearly_one) {
      if (p.segment + 1 < n)
        p = {0, p.segment + 1, 0.0};
      else
        p = {0, n - 1, 1.0};
    } else if (p.t <= tiny_t) {
      p.t = 0;
    }
  }
  std::stable_sort(spots.begin(), spots.end(), [](const ProfileSpot& a, const ProfileSpot& b) {
    return std::strong_order(static_cast<double>(a.segment) + a.t, static_cast<double>(b.segment) + b.t) < 0;
  });
  auto point = [&](std::uint64_t seg, double t) { return profile_boolean::point_on(loop.segments[seg], s[seg], t); };
  // The list begins with the chain's start, so spots within the tolerance of it are dropped by the
  // same test as other near duplicates.
  std::vector<std::pair<std::uint64_t, double>> kept{{0, 0.0}};
  for (const ProfileSpot& p : spots)
    if (point(p.segment, p.t).distance(point(kept.back().first, kept.back().second)) > tolerance)
      kept.emplace_back(p.segment, p.t);
  const Vec2 end = loop.end();
  // A last spot near the end gives way to the end itself. The size check protects the start entry
  // when a short or nearly closed chain has both ends close together.
  if (kept.size() >= 2 && point(kept.back().first, kept.back().second).distance(end) <= tolerance) kept.pop_back();
  kept.emplace_back(n - 1, 1.0);
  std::vector<Cut> cuts;
  for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
    const auto [sa, ta] = kept[k];
    const auto [sb, tb] = kept[k + 1];
    Cut cut{{}, loop_index, point(sa, ta), {loop_index, sa, ta}, {loop_index, sb, tb}};
    for (std::uint64_t i = sa; i <= sb; ++i) {
      const double p = i == sa ? ta : 0.0, q = i == sb ? tb : 1.0;
      // A cut at the start of segment sb takes nothing from that segment.
      if (q <= p) continue;
      const Segment& seg = loop.segments[i];
      if (q >= 1 && p == 0) {
        cut.segments.push_back(seg);
      } else if (q >= 1) {
        cut.segments.push_back(profile_boolean::split_segment(seg, s[i], p).second);
      } else {
        // The far end is cut first, so the near parameter must be rescaled to the shortened part:
        // for 0.2 to 0.8 the second split is at 0.2 / 0.8 = 0.25.
        const Segment first = profile_boolean::split_segment(seg, s[i], q).first;
        cut.segments.push_back(p > 0 ? profile_boolean::split_segment(first, s[i], p / q).second : first);
      }
    }
    cuts.push_back(std::move(cut));
  }
  return cuts;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Placed curves

Vec3 Curve3::at(double t) const {
  // A free curve is evaluated relative to its origin, which is then added back, and t is mapped
  // linearly onto its knot range t0 to t1.
  return std::visit(
      overloaded{[&](const Line& l) { return l.from + (l.to - l.from) * t; },
                 [&](const Arc& a) {
                   const double th = a.start + t * a.sweep;
                   return a.centre + (a.x * std::cos(th) + a.y * std::sin(th)) * a.radius;
                 },
                 [&](const Free& f) { return f.origin + f.curve.point_relative(f.origin, f.t0 + t * (f.t1 - f.t0)); }},
      kind);
}

// The derivative by t, not a unit vector: a line gives its whole span, and an arc's length is its
// sweep times its radius.
Vec3 Curve3::d(double t) const {
  return std::visit(overloaded{[&](const Line& l) { return l.to - l.from; },
                               [&](const Arc& a) {
                                 const double th = a.start + t * a.sweep;
                                 return (a.y * std::cos(th) - a.x * std::sin(th)) * (a.sweep * a.radius);
                               },
                               [&](const Free&) {
                                 // A central difference whose window is clipped to the curve. At t
                                 // = 0 it covers 0 to 1e-6, so the divisor is the real width and
                                 // not a fixed 2e-6.
                                 const double lo = std::max(t - 1e-6, 0.0), hi = std::min(t + 1e-6, 1.0);
                                 return (at(hi) - at(lo)) * (1.0 / (hi - lo));
                               }},
                    kind);
}

// Parameters that break the curve into chords, with the most an arc can stray from them. A line
// needs one chord.
Curve3::Chords Curve3::chords() const {
  std::size_t n = 1;
  double sag = 0;
  if (const auto* a = std::get_if<Arc>(&kind)) {
    // One chord per 1/32 of a half turn: a half circle gets 32 and a full one 64.
    const double turns = std::ceil(std::fabs(a->sweep) / (std::numbers::pi / 32));
    // A sweep comes from two angles and is at most a full turn; a NaN one gets the least count, 2.
    n = turns >= 2 ? static_cast<std::size_t>(turns) : 2;
    // The height of the arc over its chord. A half circle of radius 100 in 32 chords strays by
    // about 0.12.
    sag = a->radius * (1 - std::cos(std::fabs(a->sweep) / (2.0 * static_cast<double>(n))));
  } else if (const auto* f = std::get_if<Free>(&kind)) {
    // Each knot span gets 24 chords: seven points of degree 3 have four spans and so 96 chords.
    // The sag stays 0, as none is estimated here.
    const std::size_t count = f->curve.points.size(), p = f->curve.degree;
    n = 24 * std::max<std::size_t>(count > p ? count - p : 0, 1);
  }
  Chords out;
  out.params.reserve(n + 1);
  for (std::size_t i = 0; i <= n; ++i)
    out.params.push_back(i == n ? 1.0 : static_cast<double>(i) / static_cast<double>(n));
  out.sag = sag;
  return out;
}

// Lays the segments of all loops into space as curves. A side records its loop and segment,
// because a skipped spline makes its place in the list differ from its segment number.
std::vector<Side> sides_of(const Profile& profile, const Frame& frame) {
  std::vector<Side> sides;
  for (std::uint64_t loop = 0; loop <= profile.holes.size(); ++loop) {
    const Profile& l = loop_ref(profile, loop);
    Vec2 at = l.start;
    for (std::uint64_t i = 0; i < l.segments.size(); ++i) {
      const Segment& seg = l.segments[i];
      const Vec2 from = at;
      // Advanced before the segment is examined, so the next one starts correctly even if this one
      // is skipped.
      at = seg.end(from);
      if (seg.is_line()) {
        sides.push_back({Curve3{Curve3::Line{lift(frame, from), lift(frame, at)}}, loop, i});
      } else if (seg.is_arc()) {
        const auto& arc = std::get<profile::Arc>(seg.kind);
        // The angles are measured in the profile's plane and hold in space too, since the arc is
        // given the frame's own axes. The sweep is signed and carries the direction.
        const profile::ArcAngles a = profile::arc_angles(from, arc);
        sides.push_back(
            {Curve3{Curve3::Arc{lift(frame, arc.centre), frame.x, frame.y, a.radius, a.a0, a.a1 - a.a0}}, loop, i});
      } else {
        const auto spline = seg.spline(from);
        if (!spline) continue;
        std::vector<Vec3> points;
        points.reserve(spline->points.size());
        // Moving the control points into space moves the whole curve with them, so knots and
        // weights stay unchanged.
        for (const Vec2& p : spline->points) points.push_back(lift(frame, p));
        NurbsCurve curve = NurbsCurve::make(spline->degree, std::move(points), spline->weights, spline->knots);
        if (!curve.is_valid()) continue;
        const Vec3 origin = curve.points.front();
        // A NURBS curve is defined between these two knots, also when its knots are not clamped.
        const double t0 = curve.knots[curve.degree], t1 = curve.knots[curve.points.size()];
        sides.push_back({Curve3{Curve3::Free{std::move(curve), origin, t0, t1}}, loop, i});
      }
    }
  }
  return sides;
}

// ---------------------------------------------------------------------------------------------
// Faces and feet

std::optional<FaceData> FaceData::of(double tolerance, const TrimmedBrep& solid, const section::Body& body,
                                     std::uint32_t face) {
  if (face >= solid.faces.size()) return std::nullopt;
  const auto& f = solid.faces[face];
  // A face without a surface has nothing to project onto, so it yields no data.
  if (!f.surface || *f.surface >= solid.surfaces.size() || !solid.surfaces[*f.surface]) return std::nullopt;
  const Surface& surface = *solid.surfaces[*f.surface];
  std::vector<boolean::Triangle> triangles;
  // The triangles of one face lie next to each other in the mesh, from lo up to but not including
  // hi.
  if (face < body.face_spans.size()) {
    const auto [lo, hi] = body.face_spans[face];
    for (std::uint32_t k = lo; k < hi && k < body.triangles.size(); ++k) triangles.push_back(body.triangles[k]);
  }
  std::vector<double> sizes;
  sizes.reserve(triangles.size());
  for (const auto& t : triangles) {
    const Vec3 lo = t[0].min(t[1]).min(t[2]), hi = t[0].max(t[1]).max(t[2]);
    const Vec3 e = hi - lo;
    sizes.push_back(std::max({e.x, e.y, e.z}));
  }
  std::sort(sizes.begin(), sizes.end());
  // The median of the triangles' largest box sides, so a few huge ones do not set the cell size:
  // 1, 2 and 50 give 2. The cell is at least eight tolerances wide.
  const double typical = sizes.empty() ? 0.0 : sizes[sizes.size() / 2];
  const double cell = std::isnan(typical) ? 8 * tolerance : std::max(8 * tolerance, typical);
  boolean::Region region =
      boolean::Region::build({boolean::FaceTag{0, face}}, surface, std::move(triangles), tolerance, 0, cell);
  return FaceData{std::move(region), surface, is_nurbs(surface)};
}

std::pair<Vec3, Vec3> difference_partials(const Surface& surface, double u, double v) {
  const auto [ur, vr] = surface.domain();
  // The step is a millionth of the domain's width. The lower bound keeps a domain of zero width
  // from causing a division by zero.
  const double hu = 1e-6 * std::max(std::fabs(ur.second - ur.first), 1e-9);
  const double hv = 1e-6 * std::max(std::fabs(vr.second - vr.first), 1e-9);
  const Vec3 su = (surface.point(u + hu, v) - surface.point(u - hu, v)) * (1.0 / (2 * hu));
  const Vec3 sv = (surface.point(u, v + hv) - surface.point(u, v - hv)) * (1.0 / (2 * hv));
  return {su, sv};
}

// The derivatives by u and v. The elementary surfaces have closed forms, and the others fall back
// to differences.
std::pair<Vec3, Vec3> partials(const Surface& surface, double u, double v) {
  using namespace orvalinth::nurbs::geometry;
  const double cu = std::cos(u), su = std::sin(u), cv = std::cos(v), sv = std::sin(v);
  return std::visit(
      overloaded{
          [](const Plane& p) {
            return std::pair{p.frame.x, p.frame.y};
          },
          [&](const Cylinder& c) {
            return std::pair{(c.frame.y * cu - c.frame.x * su) * c.radius, c.frame.z};
          },
          [&](const Cone& c) {
            // The radius changes along the axis with v: radius 2 and a half angle of 45 degrees
            // give 3 at v = 1.
            const double r = c.radius + v * std::tan(c.half_angle);
            const Vec3 e = c.frame.x * cu + c.frame.y * su, de = c.frame.y * cu - c.frame.x * su;
            return std::pair{de * r, e * std::tan(c.half_angle) + c.frame.z};
          },
          [&](const Sphere& s) {
            const Vec3 e = s.frame.x * cu + s.frame.y * su, de = s.frame.y * cu - s.frame.x * su;
            // At the poles cos v is zero and the first partial vanishes, so callers must not rely
            // on a cross product there.
            return std::pair{de * (s.radius * cv), (s.frame.z * cv - e * sv) * s.radius};
          },
          [&](const Torus& t) {
            const Vec3 e = t.frame.x * cu + t.frame.y * su, de = t.frame.y * cu - t.frame.x * su;
            return std::pair{de * (t.major_radius + t.minor_radius * cv), (t.frame.z * cv - e * sv) * t.minor_radius};
          },
          [&](const NurbsSurface& n) {
            if (auto d = n.derivatives(u, v)) return *d;
            return difference_partials(surface, u, v);
          },
          [&](const auto&) { return difference_partials(surface, u, v); }},
      static_cast<const SurfaceKind&>(surface));
}

// Finds the nearest point on the surface, first from the hint and then, if that result is
// doubtful, by a fresh projection.
std::optional<Polished> foot(const Surface& surface, const Vec3& p, std::optional<Vec2> hint, double reach) {
  if (hint) {
    const Polished f = boolean::nearest_on_polished(surface, p, hint->x, hint->y);
    const Vec3 d = p - f.point;
    const double len = d.length();
    // A search from a hint can settle on the wrong part of the surface. Its result is trusted if
    // it is within reach and the offset is perpendicular to both partials, as it is at a true
    // foot.
    if (len <= reach) {
      const auto [su, sv] = partials(surface, f.u, f.v);
      if (std::fabs(d.dot(su)) <= 1e-6 * len * su.length() && std::fabs(d.dot(sv)) <= 1e-6 * len * sv.length())
        return f;
    }
  }
  // This result is not held against reach, so it may lie farther away.
  const auto uv = surface.project_hint(p, std::nullopt);
  if (!uv) return std::nullopt;
  return boolean::nearest_on_polished(surface, p, uv->x, uv->y);
}

// Compares places on the curve and not parameters, because the tolerance is a length.
bool same_seed(const Seed& a, const Seed& b, const std::vector<Side>& sides, double tolerance) {
  if (a.side != b.side || a.face != b.face) return false;
  const Curve3& c = sides.at(a.side).curve;
  return c.at(a.t).distance(c.at(b.t)) <= tolerance;
}

// ---------------------------------------------------------------------------------------------
// Loops and pieces

std::vector<std::pair<std::size_t, bool>> loops_of(const Profile& profile) {
  std::vector<std::pair<std::size_t, bool>> out;
  out.emplace_back(profile.segments.size(), loop_closed(profile));
  for (const Profile& h : profile.holes) out.emplace_back(h.segments.size(), loop_closed(h));
  return out;
}

bool same_spot(const Profile& loop, std::size_t a, std::size_t b, double ta, double tb) {
  const std::size_t n = loop.segments.size();
  const bool closed = loop_closed(loop);
  // The end of a segment and the start of the next are one place, so the end is moved on. In a
  // closed loop of four, (3, 1) becomes (0, 0), while an open chain keeps its last end.
  auto moved = [&](std::size_t i, double t) {
    if (t >= nearly_one && n > 0 && (i + 1 < n || closed)) return std::pair{(i + 1) % n, 0.0};
    return std::pair{i, t};
  };
  const auto [ia, ua] = moved(a, ta);
  const auto [ib, ub] = moved(b, tb);
  return std::fabs((static_cast<double>(ia) + ua) - (static_cast<double>(ib) + ub)) <= 1e-9;
}

std::vector<Cut> cut_loops(const Profile& profile, const std::vector<std::pair<std::size_t, bool>>& loops,
                           const std::vector<ProfileSpot>& spots, double tolerance) {
  std::vector<Cut> cuts;
  for (std::uint64_t loop = 0; loop < loops.size() && loop <= profile.holes.size(); ++loop) {
    if (loops[loop].first == 0) continue;
    std::vector<ProfileSpot> mine;
    // The loop is passed on as a profile of its own, where it is the outer loop, so its spots are
    // renumbered to 0. The pieces get the real loop number back below.
    for (const ProfileSpot& s : spots)
      if (s.loop == loop) mine.push_back({0, s.segment, s.t});
    const Profile alone = loop_profile(profile, loop);
    if (loops[loop].second) {
      for (profile_boolean::Piece& p : profile_boolean::cut(alone, mine, tolerance)) {
        cuts.push_back(
            Cut{std::move(p.segments), loop, p.start, {loop, p.from.segment, p.from.t}, {loop, p.to.segment, p.to.t}});
      }
    } else {
      for (Cut& c : cut_open(alone, loop, std::move(mine), tolerance)) cuts.push_back(std::move(c));
    }
  }
  return cuts;
}

std::optional<Profile> piece_profile(const BodyHits& hits, std::size_t index) {
  if (index >= hits.pieces.size()) return std::nullopt;
  const Piece& p = hits.pieces[index];
  return Profile{p.segments, {}, p.start};
}

// ---------------------------------------------------------------------------------------------
// The test

Found body_profile_hits_with(const TrimmedBrep& solid, const Profile& profile, const Frame& frame,
                             const orvalinth_brep::progress::ProgressFn& progress, double tolerance) {
  using Kind = BuildError::Kind;
  auto report = [&](std::string_view phase, std::size_t done, std::size_t total) {
    if (progress) progress({phase, done, total});
  };
  if (!(std::isfinite(tolerance) && tolerance > 0))
    return orvalinth::unexpected(
        BuildError::fixed(Kind::degenerate_dimension, "solid_profile_hits: tolerance must be positive and finite"));
  if (solid.faces.empty())
    return orvalinth::unexpected(BuildError::fixed(Kind::intersect, "solid_profile_hits: solid has no faces"));
  if (profile.segments.empty())
    return orvalinth::unexpected(
        BuildError::fixed(Kind::degenerate_profile, "solid_profile_hits: profile has no segments"));
  // Checked before any work because sides_of leaves out such a spline without an error, which
  // would look like a segment without hits.
  bool invalid = profile::has_invalid_spline(profile.segments, profile.start);
  for (const Profile& h : profile.holes) invalid = invalid || profile::has_invalid_spline(h.segments, h.start);
  if (invalid)
    return orvalinth::unexpected(BuildError::fixed(
        Kind::invalid_segment, "solid_profile_hits: a free-form segment is not an evaluable NURBS curve"));

  report("mesh", 0, 1);
  const auto body = section::Body::mesh(solid, tolerance);
  if (!body)
    return orvalinth::unexpected(BuildError::fixed(Kind::intersect, "solid_profile_hits: solid meshes to nothing"));
  report("mesh", 1, 1);

  const std::vector<Side> sides = sides_of(profile, frame);
  const auto loops = loops_of(profile);

  // Seeds from the mesh triangles near each chord.
  report("cull", 0, sides.size());
  std::vector<Seed> seeds;
  std::vector<double> sags(sides.size(), 0.0);
  for (std::size_t si = 0; si < sides.size(); ++si) {
    const Curve3& c = sides[si].curve;
    const Curve3::Chords ch = c.chords();
    sags[si] = ch.sag;
    // A triangle the curve touches can be off the chord by the sag, so the search is widened by
    // it.
    const double reach = 2 * tolerance + ch.sag;
    for (std::size_t k = 0; k + 1 < ch.params.size(); ++k) {
      const double a = ch.params[k], b = ch.params[k + 1];
      const Vec3 pa = c.at(a), pb = c.at(b);
      // Turns a fraction along the chord into the curve's parameter: halfway between 0.25 and 0.5
      // is 0.375.
      auto seed_at = [&](double sigma, std::uint32_t f) { seeds.push_back({si, a + sigma * (b - a), f}); };
      for (std::uint32_t tri : body->bvh.overlapping(grown_box(pa, pb, reach))) {
        const auto& [k0, k1, k2] = body->triangles[tri];
        const std::uint32_t f = body->face_of[tri];
        const Vec3 e1 = k1 - k0, e2 = k2 - k0, n = e1.cross(e2), ab = pb - pa;
        const double den = n.dot(ab);
        // Zero means the chord is parallel to the triangle's plane, or the triangle has no area.
        // The distance tests below then decide.
        if (den != 0) {
          const double sigma = n.dot(k0 - pa) / den;
          const double d00 = e1.dot(e1), d01 = e1.dot(e2), d11 = e2.dot(e2);
          const double gram = d00 * d11 - d01 * d01;
          if (sigma >= 0 && sigma <= 1 && gram > 0) {
            const Vec3 w = pa + ab * sigma - k0;
            const double d20 = w.dot(e1), d21 = w.dot(e2);
            // Barycentric coordinates of the point where the chord meets the plane. Inside the
            // triangle both are non-negative and their sum is at most 1.
            const double beta = (d11 * d20 - d01 * d21) / gram, gamma = (d00 * d21 - d01 * d20) / gram;
            // The slack keeps a chord through a shared edge from slipping between the two
            // triangles.
            if (beta >= -1e-12 && gamma >= -1e-12 && beta + gamma <= 1.000000000001) {
              seed_at(sigma, f);
              continue;
            }
          }
        }
        // Near misses count too, since the true surface can lie off the mesh. Where a segment and
        // a triangle do not cross, their closest points involve an end of the segment or an edge
        // of the triangle, so these five tests are enough.
        if (boolean::closest_on_triangle(pa, k0, k1, k2).distance <= reach) seed_at(0, f);
        if (boolean::closest_on_triangle(pb, k0, k1, k2).distance <= reach) seed_at(1, f);
        const std::array<std::pair<Vec3, Vec3>, 3> edges{{{k0, k1}, {k1, k2}, {k2, k0}}};
        for (const auto& [e0, e1b] : edges) {
          const auto [sigma, dist] = segment_segment(pa, pb, e0, e1b);
          if (dist <= reach) seed_at(sigma, f);
        }
      }
    }
    report("cull", si + 1, sides.size());
  }

  // Sorted by side, face and t, then thinned against the last kept seed.
  std::stable_sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) {
    if (a.side != b.side) return a.side < b.side;
    if (a.face != b.face) return a.face < b.face;
    return std::strong_order(a.t, b.t) < 0;
  });
  {
    std::vector<Seed> kept;
    for (const Seed& s : seeds)
      if (kept.empty() || !same_seed(kept.back(), s, sides, tolerance)) kept.push_back(s);
    seeds = std::move(kept);
  }

  Search search{solid, *body, sides, tolerance, {}};

  // Stretches lying in a face, once per (side, face).
  report("hits", 0, seeds.size());
  std::vector<RunFound> runs;
  for (std::size_t i = 0; i < seeds.size();) {
    std::size_t j = i;
    while (j < seeds.size() && seeds[j].side == seeds[i].side && seeds[j].face == seeds[i].face) ++j;
    if (const FaceData* data = search.face(seeds[i].face))
      runs_of(sides[seeds[i].side], seeds[i].side, seeds[i].face, *data, tolerance, runs);
    i = j;
  }

  // Crossings: the other seeds polished onto their faces.
  const Aabb root = body->bvh.nodes.empty() ? Aabb{} : body->bvh.nodes.front().bounds;
  // The residual at which polishing stops follows the size of the coordinates, since rounding
  // errors grow with them: at a scale of 1000 it is 1e-11.
  const double scale = std::max({1.0, root.min.length(), root.max.length(), frame.origin.length()});
  const double floor = 1e-14 * scale;
  std::vector<Candidate> candidates;
  std::optional<Vec2> hint;
  std::size_t hint_side = 0;
  std::uint32_t hint_face = 0;
  for (std::size_t k = 0; k < seeds.size(); ++k) {
    const Seed& seed = seeds[k];
    // A seed inside a run on its side is skipped whatever its face, because the run already
    // reports that stretch.
    const bool in_run = std::any_of(runs.begin(), runs.end(), [&](const RunFound& r) {
      return r.side == seed.side && r.from_t <= seed.t && seed.t <= r.to_t;
    });
    const FaceData* data = in_run ? nullptr : search.face(seed.face);
    if (data != nullptr) {
      // Surface parameters mean nothing on another face, so the hint is reused just within one
      // side and face.
      std::optional<Vec2> h = hint && hint_side == seed.side && hint_face == seed.face ? hint : std::nullopt;
      const std::optional<Vec2> before = h;
      auto c = polished(sides[seed.side], seed, *data, h, tolerance, sags[seed.side], floor);
      if (h != before || (h && !before)) {
        hint = h;
        hint_side = seed.side;
        hint_face = seed.face;
      }
      if (c) candidates.push_back(std::move(*c));
    }
    report("hits", k + 1, seeds.size());
  }

  // Candidates in profile order, duplicates at shared places merged.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return spot_before(a.hit.spot(), b.hit.spot()); });
  auto point_of = [](const Candidate& c) { return std::get<Hit::Point>(c.hit.kind).point; };
  std::vector<Candidate> kept;
  for (Candidate& c : candidates) {
    const ProfileSpot& s = c.hit.spot();
    bool merged = false;
    // One crossing can be found from two faces at an edge of the solid, or from two segments at a
    // profile corner. Within the tolerance these become one hit, and the earlier one stays unless
    // just the later one is precise.
    for (Candidate& k : kept) {
      const ProfileSpot& ks = k.hit.spot();
      if (ks.loop != s.loop || !adjacent(ks.segment, s.segment, loops[s.loop])) continue;
      if (point_of(k).distance(point_of(c)) > tolerance) continue;
      if (c.precise && !k.precise) k = c;
      merged = true;
      break;
    }
    if (!merged) kept.push_back(std::move(c));
  }
  BodyHits out;
  for (Candidate& c : kept) {
    const ProfileSpot& s = c.hit.spot();
    const Vec3 p = point_of(c);
    // A crossing that lies in a run, or touches a run's end from a neighbouring segment, would
    // report the same contact twice.
    const bool at_run = std::any_of(runs.begin(), runs.end(), [&](const RunFound& r) {
      const Side& rs = sides[r.side];
      if (rs.loop_index == s.loop && rs.segment == s.segment && r.from_t <= s.t && s.t <= r.to_t) return true;
      return rs.loop_index == s.loop && adjacent(rs.segment, s.segment, loops[s.loop]) &&
             (p.distance(r.from_point) <= tolerance || p.distance(r.to_point) <= tolerance);
    });
    if (!at_run) out.hits.push_back(std::move(c.hit));
  }
  for (const RunFound& r : runs) {
    const Side& s = sides.at(r.side);
    out.hits.push_back(
        Hit{Hit::Run{curve_hits::OnFace{r.face, r.from_uv.x, r.from_uv.y},
                     curve_hits::OnFace{r.face, r.to_uv.x, r.to_uv.y}, r.from_point, r.to_point,
                     ProfileSpot{s.loop_index, s.segment, r.from_t}, ProfileSpot{s.loop_index, s.segment, r.to_t}}});
  }
  std::stable_sort(out.hits.begin(), out.hits.end(),
                   [](const Hit& a, const Hit& b) { return spot_before(a.spot(), b.spot()); });

  // Pieces, for a proper closed solid only.
  const auto counts = solid.manifold();
  // The hits are still returned, with an empty piece list, because inside and outside are defined
  // for a closed surface alone.
  if (counts.face_count == 0 || counts.boundary_edge_count != 0 || counts.crowded_edge_count != 0 ||
      counts.pinch_count != 0)
    return out;
  std::vector<ProfileSpot> spots;
  // Run ends are kept in pairs, so a piece that follows a run can be recognised below without
  // testing a point.
  std::vector<std::pair<ProfileSpot, ProfileSpot>> stretches;
  for (const Hit& h : out.hits) {
    if (const auto* r = std::get_if<Hit::Run>(&h.kind)) {
      spots.push_back(r->from_here);
      spots.push_back(r->to_here);
      stretches.emplace_back(r->from_here, r->to_here);
    } else {
      spots.push_back(std::get<Hit::Point>(h.kind).here);
    }
  }
  std::vector<Cut> cuts = cut_loops(profile, loops, spots, tolerance);
  report("pieces", 0, cuts.size());
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    Cut& cut = cuts[k];
    const Profile& loop = loop_ref(profile, cut.loop_index);
    // Both ends must match in order. A piece lying in a face counts as inside.
    bool inside = std::any_of(stretches.begin(), stretches.end(), [&](const auto& st) {
      return st.first.loop == cut.loop_index && st.second.loop == cut.loop_index &&
             same_spot(loop, st.first.segment, cut.from.segment, st.first.t, cut.from.t) &&
             same_spot(loop, st.second.segment, cut.to.segment, st.second.t, cut.to.t);
    });
    if (!inside) {
      // The hits mark where the profile meets the boundary, so one point can speak for the piece.
      // The middle is taken because it is well away from the cuts.
      const Vec3 q = lift(frame, middle_of(cut));
      // The boundary test comes first because on the surface the winding number is near 0.5 and
      // decides nothing. Off it, 0.5 splits the values near 0 from those near 1, and the absolute
      // value allows for either orientation.
      inside = on_boundary(search, q) || std::fabs(winding(*body, q)) > 0.5;
    }
    out.pieces.push_back(Piece{std::move(cut.segments), cut.from, cut.to, cut.start, inside});
    report("pieces", k + 1, cuts.size());
  }
  return out;
}

}  // namespace orvalinth_dravelmont::solid_profile
