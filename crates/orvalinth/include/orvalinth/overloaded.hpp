#pragma once
// The visitor set for std::visit over the tagged unions: one lambda per alternative, no catch-all,
// so that a new alternative fails to compile wherever it is forgotten.

namespace orvalinth {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace orvalinth
