// Crease and pole splits, collapsed triangles and fins.

#include "orvalinth_brep/fill_pole.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "orvalinth/threads.hpp"
#include "orvalinth_brep/fill_keys.hpp"

namespace orvalinth_brep::pole {

using orvalinth::math::Vec3;

namespace {

// Appends a copy of vertex j (position, and uv and colour when they were one per position at
// the start) with the given normal; returns its index.
std::uint32_t copy_vertex(Mesh& mesh, std::uint32_t j, const Vec3& normal, bool uvs, bool colours) {
  const auto index = static_cast<std::uint32_t>(mesh.positions.size());
  mesh.positions.push_back(mesh.positions[j]);
  mesh.normals.push_back(normal);
  if (uvs) mesh.uvs.push_back(mesh.uvs[j]);
  if (colours) mesh.colours.push_back(mesh.colours[j]);
  return index;
}

Vec3 unit_or(const Vec3& sum, const Vec3& fallback) {
  const double l = sum.length();
  return l > 1e-30 ? sum / l : fallback;
}

using Bits = fill::PointBits;
using fill::bits_of;

// The corners (positions in the index list) of every vertex below n, in index-list order: one
// flat list, vertex j's run from start[j] to start[j + 1].
struct CornersByVertex {
  // start[j] moves from where vertex j's run begins to where it ends as the corners are placed,
  // which is where run j + 1 begins: counts go two places on, so that no copy of the starts is
  // needed.
  std::vector<std::uint32_t> start;
  std::unique_ptr<std::uint32_t[]> corners;

