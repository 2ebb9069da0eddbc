// import, surface, resize and minkowski, against the volumes and boxes OpenSCAD 2021.01 gives
// for the same programs and files (`openscad -o x.stl`), and their messages for files they
// cannot use.
#include <gtest/gtest.h>

#include <array>

#include "import.hpp"
#include "scad_support.hpp"

namespace {

using scad_test::Files;

// A unit cube as OFF, faces counterclockwise seen from outside, with a comment and a face colour.
const char* const builtins_cube_off =
    "OFF\n# a unit cube\n8 6 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n1 1 1\n0 1 1\n"
    "4 0 3 2 1\n4 4 5 6 7\n4 0 1 5 4 255 0 0\n4 1 2 6 5\n4 2 3 7 6\n4 3 0 4 7\n";

// The cube [0, 2]^3 as text STL and as binary STL, the twelve triangles of each face pair.
std::array<std::array<float, 9>, 12> builtins_cube2_triangles() {
  return {{{0, 0, 0, 0, 2, 0, 2, 2, 0}, {0, 0, 0, 2, 2, 0, 2, 0, 0}, {0, 0, 2, 2, 0, 2, 2, 2, 2},
           {0, 0, 2, 2, 2, 2, 0, 2, 2}, {0, 0, 0, 2, 0, 0, 2, 0, 2}, {0, 0, 0, 2, 0, 2, 0, 0, 2},
           {2, 0, 0, 2, 2, 0, 2, 2, 2}, {2, 0, 0, 2, 2, 2, 2, 0, 2}, {2, 2, 0, 0, 2, 0, 0, 2, 2},
           {2, 2, 0, 0, 2, 2, 2, 2, 2}, {0, 2, 0, 0, 0, 0, 0, 0, 2}, {0, 2, 0, 0, 0, 2, 0, 2, 2}}};
}

std::string builtins_text_stl() {
  std::string out = "solid cube\n";
  for (const auto& t : builtins_cube2_triangles()) {
    out += "facet normal 0 0 0\nouter loop\n";
    for (int k = 0; k < 3; ++k) {
      out += "vertex " + std::to_string(t[k * 3]) + " " + std::to_string(t[k * 3 + 1]) + " " +
             std::to_string(t[k * 3 + 2]) + "\n";
    }
    out += "endloop\nendfacet\n";
  }
  return out + "endsolid cube\n";
}

std::string builtins_binary_stl() {
  std::string out(80, ' ');
  std::uint32_t count = 12;
  out.append(reinterpret_cast<const char*>(&count), 4);
  for (const auto& t : builtins_cube2_triangles()) {
    float normal[3] = {0, 0, 0};
    out.append(reinterpret_cast<const char*>(normal), 12);
    out.append(reinterpret_cast<const char*>(t.data()), 36);
    out.append(2, '\0');
  }
  return out;
}

std::uint32_t builtins_crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void builtins_put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// A PNG image of the given filtered scanlines (each with its filter byte), stored without
// compression in one zlib block; `bad_crc` spoils the header chunk's checksum.
std::string builtins_png(std::uint32_t width, std::uint32_t height, int kind, int depth, const std::string& lines,
                         const std::string& palette = "", int interlace = 0, bool bad_crc = false) {
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    builtins_put32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type) + data;
    out += body;
    builtins_put32(out, builtins_crc32(body) ^ (bad_crc && std::string(type) == "IHDR" ? 1u : 0u));
  };
  std::string header;
  builtins_put32(header, width);
  builtins_put32(header, height);
  header += {static_cast<char>(depth), static_cast<char>(kind), 0, 0, static_cast<char>(interlace)};
  std::string zlib = "\x78\x01\x01";
  auto n = static_cast<std::uint16_t>(lines.size());
  zlib += {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8), static_cast<char>(~n & 0xFF),
           static_cast<char>((~n >> 8) & 0xFF)};
  zlib += lines;
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : lines) a = (a + c) % 65521, b = (b + a) % 65521;
  builtins_put32(zlib, (b << 16) | a);
  std::string out = "\x89PNG\r\n\x1a\n";
  chunk(out, "IHDR", header);
  if (!palette.empty()) chunk(out, "PLTE", palette);
  chunk(out, "IDAT", zlib);
  chunk(out, "IEND", "");
  return out;
}

std::string builtins_bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

