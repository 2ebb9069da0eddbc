/*
 * Sorts the fragments kept by a boolean by the face they came from, and decides from their areas
 * and positions which groups are slivers to drop and which faces survived whole. Fragments are
 * first grouped by solid, face and flip; the sliver and whole-face passes then compare each
 * group's summed area with the area of its source face. Surfaces and boxes are worked out on first
 * request and cached per face, failed lookups included, so the geometry object changes as it is
 * queried.
 */
#include "orvalinth_dravelmont/face_groups.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvalinth_dravelmont/coincident.hpp"

namespace orvalinth_dravelmont::boolean {

FaceKey key_of(const Polygon& fragment) noexcept { return {fragment.solid, fragment.face, fragment.flipped != 0}; }

FaceGeometry::FaceGeometry(std::array<const TrimmedBrep*, 2> solids, const Coincidence& coincidence,
                           const FaceTriangles& triangles, double tolerance)
    : solids(solids), coincidence(&coincidence), triangles(&triangles), tolerance(tolerance) {}

const Surface* FaceGeometry::surface(FaceTag tag) {
  auto it = surfaces_.find(tag);
  // An absent surface is stored as well, so a face without one is looked up once and gives null
  // from then on.
  if (it == surfaces_.end()) it = surfaces_.emplace(tag, face_surface(solids, *coincidence, tag)).first;
  return it->second ? &*it->second : nullptr;
}

const std::optional<Aabb>& FaceGeometry::box(FaceTag tag) {
  auto it = boxes_.find(tag);
  if (it != boxes_.end()) return it->second;
  std::optional<Aabb> b;
  if (tag.solid <= 1)
    if (const auto found = (*triangles)[tag.solid].find(tag.face); found != (*triangles)[tag.solid].end()) {
      constexpr double inf = std::numeric_limits<double>::infinity();
      // The box starts inside out, so the first point added sets both of its ends. A face listed
      // with no triangles keeps this box, and no finite point tests as inside it.
      b = Aabb{{inf, inf, inf}, {-inf, -inf, -inf}};
      for (const Triangle& t : found->second)
        for (const Vec3& p : t) b->add(p);
    }
  return boxes_.emplace(tag, b).first->second;
}

bool FaceGeometry::in_box(FaceTag tag, const Vec3& p) {
  const std::optional<Aabb>& b = box(tag);
  if (!b) return false;
  const double t = tolerance;
  return p.x >= b->min.x - t && p.x <= b->max.x + t && p.y >= b->min.y - t && p.y <= b->max.y + t &&
         p.z >= b->min.z - t && p.z <= b->max.z + t;
}

bool FaceGeometry::on_surface(FaceTag tag, const Vec3& p, double limit) {
  const Surface* s = surface(tag);
  if (!s) return false;
  // The projection only supplies a starting (u, v); the distance is measured to the foot polished
  // from there. A point that doesn't project counts as off the surface.
  const auto uv = s->project_hint(p, std::nullopt);
  if (!uv) return false;
  return nearest_on_polished(*s, p, uv->x, uv->y).point.distance(p) <= limit;
}

bool FaceGeometry::reversed(FaceTag tag) const {
  if (tag.solid > 1 || tag.face >= solids[tag.solid]->faces.size()) return false;
  return solids[tag.solid]->faces[tag.face].reversed;
}

Groups group_fragments(std::vector<Polygon> kept) {
  Groups groups;
  for (Polygon& p : kept) {
    // The key is taken before the fragment is moved away, since it is read from the fragment
    // itself.
    const FaceKey key = key_of(p);
    groups[key].push_back(std::move(p));
  }
  return groups;
}

double group_area(std::span<const Polygon> group) noexcept {
  double area = 0;
  std::vector<Vec3> at;
  for (const Polygon& p : group) {
    at.clear();
    for (const Corner& c : p.corners) at.push_back(c.position);
    // Half the length of the Newell normal is the polygon's area whichever way it winds, so
    // flipped fragments add to the sum instead of cancelling others.
    area += 0.5 * newell_normal(at).length();
  }
  return area;
}

namespace {

double face_area(const std::array<std::span<const double>, 2>& areas, FaceTag tag) {
  if (tag.solid > 1 || tag.face >= areas[tag.solid].size()) return 0;
  return areas[tag.solid][tag.face];
}

// Whether the fragment lies along face `on` of the other solid, on the side opposite `reference`
// (false: behind the outward side; true: in front of it): every corner within the tolerance of
// the face's surface and at most eps on the wrong side, one more than eps on the right side.
bool lies_along(const Polygon& fragment, FaceTag on, bool reference, FaceGeometry& geometry, double tolerance,
                double eps) {
  const Surface* s = geometry.surface(on);
  if (!s) return false;
  // After the sign change a positive d is the wrong side for either reference. With an unreversed
  // face and reference true, a corner 0.01 out along the normal gets d = -0.01, which is the right
  // side.
  const bool turned = geometry.reversed(on) != reference;
  double lowest = 0;
  for (const Corner& c : fragment.corners) {
    const Vec3& p = c.position;
    const auto uv = s->project_hint(p, std::nullopt);
    if (!uv) return false;
    const Polished foot = nearest_on_polished(*s, p, uv->x, uv->y);
    double d = s->normal(foot.u, foot.v).dot(p - foot.point);
    if (turned) d = -d;
    if (foot.point.distance(p) > tolerance || d > eps) return false;
    if (d < lowest) lowest = d;
  }
  // A fragment whose corners all stay within eps of the surface lies on it, not beside it, and
  // isn't counted.
  return lowest < -eps;
}

bool is_sliver(const Polygon& fragment, bool reference, FaceGeometry& geometry, double tolerance, double eps) {
  std::vector<FaceTag> candidates;
  for (const Corner& c : fragment.corners)
    if (c.cut && c.cut->solid != fragment.solid) candidates.push_back(*c.cut);
  // Several corners are often cut by the same face, so duplicates are removed before the costly
  // projection of every corner.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  return std::any_of(candidates.begin(), candidates.end(), [&](FaceTag on) {
    return lies_along(fragment, on, reference, geometry, tolerance, eps);
  });
}

}  // namespace

