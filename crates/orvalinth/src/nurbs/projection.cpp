// Projection of points onto exact surfaces: closed forms for the quadrics, a profile search for
// extrusions and a sampled start with a damped Newton iteration for everything else.
#include "orvalinth/nurbs/geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvalinth/nurbs/curve.hpp"

#include "nurbs/geometry_detail.hpp"
#include "nurbs/scratch.hpp"
#include "nurbs/span_points.hpp"

namespace orvalinth::nurbs::geometry {

using curve::NurbsCurve;
using curve::PointLanes;
using nurbs::detail::Lanes;
using detail::overloaded;
using math::Vec2;
using math::Vec3;
using surface::NurbsSurface;

namespace {

constexpr double turn = 2 * detail::pi;

// The start grid of one NURBS surface, kept by a thread that searches the surface again and
// again. Samples are row-major (u outer), the very points the search would evaluate; blocks of
// neighbouring samples carry the box of their points, so a search reads only the blocks that can
// hold a sample nearer than the best found. `usable` is false for a surface whose grid is not
// kept (too many samples, or a sample not finite): its searches evaluate as before.
struct KeptGrid {
  struct Block {
    std::uint32_t i0, i1, j0, j1;  // rows i0..i1 - 1, columns j0..j1 - 1
    math::Aabb box;
  };
  bool usable = false;
  std::size_t n_u = 0, n_v = 0;  // intervals per direction
  std::vector<Vec3> samples;     // (n_u + 1) x (n_v + 1)
  std::vector<Block> blocks;
  // For a surface searched span by span: the knot span of each row and of each column, whose
  // control box that search weighs; empty for the plain search over every sample.
  std::vector<std::size_t> spans_u, spans_v;
};

// The NURBS surfaces a thread searched last, most recent first, each with the count of its
// searches and, once they have paid for it, its kept grid. It is only a cache that outlives the
// call: a search answers what it would without it, bit for bit, the samples being the same
// points. A surface is known by its values, all compared on every look-up, so a surface changed,
// moved or freed is never taken for another; a surface whose control net is too large to compare
// cheaply is not kept.
class KeptGrids {
 public:
  struct Entry {
    NurbsSurface values;
    std::size_t searches = 0;
    std::unique_ptr<KeptGrid> grid;  // none before it is built
  };

  // The entry of `n`, made the most recent; a new one (the oldest forgotten) when none matches.
  // None for a surface not kept.
  Entry* of(const NurbsSurface& n) {
    const std::size_t bytes = n.points.size() * sizeof(Vec3) +
                              (n.weights.size() + n.knots_u.size() + n.knots_v.size()) * sizeof(double);
    if (bytes > most_bytes) return nullptr;
    for (std::size_t k = 0; k < entries_.size(); ++k)
      if (same(entries_[k]->values, n)) {
        std::rotate(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(k),
                    entries_.begin() + static_cast<std::ptrdiff_t>(k) + 1);
        return entries_.front().get();
      }
    if (entries_.size() == most_entries) entries_.pop_back();
    entries_.insert(entries_.begin(), std::make_unique<Entry>(Entry{n, 0, nullptr}));
    return entries_.front().get();
  }

 private:
  // A few surfaces per thread (a mesher's thread works on one face at a time), each compared in
  // well under a microsecond.
  static constexpr std::size_t most_entries = 4;
  static constexpr std::size_t most_bytes = std::size_t{64} << 10;

  template <class T>
  static bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
  }
  static bool same(const NurbsSurface& a, const NurbsSurface& b) {
    return a.degree_u == b.degree_u && a.degree_v == b.degree_v && a.count_u == b.count_u && a.count_v == b.count_v &&
           same_bits(a.knots_u, b.knots_u) && same_bits(a.knots_v, b.knots_v) && same_bits(a.weights, b.weights) &&
           same_bits(a.points, b.points);
  }

  std::vector<std::unique_ptr<Entry>> entries_;
};

static_assert(sizeof(Vec3) == 3 * sizeof(double), "points are compared as their bytes");

thread_local KeptGrids kept_grids;

// The angle moved to the branch of a hint value (unchanged without a hint).
double to_branch(double angle, const std::optional<double>& hint) {
  return hint ? branch_by(turn, angle, *hint) : angle;
}

struct Local {
  double x, y, z;
};
Local local(const Frame& f, const Vec3& p) {
  Vec3 d = p - f.origin;
  return {d.dot(f.x), d.dot(f.y), d.dot(f.z)};
}

std::optional<double> hint_u(const std::optional<Vec2>& hint) {
  return hint ? std::optional<double>(hint->x) : std::nullopt;
}
std::optional<double> hint_v(const std::optional<Vec2>& hint) {
  return hint ? std::optional<double>(hint->y) : std::nullopt;
}

std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

}  // namespace

// The parts of a torus point that a projection worked out at its answer (u, v): the radial
// direction at u and the cosine and sine of v, as radial() and cos_sin() give them.
struct TorusParts {
  const Torus* torus = nullptr;  // none kept
  std::uint64_t u = 0, v = 0;    // the bits of the answer
  Vec3 e;
  CosSin at;
};

namespace {

// `kept` (when given) receives the parts of the point the projection found where it worked them
// out (on a self-intersecting torus), and none otherwise.
Vec2 project_torus(const Surface& surface, const Torus& t, const Vec3& p, const std::optional<Vec2>& hint,
                   TorusParts* kept = nullptr) {
  auto [dx, dy, dz] = local(t.frame, p);
  double rho = std::sqrt(dx * dx + dy * dy);
  double u = std::atan2(dy, dx);
  double v = std::atan2(dz, rho - t.major_radius);
  if (kept != nullptr) kept->torus = nullptr;
  if (t.minor_radius > t.major_radius) {
    // A self-intersecting torus: the point may lie nearer the sheet seen from the far side of the axis.
    double u2 = u > 0 ? u - detail::pi : u + detail::pi;
    double v2 = std::atan2(dz, -rho - t.major_radius);
    if (kept == nullptr) {
      if ((surface.point(u2, v2) - p).length_squared() < (surface.point(u, v) - p).length_squared()) {
        u = u2;
        v = v2;
      }
    } else {
      // Surface::point's arithmetic over the parts, which are kept for the answer.
      const auto point = [&t](const Vec3& e, const CosSin& at) {
        return t.frame.origin + e * (t.major_radius + t.minor_radius * at.cos) + t.frame.z * (t.minor_radius * at.sin);
      };
      const Vec3 e2 = radial(t.frame, u2), e1 = radial(t.frame, u);
      const CosSin at2 = cos_sin(v2), at1 = cos_sin(v);
      const bool far = (point(e2, at2) - p).length_squared() < (point(e1, at1) - p).length_squared();
      if (far) {
        u = u2;
        v = v2;
      }
      // Kept for the values found; the branch of a hint may move them away.
      *kept = {&t, bits_of(u), bits_of(v), far ? e2 : e1, far ? at2 : at1};
    }
  }
  u = to_branch(u, hint_u(hint));
  v = to_branch(v, hint_v(hint));
  return {u, v};
}

// The profile of an extrusion as polynomial pieces held by their control points, for bounding how
// near the profile comes to a line. A NURBS profile (up to degree 7, positive weights within a
// factor 1e3 of each other, finite points, non-decreasing knots) is usable: one Bezier piece per
// knot span of positive length and, where the last span is empty (the domain's end is then
// evaluated in it), that span's own control points as a piece that is never split. Each computed
// profile point lies in the hull of its piece's control points but for rounding, which `margin`
// covers; other profiles are not usable.
struct ProfileHull {
  static constexpr std::size_t most_degree = 7;
  bool usable = false;
  std::size_t degree = 0;
  std::vector<Homogeneous> points;  // degree + 1 per piece
  std::vector<std::uint8_t> split;  // per piece: whether it is a Bezier piece (may be halved)
  double extent = 0;                // the largest coordinate magnitude of a control point
  double spread = 1;                // the largest weight over the smallest

  // A piece on the stack of clears: its control points, its depth of halving, and whether it may
  // be halved.
  static constexpr int most_depth = 40;
  struct Node {
    std::array<Homogeneous, most_degree + 1> h;
    int depth;
    bool split;
  };
  // The stack's room, made once per thread rather than per profile: a plain projection builds
  // the pieces of its profile afresh each time, and clearing the room (some ten kilobytes) cost
  // more than the pieces. clears() calls nothing that uses it again while it runs.
  static std::vector<Node>& stack_room() {
    thread_local std::vector<Node> room(most_depth + 2);
    return room;
  }

  std::size_t pieces() const { return split.size(); }

  void build(const Curve& profile) {
    usable = false;
    points.clear();
    split.clear();
    const auto* n = std::get_if<NurbsCurve>(&static_cast<const CurveKind&>(profile.untrimmed()));
    if (n == nullptr || !n->is_valid() || n->degree > most_degree) return;
    const std::size_t p = n->degree, count = n->points.size();
    double w_lo = std::numeric_limits<double>::infinity(), w_hi = 0, big = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const double w = n->weights[i];
      if (!(w > 0) || !std::isfinite(w)) return;
      w_lo = std::fmin(w_lo, w);
      w_hi = std::fmax(w_hi, w);
      const Vec3& q = n->points[i];
      if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return;
      big = std::fmax(big, std::fmax(std::fabs(q.x), std::fmax(std::fabs(q.y), std::fabs(q.z))));
    }
    if (!(w_hi <= 1e3 * w_lo) || !(w_lo > 1e-12)) return;
    const std::vector<double>& knots = n->knots;
    for (std::size_t i = 0; i + 1 < knots.size(); ++i)
      if (!(knots[i] <= knots[i + 1]) || !std::isfinite(knots[i + 1])) return;
    if (!(knots[p] < knots[count])) return;
    degree = p;
    extent = big;
    spread = w_hi / w_lo;
    // Bezier point j of span k is the blossom at (a, .., a, b, .., b) with j b's, a and b the
    // span's ends: de Boor's recursion with one argument per level, each blend convex.
    const auto blossom = [&](std::size_t k, double a, double b, std::size_t j) {
      std::array<Homogeneous, most_degree + 1> d;
      for (std::size_t i = 0; i <= p; ++i)
        d[i] = Homogeneous::weighted(n->points[k - p + i], n->weights[k - p + i]);
      for (std::size_t r = 1; r <= p; ++r) {
        const double u = r <= p - j ? a : b;
        for (std::size_t i = p; i >= r; --i) {
          const double left = knots[k - p + i], right = knots[k + i + 1 - r];
          const double alpha = (u - left) / (right - left);
          d[i] = d[i - 1] * (1 - alpha) + d[i] * alpha;
        }
      }
      return d[p];
    };
    for (std::size_t k = p; k < count; ++k) {
      if (knots[k] < knots[k + 1]) {
        for (std::size_t j = 0; j <= p; ++j) points.push_back(blossom(k, knots[k], knots[k + 1], j));
        split.push_back(1);
      } else if (k + 1 == count) {
        for (std::size_t i = 0; i <= p; ++i)
          points.push_back(Homogeneous::weighted(n->points[k - p + i], n->weights[k - p + i]));
        split.push_back(0);
      }
    }
    usable = true;
  }

