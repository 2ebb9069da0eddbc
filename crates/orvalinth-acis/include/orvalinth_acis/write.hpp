#pragma once
// The SAT writer of the modelling kernel: kernel bodies as ACIS SAT text, save version 400, one
// body, lump and shell per body, with numbered records and no attributes, history or parameter
// curves. Compiled only into the kernel library (target orvalinth_acis_write).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep/weld.hpp"

namespace orvalinth_acis::write {

using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::geometry::Curve;
using orvalinth::nurbs::geometry::Surface;
using orvalinth::nurbs::surface::NurbsSurface;
using orvalinth_brep::TrimmedBrep;

// Why a body cannot be written. Indices are positions in the body's own lists.
namespace refusal {
struct SurfaceKind {
  std::uint64_t face;
  std::string kind;
};
struct CurveKind {
  std::uint64_t trim;
  std::string kind;
};
struct NoExactCurve {
  std::uint64_t trim;
  double reach;
};
struct NoSurface {
  std::uint64_t face;
};
struct NoSpaceEdge {
  std::uint64_t trim;
};
struct BadIndex {
  std::string what;  // "trim", "loop" or "curve3d"
  std::uint64_t index;
};
struct EmptyLoop {
  std::uint64_t face, loop;
};
struct NoBound {
  std::uint64_t face;
};
struct NoFace {};
// A number that a reader could not take back ("face 2's surface", "trim 7's points").
struct NotFinite {
  std::string what;
};
}  // namespace refusal

using WriteErrorKind =
    std::variant<refusal::SurfaceKind, refusal::CurveKind, refusal::NoExactCurve, refusal::NoSurface,
                 refusal::NoSpaceEdge, refusal::BadIndex, refusal::EmptyLoop, refusal::NoBound, refusal::NoFace,
                 refusal::NotFinite>;

struct WriteError : WriteErrorKind {
  using WriteErrorKind::WriteErrorKind;
  // The one-line text shown to people.
  std::string message() const;
};

template <class T>
using Written = orvalinth::Result<T, WriteError>;

// A number as SAT text: 0 for both zeros, else the shortest round-trip digits positionally.
std::string number(double x);
// A point or vector: its three numbers joined by single blanks.
std::string vec(const Vec3& v);
// Eight blanks, then "value multiplicity " per run, then a line feed.
std::string knot_line(std::span<const double> values, std::span<const std::size_t> multiplicities);
// The date line's text of a time in whole seconds since 1970 (UTC); earlier times count as 0.
std::string date_text(std::int64_t seconds);

// What makes a NURBS curve or surface unfit to be written (too few points for its degree, a knot
// count that does not fit, decreasing or infinite knots, a weight list that is neither empty nor
// one per point, a weight that is not positive and finite), or none.
std::optional<std::string> nurbs_problem(const NurbsCurve& curve);
std::optional<std::string> nurbs_problem(const NurbsSurface& surface);

// Whether the knot vector is clamped for the degree: more than 2 p + 1 knots, the first and the
// last p + 1 all equal (exactly).
bool is_clamped(std::span<const double> knots, std::size_t degree);
// A clamped copy of a consistent curve, or none when it cannot be clamped.
std::optional<NurbsCurve> clamped_curve(const NurbsCurve& curve);

// A record text and whether every number in it is finite.
struct RecordText {
  std::string text;
  bool finite = true;
};

// The curve record of an edge curve, or none when SAT cannot take it from here.
std::optional<RecordText> curve_record(const Curve& curve);
// The surface record of an elementary or NURBS surface, or none.
std::optional<RecordText> surface_record(const Surface& surface);
// The surface record of face `face` of `body`: swept and sum surfaces converted to splines first.
std::optional<RecordText> face_surface_record(const TrimmedBrep& body, std::uint64_t face, const Surface& surface);
// The extrusion parameters (lo, hi) that cover every edge point of the face, one percent to spare.
std::pair<double, double> extrusion_range(const TrimmedBrep& body, std::uint64_t face, const Surface& surface,
                                          const Vec3& direction);

// An edge already written for the current body.
struct Edge {
  std::uint64_t record = 0;
  Vec3 start, end;
  bool forward = true;  // the exact curve runs the way of the first use's polyline
};

// The state of one write_breps call.
struct Writer {
  std::vector<std::optional<std::string>> records;
  orvalinth_brep::weld::VertexRegistry vertices{1e-9};
  std::vector<std::uint64_t> vertex_records;
  std::unordered_map<orvalinth_brep::EdgeId, Edge, orvalinth::IdHash> edges;
  std::unordered_map<orvalinth_brep::Index, std::uint64_t, orvalinth::IdHash> curves;
  std::unordered_map<orvalinth_brep::Index, std::uint64_t, orvalinth::IdHash> surfaces;

  // Appends the records of one body (faces, loops, coedges, edges, vertices and geometry).
  Written<orvalinth::Unit> body(const TrimmedBrep& body);
  // The vertex record of a point welded at the body's tolerance, written at first meeting.
  std::uint64_t vertex(const Vec3& point, std::uint64_t edge);

  std::uint64_t take() {
    records.emplace_back();
    return records.size() - 1;
  }
  std::uint64_t append(std::string text) {
    records.emplace_back(std::move(text));
    return records.size() - 1;
  }
};

// The whole SAT file of the bodies, lengths in the unit of `unit` (0 metre, 1 millimetre,
// 2 inch; the caller keeps it below 3), dated now or at `seconds` since 1970. Bodies without
// faces are skipped; the first refusal ends the write and no text is returned.
Written<std::string> write_breps(std::span<const TrimmedBrep* const> bodies, std::uint8_t unit);
Written<std::string> write_breps(std::span<const TrimmedBrep* const> bodies, std::uint8_t unit,
                                 std::int64_t seconds);

// write_breps saved to `path` atomically; the error is the refusal's message or the I/O error's.
orvalinth::Result<orvalinth::Unit, std::string> save_breps(const std::string& path,
                                                           std::span<const TrimmedBrep* const> bodies,
                                                           std::uint8_t unit);

}  // namespace orvalinth_acis::write
