#include "orvalinth_dravelmont/triple_zones.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <initializer_list>

#include "orvalinth/format.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth_dravelmont/bool_why.hpp"
#include "orvalinth_dravelmont/face_groups.hpp"

namespace orvalinth_dravelmont::boolean {

namespace {

// The curves of a zone by the pair of its faces: 0 is (first, second), 1 (first, third), 2
// (second, third).
constexpr std::array<std::array<int, 2>, 3> curve_faces{{{0, 1}, {0, 2}, {1, 2}}};

int curve_of(int i, int j) {
  if (i > j) std::swap(i, j);
  return i == 0 ? (j == 1 ? 0 : 1) : 2;
}

// The pieces one after another (appended, not chained with +, which GCC 12 warns about falsely).
std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) out.append(piece);
  return out;
}

std::string tag_text(const FaceTag& t) {
  return joined({"(", std::to_string(t.solid), ", ", std::to_string(t.face), ")"});
}

std::string tags_text(const std::array<FaceTag, 3>& tags) {
  return joined({"[", tag_text(tags[0]), ", ", tag_text(tags[1]), ", ", tag_text(tags[2]), "]"});
}

std::optional<Vec3> unit_or_none(const Vec3& v) {
  const double l = v.length();
  if (!(l > 1e-30)) return std::nullopt;
  return v / l;
}

// One face's crossing of a zone.
struct Passage {
  std::vector<std::pair<std::size_t, std::size_t>> inside_loops;  // (entry, loop) wholly inside
  std::size_t entry = 0;
  std::size_t loop_index = 0;
  std::size_t start = 0;  // position of the first vertex inside
  std::size_t run = 0;    // vertices inside in a row
  int in_curve = 0;
  double in_side = 1;
  int out_curve = 0;
  double out_side = 1;
};

// Why a curve could not be traced, or the curve from the zone's boundary towards its centre (the
// centre itself left out).
struct Traced {
  std::vector<Vec3> points;
  std::string refusal;
};

Traced trace(const Surface& sa, const Surface& sb, const Vec3& c, const Vec3& direction, double r, double h,
             double tolerance) {
  Traced out;
  const auto u = unit_or_none(direction);
  if (!u) {
    out.refusal = "no direction along it";
    return out;
  }
  // Zones come with a spacing of at least twice the tolerance and a radius of at most 150 of them,
  // so this is at most 75; the conversion saturates (NaN giving 0) for any other input, and a count
  // that could not be traced in 64 samples anyway is refused as sagging.
  const auto steps = std::max<std::int64_t>(orvalinth::saturating_cast<std::int64_t>(std::ceil(r / h)), 2);
  if (steps > 4096) {
    out.refusal = "64 pieces of it still sag past the tolerance";
    return out;
  }
  struct Sample {
    double s;
    Vec3 p;
  };
  std::vector<Sample> samples{{0, c}};
  Vec3 tangent = *u;
  auto exact_at = [&](double s, Vec3 guess) { return triple::curve_point(sa, sb, c, *u, guess, s, tolerance); };
  for (std::int64_t j = 1; j <= steps; ++j) {
    const double s = static_cast<double>(j) * r / static_cast<double>(steps);
    const Sample& previous = samples.back();
    const auto q = exact_at(s, previous.p + tangent * (s - previous.s));
    if (!q) {
      out.refusal = joined({"no exact point ", orvalinth::fixed(s, 3), " along it"});
      return out;
    }
    if ((*q - previous.p).dot(tangent) <= 0) {
      out.refusal = joined({"the point ", orvalinth::fixed(s, 3), " along it turns back"});
      return out;
    }
    const auto fa = triple::implicit(sa, *q), fb = triple::implicit(sb, *q);
    const auto next = fa && fb ? unit_or_none(fa->gradient.cross(fb->gradient)) : std::nullopt;
    if (!next) {
      out.refusal = "no tangent along it";
      return out;
    }
    tangent = (*q - previous.p).dot(*next) < 0 ? -*next : *next;
    samples.push_back({s, *q});
  }
  // Halving the pieces that sag past the tolerance.
  for (std::size_t k = 1; k < samples.size();) {
    const Sample& a = samples[k - 1];
    const Sample& b = samples[k];
    const double s = (a.s + b.s) / 2;
    const auto q = exact_at(s, (a.p + b.p) * 0.5);
    if (!q) {
      out.refusal = joined({"no exact point ", orvalinth::fixed(s, 3), " along it"});
      return out;
    }
    const Vec3 ab = b.p - a.p;
    const double t = std::clamp((*q - a.p).dot(ab) / std::fmax(ab.length_squared(), 1e-300), 0.0, 1.0);
    if ((*q - (a.p + ab * t)).length() <= tolerance) {
      ++k;
      continue;
    }
    if (samples.size() > 64) {
      out.refusal = "64 pieces of it still sag past the tolerance";
      return out;
    }
    samples.insert(samples.begin() + static_cast<std::ptrdiff_t>(k), Sample{s, *q});
  }
  for (std::size_t k = samples.size(); k-- > 1;) out.points.push_back(samples[k].p);
  return out;
}

}  // namespace