Files builtins_files() {
  return Files({{"cube.off", builtins_cube_off},
                {"parts/cube.stl", builtins_text_stl()},
                {"cube_binary.STL", builtins_binary_stl()},
                {"s.dat", "# heights\n0 1\n\n3 3\n"},
                {"flat.dat", "5 5\n5 5\n"},
                {"short.dat", "1 2 3\n4\n"},
                {"bad.dat", "1 x\n"},
                {"bad.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n"},
                {"lying.off", "OFF\n1000000 1000000 0\n0 0 0\n"},
                {"shape.obj", "v 0 0 0\n"},
                {"secret.stl", builtins_text_stl()},
                // Grey 3 x 2, top row 0 128 255 (the second line Sub-filtered), bottom 255 255 0.
                {"grey.png", builtins_png(3, 2, 0, 8, builtins_bytes({0, 0, 128, 255, 1, 255, 0, 1}))},
                // RGB 2 x 2: red green over blue white, the second line Paeth-filtered.
                {"colour.PNG", builtins_png(2, 2, 2, 8,
                                            builtins_bytes({0, 255, 0, 0, 0, 255, 0, 4, 1, 0, 255, 255, 0, 0}))},
                // Two-bit palette 2 x 2: indices 0 1 / 2 0 of black, white, mid grey.
                {"palette.png", builtins_png(2, 2, 3, 2, builtins_bytes({0, 0x40, 0, 0x80}),
                                             builtins_bytes({0, 0, 0, 255, 255, 255, 128, 128, 128}))},
                {"interlaced.png", builtins_png(2, 2, 0, 8, builtins_bytes({0, 1, 2, 0, 3, 4}), "", 1)},
                {"spoilt.png", builtins_png(2, 2, 0, 8, builtins_bytes({0, 1, 2, 0, 3, 4}), "", 0, true)},
                {"short.png", builtins_png(2, 2, 0, 8, builtins_bytes({0, 1, 2}))},
                {"fake.png", "hello"}});
}

struct BuiltinVolume {
  const char* program;
  double volume;  // OpenSCAD's
  std::array<double, 6> box;  // x, y, z low, then high
};

class BuiltinVolumes : public testing::TestWithParam<BuiltinVolume> {};

