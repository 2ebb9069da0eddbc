/*
 * Turns a finished frame into bytes for a file or a terminal. The PNG and kitty paths first expand
 * the frame to RGB and compress it with zlib_compress; PNG then wraps the data in checksummed
 * chunks, while kitty sends it as base64 in pieces. The sixel and half-block paths work from
 * palette indices directly, and sixel spreads its bands over run_jobs. Inconsistent frames and
 * failed compression raise an exception instead of returning partial output.
 */
#include "encode.hpp"

#include <libdeflate.h>

#include <array>
#include <memory>

namespace orvalinth_terminal {

namespace {
// Builds the table of the reflected CRC on first use; initialisation of a function's static is
// thread-safe. The array is never deleted, so it stays valid even while other statics are being
// destroyed at exit.
const std::array<std::uint32_t, 256>& crc_table() {
  static const std::array<std::uint32_t, 256>* table = [] {
    auto* t = new std::array<std::uint32_t, 256>();
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      (*t)[n] = c;
    }
    return t;
  }();
  return *table;
}

// Most significant byte first, as PNG requires: 256 becomes 00 00 01 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};
}  // namespace

// The starting value and the final complement stay with the caller, so one checksum can run over
// several separate pieces, as chunk does with type and data.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  const auto& table = crc_table();
  for (const std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> bytes, int level) {
  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(level));
  if (!compressor) throw std::bad_alloc();
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor.get(), bytes.size()));
  const std::size_t n =
      libdeflate_zlib_compress(compressor.get(), bytes.data(), bytes.size(), out.data(), out.size());
  // libdeflate returns 0 when the output does not fit; the buffer has the library's own bound, so
  // this means a broken assumption, not bad input.
  if (n == 0) fault("zlib compression did not fit its bound");
  out.resize(n);
  return out;
}

std::string base64::encode(std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // The missing bytes count as zero bits and padding fills the group to four characters: the
  // single byte 0x4D gives the indices 19 and 16, hence "TQ==".
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

void png::chunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data) {
  // The length covers the data alone, while the checksum below covers type and data. Both follow
  // from the PNG layout, and a decoder rejects the chunk if either range changes.
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::uint8_t t[4] = {static_cast<std::uint8_t>(type[0]), static_cast<std::uint8_t>(type[1]),
                             static_cast<std::uint8_t>(type[2]), static_cast<std::uint8_t>(type[3])};
  out.insert(out.end(), t, t + 4);
  out.insert(out.end(), data.begin(), data.end());
  std::uint32_t crc = crc32_update(0xFFFFFFFFu, t);
  crc = crc32_update(crc, data);
  put_u32(out, ~crc);
}

std::vector<std::uint8_t> png::encode(const Frame& frame) {
  const std::vector<std::uint8_t> rgb = frame.rgb();
  const std::size_t stride = std::size_t{3} * frame.width;
  // The row copies below use unchecked iterators, so too few pixels must be caught here.
  if (rgb.size() < stride * frame.height) fault("frame rows reach past its pixels");
  std::vector<std::uint8_t> filtered;
  filtered.reserve(frame.height + stride * frame.height);
  for (std::size_t y = 0; y < frame.height; ++y) {
    // Each PNG row starts with its filter type; 0 means the bytes are stored unfiltered. This is
    // the extra byte per row in the reservation above.
    filtered.push_back(0);
    filtered.insert(filtered.end(), rgb.begin() + static_cast<std::ptrdiff_t>(stride * y),
                    rgb.begin() + static_cast<std::ptrdiff_t>(stride * (y + 1)));
  }
  std::vector<std::uint8_t> out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> header;
  put_u32(header, frame.width);
  put_u32(header, frame.height);
  // Bit depth 8 and colour type 2 (RGB), then compression, filter and interlace methods, all 0.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", zlib_compress(filtered, 6));
  chunk(out, "IEND", {});
  return out;
}

std::string kitty::encode(const Frame& frame, bool keep_in_place) {
  const std::vector<std::uint8_t> rgb = frame.rgb();
  const std::string payload = base64::encode(zlib_compress(rgb, 1));
  std::string out;
  if (payload.empty()) return out;
  out.reserve(payload.size() + payload.size() / 16 + 64);
  // The kitty protocol allows at most 4096 base64 bytes per piece, and every piece but the last
  // must be a multiple of 4 long, so this size cannot be changed freely.
  constexpr std::size_t piece = 4096;
  for (std::size_t at = 0; at < payload.size(); at += piece) {
    const bool more = at + piece < payload.size();
    out += "\x1b_G";
    // Only the first piece describes the image; later ones carry just m, which is 1 while more
    // follow. q=2 stops the terminal from answering, as a reply would arrive among the user's
    // keys.
    if (at == 0) {
      out += "a=T,f=24,s=";
      out += decimal(frame.width);
      out += ",v=";
      out += decimal(frame.height);
      out += ",o=z,q=2";
      if (keep_in_place) out += ",i=1,p=1,C=1";
      out += ",";
    }
    out += more ? "m=1;" : "m=0;";
    out.append(payload, at, piece);
    out += "\x1b\\";
  }
  return out;
}

