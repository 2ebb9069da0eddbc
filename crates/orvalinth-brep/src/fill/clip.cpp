// Plane clipping, cap faces and convex subtraction.

#include "orvalinth_brep/fill_clip.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "orvalinth/numeric.hpp"
#include "orvalinth_brep/delaunay/trimmed.hpp"
#include "orvalinth_brep/fill_keys.hpp"
#include "orvalinth_brep/fill_planar.hpp"

namespace orvalinth_brep::clip {

using orvalinth::math::Vec2;
using orvalinth::mesh::Uv;

namespace {

// Cuts triangle meshes by planes and, building on that, subtracts convex solids from a convex
// base. clip_by_plane keeps what lies behind a plane and records the triangle sides that run along
// the cut; add_caps can join those sides into closing faces. convex_planes reduces a mesh to its
// distinct face planes or refuses it, and subtract_convex_many needs those planes for the base and
// for each cutter before it cuts anything. It then removes the base surface inside each cutter and
// adds the cutter surface inside the base, turned round, as cavity walls.
double largest_side(const Mesh& mesh) {
  if (mesh.positions.empty()) return 0;
  Vec3 lo = mesh.positions.front(), hi = lo;
  for (const Vec3& p : mesh.positions) {
    lo = {orvalinth::inline_fmin(lo.x, p.x), orvalinth::inline_fmin(lo.y, p.y), orvalinth::inline_fmin(lo.z, p.z)};
    hi = {orvalinth::inline_fmax(hi.x, p.x), orvalinth::inline_fmax(hi.y, p.y), orvalinth::inline_fmax(hi.z, p.z)};
  }
  return orvalinth::inline_fmax(orvalinth::inline_fmax(hi.x - lo.x, hi.y - lo.y), hi.z - lo.z);
}

// A size-relative tolerance: factor x max(largest side, 1), or the factor for an empty mesh.
double relative_tolerance(const Mesh& mesh, double factor) {
  if (mesh.positions.empty()) return factor;
  // The floor of 1 stops the tolerance from shrinking with tiny meshes: with factor 1e-6, a mesh
  // 500 long gets 5e-4, while one 0.01 long still gets 1e-6.
  return factor * orvalinth::inline_fmax(largest_side(mesh), 1.0);
}

using Key = std::array<std::int64_t, 3>;

using KeyHash = fill::WordsHash;

// The point's cell on a grid of step `tol`, halves rounded away from zero.
Key quantised(const Vec3& p, double tol) {
  // The lower bound avoids dividing by a zero tolerance. Equal keys mean the points are near, but
  // near points can still get different keys: with a step of 1, 0.4 goes to cell 0 and 0.6 to cell
  // 1.
  const double s = 1.0 / orvalinth::inline_fmax(tol, 1e-30);
  return {orvalinth::saturating_cast<std::int64_t>(std::round(p.x * s)),
          orvalinth::saturating_cast<std::int64_t>(std::round(p.y * s)),
          orvalinth::saturating_cast<std::int64_t>(std::round(p.z * s))};
}

bool bits_less(const Vec3& a, const Vec3& b) { return fill::bits_of(a) < fill::bits_of(b); }

struct Vertex {
  Uv uv{0, 0};
  Vec3 position;
  Vec3 normal;
};

// The point where the edge from a to b crosses the plane. Always computed from the end with the
// smaller coordinate bits, so the two triangles sharing an edge get the same point.
Vertex crossing(const Vertex& a, double da, const Vertex& b, double db) {
  // Equal positions compare as not less either way, so the swap happens at most once.
  if (bits_less(b.position, a.position)) return crossing(b, db, a, da);
  // The caller passes distances of strictly opposite sign, so the divisor is not zero and t lies
  // between 0 and 1. For da = 3 and db = -1, t is 3/4.
  const double t = da / (da - db);
  Vertex v;
  v.position = a.position + (b.position - a.position) * t;
  v.uv = {a.uv[0] + (b.uv[0] - a.uv[0]) * t, a.uv[1] + (b.uv[1] - a.uv[1]) * t};
  const Vec3 n = a.normal + (b.normal - a.normal) * t;
  const double len = n.length();
  // Opposed normals can cancel along the edge; a fixed direction then replaces a division by
  // almost zero.
  v.normal = len > 1e-30 ? n / len : Vec3{0, 0, 1};
  return v;
}

// Returns an axis other than the one n leans on most, so that their cross product stays well away
// from zero. A normal along z gets the x axis.
Vec3 reference_axis(const Vec3& n) {
  const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  if (ax >= ay && ax >= az) return {0, 1, 0};
  if (ay >= az) return {0, 0, 1};
  return {1, 0, 0};
}

using Segment = std::array<Vec3, 2>;

// One loop of the cut. The entries of flat are those of points in plane coordinates, index for
// index, and the sign of area gives the direction of travel.
struct Chain {
  std::vector<Vec3> points;
  std::vector<Vec2> flat;
  double area = 0;
};

// Closes the cut: joins the segments into chains by quantised end points and fills them with
// plane faces, smaller chains inside larger ones becoming their holes.
void add_caps(Mesh& out, const std::vector<Segment>& segments, const Vec3& point, const Vec3& unit_normal, double tol) {
  std::unordered_map<Key, std::vector<std::size_t>, KeyHash> by_start;
  // Only start points are indexed, because segments keep the direction of their triangles and are
  // joined end to start.
  for (std::size_t i = 0; i < segments.size(); ++i) by_start[quantised(segments[i][0], tol)].push_back(i);
  // Per key, the first list entry that may still be unvisited.
  std::unordered_map<Key, std::size_t, KeyHash> cursor;
  std::vector<bool> visited(segments.size(), false);

  std::vector<Chain> chains;
  for (std::size_t first = 0; first < segments.size(); ++first) {
    if (visited[first]) continue;
    Chain chain;
    std::size_t cur = first;
    for (;;) {
      // Marked before the search for a successor, so a segment whose two ends share a cell cannot
      // follow itself.
      visited[cur] = true;
      // Only the start is stored; the end is the next segment's start, so a closed loop repeats no
      // point.
      chain.points.push_back(segments[cur][0]);
      const Key k = quantised(segments[cur][1], tol);
      const auto it = by_start.find(k);
      if (it == by_start.end()) break;
      // Visited flags are never cleared, so the cursor only moves forward and a crowded cell is
      // not rescanned from its beginning.
      std::size_t& c = cursor[k];
      while (c < it->second.size() && visited[it->second[c]]) ++c;
      if (c == it->second.size()) break;
      cur = it->second[c];
    }
    if (chain.points.size() >= 3) chains.push_back(std::move(chain));
  }
  if (chains.empty()) return;

  const double nl = unit_normal.length();
  const Vec3 n = nl > 1e-30 ? unit_normal : Vec3{0, 0, 1};
  Vec3 e1 = n.cross(reference_axis(n));
  const double el = e1.length();
  e1 = el > 1e-30 ? e1 / el : Vec3{0, 0, 1};
  // With e2 = n x e1, a loop running counterclockwise when seen from the tip of n has positive
  // area.
  const Vec3 e2 = n.cross(e1);
  for (Chain& c : chains) {
    c.flat.reserve(c.points.size());
    for (const Vec3& q : c.points) c.flat.push_back({(q - point).dot(e1), (q - point).dot(e2)});
    double s = 0;
    // Shoelace sum, with the last point joined back to the first. A unit square traced
    // counterclockwise adds up to 2, giving area 1.
    for (std::size_t i = 0; i < c.flat.size(); ++i) s += c.flat[i].cross(c.flat[(i + 1) % c.flat.size()]);
    c.area = 0.5 * s;
  }

  std::vector<std::size_t> order(chains.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Larger loops come first, so a loop is taken as an outer boundary before the loops inside it
  // are looked at.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return std::fabs(chains[a].area) > std::fabs(chains[b].area); });

  brep::TessellateOptions options;
  options.uv_mode = brep::uv_zero;
  std::vector<bool> used(chains.size(), false);
  for (std::size_t oi = 0; oi < order.size(); ++oi) {
    const std::size_t o = order[oi];
    if (used[o]) continue;
    used[o] = true;
    brep::PlanarFace face;
    face.normal = unit_normal;
    face.outer.points = chains[o].points;
    for (std::size_t hi = 0; hi < order.size(); ++hi) {
      const std::size_t h = order[hi];
      if (used[h]) continue;
      // One point stands for the whole loop, which relies on the loops of a cut not crossing each
      // other.
      const Vec2 p = chains[h].flat.front();
      if (!delaunay::point_in_trim(chains[o].flat, {}, p.x, p.y)) continue;
      used[h] = true;
      face.holes.push_back({chains[h].points});
    }
    out.append(brep::tessellate_face(face, options));
  }
}

// Copies triangle t of `from` into `to` with three vertices of its own.
void copy_triangle(Mesh& to, const Mesh& from, std::size_t t) {
  // Normals and texture coordinates are copied only when there is one per position; otherwise they
  // are left out.
  const bool normals = from.normals.size() == from.positions.size();
  const bool uvs = from.uvs.size() == from.positions.size();
  const auto base = static_cast<std::uint32_t>(to.positions.size());
  for (std::size_t k = 0; k < 3; ++k) {
    const std::uint32_t i = from.indices[3 * t + k];
    to.positions.push_back(from.positions[i]);
    if (normals) to.normals.push_back(from.normals[i]);
    if (uvs) to.uvs.push_back(from.uvs[i]);
  }
  to.push_triangle(base, base + 1, base + 2);
}

// convex_planes calls this first, because closed_by_position looks positions up by index without a
// check of its own.
bool indices_valid(const Mesh& mesh) {
  return std::all_of(mesh.indices.begin(), mesh.indices.end(),
                     [&](std::uint32_t i) { return i < mesh.positions.size(); });
}

// Every undirected edge, keyed by quantised end positions, is used as often in one direction as
// in the other. Triangles collapsed by the keying are passed over.
bool closed_by_position(const Mesh& mesh, double tol) {
  std::map<std::pair<Key, Key>, std::int64_t> balance;
  const std::size_t triangles = mesh.indices.size() / 3;
  for (std::size_t t = 0; t < triangles; ++t) {
    const Key k[3] = {quantised(mesh.positions[mesh.indices[3 * t]], tol),
                      quantised(mesh.positions[mesh.indices[3 * t + 1]], tol),
                      quantised(mesh.positions[mesh.indices[3 * t + 2]], tol)};
    if (k[0] == k[1] || k[1] == k[2] || k[0] == k[2]) continue;
    for (int e = 0; e < 3; ++e) {
      const Key& a = k[e];
      const Key& b = k[(e + 1) % 3];
      // The smaller key goes first and the sign records the direction. Two neighbours that run
      // along their shared edge in opposite directions cancel to 0, while two running the same way
      // leave 2 or -2.
      if (a < b)
        ++balance[{a, b}];
      else
        --balance[{b, a}];
    }
  }
  // With no edges left the test below would pass trivially, so a mesh whose triangles all
  // collapsed is refused here.
  if (balance.empty()) return false;
  return std::all_of(balance.begin(), balance.end(), [](const auto& e) { return e.second == 0; });
}

}  // namespace

// Keeps the side the normal points away from; the normal may have any usable length. Each triangle
// is kept whole, dropped, or cut to a polygon, and each result gets its own vertices, so
// neighbours in the output share none.
Mesh clip_by_plane(const Mesh& mesh, const Vec3& point, const Vec3& normal, bool caps) {
  const double nl = normal.length();
  // Written as a negation so that a NaN length also returns the mesh uncut.
  if (!(nl > 1e-30)) return mesh;
  const double tol = relative_tolerance(mesh, 1e-12);
  const Vec3 n = normal / nl;
  std::vector<double> d(mesh.positions.size());
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = (mesh.positions[i] - point).dot(n);

  const bool has_normals = mesh.normals.size() == mesh.positions.size();
  const bool has_uvs = mesh.uvs.size() == mesh.positions.size();
  const auto vertex = [&](std::uint32_t i) {
    Vertex v;
    v.position = mesh.positions[i];
    if (has_uvs) v.uv = mesh.uvs[i];
    if (has_normals) v.normal = mesh.normals[i];
    return v;
  };

  Mesh out;
  std::vector<Segment> segments;
  std::vector<Vertex> poly;
  const std::size_t triangles = mesh.indices.size() / 3;
  for (std::size_t t = 0; t < triangles; ++t) {
    const std::uint32_t idx[3] = {mesh.indices[3 * t], mesh.indices[3 * t + 1], mesh.indices[3 * t + 2]};
    if (idx[0] >= d.size() || idx[1] >= d.size() || idx[2] >= d.size()) continue;
    const double dd[3] = {d[idx[0]], d[idx[1]], d[idx[2]]};
    poly.clear();
    // Tested before the outside case, so a triangle lying in the plane is kept. One that only
    // touches the plane from the front is dropped by the next branch.
    if (dd[0] <= tol && dd[1] <= tol && dd[2] <= tol) {
      for (std::uint32_t i : idx) poly.push_back(vertex(i));
    } else if (dd[0] >= -tol && dd[1] >= -tol && dd[2] >= -tol) {
      continue;
    } else {
      for (int k = 0; k < 3; ++k) {
        const int m = (k + 1) % 3;
        if (dd[k] <= tol) poly.push_back(vertex(idx[k]));
        // A corner within tolerance serves as the cut point itself, so a crossing is added only
        // when both ends are clearly off the plane. Distances 1, -1, -1 give crossing, corner,
        // corner, crossing: a quad in the triangle's own winding.
        if ((dd[k] > tol && dd[m] < -tol) || (dd[k] < -tol && dd[m] > tol))
          poly.push_back(crossing(vertex(idx[k]), dd[k], vertex(idx[m]), dd[m]));
      }
      if (poly.size() <= 2) continue;
    }
    const auto b = static_cast<std::uint32_t>(out.positions.size());
    for (const Vertex& v : poly) out.push_vertex(v.position, v.normal, v.uv[0], v.uv[1]);
    // A triangle cut by a plane stays convex, so a fan from its first vertex covers it. A quad
    // becomes (b, b+1, b+2) and (b, b+2, b+3).
    for (std::uint32_t k = 1; k + 1 < poly.size(); ++k) out.push_triangle(b, b + k, b + k + 1);

    // The polygon's side along the plane, when it has exactly one.
    std::size_t on = 0;
    std::array<std::size_t, 2> which{};
    for (std::size_t k = 0; k < poly.size(); ++k) {
      // Measured again from the position because crossing points have no entry in d.
      if (std::fabs((poly[k].position - point).dot(n)) <= tol) {
        if (on < 2) which[on] = k;
        ++on;
      }
    }
    // Three or more vertices on the plane mean the polygon lies in it, and one is a mere touch;
    // neither gives a segment. The side keeps the polygon's direction, so when the two are its
    // first and last vertices it runs from last to first.
    if (on == 2) {
      if (which[1] == which[0] + 1)
        segments.push_back({poly[which[0]].position, poly[which[1]].position});
      else if (which[0] == 0 && which[1] == poly.size() - 1)
        segments.push_back({poly[which[1]].position, poly[which[0]].position});
    }
  }
  if (caps && !segments.empty()) add_caps(out, segments, point, n, tol);
  return out;
}

// Gives one plane per flat side, with normals taken from the winding, or nothing when the mesh is
// not a closed convex solid wound outwards.
std::optional<std::vector<Plane>> convex_planes(const Mesh& mesh) {
  if (mesh.indices.size() <= 2 || !indices_valid(mesh)) return std::nullopt;
  const double tol = relative_tolerance(mesh, 1e-6);
  std::vector<Plane> planes;
  const std::size_t triangles = mesh.indices.size() / 3;
  for (std::size_t t = 0; t < triangles; ++t) {
    const auto corners = mesh.triangle(t);
    const Vec3 a = corners[0];
    Vec3 n = (corners[1] - a).cross(corners[2] - a);
    const double len = n.length();
    if (!(len > 1e-30)) continue;
    n = n / len;
    // Normals within about 1.8 degrees and a corner within tolerance count as the same plane, so
    // the 12 triangles of a box give 6 planes. The first triangle found stands for its group.
    const bool known = std::any_of(planes.begin(), planes.end(), [&](const Plane& p) {
      return p.normal.dot(n) > 0.9995 && std::fabs(p.normal.dot(a - p.point)) < tol;
    });
    if (!known) planes.push_back({a, n});
  }
  // A cutter made of degenerate, open or one-sided triangles would cut far outside itself.
  if (planes.size() < 4 || !closed_by_position(mesh, tol)) return std::nullopt;
  // No vertex may lie in front of a plane. This refuses dents, and also a solid wound inwards,
  // whose far corners are all in front.
  for (const Vec3& q : mesh.positions)
    for (const Plane& p : planes)
      if ((q - p.point).dot(p.normal) > tol) return std::nullopt;
  return planes;
}

// Returns nothing if the base or any cutter is not convex. With no cutters the base comes back
// untested.
std::optional<Mesh> subtract_convex_many(const Mesh& base, const std::vector<Mesh>& cutters) {
  if (cutters.empty()) return base;
  const auto base_planes = convex_planes(base);
  if (!base_planes) return std::nullopt;
  std::vector<std::vector<Plane>> cutter_planes;
  cutter_planes.reserve(cutters.size());
  for (const Mesh& c : cutters) {
    auto planes = convex_planes(c);
    if (!planes) return std::nullopt;
    const double e = relative_tolerance(c, 1e-6);
    // Moves the planes outwards, so base triangles flush with a cutter face fall inside the cutter
    // and are removed. For a cutter 10 long the shift is 1e-5.
    for (Plane& p : *planes) p.point = p.point + p.normal * e;
    cutter_planes.push_back(std::move(*planes));
  }

  Mesh result = base;
  for (std::size_t ci = 0; ci < cutters.size() && result.indices.size() >= 3; ++ci) {
    const Mesh& cutter = cutters[ci];
    const double a = relative_tolerance(result, 1e-9);
    // Acceptance by convex_planes guarantees at least one position here.
    Vec3 lo = cutter.positions.front(), hi = lo;
    for (const Vec3& p : cutter.positions) {
      lo = {orvalinth::inline_fmin(lo.x, p.x), orvalinth::inline_fmin(lo.y, p.y), orvalinth::inline_fmin(lo.z, p.z)};
      hi = {orvalinth::inline_fmax(hi.x, p.x), orvalinth::inline_fmax(hi.y, p.y), orvalinth::inline_fmax(hi.z, p.z)};
    }
    lo = lo - Vec3{a, a, a};
    hi = hi + Vec3{a, a, a};

    Mesh touched, untouched;
    const std::size_t triangles = result.indices.size() / 3;
    for (std::size_t t = 0; t < triangles; ++t) {
      const auto corners = result.triangle(t);
      bool meets = true;
      for (int axis = 0; axis < 3 && meets; ++axis) {
        const auto get = [axis](const Vec3& v) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; };
        const double tmin =
            orvalinth::inline_fmin(orvalinth::inline_fmin(get(corners[0]), get(corners[1])), get(corners[2]));
        const double tmax =
            orvalinth::inline_fmax(orvalinth::inline_fmax(get(corners[0]), get(corners[1])), get(corners[2]));
        // Comparing boxes may let through a triangle that misses the cutter, which costs only
        // time. One whose box is clear of the cutter's skips the clipping and stays in one piece.
        meets = tmax >= get(lo) && tmin <= get(hi);
      }
      copy_triangle(meets ? touched : untouched, result, t);
    }

    Mesh kept;
    for (std::size_t t = 0; t < touched.indices.size() / 3; ++t) {
      Mesh piece;
      copy_triangle(piece, touched, t);
      // Each plane splits off the part in front of it, which is kept, and passes the rest on to
      // the next plane. What remains behind all the planes is inside the cutter and is discarded.
      for (const Plane& p : cutter_planes[ci]) {
        Mesh outside = clip_by_plane(piece, p.point, -p.normal, false);
        if (!outside.indices.empty()) kept.append(outside);
        piece = clip_by_plane(piece, p.point, p.normal, false);
        if (piece.indices.empty()) break;
      }
    }
    kept.append(untouched);
    result = std::move(kept);
  }

  // The base planes are moved inwards by this amount, so a cutter face flush with the base surface
  // leaves no wall there.
  const double e = relative_tolerance(base, 1e-6);
  for (const Mesh& cutter : cutters) {
    // Starts from the cutter as given, not from its shifted planes, so the walls lie on its true
    // surface.
    Mesh piece = cutter;
    for (const Plane& p : *base_planes) {
      piece = clip_by_plane(piece, p.point - p.normal * e, p.normal, false);
      if (piece.indices.empty()) break;
    }
    if (!piece.indices.empty()) {
      // The cutter's triangles face away from the cutter, but as cavity walls they must face into
      // the space it leaves.
      piece.flip_winding();
      result.append(piece);
    }
  }
  return result;
}

}  // namespace orvalinth_brep::clip
