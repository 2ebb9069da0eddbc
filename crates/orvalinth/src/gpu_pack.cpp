/*
 * Flattens trimmed surface faces into shared arrays of 32-bit values for the GPU. For each face,
 * flat_about appends its loops, marks the segments of shared edges, and then adds the header, the
 * sampled profile curves and any NURBS block. The face record finds its data by start and count,
 * so a start must be read from an array's size before that face's data is appended. Positions are
 * taken relative to a reference point while still in double precision, and only then narrowed to
 * float.
 */
#include "orvalinth/gpu_pack.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <set>

#include "orvalinth/overloaded.hpp"

namespace orvalinth::gpu_pack {

namespace geo = nurbs::geometry;

namespace {

// Samples stop growing at this count; a pass starts with at least `first_samples`.
constexpr std::size_t sample_limit = 1024;
// Forty-nine samples bound 48 equal intervals, the divisor used in adaptive, so the two numbers
// must change together.
constexpr std::size_t first_samples = 49;
constexpr double cos_15_degrees = 0.9659258262890683;

Vec4f vec4(const Vec3& v) { return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z), 0.0f}; }

Vec4f floats(double a, double b, double c, double d) {
  return {static_cast<float>(a), static_cast<float>(b), static_cast<float>(c), static_cast<float>(d)};
}

std::uint32_t narrow_index(std::size_t value) { return static_cast<std::uint32_t>(value); }

// The sampled range: [lo, hi] of the domain clipped to the request, or the whole domain when the
// two do not overlap. min and max pass over a NaN operand.
std::pair<double, double> clip_range(double d0, double d1, double t0, double t1) {
  // Both pairs may come in either order: domain [0, 10] with request [8, 3] gives [3, 8]. A
  // request of [12, 20] leaves lo = 12 above hi = 10 and falls back to [0, 10], as does one that
  // merely touches an end.
  const double lo = std::fmax(std::fmin(d0, d1), std::fmin(t0, t1));
  const double hi = std::fmin(std::fmax(d0, d1), std::fmax(t0, t1));
  if (lo < hi) return {lo, hi};
  return {std::fmin(d0, d1), std::fmax(d0, d1)};
}

struct Point {
  double t;
  Vec3 at;
};

double chord_distance(const Vec3& q, const Vec3& p, const Vec3& n) {
  const Vec3 d = n - p;
  // The clamp measures to the segment rather than its infinite line. The tiny floor avoids 0/0
  // when both ends coincide, and the result is then the distance to p.
  const double s = std::clamp((q - p).dot(d) / std::max(d.length_squared(), 1e-300), 0.0, 1.0);
  return q.distance(p + d * s);
}

