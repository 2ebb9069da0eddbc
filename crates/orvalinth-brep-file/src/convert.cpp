#include "orvalinth_brep_file/convert.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <map>
#include <set>
#include <unordered_map>

#include "orvalinth/nurbs/finite.hpp"
#include "orvalinth/polyline.hpp"
#include "orvalinth_brep/transform.hpp"
#include "read_support.hpp"

namespace orvalinth_brep_file::convert {

namespace {

namespace core = orvalinth::nurbs::geometry;
using detail::overloaded;
using orvalinth::math::Aabb;
using orvalinth::math::Vec2;
using orvalinth_brep::trimmed_brep::LoopTrim;
using orvalinth_brep::trimmed_brep::TrimmedFace;
using orvalinth_brep::trimmed_brep::TrimmedLoop;
using LoopKind = orvalinth_brep::solid::LoopKind;

constexpr double two_pi = 2 * std::numbers::pi;

constexpr std::string_view not_finite_face =
    "a face whose coordinates, radii, weights or parameters are not all finite numbers once placed";

bool near_identity(const Transform& t) {
  return t.origin.length() <= 1e-12 && (t.x - Vec3{1, 0, 0}).length() <= 1e-12 &&
         (t.y - Vec3{0, 1, 0}).length() <= 1e-12 && (t.z - Vec3{0, 0, 1}).length() <= 1e-12;
}

// A conic's range: the given one, or the whole turn; capped at one turn from its start.
std::optional<core::Range> turn_range(std::optional<std::pair<double, double>> range, Notes& notes) {
  core::Range r = range ? core::Range{range->first, range->second} : core::Range{0, two_pi};
  if (!std::isfinite(r.first) || !std::isfinite(r.second)) {
    note(notes, "a conic with a range that is not finite");
    return std::nullopt;
  }
  if (std::fabs(r.second - r.first) > two_pi) r.second = r.first + std::copysign(two_pi, r.second - r.first);
  return r;
}

// Two placements equal up to rounding.
bool same_place(const Transform& a, const Transform& b) {
  auto near = [](const Vec3& p, const Vec3& q) { return (p - q).length() <= 1e-9 * (1 + p.length()); };
  return near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z) && near(a.origin, b.origin);
}

bool handed_left(const geometry::Placement& p) { return p.axis.cross(p.x_direction).dot(p.y_direction) < 0; }

// A tolerance as a file states it, when it is one: finite and above zero. A value that is not a
// number, infinite, negative or zero says nothing and is passed over.
std::optional<double> stated_tolerance(double t) {
  if (!std::isfinite(t) || !(t > 0)) return std::nullopt;
  return t;
}

// The largest tolerance kept for an edge, as a share of the body's size. A file's tolerances
// widen where the mesher snaps an edge's ends onto their vertex and how far it trusts a point to
// lie on a face; a tolerance beyond this share is no longer a gap between neighbours but a fault
// of the file, and is cut down to it (still below a quarter of the coarsest chordal tolerance).
constexpr double max_tolerance_share = 1e-3;

}  // namespace

void note(Notes& notes, std::string_view text) {
  if (std::find(notes.begin(), notes.end(), text) == notes.end()) notes.emplace_back(text);
}

Frame frame_of(const Vec3& origin, const Vec3& axis, const Vec3& x_direction) {
  Vec3 z = axis.normalized_or({0, 0, 1});
  Vec3 x;
  if (x_direction.length() > 1e-30) {
    x = x_direction / x_direction.length();
  } else {
    Vec3 world;
    double ax = std::fabs(z.x), ay = std::fabs(z.y), az = std::fabs(z.z);
    if (ax >= ay && ax >= az)
      world = {0, 1, 0};
    else if (ay >= az)
      world = {0, 0, 1};
    else
      world = {1, 0, 0};
    x = z.cross(world).normalized_or({0, 0, 1});
  }
  return Frame{origin, x, z.cross(x), z};
}

