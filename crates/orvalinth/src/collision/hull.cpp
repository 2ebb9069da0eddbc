// Quickhull over an index list of points, with the exact face order of a plain face-list scan
// but local work per step: a heap picks the next face, and visibility and point assignment walk
// face neighbours instead of the whole face list.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <queue>
#include <unordered_map>
#include <utility>

#include "orvalinth/collision.hpp"
#include "orvalinth/hash.hpp"

namespace orvalinth::collision::hull {

namespace {

constexpr double smallest_normal = std::numeric_limits<double>::min();
constexpr double golden_angle = 2.399963229728653;

bool finite(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

Vec3 unit_or_z(const Vec3& n) {
  const double length = n.length();
  return length > 1e-30 ? n / length : Vec3{0, 0, 1};
}

double largest_coordinate(const std::vector<Vec3>& points) {
  double m = 0;
  for (const Vec3& p : points) {
    if (finite(p)) m = std::max({m, std::abs(p.x), std::abs(p.y), std::abs(p.z)});
  }
  return m;
}

std::uint64_t edge_key(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }

// Directed edge -> face, open addressing with linear probing: the builder looks edges up a few
// times per face it visits, and a node-based map spent half the hull's time in its nodes. No edge
// has the key of all ones (point indices stay below 2^32 - 1), which marks an empty slot.
class EdgeTable {
 public:
  static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

  void reserve(std::size_t entries) {
    std::size_t capacity = 16;
    while (capacity < 2 * entries) capacity *= 2;
    if (capacity > keys_.size()) rehash(capacity);
  }

  void set(std::uint64_t key, std::uint32_t face) {
    if (2 * (count_ + 1) > keys_.size()) rehash(std::max<std::size_t>(16, 2 * keys_.size()));
    std::size_t i = slot_of(key);
    while (keys_[i] != empty && keys_[i] != key) i = (i + 1) & mask_;
    if (keys_[i] == empty) ++count_;
    keys_[i] = key;
    faces_[i] = face;
  }

  std::uint32_t get(std::uint64_t key) const {
    if (keys_.empty()) return none;
    for (std::size_t i = slot_of(key);; i = (i + 1) & mask_) {
      if (keys_[i] == key) return faces_[i];
      if (keys_[i] == empty) return none;
    }
  }

  // Removes the key when it names this face; later keys of its run shift back into the gap.
  void erase_if_face(std::uint64_t key, std::uint32_t face) {
    if (keys_.empty()) return;
    std::size_t i = slot_of(key);
    while (keys_[i] != key) {
      if (keys_[i] == empty) return;
      i = (i + 1) & mask_;
    }
    if (faces_[i] != face) return;
    --count_;
    for (std::size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
      if (keys_[j] == empty) break;
      const std::size_t home = slot_of(keys_[j]);
      // Entry j may fill the gap at i when its home does not lie cyclically in (i, j].
      if (((j - home) & mask_) >= ((j - i) & mask_)) {
        keys_[i] = keys_[j];
        faces_[i] = faces_[j];
        i = j;
      }
    }
    keys_[i] = empty;
  }

 private:
  static constexpr std::uint64_t empty = ~std::uint64_t{0};

  std::size_t slot_of(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 20) & mask_;
  }

  void rehash(std::size_t capacity) {
    std::vector<std::uint64_t> keys(capacity, empty);
    std::vector<std::uint32_t> faces(capacity, none);
    keys.swap(keys_);
    faces.swap(faces_);
    mask_ = capacity - 1;
    count_ = 0;
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] != empty) set(keys[i], faces[i]);
  }

  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> faces_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

class Builder {
 public:
  Builder(const std::vector<Vec3>& points, double eps) : p_(points), eps_(eps) {
    // A hull of n points has fewer than 2n faces alive, 6n directed edges at most.
    edges_.reserve(std::min<std::size_t>(6 * points.size(), std::size_t{1} << 24));
    // Faces are never reused (their numbers order the work), and a run makes some eight per
    // point: room for them at once spares the list its copies as it grows.
    const std::size_t made = std::min<std::size_t>(8 * points.size(), std::size_t{1} << 21);
    faces_.reserve(made);
    best_.reserve(made);
  }