// Adaptive samples of `eval` over [start, start + span]: 49 even samples, then midpoints inserted
// where the chord strays or the curve turns by more than 15 degrees, up to 1024 samples.
template <class Eval>
std::vector<Point> adaptive(const Eval& eval, double start, double end, double tolerance) {
  const double span = end - start;
  std::vector<Point> list;
  list.reserve(first_samples);
  for (std::size_t i = 0; i + 1 < first_samples; ++i) {
    const double t = start + (static_cast<double>(i) / 48.0) * span;
    list.push_back({t, eval(t)});
  }
  list.push_back({start + span, eval(start + span)});
  // Written as a negation so that a NaN tolerance also stops here, with the 49 even samples.
  if (!(tolerance > 0) || !std::isfinite(tolerance)) return list;

  bool inserted = true;
  while (inserted && list.size() < sample_limit) {
    inserted = false;
    std::vector<Point> next;
    next.reserve(std::min(list.size() * 2, sample_limit + 1));
    std::size_t added = 0;
    std::size_t i = 0;
    for (; i + 1 < list.size(); ++i) {
      const Point& p = list[i];
      const Point& n = list[i + 1];
      next.push_back(p);
      const double tm = (p.t + n.t) * 0.5;
      const Vec3 m = eval(tm);
      bool split = chord_distance(m, p.at, n.at) > tolerance;
      if (!split) {
        const Vec3 a = m - p.at, b = n.at - m;
        const double la = a.length(), lb = b.length();
        // Compares cosines to avoid an arc cosine: a dot product below la * lb * cos(15°) means a
        // sharper turn than 15 degrees. Halves no longer than the tolerance are exempt, since tiny
        // steps would otherwise keep splitting at a corner.
        split = la > tolerance && lb > tolerance && a.dot(b) < la * lb * cos_15_degrees;
      }
      // An S-shaped piece can cross its chord right at the midpoint and look flat there, so the
      // quarter points are tested as well.
      if (!split) split = chord_distance(eval(p.t + 0.25 * (n.t - p.t)), p.at, n.at) > tolerance;
      if (!split) split = chord_distance(eval(p.t + 0.75 * (n.t - p.t)), p.at, n.at) > tolerance;
      if (split) {
        next.push_back({tm, m});
        ++added;
        inserted = true;
      }
      // The size after this pass is list.size() + added, so stopping here caps it at exactly 1024.
      // If every interval splits, the counts run 49, 97, 193, 385, 769, and the next pass stops
      // after 255 insertions.
      if (list.size() + added >= sample_limit) {
        ++i;
        break;
      }
    }
    // The rest unchanged, the last sample always last.
    for (; i < list.size(); ++i) next.push_back(list[i]);
    list = std::move(next);
  }
  return list;
}

void append(std::vector<Sample>& out, const std::vector<Point>& points, const Vec3& reference) {
  for (const Point& p : points) {
    // Subtracting before the cast keeps small detail far from the origin: near 1000000 floats are
    // 0.0625 apart, so 1000000.1 would be stored as 1000000.125, while its offset from 1000000
    // stays close to 0.1.
    const Vec3 at = p.at - reference;
    out.push_back(
        {static_cast<float>(at.x), static_cast<float>(at.y), static_cast<float>(at.z), static_cast<float>(p.t)});
  }
}

std::vector<Sample> curve_samples(const geo::Curve& curve, double t0, double t1, double tolerance,
                                  const Vec3& reference) {
  const auto [d0, d1] = curve.domain();
  const auto [lo, hi] = clip_range(d0, d1, t0, t1);
  std::vector<Sample> out;
  append(out, adaptive([&](double t) { return curve.point(t); }, lo, hi, tolerance), reference);
  return out;
}

}  // namespace

// Samples are stored without a reference shift and added after those already present. The Sum case
// below depends on this, because its shift is carried by the header's origin.
void Flat::sample(const geo::Curve& curve, double t0, double t1, double tolerance) {
  const std::vector<Sample> more = curve_samples(curve, t0, t1, tolerance, Vec3{0, 0, 0});
  samples.insert(samples.end(), more.begin(), more.end());
}

