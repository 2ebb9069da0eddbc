/*
 * Converts a parsed SAT model into a CadDocument with one node for each body and for each wire and
 * lump a body lists. The read first collects and counts the chains, then makes the nodes,
 * converting each distinct wire or lump once. Wire curves are computed during the read, while lump
 * meshes, surfaces and isocurves are left to callbacks that run later. Those callbacks hold the
 * shared lump data and not the model, which is gone when the read returns. Geometry is matched to
 * nodes by position, so every node pushed needs an entry in each of the parallel lists.
 */
#include "orvalinth_acis/reader.hpp"

#include <cmath>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "orvalinth/format.hpp"
#include "orvalinth/hash.hpp"
#include "orvalinth/mesh_geometry.hpp"
#include "orvalinth/nurbs/finite.hpp"
#include "orvalinth_acis/convert.hpp"
#include "orvalinth_acis/model.hpp"
#include "orvalinth_brep/isocurve.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep_gpu/surfaces.hpp"

namespace orvalinth_acis {

namespace {

using orvalinth::BodyHandle;
using orvalinth::Built;
using orvalinth::CadDocument;
using orvalinth::Counted;
using orvalinth::MeshGeometry;
using orvalinth::Node;
using orvalinth::RationalBezier;
using orvalinth::Rgba;
using orvalinth::math::Aabb;
using orvalinth::math::Vec3;
using orvalinth_brep::TrimmedBrep;

// Keeps a tolerance above zero. NaN fails the comparison and so gives 1e-9 as well.
double at_least_tiny(double x) { return x > 1e-9 ? x : 1e-9; }

// A lump's body with the sizes its builders mesh at, shared by every node that lists the lump.
struct LumpBody {
  Counted<const TrimmedBrep> brep;
  double size = 1;
  double tolerance = 0;
  double ceiling = 0;
  // Entry j belongs to face j of the brep. The list stays empty when colours were not asked for.
  std::vector<std::optional<Rgba>> face_colours;
};

// Measures the body by the box around its edge points. Without such points the value is NaN, and
// with all of them in one spot it is 0; either way the brep's own extent is tried next, then 1, so
// the result is finite and positive.
double body_size(const TrimmedBrep& brep) {
  std::optional<Aabb> box;
  for (const auto& line : brep.edge_points)
    for (const Vec3& p : line) {
      if (!box) box = Aabb::of_point(p);
      else box->add(p);
    }
  double h = box ? box->largest_extent() : NAN;
  if (!(std::isfinite(h) && h > 0)) h = brep.extent();
  if (!(std::isfinite(h) && h > 0)) h = 1.0;
  return h;
}

// Meshes one lump and, if a face has a colour, paints the vertices face by face. The edge curves
// are built with the same tolerance as the mesh.
Built mesh_of(const LumpBody& body) {
  const double tol = at_least_tiny(body.tolerance);
  auto meshed = orvalinth_brep::trimmed_brep::mesh_with_edges_reporting_uv(*body.brep, false, 3, tol, body.ceiling);
  Built built;
  built.mesh = std::move(meshed.mesh);
  built.edge_polylines = std::move(meshed.edge_lines);
  auto& mesh = built.mesh;
  bool any_colour = false;
  for (const auto& c : body.face_colours) any_colour = any_colour || c.has_value();
  if (any_colour && !mesh.positions.empty()) {
    // Colours are stored per vertex, so once one face has a colour every vertex needs one; those
    // of uncoloured faces stay white.
    mesh.colours.assign(mesh.positions.size(), Rgba{1, 1, 1, 1});
    std::uint64_t triangle = 0;
    const std::size_t faces = std::min(body.face_colours.size(), meshed.face_triangles.size());
    for (std::size_t j = 0; j < faces; ++j) {
      // The triangles lie in face order, so a running total finds each face's range. With counts
      // 4, 2 and 6 the third face starts at triangle 6 and owns indices 18 to 35. The total must
      // advance past uncoloured faces too, or later colours would land on the wrong triangles.
      const std::uint64_t count = meshed.face_triangles[j];
      if (const auto& colour = body.face_colours[j]) {
        for (std::uint64_t t = triangle; t < triangle + count; ++t)
          for (std::uint64_t k = 3 * t; k < 3 * t + 3 && k < mesh.indices.size(); ++k)
            if (mesh.indices[k] < mesh.colours.size()) mesh.colours[mesh.indices[k]] = *colour;
      }
      triangle += count;
    }
  }
  built.edge_beziers = body.brep->edge_beziers(tol);
  return built;
}

// The wire's edges as Bezier pieces, in coedge order.
std::vector<RationalBezier> wire_curves(const Model& model, const entity::Wire& wire) {
  // Edges are sampled and kept first, because the Bezier tolerance depends on the size of the
  // whole wire, known only after the last edge.
  struct Kept {
    orvalinth::nurbs::geometry::Curve curve;
    std::vector<Vec3> samples;
    bool closed = false;
  };
  std::vector<Kept> kept;
  std::unordered_set<std::uint64_t, orvalinth::IdHash> seen;
  std::optional<std::uint64_t> at = wire.first_coedge;
  // Each step takes a new coedge record, so the walk ends.
  while (at) {
    const auto* c = model.get<entity::Coedge>(at);
    if (!c || !seen.insert(*at).second) break;
    // The step is taken before the checks below, so a coedge with missing or unusable data is
    // skipped without ending the walk. In a ring of coedges the walk ends on coming back to the
    // first.
    at = c->next;
    const auto* edge = model.get<entity::Edge>(c->edge);
    if (!edge) continue;
    const auto* sv = model.get<entity::Vertex>(edge->start);
    const auto* ev = model.get<entity::Vertex>(edge->end);
    const auto* sp = sv ? model.get<entity::Point>(sv->point) : nullptr;
    const auto* ep = ev ? model.get<entity::Point>(ev->point) : nullptr;
    const geometry::Geometry* g = model.geometry_at(edge->curve);
    if (!sp || !ep || !g) continue;
    const auto* record = std::get_if<geometry::Curve>(g);
    if (!record || !sp->position.is_finite() || !ep->position.is_finite()) continue;
    const Vec3 s = sp->position, e = ep->position;
    auto curve = convert::canonical_curve(record->curve, s, e);
    if (!orvalinth::nurbs::geometry::is_finite(curve)) continue;
    // True when both flags agree: two reversals cancel out, so a reversed coedge on a reversed
    // edge again runs along the curve.
    const bool same_way = !c->reversed != edge->reversed;
    auto samples = c->reversed ? curve.sample_between(e, s, same_way) : curve.sample_between(s, e, same_way);
    // An edge is closed if it starts and ends at one vertex record, or if its end points all but
    // coincide. The limit grows with the coordinates: for points 1000 from the origin it is about
    // 2e-6.
    const bool closed = edge->start == edge->end || s.distance(e) <= 1e-9 * (s.length() + e.length() + 1);
    kept.push_back({std::move(curve), std::move(samples), closed});
  }
  std::optional<Aabb> box;
  for (const Kept& k : kept)
    for (const Vec3& p : k.samples) {
      if (!box) box = Aabb::of_point(p);
      else box->add(p);
    }
  const double side = box ? box->largest_extent() : NAN;
  // A wire 50 units across gets a tolerance of 0.005. With no samples, or all of them at one
  // point, there is no size to scale by and 1e-4 is used as it stands.
  const double tol = std::isfinite(side) && side > 0 ? 1e-4 * side : 1e-4;
  std::vector<RationalBezier> out;
  for (const Kept& k : kept) {
    std::vector<RationalBezier> pieces;
    // A closed edge has no two distinct ends to cut the curve at, so the curve is converted whole.
    // An open edge with fewer than two samples adds nothing.
    if (k.closed) pieces = k.curve.to_beziers(tol);
    else if (k.samples.size() >= 2) pieces = orvalinth_brep::trimmed_brep::edge_beziers_of(k.curve, k.samples, tol);
    out.insert(out.end(), pieces.begin(), pieces.end());
  }
  return out;
}

// The id is the record number, so a lump listed by two bodies gives two nodes with the same id;
// index and parent, set by the caller, tell them apart.
Node make_node(std::uint64_t record, std::string kind, std::string name, const orvalinth::math::Transform& placement) {
  Node node;
  node.id = std::to_string(record);
  node.kind = std::move(kind);
  node.name = std::move(name);
  node.transform = placement;
  return node;
}

}  // namespace

// Without options the faces' own colours are not read; colours on bodies and lumps still are.
orvalinth::Result<CadDocument, orvalinth::CadError> AcisReader::parse_document(orvalinth::Bytes bytes) const {
  return read(bytes, false);
}

orvalinth::Result<CadDocument, orvalinth::CadError> AcisReader::parse_document_options(
    orvalinth::Bytes bytes, const orvalinth::ParseOptions& options, const orvalinth::Progress*) const {
  return read(bytes, options.colors);
}

orvalinth::Result<CadDocument, orvalinth::CadError> AcisReader::read(orvalinth::Bytes bytes, bool colours,
                                                                     std::uint64_t node_limit) {
  auto parsed = Model::from_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed) return orvalinth::unexpected(orvalinth::CadError::parsing(std::move(parsed).error()));
  const Model& model = *parsed;

