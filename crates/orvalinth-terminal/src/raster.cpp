/*
 * Draws a scene as an image of palette indices, in software and on several threads. render limits
 * the size, lets for_frame pick the full or a simplified scene, has plan_shades divide up the 256
 * palette entries, calls draw, then enlarges the result and builds the palette. draw works in
 * stages that each finish before the next begins: rotate and place vertices, sort triangles into
 * bands of rows, fill the bands, add lines or edges. Pixel values and palette are computed apart
 * from the same Shades, so both must keep one layout: 0 background, 1 ink, then the shades of each
 * colour, with line colours at the very end.
 */
#include "raster.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

namespace orvalinth_terminal {

namespace {

constexpr double degree = 0.017453292519943295;
constexpr float inf = std::numeric_limits<float>::infinity();
// Marks a pixel that no triangle covers; the other values in the id buffer are mesh indices.
constexpr std::uint32_t no_surface = 0xFFFFFFFFu;

// The three view rows: screen right, screen up and depth (away from the viewer).
struct ViewRows {
  // The rows are perpendicular unit vectors, so rotating keeps lengths and depth is in scene
  // units. A smaller q value is nearer to the viewer.
  Vec3f r, u, q;
};

// At azimuth -90 and elevation 0 with z up, right is (1, 0, 0), up is (0, 0, 1) and depth is (0,
// 1, 0): the viewer looks along +y. With y up the same angles look along -z.
ViewRows view_rows(double azimuth, double elevation, bool y_up) {
  const double a = azimuth * degree, e = elevation * degree;
  const double sa = std::sin(a), ca = std::cos(a), se = std::sin(e), ce = std::cos(e);
  const auto f = [](double v) { return static_cast<float>(v); };
  if (!y_up) {
    return {{f(-sa), f(ca), 0.0f}, {f(-ca * se), f(-sa * se), f(ce)}, {f(-(ca * ce)), f(-(sa * ce)), f(-se)}};
  }
  return {{f(-sa), 0.0f, f(-ca)}, {f(-ca * se), f(ce), f(sa * se)}, {f(-ca * ce), f(-se), f(sa * ce)}};
}

// floor, ceil and round-half-away of floats without a library call (the baseline x86-64 target
// has no rounding instruction). Exact: floats of magnitude 2^23 and more are whole already.
inline float floor_f(float v) {
  // Written as a negated test so that NaN is returned as it is too, instead of reaching the
  // integer conversion. That conversion cuts toward zero, so -2.5 becomes -2 and needs the step
  // down to -3.
  if (!(std::fabs(v) < 8388608.0f)) return v;
  const float t = static_cast<float>(static_cast<std::int32_t>(v));
  return t > v ? t - 1.0f : t;
}
inline float ceil_f(float v) {
  if (!(std::fabs(v) < 8388608.0f)) return v;
  const float t = static_cast<float>(static_cast<std::int32_t>(v));
  return t < v ? t + 1.0f : t;
}
// For 0 <= v < 2^23; the difference v - t is exact there.
inline std::uint64_t round_small(float v) {
  const auto t = static_cast<std::uint64_t>(v);
  // Adding 0.5 and truncating would turn 0.49999997 into 1, because the sum rounds up in single
  // precision. Comparing the remainder gives 0.
  return v - static_cast<float>(t) >= 0.5f ? t + 1 : t;
}

inline float dot(Vec3f a, Vec3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline Vec3f rotate(const ViewRows& m, Vec3f p) { return {dot(m.r, p), dot(m.u, p), dot(m.q, p)}; }

// ceil_div(10, 4) is 3 and ceil_div(0, 4) is 0; b must not be 0.
std::size_t ceil_div(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

float luminance(Rgb c) {
  return 0.299f * static_cast<float>(c.r) + 0.587f * static_cast<float>(c.g) +
         0.114f * static_cast<float>(c.b);
}

// Light ink is for scenes of lines alone on a dark background. plan_shades and draw both ask this
// and must get the same answer, or the lines would point at the wrong palette entry.
Rgb ink_for(const Scene& scene, const Camera& camera) {
  if (scene.triangles.empty() && luminance(camera.background) < 128.0f) return light_ink_colour;
  return ink_colour;
}

// Rectangle of finite (x, y) values.
struct Rect {
  // Starts inside out, so the first point sets all four sides; NaN fails the comparisons and
  // leaves them alone. merge needs a rectangle that has points, as an empty one would bring +inf
  // in as a maximum.
  float x_min = inf, x_max = -inf, y_min = inf, y_max = -inf;
  void add(float x, float y) {
    if (x < x_min) x_min = x;
    if (x > x_max) x_max = x;
    if (y < y_min) y_min = y;
    if (y > y_max) y_max = y;
  }
  void merge(const Rect& o) {
    add(o.x_min, o.y_min);
    add(o.x_max, o.y_max);
  }
};

// Pixel range [lo, hi] of the centres inside [min, max], clamped to [0, limit - 1]; lo > hi when
// empty.
inline void pixel_range(float min, float max, std::int64_t limit, std::int64_t& lo, std::int64_t& hi) {
  // Pixel i has its centre at i + 0.5. From 1.2 to 4.6 this gives pixels 1 to 4; from 1.6 to 2.4
  // it gives lo 2 and hi 1, as no centre lies between.
  float l = ceil_f(min - 0.5f);
  float h = floor_f(max - 0.5f);
  const auto lim = static_cast<float>(limit);
  // lo may reach limit and hi may reach -1, so a shape wholly off one side stays empty instead of
  // collapsing onto the border pixels. Clamping comes before the conversion, since a huge float
  // does not fit the integer.
  l = l < 0.0f ? 0.0f : (l > lim ? lim : l);
  h = h > lim - 1.0f ? lim - 1.0f : (h < -1.0f ? -1.0f : h);
  lo = static_cast<std::int64_t>(l);
  hi = static_cast<std::int64_t>(h);
}

}  // namespace

std::vector<std::uint8_t> Frame::rgb() const {
  std::vector<std::uint8_t> out(pixels.size() * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::uint8_t index = pixels[i];
    if (index >= palette.size()) fault("pixel index " + decimal(index) + " is past the palette");
    const Rgb c = palette[index];
    out[3 * i] = c.r;
    out[3 * i + 1] = c.g;
    out[3 * i + 2] = c.b;
  }
  return out;
}

// Gives the zoom and pan with which draw's sphere framing shows the scene as large and as centred
// as tight framing would, so a view can start fitted and then turn without changing scale. The
// formulas mirror finish_framing in draw, including the 0.92 margin, and must change together with
// it.
std::tuple<double, double, double> fitted(const Scene& scene, const Camera& camera, std::uint32_t width,
                                          std::uint32_t height) {
  // Without points the rectangle would stay infinite, so a neutral zoom and pan are returned.
  if (scene.positions.empty() && scene.polyline_points.empty()) return {1.0, 0.0, 0.0};
  const ViewRows m = view_rows(camera.azimuth, camera.elevation, camera.y_up);
  Rect rect;
  for (const Vec3f& p : scene.positions) rect.add(dot(m.r, p), dot(m.u, p));
  for (const Vec3f& p : scene.polyline_points) rect.add(dot(m.r, p), dot(m.u, p));
  const double du = static_cast<double>(rect.x_max) - rect.x_min;
  const double dv = static_cast<double>(rect.y_max) - rect.y_min;
  const double w = std::max(width, 1u), h = std::max(height, 1u);
  const Vec3f e{scene.bounds_max.x - scene.bounds_min.x, scene.bounds_max.y - scene.bounds_min.y,
                scene.bounds_max.z - scene.bounds_min.z};
  float rho = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z) / 2.0f;
  if (!(rho >= 1e-9f)) rho = 1e-9f;
  // Both are pixels per scene unit: base for the sphere around the bounds, tight for the projected
  // rectangle. With a 200 by 100 frame, rho 5 and an extent of 8 by 4, base is 9.2 and tight is
  // 23, so the zoom is 2.5.
  const double base = std::min(w, h) / (2.0 * rho) * 0.92;
  const double tight = std::min(w / std::max(du, 1e-9), h / std::max(dv, 1e-9)) * 0.92;
  const Vec3f centre{(scene.bounds_min.x + scene.bounds_max.x) / 2.0f,
                     (scene.bounds_min.y + scene.bounds_max.y) / 2.0f,
                     (scene.bounds_min.z + scene.bounds_max.z) / 2.0f};
  const double uc = dot(m.r, centre), vc = dot(m.u, centre);
  const double unit = 0.92 / (2.0 * rho);
  // The pan is a fraction of the frame's shorter side at zoom 1, because draw multiplies it by
  // that side and by the zoom.
  const double pan_x = (uc - (static_cast<double>(rect.x_min) + rect.x_max) / 2.0) * unit;
  const double pan_y = (vc - (static_cast<double>(rect.y_min) + rect.y_max) / 2.0) * unit;
  return {tight / base, pan_x, pan_y};
}

const Scene& for_frame(const Scene& scene, const Camera& camera, std::uint32_t width, std::uint32_t height) {
  // The simplified scene is considered only while the camera moves, without tight framing, and
  // from 400,000 triangles up (3125 times 128).
  if (!camera.moving || camera.fit || scene.triangles.size() / 128 < 3125) return scene;
  const Vec3f e{scene.bounds_max.x - scene.bounds_min.x, scene.bounds_max.y - scene.bounds_min.y,
                scene.bounds_max.z - scene.bounds_min.z};
  const float cell = std::max({e.x, e.y, e.z}) / 256.0f;
  float rho = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z) / 2.0f;
  if (!(rho >= 1e-9f)) rho = 1e-9f;
  const float side = static_cast<float>(std::min(width, height));
  // The size of one simplification cell in pixels. A cube of side 256 has cells of 1 and, on a
  // shorter side of 800, about 1.66 pixels at zoom 1, which is allowed. At zoom 2 it is 3.32,
  // where the coarser shape would show, so the full scene is drawn.
  const float projected = cell * (side / (2.0f * rho)) * 0.92f * static_cast<float>(camera.zoom);
  if (projected > 2.0f) return scene;
  const Scene* simple = scene.simplified_copy(cell);
  return simple != nullptr ? *simple : scene;
}

Shades plan_shades(const Scene& scene, const Camera& camera) {
  Shades shades;
  const Rgb ink = ink_for(scene, camera);
  // Palette entry 1 always holds the dark ink, so the light ink has to take the first line colour
  // slot.
  if (ink != ink_colour) shades.line_colours.push_back(ink);
  for (const Polyline& line : scene.polylines) {
    // Line colours past the sixteenth get no entry; draw falls back to the default ink for them.
    if (shades.line_colours.size() >= 16) break;
    if (!line.colour || *line.colour == ink) continue;
    if (std::find(shades.line_colours.begin(), shades.line_colours.end(), *line.colour) ==
        shades.line_colours.end()) {
      shades.line_colours.push_back(*line.colour);
    }
  }
  const std::uint64_t n = scene.colours.size();
  // 254 is the palette less background and ink.
  const std::uint64_t m = 254 - shades.line_colours.size();
  const std::uint64_t n1 = std::max<std::uint64_t>(n, 1);
  // Colours are kept exactly while each can have at least 6 levels. With no line colours 42
  // colours still fit (252 entries) and 43 do not; a single colour is held to 24 levels.
  if (n1 * 6 <= m) {
    for (std::uint64_t s = 0; s < n; ++s) shades.slots.push_back(s);
    shades.colours = scene.colours;
    shades.levels = std::min<std::uint64_t>(m / n1, 24);
  } else {
    // Too many colours, so each channel is reduced to three values: 0 to 63 give 0, 64 to 191 give
    // 127, 192 and up give 255. That makes at most 27 colours, and slots maps each scene colour to
    // its merged one. The levels are then 254 / 27 = 9, or 8 with 16 line colours, so draw can
    // subtract 1 from them without wrapping.
    const auto q = [](std::uint8_t c) { return static_cast<std::uint8_t>((2 * c + 127) / 255 * 255 / 2); };
    for (const Rgb& c : scene.colours) {
      const Rgb rep{q(c.r), q(c.g), q(c.b)};
      auto it = std::find(shades.colours.begin(), shades.colours.end(), rep);
      if (it == shades.colours.end()) {
        shades.colours.push_back(rep);
        it = shades.colours.end() - 1;
      }
      shades.slots.push_back(static_cast<std::uint64_t>(it - shades.colours.begin()));
    }
    shades.levels = m / 27;
  }
  return shades;
}

void draw_segment(Vec3f a, Vec3f b, float p, std::uint8_t index, std::uint32_t width, std::uint32_t height,
                  std::span<float> depth, std::span<std::uint8_t> pixels) {
  // A coordinate that is not finite makes every sample's row or column not a number.
  if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) return;
  const float dx = b.x - a.x, dy = b.y - a.y, dd = b.z - a.z;
  // One step per pixel along the longer axis leaves no gaps: from (0, 0) to (5, 2) there are 5
  // steps and 6 samples. A segment within one point still gets 1, which avoids dividing by zero
  // below.
  const std::int32_t n =
      std::max(saturating_cast<std::int32_t>(std::ceil(std::max(std::fabs(dx), std::fabs(dy)))), 1);

