#pragma once
// The decoded contents of a 3dm file: the tables a document is built from (properties, units,
// layers, groups, objects with their attributes and geometry, instance definitions) and the
// notes on what could not be read.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/counted.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_extrusion/extrusion.hpp"
#include "orvalinth_rhino3dm/archive.hpp"
#include "orvalinth_subd/subd.hpp"

namespace orvalinth_rhino3dm {

// Red, green, blue, alpha (opacity), as a colour word is read.
using Colour = std::array<std::uint8_t, 4>;

// The attributes of one object record.
struct Attributes {
  std::string name;
  std::vector<std::int32_t> groups;                              // indices into Model::groups
  std::vector<std::pair<std::string, std::string>> user_text;  // in file order
  Uuid id;
  std::int32_t layer = 0;  // index into Model::layers
  Colour colour{0, 0, 0, 255};
  bool visible = true;
  bool locked = false;
  std::uint8_t colour_source = 0;  // 1: the object's own colour; else the layer's
};

struct Layer {
  std::string name;
  Colour colour{0, 0, 0, 255};
  bool visible = true;
  bool locked = false;
  Uuid id;
  Uuid parent;
};

struct InstanceDefinition {
  std::string name;
  std::string description;
  std::vector<Uuid> members;  // ids of the objects that make up the definition
  Uuid id;
};

namespace geometry {

struct Point {
  orvalinth::math::Vec3 point;
};
struct PointCloud {
  std::vector<orvalinth::math::Vec3> points;
};
// A curve as its sample polyline and as cubic rational pieces.
struct Curve {
  std::vector<orvalinth::math::Vec3> points;
  std::vector<orvalinth::bezier::RationalBezier> beziers;
};
// An exact body, shared with the caches that mesh it.
struct Brep {
  orvalinth::Counted<const orvalinth_brep::TrimmedBrep> body;
};
// An annotation's plain text and plane.
struct Text {
  std::string text;
  orvalinth::math::Transform placement;
  double size = 1.0;
};
struct InstanceRef {
  Uuid definition;
  std::array<double, 16> matrix{};  // 4 by 4, rows in file order
};
// What was met and not decoded, named for the notes and the node kind.
struct Skipped {
  std::string what;
};

}  // namespace geometry

// The decoded geometry of one object.
using Geometry = std::variant<orvalinth::mesh::Mesh, geometry::Point, geometry::PointCloud, geometry::Curve,
                              geometry::Brep, std::unique_ptr<orvalinth_extrusion::Extrusion>,
                              std::unique_ptr<geometry::Text>, geometry::InstanceRef, orvalinth_subd::ControlNet,
                              geometry::Skipped>;

struct Object {
  Attributes attributes;
  Geometry geometry = geometry::Skipped{"nothing"};
};

// A 3dm file's tables.
struct Model {
  std::string application;  // the application details, else its name
  std::string notes;
  std::vector<Layer> layers;
  std::vector<std::string> groups;
  std::vector<InstanceDefinition> definitions;
  std::vector<Object> objects;
  std::vector<std::string> diagnostics;  // in the order met
  std::uint32_t units = 0;               // unit system code, 0..25 (11: unknown)
  std::uint32_t opennurbs_version = 0;
  std::uint32_t archive_version = 0;
  bool has_object_table = false;  // version-1 archives keep their objects outside any table

  // Reads the tables of a 3dm file. Only a bad file start or a broken top-level chunk header
  // fails; every other problem is a note in `diagnostics`.
  static Read<Model> from_bytes(std::span<const std::uint8_t> bytes);
};

// Appends `text` to `notes` unless an equal text is already there.
void note(std::vector<std::string>& notes, std::string text);

}  // namespace orvalinth_rhino3dm