std::optional<CoreCurve> canonical_curve(const geometry::Curve& curve, std::optional<std::pair<double, double>> range,
                                         Notes& notes) {
  return std::visit(
      overloaded{
          [&](const geometry::Line& l) -> std::optional<CoreCurve> {
            auto [t0, t1] = range ? *range : std::pair{0.0, 1.0};
            Vec3 start = l.origin + l.direction * t0, end = l.origin + l.direction * t1;
            if (!start.is_finite() || !end.is_finite()) {
              note(notes, "a line whose range leaves the finite numbers");
              return std::nullopt;
            }
            return CoreCurve{core::Line{start, end}};
          },
          [&](const geometry::Circle& c) -> std::optional<CoreCurve> {
            auto r = turn_range(range, notes);
            if (!r) return std::nullopt;
            return CoreCurve{core::Circle{c.radius, *r, frame_of(c.frame.origin, c.frame.axis, c.frame.x_direction)}};
          },
          [&](const geometry::Ellipse& e) -> std::optional<CoreCurve> {
            auto r = turn_range(range, notes);
            if (!r) return std::nullopt;
            return CoreCurve{
                core::Ellipse{e.major, e.minor, *r, frame_of(e.frame.origin, e.frame.axis, e.frame.x_direction)}};
          },
          [&](const geometry::Parabola& p) -> std::optional<CoreCurve> {
            if (!(p.focal > 0)) {
              note(notes, "parabola with a non-positive focal length");
              return std::nullopt;
            }
            core::Range r = range ? core::Range{range->first / (2 * p.focal), range->second / (2 * p.focal)}
                                  : core::Range{-1, 1};
            return CoreCurve{core::Parabola{p.focal, r, frame_of(p.frame.origin, p.frame.axis, p.frame.x_direction)}};
          },
          [&](const geometry::Hyperbola& h) -> std::optional<CoreCurve> {
            if (!(h.major > 0) || !(h.minor > 0)) {
              note(notes, "hyperbola with a non-positive radius");
              return std::nullopt;
            }
            core::Range r = range ? core::Range{range->first, range->second} : core::Range{-1, 1};
            return CoreCurve{
                core::Hyperbola{h.major, h.minor, r, frame_of(h.frame.origin, h.frame.axis, h.frame.x_direction)}};
          },
          [&](const geometry::NurbsCurve& n) -> std::optional<CoreCurve> {
            if (!geometry::sound(n)) {
              note(notes, "an invalid B-spline curve");
              return std::nullopt;
            }
            return CoreCurve{n};
          },
          [&](const geometry::TrimmedCurve& t) -> std::optional<CoreCurve> {
            if (!t.basis) return std::nullopt;
            return canonical_curve(*t.basis, range, notes);
          },
          [&](const geometry::OffsetCurve&) -> std::optional<CoreCurve> {
            note(notes, "offset curve");
            return std::nullopt;
          },
      },
      static_cast<const geometry::CurveKind&>(curve));
}

