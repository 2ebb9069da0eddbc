// The tolerances a BRep file states for its edges and vertices reach the body: the mesher closes a
// corner whose edges end apart within the vertex's tolerance, and tolerances that are no numbers,
// negative or out of all proportion to the body are passed over or cut down.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "brep_text.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"

namespace {

using orvalinth_brep_file::Model;
namespace convert = orvalinth_brep_file::convert;
namespace tb = orvalinth_brep::trimmed_brep;

std::string num(double x) {
  std::ostringstream out;
  out.precision(17);
  out << x;
  return out.str();
}

// A cube of side `side` on six planes whose three edges into the corner (side, side, side) end
// `gap` past it, before it and past it again along their own lines, so that the corner's edges end
// about 1.4 gap apart. That corner's vertex states `corner_tolerance`; every other vertex and
// every edge 1e-7.
struct GappedCube {
  double side = 1;
  double gap = 7e-6;
  std::string corner_tolerance = "0.0001";

  // Record positions: vertices 0-7 (bit k of the index: coordinate k at side), edges 8-19, wires
  // 20-25, faces 26-31, shell 32, solid 33.
  static constexpr std::size_t first_edge = 8, first_wire = 20, first_face = 26, shell = 32, solid = 33;

  // Edge e (0-11) runs along axis e / 4 from vertex `from` to the vertex one bit higher.
  static std::size_t axis_of(std::size_t e) { return e / 4; }
  static std::size_t from_of(std::size_t e) {
    const std::size_t j = e / 4, rest = e % 4;  // the two other bits, in axis order
    const std::size_t a = (j + 1) % 3, b = (j + 2) % 3;
    return (((rest & 1) != 0u) ? std::size_t{1} << a : 0) | (((rest & 2) != 0u) ? std::size_t{1} << b : 0);
  }
  static std::size_t to_of(std::size_t e) { return from_of(e) | (std::size_t{1} << axis_of(e)); }
  // The edge between two vertices that differ in one bit.
  static std::size_t edge_between(std::size_t v, std::size_t w) {
    for (std::size_t e = 0; e < 12; ++e)
      if ((from_of(e) == v && to_of(e) == w) || (from_of(e) == w && to_of(e) == v)) return e;
    return 12;
  }
  // How far edge e runs: one side, and the gap more or less into the far corner.
  double length(std::size_t e) const {
    if (to_of(e) != 7) return side;
    return side + (axis_of(e) == 1 ? -gap : gap);
  }
  std::array<double, 3> corner(std::size_t v) const {
    return {(v & 1) != 0u ? side : 0.0, (v & 2) != 0u ? side : 0.0, (v & 4) != 0u ? side : 0.0};
  }

  std::string text() const {
    // Face f = 2k + s lies on the plane of axis k at s·side; its u runs along axis k+1 and its v
    // along axis k+2 (cyclic), so the plane's normal is axis k.
    std::string surfaces = "Surfaces 6\n";
    for (std::size_t f = 0; f < 6; ++f) {
      const std::size_t k = f / 2;
      std::array<double, 3> o{}, n{}, x{}, y{};
      o[k] = (f % 2 == 1) ? side : 0.0;
      n[k] = 1;
      x[(k + 1) % 3] = 1;
      y[(k + 2) % 3] = 1;
      surfaces += "1";
      for (const auto& v : {o, n, x, y})
        for (double c : v) surfaces += " " + num(c);
      surfaces += "\n";
    }
    // One line per edge in space; on each of its two faces, one line in the face's (u, v).
    std::string curves = "Curves 12\n", curve2ds = "Curve2ds 24\n";
    std::vector<brep_text::Record> records;
    for (std::size_t v = 0; v < 8; ++v) {
      const auto p = corner(v);
      records.push_back({"Ve",
                         (v == 7 ? corner_tolerance : std::string("1e-07")) + "\n" + num(p[0]) + " " + num(p[1]) +
                             " " + num(p[2]) + "\n0 0\n",
                         {}});
    }
    for (std::size_t e = 0; e < 12; ++e) {
      const std::size_t j = axis_of(e);
      const auto p = corner(from_of(e));
      std::array<double, 3> d{};
      d[j] = 1;
      curves += "1 " + num(p[0]) + " " + num(p[1]) + " " + num(p[2]) + " " + num(d[0]) + " " + num(d[1]) + " " +
                num(d[2]) + "\n";
      std::string geometry = " 1e-07 1 1 0\n1 " + std::to_string(e + 1) + " 0 0 " + num(length(e)) + "\n";
      int made = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        if (k == j) continue;
        const std::size_t f = 2 * k + ((from_of(e) >> k) & 1);
        const std::size_t ua = (k + 1) % 3, va = (k + 2) % 3;
        curve2ds += "1 " + num(p[ua]) + " " + num(p[va]) + " " + (ua == j ? "1 0" : "0 1") + "\n";
        geometry += "2 " + std::to_string(2 * e + made + 1) + " " + std::to_string(f + 1) + " 0 0 " +
                    num(length(e)) + "\n";
        ++made;
      }
      geometry += "0\n";
      records.push_back({"Ed", geometry, {{from_of(e), 0, '+'}, {to_of(e), 0, '-'}}});
    }
    // Each face's wire runs counter-clockwise in its (u, v): (0,0), (1,0), (1,1), (0,1).
    for (std::size_t f = 0; f < 6; ++f) {
      const std::size_t k = f / 2, ua = (k + 1) % 3, va = (k + 2) % 3;
      const std::size_t base = (f % 2 == 1) ? std::size_t{1} << k : 0;
      const std::size_t bu = std::size_t{1} << ua, bv = std::size_t{1} << va;
      const std::size_t c[4] = {base, base | bu, base | bu | bv, base | bv};
      brep_text::Record wire{"Wi", "", {}};
      for (int i = 0; i < 4; ++i) {
        const std::size_t from = c[i], to = c[(i + 1) % 4];
        const std::size_t e = edge_between(from, to);
        wire.refs.push_back({first_edge + e, 0, from_of(e) == from ? '+' : '-'});
      }
      records.push_back(wire);
    }
    for (std::size_t f = 0; f < 6; ++f)
      records.push_back({"Fa", "0 1e-07 " + std::to_string(f + 1) + " 0\n", {{first_wire + f}}});
    brep_text::Record shell_record{"Sh", "", {}};
    for (std::size_t f = 0; f < 6; ++f) shell_record.refs.push_back({first_face + f, 0, f % 2 == 1 ? '+' : '-'});
    records.push_back(shell_record);
    records.push_back({"So", "", {{shell}}});
    return brep_text::header() + "Locations 0\n" + curve2ds + curves + "Polygon3D 0\nPolygonOnTriangulations 0\n" +
           surfaces + "Triangulations 0\n\n" + brep_text::tshapes(records, solid);
  }
};

