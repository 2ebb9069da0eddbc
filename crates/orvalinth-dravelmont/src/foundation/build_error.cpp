/*
 * Makes build errors and turns them into text. Each kind has one payload shape, and a factory
 * function either checks its kind against that shape or sets the kind itself before it fills
 * fixed_, owned_, detail_ or at_. Later, message() words the error as prose and debug() prints the
 * kind's name with its fields; both take the main words from text(). A new kind needs its name at
 * the matching position in kind_names and a case in both payload_of and message().
 */
#include "orvalinth_dravelmont/build_error.hpp"

#include <array>
#include <utility>

#include "orvalinth/fault.hpp"
#include "orvalinth/format.hpp"
#include "orvalinth/text.hpp"

namespace orvalinth_dravelmont {

namespace {

using Kind = BuildError::Kind;

// Debug names, in declaration order of the kinds.
constexpr std::array<std::string_view, 28> kind_names{
    "Empty",    "NoMatch",  "UnsupportedSurface", "UnsupportedCurve", "NoExactScale", "DegenerateDirection",
    "DegenerateDimension", "DegenerateSweep", "DegenerateProfile", "InvalidSegment", "NotClosed", "NothingLeft",
    "NonManifold", "Shell", "ShellAt", "Thicken", "Fillet", "Sheet", "Round", "Chain", "Crossing", "Trim", "Loops",
    "PushPull", "Split", "Refillet", "Tolerance", "Intersect"};

// What an error carries besides its kind: nothing, one text, one composed text, a text with an
// optional detail, or a text with a point and the faces there.
enum class Payload { none, fixed, composed, not_closed, shell_at };

// Decides the shape of each kind; require() and debug() both rely on it. The switch has no
// default, so a compiler that warns about unhandled enumerators can point to a new kind that was
// not placed here.
Payload payload_of(Kind kind) {
  switch (kind) {
    case Kind::empty:
    case Kind::no_match:
    case Kind::degenerate_direction:
      return Payload::none;
    case Kind::unsupported_surface:
    case Kind::unsupported_curve:
    case Kind::no_exact_scale:
    case Kind::degenerate_dimension:
    case Kind::degenerate_sweep:
    case Kind::degenerate_profile:
    case Kind::invalid_segment:
    case Kind::nothing_left:
    case Kind::non_manifold:
    case Kind::shell:
    case Kind::thicken:
    case Kind::fillet:
    case Kind::intersect:
      return Payload::fixed;
    case Kind::not_closed:
      return Payload::not_closed;
    case Kind::shell_at:
      return Payload::shell_at;
    case Kind::sheet:
    case Kind::round:
    case Kind::chain:
    case Kind::crossing:
    case Kind::trim:
    case Kind::loops:
    case Kind::push_pull:
    case Kind::split:
    case Kind::refillet:
    case Kind::tolerance:
      return Payload::composed;
  }
  orvalinth::fault("a build error kind out of range");
}

// Stops a factory from filling fields that do not fit the kind: composed(Kind::fillet, ...)
// faults, because fillet is a fixed kind. payload_of runs first and faults on an unlisted value,
// so the index into kind_names stays in range.
void require(Kind kind, Payload payload) {
  if (payload_of(kind) != payload)
    orvalinth::fault("build error " + std::string(kind_names[static_cast<std::size_t>(kind)]) +
                     " made with the wrong payload");
}

}  // namespace

BuildError BuildError::bare(Kind kind) {
  require(kind, Payload::none);
  return BuildError(kind);
}

BuildError BuildError::fixed(Kind kind, StaticText text) {
  require(kind, Payload::fixed);
  BuildError e(kind);
  e.fixed_ = text.text;
  return e;
}

// Takes the same kinds as fixed(), but for text put together at run time, which the error must
// hold itself in owned_.
BuildError BuildError::fixed_owned(Kind kind, std::string text) {
  require(kind, Payload::fixed);
  BuildError e(kind);
  e.owned_ = std::move(text);
  return e;
}

BuildError BuildError::composed(Kind kind, std::string text) {
  require(kind, Payload::composed);
  BuildError e(kind);
  e.owned_ = std::move(text);
  return e;
}

// Needs no require(), since the kind is set here and cannot disagree with the fields. An absent
// detail stays distinct from an empty one, both in debug() and in comparison.
BuildError BuildError::not_closed(StaticText what, std::optional<std::string> detail) {
  BuildError e(Kind::not_closed);
  e.fixed_ = what.text;
  e.detail_ = std::move(detail);
  return e;
}

BuildError BuildError::shell_at(StaticText what, const Vec3& at, std::string faces) {
  BuildError e(Kind::shell_at);
  e.fixed_ = what.text;
  e.at_ = at;
  // The face names share detail_ with not_closed; the kind tells which meaning applies.
  e.detail_ = std::move(faces);
  return e;
}

std::string BuildError::message() const {
  std::string t(text());
  switch (kind_) {
    case Kind::empty:
      return "nothing has been built yet";
    case Kind::no_match:
      return "no face of the current solid matched the selector";
    case Kind::unsupported_surface:
      return "no transform recipe for a " + t + " surface";
    case Kind::unsupported_curve:
      return "no transform recipe for a " + t + " profile curve";
    case Kind::degenerate_direction:
      return "a direction was too close to the zero vector to normalise";
    case Kind::not_closed:
      // With the text "profile" and the detail "gap" this reads "profile is not a closed solid:
      // gap"; without a detail it ends after "solid".
      return detail_ ? t + " is not a closed solid: " + *detail_ : t + " is not a closed solid";
    case Kind::nothing_left:
      return "the " + t + " leaves nothing";
    case Kind::non_manifold:
      return "the " + t + " would touch itself along an edge (a non-manifold solid)";
    case Kind::shell:
      return "shell: " + t;
    case Kind::shell_at:
      return "shell: " + t + " -- at (" + orvalinth::fixed(at_.x, 2) + ", " + orvalinth::fixed(at_.y, 2) + ", " +
             orvalinth::fixed(at_.z, 2) + "), where " + detail_.value_or("") + " meet";
    case Kind::thicken:
      return "thicken: " + t;
    case Kind::fillet:
      return "fillet: " + t;
    // These kinds show their text with nothing added, so the caller has to supply the whole
    // message. The group cuts across payload shapes: intersect is fixed, while sheet is composed.
    case Kind::no_exact_scale:
    case Kind::degenerate_dimension:
    case Kind::degenerate_sweep:
    case Kind::degenerate_profile:
    case Kind::invalid_segment:
    case Kind::sheet:
    case Kind::round:
    case Kind::chain:
    case Kind::crossing:
    case Kind::trim:
    case Kind::loops:
    case Kind::push_pull:
    case Kind::split:
    case Kind::refillet:
    case Kind::tolerance:
    case Kind::intersect:
      return t;
  }
  orvalinth::fault("a build error kind out of range");
}

// Chooses the layout by payload shape, not by kind, so a new kind of an existing shape needs no
// case here. A fillet error with the text "x" gives the name Fillet followed by the quoted text in
// parentheses.
std::string BuildError::debug() const {
  std::string name(kind_names[static_cast<std::size_t>(kind_)]);
  switch (payload_of(kind_)) {
    case Payload::none:
      return name;
    case Payload::fixed:
    case Payload::composed:
      return name + "(" + orvalinth::quoted(text()) + ")";
    case Payload::not_closed:
      return name + "(" + orvalinth::quoted(text()) + ", " +
             (detail_ ? "Some(" + orvalinth::quoted(*detail_) + ")" : std::string("None")) + ")";
    case Payload::shell_at:
      return name + " { what: " + orvalinth::quoted(text()) + ", at: " + orvalinth::math::debug(at_) +
             ", faces: " + orvalinth::quoted(detail_.value_or("")) + " }";
  }
  orvalinth::fault("a build error kind out of range");
}

// Compares the words through text() rather than fixed_ and owned_ one by one. The other fields are
// compared for every kind, which relies on the factories leaving unused ones at their initial
// value.
bool BuildError::operator==(const BuildError& other) const {
  return kind_ == other.kind_ && text() == other.text() && detail_ == other.detail_ && at_ == other.at_;
}

}  // namespace orvalinth_dravelmont
