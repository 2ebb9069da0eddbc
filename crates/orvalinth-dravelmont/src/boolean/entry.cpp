// The readers' entry points into the boolean: combine_tagged with a progress that does nothing,
// the face flags dropped.

#include "orvalinth_dravelmont/boolean.hpp"

namespace orvalinth_dravelmont::boolean {

namespace {

// Shared body of the three entry points, which differ only in the operation they pass, so
// arguments and errors are treated alike for each of them.
orvalinth::Result<TrimmedBrep, BuildError> run(const TrimmedBrep& first, const TrimmedBrep& second, BooleanOp op,
                                               double tolerance) {
  const orvalinth_brep::progress::ProgressFn quiet = [](orvalinth_brep::progress::Progress) {};
  auto tagged = combine_tagged(first, second, op, quiet, tolerance);
  // The error is moved into a new result because the tagged result and the plain solid are
  // different value types.
  if (!tagged) return orvalinth::unexpected(std::move(tagged).error());
  return std::move(tagged->solid);
}

}  // namespace

// The operands go on in the order given, which matters for a cut: swapping them asks for a
// different solid.
orvalinth::Result<TrimmedBrep, BuildError> cut(const TrimmedBrep& first, const TrimmedBrep& second, double tolerance) {
  return run(first, second, BooleanOp::cut, tolerance);
}

orvalinth::Result<TrimmedBrep, BuildError> join(const TrimmedBrep& first, const TrimmedBrep& second, double tolerance) {
  return run(first, second, BooleanOp::join, tolerance);
}

orvalinth::Result<TrimmedBrep, BuildError> common(const TrimmedBrep& first, const TrimmedBrep& second,
                                                  double tolerance) {
  return run(first, second, BooleanOp::common, tolerance);
}

}  // namespace orvalinth_dravelmont::boolean
