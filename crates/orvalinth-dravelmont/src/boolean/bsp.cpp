#include "orvalinth_dravelmont/bsp.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif
#include <iterator>
#include <limits>
#include <utility>

#include "boolean/exact_grid.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/threads.hpp"
#include "orvalinth_dravelmont/bounds.hpp"

namespace orvalinth_dravelmont::boolean {

namespace {

// -1 behind (d < -eps), 1 in front (d > eps), 0 on the plane.
int side_of(const Vec3& normal, double offset, double eps, const Vec3& p) {
  const double d = normal.dot(p) - offset;
  return d > eps ? 1 : (d < -eps ? -1 : 0);
}

[[gnu::always_inline]] inline SplitResult::Kind classify(const Vec3& normal, double offset, double eps,
                                                        const std::vector<Corner>& corners) {
  bool front = false, back = false;
  for (const Corner& c : corners) {
    const int s = side_of(normal, offset, eps, c.position);
    front = front || s > 0;
    back = back || s < 0;
  }
  using Kind = SplitResult::Kind;
  return front ? (back ? Kind::spanning : Kind::front) : (back ? Kind::back : Kind::coplanar);
}

// Drops corners equal to the one kept before them, then a closing run equal to the first; in
// place.
void clean(std::vector<Corner>& corners) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < corners.size(); ++i)
    if (kept == 0 || !(corners[kept - 1].position == corners[i].position)) {
      if (kept != i) corners[kept] = std::move(corners[i]);
      ++kept;
    }
  while (kept > 1 && corners[kept - 1].position == corners[0].position) --kept;
  corners.resize(kept);
}

// Saturating i64 steps for counting cells.
std::uint64_t cells_between(std::int64_t lo, std::int64_t hi) {
  if (hi < lo) return 0;
  return orvalinth::sat_add<std::uint64_t>(static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo), 1);
}

std::int64_t flat_cell_of(double x, double cell) { return floor_cell(x, cell); }

Location reversed_if(bool inverted, Location answer) {
  if (!inverted || answer == Location::undecided) return answer;
  return answer == Location::inside ? Location::outside : Location::inside;
}

Vec3 centre_of(const std::vector<Corner>& corners) {
  Vec3 sum{0, 0, 0};
  for (const Corner& c : corners) sum = sum + c.position;
  return corners.empty() ? sum : sum / static_cast<double>(corners.size());
}

SplitResult split_tagged(const Vec3& normal, std::optional<FaceTag> tag, Polygon fragment, double offset, double eps);
// split_tagged of a fragment already classified as spanning the plane.
SplitResult cut_spanning(const Vec3& normal, std::optional<FaceTag> tag, Polygon fragment, double offset, double eps);

// Cuts the fragment by the splitter, given its side of it: a fragment wholly on one side goes to
// `whole` with that side, the pieces of a cut one (either absent when it collapses) to `pieces`,
// front first. Gives back whether the fragment lies in the plane; it is left untouched then.
template <class Whole, class Pieces>
bool route_as(const Splitter& sp, SplitResult::Kind kind, Polygon& fragment, double eps, Whole&& whole,
              Pieces&& pieces) {
  using Side = Node::Side;
  switch (kind) {
    case SplitResult::Kind::coplanar: return true;
    case SplitResult::Kind::front: whole(Side::front); return false;
    case SplitResult::Kind::back: whole(Side::back); return false;
    case SplitResult::Kind::spanning: break;
  }
  SplitResult r = cut_spanning(sp.normal, sp.free ? std::nullopt : std::optional<FaceTag>(sp.tag), std::move(fragment),
                               sp.offset, eps);
  pieces(r.front, r.back);
  return false;
}

}  // namespace

SplitResult split(const Vec3& normal, std::uint8_t solid, std::uint32_t face, Polygon fragment, double offset,
                  double eps) {
  return split_tagged(normal, FaceTag{solid, face}, std::move(fragment), offset, eps);
}

namespace {

SplitResult split_tagged(const Vec3& normal, std::optional<FaceTag> tag, Polygon fragment, double offset, double eps) {
  const SplitResult::Kind kind = classify(normal, offset, eps, fragment.corners);
  if (kind != SplitResult::Kind::spanning) {
    SplitResult out;
    out.kind = kind;
    out.whole = std::move(fragment);
    return out;
  }
  return cut_spanning(normal, tag, std::move(fragment), offset, eps);
}

SplitResult cut_spanning(const Vec3& normal, std::optional<FaceTag> tag, Polygon fragment, double offset, double eps) {
  SplitResult out;
  out.kind = SplitResult::Kind::spanning;
  const auto& corners = fragment.corners;
  const std::size_t n = corners.size();
  const auto behind = [&](std::size_t i) { return normal.dot(corners[i].position) < offset; };
  std::vector<Corner> front, back;
  front.reserve(n + 1);
  back.reserve(n + 1);
  bool candidate_taken = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = (i + 1) % n;
    const bool behind_i = behind(i);
    (behind_i ? back : front).push_back(corners[i]);
    if (behind_i == behind(j)) continue;
    const Vec3& pi = corners[i].position;
    const Vec3& pj = corners[j].position;
    const double t = (offset - normal.dot(pi)) / normal.dot(pj - pi);
    const Vec3 at = pi + (pj - pi) * t;
    Corner made{std::nullopt, at, tag};
    if (!candidate_taken) {
      const Corner* near = pi.distance(at) <= 4 * eps ? &corners[i] : (pj.distance(at) <= 4 * eps ? &corners[j] : nullptr);
      if (near) {
        made.id = near->id;
        made.position = near->position;
        candidate_taken = true;
      }
    }
    front.push_back(made);
    back.push_back(made);
  }
  clean(front);
  clean(back);
  out.front = Polygon::piece(fragment, std::move(front));
  out.back = Polygon::piece(fragment, std::move(back));
  return out;
}


// The fragments a cell samples for its candidate planes, packed for counting their sides. Those
// of up to `Width` corners sit in columns, x, y and z of each corner, a fragment with fewer
// corners repeating its last one (a repeated corner changes no side it has).
template <std::size_t Width>
struct Columns {
  std::array<std::vector<double>, 3 * Width> columns;
  std::size_t filled = 0;

