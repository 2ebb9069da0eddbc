/*
 * Draws a scene once with a caption, or runs an interactive orbit view. Without an interactive
 * terminal view() goes straight to show_with(); otherwise it probes, enters the alternate screen
 * and loops over checking the size, drawing if needed, reading input and applying the events to
 * the orbit, from which a lambda builds the camera for each render. While input keeps arriving,
 * graphics protocols get preview frames, and a full frame follows once input has rested. On
 * quitting, the normal screen is restored before the last orientation is drawn there as a still
 * picture.
 */
#include "view.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "encode.hpp"

namespace orvalinth_terminal {

namespace {

using Clock = std::chrono::steady_clock;

// In order: alternate screen, hidden cursor, cleared screen, mouse button and drag reports, and
// SGR coordinates for those reports. The leave sequence undoes the modes in reverse order.
constexpr std::string_view enter_sequence = "\x1b[?1049h\x1b[?25l\x1b[2J\x1b[?1002h\x1b[?1006h";
constexpr std::string_view leave_sequence = "\x1b[?1006l\x1b[?1002l\x1b[?25h\x1b[?1049l";
constexpr Rgb default_background{30, 30, 30};

std::uint32_t sat_u32(std::uint64_t v) {
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

// Thousands separated by commas.
std::string grouped(std::uint64_t n) {
  const std::string digits = decimal(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one before the 2
    // and one before the 5.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Nearest whole degree, halves away from zero, negative zero shown as 0.
std::string whole_degrees(double angle) {
  double r = std::round(angle);
  // Negative zero compares equal to 0.0, so this replaces it with positive zero; -0.4 is then
  // shown as "0" rather than "-0".
  if (r == 0.0) r = 0.0;
  return fixed_text(r, 0);
}

// The sixel flag is the opposite of the kitty one: it is true for the single shown picture and
// false inside the view.
std::string encode_picture(const Frame& frame, Protocol protocol, bool in_view) {
  switch (protocol) {
    case Protocol::sixel:
      return sixel::encode(frame, !in_view);
    case Protocol::kitty:
      return kitty::encode(frame, in_view);
    case Protocol::blocks:
      return blocks::encode(frame);
  }
  return {};
}

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Restores the terminal on every way out of the loop: leave sequence, then raw mode off.
class Screen {
 public:
  explicit Screen(Terminal& terminal) : terminal_(terminal) {}
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  ~Screen() { release(); }
  // Runs at most once, whether called directly or from the destructor. Each step has its own try
  // block, so a throwing write still lets raw mode be switched off, and nothing escapes the
  // destructor during unwinding.
  void release() noexcept {
    if (released_) return;
    released_ = true;
    try {
      terminal_.write(leave_sequence);
    } catch (...) {
    }
    try {
      terminal_.raw(false);
    } catch (...) {
    }
  }

 private:
  Terminal& terminal_;
  bool released_ = false;
};

std::optional<std::string> save_screenshot(const Frame& frame) {
  const std::vector<std::uint8_t> bytes = png::encode(frame);
  const auto system_error = [] {
    return "save: " + std::error_code(errno, std::generic_category()).message();
  };
  // The name is fixed and relative to the working directory, so a second save replaces the first.
  const int fd = ::open("orvalinth-view.png", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return system_error();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The message is built before close(), which may overwrite errno.
      auto message = system_error();
      ::close(fd);
      return message;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return system_error();
  return std::nullopt;
}

}  // namespace

std::optional<Protocol> forced_protocol(std::optional<Protocol> from_options) {
  if (from_options) return from_options;
  const char* value = std::getenv("ORVALINTH_TERMINAL_GRAPHICS");
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  // A value that is not valid UTF-8 is altered by the lossy conversion and is treated as if the
  // variable were unset.
  if (utf8_lossy(text) != text) return std::nullopt;
  return parse_protocol(text);
}

std::pair<std::uint32_t, std::uint32_t> show_size(const TermSize& size, const Probe& probe,
                                                  const Options& options) {
  const std::uint32_t C = size.cols, R = size.rows;
  // Block pictures have two pixels per character row. A terminal of 80 by 24 gives 79 by 42: one
  // column and three rows stay free. The minimums of 20 and 8 give way to the terminal's own size,
  // so 10 columns give a width of 10.
  if (probe.protocol == Protocol::blocks) {
    const std::uint32_t w_cap = std::max(C, 1u);
    const std::uint32_t w = options.width ? *options.width : std::max(C > 0 ? C - 1 : 0, 20u);
    const std::uint64_t h_cap = 2 * std::uint64_t{std::max(R, 1u)};
    const std::uint64_t h =
        options.height ? *options.height : std::max<std::uint64_t>(2 * std::uint64_t{R > 3 ? R - 3 : 0}, 8);
    return {std::min(w_cap, w), sat_u32(std::min(h_cap, h))};
  }
  // With 100 by 30 cells of 10 by 20 pixels the width is 1000 capped to 800, and the height is 27
  // rows or 540 pixels. The height does not exceed the width unless the minimum of four text rows
  // demands it. Sizes given in the options are taken as they are.
  const std::uint32_t W = options.width
                              ? *options.width
                              : sat_u32(std::min<std::uint64_t>(std::uint64_t{C} * probe.cell_width, 800));
  std::uint32_t H;
  if (options.height) {
    H = *options.height;
  } else {
    const std::uint32_t text_rows = sat_u32(std::uint64_t{R > 3 ? R - 3 : 0} * probe.cell_height);
    H = std::max(std::min(W, text_rows), sat_u32(4 * std::uint64_t{probe.cell_height}));
  }
  return {W, H};
}

std::pair<std::uint32_t, std::uint32_t> view_size(const TermSize& size, const Probe& probe) {
  const std::uint32_t C = size.cols, R = size.rows;
  if (probe.protocol == Protocol::blocks) {
    return {std::max(C, 1u), sat_u32(std::max<std::uint64_t>(2 * std::uint64_t{R > 1 ? R - 1 : 0}, 2))};
  }
  const std::uint64_t w = std::uint64_t{C} * probe.cell_width;
  const std::uint32_t W = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(w, 1, 1400));
  const std::uint32_t h0 = sat_u32(std::uint64_t{R > 1 ? R - 1 : 0} * probe.cell_height);
  // Sixel data comes in bands six pixels high, so the height is cut to a multiple of six and one
  // more band is left free. For 30 rows of 20 pixels: 580, then 576, then 570. Both clamp limits
  // are multiples of six too.
  const std::uint32_t h1 = h0 - h0 % 6;
  const std::uint32_t h2 = h1 >= 6 ? h1 - 6 : 0;
  return {W, std::clamp(h2, 12u, 8190u)};
}

std::string caption(const std::string& title, std::uint64_t triangles, double azimuth, double elevation,
                    std::size_t encoded_bytes, Protocol protocol, double render_ms) {
  const std::string sep = " \xC2\xB7 ";
  std::string out = "\x1b[2m";
  out += title.empty() ? std::string("model") : title;
  out += sep + grouped(triangles) + " triangles \xC2\xB7 az " + whole_degrees(azimuth) + " el " +
         whole_degrees(elevation);
  out += sep + fixed_text(static_cast<double>(encoded_bytes) / 1024.0, 0) + " KB " + protocol_name(protocol);
  out += sep + fixed_text(render_ms, 0) + " ms\x1b[0m";
  return out;
}

std::string status_line(double azimuth, double elevation, double zoom, std::size_t picture_bytes,
                        double render_ms, double write_ms, std::uint32_t cols) {
  const std::string bar = "\xE2\x94\x82";
  const std::string text = " az " + fixed_text(azimuth, 0) + "\xC2\xB0 el " + fixed_text(elevation, 0) +
                           "\xC2\xB0 zoom " + fixed_text(zoom, 2) + " " + bar + " " +
                           fixed_text(static_cast<double>(picture_bytes) / 1024.0, 0) + " KB, render " +
                           fixed_text(render_ms, 0) + " ms, write " + fixed_text(write_ms, 0) + " ms " + bar +
                           " drag orbit \xC2\xB7 shift/right-drag pan \xC2\xB7 wheel zoom \xC2\xB7 "
                           "1-7 views \xC2\xB7 f refit \xC2\xB7 e edges \xC2\xB7 s save \xC2\xB7 q quit";
  // The last column stays empty, as filling it could make the terminal wrap the line.
  const std::size_t field = cols >= 2 ? cols - 1 : 0;
  if (field > 65535) fault("status field wider than 65535 columns");
  std::string out = "\x1b[1;1H\x1b[2K\x1b[7m";
  std::size_t chars = 0, pos = 0;
  // Counts characters, not bytes, because the degree sign, dots and bars take several bytes each.
  // The text is cut at the field width or padded up to it, so the reversed bar spans the field.
  while (pos < text.size() && chars < field) {
    char32_t c;
    std::size_t len = utf8_decode(text, pos, c);
    if (len == 0) len = 1;
    out.append(text, pos, len);
    pos += len;
    ++chars;
  }
  out.append(field - chars, ' ');
  out += "\x1b[0m";
  return out;
}

std::optional<std::string> show_with(const Scene& scene, const Options& options, Terminal& terminal,
                                     const Probe& probe, double azimuth, double elevation) {
  const TermSize size = terminal.size();
  const auto [W, H] = show_size(size, probe, options);
  Camera camera;
  camera.azimuth = azimuth;
  camera.elevation = elevation;
  camera.zoom = options.zoom;
  camera.crease_angle = 35.0;
  camera.pixel_factor = 1;
  camera.background = probe.background.value_or(default_background);
  camera.y_up = options.y_up;
  camera.fit = true;
  // With blocks, edges are drawn only if the scene has polylines; camera_for() in view() applies
  // the same rule.
  camera.edges =
      probe.protocol == Protocol::blocks ? options.edges && !scene.polylines.empty() : options.edges;
  camera.moving = false;
  // An option of 0 would otherwise reach the renderer as an empty picture size.
  const Frame frame = render(scene, camera, std::max(W, 1u), std::max(H, 1u));
  std::string out = encode_picture(frame, probe.protocol, false);
  // Taken before the caption is appended, so the caption reports the size of the picture alone.
  const std::size_t encoded = out.size();
  out += "\r\n";
  out += caption(scene.title, scene.triangles.size(), azimuth, elevation, encoded, probe.protocol,
                 frame.render_ms);
  out += "\r\n";
  return terminal.write(out);
}

ViewOutcome view(const Scene& scene, const Options& options, Terminal& terminal) {
  ViewOutcome outcome;
  const double start_azimuth = options.azimuth.value_or(default_azimuth);
  const double start_elevation = options.elevation.value_or(default_elevation);
  const std::optional<Protocol> forced = forced_protocol(options.protocol);

  if (!terminal.interactive()) {
    const Probe p = probe(terminal, forced);
    outcome.error = show_with(scene, options, terminal, p, start_azimuth, start_elevation);
    outcome.azimuth = start_azimuth;
    outcome.elevation = start_elevation;
    outcome.zoom = options.zoom;
    return outcome;
  }

  // Probing has to come before raw(true), because probe() leaves raw mode off when it returns.
  const Probe pr = probe(terminal, forced);
  if (auto error = terminal.raw(true)) {
    outcome.error = std::move(error);
    return outcome;
  }
  if (auto error = terminal.write(enter_sequence)) {
    // No Screen exists yet to clean up, and part of the enter sequence may already have taken
    // effect, so both steps are undone by hand.
    terminal.write(leave_sequence);
    terminal.raw(false);
    outcome.error = std::move(error);
    return outcome;
  }
  Orbit orbit;
  {
    // From here on, each return inside this block restores the terminal through the destructor.
    Screen screen(terminal);
    const Rgb background = pr.background.value_or(default_background);
    // Captures by reference, so each call sees the orbit as it is at that moment. Fitting is off
    // because zoom and pan already hold the result of fitted().
    const auto camera_for = [&](bool preview) {
      Camera c;
      c.pan_x = orbit.pan_x;
      c.pan_y = orbit.pan_y;
      c.azimuth = orbit.azimuth;
      c.elevation = orbit.elevation;
      c.zoom = orbit.zoom;
      c.crease_angle = 35.0;
      c.pixel_factor = preview ? 2 : 1;
      c.background = background;
      c.y_up = options.y_up;
      c.fit = false;
      c.edges = orbit.edges && (pr.protocol != Protocol::blocks || !scene.polylines.empty());
      c.moving = preview;
      return c;
    };

    orbit.azimuth = start_azimuth;
    orbit.elevation = start_elevation;
    orbit.edges = options.edges;
    TermSize size = terminal.size();
    auto [W, H] = view_size(size, pr);
    orbit.zoom = 1.0;
    const auto [fz, fx, fy] = fitted(scene, camera_for(false), W, H);
    // The zoom option is relative to the fitted framing: a fit of 1.5 and an option of 2 give 3.0,
    // and dividing by fit_zoom at the end reports 2 again.
    orbit.zoom = options.zoom * fz;
    orbit.pan_x = fx;
    orbit.pan_y = fy;
    double fit_zoom = fz;

    Parser parser;
    std::optional<Clock::time_point> last_input;
    bool dirty = true, preview_owed = false;
    std::chrono::milliseconds timeout(500);
    for (;;) {
      const TermSize now_size = terminal.size();
      if (!(now_size == size)) {
        size = now_size;
        // A smaller picture would leave parts of the old one on the screen. Zoom and pan are kept
        // on a resize; only a refit computes them again.
        if (auto error = terminal.write("\x1b[2J")) {
          outcome.error = std::move(error);
          return outcome;
        }
        dirty = true;
      }
      const bool recent = last_input && Clock::now() - *last_input < std::chrono::milliseconds(150);
      // Draws after a change, or when a full frame is owed and no input came for 150 ms. A drag
      // step is drawn as a preview; the loop then wakes every 30 ms or so, and once 150 ms have
      // passed without an event the full frame replaces it.
      if (dirty || (preview_owed && !recent)) {
        const bool preview = last_input && recent && dirty && pr.protocol != Protocol::blocks;
        std::tie(W, H) = view_size(size, pr);
        const Frame frame = render(scene, camera_for(preview), W, H);
        std::string picture = encode_picture(frame, pr.protocol, true);
        // The picture starts on row 2, because the status line occupies row 1.
        picture.insert(0, "\x1b[2;1H");
        const std::size_t picture_bytes = picture.size();  // the whole picture write
        const auto write_start = Clock::now();
        if (auto error = terminal.write(picture)) {
          outcome.error = std::move(error);
          return outcome;
        }
        const double write_ms = elapsed_ms(write_start);
        if (auto error = terminal.write(status_line(orbit.azimuth, orbit.elevation, orbit.zoom, picture_bytes,
                                                    frame.render_ms, write_ms, size.cols))) {
          outcome.error = std::move(error);
          return outcome;
        }
        preview_owed = preview;
        timeout = std::chrono::milliseconds(preview ? 30 : 500);
      } else if (preview_owed) {
        timeout = std::chrono::milliseconds(30);
      } else {
        preview_owed = false;
        timeout = std::chrono::milliseconds(500);
      }

      const std::string bytes = terminal.read(timeout);
      // An empty read means the time-out passed without input, which the parser is told through
      // idle_flush() instead of being fed.
      const std::vector<Event> events = bytes.empty() ? parser.idle_flush() : parser.feed(bytes);
      std::tie(W, H) = view_size(size, pr);
      OrbitView ov;
      ov.cell_width = pr.cell_width;
      ov.cell_height = pr.cell_height;
      ov.min_side = std::min(W, H);
      ov.cols = std::max(size.cols, 1u);
      ov.rows = std::max(size.rows, 1u);
      dirty = false;
      bool quit = false;
      for (const Event& event : events) {
        // Set even for events that change nothing, so they too postpone the owed full frame.
        last_input = Clock::now();
        const Action action = orbit.apply(event, ov);
        if (action == Action::changed) {
          dirty = true;
        } else if (action == Action::refit) {
          const auto [z, px, py] = fitted(scene, camera_for(false), W, H);
          orbit.zoom = z;
          orbit.pan_x = px;
          orbit.pan_y = py;
          fit_zoom = z;
          // Forgetting the last input makes the next frame a full one instead of a preview. The
          // zoom option is not applied again, so the reported zoom is 1 right after a refit.
          last_input.reset();
          dirty = true;
        } else if (action == Action::save) {
          // Rendered anew at full detail, since the picture on the screen may be a preview. A
          // failed save ends the view with its error.
          const Frame frame = render(scene, camera_for(false), W, H);
          if (auto error = save_screenshot(frame)) {
            outcome.error = std::move(error);
            return outcome;
          }
        } else if (action == Action::quit) {
          quit = true;
          break;
        }
      }
      if (quit) break;
    }
    // Has to come before the still picture, which would otherwise vanish with the alternate
    // screen.
    screen.release();
    outcome.azimuth = orbit.azimuth;
    outcome.elevation = orbit.elevation;
    outcome.zoom = orbit.zoom / fit_zoom;
  }

  // The still picture keeps the orientation, in whole degrees, and the edge setting, but is fitted
  // afresh: the view's zoom and pan are dropped.
  Options still = options;
  still.zoom = 1.0;
  still.edges = orbit.edges;
  outcome.error =
      show_with(scene, still, terminal, pr, std::round(orbit.azimuth), std::round(orbit.elevation));
  return outcome;
}

}  // namespace orvalinth_terminal
