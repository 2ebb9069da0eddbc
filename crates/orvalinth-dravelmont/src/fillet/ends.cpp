// Ends and corners of rounded edges: what closes each end of each band (the face it runs into, a
// tangent join, a mitre, a ball or a turn), with the ball centres and the turns' tori. Every
// refusal about how rounded edges end and meet is raised here, before any face is built.

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "lines.hpp"
#include "orvalinth/hash.hpp"

namespace orvalinth_dravelmont::fillet::lines {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::unexpected;

// Boundary points of every face bucketed in cubes of 1e-6, so that finding the faces at a band's
// end looks at the few points near it rather than every point of the body.
class FacePoints {
 public:
  explicit FacePoints(const State& s) {
    for (Index f = 0; f < s.faces.size(); ++f)
      for (const auto& loop : s.faces[f].loops)
        if (loop)
          for (const Vec3& p : loop->points)
            if (auto k = key(p)) cells_[*k].push_back({f, p});
  }

  // Faces with a boundary point within 1e-6 of p, ascending.
  std::vector<Index> near(const Vec3& p) const {
    std::vector<Index> out;
    auto k = key(p);
    if (!k) return out;
    // A cell is as wide as the search radius, so a point within 1e-6 of p is at most one cell away
    // on each axis. With p.x at 0.9e-6 and q.x at 1.1e-6, the two fall in cells 0 and 1 though
    // only 0.2e-6 apart.
    for (std::int64_t dx = -1; dx <= 1; ++dx)
      for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          auto it = cells_.find(Key{(*k)[0] + dx, (*k)[1] + dy, (*k)[2] + dz});
          if (it == cells_.end()) continue;
          for (const auto& [f, q] : it->second)
            if (q.distance(p) < 1e-6) out.push_back(f);
        }
    // A face turns up once per nearby point, in cell order; sorting lets unique drop the repeats
    // and puts the lowest face first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

