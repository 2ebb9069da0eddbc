/*
 * Sets, reads and propagates the colours of a solid's faces and edges. Setting a colour gives back
 * a new solid over the same body, while propagation finds the source of each result face or edge
 * by geometry, since a rebuilt body keeps no link to its operands. For that, inherit derives one
 * matching distance from the body sizes, samples both sides, and uses a BoxIndex per operand to
 * narrow the search before exact distances decide. The lists of samples, indices and operands run
 * in parallel, so position o means the same operand in each. An unset entry falls back to the
 * solid's default colour.
 */
#include "orvalinth_dravelmont_abi/colour.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvalinth/overloaded.hpp"
#include "orvalinth/triangle_foot.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_dravelmont/edge_table.hpp"
#include "orvalinth_dravelmont_abi/query.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace orvalinth_dravelmont_abi::colour {

namespace {

using orvalinth::unexpected;
using orvalinth::nurbs::curve::NurbsCurve;

// Seeds the boxes as +inf .. -inf: the first point replaces both corners, and a box that never
// gets a point contains nothing.
constexpr double inf = std::numeric_limits<double>::infinity();

bool any_set(const std::vector<std::optional<Colour>>& list) {
  return std::any_of(list.begin(), list.end(), [](const auto& c) { return c.has_value(); });
}

// A NaN component fails both comparisons and is refused along with values outside 0..1.
bool in_unit(const Colour& c) {
  return std::all_of(c.begin(), c.end(), [](double v) { return v >= 0 && v <= 1; });
}

// The body is shared rather than rebuilt, so a colour change costs only the paint and the name,
// and the source solid stays as it was.
Solid recoloured(const Solid& solid) {
  Solid s = Solid::over(solid.brep);
  s.paint = solid.paint;
  s.name = solid.name;
  return s;
}

std::string face_range(std::string_view op, std::uint32_t face, std::size_t count) {
  return std::string(op) + ": face " + std::to_string(face) + " is not one of the solid's " + std::to_string(count);
}

// The chord is six doubles, start then end. The clamp keeps the foot between the ends: for a chord
// from (0,0,0) to (10,0,0) and p at (12,3,0), t is 1.2, clamped to 1, and the distance is measured
// to the end, about 3.6. A chord of zero or NaN length counts as its start point.
double distance_to_chord(const Vec3& p, const double* chord) {
  const Vec3 a{chord[0], chord[1], chord[2]}, b{chord[3], chord[4], chord[5]};
  const Vec3 d = b - a;
  const double len2 = d.length_squared();
  if (!(len2 > 0)) return p.distance(a);
  const double t = std::clamp((p - a).dot(d) / len2, 0.0, 1.0);
  return p.distance(a + d * t);
}

// Written as a negated "outside" test so that a NaN coordinate lets the point through to the exact
// distance check instead of dropping the candidate.
bool in_box(const Vec3& p, const Vec3& lo, const Vec3& hi, double grow) {
  return !(p.x < lo.x - grow || p.x > hi.x + grow || p.y < lo.y - grow || p.y > hi.y + grow || p.z < lo.z - grow ||
           p.z > hi.z + grow);
}

// The matching distance of one propagation over the result and its operands.
double matching_distance(const Solid& result, std::span<const Solid* const> operands) {
  double s = 0;
  auto widen = [&](double size) {
    if (!std::isnan(size)) s = std::fmax(s, size);
  };
  widen(body_size(*result.brep));
  for (const Solid* o : operands) widen(body_size(*o->brep));
  // The distance scales with the largest body: size 100 gives 4 * 0.02 = 0.08. The floor of 1e-9
  // keeps it above zero for tiny or unmeasurable bodies.
  return 4 * std::fmax(2e-4 * s, 1e-9);
}

}  // namespace

bool Paint::is_empty() const noexcept { return !body && !edge && faces.empty() && edges.empty(); }