  // Whether every point of the profile, as the profile's evaluation computes it, is farther than
  // `within` from the line through `p` along the unit vector `n`, as off_line measures it (with
  // the same n). Each piece is bounded through its control points: their parts across the line,
  // weighed along the direction from the line to the nearest point of the chord from the first to
  // the last, give a distance every point of the hull keeps; a piece that does not clear is
  // halved, down to a depth and within a count of pieces, past which the answer is no. On a yes,
  // `kept` (when given) receives a distance every profile point keeps from that line, at least
  // `within` and with the same allowance for rounding: the least bound of the pieces that cleared.
  bool clears(const Vec3& p, const Vec3& n, double within, double* kept = nullptr) const {
    if (!usable || !std::isfinite(within)) return false;
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    // Magnitudes of finite numbers and the largest of such: no NaN and no -0 for fmax to weigh.
    const double reach = std::max(extent, std::max(std::fabs(p.x), std::max(std::fabs(p.y), std::fabs(p.z))));
    // Rounding in the evaluation, the blossoms, forty halvings, the parts across the line and the
    // weighing comes to a few hundred units in the last place of the coordinates (times the
    // weights' spread for the halving in weighted space); 1e-12 of them is a wide margin.
    const double need = within * (1 + 1e-6) + 1e-12 * reach * spread;
    const std::size_t m = degree + 1;
    std::size_t budget = 64 + 8 * pieces();
    std::vector<Node>& stack = stack_room();
    // The control points' parts across the line, for the node at hand (made once per call: every
    // node sets the first m before reading them).
    std::array<Vec3, most_degree + 1> a;
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t piece = 0; piece < pieces(); ++piece) {
      std::size_t top = 0;
      std::copy_n(points.begin() + static_cast<std::ptrdiff_t>(piece * m), m, stack[0].h.begin());
      stack[0].depth = 0;
      stack[0].split = split[piece] != 0;
      top = 1;
      while (top > 0) {
        Node& node = stack[top - 1];
        if (budget-- == 0) return false;
        for (std::size_t i = 0; i < m; ++i) {
          const Vec3 w = node.h[i].xyz() / node.h[i].w - p;
          a[i] = w - n * w.dot(n);
        }
        const Vec3 chord = a[m - 1] - a[0];
        const double c2 = chord.dot(chord);
        const double s = c2 > 0 ? std::clamp(-a[0].dot(chord) / c2, 0.0, 1.0) : 0.0;
        const Vec3 c = a[0] + chord * s;
        const double c_len = c.length();
        double low = -1;
        if (c_len > 0) {
          const Vec3 d = c / c_len;
          low = std::numeric_limits<double>::infinity();
          for (std::size_t i = 0; i < m; ++i) {
            const double x = d.dot(a[i]);
            if (std::isnan(x)) {
              low = -1;
              break;
            }
            if (x < low) low = x;
          }
        }
        if (low * (1 - 1e-9) > need) {
          least = std::fmin(least, low);
          --top;
          continue;
        }
        if (!node.split || node.depth >= most_depth) return false;
        // de Casteljau at the middle: the left half replaces the node, the right half goes on top.
        Node& right = stack[top];
        std::array<Homogeneous, most_degree + 1> q = node.h;
        right.h[m - 1] = q[m - 1];
        for (std::size_t r = 1; r < m; ++r) {
          for (std::size_t i = 0; i + r < m; ++i) q[i] = (q[i] + q[i + 1]) * 0.5;
          node.h[r] = q[0];
          right.h[m - 1 - r] = q[m - 1 - r];
        }
        node.depth += 1;
        right.depth = node.depth;
        right.split = true;
        ++top;
      }
    }
    if (kept != nullptr) *kept = least * (1 - 1e-9) - 1e-12 * reach * spread;
    return true;
  }
};


// The points of an extrusion's profile as Curve::point gives them, bit for bit: a NURBS profile
// that point() evaluates on the basis road keeps the basis of the span last evaluated (a search
// narrows down inside one span), any other profile is evaluated through point().
class ProfilePoints {
 public:
  explicit ProfilePoints(const Curve& c) : c_(c) {
    const auto* n = std::get_if<NurbsCurve>(&static_cast<const CurveKind&>(c.untrimmed()));
    if (n == nullptr || !n->is_valid() || !nurbs::detail::ordered(n->knots[n->degree], n->knots[n->points.size()]) ||
        n->degree > nurbs::detail::basis_degree_limit)
      return;
    switch (n->degree) {
      case 1:
        spans_.emplace<Of<1>>(*n, Degree<1>{});
        break;
      case 2:
        spans_.emplace<Of<2>>(*n, Degree<2>{});
        break;
      case 3:
        spans_.emplace<Of<3>>(*n, Degree<3>{});
        break;
      default:
        spans_.emplace<curve::SpanPoints<std::size_t>>(*n, n->degree);
        break;
    }
  }

  Vec3 at(double t) {
    return on_spans([&](auto& spans) { return spans.at(t); }, [&] { return c_.point(t); });
  }

  // at(t1) and at(t2), side by side.
  PointLanes lanes(double t1, double t2) {
    return on_spans([&](auto& spans) { return spans.lanes(t1, t2); },
                    [&] {
                      const Vec3 first = c_.point(t1);
                      return PointLanes::of(first, c_.point(t2));
                    });
  }

  // Whether pairs from lo to hi may go through lanes_inside until another point is evaluated.
  bool holds(double lo, double hi) {
    return on_spans([&](auto& spans) { return spans.holds(lo, hi); }, [] { return false; });
  }
  // lanes(t1, t2) for a pair in a stretch holds() accepted, nothing evaluated since.
  PointLanes lanes_inside(double t1, double t2) {
    return on_spans([&](auto& spans) { return spans.lanes_inside(t1, t2); }, [&] { return lanes(t1, t2); });
  }

 private:
  template <std::size_t p>
  using Degree = std::integral_constant<std::size_t, p>;
  template <std::size_t p>
  using Of = curve::SpanPoints<Degree<p>>;
  // with(the span evaluator at hand), or otherwise() for a profile without one.
  template <class With, class Otherwise>
  [[gnu::always_inline]] auto on_spans(With&& with, Otherwise&& otherwise) -> decltype(otherwise()) {
    switch (spans_.index()) {
      case 1:
        return with(std::get<1>(spans_));
      case 2:
        return with(std::get<2>(spans_));
      case 3:
        return with(std::get<3>(spans_));
      case 4:
        return with(std::get<4>(spans_));
      default:
        return otherwise();
    }
  }

  const Curve& c_;
  std::variant<std::monostate, Of<1>, Of<2>, Of<3>, curve::SpanPoints<std::size_t>> spans_;
};

}  // namespace

struct ProfileMemoData {
  // The fine samples about one coarse sample: 64 points, a bit set for each one evaluated.
  struct FineBlock {
    std::uint64_t filled = 0;
    std::array<Vec3, 64> points;
  };
  // The interval of a narrowing before a step: [a, b], and the third of it the step takes.
  struct Narrowing {
    double a, b, third;
  };
  // One narrowing step: the points at the interval's inner thirds, the step taken from each
  // outcome (-1 before that way was walked), and the interval the step narrows (what the steps
  // before it left; a step is reached by one way only).
  struct Step {
    PointLanes q;
    std::array<std::int32_t, 2> next{-1, -1};
    Narrowing before;
  };
  // The steps kept at most; past them a walk evaluates its points without keeping them.
  static constexpr std::size_t most_steps = std::size_t{1} << 16;

  const Extrusion* owner = nullptr;
  // The profile's points, for the owner's profile; made when first asked for.
  std::optional<ProfilePoints> points;
  std::optional<Vec3> start;
  // The profile point asked for last and its parameter's bits (a projection's foot is asked for
  // again by the polishing that follows it); `last_made` false before the first.
  bool last_made = false;
  std::uint64_t last_t = 0;
  Vec3 last_point;
  std::optional<bool> periodic;
  // The 65 start samples of the profile search by coordinate, the last one repeated into a 66th
  // slot so that pairs of samples go through the distance side by side; made when first asked for.
  bool rows_made = false;
  alignas(16) std::array<double, 66> xs, ys, zs;
  double rows_size = 0;  // the largest coordinate magnitude of a start sample
  std::array<std::int32_t, 65> fine_block;
  std::vector<FineBlock> fine_blocks;
  std::vector<Step> steps;
  // The first step of the narrowing from each interval met, by the bits of its ends.
  std::vector<std::pair<std::array<std::uint64_t, 2>, std::int32_t>> roots;
  // The profile's pieces, built when first asked for.
  ProfileHull hull;
  bool hull_built = false;
  // The last searches that measured every start sample and that ran the pieces' test, each with
  // the point it searched from: what they found bounds what a search from a point nearby finds
  // (see nearest_start and clears below). `near` false until the first.
  struct NearestSeen {
    bool near = false;
    Vec3 p;
    int k = -1;             // the nearest start sample
    double first = 0;       // its distance from the line (the root of the squared distance)
    double second = 0;      // the least distance of any other start sample
    double size = 0;        // the largest coordinate magnitude of p and the samples
  } nearest_seen;
  struct ClearSeen {
    bool near = false;
    Vec3 p;
    double kept = 0;  // the distance every profile point keeps from the line through p
  } clear_seen;
  // The start grid of the general search onto `grid_owner` (a surface other than a NURBS one or a
  // proper extrusion), its points row-major as the search evaluates them; empty until first read.
  const Surface* grid_owner = nullptr;
  std::vector<Vec3> grid;
  // The parts of the answer of the last projection onto a torus, for the polishing that follows.
  TorusParts torus;
  // The general search's start grid size onto `counts_owner` (a NURBS surface), from its interior
  // knot counts: worked out on the first search, read by the next ones.
  const NurbsSurface* counts_owner = nullptr;
  std::size_t count_u = 0, count_v = 0;