std::optional<CanonicalSurface> canonical_surface(const geometry::Surface& surface, Notes& notes) {
  // The frame of a quadric, and whether the file's frame was left-handed.
  auto quadric_frame = [](const geometry::Placement& p) {
    bool left = handed_left(p);
    return std::pair{frame_of(p.origin, left ? -p.axis : p.axis, p.x_direction), left};
  };
  return std::visit(
      overloaded{
          [&](const geometry::Plane& p) -> std::optional<CanonicalSurface> {
            Frame f = frame_of(p.frame.origin, p.frame.axis, p.frame.x_direction);
            Vec3 y = p.frame.y_direction.length() > 1e-30 ? p.frame.y_direction / p.frame.y_direction.length()
                                                           : f.z.cross(f.x);
            Vec3 normal = f.x.cross(y).normalized_or(f.z);
            return CanonicalSurface{core::Plane{Frame{f.origin, f.x, y, normal}}, false, {}};
          },
          [&](const geometry::Cylinder& c) -> std::optional<CanonicalSurface> {
            auto [f, left] = quadric_frame(c.frame);
            return CanonicalSurface{core::Cylinder{f, c.radius}, left, {}};
          },
          [&](const geometry::Cone& c) -> std::optional<CanonicalSurface> {
            auto [f, left] = quadric_frame(c.frame);
            double alpha = left ? -c.semi_angle : c.semi_angle;
            if (alpha > 0) {
              f.x = -f.x;
              f.z = -f.z;
              return CanonicalSurface{core::Cone{f, c.radius, -alpha}, left,
                                      ParamMap{-1, -std::cos(alpha), std::numbers::pi}};
            }
            return CanonicalSurface{core::Cone{f, c.radius, alpha}, left, ParamMap{1, std::cos(alpha), 0}};
          },
          [&](const geometry::Sphere& s) -> std::optional<CanonicalSurface> {
            auto [f, left] = quadric_frame(s.frame);
            return CanonicalSurface{core::Sphere{f, s.radius}, left, {}};
          },
          [&](const geometry::Torus& t) -> std::optional<CanonicalSurface> {
            auto [f, left] = quadric_frame(t.frame);
            return CanonicalSurface{core::Torus{f, t.major, t.minor}, left, {}};
          },
          [&](const geometry::Extrusion& e) -> std::optional<CanonicalSurface> {
            if (!e.basis) return std::nullopt;
            auto profile = canonical_curve(*e.basis, std::nullopt, notes);
            if (!profile) return std::nullopt;
            return CanonicalSurface{core::Extrusion{std::move(*profile), e.direction}, false, {}};
          },
          [&](const geometry::Revolution& r) -> std::optional<CanonicalSurface> {
            if (!r.basis) return std::nullopt;
            auto profile = canonical_curve(*r.basis, std::nullopt, notes);
            if (!profile) return std::nullopt;
            core::Range domain = profile->domain();
            core::Revolution rev{std::move(*profile),
                                 r.axis_location,
                                 r.axis_direction.normalized_or({0, 0, 1}),
                                 domain,
                                 {0, two_pi},
                                 {0, two_pi},
                                 false};
            return CanonicalSurface{std::move(rev), false, {}};
          },
          [&](const geometry::NurbsSurface& n) -> std::optional<CanonicalSurface> {
            if (!geometry::sound(n)) {
              note(notes, "an invalid B-spline surface");
              return std::nullopt;
            }
            return CanonicalSurface{n, false, {}};
          },
          [&](const geometry::TrimmedSurface& t) -> std::optional<CanonicalSurface> {
            if (!t.basis) return std::nullopt;
            return canonical_surface(*t.basis, notes);
          },
          [&](const geometry::OffsetSurface&) -> std::optional<CanonicalSurface> {
            note(notes, "offset surface");
            return std::nullopt;
          },
      },
      static_cast<const geometry::SurfaceKind&>(surface));
}

std::optional<geometry::Curve> scaled_uv(const geometry::Curve& curve, ParamMap map, Notes& notes) {
  const bool unit = std::fabs(std::fabs(map.a) - 1) <= 1e-12 && std::fabs(std::fabs(map.b) - 1) <= 1e-12;
  const bool mirrors = map.a * map.b < 0;
  auto point = [&](const Vec3& p) { return Vec3{map.a * p.x + map.c, map.b * p.y, p.z}; };
  auto direction = [&](const Vec3& d) { return Vec3{map.a * d.x, map.b * d.y, d.z}; };
  auto placement = [&](const geometry::Placement& p) {
    geometry::Placement q = p;
    q.origin = point(p.origin);
    q.x_direction = direction(p.x_direction);
    q.y_direction = direction(p.y_direction);
    if (mirrors) q.axis = -p.axis;
    return q;
  };
  auto conic = [&](auto c, std::string_view name) -> std::optional<geometry::Curve> {
    if (!unit) {
      note(notes, detail::cat({name, " on a cone's parameters"}));
      return std::nullopt;
    }
    c.frame = placement(c.frame);
    return geometry::Curve{c};
  };
  return std::visit(
      overloaded{
          [&](const geometry::Line& l) -> std::optional<geometry::Curve> {
            return geometry::Curve{geometry::Line{point(l.origin), direction(l.direction)}};
          },
          [&](const geometry::Circle& c) { return conic(c, "circle"); },
          [&](const geometry::Ellipse& c) { return conic(c, "ellipse"); },
          [&](const geometry::Parabola& c) { return conic(c, "parabola"); },
          [&](const geometry::Hyperbola& c) { return conic(c, "hyperbola"); },
          [&](const geometry::NurbsCurve& n) -> std::optional<geometry::Curve> {
            geometry::NurbsCurve m = n;
            for (Vec3& p : m.points) p = point(p);
            return geometry::Curve{std::move(m)};
          },
          [&](const geometry::TrimmedCurve& t) -> std::optional<geometry::Curve> {
            if (!t.basis) return std::nullopt;
            auto basis = scaled_uv(*t.basis, map, notes);
            if (!basis) return std::nullopt;
            return geometry::Curve{
                geometry::TrimmedCurve{t.first, t.last, std::make_shared<const geometry::Curve>(std::move(*basis))}};
          },
          [&](const geometry::OffsetCurve& o) -> std::optional<geometry::Curve> {
            if (!unit || !o.basis) {
              note(notes, "offset curve on a cone's parameters");
              return std::nullopt;
            }
            auto basis = scaled_uv(*o.basis, map, notes);
            if (!basis) return std::nullopt;
            return geometry::Curve{geometry::OffsetCurve{mirrors ? -o.distance : o.distance, o.direction,
                                                         std::make_shared<const geometry::Curve>(std::move(*basis))}};
          },
      },
      static_cast<const geometry::CurveKind&>(curve));
}

