// The boolean end to end: join, cut and common of the kernel's primitives, checked on the welded
// mesh of the result (closed, volume, area) and by its face count.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "orvalinth/mesh.hpp"
#include "orvalinth/threads.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_dravelmont/boolean.hpp"
#include "orvalinth_dravelmont/closure.hpp"
#include "orvalinth_dravelmont/operand_mesh.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/result_faces.hpp"
#include "orvalinth_dravelmont/topology.hpp"
#include "orvalinth_dravelmont/transform.hpp"

namespace combine_test {

using orvalinth::math::Vec3;
using orvalinth_dravelmont::BuildError;
using orvalinth_dravelmont::TrimmedBrep;
using orvalinth_dravelmont::boolean::BooleanOp;
using orvalinth_dravelmont::boolean::combine_tagged;
using orvalinth_dravelmont::boolean::combine_with;
namespace primitive = orvalinth_dravelmont::primitive;

TrimmedBrep placed(const primitive::Built& built, const Vec3& by) {
  auto copy = built;
  return *orvalinth_dravelmont::transform::translate(*copy, by);
}

// A box with its lowest corner at `corner`.
TrimmedBrep block(double dx, double dy, double dz, const Vec3& corner = {0, 0, 0}) {
  return placed(primitive::cuboid(dx, dy, dz), corner + Vec3{dx / 2, dy / 2, dz / 2});
}
TrimmedBrep rod(double r, double h, const Vec3& base) { return placed(primitive::cylinder(r, h), base); }
TrimmedBrep ball(double r, const Vec3& centre) { return placed(primitive::sphere(r), centre); }

struct Measured {
  bool closed = false;
  double volume = 0, area = 0;
};

Measured measure(const TrimmedBrep& solid) {
  const auto mesh = orvalinth_dravelmont::closure::welded_for_closure(solid.mesh_faces(1e-3, 0).mesh);
  Measured m;
  m.closed = mesh.indices.size() >= 12 && mesh.unpaired_edge_count() == 0;
  m.volume = mesh.signed_volume();
  for (std::uint64_t t = 0; t < mesh.indices.size() / 3; ++t) {
    const auto c = mesh.triangle(t);
    m.area += (c[1] - c[0]).cross(c[2] - c[0]).length() / 2;
  }
  return m;
}

struct Case {
  const char* name;
  std::function<TrimmedBrep()> first, second;
  BooleanOp op;
  double volume, area;
  std::size_t faces;
  bool planar = false;  // planar results hold their volume to 1e-9, curved ones to 0.1 %
};

class CombineCases : public ::testing::TestWithParam<Case> {};

TEST_P(CombineCases, GivesAClosedSolidOfTheRightSize) {
  const Case& c = GetParam();
  const auto got = combine_tagged(c.first(), c.second(), c.op, nullptr, 1e-3);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->solid.faces.size(), c.faces);
  EXPECT_EQ(got->face_flags.size(), got->solid.faces.size());
  EXPECT_TRUE(got->solid.manifold().is_closed_solid());
  const Measured m = measure(got->solid);
  EXPECT_TRUE(m.closed);
  EXPECT_NEAR(m.volume, c.volume, c.volume * (c.planar ? 1e-9 : 1e-3));
  EXPECT_NEAR(m.area, c.area, c.area * (c.planar ? 1e-9 : 2e-3));
}

const auto box10 = [] { return block(10, 10, 10); };

