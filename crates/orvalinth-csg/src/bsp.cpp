// BSP trees over convex polygons. Every walk keeps its own stack: trees over convex operands
// are chains as deep as the operand has polygons.

#include "orvalinth_csg/bsp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "orvalinth/overloaded.hpp"

namespace orvalinth_csg::bsp {

namespace {

std::uint8_t code(Side s) noexcept { return static_cast<std::uint8_t>(s); }

double plane_distance(const Vec3& normal, double w, const Vec3& p) noexcept { return normal.dot(p) - w; }

// The OR of the corners' side codes.
std::uint8_t polygon_side(const Vec3& normal, double w, const Polygon& polygon) noexcept {
  std::uint8_t side = 0;
  for (const Vec3& v : polygon.vertices) side |= code(side_of(normal, w, v));
  return side;
}

// A cut fragment facing the way its parent faced.
std::optional<Polygon> fragment(std::vector<Vec3> vertices, const Vec3& parent_normal) {
  std::optional<Polygon> p = Polygon::new_(std::move(vertices));
  if (p && p->normal.dot(parent_normal) < 0) p->flip();
  return p;
}

// A sphere around a polygon's corners, grown by a margin far above the rounding of the
// distances: a polygon whose sphere lies wholly beyond plane_epsilon on one side of a plane has
// every corner there, as `side_of` computes it, so its side is known without its corners.
// Anything not finite, and a polygon without corners, leaves the sphere undecided and the
// corners decide. The balls of a list are kept column by column for tight loops over them.
struct Balls {
  std::vector<double> x, y, z, reach;

  std::size_t size() const noexcept { return x.size(); }

  void add(const Polygon& polygon) {
    if (polygon.vertices.empty()) return push(0, 0, 0, std::numeric_limits<double>::quiet_NaN());
    Vec3 centre;
    for (const Vec3& v : polygon.vertices) centre = centre + v;
    centre = centre / static_cast<double>(polygon.vertices.size());
    double radius = 0;
    for (const Vec3& v : polygon.vertices) radius = std::max(radius, (v - centre).length());
    double scale = std::fabs(centre.x) + std::fabs(centre.y) + std::fabs(centre.z) + radius + 1;
    bool finite = std::isfinite(scale);
    for (const Vec3& v : polygon.vertices) finite = finite && std::isfinite(v.x + v.y + v.z);
    push(centre.x, centre.y, centre.z,
         finite ? radius * (1 + 1e-9) + 1e-9 * scale : std::numeric_limits<double>::quiet_NaN());
  }

  void push(double cx, double cy, double cz, double r) {
    x.push_back(cx);
    y.push_back(cy);
    z.push_back(cz);
    reach.push_back(r);
  }

  void copy_from(const Balls& other, std::size_t i) { push(other.x[i], other.y[i], other.z[i], other.reach[i]); }
};

// The side of polygon j against the plane: from its ball when that decides, else from its
// corners.
std::uint8_t quick_side(const Vec3& normal, double w, const std::vector<Polygon>& polygons, const Balls& balls,
                        std::size_t j) noexcept {
  double d = normal.x * balls.x[j] + normal.y * balls.y[j] + normal.z * balls.z[j] - w;
  double limit = plane_epsilon + 1e-9 * std::fabs(w) + balls.reach[j];
  if (d > limit) return code(Side::front);
  if (d < -limit) return code(Side::back);
  return polygon_side(normal, w, polygons[j]);
}

struct Tally {
  std::uint64_t front = 0, back = 0, spanning = 0;