  // Only samples t = k / n whose position can fall inside the frame are visited. The margin
  // covers the single-precision error of the sample positions, so the visited samples draw
  // exactly what a walk over every k would draw.
  const double margin = 2.0 + (std::fabs(double{a.x}) + std::fabs(double{b.x}) + std::fabs(double{a.y}) +
                               std::fabs(double{b.y})) *
                                  1e-6;
  double t_lo = 0.0, t_hi = 1.0;
  const auto clip = [&](double v0, double dv, double limit) {
    // A segment parallel to this axis has no crossing to compute. If it lies outside, t_hi of -1
    // makes the range empty, since t_lo is never below 0.
    if (dv == 0.0) {
      if (v0 < -margin || v0 > limit + margin) t_hi = -1.0;
      return;
    }
    // For a negative dv the two crossings swap order, hence the min and max below.
    const double t1 = (-margin - v0) / dv, t2 = (limit + margin - v0) / dv;
    t_lo = std::max(t_lo, std::min(t1, t2));
    t_hi = std::min(t_hi, std::max(t1, t2));
  };
  clip(a.x, double{b.x} - a.x, width);
  clip(a.y, double{b.y} - a.y, height);
  if (t_lo > t_hi) return;
  // A horizontal segment from x -1000 to 1000 in a frame 100 wide has 2001 samples, of which k 995
  // to 1105 are visited. The spare steps absorb rounding of t, and the test inside the loop still
  // drops samples that fall outside.
  const auto k_lo = static_cast<std::int64_t>(std::max(std::floor(t_lo * n) - 2.0, 0.0));
  const auto k_hi = static_cast<std::int64_t>(std::min(std::ceil(t_hi * n) + 2.0, static_cast<double>(n)));

