// The collision fit: surface moments give an oriented box; a closed, consistently wound surface is
// then tested against a sphere, a capsule, a cylinder and a box before falling back to a hull.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <unordered_map>
#include <utility>

#include "orvalinth/collision.hpp"
#include "orvalinth/hash.hpp"
#include "orvalinth/numeric.hpp"

namespace orvalinth::collision {

namespace {

using Matrix = std::array<std::array<double, 3>, 3>;
constexpr double pi = std::numbers::pi;

double component(const Vec3& v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

bool finite(const Matrix& m) {
  for (const auto& row : m) {
    for (double x : row) {
      if (!std::isfinite(x)) return false;
    }
  }
  return true;
}

// Principal axes of a symmetric matrix by at most 16 single Jacobi rotations: (eigenvalues,
// eigenvector columns).
std::pair<std::array<double, 3>, Matrix> principal_axes(Matrix c) {
  Matrix v{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  for (int step = 0; step < 16; ++step) {
    int p = 0, q = 1;
    double largest = std::abs(c[0][1]);
    if (std::abs(c[0][2]) > largest) p = 0, q = 2, largest = std::abs(c[0][2]);
    if (std::abs(c[1][2]) > largest) p = 1, q = 2, largest = std::abs(c[1][2]);
    if (largest < 1e-14) break;
    const double theta = (c[q][q] - c[p][p]) / (2 * c[p][q]);
    const double sign = std::signbit(theta) ? -1.0 : 1.0;
    const double t = sign / (std::abs(theta) + std::sqrt(theta * theta + 1));
    const double cs = 1 / std::sqrt(t * t + 1);
    const double sn = t * cs;
    auto rotate_columns = [&](Matrix& m) {
      for (int k = 0; k < 3; ++k) {
        const double mp = m[k][p], mq = m[k][q];
        m[k][p] = cs * mp - sn * mq;
        m[k][q] = sn * mp + cs * mq;
      }
    };
    rotate_columns(c);
    for (int k = 0; k < 3; ++k) {
      const double rp = c[p][k], rq = c[q][k];
      c[p][k] = cs * rp - sn * rq;
      c[q][k] = sn * rp + cs * rq;
    }
    rotate_columns(v);
  }
  return {{c[0][0], c[1][1], c[2][2]}, v};
}

using Cell = std::array<std::int64_t, 3>;

constexpr std::uint32_t no_point = std::numeric_limits<std::uint32_t>::max();

// The grid cell of a point for cells `size` wide, each index saturated at the int64 range.
Cell cell_of(const Vec3& p, double size) {
  return Cell{saturating_cast<std::int64_t>(std::floor(p.x / size)),
              saturating_cast<std::int64_t>(std::floor(p.y / size)),
              saturating_cast<std::int64_t>(std::floor(p.z / size))};
}

// Coarse cell -> a point id, in one flat array probed linearly (a seeded hash, so crafted
// coordinates cannot pile onto one probe run). A slot holds the id and a tag of the cell's hash;
// the cell itself is the cell of the stored point. A bit per hash value, eight per slot, answers
// most questions for empty cells without touching the slots. Sized for `expected` ids at half
// load.
class CellTable {
 public:
  CellTable(std::size_t expected, const std::vector<Vec3>& points, double size) : points_(points), size_(size) {
    std::size_t capacity = 16;
    while (capacity < 2 * expected) capacity <<= 1;
    slots_.resize(capacity);
    mask_ = capacity - 1;
    seen_.resize(capacity / 8);  // 64 bits a word: eight bits per slot
    seen_mask_ = capacity * 8 - 1;
  }

  // The id stored for the cell, or no_point.
  std::uint32_t find(const Cell& cell) const {
    const std::uint64_t h = hash_(cell);
    if (!seen(h)) return no_point;
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.id == no_point || (s.tag == tag && cell_of(points_[s.id], size_) == cell)) return s.id;
    }
  }

  // Stores `id` for the cell of its point and returns the id the cell held before (no_point for
  // a new cell).
  std::uint32_t exchange(std::uint32_t id) {
    const Cell cell = cell_of(points_[id], size_);
    const std::uint64_t h = hash_(cell);
    const std::uint64_t bit = (h >> 24) & seen_mask_;
    seen_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.id == no_point) {
        s = {id, tag};
        return no_point;
      }
      if (s.tag == tag && cell_of(points_[s.id], size_) == cell) return std::exchange(s.id, id);
    }
  }

