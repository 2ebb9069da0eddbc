// The class dispatch of object records and the simple classes: points, point clouds, meshes and
// instance references. Counts from the file are never trusted for reservations beyond what the
// chunk's bytes can hold; a count the data cannot satisfy ends in the short-read error.
#include <algorithm>
#include <cstring>

#include "brep.hpp"
#include "curve.hpp"
#include "records.hpp"
#include "support.hpp"

namespace orvalinth_rhino3dm::geometry {

using detail::cat;
using detail::parse_error;
using orvalinth::unexpected;
using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;

namespace {

constexpr Uuid uuid_of(std::uint32_t d1, std::uint16_t d2, std::uint16_t d3, std::array<std::uint8_t, 8> d4) {
  return Uuid{d1, d2, d3, d4};
}
constexpr std::array<std::uint8_t, 8> bfe = {0xBF, 0xE5, 0x00, 0x10, 0x83, 0x01, 0x22, 0xF0};

constexpr Uuid point_class = uuid_of(0xC3101A1D, 0xF157, 0x11D3, {0xBF, 0xE7, 0x00, 0x10, 0x83, 0x01, 0x22, 0xF0});
constexpr Uuid point_cloud_class = uuid_of(0x2488F347, 0xF8FA, 0x11D3, {0xBF, 0xEC, 0x00, 0x10, 0x83, 0x01, 0x22, 0xF0});
constexpr Uuid mesh_class = uuid_of(0x4ED7D4E4, 0xE947, 0x11D3, bfe);
constexpr Uuid brep_class = uuid_of(0x60B5DBC5, 0xE660, 0x11D3, {0xBF, 0xE4, 0x00, 0x10, 0x83, 0x01, 0x22, 0xF0});
constexpr Uuid brep_class_2 = uuid_of(0xF06FC243, 0xA32A, 0x4608, {0x9D, 0xD8, 0xA7, 0xD2, 0xC4, 0xCE, 0x2A, 0x36});
constexpr Uuid old_brep_class = uuid_of(0x2D4CFEDB, 0x3E2A, 0x11D4, {0x80, 0x0E, 0x00, 0x10, 0x83, 0x01, 0x22, 0xF0});
constexpr Uuid extrusion_class = uuid_of(0x36F53175, 0x72B8, 0x4D47, {0xBF, 0x1F, 0xB4, 0xE6, 0xFC, 0x24, 0xF4, 0xB9});
constexpr Uuid text_class = uuid_of(0x57376349, 0x62A9, 0x4A16, {0xB4, 0x11, 0xA4, 0x6B, 0xCD, 0x54, 0x47, 0x90});
constexpr Uuid text_dot_class = uuid_of(0x74198302, 0xCDF4, 0x4F95, {0x96, 0x09, 0x6D, 0x68, 0x4F, 0x22, 0xAB, 0x37});
constexpr Uuid subd_class = uuid_of(0xF09BA4D9, 0x455B, 0x42C3, {0xBA, 0x3B, 0xE6, 0xCC, 0xAC, 0xEF, 0x85, 0x3B});
constexpr Uuid instance_class = uuid_of(0xF9CFB638, 0xB9D4, 0x4340, {0x87, 0xE3, 0xC5, 0x6E, 0x78, 0x65, 0xD9, 0x6A});

// The first chunk of `code`, stopping at the end or at an end-of-table chunk.
Read<std::optional<Chunk>> find(Archive& a, std::uint32_t code) {
  // The cursor is the caller's and ends up past the chunk found, so a second search on the same
  // archive continues from there and does not see earlier chunks.
  for (;;) {
    RHINO_TRY(chunk, a.chunk());
    if (!chunk || chunk->typecode == typecode::end_of_table) return std::optional<Chunk>{};
    if (chunk->typecode == code) return chunk;
  }
}

Read<Geometry> point(Archive a) {
  RHINO_CHECK(a.byte());
  RHINO_TRY(p, a.point3());
  return Geometry{Point{p}};
}

Read<Geometry> point_cloud(Archive a) {
  RHINO_CHECK(a.byte());
  RHINO_TRY(n, a.count("a point cloud"));
  PointCloud cloud;
  // A point takes 24 bytes, so a chunk with 240 bytes left reserves room for at most 10 points,
  // whatever the count claims.
  cloud.points.reserve(std::min<std::uint64_t>(n, a.left() / 24));
  for (std::uint32_t i = 0; i < n; ++i) {
    RHINO_TRY(p, a.point3());
    cloud.points.push_back(p);
  }
  return Geometry{std::move(cloud)};
}

Read<Geometry> instance_ref(Archive a) {
  RHINO_TRY(version, a.byte());
  // The upper four bits hold the major version. Another major keeps the object as skipped instead
  // of failing it.
  if ((version >> 4) != 1) return Geometry{Skipped{"instance"}};
  InstanceRef ref;
  RHINO_TRY(definition, a.uuid());
  ref.definition = definition;
  for (double& m : ref.matrix) {
    RHINO_TRY(v, a.f64());
    m = v;
  }
  return Geometry{ref};
}

using Face = std::array<std::uint32_t, 4>;
using Rows = std::vector<float>;  // rows of a fixed width, flattened

// Reads faces of four indices each, stored at 1, 2 or 4 bytes per index and widened to 32 bits.
// The indices are not checked against the vertices here, because the positions come later in the
// record; assemble does that.
Read<std::vector<Face>> faces(Archive& a, std::uint32_t count) {
  RHINO_TRY(width, a.i32());
  std::vector<Face> out;
  // The width has been consumed but is not checked yet, so a mesh without faces may carry any
  // width.
  if (count == 0) return out;
  if (width != 1 && width != 2 && width != 4)
    return unexpected(parse_error(cat({std::to_string(width), " is not a width a face index is written at"})));
  // A face takes four indices of the given width: at width 2, 80 bytes left allow at most 10
  // faces.
  out.reserve(std::min<std::uint64_t>(count, a.left() / (4 * static_cast<std::uint64_t>(width))));
  for (std::uint32_t i = 0; i < count; ++i) {
    Face f{};
    for (auto& index : f) {
      if (width == 1) {
        RHINO_TRY(v, a.byte());
        index = v;
      } else if (width == 2) {
        RHINO_TRY(v, a.u16());
        index = v;
      } else {
        RHINO_TRY(v, a.u32());
        index = v;
      }
    }
    out.push_back(f);
  }
  return out;
}

// The stored count is in rows, so count times width floats follow. The product is taken in 64
// bits, since a large count times 3 would wrap in 32.
Read<Rows> float_array(Archive& a, std::uint32_t width) {
  RHINO_TRY(n, a.count("an array"));
  Rows out;
  out.reserve(std::min<std::uint64_t>(std::uint64_t{n} * width, a.left() / 4));
  for (std::uint64_t i = 0; i < std::uint64_t{n} * width; ++i) {
    RHINO_TRY(v, a.f32());
    out.push_back(v);
  }
  return out;
}

// Reads an array whose row count must equal the mesh's vertex count. The size is that of the
// unpacked bytes: 100 vertices by 3 floats must state 1200.
Read<Rows> packed_array(Archive& a, std::uint32_t vertices, std::uint32_t width) {
  RHINO_TRY(size, a.u32());
  // A size of 0 means the array is absent, and no compressed buffer is read for it.
  if (size == 0) return Rows{};
  // In 64 bits: a vertex count near 2^31 times 12 bytes would wrap in 32.
  const std::uint64_t expected = std::uint64_t{vertices} * width * 4;
  if (size != expected)
    return unexpected(parse_error(cat({"a packed array of ", std::to_string(vertices), " by ", std::to_string(width),
                                       " floats should be ", std::to_string(expected), " bytes, not ",
                                       std::to_string(size)})));
  RHINO_TRY(bytes, a.compressed_buffer(size));
  Rows out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Builds the value from little-endian bytes by shifting, so the result does not depend on the
    // host's byte order. The bytes 00 00 80 3F give 0x3F800000, which the copy turns into 1.0f.
    std::uint32_t bits = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
                         std::uint32_t{bytes[4 * i + 2]} << 16 | std::uint32_t{bytes[4 * i + 3]} << 24;
    std::memcpy(&out[i], &bits, 4);
  }
  return out;
}

}  // namespace

