#include <algorithm>
#include <bit>
#include <cmath>

#include "orvalinth/fault.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_dravelmont/nearest.hpp"
#include "orvalinth_dravelmont/operand_mesh.hpp"
#include "orvalinth_dravelmont/section_body.hpp"
#include "records.hpp"

namespace orvalinth_dravelmont::section {

namespace {

// The length above which a vertex's run of edges is sorted by target.
constexpr std::ptrdiff_t long_run = 32;

// Refuses a second access to the caches while one is being filled.
class Filling {
 public:
  explicit Filling(bool& flag) : flag_(flag) {
    if (flag_) orvalinth::fault("section body: cache taken while it is being filled");
    flag_ = true;
  }
  ~Filling() { flag_ = false; }
  Filling(const Filling&) = delete;
  Filling& operator=(const Filling&) = delete;

 private:
  bool& flag_;
};

// Closed box test against the box grown by `reach`; NaN fails.
bool holds(const orvalinth::math::Aabb& box, const Vec3& p, double reach) {
  return box.min.x - reach <= p.x && p.x <= box.max.x + reach && box.min.y - reach <= p.y &&
         p.y <= box.max.y + reach && box.min.z - reach <= p.z && p.z <= box.max.z + reach;
}

// The welded id of every position: the index of the first position with the same coordinate
// bits. An open-addressing table of first indices, sized from the start to at least twice the
// number of positions, so that it never grows and a probe ends within a few slots.
std::vector<std::uint32_t> weld_by_bits(const std::vector<Vec3>& positions) {
  std::vector<std::uint32_t> welded(positions.size());
  constexpr std::uint32_t empty = 0xFFFFFFFFu;
  const std::size_t slots = std::bit_ceil(std::max<std::size_t>(2 * positions.size(), 16));
  std::vector<std::uint32_t> table(slots, empty);
  const PointBitsHash hash;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const PointBits key = PointBits::of(positions[i]);
    std::size_t at = hash(key) & (slots - 1);
    for (;; at = (at + 1) & (slots - 1)) {
      const std::uint32_t first = table[at];
      if (first == empty) {
        table[at] = static_cast<std::uint32_t>(i);
        welded[i] = static_cast<std::uint32_t>(i);
        break;
      }
      if (PointBits::of(positions[first]) == key) {
        welded[i] = first;
        break;
      }
    }
  }
  return welded;
}

}  // namespace

std::optional<Body> Body::mesh(const TrimmedBrep& solid, double tolerance) {
  auto meshed = operand_mesh(solid, tolerance);
  const auto& positions = meshed.mesh.positions;
  const auto& indices = meshed.mesh.indices;
  if (indices.size() < 3) return std::nullopt;
  const std::size_t count = indices.size() / 3;
  if (3 * count >= 0xFFFFFFFFu || positions.size() >= 0xFFFFFFFFu)
    orvalinth::fault("section body: more triangles than u32 indices can address");

  Body body;
  body.face_of.reserve(count);
  {
    // Per-face counts walked alongside the triangles; triangles past the counted ones (a mesher
    // that counted fewer) keep the last face.
    std::uint32_t face = 0;
    std::uint64_t left = meshed.face_triangles.empty() ? 0 : meshed.face_triangles[0];
    for (std::size_t t = 0; t < count; ++t) {
      while (left == 0 && face + 1 < meshed.face_triangles.size()) left = meshed.face_triangles[++face];
      body.face_of.push_back(face);
      if (left > 0) --left;
    }
  }
  body.face_spans.assign(meshed.face_triangles.size(), {0, 0});
  for (std::size_t t = 0; t < count; ++t) {
    const std::uint32_t f = body.face_of[t];
    if (f >= body.face_spans.size()) continue;
    auto& s = body.face_spans[f];
    if (s.first == 0 && s.second == 0) s.first = static_cast<std::uint32_t>(t);
    s.second = static_cast<std::uint32_t>(t + 1);
  }

  const std::vector<std::uint32_t> welded = weld_by_bits(positions);
  body.triangles.reserve(count);
  body.corners.reserve(count);
  for (std::size_t t = 0; t < count; ++t) {
    std::array<Vec3, 3> tri;
    std::array<std::uint32_t, 3> ids;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t v = indices[3 * t + k];
      if (v >= positions.size()) orvalinth::fault("section body: the mesher gave a vertex index past its positions");
      tri[k] = positions[v];
      ids[k] = welded[v];
    }
    body.triangles.push_back(tri);
    body.corners.push_back(ids);
  }
  body.bvh = bvh::Bvh::build(body.triangles);
  // Edges filed by their starting id (welded ids are vertex indices, below positions.size()),
  // each id's run filled in triangle order.
  body.edge_starts.assign(positions.size() + 1, 0);
  for (const auto& c : body.corners)
    for (int k = 0; k < 3; ++k) ++body.edge_starts[c[k] + 1];
  for (std::size_t v = 0; v < positions.size(); ++v) body.edge_starts[v + 1] += body.edge_starts[v];
  body.edge_list.resize(3 * count);
  {
    std::vector<std::uint32_t> next(body.edge_starts.begin(), body.edge_starts.end() - 1);
    for (std::size_t t = 0; t < count; ++t)
      for (std::uint8_t k = 0; k < 3; ++k) {
        const auto& c = body.corners[t];
        body.edge_list[next[c[k]]++] = Body::DirectedEdge{c[(k + 1) % 3], static_cast<std::uint32_t>(t), k};
      }
  }
  // A vertex starts a handful of edges, whose run stays in triangle order and is searched
  // from its start; only a long run (more than long_run edges) is sorted for a binary search.
  const auto by_target = [](const DirectedEdge& p, const DirectedEdge& q) { return p.to < q.to; };
  for (std::size_t v = 0; v < positions.size(); ++v) {
    const auto first = body.edge_list.begin() + body.edge_starts[v];
    const auto last = body.edge_list.begin() + body.edge_starts[v + 1];
    if (last - first > long_run) std::stable_sort(first, last, by_target);
  }
  return body;
}

