// Axis and unit conventions, converted geometry and their application to documents.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "document_support.hpp"
#include "orvalinth/convention.hpp"
#include "orvalinth/converted.hpp"
#include "orvalinth/format.hpp"
#include "orvalinth/neighbours.hpp"
#include "orvalinth/registry.hpp"

namespace orvalinth {
namespace {

using convention::Axis;
using doc_testing::box_mesh;
using doc_testing::FixedGeometry;
using math::Vec3;

TEST(ConventionValidate, Messages) {
  const std::string units_tail =
      ", which is not a positive finite number; this convention converts into the target's "
      "units and cannot use it";
  // validate returns no message for a usable convention. A scale of 0 passes when keep_file_units,
  // the fifth field, is set, because no conversion factor is then needed; otherwise any positive
  // finite number passes, down to the smallest denormal.
  const struct {
    Convention convention;
    std::optional<std::string> message;
  } cases[] = {
      {{1, Axis::x, Axis::x, Axis::z, false, false},
       "convention.x (X -> Vec3 { x: 1.0, y: 0.0, z: 0.0 }) and convention.y (X -> Vec3 { x: 1.0, y: 0.0, z: 0.0 }) "
       "are not orthogonal (dot = 1)"},
      {{1, Axis::x, Axis::y, Axis::neg_x, true, false},
       "convention.x (X -> Vec3 { x: 1.0, y: 0.0, z: 0.0 }) and convention.z (NegX -> Vec3 { x: -1.0, y: -0.0, z: "
       "-0.0 }) are not orthogonal (dot = -1)"},
      {{1, Axis::z, Axis::neg_y, Axis::neg_y, false, false},
       "convention.y (NegY -> Vec3 { x: -0.0, y: -1.0, z: -0.0 }) and convention.z (NegY -> Vec3 { x: -0.0, y: "
       "-1.0, z: -0.0 }) are not orthogonal (dot = 1)"},
      // Axes are checked before units.
      {{0, Axis::x, Axis::x, Axis::z, false, false},
       "convention.x (X -> Vec3 { x: 1.0, y: 0.0, z: 0.0 }) and convention.y (X -> Vec3 { x: 1.0, y: 0.0, z: 0.0 }) "
       "are not orthogonal (dot = 1)"},
      {{0, Axis::x, Axis::y, Axis::z, false, false}, "convention.units_per_metre is 0" + units_tail},
      {{-2.5, Axis::x, Axis::y, Axis::z, false, false}, "convention.units_per_metre is -2.5" + units_tail},
      {{std::nan(""), Axis::x, Axis::y, Axis::z, false, false}, "convention.units_per_metre is NaN" + units_tail},
      {{INFINITY, Axis::x, Axis::y, Axis::z, false, false}, "convention.units_per_metre is inf" + units_tail},
      {{0, Axis::x, Axis::y, Axis::z, true, false}, std::nullopt},
      {{std::numeric_limits<double>::denorm_min(), Axis::x, Axis::y, Axis::z, false, false}, std::nullopt},
      {{1000, Axis::neg_z, Axis::x, Axis::neg_y, false, true}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.value_or("valid"));
    EXPECT_EQ(c.convention.validate(), c.message);
  }
  // One blank after the semicolon: the message is one line without runs of blanks.
  const std::string tail(units_tail.substr(units_tail.find(';') + 1));
  EXPECT_EQ(tail.find_first_not_of(' '), 1u);
}

TEST(ConventionPreset, TableOfTheCInterface) {
  const Convention expected[] = {
      {1, Axis::x, Axis::y, Axis::z, true, false},   {100, Axis::x, Axis::neg_y, Axis::z, false, true},
      {1, Axis::x, Axis::z, Axis::y, false, false},  {1, Axis::x, Axis::neg_z, Axis::y, false, false},
      {1, Axis::x, Axis::y, Axis::z, false, false},
  };
  // Each preset has to pass validate as well as match the table. Below, 5 for presets and 6 for
  // axes are the first codes past the end.
  for (std::uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(Convention::preset(i));
    EXPECT_EQ(*Convention::preset(i), expected[i]);
    EXPECT_FALSE(Convention::preset(i)->validate());
  }
  EXPECT_FALSE(Convention::preset(5));
  EXPECT_EQ(convention::axis_from_code(5), Axis::neg_z);
  EXPECT_FALSE(convention::axis_from_code(6));
}

TEST(ConventionMatrix, ColumnsAreScaledAxisImages) {
  const auto m = Convention::preset(1)->matrix(0.001);  // s = 0.001 x 100
  // The matrix is stored by columns, so elements 4 to 6 hold the image of the source y axis, -y
  // scaled by s. s repeats the product instead of using a literal 0.1, so that the comparison can
  // be exact.
  const double s = 0.001 * 100;
  const std::array<double, 16> expected{s, 0, 0, 0, -0.0 * s, -s, -0.0 * s, 0, 0, 0, s, 0, 0, 0, 0, 1};
  EXPECT_EQ(m, expected);
  // -0.0 == 0.0 is true, so the comparison above would miss a lost sign; this looks at the sign
  // bit itself.
  EXPECT_TRUE(std::signbit(m[4]));
  EXPECT_EQ(Convention::preset(0)->matrix(0.001)[0], 1.0);  // file units kept
}

// Reads a document whose one node is a closed box through the registry under a convention.
CadDocument read_box(const Convention& convention, double metres_per_unit) {
  // The bytes are empty: the reader registered for the name makes the box itself. The registry is
  // destroyed on return, so the document has to live without it.
  CadRegistry registry;
  registry.register_reader({"box"}, std::make_unique<doc_testing::BoxReader>("", metres_per_unit));
  auto doc = registry.parse_bytes_in({}, "box", convention, {}, nullptr, neighbours::NoNeighbours{});
  EXPECT_TRUE(doc) << doc.error().message();
  return std::move(*doc);
}

// The expected image of p: each source axis to its target axis, times s.
Vec3 expected_point(const Convention& c, const Vec3& p, double s) {
  Vec3 out;
  const double source[3] = {p.x, p.y, p.z};
  const Axis axes[3] = {c.x, c.y, c.z};
  for (int i = 0; i < 3; ++i) {
    // A code's remainder by 3 picks the target component, and codes from 3 up negate. Under preset
    // 3, where y goes to -z (code 5) and z to y (code 1), (1, 2, 3) with s = 1 becomes (1, 3, -2).
    // Three mutually perpendicular axes fill each component once.
    const int code = static_cast<int>(axes[i]);
    const double value = (code >= 3 ? -source[i] : source[i]) * s;
    (code % 3 == 0 ? out.x : code % 3 == 1 ? out.y : out.z) = value;
  }
  return out;
}

TEST(ConventionApply, PresetsAndCustomConventions) {
  const Mesh source = box_mesh({1, 2, 3}, {1, 2, 4});
  // Two things decide the winding: whether the axis map is a reflection, and the last field of the
  // convention. Triangles are rewound when exactly one of them holds, and the volume is negative
  // when the last field is set. X Z Y is a reflection: preset 2 is rewound and stays positive,
  // while with the field set it is not rewound and turns negative. X -Z Y is a rotation, so there
  // the field alone causes the rewinding.
  const struct {
    const char* name;
    Convention convention;
    double metres_per_unit;
    bool rewound;
    bool positive_volume;
  } cases[] = {
      {"preset 0", *Convention::preset(0), 0.001, false, true},
      {"preset 1", *Convention::preset(1), 0.001, false, false},  // mirrored; the writers undo it
      {"preset 2", *Convention::preset(2), 0.001, true, true},
      {"preset 3", *Convention::preset(3), 0.001, false, true},
      {"preset 4", *Convention::preset(4), 0.0254, false, true},
      {"X Z Y mirrored", {1, Axis::x, Axis::z, Axis::y, false, true}, 1, false, false},
      {"X -Z Y mirrored", {1, Axis::x, Axis::neg_z, Axis::y, false, true}, 1, true, false},
      {"-Z X -Y mm", {1000, Axis::neg_z, Axis::x, Axis::neg_y, false, false}, 0.0254, false, true},
      {"-X -Y -Z keep", {7, Axis::neg_x, Axis::neg_y, Axis::neg_z, true, false}, 0.5, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CadDocument doc = read_box(c.convention, c.metres_per_unit);
    // Metres per unit times units per metre: a file unit of 0.0254 with 1000 units per metre gives
    // 25.4. Keeping file units leaves 1.
    const double s = c.convention.keep_file_units ? 1 : c.metres_per_unit * c.convention.units_per_metre;
    const Mesh* mesh = doc.get_mesh(0);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->positions.size(), source.positions.size());
    for (std::size_t i = 0; i < source.positions.size(); ++i) {
      EXPECT_EQ(mesh->positions[i], expected_point(c.convention, source.positions[i], s)) << i;
      // Normals are directions, so they take the axis change but not the scale and keep their
      // length.
      EXPECT_EQ(mesh->normals[i], expected_point(c.convention, source.normals[i], 1)) << i;
    }
    for (std::size_t t = 0; t + 2 < source.indices.size(); t += 3) {
      const std::array<std::uint32_t, 3> want =
          c.rewound ? std::array{source.indices[t], source.indices[t + 2], source.indices[t + 1]}
                    : std::array{source.indices[t], source.indices[t + 1], source.indices[t + 2]};
      EXPECT_EQ((std::array{mesh->indices[t], mesh->indices[t + 1], mesh->indices[t + 2]}), want) << t;
    }
    EXPECT_EQ(mesh->signed_volume() > 0, c.positive_volume) << mesh->signed_volume();
    EXPECT_EQ(doc.nodes[0].transform.origin, expected_point(c.convention, {1, 2, 3}, s));
    const math::Aabb* box = doc.get_bounds(0);
    ASSERT_NE(box, nullptr);
    // A negated axis swaps which corner holds the smaller value, so the mapped corners are sorted
    // again by component. The source box runs from (1, 2, 3) to (2, 4, 7), its origin plus the
    // size (1, 2, 4).
    const Vec3 a = expected_point(c.convention, {1, 2, 3}, s), b = expected_point(c.convention, {2, 4, 7}, s);
    EXPECT_EQ(*box, (math::Aabb{a.min(b), a.max(b)}));
  }
}

TEST(ConventionApply, WrapsUnlessIdentityWithFileUnits) {
  auto make = [](double mpu) {
    CadDocument doc = doc_testing::document_of(1, [](std::uint64_t) { return box_mesh(); });
    doc.metres_per_unit = mpu;
    return doc;
  };
  {
    CadDocument doc = make(0.001);
    const CadGeometry* inner = doc.geometry.get();
    // With the axes unchanged and the file units kept there is nothing to convert, so the same
    // geometry object comes back unwrapped; the units value 5 and the last flag make no
    // difference.
    Convention keep{5, Axis::x, Axis::y, Axis::z, true, true};
    auto out = apply_convention(std::move(doc), keep);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->geometry.get(), inner);
  }
  {
    // 0.001 times 1000 is a scale of 1, yet the geometry is wrapped: what counts is that units are
    // converted, not what the factor comes to.
    auto out = apply_convention(make(0.001), {1000, Axis::x, Axis::y, Axis::z, false, false});
    ASSERT_TRUE(out);
    const auto* wrapped = dynamic_cast<const converted::Converted*>(out->geometry.get());
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->scale(), 1.0);
  }
  for (double bad : {0.0, -1.0, std::nan(""), double(INFINITY)}) {
    auto out = apply_convention(make(bad), *Convention::preset(4));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, CadError::Kind::invalid_convention);
    EXPECT_EQ(out.error().message(),
              "invalid convention: this convention converts into the target's units, but the file declares"
              " meters_per_unit = " +
                  plain(bad) + ", which is not a positive finite number");
  }
  // Keeping file units needs no unit from the file.
  EXPECT_TRUE(apply_convention(make(0.0), {1, Axis::x, Axis::z, Axis::y, true, false}));
}