// Turns the flat arrays into a mesh. The vertex count is taken from the positions actually read,
// and everything else is measured against it.
Mesh assemble(const Rows& positions, const Rows& normals, const Rows& uvs, const std::vector<Face>& faces) {
  Mesh m;
  const std::size_t n = positions.size() / 3;
  m.positions.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    m.positions.push_back(Vec3{positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]});
  // Normals, and likewise texture coordinates below, are used only when there is exactly one row
  // per vertex; otherwise they are left out and filled in at the end.
  if (normals.size() / 3 == n && normals.size() % 3 == 0) {
    m.normals.reserve(n);
    for (std::size_t i = 0; i < n; ++i) m.normals.push_back(Vec3{normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]});
  }
  if (uvs.size() / 2 == n && uvs.size() % 2 == 0) {
    m.uvs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) m.uvs.push_back({uvs[2 * i], uvs[2 * i + 1]});
  }
  for (const Face& f : faces) {
    // A face that points past the positions is dropped on its own and the rest of the mesh is
    // kept.
    if (f[0] >= n || f[1] >= n || f[2] >= n || f[3] >= n) continue;
    m.push_triangle(f[0], f[1], f[2]);
    // A triangle is stored with its last index repeated: (4,5,6,6) adds one triangle, while
    // (4,5,6,7) is split along the diagonal 4-6 into (4,5,6) and (4,6,7).
    if (f[2] != f[3]) m.push_triangle(f[0], f[2], f[3]);
  }
  // Must come after the face loop, because the smooth normals are computed from the triangles.
  if (m.normals.empty() && n > 0) m.compute_smooth_normals();
  if (m.uvs.empty()) m.uvs.assign(n, {0.0, 0.0});
  return m;
}

