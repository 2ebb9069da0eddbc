#include "orvalinth_lod/lod.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "orvalinth/numeric.hpp"

namespace orvalinth_lod {

namespace {

// The heap order as a function object, so that the heap algorithms inline it.
struct Later {
  bool operator()(const Candidate& a, const Candidate& b) const noexcept {
    const std::int64_t ka = orvalinth::total_order_key(a.error), kb = orvalinth::total_order_key(b.error);
    if (ka != kb) return ka > kb;
    if (a.removed != b.removed) return a.removed > b.removed;
    if (a.kept != b.kept) return a.kept > b.kept;
    if (a.removed_version != b.removed_version) return a.removed_version > b.removed_version;
    if (a.kept_version != b.kept_version) return a.kept_version > b.kept_version;
    return orvalinth::total_order_key(a.normalized) > orvalinth::total_order_key(b.normalized);
  }
};

}  // namespace

bool later(const Candidate& a, const Candidate& b) noexcept { return Later{}(a, b); }

namespace {

constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;

// The total-order key with its sign bit flipped orders as an unsigned number.
std::uint64_t unsigned_key(double x) noexcept {
  return static_cast<std::uint64_t>(orvalinth::total_order_key(x)) ^ sign_bit;
}

double value_of(std::uint64_t key) noexcept {
  const auto k = static_cast<std::int64_t>(key ^ sign_bit);
  // total_order_key flips the magnitude bits of negative numbers; undo it.
  return std::bit_cast<double>(k < 0 ? static_cast<std::uint64_t>(k) ^ 0x7FFFFFFFFFFFFFFFull
                                     : static_cast<std::uint64_t>(k));
}

std::uint64_t key_of(std::uint32_t hi, std::uint32_t lo) noexcept { return (std::uint64_t{hi} << 32) | lo; }

}  // namespace

// Entries compare as the candidates do: error, removed, kept; then the stamp, which only orders
// a stale entry against a fresh one of the same collapse.
bool State::before(const Entry& a, const Entry& b) noexcept {
  static_assert(offsetof(Entry, key_hi) == offsetof(Entry, key_lo) + 4 &&
                offsetof(Entry, removed) == offsetof(Entry, kept) + 4);
  // Two 32-bit fields, the low one first, as one number (one load on a little-endian machine).
  const auto word = [](const Entry& e, std::size_t at, std::uint32_t hi, std::uint32_t lo) {
    if constexpr (std::endian::native == std::endian::little) {
      std::uint64_t v;
      std::memcpy(&v, reinterpret_cast<const unsigned char*>(&e) + at, sizeof v);
      return v;
    } else {
      return key_of(hi, lo);
    }
  };
  const std::uint64_t ka = word(a, offsetof(Entry, key_lo), a.key_hi, a.key_lo);
  const std::uint64_t kb = word(b, offsetof(Entry, key_lo), b.key_hi, b.key_lo);
  if (ka != kb) return ka < kb;
  const std::uint64_t va = word(a, offsetof(Entry, kept), a.removed, a.kept);
  const std::uint64_t vb = word(b, offsetof(Entry, kept), b.removed, b.kept);
  if (va != vb) return va < vb;
  return a.stamp < b.stamp;
}

// A 4-ary heap: half the depth of a binary one, and the four children of a node share a cache
// line or two, which is what a heap of millions of candidates is bound by.
void State::heap_push(const Entry& e) {
  std::size_t i = heap_.size();
  heap_.push_back(e);
  while (i > 0) {
    const std::size_t up = (i - 1) / 4;
    if (!before(e, heap_[up])) break;
    heap_[i] = heap_[up];
    i = up;
  }
  heap_[i] = e;
}

void State::heap_sift_down(std::size_t i) {
  const std::size_t n = heap_.size();
  const Entry e = heap_[i];
  while (true) {
    const std::size_t first = 4 * i + 1;
    if (first >= n) break;
    std::size_t best = first;
    const std::size_t last = std::min(first + 4, n);
    for (std::size_t c = first + 1; c < last; ++c) {
      if (before(heap_[c], heap_[best])) best = c;
    }
    if (!before(heap_[best], e)) break;
    heap_[i] = heap_[best];
    i = best;
  }
  heap_[i] = e;
}

void State::heapify() {
  for (std::size_t i = heap_.size() / 4 + 1; i-- > 0;) {
    if (i < heap_.size()) heap_sift_down(i);
  }
}

// The top leaves a hole that moves down along the smaller children to the bottom, where the last
// entry fills it and rises as far as it must: the last entry is seldom small, so this spares the
// comparison with it at every level that sifting it down from the top would make.
State::Entry State::heap_pop() {
  const Entry top = heap_.front();
  const Entry last = heap_.back();
  heap_.pop_back();
  const std::size_t n = heap_.size();
  if (n == 0) return top;
  std::size_t i = 0;
  while (true) {
    const std::size_t first = 4 * i + 1;
    if (first >= n) break;
    std::size_t best = first;
    const std::size_t end = std::min(first + 4, n);
    for (std::size_t c = first + 1; c < end; ++c) {
      if (before(heap_[c], heap_[best])) best = c;
    }
    heap_[i] = heap_[best];
    i = best;
  }
  while (i > 0) {
    const std::size_t up = (i - 1) / 4;
    if (!before(last, heap_[up])) break;
    heap_[i] = heap_[up];
    i = up;
  }
  heap_[i] = last;
  return top;
}

void State::add(const Entry& e) {
  if (!bounded_ || !before(bound_, e)) {
    heap_push(e);
    return;
  }
  // Most entries are after every band.
  if (next_band_ == band_count_ || before(bounds_[band_count_ - 1], e)) {
    far_.push_back(e);
    return;
  }
  to_band(e, next_band_);
}

// Into the first band from `first` on whose bound is not before the entry; the last band's
// bound is not.
void State::to_band(const Entry& e, std::size_t first) {
  std::size_t lo = first, hi = band_count_ - 1;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (before(bounds_[mid], e)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  bands_[lo].push_back(e);
  ++banded_;
}

bool State::take(Entry& out) {
  if (heap_.empty()) refill();
  if (heap_.empty()) return false;
  out = heap_pop();
  return true;
}

namespace {

constexpr std::size_t near_size = 8192;   // candidates moved to the heap at a time, about
constexpr std::size_t band_limit = 128;   // bands made by one split of the far list
constexpr std::size_t bound_samples = 1024;

}  // namespace

void State::refill() {
  while (true) {
    while (next_band_ < band_count_) {
      std::vector<Entry>& band = bands_[next_band_];
      bound_ = bounds_[next_band_];
      ++next_band_;
      banded_ -= band.size();
      for (const Entry& e : band) {
        if (!is_stale(e)) heap_.push_back(e);
      }
      band.clear();
      if (!heap_.empty()) {
        heapify();
        return;
      }
    }
    if (far_.empty()) return;
    split();
    if (!heap_.empty()) {
      heapify();
      return;
    }
  }
}

// Cuts the far list into bands of about near_size candidates each at bounds taken from a sample,
// leaving the rest after the last bound where it is. Stale candidates are dropped on the way.
void State::split() {
  band_count_ = 0;
  next_band_ = 0;
  if (far_.size() <= 2 * near_size) {
    for (const Entry& e : far_) {
      if (!is_stale(e)) heap_.push_back(e);
    }
    far_.clear();
    bounded_ = false;
    return;
  }
  std::array<Entry, bound_samples> sample;
  for (std::size_t i = 0; i < bound_samples; ++i) sample[i] = far_[i * far_.size() / bound_samples];
  std::sort(sample.begin(), sample.end(), before);
  const std::size_t step = std::max<std::size_t>(1, bound_samples * near_size / far_.size());
  if (bands_.size() < band_limit) bands_.resize(band_limit);
  if (bounds_.size() < band_limit) bounds_.resize(band_limit);
  // A band ends at a sample element, the last one included, so that the first band is never
  // empty unless all of it is stale.
  for (std::size_t rank = step; band_count_ < band_limit && rank < bound_samples; rank += step) {
    bounds_[band_count_++] = sample[rank];
  }
  if (band_count_ == 0) bounds_[band_count_++] = sample[bound_samples - 1];
  const Entry last = bounds_[band_count_ - 1];
  std::size_t kept = 0;
  for (const Entry& e : far_) {
    if (is_stale(e)) continue;
    if (before(last, e)) {
      far_[kept++] = e;
      continue;
    }
    to_band(e, 0);
  }
  far_.resize(kept);
  bounded_ = true;
}

Vec3 State::face_normal_of(const std::vector<Vec3>& positions, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return (positions[b] - positions[a]).cross(positions[c] - positions[a]);
}

Vec3 State::normal(std::uint32_t a, std::uint32_t b, std::uint32_t c) const noexcept {
  const Vec3& pa = vertices_[a].position;
  return (vertices_[b].position - pa).cross(vertices_[c].position - pa);
}

namespace {

void add_plane(std::array<double, 11>& q, const Vec3& u, double d, double weight) {
  q[0] += weight * u.x * u.x;
  q[1] += weight * u.x * u.y;
  q[2] += weight * u.x * u.z;
  q[3] += weight * u.x * d;
  q[4] += weight * u.y * u.y;
  q[5] += weight * u.y * u.z;
  q[6] += weight * u.y * d;
  q[7] += weight * u.z * u.z;
  q[8] += weight * u.z * d;
  q[9] += weight * d * d;
  q[10] += weight;
}

bool has_corner(const std::array<std::uint32_t, 3>& f, std::uint32_t v) { return f[0] == v || f[1] == v || f[2] == v; }

}  // namespace

double State::error_at(const Quadric& q, const Vec3& p) noexcept {
  const double x = p.x, y = p.y, z = p.z;
  return q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + 2 * q[3] * x + q[4] * y * y + 2 * q[5] * y * z +
         2 * q[6] * y + q[7] * z * z + 2 * q[8] * z + q[9];
}

State::State(const Mesh& mesh, const std::vector<bool>& locked) {
  const std::vector<Vec3>& positions = mesh.positions;
  const std::size_t n = positions.size();
  faces_.reserve(mesh.indices.size() / 3);
  for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
    const std::uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
    if (a >= n || b >= n || c >= n || a == b || b == c || a == c) continue;
    if (face_normal_of(positions, a, b, c).length_squared() <= 0) continue;
    faces_.push_back({{a, b, c}, 1});
  }
  live_ = faces_.size();
  // Face lists hold their places in the pool as 32-bit numbers.
  if (faces_.size() > std::numeric_limits<std::uint32_t>::max() / 3) {
    throw std::length_error("too many triangles to simplify");
  }

  // Each vertex's faces in face order, one pool for all. The counts and places are worked out in
  // the two small per-vertex lists that end up as the parents and versions, and every vertex is
  // then written once, whole.
  parent_.assign(n, 0);
  for (const auto& f : faces_) {
    for (const std::uint32_t v : f.corners) ++parent_[v];
  }
  version_.resize(n);
  std::uint32_t at = 0;
  for (std::size_t v = 0; v < n; ++v) {
    version_[v] = at;
    at += parent_[v];
  }
  pool_.resize(at);
  for (std::uint32_t i = 0; i < faces_.size(); ++i) {
    for (const std::uint32_t v : faces_[i].corners) pool_[version_[v]++] = i;
  }
  // Each face's edges, the edge k running from corner k to the next: bit k set when no earlier
  // face has the edge (its candidate is pushed for this face), bit 3 + k when no other face has
  // it (it gets a boundary plane). One walk over each vertex's faces, for the edges that start
  // at the vertex, counts the faces that have the edge's other end; the list is in face order,
  // so the earlier faces are those before in the list. (The counts are still in the parents, the
  // lists' ends in the versions.)
  std::vector<std::uint8_t> edges(faces_.size(), 0);
  // For each face of the vertex: its corners after and before the vertex, and the vertex's corner.
  std::vector<std::uint32_t>& around = scratch_;
  for (std::uint32_t a = 0; a < n; ++a) {
    const std::uint32_t size = parent_[a];
    const std::uint32_t* list = pool_.data() + (version_[a] - size);
    around.resize(3 * std::size_t{size});
    for (std::uint32_t i = 0; i < size; ++i) {
      const auto& f = faces_[list[i]].corners;
      const std::uint32_t k = f[0] == a ? 0 : f[1] == a ? 1 : 2;
      around[3 * i] = f[(k + 1) % 3];
      around[3 * i + 1] = f[(k + 2) % 3];
      around[3 * i + 2] = k;
    }
    for (std::uint32_t i = 0; i < size; ++i) {
      const std::uint32_t b = around[3 * i], k = around[3 * i + 2];
      std::uint32_t uses = 0;
      bool seen = false;
      for (std::uint32_t j = 0; j < size; ++j) {
        if (around[3 * j] != b && around[3 * j + 1] != b) continue;
        ++uses;
        seen = seen || j < i;
      }
      if (!seen) edges[list[i]] |= static_cast<std::uint8_t>(1u << k);
      if (uses == 1) edges[list[i]] |= static_cast<std::uint8_t>(8u << k);
    }
  }
  around.clear();
  vertices_.reserve(n);
  for (std::uint32_t v = 0; v < n; ++v) {
    Vertex& x = vertices_.emplace_back();
    x.position = positions[v];
    x.ring = v;
    x.size = parent_[v];
    x.start = version_[v] - x.size;
    parent_[v] = v;
    version_[v] = 0;
  }
  if (std::find(locked.begin(), locked.begin() + static_cast<std::ptrdiff_t>(std::min(n, locked.size())), true) !=
      locked.begin() + static_cast<std::ptrdiff_t>(std::min(n, locked.size()))) {
    locked_.assign(n, 0);
    for (std::size_t v = 0; v < n && v < locked.size(); ++v) locked_[v] = locked[v] ? 1 : 0;
  }

  // A face's unit normal and area, absent when the normal has no length.
  struct Plane {
    Vec3 u;
    double area = 0;
  };
  const auto plane_of = [&](const Face& f) -> std::optional<Plane> {
    const Vec3 nrm = face_normal_of(positions, f.corners[0], f.corners[1], f.corners[2]);
    const double len = nrm.length();
    if (!(len > 0)) return std::nullopt;
    return Plane{nrm / len, len / 2};
  };
  // Face planes, weighted by area.
  for (const auto& f : faces_) {
    const auto plane = plane_of(f);
    if (!plane) continue;
    const Vec3 u = plane->u;
    const double area = plane->area;
    const double d = -u.dot(positions[f.corners[0]]);
    for (const std::uint32_t v : f.corners) add_plane(vertices_[v].quadric, u, d, area);
  }

  // Edges of one face get boundary planes: through the edge, perpendicular to the face; in face
  // order.
  for (std::uint32_t fi = 0; fi < faces_.size(); ++fi) {
    if ((edges[fi] & 0x38u) == 0) continue;
    const auto& f = faces_[fi].corners;
    const auto plane = plane_of(faces_[fi]);
    if (!plane) continue;
    const Vec3 u = plane->u;
    const double area = plane->area;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t i = f[k], j = f[(k + 1) % 3];
      if (((edges[fi] >> (3 + k)) & 1u) == 0) continue;
      const Vec3& pi = vertices_[i].position;
      Vec3 kv = u.cross(vertices_[j].position - pi);
      const double k2 = kv.length_squared();
      if (k2 == 0) continue;
      kv = kv / std::sqrt(k2);
      const double d = -kv.dot(pi);
      add_plane(vertices_[i].quadric, kv, d, boundary_weight * area);
      add_plane(vertices_[j].quadric, kv, d, boundary_weight * area);
    }
  }

