// Ear clipping and planar tessellation on the faceted faces of the corpus IFC files. The faces
// are read straight from the file text (points, poly loops, bounds and faces), one entity a line.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "orvalinth_brep/fill_planar.hpp"

namespace {

using orvalinth::math::Vec3;
using namespace orvalinth_brep::brep;

// Collects the number after each '#' in text order, so "(#12,#7)" gives 12 then 7; repeats are
// kept.
std::vector<std::uint64_t> references(const std::string& args) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = args.find('#'); i != std::string::npos; i = args.find('#', i + 1))
    out.push_back(std::strtoull(args.c_str() + i + 1, nullptr, 10));
  return out;
}

// Reads the whole file into maps keyed by entity id and joins them only afterwards, so an entity
// may refer to one on a later line. A path that can't be opened gives an empty list.
std::vector<PlanarFace> faceted_faces(const std::string& path) {
  std::ifstream in(path);
  std::map<std::uint64_t, Vec3> points;
  std::map<std::uint64_t, std::vector<std::uint64_t>> loops;
  std::map<std::uint64_t, std::pair<std::uint64_t, bool>> outer_bounds, bounds;
  std::vector<std::vector<std::uint64_t>> faces;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != '#') continue;
    const auto eq = line.find('='), open = line.find('(');
    if (eq == std::string::npos || open == std::string::npos || open < eq) continue;
    const std::uint64_t id = std::strtoull(line.c_str() + 1, nullptr, 10);
    const std::string kind = line.substr(eq + 1, open - eq - 1);
    const std::string args = line.substr(open);
    if (kind == "IFCCARTESIANPOINT") {
      Vec3 p;
      double* c[3] = {&p.x, &p.y, &p.z};
      // Skips the two opening parentheses of "((x,y,z))".
      const char* s = args.c_str() + 2;
      for (int k = 0; k < 3; ++k) {
        char* end = nullptr;
        *c[k] = std::strtod(s, &end);
        // strtod leaves end at s when no number is left. For "((1.,2.))" the third call stands at
        // ')', so z becomes 0 and the loop ends.
        if (end == s) break;
        s = end + (*end == ',' ? 1 : 0);
      }
      points[id] = p;
    } else if (kind == "IFCPOLYLOOP") {
      loops[id] = references(args);
    } else if (kind == "IFCFACEOUTERBOUND" || kind == "IFCFACEBOUND") {
      // The first reference is the loop; the flag is true unless the arguments contain ".F.".
      const auto refs = references(args);
      if (refs.empty()) continue;
      (kind == "IFCFACEBOUND" ? bounds : outer_bounds)[id] = {refs[0], args.find(".F.") == std::string::npos};
    } else if (kind == "IFCFACE") {
      faces.push_back(references(args));
    }
  }
  // A false sense reverses the point order. The map lookups insert a default for an unknown id, so
  // a missing loop comes back empty instead of failing.
  const auto loop_of = [&](std::uint64_t loop, bool sense) {
    PlanarLoop l;
    for (std::uint64_t p : loops[loop]) l.points.push_back(points[p]);
    return sense ? l : l.reversed();
  };
  std::vector<PlanarFace> out;
  for (const auto& f : faces) {
    PlanarFace face;
    bool has_outer = false;
    for (std::uint64_t b : f) {
      // The first outer bound wins. A later one fails this test, isn't in bounds either, and is
      // dropped.
      if (const auto it = outer_bounds.find(b); it != outer_bounds.end() && !has_outer) {
        face.outer = loop_of(it->second.first, it->second.second);
        has_outer = true;
      } else if (const auto jt = bounds.find(b); jt != bounds.end()) {
        face.holes.push_back(loop_of(jt->second.first, jt->second.second));
      }
    }
    if (has_outer) out.push_back(face);
  }
  return out;
}

// The sum's length is twice the ring's area and its direction the ring's normal: the unit square
// taken counter-clockwise gives (0, 0, 2). The modulo closes the ring.
Vec3 newell(const std::vector<Vec3>& pts) {
  Vec3 n{};
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Vec3& a = pts[i];
    const Vec3& b = pts[(i + 1) % pts.size()];
    n += Vec3{(a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y)};
  }
  return n;
}

TEST(CorpusFaces, EarClippingConservesAreaAndCount) {
  std::size_t faces_seen = 0;
  for (const char* name : {"411--walls--segfault--accept-errors.ifc", "basic_shape_Brep.ifc", "faceted_brep_csg.ifc",
                           "mapped_item_style.ifc"}) {
    SCOPED_TRACE(name);
    for (const PlanarFace& face : faceted_faces(std::string(ORVALINTH_CORPUS_DIR) + "/ifc/" + name)) {
      const std::vector<Vec3> outer = dedup_ring(face.outer.points);
      const Vec3 n = newell(outer);
      // The negated comparison also skips a NaN length, which "<=" would let through.
      if (outer.size() < 3 || !(n.length() > 1e-30)) continue;
      const Vec3 unit = n / n.length();
      std::size_t points = outer.size(), holes = 0;
      double area = 0.5 * n.length();
      for (const PlanarLoop& h : face.holes) {
        const auto ring = dedup_ring(h.points);
        if (ring.size() <= 2) continue;
        points += ring.size();
        ++holes;
        // fabs makes the hole's area count the same whichever way its ring runs.
        area -= 0.5 * std::fabs(newell(ring).dot(unit));
      }
      const Mesh m = tessellate_face(face, {});
      ++faces_seen;
      // Each hole is joined by a bridge that repeats two vertices: a square with a square hole has
      // 8 + 2 - 2 = 8 triangles.
      ASSERT_EQ(m.indices.size() / 3, points + 2 * holes - 2);
      double covered = 0;
      for (std::size_t t = 0; t < m.indices.size() / 3; ++t) {
        const auto [a, b, c] = m.triangle(t);
        // Signed against the outer normal, so a triangle wound the wrong way lowers the sum.
        covered += 0.5 * (b - a).cross(c - a).dot(unit);
      }
      ASSERT_NEAR(covered, area, 1e-9 * area);
    }
  }
  // Without this floor, unreadable files would leave the loops empty and the test would pass.
  EXPECT_GT(faces_seen, 10000u);
}

}  // namespace
