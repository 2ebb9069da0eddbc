#pragma once
// Visitor built from lambdas for std::visit over the tagged unions; name every kind (no
// catch-all), so that a new kind fails to compile wherever it is forgotten.

namespace orvalinth {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace orvalinth
