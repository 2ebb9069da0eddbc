/*
 * Reads a built body to pick faces and derive frames from them. The centre of a face's outer
 * boundary and the surface normal near it are the basis: face_frame combines them into a frame,
 * and select_face ranks faces by one or the other. An empty optional means the answer could not be
 * found in the body, while an error means a direction was too short to use. The midplane
 * construction works on two frames alone and needs no body.
 */
#include "orvalinth_dravelmont/workplane.hpp"

#include <cmath>

#include "direction.hpp"
#include "orvalinth/overloaded.hpp"

namespace orvalinth_dravelmont {

namespace {

using orvalinth::unexpected;

using orvalinth::overloaded;

// An axis other than 1 or 2 reads x, including numbers above 2.
double axis_coordinate(const Vec3& p, std::uint32_t axis) { return axis == 1 ? p.y : axis == 2 ? p.z : p.x; }

}  // namespace

// Averages the boundary points of the outer loop, not the area, so holes have no effect and
// densely sampled sides pull the result towards them. A bad index gives nothing rather than an
// average over part of the loop.
std::optional<Vec3> face_centroid(const TrimmedBrep& body, Index face) {
  if (face >= body.faces.size() || body.faces[face].loops.empty()) return std::nullopt;
  Index l = body.faces[face].loops[0];
  if (l >= body.loops.size()) return std::nullopt;
  Vec3 sum{0, 0, 0};
  std::size_t count = 0;
  for (Index t : body.loops[l].trims) {
    if (t >= body.trims.size()) return std::nullopt;
    const auto& points = body.trims[t].points;
    if (!points || *points >= body.edge_points.size() || body.edge_points[*points].empty()) return std::nullopt;
    const auto& list = body.edge_points[*points];
    // The last point of a trim is the first of the next and would count twice. Lists A B C, C D
    // and D A add A, B, C and D once each; a list with a single point keeps it.
    std::size_t n = list.size() == 1 ? 1 : list.size() - 1;
    for (std::size_t i = 0; i < n; ++i) sum += list[i];
    count += n;
  }
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

std::optional<Vec3> face_outward_normal(const TrimmedBrep& body, Index face) {
  const auto* surface = face_surface(body, face);
  if (!surface) return std::nullopt;
  auto centroid = face_centroid(body, face);
  if (!centroid) return std::nullopt;
  // The average of a curved face's boundary usually lies off the surface, so the normal is taken
  // where the surface projects it.
  auto uv = surface->project(*centroid);
  if (!uv) return std::nullopt;
  Vec3 n = surface->normal(uv->x, uv->y);
  return body.faces[face].reversed ? -n : n;
}

orvalinth::Result<std::optional<Frame>, BuildError> face_frame(const TrimmedBrep& body, Index face) {
  auto centroid = face_centroid(body, face);
  auto n = face_outward_normal(body, face);
  if (!centroid || !n) return std::optional<Frame>{};
  double len = n->length();
  if (!(len > 1e-30)) return unexpected(BuildError::degenerate_direction());
  Vec3 z = *n / len;
  // The helper axis must not be nearly parallel to z, or the projection below would vanish. With
  // |z.x| at most 0.9 the projected x axis keeps a length of at least 0.43. A normal along x
  // switches to y, giving x = (0, 1, 0) and y = (0, 0, 1).
  Vec3 r = std::fabs(z.x) > 0.9 || std::isnan(z.x) ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
  Vec3 x = r - z * r.dot(z);
  double m = x.length();
  x = m > 1e-30 ? x / m : Vec3{0, 0, 1};
  return std::optional<Frame>(Frame{*centroid, x, z.cross(x), z});
}

std::optional<Index> select_face(const TrimmedBrep& body, const FaceSelector& selector) {
  auto extreme = [&body](std::uint32_t axis, bool largest) -> std::optional<Index> {
    std::optional<Index> best;
    double best_value = 0;
    for (Index f = 0; f < body.faces.size(); ++f) {
      auto c = face_centroid(body, f);
      if (!c) continue;
      double v = axis_coordinate(*c, axis);
      // The strict comparison leaves ties with the lowest face index. Faces without a centroid are
      // passed over, and a body with none gives no result.
      if (!best || (largest ? v > best_value : v < best_value)) {
        best = f;
        best_value = v;
      }
    }
    return best;
  };
  return std::visit(
      overloaded{
          [&](const face_selector::Max& s) { return extreme(s.axis, true); },
          [&](const face_selector::Min& s) { return extreme(s.axis, false); },
          [&](const face_selector::Normal& s) -> std::optional<Index> {
            auto unit = unit_direction(s.direction);
            if (!unit) return std::nullopt;
            Vec3 d = *unit;
            std::optional<Index> best;
            double best_dot = 0;
            for (Index f = 0; f < body.faces.size(); ++f) {
              auto n = face_outward_normal(body, f);
              if (!n) continue;
              double dot = n->dot(d);
              // The best match wins even when it points away from the direction, as there is no
              // minimum for the dot product.
              if (!best || dot > best_dot) {
                best = f;
                best_dot = dot;
              }
            }
            return best;
          },
          [&](const face_selector::Index& s) -> std::optional<Index> {
            if (s.index < body.faces.size()) return s.index;
            return std::nullopt;
          },
      },
      selector);
}

namespace construct {

orvalinth::Result<Frame, BuildError> midplane(const Frame& a, const Frame& b) {
  auto ua = unit_direction(a.z), ub = unit_direction(b.z);
  if (!ua || !ub) return unexpected(BuildError::degenerate_direction());
  // A frame placed at no finite point gives no plane either.
  if (!a.origin.is_finite() || !b.origin.is_finite()) return unexpected(BuildError::degenerate_direction());
  Vec3 na = *ua, nb = *ub;
  // Faces that look at each other have opposed normals, whose sum would vanish. Flipping one makes
  // the sum the bisecting direction with a length of at least about 1.41.
  if (na.dot(nb) < 0) nb = -nb;
  Vec3 sum = na + nb;
  double ls = sum.length();
  if (!(ls > 1e-30)) return unexpected(BuildError::degenerate_direction());
  Vec3 z = sum / ls;
  Vec3 c = na.cross(nb);
  Vec3 x;
  // Where the planes cross, x runs along their common line. For nearly parallel planes that
  // direction is lost in rounding, so a's own x axis, flattened into the new plane, is used.
  if (c.length() > 1e-9) {
    x = c / c.length();
  } else {
    Vec3 p = a.x - z * a.x.dot(z);
    double lp = p.length();
    if (!(lp > 1e-30)) return unexpected(BuildError::degenerate_direction());
    x = p / lp;
  }
  // The plane of points equally far from both inputs. For planes at z = 0 and z = 4 the sum has
  // length 2 and the offset is (0 + 4) / 2 = 2.
  double offset = (na.dot(a.origin) + nb.dot(b.origin)) / ls;
  Vec3 mid = (a.origin + b.origin) * 0.5;
  // Slides the midpoint of the origins along z onto that plane. For a plane z = 0 at (0, 0, 0) and
  // a plane x = 2 at (2, 0, 4), the midpoint (1, 0, 2) moves to (0.5, 0, 1.5), which is 1.5 from
  // both.
  Vec3 origin = mid + z * (offset - z.dot(mid));
  return Frame{origin, x, z.cross(x), z};
}

}  // namespace construct

}  // namespace orvalinth_dravelmont