  // One candidate per undirected edge, in the direction of the first face that has it.
  // They all go to the far list (the zero entry is before every candidate: an error's key has
  // its top bit set), and the first take moves the smallest to the heap. The far list has room
  // for the pushes of a whole run (untouched room costs no memory).
  far_.reserve(faces_.size() * 5 + 16);
  bounded_ = true;
  bound_ = Entry{};
  for (std::uint32_t fi = 0; fi < faces_.size(); ++fi) {
    const auto& f = faces_[fi].corners;
    for (int k = 0; k < 3; ++k) {
      if ((edges[fi] >> k) & 1u) push(f[k], f[(k + 1) % 3]);
    }
  }
}

std::uint32_t State::root(std::uint32_t v) {
  std::uint32_t r = v;
  while (parent_[r] != r) r = parent_[r];
  while (parent_[v] != r) {
    const std::uint32_t next = parent_[v];
    parent_[v] = r;
    v = next;
  }
  return r;
}

// Callers pass roots (the corners of alive faces are roots: every collapse rewrites them), so
// no parent needs following.
void State::push(std::uint32_t ra, std::uint32_t rb) {
  if (ra == rb) return;
  const bool la = !locked_.empty() && locked_[ra] != 0, lb = !locked_.empty() && locked_[rb] != 0;
  if (la && lb) return;
  const Vertex& va = vertices_[ra];
  const Vertex& vb = vertices_[rb];
  Quadric q;
  for (int i = 0; i < 10; ++i) q[i] = va.quadric[i] + vb.quadric[i];
  std::uint32_t removed = 0, kept = 0;
  double error = 0;
  if (!la && !lb) {
    double ea = error_at(q, va.position);
    double eb = error_at(q, vb.position);
    if (!(ea > 0)) ea = 0;
    if (!(eb > 0)) eb = 0;
    if (ea >= eb) {
      removed = ra, kept = rb, error = eb;
    } else {
      removed = rb, kept = ra, error = ea;
    }
  } else if (lb) {
    removed = ra, kept = rb, error = error_at(q, vb.position);
  } else {
    removed = rb, kept = ra, error = error_at(q, va.position);
  }
  if (!(error > 0)) error = 0;
  const std::uint64_t key = unsigned_key(error);
  Entry e;
  e.key_lo = static_cast<std::uint32_t>(key);
  e.key_hi = static_cast<std::uint32_t>(key >> 32);
  e.kept = kept;
  e.removed = removed;
  e.stamp = collapses_;
  add(e);
}

