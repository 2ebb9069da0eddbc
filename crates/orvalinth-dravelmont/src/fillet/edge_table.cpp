#include "orvalinth_dravelmont/edge_table.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "foundation/angles.hpp"
#include "orvalinth/hash.hpp"
#include "orvalinth_dravelmont/shell.hpp"

namespace orvalinth_dravelmont::fillet {

namespace {

using orvalinth::nurbs::geometry::Circle;
using orvalinth::nurbs::geometry::Line;
using orvalinth_brep::EdgeId;

// A full turn less 1e-6: samples of one face turning this far in one sense go all the way round.
constexpr double full_turn = 6.283184307179586;

bool same_circle(const Circle& row, const Circle& trim) {
  const double s = std::fmax(row.radius, 1.0);
  return row.frame.origin.distance(trim.frame.origin) < 1e-6 * s && std::fabs(row.radius - trim.radius) < 1e-6 * s &&
         row.frame.z.cross(trim.frame.z).length() < 1e-6;
}

// The trim's line lies on the row's infinite line and meets one of the row's segments at one of
// the trim's end samples.
bool same_line(const Line& row, const Line& trim, const Edge& edge, const Vec3& first, const Vec3& last) {
  const Vec3 d = row.end - row.start;
  const double len2 = d.length_squared();
  if (!(len2 > 0)) return false;
  const double len = std::sqrt(len2);
  auto on_line = [&](const Vec3& p) { return (p - row.start).cross(d).length() < 1e-7 * len; };
  if (!on_line(trim.start) || !on_line(trim.end)) return false;
  for (const EdgeSegment& s : edge.segments) {
    const double near = std::fmax(s.end.distance(s.start), 1.0) * 1e-6;
    if (s.start.distance(first) < near || s.start.distance(last) < near || s.end.distance(first) < near ||
        s.end.distance(last) < near)
      return true;
  }
  return false;
}

double angle_in(const Circle& c, const Vec3& p) {
  const Vec3 r = p - c.frame.origin;
  return std::atan2(r.dot(c.frame.y), r.dot(c.frame.x));
}

// The circle's range from the angles its samples cover. A full turn is judged per face and per
// sense of turn: the two uses of a closed rim each go round once, while a half arc shared by two
// faces, or a seam used both ways by one face, does not reach a turn in any one of them.
void cut_circle(Circle& circle, const std::vector<EdgeSegment>& segments) {
  std::vector<double> angles;
  angles.reserve(2 * segments.size());
  std::map<Index, std::pair<double, double>> turns;  // face -> (counter-clockwise, clockwise)
  for (const EdgeSegment& s : segments) {
    const double a = angle_in(circle, s.start), b = angle_in(circle, s.end);
    angles.push_back(wrap_angle(a));
    angles.push_back(wrap_angle(b));
    double delta = std::fmod(b - a, two_pi);
    if (delta > 3.141592653589793) delta -= two_pi;
    if (delta < -3.141592653589793) delta += two_pi;
    auto& [ccw, cw] = turns[s.face];
    if (delta >= 0) {
      ccw += delta;
    } else {
      cw -= delta;
    }
  }
  for (const auto& [face, sums] : turns) {
    if (sums.first >= full_turn || sums.second >= full_turn) {
      circle.range = {0.0, two_pi};
      return;
    }
  }
  std::sort(angles.begin(), angles.end());
  double g0 = angles.back(), g1 = angles.front() + two_pi;
  for (std::size_t i = 1; i < angles.size(); ++i) {
    if (angles[i] - angles[i - 1] > g1 - g0) {
      g0 = angles[i - 1];
      g1 = angles[i];
    }
  }
  const double start = wrap_angle(g1);
  circle.range = {start, start + (two_pi - (g1 - g0))};
}

void cut_line(Line& line, const std::vector<EdgeSegment>& segments) {
  const Vec3 d = line.end - line.start;
  const double len2 = d.length_squared();
  if (!(len2 > 0) || segments.empty()) return;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const EdgeSegment& s : segments) {
    for (const Vec3& p : {s.start, s.end}) {
      const double t = (p - line.start).dot(d) / len2;
      lo = std::fmin(lo, t);
      hi = std::fmax(hi, t);
    }
  }
  if (!(lo <= hi)) return;
  const Vec3 start = line.start;
  line.start = start + d * lo;
  line.end = start + d * hi;
}

}  // namespace

