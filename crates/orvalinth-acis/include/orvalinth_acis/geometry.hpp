#pragma once
// SAT curve and surface records, the spline blobs inside them ("{ exactsur ... }"), and the
// B-spline data the blobs write.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/nurbs/surface.hpp"
#include "orvalinth_acis/scan.hpp"

namespace orvalinth_acis::geometry {

using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::surface::NurbsSurface;

struct Plane {
  Vec3 origin, normal, u_direction;
};
struct Cylinder {
  Vec3 origin, axis, major_axis;
  double radius = 0;
  bool inward = false;
};
struct Cone {
  Vec3 origin, axis, major_axis;
  double radius = 0;
  double half_angle = 0;
  bool inward = false;
};
struct EllipticCone {
  Vec3 origin, axis, major_axis;
  double ratio = 1;
  double half_angle = 0;
  bool inward = false;
};
struct Sphere {
  Vec3 centre, pole, u_direction;
  double radius = 0;
};
struct Torus {
  Vec3 centre, axis, u_direction;
  double major_radius = 0, minor_radius = 0;
};
struct SplineSurface {
  NurbsSurface surface;
  bool reversed = false;
};

struct Straight {
  Vec3 origin, direction;
};
struct Ellipse {
  Vec3 centre, normal, major_axis;
  double ratio = 1;
};
struct SplineCurve {
  NurbsCurve curve;
  bool reversed = false;
};
using GeometryCurve = std::variant<Straight, Ellipse, SplineCurve>;
struct Curve {
  GeometryCurve curve;
};

using Geometry = std::variant<Plane, Cylinder, Cone, EllipticCone, Sphere, Torus, SplineSurface, Curve>;

// ---- Spline blobs --------------------------------------------------------------------------

struct BlobSurface {
  NurbsSurface surface;
};
struct BlobCurve {
  NurbsCurve curve;
};
struct BlobAbsent {};  // a form read that gave nothing this reader can build
struct BlobOther {};   // a form ending in neither "sur" nor "cur"
using Blob = std::variant<BlobSurface, BlobCurve, BlobAbsent, BlobOther>;

// Every blob of a file numbered in the order they open, the blob each record names, and the
// forms that could not be built.
struct Blobs {
  std::vector<Blob> blobs;
  std::unordered_map<std::uint64_t, std::uint64_t, orvalinth::IdHash> record_blob;
  std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>, orvalinth::IdHash> ref_lines;
  std::map<std::string, std::uint64_t> unsupported;  // form word -> count, in byte order
  bool budget_spent = false;  // law evaluations ran out; later blobs were left unbuilt

  scan::Read<std::optional<std::uint64_t>> resolve(const scan::Record& record) const;
  // The blob's curve or surface; none for a record without a blob or an absent one; an error
  // for a blob of the other kind or of a form this reader does not read.
  scan::Read<const NurbsCurve*> curve_of(const scan::Record& record) const;
  scan::Read<const NurbsSurface*> surface_of(const scan::Record& record) const;
  std::optional<std::string> unsupported_forms() const;
};

// Numbers and builds every blob of the file's records; laws and sweeps together spend at most
// `law_budget` node evaluations.
scan::Read<Blobs> blobs(const std::vector<scan::Record>& records, std::uint64_t law_budget);

// The record as geometry; none when it is not a geometry record.
scan::Read<std::optional<Geometry>> decode(const scan::Record& record, std::uint32_t record_version,
                                           const Blobs& blobs);

// The rational quadratic-by-linear NURBS of an elliptic cone between heights v0 and v1.
NurbsSurface elliptic(const Vec3& origin, const Vec3& axis, const Vec3& major_axis, double ratio, double half_angle,
                      double v0, double v1);

// ---- B-spline data ---------------------------------------------------------------------------

enum class SplineKind { none, nonrational, rational };

scan::Read<std::string_view> word(scan::Fields& fields, std::string_view label);
// Passes over one interval bound: "F" and its value, or "I".
void skip_interval(scan::Fields& fields);
scan::Read<SplineKind> rational(scan::Fields& fields);
scan::Read<std::vector<double>> knots(scan::Fields& fields, std::size_t degree, std::uint64_t count,
                                      std::string_view prefix);
// The B-spline data of a blob from its form word on: the curve or surface, or none when the
// blob writes none. Knots must be finite and non-decreasing and weights finite and positive,
// else there is none either.
scan::Read<std::optional<NurbsCurve>> curve_body(scan::Fields& fields);
scan::Read<std::optional<NurbsSurface>> surface_body(scan::Fields& fields);

// Whether the curve or surface holds finite non-decreasing knots, finite points and finite
// positive weights, and is a valid B-spline.
bool usable(const NurbsCurve& curve) noexcept;
bool usable(const NurbsSurface& surface) noexcept;

}  // namespace orvalinth_acis::geometry
