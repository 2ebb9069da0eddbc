/*
 * Turns a document or a single mesh into Wavefront OBJ text, with MTL text for its colours. A
 * Builder collects both: each object() call appends one placed copy of a mesh and advances the
 * running vertex, uv and normal counts, because OBJ numbers these across the whole file. finish()
 * adds the mtllib line last, when it is known whether a material was used. Saving a document
 * builds both texts in memory before one write_files call, while the mesh writer hands only the
 * OBJ text to its sink.
 */
#include "orvalinth_obj/obj.hpp"

#include <bit>
#include <span>

#include "orvalinth/atomic_file.hpp"
#include "orvalinth/format.hpp"
#include "orvalinth/placement.hpp"
#include "orvalinth/text.hpp"

namespace orvalinth_obj {

namespace {

constexpr std::string_view header = "# orvalinth-obj\n";

// Line breaks matter most here: one left inside a name would end the OBJ line early.
bool separates(char32_t cp) {
  return orvalinth::is_unicode_white_space(cp) || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

// Each value brings its own leading space, so the list can follow a keyword such as "v" directly.
void numbers(std::string& out, std::initializer_list<double> values) {
  for (const double v : values) {
    out.push_back(' ');
    out += orvalinth::plain_finite(v);
  }
}

// Concatenation by appending (GCC 12 warns falsely on literal + temporary string).
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

}  // namespace

std::string token(std::string_view text) {
  const std::string valid = orvalinth::utf8_lossy(text);
  std::string out, piece;
  std::size_t pos = 0;
  // Empty pieces are skipped, so a run of separators gives one underscore and those at the ends
  // give none: " a \t b " becomes "a_b".
  auto close_piece = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out.push_back('_');
    out += piece;
    piece.clear();
  };
  while (pos < valid.size()) {
    const std::size_t start = pos;
    const char32_t cp = orvalinth::utf8_next(valid, pos);
    if (separates(cp)) {
      close_piece();
    } else {
      piece.append(valid, start, pos - start);
    }
  }
  // The last piece has no separator after it and would be lost without this call.
  close_piece();
  return out.empty() ? "_" : out;
}

Builder::Builder(std::uint8_t winding_flag) : obj(header), mtl(header), winding(winding_flag) {}

void Builder::object(std::string_view name, const Mesh& mesh, const Transform& placement,
                     const std::optional<Rgba>& colour) {
  const std::size_t n = mesh.positions.size();
  bool usable = false;
  // This scan runs before anything is appended, so a mesh without a usable triangle leaves no "o"
  // line, no material and no change in the counts.
  for (std::size_t t = 0; t + 3 <= mesh.indices.size() && !usable; t += 3) {
    usable = mesh.indices[t] < n && mesh.indices[t + 1] < n && mesh.indices[t + 2] < n;
  }
  if (!usable) return;

  obj += cat("o ", token(name), "\n");
  if (colour) {
    // Keying by bit pattern gives the map a strict order even for NaN, which float comparison
    // would not. It also makes 0 and -0 two different materials.
    const std::array<std::uint32_t, 4> key = {std::bit_cast<std::uint32_t>((*colour)[0]),
                                              std::bit_cast<std::uint32_t>((*colour)[1]),
                                              std::bit_cast<std::uint32_t>((*colour)[2]),
                                              std::bit_cast<std::uint32_t>((*colour)[3])};
    auto found = materials.find(key);
    if (found == materials.end()) {
      // The name comes from the map size before the insertion, giving m0, m1 and so on. Entries
      // are never removed here, so names stay unique.
      std::string material = cat("m", std::to_string(materials.size()));
      mtl += cat("newmtl ", material, "\nKa 0 0 0\nKd ", orvalinth::plain_finite((*colour)[0]), " ",
                 orvalinth::plain_finite((*colour)[1]), " ", orvalinth::plain_finite((*colour)[2]), "\nd ",
                 orvalinth::plain_finite((*colour)[3]), "\nillum 2\n");
      found = materials.emplace(key, std::move(material)).first;
    }
    obj += cat("usemtl ", found->second, "\n");
    materials_used = true;
  }

  // A usable triangle means n is above 0, so an empty colour, uv or normal array never passes
  // these size tests.
  const bool colours = mesh.colours.size() == n;
  for (std::size_t i = 0; i < n; ++i) {
    const auto p = placement.apply_point(mesh.positions[i]);
    obj += "v";
    numbers(obj, {p.x, p.y, p.z});
    if (colours) {
      for (int c = 0; c < 3; ++c) {
        obj.push_back(' ');
        obj += orvalinth::plain_finite(mesh.colours[i][c]);
      }
    }
    obj.push_back('\n');
  }
  const bool uvs = mesh.uvs.size() == n;
  if (uvs) {
    for (const auto& uv : mesh.uvs) {
      obj += "vt";
      numbers(obj, {uv[0], uv[1]});
      obj.push_back('\n');
    }
  }
  const bool normals = mesh.normals.size() == n;
  if (normals) {
    for (const auto& v : mesh.normals) {
      auto d = placement.apply_vector(v);
      const double len = d.length();
      // The placement may change the length, so the normal is scaled back to 1. A tiny or NaN
      // length gives a zero vector, but the line is still written to keep normals numbered in step
      // with vertices.
      d = len > 1e-30 ? d / len : orvalinth::math::Vec3{0, 0, 0};
      obj += "vn";
      numbers(obj, {d.x, d.y, d.z});
      obj.push_back('\n');
    }
  }

  // A placement with a negative determinant turns the faces inside out, and swapping two corners
  // turns them back. The winding flag asks for one more swap, so the two together cancel.
  const bool mirror = (placement.determinant() < 0) != (winding == 1);
  // OBJ indices start at 1 and continue from earlier objects. After 8 vertices v0 is 9, so local
  // index 2 is written as 11.
  const std::uint64_t v0 = vertex_count + 1, t0 = uv_count + 1, n0 = normal_count + 1;
  auto element = [&](std::uint32_t i) {
    const std::string v = std::to_string(v0 + i);
    if (uvs && normals) return cat(" ", v, "/", std::to_string(t0 + i), "/", std::to_string(n0 + i));
    if (uvs) return cat(" ", v, "/", std::to_string(t0 + i));
    if (normals) return cat(" ", v, "//", std::to_string(n0 + i));
    return cat(" ", v);
  };
  for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
    const std::uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
    // The scan above proved only that one triangle is usable, so each one is tested again.
    if (a >= n || b >= n || c >= n) continue;
    obj += mirror ? cat("f", element(a), element(c), element(b), "\n") : cat("f", element(a), element(b), element(c), "\n");
  }
  // All n vertices were written, used by a face or not. The uv and normal counts advance only when
  // their lines were written, so they can fall behind the vertex count.
  vertex_count += n;
  if (uvs) uv_count += n;
  if (normals) normal_count += n;
}

