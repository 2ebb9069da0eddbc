// PNG, kitty, sixel and half-block encoders, checked against outside decoders where installed.
#include "encode.hpp"
#include "orvalinth_test/tools.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "raster.hpp"
#include "scene.hpp"

namespace orvalinth_terminal {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds hand-made and rendered frames to the base64, PNG, kitty, sixel and half-block encoders and
// checks what comes back. Small frames are compared with exact byte strings; larger ones are
// decoded again and compared with the frame's own RGB bytes or with a second encoding. The
// decoders written here build on one another: a kitty payload goes through the sequence splitter,
// base64 and inflate in that order. Tests that run pngcheck or sixel2png pass their pictures
// through temporary files.
Frame solid(std::uint32_t w, std::uint32_t h, std::vector<Rgb> palette, std::vector<std::uint8_t> pixels) {
  Frame f;
  f.width = w;
  f.height = h;
  f.palette = std::move(palette);
  f.pixels = std::move(pixels);
  return f;
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

// The output buffer is one byte larger than expected, so a stream that inflates to one byte too
// many still succeeds and reaches the caller as a wrong size. A longer one runs out of space and
// fails the result check.
Bytes inflate_zlib(const Bytes& z, std::size_t expected) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  Bytes out(expected + 1);
  std::size_t got = 0;
  const auto r = libdeflate_zlib_decompress(d, z.data(), z.size(), out.data(), out.size(), &got);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(r, LIBDEFLATE_SUCCESS);
  out.resize(got);
  return out;
}

// A small PNG reader for 8-bit RGB, RGBA and palette images with any filters; RGB out.
struct Image {
  std::uint32_t width = 0, height = 0;
  Bytes rgb;
};

std::optional<Image> read_png(const Bytes& b) {
  if (b.size() < 8) return std::nullopt;
  std::size_t at = 8;
  Image img;
  int colour_type = -1;
  Bytes idat, plte;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes is the size
  // of an empty one such as IEND, and the step at the end of the loop is 12 + len.
  while (at + 12 <= b.size()) {
    const std::uint32_t len = be32(b, at);
    const std::string type(b.begin() + at + 4, b.begin() + at + 8);
    const Bytes data(b.begin() + at + 8, b.begin() + at + 8 + len);
    if (type == "IHDR") {
      img.width = be32(data, 0);
      img.height = be32(data, 4);
      if (data[8] != 8) return std::nullopt;
      colour_type = data[9];
    } else if (type == "PLTE") {
      plte = data;
    } else if (type == "IDAT") {
      idat.insert(idat.end(), data.begin(), data.end());
    }
    at += 12 + len;
  }
  // Colour type 2 is RGB, 6 is RGBA and 3 is a palette index. Anything else gives 0 and ends the
  // read, which also covers a stream without an IHDR, where the type is still -1.
  const int channels = colour_type == 2 ? 3 : colour_type == 6 ? 4 : colour_type == 3 ? 1 : 0;
  if (channels == 0) return std::nullopt;
  const std::size_t stride = std::size_t{img.width} * channels;
  const Bytes raw = inflate_zlib(idat, (stride + 1) * img.height);
  if (raw.size() != (stride + 1) * img.height) return std::nullopt;
  Bytes cur(stride), prev(stride, 0);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    for (std::size_t i = 0; i < stride; ++i) {
      const int x = raw[y * (stride + 1) + 1 + i];
      const int a = i >= static_cast<std::size_t>(channels) ? cur[i - channels] : 0;
      const int up = prev[i];
      const int c = i >= static_cast<std::size_t>(channels) ? prev[i - channels] : 0;
      int v = x;
      if (filter == 1) v = x + a;
      if (filter == 2) v = x + up;
      if (filter == 3) v = x + (a + up) / 2;
      if (filter == 4) {
        // Paeth: the predictor is whichever of left, up and upper left lies closest to a + up - c,
        // with ties settled in that order. For a = 10, up = 20, c = 10 the estimate is 20, the
        // distances are 10, 0 and 10, and up is taken.
        const int p = a + up - c, pa = std::abs(p - a), pb = std::abs(p - up), pc = std::abs(p - c);
        v = x + (pa <= pb && pa <= pc ? a : pb <= pc ? up : c);
      }
      // Filter sums are modulo 256: 200 + 100 = 300 is stored as 44.
      cur[i] = static_cast<std::uint8_t>(v);
    }
    for (std::uint32_t x = 0; x < img.width; ++x) {
      if (channels == 1) {
        const std::size_t k = 3u * cur[x];
        img.rgb.insert(img.rgb.end(), {plte[k], plte[k + 1], plte[k + 2]});
      } else {
        img.rgb.insert(img.rgb.end(), {cur[x * channels], cur[x * channels + 1], cur[x * channels + 2]});
      }
    }
    prev = cur;
  }
  return img;
}

