#pragma once
// glTF 2.0 output: a Builder collects one document (one binary buffer, its views and accessors,
// materials, meshes, nodes and the scene roots) and encodes it as GLB or as JSON with the buffer
// embedded as a base64 data URI. JSON is compact: no spaces, keys in a fixed order.
//
// What a validator insists on is taken care of here: colours are clamped to [0, 1], normals are
// renormalised (and left out of a mesh when one of them is zero or not finite), index lists
// holding the primitive-restart value 65535 use 32-bit indices, node names are valid UTF-8, and
// placements whose matrix is not a translation-rotation-scale product are baked into their
// vertices instead of being written as a matrix.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/document.hpp"
#include "orvalinth/io.hpp"
#include "orvalinth/registry.hpp"
#include "orvalinth/result.hpp"

namespace orvalinth_gltf {

using orvalinth::Mesh;

inline constexpr std::uint32_t component_float = 5126;
inline constexpr std::uint32_t component_u16 = 5123;
inline constexpr std::uint32_t component_u32 = 5125;
inline constexpr std::uint32_t target_array_buffer = 34962;
inline constexpr std::uint32_t target_element_array_buffer = 34963;
inline constexpr float default_metallic = 0.0f;
inline constexpr float default_roughness = 0.8f;
inline constexpr std::array<float, 4> default_colour = {0.62f, 0.64f, 0.67f, 1.0f};

// A material: base colour (RGBA), metallic and roughness factors. Keys compare by the bit
// patterns of the six numbers, so 0.0 and -0.0 differ and a NaN equals the same NaN.
struct MaterialKey {
  std::array<float, 4> colour = default_colour;
  float metallic = default_metallic;
  float roughness = default_roughness;

  std::array<std::uint32_t, 6> bits() const noexcept;
  bool operator<(const MaterialKey& other) const noexcept { return bits() < other.bits(); }
};

// The accessors one mesh contributed.
struct Vertices {
  std::uint64_t positions = 0;
  std::optional<std::uint64_t> normals;
  std::optional<std::uint64_t> uvs;
  std::optional<std::uint64_t> colours;
  std::uint64_t indices = 0;
};

struct GltfNode {
  std::string name;
  std::vector<std::uint64_t> children;
  std::optional<std::uint64_t> mesh;
  std::optional<std::array<float, 16>> matrix;  // column-major 4x4
};

// One glTF document under construction. Create it, add vertices, materials, meshes, nodes and
// scene roots, then encode it once.
struct Builder {
  std::string buffer;  // each view's bytes, padded with zeros to a multiple of 4
  std::vector<std::string> buffer_views;
  std::vector<std::string> accessors;
  std::vector<std::string> materials;
  std::vector<std::string> meshes;
  std::vector<GltfNode> nodes;
  std::vector<std::uint64_t> scene_roots;
  std::map<MaterialKey, std::uint64_t> material_cache;
  std::uint8_t winding = 0;  // 1: every triangle written with its second and third index swapped

  explicit Builder(std::uint8_t winding_flag = 0) : winding(winding_flag) {}

  // Appends a buffer view over `bytes` with the given target; returns its index.
  std::uint64_t view(std::string_view bytes, std::uint32_t target);
  // Stores the values as f32 in one view; `components` is 2, 3 or 4. With `bounds`, min and max
  // per component are written (a NaN never moves them). Returns the accessor index.
  std::uint64_t float_accessor(const std::vector<float>& values, unsigned components, bool bounds);
  // Adds the views and accessors of one mesh; absent (nothing added) when it has no triangle
  // whose three indices are below its vertex count.
  std::optional<Vertices> vertices(const Mesh& mesh);
  // The material of the key (its colour clamped to [0, 1] first): the cached index of an equal
  // key, or a newly rendered material.
  std::uint64_t material(const MaterialKey& key);
  // Appends a mesh with one triangle primitive; returns its index.
  std::uint64_t mesh(const Vertices& vertices, std::uint64_t material_index);

  // The whole document's JSON with the given buffer entry.
  std::string json(std::string_view buffer_entry) const;
  // The GLB container; an error when it would exceed the 4294967295 bytes its lengths can hold.
  orvalinth::Result<std::string, orvalinth::IoErrorInfo> glb() const;
  // JSON text with the buffer as a base64 data URI.
  std::string gltf() const;
};

// The value renderers: a JSON string of UTF-8 text (invalid sequences become U+FFFD), a list of
// indices, and a list of f32 in the shortest positional form with 0 for NaN and infinities.
std::string json_string(std::string_view text);
std::string json_usizes(const std::vector<std::uint64_t>& values);
std::string json_f32s(const float* values, std::size_t count);
inline std::string json_f32s(const std::vector<float>& values) { return json_f32s(values.data(), values.size()); }

// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks).
std::string base64(std::string_view bytes);

// A one-node document of the mesh with the default material; empty when the mesh has no usable
// triangle.
Builder build_mesh(const Mesh& mesh);

// A whole document as one scene: the node tree as glTF nodes, each placement a mesh node with its
// world matrix, meshes shared per (geometry, material).
Builder build_document(const orvalinth::CadDocument& document, std::uint8_t winding);

// The document encoded and handed to `out` in one write; `out` is left unflushed.
orvalinth::Result<orvalinth::Unit, orvalinth::IoErrorInfo> write_document_glb_with(
    const orvalinth::CadDocument& document, std::uint8_t winding, orvalinth::ByteSink& out);
orvalinth::Result<orvalinth::Unit, orvalinth::IoErrorInfo> write_document_gltf_with(
    const orvalinth::CadDocument& document, std::uint8_t winding, orvalinth::ByteSink& out);

// Writes the document to the file at `path` (created or replaced), as GLB when `binary`.
orvalinth::Result<orvalinth::Unit, orvalinth::IoErrorInfo> save_document(const orvalinth::CadDocument& document,
                                                                         std::uint8_t winding,
                                                                         const std::string& path, bool binary);

// The node-mesh writer: mode 0 writes GLB, mode 1 glTF JSON.
class GltfWriter final : public orvalinth::MeshWriter {
 public:
  explicit GltfWriter(std::uint8_t mode) : mode_(mode) {}
  orvalinth::Result<orvalinth::Unit, orvalinth::CadError> write_mesh(const Mesh& mesh,
                                                                     orvalinth::ByteSink& out) const override;
  std::string extension() const override { return mode_ == 0 ? "glb" : "gltf"; }
  bool is_binary() const override { return mode_ == 0; }

 private:
  std::uint8_t mode_;
};

// Registers GltfWriter mode 0 as "glb" and mode 1 as "gltf".
void register_writers(orvalinth::MeshWriterRegistry& registry);

}  // namespace orvalinth_gltf