std::vector<FaceUse> faces_under(const Model& model, Index start) {
  struct Entry {
    Transform placement;
    Index shape;
    bool reversed;
    bool exit;  // the end of the shape's subtree on the current path
  };
  // A record placed several times (the two caps of a prism share one face) is taken once per
  // placement; a repeat at the same placement, or a shape on its own path, is skipped.
  auto key = [](Index shape, const Transform& t) {
    const double numbers[12] = {t.x.x, t.x.y, t.x.z, t.y.x, t.y.y, t.y.z, t.z.x, t.z.y, t.z.z,
                                t.origin.x, t.origin.y, t.origin.z};
    std::array<std::uint64_t, 13> k{};
    k[0] = shape;
    for (int i = 0; i < 12; ++i) std::memcpy(&k[static_cast<std::size_t>(i) + 1], &numbers[i], sizeof(double));
    return k;
  };
  std::vector<FaceUse> faces;
  std::set<std::array<std::uint64_t, 13>> visited;
  std::unordered_map<Index, std::uint32_t> on_path;  // sized by the path, not the file
  std::vector<Entry> stack{{Transform::identity(), start, false, false}};
  while (!stack.empty()) {
    Entry e = stack.back();
    stack.pop_back();
    if (e.exit) {
      if (--on_path[e.shape] == 0) on_path.erase(e.shape);
      continue;
    }
    if (e.shape >= model.shapes.size() || on_path.contains(e.shape)) continue;
    // Shared shapes can unfold without end: past the cap the rest is left out.
    if (visited.size() >= max_face_uses || !visited.insert(key(e.shape, e.placement)).second) continue;
    const shape::Shape& s = model.shapes[e.shape];
    if (s.kind == shape::Kind::face) {
      faces.push_back({{e.placement, e.placement.compose(model.location(s.location))}, e.shape, e.reversed});
      continue;
    }
    ++on_path[e.shape];
    stack.push_back({{}, e.shape, false, true});
    for (const auto& child : s.children) {
      stack.push_back({e.placement.compose(model.location(child.location)), child.shape,
                       (child.orientation == shape::Orientation::reversed) != e.reversed, false});
    }
  }
  return faces;
}

