/*
 * Turns one lump of a parsed ACIS model into a trimmed body, with notes on what could not be
 * carried over. A Converter gathers the face records from shells and subshells, then converts each
 * face: its loops and coedges first, then its surface, which may need the edge points for its
 * size. Results go into lists that refer to each other by index, so an index is taken just before
 * its item is pushed. Bad geometry does not stop the run: a face is dropped or an edge becomes its
 * chord. A Converter serves one run, since its results are moved out at the end.
 */
#include "orvalinth_acis/convert.hpp"

#include <cmath>
#include <numbers>
#include <unordered_set>

#include "orvalinth/hash.hpp"
#include "orvalinth/nurbs/finite.hpp"
#include "orvalinth/overloaded.hpp"

namespace orvalinth_acis::convert {

namespace {

using orvalinth::math::Transform;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Curve;
using orvalinth::nurbs::geometry::Frame;
using orvalinth::nurbs::geometry::Surface;
using orvalinth_brep::TrimmedBrep;
using Seen = std::unordered_set<std::uint64_t, orvalinth::IdHash>;

// Fixed texts, because note compares whole texts: a hundred faces with the same trouble leave one
// note.
constexpr const char* subshell_note = "a subshell this reader could not follow";
constexpr const char* surface_note = "a face on a surface this cannot read";
constexpr const char* vertices_note = "an edge with no vertices";
constexpr const char* curve_note = "an edge on a curve this cannot read";
constexpr const char* open_note = "a face on an open surface with no boundary";

// Callers give the z and x directions and the origin; the y axis comes from the transform.
Frame frame_of(const Vec3& z, const Vec3& x, const Vec3& origin) {
  const Transform t = Transform::from_z_and_x(z, x, origin);
  return Frame{t.origin, t.x, t.y, t.z};
}

// A chain over next links. The shared `seen` set ends it at a record any earlier walk of this
// lump has taken: what follows such a record was walked from it already, so every face, loop
// and coedge is converted once however many chains reach it, and shared chains stay linear.
template <class T>
std::vector<std::uint64_t> walk(const Model& model, std::optional<std::uint64_t> start, Seen& seen,
                                std::optional<std::uint64_t> T::*next) {
  // A chain 4, 7, 9 that links back to 4 gives 4, 7, 9. A missing record or one of another type
  // also ends it, so callers can use the records returned without a null check.
  std::vector<std::uint64_t> out;
  while (start) {
    const T* e = model.get<T>(start);
    if (!e || !seen.insert(*start).second) break;
    out.push_back(*start);
    start = e->*next;
  }
  return out;
}

const geometry::Geometry* geometry_at(const Model& model, std::optional<std::uint64_t> record) {
  return model.geometry_at(record);
}

// Follows two links, vertex to point to position, and gives none if either is broken. coedge then
// drops the trim.
std::optional<Vec3> vertex_point(const Model& model, std::optional<std::uint64_t> vertex) {
  const auto* v = model.get<entity::Vertex>(vertex);
  if (!v) return std::nullopt;
  const auto* p = model.get<entity::Point>(v->point);
  // A point of numbers that are not finite places nothing.
  if (!p || !p->position.is_finite()) return std::nullopt;
  return p->position;
}

// Holds the body under construction for one lump. The seen sets for loops and coedges last as long
// as the converter, so a loop that two faces point to goes to the face converted first.
class Converter {
 public:
  Converter(const Model& model) : model_(model) {
    brep_.nurbs_only_grid = true;
    brep_.oriented = true;
  }

