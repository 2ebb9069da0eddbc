#include "orvalinth_brep/trimmed_brep.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brep_fixtures.hpp"
#include "orvalinth/cad_geometry.hpp"
#include "orvalinth/document.hpp"

namespace {

using namespace brep_fixtures;
using orvalinth::math::Aabb;

TEST(Extent, KnownBoxWinsWhenUsable) {
  TrimmedBrep empty;
  EXPECT_EQ(empty.extent(), 0.0);
  EXPECT_EQ(empty.collapse_length(), 1e-12);

  TrimmedBrep b = box(1.0);
  b.bounds = Aabb{{0, 0, 0}, {2, 5, 3}};
  EXPECT_EQ(b.extent(), 5.0);
  b.bounds = Aabb{{1, 1, 1}, {1, 1, 1}};
  EXPECT_EQ(b.extent(), 1.0);
  b.bounds = Aabb{{0, 0, 0}, {INFINITY, 1, 1}};
  EXPECT_EQ(b.extent(), 1.0);
}

TEST(Extent, PlanarBodiesMeasureTheirStoredPointsOnly) {
  EXPECT_DOUBLE_EQ(box(2.5).extent(), 2.5);
  // A cylinder's planes and lateral surface are not sampled: its circles give the size.
  EXPECT_NEAR(cylinder(1.0, 5.0).extent(), 5.0, 1e-12);
  EXPECT_NEAR(cylinder(3.0, 1.0).extent(), 6.0, 1e-12);
}

TEST(Extent, SurfacesAreSampledWithoutStoredPoints) {
  // The sphere is given by pcurves alone, so its whole domain is sampled.
  EXPECT_NEAR(sphere(2.0).extent(), 4.0, 1e-9);
  // Without points even the box's planes are sampled over their unit domains.
  TrimmedBrep b = box(3.0, PolyOptions{.points = false, .curves = false});
  // Each plane's unit domain is sampled from its corner; the six corners span the cube.
  EXPECT_NEAR(b.extent(), 3.0, 1e-12);
}

TEST(Extent, CurvedFacesAddTheirTrimmedParameterBox) {
  TrimmedBrep p = trimmed_patch();
  // The stored points span [1, 3] in x and y; the bump inside the trim rises above the edges.
  double height = 0;
  const auto& s = p.surfaces[0].value();
  for (int i = 0; i <= 6; ++i)
    for (int j = 0; j <= 6; ++j) height = std::fmax(height, s.point(0.25 + i / 12.0, 0.25 + j / 12.0).z);
  EXPECT_NEAR(p.extent(), 2.0, 1e-6);
  EXPECT_LT(height, 2.0);

  // A negatively wound outer loop of an oriented body gives no face box: the whole surface is
  // sampled instead, which spans [0, 4].
  TrimmedBrep reversed = p;
  reversed.faces[0].reversed = true;
  EXPECT_NEAR(reversed.extent(), 4.0, 1e-9);
  reversed.oriented = false;
  EXPECT_NEAR(reversed.extent(), 2.0, 1e-6);

  // Face boxes stand for their surface only when every face on it gave one: a second face on
  // the patch without a box (no loops) brings back the whole domain; one with a box does not.
  TrimmedBrep two = p;
  two.faces.push_back(TrimmedFace{0, {}, false});
  EXPECT_NEAR(two.extent(), 4.0, 1e-9);
  two.faces.back().loops = {0};
  EXPECT_NEAR(two.extent(), 2.0, 1e-6);
  // A face naming a surface slot that does not exist counts for no surface.
  two.faces.push_back(TrimmedFace{7, {0}, false});
  EXPECT_NEAR(two.extent(), 2.0, 1e-6);
}

TEST(Extent, SurfacesInsideTheEdgeBoxChangeNothingAndOthersStillCount) {
  // A stored point list that no loop uses widens the edge points' box. A surface is passed over
  // only when all of it lies inside that box; one reaching past it still widens the extent.
  struct Case {
    const char* name;
    TrimmedBrep body;
    Vec3 lo, hi;  // the stray list's box
    double expected;
  };
  // The bump patch raised a hundredfold: its net reaches z = 100, its trimmed face about 56.
  TrimmedBrep tall = trimmed_patch();
  auto& net = std::get<orvalinth::nurbs::surface::NurbsSurface>(
      static_cast<geo::SurfaceKind&>(*tall.surfaces[0]));
  for (Vec3& p : net.points) p.z *= 100;
  double top = 0;  // the highest of the samples the trimmed face gives
  for (int i = 0; i <= 6; ++i)
    for (int j = 0; j <= 6; ++j) top = std::fmax(top, tall.surfaces[0]->point(0.25 + i / 12.0, 0.25 + j / 12.0).z);
  ASSERT_GT(top, 50.0);
  const Case cases[] = {
      {"net inside the edge box", tall, {-1, -1, 0}, {5, 5, 200}, 200},
      {"net taller than the edge box", tall, {-1, -1, 0}, {5, 5, 1}, top},
      {"sphere inside the edge box", sphere(2), {-5, -5, -5}, {5, 5, 5}, 10},
      {"sphere past the edge box", sphere(2), {-1, -1, -1}, {1, 1, 1}, 4},
      {"torus inside the edge box", torus(3, 1), {-4.5, -4.5, -4.5}, {4.5, 4.5, 4.5}, 9},
      {"torus past the edge box", torus(3, 1), {-4.5, -4.5, -0.5}, {3.5, 3.5, 0.5}, 8.5},
  };
  for (const Case& c : cases) {
    TrimmedBrep b = c.body;
    b.edge_points.push_back({c.lo, c.hi});
    EXPECT_NEAR(b.extent(), c.expected, 1e-9) << c.name;
  }
}

TEST(AxisExtent, CylinderFacesOnly) {
  TrimmedBrep c = cylinder(1.0, 3.0);
  auto range = c.axis_extent(c.faces[0]);
  ASSERT_TRUE(range);
  EXPECT_DOUBLE_EQ(range->first, 0.0);
  EXPECT_DOUBLE_EQ(range->second, 3.0);
  EXPECT_FALSE(c.axis_extent(c.faces[1]));  // a plane

  // All pcurves at one v: an empty range.
  TrimmedBrep flat = c;
  flat.loops[0].trims = {0};
  EXPECT_FALSE(flat.axis_extent(flat.faces[0]));

  // An out-of-range surface index is an absent surface, not a crash.
  TrimmedFace bad = c.faces[0];
  bad.surface = 99;
  EXPECT_FALSE(c.axis_extent(bad));
}

TEST(LoopLifted, OuterFlagsSlitsAndRoutes) {
  TrimmedBrep c = cylinder(1.0, 2.0);
  auto lifted = c.loop_lifted(0, 0, true);
  ASSERT_TRUE(lifted);
  EXPECT_TRUE(lifted->outer);

  // The space route projects the stored points: the seam loop becomes the rectangle
  // [0, 2 pi] x [0, h], unwrapped onto one branch.
  auto space = c.loop_lifted(0, 0, false);
  ASSERT_TRUE(space);
  double area = 0;
  for (std::size_t i = 0; i < space->points.size(); ++i) {
    const Vec2& p = space->points[i];
    const Vec2& q = space->points[(i + 1) % space->points.size()];
    area += 0.5 * (p.x * q.y - q.x * p.y);
  }
  EXPECT_NEAR(std::abs(area), 2 * pi * 2.0, 1e-6);

  // Dropping the seam uses leaves two rings that end a period away from where they start.
  TrimmedBrep wound = c;
  wound.loops[0].trims = {0};
  EXPECT_FALSE(wound.loop_lifted(0, 0, false));

  TrimmedBrep b = box(1.0);
  auto face = b.loop_lifted(0, 0, false);
  ASSERT_TRUE(face);
  EXPECT_TRUE(face->outer);

  b.loops[0].kind = LoopKind::slit;
  EXPECT_FALSE(b.loop_lifted(0, 0, true));
  b.loops[0].kind = LoopKind::unknown;
  EXPECT_TRUE(b.loop_lifted(0, 0, true)->outer);
  b.loops[0].kind = LoopKind::inner;
  EXPECT_FALSE(b.loop_lifted(0, 0, true)->outer);

  EXPECT_FALSE(b.loop_lifted(99, 0, true));
  EXPECT_FALSE(b.loop_lifted(0, 99, true));
  b.faces[0].surface = 1000;  // out of range: absent
  EXPECT_FALSE(b.loop_lifted(0, 0, true));
}

TEST(LoopLifted, ParameterRouteShiftsTrimsByWholePeriods) {
  // A torus loop whose later trims are stored one period away: the polygon stays continuous.
  TrimmedBrep t = torus(3.0, 1.0);
  auto before = t.loop_lifted(0, 0, true);
  ASSERT_TRUE(before);
  // Move the third trim's pcurve by one period in u and v.
  auto& line = std::get<geo::Line>(*t.pcurves[2]);
  line.start += Vec3{2 * pi, -2 * pi, 0};
  line.end += Vec3{2 * pi, -2 * pi, 0};
  auto after = t.loop_lifted(0, 0, true);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->points.size(), before->points.size());
  for (std::size_t i = 0; i < after->points.size(); ++i) {
    EXPECT_NEAR(after->points[i].x, before->points[i].x, 1e-9);
    EXPECT_NEAR(after->points[i].y, before->points[i].y, 1e-9);
  }
}

