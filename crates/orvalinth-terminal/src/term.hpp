#pragma once
// Terminal access (raw mode, size, timed reads, writes) and capability probing.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common.hpp"

namespace orvalinth_terminal {

struct TermSize {
  std::optional<std::array<std::uint32_t, 2>> pixels;  // inner width and height, both non-zero
  std::uint32_t cols = 100;
  std::uint32_t rows = 30;
  friend bool operator==(const TermSize&, const TermSize&) = default;
};

// What the viewer needs of a terminal. Errors are message texts; an empty optional is success.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // Input and output are both terminals.
  virtual bool interactive() = 0;
  virtual TermSize size() = 0;
  virtual std::optional<std::string> raw(bool on) = 0;
  // Every byte that has arrived within the time-out (possibly none).
  virtual std::string read(std::chrono::milliseconds timeout) = 0;
  virtual std::optional<std::string> write(std::string_view bytes) = 0;
};

// The process's standard input and output. Releasing the object puts back the terminal
// attributes it saved when raw mode was switched on.
class Posix final : public Terminal {
 public:
  Posix() = default;
  Posix(const Posix&) = delete;
  Posix& operator=(const Posix&) = delete;
  ~Posix() override;
  bool interactive() override;
  TermSize size() override;
  std::optional<std::string> raw(bool on) override;
  std::string read(std::chrono::milliseconds timeout) override;
  std::optional<std::string> write(std::string_view bytes) override;

 private:
  bool saved_ = false;
  alignas(8) std::array<unsigned char, 256> attributes_{};
};

enum class Protocol : std::uint8_t { sixel = 0, kitty = 1, blocks = 2 };

const char* protocol_name(Protocol p);

// "sixel", "kitty" or "blocks" after trimming white space and ASCII lower-casing; anything else
// is the automatic choice (empty).
std::optional<Protocol> parse_protocol(std::string_view text);

struct Probe {
  std::optional<Rgb> background;
  std::uint32_t cell_width = 10;
  std::uint32_t cell_height = 20;
  Protocol protocol = Protocol::sixel;
};

// The query burst: kitty graphics, cell size, text area size, background colour, device
// attributes.
extern const std::string_view probe_queries;

// Asks the terminal (replies collected for at most one second) unless it is not interactive.
Probe probe(Terminal& terminal, std::optional<Protocol> forced);
Probe parse_probe(std::string_view reply, const TermSize& size, std::optional<Protocol> forced);

// The text between the first `prefix` and the next `terminator` after it.
std::optional<std::string> find(std::string_view text, std::string_view prefix, std::string_view terminator);
// The ";"-separated pieces that parse as unsigned 32-bit decimals (optional "+").
std::vector<std::uint32_t> numbers(std::string_view text);
// The first two characters (one character taken twice) as a hexadecimal byte.
std::optional<std::uint8_t> hex_component(std::string_view piece);

}  // namespace orvalinth_terminal