  std::size_t size() const noexcept { return filled; }
  // Room for `count` fragments, filled from the first.
  void reset(std::size_t count) {
    for (auto& column : columns) column.resize(count);
    filled = 0;
  }
  void add(const std::vector<Corner>& corners) {
    const std::size_t last = corners.size() - 1;
    for (std::size_t k = 0; k < Width; ++k) {
      const Vec3& p = corners[std::min(k, last)].position;
      columns[3 * k][filled] = p.x;
      columns[3 * k + 1][filled] = p.y;
      columns[3 * k + 2][filled] = p.z;
    }
    ++filled;
  }
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVALINTH_BSP_AVX2 1
// Whether the processor runs AVX2, asked once.
bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// The two-lane loop below four lanes wide: the first `n - n % 4` fragments of the columns; gives
// the counts of fragments with a corner in front, with one behind, and with both.
template <std::size_t Width>
__attribute__((target("avx2"))) std::array<std::int64_t, 3> count_four_wide(
    const Vec3& normal, double offset, double eps, const std::array<const double*, 3 * Width>& col, std::size_t n) {
  const __m256d nx = _mm256_set1_pd(normal.x), ny = _mm256_set1_pd(normal.y), nz = _mm256_set1_pd(normal.z);
  const __m256d off = _mm256_set1_pd(offset), up = _mm256_set1_pd(eps), down = _mm256_set1_pd(-eps);
  __m256i front = _mm256_setzero_si256(), back = _mm256_setzero_si256(), both = _mm256_setzero_si256();
  for (std::size_t i = 0; i + 4 <= n; i += 4) {
    __m256d f = _mm256_setzero_pd(), b = _mm256_setzero_pd();
    for (std::size_t k = 0; k < Width; ++k) {
      const __m256d x = _mm256_mul_pd(nx, _mm256_loadu_pd(col[3 * k] + i));
      const __m256d y = _mm256_mul_pd(ny, _mm256_loadu_pd(col[3 * k + 1] + i));
      const __m256d z = _mm256_mul_pd(nz, _mm256_loadu_pd(col[3 * k + 2] + i));
      const __m256d d = _mm256_sub_pd(_mm256_add_pd(_mm256_add_pd(x, y), z), off);
      f = _mm256_or_pd(f, _mm256_cmp_pd(d, up, _CMP_GT_OQ));
      b = _mm256_or_pd(b, _mm256_cmp_pd(d, down, _CMP_LT_OQ));
    }
    front = _mm256_sub_epi64(front, _mm256_castpd_si256(f));
    back = _mm256_sub_epi64(back, _mm256_castpd_si256(b));
    both = _mm256_sub_epi64(both, _mm256_castpd_si256(_mm256_and_pd(f, b)));
  }
  alignas(32) std::int64_t lanes[12];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), front);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 4), back);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 8), both);
  return {lanes[0] + lanes[1] + lanes[2] + lanes[3], lanes[4] + lanes[5] + lanes[6] + lanes[7],
          lanes[8] + lanes[9] + lanes[10] + lanes[11]};
}
#endif

// Adds the sides of the fragments of `group` to `out`, each fragment classified exactly as
// `classify` does it: the same distances rounded alike, compared with eps alike (a NaN distance
// is on the plane). Where SSE2 is at hand, two fragments at a time.
template <std::size_t Width>
void count_sides(const Vec3& normal, double offset, double eps, const Columns<Width>& group, SideCounts& out) {
  const std::size_t n = group.size();
  const double below = -eps;
  std::array<const double*, 3 * Width> col;
  for (std::size_t k = 0; k < 3 * Width; ++k) col[k] = group.columns[k].data();
  std::int64_t f_sum = 0, b_sum = 0, both_sum = 0;
  std::size_t i = 0;
#if defined(ORVALINTH_BSP_AVX2)
  if (has_avx2()) {
    const auto [f, b, both] = count_four_wide<Width>(normal, offset, eps, col, n);
    f_sum = f;
    b_sum = b;
    both_sum = both;
    i = n - n % 4;
  }
#endif
#if defined(__SSE2__)
  {
    const __m128d nx = _mm_set1_pd(normal.x), ny = _mm_set1_pd(normal.y), nz = _mm_set1_pd(normal.z);
    const __m128d off = _mm_set1_pd(offset), up = _mm_set1_pd(eps), down = _mm_set1_pd(below);
    // Masks are all ones (-1) where true: the sums count down.
    __m128i front = _mm_setzero_si128(), back = _mm_setzero_si128(), both = _mm_setzero_si128();
    for (; i + 2 <= n; i += 2) {
      __m128d f = _mm_setzero_pd(), b = _mm_setzero_pd();
      for (std::size_t k = 0; k < Width; ++k) {
        const __m128d x = _mm_mul_pd(nx, _mm_loadu_pd(col[3 * k] + i));
        const __m128d y = _mm_mul_pd(ny, _mm_loadu_pd(col[3 * k + 1] + i));
        const __m128d z = _mm_mul_pd(nz, _mm_loadu_pd(col[3 * k + 2] + i));
        const __m128d d = _mm_sub_pd(_mm_add_pd(_mm_add_pd(x, y), z), off);
        f = _mm_or_pd(f, _mm_cmpgt_pd(d, up));
        b = _mm_or_pd(b, _mm_cmplt_pd(d, down));
      }
      front = _mm_sub_epi64(front, _mm_castpd_si128(f));
      back = _mm_sub_epi64(back, _mm_castpd_si128(b));
      both = _mm_sub_epi64(both, _mm_castpd_si128(_mm_and_pd(f, b)));
    }
    alignas(16) std::int64_t lanes[6];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), front);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 2), back);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4), both);
    f_sum += lanes[0] + lanes[1];
    b_sum += lanes[2] + lanes[3];
    both_sum += lanes[4] + lanes[5];
  }
#endif
  for (; i < n; ++i) {
    bool f = false, b = false;
    for (std::size_t k = 0; k < Width; ++k) {
      const double d = normal.x * col[3 * k][i] + normal.y * col[3 * k + 1][i] + normal.z * col[3 * k + 2][i] - offset;
      f = f || d > eps;
      b = b || d < below;
    }
    f_sum += f;
    b_sum += b;
    both_sum += f && b;
  }
  out.front += f_sum - both_sum;
  out.back += b_sum - both_sum;
  out.spanning += both_sum;
}

// The sampled fragments by corner count: three, four, up to six, up to eight, and any others
// (none, or more than eight) corner by corner.
struct Sampled {
  Columns<3> threes;
  Columns<4> fours;
  Columns<6> sixes;
  Columns<8> eights;
  std::vector<Vec3> points;
  std::vector<std::size_t> ends;

