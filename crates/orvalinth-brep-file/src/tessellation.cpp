/*
 * Reads the mesh sections of a .brep file from a Scanner: free polygons in space, polygons that
 * name nodes of a triangulation, and the triangulations themselves. Each reader is given a record
 * count and consumes the numbers strictly in file order, so a flag or list read out of turn would
 * shift all that follows it. The optional lists are read only when their flag is nonzero. Node
 * numbers count from 1 in the file and are stored from 0.
 */
#include <string>
#include <utility>

#include "orvalinth_brep_file/model.hpp"
#include "read_support.hpp"

namespace orvalinth_brep_file::tessellation {

namespace {

using detail::at_line;
using scan::Read;
using scan::Scanner;

// Three separate reads fix the order x, y, z, since the scanner moves on with each number.
Read<Vec3> node(Scanner& scanner, std::string_view what) {
  BREP_TRY(x, scanner.real(what));
  BREP_TRY(y, scanner.real(what));
  BREP_TRY(z, scanner.real(what));
  return Vec3{x, y, z};
}

// Reads n reals; the list grows only as its numbers are read.
Read<std::vector<double>> reals(Scanner& scanner, std::uint64_t n, std::string_view what) {
  std::vector<double> values;
  for (std::uint64_t i = 0; i < n; ++i) {
    BREP_TRY(v, scanner.real(what));
    values.push_back(v);
  }
  return values;
}

}  // namespace

Read<std::vector<Polygon3D>> polygons3d(Scanner& scanner, std::uint64_t count) {
  std::vector<Polygon3D> list;
  for (std::uint64_t r = 0; r < count; ++r) {
    Polygon3D p;
    BREP_TRY(n, scanner.count("a polygon's node count"));
    BREP_TRY(flag, scanner.integer("a polygon's parameter flag"));
    BREP_TRY(deflection, scanner.real("a polygon's deflection"));
    p.deflection = deflection;
    for (std::uint64_t i = 0; i < n; ++i) {
      BREP_TRY(v, node(scanner, "a polygon's node"));
      p.nodes.push_back(v);
    }
    // The parameters follow the nodes, one for each node, although their flag stood before them.
    if (flag != 0 && n > 0) {
      BREP_TRY(parameters, reals(scanner, n, "a polygon's parameter"));
      p.parameters = std::move(parameters);
    }
    list.push_back(std::move(p));
  }
  return list;
}

Read<std::vector<PolygonOnTriangulation>> polygons_on_triangulations(Scanner& scanner, std::uint64_t count) {
  std::vector<PolygonOnTriangulation> list;
  for (std::uint64_t r = 0; r < count; ++r) {
    PolygonOnTriangulation p;
    BREP_TRY(n, scanner.count("a polygon's node count"));
    for (std::uint64_t i = 0; i < n; ++i) {
      BREP_TRY(k, scanner.integer("a polygon's node"));
      // Shifts the file's count from 1 to an index from 0: 5 becomes 4 and 1 becomes 0. Zero and
      // negative numbers also become 0.
      p.nodes.push_back(k < 2 ? 0u : static_cast<std::uint32_t>(k - 1));
    }
    // Here the word "p" closes the node list, and deflection and flag come after it; in a
    // Polygon3D record both stand before the nodes.
    BREP_TRY(p_word, scanner.expect("p"));
    (void)p_word;
    BREP_TRY(deflection, scanner.real("a polygon's deflection"));
    BREP_TRY(flag, scanner.integer("a polygon's parameter flag"));
    p.deflection = deflection;
    if (flag != 0) {
      BREP_TRY(parameters, reals(scanner, n, "a polygon's parameter"));
      p.parameters = std::move(parameters);
    }
    list.push_back(std::move(p));
  }
  return list;
}

Read<std::vector<Triangulation>> triangulations(Scanner& scanner, std::uint64_t count, std::uint32_t version) {
  std::vector<Triangulation> list;
  for (std::uint64_t r = 0; r < count; ++r) {
    Triangulation t;
    BREP_TRY(n, scanner.count("a triangulation's node count"));
    BREP_TRY(triangles, scanner.count("a triangulation's triangle count"));
    BREP_TRY(uv_flag, scanner.integer("a triangulation's uv flag"));
    std::int64_t normal_flag = 0;
    // Older versions carry no normal flag, so reading one would swallow the deflection. The flag
    // then stays 0 and no normals are read.
    if (version >= 3) {
      BREP_TRY(flag, scanner.integer("a triangulation's normal flag"));
      normal_flag = flag;
    }
    BREP_TRY(deflection, scanner.real("a triangulation's deflection"));
    t.deflection = deflection;
    for (std::uint64_t i = 0; i < n; ++i) {
      BREP_TRY(v, node(scanner, "a triangulation's node"));
      t.nodes.push_back(v);
    }
    if (n > 0 && uv_flag != 0) {
      for (std::uint64_t i = 0; i < n; ++i) {
        BREP_TRY(u, scanner.real("a triangulation's uv node"));
        BREP_TRY(v, scanner.real("a triangulation's uv node"));
        t.uv_nodes.push_back(Vec2{u, v});
      }
    }
    for (std::uint64_t i = 0; i < triangles; ++i) {
      std::int64_t corner[3];
      std::uint64_t lines[3];
      for (int c = 0; c < 3; ++c) {
        // Taken before the number is read, so that a refusal in the loop below can name the line
        // of the corner at fault.
        lines[c] = scanner.next_line();
        BREP_TRY(k, scanner.integer("a triangle"));
        corner[c] = k;
      }
      std::array<std::uint32_t, 3> triangle{};
      for (int c = 0; c < 3; ++c) {
        // Numbers below 1 are taken as node 1. With 4 nodes, 0 gives index 0, 4 gives index 3, and
        // 5 is refused. With no nodes, every triangle is refused.
        std::int64_t named = corner[c] < 1 ? 1 : corner[c];
        // Compared in 64 bits: a number past 2^32 must not wrap onto a node.
        std::uint64_t index = static_cast<std::uint64_t>(named) - 1;
        if (index >= n)
          return orvalinth::unexpected(detail::cat({at_line(lines[c]), "a triangle names node ", std::to_string(named), " of ", std::to_string(n)}));
        triangle[static_cast<std::size_t>(c)] = static_cast<std::uint32_t>(index);
      }
      t.triangles.push_back(triangle);
    }
    // Normals come last in the record, after the triangles, though their flag is read near its
    // start.
    if (n > 0 && normal_flag != 0) {
      for (std::uint64_t i = 0; i < n; ++i) {
        BREP_TRY(v, node(scanner, "a triangulation's normal"));
        t.normals.push_back(v);
      }
    }
    list.push_back(std::move(t));
  }
  return list;
}

}  // namespace orvalinth_brep_file::tessellation