  void add(std::uint8_t side) noexcept {
    front += side == 1;
    back += side == 2;
    spanning += side == 3;
  }
};

// Balls around runs of `run` consecutive balls of a list (the last run may be shorter): a run
// whose ball is decided has every member decided the same way by its own ball. Lists come from
// meshes and cuts in surface order, so a run is a small patch and most runs are settled whole.
constexpr std::size_t run = 8;

Balls runs_of(const Balls& balls) {
  Balls out;
  std::size_t n = balls.size();
  for (std::size_t first = 0; first < n; first += run) {
    std::size_t last = std::min(first + run, n);
    double cx = 0, cy = 0, cz = 0;
    for (std::size_t i = first; i < last; ++i) cx += balls.x[i], cy += balls.y[i], cz += balls.z[i];
    double k = static_cast<double>(last - first);
    cx /= k, cy /= k, cz /= k;
    double r = 0;
    bool finite = true;
    for (std::size_t i = first; i < last; ++i) {
      double dx = balls.x[i] - cx, dy = balls.y[i] - cy, dz = balls.z[i] - cz;
      double e = std::sqrt(dx * dx + dy * dy + dz * dz) + balls.reach[i];
      finite = finite && std::isfinite(e);
      r = std::max(r, e);
    }
    double scale = std::fabs(cx) + std::fabs(cy) + std::fabs(cz) + r + 1;
    // One undecided member (its reach NaN) leaves the whole run undecided.
    finite = finite && std::isfinite(scale);
    out.push(cx, cy, cz, finite ? r * (1 + 1e-9) + 1e-9 * scale : std::numeric_limits<double>::quiet_NaN());
  }
  return out;
}

// How many polygons of the list lie in front of the plane, behind it and across it: whole runs
// where their balls decide, else each polygon by its ball or its corners.
Tally tally(const Vec3& normal, double w, const std::vector<Polygon>& polygons, const Balls& balls, const Balls& runs) {
  Tally t;
  std::size_t n = polygons.size();
  const double margin = plane_epsilon + 1e-9 * std::fabs(w);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    double d = normal.x * runs.x[r] + normal.y * runs.y[r] + normal.z * runs.z[r] - w;
    double limit = margin + runs.reach[r];
    std::size_t first = r * run, last = std::min(first + run, n);
    if (d > limit) {
      t.front += last - first;
    } else if (d < -limit) {
      t.back += last - first;
    } else {
      for (std::size_t j = first; j < last; ++j) t.add(quick_side(normal, w, polygons, balls, j));
    }
  }
  return t;
}

// Chooses a node's plane from the incoming list by sampling at most 16 candidates: the one
// with the least |front - back| + 8 x spanning over the list, the first sampled on a tie.
// `balls` holds the polygons' balls, in the same order, and `runs` the balls of their runs.
Plane choose_plane(const std::vector<Polygon>& polygons, const Balls& balls, const Balls& runs) {
  std::size_t n = polygons.size();
  std::size_t step = std::max<std::size_t>(n / 16, 1);
  std::size_t best = 0;
  std::uint64_t best_score = 0;
  bool have = false;
  std::size_t sampled = 0;
  for (std::size_t i = 0; i < n && sampled < 16; i += step, ++sampled) {
    const Polygon& candidate = polygons[i];
    Tally t = tally(candidate.normal, candidate.w, polygons, balls, runs);
    std::uint64_t score = (t.front > t.back ? t.front - t.back : t.back - t.front) + 8 * t.spanning;
    if (!have || score < best_score) {
      have = true;
      best = i;
      best_score = score;
    }
  }
  return {polygons[best].normal, polygons[best].w};
}

// Sends each piece of a split to its list.
void distribute(SplitResult& result, std::vector<Polygon>& coplanar_front, std::vector<Polygon>& coplanar_back,
                std::vector<Polygon>& front, std::vector<Polygon>& back) {
  std::visit(orvalinth::overloaded{
                 [&](CoplanarFront& r) { coplanar_front.push_back(std::move(r.polygon)); },
                 [&](CoplanarBack& r) { coplanar_back.push_back(std::move(r.polygon)); },
                 [&](Front& r) { front.push_back(std::move(r.polygon)); },
                 [&](Back& r) { back.push_back(std::move(r.polygon)); },
                 [&](Spanning& r) {
                   if (r.front) front.push_back(std::move(*r.front));
                   if (r.back) back.push_back(std::move(*r.back));
                 },
             },
             result);
}

// Sends a polygon to its list by its side of the plane, as `split` then `distribute` would, but
// moving it instead of copying when it is not cut.
void place(const Plane& plane, Polygon&& polygon, std::vector<Polygon>& coplanar_front,
           std::vector<Polygon>& coplanar_back, std::vector<Polygon>& front, std::vector<Polygon>& back) {
  switch (polygon_side(plane.normal, plane.w, polygon)) {
    case 0:
      (polygon.normal.dot(plane.normal) > 0 ? coplanar_front : coplanar_back).push_back(std::move(polygon));
      return;
    case 1: front.push_back(std::move(polygon)); return;
    case 2: back.push_back(std::move(polygon)); return;
    default: {
      SplitResult result = split(plane.normal, polygon, plane.w);
      distribute(result, coplanar_front, coplanar_back, front, back);
    }
  }
}

}  // namespace

