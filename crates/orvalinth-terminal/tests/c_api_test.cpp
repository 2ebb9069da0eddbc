// The plug-in's C interface, called through its header and the shared library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "boundary.hpp"
#include "options.hpp"
#include "orvalinth_terminal.h"

namespace {

using namespace orvalinth_terminal;

// Copies the message into a string, so a later call into the library cannot change the text being
// compared.
std::string last() { return orvalinth_viewer_last_error(); }

// One triangle in the z = 0 plane; the polyline tests reuse its nine floats as three points.
const float tri[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
const uint32_t tri_idx[3] = {0, 1, 2};

// Runs `body` with standard output going to a pipe; returns what it wrote.
template <class Body>
std::string capture_stdout(Body body) {
  // Text still buffered by stdio has to go to the real output first, or it would show up in the
  // captured text.
  std::fflush(stdout);
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const int saved_out = ::dup(1), saved_in = ::dup(0);
  // With standard input on /dev/null and output on a pipe, the library finds no interactive
  // terminal, even when the tests are started from one.
  const int null_fd = ::open("/dev/null", O_RDONLY);
  ::dup2(fds[1], 1);
  ::dup2(null_fd, 0);
  std::string out;
  // The pipe must be drained while the body runs: a pipe holds a limited amount, and a picture
  // larger than that would block the writer for good.
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0) {
        break;
      } else {
        // The read end does not block, so a negative result here usually means that nothing has
        // arrived yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  body();
  ::dup2(saved_out, 1);
  ::dup2(saved_in, 0);
  ::close(saved_out);
  ::close(saved_in);
  ::close(null_fd);
  ::close(fds[1]);
  // The reader ends when read() returns 0, which needs both write ends closed. Descriptor 1 is
  // therefore restored and fds[1] closed before this join; otherwise it would wait for ever.
  reader.join();
  ::close(fds[0]);
  return out;
}

TEST(TerminalCApi, VersionAndName) {
  EXPECT_EQ(orvalinth_viewer_abi_version(), 0x10000u);
  EXPECT_STREQ(orvalinth_viewer_name(), "orvalinth-terminal 0.8.0");
}

TEST(TerminalCApi, AddMeshChecks) {
  OrvalinthViewerScene* s = orvalinth_viewer_scene_new("t");
  ASSERT_NE(s, nullptr);
  const uint32_t bad[3] = {0, 1, 5};
  const uint32_t four[4] = {0, 1, 2, 0};
  // The rows also fix the order of the checks: scene, whole triangles, null indices, index range,
  // then positions. The row "index before positions" breaks the last two rules at once and expects
  // the index message. The count of 9 in the last row is three vertices of three floats.
  const struct {
    const char* name;
    OrvalinthViewerScene* scene;
    const float* positions;
    uint32_t vertex_count;
    const uint32_t* indices;
    uint32_t index_count;
    const char* error;
  } cases[] = {
      {"null scene", nullptr, tri, 3, tri_idx, 3, "add_mesh: scene is null"},
      {"not whole triangles", s, tri, 3, four, 4,
       "add_mesh: index_count 4 is not a whole number of triangles (three indices each)"},
      {"one index", s, tri, 3, tri_idx, 1,
       "add_mesh: index_count 1 is not a whole number of triangles (three indices each)"},
      {"null indices", s, tri, 3, nullptr, 6, "add_mesh: indices is null but its count is 6"},
      {"no vertices", s, nullptr, 0, tri_idx, 3, "add_mesh: index 0 is past the 0 vertices"},
      {"index past", s, tri, 3, bad, 3, "add_mesh: index 5 is past the 3 vertices"},
      {"index before positions", s, nullptr, 3, bad, 3, "add_mesh: index 5 is past the 3 vertices"},
      {"null positions", s, nullptr, 3, tri_idx, 3, "add_mesh: positions is null but its count is 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(orvalinth_viewer_scene_add_mesh(c.scene, c.positions, nullptr, c.vertex_count, c.indices,
                                                 c.index_count, nullptr, nullptr));
    EXPECT_EQ(last(), c.error);
  }
  // The message stays until the next guarded call; free leaves it alone.
  orvalinth_viewer_scene_free(nullptr);
  EXPECT_EQ(last(), "add_mesh: positions is null but its count is 9");
  // Vertices without indices are accepted, and the success clears the previous message.
  EXPECT_TRUE(orvalinth_viewer_scene_add_mesh(s, tri, nullptr, 2, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(last(), "");
  // Null arrays are allowed as long as their counts are zero.
  EXPECT_TRUE(orvalinth_viewer_scene_add_mesh(s, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr));
  orvalinth_viewer_scene_free(s);
}

TEST(TerminalCApi, AddPolylinesChecks) {
  OrvalinthViewerScene* s = orvalinth_viewer_scene_new(nullptr);
  // Both counts together ask for 5 points, one more than the 4 passed below. The calls with one
  // count use just the 2, and having 3 points for it is no error.
  const uint32_t counts[2] = {2, 3};
  EXPECT_FALSE(orvalinth_viewer_scene_add_polylines(nullptr, tri, 3, counts, 1, nullptr, nullptr));
  EXPECT_EQ(last(), "add_polylines: scene is null");
  EXPECT_FALSE(orvalinth_viewer_scene_add_polylines(s, tri, 3, nullptr, 2, nullptr, nullptr));
  EXPECT_EQ(last(), "add_polylines: counts is null but its count is 2");
  EXPECT_FALSE(orvalinth_viewer_scene_add_polylines(s, tri, 4, counts, 2, nullptr, nullptr));
  EXPECT_EQ(last(), "add_polylines: the counts add up to 5 points, only 4 given");
  EXPECT_FALSE(orvalinth_viewer_scene_add_polylines(s, nullptr, 3, counts, 1, nullptr, nullptr));
  EXPECT_EQ(last(), "add_polylines: points is null but its count is 9");
  EXPECT_TRUE(orvalinth_viewer_scene_add_polylines(s, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(last(), "");
  // Twice 4294967295 is 8589934590. A 32-bit sum would wrap to 4294967294, which is also refused,
  // so it is the number in the message that tells the two apart.
  const uint32_t huge[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};  // the sum is added in 64 bits
  EXPECT_FALSE(orvalinth_viewer_scene_add_polylines(s, tri, 3, huge, 2, nullptr, nullptr));
  EXPECT_EQ(last(), "add_polylines: the counts add up to 8589934590 points, only 3 given");
  orvalinth_viewer_scene_free(s);
}

TEST(TerminalCApi, ShowAndViewRefuseNullScenes) {
  const std::string out = capture_stdout([] {
    EXPECT_FALSE(orvalinth_viewer_show(nullptr, nullptr));
    EXPECT_EQ(last(), "show: scene is null");
    OrvalinthViewerOptions o{};
    o.size = 56;
    EXPECT_FALSE(orvalinth_viewer_view(nullptr, nullptr, &o));
    EXPECT_EQ(last(), "view: scene is null");
    // The output record keeps its size when the call is refused.
    EXPECT_EQ(o.size, 56u);
  });
  EXPECT_EQ(out, "");
}

TEST(TerminalCApi, ShowAndViewRefuseAnUnknownProtocol) {
  OrvalinthViewerScene* s = orvalinth_viewer_scene_new(nullptr);
  ASSERT_TRUE(orvalinth_viewer_scene_add_mesh(s, tri, nullptr, 3, tri_idx, 3, nullptr, nullptr));
  // The message quotes the first 64 characters and marks the cut with an ellipsis after the
  // closing quote, so a huge name does not make a huge message.
  const std::string long_name(100000, 'p');
  const struct {
    const char* name;
    std::string protocol;
    std::string error;
  } cases[] = {
      {"a misspelt name", "sixels",
       ": unknown protocol \"sixels\"; give sixel, kitty or blocks, or NULL for automatic choice"},
      {"a control character", "kitty\x1b[2J",
       ": unknown protocol \"kitty\\u{1b}[2J\"; give sixel, kitty or blocks, or NULL for automatic choice"},
      {"a long name", long_name,
       ": unknown protocol \"" + std::string(64, 'p') +
           "\"\u2026; give sixel, kitty or blocks, or NULL for automatic choice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrvalinthViewerOptions o{};
    o.size = 56;
    o.protocol = c.protocol.c_str();
    OrvalinthViewerOptions out{};
    out.size = 56;
    // Show and view must refuse with the same text after their own prefix. The control character
    // case expects an escaped form, so printing the message cannot clear a screen.
    const std::string written = capture_stdout([&] {
      EXPECT_FALSE(orvalinth_viewer_show(s, &o));
      EXPECT_EQ(last(), "show" + c.error);
      EXPECT_FALSE(orvalinth_viewer_view(s, &o, &out));
      EXPECT_EQ(last(), "view" + c.error);
    });
    EXPECT_EQ(written, "");  // refused before the terminal is touched
    // A refused view does not fill in the output record's protocol.
    EXPECT_EQ(out.protocol, nullptr);
  }
  orvalinth_viewer_scene_free(s);
}

TEST(TerminalCApi, ShowWithoutATerminal) {
  // The control character in the title must be gone from the caption, which reads "P A".
  OrvalinthViewerScene* s = orvalinth_viewer_scene_new("P\x01 A");
  // Colour components outside 0 to 1 are accepted here; the test of colour_of() below shows how
  // they are clamped.
  const float colour[3] = {1.2f, -0.3f, 0.5f};
  ASSERT_TRUE(orvalinth_viewer_scene_add_mesh(s, tri, nullptr, 3, tri_idx, 3, nullptr, colour));
  const std::string out = capture_stdout([&] { EXPECT_TRUE(orvalinth_viewer_show(s, nullptr)); });
  // Sixel (no terminal), transparent background, then the caption.
  EXPECT_EQ(out.rfind("\x1bP0;1;0q\"1;1;800;", 0), 0u);
  EXPECT_NE(out.find("\x1b\\\r\n\x1b[2mP A \xC2\xB7 1 triangles \xC2\xB7 az -50 el 28"), std::string::npos);
  EXPECT_EQ(last(), "");
  orvalinth_viewer_scene_free(s);
}

TEST(TerminalCApi, ViewWithoutATerminalWritesBack) {
  OrvalinthViewerScene* s = orvalinth_viewer_scene_new(nullptr);
  ASSERT_TRUE(orvalinth_viewer_scene_add_mesh(s, tri, nullptr, 3, tri_idx, 3, nullptr, nullptr));
  OrvalinthViewerOptions in{};
  in.size = 56;
  in.azimuth = 12;
  // NaN stands for a value not given, so the default of 28 is expected back.
  in.elevation = NAN;
  in.zoom = 2;
  in.width = 40;
  in.height = 30;
  in.protocol = "blocks";
  OrvalinthViewerOptions out;
  // A fill pattern instead of zeros makes a field that was not written recognisable.
  std::memset(&out, 0xAB, sizeof out);
  // This size covers azimuth and elevation but ends before width, so the first two must be written
  // and width must keep its pattern.
  out.size = 24;
  const std::string text = capture_stdout([&] { EXPECT_TRUE(orvalinth_viewer_view(s, &in, &out)); });
  EXPECT_NE(text.find("blocks"), std::string::npos);
  EXPECT_EQ(out.size, 24u);
  EXPECT_EQ(out.azimuth, 12);
  EXPECT_EQ(out.elevation, 28);
  EXPECT_EQ(out.width, 0xABABABABu);  // past the caller's size: untouched

  OrvalinthViewerOptions tiny;
  std::memset(&tiny, 0xCD, sizeof tiny);
  // Smaller than the size field itself: the call still succeeds, but neither the size nor y_up may
  // change.
  tiny.size = 2;
  capture_stdout([&] { EXPECT_TRUE(orvalinth_viewer_view(s, &in, &tiny)); });
  EXPECT_EQ(tiny.size, 2u);
  EXPECT_EQ(tiny.y_up, static_cast<int32_t>(0xCDCDCDCD));

  // The options record itself may receive the result.
  capture_stdout([&] { EXPECT_TRUE(orvalinth_viewer_view(s, &in, &in)); });
  // Without a terminal the zoom comes back as it went in, and the protocol pointer has to survive
  // the record being both input and output.
  EXPECT_EQ(in.zoom, 2);
  EXPECT_STREQ(in.protocol, "blocks");
  orvalinth_viewer_scene_free(s);
}

TEST(TerminalCApi, LastErrorIsPerThread) {
  EXPECT_FALSE(orvalinth_viewer_scene_add_mesh(nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr));
  std::string other;
  // A new thread starts with an empty message, and reading it there must not disturb the one
  // stored for this thread.
  std::thread([&] { other = last(); }).join();
  EXPECT_EQ(other, "");
  EXPECT_EQ(last(), "add_mesh: scene is null");
}

TEST(TerminalOptions, RecordDecoding) {
  OrvalinthViewerOptions r{};
  // Eight bytes reach as far as y_up; the fields after it take their defaults whatever the memory
  // holds.
  r.size = 8;
  r.y_up = 1;
  r.width = 77;  // beyond the size: ignored
  const Options a = decode(read_record(&r));
  EXPECT_TRUE(a.y_up);
  EXPECT_FALSE(a.width);
  EXPECT_FALSE(a.azimuth);
  EXPECT_EQ(a.zoom, 1.0);
  EXPECT_TRUE(a.edges);

  // Zero, negative, NaN and infinite zooms fall back to 1.
  for (const double z : {0.0, -2.0, std::nan(""), HUGE_VAL}) {
    OrvalinthViewerOptions o = default_record();
    o.zoom = z;
    EXPECT_EQ(decode(o).zoom, 1.0) << z;
  }
  OrvalinthViewerOptions o = default_record();
  // The smallest positive double is still finite and above zero, so it is kept and not treated as
  // missing.
  o.zoom = 5e-324;
  // Widths are capped at 8192, while a height of 0 counts as not given.
  o.width = 10000;
  o.height = 0;
  // A value of 2 leaves both flags unset, while 3 sets no_edges further down, so a plain test for
  // non-zero would fail here.
  o.no_edges = 2;
  o.y_up = 2;
  const Options b = decode(o);
  EXPECT_EQ(b.zoom, 5e-324);
  EXPECT_EQ(b.width, 8192u);
  EXPECT_FALSE(b.height);
  EXPECT_TRUE(b.edges);
  EXPECT_FALSE(b.y_up);
  o.no_edges = 3;
  EXPECT_FALSE(decode(o).edges);

  const struct {
    const char* text;
    std::optional<Protocol> want;
  } protocols[] = {{" KITTY\n", Protocol::kitty},
                   {"sixel", Protocol::sixel},
                   {"", std::nullopt},
                   {"pixels", std::nullopt}};
  // Decoding turns an unknown name into the automatic choice without an error; the refusal tested
  // above is a separate check in show and view.
  for (const auto& p : protocols) {
    o.protocol = p.text;
    EXPECT_EQ(decode(o).protocol, p.want) << p.text;
  }
  OrvalinthViewerOptions zero_size = default_record();
  // With a size of 0 even y_up lies outside the record and is ignored.
  zero_size.size = 0;
  zero_size.y_up = 1;
  EXPECT_FALSE(decode(read_record(&zero_size)).y_up);
}

TEST(TerminalOptions, ColourAndTitle) {
  const float c[3] = {1.2f, -0.3f, 0.5f};
  // Components are clamped to 0..1, scaled by 255 and rounded: 0.5 gives 127.5 and so 128. In the
  // next case NaN becomes 0, and 0.001 gives 0.255, which rounds to 0.
  EXPECT_EQ(colour_of(c), (Rgb{255, 0, 128}));
  const float n[3] = {NAN, 0.001f, 1.0f};
  EXPECT_EQ(colour_of(n), (Rgb{0, 0, 255}));
  EXPECT_EQ(colour_of(nullptr), std::nullopt);
  EXPECT_EQ(clean_title("Part\x01 A"), "Part A");
  // The literals are split because a hexadecimal escape would swallow the b or c after it as
  // further digits. The invalid byte FF becomes the replacement character U+FFFD, while C2 85 is
  // the control character U+0085 and is removed.
  EXPECT_EQ(clean_title("a\xFF"
                        "b\xC2\x85"
                        "c"),
            "a\xEF\xBF\xBD"
            "bc");
  EXPECT_EQ(clean_title(nullptr), "");
}

TEST(TerminalBoundary, FaultsBecomeThePanicMessage) {
  // guarded() returns its first argument when the body throws and stores the exception's text. A
  // thrown string supplies its own text, but an int has none and is reported as an unknown panic.
  EXPECT_FALSE(guarded(false, []() -> bool { throw InternalFault("binning thread"); }));
  EXPECT_EQ(last_error(), "orvalinth-terminal panicked: binning thread");
  EXPECT_EQ(guarded<int*>(nullptr, []() -> int* { throw 42; }), nullptr);
  EXPECT_EQ(last_error(), "orvalinth-terminal panicked: unknown panic");
  EXPECT_FALSE(guarded(false, []() -> bool { throw std::string("text"); }));
  EXPECT_EQ(last_error(), "orvalinth-terminal panicked: text");
  // Success returns the body's own result and clears the message left by the call before.
  EXPECT_TRUE(guarded(false, [] { return true; }));
  EXPECT_EQ(last_error(), "");
  // An embedded NUL is replaced by a space, since it would cut the message short for a reader of C
  // strings.
  set_error(std::string("a\0b", 3));
  EXPECT_EQ(last_error(), "a b");
}

}  // namespace
