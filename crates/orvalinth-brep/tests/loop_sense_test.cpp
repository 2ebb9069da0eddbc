/*
 * Checks the reported sense of a loop relative to its face, first on single planar faces built
 * from a polygon of parameter points, then on each face of a box. The expected sense depends on
 * the polygon's winding, the face's reversed flag and the loop kind together, so changing just one
 * of them swaps with_face and against_face. Loops without a usable direction are expected to give
 * unknown.
 */
#include "orvalinth_brep/loop_sense.hpp"

#include <gtest/gtest.h>

#include "brep_fixtures.hpp"

namespace {

using namespace brep_fixtures;
using orvalinth_brep::LoopSense;
using orvalinth_brep::loop_runs_with_its_face;

// One planar face whose outer loop is given by parameter lines through `uv`.
TrimmedBrep flat_face(const std::vector<Vec2>& uv, bool reversed, LoopKind kind = LoopKind::outer) {
  TrimmedBrep b;
  b.surfaces.push_back(geo::Surface(geo::Plane{}));
  TrimmedLoop loop;
  loop.kind = kind;
  for (std::size_t i = 0; i < uv.size(); ++i) {
    const Vec2& s = uv[i];
    // The modulo closes the polygon: with four points, i = 3 runs from point 3 back to point 0.
    const Vec2& e = uv[(i + 1) % uv.size()];
    b.pcurves.emplace_back(std::in_place, geo::Line{{s.x, s.y, 0}, {e.x, e.y, 0}});
    b.edge_points.push_back({{s.x, s.y, 0}, {e.x, e.y, 0}});
    LoopTrim t;
    t.pcurve = b.pcurves.size() - 1;
    t.points = b.edge_points.size() - 1;
    t.t0 = 0;
    t.t1 = 1;
    // The index is taken before the push below, so it names the trim about to be added.
    loop.trims.push_back(b.trims.size());
    b.trims.push_back(t);
  }
  b.loops.push_back(loop);
  b.faces.push_back(TrimmedFace{0, {0}, reversed});
  return b;
}

TEST(LoopSense, OuterAndInnerLoopsOnPlainAndReversedFaces) {
  const std::vector<Vec2> ccw{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Reversing the corner order turns the signed area from +1 to -1.
  const std::vector<Vec2> cw(ccw.rbegin(), ccw.rend());
  struct Case {
    const char* name;
    std::vector<Vec2> uv;
    bool reversed;
    LoopKind kind;
    LoopSense sense;
  };
  const std::vector<Case> cases{
      {"outer ccw", ccw, false, LoopKind::outer, LoopSense::with_face},
      {"outer ccw reversed", ccw, true, LoopKind::outer, LoopSense::against_face},
      {"outer cw", cw, false, LoopKind::outer, LoopSense::against_face},
      {"inner cw", cw, false, LoopKind::inner, LoopSense::with_face},
      {"inner ccw", ccw, false, LoopKind::inner, LoopSense::against_face},
      {"unknown first loop is outer", ccw, false, LoopKind::unknown, LoopSense::with_face},
      {"slit", ccw, false, LoopKind::slit, LoopSense::unknown},
      {"collinear", {{0, 0}, {1, 1}, {2, 2}}, false, LoopKind::outer, LoopSense::unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrimmedBrep b = flat_face(c.uv, c.reversed, c.kind);
    EXPECT_EQ(loop_runs_with_its_face(b, 0, 0), c.sense);
  }
  // The body holds face 0 only, so face index 1 is out of range and yields unknown.
  EXPECT_EQ(loop_runs_with_its_face(flat_face(ccw, false), 1, 0), LoopSense::unknown);
}

TEST(LoopSense, TheCubeFixtureRunsWithItsFaces) {
  TrimmedBrep cube = box();
  for (Index f = 0; f < cube.faces.size(); ++f)
    EXPECT_EQ(loop_runs_with_its_face(cube, f, cube.faces[f].loops[0]), LoopSense::with_face) << f;
}

}  // namespace
