/*
 * Turns raw terminal bytes into events and applies these to an orbiting camera. Parser::feed
 * appends to pending_, emits each complete key or mouse event and keeps an unfinished tail for the
 * next call; idle_flush settles that tail when no more bytes are expected. Orbit::apply changes
 * the angles, zoom, pan or edge flag and returns an Action for its caller to carry out. Events
 * must be applied in order, since a drag is measured from the previous position.
 */
#include "input.hpp"

#include <cmath>

#include "common.hpp"
#include "term.hpp"

namespace orvalinth_terminal {

std::vector<Event> Parser::feed(std::string_view bytes) {
  // Outside input (whatever the terminal sends): bytes are read only below the buffer's size, a
  // sequence whose end has not arrived stays pending for the next call, and every step of the loop
  // consumes at least one byte, so no input reads past the end or stops the loop advancing.
  pending_.append(bytes);
  const std::string_view s = pending_;
  std::vector<Event> events;
  std::size_t pos = 0;
  const auto key = [&](std::uint32_t code) {
    Event e;
    e.kind = Event::key;
    e.code = code;
    events.push_back(e);
  };
  while (pos < s.size()) {
    const std::size_t r = s.size() - pos;
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 != 0x1B) {
      std::size_t len = 1;
      if ((b0 & 0xE0) == 0xC0) {
        len = 2;
      } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
      } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
      }
      // The lead byte announces the length; a character cut off by the end of the buffer waits for
      // its remaining bytes.
      if (r < len) break;
      char32_t c;
      if (utf8_decode(s.substr(pos, len), 0, c) == len) key(c);
      pos += len;
      continue;
    }
    // A lone ESC may be the Escape key or the start of a sequence, so it stays pending until more
    // bytes or idle_flush decide.
    if (r == 1) break;
    const char kind = s[pos + 1];
    if (kind == 'P' || kind == ']' || kind == '_') {
      if (r < 3) break;
      std::size_t end = std::string_view::npos;
      bool stop = false;
      for (std::size_t i = pos + 2; i < s.size(); ++i) {
        if (kind == ']' && s[i] == '\x07') {
          end = i + 1;
          break;
        }
        if (s[i] == '\x1b') {
          if (i + 1 >= s.size()) {
            stop = true;
          } else {
            // ESC and a backslash close the string and are consumed with it. Any other ESC ends
            // the string just before itself, so the sequence it starts is still read.
            end = s[i + 1] == '\\' ? i + 2 : i;
          }
          break;
        }
      }
      if (stop || end == std::string_view::npos) break;
      pos = end;
      continue;
    }
    if (kind == 'O' || kind == '[') {
      if (r < 3) break;
      std::size_t final_at = std::string_view::npos;
      for (std::size_t i = pos + 2; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        // Parameter bytes lie below 0x40, so the first byte in this range ends the sequence. Arrow
        // keys are told by it alone: ESC [ A and ESC [ 1 ; 5 A both give key_up.
        if (b >= 0x40 && b <= 0x7E) {
          final_at = i;
          break;
        }
      }
      if (final_at == std::string_view::npos) break;
      const char fin = s[final_at];
      const bool mouse = s[pos + 2] == '<' && final_at != pos + 2;
      if (fin == 'A') {
        key(key_up);
      } else if (fin == 'B') {
        key(key_down);
      } else if (fin == 'C') {
        key(key_right);
      } else if (fin == 'D') {
        key(key_left);
      } else if (mouse && (fin == 'M' || fin == 'm')) {
        // For ESC [ < 0 ; 10 ; 5 M the body is "0;10;5": a press of button 0 at column 10, row 5.
        // With 32 added to the first number it is a drag.
        const std::string_view body = s.substr(pos + 3, final_at - pos - 3);
        const std::string text = utf8_lossy(body) == body ? std::string(body) : std::string();
        const auto list = numbers(text);
        if (list.size() == 3) {
          const std::uint32_t code = list[0];
          Event e;
          // The wheel bit is tested first, since these reports also end in 'M' and would pass for
          // presses. Code 64 gives button 1, which zooms in, and 65 gives button 0.
          if (code & 64) {
            e.kind = Event::wheel;
            e.button = (code & 1) ? 0 : 1;
          } else if (fin == 'm') {
            e.kind = Event::release;
          } else {
            e.kind = (code & 32) ? Event::drag : Event::press;
            e.button = static_cast<std::uint8_t>(code & 3);
            e.modifiers = static_cast<std::uint8_t>(code & 28);
            e.code = list[1];
            e.y = list[2];
          }
          events.push_back(e);
        }
      }
      pos = final_at + 1;
      continue;
    }
    // ESC before any other byte is the Escape key; only the ESC is consumed, so the next byte is
    // read as its own input.
    key(key_escape);
    pos += 1;
  }
  pending_.erase(0, pos);
  return events;
}

