#include "orvalinth_lod/lod.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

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

}  // namespace

State::Entry State::entry_of(const Candidate& c) noexcept {
  // The total-order key with its sign bit flipped orders as an unsigned number.
  const auto key = static_cast<std::uint64_t>(orvalinth::total_order_key(c.error)) ^ sign_bit;
  return {key, (std::uint64_t{c.removed} << 32) | c.kept, c.removed_version, c.kept_version, c.normalized};
}

Candidate State::candidate_of(const Entry& e) noexcept {
  const std::int64_t key = static_cast<std::int64_t>(e.order_hi ^ sign_bit);
  // total_order_key flips the magnitude bits of negative numbers; undo it.
  const std::uint64_t bits = key < 0 ? static_cast<std::uint64_t>(key) ^ 0x7FFFFFFFFFFFFFFFull
                                     : static_cast<std::uint64_t>(key);
  return {std::bit_cast<double>(bits), e.normalized, e.removed_version, e.kept_version,
          static_cast<std::uint32_t>(e.order_lo >> 32), static_cast<std::uint32_t>(e.order_lo)};
}

// Entries compare as the candidates do: error, removed, kept, then the versions and the
// normalized error.
bool State::before(const Entry& a, const Entry& b) noexcept {
  if (a.order_hi != b.order_hi) return a.order_hi < b.order_hi;
  if (a.order_lo != b.order_lo) return a.order_lo < b.order_lo;
  if (a.removed_version != b.removed_version) return a.removed_version < b.removed_version;
  if (a.kept_version != b.kept_version) return a.kept_version < b.kept_version;
  return orvalinth::total_order_key(a.normalized) < orvalinth::total_order_key(b.normalized);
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

State::Entry State::heap_pop() {
  const Entry top = heap_.front();
  heap_.front() = heap_.back();
  heap_.pop_back();
  if (!heap_.empty()) heap_sift_down(0);
  return top;
}

Vec3 State::face_normal_of(const std::vector<Vec3>& positions, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return (positions[b] - positions[a]).cross(positions[c] - positions[a]);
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

State::State(const Mesh& mesh, const std::vector<bool>& locked) : positions_(mesh.positions) {
  const std::size_t n = positions_.size();
  for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
    const std::uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
    if (a >= n || b >= n || c >= n || a == b || b == c || a == c) continue;
    if (face_normal_of(positions_, a, b, c).length_squared() <= 0) continue;
    faces_.push_back({a, b, c});
  }
  face_alive_.assign(faces_.size(), 1);
  live_ = faces_.size();

  vertex_faces_.build(faces_, n);
  parent_.resize(n);
  for (std::uint32_t v = 0; v < n; ++v) parent_[v] = v;
  version_.assign(n, 0);
  quadrics_.assign(n, Quadric{});
  locked_.assign(n, 0);
  for (std::size_t v = 0; v < n && v < locked.size(); ++v) locked_[v] = locked[v] ? 1 : 0;

  // A face's unit normal and area, absent when the normal has no length.
  struct Plane {
    Vec3 u;
    double area = 0;
  };
  const auto plane_of = [&](const std::array<std::uint32_t, 3>& f) -> std::optional<Plane> {
    const Vec3 nrm = face_normal_of(positions_, f[0], f[1], f[2]);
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
    const double d = -u.dot(positions_[f[0]]);
    for (const std::uint32_t v : f) add_plane(quadrics_[v], u, d, area);
  }

  // The number of faces using the undirected edge (u, v), seen from u's face list.
  auto uses = [&](std::uint32_t u, std::uint32_t v) {
    std::uint32_t count = 0;
    for (auto g = vertex_faces_.begin(u); g != vertex_faces_.end(u); ++g) count += has_corner(faces_[*g], v) ? 1 : 0;
    return count;
  };
  // Boundary planes: through each edge of one face, perpendicular to that face.
  for (const auto& f : faces_) {
    const auto plane = plane_of(f);
    if (!plane) continue;
    const Vec3 u = plane->u;
    const double area = plane->area;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t i = f[k], j = f[(k + 1) % 3];
      if (uses(i, j) != 1) continue;
      Vec3 kv = u.cross(positions_[j] - positions_[i]);
      const double k2 = kv.length_squared();
      if (k2 == 0) continue;
      kv = kv / std::sqrt(k2);
      const double d = -kv.dot(positions_[i]);
      add_plane(quadrics_[i], kv, d, boundary_weight * area);
      add_plane(quadrics_[j], kv, d, boundary_weight * area);
    }
  }

  // One candidate per undirected edge, in the direction of the first face that has it.
  // Room for the pushes of a whole run, so that the heap is not copied as it grows (untouched
  // capacity costs no memory).
  heap_.reserve(faces_.size() * 5 + 16);
  bulk_ = true;
  for (std::uint32_t fi = 0; fi < faces_.size(); ++fi) {
    const auto& f = faces_[fi];
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = f[k], b = f[(k + 1) % 3];
      bool seen = false;
      for (auto g = vertex_faces_.begin(a); g != vertex_faces_.end(a); ++g) {
        if (*g >= fi) break;
        if (has_corner(faces_[*g], b)) {
          seen = true;
          break;
        }
      }
      if (!seen) push(a, b);
    }
  }
  // The initial candidates went in unordered; order them in one linear pass.
  bulk_ = false;
  for (std::size_t i = heap_.size() / 4 + 1; i-- > 0;) {
    if (i < heap_.size()) heap_sift_down(i);
  }
}