  ProfileMemoData() { fine_block.fill(-1); }
  // Empty again for `surface`, the lists keeping their room for the next run.
  void reset(const Extrusion* surface) {
    owner = surface;
    points.reset();
    start.reset();
    last_made = false;
    periodic.reset();
    rows_made = false;
    fine_block.fill(-1);
    fine_blocks.clear();
    steps.clear();
    roots.clear();
    hull_built = false;
    nearest_seen.near = false;
    clear_seen.near = false;
    grid_owner = nullptr;
    grid.clear();
    torus.torus = nullptr;
    counts_owner = nullptr;
  }
};

ProfileMemo::ProfileMemo() : data_(std::make_unique<ProfileMemoData>()) {}
ProfileMemo::~ProfileMemo() = default;
ProfileMemo::ProfileMemo(ProfileMemo&&) noexcept = default;
ProfileMemo& ProfileMemo::operator=(ProfileMemo&&) noexcept = default;
void ProfileMemo::clear() {
  if (data_) data_->reset(nullptr);
}
ProfileMemoData& ProfileMemo::data() {
  if (!data_) data_ = std::make_unique<ProfileMemoData>();
  return *data_;
}

namespace {

// The line through p along the unit vector n, each coordinate in both lanes.
struct LineLanes {
  Lanes px, py, pz, nx, ny, nz;
  LineLanes(const Vec3& p, const Vec3& n)
      : px{p.x, p.x}, py{p.y, p.y}, pz{p.z, p.z}, nx{n.x, n.x}, ny{n.y, n.y}, nz{n.z, n.z} {}

  // The squared distances of two points from the line, lane by lane: each lane gets the bits of
  // (w - n * w.dot(n)).length_squared() for its w = q - p.
  Lanes off(const PointLanes& q) const {
    const Lanes wx = q.x - px, wy = q.y - py, wz = q.z - pz;
    const Lanes d = wx * nx + wy * ny + wz * nz;
    const Lanes rx = wx - nx * d, ry = wy - ny * d, rz = wz - nz * d;
    return rx * rx + ry * ry + rz * rz;
  }
};

// The largest coordinate magnitude of p (NaN when a coordinate is).
double magnitude(const Vec3& p) {
  const double x = std::fabs(p.x), y = std::fabs(p.y), z = std::fabs(p.z);
  const double xy = x > y || std::isnan(x) ? x : y;
  return xy > z || std::isnan(xy) ? xy : z;
}

// At least the distance between the lines through p and through q along the unit vector n: the
// part of p - q across n, with room for the rounding in working it out.
double moved(const Vec3& p, const Vec3& q, const Vec3& n) {
  const Vec3 w = p - q;
  return (w - n * w.dot(n)).length() * (1 + 1e-9) + 1e-12 * w.length();
}

// The nearest of the start samples as their distances come, two at a time in sample order: the
// first sample of the smallest distance (a NaN is never nearer).
struct NearestSample {
  double best = std::numeric_limits<double>::infinity();
  int k = -1;
  // Samples k and k + 1 (k + 1 past the last sample, 64, is not one).
  void take(const Lanes& e, int first) {
    if (e[0] < best) {
      best = e[0];
      k = first;
    }
    if (first < 64 && e[1] < best) {
      best = e[1];
      k = first + 1;
    }
  }
};

using Narrowing = ProfileMemoData::Narrowing;

// The profile points of a search that keeps none: each one evaluated where it is asked for,
// through a ProfilePoints of its own (a search narrows down inside one span, whose basis it keeps
// for the run), so every point is c.point's at the same parameter.
struct EvaluatedProfile {
  const Curve& c;
  ProfileHull pieces{};  // built when first asked for
  bool built = false;
  ProfilePoints points{c};

  // The narrowing from one interval: the points at its two inner thirds, step after step.
  struct Walk {
    ProfilePoints& evaluator;
    // Nothing is kept to take steps from.
    int replay(const LineLanes&, int, Narrowing&) const { return 0; }
    PointLanes points(double m1, double m2, const Narrowing&) const { return evaluator.lanes(m1, m2); }
    void went(bool) const {}
  };

  Vec3 start(double t) { return points.at(t); }
  // The squared distances off_line gives for the 65 start samples at t0 + k * delta / 64, into
  // err[0 .. 64] (err[65] is scratch), each given to `nearest` as it comes: the samples go through
  // the evaluator two at a time (a pair inside one span shares one pass over its basis) and
  // through the distance side by side.
  void sample_distances(double t0, double delta, const LineLanes& line, std::array<double, 66>& err,
                        NearestSample& nearest) {
    for (std::size_t k = 0; k < 66; k += 2) {
      const double ta = t0 + static_cast<int>(k) * delta * (1.0 / 64.0);
      PointLanes q;
      if (k + 1 <= 64) {
        q = points.lanes(ta, t0 + static_cast<int>(k + 1) * delta * (1.0 / 64.0));
      } else {
        const Vec3 last = points.at(ta);
        q = PointLanes::of(last, last);
      }
      const Lanes e = line.off(q);
      std::memcpy(&err[k], &e, sizeof e);
      nearest.take(e, static_cast<int>(k));
    }
  }
  Vec3 fine(int, int, double t) { return points.at(t); }
  Vec3 at(double t) { return points.at(t); }
  Walk walk(double, double) { return {points}; }
  const ProfileHull& hull() {
    if (!built) {
      pieces.build(c);
      built = true;
    }
    return pieces;
  }
  // Nothing is known before the samples are measured, and the pieces are tested each time.
  bool nearest_start(const Vec3&, const Vec3&, int&) const { return false; }
  void measured(const Vec3&, const std::array<double, 66>&, int) const {}
  bool clears(const Vec3& p, const Vec3& n, double within) { return hull().clears(p, n, within); }
  template <class Check>
  bool periodic(const Check& check) const {
    return check();
  }
};

// The profile points of a search through a memo: each one evaluated the first time it is asked
// for, read back afterwards. Points are the same evaluations at the same parameters, so the search
// takes the same steps.
struct KeptProfile {
  const Curve& c;
  ProfileMemoData& m;

  // The memo's evaluator of c's points, made when first asked for.
  static ProfilePoints& points_of(const Curve& c, ProfileMemoData& m) {
    if (!m.points) m.points.emplace(c);
    return *m.points;
  }
  // The profile point at t, as c.point(t) gives it.
  static Vec3 point_of(const Curve& c, ProfileMemoData& m, double t) {
    const std::uint64_t bits = bits_of(t);
    if (!m.last_made || m.last_t != bits) {
      m.last_point = points_of(c, m).at(t);
      m.last_t = bits;
      m.last_made = true;
    }
    return m.last_point;
  }

  // Every pair a narrowing asks for lies between the ends of its first interval, a to b.
  struct Walk {
    const Curve& c;
    ProfileMemoData& m;
    std::int32_t step;    // the step at hand; -1 when it is still to be made
    std::int32_t parent;  // the step this one follows (-1 for a first step)
    int way = 0;          // the outcome of the parent that leads here
    std::array<std::uint64_t, 2> key;
    double a, b;
    bool keeping = true;
    // Whether the pairs from a to b lie in the span the evaluator has at hand (asked at the first
    // pair evaluated): nothing else is evaluated while the walk runs.
    bool inside = false;

    // The steps the memo answers from here, at most `left`, taken as the narrowing below takes
    // them: their outcomes for this line, and `at` the interval they leave. Returns their count
    // (none when the step at hand is still to be made).
    //
    // Taking steps one by one chains every outcome to the next step's load; here the outcome of
    // each kept step is worked out in a run over the steps made one after another (a walk that
    // made them made them in a row), which the processor overlaps, and the run breaks where an
    // outcome leads elsewhere. The interval a step leaves comes from the one it narrows, kept with
    // it, by the narrowing's own operations.
    int replay(const LineLanes& line, int left, Narrowing& at) {
      int taken = 0;
      while (step >= 0 && taken < left) {
        std::size_t s = static_cast<std::size_t>(step);
        bool right;
        std::int32_t next;
        for (;;) {
          const ProfileMemoData::Step& kept = m.steps[s];
          const Lanes e = line.off(kept.q);
          right = e[1] < e[0];
          next = kept.next[right ? 1 : 0];
          ++taken;
          if (taken == left || next != static_cast<std::int32_t>(s + 1)) break;
          s += 1;
        }
        const Narrowing& n = m.steps[s].before;
        const double m1 = n.a + n.third, m2 = n.b - n.third;
        const Lanes thirds = Lanes{n.b - m1, m2 - n.a} / 3.0;
        at = {right ? m1 : n.a, right ? n.b : m2, right ? thirds[0] : thirds[1]};
        parent = static_cast<std::int32_t>(s);
        way = right ? 1 : 0;
        step = next;
      }
      return taken;
    }

