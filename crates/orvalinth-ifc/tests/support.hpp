#pragma once
// Opening IFC texts and corpus files through the reader, for the tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "orvalinth/document.hpp"
#include "orvalinth/placement.hpp"
#include "orvalinth_ifc/reader.hpp"
#include "orvalinth_step/registry.hpp"

namespace ifc_test {

inline const orvalinth_step::registry::SchemaRegistry& registry() {
  static const auto* r = new orvalinth_step::registry::SchemaRegistry(orvalinth_step::registry::SchemaRegistry::builtin());
  return *r;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string corpus(const std::string& name) {
  return slurp(std::filesystem::path(ORVALINTH_CORPUS_DIR) / "ifc" / name);
}

// An IFC4 file around the given DATA lines.
inline std::string ifc4(std::string_view data, std::string_view schema = "IFC4") {
  std::string out = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),'2;1');\n"
                    "FILE_NAME('test.ifc','2024-01-01T00:00:00',('Ann'),('Office'),'pre','sys','');\nFILE_SCHEMA(('";
  out += schema;
  out += "'));\nENDSEC;\nDATA;\n";
  out += data;
  out += "\nENDSEC;\nEND-ISO-10303-21;\n";
  return out;
}

inline orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> read(const std::string& text, bool colors = false,
                                                                            std::size_t workers = 0) {
  orvalinth_ifc::IfcReader reader(registry());
  return reader.read_with_workers({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, colors, nullptr,
                                  workers);
}

// The node whose id is the given text, or nullptr.
inline const orvalinth::Node* by_id(const orvalinth::CadDocument& doc, std::string_view id) {
  for (const auto& n : doc.nodes)
    if (n.id == id) return &n;
  return nullptr;
}

inline const orvalinth::Property* property(const std::vector<orvalinth::Property>& props, std::string_view name) {
  for (const auto& p : props)
    if (p.name == name) return &p;
  return nullptr;
}

// The meshes drawn for one node (by id), placed: their signed volume and box in file units, and
// how many placements drew something.
struct Drawn {
  double volume = 0;
  std::optional<orvalinth::math::Aabb> box;
  std::size_t count = 0;
};

inline Drawn drawn(const orvalinth::CadDocument& doc, std::string_view id) {
  Drawn out;
  for (const auto& p : orvalinth::placement::placements(doc)) {
    if (doc.nodes[p.select].id != id) continue;
    const auto* mesh = doc.get_mesh(p.geometry);
    if (!mesh || mesh->indices.empty()) continue;
    orvalinth::mesh::Mesh m = *mesh;
    m.transform(p.transform);
    out.volume += m.signed_volume();
    ++out.count;
    for (const auto& q : m.positions) {
      if (out.box) out.box->add(q);
      else out.box = orvalinth::math::Aabb::of_point(q);
    }
  }
  return out;
}

// A project in millimetres with one building holding the given products; `data` adds the rest.
inline std::string project_with(std::string_view products, std::string_view data) {
  std::string out = "#1=IFCPROJECT('p',$,'P',$,$,$,$,$,#2);#2=IFCUNITASSIGNMENT((#3));"
                    "#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);#4=IFCBUILDING('b',$,'B',$,$,$,$,$,$,$,$,$);"
                    "#5=IFCRELAGGREGATES('r',$,$,$,#1,(#4));#6=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(";
  out += products;
  out += "),#4);#7=IFCCARTESIANPOINT((0.,0.,0.));#8=IFCAXIS2PLACEMENT3D(#7,$,$);#9=IFCLOCALPLACEMENT($,#8);\n";
  out += data;
  return ifc4(out);
}

// A wall #20 at the origin whose body representation holds the given items.
inline std::string wall_with(std::string_view items, std::string_view data) {
  std::string body = "#20=IFCWALL('w',$,'W',$,$,#9,#21,$,$);#21=IFCPRODUCTDEFINITIONSHAPE($,$,(#22));"
                     "#22=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(";
  body += items;
  body += "));\n";
  body += data;
  return project_with("#20", body);
}

// An opening #30 of wall #20 whose body is a single triangle: it encloses nothing.
inline const char* const open_face_opening =
    "#30=IFCOPENINGELEMENT('o',$,'O',$,$,#9,#31,$,$);#31=IFCPRODUCTDEFINITIONSHAPE($,$,(#32));"
    "#32=IFCSHAPEREPRESENTATION($,'Body','Brep',(#33));#33=IFCSHELLBASEDSURFACEMODEL((#34));"
    "#34=IFCOPENSHELL((#35));#35=IFCFACE((#36));#36=IFCFACEOUTERBOUND(#37,.T.);"
    "#37=IFCPOLYLOOP((#41,#42,#43));#41=IFCCARTESIANPOINT((100.,100.,-10.));"
    "#42=IFCCARTESIANPOINT((500.,100.,50.));#43=IFCCARTESIANPOINT((100.,500.,110.));"
    "#38=IFCRELVOIDSELEMENT('v',$,$,$,#20,#30);";

// A corpus file's document, read once per map; nullptr (with a test failure) when it does not open.
inline const orvalinth::CadDocument* corpus_document(std::map<std::string, orvalinth::CadDocument>& docs,
                                                     const std::string& file) {
  auto it = docs.find(file);
  if (it == docs.end()) {
    auto doc = read(corpus(file));
    EXPECT_TRUE(doc) << file << ": " << doc.error().message();
    if (!doc) return nullptr;
    it = docs.emplace(file, std::move(*doc)).first;
  }
  return &it->second;
}

// A 1000 x 2000 x 100 box extruded from a rectangle whose corner sits at the origin: #100.
inline const char* const box_item =
    "#100=IFCEXTRUDEDAREASOLID(#101,$,$,100.);#101=IFCRECTANGLEPROFILEDEF(.AREA.,$,#102,1000.,2000.);"
    "#102=IFCAXIS2PLACEMENT2D(#103,$);#103=IFCCARTESIANPOINT((500.,1000.));\n";

}  // namespace ifc_test