  ConvertedLump run(const entity::Lump& lump) {
    std::vector<std::uint64_t> faces;
    // These sets are shared by all shells of the lump, so a face reached from two shells is listed
    // once.
    Seen shells_seen, faces_seen, subshells_seen;
    for (std::uint64_t s : walk<entity::Shell>(model_, lump.shell, shells_seen, &entity::Shell::next)) {
      const auto* shell = model_.get<entity::Shell>(s);
      // Remembered to tell whether this shell, with its subshells, added any face.
      const std::size_t before = faces.size();
      for (std::uint64_t f : walk<entity::Face>(model_, shell->face, faces_seen, &entity::Face::next))
        faces.push_back(f);
      if (shell->subshell) {
        // The stack starts with the shell's subshell and its siblings. Each one popped adds its
        // faces and then its children with their siblings, so nesting of any depth is handled
        // without recursion.
        std::vector<std::uint64_t> stack =
            walk<entity::Subshell>(model_, shell->subshell, subshells_seen, &entity::Subshell::next);
        // Each subshell enters the stack once, so the walk ends.
        while (!stack.empty()) {
          const std::uint64_t sub = stack.back();
          stack.pop_back();
          const auto* subshell = model_.get<entity::Subshell>(sub);
          for (std::uint64_t f : walk<entity::Face>(model_, subshell->face, faces_seen, &entity::Face::next))
            faces.push_back(f);
          for (std::uint64_t child :
               walk<entity::Subshell>(model_, subshell->child, subshells_seen, &entity::Subshell::next))
            stack.push_back(child);
        }
        // The note is left when the shell has a subshell but gave no face at all, neither directly
        // nor from below.
        if (faces.size() == before) add_note(subshell_note);
      }
    }
    for (std::uint64_t f : faces) face(f);
    ConvertedLump out;
    // Notes are copied before the body is moved out. A lump whose faces all failed returns no body
    // but still says why.
    out.notes = brep_.notes;
    out.face_records = std::move(face_records_);
    if (!brep_.faces.empty()) out.brep = std::move(brep_);
    return out;
  }

 private:
  void add_note(const char* text) { note(brep_.notes, text); }

  // Adds one face or leaves a note. The surface and face are pushed at the very end, so the early
  // returns leave no half-made face in the body.
  void face(std::uint64_t record) {
    const auto* f = model_.get<entity::Face>(record);
    const geometry::Geometry* g = geometry_at(model_, f->surface);
    if (!g || std::holds_alternative<geometry::Curve>(*g)) {
      add_note(surface_note);
      return;
    }
    // Whether the surface itself points the other way. surface_of drops the sign of a sphere's
    // radius and of a torus's minor radius, so that sign has to be kept here.
    const bool own_reversal = std::visit(orvalinth::overloaded{
                                             [](const geometry::Plane&) { return false; },
                                             [](const geometry::Cylinder& c) { return c.inward; },
                                             [](const geometry::Cone& c) { return c.inward; },
                                             [](const geometry::EllipticCone& c) { return c.inward; },
                                             [](const geometry::Sphere& s) { return s.radius < 0; },
                                             [](const geometry::Torus& t) { return t.minor_radius < 0; },
                                             [](const geometry::SplineSurface& s) { return s.reversed; },
                                             [](const geometry::Curve&) { return false; },
                                         },
                                         *g);
    // Loops and trims first; a face skipped later leaves them unused, which the mesher ignores.
    std::vector<orvalinth_brep::Index> loops;
    // Points of all the face's edges, used to find how far an elliptic cone has to reach.
    std::vector<Vec3> face_points;
    for (std::uint64_t l : walk<entity::Loop>(model_, f->loop, loops_seen_, &entity::Loop::next)) {
      const auto* loop = model_.get<entity::Loop>(l);
      orvalinth_brep::trimmed_brep::TrimmedLoop trimmed;
      for (std::uint64_t c : walk<entity::Coedge>(model_, loop->coedge, coedges_seen_, &entity::Coedge::next)) {
        if (auto trim = coedge(*model_.get<entity::Coedge>(c))) {
          trimmed.trims.push_back(*trim);
          // Both ways in which coedge returns a trim set its points, so the index can be read
          // without a check.
          const auto& points = brep_.edge_points[*brep_.trims[*trim].points];
          face_points.insert(face_points.end(), points.begin(), points.end());
        }
      }
      // A loop whose coedges all failed is dropped. If no loop is left, the face has to pass the
      // closed surface test below.
      if (trimmed.trims.empty()) continue;
      loops.push_back(brep_.loops.size());
      brep_.loops.push_back(std::move(trimmed));
    }
    // An empty result adds no note here: the elliptic cone case has already left its own, and
    // plain curves were turned away above.
    std::optional<Surface> surface = surface_of(*g, face_points);
    if (!surface) return;
    // Numbers that are not finite never reach the body: such a face is one this cannot read.
    if (!orvalinth::nurbs::geometry::is_finite(*surface)) {
      add_note(surface_note);
      return;
    }
    // A face without loops covers its whole surface, which has to be bounded: a sphere, a torus,
    // or a NURBS surface closed in both directions. A NURBS tube, closed in one direction, is
    // refused.
    if (loops.empty()) {
      bool closed = std::holds_alternative<orvalinth::nurbs::geometry::Sphere>(*surface) ||
                    std::holds_alternative<orvalinth::nurbs::geometry::Torus>(*surface);
      if (std::holds_alternative<orvalinth::nurbs::surface::NurbsSurface>(*surface)) {
        const auto c = surface->closed();
        closed = c.first && c.second;
      }
      if (!closed) {
        add_note(open_note);
        return;
      }
    }
    orvalinth_brep::trimmed_brep::TrimmedFace out;
    out.surface = brep_.surfaces.size();
    out.loops = std::move(loops);
    // Two reversals cancel. An inward cylinder on a reversed face gives true != true, so the face
    // is not reversed; with just one of the two it is.
    out.reversed = own_reversal != f->reversed;
    brep_.surfaces.push_back(std::move(*surface));
    brep_.faces.push_back(std::move(out));
    // Kept in step with brep_.faces: entry n is the model record that face n came from.
    face_records_.push_back(record);
  }

