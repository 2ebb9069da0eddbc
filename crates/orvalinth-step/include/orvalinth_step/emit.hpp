#pragma once
// The Part 21 emitter: writes an ISO 10303-21 exchange structure whose instances are checked
// against an EXPRESS schema while they are added. Callers hand each instance as an entity name
// and attribute values named by their EXPRESS names; the emitter puts them in the schema's
// order, fills absent OPTIONAL attributes with "$", refuses what the schema or Part 21 cannot
// carry, numbers the instance and appends it to the DATA section. Callers never write syntax
// and never choose instance numbers.
//
// Only the first schema of the model is consulted. The model is borrowed and must outlive the
// emitter.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "orvalinth/result.hpp"
#include "orvalinth_express/model.hpp"

namespace orvalinth_step::emit {

// An instance number handed out by the emitter; displayed "#12".
struct Id {
  std::uint64_t n = 0;
  std::string display() const {
    std::string s = "#";
    s += std::to_string(n);
    return s;
  }
  friend bool operator==(const Id&, const Id&) = default;
};

struct Val;

namespace val {
struct Real {
  double v;
};
struct Int {
  std::int64_t v;
};
struct Str {
  std::string v;
};
// An enumeration literal without its dots ("T", "unspecified"); logicals and booleans too.
struct Enum {
  std::string v;
};
struct Ref {
  Id v;
};
struct List {
  std::vector<Val> items;
};
// A typed value such as PARAMETER_VALUE(0.5); the inner value is shared, values being immutable.
struct Typed {
  std::string type;
  std::shared_ptr<const Val> inner;
};
struct Null {};
struct Derived {};
}  // namespace val

using ValKind = std::variant<val::Real, val::Int, val::Str, val::Enum, val::Ref, val::List, val::Typed, val::Null,
                             val::Derived>;

// The value of one attribute.
struct Val : ValKind {
  using ValKind::ValKind;

  static Val real(double x) { return val::Real{x}; }
  static Val integer(std::int64_t i) { return val::Int{i}; }
  static Val str(std::string s) { return val::Str{std::move(s)}; }
  static Val enumeration(std::string literal) { return val::Enum{std::move(literal)}; }
  static Val logical(bool b) { return val::Enum{b ? "T" : "F"}; }
  static Val ref(Id id) { return val::Ref{id}; }
  static Val list(std::vector<Val> items) { return val::List{std::move(items)}; }
  static Val typed(std::string type, Val inner) {
    return val::Typed{std::move(type), std::make_shared<const Val>(std::move(inner))};
  }
  static Val null() { return val::Null{}; }
  static Val derived() { return val::Derived{}; }
  // A list of references, of reals or of integers.
  static Val refs(std::span<const Id> ids);
  static Val reals(std::span<const double> xs);
  static Val integers(std::span<const std::int64_t> is);
};

// One attribute value by its EXPRESS attribute name (ASCII case ignored).
struct Named {
  std::string_view name;
  Val value;
};

// One part of a complex instance: an entity name and the values of its own attributes.
struct Part {
  std::string_view entity;
  std::vector<Named> values;
};

// Why an instance was refused.
namespace refusal {
struct UnknownEntity {
  std::string entity;
};
struct UnknownAttribute {
  std::string entity, attribute;
};
struct GivenTwice {
  std::string entity, attribute;
};
struct NotGiven {
  std::string entity, attribute;
};
struct Unexpressible {
  std::string entity, attribute;
  double value;
};
struct EmptyComplex {};
struct RepeatedPart {
  std::string entity;
};
}  // namespace refusal

using EmitErrorKind = std::variant<refusal::UnknownEntity, refusal::UnknownAttribute, refusal::GivenTwice,
                                   refusal::NotGiven, refusal::Unexpressible, refusal::EmptyComplex,
                                   refusal::RepeatedPart>;

struct EmitError : EmitErrorKind {
  using EmitErrorKind::EmitErrorKind;
  // "the schema has no entity FOO", "cartesian_point.coordinates is NaN, which Part 21 cannot
  // express", ...
  std::string message() const;
};

template <class T>
using Emitted = orvalinth::Result<T, EmitError>;

// An attribute against which values are placed: its name as the schema spells it and whether
// it is OPTIONAL.
struct AttributeSlot {
  std::string_view name;
  bool optional = false;
};

class Emitter {
 public:
  // `schema` is written unchanged into FILE_SCHEMA.
  Emitter(const orvalinth_express::model::Model& model, std::string schema);

  // Adds a simple instance: the values are placed against the entity's attributes along its
  // supertype chain. A refusal writes nothing and takes no number.
  Emitted<Id> add(std::string_view entity, std::span<const Named> values);
  Emitted<Id> add(std::string_view entity, std::initializer_list<Named> values) {
    return add(entity, std::span<const Named>(values.begin(), values.size()));
  }
  // Adds one complex instance (external mapping): each part is checked against the attributes its
  // entity declares itself; the parts are written sorted by their upper-cased names.
  Emitted<Id> add_complex(std::span<const Part> parts);

  // The whole file, stamped with the current time (UTC, whole seconds).
  std::string finish(std::string_view description, std::string_view file_name) &&;
  // The same with the time stamp taken from seconds since 1970-01-01T00:00:00 UTC (negative
  // seconds give the epoch).
  std::string finish(std::string_view description, std::string_view file_name, std::int64_t unix_seconds) &&;

  const std::string& data() const noexcept { return data_; }
  // Makes room for about `more` further bytes of DATA text (growing at least twofold), for a
  // caller about to add many records.
  void reserve(std::size_t more);
  const std::string& schema() const noexcept { return schema_; }
  // The number the next instance will get.
  std::uint64_t next() const noexcept { return next_; }

 private:
  Id append(std::string_view record);
  // The attributes of a simple entity along its supertype chain, resolved once per entity name;
  // nullptr when the schema has no such entity. The names point into the model.
  const std::vector<AttributeSlot>* slots_of(std::string_view entity);

  std::string schema_;
  std::string data_;
  const orvalinth_express::model::Model* model_;
  std::uint64_t next_ = 1;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::vector<AttributeSlot>, NameHash, std::equal_to<>> slots_;
};

// The text as a Part 21 string literal, apostrophes included.
std::string quoted(std::string_view text);
// NAME(values...) against the ordered attributes, or why not.
Emitted<std::string> record(std::string_view entity, std::span<const AttributeSlot> attributes,
                            std::span<const Named> values);
// Appends one value to `out`; on a real that is not finite, gives that real (out is then partly
// written).
orvalinth::Result<orvalinth::Unit, double> write_val(std::string& out, const Val& value);
// A finite real in Part 21 form: 1. 0.25 -0. 1.E-5 1.5E16.
std::string real_text(double x);
// real_text appended to `out` (x finite).
void append_real(std::string& out, double x);
// "YYYY-MM-DDTHH:MM:SS" of seconds since 1970-01-01T00:00:00 UTC; negative gives the epoch.
std::string time_stamp(std::int64_t unix_seconds);

}  // namespace orvalinth_step::emit