 private:
  struct Slot {
    std::uint32_t id = no_point;
    std::uint32_t tag = 0;
  };

  bool seen(std::uint64_t h) const {
    const std::uint64_t bit = (h >> 24) & seen_mask_;
    return (seen_[bit >> 6] >> (bit & 63)) & 1;
  }

  const std::vector<Vec3>& points_;
  double size_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<std::uint64_t> seen_;
  std::uint64_t seen_mask_ = 0;
  orvalinth::WordsHash hash_;
};

// Welded ids of every position: a position within w of an earlier welded point takes its id. Of
// several such points the one found first wins, searching the 27 grid cells (w wide) around the
// position's cell with the z offset outermost, then y, then x, and within a cell by insertion
// order. The search runs on a coarser grid (4 w cells, one or a few per position) and ranks the
// candidates by that order, which gives the same ids with far fewer table lookups.
std::vector<std::uint32_t> weld_ids(const std::vector<Vec3>& positions) {
  Vec3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::infinity()};
  Vec3 hi = -lo;
  for (const Vec3& p : positions) {
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  const double w = 1e-6 * std::fmax((hi - lo).length(), 1e-9);
  const double coarse = 4 * w;
  auto coarse_of = [&](double v) { return saturating_cast<std::int64_t>(std::floor(v / coarse)); };
  // Coarse cell -> its most recent welded point; `chain` links each point to the previous one of
  // its cell (candidates are ranked, so their order in a cell does not matter).
  constexpr std::uint32_t none = no_point;
  std::vector<std::uint32_t> chain;
  std::vector<Vec3> welded;
  chain.reserve(positions.size());
  welded.reserve(positions.size());
  CellTable cells(positions.size(), welded, coarse);
  std::vector<std::uint32_t> ids;
  ids.reserve(positions.size());
  for (const Vec3& p : positions) {
    const Cell home = cell_of(p, w);
    std::optional<std::uint32_t> found;
    std::array<std::int64_t, 4> rank{};  // (dz, dy, dx, id) of the best candidate
    const std::int64_t x0 = coarse_of(p.x - w), x1 = coarse_of(p.x + w);
    const std::int64_t y0 = coarse_of(p.y - w), y1 = coarse_of(p.y + w);
    const std::int64_t z0 = coarse_of(p.z - w), z1 = coarse_of(p.z + w);
    // p - w and p + w fall in the same or neighbouring coarse cells (4 w wide); saturated or
    // non-finite indices, where that fails, find no candidates.
    const bool searchable = std::isfinite(w) && x1 >= x0 && x1 - x0 <= 1 && y1 >= y0 && y1 - y0 <= 1 && z1 >= z0 &&
                            z1 - z0 <= 1;
    // Counted steps: a cell index at the saturated end must not be stepped past.
    for (std::int64_t sz = 0; searchable && sz <= z1 - z0; ++sz) {
      for (std::int64_t sy = 0; sy <= y1 - y0; ++sy) {
        for (std::int64_t sx = 0; sx <= x1 - x0; ++sx) {
          for (std::uint32_t id = cells.find(Cell{x0 + sx, y0 + sy, z0 + sz}); id != none; id = chain[id]) {
            if (!(welded[id].distance(p) <= w)) continue;
            const Cell c = cell_of(welded[id], w);
            // Offsets of the candidate's cell; one past the saturated range cannot be searched.
            std::int64_t dx = 0, dy = 0, dz = 0;
            if (__builtin_sub_overflow(c[0], home[0], &dx) || __builtin_sub_overflow(c[1], home[1], &dy) ||
                __builtin_sub_overflow(c[2], home[2], &dz) || dx < -1 || dx > 1 || dy < -1 || dy > 1 || dz < -1 ||
                dz > 1) {
              continue;
            }
            const std::array<std::int64_t, 4> r{dz, dy, dx, id};
            if (!found || r < rank) found = id, rank = r;
          }
        }
      }
    }
    if (!found) {
      found = static_cast<std::uint32_t>(welded.size());
      welded.push_back(p);
      chain.push_back(cells.exchange(*found));
    }
    ids.push_back(*found);
  }
  return ids;
}