TEST(ConventionApply, NodeTransformsFollowTheGeometry) {
  CadDocument doc = doc_testing::document_of(1, [](std::uint64_t) { return box_mesh(); });
  doc.metres_per_unit = 1;
  // A quarter turn about z, placed at (1, 2, 3).
  const math::Transform t{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 2, 3}};
  doc.nodes[0].transform = t;
  const Convention c{10, Axis::x, Axis::z, Axis::y, false, false};
  auto out = apply_convention(std::move(doc), c);
  ASSERT_TRUE(out);
  const math::Transform& u = out->nodes[0].transform;
  // The converted transform undoes the convention, applies the old transform, then applies the
  // convention again. The new z axis is the old y, which t sends to -x, so u.z is (-1, 0, 0). The
  // axes keep unit length; only the origin is scaled by 10, from (1, 2, 3) to (10, 30, 20).
  EXPECT_EQ(u.origin, (Vec3{10, 30, 20}));
  EXPECT_EQ(u.x, (Vec3{0, 0, 1}));
  EXPECT_EQ(u.y, (Vec3{0, 1, 0}));
  EXPECT_EQ(u.z, (Vec3{-1, 0, 0}));
  // Placing converted geometry with the converted transform equals converting placed geometry.
  for (const Vec3& p : {Vec3{1, 0, 0}, Vec3{0.5, -2, 4}}) {
    const Vec3 placed_then_converted = c.map_point(t.apply_point(p), 10);
    const Vec3 converted_then_placed = u.apply_point(c.map_point(p, 10));
    EXPECT_NEAR(placed_then_converted.distance(converted_then_placed), 0, 1e-12);
  }
}