struct Meshed {
  std::size_t open = 0;
  double volume = 0;
};

// Meshed finely enough (a chordal tolerance of 1e-5 of the side) that the sampling alone cannot
// close the corner, and welded only where points coincide to rounding.
Meshed mesh(const orvalinth_brep::TrimmedBrep& body) {
  const double size = body.extent();
  const tb::FaceMesh m = tb::mesh_faces_reporting_uv(body, false, 3, 1e-5 * size, 0.25 * size);
  EXPECT_EQ(tb::faces_left_out(m.face_triangles), 0u);
  orvalinth::mesh::Mesh welded = m.mesh;
  welded.weld_positions(1e-9 * size);
  return {welded.unpaired_edge_count(), m.mesh.signed_volume()};
}

// The tolerance the body keeps for an edge, 0 for none.
double tolerance_of(const orvalinth_brep::TrimmedBrep& body, std::size_t edge) {
  const auto found = body.edge_tolerances.find(edge);
  return found == body.edge_tolerances.end() ? 0.0 : found->second;
}

std::optional<orvalinth_brep::TrimmedBrep> body_of(const Model& model) {
  if (!model.root) return std::nullopt;
  return convert::trimmed_brep(model, model.root->shape);
}

// The three edges into the corner end about 1e-5 apart, inside the corner vertex's 1e-4: the
// edges there carry the vertex's tolerance, every other edge its own, and the corner closes.
TEST(BrepTolerances, CornerWithinItsVertexToleranceMeshesClosed) {
  const GappedCube cube;
  const auto model = Model::parse(cube.text());
  ASSERT_TRUE(model) << model.error();
  const auto body = body_of(*model);
  ASSERT_TRUE(body);
  ASSERT_EQ(body->faces.size(), 6u);
  EXPECT_TRUE(body->notes.empty());
  const Meshed m = mesh(*body);
  EXPECT_EQ(m.open, 0u);
  EXPECT_NEAR(m.volume, 1.0, 1e-4);
  EXPECT_EQ(body->edge_tolerances.size(), 12u);
  for (std::size_t e = 0; e < 12; ++e) {
    SCOPED_TRACE(e);
    const bool into_corner = GappedCube::to_of(e) == 7;
    EXPECT_EQ(tolerance_of(*body, GappedCube::first_edge + e), into_corner ? 1e-4 : 1e-7);
  }
}

// A corner vertex whose tolerance is no help leaves the gap open: the edges keep their own 1e-7
// and the mesh shows the slit rather than joining what the file does not join. A tolerance out of
// all proportion to the body is cut to a thousandth of its size, which still closes the corner.
TEST(BrepTolerances, HostileTolerancesArePassedOverOrCut) {
  struct Case {
    const char* corner;
    double kept;  // by the edges into the corner
    bool closed;
  };
  const Case cases[] = {
      {"-0.0001", 1e-7, false},
      {"0", 1e-7, false},
      {"1e300", 1e-3, true},
      {"0.5", 1e-3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.corner);
    GappedCube cube;
    cube.corner_tolerance = c.corner;
    const auto model = Model::parse(cube.text());
    ASSERT_TRUE(model) << model.error();
    const auto body = body_of(*model);
    ASSERT_TRUE(body);
    const std::size_t into_corner = GappedCube::first_edge + GappedCube::edge_between(3, 7);
    EXPECT_EQ(mesh(*body).open == 0, c.closed);
    EXPECT_NEAR(tolerance_of(*body, into_corner), c.kept, 1e-12);
  }
  // Values the text reader may not even let through: set on the read records directly.
  for (const double hostile : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(hostile);
    auto model = Model::parse(GappedCube{}.text());
    ASSERT_TRUE(model);
    for (auto& s : model->shapes) s.tolerance = hostile;
    const auto body = body_of(*model);
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->edge_tolerances.empty());
  }
}

}  // namespace