INSTANTIATE_TEST_SUITE_P(
    Primitives, CombineCases,
    ::testing::Values(
        Case{"box_cut_through_hole", [] { return block(100, 100, 50); }, [] { return rod(20, 70, {50, 50, -10}); },
             BooleanOp::cut, 437168.1469, 43769.9112, 7, false},
        Case{"boxes_overlapping_join", box10, [] { return block(10, 10, 10, {5, 5, 0}); }, BooleanOp::join, 1750, 950,
             12, true},
        Case{"boxes_overlapping_cut", box10, [] { return block(10, 10, 10, {5, 5, 0}); }, BooleanOp::cut, 750, 550, 8,
             true},
        Case{"boxes_overlapping_common", box10, [] { return block(10, 10, 10, {5, 5, 0}); }, BooleanOp::common, 250,
             250, 6, true},
        Case{"boxes_touching_join", box10, [] { return block(10, 10, 10, {10, 0, 0}); }, BooleanOp::join, 2000, 1000,
             10, true},
        // The sphere's pole lies on the box's edge: the fan of triangles round it is cut into
        // slivers there, whose outline folds back along the line where the solids meet.
        Case{"box_less_sphere_at_a_corner", box10, [] { return ball(5, {10, 10, 10}); }, BooleanOp::cut, 934.5502,
             580.3650, 7, false},
        Case{"boss_on_plate_join", [] { return block(100, 100, 20); }, [] { return rod(15, 20, {50, 50, 20}); },
             BooleanOp::join, 214137.1669, 29884.9556, 8, false},
        Case{"box_inside_cut", box10, [] { return block(2, 2, 2, {4, 4, 4}); }, BooleanOp::cut, 992, 624, 12, true},
        Case{"box_inside_join", box10, [] { return block(2, 2, 2, {4, 4, 4}); }, BooleanOp::join, 1000, 600, 6, true},
        Case{"box_inside_common", box10, [] { return block(2, 2, 2, {4, 4, 4}); }, BooleanOp::common, 8, 24, 6, true},
        Case{"boxes_apart_join", box10, [] { return block(10, 10, 10, {20, 0, 0}); }, BooleanOp::join, 2000, 1200, 12,
             true},
        Case{"boxes_apart_cut", box10, [] { return block(10, 10, 10, {20, 0, 0}); }, BooleanOp::cut, 1000, 600, 6,
             true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

using orvalinth_brep::progress::Progress;

// Every report, in order.
struct Recorder {
  std::vector<Progress> seen;
  orvalinth_brep::progress::ProgressFn fn() {
    return [this](Progress p) { seen.push_back(p); };
  }
};

TEST(Combine, RefusesAToleranceThatIsNotPositiveAndFiniteBeforeReporting) {
  const auto a = block(10, 10, 10), b = block(10, 10, 10, {20, 0, 0});
  for (double t : {0.0, -1e-3, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(t);
    Recorder rec;
    const auto got = combine_tagged(a, b, BooleanOp::join, rec.fn(), t);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), BuildError::Kind::degenerate_dimension);
    EXPECT_EQ(got.error().message(), "boolean: tolerance must be positive and finite");
    EXPECT_TRUE(rec.seen.empty());
  }
  // The smallest subnormal passes the check (what the meshing then makes of it is another matter).
  Recorder rec;
  const auto tiny = combine_tagged(a, b, BooleanOp::join, rec.fn(), std::numeric_limits<double>::denorm_min());
  EXPECT_FALSE(!tiny && tiny.error().kind() == BuildError::Kind::degenerate_dimension);
  EXPECT_FALSE(rec.seen.empty());
}

TEST(Combine, ACommonOfSolidsApartLeavesNothing) {
  const auto got = combine_with(block(10, 10, 10), block(10, 10, 10, {20, 0, 0}), BooleanOp::common, nullptr, 1e-3);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), BuildError::Kind::nothing_left);
  EXPECT_EQ(got.error().message(), "the common leaves nothing");
}

TEST(Combine, FaceFlagsMarkTheFacesTurnedInsideOut) {
  // A cut flags exactly the faces that come from the second solid (here the cavity's six); a join
  // flags none.
  const auto outer = block(10, 10, 10), inner = block(2, 2, 2, {4, 4, 4});
  for (const auto& [op, flagged] : {std::pair{BooleanOp::cut, 6}, std::pair{BooleanOp::join, 0}}) {
    const auto got = combine_tagged(outer, inner, op, nullptr, 1e-3);
    ASSERT_TRUE(got) << got.error().message();
    std::size_t n = 0;
    for (std::size_t f = 0; f < got->face_flags.size(); ++f) {
      if (!got->face_flags[f]) continue;
      ++n;
      // A flagged face bounds the cavity: its outward side (away from the material) faces the
      // cavity's centre.
      const auto& face = got->solid.faces[f];
      const auto* plane = std::get_if<orvalinth::nurbs::geometry::Plane>(&*got->solid.surfaces[*face.surface]);
      ASSERT_NE(plane, nullptr);
      const Vec3 outward = face.reversed ? -plane->frame.z : plane->frame.z;
      EXPECT_GT(outward.dot(Vec3{5, 5, 5} - plane->frame.origin), 0);
    }
    EXPECT_EQ(n, static_cast<std::size_t>(flagged));
  }
}

TEST(Combine, ReportsEachPhaseInOrderNeverAtItsTotal) {
  Recorder rec;
  const auto got = combine_tagged(block(10, 10, 10), block(10, 10, 10, {5, 5, 0}), BooleanOp::join, rec.fn(), 1e-3);
  ASSERT_TRUE(got) << got.error().message();
  std::vector<std::string> phases;
  std::size_t next = 0;
  for (const Progress& p : rec.seen) {
    EXPECT_LT(p.done, p.total) << p.phase;
    if (phases.empty() || phases.back() != p.phase) {
      phases.emplace_back(p.phase);
      next = 0;
    }
    EXPECT_EQ(p.done, next++) << p.phase;
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"meshing", "partitioning", "clipping", "outlining", "snapping", "facing"}));
}

