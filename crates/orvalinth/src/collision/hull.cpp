// Quickhull over an index list of points, with the exact face order of a plain face-list scan
// but local work per step: a heap picks the next face, and visibility and point assignment walk
// face neighbours instead of the whole face list. What the walks touch is kept small and close:
// faces link their neighbours and reuse the slots of dead faces, and points are renumbered along
// a Z-order curve, so the points waiting above one face sit together in memory.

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

// One face while the hull grows, with what the walks across neighbours read in one cache line.
// Faces are numbered in the order they are made, and that number (`made`) orders all the work;
// the slot a face occupies is taken over by a later face once this one is dead and its points are
// handed on, so the faces stay few and warm in cache. `across[k]` is the slot of the face holding
// edge k, (v[k], v[k + 1]), reversed; it is kept while every directed edge of the hull belongs to
// one face only (see Builder::manifold_).
struct alignas(64) Facet {
  Vec3 normal;
  double offset = 0;
  std::array<std::uint32_t, 3> v{};
  std::array<std::uint32_t, 3> across{};
  std::uint32_t stamp = 0;  // last walk that met this face
  std::uint32_t made = 0;   // the face's number; `dead` once the face has left the hull
};

constexpr std::uint32_t dead = std::numeric_limits<std::uint32_t>::max();

// A face's outside points: a list threaded through `Builder::next_` in the order they joined,
// and the farthest of them (the first on ties) with its height.
struct Outside {
  std::uint32_t head, tail, far;
  double height;
};

// A horizon edge (a, b) as its visible face holds it, the face beyond it, and the place (visible
// position * 3 + edge) it came from.
struct Rim {
  std::uint32_t a, b, beyond, place;
};

class Builder {
 public:
  static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

  Builder(const std::vector<Vec3>& points, double eps)
      : p_(points), eps_(eps), next_(points.size(), none), start_(points.size(), none) {
    // Fewer than 2n faces are alive at once, and a run makes some seven per point.
    faces_.reserve(2 * points.size() + 16);
    outside_.reserve(2 * points.size() + 16);
    slot_of_.reserve(std::min<std::size_t>(8 * points.size(), std::size_t{1} << 24));
  }

  double height(const Facet& f, std::uint32_t i) const { return f.normal.dot(p_[i]) - f.offset; }