  double height(const Face& f, std::uint32_t i) const { return f.normal.dot(p_[i]) - f.offset; }

  void seed(std::array<std::uint32_t, 4> t, const std::vector<std::uint32_t>& order) {
    centroid_ = (p_[t[0]] + p_[t[1]] + p_[t[2]] + p_[t[3]]) / 4.0;
    add_face(outward(p_, t[0], t[1], t[2], centroid_));
    add_face(outward(p_, t[0], t[1], t[3], centroid_));
    add_face(outward(p_, t[0], t[2], t[3], centroid_));
    add_face(outward(p_, t[1], t[2], t[3], centroid_));
    for (std::uint32_t i : order) {
      if (i == t[0] || i == t[1] || i == t[2] || i == t[3]) continue;
      for (std::uint32_t f = 0; f < 4; ++f) {
        if (height(faces_[f], i) > eps_) {
          add_outside(f, i);
          break;
        }
      }
    }
    for (std::uint32_t f = 0; f < 4; ++f) queue_face(f);
  }

  void grow() {
    std::vector<std::uint32_t> visible, horizon_faces;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> horizon;
    std::unordered_map<std::uint64_t, std::size_t, IdHash> horizon_at;
    std::vector<std::uint32_t> pool;
    std::vector<std::uint32_t> stack;
    while (!heap_.empty()) {
      const auto [top_height, picked] = heap_.top();
      heap_.pop();
      Face& face = faces_[picked];
      if (!face.alive || face.outside.empty() || best_[picked].second != top_height) continue;
      const std::uint32_t eye = best_[picked].first;

      // Faces seen from the eye, reached across neighbours, in face order.
      visible.clear();
      stack.assign(1, picked);
      mark_.resize(faces_.size(), 0);
      ++stamp_;
      mark_[picked] = stamp_;
      while (!stack.empty()) {
        const std::uint32_t f = stack.back();
        stack.pop_back();
        visible.push_back(f);
        for (std::uint32_t g : neighbours(f)) {
          if (g == no_face || mark_[g] == stamp_ || !faces_[g].alive) continue;
          mark_[g] = stamp_;
          if (height(faces_[g], eye) > eps_) stack.push_back(g);
        }
      }
      std::sort(visible.begin(), visible.end());

      // Horizon edges, each directed as in its visible face.
      horizon.clear();
      horizon_at.clear();
      for (std::uint32_t f : visible) {
        const auto v = faces_[f].vertices;
        for (int k = 0; k < 3; ++k) {
          const std::uint32_t a = v[k], b = v[(k + 1) % 3];
          const auto reversed = horizon_at.find(edge_key(b, a));
          if (reversed != horizon_at.end()) {
            const std::size_t at = reversed->second;
            horizon_at.erase(reversed);
            if (at + 1 != horizon.size()) {
              horizon[at] = horizon.back();
              horizon_at[edge_key(horizon[at].first, horizon[at].second)] = at;
            }
            horizon.pop_back();
          } else {
            horizon_at[edge_key(a, b)] = horizon.size();
            horizon.emplace_back(a, b);
          }
        }
      }
      if (horizon.empty()) {
        auto& out = face.outside;
        out.erase(std::find(out.begin(), out.end(), eye));
        if (!out.empty()) best_[picked] = farthest(face);
        queue_face(picked);
        continue;
      }

      // The faces beyond the horizon, found before the new faces take over its edges.
      horizon_faces.clear();
      for (const auto& [a, b] : horizon) horizon_faces.push_back(owner(b, a));

      pool.clear();
      for (std::uint32_t f : visible) {
        faces_[f].alive = false;
        forget_edges(f);
        pool.insert(pool.end(), faces_[f].outside.begin(), faces_[f].outside.end());
        std::vector<std::uint32_t>().swap(faces_[f].outside);
      }
      const auto first_new = static_cast<std::uint32_t>(faces_.size());
      for (const auto& [u, v] : horizon) {
        Face f;
        Vec3 n = unit_or_z((p_[v] - p_[u]).cross(p_[eye] - p_[u]));
        if (n.dot(centroid_ - p_[u]) > 0) {
          n = -n;
          f.vertices = {u, eye, v};
        } else {
          f.vertices = {u, v, eye};
        }
        f.normal = n;
        f.offset = n.dot(p_[u]);
        add_face(std::move(f));
      }

      // Every pooled point joins the first alive face it lies above. The faces it sees form one
      // patch touching the new faces or the faces beyond the horizon, and no face older than the
      // one it left can be among them (that face was the first it saw), so the patch holds the
      // answer a scan of the whole face list would give.
      std::vector<std::uint32_t> touched;
      for (std::uint32_t i : pool) {
        if (i == eye) continue;
        const std::uint32_t target = first_seen(i, first_new, horizon_faces, stack);
        if (target == no_face) continue;
        touched.push_back(target);
        add_outside(target, i);
      }
      // Faces that gained points need a fresh heap entry.
      std::sort(touched.begin(), touched.end());
      touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
      for (std::uint32_t f : touched) queue_face(f);
    }
  }

