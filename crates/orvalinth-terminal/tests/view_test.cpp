// The single-frame show and the interactive view, driven through a scripted terminal.
#include "view.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "encode.hpp"
#include "fake_terminal.hpp"

namespace orvalinth_terminal {
namespace {

// Checks the picture sizes, the caption and status text, the single-frame show and the interactive
// loop. The loop tests queue strings as terminal input, run the view to its end, then compare the
// recorded writes, the returned angles and zoom, and the raw mode flag. These two constants are
// the exact sequences written on entering and leaving the interactive screen; leaving undoes the
// modes in reverse order.
const std::string enter = "\x1b[?1049h\x1b[?25l\x1b[2J\x1b[?1002h\x1b[?1006h";
const std::string leave = "\x1b[?1006l\x1b[?1002l\x1b[?25h\x1b[?1049l";

// Bits 0, 1 and 2 of the vertex number are x, y and z, so vertex 5 is (1, 0, 1). The 36 indices
// make the 12 triangles that the caption checks expect.
void cube(Scene& s) {
  std::vector<float> pos;
  for (int i = 0; i < 8; ++i) pos.insert(pos.end(), {float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
  const std::vector<std::uint32_t> idx = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                          2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  s.add_mesh(pos, nullptr, 0, idx, nullptr, Rgb{200, 100, 50});
}

Probe probe_of(Protocol p) {
  Probe pr;
  pr.protocol = p;
  return pr;
}

// The expected heights leave three rows free on ordinary terminals: 24 rows give 21, which is 42
// half blocks or 420 pixels at 20 per row, and 30 rows give 540. The very short terminals check
// the lower limits instead.
TEST(TerminalViewSizes, ShowPicture) {
  const struct {
    const char* name;
    TermSize size;
    Protocol protocol;
    std::optional<std::uint32_t> width, height;
    std::uint32_t w, h;
  } cases[] = {
      {"redirected output", {std::nullopt, 100, 30}, Protocol::sixel, {}, {}, 800, 540},
      {"blocks 80 x 24", {std::nullopt, 80, 24}, Protocol::blocks, {}, {}, 79, 42},
      {"blocks width capped", {std::nullopt, 80, 24}, Protocol::blocks, 200, {}, 80, 42},
      {"blocks narrow terminal", {std::nullopt, 10, 2}, Protocol::blocks, {}, {}, 10, 4},
      {"sixel wide request stands", {std::nullopt, 80, 24}, Protocol::sixel, 2000, {}, 2000, 420},
      {"kitty short terminal", {std::nullopt, 80, 3}, Protocol::kitty, {}, {}, 800, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    o.width = c.width;
    o.height = c.height;
    EXPECT_EQ(show_size(c.size, probe_of(c.protocol), o), std::make_pair(c.w, c.h));
  }
}

TEST(TerminalViewSizes, InteractivePicture) {
  Probe sixel = probe_of(Protocol::sixel);
  // Sixel heights come out as whole bands of six pixel rows: 450 is 75 bands, and a single row
  // gives two bands, 12.
  EXPECT_EQ(view_size({std::nullopt, 80, 24}, sixel), std::make_pair(800u, 450u));
  EXPECT_EQ(view_size({std::nullopt, 200, 24}, sixel), std::make_pair(1400u, 450u));
  EXPECT_EQ(view_size({std::nullopt, 80, 1}, sixel), std::make_pair(800u, 12u));
  // One row is kept for the status line, so 24 rows leave 23 cells of two pixels each, 46. An
  // empty terminal still gets one cell, 1 x 2.
  EXPECT_EQ(view_size({std::nullopt, 80, 24}, probe_of(Protocol::blocks)), std::make_pair(80u, 46u));
  EXPECT_EQ(view_size({std::nullopt, 0, 0}, probe_of(Protocol::blocks)), std::make_pair(1u, 2u));
}

TEST(TerminalViewText, Caption) {
  // Pins the rounding: an azimuth of -0.4 prints as 0 without a minus sign, an elevation of 2.5
  // goes up to 3, but 12.5 ms goes to 12. An empty name becomes "model".
  EXPECT_EQ(caption("", 1234567, -0.4, 2.5, 2048, Protocol::sixel, 12.5),
            "\x1b[2mmodel \xC2\xB7 1,234,567 triangles \xC2\xB7 az 0 el 3 \xC2\xB7 2 KB sixel \xC2\xB7 12 "
            "ms\x1b[0m");
  EXPECT_EQ(
      caption("part", 999, -50, 28, 100, Protocol::blocks, 0.2),
      "\x1b[2mpart \xC2\xB7 999 triangles \xC2\xB7 az -50 el 28 \xC2\xB7 0 KB blocks \xC2\xB7 0 ms\x1b[0m");
}

TEST(TerminalViewText, StatusLine) {
  const std::string start = "\x1b[1;1H\x1b[2K\x1b[7m", end = "\x1b[0m";
  // The text field is one column narrower than the terminal: width 1 leaves nothing and width 4
  // leaves the three characters " az".
  EXPECT_EQ(status_line(-0.2, 28, 1, 0, 0, 0, 1), start + end);
  EXPECT_EQ(status_line(-0.2, 28, 1, 0, 0, 0, 4), start + " az" + end);
  // Unlike the caption, the status line keeps the sign of -0.2 as -0. The double nearest to 1.005
  // lies slightly below it, hence zoom 1.00.
  const std::string full = status_line(-0.2, 28, 1.005, 3072, 4.6, 1.2, 400);
  EXPECT_NE(full.find(" az -0\xC2\xB0 el 28\xC2\xB0 zoom 1.00 \xE2\x94\x82 3 KB, render 5 ms, write 1 ms "
                      "\xE2\x94\x82 drag orbit"),
            std::string::npos);
  // The reset sequence is four bytes, so the last six are two padding spaces and the reset.
  EXPECT_EQ(full.substr(full.size() - 6), "  " + end);  // padded with spaces
  EXPECT_THROW(status_line(0, 0, 1, 0, 0, 0, 70000), InternalFault);
}

TEST(TerminalViewShow, OneWriteWithCaption) {
  Scene s;
  cube(s);
  FakeTerminal t;
  Options o;
  // Picture and caption must arrive in a single write. The checks below pin the colour reset and
  // line break between them and the line break at the end.
  ASSERT_EQ(show_with(s, o, t, probe_of(Protocol::blocks), -50, 28), std::nullopt);
  ASSERT_EQ(t.writes.size(), 1u);
  const std::string& out = t.writes[0];
  EXPECT_EQ(out.rfind("\x1b[38;2;", 0), 0u);
  EXPECT_NE(out.find("\x1b[0m\r\n\x1b[2mmodel \xC2\xB7 12 triangles \xC2\xB7 az -50 el 28"),
            std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
  t.fail_writes = true;
  // A failed write comes back as a message, not as an exception.
  EXPECT_EQ(show_with(s, o, t, probe_of(Protocol::sixel), -50, 28),
            std::string("writing to the terminal failed"));
}

TEST(TerminalViewShow, SixelIsTransparentAndKittyPlain) {
  Scene s;
  cube(s);
  FakeTerminal t;
  Options o;
  o.width = 64;
  o.height = 48;
  show_with(s, o, t, probe_of(Protocol::sixel), -50, 28);
  EXPECT_EQ(t.output.find("#0;2;"), std::string::npos);  // the background is never painted
  t.output.clear();
  show_with(s, o, t, probe_of(Protocol::kitty), -50, 28);
  EXPECT_EQ(t.output.rfind("\x1b_Ga=T,f=24,s=64,v=", 0), 0u);
  EXPECT_EQ(t.output.find("i=1"), std::string::npos);
}

// Without an interactive terminal the view draws normally and returns the requested azimuth and
// zoom, with the default elevation of 28. Neither the alternate screen nor raw mode is touched.
TEST(TerminalViewLoop, NotInteractiveShowsOnce) {
  Scene s;
  cube(s);
  FakeTerminal t;
  t.is_interactive = false;
  Options o;
  o.zoom = 3;
  o.azimuth = 10;
  const ViewOutcome r = view(s, o, t);
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.azimuth, 10);
  EXPECT_EQ(r.elevation, 28);
  EXPECT_EQ(r.zoom, 3);
  EXPECT_EQ(t.output.find(enter), std::string::npos);
  EXPECT_EQ(t.raw_calls, 0);
}

TEST(TerminalViewLoop, QuitAtOnce) {
  Scene s;
  cube(s);
  FakeTerminal t;
  t.input = {"q"};
  const ViewOutcome r = view(s, Options{}, t);
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.azimuth, -50);
  EXPECT_EQ(r.elevation, 28);
  EXPECT_DOUBLE_EQ(r.zoom, 1);
  // The indexed checks below need these writes. One write comes before the enter sequence, then
  // the picture and the status line follow as writes of their own.
  ASSERT_GE(t.writes.size(), 6u);
  EXPECT_EQ(t.writes[1], enter);
  EXPECT_EQ(t.writes[2].rfind("\x1b[2;1H\x1bP0;1;0q", 0), 0u);  // sixel, background painted
  EXPECT_NE(t.writes[2].find("#0;2;12;12;12"), std::string::npos);
  EXPECT_EQ(t.writes[3].rfind("\x1b[1;1H\x1b[2K\x1b[7m az -50\xC2\xB0 el 28\xC2\xB0", 0), 0u);
  // The caption is searched for after the leave sequence, because text written on the alternate
  // screen would vanish with it.
  const std::size_t leave_at = t.output.find(leave);
  ASSERT_NE(leave_at, std::string::npos);
  EXPECT_NE(t.output.find("\x1b[2mmodel \xC2\xB7 12 triangles", leave_at), std::string::npos);
  EXPECT_FALSE(t.raw_on);
}

TEST(TerminalViewLoop, KeysZoomAndRefit) {
  Scene s;
  cube(s);
  Options o;
  o.zoom = 2;
  o.protocol = Protocol::blocks;
  {
    FakeTerminal t;
    // An empty string stands for a read that brought no input; it must not change the zoom.
    t.input = {"", "q"};
    EXPECT_DOUBLE_EQ(view(s, o, t).zoom, 2);
  }
  {
    FakeTerminal t;
    // Three keys arrive in one read and all count: l adds 15 to the azimuth (-50 to -35) and k
    // adds 15 to the elevation (28 to 43). The f then sets the zoom to 1, not back to the
    // requested 2, and leaves the angles alone.
    t.input = {"lk+", "f", "q"};
    const ViewOutcome r = view(s, o, t);
    EXPECT_DOUBLE_EQ(r.zoom, 1);
    EXPECT_DOUBLE_EQ(r.azimuth, -35);
    EXPECT_DOUBLE_EQ(r.elevation, 43);
  }
  {
    FakeTerminal t;
    t.input = {"3", "\x1b", "", "x"};  // preset, then a lone Escape that quits after the time-out
    const ViewOutcome r = view(s, o, t);
    EXPECT_DOUBLE_EQ(r.azimuth, 180);
    EXPECT_DOUBLE_EQ(r.elevation, 0);
    // The unread "x" shows that the loop stopped without reading further.
    EXPECT_EQ(t.input, std::deque<std::string>{"x"});
  }
  {
    FakeTerminal t;
    t.input = {
        "\x1b"
        "l"};  // Escape followed by a letter quits at once; the letter is not applied
    EXPECT_DOUBLE_EQ(view(s, o, t).azimuth, -50);
  }
}

// True when every sixel of the picture has its rows in equal pairs (0-1, 2-3, 4-5), as in a frame
// drawn at half resolution and enlarged.
bool rows_in_pairs(const std::string& picture) {
  const std::size_t start = picture.find('q') + 1;
  // The last two bytes are the string terminator; its backslash would otherwise pass for a sixel
  // character.
  for (std::size_t i = start; i + 2 < picture.size(); ++i) {
    const auto c = static_cast<unsigned char>(picture[i]);
    // Sixel data characters start at 63. Colour numbers, repeat counts and line controls lie below
    // that and are skipped.
    if (c < 63 || c > 126) continue;
    const unsigned m = c - 63u;
    // The xor sets bit k where rows k and k+1 differ, and 0x15 keeps bits 0, 2 and 4, the three
    // pairs. With m = 3 the xor is 2 and the mask gives 0, a match; with m = 1 it gives 1, a
    // mismatch.
    if (((m ^ (m >> 1)) & 0x15u) != 0) return false;
  }
  return true;
}

TEST(TerminalViewLoop, DragDrawsPreviewsThenOneFullPicture) {
  Scene s;
  cube(s);
  FakeTerminal t;
  t.sleep_on_empty = true;
  // A button press at column 10 and a drag to column 12, with no release. The full picture must
  // therefore come from the quiet reads that follow.
  t.input = {"\x1b[<0;10;5M\x1b[<32;12;5M", "", "", "", "", "", "", "", "", "q"};
  Options o;
  o.protocol = Protocol::sixel;
  EXPECT_EQ(view(s, o, t).error, std::nullopt);
  std::vector<bool> previews;
  for (const std::string& w : t.writes) {
    if (w.rfind("\x1b[2;1H\x1bP", 0) == 0) previews.push_back(rows_in_pairs(w));
  }
  // The first picture at full resolution, one preview for the drag, then exactly one full redraw
  // despite several idle reads.
  EXPECT_EQ(previews, (std::vector<bool>{false, true, false}));
}

TEST(TerminalViewLoop, ResizeClearsAndRedraws) {
  struct Resizing : FakeTerminal {
    int reads = 0;
    std::string read(std::chrono::milliseconds timeout) override {
      // The size changes on the second read, once the loop is already running at the old size.
      if (++reads == 2) term_size = TermSize{std::nullopt, 60, 20};
      return FakeTerminal::read(timeout);
    }
  } t;
  t.input = {"", "", "q"};
  Scene s;
  cube(s);
  Options o;
  o.protocol = Protocol::blocks;
  EXPECT_EQ(view(s, o, t).error, std::nullopt);
  // Matches a write that is only the clear; the enter sequence also contains it, but inside a
  // longer string.
  const auto clear = std::find(t.writes.begin(), t.writes.end(), std::string("\x1b[2J"));
  ASSERT_NE(clear, t.writes.end());
  // The picture after the clear is 60 columns wide: one colour run per cell at most.
  ASSERT_NE(clear + 1, t.writes.end());
  const std::string& picture = *(clear + 1);
  const std::string first_row = picture.substr(0, picture.find("\r\n"));
  std::size_t cells = 0;
  // The upper half block is three bytes in UTF-8, hence the step of 3. One is drawn per column.
  for (std::size_t at = first_row.find("\xE2\x96\x80"); at != std::string::npos;
       at = first_row.find("\xE2\x96\x80", at + 3))
    ++cells;
  EXPECT_EQ(cells, 60u);
}

TEST(TerminalViewLoop, FailuresRestoreTheTerminal) {
  Scene s;
  cube(s);
  Options o;
  o.protocol = Protocol::blocks;
  {
    FakeTerminal t;
    // When raw mode is refused, the view reports the error before it has switched screens.
    t.refuse_raw = true;
    EXPECT_EQ(view(s, o, t).error, std::string("tcgetattr failed: stdin is not a terminal"));
    EXPECT_EQ(t.output.find(enter), std::string::npos);
  }
  {
    // A fault inside the loop (a status field wider than 65,535 columns) still leaves the
    // alternate screen and raw mode.
    FakeTerminal t;
    t.term_size = TermSize{std::nullopt, 70000, 3};
    EXPECT_THROW(view(s, o, t), InternalFault);
    // The output must end with the leave sequence, so nothing is written after it when the
    // exception passes through.
    EXPECT_EQ(t.output.substr(t.output.size() - leave.size()), leave);
    EXPECT_FALSE(t.raw_on);
  }
}

TEST(TerminalViewLoop, ScreenshotSavedOrReported) {
  Scene s;
  cube(s);
  Options o;
  o.protocol = Protocol::blocks;
  const auto old_dir = std::filesystem::current_path();
  // The screenshot goes to the working directory, so the test moves to a folder of its own; the
  // process number keeps parallel runs apart.
  const auto dir = std::filesystem::temp_directory_path() / ("orvalinth-view-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  {
    FakeTerminal t;
    t.input = {"s", "q"};
    EXPECT_EQ(view(s, o, t).error, std::nullopt);
    std::ifstream f("orvalinth-view.png", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), {});
    // Byte 0 of a PNG signature is not text; the letters follow at 1 to 3.
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
  }
  std::filesystem::remove_all(dir);  // the view now runs in a directory that is gone
  {
    FakeTerminal t;
    t.input = {"s", "q"};
    const ViewOutcome r = view(s, o, t);
    EXPECT_EQ(r.error, std::string("save: No such file or directory"));
    EXPECT_EQ(t.output.substr(t.output.size() - leave.size()), leave);
    EXPECT_FALSE(t.raw_on);
  }
  // The working directory belongs to the whole process, so later tests need it restored.
  std::filesystem::current_path(old_dir);
}

}  // namespace
}  // namespace orvalinth_terminal
