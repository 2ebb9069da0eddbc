// Curve and surface records, spline data and spline blobs, read through the model.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "orvalinth_acis/model.hpp"
#include "sat_text.hpp"

namespace {

namespace geometry = orvalinth_acis::geometry;
using orvalinth_acis::Model;

orvalinth_acis::scan::Read<Model> parse(const std::vector<std::string>& records, unsigned version = 400,
                                         std::uint64_t law_budget = orvalinth_acis::law::file_budget) {
  return Model::parse_counting(sat_test::file(records, version), false, law_budget);
}

// Null means either that the record gave no geometry or that it gave another type. Tests that
// expect geometry check for null before they read it.
template <class T>
const T* geometry_at(const Model& model, std::size_t record) {
  const auto* g = model.geometry_at(record);
  return g ? std::get_if<T>(g) : nullptr;
}

const geometry::SplineCurve* spline_curve(const Model& model, std::size_t record) {
  const auto* c = geometry_at<geometry::Curve>(model, record);
  return c ? std::get_if<geometry::SplineCurve>(&c->curve) : nullptr;
}

// The last two numbers before the closing ranges are the sine and cosine of the half angle. A
// negative cosine turns the surface inward, and for 0.5 and -0.866 it also flips the angle to
// about -30 degrees. A sine of 1e-13 gives an angle of exactly 0. A ratio 1e-10 away from 1 is
// still circular, one 1e-8 away is elliptic.
TEST(SatGeometry, ConeRecords) {
  const struct {
    const char* record;
    int kind;  // 0 cylinder, 1 cone, 2 elliptic cone
    bool inward;
    double angle;
  } cases[] = {
      {"cone-surface $-1 0 0 0 0 0 1 2 0 0 1 I I 0 -1 I I I I #", 0, true, 0},
      {"cone-surface $-1 0 0 0 0 0 1 2 0 0 1 I I 0.5 -0.866 I I I I #", 1, true, std::atan2(-0.5, 0.866)},
      {"cone-surface $-1 0 0 0 0 0 1 2 0 0 0.5 I I 1e-13 1 I I I I #", 2, false, 0},
      {"cone-surface $-1 0 0 0 0 0 1 2 0 0 1.0000000001 F 0 F 1 0 1 I I I I #", 0, false, 0},
      {"cone-surface $-1 0 0 0 0 0 1 2 0 0 1.00000001 I I 0 1 I I I I #", 2, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    auto model = parse({c.record});
    ASSERT_TRUE(model) << model.error();
    ASSERT_TRUE(model->geometry_at(0));
    // The kinds are compared with the variant's index, where another alternative comes first,
    // hence the + 1. Reordering the variant's types breaks this check.
    EXPECT_EQ(static_cast<int>(model->geometry_at(0)->index()), c.kind + 1);
    if (c.kind == 0) {
      EXPECT_EQ(geometry_at<geometry::Cylinder>(*model, 0)->inward, c.inward);
      EXPECT_EQ(geometry_at<geometry::Cylinder>(*model, 0)->radius, 2);
    } else if (c.kind == 1) {
      EXPECT_NEAR(geometry_at<geometry::Cone>(*model, 0)->half_angle, c.angle, 1e-12);
    } else {
      EXPECT_EQ(geometry_at<geometry::EllipticCone>(*model, 0)->half_angle, 0);
    }
  }
}

TEST(SatGeometry, SplineCurveData) {
  auto model = parse({"intcurve-curve $-1 forward { exactcur nubs 3 open 2 0 3 1 3 0 0 0 1 0 0 2 0 0 3 0 0 0 } I I #"});
  ASSERT_TRUE(model) << model.error();
  const auto* c = spline_curve(*model, 0);
  ASSERT_NE(c, nullptr);
  // The file writes each end knot with multiplicity 3, one short of the degree + 1 that a clamped
  // cubic needs, and the reader adds the missing one. That gives 8 knots, and 8 - 3 - 1 = 4
  // control points. The weights of a `nubs` curve are filled in as 1.
  EXPECT_EQ(c->curve.knots, (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(c->curve.points.size(), 4u);
  EXPECT_EQ(c->curve.weights, (std::vector<double>{1, 1, 1, 1}));
  // A leading number and "full" before the kind word are passed over, and "nurbs" reads weights.
  auto rational = parse({"intcurve-curve $-1 reversed { exactcur 2 full nurbs 3.9 open 2 0 4 1 4 "
                         "0 0 0 1 1 0 0 0.5 2 0 0 0.5 3 0 0 1 0 } I I #"});
  ASSERT_TRUE(rational) << rational.error();
  ASSERT_NE(spline_curve(*rational, 0), nullptr);
  EXPECT_TRUE(spline_curve(*rational, 0)->reversed);
  // The degree is written as 3.9 and cut down to 3. Here the end knots already have multiplicity 4
  // and get nothing added, so there are again four points, now read as groups of four numbers with
  // the weight last.
  EXPECT_EQ(spline_curve(*rational, 0)->curve.degree, 3u);
  EXPECT_EQ(spline_curve(*rational, 0)->curve.weights[1], 0.5);
}

// These stop the whole file, because after a bad header the reader cannot tell where the following
// fields begin. The limit for a knot is degree + 1, so 2 at degree 1. In the last case the counts
// promise 1001 knots and the blob closes before the first one.
TEST(SatGeometry, SplineDataFailures) {
  const struct {
    const char* record;
    const char* message;
  } cases[] = {
      {"intcurve-curve $-1 forward { exactcur nubs 0 open 2 0 1 1 1 } #",
       "line 4: `intcurve-curve`'s its degree is 0, not a plausible spline degree (1 to 32 here)"},
      {"intcurve-curve $-1 forward { exactcur nubs 33 open 2 0 1 1 1 } #",
       "line 4: `intcurve-curve`'s its degree is 33, not a plausible spline degree (1 to 32 here)"},
      {"intcurve-curve $-1 forward { exactcur nubs 1 open 2 0 3 1 1 } #",
       "line 4: `intcurve-curve`'s its knot 0 has multiplicity 3, more than an open spline of degree 1 can ever carry (at most 2)"},
      {"intcurve-curve $-1 forward { exactcur nubs 1 open 0 } #",
       "line 4: `intcurve-curve` has 0 knots at degree 1, which leaves it no              control points"},
      {"intcurve-curve $-1 forward { exactcur nubs 1 ajar 2 0 1 1 1 } #",
       "line 4: `intcurve-curve`'s blob says `ajar` where a closure was expected, so its header is not a shape this reader knows"},
      {"spline-surface $-1 forward { exactsur nubs 1 1 both open open none none 2 2 0 1000 1 1 0 1000 1 1 0 0 0 } #",
       "line 4: `spline-surface`'s its u knot 0 has multiplicity 1000, more than an open spline of degree 1 can ever carry (at most 2)"},
      {"spline-surface $-1 forward { exactsur nubs 1 1 open open none none 1001 1001 } #",
       "line 4: `spline-surface`'s its u knot 0 is Close, not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    auto model = parse({c.record});
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error(), c.message);
  }
}

// A control net far larger than its record fails before any point is read.
TEST(SatGeometry, ControlNetGuard) {
  std::string knots;
  // There are 1000 knots in each direction. With one added at either end that makes 1002, and 1002
  // - 2 = 1000 points at degree 1. The net would need 3000000 numbers where three are present, so
  // trusting the counts would reserve memory for a million points.
  for (int i = 0; i <= 999; ++i) knots += std::to_string(i) + " 1 ";
  auto model = parse({"spline-surface $-1 forward { exactsur nubs 1 1 open open none none 1000 1000 " + knots + knots +
                      "0 0 0 } #"});
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error(), "line 4: `spline-surface`'s control net is 1000 by 1000 points, more fields than the record has left");
}

// Knots out of order and weights that are not finite and positive make no curve: the blob is
// counted as unread and the record gives no geometry, instead of a curve that evaluates wrongly.
TEST(SatGeometry, MalformedSplinesMakeNoGeometry) {
  // The first record has its knots in the order 0, 2, 1. The next three start with weights of 0,
  // -1 and inf, and the last has a nan knot. nan and inf are read as numbers, so it takes a check
  // on the values, not on the syntax, to reject them.
  const char* records[] = {
      "intcurve-curve $-1 forward { exactcur nubs 1 open 3 0 2 2 1 1 2 0 0 0 1 0 0 2 0 0 } I I #",
      "intcurve-curve $-1 forward { exactcur nurbs 1 open 2 0 2 1 2 0 0 0 0 1 0 0 1 } I I #",
      "intcurve-curve $-1 forward { exactcur nurbs 1 open 2 0 2 1 2 0 0 0 -1 1 0 0 1 } I I #",
      "intcurve-curve $-1 forward { exactcur nurbs 1 open 2 0 2 1 2 0 0 0 inf 1 0 0 1 } I I #",
      "intcurve-curve $-1 forward { exactcur nubs 1 open 2 nan 2 1 2 0 0 0 1 0 0 } I I #",
  };
  for (const char* record : records) {
    SCOPED_TRACE(record);
    auto model = parse({record});
    // The parse itself succeeds, unlike for the damaged headers above: these blobs have a readable
    // shape, so the rest of the file can still be used.
    ASSERT_TRUE(model) << model.error();
    EXPECT_FALSE(model->geometry_at(0));
    ASSERT_EQ(model->notes.size(), 1u);
    EXPECT_EQ(model->notes[0],
              "1 spline blobs are of forms this reader does not read (`exactcur` ×1); faces on them are skipped and "
              "edges along them drawn as chords");
  }
}

// The number after `ref` counts spline blobs from 0 in file order and can only point backwards. It
// is not a record number.
TEST(SatGeometry, BlobReferences) {
  const std::string curve = "{ exactcur nubs 1 open 2 0 2 1 2 0 0 0 1 0 0 }";
  auto model = parse({"intcurve-curve $-1 forward " + curve + " I I #", "intcurve-curve $-1 reversed { ref 0 } I I #"});
  ASSERT_TRUE(model) << model.error();
  ASSERT_NE(spline_curve(*model, 1), nullptr);
  // The points are equal although the second record is reversed: the sense is kept as a flag
  // beside the curve and is not worked into the shared points.
  EXPECT_EQ(spline_curve(*model, 1)->curve.points, spline_curve(*model, 0)->curve.points);
  auto beyond = parse({"intcurve-curve $-1 forward " + curve + " I I #", "intcurve-curve $-1 forward { ref 5 } I I #"});
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "line 5: `intcurve-curve` says `ref 5`, but the file has only 1 spline blobs before it");
  auto negative = parse({"intcurve-curve $-1 forward { ref -1 } I I #"});
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error(), "line 4: `intcurve-curve` has a `ref` that names no number");
  auto wrong_kind = parse({"spline-surface $-1 forward " + curve + " I I #"});
  ASSERT_FALSE(wrong_kind);
  EXPECT_EQ(wrong_kind.error(), "line 4: `spline-surface` names spline blob 0 as its surface, but that blob is a curve");
  // A record naming a blob of this form fails the file, while the unread `lawintcur` and `sumsur`
  // forms further down only add a note.
  auto other = parse({"intcurve-curve $-1 forward { exppc nubs } I I #"});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "line 4: `intcurve-curve` names spline blob 0 as its curve, but that blob is not one this reader read");
}