TEST_P(BuiltinVolumes, AsOpenScadBuildsThem) {
  const BuiltinVolume& c = GetParam();
  auto doc = scad_test::read(c.program, builtins_files());
  ASSERT_TRUE(doc) << c.program << ": " << doc.error().message();
  EXPECT_NEAR(scad_test::volume(*doc), c.volume, 1e-4 * (1 + c.volume)) << c.program;
  std::array<double, 6> box{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
  for (std::size_t i = 0; i < doc->nodes.size(); ++i) {
    for (const auto& p : doc->get_mesh(i)->positions) {
      double v[3] = {p.x, p.y, p.z};
      for (int k = 0; k < 3; ++k) box[k] = std::min(box[k], v[k]), box[k + 3] = std::max(box[k + 3], v[k]);
    }
  }
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(box[k], c.box[k], 1e-5) << c.program << " box " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, BuiltinVolumes,
    testing::Values(
        // import: text and binary STL (extension in any case, in a sub-folder), OFF with colours.
        BuiltinVolume{"import(\"parts/cube.stl\");", 8, {0, 0, 0, 2, 2, 2}},
        BuiltinVolume{"translate([5, 0, 0]) import(\"cube_binary.STL\");", 8, {5, 0, 0, 7, 2, 2}},
        BuiltinVolume{"scale(2) import(file = \"./parts/../cube.off\");", 8, {0, 0, 0, 2, 2, 2}},
        BuiltinVolume{"difference() { import(\"parts/cube.stl\"); import(\"cube.off\"); }", 7, {0, 0, 0, 2, 2, 2}},
        // surface: cells fanned from their centres, the floor at min(0, least value - 1).
        BuiltinVolume{"surface(\"s.dat\");", 2.75, {0, 0, -1, 1, 1, 3}},
        BuiltinVolume{"surface(file = \"s.dat\", center = true);", 2.75, {-0.5, -0.5, -1, 0.5, 0.5, 3}},
        BuiltinVolume{"surface(\"flat.dat\");", 5, {0, 0, 0, 1, 1, 5}},
        BuiltinVolume{"surface(\"short.dat\");", 3, {0, 0, 0, 2, 1, 4}},
        // surface of images: luminance x 100 / 255, the top row last; invert as OpenSCAD 2021.01.
        BuiltinVolume{"surface(\"grey.png\");", 127.09803, {0, 0, -1, 2, 1, 100}},
        BuiltinVolume{"surface(\"grey.png\", invert = true);", 76.90229, {0, 0, -100.607843, 2, 1, 0.392157}},
        BuiltinVolume{"surface(\"colour.PNG\", center = true);", 50, {-0.5, -0.5, 0, 0.5, 0.5, 100}},
        BuiltinVolume{"surface(\"palette.png\");", 38.54902, {0, 0, -1, 1, 1, 100}},
        // resize: about the origin; auto takes the scale of the axis given the largest size.
        BuiltinVolume{"resize([4, 0, 6], auto = [false, true, false]) cube([2, 3, 4]);", 108, {0, 0, 0, 4, 4.5, 6}},
        BuiltinVolume{"resize([6, 0, 4.4], auto = [false, true, false]) cube([2, 3, 4]);", 237.6, {0, 0, 0, 6, 9, 4.4}},
        BuiltinVolume{"resize([4, 0, 0]) translate([10, 0, 0]) cube([2, 3, 4]);", 48, {20, 0, 0, 24, 3, 4}},
        BuiltinVolume{"resize([4, 0, 0], auto = true) translate([10, 0, 0]) cube([2, 3, 4]);", 192, {20, 0, 0, 24, 6, 8}},
        BuiltinVolume{"translate([1, 0, 0]) resize([0, 0, 0]) cube([2, 3, 4]);", 24, {1, 0, 0, 3, 3, 4}},
        BuiltinVolume{"linear_extrude(1) resize([4, 0], auto = true) translate([1, 1]) square([2, 3]);", 24,
                      {2, 2, 0, 6, 8, 1}},
        BuiltinVolume{"resize([2, 2, 2]) union() { cube(1); translate([3, 0, 0]) cube(1); }", 4,
                      {0, 0, 0, 2, 2, 2}},
        // minkowski: convex with convex, a shape with a hole with a cube, placed afterwards.
        BuiltinVolume{"minkowski() { cube([10, 10, 10]); cylinder(r = 2, h = 1, $fn = 8); }", 2104.45004,
                      {-2, -2, 0, 12, 12, 11}},
        BuiltinVolume{"minkowski() { difference() { cube(10); translate([5, 5, -1]) cylinder(r = 3, h = 12, $fn = 8); }"
                      " cube(1, center = true); }",
                      1167.42963, {-0.5, -0.5, -0.5, 10.5, 10.5, 10.5}},
        BuiltinVolume{"translate([20, 0, 0]) minkowski() { translate([3, 0, 0]) cube(2); rotate([0, 0, 45]) cube(1); }",
                      31.97043, {22.2929, 0, 0, 25.7071, 3.41421, 3}},
        BuiltinVolume{"minkowski() { cube(1); }", 1, {0, 0, 0, 1, 1, 1}},
        // projection: the cut at z = 0 (holes kept), and the shadow, as flat shapes for a sweep.
        BuiltinVolume{"linear_extrude(2) projection(cut = true) translate([0, 0, -1]) difference() {"
                      " cube(10, center = true); cylinder(r = 3, h = 20, center = true, $fn = 12); }",
                      145.99971, {-5, -5, 0, 5, 5, 2}},
        BuiltinVolume{"linear_extrude(1) projection() rotate([45, 0, 0]) difference() { cube(6, center = true);"
                      " cube([2, 2, 10], center = true); }",
                      50.9112, {-3, -4.24264, 0, 3, 4.24264, 1}},
        BuiltinVolume{"linear_extrude(1) projection() rotate([90, 0, 0]) cylinder(r = 2, h = 4, $fn = 8);", 16,
                      {-2, -4, 0, 2, 0, 1}},
        BuiltinVolume{"rotate_extrude($fn = 16) translate([3, 0]) projection(cut = true) rotate([90, 0, 0])"
                      " cylinder(r = 1, h = 2, center = true, $fn = 8);",
                      73.4753, {-4, -4, -1, 4, 4, 1}},
        // A solid standing on the plane is cut in the face it stands on.
        BuiltinVolume{"linear_extrude(1) projection(cut = true) cube([1, 2, 3]);", 2, {0, 0, 0, 1, 2, 1}}));

TEST(Builtins, FilesThatCannotBeUsedSayWhy) {
  auto lines = scad_test::lines_of(
      "import(\"/etc/passwd\"); import(\"../secret.stl\"); import(\"parts/../../x.stl\"); import(\"missing.stl\");"
      "import(\"shape.obj\"); import(\"bad.off\"); import(\"lying.off\"); import(); surface(\"map.png\");"
      "surface(\"bad.dat\"); surface(\"nothing.dat\"); surface(\"interlaced.png\"); surface(\"spoilt.png\");"
      "surface(\"short.png\"); surface(\"fake.png\");"
      "minkowski() { difference() { cube(2); cube(1); } difference() { cube(2); cube(1); } }",
      builtins_files());
  std::vector<std::string> expected{
      "geometry not built: import (outside the program's folder: /etc/passwd)",
      "geometry not built: import (outside the program's folder: ../secret.stl)",
      "geometry not built: import (outside the program's folder: parts/../../x.stl)",
      "geometry not built: import (not found: missing.stl)",
      "geometry not built: import of shape.obj (files of type .obj are not read)",
      "geometry not built: import of bad.off (a face corner that is not a point)",
      "geometry not built: import of lying.off (counts larger than the file)",
      "geometry not built: import (no file named)",
      "geometry not built: surface (not found: map.png)",
      "geometry not built: surface of bad.dat (not a number: x)",
      "geometry not built: surface (not found: nothing.dat)",
      "geometry not built: surface of interlaced.png (interlaced images are not read)",
      "geometry not built: surface of spoilt.png (a chunk with a bad checksum)",
      "geometry not built: surface of short.png (image data that does not inflate to its size)",
      "geometry not built: surface of fake.png (not a PNG image)",
      "geometry not built: minkowski (of two shapes neither of which is convex)"};
  EXPECT_EQ(lines, expected);
}

// A cut that misses the solid, or a shadow of nothing, gives nothing and no message.
TEST(Builtins, EmptyProjectionsGiveNothing) {
  for (const char* program : {"projection(cut = true) translate([0, 0, 3]) cube(2);", "projection() frob();",
                              "linear_extrude(1) projection(cut = true) translate([0, 0, 0.5]) cube(1);"}) {
    auto doc = scad_test::read(program, builtins_files());
    ASSERT_TRUE(doc) << program;
    EXPECT_EQ(scad_test::volume(*doc), 0) << program;
  }
  // At top level a projection is a plate, as every flat shape is.
  auto doc = scad_test::read("projection() cube([2, 3, 4]);");
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->nodes.size(), 1u);
  EXPECT_NEAR(scad_test::volume(*doc), 6 * std::max(0.002 * std::sqrt(13.0), 0.001), 1e-9);
}

}  // namespace

