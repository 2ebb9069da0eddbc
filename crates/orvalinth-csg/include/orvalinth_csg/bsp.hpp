#pragma once
// Convex planar polygons, BSP trees over them and the mesh booleans built from the trees.
//
// A polygon list given to a boolean is the surface of a closed solid with its polygons facing
// outward. All tree walks keep explicit stacks and trees are destroyed without recursion, so
// the chain-like trees of convex operands (one node per polygon) cost no call-stack depth.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"

namespace orvalinth_csg::bsp {

using orvalinth::math::Vec3;

// Distance within which a point counts as lying in a plane.
inline constexpr double plane_epsilon = 1e-5;

// A convex planar polygon carrying its own plane: a point p lies at signed distance
// normal . p - w from it, and the vertex order fixes the front side by the right-hand rule.
struct Polygon {
  std::vector<Vec3> vertices;
  Vec3 normal;
  double w = 0;

  // The polygon over `vertices` with its Newell normal; nothing for fewer than three corners,
  // for a doubled area below 1e-5 x the longest edge, or for a normal not longer than 1e-30
  // (NaN included). The vertex list is kept as it is.
  static std::optional<Polygon> new_(std::vector<Vec3> vertices);

  // Reverses the vertex order and negates the plane.
  void flip();

  bool operator==(const Polygon&) const = default;
};

// A splitting plane: unit normal and offset.
struct Plane {
  Vec3 normal;
  double w = 0;

  bool operator==(const Plane&) const = default;
};

// Side codes of a point against a plane; a polygon's side is the OR of its corners' codes.
enum class Side : std::uint8_t { coplanar = 0, front = 1, back = 2, spanning = 3 };

Side side_of(const Vec3& normal, double w, const Vec3& p) noexcept;

// The outcome of classifying one polygon against a plane.
struct CoplanarFront {
  Polygon polygon;
};
struct CoplanarBack {
  Polygon polygon;
};
struct Front {
  Polygon polygon;
};
struct Back {
  Polygon polygon;
};
struct Spanning {
  std::optional<Polygon> front;
  std::optional<Polygon> back;
};
using SplitResult = std::variant<CoplanarFront, CoplanarBack, Front, Back, Spanning>;

// Classifies `polygon` against the plane (normal, w) and cuts it when it spans the plane; both
// fragments face the way the polygon faced. The input is untouched.
SplitResult split(const Vec3& normal, const Polygon& polygon, double w);

// One node of a BSP tree; the root is the tree. The tree stands for a closed solid: a point
// behind the plane of a node without a back child is inside.
class Bsp {
 public:
  Bsp() = default;
  Bsp(Bsp&&) noexcept = default;
  Bsp& operator=(Bsp&&) noexcept = default;
  Bsp(const Bsp&) = delete;
  Bsp& operator=(const Bsp&) = delete;
  ~Bsp();

  // Distributes `polygons` into the tree, choosing a plane in every node that has none yet.
  void insert(std::vector<Polygon> polygons);
  // What survives of `polygons` outside the solid the tree stands for (coplanar polygons facing
  // the node's way are kept); the tree is unchanged.
  std::vector<Polygon> clip_polygons(std::vector<Polygon> polygons) const;
  // Replaces every node's polygons by what `other` keeps of them.
  void clip_to(const Bsp& other);
  // Turns the solid inside out in place.
  void invert();
  // Copies of every polygon: a node's own, then its back subtree, then its front subtree.
  std::vector<Polygon> polygons() const;

  const std::optional<Plane>& plane() const noexcept { return plane_; }
  const std::vector<Polygon>& on_plane() const noexcept { return on_plane_; }
  const Bsp* front() const noexcept { return front_.get(); }
  const Bsp* back() const noexcept { return back_.get(); }

 private:
  std::optional<Plane> plane_;
  std::vector<Polygon> on_plane_;
  std::unique_ptr<Bsp> front_;
  std::unique_ptr<Bsp> back_;
};

// The boolean operation of `combine`, as the byte callers pass.
enum class BooleanOp : std::uint8_t { union_ = 0, intersection = 1, difference = 2 };

// The boolean of two closed polygon surfaces (for `difference`, `b` is cut from `a`); the
// result's T-junctions are repaired.
std::vector<Polygon> combine(std::vector<Polygon> a, std::vector<Polygon> b, BooleanOp op);

// Inserts into each polygon's unshared edges the result vertices that lie on them, so that
// neighbouring fragments meet vertex to vertex. No vertex is moved or merged.
void stitch_t_junctions(std::vector<Polygon>& polygons);

// Each polygon as its own vertices (carrying the polygon's normal) cut into triangles by ears.
orvalinth::mesh::Mesh to_mesh(const std::vector<Polygon>& polygons);

// One polygon per mesh triangle, in triangle order; degenerate triangles and triangles with an
// index beyond the positions are dropped.
std::vector<Polygon> from_mesh(const orvalinth::mesh::Mesh& mesh);

}  // namespace orvalinth_csg::bsp