// Unlike is_empty, this also accepts lists that have entries but no colour in them, which is what
// counts when deciding whether there is anything to inherit.
bool Paint::is_uncoloured() const noexcept { return !body && !edge && !any_set(faces) && !any_set(edges); }

bool Paint::has_edge_colours() const noexcept { return edge.has_value() || any_set(edges); }

// The list may be shorter than the face count or hold unset entries; both cases fall back to the
// body colour.
std::optional<Colour> Paint::face_colour(std::size_t face) const {
  if (face < faces.size() && faces[face]) return faces[face];
  return body;
}

std::optional<Colour> Paint::edge_colour(std::size_t e) const {
  if (e < edges.size() && edges[e]) return edges[e];
  return edge;
}

Made<std::optional<Colour>> colour(const Solid& solid, std::optional<std::uint32_t> face) {
  if (!face) return solid.paint.body;
  // Checked against the solid's face count and not the paint list, because a valid face may have
  // no entry in that list yet.
  if (*face >= solid.face_count()) return unexpected(face_range("colour", *face, solid.face_count()));
  return solid.paint.face_colour(*face);
}

Made<Solid> coloured(const Solid& solid, std::optional<std::uint32_t> face, const Colour& c) {
  if (!in_unit(c)) return unexpected(std::string("coloured: r, g and b must be in 0..1"));
  if (face && *face >= solid.face_count()) return unexpected(face_range("coloured", *face, solid.face_count()));
  Solid s = recoloured(solid);
  if (face) {
    // Grown only when a single face is coloured; the added entries are unset and go on showing the
    // body colour.
    if (s.paint.faces.size() < solid.face_count()) s.paint.faces.resize(solid.face_count());
    s.paint.faces[*face] = c;
  } else {
    // Only the default changes. Faces with a colour of their own keep it, since face_colour looks
    // at the list first.
    s.paint.body = c;
  }
  return s;
}

Made<std::optional<Colour>> edge_colour(const Solid& solid, std::uint32_t e) {
  const std::size_t n = solid.edge_table().size();
  if (e >= n)
    return unexpected("edge_colour: edge " + std::to_string(e) + " is not one of the solid's " + std::to_string(n));
  return solid.paint.edge_colour(e);
}

// No edge list sets the default for the whole solid, while a given but empty list colours nothing.
// Every index is checked before the copy is made, so one bad index fails the whole call.
Made<Solid> edges_coloured(const Solid& solid, std::optional<std::span<const std::uint32_t>> edges, const Colour& c) {
  if (!in_unit(c)) return unexpected(std::string("edges_coloured: r, g and b must be in 0..1"));
  const std::size_t n = solid.edge_table().size();
  if (edges) {
    for (std::uint32_t e : *edges)
      if (e >= n)
        return unexpected("edges_coloured: edge " + std::to_string(e) + " is not one of the solid's " +
                          std::to_string(n));
  }
  Solid s = recoloured(solid);
  if (edges) {
    if (s.paint.edges.size() < n) s.paint.edges.resize(n);
    for (std::uint32_t e : *edges) s.paint.edges[e] = c;
  } else {
    s.paint.edge = c;
  }
  return s;
}

// The longest side of the box around the edge polylines. With no edge points the sides come out as
// -inf and the size stays 0; then, or when the size is infinite, the body's own extent is used.
double body_size(const TrimmedBrep& body) {
  Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  for (const auto& line : body.edge_points) {
    for (const Vec3& p : line) {
      lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
      hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
    }
  }
  double size = 0;
  for (double side : {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z})
    if (!std::isnan(side)) size = std::fmax(size, side);
  if (size > 0 && std::isfinite(size)) return size;
  return body.extent();
}