// A square sheet of side 100 at height z, its corner at the origin.
TrimmedBrep sheet(double z) {
  auto t = orvalinth_dravelmont::Topology::with_weld_tolerance(1e-7);
  const orvalinth::nurbs::geometry::Frame frame{{0, 0, z}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<Vec3> corners{{0, 0, z}, {100, 0, z}, {100, 100, z}, {0, 100, z}};
  t.face_with_straight_edges(orvalinth::nurbs::geometry::Surface(orvalinth::nurbs::geometry::Plane{frame}), corners);
  return std::move(t).finish();
}

TEST(Combine, ASplitCutsASheetAlongTheToolAndFlagsThePiecesInside) {
  const auto got = combine_tagged(sheet(25), rod(20, 70, {50, 50, -10}), BooleanOp::split, nullptr, 1e-3);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->face_flags.size(), got->solid.faces.size());
  double inside = 0, outside = 0;
  const auto meshed = got->solid.mesh_faces(1e-3, 0);
  std::size_t first = 0;
  for (std::size_t f = 0; f < meshed.face_triangles.size(); ++f) {
    double area = 0;
    for (std::size_t t = first; t < first + meshed.face_triangles[f]; ++t) {
      const auto c = meshed.mesh.triangle(t);
      area += (c[1] - c[0]).cross(c[2] - c[0]).length() / 2;
    }
    first += meshed.face_triangles[f];
    (got->face_flags[f] ? inside : outside) += area;
  }
  EXPECT_NEAR(inside, 400 * std::numbers::pi, 1.3);
  EXPECT_NEAR(outside, 10000 - 400 * std::numbers::pi, 1.3);
}

TEST(Combine, AnOpenSheetIsNoSolidForAJoinNorATool) {
  const auto first = combine_tagged(sheet(25), block(10, 10, 10), BooleanOp::join, nullptr, 1e-3);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), BuildError::Kind::not_closed);
  EXPECT_EQ(first.error().message().rfind("the first solid is not a closed solid", 0), 0u) << first.error().message();
  const auto second = combine_tagged(block(10, 10, 10), sheet(5), BooleanOp::split, nullptr, 1e-3);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message().rfind("the second solid is not a closed solid", 0), 0u)
      << second.error().message();
}

TEST(Combine, AnOpenOrTornResultIsNotASuccess) {
  using orvalinth_dravelmont::boolean::closed_result;
  const TrimmedBrep closed = block(10, 10, 10);
  TrimmedBrep open = closed;
  open.faces.pop_back();
  TrimmedBrep torn = closed;
  torn.faces.push_back(torn.faces.back());  // one face twice: its edges border three faces
  for (BooleanOp op : {BooleanOp::join, BooleanOp::cut, BooleanOp::common}) {
    EXPECT_TRUE(closed_result(closed, op));
    const auto refused = closed_result(open, op);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), BuildError::Kind::not_closed);
    EXPECT_EQ(refused.error().message(), "the result is not a closed solid: 4 edges border only one face");
    EXPECT_FALSE(closed_result(torn, op));
  }
  EXPECT_TRUE(closed_result(open, BooleanOp::split));  // a split may leave a sheet
}

TEST(Combine, CrossingCylindersFarFromTheOriginGetExactEdges) {
  // A cylinder r 3 lying across an upright one of r 5, their axes crossing: every edge of the
  // join follows an exact curve a thousand units away from the origin as it does at the origin
  // (the curved faces are seeded over their own extent, not round the origin).
  {
    const Vec3 at{1000, 1000, 1000};
    const auto upright = rod(5, 40, at - Vec3{0, 0, 20});
    const auto lying = *orvalinth_dravelmont::transform::translate(
        *orvalinth_dravelmont::transform::rotate(rod(3, 40, {0, 0, -20}), {0, 0, 0}, {0, 1, 0}, std::numbers::pi / 2),
        at);
    const auto got = combine_with(upright, lying, BooleanOp::join, nullptr, 1e-3);
    ASSERT_TRUE(got) << got.error().message();
    std::size_t bare = 0;
    for (const auto& trim : got->trims) bare += !trim.curve;
    EXPECT_EQ(bare, 0u);
  }
}