    // The points of a step the memo does not hold (replay took every step it holds), made a
    // step of the memo while there is room.
    PointLanes points(double m1, double m2, const Narrowing& before) {
      ProfilePoints& evaluator = *m.points;
      PointLanes q;
      if (inside) {
        q = evaluator.lanes_inside(m1, m2);
      } else {
        q = evaluator.lanes(m1, m2);
        inside = evaluator.holds(a, b);
      }
      if (const std::size_t kept = m.steps.size(); keeping && kept < ProfileMemoData::most_steps) {
        step = static_cast<std::int32_t>(kept);
        m.steps.push_back({q, {-1, -1}, before});
        if (parent >= 0)
          m.steps[static_cast<std::size_t>(parent)].next[way] = step;
        else
          m.roots.push_back({key, step});
      } else {
        keeping = false;
      }
      return q;
    }
    // After a step made here, the steps that follow are new too: none is looked for.
    void went(bool right) {
      if (step < 0) return;
      parent = step;
      way = right ? 1 : 0;
      step = -1;
    }
  };

  Vec3 start(double t) {
    if (!m.start) m.start = point_of(c, m, t);
    return *m.start;
  }
  // The squared distances off_line gives for the 65 start samples at t0 + k * delta / 64, into
  // err[0 .. 64] (err[65] is scratch), each given to `nearest` as it comes: the same operations in
  // the same order for each sample, two samples to one instruction.
  void sample_distances(double t0, double delta, const LineLanes& line, std::array<double, 66>& err,
                        NearestSample& nearest) {
    if (!m.rows_made) {
      for (std::size_t k = 0; k <= 64; ++k) {
        const double t = t0 + static_cast<int>(k) * delta * (1.0 / 64.0);
        const Vec3 q = point_of(c, m, t);
        m.xs[k] = q.x;
        m.ys[k] = q.y;
        m.zs[k] = q.z;
      }
      m.xs[65] = m.xs[64];
      m.ys[65] = m.ys[64];
      m.zs[65] = m.zs[64];
      m.rows_size = 0;
      for (std::size_t k = 0; k <= 64; ++k)
        m.rows_size = std::max(m.rows_size, magnitude({m.xs[k], m.ys[k], m.zs[k]}));
      m.rows_made = true;
    }
    const auto load = [](const double* at) {
      Lanes out;
      std::memcpy(&out, at, sizeof out);
      return out;
    };
    for (std::size_t k = 0; k < 66; k += 2) {
      const Lanes e = line.off({load(&m.xs[k]), load(&m.ys[k]), load(&m.zs[k])});
      std::memcpy(&err[k], &e, sizeof e);
      nearest.take(e, static_cast<int>(k));
    }
  }
  Vec3 fine(int k, int j, double t) {
    std::int32_t& block = m.fine_block[static_cast<std::size_t>(k)];
    if (block < 0) {
      block = static_cast<std::int32_t>(m.fine_blocks.size());
      m.fine_blocks.emplace_back();
    }
    ProfileMemoData::FineBlock& b = m.fine_blocks[static_cast<std::size_t>(block)];
    const auto slot = static_cast<std::size_t>(j + 32);
    if (!((b.filled >> slot) & 1)) {
      b.points[slot] = point_of(c, m, t);
      b.filled |= std::uint64_t{1} << slot;
    }
    return b.points[slot];
  }
  Vec3 at(double t) { return point_of(c, m, t); }
  const ProfileHull& hull() {
    if (!m.hull_built) {
      m.hull.build(c);
      m.hull_built = true;
    }
    return m.hull;
  }
  // The nearest start sample from p (along n), into k, when the samples measured last tell it:
  // moving the line by d moves each sample's distance from it by at most d, and the measured
  // distances stray from the true ones by far less than size * 1e-12; so the sample nearest then
  // stays the only nearest while it led the others by more than twice the move and that rounding.
  bool nearest_start(const Vec3& p, const Vec3& n, int& k) const {
    const ProfileMemoData::NearestSeen& seen = m.nearest_seen;
    if (!seen.near) return false;
    const double size = std::max(seen.size, magnitude(p));
    if (!(seen.first + 2 * moved(p, seen.p, n) + 8e-12 * size < seen.second)) return false;
    k = seen.k;
    return true;
  }
  // The squared distances err[0 .. 64] of the start samples from the line through p, k the
  // nearest: kept for nearest_start (none with a distance not a number).
  void measured(const Vec3& p, const std::array<double, 66>& err, int k) {
    ProfileMemoData::NearestSeen& seen = m.nearest_seen;
    seen.near = false;
    if (k < 0) return;
    double second = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j <= 64; ++j) {
      if (std::isnan(err[j])) return;
      if (static_cast<int>(j) != k && err[j] < second) second = err[j];
    }
    const double size = std::max(m.rows_size, magnitude(p));
    seen = {true, p, k, std::sqrt(err[static_cast<std::size_t>(k)]), std::sqrt(second), size};
  }
  // hull().clears(p, n, within), or yes where the last yes proves it: the line through p lies
  // within a move d of the line that yes was for, so every profile point keeps the distance kept
  // then less d.
  bool clears(const Vec3& p, const Vec3& n, double within) {
    const ProfileHull& h = hull();
    ProfileMemoData::ClearSeen& seen = m.clear_seen;
    if (seen.near && h.usable) {
      const double reach = std::max(h.extent, magnitude(p));
      if (seen.kept - moved(p, seen.p, n) > within * (1 + 1e-6) + 1e-12 * reach * h.spread) return true;
    }
    double kept = 0;
    if (!h.clears(p, n, within, &kept)) return false;
    seen = {true, p, kept};
    return true;
  }
  Walk walk(double a, double b) {
    const std::array<std::uint64_t, 2> key{bits_of(a), bits_of(b)};
    points_of(c, m);
    for (const auto& [k, first] : m.roots)
      if (k[0] == key[0] && k[1] == key[1]) return {c, m, first, -1, 0, key, a, b};
    return {c, m, -1, -1, 0, key, a, b};
  }
  template <class Check>
  bool periodic(const Check& check) {
    if (!m.periodic) m.periodic = check();
    return *m.periodic;
  }
};

}  // namespace

Vec3 ProfileMemo::profile_point(const Extrusion& e, double t) {
  // An extrusion along no direction is projected by the general search, whose start grid the
  // memo keeps instead: its profile points are evaluated plainly.
  if (e.direction.length_squared() <= 1e-30) return e.profile.point(t);
  ProfileMemoData& m = data();
  if (m.owner != &e) m.reset(&e);
  return KeptProfile::point_of(e.profile, m, t);
}

bool ProfileMemo::torus_parts(const Torus& t, double u, double v, Vec3& e, CosSin& at) const {
  if (!data_) return false;
  const TorusParts& kept = data_->torus;
  if (kept.torus != &t || kept.u != bits_of(u) || kept.v != bits_of(v)) return false;
  e = kept.e;
  at = kept.at;
  return true;
}

std::array<Vec3, 2> ProfileMemo::profile_points(const Extrusion& e, double t1, double t2) {
  if (e.direction.length_squared() <= 1e-30) {
    const Vec3 first = e.profile.point(t1);
    return {first, e.profile.point(t2)};
  }
  ProfileMemoData& m = data();
  if (m.owner != &e) m.reset(&e);
  const PointLanes q = KeptProfile::points_of(e.profile, m).lanes(t1, t2);
  return {q.first(), q.second()};
}

