// The body mesher on exact bodies built in code: closed meshes of the right size and shape,
// counts per face, orientation, and the entry points' arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "brep_fixtures.hpp"
#include "orvalinth/fault.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/patch.hpp"

namespace {

using namespace brep_fixtures;
namespace tb = orvalinth_brep::trimmed_brep;
using orvalinth::mesh::Mesh;

double area_of(const Mesh& m) {
  double a = 0;
  for (std::size_t t = 0; t < m.indices.size() / 3; ++t) {
    const auto p = m.triangle(t);
    a += 0.5 * (p[1] - p[0]).cross(p[2] - p[0]).length();
  }
  return a;
}

struct Meshed {
  tb::FaceMesh result;
  Mesh welded;
};

Meshed mesh_at(const TrimmedBrep& body, float quality) {
  const double size = body.extent();
  const double tol = orvalinth_brep::trimmed::curvature_tolerance(quality, size);
  const double ceiling = orvalinth_brep::trimmed::edge_ceiling(quality, size);
  Meshed m{tb::mesh_faces_reporting_uv(body, false, 3, tol, ceiling), {}};
  m.welded = m.result.mesh;
  m.welded.weld_positions(1e-9 * size);
  return m;
}

struct Primitive {
  const char* name;
  TrimmedBrep (*build)();
  double area;
  double volume;
};

// The body with its boundary given by parameter curves alone.
TrimmedBrep pcurves_only(TrimmedBrep body) {
  for (LoopTrim& t : body.trims) {
    t.points.reset();
    t.curve.reset();
  }
  body.edge_points.clear();
  body.edge_curves.clear();
  return body;
}

TrimmedBrep unit_box() { return box(2.0); }
TrimmedBrep cyl() { return cylinder(1.0, 2.0, false); }
TrimmedBrep ball() { return sphere(1.5); }
TrimmedBrep ring() { return pcurves_only(torus(3.0, 1.0)); }

const Primitive primitives[] = {
    {"box", unit_box, 24.0, 8.0},
    {"cylinder", cyl, 2 * pi * 1.0 * 2.0 + 2 * pi, pi * 2.0},
    {"sphere", ball, 4 * pi * 1.5 * 1.5, 4.0 / 3.0 * pi * 1.5 * 1.5 * 1.5},
    {"torus", ring, 4 * pi * pi * 3.0 * 1.0, 2 * pi * pi * 3.0 * 1.0},
};

TEST(BodyMesher, PrimitivesAreClosedWithTheirExactAreaAndVolume) {
  for (const Primitive& p : primitives)
    for (const auto& [quality, limit] : {std::pair{0.5f, 0.01}, std::pair{1.0f, 0.005}}) {
      SCOPED_TRACE(std::string(p.name) + " at quality " + std::to_string(quality));
      const TrimmedBrep body = p.build();
      const Meshed m = mesh_at(body, quality);
      EXPECT_EQ(m.welded.unpaired_edge_count(), 0u);
      ASSERT_EQ(m.result.face_triangles.size(), body.faces.size());
      for (std::uint32_t n : m.result.face_triangles) EXPECT_GT(n, 0u);
      EXPECT_EQ(m.result.refused_pieces, 0u);
      const double volume = m.result.mesh.signed_volume();
      EXPECT_GT(volume, 0);
      EXPECT_NEAR(volume, p.volume, limit * p.volume);
      EXPECT_NEAR(area_of(m.result.mesh), p.area, limit * p.area);
    }
}

}  // namespace