TEST(Combine, ThreadsRunningTheTableGetTheSameBodies) {
  // Each call owns its state: eight threads running every operation on shared operands build
  // exactly the bodies a lone run builds.
  const auto a = block(10, 10, 10), b = block(10, 10, 10, {5, 5, 0}), inner = block(2, 2, 2, {4, 4, 4});
  const std::vector<std::pair<const TrimmedBrep*, BooleanOp>> runs{
      {&b, BooleanOp::join}, {&b, BooleanOp::cut}, {&b, BooleanOp::common}, {&inner, BooleanOp::cut}};
  const auto run_all = [&] {
    std::vector<TrimmedBrep> out;
    for (const auto& [second, op] : runs) out.push_back(*combine_with(a, *second, op, nullptr, 1e-3));
    return out;
  };
  const auto alone = run_all();
  std::vector<std::vector<TrimmedBrep>> got(8);
  {
    std::vector<std::jthread> threads;
    for (auto& slot : got) threads.emplace_back([&slot, &run_all] { slot = run_all(); });
  }
  for (const auto& bodies : got) {
    ASSERT_EQ(bodies.size(), alone.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      EXPECT_EQ(bodies[i].faces, alone[i].faces);
      EXPECT_EQ(bodies[i].loops, alone[i].loops);
      EXPECT_EQ(bodies[i].trims, alone[i].trims);
      EXPECT_EQ(bodies[i].edge_points, alone[i].edge_points);
    }
  }
}

TEST(Combine, HelperThreadsBuildWhatOneThreadBuilds) {
  // A plate cut by a rod has hundreds of vertices where the two meet, which the snapping shares
  // out over the processors; two finely meshed spheres make trees large enough to be split, and
  // cells enough to be clipped, on helper threads, and the cut through the poles is checked on
  // its shown mesh, meshed face by face side by side. The body and every progress report equal
  // those of a run confined to one processor, and the reports all come on the thread that asked
  // for the cut, in order.
  const TrimmedBrep big_sphere = *orvalinth_dravelmont::primitive::sphere(10);
  const TrimmedBrep small_sphere =
      *orvalinth_dravelmont::transform::translate(*orvalinth_dravelmont::primitive::sphere(6), {8, 0, 0});
  const struct {
    const char* name;
    TrimmedBrep first, second;
    double tolerance;
    std::ptrdiff_t snapped;  // at least this many snapping reports
  } cases[] = {
      {"plate cut by a rod", block(100, 100, 50), rod(20, 70, {50, 50, -10}), 1e-3, 200},
      {"sphere cut by a sphere", big_sphere, small_sphere, 0.01, 0},
  };
  using Reports = std::vector<std::tuple<std::string, std::size_t, std::size_t>>;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = [&] {
      const std::thread::id caller = std::this_thread::get_id();
      Reports reports;
      bool elsewhere = false;
      auto body = combine_tagged(
          c.first, c.second, BooleanOp::cut,
          [&](Progress p) {
            reports.emplace_back(p.phase, p.done, p.total);
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
          },
          c.tolerance);
      EXPECT_FALSE(elsewhere);
      return std::pair{std::move(body), reports};
    };
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const auto [alone, alone_reports] = run();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    ASSERT_TRUE(alone) << alone.error().message();
    const auto snapping = std::count_if(alone_reports.begin(), alone_reports.end(),
                                        [](const auto& r) { return std::get<0>(r) == "snapping"; });
    EXPECT_GE(snapping, c.snapped);

    // Alone with helpers; two at once, each with its helpers; and inside a run of four workers
    // that share their work (as a reader's workers cutting openings), whose members help instead.
    std::vector<std::optional<decltype(run())>> shared(4);
    shared[0].emplace(run());
    {
      std::vector<std::jthread> threads;
      for (std::size_t k = 1; k < 3; ++k) threads.emplace_back([&, k] { shared[k].emplace(run()); });
    }
    orvalinth::run_shared(4, [&] {
      ASSERT_NE(orvalinth::SharedWork::current(), nullptr);
      shared[3].emplace(run());
    });
    for (const auto& got : shared) {
      const auto& [body, reports] = *got;
      ASSERT_TRUE(body) << body.error().message();
      EXPECT_EQ(body->solid.faces, alone->solid.faces);
      EXPECT_EQ(body->solid.loops, alone->solid.loops);
      EXPECT_EQ(body->solid.trims, alone->solid.trims);
      EXPECT_EQ(body->solid.edge_points, alone->solid.edge_points);
      EXPECT_EQ(reports, alone_reports);
    }
  }
}

