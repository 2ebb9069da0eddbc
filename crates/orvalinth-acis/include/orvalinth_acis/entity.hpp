#pragma once
// The topology, transform and attribute records of a SAT file decoded into entities.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvalinth/math.hpp"
#include "orvalinth_acis/scan.hpp"

namespace orvalinth_acis::entity {

// A record number a field names; none for "$-1" and every negative reference.
using Ref = std::optional<std::uint64_t>;

struct Body {
  Ref lump, wire, transform;
};
struct Wire {
  Ref next, first_coedge;
};
struct Lump {
  Ref next, shell;
};
struct Shell {
  Ref next, subshell, face;
};
struct Subshell {
  Ref next, child, face;
};
struct Face {
  Ref next, loop, surface;
  bool reversed = false;
};
struct Loop {
  Ref next, coedge;
};
struct Coedge {
  Ref next, edge;
  bool reversed = false;
};
struct Edge {
  Ref start, end, curve;
  bool reversed = false;
  std::optional<double> tolerance;  // tolerant edges only
};
struct Vertex {
  Ref point;
  std::optional<double> tolerance;  // tolerant vertices only
};
struct Point {
  orvalinth::math::Vec3 position;
};
struct Transform {
  orvalinth::math::Transform placement;
};

struct Colour {
  float r = 0, g = 0, b = 0;
};
struct Name {
  std::string text;
};
struct Id {
  std::string text;
};
struct NamedReal {
  double value;
};
struct NamedInteger {
  std::int64_t value;
};
struct NamedLogical {
  bool value;
};
struct NamedText {
  std::string text;
};
struct NamedValue {
  using Real = NamedReal;
  using Integer = NamedInteger;
  using Logical = NamedLogical;
  using Text = NamedText;
  using Kind = std::variant<Real, Integer, Logical, Text>;
  Kind kind = Real{0};
};
struct Named {
  std::string name;
  NamedValue value;
};
using AttributeValue = std::variant<Colour, Name, Id, Named>;

struct Attribute {
  Ref next;
  AttributeValue value;
};

using Entity = std::variant<Body, Wire, Lump, Shell, Subshell, Face, Loop, Coedge, Edge, Vertex, Point, Transform,
                            Attribute>;

// The record as an entity; nothing when it is no entity (a curve, a surface, an attribute of an
// unknown class, any other record); an error text that spoils the file.
scan::Read<std::optional<Entity>> decode(const scan::Record& record, std::uint32_t record_version);

enum class Style { plain, attribute };
// Passes over the fields that open every entity record: the attribute, and from version 700
// the id and (plain style) the pointer after it.
scan::Read<orvalinth::Unit> header(scan::Fields& fields, std::uint32_t record_version, Style style);
// A sense field: true for reversed. Takes "forward" and "reversed", and the 0 and 1 that early
// files write for them.
scan::Read<bool> sense(scan::Fields& fields);
// Passes over one word token that is a number, if the next token is one.
void skip_parameter(scan::Fields& fields);
// The attribute class of a record name ending "-attrib", when it is one this reader reads.
std::optional<std::string_view> attribute_class(std::string_view name);
// For an attribute record of a class this reader does not read (its name ends "-attrib"): the
// next attribute of its owner's chain, so that the chain goes on past it. Nothing for other
// records, or when the field does not read.
Ref next_of_unread_attribute(const scan::Record& record, std::uint32_t record_version);
// The tolerance of a tolerant edge or vertex: the record's last token when the name starts with
// the prefix and that token is a finite number not below zero.
std::optional<double> tolerant(std::string_view name, std::string_view prefix, std::span<const scan::Token> tokens);

}  // namespace orvalinth_acis::entity