TEST(EnclosesASolid, EdgeIdsOccurTwice) {
  auto trims_with = [](std::vector<std::optional<std::uint64_t>> ids) {
    std::vector<LoopTrim> out;
    for (auto id : ids) {
      LoopTrim t;
      t.edge = id;
      out.push_back(t);
    }
    return out;
  };
  const struct {
    std::vector<std::optional<std::uint64_t>> ids;
    bool closed;
  } cases[] = {{{7, 7, 9, 9}, true}, {{7, 7, 9}, false}, {{7, 7, 7}, false}, {{7}, false},
               {{std::nullopt, std::nullopt}, false}, {{}, false}, {{7, std::nullopt, 7}, true}};
  for (const auto& c : cases) {
    auto trims = trims_with(c.ids);
    EXPECT_EQ(TrimmedBrep::encloses_a_solid(trims), c.closed);
  }
  EXPECT_TRUE(TrimmedBrep::encloses_a_solid(box().trims));
  EXPECT_TRUE(TrimmedBrep::encloses_a_solid(cylinder(1, 1).trims));
  EXPECT_FALSE(TrimmedBrep::encloses_a_solid(trimmed_patch().trims));
}

TEST(Clone, CopiesEveryFieldDeeply) {
  TrimmedBrep a = cylinder(1.0, 2.0);
  a.notes.push_back("a face on a surface this cannot read");
  a.edge_tolerances[2] = 0.5;
  a.trim_ends[0] = {Vec3{1, 0, 0}, Vec3{1, 0, 0}};
  a.on_curve_edges.insert(1);
  a.nurbs_only_grid = true;
  TrimmedBrep b = a;
  EXPECT_EQ(b.trims, a.trims);
  EXPECT_EQ(b.notes, a.notes);
  EXPECT_EQ(b.edge_tolerances, a.edge_tolerances);
  EXPECT_EQ(b.trim_ends, a.trim_ends);
  EXPECT_EQ(b.on_curve_edges, a.on_curve_edges);
  EXPECT_TRUE(b.nurbs_only_grid && b.oriented);
  std::get<geo::Cylinder>(*b.surfaces[0]).radius = 7;
  EXPECT_EQ(std::get<geo::Cylinder>(*a.surfaces[0]).radius, 1.0);
}