TEST(Combine, OperandMeshesHandedInBuildTheSameBodies) {
  // One plate and one rod meshed once, their meshes handed to a cut and a common (each operand's
  // mesh in its own slot): the bodies of a plain call, bit for bit.
  const auto plate = block(100, 100, 50), hole = rod(20, 70, {50, 50, -10});
  const auto plate_mesh = orvalinth_dravelmont::operand_mesh(plate, 1e-3);
  const auto hole_mesh = orvalinth_dravelmont::operand_mesh(hole, 1e-3);
  for (const BooleanOp op : {BooleanOp::cut, BooleanOp::common}) {
    const auto plain = combine_tagged(plate, hole, op, nullptr, 1e-3);
    ASSERT_TRUE(plain) << plain.error().message();
    for (const orvalinth_dravelmont::boolean::OperandMeshes meshes :
         {orvalinth_dravelmont::boolean::OperandMeshes{&plate_mesh, &hole_mesh},
          orvalinth_dravelmont::boolean::OperandMeshes{&plate_mesh, nullptr}}) {
      const auto given = combine_tagged(plate, hole, meshes, op, nullptr, 1e-3);
      ASSERT_TRUE(given) << given.error().message();
      EXPECT_EQ(given->face_flags, plain->face_flags);
      EXPECT_EQ(given->solid.faces, plain->solid.faces);
      EXPECT_EQ(given->solid.loops, plain->solid.loops);
      EXPECT_EQ(given->solid.trims, plain->solid.trims);
      EXPECT_EQ(given->solid.edge_points, plain->solid.edge_points);
    }
  }
}

TEST(Combine, TheLoopSwitchPrintsTheLoopsOfOneFaceKey) {
  const auto a = block(10, 10, 10), b = block(10, 10, 10, {5, 5, 0});
  const auto dump = [&](const char* key) {
    setenv("ORVALINTH_BOOL_LOOPS", key, 1);
    testing::internal::CaptureStderr();
    const auto got = combine_with(a, b, BooleanOp::join, nullptr, 1e-3);
    std::string out = testing::internal::GetCapturedStderr();
    unsetenv("ORVALINTH_BOOL_LOOPS");
    EXPECT_TRUE(got);
    return out;
  };
  // The first box's faces that are not carried whole are outlined: their keys print one line per
  // loop, its vertices marked * where they lie on both solids (on the faces the second crosses).
  std::size_t printed = 0, marked = 0;
  for (int f = 0; f < 6; ++f) {
    const std::string key = "(0, " + std::to_string(f) + ", false)";
    const std::string out = dump(key.c_str());
    if (out.empty()) continue;
    ++printed;
    EXPECT_EQ(out.rfind("[bool-loop] " + key + ": v", 0), 0u) << out;
    marked += out.find("*(") != std::string::npos;
    EXPECT_EQ(out.back(), '\n');
  }
  EXPECT_GT(printed, 0u);
  EXPECT_GT(marked, 0u);
  EXPECT_EQ(dump("(0, 0, true)"), "");  // a join turns nothing over
  EXPECT_EQ(dump(""), "");
}

// Case 1's plate with its hole, then the hole's own cylinder, or one that fills it flush, joined
// back in (their walls coincide); a cylinder inside the hole has nothing in common with the plate.
TrimmedBrep holed_plate() {
  return *combine_with(block(100, 100, 50), rod(20, 70, {50, 50, -10}), BooleanOp::cut, nullptr, 1e-3);
}

TEST(Combine, CylindersOnTheWallOfAHoleJoinAcrossIt) {
  const TrimmedBrep plate = holed_plate();
  const struct {
    const char* name;
    TrimmedBrep tool;
    double volume, area;
    std::size_t faces;
  } cases[] = {
      {"standing out both sides", rod(20, 70, {50, 50, -10}), 525132.7412, 42513.2741, 10},
      {"flush", rod(20, 50, {50, 50, 0}), 500000, 40000, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = combine_with(plate, c.tool, BooleanOp::join, nullptr, 1e-3);
    ASSERT_TRUE(got) << got.error().message();
    const Measured m = measure(*got);
    EXPECT_TRUE(m.closed);
    EXPECT_NEAR(m.volume, c.volume, c.volume * 1e-3);
    EXPECT_NEAR(m.area, c.area, c.area * 2e-3);
    EXPECT_EQ(got->faces.size(), c.faces);
  }
  const auto none = combine_with(plate, rod(20, 30, {50, 50, 10}), BooleanOp::common, nullptr, 1e-3);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "the common leaves nothing");
}

}  // namespace combine_test

namespace combine_test {

// Solids cut along lines through a sphere's poles (where u is free, so the loop must be taken
// round each pole on the kept side), through its equator, and a cylinder's caps through their
// centres: each result is a closed solid of the right size. The tolerance is coarser than the
// other cases' to keep the spheres quick; the mesh is checked at 1e-3.
// The rows of the table above, all of them curved.
using HalvedCase = Case;

class HalvedSolids : public ::testing::TestWithParam<HalvedCase> {};

TEST_P(HalvedSolids, AreClosedSolidsOfTheRightSize) {
  const HalvedCase& c = GetParam();
  const auto got = combine_with(c.first(), c.second(), c.op, nullptr, 1e-2);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->faces.size(), c.faces);
  EXPECT_TRUE(got->manifold().is_closed_solid());
  const Measured m = measure(*got);
  EXPECT_TRUE(m.closed);
  EXPECT_NEAR(m.volume, c.volume, c.volume * 1e-3);
  EXPECT_NEAR(m.area, c.area, c.area * 2e-3);
}

