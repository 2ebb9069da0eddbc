#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "brep_fixtures.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth_brep/fill_pole.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace {

using namespace brep_fixtures;
using orvalinth::mesh::Mesh;

// The unit box meshed face by face as n x n grids of quads (two triangles each), wound
// outwards, with one normal per position. Shared edge points are bit-identical because they
// come from the same integer lattice.
struct MeshedBox {
  Mesh mesh;
  std::vector<std::uint32_t> counts;
  std::vector<Index> face_ids;
};

MeshedBox mesh_box(int n, std::array<int, 6> extra = {}) {
  MeshedBox out;
  auto corners = cube_faces();
  for (std::size_t f = 0; f < corners.size(); ++f) {
    auto lattice = [&](int c) {
      return std::array<int, 3>{(c & 1) * n, ((c >> 1) & 1) * n, ((c >> 2) & 1) * n};
    };
    auto c0 = lattice(corners[f][0]), c1 = lattice(corners[f][1]), c3 = lattice(corners[f][3]);
    auto at = [&](int i, int j) {
      std::array<int, 3> q;
      for (int k = 0; k < 3; ++k) q[k] = c0[k] + i * (c1[k] - c0[k]) / n + j * (c3[k] - c0[k]) / n;
      return Vec3{q[0] / double(n), q[1] / double(n), q[2] / double(n)};
    };
    Vec3 normal = (at(1, 0) - at(0, 0)).cross(at(0, 1) - at(0, 0));
    normal = normal / normal.length();
    std::uint32_t base = static_cast<std::uint32_t>(out.mesh.positions.size());
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) out.mesh.push_vertex(at(i, j), normal, 0, 0);
    auto id = [&](int i, int j) { return base + static_cast<std::uint32_t>(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        out.mesh.push_triangle(id(i, j), id(i + 1, j), id(i + 1, j + 1));
        out.mesh.push_triangle(id(i, j), id(i + 1, j + 1), id(i, j + 1));
      }
    // Degenerate extra triangles weigh a face without touching its shared edges.
    for (int k = 0; k < extra[f]; ++k) out.mesh.push_triangle(base, base, base);
    out.counts.push_back(static_cast<std::uint32_t>(2 * n * n + extra[f]));
    out.face_ids.push_back(f);
  }
  return out;
}

void flip_slot(MeshedBox& m, std::size_t slot) {
  std::size_t first = 0;
  for (std::size_t s = 0; s < slot; ++s) first += m.counts[s];
  for (std::size_t t = first; t < first + m.counts[slot]; ++t) std::swap(m.mesh.indices[3 * t + 1], m.mesh.indices[3 * t + 2]);
}

double signed_volume(const Mesh& m) {
  double v = 0;
  for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    const Vec3& a = m.positions[m.indices[t]];
    const Vec3& b = m.positions[m.indices[t + 1]];
    const Vec3& c = m.positions[m.indices[t + 2]];
    v += a.dot(b.cross(c)) / 6.0;
  }
  return v;
}

TEST(OrientFacesTogether, RewindsTheFaceWoundInward) {
  TrimmedBrep b = box();
  MeshedBox good = mesh_box(3);
  MeshedBox m = good;
  flip_slot(m, 2);
  EXPECT_NE(m.mesh.indices, good.mesh.indices);
  b.orient_faces_together(m.mesh, m.counts, m.face_ids);
  EXPECT_EQ(m.mesh.indices, good.mesh.indices);
  EXPECT_NEAR(signed_volume(m.mesh), 1.0, 1e-12);
  // The normals of the rewound face were negated (they were outward; now they point inward,
  // matching the caller's flag semantics: rewinding negates).
  for (std::size_t v = 0; v < m.mesh.normals.size(); ++v) {
    bool in_slot = v >= 2 * 16 && v < 3 * 16;
    EXPECT_EQ(m.mesh.normals[v], in_slot ? -good.mesh.normals[v] : good.mesh.normals[v]);
  }
}

