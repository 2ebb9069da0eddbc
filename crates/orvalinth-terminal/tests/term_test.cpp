// Terminal access, probing and protocol choice.
#include "term.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "fake_terminal.hpp"
#include "view.hpp"

namespace orvalinth_terminal {
namespace {

// Checks how the graphics protocol, cell size and background colour are worked out from terminal
// replies, and how the Posix class behaves on real descriptors. The parsing tests pass reply
// strings straight to the helpers and to parse_probe, which needs no terminal. The probe tests run
// the whole exchange against a FakeTerminal, and the last tests swap standard input or output for
// /dev/null or a pipe and put them back afterwards.
TEST(TerminalProtocol, Parse) {
  // Case and surrounding white space are ignored, including the em space U+2003 in the third case.
  // That literal is split because the B of Blocks would otherwise be read as another hex digit of
  // the escape.
  const struct {
    const char* text;
    std::optional<Protocol> want;
  } cases[] = {{"sixel", Protocol::sixel},
               {" KITTY\n", Protocol::kitty},
               {"\xE2\x80\x83"
                "Blocks ",
                Protocol::blocks},
               {"", std::nullopt},
               {"kitty2", std::nullopt},
               {"k\xC3\xADtty", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_protocol(c.text), c.want);
  }
}

TEST(TerminalProtocol, ForcedByOptionsThenEnvironment) {
  ::setenv("ORVALINTH_TERMINAL_GRAPHICS", "  Blocks ", 1);
  EXPECT_EQ(forced_protocol(std::nullopt), Protocol::blocks);
  // An explicit option wins even while the variable names another protocol.
  EXPECT_EQ(forced_protocol(Protocol::kitty), Protocol::kitty);
  ::setenv("ORVALINTH_TERMINAL_GRAPHICS", "pixels", 1);
  EXPECT_EQ(forced_protocol(std::nullopt), std::nullopt);
  ::setenv("ORVALINTH_TERMINAL_GRAPHICS", "sixel\xFF", 1);
  // The byte 0xFF is not valid UTF-8; such a value counts as unset, like an unknown name.
  EXPECT_EQ(forced_protocol(std::nullopt), std::nullopt);
  ::unsetenv("ORVALINTH_TERMINAL_GRAPHICS");
  EXPECT_EQ(forced_protocol(std::nullopt), std::nullopt);
}

TEST(TerminalHelpers, FindNumbersHex) {
  EXPECT_EQ(find("ab[1;2tcd[3t", "[", "t"), "1;2");
  EXPECT_EQ(find("abc", "x", "t"), std::nullopt);
  // A start marker without its end marker gives no match, so a reply cut short is not half read.
  EXPECT_EQ(find("x[1;2", "[", "t"), std::nullopt);
  // Empty, malformed and over-large fields are dropped one by one: 4a does not become 4, and
  // 99999999999 does not fit in 32 bits.
  EXPECT_EQ(numbers("62;+4;;22;4a;99999999999;7"), (std::vector<std::uint32_t>{62, 4, 22, 7}));
  EXPECT_EQ(numbers(""), std::vector<std::uint32_t>{});
  EXPECT_EQ(hex_component("ffff"), 255);
  // Components are scaled by their digit count, so 8 out of 15 becomes 136 out of 255, and 1e1e
  // (7710 out of 65535) becomes 30.
  EXPECT_EQ(hex_component("8"), 0x88);
  EXPECT_EQ(hex_component("1e1e"), 30);
  EXPECT_EQ(hex_component("zz"), std::nullopt);
}

TEST(TerminalParseProbe, ProtocolChoice) {
  const TermSize size{std::nullopt, 80, 24};
  const struct {
    const char* name;
    std::string reply;
    Protocol want;
  } cases[] = {
      {"kitty and sixel", "\x1b_Gi=31;OK\x1b\\\x1b[?62;4;22c", Protocol::kitty},
      {"sixel", "\x1b[?62;4;22c", Protocol::sixel},
      {"no sixel", "\x1b[?62;22c", Protocol::blocks},
      {"4a is not 4", "\x1b[?62;4a;22c", Protocol::blocks},
      {"silent", "", Protocol::blocks},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_probe(c.reply, size, std::nullopt).protocol, c.want);
  }
  EXPECT_EQ(parse_probe("", size, Protocol::kitty).protocol, Protocol::kitty);
}

TEST(TerminalParseProbe, CellSizeSources) {
  // Both replies give height before width, while the pixel pair in TermSize gives width first.
  const std::string replies = "\x1b[6;18;9t\x1b[4;900;1600t";
  const struct {
    const char* name;
    TermSize size;
    std::string reply;
    std::uint32_t w, h;
  } cases[] = {
      {"window pixels", {std::array<std::uint32_t, 2>{1600, 900}, 160, 45}, replies, 10, 20},
      {"fewer pixels than columns", {std::array<std::uint32_t, 2>{100, 900}, 160, 45}, replies, 9, 18},
      {"cell reply over 512", {std::nullopt, 160, 45}, "\x1b[6;513;9t\x1b[4;900;1600t", 10, 20},
      {"cell reply with three numbers", {std::nullopt, 80, 45}, "\x1b[6;1;18;9t\x1b[4;900;1600t", 20, 20},
      {"nothing", {std::nullopt, 80, 24}, "", 10, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Probe p = parse_probe(c.reply, c.size, std::nullopt);
    EXPECT_EQ(p.cell_width, c.w);
    EXPECT_EQ(p.cell_height, c.h);
  }
}

TEST(TerminalParseProbe, Background) {
  const TermSize size;
  const struct {
    std::string reply;
    std::optional<Rgb> want;
  } cases[] = {
      {"\x1b]11;rgb:1e1e/1e1e/1e1e\x1b\\", Rgb{30, 30, 30}},
      {"\x1b]11;rgb:ffff/8080/0000\x1b\\", Rgb{255, 128, 0}},
      {"\x1b]11;rgb:f/8/0\x1b\\", Rgb{255, 136, 0}},
      {"\x1b]11;rgb:ffff/8080\x1b\\", std::nullopt},
      {"\x1b]11;rgb:ffff/8080/0000\x07\x1b[?62c", Rgb{255, 128, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(parse_probe(c.reply, size, std::nullopt).background, c.want);
  }
}

TEST(TerminalProbe, NotInteractiveWritesNothing) {
  FakeTerminal t;
  t.is_interactive = false;
  const Probe p = probe(t, std::nullopt);
  // With nobody to ask, sixel is assumed, whereas a terminal that is asked and stays silent gets
  // blocks.
  EXPECT_EQ(p.protocol, Protocol::sixel);
  EXPECT_EQ(p.cell_width, 10u);
  EXPECT_EQ(p.cell_height, 20u);
  EXPECT_FALSE(p.background);
  EXPECT_TRUE(t.output.empty());
  EXPECT_EQ(probe(t, Protocol::blocks).protocol, Protocol::blocks);
}

TEST(TerminalProbe, QueriesAndStopsAtDeviceAttributes) {
  FakeTerminal t;
  t.answer_probe = false;
  // The replies come in pieces, so probe has to join them. The device attributes reply in the
  // second piece ends the wait, which leaves the third unread.
  t.input = {"\x1b_Gi=31;OK\x1b\\\x1b[6;20;10t", "\x1b]11;rgb:0000/0000/0000\x1b\\\x1b[?62;4c", "late"};
  const Probe p = probe(t, std::nullopt);
  EXPECT_EQ(t.output, probe_queries);
  EXPECT_EQ(probe_queries.size(), 56u);
  EXPECT_EQ(p.protocol, Protocol::kitty);
  EXPECT_EQ(p.background, (Rgb{0, 0, 0}));
  EXPECT_EQ(t.input.size(), 1u);  // the late bytes stay queued
  // Raw mode must be off again once probe returns.
  EXPECT_FALSE(t.raw_on);
}

// Runs `body` with standard input and output on /dev/null.
template <class Body>
void with_null_stdio(Body body) {
  // The copies keep the real streams reachable while descriptors 0 and 1 point elsewhere, so they
  // must be made before the first dup2.
  const int in = ::dup(0), out = ::dup(1);
  const int null_fd = ::open("/dev/null", O_RDWR);
  ASSERT_GE(null_fd, 0);
  ::dup2(null_fd, 0);
  ::dup2(null_fd, 1);
  body();
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::close(in);
  ::close(out);
  ::close(null_fd);
}

TEST(TerminalPosix, WithoutATerminal) {
  with_null_stdio([] {
    Posix p;
    EXPECT_FALSE(p.interactive());
    EXPECT_EQ(p.size(), (TermSize{std::nullopt, 100, 30}));
    // For raw and write a returned string is an error message and nullopt means success. Leaving
    // raw mode that was never entered succeeds.
    EXPECT_EQ(p.raw(true), std::string("tcgetattr failed: stdin is not a terminal"));
    EXPECT_EQ(p.raw(false), std::nullopt);
    EXPECT_EQ(p.read(std::chrono::milliseconds(0)), "");
    EXPECT_EQ(p.write(""), std::nullopt);
    EXPECT_EQ(p.write("x"), std::nullopt);
  });
}

TEST(TerminalPosix, ReadDrainsEverythingWaiting) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Nothing reads while the test writes, so the write would block for good unless the pipe holds
  // all 200,000 bytes. The usual Linux default is 65,536, and the system may refuse to enlarge it.
  if (::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20) < (1 << 20)) {
    ::close(fds[0]);
    ::close(fds[1]);
    GTEST_SKIP() << "pipe buffer cannot hold the test input";
  }
  const std::string data(200000, 'x');
  ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  const int saved = ::dup(0);
  ::dup2(fds[0], 0);
  Posix p;
  // The write end is still open, so no end of file arrives; a single read call has to collect
  // everything and stop once nothing more is waiting.
  const std::string got = p.read(std::chrono::milliseconds(50));
  ::dup2(saved, 0);
  ::close(saved);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(got.size(), data.size());
}

}  // namespace
}  // namespace orvalinth_terminal