  // Packs the fragments at(0), at(every), at(2 every), ... below `count`.
  template <class At>
  void fill(std::size_t count, std::size_t every, At&& at) {
    std::array<std::size_t, 4> counts{};
    for (std::size_t s = 0; s < count; s += every) {
      const int group = group_of(at(s).corners.size());
      if (group >= 0) ++counts[static_cast<std::size_t>(group)];
    }
    threes.reset(counts[0]);
    fours.reset(counts[1]);
    sixes.reset(counts[2]);
    eights.reset(counts[3]);
    points.clear();
    ends.clear();
    for (std::size_t s = 0; s < count; s += every) {
      const auto& corners = at(s).corners;
      switch (group_of(corners.size())) {
        case 0: threes.add(corners); break;
        case 1: fours.add(corners); break;
        case 2: sixes.add(corners); break;
        case 3: eights.add(corners); break;
        default:
          for (const Corner& corner : corners) points.push_back(corner.position);
          ends.push_back(points.size());
      }
    }
  }
  static int group_of(std::size_t k) {
    return k == 3 ? 0 : k == 4 ? 1 : (k == 5 || k == 6) ? 2 : (k == 7 || k == 8) ? 3 : -1;
  }
};

// How many sampled fragments lie in front of the plane, behind it and across it.
SideCounts count_sides(const Vec3& normal, double offset, double eps, const Sampled& sampled) {
  SideCounts out;
  count_sides(normal, offset, eps, sampled.threes, out);
  if (sampled.fours.size()) count_sides(normal, offset, eps, sampled.fours, out);
  if (sampled.sixes.size()) count_sides(normal, offset, eps, sampled.sixes, out);
  if (sampled.eights.size()) count_sides(normal, offset, eps, sampled.eights, out);
  for (std::size_t s = 0, from = 0; s < sampled.ends.size(); from = sampled.ends[s++]) {
    bool f = false, b = false;
    for (std::size_t k = from; k < sampled.ends[s]; ++k) {
      const int side = side_of(normal, offset, eps, sampled.points[k]);
      f = f || side > 0;
      b = b || side < 0;
    }
    out.front += f && !b;
    out.back += b && !f;
    out.spanning += f && b;
  }
  return out;
}

// A free plane halving the list: normal to the longest side of the box of the fragments' centres,
// through their median there. None unless it leaves fragments on both sides and at most three
// quarters of them (pieces of cut fragments counted on both) on either, so that every free cell
// shortens the lists below it. The side of each fragment of the list is left in `kinds`, in list
// order, when a plane is given back.
std::optional<Splitter> free_splitter(const std::vector<Polygon>& all, const std::vector<std::size_t>& list, double eps,
                                      std::vector<SplitResult::Kind>& kinds) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Aabb box{{inf, inf, inf}, {-inf, -inf, -inf}};
  std::vector<Vec3> centres;
  centres.reserve(list.size());
  for (std::size_t i : list) {
    centres.push_back(centre_of(all[i].corners));
    grow(box, centres.back());
  }
  const Vec3 size = box.size();
  const int axis = size.x >= size.y && size.x >= size.z ? 0 : (size.y >= size.z ? 1 : 2);
  const double extent = axis == 0 ? size.x : (axis == 1 ? size.y : size.z);
  if (!(std::isfinite(extent) && extent > 0)) return std::nullopt;
  std::vector<double> along;
  along.reserve(centres.size());
  for (const Vec3& c : centres) along.push_back(axis == 0 ? c.x : (axis == 1 ? c.y : c.z));
  auto middle = along.begin() + static_cast<std::ptrdiff_t>(along.size() / 2);
  std::nth_element(along.begin(), middle, along.end());
  Splitter sp{{axis == 0 ? 1.0 : 0.0, axis == 1 ? 1.0 : 0.0, axis == 2 ? 1.0 : 0.0}, *middle, FaceTag{}, true};
  if (!std::isfinite(sp.offset)) return std::nullopt;
  std::size_t front = 0, back = 0;
  kinds.resize(list.size());
  for (std::size_t k = 0; k < list.size(); ++k)
    switch (const Polygon& p = all[list[k]]; kinds[k] = classify(sp.normal, sp.offset, eps, p.corners)) {
      case SplitResult::Kind::front: ++front; break;
      case SplitResult::Kind::back: ++back; break;
      case SplitResult::Kind::spanning: ++front, ++back; break;
      case SplitResult::Kind::coplanar: ++(sp.normal.dot(p.normal) > 0 ? front : back); break;
    }
  const std::size_t most = list.size() / 4 * 3;
  if (front == 0 || back == 0 || front > most || back > most) return std::nullopt;
  return sp;
}

}  // namespace

SideCounts count_sides(const Vec3& normal, double offset, double eps, std::span<const Polygon> fragments) {
  Sampled packed;
  packed.fill(fragments.size(), 1, [&](std::size_t s) -> const Polygon& { return fragments[s]; });
  return count_sides(normal, offset, eps, packed);
}

Node Node::empty(double eps) {
  Node node;
  node.cells.emplace_back();
  node.eps = eps;
  return node;
}

std::size_t Node::child(std::size_t cell, Side side) {
  auto& slot = side == Side::front ? cells.at(cell).front : cells.at(cell).back;
  if (slot) return *slot;
  const std::size_t made = cells.size();
  cells.emplace_back();
  (side == Side::front ? cells[cell].front : cells[cell].back) = made;
  return made;
}

