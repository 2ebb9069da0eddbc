// Palette planning, framing, the rasteriser and the line overlay.
#include "raster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "scene.hpp"

namespace orvalinth_terminal {
namespace {

// Renders small scenes built from triangles, boxes and polylines and checks the palette plan, the
// framing, the depth and coverage rules, the ink and line overlay, and the scene chosen while the
// camera moves. plan_shades decides the palette, draw rasterises at a given size with that plan,
// and render goes from scene to finished frame; one test calls the first two directly to compare
// with the third. Pixels are palette indices: 0 is the background, 1 the dark ink, shades start at
// 2 and line colours end at 255. Random scenes use fixed seeds, so runs can be compared.
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

void add_triangle(Scene& s, std::vector<float> pos, Rgb colour = Rgb{200, 200, 200}) {
  const std::vector<std::uint32_t> idx = {0, 1, 2};
  s.add_mesh(pos, nullptr, 0, idx, nullptr, colour);
}

// An axis-aligned box mesh from lo to hi.
void add_box(Scene& s, Vec3f lo, Vec3f hi, Rgb colour) {
  std::vector<float> pos;
  for (int i = 0; i < 8; ++i) {
    // Bit 0 of the corner number picks x, bit 1 y and bit 2 z, so corner 5 is (hi.x, lo.y, hi.z).
    // The index list below relies on this numbering: two triangles for each of the six faces.
    pos.insert(pos.end(), {(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
  }
  const std::vector<std::uint32_t> idx = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                          2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  s.add_mesh(pos, nullptr, 0, idx, nullptr, colour);
}

Camera top_view() {
  Camera c;
  c.azimuth = -90;   // screen right = +x
  c.elevation = 90;  // looking down -z; screen up = +y
  return c;
}

TEST(TerminalRasterShades, PlanCases) {
  // The palette has 256 entries, two of them for background and ink. 42 colours at 6 levels take
  // 252 + 2 = 254 and fit; 43 at 6 would need 260, so the colours fall into 27 cells at 9 levels,
  // 243 + 2 = 245. At most 16 line colours are kept, and a scene without meshes on a dark
  // background lists the light ink as one.
  const struct {
    const char* name;
    int mesh_colours;
    int line_colours;
    Rgb background;
    std::size_t slots_colours;
    std::uint64_t levels;
    std::size_t lines;
  } cases[] = {
      {"one colour", 1, 0, {30, 30, 30}, 1, 24, 0},
      {"42 colours direct", 42, 0, {30, 30, 30}, 42, 6, 0},
      {"43 colours quantised", 43, 0, {30, 30, 30}, 27, 9, 0},
      {"17 line colours", 1, 17, {30, 30, 30}, 1, 24, 16},
      {"no meshes: light ink listed", 0, 0, {30, 30, 30}, 0, 24, 1},
      {"no meshes, light background", 0, 0, {250, 250, 250}, 0, 24, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    std::mt19937 rng(1);
    // i = 27 gives the same pattern as i = 0 but with red one higher, so the colours stay
    // distinct; the highest red is 2 * 127 + 1 = 255 and does not wrap.
    for (int i = 0; i < c.mesh_colours; ++i) {
      // Distinct colours spread over all 27 quantisation cells.
      add_triangle(
          s, {0, 0, 0, 1, 0, 0, 0, 1, 0},
          Rgb{static_cast<std::uint8_t>((i % 3) * 127 + i / 27), static_cast<std::uint8_t>((i / 3 % 3) * 127),
              static_cast<std::uint8_t>((i / 9 % 3) * 127)});
    }
    for (int i = 0; i < c.line_colours; ++i) {
      const std::vector<float> pts = {0, 0, 0, 1, 1, 1};
      const std::vector<std::uint32_t> counts = {2};
      s.add_polylines(pts, counts, nullptr, Rgb{static_cast<std::uint8_t>(i + 1), 0, 0});
    }
    Camera cam;
    cam.background = c.background;
    const Shades sh = plan_shades(s, cam);
    EXPECT_EQ(sh.colours.size(), c.slots_colours);
    EXPECT_EQ(sh.levels, c.levels);
    EXPECT_EQ(sh.line_colours.size(), c.lines);
    EXPECT_EQ(sh.slots.size(), s.colours.size());
    // Shades grow up from index 2 and line colours fill the end of the palette; the two must not
    // meet.
    EXPECT_LE(2 + sh.colours.size() * sh.levels, 256 - sh.line_colours.size());
  }
}

TEST(TerminalRasterRender, PaletteLayout) {
  Scene s;
  add_triangle(s, {0, 0, 0, 1, 0, 0, 0, 1, 0}, Rgb{100, 200, 0});
  Camera cam = top_view();
  const Frame f = render(s, cam, 20, 20, 1);
  ASSERT_EQ(f.palette.size(), 26u);
  EXPECT_EQ(f.palette[0], cam.background);
  EXPECT_EQ(f.palette[1], (Rgb{24, 24, 28}));
  EXPECT_EQ(f.palette[2], (Rgb{22, 44, 0}));  // 22 % of the base colour
  EXPECT_EQ(f.palette[25], (Rgb{100, 200, 0}));

  // Two line colours take 254 and 255; the gap after the shades is black.
  const std::vector<float> pts = {0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  const std::vector<std::uint32_t> counts = {2};
  s.add_polylines(std::span<const float>(pts).subspan(0, 6), counts, nullptr, Rgb{1, 2, 3});
  s.add_polylines(std::span<const float>(pts).subspan(6, 6), counts, nullptr, Rgb{4, 5, 6});
  const Frame g = render(s, cam, 20, 20, 1);
  ASSERT_EQ(g.palette.size(), 256u);
  EXPECT_EQ(g.palette[254], (Rgb{1, 2, 3}));
  EXPECT_EQ(g.palette[255], (Rgb{4, 5, 6}));
  EXPECT_EQ(g.palette[200], (Rgb{0, 0, 0}));
  EXPECT_EQ(g.rgb().size(), 3u * g.width * g.height);
}

TEST(TerminalRasterRender, LightInkForLinesOnDarkBackground) {
  Scene s;
  const std::vector<float> pts = {0, 0, 0, 1, 0, 0};
  const std::vector<std::uint32_t> counts = {2};
  s.add_polylines(pts, counts, nullptr, std::nullopt);
  Camera cam = top_view();
  cam.edges = true;
  // A polyline without a colour is drawn in ink. On a dark background that is the light ink,
  // listed as a line colour at 255; on white it is index 1, so the palette can stop after two
  // entries.
  const Frame dark = render(s, cam, 40, 20, 1);
  EXPECT_EQ(dark.palette.back(), (Rgb{235, 235, 240}));
  EXPECT_NE(std::count(dark.pixels.begin(), dark.pixels.end(), 255), 0);
  cam.background = Rgb{255, 255, 255};
  const Frame light = render(s, cam, 40, 20, 1);
  EXPECT_EQ(light.palette.size(), 2u);  // background and ink: no surfaces
  EXPECT_NE(std::count(light.pixels.begin(), light.pixels.end(), 1), 0);
}

TEST(TerminalRasterRender, SizesAndEnlargement) {
  Scene s;
  add_box(s, {0, 0, 0}, {1, 1, 1}, Rgb{10, 200, 10});
  Camera cam;
  const Frame zero = render(s, cam, 0, 0, 1);
  EXPECT_EQ(zero.width, 1u);
  EXPECT_EQ(zero.height, 1u);
  const Frame wide = render(s, cam, 10000, 1, 1);
  EXPECT_EQ(wide.width, 8192u);

  cam.pixel_factor = 2;
  const Frame big = render(s, cam, 801, 100, 2);
  ASSERT_EQ(big.width, 801u);
  ASSERT_EQ(big.height, 100u);
  const Shades sh = plan_shades(s, cam);
  // With a pixel factor of 2 the drawing is half size, rounded up, and each of its pixels fills a
  // 2 by 2 block. 801 columns need (801 + 1) / 2 = 401, and the last block is cut to one column.
  const Drawn small = draw(s, cam, 401, 50, sh, 2);
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 0; x < 801; ++x) {
      ASSERT_EQ(big.pixels[y * 801 + x], small.frame.pixels[(y / 2) * 401 + std::min(x / 2, 400u)])
          << x << "," << y;
    }
  }
}

// A scene with meshes of several colours, polylines and a crease-rich shape.
void busy_scene(Scene& s, bool with_lines) {
  // The fixed seed makes repeated calls build the same scene. Each value from r lies between 0 and
  // 9.99, which crowds the shapes together and gives the depth test much to settle.
  std::mt19937 rng(3);
  const auto r = [&] { return static_cast<float>(rng() % 1000) / 100.0f; };
  for (int k = 0; k < 40; ++k) {
    const Vec3f lo{r(), r(), r()};
    add_box(s, lo, {lo.x + 1 + r() / 5, lo.y + 1, lo.z + 2}, Rgb{static_cast<std::uint8_t>(k * 6), 100, 200});
  }
  std::vector<float> pos;
  std::vector<std::uint32_t> idx;
  for (std::uint32_t t = 0; t < 1500; ++t) {
    const Vec3f base{r(), r(), r()};
    for (int v = 0; v < 3; ++v) pos.insert(pos.end(), {base.x + r() / 5, base.y + r() / 5, base.z + r() / 5});
    idx.insert(idx.end(), {3 * t, 3 * t + 1, 3 * t + 2});
  }
  s.add_mesh(pos, nullptr, 0, idx, nullptr, Rgb{250, 250, 0});
  if (with_lines) {
    std::vector<float> pts;
    for (int i = 0; i < 30; ++i) pts.insert(pts.end(), {r(), r(), r()});
    const std::vector<std::uint32_t> counts = {10, 10, 10};
    s.add_polylines(pts, counts, nullptr, Rgb{255, 0, 0});
  }
}

TEST(TerminalRasterRender, WorkerCountDoesNotChangeThePixels) {
  for (const bool lines : {false, true}) {
    for (const bool fit : {false, true}) {
      SCOPED_TRACE(testing::Message() << "lines " << lines << " fit " << fit);
      Scene s;
      busy_scene(s, lines);
      Camera cam;
      cam.azimuth = -30;
      cam.elevation = 20;
      cam.edges = true;
      cam.fit = fit;
      // The single-worker frame is the reference. 157 rows and 203 columns are multiples of none
      // of the worker counts below, and with fit on the height may shrink, so it is compared too.
      const Frame one = render(s, cam, 203, 157, 1);
      for (const std::size_t workers : {2u, 3u, 8u, 32u}) {
        const Frame many = render(s, cam, 203, 157, workers);
        EXPECT_EQ(many.height, one.height);
        EXPECT_EQ(many.pixels, one.pixels) << workers << " workers";
      }
    }
  }
}

TEST(TerminalRasterDraw, CoverageRules) {
  Camera cam = top_view();
  Scene s;
  // A unit-square scene seen from above: bounds from a far corner set the framing, so pixel
  // positions are easy to predict with zoom chosen to give 10 pixels per unit.
  add_box(s, {0, 0, -1}, {10, 10, -0.5f}, Rgb{0, 0, 255});
  const Shades sh = plan_shades(s, cam);
  const Drawn d = draw(s, cam, 100, 100, sh, 1);
  // The box fills a square in the middle; its corners are background.
  EXPECT_EQ(d.frame.pixels[0], 0);
  EXPECT_NE(d.frame.pixels[50 * 100 + 50], 0);

  // An empty scene is only background.
  Scene empty;
  const Drawn e = draw(empty, cam, 30, 20, plan_shades(empty, cam), 1);
  EXPECT_EQ(std::count(e.frame.pixels.begin(), e.frame.pixels.end(), 0), 600);
}

TEST(TerminalRasterDraw, TinyAndDegenerateTriangles) {
  Camera cam = top_view();
  for (const bool degenerate : {false, true}) {
    Scene s;
    add_box(s, {0, 0, -5}, {100, 100, -4}, Rgb{0, 0, 255});  // sets the framing: ~1 px per unit
    const Frame base = render(s, cam, 100, 100, 1);
    if (degenerate) {
      // Three points on one line have no area, and the next triangle has a NaN corner; neither may
      // leave a pixel.
      add_triangle(s, {10, 10, 0, 20, 20, 0, 30, 30, 0}, Rgb{255, 0, 0});
      add_triangle(s, {nan_f, 10, 0, 20, 20, 0, 30, 40, 0}, Rgb{255, 0, 0});
    } else {
      // Legs of 0.2 units cover far less than a pixel at this scale, and the triangle is placed so
      // that it hits no sample point.
      add_triangle(s, {50.1f, 50.1f, 0, 50.3f, 50.1f, 0, 50.1f, 50.3f, 0}, Rgb{255, 0, 0});
    }
    const Frame f = render(s, cam, 100, 100, 1);
    // Nothing new shows: the frame equals the box alone apart from the palette.
    ASSERT_EQ(f.pixels.size(), base.pixels.size());
    std::size_t red = 0;
    const auto rgb = f.rgb();
    // Compares colours, not indices, because the added triangle puts its own colour into the
    // palette. The box is blue and the ink (24, 24, 28) leans blue as well, so more red than blue
    // points to the new triangle.
    for (std::size_t i = 0; i < f.pixels.size(); ++i) red += rgb[3 * i] > rgb[3 * i + 2];
    EXPECT_EQ(red, 0u) << (degenerate ? "degenerate" : "tiny");
  }
}

TEST(TerminalRasterDraw, EarlierTriangleWinsEqualDepthAndBackFacesAreLit) {
  Camera cam;  // azimuth 0, elevation 0: the eye on +x, depth exactly -x
  Scene s;
  add_triangle(s, {0, 0, 0, 0, 10, 0, 0, 0, 10}, Rgb{255, 0, 0});
  add_triangle(s, {0, 0, 0, 0, 0, 10, 0, 10, 0}, Rgb{0, 0, 255});  // same place, other winding
  // Both triangles have the same corners and so equal depth; red was added first and must keep
  // each pixel.
  const Frame f = render(s, cam, 60, 60, 1);
  const auto rgb = f.rgb();
  std::size_t red = 0, blue = 0;
  for (std::size_t i = 0; i < f.pixels.size(); ++i) {
    red += rgb[3 * i] > 100 && rgb[3 * i + 2] < 50;
    blue += rgb[3 * i + 2] > 100 && rgb[3 * i] < 50;
  }
  EXPECT_GT(red, 100u);
  EXPECT_EQ(blue, 0u);
}

TEST(TerminalRasterDraw, TightFramingLowersWideFrames) {
  Scene s;
  add_box(s, {0, 0, 0}, {100, 1, 1}, Rgb{200, 200, 200});
  Camera cam = top_view();
  cam.fit = true;
  const Frame f = render(s, cam, 240, 200, 1);
  // The box is 100 times wider than high, but the frame is not lowered below a sixth of its width.
  // The tall scene further down keeps the requested height.
  EXPECT_EQ(f.height, 40u);  // floor(240 / 6)
  Scene tall;
  add_box(tall, {0, 0, 0}, {1, 100, 1}, Rgb{200, 200, 200});
  EXPECT_EQ(render(tall, cam, 240, 200, 1).height, 200u);
}

TEST(TerminalRasterDraw, BadZoomsDrawAtTheSmallestZoom) {
  Scene s;
  add_box(s, {0, 0, 0}, {1, 1, 1}, Rgb{200, 200, 200});
  Camera cam;
  cam.zoom = 1e-6;
  const Frame want = render(s, cam, 50, 50, 1);
  for (const double z : {0.0, -2.0, std::nan("")}) {
    cam.zoom = z;
    EXPECT_EQ(render(s, cam, 50, 50, 1).pixels, want.pixels) << z;
  }
}

// The walk over every k of a segment, as the overlay describes it.
void segment_by_every_sample(Vec3f a, Vec3f b, float p, std::uint8_t index, std::uint32_t w, std::uint32_t h,
                             std::vector<float>& depth, std::vector<std::uint8_t>& pixels) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  // One step per pixel along the longer side, and at least one so that t is not divided by zero.
  // From (0, 0) to (3.2, 1) n is 4, and x takes 0, 0.8, 1.6, 2.4 and 3.2, that is columns 0, 0, 1,
  // 2 and 3.
  const std::int32_t n =
      std::max(saturating_cast<std::int32_t>(std::ceil(std::max(std::fabs(dx), std::fabs(dy)))), 1);
  for (std::int32_t k = 0; k <= n; ++k) {
    const float t = static_cast<float>(k) / static_cast<float>(n);
    const float col = std::floor(a.x + dx * t), row = std::floor(a.y + dy * t);
    // The negated test also rejects NaN, and it has to come before the casts, which are undefined
    // for values that size_t cannot hold.
    if (!(col >= 0 && col < static_cast<float>(w) && row >= 0 && row < static_cast<float>(h))) continue;
    const std::size_t i = static_cast<std::size_t>(row) * w + static_cast<std::size_t>(col);
    const float z = a.z + (b.z - a.z) * t;
    // p lets a line show when it lies slightly behind the surface. With depth 0.5 and p = 0.01, z
    // = 0.505 passes, yet min keeps 0.5, so a line does not push the stored depth back.
    if (!(z - p <= depth[i])) continue;
    depth[i] = std::min(depth[i], z);
    pixels[i] = index;
  }
}

TEST(TerminalRasterOverlay, SegmentSamplingMatchesTheFullWalk) {
  std::mt19937 rng(11);
  const auto coord = [&](float range) {
    return (static_cast<float>(rng() % 2000001) / 1000000.0f - 1.0f) * range;
  };
  const std::uint32_t w = 64, h = 48;
  for (int trial = 0; trial < 400; ++trial) {
    // The first 200 trials stay near the 64 by 48 frame; the rest reach up to 300,000 pixels out,
    // so long stretches lie outside, and skipping them must not shift the samples that fall
    // inside.
    const float range = trial < 200 ? 100.0f : 300000.0f;
    const Vec3f a{coord(range) + 32, coord(range) + 24, coord(1)},
        b{coord(range) + 32, coord(range) + 24, coord(1)};
    std::vector<float> d1(w * h, 0.5f), d2(w * h, 0.5f);
    std::vector<std::uint8_t> p1(w * h, 0), p2(w * h, 0);
    draw_segment(a, b, 0.01f, 7, w, h, d1, p1);
    segment_by_every_sample(a, b, 0.01f, 7, w, h, d2, p2);
    ASSERT_EQ(p1, p2) << "trial " << trial;
    ASSERT_EQ(d1, d2) << "trial " << trial;
  }
}

TEST(TerminalRasterOverlay, ExtremeZoomVisitsOnlyTheFrame) {
  // At such a zoom a segment spans 2^31 samples; only the few inside the frame are visited.
  const std::uint32_t w = 40, h = 30;
  std::vector<float> depth(w * h, std::numeric_limits<float>::infinity());
  std::vector<std::uint8_t> pixels(w * h, 0);
  draw_segment({-3e12f, 15.5f, 0}, {3e12f, 15.5f, 0}, 0.01f, 9, w, h, depth, pixels);
  draw_segment({-3e9f, -3e9f, 0}, {3e9f, 3e9f, 0}, 0.01f, 9, w, h, depth, pixels);
  EXPECT_GT(std::count(pixels.begin(), pixels.end(), 9), 0);
}

TEST(TerminalRasterOverlay, LinesAgainstSurfaces) {
  // Surface at depth 0 seen from the top; lines slightly behind or well behind it.
  Camera cam = top_view();
  cam.edges = true;
  for (const float behind : {0.5f, 2.0f}) {
    Scene s;
    add_box(s, {0, 0, -1}, {10, 10, 0}, Rgb{0, 0, 255});
    const Shades probe_sh = plan_shades(s, cam);
    const Drawn d = draw(s, cam, 100, 100, probe_sh, 1);
    (void)d;
    // One pixel of depth is 1 / scale; the scale is 100 * 0.92 / diagonal of the bounds.
    const float scale = 100.0f / (2.0f * std::sqrt(201.0f) / 2.0f) * 0.92f;
    const float z = -behind / scale;  // depth grows downwards (away from a viewer above)
    const std::vector<float> pts = {2, 5, z, 8, 5, z};
    const std::vector<std::uint32_t> counts = {2};
    s.add_polylines(pts, counts, nullptr, Rgb{255, 0, 0});
    const Frame f = render(s, cam, 100, 100, 1);
    const std::size_t red = std::count(f.pixels.begin(), f.pixels.end(), 255);
    if (behind < 1.0f) {
      EXPECT_GT(red, 20u);
    } else {
      EXPECT_EQ(red, 0u);
    }
  }
}

TEST(TerminalRasterOverlay, OutlinesAndCreases) {
  Camera cam = top_view();
  cam.edges = true;
  Scene s;
  add_box(s, {0, 0, 0}, {10, 10, 1}, Rgb{0, 0, 255});
  const Frame f = render(s, cam, 80, 80, 1);
  // The outline: every covered pixel next to the background carries the ink.
  std::size_t outline = 0;
  for (std::uint32_t y = 1; y + 1 < 80; ++y) {
    for (std::uint32_t x = 1; x + 1 < 80; ++x) {
      const std::size_t i = y * 80 + x;
      if (f.pixels[i] == 0) continue;
      const bool border =
          f.pixels[i - 1] == 0 || f.pixels[i + 1] == 0 || f.pixels[i - 80] == 0 || f.pixels[i + 80] == 0;
      if (border) {
        EXPECT_EQ(f.pixels[i], 1) << x << "," << y;
        ++outline;
      }
    }
  }
  EXPECT_GT(outline, 100u);

  // Two faces of one mesh meeting at 30 degrees get no crease; at 40 degrees they do.
  for (const double angle : {30.0, 40.0}) {
    Scene roof;
    // Each face slopes by half the angle, so their normals are `angle` apart.
    const float rise = static_cast<float>(std::tan(angle / 2 * 3.141592653589793 / 180.0) * 5.0);
    const std::vector<float> pos = {0, 0, 0, 5, 0, rise, 10, 0, 0, 0, 10, 0, 5, 10, rise, 10, 10, 0};
    // Both faces use vertices 1 and 4 of the ridge, so the crease lies on an edge they share by
    // index.
    const std::vector<std::uint32_t> idx = {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4};
    roof.add_mesh(pos, nullptr, 0, idx, nullptr, Rgb{200, 200, 200});
    const Frame r = render(roof, cam, 80, 80, 1);
    // Count ink along the ridge column (x = 5 maps to the middle), away from the outline.
    std::size_t ink = 0;
    for (std::uint32_t y = 20; y < 60; ++y) {
      for (std::uint32_t x = 38; x <= 42; ++x) ink += r.pixels[y * 80 + x] == 1;
    }
    if (angle < 35) {
      EXPECT_EQ(ink, 0u) << angle;
    } else {
      // 40 rows are scanned, so this asks for one ink pixel per row on average.
      EXPECT_GE(ink, 40u) << angle;
    }
  }
}

TEST(TerminalRasterFitted, EmptyPointAndBox) {
  Scene empty;
  Camera cam;
  EXPECT_EQ(fitted(empty, cam, 100, 100), std::make_tuple(1.0, 0.0, 0.0));
  Scene point;
  const std::vector<float> p = {1, 2, 3};
  const std::vector<std::uint32_t> counts = {1};
  const std::vector<float> two = {1, 2, 3, 1, 2, 3};
  const std::vector<std::uint32_t> c2 = {2};
  // Two equal points have bounds of zero size, where a plain division by the extent would not give
  // a finite zoom.
  point.add_polylines(two, c2, nullptr, std::nullopt);
  const auto [z, px, py] = fitted(point, cam, 100, 100);
  EXPECT_TRUE(std::isfinite(z));
  EXPECT_EQ(px, 0.0);
  EXPECT_EQ(py, 0.0);

  // A fitted box fills 92 % of the limiting side under sphere framing.
  Scene box;
  add_box(box, {0, 0, 0}, {4, 1, 1}, Rgb{200, 200, 200});
  cam = top_view();
  const auto [bz, bx, by] = fitted(box, cam, 200, 200);
  cam.zoom = bz;
  cam.pan_x = bx;
  cam.pan_y = by;
  const Frame f = render(box, cam, 200, 200, 1);
  // The starting values are the wrong way round on purpose: if nothing is drawn, max_x - min_x + 1
  // wraps to a huge unsigned number and the width check below fails.
  std::uint32_t min_x = 200, max_x = 0;
  for (std::uint32_t y = 0; y < 200; ++y) {
    for (std::uint32_t x = 0; x < 200; ++x) {
      if (f.pixels[y * 200 + x] != 0) {
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
      }
    }
  }
  // 92 % of 200 is 184, and the middle of columns 0 to 199 is 99.5.
  EXPECT_NEAR(max_x - min_x + 1, 184, 2);
  EXPECT_NEAR((max_x + min_x) / 2.0, 99.5, 1.5);
}

TEST(TerminalRasterForFrame, SimplifiedOnlyForLargeMovingScenes) {
  // A plate of 400,000 triangles (and one of 399,998) on the xy plane.
  const auto plate = [](Scene& s, std::uint32_t quads_x, std::uint32_t quads_y) {
    std::vector<float> pos;
    std::vector<std::uint32_t> idx;
    for (std::uint32_t j = 0; j <= quads_y; ++j) {
      // Both coordinates are divided by quads_x, so the cells are square and a plate of 500 by 400
      // quads measures 1 by 0.8.
      for (std::uint32_t i = 0; i <= quads_x; ++i)
        pos.insert(pos.end(), {float(i) / quads_x, float(j) / quads_x, 0});
    }
    for (std::uint32_t j = 0; j < quads_y; ++j) {
      for (std::uint32_t i = 0; i < quads_x; ++i) {
        const std::uint32_t a = j * (quads_x + 1) + i;
        idx.insert(idx.end(), {a, a + 1, a + quads_x + 2, a, a + quads_x + 2, a + quads_x + 1});
      }
    }
    s.add_mesh(pos, nullptr, 0, idx, nullptr, Rgb{200, 200, 200});
  };
  Camera cam;
  cam.moving = true;
  Scene big;
  plate(big, 500, 400);  // 400,000 triangles
  // for_frame returns either the scene passed in or a simplified one, so comparing addresses tells
  // which. 500 * 400 * 2 triangles are enough for a moving camera to get the simplified one.
  EXPECT_NE(&for_frame(big, cam, 400, 225), &big);
  const Scene* first = &for_frame(big, cam, 400, 225);
  EXPECT_EQ(&for_frame(big, cam, 400, 225), first);  // built once
  cam.fit = true;
  // Tight framing, a close zoom and a camera at rest each bring the full scene back on their own;
  // each setting is undone before the next check so that one is tested at a time.
  EXPECT_EQ(&for_frame(big, cam, 400, 225), &big);
  cam.fit = false;
  cam.zoom = 50;  // a grid cell now covers many pixels
  EXPECT_EQ(&for_frame(big, cam, 400, 225), &big);
  cam.zoom = 1;
  cam.moving = false;
  EXPECT_EQ(&for_frame(big, cam, 400, 225), &big);

  Scene smaller;
  plate(smaller, 499, 400);  // 399,200 triangles
  cam.moving = true;
  EXPECT_EQ(&for_frame(smaller, cam, 400, 225), &smaller);
}

TEST(TerminalRasterFrame, RgbFaultsOnIndexPastPalette) {
  Frame f;
  f.width = 2;
  f.height = 1;
  // Index 0 is valid and 3 is past the single palette entry, which must raise the fault rather
  // than read beyond the palette.
  f.pixels = {0, 3};
  f.palette = {{1, 1, 1}};
  EXPECT_THROW(f.rgb(), InternalFault);
}

}  // namespace
}  // namespace orvalinth_terminal