  const auto w = static_cast<float>(width), h = static_cast<float>(height);
  const auto nf = static_cast<float>(n);
  for (std::int64_t k = k_lo; k <= k_hi; ++k) {
    const float t = static_cast<float>(k) / nf;
    const float col = floor_f(a.x + dx * t);
    const float row = floor_f(a.y + dy * t);
    if (!(col >= 0.0f && col < w && row >= 0.0f && row < h)) continue;
    const std::size_t i = static_cast<std::size_t>(row) * width + static_cast<std::size_t>(col);
    const float z = a.z + dd * t;
    // A line may lie up to p behind the stored surface and still be drawn; otherwise lines lying
    // on a surface would flicker in and out of it. The negated test also skips NaN depths.
    if (!(z - p <= depth[i])) continue;
    // The minimum keeps a line that won through the tolerance from pushing the stored depth back
    // and letting hidden lines through after it.
    depth[i] = std::min(depth[i], z);
    pixels[i] = index;
  }
}

std::vector<std::uint8_t> mark_edges(std::span<const std::uint32_t> ids, std::span<const Vec3f> nrm,
                                     std::span<const float> depth, float crease_cos, float p,
                                     std::uint32_t width, std::uint32_t height, std::size_t workers) {
  const std::size_t W = width, H = height, N = W * H;
  std::vector<std::uint8_t> marks(N, 0);
  if (N == 0) return marks;
  // Jobs are whole groups of rows: 100 rows and 4 workers give 7 rows per job and 15 jobs. A job
  // reads neighbours across its border but writes marks only for its own pixels, so no locking is
  // needed.
  const std::size_t T = stage_workers(workers);
  const std::size_t R = std::max<std::size_t>(ceil_div(H, 4 * T), 1);
  const std::size_t chunk = R * W;
  const std::size_t jobs = ceil_div(N, chunk);
  const float base = 2.0f * p;
  run_jobs(jobs, T, [&](std::size_t job) {
    const std::size_t end = std::min(N, (job + 1) * chunk);
    for (std::size_t i = job * chunk; i < end; ++i) {
      // Background pixels are never marked, so outlines fall on the object's side of the
      // silhouette.
      if (ids[i] == no_surface) continue;
      const std::size_t row = i / W, col = i % W;
      const Vec3f a = nrm[i];
      const auto test = [&](std::size_t j, bool horizontal) {
        bool candidate = ids[j] != ids[i];
        if (!candidate) {
          const Vec3f b = nrm[j];
          const float ab = dot(a, b);
          if (ab < crease_cos) {
            candidate = true;
          } else {
            // A tilted plane changes depth from pixel to pixel by p times its slope g, so the
            // limit grows with g. At 45 degrees g is 1 and the limit is 3.5p against a real step
            // of p. The 0.05 floor keeps g finite for faces seen edge on.
            const float ad = std::max(std::fabs(a.z), 0.05f), bd = std::max(std::fabs(b.z), 0.05f);
            const float g = horizontal ? std::max(std::fabs(a.x / ad), std::fabs(b.x / bd))
                                       : std::max(std::fabs(a.y / ad), std::fabs(b.y / bd));
            candidate = std::fabs(depth[j] - depth[i]) > base + 1.5f * p * g;
          }
        }
        // Of two neighbours only the nearer is marked, and at equal depth the one with the lower
        // index, so a border is not drawn from both sides.
        return candidate && (depth[i] < depth[j] || (depth[i] == depth[j] && i < j));
      };
      if ((col > 0 && test(i - 1, true)) || (col + 1 < W && test(i + 1, true)) ||
          (row > 0 && test(i - W, false)) || (row + 1 < H && test(i + W, false))) {
        marks[i] = 1;
      }
    }
  });
  return marks;
}

