#include "orvalinth_dravelmont/boolean.hpp"

#include <string>

namespace orvalinth_dravelmont::boolean {

orvalinth::Result<Tagged, BuildError> combine_tagged(const TrimmedBrep&, const TrimmedBrep&, BooleanOp op,
                                                     const orvalinth_brep::progress::ProgressFn&, double) {
  return orvalinth::unexpected(BuildError::fixed_owned(BuildError::Kind::intersect, std::string(op_text(op)) + ": not built yet"));
}

orvalinth::Result<TrimmedBrep, BuildError> combine_with(const TrimmedBrep& first, const TrimmedBrep& second,
                                                        BooleanOp op,
                                                        const orvalinth_brep::progress::ProgressFn& progress,
                                                        double tolerance) {
  auto tagged = combine_tagged(first, second, op, progress, tolerance);
  if (!tagged) return orvalinth::unexpected(std::move(tagged).error());
  return std::move(tagged->solid);
}

}  // namespace orvalinth_dravelmont::boolean