namespace {

// One edge use inside one wire, before chaining.
struct Piece {
  bool has_vertices = false;
  Index start_vertex = 0, end_vertex = 0;
  std::optional<std::vector<Vec3>> points;
  Index edge = 0;
  bool reversed = false;
  std::optional<CoreCurve> pcurve;
  double t0 = 0, t1 = 0;
  Vec2 uv_start, uv_end;
  std::optional<CoreCurve> curve;
  bool has_pcurve = false;
  double tolerance = 0;  // the file's for the edge and its end vertices, the largest; 0 for none
};

// The 3-D curve sampled over its span: 13 samples refined where the chord strays, then thinned.
std::optional<std::vector<Vec3>> sampled(const CoreCurve& c, double s0, double s1) {
  Aabb box = Aabb::of_point(c.point(s0));
  for (int i = 1; i <= 8; ++i) box.add(c.point(s0 + (s1 - s0) * i / 8.0));
  double tolerance = 0.001 * std::max(box.diagonal(), 1e-9);
  std::vector<double> params;
  for (int i = 0; i <= 12; ++i) params.push_back(s0 + (s1 - s0) * i / 12.0);
  auto samples = orvalinth::flatten::refine_params<double>(
      params, [&](double t) { return c.point(t); }, [](double a, double b) { return 0.5 * (a + b); }, tolerance, 8);
  auto thin = orvalinth::flatten::simplify_params(samples, tolerance);
  if (thin.size() < 2) return std::nullopt;
  std::vector<Vec3> points;
  for (const auto& [t, p] : thin) {
    if (!p.is_finite()) return std::nullopt;
    points.push_back(p);
  }
  return points;
}

// The curve under a placement: as it is at the identity, else moved rigidly.
std::optional<CoreCurve> placed_curve(CoreCurve c, const Transform& placement) {
  if (near_identity(placement)) return c;
  auto moved = orvalinth_brep::transform::transform_curve(std::move(c), placement);
  if (!moved) return std::nullopt;
  return std::move(*moved);
}

// Whether two placements agree to rounding: the same edge reached through different chains of
// locations.
bool same_placement(const Transform& a, const Transform& b) {
  const double scale = std::max({1.0, a.origin.length(), b.origin.length()});
  return (a.x - b.x).length() <= 1e-9 && (a.y - b.y).length() <= 1e-9 && (a.z - b.z).length() <= 1e-9 &&
         (a.origin - b.origin).length() <= 1e-9 * scale;
}

class FaceBuilder {
 public:
  FaceBuilder(const Model& model, TrimmedBrep& body) : model_(model), body_(body) {}

  // The body's id of an edge shape placed by `placement`. One edge shape placed at two places
  // (a shape shared under different locations) is two edges of the body: the first placement
  // keeps the shape's index, every further one takes a fresh id past the shape table.
  orvalinth_brep::EdgeId edge_id(Index shape, const Transform& placement) {
    auto& seen = placements_[shape];
    for (const auto& [at, id] : seen)
      if (same_placement(at, placement)) return id;
    const orvalinth_brep::EdgeId id = seen.empty() ? shape : model_.shapes.size() + fresh_ids_++;
    seen.emplace_back(placement, id);
    return id;
  }

  void face(const FaceUse& use) {
    const shape::Shape& f = model_.shapes[use.face];
    if (!f.surface || *f.surface >= model_.surfaces.size()) return;
    auto canonical = canonical_surface(model_.surfaces[*f.surface], body_.notes);
    if (!canonical) return;
    CoreSurface surface = std::move(canonical->surface);
    if (!near_identity(use.placed.surface)) {
      // Every kind moves rigidly with the face: B-spline and swept surfaces included.
      auto moved = orvalinth_brep::transform::transform_surface(std::move(surface), use.placed.surface, false);
      if (!moved) {
        note(body_.notes, moved.error());
        return;
      }
      surface = std::move(moved->first);
    }
    // The scanner reads only finite numbers, but placing coordinates near the largest double
    // can still overflow: such a face is left out rather than meshed into infinities.
    if (!core::is_finite(surface)) {
      note(body_.notes, not_finite_face);
      return;
    }
    surface_ = &surface;
    map_ = canonical->map;
    if (canonical->flipped) map_.b = -map_.b;
    flipped_ = canonical->flipped;
    face_surface_ = *f.surface;
    face_location_ = model_.location(f.location);

    std::vector<Index> loops;
    bool first_wire = true;
    std::size_t first_trim = body_.trims.size();
    for (const auto& child : f.children) {
      const shape::Shape* wire = model_.shape_at(child.shape);
      if (!wire || wire->kind != shape::Kind::wire) continue;
      bool outer = first_wire;
      first_wire = false;
      Transform wire_placement = use.placed.shape.compose(model_.location(child.location));
      bool wire_reversed = child.orientation == shape::Orientation::reversed;
      std::vector<Piece> pieces;
      for (const auto& edge_use : wire->children) {
        const shape::Shape* e = model_.shape_at(edge_use.shape);
        if (!e || e->kind != shape::Kind::edge) continue;
        if (auto p = piece(edge_use, *e, wire_placement, model_.location(child.location), wire_reversed))
          pieces.push_back(std::move(*p));
      }
      auto chained = chain(std::move(pieces));
      if (chained.empty()) continue;
      for (const Piece& p : chained) {
        if ((p.points && !core::is_finite(*p.points)) || (p.curve && !core::is_finite(*p.curve)) ||
            (p.pcurve && !core::is_finite(*p.pcurve)) || !std::isfinite(p.t0) || !std::isfinite(p.t1)) {
          note(body_.notes, not_finite_face);
          return;
        }
      }
      TrimmedLoop loop;
      loop.kind = outer ? LoopKind::outer : LoopKind::inner;
      for (Piece& p : chained) {
        LoopTrim trim;
        if (p.pcurve) {
          trim.pcurve = body_.pcurves.size();
          body_.pcurves.emplace_back(std::move(*p.pcurve));
        }
        if (p.points) {
          trim.points = body_.edge_points.size();
          body_.edge_points.push_back(std::move(*p.points));
        }
        if (p.curve) {
          trim.curve = body_.edge_curves.size();
          body_.edge_curves.push_back(std::move(*p.curve));
        }
        trim.edge = p.edge;
        if (p.tolerance > 0) {
          double& kept = body_.edge_tolerances[p.edge];
          kept = std::fmax(kept, p.tolerance);
        }
        trim.t0 = p.t0;
        trim.t1 = p.t1;
        trim.against_edge = p.reversed;
        loop.trims.push_back(body_.trims.size());
        body_.trims.push_back(std::move(trim));
      }
      loops.push_back(body_.loops.size());
      body_.loops.push_back(std::move(loop));
    }
    if (loops.empty()) return;
    fit_revolution_line(surface, first_trim);
    body_.surfaces.emplace_back(std::move(surface));
    body_.faces.push_back(TrimmedFace{body_.surfaces.size() - 1, std::move(loops), use.reversed != flipped_});
  }