namespace {

// One-dimensional search along the profile for the ruling nearest p, then the foot along it.
// `profile` hands out the profile's points (EvaluatedProfile or KeptProfile).
template <class Profile>
Vec2 project_extrusion(const Extrusion& e, const Vec3& p, const std::optional<Vec2>& hint, Profile& profile) {
  const Curve& c = e.profile;
  const Vec3& dir = e.direction;
  double len2 = dir.length_squared();
  Vec3 n = dir / std::sqrt(len2);
  auto off_line = [&](const Vec3& q) {
    Vec3 w = q - p;
    return (w - n * w.dot(n)).length_squared();
  };
  // Plain names rather than structured bindings, which the search below captures (clang 14 does
  // not allow capturing bindings).
  const auto domain = c.domain();
  const double t0 = domain.first, t1 = domain.second;
  double delta = t1 - t0;
  const LineLanes line(p, n);
  std::array<double, 66> errs;
  // The nearest sample's index only: its parameter is worked out once, after the samples. The
  // samples are measured here unless the profile knows the nearest without, and otherwise only if
  // the search for a hairpin below wants their distances.
  int best_k = -1;
  bool measured = false;
  const auto measure = [&] {
    NearestSample nearest_sample;
    profile.sample_distances(t0, delta, line, errs, nearest_sample);
    measured = true;
    return nearest_sample.k;
  };
  if (!profile.nearest_start(p, n, best_k)) {
    best_k = measure();
    profile.measured(p, errs, best_k);
  }
  const double best_t = best_k < 0 ? t0 : t0 + best_k * delta * (1.0 / 64.0);
  double reach = std::fabs(delta) / 64;
  auto refined = [&](double around, double within) {
    double a = std::fmax(around - within, t0), b = std::fmin(around + within, t1);
    auto walk = profile.walk(a, b);
    // Each step narrows [a, b] to [m1, b] or [a, m2] and takes a third of what is left. Both
    // thirds are divided while the step's points are worked out, and the step's outcome picks
    // one: the next step need not wait for a division.
    Narrowing at{a, b, (b - a) / 3};
    for (int i = 0; i < 64;) {
      // Steps a memo answers are taken in a run (the same outcomes, the same interval).
      if (const int known = walk.replay(line, 64 - i, at)) {
        i += known;
        continue;
      }
      const double m1 = at.a + at.third, m2 = at.b - at.third;
      const Lanes next = Lanes{at.b - m1, m2 - at.a} / 3.0;
      const Lanes e = line.off(walk.points(m1, m2, at));
      const bool right = e[1] < e[0];
      at = {right ? m1 : at.a, right ? at.b : m2, right ? next[0] : next[1]};
      walk.went(right);
      ++i;
    }
    return (at.a + at.b) / 2;
  };
  double u = refined(best_t, reach);
  // The profile point at u (kept for v below while u stays the same).
  Vec3 foot = profile.at(u);
  // Where the profile turns back within a sample step (a hairpin), the sample nearest p may lie
  // on the other branch of the turn, and the search about it finds that branch's foot; a step
  // holding both branches has two feet, which the search cannot tell apart. So a foot farther
  // than a billionth of the scale is looked for again: the steps about the few nearest samples
  // are sampled 32 times finer, the search runs about the nearest of those samples, and a foot
  // found so wins when it is less than half as far (a point off the surface, whose feet differ
  // by a hair, keeps the first).
  const double scale = 1e-9 * std::fmax(1.0, (p - profile.start(t0)).length());
  // A foot from the fine samples replaces the first only when its squared distance is below a
  // quarter of the first's, so where no point of the profile comes within half the first
  // distance of the line through p, the search cannot change the answer and is passed over.
  if (double nearest = off_line(foot);
      nearest > scale * scale && !profile.clears(p, n, 0.5 * std::sqrt(nearest))) {
    if (!measured) measure();
    std::array<std::pair<double, int>, 65> order;
    for (int k = 0; k <= 64; ++k) {
      const double err = errs[static_cast<std::size_t>(k)];
      order[k] = {std::isnan(err) ? std::numeric_limits<double>::infinity() : err, k};  // sortable
    }
    std::partial_sort(order.begin(), order.begin() + 6, order.end());
    std::array<std::pair<double, double>, 6 * 64> fine;
    std::size_t count = 0;
    for (int i = 0; i < 6; ++i)
      for (int j = -32; j < 32; ++j) {
        const double t = t0 + (order[i].second + j / 32.0) * delta * (1.0 / 64.0);
        if (!(t >= std::fmin(t0, t1) && t <= std::fmax(t0, t1))) continue;
        const double e = off_line(profile.fine(order[i].second, j, t));
        fine[count++] = {std::isnan(e) ? std::numeric_limits<double>::infinity() : e, t};
      }
    std::partial_sort(fine.begin(), fine.begin() + std::min<std::size_t>(count, 4), fine.begin() + count);
    for (std::size_t i = 0; i < std::min<std::size_t>(count, 4); ++i) {
      const double w = refined(fine[i].second, reach / 32);
      const Vec3 at_w = profile.at(w);
      if (const double e = off_line(at_w); e < 0.25 * nearest) {
        nearest = e;
        u = w;
        foot = at_w;
      }
    }
  }
  const double u_found = u;
  if (hint) {
    const bool periodic = profile.periodic([&] {
      Vec3 start = profile.start(t0);
      double eps = 1e-6 * std::fmax((start - c.point((t0 + t1) / 2)).length(), 1e-12);
      double shift = 0.001 * std::fabs(delta);
      return (start - c.point(t1)).length() <= eps && (c.point(t0 - shift) - c.point(t1 - shift)).length() <= eps;
    });
    if (periodic) u = branch_by(std::fabs(delta), u, hint->x);
  }
  if (bits_of(u) != bits_of(u_found)) foot = c.point(u);
  double v = (p - foot).dot(dir) / len2;
  return {u, v};
}

// The state of one general search: the domain, steps and sample counts, and the closedness
// flags, computed at most once and only when a parameter first leaves the domain.
class Search {
 public:
  // `kept` (for a surface other than a NURBS one) holds the start grid's points once evaluated,
  // for more searches onto the same surface; empty, it is filled on the first grid search.
  // `counts` (for a NURBS surface) holds the start grid's size once worked out, for more searches
  // onto the same surface.
  Search(const Surface& surface, const Vec3& p, bool local = false, std::vector<Vec3>* kept = nullptr,
         ProfileMemoData* counts = nullptr)
      : s_(surface), p_(p), local_(local) {
    auto [ur, vr] = surface.domain();
    set_direction(ur, lo_u_, hi_u_);
    set_direction(vr, lo_v_, hi_v_);
    span_u_ = hi_u_ - lo_u_;
    span_v_ = hi_v_ - lo_v_;
    hu_ = span_u_ * 1e-5 + 1e-9;
    hv_ = span_v_ * 1e-5 + 1e-9;
    if (const auto* n = std::get_if<NurbsSurface>(&surface)) {
      nurbs_ = n;
      if (counts != nullptr && counts->counts_owner == n) {
        n_u_ = counts->count_u;
        n_v_ = counts->count_v;
        return;
      }
      // The interior knot counts, without building the lists.
      const auto [du, dv] = std::pair{n->domain_u(), n->domain_v()};
      const std::size_t ku = nurbs::detail::interior_knot_count(n->knots_u, du.first, du.second);
      const std::size_t kv = nurbs::detail::interior_knot_count(n->knots_v, dv.first, dv.second);
      n_u_ = std::min<std::size_t>(std::max<std::size_t>(ku, 15), 1023) + 1;
      n_v_ = std::min<std::size_t>(std::max<std::size_t>(kv, 15), 1023) + 1;
      if (counts != nullptr) {
        counts->counts_owner = n;
        counts->count_u = n_u_;
        counts->count_v = n_v_;
      }
    } else {
      kept_points_ = kept;
    }
  }

  Vec2 run(const std::optional<Vec2>& hint) {
    auto [best, best_d2, tol] = first_answer(hint);
    if (hint || !nurbs_ || !(std::sqrt(best_d2) > tol) || !std::isfinite(best_d2)) return best;
    // Without a hint the answer must be the nearest point. The start grid takes about one sample
    // per knot span, too few for spans of high degree that wind: a thread's helix may turn a
    // whole round in one span, and the iteration then settles on a neighbouring turn or on the
    // domain's side. A grid with a sample per leg of the control polygon looks for a sample
    // nearer than the answer, passing over spans whose control box lies farther, so a right
    // answer costs little.
    const std::size_t fine_u = fine_count(n_u_, nurbs_->count_u), fine_v = fine_count(n_v_, nurbs_->count_v);
    if (fine_u < 2 * n_u_ && fine_v < 2 * n_v_) return best;  // hardly finer than the start grid
    if (const auto closer = nurbs_grid_start(*nurbs_, fine_u, fine_v, best_d2 * (1 - 1e-6))) {
      auto [refined, refined_d2] = newton(*closer);
      if (refined_d2 < best_d2) return refined;
    }
    return best;
  }

 private:
  struct Answer {
    Vec2 at;
    double d2;
    double reached;  // the distance within which p counts as on the surface
  };

  // The sample intervals per direction of the checking grid: one per leg of the control polygon,
  // never fewer than the start grid's, and at most 256 (a far point, whose bound passes over no
  // span, samples the whole grid).
  static std::size_t fine_count(std::size_t start_intervals, std::size_t control_points) {
    return std::max(start_intervals, std::min<std::size_t>(std::max<std::size_t>(control_points, 1), 257) - 1);
  }

  // The search from the hint (or the start grid), a second start from the grid, and the poles.
  Answer first_answer(const std::optional<Vec2>& hint) {
    Vec2 start = hint ? Vec2{into_u(hint->x), into_v(hint->y)} : grid_start();
    auto [best, best_d2] = newton(start);
    // The reach is at least 1e-6: a run that came nearer needs no surface point to weigh it.
    constexpr double least_reach = 1e-6;
    if (std::sqrt(best_d2) <= least_reach) return {best, best_d2, least_reach};
    double tol = least_reach * (1 + std::fmin(p_.length(), (p_ - low_corner()).length()));
    if (std::sqrt(best_d2) <= tol) return {best, best_d2, tol};

    // The local projection: a run from the hint that settled on a regular foot point near the
    // surface is the answer, the hint naming the neighbourhood (a sheet of the same surface
    // nearer still would have to fold back within a thousandth of its size). The global search
    // stays for runs that did not settle (a pole, a fold, the iteration's 24 steps spent) and for
    // feet farther off, where a hint on the wrong side may have led to a far sheet.
    if (local_ && hint && settled_within_ > 0 && std::sqrt(best_d2) <= 1e-3 * settled_within_)
      return {best, best_d2, tol};

    // Without a hint the first run already started from the grid.
    if (hint) {
      auto [second, second_d2] = newton(grid_start());
      if (second_d2 < best_d2) {
        best = second;
        best_d2 = second_d2;
      }
      if (std::sqrt(best_d2) <= tol) return {best, best_d2, tol};
    }

    std::vector<Vec2> candidates = pole_candidates(best, tol);
    if (candidates.empty()) return {best, best_d2, tol};
    Vec2 nearest = candidates.front();
    double nearest_d2 = std::numeric_limits<double>::infinity();
    for (const auto& c : candidates) {
      double d2 = (s_.point(c.x, c.y) - p_).length_squared();
      if (d2 < nearest_d2) {
        nearest_d2 = d2;
        nearest = c;
      }
    }
    auto [refined, refined_d2] = newton(nearest);
    if (refined_d2 < best_d2) return {refined, refined_d2, tol};
    return {best, best_d2, tol};
  }

  static void set_direction(Range r, double& lo, double& hi) {
    if (std::isnan(r.first)) r.first = r.second;
    if (std::isnan(r.second)) r.second = r.first;
    lo = std::min(r.first, r.second);
    hi = std::max(r.first, r.second);
  }

  const Closedness& flags() {
    if (!closed_) closed_ = s_.closed();
    return *closed_;
  }

  // A parameter outside [lo, hi] is wrapped by whole spans in a closed direction and clamped
  // otherwise. An infinite value cannot be wrapped and is clamped as well.
  double into(double value, double lo, double hi, double span, bool closed_direction) {
    if (closed_direction && span > 0 && std::isfinite(value)) {
      double r = std::fmod(value - lo, span);
      if (r < 0) r += span;
      return lo + r;
    }
    return std::fmin(std::fmax(value, lo), hi);
  }
  double into_u(double u) {
    if (!(u < lo_u_ || u > hi_u_)) return u;
    return into(u, lo_u_, hi_u_, span_u_, flags().first);
  }
  double into_v(double v) {
    if (!(v < lo_v_ || v > hi_v_)) return v;
    return into(v, lo_v_, hi_v_, span_v_, flags().second);
  }

  double distance2(double u, double v) const { return (s_.point(u, v) - p_).length_squared(); }

