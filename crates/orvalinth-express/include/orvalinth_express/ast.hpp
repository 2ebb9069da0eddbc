#pragma once
// The reduced syntax tree of an EXPRESS file: schemas, named types and entities with their
// supertypes and explicit attributes. Everything else an EXPRESS text says is dropped.
// Both the EXPRESS text parser and the compact-form decoder produce it.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvalinth_express::ast {

struct Aggregate;

// A data type. Alternatives in tag order: INTEGER, REAL, NUMBER, STRING, BOOLEAN, LOGICAL,
// BINARY, GENERIC, a named type or entity (unresolved), an aggregate. Copies are deep.
class DataType {
 public:
  enum class Kind : unsigned char { integer, real, number, string, boolean, logical, binary, generic, named, aggregate };

  DataType() = default;  // Integer
  static DataType simple(Kind kind);  // kind must not be Named or Aggregate
  static DataType named(std::string name);
  static DataType aggregate(Aggregate aggregate);

  DataType(const DataType& other);
  DataType& operator=(const DataType& other);
  DataType(DataType&&) noexcept = default;
  DataType& operator=(DataType&&) noexcept = default;
  ~DataType();

  Kind kind() const noexcept { return kind_; }
  // The type or entity name of a Named type; empty for every other kind.
  const std::string& name() const noexcept { return name_; }
  // The aggregate of an Aggregate type; nullptr for every other kind.
  const Aggregate* aggregate() const noexcept { return aggregate_.get(); }

  friend bool operator==(const DataType& a, const DataType& b);

 private:
  Kind kind_ = Kind::integer;
  std::string name_;
  std::unique_ptr<Aggregate> aggregate_;
};

enum class AggregateKind : unsigned char { list, array, bag, set };

// LIST, ARRAY, BAG or SET of an element type; bounds and UNIQUE/OPTIONAL markers are dropped.
struct Aggregate {
  AggregateKind kind = AggregateKind::list;
  DataType element;
  friend bool operator==(const Aggregate&, const Aggregate&) = default;
};

struct Enumeration {
  std::vector<std::string> items;
  friend bool operator==(const Enumeration&, const Enumeration&) = default;
};
struct Select {
  std::vector<std::string> alternatives;
  friend bool operator==(const Select&, const Select&) = default;
};
// A defined type: TYPE t = <data type>.
struct DefinedType {
  DataType type;
  friend bool operator==(const DefinedType&, const DefinedType&) = default;
};
// What a named type stands for, in tag order: enumeration, select, defined type.
using Underlying = std::variant<Enumeration, Select, DefinedType>;

struct TypeDef {
  std::string name;
  Underlying underlying;
  friend bool operator==(const TypeDef&, const TypeDef&) = default;
};

struct Attribute {
  std::string name;
  DataType data_type;
  bool optional = false;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

struct Entity {
  std::string name;
  std::vector<std::string> supertypes;  // its SUBTYPE OF list, in order
  std::vector<Attribute> attributes;    // explicit attributes, in declaration order
  friend bool operator==(const Entity&, const Entity&) = default;
};

struct Schema {
  std::string name;
  std::optional<std::string> version;
  std::vector<TypeDef> types;      // declaration order
  std::vector<Entity> entities;    // declaration order
  friend bool operator==(const Schema&, const Schema&) = default;
};

struct ExpressFile {
  std::vector<Schema> schemas;  // file order
  friend bool operator==(const ExpressFile&, const ExpressFile&) = default;
};

}  // namespace orvalinth_express::ast
