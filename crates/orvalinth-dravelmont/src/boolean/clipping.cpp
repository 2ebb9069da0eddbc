/*
 * Splits the polygons of two solids against each other and gathers the fragments that a join, cut,
 * common or split keeps. Polygons beyond the other operand's bounding box skip the trees and wait
 * in separate lists; the rest go into one tree per operand. Coincident regions, tags, border
 * planes, tolerance and locators are then set on the trees, and this has to happen before
 * clipping. The clipping steps differ by operation, but each inverts a tree an even number of
 * times, so both end in their starting orientation.
 */
#include "orvalinth_dravelmont/clipping.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvalinth/threads.hpp"
#include "orvalinth_dravelmont/bounds.hpp"

namespace orvalinth_dravelmont::boolean {

namespace {

// Both operands' trees made side by side from this many fragments each: below, a tree takes less
// than starting a thread.
constexpr std::size_t trees_side_by_side = 2048;

// Minimum above maximum, so the first grown point sets both ends. Left ungrown, it lies outside
// every finite box: an empty operand therefore sends all of the other's polygons aside.
Aabb empty_box() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  return Aabb{{inf, inf, inf}, {-inf, -inf, -inf}};
}

Aabb polygons_box(const std::vector<Polygon>& list) {
  Aabb b = empty_box();
  for (const Polygon& p : list)
    for (const Corner& c : p.corners) grow(b, c.position);
  return b;
}

// Farther than the tolerance outside the box on some axis (NaN counts as outside).
bool set_aside(const Polygon& p, const Aabb& other, double tolerance) {
  Aabb b = empty_box();
  for (const Corner& c : p.corners) grow(b, c.position);
  const double lo[3] = {b.min.x, b.min.y, b.min.z}, hi[3] = {b.max.x, b.max.y, b.max.z};
  const double olo[3] = {other.min.x, other.min.y, other.min.z}, ohi[3] = {other.max.x, other.max.y, other.max.z};
  // The comparisons are negated because NaN makes them false. With the other box ending at x = 10
  // and a tolerance of 0.1, a polygon starting at 10.05 stays near, while one starting at 10.2 is
  // set aside.
  for (int a = 0; a < 3; ++a)
    if (!(hi[a] >= olo[a] - tolerance) || !(lo[a] <= ohi[a] + tolerance)) return true;
  return false;
}

// Appends to both lists and keeps the input order within each. The sides are decided in a first
// pass, before any polygon is moved from.
void sort_out(std::vector<Polygon> all, const Aabb& other, double tolerance, std::vector<Polygon>& near,
              std::vector<Polygon>& aside) {
  // Sides first, so that each list is sized once.
  std::vector<char> away(all.size());
  std::size_t away_count = 0;
  for (std::size_t i = 0; i < all.size(); ++i) away_count += (away[i] = set_aside(all[i], other, tolerance) ? 1 : 0);
  near.reserve(near.size() + all.size() - away_count);
  aside.reserve(aside.size() + away_count);
  for (std::size_t i = 0; i < all.size(); ++i) (away[i] ? aside : near).push_back(std::move(all[i]));
}

// The planes of the tree's fragments on border faces, each distinct plane once.
void gather_planes(Node& tree, const std::vector<FaceTag>& border) {
  if (border.empty()) return;
  for (const Cell& cell : tree.cells)
    for (const Polygon& p : cell.polygons) {
      if (std::find(border.begin(), border.end(), p.tag()) == border.end()) continue;
      // For unit normals the limit allows about 0.00004 radians between planes. Opposite planes
      // have a dot product near -1 and count as distinct. Planes already in the tree count as
      // known, and the first fragment found supplies the tag.
      const bool known = std::any_of(tree.planes.begin(), tree.planes.end(), [&](const PlaneRecord& r) {
        return r.normal.dot(p.normal) > 0.999999999 && std::fabs(r.offset - p.offset) <= tree.eps;
      });
      if (!known) tree.planes.push_back(PlaneRecord{p.normal, p.offset, p.tag()});
    }
}

std::vector<std::pair<std::uint32_t, Triangle>> triangle_list(const FaceTriangles& triangles, int solid) {
  std::vector<std::pair<std::uint32_t, Triangle>> out;
  std::size_t count = 0;
  for (const auto& entry : triangles[solid]) count += entry.second.size();
  out.reserve(count);
  for (const auto& [face, list] : triangles[solid])
    for (const Triangle& t : list) out.emplace_back(face, t);
  return out;
}

void append(std::vector<Polygon>& to, std::vector<Polygon> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// Corner order, normal and offset change together, so the plane equation still fits the winding. A
// second call restores the fragment.
void turn_inside_out(Polygon& fragment) {
  std::reverse(fragment.corners.begin(), fragment.corners.end());
  fragment.normal = -fragment.normal;
  fragment.offset = -fragment.offset;
  fragment.flipped ^= 1;
}

Clipped partition_and_clip(std::vector<Polygon> first, std::vector<Polygon> second, const FaceTriangles& triangles,
                           const Coincidence& coincidence, BooleanOp op, double tolerance, const ProgressFn& progress) {
  auto report = [&](std::string_view phase, std::size_t done, std::size_t total) {
    if (progress) progress(Progress{phase, done, total});
  };
  report("partitioning", 0, 2);
  const double eps = eps_of(tolerance);
  // Both boxes are taken before the lists are moved from; a box made afterwards could be empty and
  // would set everything aside.
  const Aabb box1 = polygons_box(first), box2 = polygons_box(second);
  std::vector<Polygon> near1, near2, aside1, aside2;
  sort_out(std::move(first), box2, tolerance, near1, aside1);
  sort_out(std::move(second), box1, tolerance, near2, aside2);

  Clipped out{Node::empty(eps), Node::empty(eps), {}};
  Node& t1 = out.first;
  Node& t2 = out.second;
  // The two trees, and the locators of the two meshes, are made apart from each other: side by
  // side where both trees are large.
  const bool both_large = op != BooleanOp::split && std::min(near1.size(), near2.size()) >= trees_side_by_side;
  orvalinth::run_pair(
      both_large,
      [&] {
        // A split needs no first tree: near1 must stay intact here, as the split case clips it
        // directly.
        if (op != BooleanOp::split) t1 = Node::build(std::move(near1), eps);
        // Only this task reports, so the two tasks never call the progress function at the same
        // time.
        report("partitioning", 1, 2);
      },
      [&] { t2 = Node::build(std::move(near2), eps); });

  for (const Region& r : coincidence.regions) {
    if (r.faces.empty()) continue;
    (r.faces.front().solid == 0 ? t1 : t2).regions.push_back(r);
  }
  // The tags cross over: each tree holds the coincident faces of the other operand, whose
  // fragments it will clip.
  for (const CoincidentPair& pair : coincidence.pairs) {
    t1.tags.insert(pair.second);
    t2.tags.insert(pair.first);
  }
  if (!coincidence.pairs.empty()) {
    FaceTagSet coincident;
    for (const CoincidentPair& pair : coincidence.pairs) {
      coincident.insert(pair.first);
      coincident.insert(pair.second);
    }
    // Border faces are neighbours of coincident faces that are not coincident themselves. If face
    // 3 is paired and has neighbours 2 and 4, and 4 is paired too, only 2 is listed. Repeats do no
    // harm, since the lists are only searched for membership.
    std::array<std::vector<FaceTag>, 2> border;
    for (const CoincidentPair& pair : coincidence.pairs)
      for (std::uint8_t s = 0; s < 2; ++s) {
        const std::uint32_t face = s == 0 ? pair.first.face : pair.second.face;
        const auto& lists = coincidence.neighbours[s];
        if (face >= lists.size()) continue;
        for (Index g : lists[face]) {
          const FaceTag tag{s, static_cast<std::uint32_t>(g)};
          if (!coincident.contains(tag)) border[s].push_back(tag);
        }
      }
    // Needs the built trees, because the planes are read from the fragments in their cells.
    gather_planes(t1, border[0]);
    gather_planes(t2, border[1]);
  }
  t1.tolerance = tolerance;
  t2.tolerance = tolerance;
  orvalinth::run_pair(
      both_large,
      [&] {
        if (op != BooleanOp::split) t1.locator = Locator::make(triangle_list(triangles, 0), tolerance);
      },
      [&] { t2.locator = Locator::make(triangle_list(triangles, 1), tolerance); });

  report("clipping", 0, 1);
  switch (op) {
    case BooleanOp::join:
      t1.clip_to(t2);
      t2.clip_to(t1);
      t2.invert();
      t2.clip_to(t1);
      t2.invert();
      // Counted after clipping, which can change the number of fragments. Both aside lists are
      // kept whole, as polygons outside the other's box cannot lie within it.
      out.kept.reserve(t1.fragment_count() + t2.fragment_count() + aside1.size() + aside2.size());
      t1.take_all(out.kept);
      t2.take_all(out.kept);
      append(out.kept, std::move(aside1));
      append(out.kept, std::move(aside2));
      break;
    case BooleanOp::cut: {
      t1.invert();
      t1.clip_to(t2);
      t2.clip_to(t1);
      t2.invert();
      t2.clip_to(t1);
      t2.invert();
      t1.invert();
      out.kept.reserve(t1.fragment_count() + aside1.size() + t2.fragment_count());
      t1.take_all(out.kept);
      append(out.kept, std::move(aside1));
      // Marks where the second operand's fragments begin. The first operand's, including its aside
      // list, must already be in place so that they are not turned. The second's aside list is
      // left out: it cannot bound what remains of the first.
      const std::size_t turned = out.kept.size();
      t2.take_all(out.kept);
      for (std::size_t i = turned; i < out.kept.size(); ++i) turn_inside_out(out.kept[i]);
      break;
    }
    case BooleanOp::common:
      t1.invert();
      t2.clip_to(t1);
      t2.invert();
      t1.clip_to(t2);
      t2.clip_to(t1);
      t1.invert();
      t2.invert();
      // Neither aside list is added, since nothing outside the other operand's box can belong to
      // the common volume.
      out.kept.reserve(t1.fragment_count() + t2.fragment_count());
      t1.take_all(out.kept);
      t2.take_all(out.kept);
      break;
    case BooleanOp::split: {
      // Not moved here, because the same polygons are clipped again below against the inverted
      // tree.
      out.kept = t2.clip_polygons(near1);
      t2.invert();
      std::vector<Polygon> inside = t2.clip_polygons(std::move(near1));
      t2.invert();
      // Here the flag alone tells the two sides apart; corners, normal and offset stay as they
      // were, unlike in a cut.
      for (Polygon& p : inside) p.flipped = 1;
      append(out.kept, std::move(inside));
      append(out.kept, std::move(aside1));
      break;
    }
  }
  return out;
}

}  // namespace orvalinth_dravelmont::boolean