namespace {

// A cell of a tree being built and the places in `all` of the fragments to file under it.
using CellWork = std::pair<std::size_t, std::vector<std::size_t>>;

// Files the fragments of each cell of `work` under that cell of `node`, making the cells below it,
// until no list is left; a list shorter than `defer_under` is left in `deferred` as it is. Every
// fragment stays where it is in `all` (pieces cut off are added at its end) until it is filed in
// its cell; the lists passed down the tree are of places in `all`.
void grow_cells(Node& node, std::vector<Polygon>& all, std::vector<CellWork> work, double eps,
                std::size_t defer_under, std::vector<CellWork>& deferred) {
  using Side = Node::Side;
  // Cuts fragment i by the splitter and sends its place, or its pieces' new places at the end of
  // `all`, to the front or back list; gives back whether it lies in the plane.
  // The side of each fragment of the list against a free splitter, found while choosing it.
  std::vector<SplitResult::Kind> free_kinds;
  const auto route_at = [&](const Splitter& sp, std::size_t i, std::vector<std::size_t>& front,
                            std::vector<std::size_t>& back, const SplitResult::Kind* known) {
    return route_as(
        sp, known ? *known : classify(sp.normal, sp.offset, eps, all[i].corners), all[i], eps,
        [&](Side side) { (side == Side::front ? front : back).push_back(i); },
        [&](std::optional<Polygon>& f, std::optional<Polygon>& b) {
          if (f) {
            front.push_back(all.size());
            all.push_back(std::move(*f));
          }
          if (b) {
            back.push_back(all.size());
            all.push_back(std::move(*b));
          }
        });
  };
  // The sampled fragments' corners, packed once per cell for the 16 candidates below.
  Sampled packed;
  while (!work.empty()) {
    auto [c, list] = std::move(work.back());
    work.pop_back();
    if (list.empty()) continue;
    if (list.size() < defer_under) {
      deferred.emplace_back(c, std::move(list));
      continue;
    }
    bool kinds_known = false;
    if (!node.cells[c].splitter) {
      // The candidate whose plane splits a sample of the list most evenly and cuts fewest.
      const std::size_t n = list.size();
      const std::size_t stride = std::max<std::size_t>(1, n / 16), sample = std::max<std::size_t>(1, n / 256);
      const std::vector<std::size_t>& places = list;
      packed.fill(n, sample, [&](std::size_t s) -> const Polygon& { return all[places[s]]; });
      std::size_t best = 0;
      std::int64_t lesser = 0, sampled = 0;
      std::uint64_t best_score = std::numeric_limits<std::uint64_t>::max();
      for (std::size_t k = 0, at = 0; k < 16 && at < n; ++k, at += stride) {
        const Polygon& cand = all[list[at]];
        const auto [front, back, spanning] = count_sides(cand.normal, cand.offset, eps, packed);
        const auto score = static_cast<std::uint64_t>(std::llabs(front - back) + 8 * spanning);
        if (score < best_score) {
          best_score = score;
          best = at;
          lesser = std::min(front, back);
          sampled = front + back + spanning;
        }
      }
      // Every fragment's plane leaving nearly all the rest on one side would peel one plane off
      // per cell: a chain as deep as the list, quadratic to build and to clip through.
      std::optional<Splitter> halving;
      if (n >= Node::free_split_least && lesser * 8 < sampled) halving = free_splitter(all, list, eps, free_kinds);
      kinds_known = halving.has_value();
      const Polygon& chosen = all[list[best]];
      node.cells[c].splitter = halving ? *halving : Splitter{chosen.normal, chosen.offset, chosen.tag()};
    }
    const Splitter sp = *node.cells[c].splitter;
    std::vector<std::size_t> front, back;
    front.reserve(list.size());
    back.reserve(list.size());
    if (sp.free) {
      for (std::size_t k = 0; k < list.size(); ++k) {
        const std::size_t i = list[k];
        if (route_at(sp, i, front, back, kinds_known ? &free_kinds[k] : nullptr))
          (sp.normal.dot(all[i].normal) > 0 ? front : back).push_back(i);
      }
      // Both children exist, so that nothing leaves the tree at a plane of no face.
      const std::size_t back_cell = node.child(c, Side::back), front_cell = node.child(c, Side::front);
      if (!back.empty()) work.emplace_back(back_cell, std::move(back));
      if (!front.empty()) work.emplace_back(front_cell, std::move(front));
      continue;
    }
    for (std::size_t i : list) {
      // A fragment on the splitter's own plane stays in this cell even when its corners stray
      // more than eps from that plane: sent on, it would be chosen again in a fresh child for
      // ever.
      const Polygon& p = all[i];
      if ((same_bits(p.normal, sp.normal) && orvalinth::same_bits(p.offset, sp.offset)) ||
          route_at(sp, i, front, back, nullptr))
        node.cells[c].polygons.push_back(std::move(all[i]));
    }
    if (!back.empty()) work.emplace_back(node.child(c, Side::back), std::move(back));
    if (!front.empty()) work.emplace_back(node.child(c, Side::front), std::move(front));
  }
}

// Lists of at least this many fragments are split on helper threads, each branch below a list of
// a sixteenth of them built on its own.
constexpr std::size_t branches_side_by_side = 8192;

// Puts the cells of `branch` (a tree built from the list of cell `at` of `node`) in place of that
// cell: its root becomes the cell, the others go at the end of node's cells.
void graft(Node& node, std::size_t at, Node&& branch) {
  const std::size_t base = node.cells.size() - 1;
  const auto moved = [&](std::optional<std::size_t>& child) {
    if (child) *child = *child == 0 ? at : base + *child;
  };
  for (std::size_t k = 1; k < branch.cells.size(); ++k) {
    Cell& cell = node.cells.emplace_back(std::move(branch.cells[k]));
    moved(cell.front);
    moved(cell.back);
  }
  Cell& root = node.cells[at] = std::move(branch.cells[0]);
  moved(root.front);
  moved(root.back);
}

// Numbers the cells as one thread going down the lists in turn makes them: a cell's back child
// and then its front child when the cell is filed, the front list filed first. Only the cells
// that were filed have a splitter; the others (an empty side of a free plane) are leaves.
void number_as_made(Node& node) {
  const std::size_t n = node.cells.size();
  std::vector<std::size_t> order{0}, stack{0};
  order.reserve(n);
  while (!stack.empty()) {
    const Cell& cell = node.cells[stack.back()];
    stack.pop_back();
    if (!cell.splitter) continue;
    for (const auto& child : {cell.back, cell.front})
      if (child) order.push_back(*child);
    for (const auto& child : {cell.back, cell.front})
      if (child && node.cells[*child].splitter) stack.push_back(*child);
  }
  std::vector<std::size_t> place(n);
  for (std::size_t k = 0; k < order.size(); ++k) place[order[k]] = k;
  std::vector<Cell> cells;
  cells.reserve(n);
  for (std::size_t old : order) {
    Cell& cell = cells.emplace_back(std::move(node.cells[old]));
    if (cell.front) cell.front = place[*cell.front];
    if (cell.back) cell.back = place[*cell.back];
  }
  node.cells = std::move(cells);
}

}  // namespace

