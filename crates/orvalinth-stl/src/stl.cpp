/*
 * Writes a mesh as STL by walking its index list in threes, skipping triples that point past the
 * positions, and gathering the output in one chunk string. When the chunk reaches 8192 bytes it
 * goes to the sink and is cleared, so the whole file is never held in memory. The binary and ASCII
 * branches share the same lambdas for filtering, normals and flushing.
 */
#include "orvalinth_stl/stl.hpp"

#include <bit>
#include <cstdint>

#include "orvalinth/format.hpp"

namespace orvalinth_stl {

namespace {

using orvalinth::math::Vec3;

// Shifting fixes the order as low byte first on any host: 258 becomes 02 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

void put_vec(std::string& out, const Vec3& v) {
  put_u32(out, std::bit_cast<std::uint32_t>(static_cast<float>(v.x)));
  put_u32(out, std::bit_cast<std::uint32_t>(static_cast<float>(v.y)));
  put_u32(out, std::bit_cast<std::uint32_t>(static_cast<float>(v.z)));
}

std::string sci3(const Vec3& v) {
  return orvalinth::sci(v.x) + " " + orvalinth::sci(v.y) + " " + orvalinth::sci(v.z);
}

}  // namespace

orvalinth::Result<orvalinth::Unit, orvalinth::CadError> StlWriter::write_mesh(const orvalinth::Mesh& mesh,
                                                                             orvalinth::ByteSink& out) const {
  const std::size_t n = mesh.positions.size();
  auto usable = [&](std::size_t t) {
    return mesh.indices[t] < n && mesh.indices[t + 1] < n && mesh.indices[t + 2] < n;
  };
  // Reads positions unchecked, so call it only after usable(t). A NaN length also fails the
  // comparison and gives the zero normal.
  auto normal_of = [&](std::size_t t) {
    const Vec3& a = mesh.positions[mesh.indices[t]];
    const Vec3 c = (mesh.positions[mesh.indices[t + 1]] - a).cross(mesh.positions[mesh.indices[t + 2]] - a);
    const double len = c.length();
    return len > 1e-30 ? c / len : Vec3{0, 0, 0};
  };
  auto emit = [&](std::string& chunk) -> orvalinth::Result<orvalinth::Unit, orvalinth::CadError> {
    auto written = out.write(chunk);
    chunk.clear();
    if (!written) return orvalinth::unexpected(orvalinth::CadError::write_error(std::move(written.error())));
    return orvalinth::Unit{};
  };

  std::string chunk;
  if (!solid_) {
    // The count precedes the facets in the output, so a first pass applies the same filter as the
    // writing loop; the two must agree.
    std::uint32_t count = 0;
    for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) count += usable(t) ? 1 : 0;
    chunk = "orvalinth-stl (binary)";
    chunk.resize(80, '\0');
    put_u32(chunk, count);
    for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
      if (!usable(t)) continue;
      put_vec(chunk, normal_of(t));
      for (int k = 0; k < 3; ++k) put_vec(chunk, mesh.positions[mesh.indices[t + k]]);
      // Twelve floats take 48 bytes, and these two fill the facet to 50.
      chunk.append(2, '\0');
      if (chunk.size() >= 8192) {
        if (auto r = emit(chunk); !r) return r;
      }
    }
    return emit(chunk);
  }

  chunk = "solid " + *solid_ + "\n";
  for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
    if (!usable(t)) continue;
    chunk += "  facet normal " + sci3(normal_of(t)) + "\n    outer loop\n";
    for (int k = 0; k < 3; ++k) chunk += "      vertex " + sci3(mesh.positions[mesh.indices[t + k]]) + "\n";
    chunk += "    endloop\n  endfacet\n";
    if (chunk.size() >= 8192) {
      if (auto r = emit(chunk); !r) return r;
    }
  }
  // With no usable triangle the output is just the solid and endsolid lines.
  chunk += "endsolid " + *solid_ + "\n";
  return emit(chunk);
}

void register_writers(orvalinth::MeshWriterRegistry& registry) {
  registry.register_writer({"stl"}, std::make_unique<StlWriter>());
  registry.register_writer({"stl-ascii"}, std::make_unique<StlWriter>("orvalinth"));
}

}  // namespace orvalinth_stl
