// CSG trees of STEP files evaluated to meshes: primitives, booleans, half spaces, replicas, the
// depth limit and trees that share their operands.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "csg.hpp"
#include "orvalinth/mesh_boundary.hpp"
#include "support.hpp"

namespace {

using namespace step_ap_test;
using orvalinth::math::Aabb;
using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;
namespace csg = orvalinth_step_ap::csg;
namespace primitive = orvalinth_csg::primitive;

// A world frame at the origin (#4), a frame at (0, 0, 0.5) (#8), an axis along z through
// (5, 5, -1) (#11) and a frame at (5, 5, 0) (#13); the length unit is the millimetre.
constexpr const char* frames = R"(#1=CARTESIAN_POINT('',(0.,0.,0.));
#2=DIRECTION('',(0.,0.,1.));
#3=DIRECTION('',(1.,0.,0.));
#4=AXIS2_PLACEMENT_3D('',#1,#2,#3);
#5=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));
#6=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((#5))REPRESENTATION_CONTEXT('',''));
#7=CARTESIAN_POINT('',(0.,0.,0.5));
#8=AXIS2_PLACEMENT_3D('',#7,#2,#3);
#9=PLANE('',#8);
#10=CARTESIAN_POINT('',(5.,5.,-1.));
#11=AXIS1_PLACEMENT('',#10,#2);
#12=CARTESIAN_POINT('',(5.,5.,0.));
#13=AXIS2_PLACEMENT_3D('',#12,#2,#3);
)";

orvalinth_step::StepModel csg_model_with(const std::string& data) { return bound(cat({frames, data})); }

// The closed, welded form of a mesh: how many edges are not shared by exactly two triangles.
std::uint64_t open_edges(Mesh mesh) {
  mesh.weld_positions(1e-9);
  return orvalinth::mesh::boundary_edge_count(mesh);
}

Aabb box_of(const Mesh& mesh) {
  Aabb box = Aabb::of_point(mesh.positions.front());
  for (const auto& p : mesh.positions) box.add(p);
  return box;
}

// The area of a regular 48-gon of unit circumradius, the section of every round primitive.
const double polygon_area = 24 * std::sin(2 * std::numbers::pi / 48);

TEST(Csg, BooleansMatchTheirExactVolumes) {
  auto m = csg_model_with(R"(#20=BLOCK('',#4,10.,10.,10.);
#21=RIGHT_CIRCULAR_CYLINDER('',#11,12.,2.);
#22=BOOLEAN_RESULT('',.DIFFERENCE.,#20,#21);
#23=SPHERE('',3.,#12);
#24=BOOLEAN_RESULT('',.UNION.,#20,#23);
#25=BOOLEAN_RESULT('',.INTERSECTION.,#20,#23);
#26=BLOCK('',#13,10.,10.,10.);
#27=BOOLEAN_RESULT('',.UNION.,#20,#26);
#28=BOOLEAN_RESULT('',.DIFFERENCE.,#22,#23);
#29=CSG_SOLID('',#28);
)");
  const double pi = std::numbers::pi;
  const double sphere = 4.0 / 3.0 * pi * 27;
  // The half ball inside the block, less what the cylinder of radius 2 already took of it.
  const double cap = sphere / 2 - 2 * pi / 3 * (27 - std::pow(5.0, 1.5));
  struct Case {
    std::uint64_t id;
    double exact;  // the volume of the true solid
    double tolerance;
  } cases[] = {
      {22, 1000 - pi * 4 * 10, 0.005},                 // block minus a through cylinder
      {24, 1000 + sphere / 2, 0.01},                   // a sphere centred on the block's bottom face
      {25, sphere / 2, 0.01},                          // the sphere's half inside the block
      {27, 1000 + 1000 - 5 * 5 * 10, 1e-9},            // two overlapping blocks
      {28, 1000 - pi * 4 * 10 - cap, 0.01},            // the hole, then the half ball
      {29, 1000 - pi * 4 * 10 - cap, 0.01},            // the same through CSG_SOLID
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto mesh = csg::evaluate(m, c.id);
    ASSERT_TRUE(mesh.has_value());
    EXPECT_NEAR(mesh->signed_volume(), c.exact, c.exact * c.tolerance);
    EXPECT_EQ(open_edges(*mesh), 0u);
  }
  // The polygonal cylinder's hole is the 48-gon's area exactly.
  EXPECT_NEAR(csg::evaluate(m, 22)->signed_volume(), 1000 - polygon_area * 4 * 10, 1e-6);
}