void drop_slivers(Groups& groups, FaceGeometry& geometry, const std::array<std::span<const double>, 2>& areas,
                  BooleanOp op, double tolerance, double eps) {
  for (auto it = groups.begin(); it != groups.end();) {
    const FaceKey& key = it->first;
    const std::vector<Polygon>& group = it->second;
    // Only groups below a thousandth of their face are examined: for a face of area 50, those
    // under 0.05. The negated test also keeps a group whose area is NaN or whose face has no known
    // area, as 0 < 0 is false.
    if (!(group_area(group) < 0.001 * face_area(areas, key.tag()))) {
      ++it;
      continue;
    }
    // A join or a common fixes the side for all groups; a cut takes it from whether the group is
    // flipped.
    bool reference = key.flipped;
    if (op == BooleanOp::join) reference = false;
    if (op == BooleanOp::common) reference = true;
    // One fragment that isn't a sliver keeps the whole group.
    const bool slivers = std::all_of(group.begin(), group.end(), [&](const Polygon& p) {
      return is_sliver(p, reference, geometry, tolerance, eps);
    });
    // Erasing ends the life of key and group, so neither may be used after this line.
    it = slivers ? groups.erase(it) : std::next(it);
  }
}

FaceTagSet whole_faces_of(const Groups& groups, const std::array<std::span<const double>, 2>& areas,
                          const std::array<std::vector<std::vector<Index>>, 2>& neighbours, double tolerance) {
  FaceTagSet whole;
  for (const auto& [key, group] : groups) {
    const double a = face_area(areas, key.tag());
    // The allowed area error is the smaller of a millionth of the face and the squared tolerance,
    // but at least 1e-12 of the face to absorb rounding. With a = 100 and tolerance 1e-3 it is
    // 1e-6; with tolerance 1e-6 the floor gives 1e-10.
    const double bound = std::fmax(std::fmin(1e-6 * a, tolerance * tolerance), 1e-12 * a);
    if (a > 0 && std::fabs(group_area(group) - a) <= bound) whole.insert(key.tag());
  }
  // A face stays whole only when every face it shares an edge with does; removals spread face by
  // face, so repeat until a pass removes nothing.
  for (bool removed = true; removed;) {
    removed = false;
    // Tests read this snapshot while removals go to the live set, so the result doesn't depend on
    // visiting order. In a chain A-B-C with C not whole, the first pass removes B, the second A,
    // and the third ends the loop.
    const FaceTagSet before = whole;
    for (const FaceTag& tag : before) {
      const auto& lists = neighbours[tag.solid];
      if (tag.face >= lists.size()) continue;
      const bool open = std::any_of(lists[tag.face].begin(), lists[tag.face].end(), [&](Index g) {
        // An index too large for a tag counts as a face that isn't whole; narrowing it would wrap
        // round to some other face.
        return g > std::numeric_limits<std::uint32_t>::max() ||
               !before.contains(FaceTag{tag.solid, static_cast<std::uint32_t>(g)});
      });
      if (open) {
        whole.erase(tag);
        removed = true;
      }
    }
  }
  return whole;
}

}  // namespace orvalinth_dravelmont::boolean