  CadDocument doc;
  doc.properties.push_back(orvalinth::Property::text("Product", model.header.product));
  doc.properties.push_back(orvalinth::Property::text("ACIS version", model.header.acis_version));
  doc.properties.push_back(orvalinth::Property::text("Date", model.header.date));
  doc.properties.push_back({"Record version", orvalinth::Value::integer(model.header.record_version)});
  doc.diagnostics = model.notes;
  double scale = model.header.unit_scale;
  // Written as a negated test so that NaN is caught along with zero, negative and infinite scales.
  if (!(std::isfinite(scale) && scale > 0)) {
    // A unit no length can have: the model is taken in millimetres, the unit SAT counts in.
    convert::note(doc.diagnostics, "the file's unit scale " + orvalinth::plain(scale) +
                                       " is not a positive length, so its model units are taken as millimetres");
    scale = 1;
  }
  // The scale is in millimetres per unit: 25.4 gives 0.0254 metres.
  doc.metres_per_unit = scale / 1000;

  std::vector<MeshGeometry::BuiltBuilder> built;
  std::vector<MeshGeometry::CurveBuilder> isocurves;
  std::vector<MeshGeometry::SurfaceBuilder> surfaces;
  std::vector<MeshGeometry::Curves> free_curves;
  std::vector<MeshGeometry::Estimator> estimators;
  // Per node, the figure of its meshing work: a lump's body's mesh_work (faces, a B-spline face
  // as its polynomial patches); 0 for bodies, wires and lumps that gave no body, which have
  // nothing to mesh.
  std::vector<MeshGeometry::Estimator> work;
  std::vector<MeshGeometry::BodyProvider> providers;
  // Adds one blank entry to each per-node list. It is called once for every node, after which
  // back() refers to that node's entries and can be filled in.
  auto push_empty = [&] {
    built.emplace_back();
    isocurves.emplace_back();
    surfaces.emplace_back();
    free_curves.emplace_back();
    estimators.emplace_back();
    work.emplace_back([] { return std::optional<std::uint64_t>(0); });
    providers.emplace_back();
  };

