/*
 * Collects the pieces of a glTF 2.0 asset and renders them as one binary GLB string or as JSON
 * text with the data embedded in base64. Builder keeps finished JSON fragments in lists and all
 * vertex and index bytes in one shared buffer. vertices() fills the buffer and accessors, mesh()
 * joins those accessors to a material, and callers then add nodes and scene roots. These parts
 * refer to each other by list position, so entries may be appended but not moved or removed. glb()
 * and gltf() both go through json() and differ in how they carry the buffer.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "orvalinth/format.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_gltf/gltf.hpp"

namespace orvalinth_gltf {

namespace {

// Finite start for the bounds search in float_accessor. A component with no comparable value keeps
// it, and it still prints as a JSON number.
constexpr float largest_f32 = std::numeric_limits<float>::max();

// Shifting out the low byte first gives little-endian output on every host: 44 becomes 2C 00 00
// 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

void put_f32(std::string& out, float f) { put_u32(out, std::bit_cast<std::uint32_t>(f)); }

// Clamped to [0, 1]; a NaN is kept (it renders as 0).
float clamp_unit(float c) {
  // Both comparisons are false for NaN, which is how it passes through. Negative zero also passes
  // with its sign, so it stays a separate material key.
  if (c < 0.0f) return 0.0f;
  if (c > 1.0f) return 1.0f;
  return c;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += items[i];
  }
  return out;
}

}  // namespace

std::array<std::uint32_t, 6> MaterialKey::bits() const noexcept {
  return {std::bit_cast<std::uint32_t>(colour[0]), std::bit_cast<std::uint32_t>(colour[1]),
          std::bit_cast<std::uint32_t>(colour[2]), std::bit_cast<std::uint32_t>(colour[3]),
          std::bit_cast<std::uint32_t>(metallic), std::bit_cast<std::uint32_t>(roughness)};
}

// Returns the text with its surrounding quotes. Bytes from 0x80 up are copied as they are, which
// works because utf8_lossy has run first.
std::string json_string(std::string_view text) {
  const std::string valid = orvalinth::utf8_lossy(text);
  std::string out = "\"";
  static const char hex_digits[] = "0123456789abcdef";
  for (const char ch : valid) {
    // Where char is signed, the lead byte 0xC3 would be negative and would pass the test for
    // control characters below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex_digits[c >> 4]);
          out.push_back(hex_digits[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string json_usizes(const std::vector<std::uint64_t>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += std::to_string(values[i]);
  }
  out.push_back(']');
  return out;
}

// JSON has no token for NaN or infinity, so each value goes through plain_finite, which writes
// such values as 0.
std::string json_f32s(const float* values, std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(',');
    out += orvalinth::plain_finite(values[i]);
  }
  out.push_back(']');
  return out;
}

std::string base64(std::string_view bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form a 24-bit number that is cut into four 6-bit alphabet positions. The
    // unsigned casts stop a byte of 0x80 or more from setting the higher bits by sign extension.
    const std::uint32_t v = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                            (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                            std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes remain, and the missing ones count as zero bits. For "f" the number is
    // 0x660000, whose top groups are 25 and 32, giving "Zg" and two padding signs.
    std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::uint64_t Builder::view(std::string_view bytes, std::uint32_t target) {
  // Already a multiple of four, because every call pads the buffer at its end. glTF needs this
  // alignment for float and 32-bit data, so bytes must enter the buffer through this method.
  const std::size_t offset = buffer.size();
  buffer.append(bytes);
  while (buffer.size() % 4 != 0) buffer.push_back('\0');
  // The length leaves out the padding: a 6-byte index list at offset 36 is recorded with length 6,
  // while the buffer grows to 44.
  buffer_views.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
                         ",\"byteLength\":" + std::to_string(bytes.size()) + ",\"target\":" + std::to_string(target) +
                         "}");
  return buffer_views.size() - 1;
}

// Takes a flat list, components values per element, and returns the new accessor's index. The
// bytes are copied, so the caller may reuse the list.
std::uint64_t Builder::float_accessor(const std::vector<float>& values, unsigned components, bool bounds) {
  const std::size_t count = components == 0 ? 0 : values.size() / components;
  std::string bytes;
  bytes.reserve(values.size() * 4);
  for (const float f : values) put_f32(bytes, f);
  const std::uint64_t v = view(bytes, target_array_buffer);
  // Anything other than 2 or 3 components is labelled VEC4, so callers must pass 2, 3 or 4.
  const char* type = components == 2 ? "VEC2" : components == 3 ? "VEC3" : "VEC4";
  std::string text = "{\"bufferView\":" + std::to_string(v) + ",\"componentType\":" + std::to_string(component_float) +
                     ",\"count\":" + std::to_string(count) + ",\"type\":\"" + type + "\"";
  // glTF requires min and max on position accessors, so only the positions ask for them. With no
  // elements there would be nothing but the start values to report.
  if (bounds && count > 0) {
    std::vector<float> lo(components, largest_f32);
    std::vector<float> hi(components, -largest_f32);
    for (std::size_t i = 0; i < count; ++i) {
      for (unsigned c = 0; c < components; ++c) {
        const float f = values[i * components + c];
        // Two separate tests, not an else-if, because the first value has to set both bounds. NaN
        // fails both and changes neither.
        if (f < lo[c]) lo[c] = f;
        if (f > hi[c]) hi[c] = f;
      }
    }
    text += ",\"min\":" + json_f32s(lo) + ",\"max\":" + json_f32s(hi);
  }
  text.push_back('}');
  accessors.push_back(std::move(text));
  return accessors.size() - 1;
}

// Returns accessor indices for the mesh, or nothing when no triangle is usable. All positions are
// written, even those no triangle uses, so the mesh's own indices stay valid without renumbering.
std::optional<Vertices> Builder::vertices(const Mesh& mesh) {
  const std::size_t n = mesh.positions.size();
  std::vector<std::uint32_t> emitted;
  emitted.reserve(mesh.indices.size() / 3 * 3);
  std::uint32_t largest = 0;
  // Only whole triples are read, so one or two leftover indices at the end are ignored.
  for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
    const std::uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
    // One index out of range drops its triangle only; the others are still written.
    if (a >= n || b >= n || c >= n) continue;
    emitted.push_back(a);
    // Swapping the last two corners turns the triangle's facing round: (0, 1, 2) becomes (0, 2,
    // 1). Any winding other than 1 keeps the order.
    if (winding == 1) {
      emitted.push_back(c);
      emitted.push_back(b);
    } else {
      emitted.push_back(b);
      emitted.push_back(c);
    }
    largest = std::max({largest, a, b, c});
  }
  // This return comes before the first write to the buffer, so a rejected mesh leaves no
  // unreferenced views or accessors behind.
  if (emitted.empty()) return std::nullopt;

  Vertices out;
  std::vector<float> values;
  values.reserve(n * 3);
  for (const auto& p : mesh.positions) {
    values.push_back(static_cast<float>(p.x));
    values.push_back(static_cast<float>(p.y));
    values.push_back(static_cast<float>(p.z));
  }
  out.positions = float_accessor(values, 3, true);

  // Normals go out renormalised, or not at all when one of them has no direction.
  if (mesh.normals.size() == n) {
    // One bad normal drops the whole attribute, since glTF wants every attribute of a primitive to
    // have the same count.
    bool usable = true;
    for (const auto& v : mesh.normals) {
      const double len = v.length();
      if (!std::isfinite(len) || !(len > 0.0)) {
        usable = false;
        break;
      }
    }
    if (usable) {
      values.clear();
      for (const auto& v : mesh.normals) {
        const auto u = v / v.length();
        values.push_back(static_cast<float>(u.x));
        values.push_back(static_cast<float>(u.y));
        values.push_back(static_cast<float>(u.z));
      }
      out.normals = float_accessor(values, 3, false);
    }
  }
  if (mesh.uvs.size() == n) {
    bool usable = true;
    for (const auto& uv : mesh.uvs) {
      // Tested after narrowing, because a double such as 1e300 is finite but does not fit a float.
      if (!std::isfinite(static_cast<float>(uv[0])) || !std::isfinite(static_cast<float>(uv[1]))) usable = false;
    }
    if (usable) {
      values.clear();
      for (const auto& uv : mesh.uvs) {
        values.push_back(static_cast<float>(uv[0]));
        values.push_back(static_cast<float>(uv[1]));
      }
      out.uvs = float_accessor(values, 2, false);
    }
  }
  if (mesh.colours.size() == n) {
    values.clear();
    for (const auto& c : mesh.colours) {
      // NaN is replaced here because these values go out as raw floats, without the number
      // formatting that turns a material's NaN into 0.
      for (const float f : c) values.push_back(std::isnan(f) ? 0.0f : clamp_unit(f));
    }
    out.colours = float_accessor(values, 4, false);
  }

  // 65535 is the primitive-restart value of 16-bit index lists, so it needs 32-bit indices.
  const bool narrow = largest < 65535;
  // The width follows the largest index actually emitted, not the vertex count, so unused trailing
  // vertices do not force 32-bit indices.
  std::string bytes;
  bytes.reserve(emitted.size() * (narrow ? 2 : 4));
  for (const std::uint32_t i : emitted) {
    if (narrow) {
      bytes.push_back(static_cast<char>(i & 0xFFu));
      bytes.push_back(static_cast<char>((i >> 8) & 0xFFu));
    } else {
      put_u32(bytes, i);
    }
  }
  const std::uint64_t v = view(bytes, target_element_array_buffer);
  accessors.push_back("{\"bufferView\":" + std::to_string(v) + ",\"componentType\":" +
                      std::to_string(narrow ? component_u16 : component_u32) + ",\"count\":" +
                      std::to_string(emitted.size()) + ",\"type\":\"SCALAR\"}");
  out.indices = accessors.size() - 1;
  return out;
}

// Returns the index of an equal material if there is one, otherwise appends a new one. Clamping
// comes before the lookup, so a channel of 255 and one of 1 share an entry.
std::uint64_t Builder::material(const MaterialKey& requested) {
  MaterialKey key = requested;
  for (float& c : key.colour) c = clamp_unit(c);
  key.metallic = clamp_unit(key.metallic);
  key.roughness = clamp_unit(key.roughness);
  if (auto found = material_cache.find(key); found != material_cache.end()) return found->second;
  std::string text = "{\"pbrMetallicRoughness\":{\"baseColorFactor\":" + json_f32s(key.colour.data(), 4) +
                     ",\"metallicFactor\":" + orvalinth::plain_finite(key.metallic) +
                     ",\"roughnessFactor\":" + orvalinth::plain_finite(key.roughness) + "}";
  // A NaN alpha fails this comparison, so such a material gets no blending.
  if (key.colour[3] < 1.0f) text += ",\"alphaMode\":\"BLEND\",\"doubleSided\":true";
  text.push_back('}');
  materials.push_back(std::move(text));
  material_cache.emplace(key, materials.size() - 1);
  return materials.size() - 1;
}

// Combines one set of accessors with one material. The same Vertices may be passed again with
// another material, which adds a mesh but no vertex data.
std::uint64_t Builder::mesh(const Vertices& v, std::uint64_t material_index) {
  std::string attributes = "\"POSITION\":" + std::to_string(v.positions);
  if (v.normals) attributes += ",\"NORMAL\":" + std::to_string(*v.normals);
  if (v.uvs) attributes += ",\"TEXCOORD_0\":" + std::to_string(*v.uvs);
  if (v.colours) attributes += ",\"COLOR_0\":" + std::to_string(*v.colours);
  meshes.push_back("{\"primitives\":[{\"attributes\":{" + attributes + "},\"indices\":" + std::to_string(v.indices) +
                   ",\"material\":" + std::to_string(material_index) + ",\"mode\":4}]}");
  return meshes.size() - 1;
}

// buffer_entry is the finished JSON object for the buffer, which differs between the two
// containers. It is ignored when the buffer is empty.
std::string Builder::json(std::string_view buffer_entry) const {
  std::string out = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"orvalinth-gltf\"}";
  if (!buffer.empty()) {
    out += ",\"buffers\":[";
    out += buffer_entry;
    out += "]";
  }
  // The asset object is always written first, so each later section can start with a comma. Empty
  // sections are left out because glTF does not allow empty arrays there.
  auto list = [&](const char* key, const std::vector<std::string>& items) {
    if (items.empty()) return;
    out += ",\"";
    out += key;
    out += "\":[";
    out += join(items);
    out += "]";
  };
  list("bufferViews", buffer_views);
  list("accessors", accessors);
  list("materials", materials);
  list("meshes", meshes);
  if (!nodes.empty()) {
    std::vector<std::string> texts;
    texts.reserve(nodes.size());
    for (const auto& node : nodes) {
      std::string t = "{\"name\":" + json_string(node.name);
      if (node.matrix) t += ",\"matrix\":" + json_f32s(node.matrix->data(), 16);
      if (node.mesh) t += ",\"mesh\":" + std::to_string(*node.mesh);
      if (!node.children.empty()) t += ",\"children\":" + json_usizes(node.children);
      t.push_back('}');
      texts.push_back(std::move(t));
    }
    list("nodes", texts);
  }
  if (!scene_roots.empty()) out += ",\"scene\":0,\"scenes\":[{\"nodes\":" + json_usizes(scene_roots) + "}]";
  out.push_back('}');
  return out;
}

orvalinth::Result<std::string, orvalinth::IoErrorInfo> Builder::glb() const {
  std::string text = json("{\"byteLength\":" + std::to_string(buffer.size()) + "}");
  while (text.size() % 4 != 0) text.push_back(' ');
  // Counts the 12-byte header and the 8 bytes before each chunk: 56 characters of JSON alone give
  // 76. The 64-bit sum cannot wrap, so the limit check below is reliable and the later casts to 32
  // bits lose nothing.
  std::uint64_t total = 12 + 8 + std::uint64_t{text.size()};
  if (!buffer.empty()) total += 8 + std::uint64_t{buffer.size()};
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    return orvalinth::unexpected(orvalinth::IoErrorInfo::custom(
        orvalinth::IoKind::invalid_input, "the GLB container would exceed 4294967295 bytes"));
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(total));
  put_u32(out, 0x46546C67u);
  put_u32(out, 2);
  put_u32(out, static_cast<std::uint32_t>(total));
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  put_u32(out, 0x4E4F534Au);
  out += text;
  // Left out together with the JSON's "buffers" entry when there is no data. No padding is needed
  // here, since view() keeps the buffer at a multiple of four.
  if (!buffer.empty()) {
    put_u32(out, static_cast<std::uint32_t>(buffer.size()));
    put_u32(out, 0x004E4942u);
    out += buffer;
  }
  return out;
}

std::string Builder::gltf() const {
  if (buffer.empty()) return json("");
  // byteLength is the size of the decoded data: 44 bytes are declared as 44, though their base64
  // text has 60 characters.
  return json("{\"byteLength\":" + std::to_string(buffer.size()) +
              ",\"uri\":\"data:application/octet-stream;base64," + base64(buffer) + "\"}");
}

// Wraps a single mesh in one node with the default material. Without a usable triangle the builder
// stays empty and renders as the bare asset object.
Builder build_mesh(const Mesh& mesh) {
  Builder b(0);
  auto v = b.vertices(mesh);
  if (!v) return b;
  const std::uint64_t material = b.material(MaterialKey{});
  const std::uint64_t m = b.mesh(*v, material);
  b.nodes.push_back(GltfNode{"mesh", {}, m, std::nullopt});
  // Index 0 is the node pushed just above, as the builder started empty.
  b.scene_roots.push_back(0);
  return b;
}

// The whole output is built in memory before the sink is touched, so a mesh too large for GLB
// writes nothing. Encoding and sink failures both come back as write errors.
orvalinth::Result<orvalinth::Unit, orvalinth::CadError> GltfWriter::write_mesh(const Mesh& mesh,
                                                                               orvalinth::ByteSink& out) const {
  const Builder b = build_mesh(mesh);
  std::string bytes;
  if (mode_ == 0) {
    auto encoded = b.glb();
    if (!encoded) return orvalinth::unexpected(orvalinth::CadError::write_error(std::move(encoded.error())));
    bytes = std::move(*encoded);
  } else {
    bytes = b.gltf();
  }
  if (auto written = out.write(bytes); !written) {
    return orvalinth::unexpected(orvalinth::CadError::write_error(std::move(written.error())));
  }
  return orvalinth::Unit{};
}

// The number has to match the extension beside it, because write_mesh chooses the encoding from
// the mode alone: 0 is binary, anything else JSON.
void register_writers(orvalinth::MeshWriterRegistry& registry) {
  registry.register_writer({"glb"}, std::make_unique<GltfWriter>(0));
  registry.register_writer({"gltf"}, std::make_unique<GltfWriter>(1));
}

}  // namespace orvalinth_gltf