// ACIS 27 and later write a number between a recipe form and its "full" approximation; such
// blobs are read from their approximation, not sent to the recipe.
TEST(SatGeometry, RecipeFormsWithWrittenApproximation) {
  auto model = parse({"intcurve-curve $-1 forward { lawintcur 0 full nubs 1 open 2 0 2 1 2 0 0 0 4 0 0 "
                      "null_surface null_surface nullbs nullbs 1 1 @10 VEC(X,0,0) } I I #"});
  ASSERT_TRUE(model) << model.error();
  ASSERT_NE(spline_curve(*model, 0), nullptr);
  // The law after the approximation would end at x = 1 over the knot range 0 to 1. An end at 4
  // shows that the written points were used.
  EXPECT_EQ(spline_curve(*model, 0)->curve.points.back(), (orvalinth::math::Vec3{4, 0, 0}));
  EXPECT_TRUE(model->notes.empty());
}

// `none` says that no approximation was written, so the curve must be fitted to the law over the
// range 0 to 1. `@22` is the length of the law text and has to change with it.
TEST(SatGeometry, LawCurveBlob) {
  auto model = parse({"intcurve-curve $-1 forward { lawintcur none F 0 F 1 trailer @22 VEC(COS(X), SIN(X), X) } I I #"});
  ASSERT_TRUE(model) << model.error();
  const auto* c = spline_curve(*model, 0);
  ASSERT_NE(c, nullptr);
  // The fitted curve keeps the law's own parameter, so 0.5 on the curve is X = 0.5. It is a spline
  // close to the helix and not the helix itself, hence a tolerance in place of equality.
  const auto p = c->curve.point(0.5);
  EXPECT_NEAR(p.x, std::cos(0.5), 1e-6);
  EXPECT_NEAR(p.z, 0.5, 1e-6);
  // A law after a brace, or without "none", is a form not read.
  auto unread = parse({"intcurve-curve $-1 forward { lawintcur F 0 F 1 @6 VEC(X) } I I #",
                       "intcurve-curve $-1 forward { lawintcur none F 0 F 1 { } @10 VEC(X,0,0) } I I #",
                       "spline-surface $-1 forward { sumsur none } I I #", "spline-surface $-1 forward { sumsur x } #",
                       "spline-surface $-1 forward { sumsur x } #", "spline-surface $-1 forward { rotsur x } #"});
  // The six blobs are counted by form and listed by name, not by first appearance: `rotsur` comes
  // last in the file but stands before `sumsur`.
  ASSERT_TRUE(unread) << unread.error();
  EXPECT_EQ(unread->notes.at(0),
            "6 spline blobs are of forms this reader does not read (`lawintcur` ×2, `rotsur` ×1, `sumsur` ×3); faces "
            "on them are skipped and edges along them drawn as chords");
}

