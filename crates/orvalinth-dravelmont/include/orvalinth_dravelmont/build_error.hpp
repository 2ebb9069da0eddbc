#pragma once
// The modelling kernel's one error type. Every kernel operation that can fail returns its result
// or a BuildError; the object layer and the C interface show `message()` to callers.
//
// Payload texts come in two sorts. A fixed text names the failure in words the raising operation
// chose once (a literal, kept as a view of static storage, or, where the words come from another
// component's refusal, an owned copy). A composed text is built at run time and always owned.
// The error is a plain value: copy and move it freely.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvalinth/math.hpp"

namespace orvalinth_dravelmont {

using orvalinth::math::Vec3;

// A text with static lifetime, accepted only from a constant expression (a string literal).
struct StaticText {
  std::string_view text;

  template <std::size_t n>
  consteval StaticText(const char (&literal)[n]) : text(literal, n - 1) {}
};

class BuildError {
 public:
  // In declaration order; the debug names are kept in a table beside message().
  enum class Kind : std::uint8_t {
    empty,
    no_match,
    unsupported_surface,
    unsupported_curve,
    no_exact_scale,
    degenerate_direction,
    degenerate_dimension,
    degenerate_sweep,
    degenerate_profile,
    invalid_segment,
    not_closed,
    nothing_left,
    non_manifold,
    shell,
    shell_at,
    thicken,
    fillet,
    sheet,
    round,
    chain,
    crossing,
    trim,
    loops,
    push_pull,
    split,
    refillet,
    tolerance,
    intersect,
  };

  // Kinds without payload: empty, no_match, degenerate_direction.
  static BuildError bare(Kind kind);
  // Kinds with one fixed text: unsupported_surface, unsupported_curve, no_exact_scale,
  // degenerate_dimension, degenerate_sweep, degenerate_profile, invalid_segment, nothing_left,
  // non_manifold, shell, thicken, fillet, intersect.
  static BuildError fixed(Kind kind, StaticText text);
  // The same kinds with a fixed text that another component produced at run time (a refusal).
  static BuildError fixed_owned(Kind kind, std::string text);
  // Kinds with a composed text: sheet, round, chain, crossing, trim, loops, push_pull, split,
  // refillet, tolerance.
  static BuildError composed(Kind kind, std::string text);
  // What is not a closed solid, with an optional detail.
  static BuildError not_closed(StaticText what, std::optional<std::string> detail = std::nullopt);
  // A shell failure at a point, where the named faces meet.
  static BuildError shell_at(StaticText what, const Vec3& at, std::string faces);

  // Shorthands for the kinds this foundation raises.
  static BuildError degenerate_direction() { return bare(Kind::degenerate_direction); }
  static BuildError degenerate_dimension(StaticText text) { return fixed(Kind::degenerate_dimension, text); }

  Kind kind() const noexcept { return kind_; }
  // The first payload text (the fixed or composed text, or `what`); empty for bare kinds.
  std::string_view text() const noexcept { return owned_ ? std::string_view(*owned_) : fixed_; }
  // The second text: the detail of not_closed, the faces of shell_at.
  const std::optional<std::string>& detail() const noexcept { return detail_; }
  const Vec3& at() const noexcept { return at_; }

  // The display text shown to callers, e.g. "shell: walls cross -- at (1.00, 2.50, -0.25), where
  // faces 3 and 4 meet".
  std::string message() const;
  // The diagnostic form: `DegenerateDirection`, `NoExactScale("...")`,
  // `NotClosed("the tool", Some("..."))`, `ShellAt { what: "...", at: Vec3 { ... }, faces: "..." }`.
  std::string debug() const;

  bool operator==(const BuildError& other) const;

 private:
  BuildError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string_view fixed_;             // static text, when owned_ is absent
  std::optional<std::string> owned_;   // composed text, or a fixed text made at run time
  std::optional<std::string> detail_;  // not_closed's detail, shell_at's faces
  Vec3 at_;
};

}  // namespace orvalinth_dravelmont