// Whether every edge of the welded triangles is used as often in one direction as in the other.
// Edges are grouped by their smaller welded id (a counting sort), so each balance is summed over
// a short list instead of in a hash table.
bool closed_surface(const mesh::Mesh& mesh, std::uint64_t triangles) {
  const std::vector<std::uint32_t> ids = weld_ids(mesh.positions);
  std::uint32_t welded = 0;
  for (std::uint32_t id : ids) welded = std::max(welded, id + 1);
  struct Use {
    std::uint32_t other;  // the larger id
    std::int32_t sign;    // +1 when the edge runs from the smaller id
  };
  std::vector<std::uint64_t> first(std::size_t{welded} + 1, 0);
  auto each_edge = [&](auto&& visit) {
    for (std::uint64_t t = 0; t < triangles; ++t) {
      const std::uint32_t u[3] = {ids[mesh.indices[3 * t]], ids[mesh.indices[3 * t + 1]],
                                  ids[mesh.indices[3 * t + 2]]};
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t a = u[k], b = u[(k + 1) % 3];
        if (a != b) visit(std::min(a, b), Use{std::max(a, b), a < b ? 1 : -1});
      }
    }
  };
  each_edge([&](std::uint32_t low, const Use&) { ++first[low + 1]; });
  for (std::size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
  std::vector<Use> uses(first.back());
  std::vector<std::uint64_t> fill(first.begin(), first.end() - 1);
  each_edge([&](std::uint32_t low, const Use& use) { uses[fill[low]++] = use; });
  std::vector<std::pair<std::uint32_t, std::int64_t>> balance;
  for (std::uint32_t v = 0; v < welded; ++v) {
    balance.clear();
    for (std::uint64_t i = first[v]; i < first[v + 1]; ++i) {
      const Use& use = uses[i];
      auto it = std::find_if(balance.begin(), balance.end(), [&](const auto& b) { return b.first == use.other; });
      if (it == balance.end()) {
        balance.emplace_back(use.other, use.sign);
      } else {
        it->second += use.sign;
      }
    }
    for (const auto& b : balance) {
      if (b.second != 0) return false;
    }
  }
  return true;
}

}  // namespace

