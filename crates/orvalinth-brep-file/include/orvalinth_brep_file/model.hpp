#pragma once
// A read BRep text file: its version, its tables of locations, curves, surfaces and stored
// tessellations, its topological shapes and the root shape. Immutable once parsed; shared by
// reference count between the document and its lazy geometry.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth_brep_file/geometry.hpp"
#include "orvalinth_brep_file/scan.hpp"

namespace orvalinth_brep_file {

using Index = std::uint64_t;

namespace tessellation {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;

struct Polygon3D {
  std::vector<Vec3> nodes;
  std::vector<double> parameters;
  double deflection = 0;
};

struct PolygonOnTriangulation {
  std::vector<std::uint32_t> nodes;  // 0-based
  std::vector<double> parameters;
  double deflection = 0;
};

struct Triangulation {
  std::vector<Vec3> nodes;  // in the frame of the face's surface placement
  std::vector<Vec2> uv_nodes;
  std::vector<std::array<std::uint32_t, 3>> triangles;  // 0-based
  std::vector<Vec3> normals;
  double deflection = 0;
};

scan::Read<std::vector<Polygon3D>> polygons3d(scan::Scanner& scanner, std::uint64_t count);
scan::Read<std::vector<PolygonOnTriangulation>> polygons_on_triangulations(scan::Scanner& scanner,
                                                                            std::uint64_t count);
scan::Read<std::vector<Triangulation>> triangulations(scan::Scanner& scanner, std::uint64_t count,
                                                      std::uint32_t version);

}  // namespace tessellation

namespace shape {

using orvalinth::math::Vec3;

enum class Kind : std::uint8_t { vertex, edge, wire, face, shell, solid, compsolid, compound };

// The kind of a two-letter word (Ve, Ed, Wi, Fa, Sh, So, CS, Co), or none.
std::optional<Kind> kind_of(std::string_view word) noexcept;
// "vertex", "edge", ... "compound".
std::string_view kind_name(Kind kind) noexcept;

enum class Orientation : std::uint8_t { forward, reversed, internal, external };

struct ShapeRef {
  std::optional<Index> location;
  Index shape = 0;  // may lie outside the shape list: no shape
  Orientation orientation = Orientation::forward;
};

struct OnSurface {
  Index pcurve = 0;
  Index surface = 0;
  std::optional<Index> location;
  double first = 0, last = 0;
};
struct OnClosedSurface {
  Index pcurve = 0;
  Index pcurve2 = 0;
  Index surface = 0;
  std::optional<Index> location;
  double first = 0, last = 0;
};
struct Curve3d {
  Index curve = 0;
  std::optional<Index> location;
  double first = 0, last = 0;
};
struct Regularity {
  Index surface1 = 0, surface2 = 0;
};
// A polygon representation, read and not linked.
struct Ignored {};

using Along = std::variant<OnSurface, OnClosedSurface, Curve3d, Regularity, Ignored>;

struct Shape {
  Kind kind = Kind::compound;
  double tolerance = 0;
  std::optional<Vec3> point;
  std::vector<Along> along;
  std::optional<Index> surface;
  std::optional<Index> location;  // of a face's surface
  std::optional<Index> triangulation;
  bool natural_restriction = false;
  std::vector<ShapeRef> children;
};

struct Root {
  std::optional<Index> location;
  Index shape = 0;
  bool reversed = false;
};

scan::Read<std::vector<Shape>> shapes(scan::Scanner& scanner, std::uint64_t count, std::uint32_t version);
std::optional<Root> root(scan::Scanner& scanner, std::uint64_t count);

}  // namespace shape

struct Model {
  std::optional<shape::Root> root;
  std::vector<geometry::Transform> locations;
  std::vector<geometry::Curve> curve2ds;
  std::vector<geometry::Curve> curves;
  std::vector<geometry::Surface> surfaces;
  std::vector<tessellation::Polygon3D> polygons3d;
  std::vector<tessellation::PolygonOnTriangulation> polygons_on_triangulations;
  std::vector<tessellation::Triangulation> triangulations;
  std::vector<shape::Shape> shapes;
  std::uint32_t version = 1;

  static scan::Read<Model> parse(std::string_view text);

  // Marks of one walk over the shape records, cleared in constant time for the next walk.
  class Marks {
   public:
    explicit Marks(std::size_t count) : stamps_(count, 0) {}
    void clear() noexcept { ++generation_; }
    // Marks the record; false when it was marked already in this walk.
    bool mark(Index shape) noexcept {
      if (stamps_[shape] == generation_) return false;
      stamps_[shape] = generation_;
      return true;
    }

   private:
    std::vector<std::uint64_t> stamps_;
    std::uint64_t generation_ = 1;
  };

  // The number of distinct face records reachable from the shape.
  std::uint64_t face_count(Index shape) const;
  // The same with the caller's marks; with a budget, each record visited spends one unit and the
  // walk stops, with the faces counted so far, when none is left.
  std::uint64_t face_count(Index shape, Marks& marks, std::uint64_t* budget = nullptr) const;
  // Whether a face reachable from the shape carries a surface or a triangulation.
  bool can_be_meshed(Index shape) const;
  // can_be_meshed of every shape record at once.
  std::vector<bool> meshable_shapes() const;

  // The location at a stored index, the identity when absent or outside the table.
  geometry::Transform location(std::optional<Index> index) const noexcept;
  const shape::Shape* shape_at(Index index) const noexcept { return index < shapes.size() ? &shapes[index] : nullptr; }
};

}  // namespace orvalinth_brep_file