  // Most kinds carry over directly with a frame from frame_of. The elliptic cone is built as a
  // finite piece, which is why the edge points are passed in.
  std::optional<Surface> surface_of(const geometry::Geometry& g, const std::vector<Vec3>& points) {
    using namespace orvalinth::nurbs::geometry;
    return std::visit(
        orvalinth::overloaded{
            [](const geometry::Plane& p) -> std::optional<Surface> {
              return Surface(Plane{frame_of(p.normal, p.u_direction, p.origin)});
            },
            [](const geometry::Cylinder& c) -> std::optional<Surface> {
              return Surface(Cylinder{frame_of(c.axis, c.major_axis, c.origin), c.radius});
            },
            [](const geometry::Cone& c) -> std::optional<Surface> {
              return Surface(Cone{frame_of(c.axis, c.major_axis, c.origin), c.radius, c.half_angle});
            },
            [](const geometry::Sphere& s) -> std::optional<Surface> {
              // The radius has to be positive here; a negative one has already been turned into a
              // reversal by face.
              return Surface(Sphere{frame_of(s.pole, s.u_direction, s.centre), std::fabs(s.radius)});
            },
            [](const geometry::Torus& t) -> std::optional<Surface> {
              return Surface(
                  Torus{frame_of(t.axis, t.u_direction, t.centre), t.major_radius, std::fabs(t.minor_radius)});
            },
            [](const geometry::SplineSurface& s) -> std::optional<Surface> { return Surface(s.surface); },
            [&](const geometry::EllipticCone& c) -> std::optional<Surface> {
              const Vec3 axis = c.axis.normalized_or({0, 0, 1});
              // fmin and fmax ignore a NaN when the other number is valid, so the first point sets
              // both ends and no separate first step is needed.
              double lo = NAN, hi = NAN;
              for (const Vec3& p : points) {
                const double s = (p - c.origin).dot(axis);
                lo = std::fmin(lo, s);
                hi = std::fmax(hi, s);
              }
              // Without edge points there is no extent to build, so the face is left out with a
              // note.
              if (points.empty()) {
                add_note(open_note);
                return std::nullopt;
              }
              // The piece reaches past the edges by a tenth of their extent or of the major axis,
              // whichever is larger. For heights 0 to 20 and an axis of length 5 that is 2, giving
              // −2 to 22. When all points share one height, the axis term still gives some width.
              double margin = std::fmax(0.1 * (hi - lo), 0.1 * c.major_axis.length());
              // Written as a negated comparison so that a NaN margin is replaced too.
              if (!(margin >= 1e-9)) margin = 1e-9;
              return Surface(geometry::elliptic(c.origin, c.axis, c.major_axis, c.ratio, c.half_angle, lo - margin,
                                                hi + margin));
            },
            [](const geometry::Curve&) -> std::optional<Surface> { return std::nullopt; },
        },
        g);
  }