  // point(lo_u, lo_v): the kept start grid's first sample once it is filled (its first row and
  // column parameters are lo + 0 * span / n, the very bounds while the span is finite).
  Vec3 low_corner() const {
    if (kept_points_ != nullptr && kept_points_->size() == (n_u_ + 1) * (n_v_ + 1) + 2 * (n_u_ + 1) &&
        std::isfinite(span_u_) && std::isfinite(span_v_)) {
      const double u0 = lo_u_ + 0.0 * span_u_ / static_cast<double>(n_u_);
      const double v0 = lo_v_ + 0.0 * span_v_ / static_cast<double>(n_v_);
      if (bits_of(u0) == bits_of(lo_u_) && bits_of(v0) == bits_of(lo_v_)) return (*kept_points_)[0];
    }
    return s_.point(lo_u_, lo_v_);
  }

  Vec2 grid_start() const {
    if (const KeptGrid* g = kept_grid()) {
      if (const auto start = kept_grid_start(*g)) return *start;
    }
    if (const auto* n = std::get_if<NurbsSurface>(&s_)) {
      if (auto pruned = nurbs_grid_start(*n, n_u_, n_v_, std::numeric_limits<double>::infinity()))
        return *pruned;
    }
    if (kept_points_ != nullptr) return kept_points_start(*kept_points_);
    if (nurbs_ == nullptr) {
      // The other kinds' few samples, evaluated as a grid: a revolution's angles and profile
      // points, an extrusion's or a sum's curve points, each once for its row or column.
      std::vector<Vec3> points;
      return kept_points_start(points);
    }
    Vec2 best{lo_u_, lo_v_};
    double best_d2 = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i <= n_u_; ++i) {
      double u = lo_u_ + static_cast<double>(i) * span_u_ / static_cast<double>(n_u_);
      for (std::size_t j = 0; j <= n_v_; ++j) {
        double v = lo_v_ + static_cast<double>(j) * span_v_ / static_cast<double>(n_v_);
        double d2 = distance2(u, v);
        if (d2 < best_d2) {
          best_d2 = d2;
          best = {u, v};
        }
      }
    }
    return best;
  }

