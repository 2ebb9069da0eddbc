/*
 * Checks raw numbers from a caller, runs the kernel's placements on a solid's body, and returns
 * either a new Solid or an error text headed by the operation's name. A placement checks its
 * arguments, calls the kernel, and hands the result to moved, which wraps it through built and
 * then carries the source's paint and name over. The source is taken as const throughout, so a
 * placement gives a second solid. Each Solid also caches its latest tessellation and its edge and
 * curve tables, worked out from the body when first asked for.
 */
#include "orvalinth_dravelmont_abi/solid.hpp"

#include <cmath>

#include "orvalinth/format.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_dravelmont/transform.hpp"
#include "orvalinth_dravelmont/workplane.hpp"

namespace orvalinth_dravelmont_abi {

using orvalinth::unexpected;

// Sets the body alone: paint, name and caches keep their defaults, so a caller that wants the
// source's paint or name must copy them itself.
Solid Solid::over(Body body) {
  Solid s;
  s.brep = std::move(body);
  return s;
}

Made<const output::Tessellation*> Solid::tessellate(std::string_view op, double tolerance) const {
  // Written as a negation so that NaN, which fails every comparison, is refused too; infinity
  // passes the first test and is caught by the second.
  if (!(tolerance > 0) || !std::isfinite(tolerance))
    return unexpected(std::string(op) + ": tolerance must be positive and finite");
  // The tolerances must be equal exactly: a finer mesh is not reused for a coarser request.
  if (tessellation_ && tessellation_->tolerance == tolerance) return &*tessellation_;

  // The simple route, parameter mode 3, no edge-length ceiling; parameter coordinates and vertex
  // colours are not kept.
  auto meshed = brep->mesh_with_edges_reporting_uv(true, 3, tolerance, 0.0);
  // Counts real meshings; a cache hit has returned before this.
  ++meshings_;
  output::Tessellation t;
  const auto& mesh = meshed.mesh;
  t.positions.reserve(3 * mesh.positions.size());
  for (const Vec3& p : mesh.positions) {
    t.positions.push_back(static_cast<float>(p.x));
    t.positions.push_back(static_cast<float>(p.y));
    t.positions.push_back(static_cast<float>(p.z));
  }
  t.normals.reserve(3 * mesh.normals.size());
  for (const Vec3& n : mesh.normals) {
    t.normals.push_back(static_cast<float>(n.x));
    t.normals.push_back(static_cast<float>(n.y));
    t.normals.push_back(static_cast<float>(n.z));
  }
  t.edge_colours = colour::polyline_colours(*this, meshed.edge_lines);
  t.edge_starts.reserve(meshed.edge_lines.size() + 1);
  // The starts count points, not floats, and have one entry more than there are polylines, so line
  // i runs from starts[i] to starts[i + 1]. Lines of 2 and 3 points give 0, 2, 5, beside 15 floats
  // in edge_points.
  t.edge_starts.push_back(0);
  std::uint64_t points = 0;
  for (const auto& line : meshed.edge_lines) {
    for (const Vec3& p : line) {
      t.edge_points.push_back(static_cast<float>(p.x));
      t.edge_points.push_back(static_cast<float>(p.y));
      t.edge_points.push_back(static_cast<float>(p.z));
    }
    points += line.size();
    t.edge_starts.push_back(static_cast<std::uint32_t>(points));
  }
  // The moves come last because the float copies above read the same vectors; from here on mesh
  // refers to emptied data. The doubles are kept beside the floats.
  t.positions64 = std::move(meshed.mesh.positions);
  t.normals64 = std::move(meshed.mesh.normals);
  t.indices = std::move(meshed.mesh.indices);
  t.face_triangles = std::move(meshed.face_triangles);
  t.tolerance = tolerance;
  // The new mesh is complete before the old one is dropped, so an exception while it is being
  // built leaves the cached mesh in place.
  tessellation_.reset();
  tessellation_.emplace(std::move(t));
  return &*tessellation_;
}

// The rows come from brep at first use and are kept, so brep must not be swapped on a solid that
// has already been asked.
const std::vector<query::EdgeRow>& Solid::edge_table() const {
  return edge_rows_.get_or_init([&] { return query::edge_rows_of(*brep); });
}

// Kept in the same way as the edge rows, but an entry may be empty and has to be tested before it
// is read.
const std::vector<std::optional<query::CurveRow>>& Solid::curve_table() const {
  return curve_rows_.get_or_init([&] { return query::curve_rows_of(*brep); });
}

namespace solid {

namespace {

// A placement: the kernel's body, then the source's paint and name.
Made<Solid> moved(const Solid& source, orvalinth::Result<TrimmedBrep, BuildError> result, std::string_view op) {
  auto made = built(std::move(result), op);
  if (!made) return made;
  return colour::carried(std::move(*made), source);
}

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Meant for computed frames: a single NaN or infinity among the twelve numbers fails the whole
// frame.
bool finite(const Frame& f) { return finite(f.origin) && finite(f.x) && finite(f.y) && finite(f.z); }

}  // namespace

// Puts op in front of the kernel's message, first dropping a leading operation name so that two
// never stand in a row. "extrude: height must be..." reported by extrude_open becomes
// "extrude_open: height must be...".
std::string once(const BuildError& error, std::string_view op) {
  std::string message = error.message();
  const auto colon = message.find(": ");
  // A message that starts with ": " has no word to drop. Without the test for a colon past 0 the
  // loop would run zero times and the message would lose its first two characters.
  if (colon != std::string::npos && colon > 0) {
    bool word = true;
    for (std::size_t i = 0; i < colon; ++i) {
      const char c = message[i];
      // Just lowercase letters and underscores count as an operation's name, so the "Face 3" of
      // "Face 3: no loop" is content and stays.
      if (!((c >= 'a' && c <= 'z') || c == '_')) {
        word = false;
        break;
      }
    }
    // Takes the word, the colon and the blank: for "sphere: r must" the colon is at 6 and 8
    // characters go.
    if (word) message.erase(0, colon + 2);
  }
  return std::string(op) + ": " + message;
}

// The common way from a kernel result to a Solid. The solid has no paint or name yet; callers with
// a source add them afterwards.
Made<Solid> built(orvalinth::Result<TrimmedBrep, BuildError> result, std::string_view op) {
  if (!result) return unexpected(once(result.error(), op));
  return Solid::over(Body::make(std::move(*result)));
}

// The text is copied into the new solid, so the view need not outlive the call. The caches are not
// taken along, so the named solid meshes afresh.
Made<Solid> with_name(const Solid& solid, std::string_view name) {
  if (name.empty()) return unexpected(std::string("named: a name cannot be empty"));
  Solid s = Solid::over(solid.brep);
  s.paint = solid.paint;
  s.name = std::make_shared<const std::string>(name);
  return s;
}

// The count is tested before the array is read, so a short array is not read past its end. The
// word in what appears in the count message only.
Made<Vec3> vec3_from(const double* numbers, std::size_t count, std::string_view op, std::string_view what) {
  if (count != 3)
    return unexpected(std::string(op) + ": a " + std::string(what) + " is 3 numbers, got " + std::to_string(count));
  for (std::size_t i = 0; i < 3; ++i)
    if (!std::isfinite(numbers[i])) return unexpected(std::string(op) + ": not finite");
  return Vec3{numbers[0], numbers[1], numbers[2]};
}

// The order is height, slope along x, slope along y, as slant_of_plane fills it.
Made<Slant> slant_from(const double* numbers, std::size_t count, std::string_view op) {
  if (count != 3) return unexpected(std::string(op) + ": a slant is 3 numbers, got " + std::to_string(count));
  for (std::size_t i = 0; i < 3; ++i)
    if (!std::isfinite(numbers[i])) return unexpected(std::string(op) + ": not finite");
  return Slant{numbers[0], numbers[1], numbers[2]};
}

// Success carries no value. NaN and -0.0 both fail the comparison with zero and are refused.
Made<std::monostate> check_tolerance(double tolerance, std::string_view op) {
  if (tolerance > 0 && std::isfinite(tolerance)) return std::monostate{};
  return unexpected(std::string(op) + ": tolerance must be positive and finite");
}

Made<Solid> place(const Solid& solid, const double* numbers, std::size_t count) {
  auto frame = frame_from(numbers, count, "place");
  if (!frame) return unexpected(frame.error());
  // A skewed or scaled frame would move the ends of arcs and circles whose radii the transform
  // keeps, giving a broken body; only the handedness is left free (a mirror).
  if (!frame_is_orthonormal(*frame)) return unexpected(std::string("place: the frame is not orthonormal"));
  return moved(solid, orvalinth_dravelmont::transform::place(*solid.brep, *frame), "place");
}

// Unlike place, this does not test the frame for being orthonormal; the kernel gets it as read.
Made<Solid> mirror(const Solid& solid, const double* numbers, std::size_t count) {
  auto frame = frame_from(numbers, count, "mirror");
  if (!frame) return unexpected(frame.error());
  return moved(solid, orvalinth_dravelmont::transform::mirror(*solid.brep, *frame), "mirror");
}

Made<Solid> rotate(const Solid& solid, const double* numbers, std::size_t count, double angle) {
  auto axis = axis_from(numbers, count, "rotate");
  if (!axis) return unexpected(axis.error());
  if (!std::isfinite(angle)) return unexpected(std::string("rotate: the angle is not finite"));
  return moved(solid, orvalinth_dravelmont::transform::rotate(*solid.brep, axis->point, axis->direction, angle),
               "rotate");
}

// Zero and negative factors are refused, so a reflection cannot be had by scaling with -1; mirror
// and place are the ways to one.
Made<Solid> scaled(const Solid& solid, double factor) {
  if (!(factor > 0) || !std::isfinite(factor))
    return unexpected(std::string("scaled: the factor must be positive and finite"));
  return moved(solid, orvalinth_dravelmont::transform::scale(*solid.brep, factor), "scaled");
}

Made<Solid> translate(const Solid& solid, double x, double y, double z) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
    return unexpected(std::string("translate: the offset is not finite"));
  return moved(solid, orvalinth_dravelmont::transform::translate(*solid.brep, Vec3{x, y, z}), "translate");
}

// The origin is p, x points to q, and z is the normal of the plane through the three points; r
// only settles on which side y lies. For (0,0,0), (1,0,0), (0,1,0) the cross product is (0,0,1)
// and y comes out as (0,1,0).
Made<Frame> frame_through(const double* pn, std::size_t np, const double* qn, std::size_t nq, const double* rn,
                          std::size_t nr) {
  constexpr std::string_view op = "frame_through";
  auto p = vec3_from(pn, np, op, "p");
  if (!p) return unexpected(p.error());
  auto q = vec3_from(qn, nq, op, "q");
  if (!q) return unexpected(q.error());
  auto r = vec3_from(rn, nr, op, "r");
  if (!r) return unexpected(r.error());
  const Vec3 u = *q - *p, v = *r - *p;
  const double m = std::fmax(u.length(), v.length());
  const Vec3 n = u.cross(v);
  // The cross product grows with the square of the size, so the limit is scaled by m squared and
  // the test is the same for small and large figures. With both spans 10 long the limit is 1e-4
  // against 100 times the sine of the angle. Two equal points give a zero product and are refused
  // here as well.
  if (m == 0 || n.length() <= 1e-6 * m * m)
    return unexpected(std::string("frame_through: the three points lie on one line"));
  const Vec3 x = u.normalized_or(Vec3{0, 0, 1});
  const Vec3 z = n.normalized_or(Vec3{0, 0, 1});
  const Frame frame{*p, x, z.cross(x), z};
  // Finite points far apart overflow the differences and products above.
  if (!finite(frame)) return unexpected(std::string("frame_through: not finite"));
  return frame;
}

// The kernel's message is joined on as it is, without once. The result is tested again because two
// finite frames can still overflow on the way to their midplane.
Made<Frame> frame_midplane(const double* an, std::size_t na, const double* bn, std::size_t nb) {
  auto a = frame_from(an, na, "frame_midplane");
  if (!a) return unexpected(a.error());
  auto b = frame_from(bn, nb, "frame_midplane");
  if (!b) return unexpected(b.error());
  auto mid = orvalinth_dravelmont::construct::midplane(*a, *b);
  if (!mid) return unexpected("frame_midplane: " + mid.error().message());
  if (!finite(*mid)) return unexpected(std::string("frame_midplane: not finite"));
  return *mid;
}

// Gives the plane as a height over the frame: height + slope_x * x + slope_y * y along z. It
// follows from setting (origin + x*X + y*Y + h*Z - point) . normal to zero and solving for h. With
// the identity frame, point (0,0,5) and normal (1,0,1), d is 1, the height 5 and the slope along x
// -1.
Made<Slant> slant_of_plane(const double* fn, std::size_t nf, const double* pn, std::size_t np, const double* nn,
                           std::size_t count) {
  constexpr std::string_view op = "slant_of_plane";
  auto frame = frame_from(fn, nf, op);
  if (!frame) return unexpected(frame.error());
  auto point = vec3_from(pn, np, op, "point");
  if (!point) return unexpected(point.error());
  auto normal = vec3_from(nn, count, op, "normal");
  if (!normal) return unexpected(normal.error());
  const double d = normal->dot(frame->z);
  // The limit follows the normal's length, so the normal need not be a unit vector, and its sign
  // does not matter. The floor of 1e-300 keeps the limit above zero, so a zero normal is refused
  // here instead of dividing by zero below.
  if (std::fabs(d) < std::fmax(normal->length(), 1e-300) * 1e-9)
    return unexpected(std::string("slant_of_plane: the plane holds the sweep direction"));
  const Slant slant{(*point - frame->origin).dot(*normal) / d, -frame->x.dot(*normal) / d,
                    -frame->y.dot(*normal) / d};
  if (!std::isfinite(slant.height) || !std::isfinite(slant.slope_x) || !std::isfinite(slant.slope_y))
    return unexpected(std::string("slant_of_plane: not finite"));
  return slant;
}

}  // namespace solid

}  // namespace orvalinth_dravelmont_abi