// Splits the body's mesh back into one sample set per face, with box, flat normals and areas. Mesh
// triangles are stored face after face and face_triangles holds the counts: with counts 2 and 3,
// face 0 takes triangles 0 and 1, face 1 takes 2 to 4.
std::vector<Face> faces_of(const TrimmedBrep& body, double t) {
  const auto meshed = body.mesh_with_edges_reporting_uv(true, 3, t, 0.0);
  const auto& mesh = meshed.mesh;
  std::vector<Face> faces(body.faces.size());
  std::size_t next = 0;  // triangle
  const std::size_t triangles = mesh.indices.size() / 3;
  for (std::size_t f = 0; f < faces.size() && f < meshed.face_triangles.size(); ++f) {
    Face& face = faces[f];
    face.min = {inf, inf, inf};
    face.max = {-inf, -inf, -inf};
    for (std::uint32_t k = 0; k < meshed.face_triangles[f] && next < triangles; ++k, ++next) {
      const std::uint32_t i[3] = {mesh.indices[3 * next], mesh.indices[3 * next + 1], mesh.indices[3 * next + 2]};
      // A triangle with an index past the positions is left out, but next still advances, so later
      // faces stay aligned with their triangles.
      if (i[0] >= mesh.positions.size() || i[1] >= mesh.positions.size() || i[2] >= mesh.positions.size()) continue;
      Triangle tri{mesh.positions[i[0]], mesh.positions[i[1]], mesh.positions[i[2]], {0, 0, 1}, 0};
      Vec3 n{0, 0, 0};
      for (std::uint32_t v : i)
        if (v < mesh.normals.size()) n += mesh.normals[v];
      // The vertex normals are summed and normalised to one direction per triangle; if they cancel
      // out or are missing, +z stands in.
      tri.normal = n.normalized_or(Vec3{0, 0, 1});
      tri.area = 0.5 * (tri.b - tri.a).cross(tri.c - tri.a).length();
      for (const Vec3& p : {tri.a, tri.b, tri.c}) {
        face.min = {std::fmin(face.min.x, p.x), std::fmin(face.min.y, p.y), std::fmin(face.min.z, p.z)};
        face.max = {std::fmax(face.max.x, p.x), std::fmax(face.max.y, p.y), std::fmax(face.max.z, p.z)};
      }
      face.triangles.push_back(tri);
    }
  }
  // Faces the mesher gave no count for still get the empty box, so no point is ever matched to
  // them.
  for (std::size_t f = meshed.face_triangles.size(); f < faces.size(); ++f) {
    faces[f].min = {inf, inf, inf};
    faces[f].max = {-inf, -inf, -inf};
  }
  return faces;
}