void rebuild_triple_zones(std::span<const triple::Triple> triples, std::vector<OutlinedFace>& outlined,
                          Vertices& pool, VertexFaces& faces, double tolerance, IndexSet& corners,
                          VertexFaces& wide_faces, FaceGeometry& geometry) {
  const bool why = why_on();
  for (const triple::Triple& zone : triples) {
    const Vec3 c = zone.point;
    const double r = zone.radius;
    const std::string at = orvalinth::math::debug(c);
    auto refuse = [&](const std::string& rest) {
      if (why) why_write(joined({"[bool-why] triple ", at, ": ", rest, ", left as it was\n"}));
    };
    auto position = [&](PoolIndex v) -> std::optional<Vec3> {
      if (v >= pool.positions.size()) return std::nullopt;
      return pool.positions[v];
    };
    auto inside = [&](PoolIndex v) {
      const auto p = position(v);
      return p && (*p - c).length() < r;
    };

    // The three surfaces, and the tangents of the three curves at the point.
    std::array<const Surface*, 3> surfaces{};
    bool missing = false;
    for (int i = 0; i < 3; ++i) missing = missing || !(surfaces[i] = geometry.surface(zone.faces[i]));
    if (missing) continue;
    // The lookup keeps its answers for the run; copies stay apart from later lookups.
    const std::array<Surface, 3> s{*surfaces[0], *surfaces[1], *surfaces[2]};
    std::array<Vec3, 3> g;
    for (int i = 0; i < 3; ++i) {
      const auto f = triple::implicit(s[i], c);
      if (!f) {
        missing = true;
        break;
      }
      g[i] = f->gradient;
    }
    if (missing) continue;
    std::array<Vec3, 3> tangents;
    for (int k = 0; k < 3; ++k) {
      const auto d = unit_or_none(g[curve_faces[k][0]].cross(g[curve_faces[k][1]]));
      if (!d) {
        missing = true;
        break;
      }
      tangents[k] = *d;
    }
    if (missing) continue;

    // No fourth face may reach into the zone.
    auto face_index = [&](const FaceKey& key) {
      for (int i = 0; i < 3; ++i)
        if (zone.faces[i] == key.tag()) return i;
      return -1;
    };
    const OutlinedFace* intruder = nullptr;
    for (const OutlinedFace& entry : outlined) {
      if (face_index(entry.key) >= 0) continue;
      for (const Ring& loop : entry.loops)
        if (std::any_of(loop.begin(), loop.end(), inside)) intruder = &entry;
      if (intruder) break;
    }
    if (intruder) {
      refuse(joined({"face ", tag_text(intruder->key.tag()), ", not one of its three, reaches into its zone"}));
      continue;
    }

    // Each face passes the zone once, coming in along one curve and leaving along another.
    std::array<Passage, 3> passages;
    bool refused = false;
    for (int i = 0; i < 3 && !refused; ++i) {
      Passage& passage = passages[i];
      std::size_t runs = 0;
      for (std::size_t e = 0; e < outlined.size(); ++e) {
        if (outlined[e].key.tag() != zone.faces[i]) continue;
        for (std::size_t l = 0; l < outlined[e].loops.size(); ++l) {
          const Ring& loop = outlined[e].loops[l];
          const std::size_t n = loop.size();
          std::vector<bool> in(n);
          for (std::size_t k = 0; k < n; ++k) in[k] = inside(loop[k]);
          if (std::all_of(in.begin(), in.end(), [](bool b) { return b; })) {
            passage.inside_loops.emplace_back(e, l);
            continue;
          }
          for (std::size_t k = 0; k < n; ++k) {
            if (!in[k] || in[(k + n - 1) % n]) continue;
            ++runs;
            std::size_t length = 0;
            while (in[(k + length) % n]) ++length;
            passage.entry = e;
            passage.loop_index = l;
            passage.start = k;
            passage.run = length;
          }
        }
      }
      if (runs != 1) {
        refuse(joined({"face ", tag_text(zone.faces[i]), " passes its zone ", std::to_string(runs), " times"}));
        refused = true;
        break;
      }
      const Ring& loop = outlined[passage.entry].loops[passage.loop_index];
      const std::size_t n = loop.size();
      const std::array<PoolIndex, 2> ends{loop[(passage.start + n - 1) % n], loop[(passage.start + passage.run) % n]};
      const std::array<int, 2> others = i == 0 ? std::array<int, 2>{1, 2}
                                               : (i == 1 ? std::array<int, 2>{0, 2} : std::array<int, 2>{0, 1});
      std::array<int, 2> curve{};
      std::array<double, 2> side{};
      for (int k = 0; k < 2 && !refused; ++k) {
        const auto known = position(ends[k]);
        if (!known) {
          refuse(joined({"face ", tag_text(zone.faces[i]), " has a neighbour on no side of it"}));
          refused = true;
          break;
        }
        const Vec3 p = *known;
        auto size_at = [&](int face) {
          const auto f = triple::implicit(s[face], p);
          return f ? std::fabs(f->value) : std::numeric_limits<double>::infinity();
        };
        // The nearer of the two others; a tie (NaN included) takes the first.
        const int other = size_at(others[1]) < size_at(others[0]) ? others[1] : others[0];
        curve[k] = curve_of(i, other);
        const double along = (p - c).dot(tangents[curve[k]]);
        if (along == 0 || std::isnan(along)) {
          refuse(joined({"face ", tag_text(zone.faces[i]), " has a neighbour on no side of it"}));
          refused = true;
        }
        side[k] = along > 0 ? 1.0 : -1.0;
      }
      if (refused) break;
      if (curve[0] == curve[1]) {
        refuse(joined({"face ", tag_text(zone.faces[i]), " comes in and leaves along one curve"}));
        refused = true;
        break;
      }
      passage.in_curve = curve[0];
      passage.in_side = side[0];
      passage.out_curve = curve[1];
      passage.out_side = side[1];
    }
    if (refused) continue;

    // Faces agree on which way each curve leaves the point.
    std::array<std::optional<double>, 3> slots;
    for (const Passage& p : passages) {
      for (const auto& [k, side] : {std::pair{p.in_curve, p.in_side}, std::pair{p.out_curve, p.out_side}}) {
        if (slots[k] && *slots[k] != side) {
          refuse(joined({"two faces leave along curve ", std::to_string(k), " opposite ways"}));
          refused = true;
          break;
        }
        slots[k] = side;
      }
      if (refused) break;
    }
    if (refused) continue;

    // Every curve is come in along once and left along once.
    for (int k = 0; k < 3 && !refused; ++k) {
      std::size_t ins = 0, outs = 0;
      for (const Passage& p : passages) {
        ins += p.in_curve == k;
        outs += p.out_curve == k;
      }
      if (ins != 1 || outs != 1) {
        refuse(joined({"curve ", std::to_string(k), " is come in along ", std::to_string(ins), " times and left along ",
                       std::to_string(outs)}));
        refused = true;
      }
    }
    if (refused) continue;

    // The three curves, exactly.
    std::array<std::vector<Vec3>, 3> curves;
    for (int k = 0; k < 3 && !refused; ++k) {
      const Traced t = trace(s[curve_faces[k][0]], s[curve_faces[k][1]], c, tangents[k] * slots[k].value_or(1), r,
                             zone.spacing, tolerance);
      if (!t.refusal.empty()) {
        refuse(joined({"curve ", std::to_string(k), ": ", t.refusal}));
        refused = true;
      }
      curves[k] = t.points;
    }
    if (refused) continue;

    // The two curves along the third face keep apart.
    bool close = false;
    for (const Vec3& p : curves[1])
      for (const Vec3& q : curves[2]) close = close || (p - q).length() <= 0.5 * tolerance;
    if (close) {
      refuse("its two new curves run within half the tolerance of each other");
      continue;
    }

    // Nothing was refused: the new vertices.
    const std::vector<FaceTag> all{zone.faces[0], zone.faces[1], zone.faces[2]};
    const PoolIndex v = pool.add(c);
    faces[v] = all;
    wide_faces[v] = all;
    corners.insert(v);
    std::array<std::vector<PoolIndex>, 3> indices;
    for (int k = 0; k < 3; ++k) {
      const FaceTag a = zone.faces[curve_faces[k][0]], b = zone.faces[curve_faces[k][1]];
      for (const Vec3& p : curves[k]) {
        const PoolIndex w = pool.add(p);
        faces[w] = {a, b};
        if (a.solid != b.solid) wide_faces[w] = {a, b};
        corners.insert(w);
        indices[k].push_back(w);
      }
    }

    // Each crossing loop runs in along one curve, through the point and out along another.
    for (const Passage& p : passages) {
      Ring& loop = outlined[p.entry].loops[p.loop_index];
      const std::size_t n = loop.size();
      Ring rebuilt(indices[p.in_curve].begin(), indices[p.in_curve].end());
      rebuilt.push_back(v);
      rebuilt.insert(rebuilt.end(), indices[p.out_curve].rbegin(), indices[p.out_curve].rend());
      for (std::size_t k = 0; k < n - p.run; ++k) rebuilt.push_back(loop[(p.start + p.run + k) % n]);
      loop = std::move(rebuilt);
    }

    // Loops wholly inside go, the last first.
    std::vector<std::pair<std::size_t, std::size_t>> gone;
    for (const Passage& p : passages) gone.insert(gone.end(), p.inside_loops.begin(), p.inside_loops.end());
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
      auto& loops = outlined[it->first].loops;
      if (it->second < loops.size()) loops.erase(loops.begin() + static_cast<std::ptrdiff_t>(it->second));
    }

    if (why) why_write(joined({"[bool-why] triple ", at, " r ", orvalinth::fixed(r, 3), ": rebuilt in ",
                               tags_text(zone.faces), "\n"}));
  }
}

}  // namespace orvalinth_dravelmont::boolean