std::optional<TriangleEdge> Body::edge(std::uint32_t from, std::uint32_t to) const {
  if (std::size_t{from} + 1 >= edge_starts.size()) return std::nullopt;
  const auto first = edge_list.begin() + edge_starts[from], last = edge_list.begin() + edge_starts[from + 1];
  // A short run is in triangle order: its first match is the first triangle. A long one is
  // sorted stably by target: the lower bound is the first triangle among the matches.
  const auto below = [](const DirectedEdge& e, std::uint32_t id) { return e.to < id; };
  const auto reaches = [to](const DirectedEdge& e) { return e.to == to; };
  const auto it =
      last - first > long_run ? std::lower_bound(first, last, to, below) : std::find_if(first, last, reaches);
  if (it == last || it->to != to) return std::nullopt;
  return TriangleEdge{it->triangle, it->edge};
}

std::pair<std::uint32_t, std::uint32_t> Body::span(std::uint32_t face) const {
  return face < face_spans.size() ? face_spans[face] : std::pair<std::uint32_t, std::uint32_t>{0, 0};
}

std::optional<TriangleEdge> Body::opposite(std::uint32_t triangle, std::uint8_t edge) const {
  if (triangle >= corners.size() || edge > 2) orvalinth::fault("section body: no such triangle edge");
  const auto& c = corners[triangle];
  return this->edge(c[(edge + 1) % 3], c[edge]);
}

double Body::off_face_mesh(std::uint32_t face, const Vec3& p, double reach) const {
  const auto [start, end] = span(face);
  const bvh::Bvh* tree = &bvh;
  // A face that holds every triangle of the body (a sphere, a torus) has the body's own tree: a
  // build over the same triangles in the same order gives the same tree.
  if (!(start == 0 && end == triangles.size())) {
    Filling guard(filling_);
    auto& slot = face_bvhs_[face];
    if (!slot) {
      std::span<const std::array<Vec3, 3>> own(triangles.data() + start, end - start);
      slot = std::make_unique<bvh::Bvh>(bvh::Bvh::build(own));
    }
    tree = slot.get();
  }
  if (tree->boxes.empty()) return INFINITY;
  std::vector<std::uint32_t> stack;
  stack.reserve(64);
  stack.push_back(0);
  double best = INFINITY;
  while (!stack.empty()) {
    const bvh::Node& node = tree->nodes[stack.back()];
    if (!holds(node.bounds, p, reach)) {
      stack.pop_back();
      continue;
    }
    if (node.right != 0) {
      stack.back() += 1;
      stack.push_back(node.right);
      continue;
    }
    stack.pop_back();
    for (std::uint32_t k = node.first; k < node.first + node.count; ++k) {
      const std::uint32_t item = tree->order[k];
      if (!holds(tree->boxes[item], p, reach)) continue;
      const auto& t = triangles[start + item];
      best = std::fmin(best, boolean::closest_on_triangle(p, t[0], t[1], t[2]).distance);
    }
  }
  return best;
}

const FaceBoundary& Body::face_boundary(std::uint32_t face) const {
  Filling guard(filling_);
  auto& slot = boundaries_[face];
  if (slot) return *slot;
  auto out = std::make_unique<FaceBoundary>();
  const auto [start, end] = span(face);
  for (std::uint32_t t = start; t < end; ++t) {
    for (std::uint8_t k = 0; k < 3; ++k) {
      const auto across = edge(corners[t][(k + 1) % 3], corners[t][k]);
      if (across && face_of[across->first] == face_of[t]) continue;
      const std::uint32_t from = corners[t][k], to = corners[t][(k + 1) % 3];
      const Vec3 a = triangles[t][k], b = triangles[t][(k + 1) % 3];
      out->vertices.insert(from);
      out->vertices.insert(to);
      out->segments.push_back({a, b});
      const double length = a.distance(b);
      for (std::uint32_t id : {from, to}) {
        auto& entry = out->around[id];
        if (length > entry.first) entry.first = length;
      }
    }
  }
  if (!out->around.empty())
    for (std::uint32_t t = start; t < end; ++t)
      for (int k = 0; k < 3; ++k) {
        const auto it = out->around.find(corners[t][k]);
        // A triangle with a repeated corner id is listed once under it.
        if (it != out->around.end() && (it->second.second.empty() || it->second.second.back() != t))
          it->second.second.push_back(t);
      }
  slot = std::move(out);
  return *slot;
}

}  // namespace orvalinth_dravelmont::section
