/*
 * Turns OpenSCAD program text into a CadDocument. The public entry points all lead to read, which
 * checks the encoding and then runs read_text on a deep stack. There the text passes through
 * source loading, evaluation and geometry building, and a failure in any of these stages ends the
 * read with a parsing error. Each solid that was built becomes a root node, and its mesh is handed
 * over later through closures held by the document's geometry.
 */
#include "orvalinth_openscad/reader.hpp"

#include <memory>
#include <string_view>
#include <utility>

#include "orvalinth/mesh_geometry.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_openscad/eval.hpp"
#include "orvalinth_openscad/geometry.hpp"
#include "orvalinth_openscad/source.hpp"
#include "deep_stack.hpp"

namespace orvalinth_openscad {

using orvalinth::CadDocument;
using orvalinth::CadError;
using orvalinth::Result;

namespace {

// Both sources and output are kept until the end because their unresolved includes and output
// lines become diagnostics. An unresolved include does not by itself end the read here.
Result<CadDocument, CadError> read_text(std::string_view text, std::optional<double> unit,
                                        const orvalinth::neighbours::Neighbours& neighbours) {
  auto sources = source::load_from("main.scad", text, neighbours);
  if (!sources) return orvalinth::unexpected(CadError::parsing(std::move(sources.error())));
  auto output = eval::evaluate_sources(*sources);
  if (!output) return orvalinth::unexpected(CadError::parsing(std::move(output.error().message)));
  auto built = geometry::build(output->objects, &neighbours);
  if (!built) return orvalinth::unexpected(CadError::parsing(std::move(built.error())));

  CadDocument doc;
  std::vector<orvalinth::MeshGeometry::Mesher> meshers;
  std::vector<orvalinth::MeshGeometry::Estimator> estimators;
  // The figure of each node's meshing work. The read evaluated the tree into meshes; what is
  // left is to hand each mesh over, which takes about a face's work per 512 triangles
  // (example021.scad's 25 thousand triangles take 10 ms on one thread): 1 and one more per 512
  // triangles. An empty solid has nothing to mesh.
  std::vector<orvalinth::MeshGeometry::Estimator> work;
  for (std::size_t i = 0; i < built->solids.size(); ++i) {
    geometry::Solid& solid = built->solids[i];
    orvalinth::Node node;
    // The id, the index and the root entry all come from the same i, which is also the position of
    // the node's closures in the lists below.
    node.id = std::to_string(i);
    node.name = solid.name;
    node.kind = "solid";
    if (solid.colour) node.colours.push_back({(*solid.colour)[0], (*solid.colour)[1], (*solid.colour)[2], solid.alpha});
    node.properties.push_back({"alpha", orvalinth::Value::real(static_cast<double>(solid.alpha))});
    node.properties.push_back({"flat", orvalinth::Value::boolean(solid.flat)});
    node.properties.push_back({"background", orvalinth::Value::boolean(solid.background)});
    node.index = i;
    // This must be read before the mesh is moved out of the solid below; the same holds for the
    // triangle count.
    node.has_geometry = !solid.mesh.indices.empty();
    node.visible = true;
    if (node.has_geometry) {
      std::uint64_t triangles = solid.mesh.indices.size() / 3;
      auto mesh = std::make_shared<const orvalinth::Mesh>(std::move(solid.mesh));
      // The closure shares ownership of the mesh and returns a copy, so it can be called
      // repeatedly and after built is gone.
      meshers.push_back([mesh] { return *mesh; });
      estimators.push_back([triangles]() -> std::optional<std::uint64_t> { return triangles; });
      // Integer division makes 511 triangles cost 1 and 1024 cost 3.
      work.push_back([triangles] { return std::optional<std::uint64_t>(1 + triangles / 512); });
    } else {
      // Blank entries keep the lists in step with the nodes; skipping them would shift the
      // closures of later solids onto the wrong node.
      meshers.emplace_back();
      estimators.emplace_back();
      work.push_back([] { return std::optional<std::uint64_t>(0); });
    }
    doc.nodes.push_back(std::move(node));
    doc.roots.push_back(i);
  }
  doc.properties.push_back(orvalinth::Property::text("Application", "OpenSCAD"));
  doc.properties.push_back(orvalinth::Property::text(
      "Units", unit ? "given by the caller; the format states none" : "not stated by the format, and none given"));
  // Diagnostics keep the order of the stages: loading, evaluation, then geometry.
  for (const std::string& path : sources->unresolved) doc.diagnostics.push_back("include not found: " + path);
  for (std::string& line : output->lines) doc.diagnostics.push_back(std::move(line));
  for (const std::string& message : built->messages) doc.diagnostics.push_back("geometry not built: " + message);
  // With no unit given the scale falls back to 1.0, and the Units property is what tells this
  // apart from a caller who passed 1.0.
  doc.metres_per_unit = unit.value_or(1.0);
  doc.geometry = std::make_unique<orvalinth::MeshGeometry>(
      orvalinth::MeshGeometry::make(std::move(meshers), "csg")
          .with_estimators(std::move(estimators))
          .with_work(std::move(work)));
  return doc;
}

}  // namespace

Result<CadDocument, CadError> OpenScadReader::read(orvalinth::Bytes bytes, std::optional<double> source_unit,
                                                   const orvalinth::neighbours::Neighbours& neighbours) {
  // The view borrows the caller's bytes without copying them, so they must stay alive until the
  // read finishes.
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (orvalinth::utf8_valid_up_to(text) != text.size()) {
    return orvalinth::unexpected(CadError::parsing("not UTF-8: " + orvalinth::utf8_problem(text)));
  }
  // The whole read runs on one deep stack, so its stages need no thread of their own.
  std::optional<Result<CadDocument, CadError>> result;
  // The lambda works on this frame's variables by reference and is the sole place where result
  // gets filled, so result is dereferenced only once run has reported success. A parsing error
  // travels inside result, separate from a false return by run.
  if (!deep_stack::run([&] { result.emplace(read_text(text, source_unit, neighbours)); })) {
    return orvalinth::unexpected(CadError::parsing("no thread could be started for the program"));
  }
  return std::move(*result);
}

// No unit is passed, so the document gets a scale of 1.0.
Result<CadDocument, CadError> OpenScadReader::parse_document(orvalinth::Bytes bytes) const {
  orvalinth::neighbours::NoNeighbours none;
  return read(bytes, std::nullopt, none);
}

// The progress pointer is left unused, so the caller gets no updates during the read.
Result<CadDocument, CadError> OpenScadReader::parse_document_with(orvalinth::Bytes bytes,
                                                                  const orvalinth::Progress*) const {
  return parse_document(bytes);
}

Result<CadDocument, CadError> OpenScadReader::parse_document_options(orvalinth::Bytes bytes,
                                                                     const orvalinth::ParseOptions& options,
                                                                     const orvalinth::Progress*) const {
  orvalinth::neighbours::NoNeighbours none;
  return read(bytes, options.source_meters_per_unit, none);
}

// Unlike the other parse methods, this one passes on the caller's neighbours, which serve both
// source loading and geometry building.
Result<CadDocument, CadError> OpenScadReader::parse_document_in(orvalinth::Bytes bytes,
                                                                const orvalinth::ParseOptions& options,
                                                                const orvalinth::Progress*,
                                                                const orvalinth::neighbours::Neighbours& neighbours) const {
  return read(bytes, options.source_meters_per_unit, neighbours);
}

}  // namespace orvalinth_openscad