// Only positions move by the reference; axes and directions do not. An extrusion gets no origin
// here because its profile samples are shifted instead, and a NURBS surface is shifted when its
// block is packed.
Header header_about(const geo::Surface& surface, const Vec3& reference) {
  auto framed = [&](Kind kind, const geo::Frame& f, Vec4f params) {
    Header h;
    h.kind = kind;
    h.origin = vec4(f.origin - reference);
    h.axis_x = vec4(f.x);
    h.axis_y = vec4(f.y);
    h.axis_z = vec4(f.z);
    h.params = params;
    return h;
  };
  return std::visit(
      overloaded{
          [&](const geo::Plane& s) { return framed(Kind::plane, s.frame, {}); },
          [&](const geo::Cylinder& s) { return framed(Kind::cylinder, s.frame, floats(s.radius, 0, 0, 0)); },
          [&](const geo::Cone& s) { return framed(Kind::cone, s.frame, floats(s.radius, s.half_angle, 0, 0)); },
          [&](const geo::Sphere& s) { return framed(Kind::sphere, s.frame, floats(s.radius, 0, 0, 0)); },
          [&](const geo::Torus& s) {
            return framed(Kind::torus, s.frame, floats(s.major_radius, s.minor_radius, 0, 0));
          },
          [&](const nurbs::surface::NurbsSurface&) {
            Header h;
            h.kind = Kind::nurbs;
            return h;
          },
          [&](const geo::Revolution& s) {
            Header h;
            h.kind = Kind::revolution;
            h.origin = vec4(s.axis_origin - reference);
            h.axis_z = vec4(s.axis_direction);
            h.params = floats(s.spin_range.first, s.spin_range.second, s.angle_range.first, s.angle_range.second);
            h.transposed = s.transposed;
            return h;
          },
          [&](const geo::Extrusion& s) {
            Header h;
            h.kind = Kind::extrusion;
            h.params = floats(s.direction.x, s.direction.y, s.direction.z, 0);
            return h;
          },
          [&](const geo::Sum& s) {
            Header h;
            h.kind = Kind::sum;
            // The offset carries the whole shift for both curves. Shifting their samples too would
            // subtract the reference more than once.
            h.origin = vec4(s.offset - reference);
            return h;
          },
      },
      static_cast<const geo::SurfaceKind&>(surface));
}

// Returns the sampled curves a face needs besides its header: two for a sum, one for an extrusion
// or revolution, none for other kinds. The uv_box limits the sampling, with entries 0 and 2
// spanning u and entries 1 and 3 spanning v.
std::pair<std::vector<Sample>, std::vector<Sample>> profile_samples_about(const gpu_surface::GpuSurface& face,
                                                                          const Vec3& reference) {
  using Profiles = std::pair<std::vector<Sample>, std::vector<Sample>>;
  const auto& box = face.uv_box;
  const double tolerance = face.tolerance;
  return std::visit(
      overloaded{
          [&](const geo::Sum& s) {
            Flat first, second;
            first.sample(s.curve_u, box[0], box[2], tolerance);
            second.sample(s.curve_v, box[1], box[3], tolerance);
            return Profiles{std::move(first.samples), std::move(second.samples)};
          },
          [&](const geo::Extrusion& s) {
            return Profiles{curve_samples(s.profile, box[0], box[2], tolerance, reference), {}};
          },
          [&](const geo::Revolution& s) {
            const auto [a0, a1] = s.profile_range;
            const auto [d0, d1] = s.profile.domain();
            // The profile runs along v, or along u when the surface is transposed, so its limits
            // come from the matching side of the box.
            const double b0 = s.transposed ? box[0] : box[1];
            const double b1 = s.transposed ? box[2] : box[3];
            const auto [lo, hi] = clip_range(a0, a1, b0, b1);
            auto eval = [&, a0 = a0, a1 = a1, d0 = d0, d1 = d1](double t) {
              // Maps the surface parameter linearly onto the curve's own domain: with
              // profile_range [0, 1] and domain [2, 6], t = 0.5 evaluates the curve at 4. The
              // stored sample keeps t, not 4. An empty range maps to the domain's start instead of
              // dividing by zero.
              const double f = a1 == a0 ? 0.0 : (t - a0) / (a1 - a0);
              return s.profile.point(d0 + f * (d1 - d0));
            };
            Profiles out;
            append(out.first, adaptive(eval, lo, hi, tolerance), reference);
            return out;
          },
          [](const auto&) { return Profiles{}; },
      },
      static_cast<const geo::SurfaceKind&>(face.surface));
}