  // The trim of one coedge, or nothing when it has no edge or no vertices.
  std::optional<orvalinth_brep::Index> coedge(const entity::Coedge& c) {
    const auto* edge = model_.get<entity::Edge>(c.edge);
    if (!edge) return std::nullopt;
    // The edge's record number serves as its id, so two coedges on one edge share it and the faces
    // can be matched along it.
    const std::uint64_t edge_id = *c.edge;
    // Zero or negative tolerances are not stored.
    if (edge->tolerance && *edge->tolerance > 0) brep_.edge_tolerances[edge_id] = *edge->tolerance;
    const auto start = vertex_point(model_, edge->start);
    const auto end = vertex_point(model_, edge->end);
    if (!start || !end) {
      add_note(vertices_note);
      return std::nullopt;
    }
    orvalinth_brep::trimmed_brep::LoopTrim trim;
    trim.edge = edge_id;
    const geometry::Geometry* g = geometry_at(model_, edge->curve);
    // Both conditions count: a full circle also starts and ends at one point, but it has a curve.
    // The comparison is exact, so ends that differ at all become an edge with a chord.
    if (!edge->curve && (*start - *end).length_squared() == 0) {
      // A degenerate edge (an apex or a pole): one point, no curve.
      trim.points = brep_.edge_points.size();
      brep_.edge_points.push_back({*start});
      brep_.trims.push_back(trim);
      return brep_.trims.size() - 1;
    }
    // The straight chord is the fallback and stays in place if the curve is missing, is not a
    // curve, or has numbers that are not finite.
    Curve curve = orvalinth::nurbs::geometry::Line{*start, *end};
    const auto* record = g ? std::get_if<geometry::Curve>(g) : nullptr;
    if (!record) {
      add_note(curve_note);
    } else {
      Curve exact = canonical_curve(record->curve, *start, *end);
      // Numbers that are not finite never reach the body: such a curve is drawn as its chord.
      if (orvalinth::nurbs::geometry::is_finite(exact)) {
        curve = std::move(exact);
      } else {
        add_note(curve_note);
      }
    }
    // The curve is followed forwards when neither or both of coedge and edge are reversed. With
    // one reversed, it is sampled backwards.
    const bool same_way = !c.reversed != edge->reversed;
    // The ends swap for the coedge alone: start and end belong to the edge, whose own reversal
    // concerns the curve.
    const Vec3& from = c.reversed ? *end : *start;
    const Vec3& to = c.reversed ? *start : *end;
    // Sampling comes before the curve is moved into the body below. The points run in the coedge's
    // direction, so those of a loop follow on from one another.
    std::vector<Vec3> points = curve.sample_between(from, to, same_way);
    trim.points = brep_.edge_points.size();
    brep_.edge_points.push_back(std::move(points));
    trim.curve = brep_.edge_curves.size();
    brep_.edge_curves.push_back(std::move(curve));
    brep_.trims.push_back(trim);
    return brep_.trims.size() - 1;
  }

  const Model& model_;
  TrimmedBrep brep_;
  std::vector<std::uint64_t> face_records_;
  Seen loops_seen_, coedges_seen_;
};

}  // namespace

// Keeps notes in the order they first came up. The search is linear, which suits a short list.
void note(std::vector<std::string>& notes, const std::string& text) {
  for (const std::string& n : notes)
    if (n == text) return;
  notes.push_back(text);
}

// A straight edge is made from its two end points, so it passes through the vertices exactly. The
// other kinds ignore the end points and keep their full range; the caller picks the piece when it
// samples.
Curve canonical_curve(const geometry::GeometryCurve& curve, const Vec3& start, const Vec3& end) {
  using namespace orvalinth::nurbs::geometry;
  return std::visit(orvalinth::overloaded{
                        [&](const geometry::Straight&) { return Curve(Line{start, end}); },
                        [&](const geometry::Ellipse& e) {
                          const Frame frame = frame_of(e.normal, e.major_axis, e.centre);
                          const double r = e.major_axis.length();
                          const Range whole{0, 2 * std::numbers::pi};
                          // The ratio is minor to major radius: a major axis of length 10 and
                          // ratio 0.5 give radii 10 and 5. A ratio within 1e-12 of 1 becomes a
                          // true circle.
                          if (std::fabs(e.ratio - 1) < 1e-12) return Curve(Circle{r, whole, frame});
                          return Curve(Ellipse{r, e.ratio * r, whole, frame});
                        },
                        [&](const geometry::SplineCurve& s) {
                          // The points and knots stay as they are; the false flag makes the
                          // wrapper run the curve backwards.
                          if (s.reversed) return Curve(Trimmed(false, Curve(s.curve)));
                          return Curve(s.curve);
                        },
                    },
                    curve);
}

// A record that is not a lump gives an empty result, with no body and no notes. Each call uses a
// new Converter, so nothing carries over between lumps.
ConvertedLump trimmed_brep(const Model& model, std::uint64_t lump) {
  const auto* l = model.get<entity::Lump>(lump);
  if (!l) return {};
  return Converter(model).run(*l);
}

}  // namespace orvalinth_acis::convert