  CornersByVertex(const std::vector<std::uint32_t>& indices, std::size_t count, std::size_t n) : start(n + 2, 0) {
    for (std::size_t c = 0; c < count; ++c)
      if (indices[c] < n) ++start[indices[c] + 2];
    for (std::size_t j = 0; j < n; ++j) start[j + 2] += start[j + 1];
    corners = std::make_unique_for_overwrite<std::uint32_t[]>(start[n + 1]);
    for (std::uint32_t c = 0; c < count; ++c)
      if (indices[c] < n) corners[start[indices[c] + 1]++] = c;
  }
  std::span<const std::uint32_t> of(std::size_t j) const {
    return {corners.get() + start[j], corners.get() + start[j + 1]};
  }
};

constexpr double cos_40_degrees = 0.766044443118978;
// Corner normals closer than 20 degrees to a group's first normal join that group.
constexpr double crease_cosine = 0.9396926207859084;

// Whether no two of the normals have a dot product at or below 0 (NaN products ignored). Normals
// within 40 degrees of their mean direction settle it at once (any two are within 80 degrees, a
// dot product of at least 0.17 of their lengths' product); others are compared pair by pair, up to
// the first pair that turns away.
bool no_pair_turns_away(const std::vector<Vec3>& normals) {
  Vec3 sum{};
  for (const Vec3& g : normals) sum += g;
  const double length = sum.length();
  if (length > 0 && std::isfinite(length)) {
    const Vec3 axis = sum * (1.0 / length);
    const bool close = std::all_of(normals.begin(), normals.end(), [&](const Vec3& g) {
      const double l = g.length();
      return l > 1e-150 && l < 1e150 && g.dot(axis) > cos_40_degrees * l;
    });
    if (close) return true;
  }
  for (std::size_t i = 0; i < normals.size(); ++i)
    for (std::size_t j = i + 1; j < normals.size(); ++j)
      if (normals[i].dot(normals[j]) <= 0) return false;
  return true;
}

}  // namespace

std::uint64_t split_creases(Mesh& mesh, const Mesh& unwelded) {
  if (unwelded.normals.size() != unwelded.positions.size()) return 0;
  return split_creases(mesh, unwelded.indices, unwelded.normals);
}

std::uint64_t split_creases(Mesh& mesh, std::span<const std::uint32_t> unwelded_indices,
                            std::span<const Vec3> unwelded_normals) {
  const std::size_t n = mesh.positions.size();
  if (n == 0 || mesh.normals.size() != n || mesh.indices.size() != unwelded_indices.size()) return 0;
  const bool uvs = mesh.uvs.size() == n, colours = mesh.colours.size() == n;
  const std::size_t corners = mesh.indices.size() / 3 * 3;
  // Most pieces have no crease at all: every corner's normal passes the test below against its
  // vertex's first one. That is told in one pass over the corners, by the first corner's normal
  // per vertex, before any corner lists are made.
  {
    constexpr std::uint32_t none = ~std::uint32_t{0};
    std::vector<std::uint32_t> first(n, none);
    bool any = false;
    for (std::size_t c = 0; c < corners && !any; ++c) {
      const std::uint32_t j = mesh.indices[c], w = unwelded_indices[c];
      if (j >= n || w >= unwelded_normals.size()) continue;
      if (first[j] == none)
        first[j] = w;
      else
        any = !(unwelded_normals[first[j]].dot(unwelded_normals[w]) >= crease_cosine);
    }
    if (!any) return 0;
  }
  // Corners per vertex, in triangle order.
  const CornersByVertex by_vertex(mesh.indices, corners, n);

  std::uint64_t split = 0;
  struct Group {
    Vec3 first, sum;
  };
  std::vector<Group> groups;
  constexpr std::uint32_t no_group = ~std::uint32_t{0};
  std::vector<std::uint32_t> group_of;  // per corner of the vertex at hand
  for (std::uint32_t j = 0; j < n; ++j) {
    const auto of = by_vertex.of(j);
    if (of.size() < 2) continue;
    // Most vertices lie on no crease: every corner's normal joins the first one's group, which
    // the grouping below would then leave alone. Told first without the sums.
    {
      const Vec3* first = nullptr;
      bool one_group = true;
      for (std::size_t i = 0; i < of.size() && one_group; ++i) {
        const std::uint32_t w = unwelded_indices[of[i]];
        if (w >= unwelded_normals.size()) continue;
        if (first == nullptr)
          first = &unwelded_normals[w];
        else
          one_group = first->dot(unwelded_normals[w]) >= crease_cosine;
      }
      if (one_group) continue;
    }
    groups.clear();
    group_of.assign(of.size(), no_group);
    for (std::size_t i = 0; i < of.size(); ++i) {
      const std::uint32_t w = unwelded_indices[of[i]];
      if (w >= unwelded_normals.size()) continue;
      const Vec3 nn = unwelded_normals[w];
      auto g = std::find_if(groups.begin(), groups.end(),
                            [&](const Group& gr) { return gr.first.dot(nn) >= crease_cosine; });
      if (g == groups.end()) {
        groups.push_back({nn, {}});
        g = groups.end() - 1;
      }
      g->sum += nn;
      group_of[i] = static_cast<std::uint32_t>(g - groups.begin());
    }
    if (groups.size() < 2) continue;
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
      const Vec3 normal = unit_or(groups[gi].sum, mesh.normals[j]);
      std::uint32_t v = j;
      if (gi == 0)
        mesh.normals[j] = normal;
      else
        v = copy_vertex(mesh, j, normal, uvs, colours);
      for (std::size_t i = 0; i < of.size(); ++i)
        if (group_of[i] == gi) mesh.indices[of[i]] = v;
    }
    ++split;
  }
  return split;
}

void remove_collapsed_triangles(Mesh& mesh, std::uint64_t first_new) {
  const auto same = [&](std::uint32_t a, std::uint32_t b) {
    if (a == b) return true;
    if (a < first_new && b < first_new) return false;
    if (a >= mesh.positions.size() || b >= mesh.positions.size()) return false;
    return mesh.positions[a] == mesh.positions[b];
  };
  // Compacted in place: a kept triangle only moves to an earlier place.
  std::size_t kept = 0;
  for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    const std::uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
    if (same(a, b) || same(b, c) || same(c, a)) continue;
    mesh.indices[kept] = a;
    mesh.indices[kept + 1] = b;
    mesh.indices[kept + 2] = c;
    kept += 3;
  }
  mesh.indices.resize(kept);
}