TEST(OrientFacesTogether, MajorityByTrianglesAndPreconditions) {
  TrimmedBrep b = box();
  // Three faces wound inward hold as many triangles as the other three: the class with the
  // root's orientation keeps it, so the result is consistently wound one way or the other.
  MeshedBox m = mesh_box(3);
  flip_slot(m, 0);
  flip_slot(m, 2);
  flip_slot(m, 4);
  b.orient_faces_together(m.mesh, m.counts, m.face_ids);
  EXPECT_NEAR(std::abs(signed_volume(m.mesh)), 1.0, 1e-12);

  // With fewer triangles in the inward faces, those are the ones rewound.
  for (bool heavy_outside : {true, false}) {
    SCOPED_TRACE(heavy_outside);
    std::array<int, 6> extra = heavy_outside ? std::array<int, 6>{0, 2, 0, 2, 0, 2} : std::array<int, 6>{2, 0, 2, 0, 2, 0};
    MeshedBox reference = mesh_box(3, extra);
    MeshedBox unequal = reference;
    flip_slot(unequal, 0);
    flip_slot(unequal, 2);
    flip_slot(unequal, 4);
    b.orient_faces_together(unequal.mesh, unequal.counts, unequal.face_ids);
    EXPECT_NEAR(signed_volume(unequal.mesh), heavy_outside ? 1.0 : -1.0, 1e-12);
  }

  // An open body, a count mismatch or a single slot changes nothing.
  TrimmedBrep open = box();
  open.trims[0].edge = 99;
  MeshedBox o = mesh_box(3);
  flip_slot(o, 2);
  MeshedBox before = o;
  open.orient_faces_together(o.mesh, o.counts, o.face_ids);
  EXPECT_EQ(o.mesh.indices, before.mesh.indices);
  std::vector<std::uint32_t> wrong = o.counts;
  wrong[0] += 1;
  b.orient_faces_together(o.mesh, wrong, o.face_ids);
  EXPECT_EQ(o.mesh.indices, before.mesh.indices);
  b.orient_faces_together(o.mesh, std::span(o.counts).first(1), std::span(o.face_ids).first(1));
  EXPECT_EQ(o.mesh.indices, before.mesh.indices);
}

TEST(OrientFacesTogether, WeakRelationsDoNotJoinFaces) {
  // With one quad per face, neighbours share a single mesh edge: no relation is strong enough,
  // so no face is flipped.
  TrimmedBrep b = box();
  MeshedBox m = mesh_box(1);
  flip_slot(m, 2);
  MeshedBox before = m;
  b.orient_faces_together(m.mesh, m.counts, m.face_ids);
  EXPECT_EQ(m.mesh.indices, before.mesh.indices);
}

// The list of first indices at the same bits, handed in by a pass that already worked it out,
// gives what working it out here gives; a list of another length (made for other positions) is
// not read. Faces flipped in several patterns, on a box whose faces repeat the shared positions.
TEST(OrientFacesTogether, AGivenSameBitsListActsAsTheOneWorkedOut) {
  TrimmedBrep b = box();
  const std::vector<std::vector<std::size_t>> patterns = {{}, {2}, {0, 3}, {1, 4, 5}, {0, 2, 4}};
  for (const auto& flipped : patterns) {
    SCOPED_TRACE(::testing::Message() << flipped.size() << " faces flipped");
    MeshedBox plain = mesh_box(3);
    for (std::size_t slot : flipped) flip_slot(plain, slot);
    MeshedBox given = plain, stale = plain;
    const std::vector<std::uint32_t> same_bits = orvalinth_brep::pole::first_at_same_bits(plain.mesh.positions);
    // Made for one more position, and telling every position apart: read, it would join no faces.
    std::vector<std::uint32_t> longer(same_bits.size() + 1);
    for (std::size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<std::uint32_t>(i);
    b.orient_faces_together(plain.mesh, plain.counts, plain.face_ids);
    b.orient_faces_together(given.mesh, given.counts, given.face_ids, same_bits);
    b.orient_faces_together(stale.mesh, stale.counts, stale.face_ids, longer);
    EXPECT_EQ(given.mesh, plain.mesh);
    EXPECT_EQ(stale.mesh, plain.mesh);
  }
}

}  // namespace
