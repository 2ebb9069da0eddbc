// Arbitrary bytes read as an OpenSCAD program whose folder holds a few sibling files (a library,
// an include that includes itself, one that is not UTF-8, meshes to import and a height grid),
// then every node meshed.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "orvalinth_openscad/reader.hpp"

namespace {

class Siblings final : public orvalinth::neighbours::Neighbours {
 public:
  std::optional<std::string> read(std::string_view name) const override {
    static const std::map<std::string, std::string, std::less<>>* files = new std::map<std::string, std::string, std::less<>>{
        {"lib.scad", "module part(s = 1) cube(s); function twice(x) = 2 * x; use <lib.scad>\n"},
        {"self.scad", "include <self.scad>\nx = 1;\n"},
        {"shapes.scad", "sphere(2, $fn = 8); translate([3, 0, 0]) cylinder(h = 2, r1 = 1, r2 = 0);\n"},
        {"bad.scad", std::string("cube(\xff);")},
        {"t.off", "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 0 3 2\n"},
        {"t.stl", "solid t\nfacet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\n"
                  "endfacet\nendsolid t\n"},
        {"h.dat", "0 1 2\n3 4\n# end\n"},
    };
    auto it = files->find(name);
    if (it == files->end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Siblings siblings;
  auto doc = orvalinth_openscad::OpenScadReader::read({data, size}, std::nullopt, siblings);
  if (!doc) return 0;
  for (std::size_t i = 0; i < doc->nodes.size(); ++i) (void)doc->get_mesh(i);
  return 0;
}