  Hull output() const {
    Hull out;
    std::unordered_map<std::uint32_t, std::uint32_t> number;
    for (const Face& f : faces_) {
      if (!f.alive) continue;
      for (std::uint32_t v : f.vertices) {
        const auto [at, fresh] = number.try_emplace(v, static_cast<std::uint32_t>(out.points.size()));
        if (fresh) out.points.push_back(p_[v]);
        out.indices.push_back(at->second);
      }
    }
    return out;
  }

 private:
  static constexpr std::uint32_t no_face = std::numeric_limits<std::uint32_t>::max();

  // Appends a point to a face's outside list, keeping its farthest point (the first on ties).
  void add_outside(std::uint32_t f, std::uint32_t i) {
    Face& face = faces_[f];
    const double h = height(face, i);
    if (face.outside.empty() || h > best_[f].second) best_[f] = {i, h};
    face.outside.push_back(i);
  }

  void add_face(Face f) {
    const auto index = static_cast<std::uint32_t>(faces_.size());
    best_.emplace_back(0, 0.0);
    const auto v = f.vertices;
    for (int k = 0; k < 3; ++k) edges_.set(edge_key(v[k], v[(k + 1) % 3]), index);
    faces_.push_back(std::move(f));
  }

  // Drops the edges that still name a face gone from the hull: a lookup of them would give a
  // dead face, which every caller passes over like no face at all, and the table stays the size
  // of the hull rather than of every face ever made.
  void forget_edges(std::uint32_t f) {
    const auto v = faces_[f].vertices;
    for (int k = 0; k < 3; ++k) edges_.erase_if_face(edge_key(v[k], v[(k + 1) % 3]), f);
  }

  std::uint32_t owner(std::uint32_t a, std::uint32_t b) const {
    return edges_.get(edge_key(a, b));
  }

  std::array<std::uint32_t, 3> neighbours(std::uint32_t f) const {
    const auto v = faces_[f].vertices;
    return {owner(v[1], v[0]), owner(v[2], v[1]), owner(v[0], v[2])};
  }

  // The face's farthest outside point (the first on ties) and its height.
  std::pair<std::uint32_t, double> farthest(const Face& f) const {
    std::pair<std::uint32_t, double> best{f.outside.front(), height(f, f.outside.front())};
    for (std::uint32_t i : f.outside) {
      const double h = height(f, i);
      if (h > best.second) best = {i, h};
    }
    return best;
  }

  void queue_face(std::uint32_t f) {
    if (faces_[f].alive && !faces_[f].outside.empty()) heap_.emplace(best_[f].second, f);
  }