// Major versions 1 and 3 share the same start and face list but store vertex data differently: 1
// as plain arrays with their own counts, 3 as compressed arrays sized by the vertex count. The
// fields are sequential, so even unused ones have to be read past.
Read<Geometry> mesh(Archive a) {
  RHINO_TRY(version, a.byte());
  const int major = version >> 4;
  if (major != 1 && major != 3)
    return unexpected(parse_error(cat({"a mesh written as version ", std::to_string(major), " is not one this reads"})));
  RHINO_TRY(vertex_count, a.count("a mesh's vertices"));
  RHINO_TRY(face_count, a.count("a mesh's faces"));
  RHINO_CHECK(a.skip(144));
  RHINO_CHECK(a.i32());
  // Five optional blocks lie before the faces. Each has a flag, and a chunk follows only when the
  // flag is set; reading its header moves past the whole chunk.
  for (int block = 0; block < 5; ++block) {
    RHINO_TRY(present, a.boolean());
    if (present) RHINO_CHECK(a.chunk());
  }
  RHINO_TRY(face_list, faces(a, face_count));
  Rows positions, normals, uvs;
  if (major == 1) {
    RHINO_TRY(p, float_array(a, 3));
    RHINO_TRY(n, float_array(a, 3));
    RHINO_TRY(t, float_array(a, 2));
    positions = std::move(p);
    normals = std::move(n);
    uvs = std::move(t);
  } else {
    RHINO_TRY(p, packed_array(a, vertex_count, 3));
    RHINO_TRY(n, packed_array(a, vertex_count, 3));
    RHINO_TRY(t, packed_array(a, vertex_count, 2));
    positions = std::move(p);
    normals = std::move(n);
    uvs = std::move(t);
    // The contents of these two buffers are discarded, but one that cannot be read still fails the
    // mesh.
    for (int block = 0; block < 2; ++block) {
      RHINO_TRY(size, a.u32());
      if (size != 0) RHINO_CHECK(a.compressed_buffer(size));
    }
  }
  return Geometry{assemble(positions, normals, uvs, face_list)};
}

