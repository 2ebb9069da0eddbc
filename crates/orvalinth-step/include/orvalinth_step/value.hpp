#pragma once
// Parameter values of STEP instances, as the entity store keeps them.

#include <bit>
#include <cstdint>
#include <optional>

namespace orvalinth_step::value {

// An instance number: the n of #n.
using EntityId = std::uint64_t;

// An interned name: an index into one `Interner` of the store.
using Sym = std::uint32_t;

// A run of the store's value arena (a list's elements, a typed parameter's or an instance's
// parameters): first position and count.
struct ValueSpan {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  friend bool operator==(ValueSpan, ValueSpan) = default;
};

// A literal's bytes in the store's text arena: byte offset and length.
struct TextSpan {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  friend bool operator==(TextSpan, TextSpan) = default;
};

// The kinds of a parameter value, in tag order.
enum class ValueKind : std::uint8_t { null, derived, ref, int_, real, str, binary, enum_, logical, list, typed };

inline constexpr const char* value_kind_names[] = {"Null", "Derived", "Ref",     "Int",  "Real", "Str",
                                                  "Binary", "Enum",  "Logical", "List", "Typed"};

// Logical values: .T., .F., .U.
inline constexpr std::uint8_t logical_true = 0, logical_false = 1, logical_unknown = 2;

// One parameter value: $ (Null), * (Derived), #n (Ref), an integer, a real, a string (its decoded
// text in the text arena), a binary (its hex digits as written), an enumeration name (a symbol in
// the store's enumeration interner), .T./.F./.U. (Logical), a list (a span of the value arena) or
// a typed parameter NAME(...) (a symbol in the type interner and a span of its parameters).
//
// Kept to 16 bytes: a kind byte, a logical byte, one 32-bit and one 64-bit field, since a file
// holds millions of them. Lists and texts are only meaningful with the store that made them.
class Value {
 public:
  Value() = default;
  static Value null() { return Value(ValueKind::null, 0, 0); }
  static Value derived() { return Value(ValueKind::derived, 0, 0); }
  static Value ref(EntityId id) { return Value(ValueKind::ref, 0, id); }
  static Value integer(std::int64_t v) { return Value(ValueKind::int_, 0, std::bit_cast<std::uint64_t>(v)); }
  static Value real(double v) { return Value(ValueKind::real, 0, std::bit_cast<std::uint64_t>(v)); }
  static Value str(TextSpan s) { return Value(ValueKind::str, s.offset, s.length); }
  static Value binary(TextSpan s) { return Value(ValueKind::binary, s.offset, s.length); }
  static Value enumeration(Sym sym) { return Value(ValueKind::enum_, sym, 0); }
  static Value logical(std::uint8_t v) {
    Value out(ValueKind::logical, 0, 0);
    out.logical_ = v;
    return out;
  }
  static Value list(ValueSpan s) { return Value(ValueKind::list, s.first, s.count); }
  static Value typed(Sym sym, ValueSpan s) {
    return Value(ValueKind::typed, sym, s.first | (static_cast<std::uint64_t>(s.count) << 32));
  }

  ValueKind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == ValueKind::null; }

  // The payload when the value is of the named kind, else nullopt.
  std::optional<EntityId> as_ref() const noexcept {
    return kind_ == ValueKind::ref ? std::optional<EntityId>(b_) : std::nullopt;
  }
  std::optional<std::int64_t> as_int() const noexcept {
    return kind_ == ValueKind::int_ ? std::optional<std::int64_t>(std::bit_cast<std::int64_t>(b_)) : std::nullopt;
  }
  std::optional<double> as_real() const noexcept {
    return kind_ == ValueKind::real ? std::optional<double>(std::bit_cast<double>(b_)) : std::nullopt;
  }
  // An Int converted, or a Real.
  std::optional<double> as_number() const noexcept {
    if (kind_ == ValueKind::int_) return static_cast<double>(std::bit_cast<std::int64_t>(b_));
    return as_real();
  }
  // The logical value (logical_true, logical_false, logical_unknown) of a Logical.
  std::optional<std::uint8_t> as_logical() const noexcept {
    return kind_ == ValueKind::logical ? std::optional<std::uint8_t>(logical_) : std::nullopt;
  }
  // The text span of a Str or Binary.
  std::optional<TextSpan> as_text() const noexcept {
    if (kind_ != ValueKind::str && kind_ != ValueKind::binary) return std::nullopt;
    return TextSpan{a_, static_cast<std::uint32_t>(b_)};
  }
  // The symbol of an Enum (enumeration interner) or a Typed (type interner).
  std::optional<Sym> as_sym() const noexcept {
    return kind_ == ValueKind::enum_ || kind_ == ValueKind::typed ? std::optional<Sym>(a_) : std::nullopt;
  }
  // The elements of a List or the parameters of a Typed.
  std::optional<ValueSpan> as_span() const noexcept {
    if (kind_ == ValueKind::list) return ValueSpan{a_, static_cast<std::uint32_t>(b_)};
    if (kind_ == ValueKind::typed)
      return ValueSpan{static_cast<std::uint32_t>(b_), static_cast<std::uint32_t>(b_ >> 32)};
    return std::nullopt;
  }

  // Same kind and same payload; reals compare as doubles (so NaN differs from itself).
  friend bool operator==(const Value& x, const Value& y) noexcept {
    if (x.kind_ != y.kind_) return false;
    if (x.kind_ == ValueKind::real) return std::bit_cast<double>(x.b_) == std::bit_cast<double>(y.b_);
    return x.logical_ == y.logical_ && x.a_ == y.a_ && x.b_ == y.b_;
  }

 private:
  Value(ValueKind kind, std::uint32_t a, std::uint64_t b) : kind_(kind), a_(a), b_(b) {}
  ValueKind kind_ = ValueKind::null;
  std::uint8_t logical_ = 0;
  std::uint32_t a_ = 0;
  std::uint64_t b_ = 0;
};
static_assert(sizeof(Value) == 16);

}  // namespace orvalinth_step::value

namespace orvalinth_step {
using value::EntityId;
using value::Sym;
using value::TextSpan;
using value::Value;
using value::ValueKind;
using value::ValueSpan;
}  // namespace orvalinth_step
