#pragma once
// Wavefront OBJ text with its MTL material library. Positions are baked into world coordinates
// (every placement writes its own copy of the vertices), each distinct colour becomes one
// material, and normals, texture coordinates and vertex colours are kept when the mesh has one
// per vertex. Numbers are the shortest positional digits, 0 for NaN and infinities.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvalinth/document.hpp"
#include "orvalinth/io.hpp"
#include "orvalinth/registry.hpp"

namespace orvalinth_obj {

using orvalinth::Mesh;
using orvalinth::Rgba;
using orvalinth::math::Transform;

// The text as one OBJ token: split at white space and control characters, empty pieces dropped,
// the rest joined with '_'; "_" when nothing is left.
std::string token(std::string_view text);

struct Builder {
  std::string obj;  // both start with the line "# orvalinth-obj"
  std::string mtl;
  std::map<std::array<std::uint32_t, 4>, std::string> materials;  // colour bit patterns to names
  std::uint64_t vertex_count = 0;
  std::uint64_t normal_count = 0;
  std::uint64_t uv_count = 0;
  bool materials_used = false;
  std::uint8_t winding = 0;  // 1: faces written with the second and third corner swapped

  explicit Builder(std::uint8_t winding_flag = 0);
  // Appends one object ("o" line, material, vertices, faces); nothing when the mesh has no
  // triangle whose indices are all below its vertex count.
  void object(std::string_view name, const Mesh& mesh, const Transform& placement, const std::optional<Rgba>& colour);
  // The OBJ text (with "mtllib <token of library>.mtl" after the header when a material was
  // used) and the MTL text.
  std::pair<std::string, std::string> finish(std::string_view library) &&;
};

// Every placement of the document as one object, coloured by its select node's first colour or
// else its geometry node's.
std::pair<std::string, std::string> to_document_obj_with(const orvalinth::CadDocument& document,
                                                         std::string_view library, std::uint8_t winding);

// The material library name for an OBJ path: its file stem, or "materials" when the path has no
// stem or the stem is not valid UTF-8.
std::string library_name(std::string_view path);

// The path the MTL file of an OBJ file goes to: beside it, under the name its "mtllib" line
// gives (the token of the library name, then ".mtl").
std::string library_path(std::string_view obj_path);

// Writes the document's OBJ text to `path` and, when it references materials, the MTL text to
// library_path(path), both as one save (orvalinth::write_files): a failure leaves both files as
// they were.
orvalinth::Result<orvalinth::Unit, orvalinth::IoErrorInfo> save_document_obj(const orvalinth::CadDocument& document,
                                                                             const std::string& path,
                                                                             std::uint8_t winding);

// The node-mesh writer: one object named "mesh", no material library.
class ObjWriter final : public orvalinth::MeshWriter {
 public:
  orvalinth::Result<orvalinth::Unit, orvalinth::CadError> write_mesh(const Mesh& mesh,
                                                                     orvalinth::ByteSink& out) const override;
  std::string extension() const override { return "obj"; }
  bool is_binary() const override { return false; }
};

// Registers ObjWriter as "obj".
void register_writers(orvalinth::MeshWriterRegistry& registry);

}  // namespace orvalinth_obj
