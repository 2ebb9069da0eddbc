#pragma once
// Small helpers of the viewer plug-in. The plug-in links no other component of the toolkit, so it
// keeps its own equivalents of the shared text, fault and thread helpers.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvalinth_terminal {

// A broken invariant inside the plug-in; the C boundary turns it into the last error.
class InternalFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] void fault(std::string text);

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Three floats; the form positions and normals take inside the viewer.
struct Vec3f {
  float x = 0, y = 0, z = 0;
};

// UTF-8 decoding with each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Decodes one scalar value at `pos`; returns its length, or 0 when the bytes there do not start a
// valid character.
std::size_t utf8_decode(std::string_view bytes, std::size_t pos, char32_t& out);

// Removes leading and trailing characters with the Unicode White_Space property.
std::string trim_white_space(std::string_view text);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

// A piece of the caller's input as a message quotes it: in double quotes, its first 64 characters
// with control characters, quotes and backslashes escaped, and "…" after the closing quote when
// it was longer, so a message stays one short line whatever the caller passed. (The same rule as
// the reading library's; this plug-in links no other component.)
std::string quoted_input(std::string_view text);

// Decimal text of an unsigned number.
std::string decimal(std::uint64_t value);

// A double with exactly `decimals` decimals, rounded on the exact value as C's printf("%.Nf")
// does, without any locale.
std::string fixed_text(double value, int decimals);

// Clamping conversion of a floating-point value to an integer type; NaN gives 0.
template <class I, class F>
I saturating_cast(F value) noexcept {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<F>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (value >= static_cast<F>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(value);
}

// Workers per rasteriser stage: the available parallelism (4 when unknown), at most 32. A
// non-zero `requested` overrides the platform's count (tests and benchmarks), within 1 to 32.
std::size_t stage_workers(std::size_t requested) noexcept;

// Runs `work(i)` for every i in [0, jobs) on at most `workers` scoped threads that take the jobs
// in turn from a shared counter, so a slow or busy thread delays only its own jobs. Each job runs
// exactly once and writes only its own output, so results never depend on the scheduling. With
// one worker (or one job) everything runs on the calling thread in job order. The fault of the
// lowest-numbered failed job is raised again on the caller after all threads have ended.
template <class Work>
void run_jobs(std::size_t jobs, std::size_t workers, Work&& work) {
  if (jobs == 0) return;
  if (workers <= 1 || jobs == 1) {
    for (std::size_t j = 0; j < jobs; ++j) work(j);
    return;
  }
  std::vector<std::exception_ptr> faults(jobs);
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> threads;
    const std::size_t count = workers < jobs ? workers : jobs;
    threads.reserve(count);
    for (std::size_t t = 0; t < count; ++t) {
      threads.emplace_back([&] {
        for (;;) {
          const std::size_t j = next.fetch_add(1, std::memory_order_relaxed);
          if (j >= jobs) return;
          try {
            work(j);
          } catch (...) {
            faults[j] = std::current_exception();
          }
        }
      });
    }
  }  // joined here
  for (auto& f : faults) {
    if (f) std::rethrow_exception(f);
  }
}

}  // namespace orvalinth_terminal