std::string sixel::encode(const Frame& frame, bool transparent_background, std::size_t workers) {
  const std::size_t W = frame.width, H = frame.height;
  if (frame.palette.size() > 256) fault("sixel palette holds more than 256 colours");
  if (frame.pixels.size() < W * H) fault("frame rows reach past its pixels");
  std::string out;
  out.reserve(W * H / 8 + 1024);
  // The second parameter, 1, makes unpainted pixels keep what is on the screen, which the
  // transparent mode relies on. The quoted part declares a 1:1 pixel aspect and the picture size.
  out += "\x1bP0;1;0q\"1;1;";
  out += decimal(W);
  out += ';';
  out += decimal(H);

  std::array<bool, 256> used{};
  for (std::size_t i = 0; i < W * H; ++i) used[frame.pixels[i]] = true;
  // Clearing the flag does two things: register 0 gets no definition, and the band loop skips its
  // pixels.
  if (transparent_background) used[0] = false;
  for (std::size_t i = 0; i < frame.palette.size(); ++i) {
    if (!used[i]) continue;
    const Rgb c = frame.palette[i];
    // Sixel colours are percentages, rounded to the nearest: 128 gives (12800 + 127) / 255 = 50.
    const auto pct = [](std::uint8_t v) { return decimal((v * 100u + 127u) / 255u); };
    out += '#';
    out += decimal(i);
    out += ";2;";
    out += pct(c.r);
    out += ';';
    out += pct(c.g);
    out += ';';
    out += pct(c.b);
  }

  // Bands are independent: groups of them are encoded on scoped workers and joined in order,
  // so the bytes do not depend on the number of workers.
  const std::size_t bands = (H + 5) / 6;
  const std::size_t threads = stage_workers(workers);
  // About one job per 65536 pixels, capped at four per thread so that uneven bands balance out. An
  // 800 x 600 frame has 100 bands and, with two or more threads, 7 jobs of up to 15 bands; the
  // last takes 10.
  const std::size_t jobs = std::min(4 * threads, std::max<std::size_t>(W * H / 65536, 1));
  const std::size_t per_job = (bands + jobs - 1) / std::max<std::size_t>(jobs, 1);
  std::vector<std::string> parts(jobs);
  run_jobs(jobs, threads, [&](std::size_t job) {
    std::string& part = parts[job];
    // One row of W column masks per colour, private to the job. end[c] is one past the colour's
    // last painted column, and 0 means the colour has not occurred in this band.
    std::vector<std::uint8_t> mask(256 * W, 0);
    std::array<std::size_t, 256> end{};
    std::vector<std::uint8_t> band_colours;
    // Rounding per_job up can leave trailing jobs with no bands; their start is then not below
    // last, and they add an empty part.
    const std::size_t last = std::min(bands, (job + 1) * per_job);
    for (std::size_t b = job * per_job; b < last; ++b) {
      band_colours.clear();
      const std::size_t row_end = std::min(6 * b + 6, H);
      for (std::size_t y = 6 * b; y < row_end; ++y) {
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << (y - 6 * b));
        const std::uint8_t* row = frame.pixels.data() + y * W;
        for (std::size_t x = 0; x < W; ++x) {
          const std::uint8_t c = row[x];
          if (!used[c]) continue;
          if (end[c] == 0) band_colours.push_back(c);
          mask[c * W + x] |= bit;
          if (end[c] < x + 1) end[c] = x + 1;
        }
      }
      bool first = true;
      for (const std::uint8_t c : band_colours) {
        // '$' returns to the left edge of the same band, so the colours are laid over one another;
        // '-' below moves on to the next band.
        if (!first) part += '$';
        first = false;
        part += '#';
        part += decimal(c);
        std::uint8_t* m = mask.data() + std::size_t{c} * W;
        const std::size_t e = end[c];
        std::size_t x = 0;
        while (x < e) {
          std::size_t r = 1;
          while (x + r < e && m[x + r] == m[x]) ++r;
          // Bit 0 is the band's top row. A column painted in rows 0 and 2 has mask 5 and becomes
          // character 68, 'D'; mask 0 becomes '?', which paints nothing.
          const char ch = static_cast<char>(63 + m[x]);
          // A repeat takes at least three characters, so it saves space only from a run of four
          // on.
          if (r >= 4) {
            part += '!';
            part += decimal(r);
            part += ch;
          } else {
            part.append(r, ch);
          }
          x += r;
        }
        // Only the columns up to e can be set, so clearing these restores the all-zero mask for
        // the next band without touching all 256 rows.
        std::fill(m, m + e, std::uint8_t{0});
        end[c] = 0;
      }
      if (b + 1 < bands) part += '-';
    }
  });
  for (const std::string& part : parts) out += part;
  out += "\x1b\\";
  return out;
}

std::string blocks::encode(const Frame& frame) {
  const std::size_t W = frame.width, H = frame.height;
  if (frame.pixels.size() < W * H) fault("frame rows reach past its pixels");
  const auto colour = [&](std::size_t i) {
    const std::uint8_t index = frame.pixels[i];
    if (index >= frame.palette.size()) fault("pixel index " + decimal(index) + " is past the palette");
    return frame.palette[index];
  };
  std::string out;
  // Each text line takes two pixel rows; with an odd height the last row is not drawn.
  for (std::size_t t = 0; t < H / 2; ++t) {
    if (t != 0) out += "\r\n";
    Rgb last_top, last_bottom;
    for (std::size_t x = 0; x < W; ++x) {
      const Rgb top = colour(2 * t * W + x), bottom = colour((2 * t + 1) * W + x);
      // Colours are sent only when the pair changes. The x == 0 test is needed because the reset
      // at the end of each line discards them.
      if (x == 0 || top != last_top || bottom != last_bottom) {
        out += "\x1b[38;2;";
        for (const std::uint8_t v : {top.r, top.g, top.b}) {
          out += decimal(v);
          out += ';';
        }
        out += "48;2;";
        out += decimal(bottom.r);
        out += ';';
        out += decimal(bottom.g);
        out += ';';
        out += decimal(bottom.b);
        out += 'm';
        last_top = top;
        last_bottom = bottom;
      }
      out += "\xE2\x96\x80";
    }
    out += "\x1b[0m";
  }
  return out;
}

}  // namespace orvalinth_terminal