std::uint64_t split_poles(Mesh& mesh) {
  const std::size_t n = mesh.positions.size();
  if (n == 0 || mesh.normals.size() != n || mesh.indices.size() % 3 != 0) return 0;
  const bool uvs = mesh.uvs.size() == n, colours = mesh.colours.size() == n;
  std::vector<std::uint32_t> tris;

  std::uint64_t split = 0;
  std::vector<Vec3> gathered;
  // Per vertex, what the 40-degree test sets a normal's dot product with the axis against: cos 40
  // degrees times its length, or infinity when the length is out of range (the test then fails,
  // as it does for a NaN length). Worked out once per vertex rather than once per visit, and kept
  // up as normals are rewritten and vertices copied.
  const auto bound_of = [](const Vec3& g) {
    const double l = g.length();
    return l > 1e-150 && l < 1e150 ? cos_40_degrees * l : INFINITY;
  };
  std::vector<double> bound(n);
  for (std::size_t j = 0; j < n; ++j) bound[j] = bound_of(mesh.normals[j]);
  // Most pieces have no pole: every vertex of more than two corners passes the first test below
  // (the other corners' normals all within 40 degrees of its own). That is told in one pass over
  // the triangles, with the same comparisons, before any corner lists are made.
  {
    const std::size_t corners = mesh.indices.size();
    const std::uint32_t* const indices = mesh.indices.data();
    const Vec3* const normals = mesh.normals.data();
    std::vector<std::uint32_t> count(n, 0);
    for (std::size_t c = 0; c < corners; ++c)
      if (indices[c] < n) ++count[indices[c]];
    std::vector<double> own_length(n);
    for (std::size_t j = 0; j < n; ++j)
      if (count[j] > 2) own_length[j] = normals[j].length();
    constexpr std::uint32_t after[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    bool any = false;
    for (std::size_t first = 0; first < corners && !any; first += 3)
      for (std::uint32_t k = 0; k < 3; ++k) {
        const std::uint32_t b = indices[first + k];
        if (b >= n || count[b] <= 2) continue;
        if (!std::isfinite(bound[b])) any = true;
        for (const std::uint32_t m : after[k]) {
          const std::uint32_t c = indices[first + m];
          if (c != b && c < n && !(normals[c].dot(normals[b]) > bound[c] * own_length[b])) any = true;
        }
      }
    if (!any) return 0;
  }
  // The triangles of every vertex, once per corner naming it, in triangle order.
  const CornersByVertex by_vertex(mesh.indices, mesh.indices.size() / 3 * 3, n);
  for (std::uint32_t b = 0; b < n; ++b) {
    const auto of = by_vertex.of(b);
    if (of.size() <= 2) continue;
    // Vertices are copied (and the lists may move) only after the tests below settle b.
    const std::uint32_t* const indices = mesh.indices.data();
    const Vec3* const normals = mesh.normals.data();
    const std::size_t normal_count = mesh.normals.size();
    // The normals of the other corners of b's triangles, visited in place: most vertices are
    // settled by their mean direction alone (no_pair_turns_away's first test, the same sums in
    // the same order), and only the others are gathered for it.
    const auto each_other = [&](auto&& visit) {
      for (const std::uint32_t corner : of) {
        const std::uint32_t t = corner / 3;
        for (int k = 0; k < 3; ++k) {
          const std::uint32_t c = mesh.indices[3 * t + k];
          if (c != b && c < mesh.normals.size()) visit(c);
        }
      }
    };
    // Whether holds(c) for every other corner c of b's triangles (as each_other visits them, in
    // any order): a test that neither sums nor gathers, so it stops at the first corner that
    // fails and skips the corner naming b, whose place in its triangle is known. The lists are
    // read through pointers taken once, as nothing is written to the mesh on the way.
    const auto all_others = [&](std::uint32_t own, std::span<const std::uint32_t> corners, auto&& holds) {
      constexpr std::uint32_t after[3][2] = {{1, 2}, {2, 0}, {0, 1}};
      for (const std::uint32_t corner : corners) {
        const std::uint32_t first = corner / 3 * 3;
        for (const std::uint32_t k : after[corner - first]) {
          const std::uint32_t c = indices[first + k];
          if (c != own && c < normal_count && !holds(c)) return false;
        }
      }
      return true;
    };
    // Normals all within 40 degrees of b's own normal are within 80 degrees of each other: no pair
    // of them turns away (their dot products keep a sixth of their lengths' product, far above
    // the rounding), which settles the vertex without the mean direction. Lengths are held within
    // (1e-150, 1e150) by `bound`, so no product here overflows or leaves the normal numbers.
    if (std::isfinite(bound[b])) {
      const Vec3 own = mesh.normals[b];
      const double own_length = own.length();
      if (all_others(b, of, [&](std::uint32_t c) { return normals[c].dot(own) > bound[c] * own_length; })) continue;
    }
    {
      Vec3 sum{};
      bool any = false;
      each_other([&](std::uint32_t c) {
        sum += mesh.normals[c];
        any = true;
      });
      if (!any) continue;
      const double length = sum.length();
      if (length > 0 && std::isfinite(length)) {
        const Vec3 axis = sum * (1.0 / length);
        if (all_others(b, of, [&](std::uint32_t c) { return normals[c].dot(axis) > bound[c]; })) continue;
      }
    }
    tris.clear();
    for (std::uint32_t c : of) tris.push_back(c / 3);
    gathered.clear();
    each_other([&](std::uint32_t c) { gathered.push_back(mesh.normals[c]); });
    if (no_pair_turns_away(gathered)) continue;
    for (std::size_t ti = 0; ti < tris.size(); ++ti) {
      const std::uint32_t t = tris[ti];
      Vec3 sum{};
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t c = mesh.indices[3 * t + k];
        if (c != b && c < mesh.normals.size()) sum += mesh.normals[c];
      }
      const Vec3 normal = unit_or(sum, mesh.normals[b]);
      if (ti == 0) {
        mesh.normals[b] = normal;
        bound[b] = bound_of(normal);
        continue;
      }
      // A triangle listed once per corner naming b is already rewritten on its second listing.
      if (mesh.indices[3 * t] != b && mesh.indices[3 * t + 1] != b && mesh.indices[3 * t + 2] != b) continue;
      const std::uint32_t v = copy_vertex(mesh, b, normal, uvs, colours);
      bound.push_back(bound_of(normal));
      for (int k = 0; k < 3; ++k)
        if (mesh.indices[3 * t + k] == b) mesh.indices[3 * t + k] = v;
    }
    ++split;
  }
  return split;
}