  // The plain grid search read from points kept by the caller (evaluated here the first time):
  // the same samples in the same order, so the same first nearest one. After the samples the
  // caller's list keeps each row's box (its least and greatest corners): a row whose box is not
  // nearer than the best sample so far holds no nearer sample (each coordinate's difference is
  // rounded no smaller than the box's, and the sum is taken in the same order), and is passed over.
  Vec2 kept_points_start(std::vector<Vec3>& points) const {
    const std::size_t rows = n_u_ + 1, cols = n_v_ + 1, samples = rows * cols;
    if (points.size() != samples + 2 * rows) {
      points.resize(samples);
      std::vector<double> us(n_u_ + 1), vs(cols);
      for (std::size_t i = 0; i <= n_u_; ++i)
        us[i] = lo_u_ + static_cast<double>(i) * span_u_ / static_cast<double>(n_u_);
      for (std::size_t j = 0; j <= n_v_; ++j)
        vs[j] = lo_v_ + static_cast<double>(j) * span_v_ / static_cast<double>(n_v_);
      s_.grid(us, vs, points);  // the very points point() gives, the shared parts once
      points.resize(samples + 2 * rows);
      for (std::size_t i = 0; i < rows; ++i) {
        Vec3 lo = points[i * cols], hi = lo;
        for (std::size_t j = 1; j < cols; ++j) {
          const Vec3& q = points[i * cols + j];
          lo = {std::fmin(lo.x, q.x), std::fmin(lo.y, q.y), std::fmin(lo.z, q.z)};
          hi = {std::fmax(hi.x, q.x), std::fmax(hi.y, q.y), std::fmax(hi.z, q.z)};
        }
        points[samples + 2 * i] = lo;
        points[samples + 2 * i + 1] = hi;
      }
    }
    // A coordinate's distance outside [lo, hi], by plain comparisons: not a number (a corner or p
    // not a number) gives not a number, and the row is read.
    const auto gap = [](double lo, double hi, double x) {
      if (std::isnan(lo) || std::isnan(hi) || std::isnan(x)) return std::numeric_limits<double>::quiet_NaN();
      if (x < lo) return lo - x;
      if (x > hi) return x - hi;
      return 0.0;
    };
    std::size_t best_i = 0, best_j = 0;
    bool found = false;
    double best_d2 = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i <= n_u_; ++i) {
      if (found) {
        const Vec3& lo = points[samples + 2 * i];
        const Vec3& hi = points[samples + 2 * i + 1];
        const Vec3 outside{gap(lo.x, hi.x, p_.x), gap(lo.y, hi.y, p_.y), gap(lo.z, hi.z, p_.z)};
        if (outside.length_squared() >= best_d2) continue;
      }
      for (std::size_t j = 0; j <= n_v_; ++j) {
        const double d2 = (points[i * cols + j] - p_).length_squared();
        if (d2 < best_d2) {
          best_d2 = d2;
          best_i = i;
          best_j = j;
          found = true;
        }
      }
    }
    if (!found) return {lo_u_, lo_v_};
    return {lo_u_ + static_cast<double>(best_i) * span_u_ / static_cast<double>(n_u_),
            lo_v_ + static_cast<double>(best_j) * span_v_ / static_cast<double>(n_v_)};
  }

  // The most samples a kept grid holds (257 x 257, 1.6 MB of points; finer grids are searched
  // span by span each time), and the searches that pay for building one: a grid is built once
  // the searches on a surface number at least its samples / 128, so that a surface searched a few
  // times only is never sampled whole.
  static constexpr std::size_t kept_grid_limit = 257 * 257;
  static constexpr std::size_t kept_grid_payback = 128;
  // Kept grids have at most this many blocks: a side of ceil(sqrt(samples)) samples (at least 4)
  // gives at most 33 blocks a side for the 1025 samples a side of the finest grid.
  static constexpr std::size_t kept_grid_blocks = 40 * 40;

  static std::size_t block_side(std::size_t samples) {
    std::size_t side = 4;
    while (side * side < samples) ++side;
    return side;
  }

  // The NURBS surface's kept grid: none for the other kinds, before the searches have paid for it,
  // or for a surface whose grid is not kept.
  const KeptGrid* kept_grid() const {
    if (nurbs_ == nullptr || (n_u_ + 1) * (n_v_ + 1) > kept_grid_limit) return nullptr;
    KeptGrids::Entry* e = kept_grids.of(*nurbs_);
    if (e == nullptr) return nullptr;
    if (!e->grid) {
      if (++e->searches * kept_grid_payback < (n_u_ + 1) * (n_v_ + 1)) return nullptr;
      e->grid = build_grid();
    }
    return e->grid->usable ? e->grid.get() : nullptr;
  }

  // The grid search's samples, evaluated as the search evaluates them: for a NURBS surface searched
  // span by span, rows of points from NurbsSurface::grid (the same points as one by one), with each
  // row's and column's knot span; otherwise point by point.
  std::unique_ptr<KeptGrid> build_grid() const {
    auto g = std::make_unique<KeptGrid>();
    const std::size_t rows = n_u_ + 1, cols = n_v_ + 1;
    if (rows * cols > kept_grid_limit) return g;
    const std::size_t side_u = block_side(rows), side_v = block_side(cols);
    if (((rows + side_u - 1) / side_u) * ((cols + side_v - 1) / side_v) > kept_grid_blocks) return g;
    std::vector<double> us(rows), vs(cols);
    for (std::size_t i = 0; i < rows; ++i)
      us[i] = lo_u_ + static_cast<double>(i) * span_u_ / static_cast<double>(n_u_);
    for (std::size_t j = 0; j < cols; ++j)
      vs[j] = lo_v_ + static_cast<double>(j) * span_v_ / static_cast<double>(n_v_);
    g->samples.resize(rows * cols);
    const auto* n = std::get_if<NurbsSurface>(&s_);
    if (n != nullptr && span_boxes_hold(*n, n_u_, n_v_)) {
      n->grid(us, vs, g->samples);
      g->spans_u.resize(rows);
      g->spans_v.resize(cols);
      for (std::size_t i = 0; i < rows; ++i)
        g->spans_u[i] = nurbs::find_span(n->count_u - 1, n->degree_u, n->knots_u, us[i]);
      for (std::size_t j = 0; j < cols; ++j)
        g->spans_v[j] = nurbs::find_span(n->count_v - 1, n->degree_v, n->knots_v, vs[j]);
    } else {
      for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) g->samples[i * cols + j] = s_.point(us[i], vs[j]);
    }
    for (const Vec3& q : g->samples)
      if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) {
        g->samples = {};
        g->spans_u = {};
        g->spans_v = {};
        return g;
      }
    for (std::size_t i0 = 0; i0 < rows; i0 += side_u)
      for (std::size_t j0 = 0; j0 < cols; j0 += side_v) {
        const std::size_t i1 = std::min(i0 + side_u, rows), j1 = std::min(j0 + side_v, cols);
        math::Aabb box = math::Aabb::of_point(g->samples[i0 * cols + j0]);
        for (std::size_t i = i0; i < i1; ++i)
          for (std::size_t j = j0; j < j1; ++j) box.add(g->samples[i * cols + j]);
        g->blocks.push_back({static_cast<std::uint32_t>(i0), static_cast<std::uint32_t>(i1),
                             static_cast<std::uint32_t>(j0), static_cast<std::uint32_t>(j1), box});
      }
    g->n_u = n_u_;
    g->n_v = n_v_;
    g->usable = true;
    return g;
  }

  // The squared distance from p to a box (0 inside it).
  static double box_distance2(const math::Aabb& box, const Vec3& p) {
    const double dx = std::fmax(std::fmax(box.min.x - p.x, p.x - box.max.x), 0.0);
    const double dy = std::fmax(std::fmax(box.min.y - p.y, p.y - box.max.y), 0.0);
    const double dz = std::fmax(std::fmax(box.min.z - p.z, p.z - box.max.z), 0.0);
    return dx * dx + dy * dy + dz * dz;
  }

  // The grid search read from the kept grid: the first sample (i outer, j inner) with the smallest
  // squared distance, looked for in the nearest block first and then in every block whose box is
  // not farther than the best sample (a sample is never nearer than its block's box). None where
  // the span-by-span search of a NURBS surface would not have looked at that sample: it passes
  // over a span whose control box lies farther than its best sample, and a point rounded just
  // outside its span's box could be passed over there; that rare case is left to it.
  std::optional<Vec2> kept_grid_start(const KeptGrid& g) const {
    const std::size_t cols = g.n_v + 1, count = g.blocks.size();
    // A block's squared distance by plain comparisons (fmax is a call): a coordinate of p that is
    // not a number counts as inside, so every block is read and no sample is found.
    const auto block_distance2 = [&](const math::Aabb& box) {
      const auto gap = [](double lo, double hi, double x) {
        double d = 0;
        if (lo - x > d) d = lo - x;
        if (x - hi > d) d = x - hi;
        return d;
      };
      const double dx = gap(box.min.x, box.max.x, p_.x), dy = gap(box.min.y, box.max.y, p_.y),
                   dz = gap(box.min.z, box.max.z, p_.z);
      return dx * dx + dy * dy + dz * dz;
    };
    std::array<double, kept_grid_blocks> near;
    std::size_t first = 0;
    for (std::size_t k = 0; k < count; ++k) {
      near[k] = block_distance2(g.blocks[k].box);
      if (near[k] < near[first]) first = k;
    }
    double best_d2 = std::numeric_limits<double>::infinity();
    std::size_t best = 0;
    bool found = false;
    const auto scan = [&](const KeptGrid::Block& b) {
      for (std::size_t i = b.i0; i < b.i1; ++i)
        for (std::size_t j = b.j0; j < b.j1; ++j) {
          const std::size_t at = i * cols + j;
          const double d2 = (g.samples[at] - p_).length_squared();
          if (d2 < best_d2 || (found && d2 == best_d2 && at < best)) {
            best_d2 = d2;
            best = at;
            found = true;
          }
        }
    };
    scan(g.blocks[first]);
    // The margin only widens the blocks read: a box's distance never exceeds its samples'.
    for (std::size_t k = 0; k < count; ++k)
      if (k != first && !(near[k] > best_d2 * (1 + 1e-12))) scan(g.blocks[k]);
    if (!found) return Vec2{lo_u_, lo_v_};
    const std::size_t i = best / cols, j = best % cols;
    if (!g.spans_u.empty() && control_box_distance2(std::get<NurbsSurface>(s_), g.spans_u[i], g.spans_u[i],
                                                    g.spans_v[j], g.spans_v[j]) > best_d2)
      return std::nullopt;
    return Vec2{lo_u_ + static_cast<double>(i) * span_u_ / static_cast<double>(g.n_u),
                lo_v_ + static_cast<double>(j) * span_v_ / static_cast<double>(g.n_v)};
  }

  // True when the span-by-span grid search below may serve a NURBS surface: valid, positive
  // finite weights and finite control points (so a span's surface lies in its control box), and
  // more samples than are worth sorting spans for.
  static bool span_boxes_hold(const NurbsSurface& n, std::size_t n_u, std::size_t n_v) {
    if (!n.is_valid() || (n_u + 1) * (n_v + 1) <= 64) return false;
    for (double w : n.weights)
      if (!(w > 0) || !std::isfinite(w)) return false;
    for (const Vec3& q : n.points)
      if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return false;
    return true;
  }

  // The squared distance from p to the box of the control points that knot spans first_u..last_u
  // x first_v..last_v weigh. The points are finite (span_boxes_hold), so plain comparisons give the
  // box that fmin and fmax would.
  double control_box_distance2(const NurbsSurface& n, std::size_t first_u, std::size_t last_u, std::size_t first_v,
                               std::size_t last_v) const {
    const std::size_t i0 = first_u - std::min(first_u, n.degree_u), j0 = first_v - std::min(first_v, n.degree_v);
    math::Aabb box = math::Aabb::of_point(n.points[i0 * n.count_v + j0]);
    for (std::size_t i = i0; i <= last_u; ++i)
      for (std::size_t j = j0; j <= last_v; ++j) {
        const Vec3& q = n.points[i * n.count_v + j];
        box.min = {q.x < box.min.x ? q.x : box.min.x, q.y < box.min.y ? q.y : box.min.y,
                   q.z < box.min.z ? q.z : box.min.z};
        box.max = {q.x > box.max.x ? q.x : box.max.x, q.y > box.max.y ? q.y : box.max.y,
                   q.z > box.max.z ? q.z : box.max.z};
      }
    return box_distance2(box, p_);
  }

  // The grid search over a NURBS surface, visiting only knot spans that can hold a sample closer
  // than the best so far: a span's surface lies in the box of its control points (positive
  // weights), so a span whose box is farther than the best sample is passed over. Spans are
  // visited in blocks, nearest box first. The answer is the grid search's own: the first sample
  // (i outer, j inner) with the smallest squared distance. None when the surface does not allow
  // the bound (a weight not positive, a point not finite) or its sample count is small. The grid
  // has n_u x n_v intervals; with a finite `bound` only a sample nearer than its root counts, and
  // none is found when no sample is.
  std::optional<Vec2> nurbs_grid_start(const NurbsSurface& n, std::size_t n_u, std::size_t n_v, double bound) const {
    if (!span_boxes_hold(n, n_u, n_v)) return std::nullopt;
    // Samples grouped by the knot span they fall in, per direction.
    struct Run {
      std::size_t span, first, last;  // samples first..last (inclusive) lie in `span`
    };
    const auto runs_of = [](std::size_t count, std::size_t degree, const std::vector<double>& knots, double lo,
                            double span, std::size_t samples) {
      std::vector<Run> runs;
      for (std::size_t i = 0; i <= samples; ++i) {
        const double t = lo + static_cast<double>(i) * span / static_cast<double>(samples);
        const std::size_t s = nurbs::find_span(count - 1, degree, knots, t);
        if (runs.empty() || runs.back().span != s) {
          runs.push_back({s, i, i});
        } else {
          runs.back().last = i;
        }
      }
      return runs;
    };
    const std::vector<Run> ru = runs_of(n.count_u, n.degree_u, n.knots_u, lo_u_, span_u_, n_u);
    const std::vector<Run> rv = runs_of(n.count_v, n.degree_v, n.knots_v, lo_v_, span_v_, n_v);
    constexpr std::size_t block = 8;  // runs per block side
    struct Item {
      double d2;
      std::size_t a, b;  // run (or block) indices
    };
    std::vector<Item> blocks;
    for (std::size_t a = 0; a < ru.size(); a += block)
      for (std::size_t b = 0; b < rv.size(); b += block) {
        const std::size_t a1 = std::min(a + block, ru.size()) - 1, b1 = std::min(b + block, rv.size()) - 1;
        blocks.push_back({control_box_distance2(n, ru[a].span, ru[a1].span, rv[b].span, rv[b1].span),
                          a, b});
      }
    const auto nearer = [](const Item& x, const Item& y) {
      return x.d2 < y.d2 || (x.d2 == y.d2 && (x.a < y.a || (x.a == y.a && x.b < y.b)));
    };
    std::sort(blocks.begin(), blocks.end(), nearer);
    double best_d2 = bound;
    const bool bounded = std::isfinite(bound);
    std::size_t best_i = 0, best_j = 0;
    bool found = false;
    std::vector<Item> spans;
    std::vector<double> us, vs;
    std::vector<Vec3> samples;
    for (const Item& blk : blocks) {
      if ((found || bounded) && blk.d2 > best_d2) break;  // this block and every later one are farther
      spans.clear();
      for (std::size_t a = blk.a; a < std::min(blk.a + block, ru.size()); ++a)
        for (std::size_t b = blk.b; b < std::min(blk.b + block, rv.size()); ++b)
          spans.push_back({control_box_distance2(n, ru[a].span, ru[a].span, rv[b].span, rv[b].span),
                           a, b});
      std::sort(spans.begin(), spans.end(), nearer);
      for (const Item& sp : spans) {
        if ((found || bounded) && sp.d2 > best_d2) break;
        // The span's samples in one go (the same points as one by one, with the rows shared).
        us.clear();
        vs.clear();
        for (std::size_t i = ru[sp.a].first; i <= ru[sp.a].last; ++i)
          us.push_back(lo_u_ + static_cast<double>(i) * span_u_ / static_cast<double>(n_u));
        for (std::size_t j = rv[sp.b].first; j <= rv[sp.b].last; ++j)
          vs.push_back(lo_v_ + static_cast<double>(j) * span_v_ / static_cast<double>(n_v));
        samples.resize(us.size() * vs.size());
        n.grid(us, vs, samples);
        for (std::size_t i = ru[sp.a].first; i <= ru[sp.a].last; ++i) {
          for (std::size_t j = rv[sp.b].first; j <= rv[sp.b].last; ++j) {
            const double d2 =
                (samples[(i - ru[sp.a].first) * vs.size() + (j - rv[sp.b].first)] - p_).length_squared();
            if (d2 < best_d2 || (found && d2 == best_d2 && (i < best_i || (i == best_i && j < best_j)))) {
              best_d2 = d2;
              best_i = i;
              best_j = j;
              found = true;
            }
          }
        }
      }
    }
    if (!found) return bounded ? std::nullopt : std::optional<Vec2>(Vec2{lo_u_, lo_v_});
    return Vec2{lo_u_ + static_cast<double>(best_i) * span_u_ / static_cast<double>(n_u),
                lo_v_ + static_cast<double>(best_j) * span_v_ / static_cast<double>(n_v)};
  }

  // Damped Gauss-Newton on the squared distance, at most 24 steps, with the exact tangents of a
  // NURBS surface and central-difference ones for the other kinds. Returns the parameters and
  // their squared distance.
  //
  // Besides reaching the point itself (|r|^2 < 1e-18), the iteration also stops at a converged
  // foot point off the surface: at a regular point (tangents neither vanishing nor parallel) where
  // the step and the part of r along the tangent plane are both below 1e-10 of the surface's local
  // size (|Su| span_u + |Sv| span_v). Points off the surface would otherwise take all 24 steps.
  std::pair<Vec2, double> newton(Vec2 at) {
    settled_within_ = 0;
    double u = at.x, v = at.y;
    // The difference points share their parts with the point itself (an angle's sine and cosine,
    // a profile point).
    detail::CrossPoints cross(s_);
    for (int step = 0; step < 24; ++step) {
      Vec3 r, su, sv;
      if (!exact_derivatives(u, v, r, su, sv)) {
        r = cross.centre(u, v) - p_;
        if (r.length_squared() >= 1e-18) {
          const std::array<Vec3, 4> q = cross.around(std::fmin(u + hu_, hi_u_), std::fmax(u - hu_, lo_u_),
                                                     std::fmin(v + hv_, hi_v_), std::fmax(v - hv_, lo_v_));
          su = (q[0] - q[1]) / (2 * hu_);
          sv = (q[2] - q[3]) / (2 * hv_);
        }
      }
      double r2 = r.length_squared();
      if (r2 < 1e-18) return {{u, v}, r2};
      double a = su.dot(su), b = su.dot(sv), c = sv.dot(sv);
      double lambda = 1e-6 * std::fmax(a + c, 1e-12);
      double det = (a + lambda) * (c + lambda) - b * b;
      if (std::fabs(det) < 1e-20) break;
      double gu = su.dot(r), gv = sv.dot(r);
      double du = ((c + lambda) * gu - b * gv) / det;
      double dv = ((a + lambda) * gv - b * gu) / det;
      if (const double size = converged_foot(r, su, sv, du, dv); size > 0) {
        settled_within_ = size;
        return {{u, v}, r2};
      }
      u = into_u(u - du);
      v = into_v(v - dv);
    }
    return {{u, v}, distance2(u, v)};
  }

  // r = S - p and the exact tangents at (u, v), for a NURBS surface whose weights allow them; false
  // otherwise (the caller then takes central differences of points).
  bool exact_derivatives(double u, double v, Vec3& r, Vec3& su, Vec3& sv) const {
    if (!nurbs_) return false;
    const std::optional<std::array<Vec3, 3>> d = nurbs_->point_derivatives(u, v);
    if (!d) return false;
    r = (*d)[0] - p_;
    su = (*d)[1];
    sv = (*d)[2];
    return true;
  }

  // The surface's local size when the run has converged to a foot point, 0 when it has not.
  double converged_foot(const Vec3& r, const Vec3& su, const Vec3& sv, double du, double dv) const {
    const double lu = su.length(), lv = sv.length();
    const Vec3 n = su.cross(sv);
    const double ln = n.length();
    if (!(lu > 0) || !(lv > 0) || !(ln > 1e-6 * lu * lv)) return 0;  // a pole or a fold
    const double size = lu * span_u_ + lv * span_v_;
    if (!(size > 0) || !std::isfinite(size)) return 0;
    const Vec3 tangential = r - n * (r.dot(n) / (ln * ln));
    const double step = (su * du + sv * dv).length();
    return tangential.length() <= 1e-10 * size && step <= 1e-10 * size ? size : 0;
  }

  // Parameters beside a collapsed parameter line through the best answer: on a pole the Newton
  // iteration cannot tell which way to go, so the neighbouring lines are tried.
  std::vector<Vec2> pole_candidates(Vec2 best, double tol) const {
    std::vector<Vec2> out;
    std::size_t m_u = std::min<std::size_t>(n_u_, 64), m_v = std::min<std::size_t>(n_v_, 64);
    double du = span_u_ / static_cast<double>(n_u_), dv = span_v_ / static_cast<double>(n_v_);

    // The points along one parameter line share its part (a revolution's turn or profile point).
    detail::CrossPoints line(s_);
    Vec3 base_u = line.centre(best.x, lo_v_);
    bool collapsed_u = true;
    for (std::size_t k = 1; k <= m_v && collapsed_u; ++k)
      collapsed_u = (line.along_v(lo_v_ + static_cast<double>(k) * span_v_ / static_cast<double>(m_v)) - base_u)
                        .length() <= tol;
    if (collapsed_u)
      for (double u : {best.x - du, best.x + du})
        if (lo_u_ <= u && u <= hi_u_)
          for (std::size_t k = 0; k <= m_v; ++k)
            out.push_back({u, lo_v_ + static_cast<double>(k) * (hi_v_ - lo_v_) / static_cast<double>(m_v)});

    Vec3 base_v = line.centre(lo_u_, best.y);
    bool collapsed_v = true;
    for (std::size_t k = 1; k <= m_u && collapsed_v; ++k)
      collapsed_v = (line.along_u(lo_u_ + static_cast<double>(k) * span_u_ / static_cast<double>(m_u)) - base_v)
                        .length() <= tol;
    if (collapsed_v)
      for (double v : {best.y - dv, best.y + dv})
        if (lo_v_ <= v && v <= hi_v_)
          for (std::size_t k = 0; k <= m_u; ++k)
            out.push_back({lo_u_ + static_cast<double>(k) * (hi_u_ - lo_u_) / static_cast<double>(m_u), v});
    return out;
  }

  const Surface& s_;
  Vec3 p_;
  bool local_ = false;  // a settled run from the hint needs no global check
  double lo_u_ = 0, hi_u_ = 0, lo_v_ = 0, hi_v_ = 0, span_u_ = 0, span_v_ = 0, hu_ = 0, hv_ = 0;
  std::size_t n_u_ = 16, n_v_ = 16;
  std::optional<Closedness> closed_;
  const NurbsSurface* nurbs_ = nullptr;
  std::vector<Vec3>* kept_points_ = nullptr;  // the caller's start grid, see the constructor
  // The surface's local size where the last Newton run settled on a foot point off the surface;
  // 0 when it did not.
  double settled_within_ = 0;
};

}  // namespace