TEST(Converted, ConvertsOnceAndForgetsWholeCaches) {
  auto fixed = std::make_unique<FixedGeometry>();
  // g takes ownership below, so this pointer stays usable for as long as g lives and lets the test
  // change the source behind the cache.
  FixedGeometry* inner = fixed.get();
  Mesh mesh = box_mesh();
  mesh.uvs.assign(mesh.positions.size(), {1.5, 2});
  mesh.world_uvs = true;
  inner->mesh = mesh;
  inner->bounds = math::Aabb{{0, 0, 0}, {1, 1, 1}};
  inner->points = std::vector<Vec3>{{1, 2, 3}};
  inner->polylines = std::vector<Polyline>{{{1, 0, 0}, {0, 1, 0}}};
  inner->curves = std::vector{RationalBezier{{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}, Vec3{1, 1, 1}}, {1, 2, 3, 4}}};
  inner->surfaces.emplace();
  inner->body = BodyHandle{};
  const Convention c{2, Axis::y, Axis::x, Axis::z, false, false};
  converted::Converted g(std::move(fixed), 2, c);

  const Mesh* m = g.get_mesh(0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m, g.get_mesh(0));
  EXPECT_EQ(m->uvs[0], (mesh::Uv{3, 4}));  // world uvs scale with positions
  EXPECT_TRUE(m->world_uvs);
  EXPECT_EQ(g.get_points(0)->at(0), (Vec3{4, 2, 6}));
  EXPECT_EQ(g.get_edges_as_polylines(0)->at(0)[0], (Vec3{0, 2, 0}));
  const auto& curve = g.get_curves_as_beziers(0)->at(0);
  EXPECT_EQ(curve.points[3], (Vec3{2, 2, 2}));
  // Weights are not positions, so neither the axes nor the scale touch them.
  EXPECT_EQ(curve.weights, (std::array<double, 4>{1, 2, 3, 4}));
  EXPECT_EQ(g.get_surfaces(0), &*inner->surfaces);  // passed through unconverted
  EXPECT_EQ(g.get_generator(0), "fixed");
  EXPECT_EQ(g.get_mesh(1), nullptr);
  EXPECT_EQ(g.get_bounds(1), nullptr);

  // A uv list without the world flag is copied.
  inner->mesh->world_uvs = false;
  EXPECT_EQ(converted::convert_mesh(c, *inner->mesh, 2).uvs[0], (mesh::Uv{1.5, 2}));

  EXPECT_EQ(*g.get_bounds(0), (math::Aabb{{0, 0, 0}, {2, 2, 2}}));
  // Changes the source only. g goes on answering from its cache until forget_mesh, which passes
  // the call on and drops what g stored, and the next request converts anew: 5 times 2 is 10.
  inner->bounds = math::Aabb{{0, 0, 0}, {5, 5, 5}};
  EXPECT_EQ(g.get_bounds(0)->max, (Vec3{2, 2, 2}));  // cached
  g.forget_mesh(0);
  EXPECT_EQ(inner->forget_calls, std::vector<NodeIndex>{0});
  EXPECT_EQ(g.get_bounds(0)->max, (Vec3{10, 10, 10}));  // the whole cache went, bounds included
  inner->bounds = math::Aabb{{0, 0, 0}, {1, 1, 1}};
  g.forget_meshes();
  EXPECT_EQ(inner->forget_all_calls, 1);
  EXPECT_EQ(g.get_bounds(0)->max, (Vec3{2, 2, 2}));
}