TEST(Csg, OperatorTexts) {
  struct Case {
    const char* op;
    bool meshes;
  } cases[] = {{".UNION.", true}, {"'union'", true}, {"'.Difference.'", true}, {"'MERGE'", false},
               {".MERGE.", false}, {"$", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    auto m = csg_model_with(cat({"#20=BLOCK('',#4,1.,1.,1.);\n#21=BLOCK('',#13,1.,1.,1.);\n#22=BOOLEAN_RESULT('',",
                              c.op, ",#20,#21);\n"}));
    EXPECT_EQ(csg::evaluate(m, 22).has_value(), c.meshes);
  }
}

TEST(Csg, MissingPiecesGiveNoMesh) {
  const char* cases[] = {
      "#30=BOOLEAN_RESULT('',.UNION.,#20,#99);\n",     // an operand that names nothing
      "#30=BOOLEAN_RESULT('',.UNION.,#20,$);\n",       // an operand that is no reference
      "#30=BLOCK('',#4,1.,$,1.);\n",                   // a missing size
      "#30=SPHERE('',1.,$);\n",                        // no centre
      "#30=RIGHT_CIRCULAR_CYLINDER('',#2,1.,1.);\n",   // a placement without a location
      "#30=CSG_SOLID('',$);\n",                        // no root
      "#30=SOLID_REPLICA('',#99,$);\n",                // no parent
      "#30=HALF_SPACE_SOLID('',#1,.T.);\n",            // a base surface without position
      "#30=BOOLEAN_RESULT('',.UNION.,#20,#31);\n#31=SPHERE('',1.,$);\n",  // a bad leaf deep inside
  };
  for (const char* data : cases) {
    SCOPED_TRACE(data);
    auto m = csg_model_with(cat({"#20=BLOCK('',#4,1.,1.,1.);\n", data}));
    EXPECT_FALSE(csg::evaluate(m, 30).has_value());
  }
}

// A cube of edge 1 at the origin cut by the plane z = 0.5: the half space keeps the side its
// flag names, and its size follows from the cube it is combined with.
TEST(Csg, HalfSpaces) {
  auto m = csg_model_with(R"(#20=BLOCK('',#4,1.,1.,1.);
#21=HALF_SPACE_SOLID('',#9,.T.);
#22=HALF_SPACE_SOLID('',#9,.F.);
#23=HALF_SPACE_SOLID('',#9,.U.);
#24=BOOLEAN_RESULT('',.DIFFERENCE.,#20,#21);
#25=BOOLEAN_RESULT('',.DIFFERENCE.,#20,#22);
#26=BOOLEAN_RESULT('',.DIFFERENCE.,#20,#23);
)");
  struct Case {
    std::uint64_t id;
    double z_min, z_max;
  } cases[] = {{24, 0, 0.5}, {25, 0.5, 1}, {26, 0.5, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto mesh = csg::evaluate(m, c.id);
    ASSERT_TRUE(mesh.has_value());
    EXPECT_NEAR(mesh->signed_volume(), 0.5, 1e-9);
    auto box = box_of(*mesh);
    EXPECT_NEAR(box.min.z, c.z_min, 1e-9);
    EXPECT_NEAR(box.max.z, c.z_max, 1e-9);
  }

  // Against the unit cube: centre (0.5, 0.5, 0.5), 0.7071 from the plane's origin, extent 1.
  const double size = (std::sqrt(0.5) + 1) * 4;
  auto near = csg::build(m, 21, 1, Aabb{{0, 0, 0}, {1, 1, 1}});
  ASSERT_TRUE(near.has_value());
  auto b = csg::bounds(*near);
  EXPECT_NEAR(b.max.x - b.min.x, 2 * size, 1e-9);
  EXPECT_NEAR(b.min.z, 0.5, 1e-9);

  // Alone, a half space is 1000 units to each side.
  auto alone = csg::evaluate(m, 21);
  ASSERT_TRUE(alone.has_value());
  auto a = box_of(*alone);
  EXPECT_NEAR(a.min.x, -1000, 1e-9);
  EXPECT_NEAR(a.max.x, 1000, 1e-9);
  EXPECT_NEAR(a.max.z, 2000.5, 1e-9);
}

TEST(Csg, BoxedHalfSpaceIsCutToItsEnclosure) {
  auto m = csg_model_with(R"(#20=BOX_DOMAIN(#1,2.,3.,4.);
#21=BOXED_HALF_SPACE('',#9,.F.,#20);
#22=BOXED_HALF_SPACE('',#9,.T.,$);
)");
  auto mesh = csg::evaluate(m, 21);
  ASSERT_TRUE(mesh.has_value());
  auto box = box_of(*mesh);
  EXPECT_EQ(box.min, (Vec3{0, 0, 0}));
  EXPECT_EQ(box.max, (Vec3{2, 3, 0.5}));
  EXPECT_NEAR(mesh->signed_volume(), 2 * 3 * 0.5, 1e-9);
  // Without an enclosure it is an unbounded half space.
  auto open = csg::evaluate(m, 22);
  ASSERT_TRUE(open.has_value());
  EXPECT_NEAR(box_of(*open).max.z, 2000.5, 1e-9);
}

TEST(Csg, Replicas) {
  auto m = csg_model_with(R"(#20=BLOCK('',#4,1.,2.,3.);
#21=CARTESIAN_POINT('',(10.,0.,0.));
#22=CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',$,$,#21,2.,$);
#23=SOLID_REPLICA('',#20,#22);
#24=SOLID_REPLICA('',#20,$);
#25=DIRECTION('',(0.,2.,0.));
#26=DIRECTION('',(-1.,0.,0.));
#27=CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',#25,#26,#1,$,#2);
#28=SOLID_REPLICA('',#20,#27);
)");
  auto parent = csg::evaluate(m, 20);
  ASSERT_TRUE(parent.has_value());
  auto moved = csg::evaluate(m, 23);
  ASSERT_TRUE(moved.has_value());
  ASSERT_EQ(moved->positions.size(), parent->positions.size());
  for (std::size_t i = 0; i < parent->positions.size(); ++i)
    EXPECT_EQ(moved->positions[i], Vec3(10, 0, 0) + parent->positions[i] * 2);
  EXPECT_NEAR(moved->signed_volume(), 6 * 8, 1e-9);

  auto same = csg::evaluate(m, 24);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->positions, parent->positions);

  // Axes (0, 1, 0) and (-1, 0, 0): a quarter turn about z.
  auto turned = csg::evaluate(m, 28);
  ASSERT_TRUE(turned.has_value());
  auto box = box_of(*turned);
  EXPECT_EQ(box.min, (Vec3{-2, 0, 0}));
  EXPECT_EQ(box.max, (Vec3{0, 1, 3}));
}

TEST(Csg, TransformOperatorReadByPosition) {
  auto m = csg_model_with(R"(#20=CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',$,$,#10,3.,$);
#21=DIRECTION('',(0.,0.,0.));
#22=CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',#21,$,#10,-1.,$);
#23=CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',#3,#2,$,1.,$);
)");
  auto scaled = csg::transform(*m.entity(20));
  ASSERT_TRUE(scaled.has_value());
  EXPECT_EQ(*scaled, (csg::ReplicaMap{{5, 5, -1}, {3, 0, 0}, {0, 3, 0}, {0, 0, 3}}));
  // A null direction reads as z; a scale not above 0 is passed over; z is x cross y.
  auto odd = csg::transform(*m.entity(22));
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(*odd, (csg::ReplicaMap{{5, 5, -1}, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}));
  // No point, no map.
  EXPECT_FALSE(csg::transform(*m.entity(23)).has_value());
}

TEST(Csg, PrimitivesUseFixedSegmentCounts) {
  auto m = csg_model_with(R"(#20=SPHERE('',2.,#12);
#21=TORUS('',#11,3.,1.);
#22=RIGHT_CIRCULAR_CONE('',#11,4.,2.,0.25);
#23=RIGHT_CIRCULAR_CYLINDER('',#11,4.,2.);
#24=RIGHT_ANGULAR_WEDGE('',#4,2.,3.,4.,$);
#25=RIGHT_ANGULAR_WEDGE('',#4,2.,3.,4.,1.);
)");
  const auto axis = primitive::Frame::from_axis({5, 5, -1}, {0, 0, 1});
  const primitive::Frame world{};
  struct Case {
    std::uint64_t id;
    Mesh expected;
  } cases[] = {
      {20, primitive::sphere({5, 5, 0}, 48, 2)},        {21, primitive::torus(axis, 48, 3, 1)},
      {22, primitive::cone(axis, 48, 4, 2, 0.25)},      {23, primitive::cylinder(axis, 48, 4, 2)},
      {24, primitive::wedge(world, 2, 3, 4, 0)},        {25, primitive::wedge(world, 2, 3, 4, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto mesh = csg::leaf(*m.entity(c.id));
    ASSERT_TRUE(mesh.has_value());
    EXPECT_EQ(mesh->positions, c.expected.positions);
    EXPECT_EQ(mesh->indices, c.expected.indices);
  }
}

// A file in degrees: the cone's semi-angle of 30 is 30 degrees, not 30 radians.
TEST(Csg, ConeAngleTakesThePlaneAngleUnit) {
  auto m = bound(cat({frames, R"(#900=(PLANE_ANGLE_UNIT()NAMED_UNIT(*)SI_UNIT($,.RADIAN.));
#901=PLANE_ANGLE_MEASURE_WITH_UNIT(PLANE_ANGLE_MEASURE(0.017453292519943295),#900);
#902=(CONVERSION_BASED_UNIT('DEGREE',#901)NAMED_UNIT(*)PLANE_ANGLE_UNIT());
#904=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((#902,#5))REPRESENTATION_CONTEXT('',''));
#20=RIGHT_CIRCULAR_CONE('',#11,1.,2.,30.);
)"}));
  auto mesh = csg::evaluate(m, 20);
  ASSERT_TRUE(mesh.has_value());
  // The top ring's radius: 2 - tan(30 degrees).
  const double top = 2 - std::tan(std::numbers::pi / 6);
  double widest_top = 0;
  for (const auto& p : mesh->positions)
    if (std::abs(p.z - 0) < 1e-9) widest_top = std::fmax(widest_top, std::hypot(p.x - 5, p.y - 5));
  EXPECT_NEAR(widest_top, top, 1e-9);
  // The frustum's volume with the 48-gon sections.
  const double exact = polygon_area / 3 * 1 * (4 + 2 * top + top * top);
  EXPECT_NEAR(mesh->signed_volume(), exact, 1e-6);
}

std::string csg_solid_chain(unsigned levels) {
  std::string data = "#20=BLOCK('',#4,1.,1.,1.);\n";
  for (unsigned i = 0; i < levels; ++i)
    data += cat({"#", std::to_string(100 + i), "=CSG_SOLID('',#", std::to_string(i == 0 ? 20 : 99 + i), ");\n"});
  return data;
}

TEST(Csg, TreesNestAtMost64Deep) {
  for (unsigned levels : {64u, 65u}) {
    SCOPED_TRACE(levels);
    auto m = csg_model_with(csg_solid_chain(levels));
    EXPECT_EQ(csg::evaluate(m, 99 + levels).has_value(), levels <= 64);
  }
  // A node that refers to itself ends at the limit.
  auto m = csg_model_with("#20=BLOCK('',#4,1.,1.,1.);\n#30=BOOLEAN_RESULT('',.UNION.,#20,#30);\n");
  EXPECT_FALSE(csg::evaluate(m, 30).has_value());
}

// A node met twice, near the root and deep down: its remembered result still answers the depth
// limit where it is met again.
TEST(Csg, RememberedNodesKeepTheDepthLimit) {
  for (unsigned chain : {61u, 62u}) {
    SCOPED_TRACE(chain);
    // #30 needs two levels below it; #100.. lead to it through `chain` CSG_SOLIDs.
    std::string data = "#20=BLOCK('',#4,1.,1.,1.);\n#21=BLOCK('',#13,1.,1.,1.);\n"
                       "#30=BOOLEAN_RESULT('',.UNION.,#20,#21);\n#31=CSG_SOLID('',#30);\n";
    for (unsigned i = 0; i < chain; ++i)
      data += cat({"#", std::to_string(100 + i), "=CSG_SOLID('',#", std::to_string(i == 0 ? 31 : 99 + i), ");\n"});
    data += cat({"#40=BOOLEAN_RESULT('',.UNION.,#31,#", std::to_string(99 + chain), ");\n"});
    auto m = csg_model_with(data);
    // Met again at depth chain + 1, #31's blocks lie two levels further down.
    EXPECT_EQ(csg::evaluate(m, 40).has_value(), chain + 3 <= 64);
  }
}

// Sixty levels of unions whose two operands are one node: one evaluation per node.
TEST(Csg, SharedOperandsAreEvaluatedOnce) {
  auto m = orvalinth_step::StepModel::parse(fixture("shared_operand_csg_tree.stp"));
  ASSERT_TRUE(m.has_value());
  ASSERT_TRUE(m->bind(registry()).has_value());
  auto mesh = csg::evaluate(*m, 200);
  ASSERT_TRUE(mesh.has_value());
  EXPECT_NEAR(mesh->signed_volume(), 1.0, 1e-9);
  EXPECT_EQ(open_edges(*mesh), 0u);
}

// Through the reader: a CSG representation in a product is one node whose mesh is the tree's.
TEST(Csg, ReaderMeshesCsgBodies) {
  auto doc = open(fixture("block_minus_cylinder.stp"));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  ASSERT_EQ(doc->nodes.size(), 1u);
  EXPECT_EQ(doc->nodes[0].name, "plate");
  const auto* mesh = doc->get_mesh(0);
  ASSERT_NE(mesh, nullptr);
  EXPECT_NEAR(mesh->signed_volume(), 40 * 30 * 10 - polygon_area * 25 * 10, 1e-6);
  EXPECT_FALSE(doc->get_brep(0));
  auto box = doc->get_bounds(0);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->max, (Vec3{40, 30, 10}));
}

}  // namespace