std::string temp_path(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/orvalinth-terminal-" + std::to_string(::getpid()) + "-" + name;
}

void write_file(const std::string& path, const void* data, std::size_t size) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// A torus in front of a plate, with edges: a frame with many colours and outlines.
Frame sample_frame(std::uint32_t w, std::uint32_t h) {
  static const Scene* scene = [] {
    auto* s = new Scene;
    std::vector<float> pos;
    std::vector<std::uint32_t> idx;
    const int ring = 48, tube = 24;
    for (int i = 0; i < ring; ++i) {
      for (int j = 0; j < tube; ++j) {
        const double u = 6.283185307179586 * i / ring, v = 6.283185307179586 * j / tube;
        pos.insert(pos.end(), {float((2 + 0.7 * std::cos(v)) * std::cos(u)),
                               float((2 + 0.7 * std::cos(v)) * std::sin(u)), float(0.7 * std::sin(v))});
      }
    }
    for (int i = 0; i < ring; ++i) {
      for (int j = 0; j < tube; ++j) {
        // Both indices wrap, which closes the torus: with 48 rings of 24 points, at(48, 0) is 0
        // and at(47, 24) is 47 * 24 = 1128.
        const auto at = [&](int a, int b) { return std::uint32_t((a % ring) * tube + b % tube); };
        idx.insert(idx.end(),
                   {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      }
    }
    s->add_mesh(pos, nullptr, 0, idx, nullptr, Rgb{220, 120, 40});
    const std::vector<float> plate = {-3, -3, -1, 3, -3, -1, 3, 3, -1, -3, 3, -1};
    const std::vector<std::uint32_t> plate_idx = {0, 1, 2, 0, 2, 3};
    s->add_mesh(plate, nullptr, 0, plate_idx, nullptr, Rgb{60, 90, 200});
    return s;
  }();
  Camera c;
  c.azimuth = -50;
  c.elevation = 28;
  c.edges = true;
  c.zoom = 1.8;
  return render(*scene, c, w, h, 2);
}

TEST(TerminalEncodeBase64, Lengths) {
  EXPECT_EQ(base64::encode(Bytes{}), "");
  EXPECT_EQ(base64::encode(Bytes{'M'}), "TQ==");
  EXPECT_EQ(base64::encode(Bytes{'M', 'a'}), "TWE=");
  EXPECT_EQ(base64::encode(Bytes{'M', 'a', 'n'}), "TWFu");
  EXPECT_EQ(base64::encode(Bytes{0xFF, 0xFE, 0xFD, 0x00}), "//79AA==");
}

TEST(TerminalEncodePng, OnePixelAndChunks) {
  const Frame f = solid(1, 1, {{255, 0, 0}}, {0});
  const Bytes png = png::encode(f);
  ASSERT_GE(png.size(), 8u + 25 + 12 + 12);
  EXPECT_EQ(Bytes(png.begin() + 16, png.begin() + 29), (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
  EXPECT_EQ(Bytes(png.end() - 12, png.end()),
            (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
  // The IHDR CRC, and the filtered data 00 FF 00 00.
  EXPECT_EQ(be32(png, 29), 0x907753DEu);
  // IDAT follows the signature and IHDR at 8 + 25 = 33: length at 33, type at 37, data from 41.
  const std::uint32_t idat_len = be32(png, 33);
  const Bytes z(png.begin() + 41, png.begin() + 41 + idat_len);
  EXPECT_EQ(inflate_zlib(z, 4), (Bytes{0, 255, 0, 0}));
}

// A row of no pixels still has its filter byte, so three rows inflate to three bytes.
TEST(TerminalEncodePng, WidthZeroGivesFilterBytesOnly) {
  const Frame f = solid(0, 3, {{0, 0, 0}}, {});
  const Bytes png = png::encode(f);
  const std::uint32_t idat_len = be32(png, 33);
  EXPECT_EQ(inflate_zlib(Bytes(png.begin() + 41, png.begin() + 41 + idat_len), 3), (Bytes{0, 0, 0}));
}

TEST(TerminalEncodePng, RoundTripAndPngcheck) {
  const Frame f = sample_frame(160, 90);
  const Bytes png = png::encode(f);
  const auto img = read_png(png);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 160u);
  EXPECT_EQ(img->rgb, f.rgb());
  ORVALINTH_REQUIRE_TOOL("pngcheck");
  const std::string path = temp_path("check.png");
  write_file(path, png.data(), png.size());
  EXPECT_EQ(std::system(("pngcheck -q " + path + " > /dev/null").c_str()), 0);
  std::remove(path.c_str());
}

// The base64 payloads of kitty sequences, with their control data.
std::vector<std::pair<std::string, std::string>> kitty_sequences(const std::string& out) {
  std::vector<std::pair<std::string, std::string>> seqs;
  std::size_t at = 0;
  while (at < out.size()) {
    EXPECT_EQ(out.compare(at, 3, "\x1b_G"), 0);
    // Base64 contains neither a semicolon nor an escape, so the first match of each ends the
    // control data and the payload.
    const std::size_t semi = out.find(';', at);
    const std::size_t end = out.find("\x1b\\", semi);
    seqs.emplace_back(out.substr(at + 3, semi - at - 3), out.substr(semi + 1, end - semi - 1));
    at = end + 2;
  }
  return seqs;
}

Bytes base64_decode(const std::string& s) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : s) {
    if (c == '=') break;
    // Old bits are shifted out of the top of acc and cut off by the byte cast below. TQ== gives 19
    // and 16, so acc is 1232 with 12 bits; shifting right by 4 gives 77, which is M, and the 4
    // bits left over are dropped.
    acc = (acc << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

// A frame of noise, which compresses badly: its payload needs several sequences.
Frame noise_frame(std::uint32_t w, std::uint32_t h) {
  std::mt19937 rng(7);
  Frame f;
  f.width = w;
  f.height = h;
  for (int i = 0; i < 256; ++i) {
    f.palette.push_back(Rgb{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                            static_cast<std::uint8_t>(rng())});
  }
  for (std::uint32_t i = 0; i < w * h; ++i) f.pixels.push_back(static_cast<std::uint8_t>(rng()));
  return f;
}

TEST(TerminalEncodeKitty, PayloadInflatesToTheRgbBytes) {
  const Frame f = noise_frame(320, 180);
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    const auto seqs = kitty_sequences(kitty::encode(f, keep));
    ASSERT_GE(seqs.size(), 2u);
    const std::string first =
        keep ? "a=T,f=24,s=320,v=180,o=z,q=2,i=1,p=1,C=1,m=1" : "a=T,f=24,s=320,v=180,o=z,q=2,m=1";
    EXPECT_EQ(seqs[0].first, first);
    std::string payload;
    for (std::size_t i = 0; i < seqs.size(); ++i) {
      if (i > 0) {
        EXPECT_EQ(seqs[i].first, i + 1 < seqs.size() ? "m=1" : "m=0");
      }
      if (i + 1 < seqs.size()) {
        EXPECT_EQ(seqs[i].second.size(), 4096u);
      }
      // 4096 is a multiple of 4, so full pieces end on a base64 group and the joined text decodes
      // as one.
      payload += seqs[i].second;
    }
    const Bytes rgb = inflate_zlib(base64_decode(payload), 3 * 320 * 180);
    EXPECT_EQ(rgb.size(), 3u * 320 * 180);
    EXPECT_EQ(rgb, f.rgb());
  }
}

TEST(TerminalEncodeSixel, SmallCases) {
  // A sixel character is 63 plus a six-bit column with the top row in bit 0, so one pixel in the
  // first row is 63 + 1 = 64, the @ sign. Colours are percentages: 30 of 255 becomes 12. With
  // transparency on, index 0 gets neither a definition nor data.
  const std::string intro = "\x1bP0;1;0q\"1;1;";
  EXPECT_EQ(sixel::encode(solid(1, 1, {{30, 30, 30}}, {0}), false), intro + "1;1#0;2;12;12;12#0@\x1b\\");
  EXPECT_EQ(sixel::encode(solid(1, 1, {{30, 30, 30}}, {0}), true), intro + "1;1\x1b\\");
  std::vector<Rgb> pal(6, Rgb{255, 128, 1});
  EXPECT_EQ(sixel::encode(solid(10, 1, pal, std::vector<std::uint8_t>(10, 5)), true),
            intro + "10;1#5;2;100;50;0#5!10@\x1b\\");
  // Runs of 3 are written out, of 4 compressed; trailing columns of a colour are not written.
  EXPECT_EQ(sixel::encode(solid(8, 1, pal, {1, 1, 1, 2, 2, 2, 2, 0}), true),
            intro +
                "8;1#1;2;100;50;0#2;2;100;50;0#1@@@$#2??"
                "?!4@\x1b\\");
  // 13 rows: three bands, the last holding one row.
  const std::string tall = sixel::encode(solid(1, 13, pal, std::vector<std::uint8_t>(13, 1)), true);
  // A full band of six rows is 63 + 63 = 126, a tilde; the minus sign moves on to the next band,
  // and the one row left over is @ again.
  EXPECT_EQ(tall, intro + "1;13#1;2;100;50;0#1~-#1~-#1@\x1b\\");
}

TEST(TerminalEncodeSixel, WorkersDoNotChangeTheBytes) {
  const Frame f = sample_frame(640, 363);
  const std::string one = sixel::encode(f, false, 1);
  // 363 rows make 61 bands, the last holding 3 rows, so the bands do not split evenly among 2, 5
  // or 32 workers.
  for (const std::size_t workers : {2u, 5u, 32u}) EXPECT_EQ(sixel::encode(f, false, workers), one) << workers;
}

TEST(TerminalEncodeSixel, DecodesToThePngPicture) {
  ORVALINTH_REQUIRE_TOOL("sixel2png");
  const Frame f = sample_frame(640, 363);
  const auto png_img = read_png(png::encode(f));
  ASSERT_TRUE(png_img);
  for (const bool transparent : {false, true}) {
    SCOPED_TRACE(transparent);
    const std::string six = sixel::encode(f, transparent);
    const std::string in = temp_path("in.six"), out = temp_path("out.png");
    write_file(in, six.data(), six.size());
    ASSERT_EQ(std::system(("sixel2png -i " + in + " -o " + out + " 2> /dev/null").c_str()), 0);
    const auto decoded = read_png(read_file(out));
    std::remove(in.c_str());
    std::remove(out.c_str());
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, f.width);
    ASSERT_EQ(decoded->height, f.height);
    std::size_t compared = 0;
    for (std::size_t i = 0; i < f.pixels.size(); ++i) {
      if (transparent && f.pixels[i] == 0) continue;  // the terminal's own background shows there
      ++compared;
      for (int k = 0; k < 3; ++k) {
        const int want = png_img->rgb[3 * i + k], got = decoded->rgb[3 * i + k];
        // Sixel colours are whole percentages, about 2.55 levels apart, so a channel may come back
        // slightly off: 30 is sent as 12 percent, which is 30.6.
        ASSERT_LE(std::abs(want - got), 3) << "pixel " << i << " channel " << k;
      }
    }
    // Keeps the transparent case from passing with next to nothing compared: more than 23,232 of
    // the 232,320 pixels must have been checked.
    EXPECT_GT(compared, f.pixels.size() / 10);
  }
}

TEST(TerminalEncodeBlocks, RowsAndColourRuns) {
  const std::vector<Rgb> pal = {{1, 2, 3}, {4, 5, 6}};
  // The upper half block: its foreground colour paints the upper pixel and its background the
  // lower, so one line of text covers two pixel rows and an odd last row is left out.
  const std::string cell = "\xE2\x96\x80";
  EXPECT_EQ(blocks::encode(solid(3, 3, pal, {0, 0, 0, 1, 1, 1, 0, 0, 0})),
            "\x1b[38;2;1;2;3;48;2;4;5;6m" + cell + cell + cell + "\x1b[0m");
  EXPECT_EQ(blocks::encode(solid(2, 1, pal, {0, 1})), "");
  // The colours are sent again after the line break although the pair is unchanged, because each
  // line ends with a reset.
  EXPECT_EQ(blocks::encode(solid(2, 4, pal, {0, 1, 0, 1, 1, 1, 1, 1})),
            "\x1b[38;2;1;2;3;48;2;1;2;3m" + cell + "\x1b[38;2;4;5;6;48;2;4;5;6m" + cell + "\x1b[0m\r\n" +
                "\x1b[38;2;4;5;6;48;2;4;5;6m" + cell + cell + "\x1b[0m");
  EXPECT_EQ(blocks::encode(solid(0, 4, pal, {})), "\x1b[0m\r\n\x1b[0m");
  EXPECT_THROW(blocks::encode(solid(1, 2, pal, {0, 7})), InternalFault);
}

}  // namespace
}  // namespace orvalinth_terminal