TrimmedBrep halved_turned(const TrimmedBrep& solid, double angle) {
  return *orvalinth_dravelmont::transform::rotate(solid, {0, 0, 0}, {0, 0, 1}, angle);
}

const double halved_ball = 2 * std::numbers::pi * 125 / 3, halved_ball_area = 75 * std::numbers::pi;
const auto halved_sphere = [] { return ball(5, {0, 0, 0}); };
const auto halved_east = [] { return block(20, 20, 20, {0, -10, -10}); };     // x >= 0
const auto halved_north = [] { return block(20, 20, 20, {-10, -10, 0}); };    // z >= 0
const auto halved_turned_east = [] { return halved_turned(halved_east(), std::numbers::pi / 6); };
const auto halved_quadrant = [] { return block(20, 20, 20, {0, 0, -10}); };   // x >= 0, y >= 0
const auto halved_upper_east = [] { return block(20, 20, 20, {0, -10, 0}); }; // x >= 0, z >= 0
const auto halved_east_at = [](double angle) { return [angle] { return halved_turned(halved_east(), angle); }; };
// x >= 0 tipped 0.05 about the y axis through the north pole: the plane passes through that pole
// only and leaves the centre 5 sin 0.05 on the kept side of the common.
const auto halved_tipped = [] {
  return *orvalinth_dravelmont::transform::rotate(halved_east(), {0, 0, 5}, {0, 1, 0}, 0.05);
};
const auto halved_cone = [] { return *primitive::cone(5, 10); };
const double halved_cone_volume = std::numbers::pi * 25 * 10 / 3,
             halved_cone_area = std::numbers::pi * 5 * std::sqrt(125.0) + 25 * std::numbers::pi;
const double halved_tip = 5 * std::sin(0.05), halved_cap_height = 5 - halved_tip,
             halved_cap = std::numbers::pi * halved_cap_height * halved_cap_height * (15 - halved_cap_height) / 3,
             halved_tip_disc = std::numbers::pi * (25 - halved_tip * halved_tip);