  // The bodies' wires and lumps, counted before any node is made: chains shared by many bodies
  // can list far more nodes than the file has bytes. Bodies that start at the same wire or lump
  // share its chain, walked once.
  struct Listed {
    std::uint64_t body;
    const std::vector<std::uint64_t>* wires;
    const std::vector<std::uint64_t>* lumps;
  };
  // Keyed by the first record of a chain. Listed keeps pointers to the mapped vectors, which stay
  // valid as entries are added, because an unordered_map does not move its elements when it
  // rehashes.
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>, orvalinth::IdHash> wire_chains, lump_chains;
  std::vector<Listed> listed;
  std::uint64_t node_count = 0;
  static const std::vector<std::uint64_t> no_chain;
  for (std::uint64_t b : model.bodies()) {
    const auto* body = model.get<entity::Body>(b);
    Listed entry{b, &no_chain, &no_chain};
    if (body->wire) {
      auto found = wire_chains.find(*body->wire);
      if (found == wire_chains.end()) found = wire_chains.emplace(*body->wire, model.wires_of(b)).first;
      entry.wires = &found->second;
    }
    if (body->lump) {
      auto found = lump_chains.find(*body->lump);
      if (found == lump_chains.end()) found = lump_chains.emplace(*body->lump, model.lumps_of(b)).first;
      entry.lumps = &found->second;
    }
    // A body with 2 wires and 3 lumps counts as 6 nodes. The limit is tested after each body, so
    // an oversized file is refused before any node or geometry is made.
    node_count += 1 + entry.wires->size() + entry.lumps->size();
    if (node_count > node_limit)
      return orvalinth::unexpected(orvalinth::CadError::parsing(
          "the bodies of this file list more than " + std::to_string(node_limit) + " wires and lumps"));
    listed.push_back(entry);
  }
  doc.nodes.reserve(node_count);

