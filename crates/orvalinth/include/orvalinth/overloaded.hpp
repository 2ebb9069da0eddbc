#pragma once
// The visitor set for tagged unions: std::visit(overloaded{[](const A&) {...}, [](const B&) {...}}, v).
// Every alternative gets its own case (no catch-all), so a new alternative fails to compile
// wherever it is forgotten.

namespace orvalinth {

template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

}  // namespace orvalinth