INSTANTIATE_TEST_SUITE_P(
    ThroughPoles, HalvedSolids,
    ::testing::Values(
        HalvedCase{"sphere_cut_through_both_poles", halved_sphere, halved_east, BooleanOp::cut, halved_ball,
                   halved_ball_area, 2},
        HalvedCase{"sphere_common_through_both_poles", halved_sphere, halved_east, BooleanOp::common, halved_ball,
                   halved_ball_area, 2},
        HalvedCase{"sphere_cut_at_the_equator", halved_sphere, halved_north, BooleanOp::cut, halved_ball,
                   halved_ball_area, 2},
        HalvedCase{"sphere_common_at_the_equator", halved_sphere, halved_north, BooleanOp::common, halved_ball,
                   halved_ball_area, 2},
        // x cos 30 + y sin 30 >= 0: the line where the solids meet passes a hair off the north pole.
        HalvedCase{"sphere_cut_by_a_turned_plane", halved_sphere, halved_turned_east, BooleanOp::cut, halved_ball,
                   halved_ball_area, 2},
        HalvedCase{"sphere_common_by_a_turned_plane", halved_sphere, halved_turned_east, BooleanOp::common,
                   halved_ball, halved_ball_area, 2},
        // Two meridians a quarter turn apart: a quarter of the ball is kept.
        HalvedCase{"sphere_common_a_wedge", halved_sphere, halved_quadrant, BooleanOp::common, halved_ball / 2,
                   50 * std::numbers::pi, 3},
        // Through the north pole only: the cut keeps a region round the south pole, the common
        // a quarter that reaches neither.
        HalvedCase{"sphere_less_an_upper_quarter", halved_sphere, halved_upper_east, BooleanOp::cut,
                   1.5 * halved_ball, 100 * std::numbers::pi, 3},
        HalvedCase{"sphere_common_an_upper_quarter", halved_sphere, halved_upper_east, BooleanOp::common,
                   halved_ball / 2, 50 * std::numbers::pi, 3},
        // The wedge x >= 0, y >= 0 taken out: two half discs meet along the polar axis.
        HalvedCase{"sphere_less_a_wedge", halved_sphere, halved_quadrant, BooleanOp::cut, 1.5 * halved_ball,
                   100 * std::numbers::pi, 3},
        // Planes through both poles at other turns: where the meridians fall on the parameter grid
        // must not decide which way round each pole the loop goes.
        HalvedCase{"sphere_cut_by_a_plane_turned_45", halved_sphere, halved_east_at(std::numbers::pi / 4),
                   BooleanOp::cut, halved_ball, halved_ball_area, 2},
        HalvedCase{"sphere_common_by_a_plane_turned_45", halved_sphere, halved_east_at(std::numbers::pi / 4),
                   BooleanOp::common, halved_ball, halved_ball_area, 2},
        HalvedCase{"sphere_cut_by_a_plane_turned_90", halved_sphere, halved_east_at(std::numbers::pi / 2),
                   BooleanOp::cut, halved_ball, halved_ball_area, 2},
        HalvedCase{"sphere_common_by_a_plane_turned_90", halved_sphere, halved_east_at(std::numbers::pi / 2),
                   BooleanOp::common, halved_ball, halved_ball_area, 2},
        // Through the north pole only, tipped: the cut keeps the smaller cap, the common the rest.
        HalvedCase{"sphere_cut_by_a_plane_tipped_through_a_pole", halved_sphere, halved_tipped, BooleanOp::cut,
                   halved_cap, 2 * std::numbers::pi * 5 * halved_cap_height + halved_tip_disc, 2},
        HalvedCase{"sphere_common_by_a_plane_tipped_through_a_pole", halved_sphere, halved_tipped, BooleanOp::common,
                   2 * halved_ball - halved_cap, 100 * std::numbers::pi - 10 * std::numbers::pi * halved_cap_height + halved_tip_disc,
                   2},
        // A whole sphere left as a cavity: its own loop runs along rows of points on its poles.
        HalvedCase{"box_less_a_ball_inside", [] { return block(10, 10, 10); }, [] { return ball(3, {5, 5, 5}); },
                   BooleanOp::cut, 886.9027, 713.0973, 7},
        // A cone (r 5, apex at height 10) cut through its apex: the loop passes the apex as a
        // sphere's passes a pole, and is taken round it on the kept side.
        HalvedCase{"cone_cut_through_its_apex", halved_cone, halved_east, BooleanOp::cut, halved_cone_volume / 2,
                   halved_cone_area / 2 + 50, 3},
        HalvedCase{"cone_common_through_its_apex_turned_45", halved_cone, halved_east_at(std::numbers::pi / 4),
                   BooleanOp::common, halved_cone_volume / 2, halved_cone_area / 2 + 50, 3},
        HalvedCase{"cone_less_a_wedge_at_its_apex", halved_cone, halved_quadrant, BooleanOp::cut,
                   0.75 * halved_cone_volume, 0.75 * halved_cone_area + 50, 4},
        HalvedCase{"cylinder_cut_through_its_caps", [] { return rod(5, 10, {0, 0, 0}); },
                   [] { return block(20, 20, 40, {0, -10, -10}); }, BooleanOp::cut, 125 * std::numbers::pi,
                   75 * std::numbers::pi + 100, 4}),
    [](const ::testing::TestParamInfo<HalvedCase>& info) { return std::string(info.param.name); });

TEST(Combine, ASphereHalvedThroughItsPolesNeverComesBackPinchedAtAPole) {
  // At this tolerance the loop of the half ball reaches the north pole through a vertex a hair off
  // it, is taken for a loop through the south pole only, and is given a ring round the north pole
  // that touches it there: a body that pinches at the pole is no closed solid.
  const auto got = combine_with(halved_sphere(), halved_east_at(std::numbers::pi / 4)(), BooleanOp::common, nullptr,
                                5e-3);
  if (!got) {
    EXPECT_EQ(got.error().message(), "the result is not a closed solid: it touches itself at a pole");
    return;
  }
  EXPECT_TRUE(got->manifold().is_closed_solid());
  const Measured m = measure(*got);
  EXPECT_TRUE(m.closed);
  EXPECT_NEAR(m.volume, halved_ball, halved_ball * 1e-3);
}

// At these tolerances the line where the solids meet reaches the sphere's north pole through a
// vertex a hair off it (farther than the weld distance, within the tolerance) before the segment
// from it passes over the pole: the pole's own vertex must stand for that stray, or the loop
// reaches the pole, steps aside and comes back.
class HalvedThroughPolesAt : public ::testing::TestWithParam<double> {};

TEST_P(HalvedThroughPolesAt, IsAClosedHalfBallWithNoVertexBesideAPole) {
  const double tolerance = GetParam();
  const auto got = combine_with(halved_sphere(), halved_east_at(std::numbers::pi / 4)(), BooleanOp::common, nullptr,
                                tolerance);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->faces.size(), 2u);
  EXPECT_TRUE(got->manifold().is_closed_solid());
  const Measured m = measure(*got);
  EXPECT_TRUE(m.closed);
  EXPECT_NEAR(m.volume, halved_ball, halved_ball * 1e-3);
  EXPECT_NEAR(m.area, halved_ball_area, halved_ball_area * 2e-3);
  for (const Vec3 pole : {Vec3{0, 0, 5}, Vec3{0, 0, -5}})
    for (const auto& points : got->edge_points)
      for (const Vec3& p : points) {
        const double off = p.distance(pole);
        EXPECT_FALSE(off > 1e-4 * tolerance && off <= tolerance) << "a vertex " << off << " from the pole";
      }
}