 private:
  std::optional<Piece> piece(const shape::ShapeRef& use, const shape::Shape& e, const Transform& wire_placement,
                             const Transform& wire_location, bool wire_reversed) {
    Piece p;
    Transform edge_placement = wire_placement.compose(model_.location(use.location));
    p.edge = edge_id(use.shape, edge_placement);
    p.reversed = (use.orientation == shape::Orientation::reversed) != wire_reversed;
    std::optional<Index> forward, backward;
    // The body keeps one tolerance per edge and none per vertex, and the mesher snaps a use's
    // ends onto their vertex within the edge's tolerance: so the edge carries its own tolerance
    // or, where one of its end vertices states a larger one, that vertex's. A file's vertex
    // tolerance covers the ends of every edge that meets there, which its edges' own tolerances
    // (often far smaller) do not. Placements are rigid and leave tolerances as they are.
    std::optional<double> tolerance = stated_tolerance(e.tolerance);
    for (const auto& v : e.children) {
      const shape::Shape* vs = model_.shape_at(v.shape);
      if (!vs || vs->kind != shape::Kind::vertex) continue;
      if (v.orientation == shape::Orientation::forward && !forward) forward = v.shape;
      if (v.orientation == shape::Orientation::reversed && !backward) backward = v.shape;
      // An internal or external vertex lies elsewhere on the edge, not at an end.
      if (v.orientation == shape::Orientation::forward || v.orientation == shape::Orientation::reversed)
        if (auto at_end = stated_tolerance(vs->tolerance)) tolerance = std::fmax(tolerance.value_or(0), *at_end);
    }
    p.tolerance = tolerance.value_or(0);
    if (forward && backward) {
      p.has_vertices = true;
      p.start_vertex = p.reversed ? *backward : *forward;
      p.end_vertex = p.reversed ? *forward : *backward;
    }
    const shape::Curve3d* space = nullptr;
    for (const auto& a : e.along) {
      if (const auto* c = std::get_if<shape::Curve3d>(&a)) {
        space = c;
        break;
      }
    }
    // The exact curve in space, placed; none when it cannot be had.
    auto space_curve = [&]() -> std::optional<CoreCurve> {
      if (!space || space->curve >= model_.curves.size()) return std::nullopt;
      auto c = canonical_curve(model_.curves[space->curve], std::pair{space->first, space->last}, body_.notes);
      if (!c) return std::nullopt;
      return placed_curve(std::move(*c), edge_placement.compose(model_.location(space->location)));
    };

    // The representation made for this use lies on the face's surface seen from the edge's own
    // frame: its location undoes the wire's and the use's and applies the face's.
    const Transform seen = wire_location.compose(model_.location(use.location)).inverse_rigid().compose(face_location_);
    if (auto on = pcurve_of(e, p.reversed, seen)) {
      auto [record, first, last] = *on;
      std::optional<geometry::Curve> mapped;
      if (map_ == ParamMap{}) {
        mapped = *record;
      } else {
        mapped = scaled_uv(*record, map_, body_.notes);
      }
      if (mapped) {
        auto pc = canonical_curve(*mapped, std::pair{first, last}, body_.notes);
        if (!pc) return std::nullopt;
        bool line = std::holds_alternative<core::Line>(*pc);
        p.t0 = line ? 0.0 : first;
        p.t1 = line ? 1.0 : last;
        Vec3 a = pc->point(p.t0), b = pc->point(p.t1);
        p.uv_start = {a.x, a.y};
        p.uv_end = {b.x, b.y};
        if (p.reversed) std::swap(p.uv_start, p.uv_end);
        if (const auto* n = std::get_if<geometry::NurbsCurve>(&*pc); n && n->degree == 1)
          p.points = polyline_points(*n, first, last);
        p.curve = space_curve();
        p.pcurve = std::move(*pc);
        p.has_pcurve = true;
        return p;
      }
      // A parameter curve that the surface's parameters cannot carry: the edge is followed
      // through space instead, so that the loop stays closed.
    }
    if (!space || space->curve >= model_.curves.size()) return std::nullopt;
    auto c = canonical_curve(model_.curves[space->curve], std::pair{space->first, space->last}, body_.notes);
    if (!c) return std::nullopt;
    bool line = std::holds_alternative<core::Line>(*c);
    double s0 = line ? 0.0 : space->first, s1 = line ? 1.0 : space->last;
    auto points = sampled(*c, s0, s1);
    if (!points) return std::nullopt;
    Transform curve_placement = edge_placement.compose(model_.location(space->location));
    for (Vec3& q : *points) q = curve_placement.apply_point(q);
    p.points = std::move(points);
    p.curve = placed_curve(std::move(*c), curve_placement);
    return p;
  }