  // Lumps and wires listed by several bodies are converted once and shared by their nodes.
  std::unordered_map<std::uint64_t, std::shared_ptr<const LumpBody>, orvalinth::IdHash> lumps;
  std::unordered_map<std::uint64_t, MeshGeometry::Curves, orvalinth::IdHash> wires;
  for (const Listed& entry : listed) {
    const std::uint64_t b = entry.body;
    const auto* body = model.get<entity::Body>(b);
    orvalinth::math::Transform placement;
    // A body without a transform record keeps the default placement.
    if (const auto* t = model.get<entity::Transform>(body->transform)) placement = t->placement;
    Attributes attributes = read_attributes(model, b);
    // The body is referred to by index from here on, and the index is taken before the push, while
    // size() still equals it.
    const orvalinth::NodeIndex body_index = doc.nodes.size();
    Node body_node = make_node(b, "body", attributes.name ? *attributes.name : "body #" + std::to_string(b), placement);
    if (attributes.colour) body_node.colours.push_back(*attributes.colour);
    body_node.properties = std::move(attributes.properties);
    body_node.index = body_index;
    doc.nodes.push_back(std::move(body_node));
    push_empty();

    const std::vector<std::uint64_t>& wire_records = *entry.wires;
    const std::vector<std::uint64_t>& lump_records = *entry.lumps;
    for (std::uint64_t w : wire_records) {
      auto found = wires.find(w);
      if (found == wires.end()) {
        // The dereference holds because the chain lists only records that were read as Wire.
        std::vector<RationalBezier> curves = wire_curves(model, *model.get<entity::Wire>(w));
        MeshGeometry::Curves kept;
        // An empty curve list leaves kept without a value, and the node is then marked as having
        // no geometry.
        if (!curves.empty()) kept = std::move(curves);
        found = wires.emplace(w, std::move(kept)).first;
      }
      const orvalinth::NodeIndex index = doc.nodes.size();
      // Wires, and lumps below, carry the same placement as their body.
      Node node = make_node(w, "wire", "wire #" + std::to_string(w), placement);
      node.parent = body_index;
      node.index = index;
      node.has_geometry = found->second.has_value();
      doc.nodes[body_index].children.push_back(index);
      doc.nodes.push_back(std::move(node));
      push_empty();
      // This must follow push_empty, or the curves would go to the node before.
      free_curves.back() = found->second;
    }

    for (std::uint64_t l : lump_records) {
      auto found = lumps.find(l);
      if (found == lumps.end()) {
        convert::ConvertedLump converted = convert::trimmed_brep(model, l);
        for (const std::string& n : converted.notes) convert::note(doc.diagnostics, n);
        std::shared_ptr<const LumpBody> shared;
        if (converted.brep) {
          auto lump_body = std::make_shared<LumpBody>();
          if (colours)
            for (std::uint64_t face : converted.face_records)
              lump_body->face_colours.push_back(read_attributes(model, face).colour);
          // Size comes first, since the tolerance and the ceiling are derived from it, and the
          // brep is moved away only after it has been measured.
          lump_body->size = body_size(*converted.brep);
          lump_body->tolerance = orvalinth_brep::trimmed::curvature_tolerance(0.5f, lump_body->size);
          lump_body->ceiling = orvalinth_brep::trimmed::edge_ceiling(0.3f, lump_body->size);
          lump_body->brep = Counted<const TrimmedBrep>::make(std::move(*converted.brep));
          shared = std::move(lump_body);
        }
        found = lumps.emplace(l, std::move(shared)).first;
      }
      Attributes lump_attributes = read_attributes(model, l);
      const orvalinth::NodeIndex index = doc.nodes.size();
      Node node = make_node(l, "lump", lump_attributes.name ? *lump_attributes.name : "lump #" + std::to_string(l),
                            placement);
      if (lump_attributes.colour) node.colours.push_back(*lump_attributes.colour);
      node.properties = std::move(lump_attributes.properties);
      node.parent = body_index;
      node.index = index;
      push_empty();
      // Each lambda copies the shared pointer, which keeps the lump alive after the map is gone
      // and lets all nodes of a lump use one body. A lump without a body keeps its blank entries
      // and a work figure of 0.
      if (const std::shared_ptr<const LumpBody>& body_of = found->second) {
        node.has_geometry = true;
        // Nothing is meshed during the read; the work is done when the callback runs.
        built.back() = [body_of] { return mesh_of(*body_of); };
        estimators.back() = [body_of] {
          return std::optional<std::uint64_t>(orvalinth_brep::trimmed_brep::estimate_triangles(
              *body_of->brep, at_least_tiny(body_of->tolerance), body_of->ceiling));
        };
        surfaces.back() = [body_of] {
          return orvalinth_brep_gpu::surfaces(*body_of->brep, at_least_tiny(body_of->tolerance));
        };
        isocurves.back() = [body_of] {
          // The tolerance follows the lump's size: 200 units give 0.02.
          return orvalinth_brep::isocurve::isocurve_beziers(*body_of->brep, 1, at_least_tiny(body_of->size * 1e-4));
        };
        providers.back() = [body_of] { return BodyHandle(body_of->brep); };
        // The figure is computed now and the callback only returns it, so asking for it later
        // costs nothing and does not touch the brep.
        work.back() = [figure = orvalinth_brep::trimmed_brep::mesh_work(*body_of->brep)] {
          return std::optional<std::uint64_t>(figure);
        };
      }
      doc.nodes[body_index].children.push_back(index);
      doc.nodes.push_back(std::move(node));
    }
  }
  // Wires and lumps were given a parent above, so the roots are the bodies, in ascending record
  // number.
  for (const Node& n : doc.nodes)
    if (!n.parent) doc.roots.push_back(n.index);
  // The lists are handed over by position and must all be as long as doc.nodes, with entry i
  // describing node i.
  doc.geometry = std::make_unique<MeshGeometry>(MeshGeometry::from_built(std::move(built), "brep")
                                                    .with_isocurve_builders(std::move(isocurves))
                                                    .with_surface_builders(std::move(surfaces))
                                                    .with_free_curves(std::move(free_curves))
                                                    .with_estimators(std::move(estimators))
                                                    .with_work(std::move(work))
                                                    .with_breps(std::move(providers)));
  return doc;
}

}  // namespace orvalinth_acis