Node Node::build(std::vector<Polygon> fragments, double eps) {
  Node node = empty(eps);
  std::vector<Polygon> all = std::move(fragments);
  const std::size_t n = all.size();
  std::vector<std::size_t> first(n);
  for (std::size_t i = 0; i < n; ++i) first[i] = i;
  std::vector<CellWork> work;
  work.emplace_back(0, std::move(first));
  // A branch depends on nothing but its own list: on helper threads the large lists are split
  // here, and the branches below them built side by side and put in place, numbered as one
  // thread numbers them. The cells are those one thread makes, bit for bit.
  const bool spread = n >= branches_side_by_side &&
                      (orvalinth::SharedWork::current() != nullptr || orvalinth::available_parallelism() > 1);
  std::vector<CellWork> deferred;
  grow_cells(node, all, std::move(work), eps, spread ? n / 16 : 0, deferred);
  if (deferred.empty()) return node;
  std::vector<Node> branches(deferred.size());
  struct NoScratch {};
  orvalinth::spread_for<NoScratch>(deferred.size(), true, 8, [&](NoScratch&, std::size_t k, bool) {
    std::vector<Polygon> own;
    own.reserve(deferred[k].second.size());
    for (std::size_t i : deferred[k].second) own.push_back(std::move(all[i]));
    Node branch = empty(eps);
    std::vector<std::size_t> places(own.size());
    for (std::size_t i = 0; i < places.size(); ++i) places[i] = i;
    std::vector<CellWork> top;
    top.emplace_back(0, std::move(places));
    std::vector<CellWork> none;
    grow_cells(branch, own, std::move(top), eps, 0, none);
    branches[k] = std::move(branch);
  });
  for (std::size_t k = 0; k < deferred.size(); ++k) graft(node, deferred[k].first, std::move(branches[k]));
  number_as_made(node);
  return node;
}

std::vector<Polygon> Node::clip_polygons(std::vector<Polygon> fragments) const {
  ClipScratch scratch;
  return clip_polygons(std::move(fragments), scratch);
}

std::vector<Polygon> Node::clip_polygons(std::vector<Polygon> fragments, ClipScratch& scratch) const {
  if (!planes.empty()) {
    std::vector<Polygon> cut;
    for (Polygon& f : fragments) {
      if (!tags.contains(f.tag())) {
        cut.push_back(std::move(f));
        continue;
      }
      std::vector<Polygon> pieces;
      pieces.push_back(std::move(f));
      for (const PlaneRecord& plane : planes) {
        std::vector<Polygon> next;
        for (Polygon& piece : pieces) {
          SplitResult r = split(plane.normal, plane.tag.solid, plane.tag.face, std::move(piece), plane.offset, eps);
          if (r.kind != SplitResult::Kind::spanning) {
            next.push_back(std::move(r.whole));
            continue;
          }
          if (r.front) next.push_back(std::move(*r.front));
          if (r.back) next.push_back(std::move(*r.back));
        }
        pieces = std::move(next);
      }
      for (Polygon& piece : pieces) cut.push_back(std::move(piece));
    }
    fragments = std::move(cut);
  }

  std::vector<Polygon> out;
  auto& work = scratch.work;
  auto& spare = scratch.spare;
  // An empty list, with the room of one used before when there is one.
  const auto fresh = [&spare]() {
    std::vector<Polygon> list;
    if (!spare.empty()) {
      list = std::move(spare.back());
      spare.pop_back();
    }
    return list;
  };
  const auto recycle = [&spare](std::vector<Polygon>& list) {
    list.clear();
    spare.push_back(std::move(list));
  };
  // A fragment leaving the tree behind a plane is kept only when placed outside; one leaving in
  // front of a plane is dropped only when placed inside.
  const auto leave = [&](Side side, Polygon& p) {
    Location at = outside_by_surface(p);
    if (at == Location::undecided) at = outside_by_mesh(p.corners);
    if (side == Side::back ? at == Location::outside : at != Location::inside) out.push_back(std::move(p));
  };
  work.emplace_back(0, std::move(fragments));
  while (!work.empty()) {
    auto [c, list] = std::move(work.back());
    work.pop_back();
    // Nothing to decide below: walking on would visit the whole subtree, once for every cell of
    // a tree clipped to this one.
    if (list.empty()) {
      recycle(list);
      continue;
    }
    // While every fragment of the list goes the same way, uncut, the list goes down the tree as
    // it is: the other side's list would be empty at each of those cells, and gives nothing.
    auto& kinds = scratch.kinds;
    kinds.resize(list.size());
    while (cells[c].splitter) {
      const Splitter& sp = *cells[c].splitter;
      bool one_way = true;
      Side way = Side::front;
      for (std::size_t k = 0; k < list.size(); ++k) {
        const Polygon& p = list[k];
        const SplitResult::Kind kind = classify(sp.normal, sp.offset, eps, p.corners);
        kinds[k] = kind;
        Side side = Side::front;
        switch (kind) {
          case SplitResult::Kind::coplanar: side = sp.normal.dot(p.normal) > 0 ? Side::front : Side::back; break;
          case SplitResult::Kind::front: side = Side::front; break;
          case SplitResult::Kind::back: side = Side::back; break;
          case SplitResult::Kind::spanning: one_way = false; break;
        }
        if (k == 0) way = side;
        one_way = one_way && side == way;
      }
      if (!one_way) break;
      const std::optional<std::size_t>& next = way == Side::front ? cells[c].front : cells[c].back;
      if (!next) break;
      c = *next;
    }
    const Cell& cell = cells[c];
    if (!cell.splitter) {
      for (Polygon& p : list)
        if (!locator || outside_by_mesh(p.corners) != Location::inside) out.push_back(std::move(p));
      recycle(list);
      continue;
    }
    const Splitter& sp = *cell.splitter;
    std::vector<Polygon> front = fresh(), back = fresh();
    // The sides found above: a fragment in the plane facing the same way counts as in front.
    for (std::size_t k = 0; k < list.size(); ++k) {
      Polygon& p = list[k];
      switch (kinds[k]) {
        case SplitResult::Kind::coplanar: (sp.normal.dot(p.normal) > 0 ? front : back).push_back(std::move(p)); break;
        case SplitResult::Kind::front: front.push_back(std::move(p)); break;
        case SplitResult::Kind::back: back.push_back(std::move(p)); break;
        case SplitResult::Kind::spanning: {
          SplitResult r = cut_spanning(sp.normal, sp.free ? std::nullopt : std::optional<FaceTag>(sp.tag),
                                       std::move(p), sp.offset, eps);
          if (r.front) front.push_back(std::move(*r.front));
          if (r.back) back.push_back(std::move(*r.back));
          break;
        }
      }
    }
    recycle(list);
    if (cell.back) {
      work.emplace_back(*cell.back, std::move(back));
    } else {
      for (Polygon& p : back) leave(Side::back, p);
      recycle(back);
    }
    if (cell.front) {
      work.emplace_back(*cell.front, std::move(front));
    } else {
      for (Polygon& p : front) leave(Side::front, p);
      recycle(front);
    }
  }
  return out;
}