  std::uint32_t first_seen(std::uint32_t i, std::uint32_t first_new, const std::vector<std::uint32_t>& beyond,
                           std::vector<std::uint32_t>& stack) {
    mark_.resize(faces_.size(), 0);
    ++stamp_;
    stack.clear();
    auto offer = [&](std::uint32_t g) {
      if (g == no_face || mark_[g] == stamp_ || !faces_[g].alive) return;
      mark_[g] = stamp_;
      if (height(faces_[g], i) > eps_) stack.push_back(g);
    };
    for (std::uint32_t g : beyond) offer(g);
    for (auto g = first_new; g < faces_.size(); ++g) offer(g);
    std::uint32_t best = no_face;
    while (!stack.empty()) {
      const std::uint32_t f = stack.back();
      stack.pop_back();
      best = std::min(best, f);
      for (std::uint32_t g : neighbours(f)) offer(g);
    }
    return best;
  }

  const std::vector<Vec3>& p_;
  double eps_;
  Vec3 centroid_;
  std::vector<Face> faces_;
  std::vector<std::pair<std::uint32_t, double>> best_;  // per face: farthest outside point, height
  EdgeTable edges_;  // directed edge -> the face holding it
  // Highest farthest point first; on equal heights the later face.
  std::priority_queue<std::pair<double, std::uint32_t>> heap_;
  std::vector<std::uint64_t> mark_;
  std::uint64_t stamp_ = 0;
};

}  // namespace

Face outward(const std::vector<Vec3>& points, std::uint32_t i0, std::uint32_t i1, std::uint32_t i2,
             const Vec3& interior) {
  Face f;
  f.vertices = {i0, i1, i2};
  Vec3 n = unit_or_z((points[i1] - points[i0]).cross(points[i2] - points[i0]));
  if (n.dot(interior - points[i0]) > 0) {
    n = -n;
    std::swap(f.vertices[1], f.vertices[2]);
  }
  f.normal = n;
  f.offset = n.dot(points[i0]);
  return f;
}

Hull build(const std::vector<Vec3>& points) {
  // Points with a non-finite coordinate take no part.
  std::vector<std::uint32_t> order;
  order.reserve(points.size());
  for (std::size_t i = 0; i < points.size() && i < std::numeric_limits<std::uint32_t>::max(); ++i) {
    if (finite(points[i])) order.push_back(static_cast<std::uint32_t>(i));
  }
  if (order.size() < 4) return {};
  const double eps = std::max(1e-10 * largest_coordinate(points), smallest_normal);

  // Seed edge: the extreme pair along the axis where it lies farthest apart.
  std::uint32_t a = order[0], b = order[0];
  double seed_length = -1;
  for (int axis = 0; axis < 3; ++axis) {
    auto coordinate = [&](std::uint32_t i) { return axis == 0 ? points[i].x : axis == 1 ? points[i].y : points[i].z; };
    std::uint32_t lo = order[0], hi = order[0];
    for (std::uint32_t i : order) {
      if (coordinate(i) < coordinate(lo)) lo = i;
      if (coordinate(i) >= coordinate(hi)) hi = i;
    }
    const double d = points[lo].distance(points[hi]);
    if (d > seed_length) {
      seed_length = d;
      a = lo;
      b = hi;
    }
  }
  if (!(seed_length > eps)) return {};
  const Vec3 ab = points[b] - points[a];
  std::uint32_t c = order[0];
  double best = -1;
  for (std::uint32_t i : order) {
    const double m = (points[i] - points[a]).cross(ab).length();
    if (m >= best) best = m, c = i;
  }
  if (!(best > ab.length() * eps)) return {};
  const Vec3 n = unit_or_z(ab.cross(points[c] - points[a]));
  std::uint32_t d = order[0];
  best = -1;
  for (std::uint32_t i : order) {
    const double m = std::abs(n.dot(points[i] - points[a]));
    if (m >= best) best = m, d = i;
  }
  if (!(best > eps)) return {};

  Builder builder(points, eps);
  builder.seed({a, b, c, d}, order);
  builder.grow();
  return builder.output();
}

