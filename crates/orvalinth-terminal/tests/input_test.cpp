// Key and mouse input and the orbit camera.
#include "input.hpp"

#include <gtest/gtest.h>

namespace orvalinth_terminal {
namespace {

// Checks the two halves of interactive control separately: Parser turning terminal bytes into
// Event records, and Orbit applying such events to the camera angles, zoom and pan. The parser
// keeps unfinished input between calls to feed, so its tests look at pending as well as at the
// returned events. Orbit likewise remembers a mouse press until the release, which makes the order
// of events matter. The small builders for key and mouse events serve both halves.
Event key(std::uint32_t code) {
  Event e;
  e.kind = Event::key;
  e.code = code;
  return e;
}

// Puts the column in code, the field that holds the character for keys; the row has a field of its
// own.
Event mouse(std::uint8_t kind, std::uint8_t button, std::uint8_t modifiers, std::uint32_t x,
            std::uint32_t y) {
  Event e;
  e.kind = kind;
  e.button = button;
  e.modifiers = modifiers;
  e.code = x;
  e.y = y;
  return e;
}

TEST(TerminalInputParser, Sequences) {
  Event wheel_up;
  wheel_up.kind = Event::wheel;
  wheel_up.button = 1;
  Event wheel_down = wheel_up;
  wheel_down.button = 0;
  Event release;
  release.kind = Event::release;
  // In the mouse reports the first number packs the button with flags: 4 is shift, 32 is movement
  // and 64 the wheel; a final m in place of M is a release. The wheel and release events expected
  // here carry no position. In the alt case, ESC and the letter a are separate literals because
  // \x1ba would be read as one hex escape.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<Event> events;
  } cases[] = {
      {"q", "q", {key('q')}},
      {"arrow", "\x1b[A", {key(key_up)}},
      {"control arrow", "\x1b[1;5A", {key(key_up)}},
      {"SS3 arrow", "\x1bOB", {key(key_down)}},
      {"press", "\x1b[<0;10;5M", {mouse(Event::press, 0, 0, 10, 5)}},
      {"drag", "\x1b[<32;12;5M", {mouse(Event::drag, 0, 0, 12, 5)}},
      {"release", "\x1b[<0;12;5m", {release}},
      {"shift press", "\x1b[<4;10;5M", {mouse(Event::press, 0, 4, 10, 5)}},
      {"wheel up", "\x1b[<64;10;5M", {wheel_up}},
      {"wheel down", "\x1b[<65;10;5M", {wheel_down}},
      {"two numbers", "\x1b[<0;10M", {}},
      {"OSC with BEL", "\x1b]11;rgb:1e1e/1e1e/1e1e\x07x", {key('x')}},
      {"kitty answer", "\x1b_Gi=31;OK\x1b\\y", {key('y')}},
      {"alt letter",
       "\x1b"
       "a",
       {key(key_escape), key('a')}},
      {"function key dropped", "\x1b[15~z", {key('z')}},
      {"two-byte character", "\xC3\xA9", {key(0xE9)}},
      {"lone invalid byte", "\xFF", {}},
      {"device attributes dropped", "\x1b[?62;4;22c", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parser p;
    EXPECT_EQ(p.feed(c.bytes), c.events);
    EXPECT_TRUE(p.pending().empty());
  }
}

TEST(TerminalInputParser, IncompleteInputWaitsForMore) {
  Parser p;
  // A lone ESC may be the Escape key or the start of a sequence, so nothing is reported until [C
  // settles it.
  EXPECT_TRUE(p.feed("\x1b").empty());
  EXPECT_EQ(p.pending(), "\x1b");
  EXPECT_EQ(p.feed("[C"), std::vector<Event>{key(key_right)});

  EXPECT_TRUE(p.feed("\xC3").empty());
  // C3 A9 is UTF-8 for one character: (3 << 6) | 0x29 = 0xE9.
  EXPECT_EQ(p.feed("\xA9"), std::vector<Event>{key(0xE9)});

  EXPECT_TRUE(p.feed("\x1b[<0;1").empty());
  EXPECT_EQ(p.feed("0;5M"), std::vector<Event>{mouse(Event::press, 0, 0, 10, 5)});
}

TEST(TerminalInputParser, IdleFlush) {
  Parser p;
  p.feed("\x1b");
  // idle_flush decides what the waiting input was: a lone ESC becomes the Escape key, while a
  // half-received mouse report is thrown away.
  EXPECT_EQ(p.idle_flush(), std::vector<Event>{key(key_escape)});
  p.feed("\x1b[<0;1");
  EXPECT_TRUE(p.idle_flush().empty());
  EXPECT_TRUE(p.pending().empty());
}

TEST(TerminalOrbitApply, Keys) {
  const OrbitView view{10, 20, 450, 80, 24};
  const struct {
    const char* name;
    std::uint32_t code;
    double azimuth, elevation;
    Action action;
    double azimuth_after, elevation_after;
  } cases[] = {
      {"q quits", 'q', 0, 0, Action::quit, 0, 0},
      {"control-C quits", 3, 0, 0, Action::quit, 0, 0},
      {"escape quits", key_escape, 0, 0, Action::quit, 0, 0},
      {"k clamps", 'k', 10, 85, Action::changed, 10, 90},
      {"l wraps", 'l', 175, 0, Action::changed, -170, 0},
      {"h", 'h', -170, 0, Action::changed, 175, 0},
      {"down", key_down, 0, -80, Action::changed, 0, -90},
      {"preset 3", '3', 10, 10, Action::refit, 180, 0},
      {"preset 6", '6', 10, 10, Action::refit, -90, -90},
      {"f refits", 'f', 10, 10, Action::refit, 10, 10},
      {"s saves", 's', 10, 10, Action::save, 10, 10},
      {"capital F", 'F', 10, 10, Action::none, 10, 10},
      {"capital Q", 'Q', 10, 10, Action::none, 10, 10},
  };
  // Azimuth moves by 15 degrees and wraps: 175 + 15 = 190 becomes -170. Elevation stops at 90 and
  // -90.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Orbit o;
    o.azimuth = c.azimuth;
    o.elevation = c.elevation;
    EXPECT_EQ(o.apply(key(c.code), view), c.action);
    EXPECT_DOUBLE_EQ(o.azimuth, c.azimuth_after);
    EXPECT_DOUBLE_EQ(o.elevation, c.elevation_after);
  }
}

TEST(TerminalOrbitApply, ZoomEdgesAndWheel) {
  const OrbitView view{10, 20, 450, 80, 24};
  Orbit o;
  o.apply(key('+'), view);
  EXPECT_DOUBLE_EQ(o.zoom, 1.25);
  o.apply(key('-'), view);
  EXPECT_DOUBLE_EQ(o.zoom, 1.0);
  Event w;
  w.kind = Event::wheel;
  w.button = 1;
  EXPECT_EQ(o.apply(w, view), Action::changed);
  EXPECT_DOUBLE_EQ(o.zoom, 1.15);
  const bool edges = o.edges;
  o.apply(key('e'), view);
  EXPECT_NE(o.edges, edges);
}

TEST(TerminalOrbitApply, DragOrbitsAndPans) {
  const OrbitView view{10, 20, 400, 80, 24};
  Orbit o;
  o.azimuth = 0;
  o.elevation = 0;
  EXPECT_EQ(o.apply(mouse(Event::drag, 0, 0, 11, 5), view), Action::none);  // no press yet
  EXPECT_EQ(o.apply(mouse(Event::press, 0, 0, 10, 5), view), Action::none);
  EXPECT_EQ(o.apply(mouse(Event::drag, 0, 0, 11, 5), view), Action::changed);
  EXPECT_DOUBLE_EQ(o.azimuth, -3.375);             // 270 / 80 per column
  o.apply(mouse(Event::drag, 0, 4, 13, 7), view);  // shift: pan
  // Counted from the last event at column 11, row 5: 2 columns times 10 and 2 rows times 20, each
  // over the view's 400. A drag to the right and down raises pan_x and lowers pan_y.
  EXPECT_DOUBLE_EQ(o.pan_x, 2 * 10 / 400.0);
  EXPECT_DOUBLE_EQ(o.pan_y, -2 * 20 / 400.0);
  EXPECT_DOUBLE_EQ(o.azimuth, -3.375);
  Event release;
  release.kind = Event::release;
  o.apply(release, view);
  EXPECT_EQ(o.apply(mouse(Event::drag, 0, 0, 20, 5), view), Action::none);
}

}  // namespace
}  // namespace orvalinth_terminal