std::vector<std::uint32_t> first_at_same_bits(std::span<const Vec3> positions) {
  const std::size_t n = positions.size();
  std::vector<std::uint32_t> first(n);
  if (n == 0) return first;
  // About one position per bucket: the top bits of a mix of the coordinates' bits.
  const int bucket_bits = std::bit_width(n - 1);
  const std::size_t buckets = std::size_t{1} << bucket_bits;
  // Which bucket a position lands in decides only which positions it is compared with, never
  // the answer: one product per coordinate and one mix of their sum spread them well enough.
  const auto bucket = [&](const Vec3& p) -> std::size_t {
    const Bits b = bits_of(p);
    std::uint64_t h = b.bits[0] * 0x9E3779B97F4A7C15ULL + std::rotl(b.bits[1] * 0xBF58476D1CE4E5B9ULL, 21) +
                      std::rotl(b.bits[2] * 0x94D049BB133111EBULL, 42);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 32;
    return bucket_bits == 0 ? 0 : static_cast<std::size_t>(h >> (64 - bucket_bits));
  };
  // start[k + 1] counts bucket k; after the sum start[k] is where it begins, and moves on to its
  // end as it fills, in index order.
  std::vector<std::uint32_t> start(buckets + 1, 0);
  std::vector<std::uint32_t> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = static_cast<std::uint32_t>(bucket(positions[i]));
    ++start[keys[i] + 1];
  }
  for (std::size_t k = 0; k < buckets; ++k) start[k + 1] += start[k];
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[start[keys[i]]++] = static_cast<std::uint32_t>(i);
  std::vector<std::pair<Bits, std::uint32_t>> sorted;
  std::uint32_t begin = 0;
  for (std::size_t k = 0; k < buckets; ++k) {
    const std::uint32_t end = start[k];
    const std::span<const std::uint32_t> in(order.data() + begin, end - begin);
    begin = end;
    if (in.size() <= 8) {
      // Few: each position against the earlier ones of its bucket (ascending indices).
      for (std::size_t a = 0; a < in.size(); ++a) {
        first[in[a]] = in[a];
        for (std::size_t b = 0; b < a; ++b)
          if (first[in[b]] == in[b] && bits_of(positions[in[b]]) == bits_of(positions[in[a]])) {
            first[in[a]] = in[b];
            break;
          }
      }
      continue;
    }
    sorted.clear();
    for (const std::uint32_t i : in) sorted.push_back({bits_of(positions[i]), i});
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i)
      first[sorted[i].second] =
          i > 0 && sorted[i].first == sorted[i - 1].first ? first[sorted[i - 1].second] : sorted[i].second;
  }
  return first;
}