TEST(SatGeometry, SumSurfaceRecipe) {
  auto model = parse({"spline-surface $-1 forward { sumsur reversed { exactcur nubs 1 open 2 0 2 1 2 0 0 0 1 0 0 } "
                      "I I straight 0 0 0 0 0 1 I I 0 0 0 none F 0 F 1 F 0 F 2 } I I I I #"});
  ASSERT_TRUE(model) << model.error();
  const auto* s = geometry_at<geometry::SplineSurface>(*model, 0);
  ASSERT_NE(s, nullptr);
  // The curve runs reversed: the surface starts at its end.
  EXPECT_EQ(s->surface.point(0, 0), (orvalinth::math::Vec3{1, 0, 0}));
  // The first parameter runs 0 to 1 along the curve and the second 0 to 2 along the line. At (1,
  // 2) the reversed curve has reached (0, 0, 0) and the line adds 2 in z.
  EXPECT_EQ(s->surface.point(1, 2), (orvalinth::math::Vec3{0, 0, 2}));
}

TEST(SatGeometry, AngledSweepOfAStraightProfile) {
  auto model = parse({"spline-surface $-1 forward { sweepsur angled straight 0 0 0 1 0 0 I I "
                      "{ lawintcur none F 0 F 2 @10 VEC(0,0,X) } @10 VEC(1,0,0) none F 0 F 1 F 0 F 2 } I I I I #"});
  ASSERT_TRUE(model) << model.error();
  const auto* s = geometry_at<geometry::SplineSurface>(*model, 0);
  ASSERT_NE(s, nullptr);
  // One unit along the straight profile gives x = 1, and one unit along the path law VEC(0,0,X)
  // gives z = 1.
  const auto p = s->surface.point(1, 1);
  EXPECT_NEAR(p.x, 1, 1e-6);
  EXPECT_NEAR(p.z, 1, 1e-6);
  // Only the word `rolled` differs from the record above. That form is not built, so it leaves a
  // note and no geometry.
  auto rolled = parse({"spline-surface $-1 forward { sweepsur rolled straight 0 0 0 1 0 0 I I "
                       "{ lawintcur none F 0 F 2 @10 VEC(0,0,X) } @10 VEC(1,0,0) none F 0 F 1 F 0 F 2 } I I I I #"});
  ASSERT_TRUE(rolled) << rolled.error();
  EXPECT_FALSE(rolled->geometry_at(0));
  EXPECT_NE(rolled->notes.at(0).find("`sweepsur` ×1"), std::string::npos);
}

