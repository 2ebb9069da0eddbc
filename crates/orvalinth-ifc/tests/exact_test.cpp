// The exact side: products kept exact while every item can be, booleans and openings evaluated by
// the kernel on request, handed out per node as one B-rep and as GPU surfaces.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "orvalinth/gpu_surface.hpp"
#include "orvalinth/placement.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_file/document.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"
#include "orvalinth_ifc/geometry.hpp"
#include "orvalinth_step/model.hpp"
#include "support.hpp"
#include "voids.hpp"

namespace exact_test {

using orvalinth::math::Vec3;
using orvalinth_brep::TrimmedBrep;
using orvalinth_ifc::geometry::Pending;

// A body meshed finely: its signed volume and its unpaired edges once welded.
struct Measured {
  double volume = 0;
  std::uint64_t unpaired = 0;
};

Measured measure(const TrimmedBrep& body, const orvalinth::math::Transform& t) {
  double size = std::max(body.extent(), 1e-9);
  auto mesh = body.mesh(orvalinth_brep::trimmed::curvature_tolerance(0.9f, size),
                        orvalinth_brep::trimmed::edge_ceiling(0.5f, size));
  mesh.transform(t);
  mesh.weld_positions(1e-7 * size);
  return {mesh.signed_volume(), mesh.unpaired_edge_count()};
}

// The exact bodies of one product node (by id), placed: summed volume in file units, whether every
// one closes, how many there were, and how many GPU surfaces the nodes describe.
struct Exact {
  double volume = 0;
  bool closed = true;
  std::size_t bodies = 0;
  std::size_t surfaces = 0;
  std::size_t faces = 0;
};

Exact exact_of(const orvalinth::CadDocument& doc, std::string_view id) {
  Exact out;
  for (const auto& p : orvalinth::placement::placements(doc)) {
    if (doc.nodes[p.select].id != id) continue;
    auto handle = doc.get_brep(p.geometry);
    auto body = handle.as<TrimmedBrep>();
    if (!body) continue;
    auto m = measure(*body, p.transform);
    out.volume += m.volume;
    // Closed both as meshed and in its own topology (what the C interface's manifold counts say).
    auto topology = body->analyse();
    out.closed = out.closed && m.unpaired == 0 && topology.boundary_edge_count == 0 && topology.crowded_edge_count == 0;
    out.faces += body->faces.size();
    ++out.bodies;
    if (const auto* s = doc.get_surfaces(p.geometry)) out.surfaces += s->size();
  }
  return out;
}

TrimmedBrep cuboid_at(double x, double y, double z, const Vec3& centre) {
  auto box = orvalinth_dravelmont::primitive::cuboid(x, y, z);
  EXPECT_TRUE(box);
  auto moved = orvalinth_dravelmont::transform::translate(*box, centre);
  EXPECT_TRUE(moved);
  return std::move(*moved);
}

std::vector<Pending> solids_of(std::vector<TrimmedBrep> bodies) {
  std::vector<Pending> out;
  for (auto& b : bodies) out.push_back(Pending::of(std::move(b)));
  return out;
}

double volume_of(const std::vector<TrimmedBrep>& bodies) {
  double v = 0;
  for (const auto& b : bodies) v += measure(b, orvalinth::math::Transform::identity()).volume;
  return v;
}

// Sets an environment variable for one scope.
struct ScopedEnv {
  const char* name;
  ScopedEnv(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
  ~ScopedEnv() { unsetenv(name); }
};

// ---- the evaluation of pending trees ----------------------------------------------------------

TEST(ExactIfc, PendingTreesResolveDepthFirst) {
  // Unit cubes: a at the origin, b shifted by half an edge along x, far away at x = 10.
  auto a = [] { return cuboid_at(1, 1, 1, {0, 0, 0}); };
  auto b = [] { return cuboid_at(1, 1, 1, {0.5, 0, 0}); };
  auto far = [] { return cuboid_at(1, 1, 1, {10, 0, 0}); };
  auto list = [](std::vector<TrimmedBrep> v) { return solids_of(std::move(v)); };
  const struct {
    const char* what;
    std::vector<Pending> tree;
    std::optional<std::size_t> count;  // nothing: no exact evaluation
    double volume;
  } cases[] = {
      {"empty list", {}, 0, 0},
      {"three solids", list({a(), b(), far()}), 3, 3},
      {"union", {Pending::boolean(list({a()}), list({b()}), 0)}, 1, 1.5},
      {"intersection", {Pending::boolean(list({a()}), list({b()}), 1)}, 1, 0.5},
      {"difference", {Pending::boolean(list({a()}), list({b()}), 2)}, 1, 0.5},
      {"union of two against one", {Pending::boolean(list({a(), far()}), list({b()}), 0)}, std::nullopt, 0},
      {"empty intersection vanishes, the rest stays",
       {Pending::boolean(list({a()}), list({far()}), 1), Pending::of(far())}, 1, 1},
      {"cutter list resolving to nothing cuts nothing", {Pending::boolean(list({a(), far()}), {}, 2)}, 2, 2},
      {"a swallowed solid is dropped, the other is cut by the later cutter",
       {Pending::boolean(list({a(), far()}), list({cuboid_at(2, 2, 2, {0, 0, 0}), cuboid_at(1, 1, 1, {10.5, 0, 0})}), 2)},
       1, 0.5},
      {"nested: (a - b) + far", {Pending::boolean({Pending::boolean(list({a()}), list({b()}), 2)}, list({far()}), 0)}, 1, 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = orvalinth_ifc::geometry::resolve_all(c.tree);
    ASSERT_EQ(got.has_value(), c.count.has_value());
    if (!got) continue;
    EXPECT_EQ(got->size(), *c.count);
    EXPECT_NEAR(volume_of(*got), c.volume, 1e-6);
  }
}

TEST(ExactIfc, RefusedCutGivesNothingAndSaysWhyOnRequest) {
  // An open cutter: a cube with its top face taken away.
  auto open = cuboid_at(1, 1, 1, {0.5, 0, 0});
  open.faces.pop_back();
  for (const char* value : {"", "0"}) {
    ScopedEnv debug("ORVALINTH_VOIDDBG", value);
    testing::internal::CaptureStderr();
    auto got = orvalinth_ifc::geometry::cut_solids_by({cuboid_at(1, 1, 1, {0, 0, 0})}, {open});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(got.has_value());
    EXPECT_NE(err.find("[voiddbg] cut refused: "), std::string::npos) << err;
    EXPECT_NE(err.find(" (solid 6 faces, cutter 5 faces)\n"), std::string::npos) << err;
  }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(orvalinth_ifc::geometry::cut_solids_by({cuboid_at(1, 1, 1, {0, 0, 0})}, {open}).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ExactIfc, ToleranceFollowsTheFirstSolidsSize) {
  // Edge points spanning a box of diagonal 10 (6, 8, 0), with and without a face surface.
  TrimmedBrep plain;
  plain.edge_points = {{{0, 0, 0}, {6, 8, 0}}};
  plain.faces.emplace_back();
  TrimmedBrep surfaced = plain;
  surfaced.surfaces.push_back(orvalinth::nurbs::geometry::Surface(orvalinth::nurbs::geometry::Plane{}));
  surfaced.faces.back().surface = 0;
  EXPECT_NEAR(orvalinth_ifc::geometry::boolean_tolerance(plain, plain), 1e-4, 1e-15);
  EXPECT_NEAR(orvalinth_ifc::geometry::boolean_tolerance(plain, surfaced), 10.0 / 217, 1e-12);
  EXPECT_NEAR(orvalinth_ifc::geometry::boolean_tolerance(surfaced, plain), 10.0 / 217, 1e-12);
  // Only the first solid's points count; none at all gives the floor.
  EXPECT_EQ(orvalinth_ifc::geometry::boolean_tolerance(TrimmedBrep{}, surfaced), 1e-9);
}

// ---- products ---------------------------------------------------------------------------------

// A 200 x 400 hole through the 1000 x 2000 x 100 box: an opening element whose body is item #33.
std::string opening_with(const std::string& item) {
  return "#30=IFCOPENINGELEMENT('o',$,'O',$,$,#9,#31,$,$);#31=IFCPRODUCTDEFINITIONSHAPE($,$,(#32));"
         "#32=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#33));" +
         item + "#39=IFCRELVOIDSELEMENT('v',$,$,$,#20,#30);\n";
}

// The hole as an extruded rectangle, and as a faceted box of poly loops (faces that name no edges).
const char* const extruded_hole =
    "#33=IFCEXTRUDEDAREASOLID(#34,#37,$,200.);#34=IFCRECTANGLEPROFILEDEF(.AREA.,$,#35,200.,400.);"
    "#35=IFCAXIS2PLACEMENT2D(#36,$);#36=IFCCARTESIANPOINT((300.,500.));#37=IFCAXIS2PLACEMENT3D(#38,$,$);"
    "#38=IFCCARTESIANPOINT((0.,0.,-50.));";
const char* const faceted_hole =
    "#33=IFCFACETEDBREP(#40);#40=IFCCLOSEDSHELL((#41,#42,#43,#44,#45,#46));"
    "#41=IFCFACE((#51));#51=IFCFACEOUTERBOUND(#61,.T.);#61=IFCPOLYLOOP((#71,#74,#73,#72));"
    "#42=IFCFACE((#52));#52=IFCFACEOUTERBOUND(#62,.T.);#62=IFCPOLYLOOP((#75,#76,#77,#78));"
    "#43=IFCFACE((#53));#53=IFCFACEOUTERBOUND(#63,.T.);#63=IFCPOLYLOOP((#71,#72,#76,#75));"
    "#44=IFCFACE((#54));#54=IFCFACEOUTERBOUND(#64,.T.);#64=IFCPOLYLOOP((#72,#73,#77,#76));"
    "#45=IFCFACE((#55));#55=IFCFACEOUTERBOUND(#65,.T.);#65=IFCPOLYLOOP((#73,#74,#78,#77));"
    "#46=IFCFACE((#56));#56=IFCFACEOUTERBOUND(#66,.T.);#66=IFCPOLYLOOP((#74,#71,#75,#78));"
    "#71=IFCCARTESIANPOINT((200.,300.,-50.));#72=IFCCARTESIANPOINT((400.,300.,-50.));"
    "#73=IFCCARTESIANPOINT((400.,700.,-50.));#74=IFCCARTESIANPOINT((200.,700.,-50.));"
    "#75=IFCCARTESIANPOINT((200.,300.,150.));#76=IFCCARTESIANPOINT((400.,300.,150.));"
    "#77=IFCCARTESIANPOINT((400.,700.,150.));#78=IFCCARTESIANPOINT((200.,700.,150.));";

TEST(ExactIfc, WallWithAnOpeningHasAClosedExactBody) {
  for (const char* hole : {extruded_hole, faceted_hole}) {
    SCOPED_TRACE(hole);
    std::string data = std::string(ifc_test::box_item) + opening_with(hole);
    auto doc = ifc_test::read(ifc_test::wall_with("#100", data));
    ASSERT_TRUE(doc) << doc.error().message();
    const double want = 2e8 - 200.0 * 400 * 100;
    auto e = exact_of(*doc, "#20");
    ASSERT_EQ(e.bodies, 1u);
    EXPECT_TRUE(e.closed);
    EXPECT_NEAR(e.volume, want, 1e-6 * want);
    EXPECT_EQ(e.faces, 10u);  // six of the box, four walls of the hole
    EXPECT_EQ(e.surfaces, e.faces);
    EXPECT_NEAR(ifc_test::drawn(*doc, "#20").volume, want, 1e-5 * want);
    // Asked again, the same stored body comes back.
    for (const auto& n : doc->nodes) {
      if (n.has_geometry && doc->get_brep(n.index)) {
        EXPECT_EQ(doc->get_brep(n.index).as<TrimmedBrep>().get(), doc->get_brep(n.index).as<TrimmedBrep>().get());
      }
    }
  }
}

TEST(ExactIfc, OpeningsThatCutNothingKeepTheHostsExactBody) {
  // Hosts whose openings are dangling or have no geometry, and a mirrored mapped extrusion: each
  // keeps its whole exact body, closed and facing outward (positive volume).
  const struct {
    const char* what;
    const char* items;
    std::string data;
  } cases[] = {
      {"dangling opening", "#100", "#39=IFCRELVOIDSELEMENT('v',$,$,$,#20,#30);"},
      {"opening without geometry", "#100",
       "#30=IFCOPENINGELEMENT('o',$,'O',$,$,#9,$,$,$);#39=IFCRELVOIDSELEMENT('v',$,$,$,#20,#30);"},
      {"mirrored map", "#90",
       "#90=IFCMAPPEDITEM(#91,#93);#91=IFCREPRESENTATIONMAP(#8,#92);"
       "#92=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#100));"
       "#93=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#94,#95,#7,1.,#96);#94=IFCDIRECTION((1.,0.,0.));"
       "#95=IFCDIRECTION((0.,-1.,0.));#96=IFCDIRECTION((0.,0.,1.));"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = ifc_test::read(ifc_test::wall_with(c.items, std::string(ifc_test::box_item) + c.data));
    ASSERT_TRUE(doc);
    auto e = exact_of(*doc, "#20");
    ASSERT_EQ(e.bodies, 1u);
    EXPECT_TRUE(e.closed);
    EXPECT_NEAR(e.volume, 2e8, 1e-6 * 2e8);
  }
}

TEST(ExactIfc, ThreadsAskingAtOnceShareOneBody) {
  std::string data = std::string(ifc_test::box_item) + opening_with(extruded_hole);
  auto doc = ifc_test::read(ifc_test::wall_with("#100", data));
  ASSERT_TRUE(doc);
  for (const auto& n : doc->nodes) {
    if (!n.has_geometry) continue;
    orvalinth::BodyHandle a, b;
    std::thread first([&] { a = doc->get_brep(n.index); });
    std::thread second([&] { b = doc->get_brep(n.index); });
    first.join();
    second.join();
    ASSERT_NE(a.as<TrimmedBrep>().get(), nullptr);
    EXPECT_EQ(a.as<TrimmedBrep>().get(), b.as<TrimmedBrep>().get());
  }
}

TEST(ExactIfc, BooleanResultsAreEvaluatedExactly) {
  // The box less, with or in common with a second item; a cylinder of radius 200 through it.
  const std::string shifted =
      "#110=IFCEXTRUDEDAREASOLID(#111,$,$,100.);#111=IFCRECTANGLEPROFILEDEF(.AREA.,$,#112,1000.,2000.);"
      "#112=IFCAXIS2PLACEMENT2D(#113,$);#113=IFCCARTESIANPOINT((1000.,1000.));";
  const std::string cylinder =
      "#110=IFCEXTRUDEDAREASOLID(#111,#114,$,200.);#111=IFCCIRCLEPROFILEDEF(.AREA.,$,#112,200.);"
      "#112=IFCAXIS2PLACEMENT2D(#113,$);#113=IFCCARTESIANPOINT((500.,1000.));"
      "#114=IFCAXIS2PLACEMENT3D(#115,$,$);#115=IFCCARTESIANPOINT((0.,0.,-50.));";
  const std::string far =
      "#110=IFCEXTRUDEDAREASOLID(#111,$,$,100.);#111=IFCRECTANGLEPROFILEDEF(.AREA.,$,#112,10.,10.);"
      "#112=IFCAXIS2PLACEMENT2D(#113,$);#113=IFCCARTESIANPOINT((5000.,5000.));";
  const double pi = std::acos(-1.0);
  const struct {
    const char* op;
    std::string second;
    std::size_t bodies;
    double volume;
  } cases[] = {
      {"UNION", shifted, 1, 3e8},
      {"INTERSECTION", shifted, 1, 1e8},
      {"DIFFERENCE", shifted, 1, 1e8},
      {"DIFFERENCE", cylinder, 1, 2e8 - pi * 200 * 200 * 100},
      {"INTERSECTION", far, 0, 0},  // nothing in common: no exact body
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.second);
    std::string data = std::string(ifc_test::box_item) + c.second + "#120=IFCBOOLEANRESULT(." + c.op + ".,#100,#110);";
    auto doc = ifc_test::read(ifc_test::wall_with("#120", data));
    ASSERT_TRUE(doc) << doc.error().message();
    auto e = exact_of(*doc, "#20");
    EXPECT_EQ(e.bodies, c.bodies);
    EXPECT_TRUE(e.closed);
    // The exact cylinder against the mesh's 32 sides.
    EXPECT_NEAR(e.volume, c.volume, 1e-3 * std::max(c.volume, 1.0));
  }
}

TEST(ExactIfc, MeshOnlyItemsLeaveTheProductWithoutExactBodies) {
  // An extrusion alone is exact; with a triangulated face set beside it, or cut by a block, the
  // product is drawn from meshes only.
  const std::string tri =
      "#110=IFCTRIANGULATEDFACESET(#111,$,$,((1,2,3)),$);#111=IFCCARTESIANPOINTLIST3D(((0.,0.,500.),(1.,0.,500.),(0.,1.,500.)));";
  const std::string block = "#110=IFCBLOCK($,100.,100.,500.);#120=IFCBOOLEANRESULT(.DIFFERENCE.,#100,#110);";
  const struct {
    const char* items;
    std::string data;
    std::size_t bodies;
  } cases[] = {{"#100", "", 1}, {"#100,#110", tri, 0}, {"#120", block, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    auto doc = ifc_test::read(ifc_test::wall_with(c.items, std::string(ifc_test::box_item) + c.data));
    ASSERT_TRUE(doc);
    auto e = exact_of(*doc, "#20");
    EXPECT_EQ(e.bodies, c.bodies);
    EXPECT_TRUE(e.closed);  // the extrusion's faces joined along their edges
    for (const auto& n : doc->nodes) {
      if (n.has_geometry && !c.bodies) {
        EXPECT_EQ(doc->get_surfaces(n.index), nullptr);
      }
    }
  }
}

TEST(ExactIfc, RefusedOpeningCutFallsBackToTheMesh) {
  // The opening is one face: the kernel refuses to cut by an open body, so the wall has no exact
  // body; its mesh stays uncut with the note.
  std::string data = ifc_test::box_item;
  data += ifc_test::open_face_opening;
  std::string text = ifc_test::wall_with("#100", data);
  ScopedEnv debug("ORVALINTH_VOIDDBG", "");
  auto doc = ifc_test::read(text);
  ASSERT_TRUE(doc);
  testing::internal::CaptureStderr();
  auto e = exact_of(*doc, "#20");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(e.bodies, 0u);
  EXPECT_NE(err.find("[voiddbg] cut refused: the second solid is not a closed solid"), std::string::npos) << err;
  EXPECT_NE(err.find("[voiddbg] host #20: a cut was refused; no surfaces\n"), std::string::npos) << err;
  for (const auto& n : doc->nodes) {
    if (n.has_geometry) {
      EXPECT_EQ(doc->get_surfaces(n.index), nullptr);
    }
  }
  EXPECT_NEAR(ifc_test::drawn(*doc, "#20").volume, 2e8, 1e-6 * 2e8);
}

TEST(ExactIfc, OpeningWithoutExactFormLeavesTheHostMeshOnly) {
  // A block opening is meshed only: the host's mesh is cut, its exact body is gone.
  std::string data = ifc_test::box_item;
  data += "#30=IFCOPENINGELEMENT('o',$,'O',$,$,#9,#31,$,$);#31=IFCPRODUCTDEFINITIONSHAPE($,$,(#32));"
          "#32=IFCSHAPEREPRESENTATION($,'Body','CSG',(#33));#33=IFCBLOCK(#34,100.,100.,200.);"
          "#34=IFCAXIS2PLACEMENT3D(#35,$,$);#35=IFCCARTESIANPOINT((100.,100.,-50.));"
          "#38=IFCRELVOIDSELEMENT('v',$,$,$,#20,#30);";
  auto doc = ifc_test::read(ifc_test::wall_with("#100", data));
  ASSERT_TRUE(doc);
  EXPECT_EQ(exact_of(*doc, "#20").bodies, 0u);
  EXPECT_NEAR(ifc_test::drawn(*doc, "#20").volume, 2e8 - 1e6, 1e-6 * 2e8);
}

TEST(CorpusIfc, ProductsHaveTheirExactVolumes) {
  const struct {
    const char* file;
    const char* product;
    double volume;  // m^3
    double tolerance;
  } cases[] = {
      {"slab-openings.ifc", "#303", 1.20307, 0.01},
      {"ifcopenshell_halfspaces.ifc", "#97", 200, 1e-6},
      {"ifcopenshell_halfspaces.ifc", "#98", 100, 1e-6},
      {"ifcopenshell_halfspaces.ifc", "#99", 175, 1e-6},
      {"ifcopenshell_halfspaces.ifc", "#100", 168.75, 1e-6},
      {"ifcopenshell_halfspaces.ifc", "#101", 100.3996, 1e-4},
      {"ifcopenshell_halfspaces.ifc", "#102", 100.04, 1e-4},
      {"ifcopenshell_halfspaces.ifc", "#103", 191, 1e-6},
      {"faceted_brep_csg.ifc", "#1096640", 8.53508, 1e-4},
      {"revit2011_wall1.ifc", "#86", 47.2168, 1e-4},
      {"building_element_configuration_wall.ifc", "#45", 1.5, 1e-6},
      {"advanced_brep.ifc", "#181", 0.8333, 0.01},
      {"411--walls--segfault--accept-errors.ifc", "#26", 4.05985, 0.03},
      {"reinforcing-stirrup.ifc", "#221", 1.28987e-4, 0.03},
  };
  std::map<std::string, orvalinth::CadDocument> docs;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.product);
    const auto* opened = ifc_test::corpus_document(docs, c.file);
    ASSERT_NE(opened, nullptr);
    const auto& doc = *opened;
    auto e = exact_of(doc, c.product);
    ASSERT_EQ(e.bodies, 1u);
    EXPECT_TRUE(e.closed);
    EXPECT_NEAR(e.volume * std::pow(doc.metres_per_unit, 3), c.volume, c.volume * c.tolerance);
    EXPECT_GT(e.surfaces, 0u);
  }
}

TEST(CorpusIfc, NonManifoldOpeningLeavesTheWallMeshOnly) {
  // The second wall's openings include one faceted B-rep of 3396 faces whose boxes touch along
  // edges: the kernel refuses to cut by it, so the wall has no exact body and is drawn from its
  // cut mesh.
  ScopedEnv debug("ORVALINTH_VOIDDBG", "");
  testing::internal::CaptureStderr();
  auto doc = ifc_test::read(ifc_test::corpus("411--walls--segfault--accept-errors.ifc"));
  ASSERT_TRUE(doc);
  auto e = exact_of(*doc, "#218");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(e.bodies, 0u);
  EXPECT_NE(err.find("[voiddbg] cut refused: the second solid is not a closed solid: 8 edges border three or more "
                     "faces, 8 vertices pinch parts together (solid 28 faces, cutter 3396 faces)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[voiddbg] host #218: a cut was refused; no surfaces\n"), std::string::npos) << err;
  EXPECT_NEAR(ifc_test::drawn(*doc, "#218").volume * std::pow(doc->metres_per_unit, 3), 14.6451, 0.01 * 14.6451);
  EXPECT_EQ(exact_of(*doc, "#26").bodies, 1u);
}

TEST(CorpusIfc, ExactBodiesAreWrittenAsBRepText) {
  // The scene writer takes every exact body of a cut slab and of the clipped slabs.
  for (const char* file : {"slab-openings.ifc", "ifcopenshell_halfspaces.ifc", "faceted_brep_csg.ifc", "advanced_brep.ifc",
                           "acad2010_walls.ifc", "basic_shape_Brep.ifc", "building_element_configuration_wall.ifc",
                           "revit2011_wall1.ifc"}) {
    SCOPED_TRACE(file);
    auto doc = ifc_test::read(ifc_test::corpus(file));
    ASSERT_TRUE(doc);
    auto text = orvalinth_brep_file::document::write_document(*doc);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_NE(text->find("DBRep_DrawableShape"), std::string::npos);
    if (const char* dump = std::getenv("ORVALINTH_IFC_BREP_DUMP")) {
      std::ofstream out(std::string(dump) + "/" + file + ".brep");
      out << *text;
    }
  }
}

TEST(CorpusIfc, ConvertingWithoutExactSolidsDrawsTheSame) {
  // A read converts for meshes only and gathers the exact solids when a body is first asked for:
  // both conversions must draw alike, and the later one must find the exact form the single
  // conversion that keeps both finds.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(ORVALINTH_CORPUS_DIR) / "ifc")) {
    const std::string file = entry.path().filename().string();
    if (file == "invalid.ifc") continue;
    SCOPED_TRACE(file);
    std::string text = ifc_test::slurp(entry.path());
    auto model = orvalinth_step::StepModel::parse_bytes(text);
    ASSERT_TRUE(model);
    ASSERT_TRUE(model->bind(ifc_test::registry()));
    auto voids = orvalinth_ifc::voids::Voids::build(*model);
    auto products = orvalinth_ifc::product::products_with_geometry(*model);
    ASSERT_TRUE(products);
    orvalinth_ifc::geometry::ConversionSettings with, without;
    without.keep_exact = false;
    for (const auto& p : *products) {
      SCOPED_TRACE(p.id);
      auto both = orvalinth_ifc::voids::convert_product_cut_parametric(*model, p, voids, with);
      auto meshes = orvalinth_ifc::voids::convert_product_cut_parametric(*model, p, voids, without);
      EXPECT_FALSE(meshes.exact);
      const auto& a = both.geometry;
      const auto& b = meshes.geometry;
      EXPECT_EQ(a.mesh.positions, b.mesh.positions);
      EXPECT_EQ(a.mesh.indices, b.mesh.indices);
      ASSERT_EQ(a.faces.faces.size(), b.faces.faces.size());
      for (std::size_t f = 0; f < a.faces.faces.size(); ++f) EXPECT_EQ(a.faces.faces[f].outer.points, b.faces.faces[f].outer.points);
      EXPECT_EQ(a.edges, b.edges);
      EXPECT_EQ(a.isocurves, b.isocurves);
      ASSERT_EQ(a.unsupported.size(), b.unsupported.size());
      for (std::size_t u = 0; u < a.unsupported.size(); ++u)
        EXPECT_EQ(std::string(a.unsupported[u].note), std::string(b.unsupported[u].note));
      EXPECT_EQ(static_cast<bool>(both.exact), static_cast<bool>(orvalinth_ifc::voids::exact_builder(*model, p, voids, with)));
    }
  }
}

TEST(CorpusIfc, ThreadsAskingForEveryBodyAtOnceShareThem) {
  // Read on eight workers, then four threads ask every node for its body, surfaces and mesh at
  // once, each starting at another node: every node hands all of them the same body and surfaces.
  for (const char* file : {"slab-openings.ifc", "ifcopenshell_halfspaces.ifc", "faceted_brep_csg.ifc", "advanced_brep.ifc"}) {
    SCOPED_TRACE(file);
    auto doc = ifc_test::read(ifc_test::corpus(file), false, 8);
    ASSERT_TRUE(doc);
    const std::size_t n = doc->nodes.size();
    constexpr std::size_t threads = 4;
    std::vector<std::vector<const void*>> bodies(threads, std::vector<const void*>(n)), surfaces = bodies;
    std::vector<std::thread> pool;
    for (std::size_t k = 0; k < threads; ++k)
      pool.emplace_back([&, k] {
        for (std::size_t j = 0; j < n; ++j) {
          std::size_t i = (j + k * n / threads) % n;
          auto handle = doc->get_brep(i);
          bodies[k][i] = handle.as<TrimmedBrep>().get();
          surfaces[k][i] = doc->get_surfaces(i);
          (void)doc->get_mesh(i);
        }
      });
    for (auto& t : pool) t.join();
    std::size_t with_body = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (bodies[0][i]) ++with_body;
      for (std::size_t k = 1; k < threads; ++k) {
        EXPECT_EQ(bodies[k][i], bodies[0][i]) << "node " << i;
        EXPECT_EQ(surfaces[k][i], surfaces[0][i]) << "node " << i;
      }
    }
    EXPECT_GT(with_body, 0u);
  }
}

// A polyline of points #200.. with the given coordinates: "#102=IFCPOLYLINE(...)" and its points.
std::string sweep_polyline(const std::vector<Vec3>& points) {
  std::string list, data;
  for (std::size_t i = 0; i < points.size(); ++i) {
    std::string id = "#" + std::to_string(200 + i);
    list += (i ? "," : "") + id;
    data += id + "=IFCCARTESIANPOINT((" + std::to_string(points[i].x) + "," + std::to_string(points[i].y) + "," +
            std::to_string(points[i].z) + "));";
  }
  return "#102=IFCPOLYLINE((" + list + "));" + data;
}

TEST(ExactIfc, SweptAreaSolidsHaveClosedExactBodies) {
  // Swept solids keep the product exact: their faces between the same mitre planes as the mesh
  // make one closed body. A profile centred on its directrix sweeps its area times the length of
  // the directrix polyline.
  constexpr double deg = 3.14159265358979323846 / 180;
  std::vector<Vec3> arc;
  double chords = 0;
  for (int i = 0; i <= 6; ++i) {
    arc.push_back({1000 * std::cos(15 * i * deg), 1000 * std::sin(15 * i * deg), 0});
    if (i) chords += (arc[i] - arc[i - 1]).length();
  }
  const std::string rectangle = "#101=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,100.,200.);";
  const std::string circle = "#101=IFCCIRCLEPROFILEDEF(.AREA.,$,$,50.);";
  const std::string ring = "#101=IFCCIRCLEHOLLOWPROFILEDEF(.AREA.,$,$,50.,20.);";  // inner radius 30
  const std::string fixed_z = "#100=IFCFIXEDREFERENCESWEPTAREASOLID(#101,$,#102,$,$,#105);#105=IFCDIRECTION((0.,0.,1.));";
  const std::string fixed_x = "#100=IFCFIXEDREFERENCESWEPTAREASOLID(#101,$,#102,$,$,#105);#105=IFCDIRECTION((1.,0.,0.));";
  const std::string on_plane =
      "#100=IFCSURFACECURVESWEPTAREASOLID(#101,$,#102,$,$,#106);#106=IFCPLANE(#107);"
      "#107=IFCAXIS2PLACEMENT3D(#108,$,$);#108=IFCCARTESIANPOINT((0.,0.,0.));";
  const std::string quarter =
      "#102=IFCTRIMMEDCURVE(#110,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(1.5707963267948966)),.T.,.PARAMETER.);"
      "#110=IFCCIRCLE(#111,1000.);#111=IFCAXIS2PLACEMENT3D(#112,$,$);#112=IFCCARTESIANPOINT((0.,0.,0.));";
  const std::string straight = sweep_polyline({{0, 0, 0}, {0, 0, 1000}});
  const double pi = 3.14159265358979323846;
  const std::string mirrored_map =
      "#90=IFCMAPPEDITEM(#91,#93);#91=IFCREPRESENTATIONMAP(#8,#92);"
      "#92=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#100));"
      "#93=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#94,#95,#7,1.,#96);#94=IFCDIRECTION((1.,0.,0.));"
      "#95=IFCDIRECTION((0.,-1.,0.));#96=IFCDIRECTION((0.,0.,1.));";
  const struct {
    const char* name;
    std::string data;
    double volume;     // 0: the mesh's volume
    double tolerance;  // relative
    const char* items = "#100";
  } cases[] = {
      {"rectangle along a line", fixed_x + rectangle + straight, 2e7, 1e-9},
      {"rectangle along an arc polyline", fixed_z + rectangle + sweep_polyline(arc), 2e4 * chords, 1e-9},
      {"rectangle along a trimmed circle on a plane", on_plane + rectangle + quarter, 0, 1e-6},
      // Curved profiles: exact side faces, but the caps and mitres are bounded by the profile
      // flattened at the reader's quality (about 0.65 % of a circle's area).
      {"circle along a line", fixed_x + circle + straight, pi * 2500 * 1000, 1e-2},
      {"tube along an arc polyline", fixed_z + ring + sweep_polyline(arc), pi * (2500 - 900) * chords, 1e-2},
      {"swept disk with a hole along an arc polyline", "#100=IFCSWEPTDISKSOLID(#102,50.,30.,$,$);" + sweep_polyline(arc),
       pi * (2500 - 900) * chords, 1e-2},
      {"tube along an arc polyline, mirrored", mirrored_map + fixed_z + ring + sweep_polyline(arc),
       pi * (2500 - 900) * chords, 1e-2, "#90"},
      {"rectangle along an arc polyline, mirrored", mirrored_map + fixed_z + rectangle + sweep_polyline(arc), 2e4 * chords,
       1e-9, "#90"},
      {"circle along a line, mirrored", mirrored_map + fixed_x + circle + straight, pi * 2500 * 1000, 1e-2, "#90"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = ifc_test::read(ifc_test::wall_with(c.items, c.data));
    ASSERT_TRUE(doc);
    for (const auto& n : doc->diagnostics) ADD_FAILURE() << n;
    auto e = exact_of(*doc, "#20");
    ASSERT_EQ(e.bodies, 1u);
    EXPECT_TRUE(e.closed);
    double expected = c.volume > 0 ? c.volume : ifc_test::drawn(*doc, "#20").volume;
    EXPECT_GT(expected, 0);
    EXPECT_NEAR(e.volume, expected, c.tolerance * expected);
    EXPECT_EQ(e.surfaces, e.faces);
    // Along a line the bodies are convex: every face's normal points away from the middle.
    if (std::string_view(c.name).find("along a line") == std::string_view::npos) continue;
    for (const auto& n : doc->nodes) {
      auto handle = doc->get_brep(n.index);
      auto body = handle.as<TrimmedBrep>();
      if (!body) continue;
      Vec3 lo{1e300, 1e300, 1e300}, hi = lo * -1.0;
      for (const auto& line : body->edge_points)
        for (const auto& q : line) {
          lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
          hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
        }
      const Vec3 middle = (lo + hi) * 0.5;
      for (const auto& f : body->faces) {
        ASSERT_TRUE(f.surface && *f.surface < body->surfaces.size() && body->surfaces[*f.surface]);
        const auto& surface = *body->surfaces[*f.surface];
        Vec3 normal = surface.normal(0.5, 0.5) * (f.reversed ? -1.0 : 1.0);
        EXPECT_GT(normal.dot(surface.point(0.5, 0.5) - middle), 0) << "face of surface kind " << surface.index();
      }
    }
  }
  // A swept disk cut short by its parameters is drawn whole, with a note: no exact body then.
  auto doc = ifc_test::read(ifc_test::wall_with("#100", "#100=IFCSWEPTDISKSOLID(#102,50.,$,0.,0.5);" + straight));
  ASSERT_TRUE(doc);
  EXPECT_EQ(exact_of(*doc, "#20").bodies, 0u);
  EXPECT_GT(ifc_test::drawn(*doc, "#20").volume, 0);
}

// The pipe of mapped_item_style.ifc, #14: its map holds an IfcOpenShell of 16 side faces and no
// end caps, stretched 2.689655 times along its axis by the mapping target. Its signed volume, on
// the exact side as in the mesh, is that of the open surface: two thirds of the capped pipe's
// (the caps would add A L / 3 between them), the same wherever the origin lies because the two
// rims' area vectors cancel. The file's surface model is open, so its exact body stays open:
// closing it would take faces the file does not have.
constexpr double exact_test_pipe_area = 489834.7944865682;  // the 16-gon section, mm^2
constexpr double exact_test_pipe_length = 1450 * 2.689655;  // mm
constexpr double exact_test_pipe_capped = exact_test_pipe_area * exact_test_pipe_length * 1e-9;  // m^3

// The edges of one product's exact bodies that only one face uses, placed.
std::vector<std::pair<Vec3, Vec3>> exact_test_open_edges(const orvalinth::CadDocument& doc, std::string_view id) {
  std::vector<std::pair<Vec3, Vec3>> out;
  for (const auto& p : orvalinth::placement::placements(doc)) {
    if (doc.nodes[p.select].id != id) continue;
    auto handle = doc.get_brep(p.geometry);
    auto body = handle.as<TrimmedBrep>();
    if (!body) continue;
    auto a = body->analyse();
    for (const auto& [edge, uses] : a.edge_uses)
      if (uses.size() == 1)
        out.emplace_back(p.transform.apply_point(a.uses[uses[0]].start), p.transform.apply_point(a.uses[uses[0]].end));
  }
  return out;
}

TEST(CorpusIfc, OpenShellPipeIsJoinedAlongItsSeamsAndOpenOnlyAtItsRims) {
  auto doc = ifc_test::read(ifc_test::corpus("mapped_item_style.ifc"));
  ASSERT_TRUE(doc);
  const double cube = std::pow(doc->metres_per_unit, 3);
  auto e = exact_of(*doc, "#14");
  ASSERT_EQ(e.bodies, 1u);
  EXPECT_EQ(e.faces, 16u);
  EXPECT_FALSE(e.closed);
  const double mesh_volume = ifc_test::drawn(*doc, "#14").volume * cube;
  EXPECT_NEAR(mesh_volume, exact_test_pipe_capped * 2 / 3, 1e-6 * mesh_volume);
  EXPECT_NEAR(e.volume * cube, mesh_volume, 1e-6 * mesh_volume);
  // Every seam between two side faces is shared; what stays open is the two end rims, 16 edges
  // each, on the planes half the pipe's length either side of the storey's 55900 mm along the
  // vertical pipe.
  auto open = exact_test_open_edges(*doc, "#14");
  ASSERT_EQ(open.size(), 32u);
  std::size_t low = 0, high = 0;
  for (const auto& [a, b] : open) {
    EXPECT_NEAR(a.z, b.z, 1e-6);
    if (std::abs(a.z - (55900 - exact_test_pipe_length / 2)) < 1e-6) ++low;
    if (std::abs(a.z - (55900 + exact_test_pipe_length / 2)) < 1e-6) ++high;
  }
  EXPECT_EQ(low, 16u);
  EXPECT_EQ(high, 16u);
}

TEST(CorpusIfc, PipeWithItsEndsCappedHasAClosedExactBody) {
  // The same pipe with two cap faces added to its shell, each ring turning outward: the exact
  // body closes and holds the whole prism, as the mesh does.
  std::string text = ifc_test::corpus("mapped_item_style.ifc");
  const std::string shell_end = "#105, #110));";
  auto at = text.find(shell_end);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, shell_end.size(), "#105, #110, #900, #903));");
  const std::string caps =
      "#900 = IFCFACE((#901));\n#901 = IFCFACEOUTERBOUND(#902, .T.);\n"
      "#902 = IFCPOLYLOOP((#39, #38, #44, #49, #54, #59, #64, #69, #74, #79, #84, #89, #94, #99, #104, #109));\n"
      "#903 = IFCFACE((#904));\n#904 = IFCFACEOUTERBOUND(#905, .T.);\n"
      "#905 = IFCPOLYLOOP((#108, #103, #98, #93, #88, #83, #78, #73, #68, #63, #58, #53, #48, #43, #37, #36));\n";
  at = text.find("ENDSEC;\nEND-ISO");
  ASSERT_NE(at, std::string::npos);
  text.insert(at, caps);
  auto doc = ifc_test::read(text);
  ASSERT_TRUE(doc) << doc.error().message();
  const double cube = std::pow(doc->metres_per_unit, 3);
  auto e = exact_of(*doc, "#14");
  ASSERT_EQ(e.bodies, 1u);
  EXPECT_EQ(e.faces, 18u);
  EXPECT_TRUE(e.closed);
  EXPECT_NEAR(e.volume * cube, exact_test_pipe_capped, 1e-6 * exact_test_pipe_capped);
  EXPECT_NEAR(ifc_test::drawn(*doc, "#14").volume * cube, exact_test_pipe_capped, 1e-6 * exact_test_pipe_capped);
}

}  // namespace exact_test
