// Incremental convex hull. Each pass picks as its eye the candidate farthest above the hull and
// replaces the faces it sees by a fan over their horizon. Every candidate caches its largest
// distance over the current faces and the face giving it; after a pass only the new faces are
// measured, and only candidates whose cached face went away are measured against all faces,
// so the choices are those of measuring everything every pass.

#include "orvalinth_csg/hull.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "orvalinth/hash.hpp"

namespace orvalinth_csg::hull {

namespace {

constexpr double machine_epsilon = 2.220446049250313e-16;
constexpr double never_seen = -1.7976931348623157e308;

// A face with its plane worked out once: the same operations on the same numbers as measuring
// it afresh, so every distance is bit for bit the same.
struct LiveFace {
  Face face;
  std::uint32_t id = 0;  // stable across the reordering of the face list
  Vec3 anchor;           // p[a]
  Vec3 m;                // (p[b] - p[a]) x (p[c] - p[a])
  double length = 0;     // |m|
};

LiveFace make_face(const std::vector<Vec3>& p, Face f, std::uint32_t id) {
  LiveFace live{f, id, p[f.a], (p[f.b] - p[f.a]).cross(p[f.c] - p[f.a]), 0};
  live.length = live.m.length();
  return live;
}

double distance(const LiveFace& f, const Vec3& q) {
  if (!(f.length > machine_epsilon)) return never_seen;
  return f.m.dot(q - f.anchor) / f.length;
}

std::uint64_t edge(std::uint32_t u, std::uint32_t v) { return (std::uint64_t{u} << 32) | v; }

struct Candidate {
  std::uint32_t point = 0;
  double best = -std::numeric_limits<double>::infinity();
  std::uint32_t best_face = 0;  // face id; meaningful while `has_face`
  bool has_face = false;
};

// Folds one face's distance into a candidate's cached maximum (NaN distances are ignored).
void measure(Candidate& c, const std::vector<Vec3>& p, const LiveFace& f) {
  double d = distance(f, p[c.point]);
  if (std::isnan(d)) return;
  if (!c.has_face || d > c.best) {
    c.best = d;
    c.best_face = f.id;
    c.has_face = true;
  }
}

}  // namespace

orvalinth::mesh::Mesh hull(const std::vector<Vec3>& input) {
  orvalinth::mesh::Mesh mesh;
  // 1. Distinct finite points by bit pattern, first occurrences in order.
  std::vector<Vec3> p;
  {
    std::unordered_set<std::array<std::uint64_t, 3>, orvalinth::WordsHash> seen(input.size(), orvalinth::WordsHash{});
    for (const Vec3& v : input) {
      if (!v.is_finite()) continue;
      if (seen.insert({std::bit_cast<std::uint64_t>(v.x), std::bit_cast<std::uint64_t>(v.y),
                       std::bit_cast<std::uint64_t>(v.z)})
              .second) {
        p.push_back(v);
      }
    }
  }
  if (p.size() < 4 || p.size() > std::numeric_limits<std::uint32_t>::max()) return mesh;
  const auto count = static_cast<std::uint32_t>(p.size());

  // 2. Tolerance from the model size.
  orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(p[0]);
  for (const Vec3& v : p) box.add(v);
  const double eps = 1e-9 * std::fmax(box.largest_extent(), 1.0);

  // 3.-5. Seed points: the x extremes, the point farthest from their line, the point farthest
  // from their plane.
  std::uint32_t i0 = 0, i1 = 0;
  for (std::uint32_t i = 1; i < count; ++i) {
    if (p[i].x < p[i0].x) i0 = i;
    if (p[i].x > p[i1].x) i1 = i;
  }
  const Vec3 axis = p[i1] - p[i0];
  const double axis_length = axis.length();
  if (!(axis_length > eps) || !(axis_length > 1e-30)) return mesh;
  const Vec3 u = axis / axis_length;
  std::uint32_t i2 = 0;
  double far = -1;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Vec3 w = p[i] - p[i0];
    double d = (w - u * w.dot(u)).length();
    if (d > far) {
      far = d;
      i2 = i;
    }
  }
  if (!(far > eps)) return mesh;
  const Vec3 n = axis.cross(p[i2] - p[i0]);
  const double n_length = n.length();
  if (!(n_length > 1e-30)) return mesh;
  const Vec3 unit = n / n_length;
  std::uint32_t i3 = 0;
  far = -1;
  for (std::uint32_t i = 0; i < count; ++i) {
    double d = std::fabs(unit.dot(p[i] - p[i0]));
    if (d > far) {
      far = d;
      i3 = i;
    }
  }
  if (!(far > eps)) return mesh;