namespace builtins_damage {

// Every prefix of each file, and the file with each byte flipped, is read or refused with a
// reason: never a crash or a read past the bytes (the sanitizer runs watch the latter).
TEST(Builtins, DamagedFilesAreReadOrRefused) {
  Files files = builtins_files();
  struct Named {
    const char* name;
    int reader;  // 0 mesh, 1 grid, 2 image
  };
  for (const Named& n : {Named{"cube.off", 0}, Named{"parts/cube.stl", 0}, Named{"cube_binary.STL", 0},
                         Named{"s.dat", 1}, Named{"grey.png", 2}, Named{"colour.PNG", 2}, Named{"palette.png", 2}}) {
    auto whole = files.read(n.name);
    ASSERT_TRUE(whole) << n.name;
    auto read = [&](std::string_view bytes) {
      switch (n.reader) {
        case 0: {
          auto m = orvalinth_openscad::imports::read_mesh(n.name, bytes, 1000);
          return m ? std::string() : m.error();
        }
        case 1: {
          auto g = orvalinth_openscad::imports::read_grid(bytes);
          return g ? std::string() : g.error();
        }
        default: {
          auto g = orvalinth_openscad::imports::read_png(bytes, false);
          return g ? std::string() : g.error();
        }
      }
    };
    EXPECT_EQ(read(*whole), "") << n.name;
    for (std::size_t size = 0; size < whole->size(); ++size) {
      // A copy of exactly `size` bytes, so that reading past it is caught.
      std::string prefix = whole->substr(0, size);
      (void)read(prefix);
    }
    for (std::size_t at = 0; at < whole->size(); ++at) {
      std::string flipped = *whole;
      flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
      (void)read(flipped);
    }
    if (n.reader == 2) {
      // A truncated image never reads as whole: the checksums and sizes catch it.
      for (std::size_t size = 8; size + 12 < whole->size(); ++size) {
        EXPECT_NE(read(whole->substr(0, size)), "") << n.name << " cut at " << size;
      }
    }
  }
}

}  // namespace builtins_damage