Collision fit(const mesh::Mesh& mesh, std::uint32_t hull_triangle_limit) {
  const std::uint32_t limit = hull_triangle_limit == 0 ? default_hull_triangle_limit : hull_triangle_limit;
  const std::uint64_t triangles = mesh.indices.size() / 3;
  Collision out;

  // Surface moments.
  double area_sum = 0;
  Vec3 first{0, 0, 0};
  Matrix second{};
  for (std::uint64_t t = 0; t < triangles; ++t) {
    const auto [a, b, c] = mesh.triangle(t);
    const double area = 0.5 * (b - a).cross(c - a).length();
    if (!(area > 0) || !std::isfinite(area)) continue;
    const Vec3 s = a + b + c;
    area_sum += area;
    first = first + s * (area / 3);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        second[i][j] += area / 12 *
                        (component(a, i) * component(a, j) + component(b, i) * component(b, j) +
                         component(c, i) * component(c, j) + component(s, i) * component(s, j));
      }
    }
  }
  if (!(area_sum > 0) || !std::isfinite(area_sum)) return out;

  const Vec3 m = first / area_sum;
  Matrix cov{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) cov[i][j] = second[i][j] / area_sum - component(m, i) * component(m, j);
  }
  // Moments that overflowed leave no axes to order.
  if (!finite(cov)) return out;

  const auto [eigen, vectors] = principal_axes(cov);
  std::array<int, 3> order{0, 1, 2};
  std::stable_sort(order.begin(), order.end(), [&eigen = eigen](int x, int y) { return eigen[x] > eigen[y]; });
  std::array<Vec3, 3> axes;
  for (int k = 0; k < 3; ++k) {
    const int col = order[k];
    const Vec3 v{vectors[0][col], vectors[1][col], vectors[2][col]};
    const double length = v.length();
    axes[k] = length > 1e-30 ? v / length : Vec3{0, 0, 1};
  }
  if (axes[0].dot(axes[1].cross(axes[2])) < 0) axes[2] = -axes[2];

  // Oriented box.
  std::array<double, 3> lo, hi;
  lo.fill(std::numeric_limits<double>::max());
  hi.fill(-std::numeric_limits<double>::max());
  for (const Vec3& p : mesh.positions) {
    for (int k = 0; k < 3; ++k) {
      const double d = p.dot(axes[k]);
      if (std::isnan(d)) continue;
      lo[k] = std::min(lo[k], d);
      hi[k] = std::max(hi[k], d);
    }
  }
  std::array<double, 3> h;
  Vec3 centre{0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    h[k] = (hi[k] - lo[k]) / 2;
    centre = centre + axes[k] * ((lo[k] + hi[k]) / 2);
  }
  for (int k = 0; k < 3; ++k) {
    out.frame[4 * k] = axes[k].x;
    out.frame[4 * k + 1] = axes[k].y;
    out.frame[4 * k + 2] = axes[k].z;
    out.frame[4 * k + 3] = 0;
  }
  out.frame[12] = centre.x;
  out.frame[13] = centre.y;
  out.frame[14] = centre.z;
  out.frame[15] = 1;
  out.half_extents = h;
  const double vol = 8 * h[0] * h[1] * h[2];
  if (!(vol > 0) || mesh.indices.size() < 3) return out;
  if (!closed_surface(mesh, triangles)) return out;

  // Shape measures in box coordinates.
  const double fill = std::abs(mesh.signed_volume()) / vol;
  const double edges = 2 * (h[0] + h[1] + h[2]);
  const double tol = 0.02 * edges;
  const double scale = std::max(edges, 1e-30);
  std::vector<std::array<double, 3>> local;
  local.reserve(mesh.positions.size());
  for (const Vec3& p : mesh.positions) {
    const Vec3 d = p - centre;
    local.push_back({d.dot(axes[0]), d.dot(axes[1]), d.dot(axes[2])});
  }
  auto accept = [&](CollisionKind kind, double dev) {
    out.kind = kind;
    out.error = dev / scale;
    return out;
  };

  if (std::abs(fill - pi / 6) <= 0.09) {
    double r = 0;
    for (const auto& q : local) r += std::hypot(q[0], q[1], q[2]);
    r /= static_cast<double>(local.size());
    double dev = 0;
    for (const auto& q : local) dev = std::max(dev, std::abs(std::hypot(q[0], q[1], q[2]) - r));
    if (dev <= tol) {
      out.radius = r;
      return accept(CollisionKind::sphere, dev);
    }
  }

  int a = -1;
  if (std::abs(h[1] - h[2]) <= tol) {
    a = 0;
  } else if (std::abs(h[2] - h[0]) <= tol) {
    a = 1;
  } else if (std::abs(h[0] - h[1]) <= tol) {
    a = 2;
  }
  const int o1 = (a + 1) % 3, o2 = (a + 2) % 3;
  const double r = a >= 0 ? (h[o1] + h[o2]) / 2 : 0;

  if (a >= 0) {
    const double length = 2 * (h[a] - r);
    if (length > tol) {
      double dev = 0;
      for (const auto& q : local) {
        const double t = std::clamp(q[a], -length / 2, length / 2);
        const double distance = std::sqrt((q[a] - t) * (q[a] - t) + q[o1] * q[o1] + q[o2] * q[o2]);
        dev = std::max(dev, std::abs(distance - r));
      }
      const double expected = (pi * r * r * length + 4 * pi / 3 * r * r * r) / vol;
      if (std::abs(fill - expected) <= 0.09 && dev <= tol) {
        out.radius = r;
        out.length = length;
        out.axis = static_cast<std::uint32_t>(a);
        return accept(CollisionKind::capsule, dev);
      }
    }
  }

  if (std::abs(fill - pi / 4) <= 0.09 && a >= 0) {
    double dev = 0;
    for (const auto& q : local) {
      const double dr = std::hypot(q[o1], q[o2]) - r;
      const double da = std::abs(q[a]) - h[a];
      dev = std::max(dev, std::abs(da) > tol ? std::max(std::abs(dr), da) : std::max(dr, da));
    }
    if (dev <= tol) {
      out.radius = r;
      out.length = 2 * h[a];
      out.axis = static_cast<std::uint32_t>(a);
      return accept(CollisionKind::cylinder, dev);
    }
  }

  if (std::abs(fill - 1) <= 0.09) {
    double dev = 0;
    for (const auto& q : local) {
      double outside = -std::numeric_limits<double>::infinity();
      double inside = std::numeric_limits<double>::infinity();
      for (int k = 0; k < 3; ++k) {
        outside = std::max(outside, std::abs(q[k]) - h[k]);
        inside = std::min(inside, h[k] - std::abs(q[k]));
      }
      dev = std::max(dev, std::max(outside, inside));
    }
    if (dev <= tol) return accept(CollisionKind::box, dev);
  }

  hull::Hull shape = hull::of(mesh.positions, limit);
  if (shape.indices.empty()) return out;
  out.hull_points = std::move(shape.points);
  out.hull_indices = std::move(shape.indices);
  out.error = shape.protrusion;
  out.kind = CollisionKind::hull;
  return out;
}

}  // namespace orvalinth::collision
