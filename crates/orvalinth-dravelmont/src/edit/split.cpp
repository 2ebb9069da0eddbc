/*
 * Cuts a solid in two by a plane or by another body and returns the connected pieces of both
 * halves. A tool body is first classed as a closed solid, used directly in the booleans, or as a
 * flat sheet, which stands for its whole unbounded plane. A plane is turned into a large cube on
 * its normal's side, so both halves come from one common and one cut against the same operand.
 * Each boolean result becomes a body, an empty side or an error, and the two are joined only when
 * neither is empty or failed. Pieces are found by grouping faces that share edges.
 */
#include "orvalinth_dravelmont/split.hpp"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "orvalinth/hash.hpp"
#include "orvalinth_brep/manifold.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_dravelmont/boolean.hpp"
#include "orvalinth_dravelmont/operand_mesh.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/sheet.hpp"

namespace orvalinth_dravelmont::split {

namespace {

// Shortens the path as it climbs by pointing each visited entry at its grandparent, so the parent
// table is changed even by a lookup.
std::uint64_t root_of(std::vector<std::uint64_t>& parent, std::uint64_t f) {
  while (parent[f] != f) {
    parent[f] = parent[parent[f]];
    f = parent[f];
  }
  return f;
}

using orvalinth::unexpected;
using orvalinth::math::Vec3;
namespace geo = orvalinth::nurbs::geometry;

// A boolean that leaves nothing is kept apart from a real failure: it becomes the empty
// alternative, so the caller can say that the tool missed the solid.
Side side_of(orvalinth::Result<boolean::Tagged, BuildError> made) {
  if (made) return std::move(made->solid);
  if (made.error().kind() == BuildError::Kind::nothing_left) return std::monostate{};
  return std::move(made.error());
}

}  // namespace

// A closed tool is returned as a pointer to the argument, so the argument must outlive the result.
// Anything else has to be a set of plane faces that all lie in one plane.
orvalinth::Result<Tool, BuildError> tool_of(const TrimmedBrep& tool) {
  const auto counts = tool.manifold();
  // Closed means at least one face, no boundary edges and no crowded edges; a body that fails this
  // can still pass below as a flat sheet.
  if (counts.face_count != 0 && counts.boundary_edge_count == 0 && counts.crowded_edge_count == 0)
    return Tool(&tool);
  const auto curved = [] {
    return unexpected(BuildError::composed(
        BuildError::Kind::split, "split: only a plane, a flat sheet or a closed solid splits a solid -- this sheet is curved"));
  };
  const geo::Frame* first = nullptr;
  for (const auto& face : tool.faces) {
    if (!face.surface || *face.surface >= tool.surfaces.size() || !tool.surfaces[*face.surface]) return curved();
    const auto* plane = std::get_if<geo::Plane>(&*tool.surfaces[*face.surface]);
    if (!plane) return curved();
    if (!first) {
      first = &plane->frame;
      continue;
    }
    const Vec3 n = plane->frame.z, big_n = first->z;
    const Vec3 o = plane->frame.origin, p = first->origin;
    // The cross product is short for opposite normals as well as equal ones, so faces turned
    // either way count as the same plane.
    if (!(n.cross(big_n).length() <= 1e-9)) return curved();
    // The allowed gap grows with the distance from the origin, as rounding does: with the farther
    // origin 999 away it is 1000 * 1e-9 = 1e-6.
    if (!(std::fabs((o - p).dot(big_n)) <= (std::max(p.length(), o.length()) + 1) * 1e-9)) return curved();
  }
  if (!first) return curved();
  // The first face's frame decides which side of the split is the normal's side; the sheet's
  // outline is not used.
  return Tool(*first);
}

namespace {

// The cube standing on the plane on its normal's side, large enough to hold the solid's side of
// it: the operand both sides of a plane split are cut with.
orvalinth::Result<TrimmedBrep, BuildError> plane_tool(const TrimmedBrep& solid, const Frame& plane, double tolerance,
                                                      std::optional<orvalinth_brep::trimmed_brep::MeshAndCounts>& meshed) {
  if (!(tolerance > 0) || !std::isfinite(tolerance))
    return unexpected(BuildError::degenerate_dimension("split: tolerance must be positive and finite"));
  const double len = plane.z.length();
  if (!(len > 1e-30)) return unexpected(BuildError::degenerate_direction());
  const Vec3 n = plane.z / len;
  // The mesh is stored in the caller's optional, so it outlives this call and the booleans can use
  // it again.
  const auto& mesh = meshed.emplace(operand_mesh(solid, tolerance)).mesh;
  if (mesh.positions.empty())
    return unexpected(BuildError::composed(BuildError::Kind::split, "split: the solid has no faces"));
  Vec3 lo = mesh.positions.front(), hi = lo;
  for (const Vec3& q : mesh.positions) {
    lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
    hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
  }
  const Vec3 c = (lo + hi) / 2, o = plane.origin;
  // For a box of 2 by 2 by 1 the diagonal is 3; with its centre 1 from the plane's origin the cube
  // measures 4 * (1 + 3) + 1 = 17. The added 1 keeps the size positive for a solid of no extent.
  const double size = 4 * ((c - o).length() + (hi - lo).length()) + 1;
  auto cube = primitive::cuboid(size, size, size);
  if (!cube) return unexpected(std::move(cube.error()));
  // Drops the box's centre onto the plane, then lifts it half the cube's size along the normal, so
  // the cube's near face lies in the plane.
  const Vec3 at = c - n * (c - o).dot(n) + n * (size / 2);
  auto placed = cube->transformed(orvalinth::math::Transform::from_z_and_x(n, plane.x, at));
  if (!placed) throw std::logic_error("a cuboid always transforms");
  return std::move(*placed);
}

// `meshed`: the solid's operand mesh, when plane_tool made it.
Side side_by_tool(const TrimmedBrep& solid, const orvalinth::Result<TrimmedBrep, BuildError>& tool, int side,
                  const ProgressFn& progress, double tolerance,
                  const std::optional<orvalinth_brep::trimmed_brep::MeshAndCounts>& meshed) {
  if (!tool) return tool.error();
  // Side 0 is what the cube and the solid share, the part on the normal's side; any other value
  // gives the rest. The null entry means that no ready mesh is handed over for the tool.
  return side_of(boolean::combine_tagged(solid, *tool, boolean::OperandMeshes{meshed ? &*meshed : nullptr, nullptr},
                                         side == 0 ? boolean::BooleanOp::common : boolean::BooleanOp::cut, progress,
                                         tolerance));
}

// Both sides of a plane; the solid is meshed once, for the tool's size and both booleans.
Bodies plane_sides(const TrimmedBrep& solid, const Frame& plane, const ProgressFn& progress, double tolerance) {
  std::optional<orvalinth_brep::trimmed_brep::MeshAndCounts> meshed;
  // This has to run before the two booleans, since it fills meshed. If it fails, both sides carry
  // the same error and sides returns the first.
  const auto tool = plane_tool(solid, plane, tolerance, meshed);
  Side first = side_by_tool(solid, tool, 0, progress, tolerance, meshed);
  Side second = side_by_tool(solid, tool, 1, progress, tolerance, meshed);
  return sides(std::move(first), std::move(second), "the plane");
}

}  // namespace

// Gives one half without splitting it into pieces; a plane that misses the solid can show up here
// as an empty side, not as an error.
Side plane_side(const TrimmedBrep& solid, const Frame& plane, int side, const ProgressFn& progress,
                double tolerance) {
  std::optional<orvalinth_brep::trimmed_brep::MeshAndCounts> meshed;
  const auto tool = plane_tool(solid, plane, tolerance, meshed);
  return side_by_tool(solid, tool, side, progress, tolerance, meshed);
}

// Errors are tested before emptiness, so a failed boolean is not reported as a tool that misses.
// The pieces of the first side come before those of the second.
Bodies sides(Side first, Side second, std::string_view tool_name) {
  if (auto* e = std::get_if<BuildError>(&first)) return unexpected(std::move(*e));
  if (auto* e = std::get_if<BuildError>(&second)) return unexpected(std::move(*e));
  if (std::holds_alternative<std::monostate>(first) || std::holds_alternative<std::monostate>(second))
    return unexpected(BuildError::composed(BuildError::Kind::split,
                                           "split: " + std::string(tool_name) +
                                               " does not cross the solid -- everything is on one side of it"));
  std::vector<TrimmedBrep> out = lumps(std::get<TrimmedBrep>(first));
  for (auto& body : lumps(std::get<TrimmedBrep>(second))) out.push_back(std::move(body));
  return out;
}

Bodies split_with(const TrimmedBrep& solid, const TrimmedBrep& tool, const ProgressFn& progress, double tolerance) {
  auto chosen = tool_of(tool);
  if (!chosen) return unexpected(std::move(chosen.error()));
  if (const auto* plane = std::get_if<Frame>(&*chosen)) return plane_sides(solid, *plane, progress, tolerance);
  // For a solid tool the part outside it comes first and the part inside second, whereas a plane
  // gives the common part first.
  Side first = side_of(boolean::combine_tagged(solid, tool, boolean::BooleanOp::cut, progress, tolerance));
  Side second = side_of(boolean::combine_tagged(solid, tool, boolean::BooleanOp::common, progress, tolerance));
  return sides(std::move(first), std::move(second), "the tool");
}

Bodies split_by_plane_with(const TrimmedBrep& solid, const Frame& plane, const ProgressFn& progress, double tolerance) {
  return plane_sides(solid, plane, progress, tolerance);
}

// Each piece is a copy of the body with the other pieces' faces dropped. A body of one piece, or
// with no faces, comes back as a single unchanged copy.
std::vector<TrimmedBrep> lumps(const TrimmedBrep& body) {
  const auto groups = lump_faces(body);
  if (groups.size() <= 1) return {body};
  std::vector<TrimmedBrep> out;
  for (const auto& group : groups) {
    std::vector<std::uint64_t> others;
    for (std::uint64_t f = 0, k = 0; f < body.faces.size(); ++f) {
      // One pass is enough because each group is in ascending order: from four faces, group {0, 2}
      // leaves {1, 3} in others.
      if (k < group.size() && group[k] == f) {
        ++k;
        continue;
      }
      others.push_back(f);
    }
    auto one = sheet::kept(body, others, "drop_faces");
    if (!one) throw std::logic_error("every body keeps at least one face");
    out.push_back(std::move(*one));
  }
  return out;
}

// Union-find over the faces, joined through shared edge ids; faces that meet only at a vertex stay
// apart. Groups are ordered by their lowest face and ascend within, which lumps relies on.
std::vector<std::vector<std::uint64_t>> lump_faces(const TrimmedBrep& body) {
  const std::size_t count = body.faces.size();
  std::vector<std::uint64_t> parent(count);
  for (std::size_t f = 0; f < count; ++f) parent[f] = f;
  std::unordered_map<orvalinth_brep::EdgeId, std::uint64_t, orvalinth::IdHash> first_face;
  for (std::size_t f = 0; f < count; ++f)
    for (auto l : body.faces[f].loops) {
      if (l >= body.loops.size()) continue;
      for (auto t : body.loops[l].trims) {
        if (t >= body.trims.size() || !body.trims[t].edge) continue;
        // The first face seen on an edge stays its representative, so three or more faces on one
        // edge all join through it.
        const auto other = first_face.try_emplace(*body.trims[t].edge, f).first->second;
        const auto a = root_of(parent, f), b = root_of(parent, other);
        // The lower root wins, so a set's root is its lowest face, and parents never point
        // upwards.
        if (a < b)
          parent[b] = a;
        else if (b < a)
          parent[a] = b;
      }
    }
  std::vector<std::vector<std::uint64_t>> groups;
  std::unordered_map<std::uint64_t, std::size_t, orvalinth::IdHash> group_of_root;
  for (std::size_t f = 0; f < count; ++f) {
    const auto r = root_of(parent, f);
    const auto [at, fresh] = group_of_root.try_emplace(r, groups.size());
    if (fresh) groups.emplace_back();
    groups[at->second].push_back(f);
  }
  return groups;
}

}  // namespace orvalinth_dravelmont::split