void State::FaceLists::build(const std::vector<std::array<std::uint32_t, 3>>& faces, std::size_t vertex_count) {
  size_.assign(vertex_count, 0);
  for (const auto& f : faces) {
    for (const std::uint32_t v : f) ++size_[v];
  }
  capacity_ = size_;
  start_.resize(vertex_count);
  std::uint64_t at = 0;
  for (std::size_t v = 0; v < vertex_count; ++v) {
    start_[v] = at;
    at += size_[v];
  }
  pool_.reserve(at + at / 2);
  pool_.resize(at);
  std::fill(size_.begin(), size_.end(), 0);
  for (std::uint32_t i = 0; i < faces.size(); ++i) {
    for (const std::uint32_t v : faces[i]) pool_[start_[v] + size_[v]++] = i;
  }
}

void State::FaceLists::append(std::uint32_t v, const std::vector<std::uint32_t>& items) {
  const std::uint32_t needed = size_[v] + static_cast<std::uint32_t>(items.size());
  if (needed > capacity_[v]) {
    const std::uint64_t moved_to = pool_.size();
    const std::uint32_t capacity = std::max<std::uint32_t>(8, needed * 2);
    pool_.resize(pool_.size() + capacity);
    std::copy(pool_.begin() + static_cast<std::ptrdiff_t>(start_[v]),
              pool_.begin() + static_cast<std::ptrdiff_t>(start_[v] + size_[v]),
              pool_.begin() + static_cast<std::ptrdiff_t>(moved_to));
    start_[v] = moved_to;
    capacity_[v] = capacity;
  }
  std::copy(items.begin(), items.end(), pool_.begin() + static_cast<std::ptrdiff_t>(start_[v] + size_[v]));
  size_[v] = needed;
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

void State::push(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t ra = root(a), rb = root(b);
  if (ra == rb) return;
  const Quadric& qa = quadrics_[ra];
  const Quadric& qb = quadrics_[rb];
  Quadric q;
  for (int i = 0; i < 10; ++i) q[i] = qa[i] + qb[i];
  double ea = error_at(q, positions_[ra]);
  double eb = error_at(q, positions_[rb]);
  if (!(ea > 0)) ea = 0;
  if (!(eb > 0)) eb = 0;
  std::uint32_t removed = 0, kept = 0;
  double error = 0;
  const bool la = locked_[ra] != 0, lb = locked_[rb] != 0;
  if (la && lb) return;
  if (!la && !lb) {
    if (ea >= eb) {
      removed = ra, kept = rb, error = eb;
    } else {
      removed = rb, kept = ra, error = ea;
    }
  } else if (lb) {
    removed = ra, kept = rb, error = eb;
  } else {
    removed = rb, kept = ra, error = ea;
  }
  const double weight = qa[10] + qb[10];
  const double normalized = weight > 0 ? error / weight : 0.0;
  const Entry e = entry_of(Candidate{error, normalized, version_[removed], version_[kept], removed, kept});
  if (bulk_) {
    heap_.push_back(e);
  } else {
    heap_push(e);
  }
}

bool State::is_stale(const Candidate& c) const noexcept {
  return version_[c.removed] != c.removed_version || version_[c.kept] != c.kept_version ||
         parent_[c.removed] != c.removed || parent_[c.kept] != c.kept;
}

void State::compact(std::uint32_t v) {
  std::uint32_t* first = vertex_faces_.begin(v);
  std::uint32_t* last = std::remove_if(first, vertex_faces_.end(v), [&](std::uint32_t f) { return face_alive_[f] == 0; });
  vertex_faces_.set_size(v, static_cast<std::uint32_t>(last - first));
}

void State::run(std::uint64_t target) {
  if (!(target < live_)) return;
  while (live_ > target && !heap_.empty()) {
    const Candidate c = candidate_of(heap_pop());
    if (is_stale(c)) {
      ++stale_pops_;
      if (stale_purge_factor * stale_pops_ >= heap_.size()) {
        heap_.erase(std::remove_if(heap_.begin(), heap_.end(),
                                   [&](const Entry& x) { return is_stale(candidate_of(x)); }),
                    heap_.end());
        for (std::size_t i = heap_.size() / 4 + 1; i-- > 0;) {
          if (i < heap_.size()) heap_sift_down(i);
        }
        stale_pops_ = 0;
      }
      continue;
    }
    const std::uint32_t removed = c.removed, kept = c.kept;
    compact(removed);
    bool flips = false;
    for (auto it = vertex_faces_.begin(removed); it != vertex_faces_.end(removed); ++it) {
      const std::uint32_t fi = *it;
      const auto& f = faces_[fi];
      if (has_corner(f, kept)) continue;
      const Vec3 before = face_normal_of(positions_, f[0], f[1], f[2]);
      const std::uint32_t a = f[0] == removed ? kept : f[0];
      const std::uint32_t b = f[1] == removed ? kept : f[1];
      const std::uint32_t d = f[2] == removed ? kept : f[2];
      const Vec3 after = face_normal_of(positions_, a, b, d);
      if (before.dot(after) <= 0) {
        flips = true;
        break;
      }
    }
    if (flips) continue;

    if (c.normalized > error_) error_ = c.normalized;
    scratch_.clear();
    for (auto it = vertex_faces_.begin(removed); it != vertex_faces_.end(removed); ++it) {
      const std::uint32_t fi = *it;
      auto& f = faces_[fi];
      if (has_corner(f, kept)) {
        face_alive_[fi] = 0;
        --live_;
      } else {
        for (auto& corner : f) {
          if (corner == removed) corner = kept;
        }
        scratch_.push_back(fi);
      }
    }
    Quadric& qk = quadrics_[kept];
    const Quadric& qr = quadrics_[removed];
    for (int i = 0; i < 11; ++i) qk[i] += qr[i];
    parent_[removed] = kept;
    ++version_[removed];
    ++version_[kept];
    vertex_faces_.clear(removed);
    vertex_faces_.append(kept, scratch_);
    compact(kept);

    scratch_.clear();
    for (auto it = vertex_faces_.begin(kept); it != vertex_faces_.end(kept); ++it) {
      for (const std::uint32_t v : faces_[*it]) {
        if (v != kept) scratch_.push_back(v);
      }
    }
    std::sort(scratch_.begin(), scratch_.end());
    scratch_.erase(std::unique(scratch_.begin(), scratch_.end()), scratch_.end());
    for (const std::uint32_t v : scratch_) push(kept, v);
  }
}

std::vector<std::uint32_t> State::indices() {
  std::vector<std::uint32_t> out;
  out.reserve(live_ * 3);
  for (std::size_t fi = 0; fi < faces_.size(); ++fi) {
    if (face_alive_[fi] == 0) continue;
    const std::uint32_t a = root(faces_[fi][0]), b = root(faces_[fi][1]), c = root(faces_[fi][2]);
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