Flat flat_about(const std::vector<gpu_surface::GpuSurface>& faces, const Vec3& reference) {
  Flat out;
  out.faces.reserve(faces.size());

  // How many faces use each edge (a face naming an edge twice counts once).
  std::map<std::uint64_t, std::uint64_t> edge_faces;
  for (const auto& face : faces) {
    std::set<std::uint64_t> ids;
    for (const auto& run : face.edge_runs) {
      if (run.edge) ids.insert(*run.edge);
    }
    for (std::uint64_t id : ids) ++edge_faces[id];
  }

  // Where a loop landed in out.points, keyed by its ring number: 0 for the outer loop, h + 1 for
  // hole h. Loops under three points are dropped, so a ring number cannot serve as an index into
  // out.loops.
  struct Kept {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
  };
  for (const auto& face : faces) {
    Face record;
    record.loop_start = narrow_index(out.loops.size());

    std::map<std::uint64_t, Kept> kept;
    auto add_loop = [&](std::uint64_t number, const std::vector<math::Vec2>& loop) {
      if (loop.size() < 3) return;
      kept[number] = {out.points.size(), loop.size()};
      out.loops.push_back({narrow_index(out.points.size()), narrow_index(loop.size())});
      for (const auto& p : loop) out.points.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
    };
    add_loop(0, face.outer);
    for (std::size_t h = 0; h < face.holes.size(); ++h) add_loop(h + 1, face.holes[h]);
    record.loop_count = narrow_index(out.loops.size() - record.loop_start);

    for (const auto& run : face.edge_runs) {
      // A run counts points, so fewer than two make no segment.
      if (!run.edge || run.count < 2) continue;
      const auto shared = edge_faces.find(*run.edge);
      // Only edges used by at least two faces are marked; an edge of a single face leaves its bits
      // clear.
      if (shared == edge_faces.end() || shared->second < 2) continue;
      const auto loop = kept.find(run.ring);
      if (loop == kept.end()) continue;
      // A run can never cover more than its loop's segments twice over; stop at one full turn.
      const std::uint64_t steps = std::min(run.count - 1, loop->second.count);
      for (std::uint64_t i = 0; i < steps; ++i) {
        // The bit number is the index in out.points of the segment's first point, wrapping within
        // the loop. For a loop at 30 with 5 points, a run starting at 3 with 4 points covers 3
        // segments and sets bits 33, 34 and 30.
        const std::uint64_t bit = (run.start % loop->second.count + i) % loop->second.count + loop->second.first;
        const std::size_t word = static_cast<std::size_t>(bit / 32);
        // Grows only when a bit must be set, so the array ends at the last word holding one and
        // can be shorter than one bit per point.
        if (out.edge_bits.size() <= word) out.edge_bits.resize(word + 1, 0);
        out.edge_bits[word] |= std::uint32_t{1} << (bit % 32);
      }
    }

    const Header header = header_about(face.surface, reference);
    record.kind = static_cast<std::uint32_t>(header.kind);
    record.reversed = face.reversed ? 1 : 0;
    record.transposed = header.transposed ? 1 : 0;
    record.origin = header.origin;
    record.axis_x = header.axis_x;
    record.axis_y = header.axis_y;
    record.axis_z = header.axis_z;
    record.uv_box = floats(face.uv_box[0], face.uv_box[1], face.uv_box[2], face.uv_box[3]);
    record.params = header.params;

    auto [first, second] = profile_samples_about(face, reference);
    record.profile_start = narrow_index(out.samples.size());
    record.profile_count = narrow_index(first.size());
    out.samples.insert(out.samples.end(), first.begin(), first.end());
    // Read after the first profile has been appended, so the second follows it directly in the
    // same array.
    record.second_profile_start = narrow_index(out.samples.size());
    record.second_profile_count = narrow_index(second.size());
    out.samples.insert(out.samples.end(), second.begin(), second.end());

    record.nurbs_start = narrow_index(out.nurbs.size());
    if (const auto* n = std::get_if<nurbs::surface::NurbsSurface>(&face.surface)) {
      const std::vector<float> block = n->gpu_pack_about(reference);
      record.nurbs_len = narrow_index(block.size());
      out.nurbs.insert(out.nurbs.end(), block.begin(), block.end());
    }
    out.faces.push_back(record);
  }
  return out;
}

Flat flat(const std::vector<gpu_surface::GpuSurface>& faces) { return flat_about(faces, Vec3{0, 0, 0}); }

}  // namespace orvalinth::gpu_pack