void remove_fins(Mesh& mesh, std::vector<std::uint32_t>& face_counts) {
  remove_fins(mesh, face_counts, std::span<const std::uint32_t>{});
}

void remove_fins(Mesh& mesh, std::vector<std::uint32_t>& face_counts, std::span<const std::uint32_t> same_bits) {
  const std::size_t n = mesh.positions.size();
  const std::size_t triangles = mesh.indices.size() / 3;
  // Each vertex stands for the first vertex at its position (the same coordinate bits).
  std::vector<std::uint32_t> own;
  if (same_bits.size() != n) {
    own = first_at_same_bits(mesh.positions);
    same_bits = own;
  }
  const std::span<const std::uint32_t> rep = same_bits;
  const auto r = [&](std::uint32_t i) { return i < n ? rep[i] : i; };
  const auto edge = [](std::uint32_t a, std::uint32_t b) {
    return (static_cast<std::uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
  };
  // Every use of an undirected edge (sorted, so that a count is a run), made once a candidate
  // pair turns up.
  std::vector<std::uint64_t> uses;
  const auto count_uses = [&] {
    uses.reserve(3 * triangles);
    for (std::uint32_t t = 0; t < triangles; ++t) {
      const std::array<std::uint32_t, 3> c{r(mesh.indices[3 * t]), r(mesh.indices[3 * t + 1]),
                                           r(mesh.indices[3 * t + 2])};
      for (int k = 0; k < 3; ++k) uses.push_back(edge(c[k], c[(k + 1) % 3]));
    }
    std::sort(uses.begin(), uses.end());
  };
  const auto even_uses = [&](std::uint64_t e) {
    const auto [lo, hi] = std::equal_range(uses.begin(), uses.end(), e);
    return (hi - lo) % 2 == 0;
  };
  std::vector<bool> marked(triangles, false);
  bool any = false;
  // The two triangles t0 < t1 that alone have the sorted representatives `key`: a fin when they
  // run their corners opposite ways and every edge of the key has an even number of uses. Which
  // pairs are marked does not depend on the order they are looked at in.
  const auto pair_of = [&](const std::array<std::uint32_t, 3>& key, std::uint32_t t0, std::uint32_t t1) {
    if (key[0] == key[1] || key[1] == key[2]) return;
    const std::uint32_t x = r(mesh.indices[3 * t0]), z = r(mesh.indices[3 * t0 + 2]);
    std::uint32_t after_x = 0;
    for (int k = 0; k < 3; ++k)
      if (r(mesh.indices[3 * t1 + k]) == x) after_x = r(mesh.indices[3 * t1 + (k + 1) % 3]);
    if (after_x != z) return;
    if (uses.empty()) count_uses();
    const bool even =
        even_uses(edge(key[0], key[1])) && even_uses(edge(key[1], key[2])) && even_uses(edge(key[0], key[2]));
    if (!even) return;
    marked[t0] = marked[t1] = true;
    any = true;
  };
  // Each triangle's representatives, ascending (worked out where needed rather than kept: the
  // list would be as long as the triangles).
  const auto sorted_of = [&](std::uint32_t t) {
    std::array<std::uint32_t, 3> c{r(mesh.indices[3 * t]), r(mesh.indices[3 * t + 1]), r(mesh.indices[3 * t + 2])};
    if (c[0] > c[1]) std::swap(c[0], c[1]);
    if (c[1] > c[2]) std::swap(c[1], c[2]);
    if (c[0] > c[1]) std::swap(c[0], c[1]);
    return c;
  };
  struct Keyed {
    std::array<std::uint32_t, 3> key;
    std::uint32_t t;
    auto operator<=>(const Keyed&) const = default;
  };
  // The runs of equal keys in a list sorted by key, then triangle.
  const auto pairs_in_sorted = [&](std::span<const Keyed> keyed) {
    for (std::size_t i = 0; i < keyed.size();) {
      std::size_t j = i;
      const std::array<std::uint32_t, 3> key = keyed[i].key;
      // Compared word by word: the array's own == goes through memcmp.
      while (j < keyed.size() && keyed[j].key[0] == key[0] && keyed[j].key[1] == key[1] && keyed[j].key[2] == key[2])
        ++j;
      if (j - i == 2) pair_of(key, keyed[i].t, keyed[i + 1].t);
      i = j;
    }
  };
  // The smallest representative alone (what the triangles are placed by) needs no sort.
  const auto lowest_of = [&](std::uint32_t t) {
    return std::min({r(mesh.indices[3 * t]), r(mesh.indices[3 * t + 1]), r(mesh.indices[3 * t + 2])});
  };
  bool in_range = triangles < std::size_t{0xFFFFFFFFu};
  std::vector<std::uint32_t> lowest;
  std::vector<std::uint32_t> start;
  if (in_range) {
    lowest.resize(triangles);
    start.assign(n + 1, 0);
    for (std::uint32_t t = 0; t < triangles && in_range; ++t) {
      lowest[t] = lowest_of(t);
      in_range = lowest[t] < n;
      if (in_range) ++start[std::size_t{lowest[t]} + 1];
    }
  }
  if (!in_range) {
    // An index past the positions (never made here): the whole list is sorted.
    std::vector<Keyed> keyed(triangles);
    for (std::uint32_t t = 0; t < triangles; ++t) keyed[t] = {sorted_of(t), t};
    std::sort(keyed.begin(), keyed.end());
    pairs_in_sorted(keyed);
  } else {
    // Placed by the smallest representative (a counting sort, each run in triangle order): only
    // triangles of one run can share a key. A run of one (most of them) has nothing to compare;
    // a short run compares its keys pair by pair, a long one is sorted.
    for (std::size_t v = 0; v < n; ++v) start[v + 1] += start[v];
    std::vector<std::uint32_t> order(triangles);
    for (std::uint32_t t = 0; t < triangles; ++t) order[start[lowest[t]]++] = t;
    constexpr std::size_t short_run = 16;
    std::array<std::uint64_t, short_run> rest;  // a short run's other two representatives
    std::vector<Keyed> keyed;
    std::uint32_t run_start = 0;
    for (std::size_t v = 0; v < n; ++v) {
      const std::uint32_t run_end = start[v];
      const std::size_t m = run_end - run_start;
      const std::uint32_t* run = order.data() + run_start;
      run_start = run_end;
      if (m < 2) continue;
      if (m > short_run) {
        keyed.clear();
        for (std::size_t i = 0; i < m; ++i) keyed.push_back({sorted_of(run[i]), run[i]});
        std::sort(keyed.begin(), keyed.end());
        pairs_in_sorted(keyed);
        continue;
      }
      for (std::size_t i = 0; i < m; ++i) {
        const auto c = sorted_of(run[i]);
        rest[i] = std::uint64_t{c[1]} << 32 | c[2];
      }
      for (std::size_t i = 0; i + 1 < m; ++i) {
        // A key's first triangle in the run speaks for it; it has a pair when exactly one later
        // triangle shares it.
        bool first = true;
        for (std::size_t j = 0; j < i && first; ++j) first = rest[j] != rest[i];
        if (!first) continue;
        std::size_t same = 0, other = 0;
        for (std::size_t j = i + 1; j < m; ++j)
          if (rest[j] == rest[i]) {
            ++same;
            other = j;
          }
        if (same == 1)
          pair_of({static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(rest[i] >> 32),
                   static_cast<std::uint32_t>(rest[i])},
                  run[i], run[other]);
      }
    }
  }
  if (!any) return;
  std::vector<std::uint32_t> kept;
  kept.reserve(mesh.indices.size());
  std::size_t t = 0;
  for (std::uint32_t& count : face_counts) {
    std::uint32_t left = 0;
    for (std::uint32_t i = 0; i < count && t < triangles; ++i, ++t) {
      if (marked[t]) continue;
      kept.insert(kept.end(), mesh.indices.begin() + 3 * t, mesh.indices.begin() + 3 * t + 3);
      ++left;
    }
    count = left;
  }
  // Triangles past the counted ones (counts that fall short) are kept as they are.
  for (; t < triangles; ++t)
    if (!marked[t]) kept.insert(kept.end(), mesh.indices.begin() + 3 * t, mesh.indices.begin() + 3 * t + 3);
  mesh.indices = std::move(kept);
}

}  // namespace orvalinth_brep::pole