  void seed(std::array<std::uint32_t, 4> t, const std::vector<std::uint32_t>& order) {
    centroid_ = (p_[t[0]] + p_[t[1]] + p_[t[2]] + p_[t[3]]) / 4.0;
    add_face(outward(p_, t[0], t[1], t[2], centroid_));
    add_face(outward(p_, t[0], t[1], t[3], centroid_));
    add_face(outward(p_, t[0], t[2], t[3], centroid_));
    add_face(outward(p_, t[1], t[2], t[3], centroid_));
    // Each edge of the tetrahedron against its reverse. A tetrahedron so flat that rounding turns
    // one face inwards pairs some edge with no reverse and goes to the edge table.
    for (std::uint32_t f = 0; f < 4; ++f) {
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t a = faces_[f].v[k], b = faces_[f].v[(k + 1) % 3];
        std::uint32_t found = none, count = 0;
        for (std::uint32_t g = 0; g < 4; ++g) {
          for (int l = 0; l < 3; ++l) {
            if (faces_[g].v[l] == b && faces_[g].v[(l + 1) % 3] == a) found = g, ++count;
            if (g != f && faces_[g].v[l] == a && faces_[g].v[(l + 1) % 3] == b) count += 2;
          }
        }
        if (count != 1) manifold_ = false;
        faces_[f].across[k] = found;
      }
    }
    if (!manifold_) fill_edge_table();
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
    std::vector<std::uint32_t> visible, stack, touched, pool;
    std::vector<Rim> horizon;
    while (!heap_.empty()) {
      const auto [top_height, made] = heap_.top();
      heap_.pop();
      const std::uint32_t picked = slot_of_[made];
      if (faces_[picked].made != made || outside_[picked].head == none || outside_[picked].height != top_height) {
        continue;
      }
      const std::uint32_t eye = outside_[picked].far;

      // Faces seen from the eye, reached across neighbours, in the order they were made.
      visible.clear();
      stack.assign(1, picked);
      const std::uint32_t walk = next_stamp();
      faces_[picked].stamp = walk;
      while (!stack.empty()) {
        const std::uint32_t f = stack.back();
        stack.pop_back();
        visible.push_back(f);
        for (std::uint32_t g : neighbours(f)) {
          if (g == none) continue;
          Facet& face = faces_[g];
          if (face.stamp == walk || face.made == dead) continue;
          face.stamp = walk;
          if (height(face, eye) > eps_) stack.push_back(g);
        }
      }
      std::sort(visible.begin(), visible.end(), [&](std::uint32_t x, std::uint32_t y) { return earlier(x, y); });

      if (manifold_) {
        manifold_horizon(visible, horizon);
      } else {
        table_horizon(visible, horizon);
      }
      if (horizon.empty()) {
        drop_eye(picked, eye);
        queue_face(picked);
        continue;
      }

      // The visible faces leave the hull and hand their slots to the new faces; their points
      // wait in the pool, the lists in the faces' order, each in the order its points joined.
      pool.clear();
      for (std::uint32_t f : visible) {
        if (!manifold_) forget_edges(f);
        faces_[f].made = dead;
        pool.push_back(outside_[f].head);
        outside_[f].head = none;
        free_.push_back(f);
      }
      add_cone(eye, horizon);

      // Every pooled point joins the first alive face it lies above. The faces it sees form one
      // patch touching the new faces or the faces beyond the horizon, and no face older than the
      // one it left can be among them (that face was the first it saw), so the patch holds the
      // answer a scan of the whole face list would give.
      touched.clear();
      for (std::uint32_t head : pool) {
        for (std::uint32_t i = head; i != none;) {
          const std::uint32_t following = next_[i];
          if (i != eye) {
            const std::uint32_t target = first_seen(i, horizon, stack);
            if (target != none) {
              touched.push_back(target);
              add_outside(target, i);
            }
          }
          i = following;
        }
      }
      // Faces that gained points need a fresh heap entry.
      std::sort(touched.begin(), touched.end());
      touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
      for (std::uint32_t f : touched) queue_face(f);
    }
  }

  Hull output() const {
    Hull out;
    std::vector<std::uint32_t> number(p_.size(), none);
    for (std::uint32_t made = 0; made < slot_of_.size(); ++made) {
      const Facet& f = faces_[slot_of_[made]];
      if (f.made != made) continue;
      for (std::uint32_t v : f.v) {
        if (number[v] == none) {
          number[v] = static_cast<std::uint32_t>(out.points.size());
          out.points.push_back(p_[v]);
        }
        out.indices.push_back(number[v]);
      }
    }
    return out;
  }

 private:
  bool earlier(std::uint32_t x, std::uint32_t y) const { return faces_[x].made < faces_[y].made; }

  std::uint32_t next_stamp() {
    if (++stamp_ == 0) {
      for (Facet& f : faces_) f.stamp = 0;
      stamp_ = 1;
    }
    return stamp_;
  }

  // Appends a point to a face's outside list, keeping its farthest point (the first on ties).
  void add_outside(std::uint32_t f, std::uint32_t i) {
    Outside& o = outside_[f];
    const double h = height(faces_[f], i);
    next_[i] = none;
    if (o.head == none) {
      o.head = i;
      o.far = i;
      o.height = h;
    } else {
      next_[o.tail] = i;
      if (h > o.height) o.far = i, o.height = h;
    }
    o.tail = i;
  }

  // Takes the eye out of a face whose every neighbour it sees, and finds the farthest point left.
  void drop_eye(std::uint32_t f, std::uint32_t eye) {
    Outside& o = outside_[f];
    std::uint32_t before = none;
    for (std::uint32_t i = o.head; i != eye; i = next_[i]) before = i;
    (before == none ? o.head : next_[before]) = next_[eye];
    if (o.tail == eye) o.tail = before;
    if (o.head == none) return;
    o.far = o.head;
    o.height = height(faces_[f], o.head);
    for (std::uint32_t i = o.head; i != none; i = next_[i]) {
      const double h = height(faces_[f], i);
      if (h > o.height) o.far = i, o.height = h;
    }
  }

  // Makes the next face in a free slot, the most recently freed first.
  std::uint32_t add_face(const Face& face) {
    std::uint32_t slot;
    if (free_.empty()) {
      slot = static_cast<std::uint32_t>(faces_.size());
      faces_.emplace_back();
      outside_.emplace_back();
    } else {
      slot = free_.back();
      free_.pop_back();
    }
    Facet& f = faces_[slot];
    f.normal = face.normal;
    f.offset = face.offset;
    f.v = face.vertices;
    f.across = {none, none, none};
    f.stamp = 0;
    f.made = static_cast<std::uint32_t>(slot_of_.size());
    outside_[slot] = {none, none, 0, 0.0};
    slot_of_.push_back(slot);
    return slot;
  }

  void queue_face(std::uint32_t f) {
    if (faces_[f].made != dead && outside_[f].head != none) heap_.emplace(outside_[f].height, faces_[f].made);
  }

  std::array<std::uint32_t, 3> neighbours(std::uint32_t f) const {
    if (manifold_) return faces_[f].across;
    const auto v = faces_[f].v;
    return {edges_.get(edge_key(v[1], v[0])), edges_.get(edge_key(v[2], v[1])), edges_.get(edge_key(v[0], v[2]))};
  }

  // The horizon of a hull whose directed edges each belong to one face: an edge's reverse is
  // listed exactly when the face across is visible and came earlier, and the list changes just
  // as the edge-pairing walk of table_horizon changes it.
  void manifold_horizon(const std::vector<std::uint32_t>& visible, std::vector<Rim>& horizon) {
    horizon.clear();
    places_.resize(3 * visible.size());
    for (std::size_t vi = 0; vi < visible.size(); ++vi) {
      const std::uint32_t f = visible[vi];
      const Facet& face = faces_[f];
      const auto before = visible.begin() + std::ptrdiff_t(vi);
      for (std::uint32_t k = 0; k < 3; ++k) {
        const std::uint32_t a = face.v[k], b = face.v[(k + 1) % 3], g = face.across[k];
        const auto at_g = g == none ? before
                                    : std::lower_bound(visible.begin(), before, g, [&](std::uint32_t x, std::uint32_t y) {
                                        return earlier(x, y);
                                      });
        if (at_g != before && *at_g == g) {
          const Facet& other = faces_[g];
          std::uint32_t l = 0;
          while (other.v[l] != b || other.v[(l + 1) % 3] != a) ++l;
          const std::uint32_t at = places_[3 * std::size_t(at_g - visible.begin()) + l];
          if (at + 1 != horizon.size()) {
            horizon[at] = horizon.back();
            places_[horizon[at].place] = at;
          }
          horizon.pop_back();
        } else {
          const auto place = static_cast<std::uint32_t>(3 * vi + k);
          places_[place] = static_cast<std::uint32_t>(horizon.size());
          horizon.push_back({a, b, g, place});
        }
      }
    }
  }

  // The horizon by pairing directed edges through a map: a reversed edge already listed leaves
  // (the last entry moves into its place), any other edge is appended. The face beyond an edge
  // is the one the edge table names for its reverse.
  void table_horizon(const std::vector<std::uint32_t>& visible, std::vector<Rim>& horizon) {
    horizon.clear();
    horizon_at_.clear();
    for (std::uint32_t f : visible) {
      const auto v = faces_[f].v;
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t a = v[k], b = v[(k + 1) % 3];
        const auto reversed = horizon_at_.find(edge_key(b, a));
        if (reversed != horizon_at_.end()) {
          const std::size_t at = reversed->second;
          horizon_at_.erase(reversed);
          if (at + 1 != horizon.size()) {
            horizon[at] = horizon.back();
            horizon_at_[edge_key(horizon[at].a, horizon[at].b)] = at;
          }
          horizon.pop_back();
        } else {
          horizon_at_[edge_key(a, b)] = horizon.size();
          horizon.push_back({a, b, none, none});
        }
      }
    }
    for (Rim& r : horizon) r.beyond = edges_.get(edge_key(r.b, r.a));
  }

  // The new faces from each horizon edge (u, v) to the eye, in horizon order: (u, v, eye), or
  // (u, eye, v) when that normal would point towards the seed centroid. Their slots go to
  // `cone_`.
  void add_cone(std::uint32_t eye, const std::vector<Rim>& horizon) {
    cone_.clear();
    bool stays_manifold = manifold_;
    for (std::size_t j = 0; j < horizon.size(); ++j) {
      const std::uint32_t u = horizon[j].a, v = horizon[j].b;
      Face f;
      Vec3 n = unit_or_z((p_[v] - p_[u]).cross(p_[eye] - p_[u]));
      if (n.dot(centroid_ - p_[u]) > 0) {
        n = -n;
        f.vertices = {u, eye, v};
        stays_manifold = false;  // the edge (v, u) now lies on two faces
      } else {
        f.vertices = {u, v, eye};
      }
      f.normal = n;
      f.offset = n.dot(p_[u]);
      cone_.push_back(add_face(f));
      if (manifold_) {
        // A horizon passing a vertex twice puts one spoke on two faces.
        if (start_[u] != none) stays_manifold = false;
        start_[u] = static_cast<std::uint32_t>(j);
      }
    }
    if (manifold_) {
      for (const Rim& r : horizon) {
        if (start_[r.b] == none || r.beyond == none) stays_manifold = false;
      }
      if (stays_manifold) {
        for (std::size_t j = 0; j < horizon.size(); ++j) {
          const Rim& r = horizon[j];
          const std::uint32_t f = cone_[j], after = cone_[start_[r.b]];
          faces_[f].across[0] = r.beyond;
          faces_[f].across[1] = after;
          faces_[after].across[2] = f;
          Facet& beyond = faces_[r.beyond];
          std::uint32_t l = 0;
          while (beyond.v[l] != r.b || beyond.v[(l + 1) % 3] != r.a) ++l;
          beyond.across[l] = f;
        }
      }
      for (const Rim& r : horizon) start_[r.a] = none;
      if (stays_manifold) return;
      // From here on a directed edge may lie on more than one face, and only the edge table
      // says which one a neighbour walk meets.
      manifold_ = false;
      fill_edge_table(faces_[cone_[0]].made);
    }
    for (std::uint32_t g : cone_) {
      const auto v = faces_[g].v;
      for (int k = 0; k < 3; ++k) edges_.set(edge_key(v[k], v[(k + 1) % 3]), g);
    }
  }

  // The edge table of the alive faces made before face number `end`, each directed edge naming
  // the last face that holds it.
  void fill_edge_table(std::uint32_t end = dead) {
    end = std::min<std::uint32_t>(end, static_cast<std::uint32_t>(slot_of_.size()));
    edges_.reserve(3 * faces_.size());
    for (std::uint32_t made = 0; made < end; ++made) {
      const std::uint32_t g = slot_of_[made];
      if (faces_[g].made != made) continue;
      const auto v = faces_[g].v;
      for (int k = 0; k < 3; ++k) edges_.set(edge_key(v[k], v[(k + 1) % 3]), g);
    }
  }

  // Drops the edges that still name a face gone from the hull: a lookup of them would give a
  // dead face, which every caller passes over like no face at all, and the table stays the size
  // of the hull rather than of every face ever made.
  void forget_edges(std::uint32_t f) {
    const auto v = faces_[f].v;
    for (int k = 0; k < 3; ++k) edges_.erase_if_face(edge_key(v[k], v[(k + 1) % 3]), f);
  }

  // The first made of the alive faces that point `i` lies above and that join, through faces it
  // also lies above, a face beyond the horizon or a new one.
  std::uint32_t first_seen(std::uint32_t i, const std::vector<Rim>& horizon, std::vector<std::uint32_t>& stack) {
    const std::uint32_t walk = next_stamp();
    stack.clear();
    auto offer = [&](std::uint32_t g) {
      if (g == none) return;
      Facet& face = faces_[g];
      if (face.stamp == walk || face.made == dead) return;
      face.stamp = walk;
      if (height(face, i) > eps_) stack.push_back(g);
    };
    for (const Rim& r : horizon) offer(r.beyond);
    for (std::uint32_t g : cone_) offer(g);
    std::uint32_t best = none, best_made = dead;
    while (!stack.empty()) {
      const std::uint32_t f = stack.back();
      stack.pop_back();
      if (faces_[f].made < best_made) best = f, best_made = faces_[f].made;
      for (std::uint32_t g : neighbours(f)) offer(g);
    }
    return best;
  }

  const std::vector<Vec3>& p_;
  double eps_;
  Vec3 centroid_;
  std::vector<Facet> faces_;
  std::vector<Outside> outside_;      // per slot
  std::vector<std::uint32_t> slot_of_;  // per face number: the slot it was made in
  std::vector<std::uint32_t> free_;     // slots of dead faces whose points have moved on
  std::vector<std::uint32_t> cone_;     // slots of the faces made in this step
  std::vector<std::uint32_t> next_;     // per point: the next point of its outside list
  std::vector<std::uint32_t> start_;    // per point: the new face whose horizon edge starts there
  std::vector<std::uint32_t> places_;   // per visible face and edge: its place in the horizon
  // While every directed edge lies on one alive face, neighbours are the faces' own `across`
  // links. Rounding can break that (a cone face turned round, a horizon through a vertex twice);
  // from then on the edge table answers, as it names the last face made with an edge.
  bool manifold_ = true;
  EdgeTable edges_;
  std::unordered_map<std::uint64_t, std::size_t, IdHash> horizon_at_;
  // By face number: highest farthest point first; on equal heights the later face.
  std::priority_queue<std::pair<double, std::uint32_t>> heap_;
  std::uint32_t stamp_ = 0;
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

  // The builder numbers the points along a Z-order curve, so that a face's outside points, which
  // lie close together, lie close in memory too. The result depends on point numbers only through
  // their equality and the order in which points join faces, and the renumbering keeps both.
  std::vector<std::uint64_t> keyed(order.size());
  {
    Vec3 lo = points[order[0]], hi = lo;
    for (std::uint32_t i : order) lo = lo.min(points[i]), hi = hi.max(points[i]);
    const Vec3 span = hi - lo;
    // Spans past the largest double give infinities and NaN here, which fall in cell 0.
    auto cell = [](double t, double extent) -> std::uint64_t {
      const double r = t / extent;
      return r > 0 ? (r < 1 ? static_cast<std::uint64_t>(r * 1023.0) : 1023) : 0;
    };
    auto spread = [](std::uint64_t x) {  // ten bits to every third of thirty
      x = (x | (x << 16)) & 0x030000FFULL;
      x = (x | (x << 8)) & 0x0300F00FULL;
      x = (x | (x << 4)) & 0x030C30C3ULL;
      return (x | (x << 2)) & 0x09249249ULL;
    };
    for (std::size_t k = 0; k < order.size(); ++k) {
      const Vec3 q = points[order[k]] - lo;
      const std::uint64_t code =
          spread(cell(q.x, span.x)) | (spread(cell(q.y, span.y)) << 1) | (spread(cell(q.z, span.z)) << 2);
      keyed[k] = (code << 32) | k;
    }
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<Vec3> curve(order.size());
  std::vector<std::uint32_t> label(order.size());  // per place in `order`: the builder's number
  for (std::size_t j = 0; j < keyed.size(); ++j) {
    const auto k = static_cast<std::uint32_t>(keyed[j]);
    curve[j] = points[order[k]];
    label[k] = static_cast<std::uint32_t>(j);
  }
  auto label_of = [&](std::uint32_t i) {
    return label[std::size_t(std::lower_bound(order.begin(), order.end(), i) - order.begin())];
  };

  Builder builder(curve, eps);
  builder.seed({label_of(a), label_of(b), label_of(c), label_of(d)}, label);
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