void Node::clip_to(const Node& other) {
  // Each cell's fragments are clipped on their own, reading nothing but the other tree, and kept
  // in their own cell: on helper threads the cells come out as on one thread. Helpers only for
  // trees whose fragments outweigh starting them (a curved solid at a fine tolerance has tens of
  // thousands, a box a dozen).
  constexpr std::size_t fewest_for_helpers = 4096;
  orvalinth::spread_for<ClipScratch>(cells.size(), fragment_count() >= fewest_for_helpers, 8,
                                     [&](ClipScratch& scratch, std::size_t c, bool) {
                                       Cell& cell = cells[c];
                                       if (cell.polygons.empty()) return;
                                       cell.polygons = other.clip_polygons(std::move(cell.polygons), scratch);
                                     });
}

void Node::invert() {
  inverted = !inverted;
  for (PlaneRecord& p : planes) {
    p.normal = -p.normal;
    p.offset = -p.offset;
  }
  for (Cell& cell : cells) {
    for (Polygon& p : cell.polygons) {
      std::reverse(p.corners.begin(), p.corners.end());
      p.normal = -p.normal;
      p.offset = -p.offset;
      p.flipped ^= 1;
    }
    if (cell.splitter) {
      cell.splitter->normal = -cell.splitter->normal;
      cell.splitter->offset = -cell.splitter->offset;
    }
    std::swap(cell.front, cell.back);
  }
}

std::vector<Polygon> Node::all() const {
  std::vector<Polygon> out;
  std::vector<std::size_t> work{0};
  while (!work.empty()) {
    const std::size_t c = work.back();
    work.pop_back();
    const Cell& cell = cells[c];
    out.insert(out.end(), cell.polygons.begin(), cell.polygons.end());
    if (cell.back) work.push_back(*cell.back);
    if (cell.front) work.push_back(*cell.front);
  }
  return out;
}

std::size_t Node::fragment_count() const noexcept {
  std::size_t count = 0;
  for (const Cell& cell : cells) count += cell.polygons.size();
  return count;
}

void Node::take_all(std::vector<Polygon>& out) {
  std::vector<std::size_t> work{0};
  while (!work.empty()) {
    const std::size_t c = work.back();
    work.pop_back();
    Cell& cell = cells[c];
    out.insert(out.end(), std::make_move_iterator(cell.polygons.begin()), std::make_move_iterator(cell.polygons.end()));
    cell.polygons.clear();
    if (cell.back) work.push_back(*cell.back);
    if (cell.front) work.push_back(*cell.front);
  }
}

namespace {

// A box of cells one triangle is filed in, and whether the triangle's corners are finite.
template <std::size_t D>
struct Filing {
  std::uint32_t index;
  std::array<std::int64_t, D> lo, hi;
  bool finite;
};

// Files each triangle in every cell of its box, in the order given. The lists cover the box of
// the finite triangles' boxes (a triangle with a NaN corner is filed only where its box meets
// that one): every cell a finite triangle files, no wider.
template <std::size_t D>
FiledCells<D> file_cells(const std::vector<Filing<D>>& filings) {
  FiledCells<D> out;
  bool any = false;
  for (const auto& f : filings) {
    if (!f.finite) continue;
    for (std::size_t a = 0; a < D; ++a) {
      out.lo[a] = any ? std::min(out.lo[a], f.lo[a]) : f.lo[a];
      out.hi[a] = any ? std::max(out.hi[a], f.hi[a]) : f.hi[a];
    }
    any = true;
  }
  if (!any) return out;
  std::size_t total = 1;
  for (std::size_t a = 0; a < D; ++a) total *= static_cast<std::size_t>(out.hi[a] - out.lo[a] + 1);
  // Each cell's count goes into its own place, the running sums make that place the end of the
  // cell's slice, and the filings, walked backwards, fill each slice from its end down: every
  // place ends at the start of its slice, the slices keep the filings' order.
  out.starts.assign(total + 1, 0);
  // The cells of a filing clipped to the lists' box, visited in row order by their slots.
  std::array<std::size_t, D> width;
  for (std::size_t a = 0; a < D; ++a) width[a] = static_cast<std::size_t>(out.hi[a] - out.lo[a] + 1);
  const auto visit = [&](const Filing<D>& f, auto&& fn) {
    std::array<std::int64_t, D> lo, hi;
    for (std::size_t a = 0; a < D; ++a) {
      lo[a] = std::max(f.lo[a], out.lo[a]);
      hi[a] = std::min(f.hi[a], out.hi[a]);
      if (hi[a] < lo[a]) return;
    }
    if constexpr (D == 2) {
      const auto y0 = static_cast<std::size_t>(lo[1] - out.lo[1]), y1 = static_cast<std::size_t>(hi[1] - out.lo[1]);
      for (std::int64_t x = lo[0]; x <= hi[0]; ++x) {
        const std::size_t row = static_cast<std::size_t>(x - out.lo[0]) * width[1];
        for (std::size_t y = y0; y <= y1; ++y) fn(row + y);
      }
    } else {
      std::array<std::int64_t, D> c = lo;
      while (true) {
        std::size_t at = 0;
        for (std::size_t a = 0; a < D; ++a) at = at * width[a] + static_cast<std::size_t>(c[a] - out.lo[a]);
        fn(at);
        std::size_t a = D;
        while (a > 0) {
          --a;
          if (c[a] < hi[a]) {
            ++c[a];
            break;
          }
          c[a] = lo[a];
          if (a == 0) return;
        }
      }
    }
  };
  for (const auto& f : filings) visit(f, [&](std::size_t s) { ++out.starts[s]; });
  for (std::size_t s = 1; s < total; ++s) out.starts[s] += out.starts[s - 1];
  out.starts[total] = out.starts[total - 1];
  out.items.resize(out.starts[total]);
  for (auto f = filings.rbegin(); f != filings.rend(); ++f)
    visit(*f, [&](std::size_t s) { out.items[--out.starts[s]] = f->index; });
  return out;
}

bool finite_triangle(const Triangle& t) {
  for (const Vec3& p : t)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  return true;
}

// Files the ray's wide triangles by blocks of cells over the box of the finite ones, at most 33
// blocks a side, each triangle in every block its box (clipped to that box) meets. Left without
// blocks when no wide triangle is finite or the box spans more than 2^40 cells a side.
void block_wide(Locator::Ray& ray, const std::vector<Triangle>& triangles) {
  std::array<std::int64_t, 2> lo{}, hi{};
  bool any = false;
  for (const auto& [k, box] : ray.wide) {
    if (!finite_triangle(triangles[k])) continue;
    for (std::size_t a = 0; a < 2; ++a) {
      lo[a] = any ? std::min(lo[a], box[a]) : box[a];
      hi[a] = any ? std::max(hi[a], box[a + 2]) : box[a + 2];
    }
    any = true;
  }
  if (!any) return;
  std::array<std::int64_t, 2> block{};
  for (std::size_t a = 0; a < 2; ++a) {
    const std::uint64_t span = static_cast<std::uint64_t>(hi[a]) - static_cast<std::uint64_t>(lo[a]);
    if (hi[a] < lo[a] || span > (std::uint64_t{1} << 40)) return;
    block[a] = static_cast<std::int64_t>(span / 32 + 1);
  }
  std::vector<Filing<2>> filings;
  for (std::uint32_t e = 0; e < ray.wide.size(); ++e) {
    const auto& box = ray.wide[e].second;
    Filing<2> f{e, {}, {}, true};
    bool meets = true;
    for (std::size_t a = 0; a < 2; ++a) {
      const std::int64_t l = std::max(box[a], lo[a]), h = std::min(box[a + 2], hi[a]);
      meets = meets && l <= h;
      f.lo[a] = (l - lo[a]) / block[a];
      f.hi[a] = (h - lo[a]) / block[a];
    }
    if (meets) filings.push_back(f);
  }
  ray.wide_blocks = file_cells(filings);
  ray.wide_lo = lo;
  ray.wide_hi = hi;
  ray.block = block;
}

}  // namespace

