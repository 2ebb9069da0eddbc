#pragma once
// Terminal input: key presses and SGR mouse reports, and the orbit camera they drive.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvalinth_terminal {

struct Event {
  enum Kind : std::uint8_t { press = 0, drag = 1, release = 2, wheel = 3, key = 4 };
  std::uint8_t kind = key;
  std::uint8_t button = 0;     // press, drag: 0 left, 1 middle, 2 right, 3 none; wheel: 1 up, 0 down
  std::uint8_t modifiers = 0;  // press, drag: 4 shift, 8 meta, 16 control
  std::uint32_t code = 0;      // key: the key code; press, drag: the column
  std::uint32_t y = 0;         // press, drag: the row
  friend bool operator==(const Event&, const Event&) = default;
};

// Special keys just above the Unicode range.
inline constexpr std::uint32_t key_up = 0x110000, key_down = 0x110001, key_left = 0x110002,
                               key_right = 0x110003, key_escape = 0x110004;

class Parser {
 public:
  // Parses the new bytes after the pending ones; an incomplete tail stays pending.
  std::vector<Event> feed(std::string_view bytes);
  // After a read that brought nothing: a lone pending ESC becomes the Escape key; any other
  // pending bytes are dropped.
  std::vector<Event> idle_flush();
  const std::string& pending() const { return pending_; }

 private:
  std::string pending_;
};

enum class Action : std::uint8_t { none = 0, changed = 1, refit = 2, save = 3, quit = 4 };

struct OrbitView {
  std::uint32_t cell_width = 10;
  std::uint32_t cell_height = 20;
  double min_side = 1;
  std::uint32_t cols = 1;
  std::uint32_t rows = 1;
};

struct Orbit {
  double azimuth = -50;
  double elevation = 28;
  double zoom = 1;
  double pan_x = 0;
  double pan_y = 0;
  bool dragging = false;
  std::uint32_t last_x = 0;
  std::uint32_t last_y = 0;
  bool edges = true;

  Action apply(const Event& event, const OrbitView& view);
};

struct Preset {
  const char* name;
  double azimuth;
  double elevation;
};
inline constexpr Preset presets[7] = {{"front", -90, 0}, {"back", 90, 0},  {"left", 180, 0},
                                      {"right", 0, 0},   {"top", -90, 90}, {"bottom", -90, -90},
                                      {"iso", -50, 28}};

// Azimuth into [-180, 180).
double wrap_azimuth(double a);

}  // namespace orvalinth_terminal