// Files each finite box under every grid cell it touches, so a point lookup reads a single cell.
// Boxes that are not finite, or cover too many cells, go to everywhere_ and are returned for every
// point.
BoxIndex::BoxIndex(std::span<const Vec3> lo, std::span<const Vec3> hi) {
  const std::size_t count = std::min(lo.size(), hi.size());
  Vec3 all_lo{inf, inf, inf}, all_hi{-inf, -inf, -inf};
  std::vector<std::uint32_t> gridded;
  for (std::size_t i = 0; i < count; ++i) {
    const Vec3 &a = lo[i], &b = hi[i];
    const bool finite = std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z) && std::isfinite(b.x) &&
                        std::isfinite(b.y) && std::isfinite(b.z);
    if (finite) {
      if (a.x > b.x || a.y > b.y || a.z > b.z) continue;  // contains nothing
      gridded.push_back(static_cast<std::uint32_t>(i));
      all_lo = {std::fmin(all_lo.x, a.x), std::fmin(all_lo.y, a.y), std::fmin(all_lo.z, a.z)};
      all_hi = {std::fmax(all_hi.x, b.x), std::fmax(all_hi.y, b.y), std::fmax(all_hi.z, b.z)};
      continue;
    }
    // An empty box (+inf .. -inf) contains nothing; any other box that is not finite (a NaN
    // corner passes every comparison) is looked at for every point, as the plain search does.
    if (a.x > b.x || a.y > b.y || a.z > b.z) continue;
    everywhere_.push_back(static_cast<std::uint32_t>(i));
  }
  // cells_ stays empty here, which near reads as "no grid" and answers from everywhere_ alone.
  if (gridded.empty()) return;
  // About two cells per box along an axis for the cube root of the count: 100 boxes give
  // ceil(9.28) = 10 per axis. The cap of 64 bounds the grid at 64 * 64 * 64 cells however many
  // boxes there are.
  const double per_axis = std::clamp(std::ceil(2.0 * std::cbrt(static_cast<double>(gridded.size()))), 1.0, 64.0);
  origin_ = all_lo;
  const Vec3 span = all_hi - all_lo;
  for (int k = 0; k < 3; ++k) {
    const double side = span[k];
    n_[k] = side > 0 ? static_cast<std::int64_t>(per_axis) : 1;
  }
  // An axis without extent has one cell of width 1, which avoids a division by zero below and in
  // near.
  cell_ = {span.x > 0 ? span.x / n_[0] : 1, span.y > 0 ? span.y / n_[1] : 1, span.z > 0 ? span.z / n_[2] : 1};
  cells_.assign(static_cast<std::size_t>(n_[0] * n_[1] * n_[2]), {});
  for (std::uint32_t i : gridded) {
    std::int64_t from[3], to[3];
    for (int k = 0; k < 3; ++k) {
      // With origin 0 and cells 10 wide, a box from 35 to 52 covers cells 3 to 5. A corner exactly
      // on the grid's upper face lands one past the end, and the clamp brings it back to the last
      // cell.
      from[k] = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor((lo[i][k] - origin_[k]) / cell_[k])), 0,
                                         n_[k] - 1);
      to[k] = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor((hi[i][k] - origin_[k]) / cell_[k])), 0,
                                       n_[k] - 1);
    }
    // A box over many cells is cheaper to look at every time than to list everywhere.
    if ((to[0] - from[0] + 1) * (to[1] - from[1] + 1) * (to[2] - from[2] + 1) > 512) {
      everywhere_.push_back(i);
      continue;
    }
    for (std::int64_t x = from[0]; x <= to[0]; ++x)
      for (std::int64_t y = from[1]; y <= to[1]; ++y)
        for (std::int64_t z = from[2]; z <= to[2]; ++z) cells_[static_cast<std::size_t>((x * n_[1] + y) * n_[2] + z)].push_back(i);
  }
  std::sort(everywhere_.begin(), everywhere_.end());
}