// A geometry that holds one body for node 0.
class OneBody : public orvalinth::CadGeometry {
 public:
  explicit OneBody(orvalinth::BodyHandle body) : body_(std::move(body)) {}
  const orvalinth::Mesh* get_mesh(orvalinth::NodeIndex) const override { return nullptr; }
  const std::vector<orvalinth::RationalBezier>* get_curves_as_beziers(orvalinth::NodeIndex) const override {
    return nullptr;
  }
  const std::vector<orvalinth::RationalBezier>* get_edges_as_beziers(orvalinth::NodeIndex) const override {
    return nullptr;
  }
  const std::vector<orvalinth::Polyline>* get_edges_as_polylines(orvalinth::NodeIndex) const override {
    return nullptr;
  }
  const std::vector<orvalinth::RationalBezier>* get_isocurves_as_beziers(orvalinth::NodeIndex) const override {
    return nullptr;
  }
  const std::vector<Vec3>* get_points(orvalinth::NodeIndex) const override { return nullptr; }
  bool is_meshed(orvalinth::NodeIndex) const override { return false; }
  void forget_mesh(orvalinth::NodeIndex) override {}
  std::optional<std::uint64_t> estimate_triangles(orvalinth::NodeIndex) const override { return std::nullopt; }
  const std::vector<orvalinth::gpu_surface::GpuSurface>* get_surfaces(orvalinth::NodeIndex) const override {
    return nullptr;
  }
  orvalinth::BodyHandle get_brep(orvalinth::NodeIndex node) const override {
    return node == 0 ? body_ : orvalinth::BodyHandle{};
  }
  const Aabb* get_bounds(orvalinth::NodeIndex) const override { return nullptr; }
  std::string_view get_generator(orvalinth::NodeIndex) const override { return "test"; }

 private:
  orvalinth::BodyHandle body_;
};

struct NotABrep {
  int value = 3;
};

}  // namespace

template <>
void orvalinth::counted_destroy<NotABrep>(void* block) noexcept {
  orvalinth::counted_destroy_default<NotABrep>(block);
}

namespace {

TEST(BrepOf, GivesTheSameSharedBlock) {
  auto body = orvalinth::Counted<const TrimmedBrep>::make(box());
  orvalinth::CadDocument doc;
  doc.geometry = std::make_unique<OneBody>(orvalinth::BodyHandle(body));
  EXPECT_EQ(body.strong_count(), 2u);
  {
    auto got = orvalinth_brep::brep_of(doc, 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(got.get(), body.get());
    EXPECT_EQ(body.strong_count(), 3u);
  }
  EXPECT_EQ(body.strong_count(), 2u);
  EXPECT_FALSE(orvalinth_brep::brep_of(doc, 1));
  EXPECT_EQ(body.strong_count(), 2u);

  auto other = orvalinth::Counted<const NotABrep>::make();
  orvalinth::CadDocument doc2;
  doc2.geometry = std::make_unique<OneBody>(orvalinth::BodyHandle(other));
  EXPECT_FALSE(orvalinth_brep::brep_of(doc2, 0));
  EXPECT_EQ(other.strong_count(), 2u);  // released again
  orvalinth::CadDocument bare;
  EXPECT_FALSE(orvalinth_brep::brep_of(bare, 0));
}

}  // namespace