std::optional<Locator> Locator::make(std::vector<std::pair<std::uint32_t, Triangle>> entries, double tolerance) {
  Locator loc;
  loc.triangles.reserve(entries.size());
  loc.faces.reserve(entries.size());
  for (auto& [face, tri] : entries) {
    loc.faces.push_back(face);
    loc.triangles.push_back(tri);
  }
  if (loc.triangles.empty()) return std::nullopt;
  constexpr double inf = std::numeric_limits<double>::infinity();
  Aabb box{{inf, inf, inf}, {-inf, -inf, -inf}};
  for (const Triangle& t : loc.triangles)
    for (const Vec3& p : t) grow(box, p);
  const double extent = box.largest_extent();
  if (!(std::isfinite(extent) && extent > 0)) return std::nullopt;

  loc.cell = std::fmax(extent / 48, 2 * tolerance);
  const Vec3 grow{tolerance, tolerance, tolerance};
  std::vector<Filing<3>> filings;
  for (std::uint32_t k = 0; k < loc.triangles.size(); ++k) {
    const Triangle& t = loc.triangles[k];
    Aabb b = Aabb::of_point(t[0]);
    boolean::grow(b, t[1]);
    boolean::grow(b, t[2]);
    const GridCell lo = cell_of(b.min - grow, loc.cell), hi = cell_of(b.max + grow, loc.cell);
    std::uint64_t count = 1;
    for (int a = 0; a < 3; ++a) count = orvalinth::sat_mul(count, cells_between(lo[a], hi[a]));
    if (count == 0) continue;
    if (count > most_cells) {
      loc.wide.push_back({k, {lo, hi}});
      continue;
    }
    filings.push_back({k, lo, hi, finite_triangle(t)});
  }
  loc.grid = file_cells(filings);

  loc.flat_cell = std::fmax(extent / 256, 2 * tolerance);
  for (const Vec3 d0 : {Vec3{1, 0.0123, 0.0071}, Vec3{0.0089, 1, 0.0157}, Vec3{0.0113, 0.0061, 1}}) {
    Ray ray;
    ray.direction = d0 / d0.length();
    const Vec3 helper = std::fabs(ray.direction.x) < 0.6 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    ray.u = ray.direction.cross(helper);
    ray.u = ray.u / ray.u.length();
    ray.v = ray.direction.cross(ray.u);
    std::vector<Filing<2>> flat;
    ray.flat.resize(loc.triangles.size());
    for (std::uint32_t k = 0; k < loc.triangles.size(); ++k) {
      const Triangle& t = loc.triangles[k];
      double lu = inf, lv = inf, hu = -inf, hv = -inf;
      auto& uv = ray.flat[k];
      for (std::size_t j = 0; j < 3; ++j) {
        const double pu = t[j].dot(ray.u), pv = t[j].dot(ray.v);
        uv[2 * j] = pu;
        uv[2 * j + 1] = pv;
        lu = orvalinth::inline_fmin(lu, pu);
        hu = orvalinth::inline_fmax(hu, pu);
        lv = orvalinth::inline_fmin(lv, pv);
        hv = orvalinth::inline_fmax(hv, pv);
      }
      const std::array<std::int64_t, 4> cells{flat_cell_of(lu, loc.flat_cell), flat_cell_of(lv, loc.flat_cell),
                                              flat_cell_of(hu, loc.flat_cell), flat_cell_of(hv, loc.flat_cell)};
      const std::uint64_t nu = cells_between(cells[0], cells[2]), nv = cells_between(cells[1], cells[3]);
      const std::uint64_t count = orvalinth::sat_mul(nu, nv);
      if (count == 0) continue;
      if (count > most_cells) {
        ray.wide.emplace_back(k, cells);
        continue;
      }
      flat.push_back({k, {cells[0], cells[1]}, {cells[2], cells[3]}, finite_triangle(t)});
    }
    ray.grid = file_cells(flat);
    block_wide(ray, loc.triangles);
    loc.rays.push_back(std::move(ray));
  }
  loc.near = tolerance;
  return loc;
}