// Laws that ask for more evaluations than the file's allowance leave their blobs unbuilt, with
// a note (the allowance is 10^8 for a read; a small one here keeps the test quick).
TEST(SatGeometry, LawBudget) {
  const std::string law = "VEC(X, SIN(X), COS(X))";
  const std::string record = "intcurve-curve $-1 forward { lawintcur none F 0 F 1 @22 " + law + " } I I #";
  // The allowance of 300 is shared by the file. Were it counted per blob, three equal records
  // would all be built or all be left out; here the first is built and the third is not. The
  // second is not checked, as its outcome depends on how many evaluations one fit takes.
  auto model = parse({record, record, record}, 400, 300);
  ASSERT_TRUE(model) << model.error();
  EXPECT_TRUE(model->geometry_at(0));
  EXPECT_FALSE(model->geometry_at(2));
  EXPECT_EQ(model->notes.back(),
            "the laws of this file need more than 300 evaluations; the spline blobs past that were left unbuilt");
}

// Neither of the first two arguments gives a direction, yet the surface runs along z. The angle of
// 0 keeps the size constant, so x is still 2 at height -1. The first parameter counts quarter
// turns: 1 reaches the short radius, 2 x 0.5 = 1, where one radian would give about 0.84.
TEST(SatGeometry, EllipticConeSurface) {
  const auto s = geometry::elliptic({0, 0, 0}, {0, 0, 0}, {2, 0, 0}, 0.5, 0, -1, 1);
  EXPECT_NEAR(s.point(0, -1).x, 2, 1e-12);
  EXPECT_NEAR(s.point(0, 1).z, 1, 1e-12);
  EXPECT_NEAR(s.point(1, 0).y, 1, 1e-12);
}

}  // namespace
