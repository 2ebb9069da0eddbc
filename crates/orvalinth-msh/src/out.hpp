#pragma once
// Text output shared by the MSH writers: pieces collected and handed to the sink in 8 KiB chunks.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "orvalinth/format.hpp"
#include "orvalinth/registry.hpp"

namespace orvalinth_msh::detail {

// Collects text and hands it to the sink in pieces; the first failure sticks.
class Out {
 public:
  explicit Out(orvalinth::ByteSink& sink) : sink_(sink) {}
  Out& operator<<(std::string_view text) {
    chunk_ += text;
    if (chunk_.size() >= 8192) flush();
    return *this;
  }
  Out& operator<<(std::uint64_t v) { return *this << std::string_view(std::to_string(v)); }
  void flush() {
    if (failure_ || chunk_.empty()) {
      chunk_.clear();
      return;
    }
    if (auto r = sink_.write(chunk_); !r) failure_ = std::move(r.error());
    chunk_.clear();
  }
  // The sink's first failure, if any, after handing over what is left.
  orvalinth::Result<orvalinth::Unit, orvalinth::IoErrorInfo> finish_io() {
    flush();
    if (failure_) return orvalinth::unexpected(std::move(*failure_));
    return orvalinth::Unit{};
  }
  orvalinth::Result<orvalinth::Unit, orvalinth::CadError> finish() {
    auto r = finish_io();
    if (!r) return orvalinth::unexpected(orvalinth::CadError::write_error(std::move(r.error())));
    return orvalinth::Unit{};
  }

 private:
  orvalinth::ByteSink& sink_;
  std::string chunk_;
  std::optional<orvalinth::IoErrorInfo> failure_;
};

// "x y z" in the shortest scientific form.
inline std::string coordinates(const orvalinth::math::Vec3& p) {
  return orvalinth::sci(p.x) + " " + orvalinth::sci(p.y) + " " + orvalinth::sci(p.z);
}

// A componentwise box written out by hand: a NaN never replaces the running value, and the first
// of 0 and -0 stays (the text shows the sign).
struct Box {
  orvalinth::math::Vec3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::infinity()};
  orvalinth::math::Vec3 hi{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};

  void add(const orvalinth::math::Vec3& p) {
    if (p.x < lo.x) lo.x = p.x;
    if (p.y < lo.y) lo.y = p.y;
    if (p.z < lo.z) lo.z = p.z;
    if (p.x > hi.x) hi.x = p.x;
    if (p.y > hi.y) hi.y = p.y;
    if (p.z > hi.z) hi.z = p.z;
  }
  // Nothing was added, or no x.
  bool empty() const { return lo.x > hi.x; }
};

}  // namespace orvalinth_msh::detail