  // 6. Seed tetrahedron.
  std::uint32_t b = i1, c = i2;
  if (n.dot(p[i3] - p[i0]) > 0) std::swap(b, c);
  std::vector<LiveFace> faces;
  std::vector<bool> alive;
  auto add_face = [&](Face f) {
    faces.push_back(make_face(p, f, static_cast<std::uint32_t>(alive.size())));
    alive.push_back(true);
  };
  add_face({i0, b, c});
  add_face({i0, c, i3});
  add_face({i0, i3, b});
  add_face({b, i3, c});

  // 8. Growth.
  std::vector<Candidate> candidates(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    candidates[i].point = i;
    for (const LiveFace& f : faces) measure(candidates[i], p, f);
  }
  std::unordered_map<std::uint64_t, std::uint32_t, orvalinth::IdHash> owner;
  std::unordered_set<std::uint64_t, orvalinth::IdHash> region_edges;
  std::vector<std::uint32_t> region, stack;
  std::vector<bool> in_region;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> horizon;
  std::size_t first_new = faces.size();
  while (true) {
    // 8.1 Bring the cached maxima up to date, drop the candidates inside, pick the eye.
    std::size_t kept = 0, eye_at = 0;
    bool have_eye = false;
    for (Candidate& cand : candidates) {
      if (cand.has_face && !alive[cand.best_face]) {
        cand.best = -std::numeric_limits<double>::infinity();
        cand.has_face = false;
        for (const LiveFace& f : faces) measure(cand, p, f);
      } else {
        for (std::size_t k = first_new; k < faces.size(); ++k) measure(cand, p, faces[k]);
      }
      if (!(cand.best > eps)) continue;
      if (!have_eye || cand.best > candidates[eye_at].best) {
        have_eye = true;
        eye_at = kept;
      }
      candidates[kept++] = cand;
    }
    candidates.resize(kept);
    first_new = faces.size();
    // 8.2
    if (!have_eye) break;
    // 8.3
    const std::uint32_t eye = candidates[eye_at].point;
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(eye_at));
    // 8.4 Start face.
    const std::size_t face_count = faces.size();
    std::vector<double> seen(face_count);
    std::size_t start = face_count;
    std::size_t visible = 0;
    for (std::size_t k = 0; k < face_count; ++k) {
      seen[k] = distance(faces[k], p[eye]);
      if (seen[k] > eps) {
        ++visible;
        if (start == face_count || seen[k] > seen[start]) start = k;
      }
    }
    if (start == face_count) continue;
    // 8.5 Edges of the visible faces.
    owner.clear();
    for (std::size_t k = 0; k < face_count; ++k) {
      if (!(seen[k] > eps)) continue;
      const Face& f = faces[k].face;
      owner[edge(f.a, f.b)] = static_cast<std::uint32_t>(k);
      owner[edge(f.b, f.c)] = static_cast<std::uint32_t>(k);
      owner[edge(f.c, f.a)] = static_cast<std::uint32_t>(k);
    }
    // 8.6 The visible region reached from the start face across shared edges.
    in_region.assign(face_count, false);
    region.clear();
    stack.assign(1, static_cast<std::uint32_t>(start));
    in_region[start] = true;
    while (!stack.empty()) {
      std::uint32_t k = stack.back();
      stack.pop_back();
      region.push_back(k);
      const Face& f = faces[k].face;
      for (auto [from, to] : {std::pair{f.a, f.b}, std::pair{f.b, f.c}, std::pair{f.c, f.a}}) {
        auto it = owner.find(edge(to, from));
        if (it != owner.end() && !in_region[it->second]) {
          in_region[it->second] = true;
          stack.push_back(it->second);
        }
      }
    }
    // 8.7 A visible set in several patches: the eye is given up.
    if (region.size() < visible) continue;
    // 8.8 Horizon.
    region_edges.clear();
    for (std::uint32_t k : region) {
      const Face& f = faces[k].face;
      region_edges.insert(edge(f.a, f.b));
      region_edges.insert(edge(f.b, f.c));
      region_edges.insert(edge(f.c, f.a));
    }
    horizon.clear();
    for (std::uint32_t k : region) {
      const Face& f = faces[k].face;
      for (auto [from, to] : {std::pair{f.a, f.b}, std::pair{f.b, f.c}, std::pair{f.c, f.a}}) {
        if (!region_edges.contains(edge(to, from))) horizon.emplace_back(from, to);
      }
    }
    std::sort(horizon.begin(), horizon.end());
    // 8.9 Remove the region, highest index first, each hole filled by the last face.
    std::sort(region.begin(), region.end(), std::greater<>());
    for (std::uint32_t k : region) {
      alive[faces[k].id] = false;
      faces[k] = faces.back();
      faces.pop_back();
    }
    // 8.10 The fan over the horizon.
    first_new = faces.size();
    for (auto [from, to] : horizon) add_face({from, to, eye});
  }

  // 9. Output.
  for (const LiveFace& f : faces) mesh.push_flat_triangle(p[f.face.a], p[f.face.b], p[f.face.c]);
  return mesh;
}

}  // namespace orvalinth_csg::hull