INSTANTIATE_TEST_SUITE_P(Tolerances, HalvedThroughPolesAt, ::testing::Values(4e-3, 5e-3));

TEST(Combine, ASphereHalvedThroughItsPolesByAnotherSphereIsRightOrRefused) {
  // The small sphere meets the large one along its own great circle x = 8, through both its
  // poles; the mesher reads that face's loop as going round a pole the wrong way, and a closed
  // solid of the wrong size is no success. Right: the half ball and the large sphere's cap.
  const double r6 = 2 * std::numbers::pi * 216 / 3, cap = std::numbers::pi * 4 * (30 - 2) / 3;
  const auto got = combine_with(ball(10, {0, 0, 0}), ball(6, {8, 0, 0}), BooleanOp::common, nullptr, 1e-2);
  if (!got) {
    EXPECT_EQ(got.error().message(), "the result is not a closed solid: a face through a pole cannot be meshed");
    return;
  }
  const Measured m = measure(*got);
  EXPECT_TRUE(m.closed);
  EXPECT_NEAR(m.volume, r6 + cap, (r6 + cap) * 1e-3);
}

}  // namespace combine_test

namespace combine_test {

// A cylinder cut by a thinner one inside it that touches its wall along a line: the faces of the
// result meet there at a tangent, where the operands' meshes cross short of the line unless their
// stations fall on it. The result must keep its bounds (a closed mesh, the volume and the area of
// the exact solid) or be refused naming the operation; it must not silently miss a sliver of both
// walls. Their common is the thinner cylinder, which must not keep a sliver of the wider one's
// wall beside the line.
struct TouchingInside {
  const char* name;
  double inner_radius;
  Vec3 inner_base;
  BooleanOp op;
  double tolerance;
};

class TouchingInsideCases : public ::testing::TestWithParam<TouchingInside> {};

TEST_P(TouchingInsideCases, IsRightOrRefusedNamingTheOperation) {
  const TouchingInside& c = GetParam();
  const double r = c.inner_radius;
  const bool cut = c.op == BooleanOp::cut;
  const double volume = cut ? std::numbers::pi * (25 - r * r) * 20 : std::numbers::pi * r * r * 20;
  const double area = cut ? 2 * std::numbers::pi * (5 + r) * 20 + 2 * std::numbers::pi * (25 - r * r)
                          : 2 * std::numbers::pi * r * 20 + 2 * std::numbers::pi * r * r;
  const auto got = combine_with(rod(5, 20, {0, 0, 0}), rod(r, 20, c.inner_base), c.op, nullptr, c.tolerance);
  if (!got) {
    const std::string refusal = std::string(cut ? "the cut" : "the common") +
                                " is not a closed solid: two of its faces meet at a tangent, and ";
    EXPECT_EQ(got.error().message().rfind(refusal, 0), 0u) << got.error().message();
    return;
  }
  const Measured m = measure(*got);
  EXPECT_TRUE(m.closed);
  EXPECT_NEAR(m.volume, volume, volume * 1e-3);
  EXPECT_NEAR(m.area, area, area * 2e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Cylinders, TouchingInsideCases,
    ::testing::Values(TouchingInside{"r3_touching_at_x5", 3, {2, 0, 0}, BooleanOp::cut, 1e-3},
                      TouchingInside{"r4_touching_at_x5", 4, {1, 0, 0}, BooleanOp::cut, 1e-3},
                      TouchingInside{"r2_touching_at_y_minus5", 2, {0, -3, 0}, BooleanOp::cut, 1e-3},
                      // Tolerances at which a finer run's mesh closes while its faces still stop
                      // short of the line: the closed mesh alone does not make the result right.
                      TouchingInside{"r3_touching_at_x5_tolerance_1_5e_3", 3, {2, 0, 0}, BooleanOp::cut, 1.5e-3},
                      TouchingInside{"r3_touching_at_x5_tolerance_3e_3", 3, {2, 0, 0}, BooleanOp::cut, 3e-3},
                      TouchingInside{"r3_common", 3, {2, 0, 0}, BooleanOp::common, 1e-3},
                      TouchingInside{"r3_common_tolerance_3e_3", 3, {2, 0, 0}, BooleanOp::common, 3e-3}),
    [](const ::testing::TestParamInfo<TouchingInside>& info) { return std::string(info.param.name); });

}  // namespace combine_test