std::pair<std::vector<Edge>, std::vector<std::optional<Index>>> edges_and_trims(const TrimmedBrep& given) {
  // A body read from a file gives some edge uses only as parameter-space curves: the table is read
  // from its copy with those uses lifted onto their faces (trims, loops and faces keep their
  // numbers), so that every edge has a row, and the rows are those a fillet of the body rounds.
  std::optional<TrimmedBrep> completed;
  const TrimmedBrep& body = shell::with_edge_points(given, completed);
  // Face of each trim: the last face whose loops list it. Indices out of range are passed over.
  std::unordered_map<Index, Index, orvalinth::IdHash> face_of;
  for (Index f = 0; f < body.faces.size(); ++f) {
    for (Index l : body.faces[f].loops) {
      if (l >= body.loops.size()) continue;
      for (Index t : body.loops[l].trims) face_of[t] = f;
    }
  }

  std::vector<Edge> rows;
  std::vector<std::optional<EdgeId>> keys;  // per row: the edge id of a NURBS row
  std::vector<std::optional<Index>> trim_rows(body.trims.size());
  for (Index t = 0; t < body.trims.size(); ++t) {
    const auto& trim = body.trims[t];
    if (!trim.curve || *trim.curve >= body.edge_curves.size()) continue;
    if (!trim.points || *trim.points >= body.edge_points.size()) continue;
    const auto& points = body.edge_points[*trim.points];
    if (points.size() < 2) continue;
    const auto face = face_of.find(t);
    if (face == face_of.end()) continue;
    const Curve& curve = body.edge_curves[*trim.curve];

    const bool nurbs = std::holds_alternative<orvalinth::nurbs::curve::NurbsCurve>(curve);
    const std::optional<EdgeId> key = nurbs ? trim.edge : std::nullopt;
    std::optional<Index> found;
    for (Index r = 0; r < rows.size() && !found; ++r) {
      if (key) {
        if (keys[r] == key) found = r;
        continue;
      }
      const Curve& row = rows[r].curve;
      if (const auto* a = std::get_if<Circle>(&row)) {
        if (const auto* b = std::get_if<Circle>(&curve); b && same_circle(*a, *b)) found = r;
      } else if (const auto* la = std::get_if<Line>(&row)) {
        if (const auto* lb = std::get_if<Line>(&curve); lb && same_line(*la, *lb, rows[r], points.front(), points.back()))
          found = r;
      }
    }
    if (!found) {
      rows.push_back(Edge{curve, {}, {}});
      keys.push_back(key);
      found = rows.size() - 1;
    }
    Edge& row = rows[*found];
    if (std::find(row.faces.begin(), row.faces.end(), face->second) == row.faces.end()) row.faces.push_back(face->second);
    for (std::size_t i = 0; i + 1 < points.size(); ++i) row.segments.push_back({face->second, points[i], points[i + 1]});
    trim_rows[t] = *found;
  }

  for (Edge& row : rows) {
    if (auto* circle = std::get_if<Circle>(&row.curve)) {
      cut_circle(*circle, row.segments);
    } else if (auto* line = std::get_if<Line>(&row.curve)) {
      cut_line(*line, row.segments);
    }
  }
  return {std::move(rows), std::move(trim_rows)};
}

std::vector<Edge> edges(const TrimmedBrep& body) { return edges_and_trims(body).first; }

std::vector<std::optional<Index>> edge_of_trims(const TrimmedBrep& body) { return edges_and_trims(body).second; }

}  // namespace orvalinth_dravelmont::fillet
