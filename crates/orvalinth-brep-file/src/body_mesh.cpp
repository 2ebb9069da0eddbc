/*
 * Turns an exact body into what is drawn: a triangle mesh, edge polylines, smooth edge curves and
 * isocurves. The mesh settings are computed first from the body's extent and handed to the meshing
 * step, which works in the body's own frame and applies the placement to its results at the end.
 * Triangles, polylines and isocurves come from the converted body, while the smooth edge curves
 * are read again from the file's own shape records. Problems found while meshing gather in a
 * lock-guarded note list, which the geometry's diagnostics append to their own.
 */
#include "orvalinth_brep_file/body_mesh.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>
#include <variant>

#include "orvalinth/hash.hpp"
#include "orvalinth/nurbs/finite.hpp"
#include "orvalinth_brep/isocurve.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "read_support.hpp"

namespace orvalinth_brep_file {

using orvalinth::RationalBezier;
using orvalinth::math::Transform;

// Moving the control points alone is enough: an affine map of the points maps the whole rational
// curve, and the weights stay as they are.
RationalBezier moved_bezier(const RationalBezier& bezier, const Transform& placement) {
  RationalBezier moved = bezier;
  for (auto& p : moved.points) p = placement.apply_point(p);
  return moved;
}

// The search and the append share one lock, so two threads reporting the same text cannot both add
// it.
void MeshNotes::add(std::string text) {
  std::lock_guard guard(lock_);
  if (std::find(notes_.begin(), notes_.end(), text) == notes_.end()) notes_.push_back(std::move(text));
}

std::vector<std::string> MeshNotes::all() const {
  std::lock_guard guard(lock_);
  return notes_;
}

// The notes are read at each call, so ones added by later meshing show up in later calls. all()
// returns a copy, so moving strings out of it leaves the shared list intact.
std::vector<std::string> NotedGeometry::diagnostics() const {
  std::vector<std::string> all = inner_.diagnostics();
  for (auto& n : notes_->all()) all.push_back(std::move(n));
  return all;
}

// An extent that is zero, negative or not finite counts as size 1, and a tiny one is raised to
// 1e-6, so both limits derive from a positive finite size.
MeshSettings mesh_settings(const orvalinth_brep::TrimmedBrep& body) {
  const double extent = body.extent();
  MeshSettings s;
  s.size = (std::isfinite(extent) && extent > 0) ? std::max(extent, 1e-6) : 1.0;
  s.tolerance = orvalinth_brep::trimmed::curvature_tolerance(0.5F, s.size);
  s.edge_ceiling = orvalinth_brep::trimmed::edge_ceiling(0.3F, s.size);
  return s;
}

namespace {

// The first 3-D curve representation of an edge record.
const shape::Curve3d* curve_of(const shape::Shape& edge) {
  // The result points into the record and is valid only as long as the model is.
  for (const auto& a : edge.along)
    if (const auto* c = std::get_if<shape::Curve3d>(&a)) return c;
  return nullptr;
}

// A NURBS curve's cubic pieces clipped to [first, last].
void clipped_pieces(const orvalinth::nurbs::curve::NurbsCurve& curve, double first, double last,
                    std::vector<RationalBezier>& out) {
  for (const auto& [piece, span] : curve.beziers()) {
    const auto [a, b] = span;
    // A NaN bound leaves that end of the piece unclipped.
    const double s = std::isnan(first) ? a : std::max(a, first);
    const double e = std::isnan(last) ? b : std::min(b, last);
    // Drops pieces outside the range, and slivers where the range only touches a piece's end.
    if (s + 1e-12 >= e) continue;
    if (std::abs(s - a) < 1e-9 && std::abs(e - b) < 1e-9) {
      out.push_back(piece);
    } else if (std::abs(b - a) > 1e-12) {
      // The cut is given as fractions of the piece's span: a span of [0, 2] clipped to [0.5, 1]
      // takes the part from 0.25 to 0.5.
      out.push_back(piece.subsegment((s - a) / (b - a), (e - a) / (b - a)));
    }
  }
}

}  // namespace

std::vector<RationalBezier> edge_beziers(const Model& model, Index shape, const Transform& placement) {
  std::vector<RationalBezier> out;
  std::unordered_set<Index, orvalinth::IdHash> seen;
  for (const convert::FaceUse& use : convert::faces_under(model, shape)) {
    if (use.face >= model.shapes.size()) continue;
    for (const shape::ShapeRef& wire_ref : model.shapes[use.face].children) {
      if (wire_ref.shape >= model.shapes.size() || model.shapes[wire_ref.shape].kind != shape::Kind::wire) continue;
      const Transform wire_placement = use.placed.shape.compose(model.location(wire_ref.location));
      for (const shape::ShapeRef& edge_ref : model.shapes[wire_ref.shape].children) {
        // Neighbouring faces share edge records, so only the first use met gives curves.
        if (!seen.insert(edge_ref.shape).second) continue;
        if (edge_ref.shape >= model.shapes.size()) continue;
        const shape::Curve3d* rep = curve_of(model.shapes[edge_ref.shape]);
        if (rep == nullptr || rep->curve >= model.curves.size()) continue;
        convert::Notes discarded;
        auto curve = convert::canonical_curve(model.curves[rep->curve], std::pair(rep->first, rep->last), discarded);
        if (!curve) continue;
        // From the outside in: the caller's placement, the face use's, the wire's, the edge's,
        // then the curve's own location.
        const Transform curve_placement =
            placement.compose(wire_placement.compose(model.location(edge_ref.location)).compose(model.location(rep->location)));
        std::vector<RationalBezier> pieces;
        if (const auto* nurbs = std::get_if<orvalinth::nurbs::curve::NurbsCurve>(&*curve)) {
          // A NURBS curve is cut to the edge's range here; other kinds were given the range in
          // canonical_curve.
          clipped_pieces(*nurbs, rep->first, rep->last, pieces);
        } else {
          pieces = curve->to_beziers(0.001);
        }
        for (const auto& piece : pieces) out.push_back(moved_bezier(piece, curve_placement));
      }
    }
  }
  return out;
}

orvalinth::Built body_mesh(const orvalinth_brep::TrimmedBrep& body, const Model& model, Index shape,
                           const MeshSettings& settings, const Transform& placement, const std::string& node_name,
                           MeshNotes& notes) {
  namespace tb = orvalinth_brep::trimmed_brep;
  tb::EdgeMesh m =
      tb::mesh_with_edge_ids_reporting_uv(body, false, 3, std::max(settings.tolerance, 1e-9), settings.edge_ceiling);
  if (std::string note = tb::left_out_note(node_name, m.face_triangles); !note.empty()) notes.add(std::move(note));
  // The leak check reads the mesh, so it must come before the mesh is moved into the result.
  if (auto leaks = tb::closed_solid_leaks(body, m.mesh, m.face_triangles, m.extent, m.same_bits))
    notes.add(node_name + ": " + tb::leaks_text(*leaks));
  orvalinth::Built built;
  built.mesh = std::move(m.mesh);
  built.edge_polylines.reserve(m.edge_lines.size());
  for (auto& line : m.edge_lines) {
    for (auto& p : line) p = placement.apply_point(p);
    built.edge_polylines.push_back(std::move(line));
  }
  // These curves arrive already placed, unlike the mesh and polylines, so they must not be
  // transformed again.
  built.edge_beziers = edge_beziers(model, shape, placement);
  for (auto& p : built.mesh.positions) p = placement.apply_point(p);
  for (auto& n : built.mesh.normals) n = placement.apply_vector(n);
  return built;
}

std::vector<RationalBezier> body_isocurves(const orvalinth_brep::TrimmedBrep& body, double size,
                                           const Transform& placement) {
  // The tolerance follows the size, with a floor: size 50 gives 0.005, size 1e-6 gives 1e-9.
  auto curves = orvalinth_brep::isocurve::isocurve_beziers(body, 1, std::max(size * 1e-4, 1e-9));
  for (auto& c : curves) c = moved_bezier(c, placement);
  // Placements near the largest double can overflow: such isocurves are not drawn.
  if (!orvalinth::nurbs::geometry::is_finite(curves)) curves.clear();
  return curves;
}

}  // namespace orvalinth_brep_file