std::pair<std::string, std::string> Builder::finish(std::string_view library) && {
  if (materials_used) {
    // The line goes in straight after the header, where save_document_obj looks for it.
    obj.insert(header.size(), cat("mtllib ", token(library), ".mtl\n"));
  }
  return {std::move(obj), std::move(mtl)};
}

std::pair<std::string, std::string> to_document_obj_with(const orvalinth::CadDocument& document,
                                                         std::string_view library, std::uint8_t winding) {
  Builder b(winding);
  for (const auto& p : orvalinth::placement::placements(document)) {
    const Mesh* mesh = document.get_mesh(p.geometry);
    if (mesh == nullptr) continue;
    const orvalinth::Node* select = document.node(p.select);
    const orvalinth::Node* geometry = document.node(p.geometry);
    std::optional<Rgba> colour;
    if (select != nullptr && !select->colours.empty()) {
      colour = select->colours.front();
    } else if (geometry != nullptr && !geometry->colours.empty()) {
      colour = geometry->colours.front();
    }
    // A missing select node gives an empty name, which token() turns into "_".
    b.object(select != nullptr ? std::string_view(select->name) : std::string_view(), *mesh, p.transform, colour);
  }
  return std::move(b).finish(library);
}

namespace {

// The directory part of a path, with its final '/', or empty.
std::string_view directory_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

}  // namespace

std::string library_name(std::string_view path) {
  const std::string_view name = path.substr(directory_of(path).size());
  if (name.empty() || name == "." || name == "..") return "materials";
  const std::size_t dot = name.rfind('.');
  // Only the last extension is cut, so "part.v2.obj" gives "part.v2". A name whose only dot comes
  // first, such as ".obj", is kept whole.
  const std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  if (orvalinth::utf8_valid_up_to(stem) != stem.size()) return "materials";
  return std::string(stem);
}

std::string library_path(std::string_view obj_path) {
  // finish() applies the same token() to the same library name, so the file on disk matches the
  // mtllib line: "out/my part.obj" leads to "out/my_part.mtl".
  return cat(directory_of(obj_path), token(library_name(obj_path)), ".mtl");
}

orvalinth::Result<orvalinth::Unit, orvalinth::IoErrorInfo> save_document_obj(const orvalinth::CadDocument& document,
                                                                             const std::string& path,
                                                                             std::uint8_t winding) {
  auto [obj, mtl] = to_document_obj_with(document, library_name(path), winding);
  // The text starts with the header in every case, so this offset is within the string. Without
  // materials, the next line is an "o" line or there is none.
  const bool names_library = obj.compare(header.size(), 7, "mtllib ") == 0;
  // The OBJ and its material library are replaced together: neither is touched unless both were
  // written whole.
  const orvalinth::FileContent files[] = {{path, obj}, {library_path(path), mtl}};
  // The OBJ must stay first in the array: a span of one then leaves out the MTL file when nothing
  // refers to it.
  return orvalinth::write_files(std::span(files, names_library ? 2 : 1));
}

orvalinth::Result<orvalinth::Unit, orvalinth::CadError> ObjWriter::write_mesh(const Mesh& mesh,
                                                                             orvalinth::ByteSink& out) const {
  Builder b(0);
  // Without a colour no material is used, so b.obj needs no mtllib line and can be written without
  // finish(). A mesh with no usable triangle gives just the header line.
  b.object("mesh", mesh, Transform::identity(), std::nullopt);
  if (auto written = out.write(b.obj); !written) {
    return orvalinth::unexpected(orvalinth::CadError::write_error(std::move(written.error())));
  }
  return orvalinth::Unit{};
}

void register_writers(orvalinth::MeshWriterRegistry& registry) {
  registry.register_writer({"obj"}, std::make_unique<ObjWriter>());
}

}  // namespace orvalinth_obj