bool State::is_stale(const Entry& e) const noexcept {
  return version_[e.removed] > e.stamp || version_[e.kept] > e.stamp;
}

void State::faces_around(std::uint32_t v, std::vector<std::uint32_t>& out) {
  out.clear();
  std::uint32_t previous = v, member = v;
  do {
    Vertex& x = vertices_[member];
    std::uint32_t* list = pool_.data() + x.start;
    std::uint32_t size = 0;
    for (std::uint32_t i = 0; i < x.size; ++i) {
      const std::uint32_t f = list[i];
      if (faces_[f].alive == 0) continue;
      list[size++] = f;
      out.push_back(f);
    }
    x.size = size;
    const std::uint32_t next = x.ring;
    if (size == 0 && member != v) {
      vertices_[previous].ring = next;  // nothing left to find here
    } else {
      previous = member;
    }
    member = next;
  } while (member != v);
}

void State::purge() {
  const auto stale = [&](const Entry& x) { return is_stale(x); };
  heap_.erase(std::remove_if(heap_.begin(), heap_.end(), stale), heap_.end());
  far_.erase(std::remove_if(far_.begin(), far_.end(), stale), far_.end());
  banded_ = 0;
  for (std::size_t b = next_band_; b < band_count_; ++b) {
    bands_[b].erase(std::remove_if(bands_[b].begin(), bands_[b].end(), stale), bands_[b].end());
    banded_ += bands_[b].size();
  }
  heapify();
  stale_pops_ = 0;
}