Vec2 Surface::invert_search(const Vec3& p, std::optional<Vec2> hint) const {
  Search search(*this, p);
  return search.run(hint);
}

std::optional<Vec2> Surface::project_near(const Vec3& p, Vec2 hint) const {
  const auto searched = [&] { return Search(*this, p, true).run(hint); };
  return std::visit(overloaded{
                        [&](const NurbsSurface&) -> std::optional<Vec2> { return searched(); },
                        [&](const Revolution&) -> std::optional<Vec2> { return searched(); },
                        [&](const Extrusion& s) -> std::optional<Vec2> {
                          if (s.direction.length_squared() <= 1e-30) return searched();
                          return project_hint(p, hint);
                        },
                        [&](const Sum&) -> std::optional<Vec2> { return searched(); },
                        [&](const auto&) { return project_hint(p, hint); },
                    },
                    static_cast<const SurfaceKind&>(*this));
}

std::optional<Vec2> Surface::project_hint(const Vec3& p, std::optional<Vec2> hint) const {
  return std::visit(overloaded{
                        [&](const Plane& s) {
                          auto [dx, dy, dz] = local(s.frame, p);
                          (void)dz;
                          return Vec2{dx, dy};
                        },
                        [&](const Cylinder& s) {
                          auto [dx, dy, dz] = local(s.frame, p);
                          return Vec2{to_branch(std::atan2(dy, dx), hint_u(hint)), dz};
                        },
                        [&](const Cone& s) {
                          auto [dx, dy, dz] = local(s.frame, p);
                          // Past the apex the radius is negative and e(u) points away from p.
                          const bool past_apex = s.radius + dz * std::tan(s.half_angle) < 0;
                          const double u = past_apex ? std::atan2(-dy, -dx) : std::atan2(dy, dx);
                          return Vec2{to_branch(u, hint_u(hint)), dz};
                        },
                        [&](const Sphere& s) {
                          Vec3 d = p - s.frame.origin;
                          double dx = d.dot(s.frame.x), dy = d.dot(s.frame.y), dz = d.dot(s.frame.z);
                          double c = std::clamp(dz / std::fmax(d.length(), 1e-12), -1.0, 1.0);
                          return Vec2{to_branch(std::atan2(dy, dx), hint_u(hint)), std::asin(c)};
                        },
                        [&](const Torus& s) { return project_torus(*this, s, p, hint); },
                        [&](const NurbsSurface&) { return invert_search(p, hint); },
                        [&](const Revolution&) { return invert_search(p, hint); },
                        [&](const Extrusion& s) {
                          if (s.direction.length_squared() <= 1e-30) return invert_search(p, hint);
                          EvaluatedProfile profile{s.profile};
                          return project_extrusion(s, p, hint, profile);
                        },
                        [&](const Sum&) { return invert_search(p, hint); },
                    },
                    static_cast<const SurfaceKind&>(*this));
}

std::optional<Vec2> Surface::project_hint(const Vec3& p, std::optional<Vec2> hint, ProfileMemo& memo) const {
  const auto* s = std::get_if<Extrusion>(static_cast<const SurfaceKind*>(this));
  const bool general = std::holds_alternative<Revolution>(*this) || std::holds_alternative<Sum>(*this) ||
                       (s != nullptr && s->direction.length_squared() <= 1e-30);
  if (general) {
    // The general search, its start grid kept for the caller's next projections onto this surface.
    ProfileMemoData& data = memo.data();
    if (data.grid_owner != this) {
      data.grid_owner = this;
      data.grid.clear();
    }
    return Search(*this, p, false, &data.grid).run(hint);
  }
  if (std::holds_alternative<NurbsSurface>(*this)) return Search(*this, p, false, nullptr, &memo.data()).run(hint);
  if (const auto* t = std::get_if<Torus>(static_cast<const SurfaceKind*>(this)))
    return project_torus(*this, *t, p, hint, &memo.data().torus);
  if (!s) return project_hint(p, hint);
  ProfileMemoData& data = memo.data();
  if (data.owner != s) data.reset(s);
  KeptProfile profile{s->profile, data};
  return project_extrusion(*s, p, hint, profile);
}

std::optional<Vec2> Surface::project(const Vec3& p) const { return project_hint(p, std::nullopt); }

}  // namespace orvalinth::nurbs::geometry