Hull of(const std::vector<Vec3>& points, std::uint32_t limit) {
  Hull full = build(points);
  if (full.indices.empty()) return {};
  if (full.indices.size() / 3 <= limit) return full;

  const std::uint64_t directions = std::max<std::uint64_t>((std::uint64_t{limit} + 4) / 2, 4);
  // Per direction, the first point farthest along it. The points are read once, every direction
  // compared per point: each direction still meets the points in index order.
  std::vector<double> dx(directions), dy(directions), dz(directions);
  for (std::uint64_t i = 0; i < directions; ++i) {
    const double z = 1 - (2 * static_cast<double>(i) + 1) / static_cast<double>(directions);
    const double rho = std::sqrt(std::max(1 - z * z, 0.0));
    const double theta = static_cast<double>(i) * golden_angle;
    dx[i] = rho * std::cos(theta);
    dy[i] = rho * std::sin(theta);
    dz[i] = z;
  }
  constexpr std::size_t unpicked = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> pick(directions, unpicked);
  std::vector<double> top(directions, -std::numeric_limits<double>::infinity());
  std::size_t k = 0;
  while (k < points.size() && !finite(points[k])) ++k;
  if (k < points.size()) {
    // The first finite point starts every direction.
    const Vec3 q = points[k];
    for (std::size_t i = 0; i < directions; ++i) top[i] = q.x * dx[i] + q.y * dy[i] + q.z * dz[i], pick[i] = k;
    ++k;
  }
  for (; k < points.size(); ++k) {
    const Vec3 q = points[k];
    if (!finite(q)) continue;
    for (std::size_t i = 0; i < directions; ++i) {
      const double s = q.x * dx[i] + q.y * dy[i] + q.z * dz[i];
      const bool further = s > top[i];
      top[i] = further ? s : top[i];
      pick[i] = further ? k : pick[i];
    }
  }
  std::vector<Vec3> chosen;
  std::vector<bool> taken(points.size(), false);
  for (std::uint64_t i = 0; i < directions; ++i) {
    if (pick[i] != unpicked && !taken[pick[i]]) {
      taken[pick[i]] = true;
      chosen.push_back(points[pick[i]]);
    }
  }
  Hull reduced = build(chosen);
  if (reduced.indices.empty()) return {};

  // How far the input sticks out of the reduced hull.
  // Planes as columns, and four running maxima per point: the largest height is the same in any
  // order of comparison.
  std::vector<double> nx, ny, nz, nd;
  for (std::size_t t = 0; t + 2 < reduced.indices.size(); t += 3) {
    const Vec3 A = reduced.points[reduced.indices[t]], B = reduced.points[reduced.indices[t + 1]],
               C = reduced.points[reduced.indices[t + 2]];
    const Vec3 normal = (B - A).cross(C - A);
    const double length = normal.length();
    if (!(length > 0)) continue;
    const Vec3 n = normal / length;
    nx.push_back(n.x);
    ny.push_back(n.y);
    nz.push_back(n.z);
    nd.push_back(n.dot(A));
  }
  const double scale = std::max(largest_coordinate(points), 1e-30);
  const std::size_t planes = nd.size();
  double lane[4] = {0, 0, 0, 0};
  for (const Vec3& q : points) {
    if (!finite(q)) continue;
    std::size_t j = 0;
    for (; j + 4 <= planes; j += 4) {
      for (std::size_t l = 0; l < 4; ++l) {
        lane[l] = std::max(lane[l], nx[j + l] * q.x + ny[j + l] * q.y + nz[j + l] * q.z - nd[j + l]);
      }
    }
    for (; j < planes; ++j) lane[0] = std::max(lane[0], nx[j] * q.x + ny[j] * q.y + nz[j] * q.z - nd[j]);
  }
  const double worst = std::max(std::max(lane[0], lane[1]), std::max(lane[2], lane[3]));
  reduced.protrusion = worst / scale;
  return reduced;
}

}  // namespace orvalinth::collision::hull
