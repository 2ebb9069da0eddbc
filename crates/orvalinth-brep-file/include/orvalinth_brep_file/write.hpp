#pragma once
// The record layer of the BRep text writer: numbers, geometry records, the tables of one output
// file and their rendering, the refusals of the writer, and the edge curve as the file
// parameterises it.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep_file::write {

using orvalinth::math::Transform;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::geometry::Curve;
using orvalinth::nurbs::geometry::Frame;
using orvalinth::nurbs::geometry::Surface;
using orvalinth::nurbs::surface::NurbsSurface;

// Why a body cannot be written. Indices are positions in the body's lists.
namespace refusal {
struct UnsupportedSurface {
  std::uint64_t face;
  std::string kind;
};
struct UnsupportedCurve {
  std::uint64_t trim;
  std::string kind;
};
struct UnsupportedGeneratrix {
  std::uint64_t face;
  std::string kind;
};
struct NotSingular {
  std::uint64_t trim;
  double reach;
};
struct NoSurface {
  std::uint64_t face;
};
struct NoSpaceEdge {
  std::uint64_t trim;
};
struct LeftHanded {
  std::uint64_t face;
  std::string kind;
};
struct DanglingIndex {
  std::string what;
  std::uint64_t index;
};
struct AllSingular {
  std::uint64_t loop, face;
};
struct SeamElsewhere {
  std::uint64_t loop, face;
};
struct NoBound {
  std::uint64_t face;
};
struct NoFace {};
struct NotFinite {
  std::string what;
};
struct ScaledPlacement {
  std::uint64_t body;
};
struct MeshOnly {};
}  // namespace refusal

using WriteErrorKind =
    std::variant<refusal::UnsupportedSurface, refusal::UnsupportedCurve, refusal::UnsupportedGeneratrix,
                 refusal::NotSingular, refusal::NoSurface, refusal::NoSpaceEdge, refusal::LeftHanded,
                 refusal::DanglingIndex, refusal::AllSingular, refusal::SeamElsewhere, refusal::NoBound,
                 refusal::NoFace, refusal::NotFinite, refusal::ScaledPlacement, refusal::MeshOnly>;

struct WriteError : WriteErrorKind {
  using WriteErrorKind::WriteErrorKind;
  // The one-line text shown to people.
  std::string message() const;
};

template <class T>
using Written = orvalinth::Result<T, WriteError>;

// No trim concerned.
inline constexpr std::uint64_t no_trim = std::numeric_limits<std::uint64_t>::max();

// One number: "0" for zeros, the shortest round-trip digits positionally for 1e-4 <= |x| < 1e15,
// else in exponent form (1e-5, -3.25e20); a number that is not finite is refused naming `what`.
Written<std::string> real(std::string_view what, double x);
// The numbers joined by one blank.
Written<std::string> reals(std::string_view what, std::initializer_list<double> xs);
// Origin, z axis, x axis, y axis: twelve numbers.
Written<std::string> frame_entry(const Frame& frame, std::string_view what);
// " {knot} {multiplicity}" per distinct knot, and the count of distinct knots.
Written<std::pair<std::string, std::uint64_t>> knots_entry(const std::vector<double>& knots, std::string_view what);
Written<std::string> nurbs_surface_entry(const NurbsSurface& surface);
// "1\n{row}\n{row}\n{row}" of a rigid placement.
Written<std::string> location_entry(const Transform& placement);

// What makes a NURBS curve or surface unfit for a record ("1 pole", "decreasing knots", ...), or
// none for a consistent one. A reader would drop or misread an inconsistent record.
std::optional<std::string> nurbs_problem(const NurbsCurve& curve);
std::optional<std::string> nurbs_problem(const NurbsSurface& surface);

// An edge curve in the file's parameterisation: a line by arc length from its start, every other
// kind by its own parameter.
struct WrittenCurve {
  Curve curve;

  // The 3-D curve record; `trim` names the trim in refusals.
  Written<std::string> entry(std::uint64_t trim) const;
  Vec3 point(double t) const;
  std::pair<double, double> domain() const;
  Written<double> param_of(const Vec3& p, std::uint64_t trim) const;

  // A swept surface's profile: trimming stripped, a circle (or a round ellipse) turned to start
  // at angle 0.
  static WrittenCurve profile_of(const Curve& curve);
  // The curve standing for the whole profile in the swept surface as written.
  Curve as_profile() const;
};

// A face surface as its record and the surface whose parameters the record's are.
struct SurfaceRecord {
  std::string text;
  Surface written;
  std::optional<double> v_scale;  // a cone's: written v = own v / scale
};
Written<SurfaceRecord> surface_entry(const Surface& surface, std::uint64_t face);

// One record of the TShapes table as the writer keeps it.
struct ShapeRecord {
  std::string kind;  // Ve, Ed, Wi, Fa, Sh, So, Co
  std::string text;  // the geometry lines (may be empty)
  std::string flags;
  struct Sub {
    std::uint64_t shape = 0;     // 0-based position in File::shapes
    std::uint64_t location = 0;  // the file's location number, 0 for none
    bool forward = true;
  };
  std::vector<Sub> subshapes;
};

// The tables of one output file.
struct File {
  std::vector<std::string> locations;
  std::vector<std::string> curve2ds;
  std::vector<std::string> curves;
  std::vector<std::string> surfaces;
  std::vector<ShapeRecord> shapes;

  // The whole text, version 1 without triangulations; `root` is the root shape's position.
  std::string render(std::uint64_t root) const;
};

// One body at one rigid placement. The same body object placed several times is written once
// and cited once per placement.
struct PlacedBody {
  const orvalinth_brep::TrimmedBrep* body = nullptr;
  Transform placement;
};

// The whole BRep text (version 1, no triangulations) of the placed bodies: shared vertices and
// edges, exact 3-D curves, parameter curves on every face surface, shells and solids, all under
// one root (a compound unless a single body stands unmoved). Bodies without faces are skipped;
// the first refusal ends the write and no text is returned.
Written<std::string> write_breps_placed(std::span<const PlacedBody> bodies);

// The bodies unmoved, in order.
Written<std::string> write_breps(std::span<const orvalinth_brep::TrimmedBrep* const> bodies);

}  // namespace orvalinth_brep_file::write