// Reports a pending lone ESC as the Escape key. Any other unfinished tail is dropped without an
// event, so it cannot swallow input that arrives later.
std::vector<Event> Parser::idle_flush() {
  std::vector<Event> events;
  if (pending_ == "\x1b") {
    Event e;
    e.kind = Event::key;
    e.code = key_escape;
    events.push_back(e);
  }
  pending_.clear();
  return events;
}

// fmod keeps the sign of its first argument, hence the correction: -190 gives -10, then 350, and
// finally 170. An input of 180 comes out as -180.
double wrap_azimuth(double a) {
  double r = std::fmod(a + 180.0, 360.0);
  if (r < 0) r += 360.0;
  return r - 180.0;
}

namespace {
double clamp_elevation(double e) { return e < -90.0 ? -90.0 : (e > 90.0 ? 90.0 : e); }
}  // namespace

Action Orbit::apply(const Event& event, const OrbitView& view) {
  switch (event.kind) {
    case Event::press:
      dragging = true;
      last_x = event.code;
      last_y = event.y;
      return Action::none;
    case Event::release:
      dragging = false;
      return Action::none;
    case Event::drag: {
      // A drag without a known press has no valid last position and would make the view jump.
      if (!dragging) return Action::none;
      const double dx = static_cast<double>(event.code) - last_x;
      const double dy = static_cast<double>(event.y) - last_y;
      last_x = event.code;
      last_y = event.y;
      if ((event.modifiers & 4) != 0 || event.button == 1 || event.button == 2) {
        // Cells are converted to pixels and divided by the zoom, so the scene moves equally far on
        // screen at every magnification. pan_y is subtracted because rows count downwards.
        pan_x += dx * view.cell_width / (view.min_side * zoom);
        pan_y -= dy * view.cell_height / (view.min_side * zoom);
      } else {
        // A drag across the full width turns 270 degrees and one over the full height tilts 180:
        // with 80 columns, 8 cells to the right change the azimuth by -27.
        azimuth = wrap_azimuth(azimuth - 270.0 * dx / view.cols);
        elevation = clamp_elevation(elevation + 180.0 * dy / view.rows);
      }
      return Action::changed;
    }
    case Event::wheel:
      // The second factor is 1 / 1.15, so one step in and one step out cancel, up to rounding.
      zoom *= event.button == 1 ? 1.15 : 0.8695652173913044;
      return Action::changed;
    default:
      break;
  }
  switch (event.code) {
    case 3:
    case 'q':
    case key_escape:
      return Action::quit;
    case '+':
    case '=':
      zoom *= 1.25;
      return Action::changed;
    case '-':
      zoom /= 1.25;
      return Action::changed;
    case '0':
    case 'f':
      return Action::refit;
    case 'e':
      edges = !edges;
      return Action::changed;
    case 'h':
    case key_left:
      azimuth = wrap_azimuth(azimuth - 15.0);
      return Action::changed;
    case 'l':
    case key_right:
      azimuth = wrap_azimuth(azimuth + 15.0);
      return Action::changed;
    case 'k':
    case key_up:
      elevation = clamp_elevation(elevation + 15.0);
      azimuth = wrap_azimuth(azimuth);
      return Action::changed;
    case 'j':
    case key_down:
      elevation = clamp_elevation(elevation - 15.0);
      azimuth = wrap_azimuth(azimuth);
      return Action::changed;
    case 's':
      return Action::save;
    default:
      break;
  }
  // Reached only by keys the switch did not handle. '1' to '7' select presets 0 to 6, and the
  // refit leaves the new framing to the caller.
  if (event.code >= '1' && event.code <= '7') {
    const Preset& p = presets[event.code - '1'];
    azimuth = p.azimuth;
    elevation = p.elevation;
    return Action::refit;
  }
  return Action::none;
}

}  // namespace orvalinth_terminal