Drawn draw(const Scene& scene, const Camera& camera, std::uint32_t width, std::uint32_t height,
           const Shades& shades, std::size_t workers) {
  const std::size_t T = stage_workers(workers);
  const ViewRows m = view_rows(camera.azimuth, camera.elevation, camera.y_up);
  const std::size_t W = std::max(width, 1u);

  // The cached arrays are reused to save allocating for each frame. Their old contents do not
  // matter, as the vertex stage writes all elements.
  ViewCache cache = scene.take_view_cache();
  const std::size_t V = scene.positions.size();
  cache.positions.resize(V);
  cache.normals.resize(scene.normals.size());
  auto& screen = cache.positions;
  auto& view_normals = cache.normals;

  // Framing gives the frame height, the scale (pixels per view unit) and the view-space centre.
  // Sphere framing needs only the bounds, so the vertex stage can place vertices on the screen
  // at once; tight framing needs the rotated extent first and a second pass.
  struct Framing {
    std::size_t rows;
    // s is pixels per scene unit; the view point (c0, c1) lands on the pixel position (cx, cy).
    float s, c0, c1, cx, cy;
  };
  const auto Wf = static_cast<float>(W);
  const auto finish_framing = [&](std::size_t rows, float fit_scale, float c0, float c1) {
    // NaN, zero and negative zooms all become 1e-6, so the scale stays positive.
    const float z = camera.zoom >= 1e-6 ? static_cast<float>(camera.zoom) : 1e-6f;
    const auto k = static_cast<float>(std::min<std::size_t>(W, rows));
    return Framing{rows,
                   fit_scale * 0.92f * z,
                   c0,
                   c1,
                   Wf / 2.0f + k * static_cast<float>(camera.pan_x) * z,
                   static_cast<float>(rows) / 2.0f - k * static_cast<float>(camera.pan_y) * z};
  };
  Framing fr{};
  if (!camera.fit) {
    const std::size_t rows = std::max(height, 1u);
    const Vec3f lo = scene.bounds_min, hi = scene.bounds_max;
    const Vec3f centre{(lo.x + hi.x) / 2.0f, (lo.y + hi.y) / 2.0f, (lo.z + hi.z) / 2.0f};
    const Vec3f e{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
    // Half the diagonal of the bounds is the radius of a sphere around them. It does not depend on
    // the angles, so the object keeps its size while it turns.
    float rho = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z) / 2.0f;
    if (!(rho >= 1e-9f)) rho = 1e-9f;
    fr = finish_framing(rows, static_cast<float>(std::min<std::size_t>(W, rows)) / (2.0f * rho),
                        dot(m.r, centre), dot(m.u, centre));
  }
  const auto place = [](const Framing& f, Vec3f q) {
    // Rows count downward, so the up coordinate is subtracted. Depth is passed on unscaled, which
    // is why later steps compare it with 1 / s.
    return Vec3f{f.cx + f.s * (q.x - f.c0), f.cy - f.s * (q.y - f.c1), q.z};
  };

  // Vertex stage: rotation of positions and normals (and, under sphere framing, placement).
  // Every stage is cut into about four jobs per worker, taken in turn, so that uneven jobs
  // (bands crossing the middle of an object) and busy processors even out.
  const std::size_t C = std::max<std::size_t>(ceil_div(V, 4 * T), 1024);
  // Positions take the first job numbers and normals the rest. 10,000 vertices on 4 workers give
  // chunks of 1024 and 10 position jobs.
  const std::size_t position_jobs = ceil_div(V, C);
  const std::size_t normal_jobs = ceil_div(view_normals.size(), C);
  std::vector<Rect> chunk_rects(position_jobs);
  run_jobs(position_jobs + normal_jobs, T, [&](std::size_t job) {
    if (job < position_jobs) {
      const std::size_t end = std::min(V, (job + 1) * C);
      if (camera.fit) {
        Rect rect;
        for (std::size_t v = job * C; v < end; ++v) {
          // Under tight framing the screen array holds view coordinates until the second pass
          // places them, because the scale depends on the extent of all points.
          screen[v] = rotate(m, scene.positions[v]);
          rect.add(screen[v].x, screen[v].y);
        }
        chunk_rects[job] = rect;
      } else {
        for (std::size_t v = job * C; v < end; ++v) screen[v] = place(fr, rotate(m, scene.positions[v]));
      }
    } else {
      const std::size_t j = job - position_jobs;
      const std::size_t end = std::min(view_normals.size(), (j + 1) * C);
      for (std::size_t v = j * C; v < end; ++v) view_normals[v] = rotate(m, scene.normals[v]);
    }
  });
  std::vector<Vec3f> line_points(scene.polyline_points.size());
  for (std::size_t i = 0; i < line_points.size(); ++i) line_points[i] = rotate(m, scene.polyline_points[i]);

  if (camera.fit) {
    Rect rect;
    for (const Rect& r : chunk_rects) rect.merge(r);
    for (const Vec3f& q : line_points) rect.add(q.x, q.y);
    const float w = std::max(rect.x_max - rect.x_min, 1e-9f);
    const float h = std::max(rect.y_max - rect.y_min, 1e-9f);
    // The height follows the object's shape. With 240 columns, an extent of 4 by 1 asks for 60
    // rows; 4 by 0.2 asks for 12 and is raised to 240 / 6 = 40. The caller's height is applied
    // last and may cut below these minimums.
    const std::uint32_t by_ratio = saturating_cast<std::uint32_t>(std::ceil(h * Wf / w));
    const std::uint32_t wanted = std::max({static_cast<std::uint32_t>(W / 6), by_ratio, 12u});
    const std::uint32_t rows = std::min(std::max(height, 1u), wanted);
    fr = finish_framing(rows, std::min(Wf / w, static_cast<float>(rows) / h),
                        (rect.x_min + rect.x_max) / 2.0f, (rect.y_min + rect.y_max) / 2.0f);
    run_jobs(position_jobs, T, [&](std::size_t job) {
      const std::size_t end = std::min(V, (job + 1) * C);
      for (std::size_t v = job * C; v < end; ++v) screen[v] = place(fr, screen[v]);
    });
  }
  for (Vec3f& q : line_points) q = place(fr, q);
  const std::size_t Hn = fr.rows;
  const float s = fr.s;

  // The buffers are filled with their start values band by band by the fill workers.
  const std::size_t N = W * Hn;
  // Left uninitialised on purpose: the fill jobs set their bands before reading them, so no value
  // may be read ahead of that stage. The pixels start at 0, the background.
  const auto depth_buffer = std::make_unique_for_overwrite<float[]>(N);
  const auto id_buffer = std::make_unique_for_overwrite<std::uint32_t[]>(N);
  const std::span<float> depth(depth_buffer.get(), N);
  const std::span<std::uint32_t> ids(id_buffer.get(), N);
  std::vector<Vec3f> face_normals(N);
  std::vector<std::uint8_t> pixels(N);

  const std::size_t R = std::max<std::size_t>(ceil_div(Hn, 4 * T), 1);
  const std::size_t B = ceil_div(Hn, R);

  // Binning: each worker keeps one list per band, so scene order survives without a merge.
  const std::size_t tri_count = scene.triangles.size();
  const std::size_t K = std::max<std::size_t>(ceil_div(tri_count, 4 * T), 4096);
  const std::size_t bin_jobs = ceil_div(tri_count, K);
  std::vector<std::vector<std::vector<std::uint32_t>>> bins(bin_jobs);
  const auto Hi = static_cast<std::int64_t>(Hn), Wi = static_cast<std::int64_t>(W);
  run_jobs(bin_jobs, T, [&](std::size_t job) {
    // Whatever is thrown here, a fault or a failed allocation, leaves the job as one
    // InternalFault.
    try {
      auto& lists = bins[job];
      lists.resize(B);
      const std::size_t end = std::min(tri_count, (job + 1) * K);
      for (std::size_t t = job * K; t < end; ++t) {
        const auto& tri = scene.triangles[t];
        if (tri[0] >= V || tri[1] >= V || tri[2] >= V) fault("triangle vertex index out of range");
        const Vec3f p0 = screen[tri[0]], p1 = screen[tri[1]], p2 = screen[tri[2]];
        const float A = (p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x);
        // A is twice the signed area in pixels. Slivers and values that are not finite are skipped
        // before they can reach the division by A; both windings are kept.
        if (!(std::fabs(A) >= 1e-12f) || !std::isfinite(A)) continue;
        std::int64_t x_lo, x_hi, y_lo, y_hi;
        pixel_range(std::min({p0.x, p1.x, p2.x}), std::max({p0.x, p1.x, p2.x}), Wi, x_lo, x_hi);
        pixel_range(std::min({p0.y, p1.y, p2.y}), std::max({p0.y, p1.y, p2.y}), Hi, y_lo, y_hi);
        if (x_lo > x_hi || y_lo > y_hi) continue;
        // With 7 rows per band, a triangle on rows 5 to 16 is listed in bands 0, 1 and 2, and each
        // of them fills just its own rows.
        const std::size_t first = static_cast<std::size_t>(y_lo) / R;
        const std::size_t last = std::min(static_cast<std::size_t>(y_hi) / R, B - 1);
        for (std::size_t b = first; b <= last && b < B; ++b)
          lists[b].push_back(static_cast<std::uint32_t>(t));
      }
    } catch (...) {
      throw InternalFault("binning thread");
    }
  });

  // Triangle fill: one worker per band of rows, owning that band's slices of the buffers.
  const Vec3f light{-0.30406055f, 0.39093500f, -0.86874449f};
  const std::uint64_t levels = shades.levels;
  const float top_level = static_cast<float>(levels - 1);
  run_jobs(B, T, [&](std::size_t band) {
    const std::size_t row0 = band * R, row1 = std::min(Hn, (band + 1) * R);
    std::fill(depth.begin() + row0 * W, depth.begin() + row1 * W, inf);
    std::fill(ids.begin() + row0 * W, ids.begin() + row1 * W, no_surface);
    for (const auto& lists : bins) {
      for (const std::uint32_t t : lists[band]) {
        const auto& tri = scene.triangles[t];
        if (tri[0] >= V || tri[1] >= V || tri[2] >= V) fault("triangle vertex index out of range");
        if (tri[0] >= view_normals.size() || tri[1] >= view_normals.size() || tri[2] >= view_normals.size()) {
          fault("triangle vertex has no normal");
        }
        const Vec3f p0 = screen[tri[0]], p1 = screen[tri[1]], p2 = screen[tri[2]];
        const float A = (p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x);
        if (!(std::fabs(A) >= 1e-12f) || !std::isfinite(A)) continue;
        std::int64_t x_lo, x_hi, y_lo, y_hi;
        pixel_range(std::min({p0.x, p1.x, p2.x}), std::max({p0.x, p1.x, p2.x}), Wi, x_lo, x_hi);
        pixel_range(std::min({p0.y, p1.y, p2.y}), std::max({p0.y, p1.y, p2.y}), Hi, y_lo, y_hi);
        // Cutting the rows to the band is what lets the workers share the buffers without locks.
        y_lo = std::max(y_lo, static_cast<std::int64_t>(row0));
        y_hi = std::min(y_hi, static_cast<std::int64_t>(row1) - 1);
        if (x_lo > x_hi || y_lo > y_hi) continue;

        // Undoes the placement, scale and flipped rows included, so that the face normal is
        // measured in scene units, as depth is.
        const Vec3f e1{(p1.x - p0.x) / s, -(p1.y - p0.y) / s, p1.z - p0.z};
        const Vec3f e2{(p2.x - p0.x) / s, -(p2.y - p0.y) / s, p2.z - p0.z};
        Vec3f fn{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
        const float fl = dot(fn, fn);
        if (fl > 0.0f) {
          const float len = std::sqrt(fl);
          fn = {fn.x / len, fn.y / len, fn.z / len};
          // Face normals are turned toward the viewer, so neighbouring triangles with opposite
          // winding do not count as a crease in mark_edges.
          if (fn.z > 0.0f) fn = {-fn.x, -fn.y, -fn.z};
        } else {
          fn = {0.0f, 0.0f, -1.0f};
        }
        Vec3f n0 = view_normals[tri[0]], n1 = view_normals[tri[1]], n2 = view_normals[tri[2]];
        // The three vertex normals are flipped together, judged by their sum, so a surface seen
        // from behind is lit like a front. Flipping them one by one could make them cancel out
        // when blended.
        if (n0.z + n1.z + n2.z > 0.0f) {
          n0 = {-n0.x, -n0.y, -n0.z};
          n1 = {-n1.x, -n1.y, -n1.z};
          n2 = {-n2.x, -n2.y, -n2.z};
        }
        if (t >= scene.triangle_mesh.size()) fault("triangle without a mesh");
        const std::uint32_t mesh = scene.triangle_mesh[t];
        if (mesh >= scene.mesh_colour.size()) fault("mesh index out of range");
        const std::uint32_t colour = scene.mesh_colour[mesh];
        if (colour >= shades.slots.size()) fault("colour index out of range");
        // Entries 0 and 1 are background and ink. Slot 3 with 24 levels starts at 2 + 72 = 74 and
        // runs to 97.
        const std::uint64_t base = 2 + (shades.slots[colour] & 0xFFFFFFFFu) * levels;

        const float inv_a = 1.0f / A;
        for (std::int64_t y = y_lo; y <= y_hi; ++y) {
          const float py = static_cast<float>(y) + 0.5f;
          const std::size_t row_start = static_cast<std::size_t>(y) * W;
          for (std::int64_t x = x_lo; x <= x_hi; ++x) {
            const float px = static_cast<float>(x) + 0.5f;
            // The weights come out positive inside the triangle for either winding, because the
            // sign of A cancels. A centre exactly on a shared border passes for both triangles, so
            // no gap opens between them.
            const float w0 = ((p1.x - px) * (p2.y - py) - (p1.y - py) * (p2.x - px)) * inv_a;
            const float w1 = ((p2.x - px) * (p0.y - py) - (p2.y - py) * (p0.x - px)) * inv_a;
            if (w0 < 0.0f || w1 < 0.0f) continue;
            const float w2 = 1.0f - w0 - w1;
            if (w2 < 0.0f) continue;
            const std::size_t i = row_start + static_cast<std::size_t>(x);
            const float D = p0.z * w0 + p1.z * w1 + p2.z * w2;
            // At equal depth the triangle drawn first stays, so the picture follows scene order
            // whatever the number of workers.
            if (D >= depth[i]) continue;
            Vec3f nn{n0.x * w0 + n1.x * w1 + n2.x * w2, n0.y * w0 + n1.y * w1 + n2.y * w2,
                     n0.z * w0 + n1.z * w1 + n2.z * w2};
            const float nl = dot(nn, nn);
            // These are the values for a normal pointing straight at the viewer, used when the
            // blended normal is zero.
            float diffuse = 0.86874449f, facing = 0.25f;
            if (nl > 0.0f) {
              const float len = std::sqrt(nl);
              nn = {nn.x / len, nn.y / len, nn.z / len};
              const float d = dot(nn, light);
              diffuse = d > 0.0f ? d : 0.0f;
              // A quarter-strength light from the viewer keeps surfaces that face away from the
              // main light from going flat.
              facing = 0.25f * (-nn.z > 0.0f ? -nn.z : 0.0f);
            }
            float shade = std::max(diffuse, facing);
            if (shade > 1.0f) shade = 1.0f;
            // With 24 levels a shade of 0.5 gives 11.5 and so level 12.
            const std::uint64_t level = round_small(shade * top_level);
            depth[i] = D;
            pixels[i] = static_cast<std::uint8_t>((base + level) & 0xFF);
            ids[i] = mesh;
            face_normals[i] = fn;
          }
        }
      }
    }
  });
  bins.clear();

  if (camera.edges) {
    const float p = 1.0f / s;
    // A scene with its own polylines shows those and no computed edges; mark_edges runs only when
    // there are none.
    if (!scene.polylines.empty()) {
      const Rgb ink = ink_for(scene, camera);
      const std::size_t L = shades.line_colours.size();
      const auto index_of = [&](Rgb c) -> int {
        for (std::size_t j = 0; j < L; ++j) {
          // Line colours fill the end of the palette: with three of them they are 253, 254 and
          // 255. render pads the palette so that they land there.
          if (shades.line_colours[j] == c) return static_cast<int>((256 - L + j) & 0xFF);
        }
        return -1;
      };
      int default_index = 1;
      if (ink != ink_colour && index_of(ink) >= 0) default_index = index_of(ink);
      for (const Polyline& line : scene.polylines) {
        int index = default_index;
        if (line.colour) {
          if (*line.colour == ink_colour) {
            index = 1;
          } else if (index_of(*line.colour) >= 0) {
            index = index_of(*line.colour);
          }
        }
        const std::uint64_t end = std::uint64_t{line.start} + line.count;
        if (end > line_points.size()) fault("polyline runs past the points");
        // A polyline of 0 or 1 points has no pair to join and draws nothing.
        for (std::uint64_t j = line.start; j + 1 < end; ++j) {
          draw_segment(line_points[j], line_points[j + 1], p, static_cast<std::uint8_t>(index),
                       static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(Hn), depth, pixels);
        }
      }
    } else {
      const auto crease = static_cast<float>(std::cos(camera.crease_angle * degree));
      const auto marks = mark_edges(ids, face_normals, depth, crease, p, static_cast<std::uint32_t>(W),
                                    static_cast<std::uint32_t>(Hn), T);
      // Painted only after all marks are known; the marks depend on ids, normals and depth, not on
      // pixels.
      for (std::size_t i = 0; i < N; ++i) {
        if (marks[i] != 0) pixels[i] = 1;
      }
    }
  }

  // Hands the arrays back for the next frame; nothing may use screen or view_normals after this.
  scene.store_view_cache(std::move(cache));
  Drawn out;
  out.frame.pixels = std::move(pixels);
  out.frame.width = static_cast<std::uint32_t>(W);
  out.frame.height = static_cast<std::uint32_t>(Hn);
  out.rows = static_cast<std::uint32_t>(Hn);
  return out;
}

Frame render(const Scene& scene, const Camera& camera, std::uint32_t width, std::uint32_t height,
             std::size_t workers) {
  const auto start = std::chrono::steady_clock::now();
  const std::uint32_t f = std::max(camera.pixel_factor, 1u);
  const std::uint32_t W = width == 0 ? 1 : std::min(width, 8192u);
  const std::uint32_t H = height == 0 ? 1 : std::min(height, 8192u);
  // Rounded up, so that the enlarged image covers the full size: 101 columns at factor 2 are drawn
  // as 51.
  const std::uint32_t dw = (W + f - 1) / f, dh = (H + f - 1) / f;
  const Scene& S = for_frame(scene, camera, dw, dh);
  // The shades must be planned from the same scene that is drawn, since slots is indexed by that
  // scene's colour numbers.
  const Shades shades = plan_shades(S, camera);
  Drawn drawn = draw(S, camera, dw, dh, shades, workers);
  Frame frame = std::move(drawn.frame);

  if (f > 1) {
    // Tight framing may return fewer rows than asked for, and rounding up may give one row too
    // many: 51 rows at factor 2 make 102, cut to 101.
    const std::uint32_t out_h =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(H, std::uint64_t{drawn.rows} * f));
    std::vector<std::uint8_t> big(static_cast<std::size_t>(W) * out_h);
    for (std::uint32_t y = 0; y < out_h; ++y) {
      const std::uint8_t* src = frame.pixels.data() + static_cast<std::size_t>(y / f) * dw;
      std::uint8_t* dst = big.data() + static_cast<std::size_t>(y) * W;
      for (std::uint32_t x = 0; x < W; ++x) dst[x] = src[std::min(x / f, dw - 1)];
    }
    frame.pixels = std::move(big);
    frame.width = W;
    frame.height = out_h;
  } else {
    frame.height = drawn.rows;
  }

  frame.palette = {camera.background, ink_colour};
  const std::uint64_t k = shades.levels;
  for (const Rgb& c : shades.colours) {
    for (std::uint64_t j = 0; j < k; ++j) {
      // Brightness runs from 0.22 to 1, so the darkest level keeps some colour: a channel of 200
      // goes from 44 to 200. The max avoids dividing by zero with a single level.
      const float t =
          static_cast<float>(j) / static_cast<float>(std::max<std::uint64_t>(k - 1, 1)) * 0.78f + 0.22f;
      const auto ch = [t](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::min(std::round(t * static_cast<float>(v)), 255.0f));
      };
      frame.palette.push_back({ch(c.r), ch(c.g), ch(c.b)});
    }
  }
  const std::size_t L = shades.line_colours.size();
  if (L > 0) {
    // Checked before the resize, which would otherwise cut off shades silently. One colour with 24
    // levels makes 26 entries; with two line colours they are padded with black to 254.
    if (frame.palette.size() > 256 - L) fault("palette overflows into the line colours");
    frame.palette.resize(256 - L, Rgb{0, 0, 0});
    frame.palette.insert(frame.palette.end(), shades.line_colours.begin(), shades.line_colours.end());
  }
  if (frame.palette.size() > 256) fault("palette holds more than 256 colours");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  frame.render_ms = std::chrono::duration<double, std::milli>(elapsed).count();
  return frame;
}

}  // namespace orvalinth_terminal