 private:
  using Key = std::array<std::int64_t, 3>;
  static std::optional<Key> key(const Vec3& p) {
    Key k{};
    for (int i = 0; i < 3; ++i) {
      const double q = std::floor(p[i] / 1e-6);
      // Keeps the cast within 64 bits, with room for the step of one cell either way in near();
      // the negated form makes NaN fail too.
      if (!(std::fabs(q) < 4e18)) return std::nullopt;
      k[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(q);
    }
    return k;
  }
  std::unordered_map<Key, std::vector<std::pair<Index, Vec3>>, orvalinth::WordsHash> cells_;
};

std::optional<Index> common_face(const State& s, std::size_t i, std::size_t j) {
  const Rounding& a = s.rounds[i];
  const Rounding& b = s.rounds[j];
  if (a.face_a == b.face_a || a.face_a == b.face_b) return a.face_a;
  if (a.face_b == b.face_a || a.face_b == b.face_b) return a.face_b;
  return std::nullopt;
}

// Decides what closes a band that meets no other rounding at v. Among the faces touching v it
// prefers the one bordering both of the edge's own faces, then tests how the edge runs into it.
orvalinth::Result<BandEnd, BuildError> lone_end(const State& s, const FacePoints& points, std::size_t i, const Vec3& v) {
  const Rounding& ro = s.rounds[i];
  std::vector<Index> candidates;
  for (Index f : points.near(v))
    if (f != ro.face_a && f != ro.face_b) candidates.push_back(f);
  if (candidates.empty()) return unexpected(refused("a rounded edge ends nowhere"));

  std::optional<Index> end_face;
  for (Index f : candidates) {
    for (const auto& loop : s.faces[f].loops) {
      if (!loop) continue;
      const auto& pts = loop->points;
      const std::size_t n = pts.size();
      for (std::size_t k = 0; k < n && !end_face; ++k) {
        if (!(pts[k].distance(v) < 1e-6)) continue;
        const Vec3& prev = pts[(k + n - 1) % n];
        const Vec3& next = pts[(k + 1) % n];
        const bool pa = in_plane_of(s, ro.face_a, pts[k], prev), pb = in_plane_of(s, ro.face_b, pts[k], prev);
        const bool na = in_plane_of(s, ro.face_a, pts[k], next), nb = in_plane_of(s, ro.face_b, pts[k], next);
        // The closing face leaves v along face_a on one side and face_b on the other, in either
        // order. in_plane_of passes for a face that is not a plane, so beside a cylinder only the
        // plane's side decides.
        if ((pa && nb) || (pb && na)) end_face = f;
      }
      if (end_face) break;
    }
    if (end_face) break;
  }
  // When no face borders both, the lowest-numbered one touching v is taken.
  const Index e = end_face ? *end_face : candidates.front();
  const Vec3 t = s.tangent_towards(i, v);
  const Surface* sf = s.surface(e);
  if (sf && std::holds_alternative<geo::Plane>(*sf)) {
    const Vec3 n_e = std::get<geo::Plane>(*sf).frame.z;
    // The sine of the angle between the face's normal and the edge: 0 when they are square, 0.5
    // for a face tilted by 30 degrees, which makes a straight band's end aslant.
    const double c = n_e.cross(t).length();
    if (ro.circle && c > 1e-6) return unexpected(refused("a rounded circular edge ends against a face that is not square to it"));
    if (std::fabs(n_e.dot(t)) < 1e-6) return unexpected(refused("a rounded edge ends against a face it runs along"));
    return BandEnd{EndKind::face, c > 1e-6, e};
  }
  if (ro.circle) return unexpected(refused("a rounded circular edge ends against a curved face"));
  if (!sf) return unexpected(refused("a rounded edge ends against a face with no surface"));
  const auto uv = sf->project(v);
  if (!uv) return unexpected(refused("a rounded edge ends against a face it does not reach"));
  // A normal that cannot be normalised becomes zero and is refused below. Circular edges have
  // returned by now, so direction is the tangent along the whole edge.
  const Vec3 n = sf->normal(uv->x, uv->y).normalized_or(Vec3{0, 0, 0});
  if (std::fabs(n.dot(ro.direction)) < 1e-6)
    return unexpected(refused("a rounded edge ends against a curved face it runs along"));
  return BandEnd{EndKind::curved_face, false, e};
}

}  // namespace

// Needs s.rounds and s.faces complete; fills vertices, ends, balls, ball_signs and turns. The
// first refusal stops it, with the builder still untouched.
orvalinth::Result<bool, BuildError> classify_ends(State& s) {
  const std::size_t count = s.rounds.size();
  // 1. Vertices.
  for (std::size_t i = 0; i < count; ++i)
    for (const Vec3& p : {s.rounds[i].start, s.rounds[i].end}) {
      // Ends within 1e-6 of each other share a vertex, which keeps the first one's point. How many
      // roundings it lists selects the case in step 2.
      if (auto v = s.vertex_at(p))
        s.vertices[*v].roundings.push_back(i);
      else
        s.vertices.push_back({p, {i}});
    }

  // 2. Band ends.
  const FacePoints points(s);
  s.ends.assign(count, {});
  for (std::size_t i = 0; i < count; ++i) {
    for (int e = 0; e < 2; ++e) {
      const Vec3 v = s.end_point(i, e);
      const std::size_t vi = *s.vertex_at(v);
      const auto& at = s.vertices[vi].roundings;
      BandEnd& end = s.ends[i][static_cast<std::size_t>(e)];
      if (at.size() == 1) {
        auto made = lone_end(s, points, i, v);
        if (!made) return unexpected(made.error());
        end = *made;
      } else if (at.size() == 3) {
        std::size_t concave = 0;
        for (std::size_t j : at) {
          if (s.rounds[j].circle) return unexpected(refused("a corner at a circular edge is not rounded -- only a tangent join is"));
          if (!s.rounds[j].convex) ++concave;
        }
        // One concave edge among three makes a turn and two are refused; none or all three make a
        // ball.
        if (concave == 1) {
          if (s.chamfer()) return unexpected(refused("three chamfered edges meet at a corner both convex and concave"));
          end = BandEnd{EndKind::turn, false, vi};
        } else if (concave == 2) {
          return unexpected(refused("three rounded edges meet at a corner concave between two of them"));
        } else {
          std::vector<Index> faces;
          for (std::size_t j : at) faces.push_back(s.rounds[j].face_a), faces.push_back(s.rounds[j].face_b);
          std::sort(faces.begin(), faces.end());
          faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
          // Three edges name six faces, two each. At a cube's corner the pairs AB, BC and CA leave
          // three once repeats are dropped.
          if (faces.size() != 3) return unexpected(refused("three rounded edges meet at a corner that is not three faces"));
          end = BandEnd{EndKind::ball, false, vi};
        }
      } else if (at.size() == 2) {
        const std::size_t j = at[0] != i ? at[0] : at[1];
        const Vec3 ti = s.tangent_towards(i, v), tj = s.tangent_towards(j, v);
        // Both tangents point towards v, so edges that continue smoothly have opposite ones and a
        // product near -1; the limit allows a bend of about 0.08 degrees. Testing this before the
        // refusals below lets arcs and concave edges join.
        if (ti.dot(tj) < -0.999999) {
          end = BandEnd{EndKind::join, false, j};
        } else {
          if (s.rounds[i].circle || s.rounds[j].circle)
            return unexpected(refused("a corner at a circular edge is not rounded -- only a tangent join is"));
          if (!s.rounds[i].convex || !s.rounds[j].convex)
            return unexpected(refused("two rounded edges meet at a concave corner"));
          const Rounding& a = s.rounds[i];
          const Rounding& b = s.rounds[j];
          if (a.face_a == b.face_a || a.face_a == b.face_b || a.face_b == b.face_a || a.face_b == b.face_b)
            end = BandEnd{EndKind::mitre, false, j};
          else
            return unexpected(refused("two rounded edges meet without a face in common"));
        }
      } else {
        return unexpected(refused("more than three rounded edges meet at a corner"));
      }
    }
  }

  // 3. Balls.
  s.balls.assign(s.vertices.size(), std::nullopt);
  s.ball_signs.assign(s.vertices.size(), 1.0);
  s.turns.assign(s.vertices.size(), std::nullopt);
  // The index of an end is a vertex only for a ball or a turn; otherwise it numbers a face or a
  // rounding, so the kind is checked before marking.
  std::vector<char> ball_named(s.vertices.size(), 0), turn_named(s.vertices.size(), 0);
  for (std::size_t i = 0; i < count; ++i)
    for (const BandEnd& e : s.ends[i]) {
      if (e.kind == EndKind::ball) ball_named[e.index] = 1;
      if (e.kind == EndKind::turn) turn_named[e.index] = 1;
    }
  for (std::size_t v = 0; v < s.vertices.size(); ++v) {
    if (!ball_named[v]) continue;
    const Vec3 point = s.vertices[v].point;
    std::vector<Index> faces;
    for (std::size_t j : s.vertices[v].roundings) faces.push_back(s.rounds[j].face_a), faces.push_back(s.rounds[j].face_b);
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    Ball ball;
    // The surfaces exist: three-edge corners have refused circular edges, and straight ones were
    // recorded only between two planes.
    for (Index f : faces) ball.faces.push_back({f, outward(*s.surface(f), s.solid.faces[f].reversed, point)});
    const Vec3 n0 = ball.faces[0].second, n1 = ball.faces[1].second, n2 = ball.faces[2].second;
    // Near zero when the three normals lie in one plane; the offset planes then have no single
    // common point to divide out.
    const double det = n0.dot(n1.cross(n2));
    if (std::fabs(det) < 1e-9)
      return unexpected(refused("three rounded edges meet at a corner whose faces do not make a corner"));
    const double sign = s.rounds[s.vertices[v].roundings.front()].convex ? 1.0 : -1.0;
    s.ball_signs[v] = sign;
    const double d0 = n0.dot(point) - sign * s.r, d1 = n1.dot(point) - sign * s.r, d2 = n2.dot(point) - sign * s.r;
    // Cramer's rule for the point where the three face planes, each moved by r, meet. With the
    // vertex at the origin, outward normals along x, y and z and r = 2, a convex corner has each d
    // at -2 and its centre at (-2, -2, -2); a concave one has it at (2, 2, 2).
    ball.centre = (n1.cross(n2) * d0 + n2.cross(n0) * d1 + n0.cross(n1) * d2) / det;
    s.balls[v] = std::move(ball);
  }

  // 4. Turns.
  for (std::size_t v = 0; v < s.vertices.size(); ++v) {
    if (!turn_named[v]) continue;
    const auto& at = s.vertices[v].roundings;
    std::size_t k = at.front();
    for (std::size_t j : at)
      if (!s.rounds[j].convex) {
        k = j;
        break;
      }
    std::vector<std::size_t> others;
    for (std::size_t j : at)
      if (j != k) others.push_back(j);
    const std::size_t c1 = others[0], c2 = others[1];
    // The cap lies between the two convex edges; g1 and g2 are the walls meeting in the concave
    // one.
    const auto cap = common_face(s, c1, c2), g1 = common_face(s, c1, k), g2 = common_face(s, c2, k);
    if (!cap || !g1 || !g2 || *g1 == *g2 || *cap == *g1 || *cap == *g2)
      return unexpected(refused("three rounded edges meet at a corner that is not three faces"));
    const Surface* cs = s.surface(*cap);
    if (!cs || !std::holds_alternative<geo::Plane>(*cs)) return unexpected(refused("a rounded corner's cap is not flat"));
    const Vec3 point = s.vertices[v].point;
    const Vec3 n_cap = outward(*cs, s.solid.faces[*cap].reversed, point);
    const Vec3 dk = s.rounds[k].direction;
    if (n_cap.cross(dk).length() > 1e-6)
      return unexpected(refused("a concave rounded edge meets its convex neighbours aslant to their face"));
    const Vec3 sk = s.rounds[k].centre_point, s1 = s.rounds[c1].centre_point, s2 = s.rounds[c2].centre_point;
    // x is the point of the concave band's axis level with the first convex axis, and y1 and y2
    // are its feet on the convex axes. For walls x = 0 and y = 0 facing +x and +y, a cap at z = 0
    // above the material and r = 1, x is (1, 1, -1), the feet are (-1, 1, -1) and (1, -1, -1), and
    // rho is 2.
    const Vec3 x = sk + dk * (s1 - sk).dot(dk);
    const Vec3 y1 = s1 + s.rounds[c1].direction * (x - s1).dot(s.rounds[c1].direction);
    const Vec3 y2 = s2 + s.rounds[c2].direction * (x - s2).dot(s.rounds[c2].direction);
    const double rho = (y1 - x).length();
    const double tol = std::fmax(rho, 1.0) * 1e-6;
    // One torus round x meets both convex tubes only if their axes are equally far from x and the
    // second is level with it; the first is level by the choice of x.
    if (std::fabs(rho - (y2 - x).length()) > tol || std::fabs(n_cap.dot(s2 - x)) > tol)
      return unexpected(refused("a rounded corner's convex bands do not turn round one torus"));
    s.turns[v] = Turn{c1, c2, k, *cap, x, n_cap, rho};
  }
  return true;
}

}  // namespace orvalinth_dravelmont::fillet::lines