  // The parameter curve of the edge on this face's surface (the seam's second one for a reversed
  // use), with its range. An edge used at several places on one surface carries one
  // representation per place: the one whose location is `seen` is taken, else the first.
  std::optional<std::tuple<const geometry::Curve*, double, double>> pcurve_of(const shape::Shape& e, bool reversed,
                                                                               const Transform& seen) {
    const shape::Along* chosen = nullptr;
    for (const auto& a : e.along) {
      std::optional<Index> surface, location;
      if (const auto* on = std::get_if<shape::OnSurface>(&a)) surface = on->surface, location = on->location;
      if (const auto* on = std::get_if<shape::OnClosedSurface>(&a)) surface = on->surface, location = on->location;
      if (surface != face_surface_) continue;
      if (!chosen) chosen = &a;
      if (same_place(model_.location(location), seen)) {
        chosen = &a;
        break;
      }
    }
    if (!chosen) return std::nullopt;
    if (const auto* on = std::get_if<shape::OnSurface>(chosen)) {
      if (on->pcurve >= model_.curve2ds.size()) return std::nullopt;
      return std::tuple{&model_.curve2ds[on->pcurve], on->first, on->last};
    }
    const auto& on = std::get<shape::OnClosedSurface>(*chosen);
    Index i = reversed ? on.pcurve2 : on.pcurve;
    if (i >= model_.curve2ds.size()) return std::nullopt;
    return std::tuple{&model_.curve2ds[i], on.first, on.last};
  }

  // The surface points of a polyline parameter curve at its range ends and the knots between.
  std::optional<std::vector<Vec3>> polyline_points(const geometry::NurbsCurve& n, double first, double last) {
    double lo = std::min(first, last), hi = std::max(first, last);
    std::vector<double> params{lo};
    for (double k : n.knots)
      if (k > lo && k < hi) params.push_back(k);
    params.push_back(hi);
    std::vector<Vec3> points;
    double previous = 0;
    core::Curve as_curve{n};
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (i > 0 && std::fabs(params[i] - previous) < 1e-12) continue;
      previous = params[i];
      Vec3 uv = as_curve.point(params[i]);
      points.push_back(surface_->point(uv.x, uv.y));
    }
    if (points.size() < 2) return std::nullopt;
    return points;
  }