// Replaces the contents of out with every box that may contain p. It can list more than that, so
// callers still test the box and the distance themselves.
void BoxIndex::near(const Vec3& p, std::vector<std::uint32_t>& out) const {
  out.assign(everywhere_.begin(), everywhere_.end());
  if (!cells_.empty()) {
    std::int64_t at[3];
    bool inside = true;
    for (int k = 0; k < 3 && inside; ++k) {
      const double f = std::floor((p[k] - origin_[k]) / cell_[k]);
      // Outside the grid (or NaN) no gridded box contains p; the last cell takes its upper face.
      if (!(f >= 0) || f > static_cast<double>(n_[k])) inside = false;
      at[k] = std::min<std::int64_t>(static_cast<std::int64_t>(f), n_[k] - 1);
    }
    if (inside) {
      const auto& cell = cells_[static_cast<std::size_t>((at[0] * n_[1] + at[1]) * n_[2] + at[2])];
      out.insert(out.end(), cell.begin(), cell.end());
    }
  }
  // Ascending order matters: the searches keep the first of equally near candidates, so the
  // indexed and the plain search settle ties alike.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// The boxes are grown by d here just as in_box grows them in vote, so an index must be built with
// the distance it is later searched with. The empty box of a face without triangles stays empty
// when grown.
BoxIndex face_index(const std::vector<Face>& faces, double d) {
  std::vector<Vec3> lo, hi;
  for (const Face& f : faces) {
    lo.push_back(f.min - Vec3{d, d, d});
    hi.push_back(f.max + Vec3{d, d, d});
  }
  return BoxIndex(lo, hi);
}

// Grown by the edge's reach as well as d, matching the box test in nearest_edge.
BoxIndex edge_index(const std::vector<SourceEdge>& edges, double d) {
  std::vector<Vec3> lo, hi;
  for (const SourceEdge& e : edges) {
    const double g = e.reach + d;
    lo.push_back(e.min - Vec3{g, g, g});
    hi.push_back(e.max + Vec3{g, g, g});
  }
  return BoxIndex(lo, hi);
}

namespace {

// The vote of a face's samples; `candidates(o, q, list)` fills the faces of operand o to look at
// for a sample centred at q, in ascending order.
template <class Candidates>
std::optional<std::pair<std::size_t, std::size_t>> vote(const Face& face, std::span<const std::vector<Face>> operands,
                                                        double d, Candidates&& candidates) {
  // A face without triangles has no sample points and therefore no source.
  if (face.triangles.empty()) return std::nullopt;
  std::vector<std::size_t> order(face.triangles.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Largest triangles first, as their centres are the most telling samples of the face.
  // strong_order gives NaN areas a fixed place, which the sort needs for a consistent order, and
  // equal areas keep their mesh order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::strong_order(face.triangles[b].area, face.triangles[a].area) < 0;
  });
  const std::size_t samples = std::min<std::size_t>(order.size(), 3);
  using Answer = std::optional<std::pair<std::size_t, std::size_t>>;
  std::vector<Answer> answers;
  std::vector<std::uint32_t> list;
  for (std::size_t s = 0; s < samples; ++s) {
    const Triangle& t = face.triangles[order[s]];
    const Vec3 q = (t.a + t.b + t.c) / 3.0;
    Answer answer;
    // Operands are tried in order and the search stops at the first with a match, so where two
    // operands coincide the earlier one wins even if the later lies nearer.
    for (std::size_t o = 0; o < operands.size() && !answer; ++o) {
      double best = inf;
      std::optional<std::size_t> candidate;
      candidates(o, q, list);
      for (std::uint32_t g : list) {
        const Face& other = operands[o][g];
        if (!in_box(q, other.min, other.max, d)) continue;
        for (const Triangle& u : other.triangles) {
          // Planes may differ by about 15 degrees at most. The absolute value accepts opposite
          // normals too, as on a face that a cut took from its tool with the direction reversed.
          if (std::fabs(u.normal.dot(t.normal)) < 0.966) continue;
          const double dist = q.distance(orvalinth::math::closest_on_triangle(q, u.a, u.b, u.c).point);
          if (dist <= d && dist < best) {
            best = dist;
            candidate = g;
          }
        }
      }
      if (candidate) answer = std::pair{o, *candidate};
    }
    answers.push_back(answer);
  }
  // The vote: the greatest (agreeing samples, found) pair; a later sample wins a tie.
  std::size_t winner = 0;
  std::pair<std::size_t, bool> best{0, false};
  for (std::size_t s = 0; s < answers.size(); ++s) {
    // Samples without a match vote as well. One sample on face A and two with none give (1, true)
    // against (2, false), so the face stays unmatched; A, B and none give B, the later of the two
    // found.
    const std::size_t count = static_cast<std::size_t>(std::count(answers.begin(), answers.end(), answers[s]));
    const std::pair<std::size_t, bool> key{count, answers[s].has_value()};
    if (key >= best) {
      best = key;
      winner = s;
    }
  }
  return answers[winner];
}

// Finds the nearest edge within d of p, with the same precedence of earlier operands as in vote.
// The result is the pair of operand and edge index.
template <class Candidates>
std::optional<std::pair<std::size_t, std::size_t>> nearest_edge(const Vec3& p,
                                                                std::span<const std::vector<SourceEdge>> sources,
                                                                double d, Candidates&& candidates) {
  std::vector<std::uint32_t> list;
  for (std::size_t o = 0; o < sources.size(); ++o) {
    double best = inf;
    std::optional<std::size_t> candidate;
    candidates(o, p, list);
    for (std::uint32_t e : list) {
      const SourceEdge& s = sources[o][e];
      if (!in_box(p, s.min, s.max, s.reach + d)) continue;
      const double dist = std::visit(
          orvalinth::overloaded{
              [&](const SourceEdge::Curved& c) {
                // The edge may run against its parameter, so the ends are ordered first. The clamp
                // then holds the foot on the edge's own part of the curve: with a range of 0.2 to
                // 0.5 and a nearest parameter of 0.8, the point at 0.5 is measured.
                const double lo = std::fmin(c.t0, c.t1), hi = std::fmax(c.t0, c.t1);
                double u = c.curve.nearest_parameter(p);
                u = std::isnan(u) ? lo : std::clamp(u, lo, hi);
                return p.distance(c.curve.point(u));
              },
              [&](const std::vector<double>& chords) {
                double best_chord = inf;
                for (std::size_t k = 0; k + 6 <= chords.size(); k += 6)
                  best_chord = std::fmin(best_chord, distance_to_chord(p, &chords[k]));
                return best_chord;
              },
          },
          s.shape);
      // A NaN distance fails the first comparison and never becomes the candidate; an equal
      // distance leaves the earlier edge in place.
      if (dist <= d && (!candidate || std::strong_order(dist, best) < 0)) {
        best = dist;
        candidate = e;
      }
    }
    if (candidate) return std::pair{o, *candidate};
  }
  return std::nullopt;
}

// Every index of a list, in order: the plain search.
template <class List>
auto every(std::span<const List> lists) {
  return [lists](std::size_t o, const Vec3&, std::vector<std::uint32_t>& out) {
    out.resize(lists[o].size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint32_t>(i);
  };
}

// Keeps only a view of the indices, which must outlive the search and hold one entry per operand
// in operand order.
auto indexed(std::span<const BoxIndex> indices) {
  return [indices](std::size_t o, const Vec3& p, std::vector<std::uint32_t>& out) { indices[o].near(p, out); };
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> source_of(const Face& face,
                                                             std::span<const std::vector<Face>> operands, double d) {
  return vote(face, operands, d, every(operands));
}

std::optional<std::pair<std::size_t, std::size_t>> source_of(const Face& face,
                                                             std::span<const std::vector<Face>> operands,
                                                             std::span<const BoxIndex> indices, double d) {
  return vote(face, operands, d, indexed(indices));
}

// Describes each edge for the distance search. The order is that of fillet::edges, and
// inherit_edges uses a position in this list directly as an index into paint.edges.
std::vector<SourceEdge> source_edges(const TrimmedBrep& body) {
  std::vector<SourceEdge> out;
  for (const auto& e : orvalinth_dravelmont::fillet::edges(body)) {
    SourceEdge s;
    s.min = {inf, inf, inf};
    s.max = {-inf, -inf, -inf};
    double longest = 0;
    for (const auto& c : e.segments) {
      for (const Vec3& p : {c.start, c.end}) {
        s.min = {std::fmin(s.min.x, p.x), std::fmin(s.min.y, p.y), std::fmin(s.min.z, p.z)};
        s.max = {std::fmax(s.max.x, p.x), std::fmax(s.max.y, p.y), std::fmax(s.max.z, p.z)};
      }
      longest = std::fmax(longest, c.start.distance(c.end));
    }
    // The box holds only segment ends, while the curve may bulge between them. Half the longest
    // segment covers an arc up to a semicircle: over a chord of 10 it rises 5.
    s.reach = longest / 2;
    auto nurbs = e.curve.as_nurbs();
    if (nurbs) {
      std::pair<double, double> range = nurbs->domain();
      // A curve stored as NURBS may extend past the edge, so its range is worked out from the
      // segments; a converted curve uses its full domain.
      if (const auto* own = std::get_if<NurbsCurve>(&e.curve)) range = query::nurbs_range(*own, e.segments);
      s.shape = SourceEdge::Curved{std::move(*nurbs), range.first, range.second};
    } else {
      // A curve with no NURBS form is kept as its segments, six doubles each, and measured chord
      // by chord.
      std::vector<double> chords;
      chords.reserve(6 * e.segments.size());
      for (const auto& c : e.segments)
        chords.insert(chords.end(), {c.start.x, c.start.y, c.start.z, c.end.x, c.end.y, c.end.z});
      s.shape = std::move(chords);
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<std::pair<std::size_t, std::size_t>> edge_source_of(const Vec3& p,
                                                                  std::span<const std::vector<SourceEdge>> sources,
                                                                  double d) {
  return nearest_edge(p, sources, d, every(sources));
}

std::optional<std::pair<std::size_t, std::size_t>> edge_source_of(const Vec3& p,
                                                                  std::span<const std::vector<SourceEdge>> sources,
                                                                  std::span<const BoxIndex> indices, double d) {
  return nearest_edge(p, sources, d, indexed(indices));
}

// Gives each edge of the result the colour of the operand edge it lies on. If no operand has edge
// colours, the result's paint is left untouched.
void inherit_edges(Solid& result, std::span<const Solid* const> operands, double d) {
  if (!std::any_of(operands.begin(), operands.end(), [](const Solid* s) { return s->paint.has_edge_colours(); }))
    return;
  result.paint.edge = operands[0]->paint.edge;
  std::vector<std::vector<SourceEdge>> sources;
  std::vector<BoxIndex> indices;
  for (const Solid* o : operands) {
    sources.push_back(source_edges(*o->brep));
    indices.push_back(edge_index(sources.back(), d));
  }
  std::vector<std::optional<Colour>> colours;
  for (const auto& row : orvalinth_dravelmont::fillet::edges(*result.brep)) {
    std::optional<Colour> colour;
    if (!row.segments.empty()) {
      const auto& mid = row.segments[row.segments.size() / 2];
      Vec3 probe = (mid.start + mid.end) * 0.5;
      // The middle of a chord lies off a curved edge, so the probe is moved onto the curve before
      // it is compared with d.
      if (auto nurbs = row.curve.as_nurbs()) probe = nurbs->point(nurbs->nearest_parameter(probe));
      if (auto found = edge_source_of(probe, sources, indices, d)) {
        const Paint& paint = operands[found->first]->paint;
        if (found->second < paint.edges.size() && paint.edges[found->second]) {
          colour = paint.edges[found->second];
        } else if (found->first > 0) {
          // The result's default is the first operand's, so an edge from a later operand has to
          // store its own default explicitly. Edges from the first are left unset and reach theirs
          // through the fallback.
          colour = paint.edge;
        }
      }
    }
    colours.push_back(colour);
  }
  // A list with nothing set is dropped rather than stored, so the paint holds no blank entries.
  if (any_set(colours)) {
    result.paint.edges = std::move(colours);
  } else {
    result.paint.edges.clear();
  }
}

Solid inherit(Solid result, std::span<const Solid* const> operands) {
  // A result of several operands has no single name to take over, so it gets none.
  result.name = operands.size() == 1 ? operands[0]->name : nullptr;
  // Also true for an empty operand list, so the uses of operands[0] further down always have an
  // operand to read.
  if (std::all_of(operands.begin(), operands.end(), [](const Solid* s) { return s->paint.is_uncoloured(); }))
    return result;
  const double d = matching_distance(result, operands);
  // Runs before the face check because operands may carry edge colours only, in which case the
  // costlier face meshing is skipped.
  inherit_edges(result, operands, d);
  auto has_face_colours = [](const Solid* s) { return s->paint.body.has_value() || any_set(s->paint.faces); };
  if (!std::any_of(operands.begin(), operands.end(), has_face_colours)) return result;
  result.paint.body = operands[0]->paint.body;
  // Result and operands are meshed with the same t, a quarter of the matching distance: for size
  // 100, d is 0.08 and t is 0.02. That leaves room for both meshes to stray from the true surface.
  const double t = d / 4;
  std::vector<std::vector<Face>> samples;
  std::vector<BoxIndex> indices;
  for (const Solid* o : operands) {
    samples.push_back(faces_of(*o->brep, t));
    indices.push_back(face_index(samples.back(), d));
  }
  const auto mine = faces_of(*result.brep, t);
  std::vector<std::optional<Colour>> colours;
  for (const Face& face : mine) {
    std::optional<Colour> colour;
    if (auto found = source_of(face, samples, indices, d)) {
      const Paint& paint = operands[found->first]->paint;
      if (found->second < paint.faces.size() && paint.faces[found->second]) {
        // With a red first body and a blue second, faces from the second store blue, while faces
        // from the first stay unset and show red through the body colour. A face with its own
        // colour in either operand keeps it.
        colour = paint.faces[found->second];
      } else if (found->first > 0) {
        colour = paint.body;
      }
    }
    colours.push_back(colour);
  }
  if (any_set(colours)) {
    result.paint.faces = std::move(colours);
  } else {
    result.paint.faces.clear();
  }
  return result;
}

// For a result made of chosen source faces: faces[k] is the source face behind result face k, so
// face colours are copied by index without a search. Edges come with no such list and are matched
// by geometry.
Solid picked(Solid result, const Solid& source, std::span<const std::uint64_t> faces) {
  result.name = source.name;
  result.paint.body = source.paint.body;
  std::vector<std::optional<Colour>> colours;
  for (std::uint64_t f : faces) colours.push_back(f < source.paint.faces.size() ? source.paint.faces[f] : std::nullopt);
  if (any_set(colours)) result.paint.faces = std::move(colours);
  const Solid* operands[] = {&source};
  const double s = std::fmax(body_size(*result.brep), body_size(*source.brep));
  // The same formula as matching_distance; fmax yields NaN only if both sizes are NaN, and that
  // counts as 0.
  const double d = 4 * std::fmax(2e-4 * (std::isnan(s) ? 0 : s), 1e-9);
  inherit_edges(result, operands, d);
  return result;
}

// Paint is indexed by face, so it is copied only when both solids have the same number of faces;
// the name is carried over in either case.
Solid carried(Solid result, const Solid& source) {
  if (result.face_count() == source.face_count()) result.paint = source.paint;
  result.name = source.name;
  return result;
}

// Returns three doubles per polyline in input order, or nothing at all if the solid has no edge
// colours. Three polylines give nine values, and -1, -1, -1 marks one without a colour.
std::vector<double> polyline_colours(const Solid& solid, const std::vector<std::vector<Vec3>>& polylines) {
  if (!solid.paint.has_edge_colours()) return {};
  const double size = std::fmax(body_size(*solid.brep), 0.0);
  const double d = 4 * std::fmax(2e-4 * size, 1e-9);
  const std::vector<std::vector<SourceEdge>> sources{source_edges(*solid.brep)};
  const std::vector<BoxIndex> indices{edge_index(sources[0], d)};
  std::vector<double> out;
  out.reserve(3 * polylines.size());
  for (const auto& line : polylines) {
    std::optional<Colour> colour;
    if (!line.empty()) {
      // An end point can be shared by several edges, so the probe is taken from the middle: the
      // midpoint of two points, or the middle vertex of more, such as line[2] of five.
      const Vec3 probe = line.size() == 1   ? line[0]
                         : line.size() == 2 ? (line[0] + line[1]) * 0.5
                                            : line[line.size() / 2];
      // edge_colour applies the default to a matched edge without its own colour; a polyline that
      // matches no edge does not get the default.
      if (auto found = edge_source_of(probe, sources, indices, d)) colour = solid.paint.edge_colour(found->second);
    }
    const Colour c = colour.value_or(Colour{-1, -1, -1});
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

}  // namespace orvalinth_dravelmont_abi::colour