void State::run(std::uint64_t target) {
  if (!(target < live_)) return;
  Entry c;
  while (live_ > target && take(c)) {
    if (is_stale(c)) {
      ++stale_pops_;
      if (stale_purge_factor * stale_pops_ >= heap_.size() + far_.size() + banded_) purge();
      continue;
    }
    const std::uint32_t removed = c.removed, kept = c.kept;
    // The heap's top is most likely the next collapse and the smallest of its children the one
    // after. What a collapse reads is fetched in steps over the two collapses before it: the
    // vertices, then their face lists and the next vertices on their rings, then the faces and
    // those vertices' face lists, then the corners of the removed end's faces and the faces of
    // those lists, each step reading what the one before fetched.
    if (!heap_.empty()) {
      const std::size_t size = heap_.size();
      if (size > 1) {
        std::size_t second = 1;
        for (std::size_t i = 2; i < 5 && i < size; ++i) {
          if (before(heap_[i], heap_[second])) second = i;
        }
        const Entry& after = heap_[second];
        __builtin_prefetch(&version_[after.removed]);
        __builtin_prefetch(&version_[after.kept]);
        __builtin_prefetch(&vertices_[after.removed]);
        __builtin_prefetch(reinterpret_cast<const char*>(&vertices_[after.removed]) + 64);
        __builtin_prefetch(&vertices_[after.kept]);
        __builtin_prefetch(reinterpret_cast<const char*>(&vertices_[after.kept]) + 64);
      }
      const Entry& next = heap_.front();
      __builtin_prefetch(&version_[next.removed]);
      __builtin_prefetch(&version_[next.kept]);
      for (const std::uint32_t v : {next.removed, next.kept}) {
        const Vertex& x = vertices_[v];
        __builtin_prefetch(&pool_[x.start]);
        __builtin_prefetch(reinterpret_cast<const char*>(&vertices_[x.ring]) + 64);
      }
    }
    {
      // The kept end's faces are walked after the collapse: fetch them while the removed end's
      // are checked.
      const Vertex& k = vertices_[kept];
      const std::uint32_t* list = pool_.data() + k.start;
      for (std::uint32_t i = 0; i < k.size; ++i) __builtin_prefetch(&faces_[list[i]]);
    }
    faces_around(removed, scratch_);
    bool flips = false;
    for (const std::uint32_t fi : scratch_) {
      const auto& f = faces_[fi].corners;
      if (has_corner(f, kept)) continue;
      const Vec3 before = normal(f[0], f[1], f[2]);
      const std::uint32_t a = f[0] == removed ? kept : f[0];
      const std::uint32_t b = f[1] == removed ? kept : f[1];
      const std::uint32_t d = f[2] == removed ? kept : f[2];
      const Vec3 after = normal(a, b, d);
      if (before.dot(after) <= 0) {
        flips = true;
        break;
      }
    }
    if (flips) continue;
    // By now the next one's face lists have come: fetch their faces.
    if (!heap_.empty()) {
      for (const std::uint32_t v : {heap_.front().removed, heap_.front().kept}) {
        const Vertex& x = vertices_[v];
        const std::uint32_t* list = pool_.data() + x.start;
        for (std::uint32_t i = 0; i < x.size; ++i) __builtin_prefetch(&faces_[list[i]]);
        __builtin_prefetch(&pool_[vertices_[x.ring].start]);
      }
    }

    Vertex& vk = vertices_[kept];
    Vertex& vr = vertices_[removed];
    // Fresh, so both ends still have the weights the error was computed with.
    const double error = value_of(key_of(c.key_hi, c.key_lo));
    const double weight = vr.quadric[10] + vk.quadric[10];
    const double normalized = weight > 0 ? error / weight : 0.0;
    if (normalized > error_) error_ = normalized;
    for (const std::uint32_t fi : scratch_) {
      Face& f = faces_[fi];
      if (has_corner(f.corners, kept)) {
        f.alive = 0;
        --live_;
      } else {
        for (auto& corner : f.corners) {
          if (corner == removed) corner = kept;
        }
      }
    }
    for (int i = 0; i < 11; ++i) vk.quadric[i] += vr.quadric[i];
    parent_[removed] = kept;
    ++collapses_;
    version_[removed] = version_[kept] = collapses_;
    std::swap(vr.ring, vk.ring);  // one ring through both

    faces_around(kept, scratch_);
    // The neighbours, each once (the order of the pushes makes no difference: the candidates are
    // taken in their own total order). Each neighbour's quadric is read by its push below: fetch
    // them while the list is made.
    neighbours_.clear();
    for (const std::uint32_t fi : scratch_) {
      for (const std::uint32_t v : faces_[fi].corners) {
        if (v == kept || std::find(neighbours_.begin(), neighbours_.end(), v) != neighbours_.end()) continue;
        neighbours_.push_back(v);
        __builtin_prefetch(&vertices_[v]);
        __builtin_prefetch(reinterpret_cast<const char*>(&vertices_[v]) + 64);
      }
    }
    // And the corners of the next one's removed end's faces, for its test of turned faces.
    if (!heap_.empty()) {
      const Vertex& next = vertices_[heap_.front().removed];
      const std::uint32_t* list = pool_.data() + next.start;
      for (std::uint32_t i = 0; i < next.size; ++i) {
        for (const std::uint32_t v : faces_[list[i]].corners) {
          __builtin_prefetch(reinterpret_cast<const char*>(&vertices_[v]) + 64);
        }
      }
      for (const std::uint32_t v : {heap_.front().removed, heap_.front().kept}) {
        const Vertex& x = vertices_[vertices_[v].ring];
        const std::uint32_t* members = pool_.data() + x.start;
        for (std::uint32_t i = 0; i < x.size; ++i) __builtin_prefetch(&faces_[members[i]]);
      }
    }
    for (const std::uint32_t v : neighbours_) push(kept, v);
  }
}

std::vector<std::uint32_t> State::indices() {
  std::vector<std::uint32_t> out;
  out.reserve(live_ * 3);
  for (const Face& f : faces_) {
    if (f.alive == 0) continue;
    const std::uint32_t a = root(f.corners[0]), b = root(f.corners[1]), c = root(f.corners[2]);
    if (a == b || b == c || a == c) continue;
    out.insert(out.end(), {a, b, c});
  }
  return out;
}

std::vector<Level> levels(const Mesh& mesh, std::uint32_t count) {
  State state(mesh, {});
  std::uint64_t f = state.live_faces();
  std::vector<Level> out;
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    state.run(std::max<std::uint64_t>(1, f / 4));
    out.push_back(Level{state.indices(), std::sqrt(state.error())});
    f /= 4;
  }
  return out;
}

std::pair<std::vector<std::uint32_t>, double> simplify_locked_measured(const Mesh& mesh, std::uint64_t target,
                                                                       const std::vector<bool>& locked) {
  State state(mesh, locked);
  state.run(target);
  return {state.indices(), std::sqrt(state.error())};
}

}  // namespace orvalinth_lod
