#pragma once
// The geometry tables of a BRep text file (locations, 3-D curves, parameter curves, surfaces)
// read into records that keep the file's geometry as written.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <string_view>
#include <variant>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/nurbs/surface.hpp"
#include "orvalinth_brep_file/scan.hpp"

namespace orvalinth_brep_file::geometry {

using orvalinth::math::Transform;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::surface::NurbsSurface;

// Nested curve and surface records deeper than this end the read.
inline constexpr unsigned max_nesting = 32;
// Composite locations repeat a factor at most this many times.
inline constexpr std::uint64_t max_power = 64;

// The placement of a conic or an elementary surface, as written (nothing normalised).
struct Placement {
  Vec3 origin;
  Vec3 axis;         // the main direction
  Vec3 x_direction;
  Vec3 y_direction;
};

struct Curve;

struct Line {
  Vec3 origin;
  Vec3 direction;
};
struct Circle {
  Placement frame;
  double radius = 0;
};
struct Ellipse {
  Placement frame;
  double major = 0, minor = 0;
};
struct Parabola {
  Placement frame;
  double focal = 0;
};
struct Hyperbola {
  Placement frame;
  double major = 0, minor = 0;
};
struct TrimmedCurve {
  double first = 0, last = 0;
  std::shared_ptr<const Curve> basis;
};
struct OffsetCurve {
  double distance = 0;
  Vec3 direction{0, 0, 1};
  std::shared_ptr<const Curve> basis;
};

using CurveKind = std::variant<Line, Circle, Ellipse, Parabola, Hyperbola, NurbsCurve, TrimmedCurve, OffsetCurve>;

// One record of the Curves or Curve2ds table; parameter curves have z = 0 everywhere.
struct Curve : CurveKind {
  using CurveKind::CurveKind;
};

struct Surface;

struct Plane {
  Placement frame;
};
struct Cylinder {
  Placement frame;
  double radius = 0;
};
struct Cone {
  Placement frame;
  double radius = 0;
  double semi_angle = 0;  // radians
};
struct Sphere {
  Placement frame;
  double radius = 0;
};
struct Torus {
  Placement frame;
  double major = 0, minor = 0;
};
struct Extrusion {
  std::shared_ptr<const Curve> basis;
  Vec3 direction;
};
struct Revolution {
  std::shared_ptr<const Curve> basis;
  Vec3 axis_location;
  Vec3 axis_direction;
};
struct TrimmedSurface {
  double first_u = 0, last_u = 0, first_v = 0, last_v = 0;
  std::shared_ptr<const Surface> basis;
};
struct OffsetSurface {
  double distance = 0;
  std::shared_ptr<const Surface> basis;
};

using SurfaceKind = std::variant<Plane, Cylinder, Cone, Sphere, Torus, Extrusion, Revolution, NurbsSurface,
                                 TrimmedSurface, OffsetSurface>;

struct Surface : SurfaceKind {
  using SurfaceKind::SurfaceKind;
};

using scan::Read;
using scan::Scanner;

Read<std::vector<Transform>> locations(Scanner& scanner, std::uint64_t count);
Read<std::vector<Curve>> curves(Scanner& scanner, std::uint64_t count, bool three_d);
Read<Curve> curve(Scanner& scanner, bool three_d, unsigned depth = 0);
Read<std::vector<Surface>> surfaces(Scanner& scanner, std::uint64_t count);
Read<Surface> surface(Scanner& scanner, unsigned depth = 0);

// d + 1 zeros followed by n ones.
std::vector<double> clamped(std::uint64_t degree, std::uint64_t count);

// The flat knots of a periodic B-spline record made non-periodic over the same domain (the
// stored knots extended by the period on both sides), with the number of leading poles to repeat
// at the end. None when the record is not a consistent periodic one (the caller then keeps it as
// stored, for the soundness check to refuse).
std::optional<std::pair<std::vector<double>, std::uint64_t>> unperiodic_knots(
    std::uint64_t degree, std::uint64_t poles, const std::vector<double>& values,
    const std::vector<std::uint64_t>& multiplicities);

// A curve sound enough to evaluate: degree 1 to 25, enough poles, one positive finite weight per
// pole, finite poles and knots, knots non-decreasing with an increasing domain.
bool sound(const NurbsCurve& curve) noexcept;
bool sound(const NurbsSurface& surface) noexcept;

}  // namespace orvalinth_brep_file::geometry