TEST(Converted, ManyThreadsShareOneConversionPerNode) {
  constexpr std::uint64_t nodes = 16;
  auto calls = std::make_unique<std::atomic<int>[]>(nodes);
  CadDocument doc = doc_testing::document_of(nodes, [c = calls.get()](std::uint64_t i) {
    ++c[i];
    return box_mesh({double(i), 0, 0});
  });
  doc.metres_per_unit = 0.001;
  auto converted_doc = apply_convention(std::move(doc), *Convention::preset(2));
  ASSERT_TRUE(converted_doc);
  const CadDocument& d = *converted_doc;
  constexpr int threads = 8;
  std::vector<std::vector<const void*>> seen(threads);
  {
    // The closing brace of this block joins the threads, so the counters and lists are read only
    // once all of them have finished.
    std::vector<std::jthread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (std::uint64_t k = 0; k < nodes; ++k) {
          // 5 and 16 share no factor, so each thread visits all 16 nodes once, starting at node t,
          // and the threads can meet at the same node while it is being converted.
          const std::uint64_t n = (k * 5 + t) % nodes;
          // Each thread appends to its own list and the outer vector is already sized, so no lock
          // is needed. Three entries per step give the stride of 3 used below.
          seen[t].push_back(d.get_mesh(n));
          seen[t].push_back(d.get_bounds(n));
          seen[t].push_back(d.get_edges_as_beziers(n));
        }
      });
    }
  }
  // One call per node, although 8 threads asked for its mesh and also for its bounds and edges.
  for (std::uint64_t i = 0; i < nodes; ++i) EXPECT_EQ(calls[i].load(), 1) << i;
  for (int t = 0; t < threads; ++t) {
    for (std::uint64_t k = 0; k < nodes; ++k) {
      const std::uint64_t n = (k * 5 + t) % nodes;
      EXPECT_EQ(seen[t][3 * k], d.get_mesh(n));
      EXPECT_EQ(seen[t][3 * k + 1], d.get_bounds(n));
      EXPECT_EQ(seen[t][3 * k + 2], d.get_edges_as_beziers(n));
    }
  }
}

TEST(Converted, BoundsTakeTheMinimumAndMaximumOfTheCorners) {
  const Convention c{1, Axis::neg_x, Axis::y, Axis::neg_z, false, false};
  // Negating x turns the range 1 to 4 into -2 to -8, so the larger source corner supplies the new
  // minimum: -8 on x and -12 on z.
  const math::Aabb box = converted::convert_bounds(c, {{1, 2, 3}, {4, 5, 6}}, 2);
  EXPECT_EQ(box, (math::Aabb{{-8, 4, -12}, {-2, 10, -6}}));
}

}  // namespace
}  // namespace orvalinth