std::optional<Polygon> Polygon::new_(std::vector<Vec3> vertices) {
  std::size_t n = vertices.size();
  if (n < 3) return std::nullopt;
  Vec3 normal;
  double longest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3& a = vertices[i];
    const Vec3& b = vertices[(i + 1) % n];
    normal.x += (a.y - b.y) * (a.z + b.z);
    normal.y += (a.z - b.z) * (a.x + b.x);
    normal.z += (a.x - b.x) * (a.y + b.y);
    double length = (b - a).length();
    if (length > longest) longest = length;
  }
  double m = normal.length();
  if (1e-5 * longest > m) return std::nullopt;
  if (!(m > 1e-30)) return std::nullopt;
  Polygon polygon;
  polygon.normal = normal / m;
  polygon.w = polygon.normal.dot(vertices.front());
  polygon.vertices = std::move(vertices);
  return polygon;
}

void Polygon::flip() {
  std::reverse(vertices.begin(), vertices.end());
  normal = -normal;
  w = -w;
}

Side side_of(const Vec3& normal, double w, const Vec3& p) noexcept {
  double d = plane_distance(normal, w, p);
  if (d > plane_epsilon) return Side::front;
  if (d < -plane_epsilon) return Side::back;
  return Side::coplanar;  // NaN distances land here too
}

SplitResult split(const Vec3& normal, const Polygon& polygon, double w) {
  std::size_t n = polygon.vertices.size();
  std::vector<std::uint8_t> codes(n);
  std::uint8_t side = 0;
  for (std::size_t i = 0; i < n; ++i) {
    codes[i] = code(side_of(normal, w, polygon.vertices[i]));
    side |= codes[i];
  }
  switch (side) {
    case 0:
      if (polygon.normal.dot(normal) > 0) return CoplanarFront{polygon};
      return CoplanarBack{polygon};
    case 1: return Front{polygon};
    case 2: return Back{polygon};
    default: break;
  }
  std::vector<Vec3> front, back;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t j = i + 1 == n ? 0 : i + 1;
    const Vec3& vi = polygon.vertices[i];
    const Vec3& vj = polygon.vertices[j];
    if (codes[i] != code(Side::back)) front.push_back(vi);
    if (codes[i] != code(Side::front)) back.push_back(vi);
    if ((codes[i] | codes[j]) == code(Side::spanning)) {
      double t = (w - normal.dot(vi)) / normal.dot(vj - vi);
      Vec3 cut = vi + (vj - vi) * t;
      front.push_back(cut);
      back.push_back(cut);
    }
  }
  return Spanning{fragment(std::move(front), polygon.normal), fragment(std::move(back), polygon.normal)};
}

Bsp::~Bsp() {
  // Detach the children before they die so that no destructor recurses into a deep chain.
  std::vector<std::unique_ptr<Bsp>> pending;
  if (front_) pending.push_back(std::move(front_));
  if (back_) pending.push_back(std::move(back_));
  while (!pending.empty()) {
    std::unique_ptr<Bsp> node = std::move(pending.back());
    pending.pop_back();
    if (node->front_) pending.push_back(std::move(node->front_));
    if (node->back_) pending.push_back(std::move(node->back_));
  }
}