// Opens the record's class chunk and returns the class id with the body of its data chunk. If one
// of the three chunks is missing the result is empty, not an error. The record is taken by value,
// so the caller's cursor stays put.
Read<std::optional<std::pair<Uuid, Archive>>> class_of(Archive record) {
  using Found = std::optional<std::pair<Uuid, Archive>>;
  RHINO_TRY(cls, find(record, typecode::class_chunk));
  if (!cls) return Found{};
  Archive inner = record.body(*cls);
  RHINO_TRY(id_chunk, find(inner, typecode::class_uuid));
  if (!id_chunk) return Found{};
  Archive id_body = inner.body(*id_chunk);
  RHINO_TRY(id, id_body.uuid());
  // Continues from where the id search stopped, so the data chunk is found only if it follows the
  // id chunk.
  RHINO_TRY(data, find(inner, typecode::class_data));
  if (!data) return Found{};
  return Found{std::pair{id, inner.body(*data)}};
}

// Has three kinds of outcome that callers treat differently: decoded geometry, Skipped, which
// keeps the object and gives a reason, and an error, which makes object_record drop the object.
Read<Geometry> geometry(const Uuid& cls, Archive data, std::uint32_t opennurbs_version) {
  if (cls == point_class) return point(data);
  if (cls == point_cloud_class) return point_cloud(data);
  if (cls == mesh_class) return mesh(data);
  if (curve::reads(cls)) {
    auto decoded = curve::sampled(cls, data);
    // sampled gives no reason for a failure, so a curve record that fails to decode is skipped in
    // the same way as an unknown one.
    if (!decoded) return Geometry{Skipped{"a curve this reader does not know"}};
    // Only the sample points and the Bezier pieces are carried over; the parameters and exact
    // forms are let go here.
    return Geometry{Curve{std::move(decoded->points), std::move(decoded->beziers)}};
  }
  // Classes whose decoders are not part of this reader yet keep their objects with a note
  // naming the class, as undecoded classes do.
  if (cls == brep_class || cls == brep_class_2) {
    RHINO_TRY(body, brep::brep(data, opennurbs_version));
    return Geometry{Brep{orvalinth::Counted<const orvalinth_brep::TrimmedBrep>::make(std::move(body))}};
  }
  if (cls == old_brep_class) {
    // Unlike the two classes above, a failure here becomes Skipped, so the object survives with
    // its attributes.
    auto body = brep::brep(data, opennurbs_version);
    if (!body) return Geometry{Skipped{"a Rhino 2 (version-2) brep this reader does not decode yet"}};
    return Geometry{Brep{orvalinth::Counted<const orvalinth_brep::TrimmedBrep>::make(std::move(*body))}};
  }
  if (cls == extrusion_class) {
    RHINO_TRY(e, extrusion::extrusion(data));
    return Geometry{std::make_unique<orvalinth_extrusion::Extrusion>(std::move(e))};
  }
  if (cls == text_class) {
    RHINO_TRY(t, text::text(data));
    return Geometry{std::make_unique<Text>(std::move(t))};
  }
  if (cls == text_dot_class) return Geometry{Skipped{"text dot"}};
  if (cls == subd_class) {
    // A net with a face index beyond its positions cannot be refined: it counts as undecoded.
    auto net = subd::subd(data);
    if (!net || !net->well_formed()) return Geometry{Skipped{"a subd this reader could not decode"}};
    if (net->faces.empty()) return Geometry{Skipped{"an empty subd"}};
    return Geometry{std::move(*net)};
  }
  if (cls == instance_class) return instance_ref(data);
  return Geometry{Skipped{"something this reader does not know"}};
}

}  // namespace orvalinth_rhino3dm::geometry
