// The conversion context of one product: the dispatch of representation items by entity name,
// mapped items, CSG solids and primitives, booleans and half spaces, extruded, revolved and swept
// solids, faces, shells and face sets.

#include "context.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

#include "access.hpp"
#include "curve.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_brep/fill_clip.hpp"
#include "orvalinth_csg/primitive.hpp"
#include "orvalinth_extrusion/extrusion.hpp"
#include "placement.hpp"
#include "profile.hpp"
#include "surface.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "sweep.hpp"

namespace orvalinth_ifc::geometry {

using orvalinth::math::Transform;
using orvalinth_brep::brep::PlanarFace;
using orvalinth_brep::brep::PlanarLoop;
using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;
using orvalinth_step::ValueKind;

namespace {

constexpr double two_pi = 2 * std::numbers::pi;
// Boolean operands nested deeper than this are refused (real clipping chains stay near 8).
constexpr std::uint32_t max_operand_depth = 256;
// The most item conversions one product may make, operands and mapped items included: shared
// items reached along many paths would otherwise multiply.
constexpr std::uint64_t max_conversions = 100000;

// convert_item also uses these two notes for the conversion cap and for items that refer into
// themselves, choosing by the item's type name. A note about depth therefore does not prove that a
// depth limit was reached.
const char* const mapped_too_deep = "mapped representations nested too deeply";
const char* const operands_too_deep = "boolean operands nested too deeply";

// Finds the note by exact comparison with upper-case type names. Unsupported keeps only the bare
// pointer, so the notes have to be string literals or other storage that outlives the product
// geometry.
const char* todo_note(std::string_view name) {
  static constexpr std::pair<std::string_view, const char*> table[] = {
      {"IFCCIRCLE", "curves, not surfaces: an Axis or FootPrint representation with nothing to tessellate into a solid"},
      {"IFCPOLYLINE", "curves, not surfaces: an Axis or FootPrint representation with nothing to tessellate into a solid"},
      {"IFCTRIMMEDCURVE", "curves, not surfaces: an Axis or FootPrint representation with nothing to tessellate into a solid"},
      {"IFCCOMPOSITECURVE", "curves, not surfaces: an Axis or FootPrint representation with nothing to tessellate into a solid"},
      {"IFCINDEXEDPOLYCURVE", "curves, not surfaces: an Axis or FootPrint representation with nothing to tessellate into a solid"},
      {"IFCGEOMETRICSET", "curves, not surfaces: an Axis or FootPrint representation with nothing to tessellate into a solid"},
      {"IFCGEOMETRICCURVESET", "curves, not surfaces: an Axis or FootPrint representation with nothing to tessellate into a solid"},
      {"IFCBOUNDINGBOX", "TODO bounding box: trivially a box mesh, and a useful fallback for products whose real geometry cannot be converted"},
      {"IFCFACETEDBREPWITHVOIDS", "TODO voids: the outer shell is converted, but the cavity shells need inward-facing orientation"},
      {"IFCVERTEXLOOP", "degenerate: a single-vertex loop has no area"},
      {"IFCBSPLINESURFACEWITHKNOTS", "TODO NURBS: evaluate the surface over its UV domain at a configurable tolerance"},
      {"IFCRATIONALBSPLINESURFACEWITHKNOTS", "TODO NURBS: evaluate the surface over its UV domain at a configurable tolerance"},
      {"IFCHALFSPACESOLID", "a half space is unbounded, and means nothing except as the thing a boolean subtracts"},
      {"IFCBOXEDHALFSPACE", "a half space is unbounded, and means nothing except as the thing a boolean subtracts"},
      {"IFCPOLYGONALBOUNDEDHALFSPACE", "a half space is unbounded, and means nothing except as the thing a boolean subtracts"},
      {"IFCSWEPTDISKSOLID", "TODO advanced swept solid: sweep along a directrix curve, as IfcSurfaceCurveSweptAreaSolid is"},
      {"IFCSECTIONEDSPINE", "TODO advanced swept solid: sweep along a directrix curve, as IfcSurfaceCurveSweptAreaSolid is"},
      {"IFCDIRECTRIXCURVESWEPTAREASOLID", "TODO advanced swept solid: sweep along a directrix curve, as IfcSurfaceCurveSweptAreaSolid is"},
      {"IFCREVOLVEDAREASOLID", "TODO swept solid: revolve SweptArea about Axis by Angle, reusing the extrusion's cap and side-wall construction"},
  };
  for (const auto& [n, note] : table)
    if (n == name) return note;
  return "not a supported geometry item";
}

// A name without an entry gives null, and note_generator then records nothing. IFCMAPPEDITEM is
// such a name: the items it maps record their own kinds when they are dispatched.
const char* generator_kind(std::string_view name) {
  static constexpr std::pair<std::string_view, const char*> table[] = {
      {"IFCFACE", "brep"}, {"IFCOPENSHELL", "brep"}, {"IFCCLOSEDSHELL", "brep"}, {"IFCFACETEDBREP", "brep"},
      {"IFCFACESURFACE", "brep"}, {"IFCADVANCEDBREP", "brep"}, {"IFCADVANCEDFACE", "brep"},
      {"IFCCONNECTEDFACESET", "brep"}, {"IFCFACEBASEDSURFACEMODEL", "brep"}, {"IFCSHELLBASEDSURFACEMODEL", "brep"},
      {"IFCPOLYGONALFACESET", "mesh"}, {"IFCTRIANGULATEDFACESET", "mesh"},
      {"IFCBLOCK", "CSG primitive"}, {"IFCSPHERE", "CSG primitive"}, {"IFCRIGHTCIRCULARCONE", "CSG primitive"},
      {"IFCRIGHTCIRCULARCYLINDER", "CSG primitive"}, {"IFCRECTANGULARPYRAMID", "CSG primitive"},
      {"IFCCSGSOLID", "CSG"}, {"IFCBOOLEANRESULT", "CSG"}, {"IFCBOOLEANCLIPPINGRESULT", "CSG"},
      {"IFCSWEPTDISKSOLID", "swept"}, {"IFCSURFACECURVESWEPTAREASOLID", "swept"},
      {"IFCREVOLVEDAREASOLID", "revolution"}, {"IFCEXTRUDEDAREASOLID", "extrusion"},
  };
  for (const auto& [n, kind] : table)
    if (n == name) return kind;
  return nullptr;
}

// A profile's boundaries as Bezier rings: its exact rings when it has them, else its polygon
// rings as straight pieces.
std::pair<std::vector<orvalinth::bezier::RationalBezier>, std::vector<std::vector<orvalinth::bezier::RationalBezier>>> profile_beziers(
    const profile::Profile& p) {
  // The exact rings are taken as a set. Once the outer ring is exact, holes_exact is used as it
  // stands, even when it is empty, and the polygon holes are not consulted.
  if (!p.outer_exact.empty()) return {p.outer_exact, p.holes_exact};
  auto ring2 = [](const PlanarLoop& l) {
    std::vector<orvalinth::math::Vec2> v;
    // Only x and y go into the ring, so the profile is taken to lie in its own XY plane.
    for (const auto& q : l.points) v.push_back({q.x, q.y});
    return orvalinth_extrusion::polygon(v);
  };
  std::vector<std::vector<orvalinth::bezier::RationalBezier>> holes;
  for (const auto& h : p.holes) holes.push_back(ring2(h));
  return {ring2(p.outer), std::move(holes)};
}

// The comparison is exact. A transform that differs from the identity by a rounding error is
// simply applied like any other, which costs time but does not change the outcome.
bool is_identity(const Transform& t) {
  return t.x == Vec3{1, 0, 0} && t.y == Vec3{0, 1, 0} && t.z == Vec3{0, 0, 1} && t.origin == Vec3{0, 0, 0};
}

Transform position_of(const StepModel& model, const EntityRef& e) {
  auto p = access::ref_of(e, "Position");
  return p ? placement::axis_placement(model, *p) : Transform::identity();
}

// Each polyline of n points becomes n - 1 separate segments of two points: four points give three
// segments, six entries in `out`. Writing the test as i + 1 < size keeps an empty polyline from
// wrapping the unsigned subtraction around.
void add_segments(std::vector<Vec3>& out, const std::vector<std::vector<Vec3>>& polylines, const Transform& t) {
  for (const auto& line : polylines)
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
      out.push_back(t.apply_point(line[i]));
      out.push_back(t.apply_point(line[i + 1]));
    }
}

// One run of a face loop, in the direction in which the loop walks it. The key is the instance
// number of the IFC edge, so two faces that use the same edge end up with the same edge id in the
// trimmed body. Poly loops and swept faces have no such edge and leave the key empty.
struct Edge {
  std::vector<Vec3> points;
  std::optional<EntityId> key;
};

// A face on a read surface, waiting to be meshed with the others of its batch.
struct PendingFace {
  std::optional<PlanarFace> planar;                       // faces on a plane
  std::vector<std::pair<std::vector<Edge>, bool>> loops;  // edge runs, hole flag
  orvalinth::nurbs::geometry::Surface surface;            // in item coordinates (flat queue: product)
  std::optional<orvalinth::nurbs::geometry::Surface> exact;  // in product coordinates
  // Set from a SameSense of .F., or taken over from a swept face, and passed on unchanged to the
  // trimmed face.
  bool reversed = false;
};

// The trimmed body of pending faces: one loop trim per edge run, edge ids from the IFC edges.
std::pair<orvalinth_brep::trimmed_brep::TrimmedBrep, double> trimmed_shell(const std::vector<PendingFace>& faces) {
  using namespace orvalinth_brep::trimmed_brep;
  TrimmedBrep body;
  body.nurbs_only_grid = true;
  // The box gathers the points of all runs in whatever coordinates the faces are in; only its size
  // is returned.
  std::optional<orvalinth::math::Aabb> box;
  for (auto& f : faces) {
    TrimmedFace tf;
    // The index is taken before the surface is added, so it names the entry that the next line
    // creates. One surface is added per face, which keeps surface i with face i. The same pattern
    // is used below for edge points, trims and loops, so each of these index lines must stay ahead
    // of its push_back.
    tf.surface = body.surfaces.size();
    body.surfaces.emplace_back(f.surface);
    for (const auto& [runs, hole] : f.loops) {
      TrimmedLoop loop;
      loop.kind = hole ? orvalinth_brep::solid::LoopKind::inner : orvalinth_brep::solid::LoopKind::outer;
      for (const auto& run : runs) {
        for (const auto& p : run.points) {
          if (box) box->add(p);
          else box = orvalinth::math::Aabb::of_point(p);
        }
        LoopTrim trim;
        trim.points = body.edge_points.size();
        body.edge_points.push_back(run.points);
        // Without a key the trim keeps its default edge. A body in which no trim names an edge is
        // the kind that connected() in geometry.hpp joins by matching loop segments.
        if (run.key) trim.edge = *run.key;
        loop.trims.push_back(body.trims.size());
        body.trims.push_back(trim);
      }
      tf.loops.push_back(body.loops.size());
      body.loops.push_back(std::move(loop));
    }
    tf.reversed = f.reversed;
    body.faces.push_back(std::move(tf));
  }
  double size = 0;
  if (box) {
    Vec3 side = box->max - box->min;
    // The size is the longest side of the box: a box of 2 x 5 x 1 gives 5. Without any points, or
    // with an infinite side, it is 0, and flush_curved raises that to a tiny positive number
    // before it derives tolerances from it.
    size = std::max({side.x, side.y, side.z, 0.0});
    if (!std::isfinite(size)) size = 0;
  }
  return {std::move(body), size};
}

// The exact surfaces of a queue of faces, absent when any face lacks one.
std::optional<std::vector<orvalinth::nurbs::geometry::Surface>> exact_surfaces(const std::vector<PendingFace>& faces) {
  // The result keeps the order of the queue, because batch_solid pairs entry i with face i. A
  // single face without an exact surface discards the whole list, since a solid with one face
  // missing would not be closed.
  std::vector<orvalinth::nurbs::geometry::Surface> out;
  for (const auto& f : faces) {
    if (!f.exact) return std::nullopt;
    out.push_back(*f.exact);
  }
  return out;
}

// A shell made of pending faces as one exact solid: its surfaces replaced by the ones placed in
// product coordinates and its edge points moved there by `t`.
std::optional<Pending> batch_solid(const orvalinth_brep::trimmed_brep::TrimmedBrep& shell,
                                   const std::vector<orvalinth::nurbs::geometry::Surface>& surfaces, const Transform& t) {
  // A different number of faces and surfaces would pair surfaces with the wrong faces, so nothing
  // is built then.
  if (shell.faces.size() != surfaces.size()) return std::nullopt;
  auto body = shell;
  for (std::size_t i = 0; i < body.faces.size(); ++i)
    if (auto k = body.faces[i].surface; k && *k < body.surfaces.size()) body.surfaces[*k] = surfaces[i];
  // The replacement surfaces are already in product coordinates, so the edge points have to follow
  // by the same transform; otherwise the boundaries would no longer lie on their surfaces. The
  // copy in `body` leaves the caller's shell as it was.
  for (auto& line : body.edge_points)
    for (auto& p : line) p = t.apply_point(p);
  return Pending::of(std::move(body));
}

// The state of converting one product or one boolean operand. `path`, `conversions` and `capped`
// point to variables of convert_product_parametric_at that operand contexts share, so the
// self-reference check and the cap span the whole product, while the queues and `solids` belong to
// each context alone. Faces can wait in `curved`, so flush_curved must run after the last item.
// Contexts are initialised by position, so the order of the fields matters.
struct Ctx {
  const StepModel& model;
  const ConversionSettings& settings;
  ProductGeometry& out;
  // The face and representation item being converted; push_face stores both beside every polygon
  // as its keys.
  std::optional<EntityId> face;
  std::optional<EntityId> item;
  // Counts the mapped items that are open at the moment, and is compared with settings.max_depth.
  // Operand contexts inherit it, so nesting that runs through a boolean still counts.
  std::uint64_t depth = 0;
  std::uint32_t operand_depth = 0;
  // The instance numbers from the outermost item down to the current one. convert_item pushes and
  // pops them, so it is a stack of open items and not a list of everything seen: an item may be
  // converted again by another path.
  std::vector<EntityId>* path;
  std::uint64_t* conversions;
  bool* capped;
  // All faces in this queue share batch_transform, and their loops and `surface` are still in item
  // coordinates.
  std::vector<PendingFace> curved{};
  Transform batch_transform = Transform::identity();
  std::vector<PendingFace> flats{};  // planar faces kept for the exact solid, product coordinates
  // The exact solids so far; absent for good once any part of the product could only be meshed.
  std::optional<std::vector<Pending>> solids = std::vector<Pending>{};