void Bsp::insert(std::vector<Polygon> polygons) {
  // Each list travels with its polygons' balls, which settle most sides without the corners.
  struct Task {
    Bsp* node;
    std::vector<Polygon> list;
    Balls balls;
  };
  std::vector<Task> work;
  {
    Balls balls;
    for (const Polygon& p : polygons) balls.add(p);
    work.push_back({this, std::move(polygons), std::move(balls)});
  }
  while (!work.empty()) {
    Task task = std::move(work.back());
    work.pop_back();
    Bsp* node = task.node;
    std::vector<Polygon>& list = task.list;
    if (list.empty()) continue;
    Balls runs = runs_of(task.balls);
    if (!node->plane_) node->plane_ = choose_plane(list, task.balls, runs);
    const Plane plane = *node->plane_;
    const double margin = plane_epsilon + 1e-9 * std::fabs(plane.w);
    // Sides first (whole runs where their balls decide), so that the lists are sized once.
    std::vector<std::uint8_t> sides(list.size());
    std::size_t count[4] = {0, 0, 0, 0};
    for (std::size_t r = 0; r < runs.size(); ++r) {
      std::size_t first = r * run, last = std::min(first + run, list.size());
      double d = plane.normal.x * runs.x[r] + plane.normal.y * runs.y[r] + plane.normal.z * runs.z[r] - plane.w;
      double limit = margin + runs.reach[r];
      for (std::size_t i = first; i < last; ++i) {
        sides[i] = d > limit ? code(Side::front)
                   : d < -limit ? code(Side::back)
                                : quick_side(plane.normal, plane.w, list, task.balls, i);
        ++count[sides[i]];
      }
    }
    std::vector<Polygon> front, back;
    Balls front_balls, back_balls;
    front.reserve(count[1] + count[3]);
    back.reserve(count[2] + count[3]);
    for (Balls* b : {&front_balls, &back_balls}) {
      std::size_t n = b == &front_balls ? count[1] + count[3] : count[2] + count[3];
      b->x.reserve(n), b->y.reserve(n), b->z.reserve(n), b->reach.reserve(n);
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      switch (sides[i]) {
        case 0:
          node->on_plane_.push_back(std::move(list[i]));
          break;
        case 1:
          front.push_back(std::move(list[i]));
          front_balls.copy_from(task.balls, i);
          break;
        case 2:
          back.push_back(std::move(list[i]));
          back_balls.copy_from(task.balls, i);
          break;
        default: {
          SplitResult result = split(plane.normal, list[i], plane.w);
          std::size_t f = front.size(), b = back.size();
          distribute(result, node->on_plane_, node->on_plane_, front, back);
          for (; f < front.size(); ++f) front_balls.add(front[f]);
          for (; b < back.size(); ++b) back_balls.add(back[b]);
        }
      }
    }
    if (!back.empty()) {
      if (!node->back_) node->back_ = std::make_unique<Bsp>();
      work.push_back({node->back_.get(), std::move(back), std::move(back_balls)});
    }
    if (!front.empty()) {
      if (!node->front_) node->front_ = std::make_unique<Bsp>();
      work.push_back({node->front_.get(), std::move(front), std::move(front_balls)});
    }
  }
}

std::vector<Polygon> Bsp::clip_polygons(std::vector<Polygon> polygons) const {
  // A task with a null node emits its list. Pushing the back task before the front one keeps
  // the order of the result: everything that survives in front, then everything behind.
  std::vector<Polygon> out;
  std::vector<std::pair<const Bsp*, std::vector<Polygon>>> work;
  work.emplace_back(this, std::move(polygons));
  while (!work.empty()) {
    auto [node, list] = std::move(work.back());
    work.pop_back();
    if (!node || !node->plane_) {
      for (Polygon& p : list) out.push_back(std::move(p));
      continue;
    }
    const Plane plane = *node->plane_;
    std::vector<Polygon> front, back;
    for (Polygon& p : list) place(plane, std::move(p), front, back, front, back);
    // Without a back child the back list lies inside the solid and is dropped.
    if (node->back_) work.emplace_back(node->back_.get(), std::move(back));
    work.emplace_back(node->front_.get(), std::move(front));
  }
  return out;
}

void Bsp::clip_to(const Bsp& other) {
  std::vector<Bsp*> work{this};
  while (!work.empty()) {
    Bsp* node = work.back();
    work.pop_back();
    node->on_plane_ = other.clip_polygons(std::move(node->on_plane_));
    if (node->back_) work.push_back(node->back_.get());
    if (node->front_) work.push_back(node->front_.get());
  }
}

void Bsp::invert() {
  std::vector<Bsp*> work{this};
  while (!work.empty()) {
    Bsp* node = work.back();
    work.pop_back();
    for (Polygon& p : node->on_plane_) p.flip();
    if (node->plane_) {
      node->plane_->normal = -node->plane_->normal;
      node->plane_->w = -node->plane_->w;
    }
    std::swap(node->front_, node->back_);
    if (node->back_) work.push_back(node->back_.get());
    if (node->front_) work.push_back(node->front_.get());
  }
}

std::vector<Polygon> Bsp::polygons() const {
  std::vector<Polygon> out;
  std::vector<const Bsp*> stack{this};
  while (!stack.empty()) {
    const Bsp* node = stack.back();
    out.insert(out.end(), node->on_plane_.begin(), node->on_plane_.end());
    if (node->front_) {
      stack.back() = node->front_.get();
    } else {
      stack.pop_back();
    }
    if (node->back_) stack.push_back(node->back_.get());
  }
  return out;
}

}  // namespace orvalinth_csg::bsp
