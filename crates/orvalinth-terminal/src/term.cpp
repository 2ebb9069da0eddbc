/*
 * Handles the terminal on descriptors 0 and 1, and works out from its replies which picture
 * protocol, cell size and background colour to use. probe() sends one burst of queries in raw
 * mode, collects the reply until the device attributes answer arrives or a second passes, and
 * hands the bytes to parse_probe(), which does no input or output itself. The small parsers return
 * nothing for malformed text, so a partial or empty reply ends in default values rather than an
 * error.
 */
#include "term.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace orvalinth_terminal {

// raw() copies the struct byte by byte into a 256-byte array, which spares the header from
// including termios.h.
static_assert(sizeof(termios) <= 256, "terminal attributes must fit the saved buffer");

Posix::~Posix() { raw(false); }

bool Posix::interactive() { return isatty(0) == 1 && isatty(1) == 1; }

TermSize Posix::size() {
  winsize ws{};
  // When output is a pipe the call fails and the defaults of 100 by 30 apply. Only the column
  // count is checked, so rows can come back as 0.
  if (ioctl(1, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return TermSize{};
  TermSize s;
  s.cols = ws.ws_col;
  s.rows = ws.ws_row;
  if (ws.ws_xpixel != 0 && ws.ws_ypixel != 0)
    s.pixels = std::array<std::uint32_t, 2>{ws.ws_xpixel, ws.ws_ypixel};
  return s;
}

std::optional<std::string> Posix::raw(bool on) {
  if (on) {
    // Switching on twice does nothing; saving again would record the raw attributes as the ones to
    // restore.
    if (saved_) return std::nullopt;
    std::array<unsigned char, 256> buffer{};
    termios original;
    std::memset(&original, 0, sizeof original);
    if (tcgetattr(0, &original) != 0) return std::string("tcgetattr failed: stdin is not a terminal");
    termios raw_mode = original;
    cfmakeraw(&raw_mode);
    if (tcsetattr(0, TCSADRAIN, &raw_mode) != 0) return std::string("tcsetattr failed");
    // Saved only once the switch has succeeded, so a failed attempt leaves nothing for raw(false)
    // to restore.
    std::memcpy(buffer.data(), &original, sizeof original);
    attributes_ = buffer;
    saved_ = true;
    return std::nullopt;
  }
  if (saved_) {
    // Clearing the flag makes a later raw(false), such as the destructor's, do nothing.
    saved_ = false;
    termios original;
    std::memcpy(&original, attributes_.data(), sizeof original);
    tcsetattr(0, TCSADRAIN, &original);
  }
  return std::nullopt;
}

std::string Posix::read(std::chrono::milliseconds timeout) {
  // poll() takes an int and treats a negative value as waiting for ever, hence the clamp to
  // 0..INT_MAX.
  const auto ms = std::clamp<std::int64_t>(timeout.count(), 0, 2147483647);
  std::string out;
  std::vector<char> buffer(65536, 0);
  int wait = static_cast<int>(ms);
  for (;;) {
    pollfd fd{0, POLLIN, 0};
    if (poll(&fd, 1, wait) <= 0 || (fd.revents & POLLIN) == 0) break;
    const ssize_t n = ::read(0, buffer.data(), buffer.size());
    if (n <= 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(n));
    // The time-out covers the wait for the first bytes; later passes just drain what is already
    // queued.
    wait = 0;
  }
  return out;
}

std::optional<std::string> Posix::write(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return std::string("writing to the terminal failed");
    // A write may accept fewer bytes than offered, so the loop goes on from the first unsent one.
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

const char* protocol_name(Protocol p) {
  switch (p) {
    case Protocol::sixel:
      return "sixel";
    case Protocol::kitty:
      return "kitty";
    case Protocol::blocks:
      return "blocks";
  }
  return "sixel";
}

std::optional<Protocol> parse_protocol(std::string_view text) {
  std::string t = trim_white_space(text);
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (t == "sixel") return Protocol::sixel;
  if (t == "kitty") return Protocol::kitty;
  if (t == "blocks") return Protocol::blocks;
  return std::nullopt;
}

// Device attributes are asked for last because probe() stops reading at that reply; answers to the
// other queries have to come before it.
const std::string_view probe_queries =
    "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"
    "\x1b[16t"
    "\x1b[14t"
    "\x1b]11;?\x1b\\"
    "\x1b[c";

std::optional<std::string> find(std::string_view text, std::string_view prefix, std::string_view terminator) {
  const std::size_t at = text.find(prefix);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + prefix.size();
  // A reply cut off before its terminator counts as absent. With prefix ESC[6; and terminator t,
  // the reply ESC[6;20;10t gives "20;10".
  const std::size_t end = text.find(terminator, from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(from, end - from));
}

std::vector<std::uint32_t> numbers(std::string_view text) {
  std::vector<std::uint32_t> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t end = std::min(text.find(';', pos), text.size());
    std::string_view piece = text.substr(pos, end - pos);
    if (!piece.empty() && piece[0] == '+') piece.remove_prefix(1);
    std::uint32_t value = 0;
    if (!piece.empty() && piece[0] != '-') {
      auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value, 10);
      // Pieces with trailing characters or a value above 32 bits are dropped without a
      // placeholder: "4;x;6" gives {4, 6}. Callers that need fixed positions check the list's
      // length.
      if (ec == std::errc{} && p == piece.data() + piece.size()) out.push_back(value);
    }
    if (end >= text.size()) break;
    pos = end + 1;
  }
  return out;
}

std::optional<std::uint8_t> hex_component(std::string_view piece) {
  // Characters, not bytes: a piece of one character is taken twice.
  std::string two;
  std::size_t pos = 0;
  int taken = 0;
  while (pos < piece.size() && taken < 2) {
    char32_t c;
    std::size_t len = utf8_decode(piece, pos, c);
    if (len == 0) len = 1;
    two.append(piece.substr(pos, len));
    pos += len;
    ++taken;
  }
  // Keeps the high byte of a wider component: "1e1e" is read as "1e", which is 30, while a lone
  // "f" becomes "ff", which is 255.
  if (taken == 1) two += two;
  std::string_view digits = two;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char ch : digits) {
    int d;
    if (ch >= '0' && ch <= '9') {
      d = ch - '0';
    } else if (ch >= 'a' && ch <= 'f') {
      d = ch - 'a' + 10;
    } else if (ch >= 'A' && ch <= 'F') {
      d = ch - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<unsigned>(d);
  }
  return static_cast<std::uint8_t>(value);
}

Probe parse_probe(std::string_view reply, const TermSize& size, std::optional<Protocol> forced) {
  const std::string text = utf8_lossy(reply);
  Probe probe;
  const bool kitty = text.find("_Gi=31;OK") != std::string::npos;
  bool sixel = false;
  if (const auto da = find(text, "\x1b[?", "c")) {
    const auto list = numbers(*da);
    sixel = std::find(list.begin(), list.end(), 4u) != list.end();
  }
  // A forced protocol wins over the replies; otherwise kitty is preferred to sixel, and blocks
  // need no graphics support.
  probe.protocol = forced ? *forced : kitty ? Protocol::kitty : sixel ? Protocol::sixel : Protocol::blocks;

  bool have_cell = false;
  if (size.pixels && size.cols != 0 && size.rows != 0) {
    const std::uint32_t pw = (*size.pixels)[0], ph = (*size.pixels)[1];
    // Requiring at least one pixel per column and row keeps the quotients from being 0. A window
    // of 1000 by 600 pixels with 100 by 30 cells gives a cell of 10 by 20.
    if (pw != 0 && ph != 0 && size.cols <= pw && size.rows <= ph && pw / size.cols <= 512 &&
        ph / size.rows <= 512) {
      probe.cell_width = pw / size.cols;
      probe.cell_height = ph / size.rows;
      have_cell = true;
    }
  }
  if (!have_cell) {
    if (const auto cell = find(text, "\x1b[6;", "t")) {
      const auto list = numbers(*cell);
      if (list.size() == 2 && list[0] >= 1 && list[0] <= 512 && list[1] >= 1 && list[1] <= 512) {
        // The reply gives the height first, then the width.
        probe.cell_height = list[0];
        probe.cell_width = list[1];
        have_cell = true;
      }
    }
  }
  if (!have_cell) {
    if (const auto area = find(text, "\x1b[4;", "t")) {
      const auto list = numbers(*area);
      // Raised to 1 so that a size with zero columns or rows cannot cause a division by zero.
      const std::uint32_t c = std::max(size.cols, 1u), r = std::max(size.rows, 1u);
      if (list.size() == 2 && list[1] >= c && list[0] >= r && list[1] / c <= 512 && list[0] / r <= 512) {
        probe.cell_width = list[1] / c;
        probe.cell_height = list[0] / r;
        have_cell = true;
      }
    }
  }
  if (!have_cell) {
    probe.cell_width = 10;
    probe.cell_height = 20;
  }

  if (const auto colour = find(text, "]11;rgb:", "\x1b")) {
    std::vector<std::uint8_t> values;
    std::size_t pos = 0;
    for (;;) {
      const std::size_t end = std::min(colour->find('/', pos), colour->size());
      const std::string_view piece = std::string_view(*colour).substr(pos, end - pos);
      if (!piece.empty()) {
        if (const auto v = hex_component(piece)) values.push_back(*v);
      }
      if (end >= colour->size()) break;
      pos = end + 1;
    }
    if (values.size() == 3) probe.background = Rgb{values[0], values[1], values[2]};
  }
  return probe;
}

Probe probe(Terminal& terminal, std::optional<Protocol> forced) {
  const TermSize size = terminal.size();
  // Nothing is asked when either end is not a terminal, since the queries would end up in the
  // redirected output.
  if (!terminal.interactive()) {
    Probe p;
    p.protocol = forced.value_or(Protocol::sixel);
    return p;
  }
  // Raw mode keeps the replies from being echoed or held back until a newline. Posix also reports
  // success if raw mode was already on, and it is then switched off below, so callers turn raw
  // mode on after probing.
  const bool raw_on = !terminal.raw(true).has_value();
  std::string reply;
  if (!terminal.write(probe_queries)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < deadline) {
      reply += terminal.read(std::chrono::milliseconds(50));
      // The whole reply is decoded again on each pass, as a character or sequence may be split
      // between two reads.
      const std::string text = utf8_lossy(reply);
      const std::size_t at = text.find("\x1b[?");
      if (at != std::string::npos && text.find('c', at + 3) != std::string::npos) break;
    }
  }
  if (raw_on) terminal.raw(false);
  return parse_probe(reply, size, forced);
}

}  // namespace orvalinth_terminal