  // The flat queue as one exact solid on the faces' fitted planes.
  void flush_flats() {
    // The queue is emptied even when the product is no longer exact. Nothing visible is lost by
    // that: the callers of keep_flat push each face as a polygon of its own as well.
    std::vector<PendingFace> faces = std::move(flats);
    flats.clear();
    if (faces.empty() || !solids) return;
    auto surfaces = exact_surfaces(faces);
    std::optional<Pending> solid;
    // The identity is right here because keep_flat has already moved both the runs and the plane
    // into product coordinates.
    if (surfaces) solid = batch_solid(trimmed_shell(faces).first, *surfaces, Transform::identity());
    if (solid) solids->push_back(std::move(*solid));
    else solids.reset();
  }

  // A planar face kept for the exact solid: its runs moved into product coordinates, on the plane
  // through the moved outer ring's first point, normal to its Newell normal.
  void keep_flat(const std::vector<Vec3>& outer, std::vector<std::pair<std::vector<Edge>, bool>> loops, const Transform& t) {
    // `loops` is a copy owned by this call, so moving its points in place leaves the caller's
    // loops in item coordinates.
    for (auto& [runs, hole] : loops)
      for (auto& run : runs)
        for (auto& p : run.points) p = t.apply_point(p);
    std::vector<Vec3> ring;
    ring.reserve(outer.size());
    for (const auto& p : outer) ring.push_back(t.apply_point(p));
    // The Newell sum uses every corner, so three collinear points at the start of the ring do not
    // spoil the normal. A ring without area has no direction to normalise, and +Z stands in so
    // that the frame stays finite.
    Vec3 n = sweep::newell(ring);
    n = n.length() > 1e-30 ? n * (1.0 / n.length()) : Vec3{0, 0, 1};
    orvalinth::nurbs::geometry::Frame frame;
    frame.origin = ring.empty() ? Vec3{0, 0, 0} : ring.front();
    frame.z = n;
    // The helper must not be nearly parallel to n, or its projection onto the plane would vanish.
    // For n = (1, 0, 0) the Y axis is chosen, giving frame.x = (0, 1, 0) and frame.y = (0, 0, 1);
    // for n = (0, 0, 1) the X axis is chosen and the frame is the ordinary one.
    Vec3 helper = std::fabs(n.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    frame.x = (helper - n * helper.dot(n)).normalized_or(Vec3{1, 0, 0});
    frame.y = n.cross(frame.x);
    PendingFace f;
    f.loops = std::move(loops);
    f.surface = orvalinth::nurbs::geometry::Surface(orvalinth::nurbs::geometry::Plane{frame});
    // The plane was built from moved points, so the one surface serves for both coordinate
    // systems, and exact_surfaces finds an entry for every flat face.
    f.exact = f.surface;
    flats.push_back(std::move(f));
  }

  // Meshes the curved batch: faces that all lie on planes become polygons and flat faces again;
  // otherwise the batch is one trimmed shell meshed by the B-rep mesher (and kept as an exact solid
  // when every surface was placed), and its planar faces are kept for edges.
  void flush_curved() {
    // Flat faces queued earlier become a solid of their own first, so they do not mix with the
    // planar faces that the all-planar branch queues below.
    flush_flats();
    if (curved.empty()) return;
    std::vector<PendingFace> faces = std::move(curved);
    curved.clear();
    // `planar` is filled only for faces whose surface entity is a plane, so one curved face is
    // enough to send the whole batch through the mesher. That keeps shared edges between flat and
    // curved faces sampled alike.
    bool all_planar = std::all_of(faces.begin(), faces.end(), [](const PendingFace& f) { return f.planar.has_value(); });
    if (all_planar) {
      for (auto& f : faces) {
        // This has to come before push_face, which moves the polygon away. The loops keep their
        // edge keys, so the exact solid still knows which faces share an edge.
        if (solids) keep_flat(f.planar->outer.points, f.loops, batch_transform);
        push_face(std::move(*f.planar), batch_transform);
      }
      flush_flats();
      return;
    }
    // Failure here ends exactness for the whole product but not the display: the batch is still
    // meshed below.
    if (solids) {
      auto surfaces = exact_surfaces(faces);
      std::optional<Pending> solid;
      if (surfaces) solid = batch_solid(trimmed_shell(faces).first, *surfaces, batch_transform);
      if (solid) solids->push_back(std::move(*solid));
      else solids.reset();
    }
    // In a mixed batch the planar faces end up in the mesh and not among the polygons, so these
    // copies are the only flat outlines left of them. They are moved into product coordinates,
    // like everything else in `out`.
    for (const auto& f : faces)
      if (f.planar) out.curved_faces.push_back(is_identity(batch_transform) ? *f.planar : f.planar->transformed(batch_transform));
    // The shell is built again with the faces' own surfaces and points, in item coordinates. Its
    // size, and so the meshing tolerance, is measured there too, and the finished mesh is moved by
    // batch_transform afterwards.
    auto [body, size] = trimmed_shell(faces);
    if (body.faces.empty()) return;
    double s = std::max(size, 2.220446049250313e-16);
    // The full route, not the simple one: the simple route fills a face from its boundary alone, so
    // a twisted ruled B-spline face between four straight edges came out as two flat triangles
    // (a fifth of the solid's volume lost on advanced_brep.ifc).
    auto meshed = body.mesh_faces_with(false, orvalinth_brep::trimmed::curvature_tolerance(0.5f, s),
                                       orvalinth_brep::trimmed::edge_ceiling(0.3f, s));
    if (meshed.mesh.indices.empty()) return;
    meshed.mesh.transform(batch_transform);
    out.mesh.append(meshed.mesh);
  }

  // Records the item under its own type name and number. Places where the entity does not resolve
  // fill the entry by hand instead, because there is no type name to take.
  void report(const EntityRef& e, const char* note) { out.unsupported.push_back({std::string(e.type_name()), note, e.id()}); }

  void note_generator(std::string_view name) {
    const char* kind = generator_kind(name);
    if (!kind) return;
    if (std::find(out.generators.begin(), out.generators.end(), kind) == out.generators.end())
      out.generators.emplace_back(kind);
  }

  // The common way in for representation items, mapped items, CSG roots and boolean operands, so
  // that the cap, the self-reference check and the exactness check apply to all of them. Shells
  // and faces below a B-rep or surface model are called directly and do not count as conversions.
  void convert_item(EntityId id, const Transform& t) {
    auto e = model.entity(id);
    if (!e) {
      out.unsupported.push_back({"", "dangling reference: no such instance", id});
      return;
    }
    // The current item is counted before the test, so conversion 100000 still runs and 100001 is
    // refused. Only the first refusal leaves a note; `capped` is shared, so operands reached later
    // stay quiet too.
    if (++*conversions > max_conversions) {
      if (!*capped) report(*e, e->type_name() == "IFCMAPPEDITEM" ? mapped_too_deep : operands_too_deep);
      *capped = true;
      return;
    }
    // An item met again on its own path refers into itself (a CSG solid whose tree root is the
    // solid, a boolean that is its own operand): converting it would never end.
    if (std::find(path->begin(), path->end(), id) != path->end()) {
      report(*e, e->type_name() == "IFCMAPPEDITEM" ? mapped_too_deep : operands_too_deep);
      return;
    }
    // Every early return lies above this line, which keeps the push paired with the pop at the
    // end. An unpaired push would make a later legitimate use of the same item look like a
    // self-reference.
    path->push_back(id);
    std::string_view name = e->type_name();
    // Items that manage the exact solids themselves, or only recurse, are not measured.
    bool checked = name != "IFCMAPPEDITEM" && name != "IFCCSGSOLID" && name != "IFCBOOLEANRESULT" &&
                   name != "IFCBOOLEANCLIPPINGRESULT" && name != "IFCEXTRUDEDAREASOLID" &&
                   name != "IFCSURFACECURVESWEPTAREASOLID" && name != "IFCFIXEDREFERENCESWEPTAREASOLID" &&
                   name != "IFCSWEPTDISKSOLID";
    // A face passed through keep_flat and push_face adds one flat and one polygon, so this
    // difference stays the same. With 10 polygons and 4 flats it is 6; a shell of six such faces
    // gives 16 and 10, still 6, while a face set of six gives 16 and 4, so 12, and the exact
    // solids are dropped.
    std::size_t faces_before = out.faces.faces.size() - flats.size();
    std::size_t mesh_before = out.mesh.indices.size();
    dispatch(*e, t);
    // Polygons without flat faces behind them, or triangles, cannot be kept exact.
    if (checked && (out.faces.faces.size() - flats.size() != faces_before || out.mesh.indices.size() != mesh_before))
      solids.reset();
    path->pop_back();
  }

  void dispatch(const EntityRef& e, const Transform& t) {
    std::string_view name = e.type_name();
    // The kind is noted before the conversion starts, so it is listed even when the item then
    // fails and leaves only a note.
    note_generator(name);
    if (name == "IFCMAPPEDITEM") return mapped_item(e, t);
    if (name == "IFCCSGSOLID") {
      auto root = access::ref_of(e, "TreeRootExpression");
      if (!root) return report(e, "IfcCsgSolid has no TreeRootExpression");
      // Going through convert_item instead of dispatch puts the root on the path, which is what
      // stops a solid whose tree leads back to itself.
      return convert_item(*root, t);
    }
    if (name == "IFCBOOLEANRESULT" || name == "IFCBOOLEANCLIPPINGRESULT") return boolean_result(e, t);
    if (name == "IFCEXTRUDEDAREASOLID") return extruded_area_solid(e, t);
    if (name == "IFCREVOLVEDAREASOLID") return revolved_area_solid(e, t);
    if (name == "IFCSWEPTDISKSOLID") return swept_disk_solid(e, t);
    if (name == "IFCSURFACECURVESWEPTAREASOLID" || name == "IFCFIXEDREFERENCESWEPTAREASOLID") return swept_area_solid(e, t);
    if (name == "IFCFACETEDBREP" || name == "IFCADVANCEDBREP") {
      auto outer = access::ref_of(e, "Outer");
      if (!outer) return report(e, "a B-rep has no Outer shell");
      return shell(*outer, t);
    }
    // The outer shell is converted as for a plain B-rep, and the note is added only when the list
    // of voids names at least one shell.
    if (name == "IFCFACETEDBREPWITHVOIDS" || name == "IFCADVANCEDBREPWITHVOIDS") {
      if (auto outer = access::ref_of(e, "Outer")) shell(*outer, t);
      if (!access::ref_list(e, "Voids").empty())
        report(e, "TODO voids: the outer shell is converted, but the cavity shells need inward-facing orientation");
      return;
    }
    // These entities hold CfsFaces themselves, so their own number is passed to shell() directly.
    if (name == "IFCCLOSEDSHELL" || name == "IFCOPENSHELL" || name == "IFCCONNECTEDFACESET") return shell(e.id(), t);
    if (name == "IFCSHELLBASEDSURFACEMODEL") {
      for (EntityId s : access::ref_list(e, "SbsmBoundary")) shell(s, t);
      return;
    }
    if (name == "IFCFACEBASEDSURFACEMODEL") {
      for (EntityId s : access::ref_list(e, "FbsmFaces")) shell(s, t);
      return;
    }
    if (name == "IFCFACE" || name == "IFCFACESURFACE" || name == "IFCADVANCEDFACE") return convert_face(e.id(), t);
    if (name == "IFCPOLYGONALFACESET") return polygonal_face_set(e, t);
    if (name == "IFCTRIANGULATEDFACESET") return triangulated_face_set(e, t);
    if (name == "IFCBLOCK" || name == "IFCSPHERE" || name == "IFCRIGHTCIRCULARCONE" || name == "IFCRIGHTCIRCULARCYLINDER" ||
        name == "IFCRECTANGULARPYRAMID")
      return primitive(e, t);
    report(e, todo_note(name));
  }

  // Converts the items of the mapped representation as if they stood in this item's place. With
  // max_depth 8, eight mapped items may be open inside each other and the ninth is refused.
  void mapped_item(const EntityRef& e, const Transform& t) {
    if (depth >= settings.max_depth) return report(e, mapped_too_deep);
    auto source = access::ref_of(e, "MappingSource");
    if (!source) return report(e, "IfcMappedItem has no MappingSource");
    auto map = model.entity(*source);
    if (!map) return report(e, "IfcMappedItem MappingSource is dangling");
    Transform origin = Transform::identity(), target = Transform::identity();
    if (auto o = access::ref_of(*map, "MappingOrigin")) origin = placement::axis_placement(model, *o);
    if (auto g = access::ref_of(e, "MappingTarget")) target = placement::transformation_operator(model, *g);
    // Read from right to left: the mapping origin is applied first, then the target operator, then
    // the transform of the surroundings. With an origin moved by (1, 0, 0), a target that moves by
    // (0, 5, 0) and t the identity, the mapped point (0, 0, 0) lands at (1, 5, 0).
    Transform inner = t.compose(target.compose(origin));
    auto rep_id = access::ref_of(*map, "MappedRepresentation");
    if (!rep_id) return report(e, "IfcRepresentationMap has no MappedRepresentation");
    auto rep = model.entity(*rep_id);
    if (!rep) return;
    ++depth;
    // While a mapped item is open, `item` names the inner item being converted, so a polygon
    // pushed meanwhile is keyed by that and not by the mapped item. The old value is put back for
    // whatever the caller converts next.
    auto saved = item;
    for (EntityId i : access::ref_list(*rep, "Items")) {
      item = i;
      convert_item(i, inner);
    }
    item = saved;
    --depth;
  }

  // ---- swept solids ---------------------------------------------------------------------------

  // The profile of a swept solid, or nothing with the profile's note.
  std::optional<profile::Profile> profile_of(const EntityRef& solid, const char* missing) {
    auto area = access::ref_of(solid, "SweptArea");
    if (!area) {
      report(solid, missing);
      return std::nullopt;
    }
    auto p = profile::convert(model, *area, settings);
    if (!p) {
      auto pe = model.entity(*area);
      // The note goes to the profile when it exists. When SweptArea points to nothing, the solid's
      // number is used with an empty name.
      out.unsupported.push_back({pe ? std::string(pe->type_name()) : std::string(), p.error(), pe ? *area : solid.id()});
      return std::nullopt;
    }
    return std::move(*p);
  }

  void extruded_area_solid(const EntityRef& e, const Transform& t) {
    auto p = profile_of(e, "IfcExtrudedAreaSolid has no SweptArea");
    if (!p) return;
    double depth_value = e.attr_f64("Depth").value_or(0.0);
    // The negated comparison also refuses NaN. A missing Depth counts as 0 and is refused here,
    // while a negative Depth is let through.
    if (!(std::fabs(depth_value) >= 1e-12)) return report(e, "IfcExtrudedAreaSolid has zero Depth");
    // Without a readable ExtrudedDirection the profile is extruded along its own Z axis: a Depth
    // of 3 gives (0, 0, 3).
    Vec3 local{0, 0, depth_value};
    if (auto d = access::ref_of(e, "ExtrudedDirection"))
      if (auto u = placement::direction_of(model, *d)) local = *u * depth_value;
    Transform frame = position_of(model, e);
    orvalinth_extrusion::Extrusion x;
    std::tie(x.outer, x.holes) = profile_beziers(*p);
    // Built in the solid's own frame and then moved by the whole transform: Mesh::transform
    // turns the faces back outward under a mirroring mapped item, and scales correctly.
    x.x_axis = frame.x;
    x.y_axis = frame.y;
    x.z_axis = frame.z;
    x.origin = frame.origin;
    x.extrusion_vector = frame.apply_vector(local);
    if (solids) {
      // The exact body is built in product coordinates.
      orvalinth_extrusion::Extrusion placed = x;
      Transform whole = t.compose(frame);
      placed.x_axis = whole.x;
      placed.y_axis = whole.y;
      placed.z_axis = whole.z;
      placed.origin = whole.origin;
      // x.extrusion_vector has already been turned by `frame`, so only t is still to be applied.
      // Using `whole` here would apply the frame twice.
      placed.extrusion_vector = t.apply_vector(x.extrusion_vector);
      auto body = placed.to_brep(0.5f);
      // A body that cannot be built costs the product its exact solids, but the mesh and the edges
      // below are still made.
      if (body) solids->push_back(Pending::of(std::move(*body)));
      else solids.reset();
    }
    Mesh m = x.mesh_curved(0.5f);
    m.transform(t);
    out.mesh.append(m);
    // The isocurves and edges come from the same unmoved extrusion as the mesh, so they need the
    // same t to lie on it.
    add_segments(out.isocurves, x.isocurves(1), t);
    add_segments(out.edges, x.edges(0.5f), t);
  }

  void revolved_area_solid(const EntityRef& e, const Transform& t) {
    auto p = profile_of(e, "IfcRevolvedAreaSolid has no SweptArea");
    if (!p) return;
    Transform frame = position_of(model, e);
    // Without a readable Axis the profile turns about the Z axis through the origin of the solid's
    // own frame.
    Vec3 axis_point{0, 0, 0}, axis{0, 0, 1};
    if (auto a = access::ref_of(e, "Axis"))
      if (auto ae = model.entity(*a)) {
        if (auto l = access::ref_of(*ae, "Location"))
          if (auto q = placement::point(model, *l)) axis_point = *q;
        if (auto d = placement::direction(model, *ae, "Axis")) axis = *d;
      }
    // The file's angle becomes radians here. In a file that measures in degrees, 90 times about
    // 0.0174533 gives about 1.5708. A missing Angle becomes 0 and is refused below.
    double angle = e.attr_f64("Angle").value_or(0.0) * settings.angle_scale;
    if (!std::isfinite(angle) || std::fabs(angle) < 1e-12) return report(e, todo_note("IFCREVOLVEDAREASOLID"));
    // More than a whole turn sweeps the same solid again.
    if (std::fabs(angle) > two_pi) angle = angle > 0 ? two_pi : -two_pi;
    // The number of steps is the angle's share of a full turn, rounded up so that no step is
    // coarser than circle_segments allows: 100 degrees at 32 segments is 8.9, so 9 steps. At least
    // one step is made, and a setting below 3 counts as 3.
    auto steps = static_cast<std::uint64_t>(
        std::max(1.0, std::ceil(std::fabs(angle) / two_pi * std::max<std::uint32_t>(settings.circle_segments, 3))));
    std::vector<std::vector<Vec3>> holes;
    for (const auto& h : p->holes) holes.push_back(h.points);
    auto m = sweep::revolve(p->outer.points, holes, axis_point, axis, angle, steps);
    if (!m) return report(e, todo_note("IFCREVOLVEDAREASOLID"));
    m->transform(t.compose(frame));
    // Only triangles are made here. IFCREVOLVEDAREASOLID is one of the checked names in
    // convert_item, so the growth of the mesh ends the exactness of the product.
    out.mesh.append(*m);
  }

  void swept_disk_solid(const EntityRef& e, const Transform& t) {
    auto dir_id = access::ref_of(e, "Directrix");
    if (!dir_id) return report(e, "swept area solid has no Directrix");
    auto r = e.attr_f64("Radius");
    // The test refuses a missing, zero, negative, NaN or infinite radius before any ring is built
    // from it.
    if (!r || !(*r > 0) || !std::isfinite(*r)) return report(e, todo_note("IFCSWEPTDISKSOLID"));
    auto pts = curve::points_at(model, *dir_id, settings, 0);
    if (!pts) {
      auto de = model.entity(*dir_id);
      out.unsupported.push_back({de ? std::string(de->type_name()) : std::string(), pts.error(), de ? *dir_id : e.id()});
      return;
    }
    const bool trimmed = e.attr_f64("StartParam") || e.attr_f64("EndParam");
    if (trimmed) report(e, "IfcSweptDiskSolid: StartParam and EndParam are not applied");
    auto circle = [&](double radius, bool reverse) {
      std::uint32_t n = std::max<std::uint32_t>(settings.circle_segments, 3);
      std::vector<Vec3> ring;
      for (std::uint32_t i = 0; i < n; ++i) {
        // The angle stops one step short of the full turn, so the first point is not repeated:
        // with n = 32 the last one lies at 348.75 degrees.
        double a = two_pi * i / n;
        ring.push_back({radius * std::cos(a), radius * std::sin(a), 0});
      }
      if (reverse) std::reverse(ring.begin(), ring.end());
      return ring;
    };
    std::vector<std::vector<Vec3>> holes;
    // The inner ring is reversed so that it runs against the outer one. An inner radius that is
    // not strictly between 0 and the outer radius is ignored and the disk is swept solid.
    if (auto inner = e.attr_f64("InnerRadius"); inner && *inner > 0 && *inner < *r) holes.push_back(circle(*inner, true));
    // The normal of the directrix, when it bounds an area, orients the section. A straight
    // directrix bounds none, so +Z is used.
    Vec3 reference = sweep::newell(*pts).normalized_or(Vec3{0, 0, 1});
    auto m = sweep::along(circle(*r, false), holes, *pts, reference);
    if (!m) return report(e, "swept area solid has no sweep to make: a directrix of one point, or one that doubles back");
    m->transform(t);
    out.mesh.append(*m);
    if (!solids) return;
    // The exact body is the same sweep of the exact circles. Parameters that cut the sweep short
    // are not applied (the mesh shows the whole sweep, with the note above): the product then
    // stays meshed rather than hand out an exact body the file does not describe.
    if (trimmed) {
      solids.reset();
      return;
    }
    auto exact_circle = [](double radius) {
      return orvalinth::bezier::arc_to_beziers({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, radius, radius, 0, two_pi);
    };
    std::vector<std::vector<orvalinth::bezier::RationalBezier>> exact_holes;
    // Whether there is a hole was decided when `holes` was filled, so mesh and exact body agree on
    // it. A filled `holes` also proves that InnerRadius is present, which makes the dereference
    // valid.
    if (!holes.empty()) exact_holes.push_back(exact_circle(*e.attr_f64("InnerRadius")));
    keep_sweep(sweep::faces(exact_circle(*r), std::move(exact_holes), *pts, reference, t));
  }

  // The exact faces of a sweep as one solid while the product stays exact; without faces the
  // product loses its exact solids.
  void keep_sweep(std::optional<std::vector<sweep::SweptFace>> swept) {
    // Call this only while `solids` is present, since the last line dereferences it without a
    // test. Both callers return earlier when it is absent.
    if (!swept) {
      solids.reset();
      return;
    }
    std::vector<PendingFace> faces;
    faces.reserve(swept->size());
    for (auto& sf : *swept) {
      PendingFace f;
      for (std::size_t i = 0; i < sf.loops.size(); ++i) {
        Edge run;
        run.points = std::move(sf.loops[i]);
        // A trim run has to come back to its start, while the sweep's loops leave the closing
        // point out, so the first point is repeated.
        if (!run.points.empty()) run.points.push_back(run.points.front());
        // The first loop of a swept face is its outer boundary and the others are holes.
        f.loops.emplace_back(std::vector<Edge>{std::move(run)}, i > 0);
      }
      f.surface = std::move(sf.surface);
      // sweep::faces was given the transform into product coordinates, so the same surface serves
      // as the exact one and the finished shell needs no further move.
      f.exact = f.surface;
      f.reversed = sf.reversed;
      faces.push_back(std::move(f));
    }
    solids->push_back(Pending::of(trimmed_shell(faces).first));
  }

  // Swept straight into one mesh (side quads between the mitre planes of the joints, capped ends)
  // from the profile's sampled rings, instead of as pending faces on extrusion surfaces for the
  // trimmed-shell mesher: the faces would tessellate to the same polygonal solid. While the
  // product stays exact, the same sweep's exact faces (flat, or on the extrusions of the profile's
  // curved pieces, between the same mitre planes) make one exact solid of their own.
  void swept_area_solid(const EntityRef& e, const Transform& t) {
    auto p = profile_of(e, "swept area solid has no SweptArea");
    if (!p) return;
    auto dir_id = access::ref_of(e, "Directrix");
    if (!dir_id) return report(e, "swept area solid has no Directrix");
    auto pts = curve::points_at(model, *dir_id, settings, 0);
    if (!pts) {
      auto de = model.entity(*dir_id);
      out.unsupported.push_back({de ? std::string(de->type_name()) : std::string(), pts.error(), de ? *dir_id : e.id()});
      return;
    }
    // The reference is looked for in a fixed order: FixedReference, then the normal of a
    // ReferenceSurface that is a plane, then the directrix's own normal, and at last +Z.
    std::optional<Vec3> reference = placement::direction(model, e, "FixedReference");
    if (!reference)
      if (auto s = access::ref_of(e, "ReferenceSurface"))
        if (auto se = model.entity(*s); se && se->type_name() == "IFCPLANE") reference = position_of(model, *se).z;
    if (!reference) reference = sweep::newell(*pts).normalized_or(Vec3{0, 0, 1});
    std::vector<std::vector<Vec3>> holes;
    for (const auto& h : p->holes) holes.push_back(h.points);
    auto m = sweep::along(p->outer.points, holes, *pts, *reference);
    if (!m) return report(e, "swept area solid has no sweep to make: a directrix of one point, or one that doubles back");
    // Profile and directrix are both read in the solid's own frame, so the Position is applied to
    // the finished sweep, and t after it. The exact faces are given the same `whole` and so
    // coincide with the mesh.
    const Transform whole = t.compose(position_of(model, e));
    m->transform(whole);
    out.mesh.append(*m);
    if (!solids) return;
    auto [outer_rings, hole_rings] = profile_beziers(*p);
    keep_sweep(sweep::faces(std::move(outer_rings), std::move(hole_rings), *pts, *reference, whole));
  }

  // ---- CSG ------------------------------------------------------------------------------------

  void primitive(const EntityRef& e, const Transform& t) {
    namespace prim = orvalinth_csg::primitive;
    // Every primitive is built in an untouched local frame and then moved as a mesh. As with
    // revolved solids, only triangles result, so convert_item ends the exactness of the product.
    Transform frame = t.compose(position_of(model, e));
    prim::Frame local;
    std::string_view name = e.type_name();
    Mesh m;
    if (name == "IFCBLOCK") {
      auto x = e.attr_f64("XLength"), y = e.attr_f64("YLength"), z = e.attr_f64("ZLength");
      if (!x || !y || !z) return report(e, "IfcBlock is missing a dimension");
      m = prim::block(local, *x, *y, *z);
    } else if (name == "IFCSPHERE") {
      auto r = e.attr_f64("Radius");
      if (!r) return report(e, "IfcSphere has no Radius");
      // The round primitives use a fixed 48 and do not follow settings.circle_segments.
      m = prim::sphere({0, 0, 0}, 48, *r);
    } else if (name == "IFCRIGHTCIRCULARCONE") {
      auto h = e.attr_f64("Height"), r = e.attr_f64("BottomRadius");
      if (!h || !r) return report(e, "IfcRightCircularCone is missing a dimension");
      m = prim::frustum(local, 48, *h, *r, 0);
    } else if (name == "IFCRIGHTCIRCULARCYLINDER") {
      auto h = e.attr_f64("Height"), r = e.attr_f64("Radius");
      if (!h || !r) return report(e, "IfcRightCircularCylinder is missing a dimension");
      m = prim::cylinder(local, 48, *h, *r);
    } else {
      auto x = e.attr_f64("XLength"), y = e.attr_f64("YLength"), h = e.attr_f64("Height");
      if (!x || !y || !h) return report(e, "IfcRectangularPyramid is missing a dimension");
      // The base has one corner at the origin and the apex stands above its centre: lengths 4 and
      // 2 with height 3 put the apex at (2, 1, 3). The base is listed as 0, 3, 2, 1 so that it
      // faces down, and the sides run the other way round so that they face outward.
      std::vector<Vec3> pts{{0, 0, 0}, {*x, 0, 0}, {*x, *y, 0}, {0, *y, 0}, {*x / 2, *y / 2, *h}};
      m = prim::polyhedron(pts, {{0, 3, 2, 1}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}, true);
    }
    m.transform(frame);
    out.mesh.append(m);
  }

  // The result of operand(), in product coordinates, since operands are converted with the
  // transform of the boolean they belong to.
  struct Operand {
    Mesh mesh;
    std::optional<std::vector<Pending>> solids;  // present and not empty, or nothing
  };

  // One boolean operand converted on its own: its polygons tessellated with its mesh after them,
  // and its exact solids while the product is still exact.
  Operand operand(EntityId id, const Transform& t) {
    ProductGeometry child;
    // The child starts with empty queues, so the operand's faces form batches of their own. The
    // path and both counters are the parent's, and operand_depth grows by one so that
    // boolean_result can refuse very deep chains.
    Ctx c{model, settings, child, face, item, depth, operand_depth + 1, path, conversions, capped};
    // When the parent is no longer exact, the operand need not gather solids that nobody would
    // use.
    if (!solids) c.solids.reset();
    c.convert_item(id, t);
    // Curved faces may still be waiting in the child's queue; without this call they would be
    // missing from the operand's mesh and solids.
    c.flush_curved();
    // The notes, the mesh and the solids are all that reaches the parent. The child's generator
    // kinds, isocurves and edges are dropped, so the parent shows no edges of the uncut operand.
    out.unsupported.insert(out.unsupported.end(), child.unsupported.begin(), child.unsupported.end());
    Operand r{child.plain_mesh(), std::nullopt};
    if (c.solids && !c.solids->empty()) r.solids = std::move(c.solids);
    return r;
  }

  void boolean_result(const EntityRef& e, const Transform& t) {
    // A missing Operator counts as DIFFERENCE, and the case of the name does not matter.
    std::string op = orvalinth::to_upper_ascii(access::text_of(e, "Operator").value_or("DIFFERENCE"));
    auto first = access::ref_of(e, "FirstOperand");
    auto second = access::ref_of(e, "SecondOperand");
    if (!first || !second) return report(e, "IfcBooleanResult is missing an operand");
    auto se = model.entity(*second);
    if (!se) return report(e, "IfcBooleanResult SecondOperand is dangling");
    if (operand_depth >= max_operand_depth) return report(e, operands_too_deep);
    std::string_view sn = se->type_name();
    // The type of the second operand is examined before anything is converted. A half space is
    // unbounded and would only earn a note from convert_item, so it takes its own route as a
    // cutting plane.
    bool half = sn == "IFCHALFSPACESOLID" || sn == "IFCBOXEDHALFSPACE" || sn == "IFCPOLYGONALBOUNDEDHALFSPACE";
    if (half) {
      if (op != "DIFFERENCE") return report(e, "a half space as anything but a subtraction is not supported");
      return half_space_difference(e, *first, *se, t);
    }
    // The codes are those that Pending and mesh_boolean use; 255 marks a name that is none of the
    // three.
    std::uint8_t code = op == "UNION" ? 0 : op == "INTERSECTION" ? 1 : op == "DIFFERENCE" ? 2 : 255;
    if (code == 255) return report(e, "IfcBooleanResult Operator is none of UNION, INTERSECTION or DIFFERENCE");
    Operand a = operand(*first, t);
    Operand b = operand(*second, t);
    // With nothing on the first side, a union is the second operand, while an intersection or
    // difference is empty. An empty mesh can also come from an operand that failed to convert, and
    // no exact result is claimed in either case.
    if (a.mesh.indices.empty()) {
      if (code == 0) out.mesh.append(b.mesh);
      solids.reset();
      return;
    }
    // With nothing on the second side, a union or difference is the first operand and an
    // intersection is empty.
    if (b.mesh.indices.empty()) {
      if (code != 1) out.mesh.append(a.mesh);
      solids.reset();
      return;
    }
    out.mesh.append(mesh_boolean(a.mesh, b.mesh, code));
    if (!solids) return;
    // The exact boolean is only recorded and is evaluated later by resolve_all. When either side
    // has no solids, the product as a whole loses its exactness, because a list without this item
    // would describe a different shape.
    if (a.solids && b.solids) solids->push_back(Pending::boolean(std::move(*a.solids), std::move(*b.solids), code));
    else solids.reset();
  }

  void half_space_difference(const EntityRef& e, EntityId first, const EntityRef& half, const Transform& t) {
    auto base = access::ref_of(half, "BaseSurface");
    auto be = base ? model.entity(*base) : std::nullopt;
    auto pos = be ? access::ref_of(*be, "Position") : std::nullopt;
    if (!pos) return report(e, "half space has no usable base plane");
    Transform plane = t.compose(placement::axis_placement(model, *pos));
    Vec3 o = plane.origin;
    // n points into the half space, towards the material that is removed. With a base plane at z =
    // 2 facing up and AgreementFlag .T., n is (0, 0, -1) and what lies below z = 2 goes. An absent
    // flag counts as .T.
    Vec3 n = access::is_false(half, "AgreementFlag") ? plane.z : -plane.z;
    // The operand is converted even if the plane then misses it, because the tools below are sized
    // to its box.
    Operand op = operand(first, t);
    Mesh& a = op.mesh;
    if (a.indices.empty()) {
      solids.reset();
      return;
    }
    a.weld_positions(1e-9);
    if (solids) {
      // This takes op.solids only; `a` refers to op.mesh and stays valid for the mesh cut below.
      auto r = exact_half_space_difference(std::move(op.solids), o, n, half, t);
      if (r) solids->push_back(std::move(*r));
      else solids.reset();
    }
    if (half.type_name() == "IFCPOLYGONALBOUNDEDHALFSPACE") {
      auto tool = bounded_half_space_solid(half, t, a.positions, o, n);
      if (!tool) {
        out.unsupported.push_back(
            {std::string(half.type_name()),
             "clipped by the base plane only: IfcPolygonalBoundedHalfSpace's lateral polygon boundary could not be read, "
             "which over-clips when the polygon does not extend past the element",
             half.id()});
      } else if (tool->indices.empty()) {
        // The boundary was read, but its prism has no part in the half space, so there is nothing
        // to subtract and the element stays whole.
        out.mesh.append(a);
        return;
      } else {
        out.mesh.append(mesh_boolean(a, *tool, 2));
        return;
      }
    }
    // Reached by plain and boxed half spaces, and by a polygonal one whose boundary could not be
    // read. Here the base plane alone cuts, without any limit at the sides.
    out.mesh.append(orvalinth_brep::clip::clip_by_plane(a, o, n, true));
  }

  // The prism of a polygonal bounded half space's boundary spanning the box [lo, hi] along the
  // boundary's axis, with the box margin at both ends; nothing when the boundary cannot be read.
  std::optional<orvalinth_extrusion::Extrusion> bounded_half_space_prism(const EntityRef& half, const Transform& t,
                                                                        const Vec3& lo, const Vec3& hi) {
    auto boundary = access::ref_of(half, "PolygonalBoundary");
    if (!boundary) return std::nullopt;
    auto pts = curve::points_at(model, *boundary, settings, 0);
    if (!pts) return std::nullopt;
    while (pts->size() > 2 && (pts->back() - pts->front()).length_squared() <= 1e-20) pts->pop_back();
    // Repeated closing points have just been removed, so fewer than three points here means that
    // the boundary encloses nothing.
    if (pts->size() < 3) return std::nullopt;
    auto pos = access::ref_of(half, "Position");
    if (!pos) return std::nullopt;
    // This is the half space's own Position, which places the boundary polygon. It is independent
    // of the base plane and may be tilted against it.
    Transform frame = t.compose(placement::axis_placement(model, *pos));
    std::vector<orvalinth::math::Vec2> ring;
    for (const auto& q : *pts) ring.push_back({q.x, q.y});
    double margin = box_margin(lo, hi);
    double low = std::numeric_limits<double>::infinity(), high = -low;
    // The bits of c choose the corner: c = 5 has bits 1 and 4 set and gives (hi.x, lo.y, hi.z).
    // Projecting all eight corners finds the extent of the box along an axis in any direction.
    for (int c = 0; c < 8; ++c) {
      Vec3 corner{c & 1 ? hi.x : lo.x, c & 2 ? hi.y : lo.y, c & 4 ? hi.z : lo.z};
      double d = (corner - frame.origin).dot(frame.z);
      low = std::min(low, d);
      high = std::max(high, d);
    }
    orvalinth_extrusion::Extrusion x;
    x.outer = orvalinth_extrusion::polygon(ring);
    x.x_axis = frame.x;
    x.y_axis = frame.y;
    x.z_axis = frame.z;
    // The prism starts one margin below the lowest corner and ends one margin above the highest.
    // For a box from z = 0 to 3 whose longest side is 3, seen from a frame at the origin, the
    // margin is 0.03, so the prism starts at -0.03 and is 3.06 long.
    x.origin = frame.origin + frame.z * (low - margin);
    x.extrusion_vector = frame.z * (high - low + 2 * margin);
    return x;
  }

  // One hundredth of the longest side, and at least 0.01: a box of 200 x 50 x 10 gives 2, a cube
  // of 0.5 gives 0.01. The margin keeps the end faces of a tool from coinciding with faces of the
  // solid.
  static double box_margin(const Vec3& lo, const Vec3& hi) {
    Vec3 side = hi - lo;
    return 0.01 * std::max({side.x, side.y, side.z, 1.0});
  }

  // The exact side of a half-space difference: the solids less a box-shaped tool in the half
  // space, sized to the solids (for a polygonal bounded half space, the tool in common with the
  // boundary's prism).
  std::optional<Pending> exact_half_space_difference(std::optional<std::vector<Pending>> operand_solids, const Vec3& o,
                                                     const Vec3& n, const EntityRef& half, const Transform& t) {
    if (!operand_solids || operand_solids->empty()) return std::nullopt;
    const double inf = std::numeric_limits<double>::infinity();
    // The box starts inside out so that the first point sets both ends. If no solid supplies a
    // point, lo.x stays above hi.x and the test below gives up.
    Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    for (const auto& p : *operand_solids) p.bounds(lo, hi);
    if (!(lo.x <= hi.x)) return std::nullopt;
    // A difference with no tools, for cases where the plane removes nothing. It moves the solids
    // out, so it must be the last use of operand_solids.
    auto untouched = [&] { return Pending::boolean(std::move(*operand_solids), {}, 2); };
    double len = n.length();
    if (!(len >= 1e-30)) return untouched();
    Vec3 z = n * (1.0 / len);
    Vec3 helper = std::fabs(z.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    Vec3 x = (helper - z * helper.dot(z)).normalized_or(Vec3{1, 0, 0});
    Vec3 y = z.cross(x);
    // `reach` is how far the box extends into the half space, and s is the half width needed
    // around o to cover every corner. For a box from 0 to 10 on each axis, o = (5, 5, 4) and n =
    // (0, 0, -1), reach is 4 and s is 5.
    double reach = -inf, s = 0;
    for (int c = 0; c < 8; ++c) {
      Vec3 corner{c & 1 ? hi.x : lo.x, c & 2 ? hi.y : lo.y, c & 4 ? hi.z : lo.z};
      Vec3 d = corner - o;
      reach = std::max(reach, d.dot(z));
      s = std::max({s, std::fabs(d.dot(x)), std::fabs(d.dot(y))});
    }
    // No corner lies on the removed side, so the solids stay whole and no tool is built.
    if (!(reach > 0)) return untouched();
    // The margin widens the tool and lengthens it, so that only its base face can cut the solids.
    // In the example above it is 0.1, giving a square of half width 5.1 and a depth of 4.1.
    double m = box_margin(lo, hi);
    s += m;
    orvalinth_extrusion::Extrusion square;
    square.outer = orvalinth_extrusion::polygon(std::vector<orvalinth::math::Vec2>{{-s, -s}, {s, -s}, {s, s}, {-s, s}});
    square.x_axis = x;
    square.y_axis = y;
    square.z_axis = z;
    square.origin = o;
    square.extrusion_vector = z * (reach + m);
    auto tool = square.to_brep(0.5f);
    if (!tool) return untouched();
    std::vector<Pending> tools;
    if (half.type_name() == "IFCPOLYGONALBOUNDEDHALFSPACE") {
      auto prism = bounded_half_space_prism(half, t, lo, hi);
      auto prism_body = prism ? prism->to_brep(0.5f) : std::nullopt;
      // Cutting with the unbounded tool would remove too much, so nothing is returned and the
      // caller drops the exact solids.
      if (!prism_body) return std::nullopt;
      std::vector<Pending> a, b;
      a.push_back(Pending::of(std::move(*prism_body)));
      b.push_back(Pending::of(std::move(*tool)));
      // The tool is itself a boolean: the prism of the boundary in common with the box in the half
      // space. Subtracting this nested result limits the cut to the polygon.
      tools.push_back(Pending::boolean(std::move(a), std::move(b), 1));
    } else {
      tools.push_back(Pending::of(std::move(*tool)));
    }
    return Pending::boolean(std::move(*operand_solids), std::move(tools), 2);
  }

  std::optional<Mesh> bounded_half_space_solid(const EntityRef& half, const Transform& t, const std::vector<Vec3>& points,
                                               const Vec3& o, const Vec3& n) {
    if (points.empty()) return std::nullopt;
    // The box is taken from the operand's mesh, already in product coordinates, so the prism is
    // long enough for the element it will cut.
    orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(points.front());
    for (const auto& q : points) box.add(q);
    auto x = bounded_half_space_prism(half, t, box.min, box.max);
    if (!x) return std::nullopt;
    Mesh prism = x->mesh_curved(0.5f);
    // The plane is turned round compared with the direct cut in half_space_difference: here the
    // part inside the half space is kept, since that part is what will be subtracted.
    return orvalinth_brep::clip::clip_by_plane(prism, o, -n, true);
  }

  // ---- faces ----------------------------------------------------------------------------------

  void shell(EntityId id, const Transform& t) {
    auto e = model.entity(id);
    if (!e) return;
    for (EntityId f : access::ref_list(*e, "CfsFaces")) convert_face(f, t);
  }

  // Gives the points of one edge in the direction in which the loop uses it. A readable curve is
  // cut to the piece between the edge's vertices; without one the edge is the straight line
  // between them. A dangling edge gives neither points nor key, and the caller then adds no run.
  Edge edge_points(EntityId edge_id, bool reversed) {
    Edge out_edge;
    auto edge = model.entity(edge_id);
    if (!edge) return out_edge;
    out_edge.key = edge_id;
    std::vector<Vec3> vertices;
    // Only vertices that resolve are kept, so a size of 2 below means that both ends are known and
    // are in start, end order.
    for (const char* end : {"EdgeStart", "EdgeEnd"})
      if (auto v = access::ref_of(*edge, end))
        if (auto ve = model.entity(*v))
          if (auto g = access::ref_of(*ve, "VertexGeometry"))
            if (auto p = placement::point(model, *g)) vertices.push_back(*p);
    std::vector<Vec3> result;
    std::optional<std::vector<Vec3>> curve_points;
    if (auto g = access::ref_of(*edge, "EdgeGeometry")) {
      auto pts = curve::points_at(model, *g, settings, 0);
      if (pts && pts->size() >= 2) curve_points = std::move(*pts);
    }
    if (curve_points) {
      auto& c = *curve_points;
      bool same = !access::is_false(*edge, "SameSense");
      if (vertices.size() == 2) {
        // The repeated last point is removed so that the samples can be walked as a ring and
        // `nearest` does not find the same place twice.
        bool closed = c.size() > 2 && (c.back() - c.front()).length() <= 1e-9;
        if (closed) c.pop_back();
        auto nearest = [&](const Vec3& v) {
          std::size_t best = 0;
          double bd = std::numeric_limits<double>::infinity();
          for (std::size_t i = 0; i < c.size(); ++i) {
            double d = (c[i] - v).length_squared();
            if (d < bd) {
              bd = d;
              best = i;
            }
          }
          return best;
        };
        std::size_t s = nearest(vertices[0]), f = nearest(vertices[1]);
        bool equal_vertices = (vertices[0] - vertices[1]).length_squared() <= 1e-20;
        if (s == f) {
          // Both vertices nearest one sample: the whole curve only when the edge is closed;
          // an arc shorter than one step is the straight piece between its vertices.
          if (equal_vertices) {
            result = c;
            if (closed) result.push_back(c.front());
          } else {
            result = vertices;
          }
        } else if (closed) {
          const std::size_t m = c.size();
          // On a closed curve two arcs join the vertices, and SameSense decides which one is
          // meant. With 8 samples, s = 6 and f = 2, the walk is 6, 7, 0, 1, 2 in the same sense
          // and 6, 5, 4, 3, 2 against it.
          for (std::size_t i = s;; i = same ? (i + 1) % m : (i + m - 1) % m) {
            result.push_back(c[i]);
            if (i == f || result.size() > m) break;
          }
        } else {
          // An open curve has only one piece between the vertices, so their order alone gives the
          // direction: s = 5 and f = 2 copies samples 2 to 5 and reverses them.
          std::size_t lo = std::min(s, f), hi = std::max(s, f);
          result.assign(c.begin() + static_cast<std::ptrdiff_t>(lo), c.begin() + static_cast<std::ptrdiff_t>(hi) + 1);
          if (f < s) std::reverse(result.begin(), result.end());
        }
        // Every run ends at its own vertex points, so neighbouring edges meet exactly.
        if (result.size() >= 2) {
          result.front() = vertices[0];
          result.back() = vertices[1];
        }
      } else {
        // With a vertex missing there is nothing to cut by, so the whole curve is used and
        // SameSense gives its direction.
        result = c;
        if (!same) std::reverse(result.begin(), result.end());
      }
    } else {
      result = vertices;
    }
    // The loop's own direction comes last, after the edge has been laid out from its start vertex
    // to its end vertex.
    if (reversed) std::reverse(result.begin(), result.end());
    out_edge.points = std::move(result);
    return out_edge;
  }

  // One boundary of a face in two forms: `ring` is the polygon without a repeated closing point,
  // and `runs` are the same points split by edge, each run including both its ends.
  struct Loop {
    std::vector<Vec3> ring;
    std::vector<Edge> runs;
    bool outer = false;
  };

  // Polygons are keyed by `face` when they are pushed, so it is set around the conversion and then
  // put back.
  void convert_face(EntityId id, const Transform& t) {
    auto saved = face;
    face = id;
    convert_face_inner(id, t);
    face = saved;
  }

  // Reads the bounds into loops, picks the outer one, and then takes one of two routes. A face
  // whose surface can be read waits in `curved` until flush_curved; the others are pushed as flat
  // polygons at once, and also kept for the exact solid while that is possible.
  void convert_face_inner(EntityId id, const Transform& t) {
    auto e = model.entity(id);
    if (!e) return;
    std::vector<Loop> loops;
    for (EntityId bound_id : access::ref_list(*e, "Bounds")) {
      auto bound = model.entity(bound_id);
      if (!bound) continue;
      Loop loop;
      loop.outer = orvalinth::eq_ignore_ascii_case(bound->type_name(), "IFCFACEOUTERBOUND");
      auto l = access::ref_of(*bound, "Bound");
      auto le = l ? model.entity(*l) : std::nullopt;
      if (!le) continue;
      std::string_view lt = le->type_name();
      if (lt == "IFCPOLYLOOP") {
        for (EntityId pid : access::ref_list(*le, "Polygon"))
          if (auto p = placement::point(model, pid)) loop.ring.push_back(*p);
        // A poly loop names no edges, so it becomes one closed run without a key.
        Edge run;
        run.points = loop.ring;
        if (!run.points.empty()) run.points.push_back(run.points.front());
        loop.runs.push_back(std::move(run));
      } else if (lt == "IFCEDGELOOP") {
        // The edges with a flag that is true when the edge is walked backwards, which is what
        // edge_points expects.
        std::vector<std::pair<EntityId, bool>> uses;
        if (auto list = le->attr("EdgeList")) {
          std::vector<orvalinth_step::Value> entries;
          if (list->kind() == ValueKind::list) {
            for (const auto& m : model.values(*list->as_span())) entries.push_back(m);
          } else {
            entries.push_back(*list);
          }
          for (const auto& m : entries) {
            auto r = m.as_ref();
            if (!r) continue;
            auto oe = model.entity(*r);
            if (!oe) continue;
            if (orvalinth::eq_ignore_ascii_case(oe->type_name(), "IFCORIENTEDEDGE")) {
              if (auto ee = access::ref_of(*oe, "EdgeElement"))
                uses.emplace_back(*ee, access::is_false(*oe, "Orientation"));
            } else {
              uses.emplace_back(*r, false);
            }
          }
        }
        for (const auto& [edge, rev] : uses) {
          Edge ed = edge_points(edge, rev);
          // Neighbouring edges share a vertex, so a point within 1e-10 of the one before it is
          // left out of the ring. The runs keep both ends.
          for (const auto& p : ed.points)
            if (loop.ring.empty() || (loop.ring.back() - p).length_squared() > 1e-20) loop.ring.push_back(p);
          if (ed.points.size() >= 2) loop.runs.push_back(std::move(ed));
        }
        if (loop.ring.size() > 2 && (loop.ring.back() - loop.ring.front()).length() <= 1e-9) loop.ring.pop_back();
      } else {
        report(*le, todo_note(lt));
        continue;
      }
      // Fewer than three corners enclose no area, so the bound is passed over and the rest of the
      // face is still converted.
      if (loop.ring.size() < 3) continue;
      if (access::is_false(*bound, "Orientation")) {
        std::reverse(loop.ring.begin(), loop.ring.end());
        // Both the order of the runs and the points within each are reversed, so the runs still
        // join end to end: AB, BC, CA becomes AC, CB, BA. Reversing only one of them would break
        // the chain.
        std::reverse(loop.runs.begin(), loop.runs.end());
        for (auto& r : loop.runs) std::reverse(r.points.begin(), r.points.end());
      }
      loops.push_back(std::move(loop));
    }
    if (loops.empty()) return;
    // loops.size() stands for "not found yet". The first bound marked as outer wins.
    std::size_t outer = loops.size();
    for (std::size_t i = 0; i < loops.size(); ++i)
      if (loops[i].outer) {
        outer = i;
        break;
      }
    if (outer == loops.size()) {
      double best = -1;
      for (std::size_t i = 0; i < loops.size(); ++i) {
        // Without a marked bound the one with the greatest area is taken, since the length of the
        // Newell vector grows with the area. Starting at -1 lets a loop without area be chosen
        // too, and among equal loops the last wins.
        double len = sweep::newell(loops[i].ring).length();
        if (len >= best) {
          best = len;
          outer = i;
        }
      }
    }
    auto polygon_of = [&] {
      PlanarFace polygon;
      polygon.outer.points = loops[outer].ring;
      for (std::size_t i = 0; i < loops.size(); ++i)
        if (i != outer) polygon.holes.push_back({loops[i].ring});
      return polygon;
    };
    // Stays true when the face names no surface, as with a plain IfcFace, so the polygon itself
    // defines the plane.
    bool planar = true;
    if (auto s = access::ref_of(*e, "FaceSurface"))
      if (auto se = model.entity(*s)) {
        bool plane = orvalinth::eq_ignore_ascii_case(se->type_name(), "IFCPLANE");
        planar = plane;
        // The surface is read here in item coordinates, for meshing, and once more with t below,
        // for the exact solid. Edge runs are needed as well, since they become the trims of the
        // face.
        auto surface = surface::surface_of_at(model, *s, Transform::identity(), settings.angle_scale);
        bool runs = std::any_of(loops.begin(), loops.end(), [](const Loop& l) { return !l.runs.empty(); });
        if (surface && runs) {
          // The faces of one batch share one transform; a face under another one (a second
          // mapped item) closes the batch first.
          if (!curved.empty() && !(t == batch_transform)) flush_curved();
          if (curved.empty()) batch_transform = t;
          PendingFace f;
          // A filled `planar` is what lets flush_curved turn a batch of nothing but planes back
          // into polygons.
          if (plane) f.planar = polygon_of();
          f.loops.emplace_back(std::move(loops[outer].runs), false);
          for (std::size_t i = 0; i < loops.size(); ++i)
            if (i != outer) f.loops.emplace_back(std::move(loops[i].runs), true);
          f.surface = std::move(*surface);
          f.exact = surface::surface_of_at(model, *s, t, settings.angle_scale);
          f.reversed = access::is_false(*e, "SameSense");
          curved.push_back(std::move(f));
          // Nothing has been added to `out` yet; the face appears when its batch is flushed.
          return;
        }
        // An unreadable plane gets no note, because the polygon drawn for it is flat anyway.
        if (!surface && !plane) {
          if (orvalinth::eq_ignore_ascii_case(se->type_name(), "IFCTOROIDALSURFACE"))
            report(*e, "surface not read, so the face is drawn flat: IfcToroidalSurface is              defined in IFC4 "
                       "ADD2 and later, so a file using it needs IFC4_ADD2_TC1,              IFC4X1 or newer registered "
                       "-- an earlier IFC4 or IFC2X3 will not do");
          else
            report(*e, "surface not read, so the face is drawn flat rather than on the              surface: either "
                       "the entity is not implemented or the bound schema              does not define it");
        }
      }
    if (solids) {
      if (planar) {
        std::vector<std::pair<std::vector<Edge>, bool>> runs;
        runs.emplace_back(loops[outer].runs, false);
        for (std::size_t i = 0; i < loops.size(); ++i)
          if (i != outer) runs.emplace_back(loops[i].runs, true);
        // Together with push_face below this adds one flat and one polygon, the balance that
        // convert_item checks.
        keep_flat(loops[outer].ring, std::move(runs), t);
      } else {
        // A face on an unread or curved surface drawn flat cannot be kept exact.
        solids.reset();
      }
    }
    push_face(polygon_of(), t);
  }

  // The polygons, face_keys and face_items run in parallel, entry by entry. All polygons of a
  // context are added here, which keeps the three the same length.
  void push_face(PlanarFace polygon, const Transform& t) {
    if (!is_identity(t)) polygon = polygon.transformed(t);
    out.faces.push(std::move(polygon));
    out.face_keys.push_back(face);
    out.face_items.push_back(item);
  }

  // The points of a face set, and the file's point numbers mapped through PnIndex when it has one.
  struct Indexed {
    std::vector<Vec3> points;
    std::vector<std::uint64_t> pn;  // PnIndex, one-based; empty when absent
    std::optional<Vec3> at(double index) const {
      // The range is tested before the cast, since converting a double that does not fit the
      // integer type is undefined. NaN fails the first comparison.
      if (!(index >= 1) || !(index < 1.8e19)) return std::nullopt;
      auto i = static_cast<std::uint64_t>(index);
      if (!pn.empty()) {
        if (i > pn.size()) return std::nullopt;
        // With PnIndex = (4, 2), index 1 gives 4 and so the fourth point, points[3].
        i = pn[i - 1];
        // indexed_points stores 0 for an unusable PnIndex entry, so that the later entries keep
        // their positions; such an entry gives no point.
        if (i == 0) return std::nullopt;
      }
      if (i > points.size()) return std::nullopt;
      return points[i - 1];
    }
  };

  std::optional<Indexed> indexed_points(const EntityRef& e) {
    auto c = access::ref_of(e, "Coordinates");
    if (!c) return std::nullopt;
    auto pts = curve::point_list(model, *c);
    if (!pts) return std::nullopt;
    Indexed out_points;
    out_points.points = std::move(*pts);
    // PnIndex renumbers the points the face indices name: honoured, or the faces would pick the
    // wrong corners.
    for (double v : access::f64_list(e, "PnIndex")) out_points.pn.push_back(v >= 1 && v < 1.8e19 ? static_cast<std::uint64_t>(v) : 0);
    return out_points;
  }

  void triangulated_face_set(const EntityRef& e, const Transform& t) {
    auto pts = indexed_points(e);
    if (!pts) return report(e, "IfcTriangulatedFaceSet has unreadable Coordinates");
    auto ci = e.attr("CoordIndex");
    if (!ci || ci->kind() != ValueKind::list) return report(e, "IfcTriangulatedFaceSet has no CoordIndex");
    Mesh m;
    for (const auto& tri : model.values(*ci->as_span())) {
      std::vector<double> numbers;
      // Negative numbers and NaN become 0 instead of being left out, so the other indices keep
      // their places and at() refuses the bad one.
      for (const auto& v : access::list_members(model, tri))
        if (auto n = v.as_number()) numbers.push_back(std::isnan(*n) || *n < 0 ? 0 : *n);
      if (numbers.size() < 3) continue;
      auto a = pts->at(numbers[0]), b = pts->at(numbers[1]), c = pts->at(numbers[2]);
      // A triangle with a bad corner is skipped by itself; the rest of the set is kept.
      if (!a || !b || !c) continue;
      // Each triangle gets three vertices of its own with its face normal, so neighbours share
      // none. A triangle without area is given +Z as its normal.
      Vec3 n = (*b - *a).cross(*c - *a).normalized_or(Vec3{0, 0, 1});
      std::uint32_t i0 = m.push_vertex(*a, n, 0, 0);
      std::uint32_t i1 = m.push_vertex(*b, n, 0, 0);
      std::uint32_t i2 = m.push_vertex(*c, n, 0, 0);
      m.push_triangle(i0, i1, i2);
    }
    m.transform(t);
    out.mesh.append(m);
  }

  void polygonal_face_set(const EntityRef& e, const Transform& t) {
    auto pts = indexed_points(e);
    if (!pts) return report(e, "IfcPolygonalFaceSet has unreadable Coordinates");
    // An index that names no point is left out of the ring, so a ring may come back with fewer
    // corners; the callers drop rings of two or less.
    auto ring_of = [&](const orvalinth_step::Value& list) {
      std::vector<Vec3> ring;
      for (const auto& v : access::list_members(model, list))
        if (auto n = v.as_number())
          if (auto p = pts->at(std::trunc(*n))) ring.push_back(*p);
      return ring;
    };
    for (EntityId fid : access::ref_list(e, "Faces")) {
      auto f = model.entity(fid);
      if (!f) continue;
      auto ci = f->attr("CoordIndex");
      if (!ci || ci->kind() != ValueKind::list) continue;
      auto ring = ring_of(*ci);
      if (ring.size() <= 2) continue;
      PlanarFace polygon;
      polygon.outer.points = std::move(ring);
      if (auto inner = f->attr("InnerCoordIndices"); inner && inner->kind() == ValueKind::list)
        for (const auto& h : model.values(*inner->as_span())) {
          auto hr = ring_of(h);
          // A hole that is too short is left out and the face itself is kept.
          if (hr.size() > 2) polygon.holes.push_back({std::move(hr)});
        }
      // No flat is queued beside the polygon, so convert_item sees the difference grow and ends
      // the exactness of the product.
      push_face(std::move(polygon), t);
    }
  }
};

}  // namespace

Converted convert_product_parametric_at(const StepModel& model,
                                        const std::vector<product::ShapeRepresentation>& representations,
                                        const ConversionSettings& settings, const Transform& transform) {
  Converted result;
  ProductGeometry& out = result.geometry;
  std::vector<EntityId> path;
  std::uint64_t conversions = 0;
  bool capped = false;
  Ctx ctx{model, settings, out, std::nullopt, std::nullopt, 0, 0, &path, &conversions, &capped};
  // An absent `solids` switches off all the exact work from the start, since every step towards it
  // tests `solids` first.
  if (!settings.keep_exact) ctx.solids.reset();
  product::GeometricProduct holder;
  // product::chosen works on a whole product, so the bare list is wrapped in one, which stays
  // alive for the length of the loop.
  holder.representations = representations;
  for (const auto* rep : product::chosen(holder))
    for (EntityId item : rep->items) {
      ctx.item = item;
      ctx.convert_item(item, transform);
    }
  ctx.item.reset();
  // The last batch is still waiting at this point. It has to be flushed before take_brep_edges,
  // which derives the edges from the polygons present.
  ctx.flush_curved();
  out.take_brep_edges();
  if (ctx.solids && !ctx.solids->empty()) result.solids = std::move(ctx.solids);
  return result;
}

ProductGeometry convert_product_with(const StepModel& model, const product::GeometricProduct& product,
                                     const ConversionSettings& settings) {
  Transform t = Transform::identity();
  if (settings.apply_placement && product.placement) t = placement::placement_chain(model, *product.placement);
  if (!(settings.length_scale == 1.0)) {
    Transform scale{{settings.length_scale, 0, 0}, {0, settings.length_scale, 0}, {0, 0, settings.length_scale}, {0, 0, 0}};
    // The scale is applied after the placement, so offsets shrink with the shape: with 0.001, a
    // placement at x = 5000 ends at x = 5.
    t = scale.compose(t);
  }
  // Only the geometry is handed on; any exact solids that were gathered are discarded with the
  // rest of the result.
  return std::move(convert_product_parametric_at(model, product.representations, settings, t).geometry);
}

}  // namespace orvalinth_ifc::geometry