  // Chains the pieces of one wire: each next piece starts where the last one ended.
  std::vector<Piece> chain(std::vector<Piece> pieces) {
    std::vector<Piece> out;
    if (pieces.empty()) return out;
    std::unordered_map<Index, std::vector<std::size_t>> starting;  // start vertex -> pieces, in order
    for (std::size_t i = 0; i < pieces.size(); ++i)
      if (pieces[i].has_vertices) starting[pieces[i].start_vertex].push_back(i);
    std::vector<bool> taken(pieces.size(), false);
    std::size_t first_left = 0;
    std::size_t current = 0;
    for (std::size_t placed = 0; placed < pieces.size(); ++placed) {
      taken[current] = true;
      out.push_back(pieces[current]);
      const Piece& p = pieces[current];
      std::optional<std::size_t> next;
      if (p.has_vertices) {
        auto it = starting.find(p.end_vertex);
        if (it != starting.end()) {
          double best = 0;
          for (std::size_t c : it->second) {
            if (taken[c]) continue;
            if (!p.has_pcurve) {
              next = c;
              break;
            }
            double d = pieces[c].has_pcurve ? (pieces[c].uv_start - p.uv_end).length() : 0.0;
            if (!next || d < best) {
              next = c;
              best = d;
            }
          }
        }
      }
      if (!next) {
        while (first_left < pieces.size() && taken[first_left]) ++first_left;
        if (first_left == pieces.size()) break;
        next = first_left;
      }
      current = *next;
    }
    if (flipped_) {
      std::reverse(out.begin(), out.end());
      for (Piece& p : out) p.reversed = !p.reversed;
    }
    return out;
  }

  // A surface of revolution of a line spans exactly the heights its trims reach.
  void fit_revolution_line(CoreSurface& surface, std::size_t first_trim) {
    auto* rev = std::get_if<core::Revolution>(&surface);
    if (!rev) return;
    auto* line = std::get_if<core::Line>(&rev->profile);
    if (!line) return;
    double least = INFINITY, greatest = -INFINITY;
    for (std::size_t t = first_trim; t < body_.trims.size(); ++t) {
      const LoopTrim& trim = body_.trims[t];
      if (!trim.pcurve) continue;
      const auto& pc = body_.pcurves[*trim.pcurve];
      if (!pc) continue;
      for (int i = 0; i <= 16; ++i) {
        double v = pc->point(trim.t0 + (trim.t1 - trim.t0) * i / 16.0).y;
        least = std::fmin(least, v);
        greatest = std::fmax(greatest, v);
      }
    }
    const double r0 = rev->profile_range.first, r1 = rev->profile_range.second;
    if (!(least < greatest) || !(r0 != r1)) return;
    Vec3 a = line->start, b = line->end;
    auto at = [&](double v) { return a + (b - a) * ((v - r0) / (r1 - r0)); };
    line->start = at(least);
    line->end = at(greatest);
    rev->profile_range = {least, greatest};
  }

  const Model& model_;
  TrimmedBrep& body_;
  std::unordered_map<Index, std::vector<std::pair<Transform, orvalinth_brep::EdgeId>>> placements_;
  orvalinth_brep::EdgeId fresh_ids_ = 0;
  const CoreSurface* surface_ = nullptr;
  ParamMap map_;
  bool flipped_ = false;
  Index face_surface_ = 0;
  Transform face_location_;
};

}  // namespace

std::optional<TrimmedBrep> trimmed_brep(const Model& model, Index shape, std::vector<Index>* kept) {
  TrimmedBrep body;
  body.nurbs_only_grid = true;
  FaceBuilder builder(model, body);
  for (const FaceUse& use : faces_under(model, shape)) {
    const std::size_t before = body.faces.size();
    builder.face(use);
    if (kept != nullptr && body.faces.size() > before) kept->push_back(use.face);
  }
  if (body.faces.empty()) return std::nullopt;
  // A tolerance past a small share of the body is cut down to it; with no size to measure by,
  // none is kept.
  if (!body.edge_tolerances.empty()) {
    const double cap = max_tolerance_share * body.extent();
    if (std::isfinite(cap) && cap > 0) {
      for (auto& [edge, tolerance] : body.edge_tolerances) tolerance = std::fmin(tolerance, cap);
    } else {
      body.edge_tolerances.clear();
    }
  }
  return body;
}

}  // namespace orvalinth_brep_file::convert