Location Node::outside_by_mesh(const std::vector<Corner>& corners) const {
  if (!locator) return Location::undecided;
  const Locator& loc = *locator;
  const Vec3 c = centre_of(corners);
  // A triangle whose three corners all lie more than `near` beyond c on one axis has no point
  // within `near` of it; the margin keeps the rounding of the exact distance out of that answer,
  // and a corner that is not a number is never passed over here.
  const double reach = loc.near + 1e-9 * (std::fmax(std::fabs(c.x), std::fmax(std::fabs(c.y), std::fabs(c.z))) + loc.near);
  const double lo_x = c.x - reach, hi_x = c.x + reach, lo_y = c.y - reach, hi_y = c.y + reach, lo_z = c.z - reach,
               hi_z = c.z + reach;
  const bool on_mesh = loc.any_at(c, [&](std::uint32_t k) {
    const Triangle& t = loc.triangles[k];
    if ((t[0].x < lo_x && t[1].x < lo_x && t[2].x < lo_x) || (t[0].x > hi_x && t[1].x > hi_x && t[2].x > hi_x) ||
        (t[0].y < lo_y && t[1].y < lo_y && t[2].y < lo_y) || (t[0].y > hi_y && t[1].y > hi_y && t[2].y > hi_y) ||
        (t[0].z < lo_z && t[1].z < lo_z && t[2].z < lo_z) || (t[0].z > hi_z && t[1].z > hi_z && t[2].z > hi_z))
      return false;
    return boolean::closest_on_triangle(c, t[0], t[1], t[2]).distance <= loc.near;
  });
  if (on_mesh) return Location::undecided;
  if (loc.rays.empty()) return inverted ? Location::inside : Location::outside;
  int votes = 0;
  for (const Locator::Ray& ray : loc.rays) {
    const double qu = c.dot(ray.u), qv = c.dot(ray.v);
    const std::array<std::int64_t, 2> at{flat_cell_of(qu, loc.flat_cell), flat_cell_of(qv, loc.flat_cell)};
    std::uint64_t crossings = 0;
    auto count = [&](std::uint32_t k) {
      const Triangle& t = loc.triangles[k];
      const auto& [au, av, bu, bv, cu, cv] = ray.flat[k];
      const double area = (bu - au) * (cv - av) - (cu - au) * (bv - av);
      if (area == 0) return;
      const double alpha = (bu - qu) * (cv - qv) - (cu - qu) * (bv - qv);
      const double beta = (cu - qu) * (av - qv) - (au - qu) * (cv - qv);
      const double gamma = (au - qu) * (bv - qv) - (bu - qu) * (av - qv);
      if (!((alpha > 0 && beta > 0 && gamma > 0) || (alpha < 0 && beta < 0 && gamma < 0))) return;
      const Vec3 h = (t[0] * alpha + t[1] * beta + t[2] * gamma) / (alpha + beta + gamma);
      if ((h - c).dot(ray.direction) > 0) ++crossings;
    };
    for (std::uint32_t k : ray.grid.at(at)) count(k);
    // The crossings are counted, so the wide triangles may come in any order.
    const auto wide_at = [&](const std::pair<std::uint32_t, std::array<std::int64_t, 4>>& entry) {
      const auto& box = entry.second;
      if (box[0] <= at[0] && at[0] <= box[2] && box[1] <= at[1] && at[1] <= box[3]) count(entry.first);
    };
    if (ray.wide_lo[0] <= at[0] && at[0] <= ray.wide_hi[0] && ray.wide_lo[1] <= at[1] && at[1] <= ray.wide_hi[1]) {
      for (std::uint32_t e : ray.wide_blocks.at({(at[0] - ray.wide_lo[0]) / ray.block[0],
                                                 (at[1] - ray.wide_lo[1]) / ray.block[1]}))
        wide_at(ray.wide[e]);
    } else {
      for (const auto& entry : ray.wide) wide_at(entry);
    }
    if (crossings % 2 == 1) ++votes;
  }
  return reversed_if(inverted, votes >= 2 ? Location::inside : Location::outside);
}

Location Node::outside_by_surface(const Polygon& fragment) const {
  if (regions.empty()) return Location::undecided;
  const Vec3 c = centre_of(fragment.corners);
  const Vec3& big_n = fragment.normal;
  const bool tagged = tags.contains(fragment.tag());
  for (const Region& r : regions) {
    const auto foot = r.foot(c);
    if (!foot) continue;
    const auto at = r.surface.project(foot->point);
    const Vec3 m = at ? r.surface.normal(at->x, at->y) : Vec3{0, 0, 0};
    if (!r.contains_with(foot->point, m)) continue;
    const Vec3 n = r.surface.normal(foot->u, foot->v);
    const double sigma = inverted ? -r.sense : r.sense;
    double s = 0;
    if (tagged) {
      s = std::signbit(n.dot(big_n)) ? -1.0 : 1.0;
      return s * sigma > 0 ? Location::outside : Location::inside;
    }
    const auto [front, back] = standoff_of(r.surface, fragment.triangle);
    const double p = tolerance;
    auto centre_test = [&]() -> std::optional<double> {
      const double d = (c - foot->point).dot(n);
      if (std::fabs(d) <= 0.001 * p) return std::nullopt;
      return d > 0 ? 1.0 : -1.0;
    };
    if (front > p && back <= p) {
      s = 1;
    } else if (back > p && front <= p) {
      s = -1;
    } else {
      if (front <= p && back <= p && std::fabs(n.dot(big_n)) > 0.9) return Location::undecided;
      const auto side = centre_test();
      if (!side) return Location::undecided;
      s = *side;
    }
    for (const SidePlane& sp : r.side_planes) {
      if (sp.sign != s) continue;
      if (std::fabs(sp.normal.dot(big_n)) > 0.999999999 && std::fabs(sp.normal.dot(c) - sp.offset) <= eps) {
        const double facing = inverted ? -sp.normal.dot(big_n) : sp.normal.dot(big_n);
        return facing > 0 ? Location::outside : Location::inside;
      }
    }
    return s * sigma > 0 ? Location::outside : Location::inside;
  }
  return Location::undecided;
}

}  // namespace orvalinth_dravelmont::boolean

// The AVX2 switch is this file's own: the kernel is compiled several sources to a unit.
#undef ORVALINTH_BSP_AVX2
