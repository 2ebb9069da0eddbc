// GPU surface descriptions of bodies built in code: face selection, conversions and traces.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gpu_bodies.hpp"
#include "orvalinth_brep_gpu/surfaces.hpp"

namespace orvalinth_brep_gpu {
namespace {

using namespace gpu_bodies;
using orvalinth::nurbs::surface::NurbsSurface;

// Runs `f` with ORVALINTH_SURFACE_WHY set to `value` (unset when null) and returns what it
// wrote to standard error.
template <class F>
std::string traced(const char* value, F f) {
  // Null and the empty string differ here: null removes the variable, while "" leaves it set with
  // no content. Tests below pass "" and still expect trace lines, so being set is what counts, not
  // the value.
  if (value != nullptr) {
    setenv("ORVALINTH_SURFACE_WHY", value, 1);
  } else {
    unsetenv("ORVALINTH_SURFACE_WHY");
  }
  // The environment is settled before the capture starts, and `f` runs wholly inside it, so the
  // returned text holds only what `f` wrote.
  testing::internal::CaptureStderr();
  f();
  std::string out = testing::internal::GetCapturedStderr();
  // Without this, later tests in the same process would run with tracing on.
  unsetenv("ORVALINTH_SURFACE_WHY");
  return out;
}

// A flat NURBS patch over [0, 1]^2 of the given degrees.
geo::Surface flat_nurbs(std::size_t du, std::size_t dv) {
  // Control points are evenly spaced with u running fastest, so the patch maps (u, v) to (u, v,
  // 0). Both degrees must be at least 1, since a zero degree would divide 0 by 0.
  std::vector<Vec3> points;
  for (std::size_t j = 0; j <= dv; ++j) {
    for (std::size_t i = 0; i <= du; ++i) {
      points.push_back(
          {static_cast<double>(i) / static_cast<double>(du), static_cast<double>(j) / static_cast<double>(dv), 0});
    }
  }
  // Each knot vector is degree + 1 zeros, then grown with as many ones: degree 3 gives 0 0 0 0 1 1
  // 1 1, a single span.
  std::vector<double> ku(du + 1, 0.0), kv(dv + 1, 0.0);
  ku.resize(2 * (du + 1), 1.0);
  kv.resize(2 * (dv + 1), 1.0);
  return geo::Surface{NurbsSurface::make(du, dv, du + 1, dv + 1, points, std::nullopt, ku, kv)};
}

TEST(FaceSurfaces, NoFacesGiveAnEmptyList) {
  // No faces is a success with an empty list, distinct from the nullopt of a failed body.
  const auto faces = surfaces(TrimmedBrep{}, 1e-3);
  ASSERT_TRUE(faces);
  EXPECT_TRUE(faces->empty());
}

TEST(FaceSurfaces, UnreadableSurfacesFailTheWholeBody) {
  const struct {
    const char* name;
    std::optional<Index> surface;
    bool fill;
  } cases[] = {{"no index", std::nullopt, true}, {"index past the slots", 5, true}, {"empty slot", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    if (c.fill) {
      b.surface(plane());
    } else {
      // Slot 0 exists but holds no surface, so in this case both faces are unreadable.
      b.body.surfaces.emplace_back();
    }
    // In the first two cases this face is sound, which shows that one bad face fails the body
    // instead of being skipped.
    b.face(0, {b.closed_loop({{0, 0}, {1, 0}, {1, 1}})});
    b.face(c.surface, {b.closed_loop({{0, 0}, {1, 0}, {1, 1}})});
    std::optional<std::vector<std::optional<GpuSurface>>> got;
    const std::string err = traced("", [&] { got = face_surfaces(b.body, 1e-3); });
    EXPECT_FALSE(got);
    // Just one line is expected, even for the empty slot that two faces share.
    EXPECT_EQ(err, "[surface-why] face with no readable surface\n");
  }
}

TEST(FaceSurfaces, NurbsDegreesUpToSeven) {
  {
    Builder b;
    // Degree 7 in both directions is the highest accepted.
    b.face(b.surface(flat_nurbs(7, 7)), {b.closed_loop({{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}, {0.1, 0.9}})});
    const auto faces = surfaces(b.body, 1e-3);
    ASSERT_TRUE(faces);
    ASSERT_EQ(faces->size(), 1u);
    EXPECT_TRUE(std::holds_alternative<NurbsSurface>(faces->front().surface));
  }
  Builder b;
  // Only u is over the limit, and that alone is enough to refuse the body.
  b.face(b.surface(flat_nurbs(8, 3)), {b.closed_loop({{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}, {0.1, 0.9}})});
  std::optional<std::vector<GpuSurface>> got;
  const std::string err = traced("1", [&] { got = surfaces(b.body, 1e-3); });
  EXPECT_FALSE(got);
  EXPECT_EQ(err, "[surface-why] unsupported surface: Nurbs of degree (8, 3), over 7\n");
}

// A face whose loop collapses onto one line is skipped alone, with the collapsed axis named.
TEST(FaceSurfaces, CollapsedFacesAreSkippedAlone) {
  Builder b;
  const auto s = b.surface(plane());
  b.face(s, {b.closed_loop({{0, 0}, {1, 0}, {1, 1}, {0, 1}})});
  // Every u is 0.5 here, and in the next face every v is 0.5, so each box has zero width along one
  // axis.
  b.face(s, {b.closed_loop({{0.5, 0}, {0.5, 1}, {0.5, 2}})});
  b.face(s, {b.closed_loop({{0, 0.5}, {1, 0.5}, {2, 0.5}})});
  std::optional<std::vector<std::optional<GpuSurface>>> got;
  const std::string err = traced("", [&] { got = face_surfaces(b.body, 1e-3); });
  ASSERT_TRUE(got);
  // `face_surfaces` keeps one slot per face, so results still line up with the body's faces;
  // `surfaces` below drops the empty ones and returns a single entry.
  ASSERT_EQ(got->size(), 3u);
  EXPECT_TRUE((*got)[0]);
  EXPECT_FALSE((*got)[1]);
  EXPECT_FALSE((*got)[2]);
  EXPECT_EQ(err,
            "[surface-skip] zero-area (u collapsed) Plane face\n"
            "[surface-skip] zero-area (v collapsed) Plane face\n");
  // Tracing is off without the variable.
  EXPECT_EQ(traced(nullptr, [&] { got = face_surfaces(b.body, 1e-3); }), "");
  const auto kept = surfaces(b.body, 1e-3);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 1u);
}

TEST(FaceSurfaces, DescriptionCarriesTheFaceAndTolerance) {
  Builder b;
  const auto s = b.surface(cylinder(2));
  b.face(s, {b.closed_loop({{0, 0}, {0, 1}, {1, 1}, {1, 0}})}, true);
  const auto faces = surfaces(b.body, 0.25);
  ASSERT_TRUE(faces);
  ASSERT_EQ(faces->size(), 1u);
  const GpuSurface& f = faces->front();
  EXPECT_TRUE(std::holds_alternative<geo::Cylinder>(f.surface));
  EXPECT_TRUE(f.reversed);
  EXPECT_EQ(f.tolerance, 0.25);
  // The box is ordered u min, v min, u max, v max.
  EXPECT_EQ(f.uv_box, (std::array<double, 4>{0, 0, 1, 1}));
  // One run for each of the loop's four sides.
  EXPECT_EQ(f.edge_runs.size(), 4u);
}

// An extrusion of a NURBS profile is described by a NURBS surface over the loops' v range with
// a tenth of margin.
TEST(FaceSurfaces, ExtrusionsBecomeNurbsOverTheLoops) {
  Builder b;
  // The profile is a straight degree 1 curve with u in [0, 1]; the extrusion direction itself sets
  // no v limits, so they have to come from the loop.
  auto profile = orvalinth::nurbs::curve::NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}}, std::nullopt, {0, 0, 1, 1});
  const auto s = b.surface(geo::Surface{geo::Extrusion{geo::Curve{profile}, {0, 0, 1}}});
  b.face(s, {b.closed_loop({{0.2, 2}, {0.8, 2}, {0.8, 4}, {0.2, 4}})});
  const auto faces = surfaces(b.body, 1e-3);
  ASSERT_TRUE(faces);
  ASSERT_EQ(faces->size(), 1u);
  const auto* nurbs = std::get_if<NurbsSurface>(&faces->front().surface);
  ASSERT_NE(nurbs, nullptr);
  // The loop covers v from 2 to 4, and a tenth of that length is 0.2, giving 1.8 and 4.2.
  EXPECT_NEAR(nurbs->domain_v().first, 1.8, 1e-12);
  EXPECT_NEAR(nurbs->domain_v().second, 4.2, 1e-12);
  // The margin widens the surface's domain only; the box still fits the loop tightly.
  const std::array<double, 4> box{0.2, 2, 0.8, 4};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(faces->front().uv_box[i], box[i], 1e-12);
}

}  // namespace
}  // namespace orvalinth_brep_gpu
