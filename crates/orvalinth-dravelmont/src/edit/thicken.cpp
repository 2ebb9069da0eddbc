// Thickening a sheet into a slab: offsets, snapped vertices, moved edges and side walls.

#include "orvalinth_dravelmont/thicken.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "orvalinth/nurbs/surface.hpp"
#include "orvalinth_dravelmont/intersect.hpp"
#include "orvalinth_dravelmont/nearest.hpp"
#include "orvalinth_dravelmont/shell_fit.hpp"

namespace orvalinth_dravelmont::thicken {

namespace {

using orvalinth::unexpected;
namespace geo = orvalinth::nurbs::geometry;
using orvalinth::nurbs::surface::NurbsSurface;
using Pair = std::pair<std::uint64_t, std::uint64_t>;

BuildError thicken_error(StaticText text) { return BuildError::fixed(BuildError::Kind::thicken, text); }

Pair pair_of(std::uint64_t a, std::uint64_t b) { return {std::min(a, b), std::max(a, b)}; }

}  // namespace

// A point counts only if it lies farther than w from those already kept, so the result can depend
// on the order of the points.
std::size_t distinct(std::span<const Vec3> points, double w) {
  std::vector<Vec3> kept;
  for (const Vec3& p : points)
    if (std::none_of(kept.begin(), kept.end(), [&](const Vec3& q) { return q.distance(p) <= w; })) kept.push_back(p);
  return kept.size();
}

// Each sheet curve is handed to the builder once and its new index remembered, so faces and walls
// that use the same curve get the same index. The index must be within the sheet's edge curves;
// callers test that first.
Index carried_curve(Topology& builder, boolean::CurveMap& map, const TrimmedBrep& sheet, Index curve) {
  auto [at, fresh] = map.try_emplace(curve, 0);
  if (fresh) at->second = builder.intern_curve(sheet.edge_curves[curve]);
  return at->second;
}

// Cuts a loop's open edges into (start, count) runs, one per side wall. A run ends at a closed
// edge or where the curve tag changes, and may wrap past the loop's end: with edges 0, 1 and 3
// open on one curve and edge 2 closed, the result is (3, 3), meaning edges 3, 0 and 1.
std::vector<std::pair<std::size_t, std::size_t>> runs(const std::vector<bool>& open, const CurveSlots& tags,
                                                      std::span<const std::uint64_t> ids) {
  const std::size_t n = open.size();
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (n == 0) return out;
  const auto is_break = [&](std::size_t k) {
    if (!open[k]) return false;
    const std::size_t prev = (k + n - 1) % n;
    if (!open[prev]) return true;
    if (tags[prev].has_value() != tags[k].has_value()) return true;
    // Two neighbouring edges without a tag are no break, so untagged edges gather in one run.
    return tags[prev] && tags[k] && *tags[prev] != *tags[k];
  };
  std::optional<std::size_t> first;
  for (std::size_t k = 0; k < n && !first; ++k)
    if (is_break(k)) first = k;
  if (!first) {
    // A loop that is open all round on one curve has no break to start from, so it is cut in two:
    // five edges give (0, 2) and (2, 3).
    if (n > 1 && std::all_of(open.begin(), open.end(), [](bool b) { return b; }))
      out = {{0, n / 2}, {n / 2, n - n / 2}};
  } else {
    // Starting at a break means that no run is cut in half by the start of the walk; covered
    // counts the edges passed, so each is visited once.
    std::size_t covered = 0;
    while (covered < n) {
      const std::size_t q = (*first + covered) % n;
      if (!open[q]) {
        ++covered;
        continue;
      }
      std::size_t length = 1;
      while (length < n && covered + length < n) {
        const std::size_t next = (q + length) % n;
        if (!open[next] || is_break(next)) break;
        ++length;
      }
      out.emplace_back(q, length);
      covered += length;
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> split;
  for (const auto& [s, m] : out) {
    // A run that comes back to its starting vertex would make a wall whose two end lines coincide,
    // so it is halved: five edges become two and three.
    if (m >= 2 && ids[s] == ids[(s + m) % n]) {
      split.emplace_back(s, m / 2);
      split.emplace_back((s + m / 2) % n, m - m / 2);
    } else {
      split.emplace_back(s, m);
    }
  }
  return split;
}

// Gives the curve shared by the whole run, or nothing if a single edge is untagged or lies on
// another curve.
std::optional<Index> curves_of_run(const CurveSlots& tags, std::size_t start, std::size_t count, std::size_t n) {
  const auto c = tags[start % n];
  if (!c) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i)
    if (tags[(start + i) % n] != c) return std::nullopt;
  return c;
}

// Finds a unit vector that lies in the surface, starts at the middle of edge k and points into the
// face. It works in the surface's parameters, where the sign of the loop's area tells which way
// the loop runs.
std::optional<Vec3> into_face(const Surface& surface, std::span<const Vec3> loop, std::size_t k, bool outer) {
  const auto projected = boolean::project_loop(surface, loop);
  if (!projected || projected->params.size() != loop.size() || loop.empty()) return std::nullopt;
  const auto& uv = projected->params;
  const double a = shell::twice_area(uv);
  const Vec2 p = uv[k % uv.size()], q = uv[(k + 1) % uv.size()];
  const Vec2 e = q - p, c = (p + q) * 0.5;
  const auto [ur, vr] = surface.domain();
  const double hu = std::max(std::fabs(ur.second - ur.first), 1e-9) * 1e-5;
  const double hv = std::max(std::fabs(vr.second - vr.first), 1e-9) * 1e-5;
  const Vec3 su = (surface.point(c.x + hu, c.y) - surface.point(c.x - hu, c.y)) / (2 * hu);
  const Vec3 sv = (surface.point(c.x, c.y + hv) - surface.point(c.x, c.y - hv)) / (2 * hv);
  // This is the edge direction turned left in parameter space and carried into space by the two
  // tangents. On a counter-clockwise outer square the edge from (0, 0) to (1, 0) has e = (1, 0),
  // so v = sv, which points into the square.
  const Vec3 v = sv * e.x - su * e.y;
  const double len = v.length();
  if (!(len > 1e-30)) return std::nullopt;
  // Left is the inside for a counter-clockwise outer loop and also for a clockwise hole; the other
  // two combinations need the opposite direction.
  return (a > 0) == outer ? v / len : v / -len;
}

// Picks the simplest surface that holds both rims: a plane, then the edge curve extruded, then a
// ruled NURBS surface. The points of a and b are paired by index, so both need the same length,
// and at least two points. Only the ruled surface comes with rim parameters, one for each original
// point.
orvalinth::Result<Wall, BuildError> wall_surface(std::span<const Vec3> a, std::span<const Vec3> b, bool one_curve,
                                                 std::optional<Index> curve, std::span<const Curve> edge_curves,
                                                 double tolerance) {
  // An exact plane or extrusion is accepted only at a thousandth of the tolerance, so that it does
  // not use up the room left for other errors.
  const double ftol = 0.001 * tolerance;
  std::vector<Vec3> ring(a.begin(), a.end());
  ring.insert(ring.end(), b.rbegin(), b.rend());
  Vec3 normal{0, 0, 0}, centre{0, 0, 0};
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Vec3& p = ring[i];
    const Vec3& q = ring[(i + 1) % ring.size()];
    // Newell's sum gives an area-weighted normal from all the ring's edges, so collinear
    // neighbours or a non-convex ring do no harm. A ring without area gives zero length and falls
    // through to the later surfaces.
    normal = normal + Vec3{(p.y - q.y) * (p.z + q.z), (p.z - q.z) * (p.x + q.x), (p.x - q.x) * (p.y + q.y)};
    centre = centre + p;
  }
  centre = centre / double(ring.size());
  if (normal.length() > 1e-30) {
    const Vec3 n = normal / normal.length();
    if (std::all_of(ring.begin(), ring.end(), [&](const Vec3& p) { return std::fabs((p - centre).dot(n)) <= ftol; })) {
      // The hint must not be nearly parallel to n, or nothing would be left after removing its
      // part along n: for n = (1, 0, 0) the y axis is used.
      const Vec3 x_hint = std::fabs(n.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
      const Vec3 x_part = x_hint - n * x_hint.dot(n);
      const Vec3 x = x_part.length() > 1e-30 ? x_part / x_part.length() : Vec3{0, 0, 1};
      return Wall{Surface(geo::Plane{geo::Frame{centre, x, n.cross(x), n}}), std::nullopt};
    }
  }
  if (one_curve && curve && *curve < edge_curves.size()) {
    // The extrusion is exact only if each point moved by the same vector; the first pair sets it
    // and the others are compared with it.
    const Vec3 shift = b[0] - a[0];
    bool translated = true;
    for (std::size_t i = 0; i < a.size(); ++i) translated = translated && ((b[i] - a[i]) - shift).length() <= ftol;
    if (translated) return Wall{Surface(geo::Extrusion{edge_curves[*curve], shift}), std::nullopt};
  }
  std::vector<Vec3> pa(a.begin(), a.end()), pb(b.begin(), b.end());
  std::vector<bool> rim(pa.size(), true);
  // The cubic fit gets at least four points, so midpoints are added until there are enough: two
  // points become three, then five. rim marks the original points among them. A single point has
  // no midpoint to add, so this loop would not end for it.
  while (pa.size() <= 3) {
    std::vector<Vec3> na, nb;
    std::vector<bool> nr;
    for (std::size_t i = 0; i < pa.size(); ++i) {
      na.push_back(pa[i]);
      nb.push_back(pb[i]);
      nr.push_back(rim[i]);
      if (i + 1 < pa.size()) {
        na.push_back((pa[i] + pa[i + 1]) * 0.5);
        nb.push_back((pb[i] + pb[i + 1]) * 0.5);
        nr.push_back(false);
      }
    }
    pa = std::move(na);
    pb = std::move(nb);
    rim = std::move(nr);
  }
  // Both rims share one parameter list, so paired points lie on the same ruling. Each step is the
  // longer of the two: steps 1, 3, 1 on a and 2, 1, 5 on b give 2, 3, 5, and so t = 0, 0.2, 0.5,
  // 1. A step is zero only if both rims stand still.
  std::vector<double> t{0};
  for (std::size_t i = 0; i + 1 < pa.size(); ++i)
    t.push_back(t.back() + std::max(pa[i + 1].distance(pa[i]), pb[i + 1].distance(pb[i])));
  if (!(t.back() > 0)) return unexpected(thicken_error("an open edge has no length"));
  const double total = t.back();
  for (double& x : t) x /= total;
  const auto fa = shell::fit_cubic(pa, t), fb = shell::fit_cubic(pb, t);
  if (!fa || !fb) return unexpected(thicken_error("a wall's rim cannot be fitted"));
  const std::size_t poles = std::min(fa->points.size(), fb->points.size());
  std::vector<Vec3> net;
  // The poles alternate between the rims, and the surface is linear in v, so v = 0 is rim a, v = 1
  // is rim b and the lines between them are straight. The knots come from fa alone, which relies
  // on both fits being made over the same t.
  for (std::size_t j = 0; j < poles; ++j) {
    net.push_back(fa->points[j]);
    net.push_back(fb->points[j]);
  }
  std::vector<double> params;
  // Added midpoints are left out, so the list matches the caller's rim points one for one.
  for (std::size_t i = 0; i < t.size(); ++i)
    if (rim[i]) params.push_back(t[i]);
  return Wall{Surface(NurbsSurface::make(3, 1, poles, 2, std::move(net), std::nullopt, fa->knots, {0, 0, 1, 1})),
              std::move(params)};
}

// Builds the slab in stages: offset each surface, weld the loops and find the open edges, move
// each vertex to where the offsets meet, move the edge curves, add both skins, then close the open
// edges with walls. Later stages use the vertex ids and loop positions of the earlier ones, so f,
// l and k must mean the same place throughout. The first failure ends the call with an error, and
// no partial body is returned.
orvalinth::Result<TrimmedBrep, BuildError> thicken_with(const TrimmedBrep& input, double thickness, double tolerance,
                                                        const shell::ProgressFn& progress) {
  if (thickness == 0 || !std::isfinite(thickness))
    return unexpected(thicken_error("the thickness must be nonzero and finite"));
  if (!(tolerance > 0) || !std::isfinite(tolerance))
    return unexpected(thicken_error("the tolerance must be positive and finite"));
  const std::size_t nf = input.faces.size();
  if (nf == 0) return unexpected(thicken_error("the sheet has no faces"));
  // The sheet may refer to this local, so it has to stay in scope for the rest of the function.
  std::optional<TrimmedBrep> completed;
  const TrimmedBrep& sheet = shell::with_edge_points(input, completed);
  const double w = tolerance * 1e-4;
  const auto report = [&](std::string_view phase, std::size_t done, std::size_t total) {
    if (progress) progress({phase, done, total});
  };

  std::vector<Surface> own, offset;
  std::vector<double> distance(nf);
  for (std::size_t f = 0; f < nf; ++f) {
    report("offsetting", f, nf);
    const auto& face = sheet.faces[f];
    if (!face.surface || *face.surface >= sheet.surfaces.size() || !sheet.surfaces[*face.surface])
      return unexpected(thicken_error("a face has no surface"));
    own.push_back(*sheet.surfaces[*face.surface]);
    // A reversed face looks against its surface's normal, so the sign is turned to move all faces
    // to the same side of the sheet: thickness 2 on a reversed face is -2 along the surface
    // normal.
    distance[f] = face.reversed ? -thickness : thickness;
    auto moved = shell::try_offset(own[f], distance[f], tolerance);
    if (auto* c = std::get_if<shell::Collapse>(&moved))
      return unexpected(BuildError::fixed_owned(BuildError::Kind::thicken, c->message));
    if (auto* e = std::get_if<BuildError>(&moved)) {
      // Errors of the shared offset code are given the thicken kind, so the caller does not see
      // shell errors from a thickening; the text is kept.
      if (e->kind() == BuildError::Kind::shell)
        return unexpected(BuildError::fixed_owned(BuildError::Kind::thicken, std::string(e->text())));
      // This depends on the exact name that offset_kind gives for a sum surface.
      if (e->kind() == BuildError::Kind::unsupported_surface && e->text() == "Sum")
        return unexpected(thicken_error("a sum surface has no offset yet"));
      return unexpected(std::move(*e));
    }
    offset.push_back(std::move(std::get<Surface>(moved)));
  }

  auto g = shell::gathered(sheet, w);
  if (!g) return unexpected(thicken_error("a face's loop is not given as space edges"));
  // Works on the loops, parameters and faces_at in place, so the edge count must come after it. If
  // one face kept an edge whole while its neighbours had it in two parts, all three would be
  // counted once and pass for open.
  shell::passing_vertices_inserted(g->loops, g->params, g->registry.points, w, g->faces_at);
  const auto& faces_at = g->faces_at;

  // Counts how often each vertex pair is used, in either direction: one use is an open edge that
  // needs a wall, two or more are not. An edge whose ends are the same vertex is not counted.
  std::map<Pair, std::size_t> uses;
  for (const auto& face : g->loops)
    for (const auto& loop : face)
      for (std::size_t k = 0; k < loop.ids.size(); ++k) {
        const auto a = loop.ids[k], b = loop.ids[(k + 1) % loop.ids.size()];
        if (a != b) ++uses[pair_of(a, b)];
      }
  const auto is_open = [&](std::uint64_t a, std::uint64_t b) {
    if (a == b) return false;
    const auto at = uses.find(pair_of(a, b));
    return at != uses.end() && at->second == 1;
  };

  // Snapping.
  const std::size_t nv = g->registry.points.size();
  std::vector<Vec3> snapped(nv);
  for (std::uint64_t v = 0; v < nv; ++v) {
    report("snapping", v, nv);
    const Vec3 r = g->registry.points[v];
    const auto& at = faces_at[v];
    const auto image = [&](std::uint64_t f) { return shell::moved_image(own[f], offset[f], r, distance[f]); };
    const auto distinct_faces = shell::alike_once(
        at, image, [&](std::uint64_t f) { return std::holds_alternative<NurbsSurface>(own[f]); }, tolerance);
    Vec3 sum{0, 0, 0};
    std::size_t count = 0;
    for (auto f : distinct_faces)
      if (const auto im = image(f)) {
        sum = sum + *im;
        ++count;
      }
    // The start is the mean of the vertex's images under its faces. For two faces at a right angle
    // and thickness 1 the images can be (1, 0, 0) and (0, 1, 0); the mean (0.5, 0.5, 0) lies on
    // neither offset plane, and their meeting line passes through (1, 1, 0), so a snap is needed.
    const Vec3 start = count ? sum / double(count) : r;
    bool on_all = true;
    for (auto f : distinct_faces) {
      const auto p = boolean::nearest_on(offset[f], start);
      on_all = on_all && p && p->distance(start) <= 0.001 * tolerance;
    }
    Vec3 p = start;
    // A start already on all the offsets is left alone, and one distinct face gives nothing to
    // meet with.
    if (!on_all && distinct_faces.size() >= 2) {
      std::vector<const Surface*> surfaces;
      for (auto f : distinct_faces) surfaces.push_back(&offset[f]);
      p = shell::snap_onto(p, surfaces, tolerance);
    }
    const double limit = shell::meeting_limit(at, own, tolerance);
    // The result is tested against all faces at the vertex, not only the distinct ones, so a poor
    // snap or a dropped face cannot slip through.
    for (auto f : at) {
      const auto q = boolean::nearest_on(offset[f], p);
      if (!q) return unexpected(thicken_error("a face's surface cannot be inverted"));
      if (q->distance(p) > limit)
        return unexpected(thicken_error("too thick: the faces' offsets no longer meet where an edge was"));
    }
    snapped[v] = p;
  }

  std::vector<std::vector<std::vector<Vec3>>> inner(nf);
  for (std::size_t f = 0; f < nf; ++f)
    for (const auto& loop : g->loops[f]) {
      std::vector<Vec3> pts;
      // Each loop point keeps its small difference from the welded vertex: with the vertex at 5,
      // the point at 5.00001 and the snapped vertex at 7, it goes to 7.00001.
      for (std::size_t k = 0; k < loop.points.size(); ++k)
        pts.push_back(loop.points[k] - g->registry.points[loop.ids[k]] + snapped[loop.ids[k]]);
      const auto before = boolean::project_loop(own[f], loop.points);
      const auto after = boolean::project_loop(offset[f], pts);
      // A face can shrink to a line or turn inside out. The first leaves fewer than three distinct
      // points; the second flips the sign of its parameter area, so the product is not positive.
      // If either projection fails, only the point count decides.
      if (distinct(pts, w) < 3 ||
          (before && after && shell::twice_area(before->params) * shell::twice_area(after->params) <= 0))
        return unexpected(thicken_error("too thick: a face is narrower than the thickness"));
      inner[f].push_back(std::move(pts));
    }

  Topology builder = Topology::with_weld_tolerance(w);
  boolean::CurveMap curve_map;
  std::vector<Index> nurbs_list;
  // The inner body expects a flag for each face; here no face is left out, so all are true.
  const std::vector<bool> kept(nf, true);
  shell::InnerBody inner_body{w,      tolerance, sheet.edge_curves, own,      offset, distance, &kept, &g->loops,
                              &inner, &faces_at, is_open};
  // An entry slots[f][l][k] belongs to edge k of loop l of face f and stays empty where no moved
  // curve was found; the loop below fills some of those.
  shell::InnerSlots slots = shell::moved_edge_curves(inner_body, builder);

  // Open edges still without a moved curve: the sheet's own curve moved along the face's normal.
  std::map<std::pair<std::size_t, Index>, std::optional<Index>> moved_cache;
  for (std::size_t f = 0; f < nf; ++f)
    for (std::size_t l = 0; l < g->loops[f].size(); ++l) {
      const auto& loop = g->loops[f][l];
      const std::size_t n = loop.ids.size();
      for (std::size_t k = 0; k < n; ++k) {
        const auto tag = loop.tags[k];
        const auto a = loop.ids[k], b = loop.ids[(k + 1) % n];
        // Both ends must belong to this face alone. A vertex shared with another face was placed
        // where several offsets meet, so a curve moved along one face's normal need not reach it.
        if (!tag || *tag >= sheet.edge_curves.size() || slots[f][l][k] || !is_open(a, b) || faces_at[a].size() != 1 ||
            faces_at[b].size() != 1)
          continue;
        // Failed attempts are cached as empty too, so edges on the same curve of the same face do
        // not repeat the costly offset.
        auto [at, fresh] = moved_cache.try_emplace({f, *tag}, std::nullopt);
        if (fresh) {
          const Curve& c = sheet.edge_curves[*tag];
          const auto normal = [&](double s) {
            const auto uv = own[f].project(c.point(s));
            // Where the projection fails, the zero vector leaves that sample unmoved; the end test
            // below then decides whether the curve is usable.
            return uv ? shell::unit_or_z(own[f].normal(uv->x, uv->y)) : Vec3{0, 0, 0};
          };
          if (auto moved = shell::offset_curve(c, normal, distance[f], tolerance))
            at->second = builder.intern_curve(std::move(*moved));
        }
        if (!at->second) continue;
        const Curve& moved = builder.body().edge_curves[*at->second];
        const auto da = intersect::distance_to(moved, inner[f][l][k]);
        const auto db = intersect::distance_to(moved, inner[f][l][(k + 1) % n]);
        // The curve is taken only if both moved vertices lie within tolerance of it; otherwise the
        // slot stays empty and the edge goes on without a curve.
        if (da && db && *da <= tolerance && *db <= tolerance) slots[f][l][k] = at->second;
      }
    }

  const auto translated = [&](const CurveSlots& tags) {
    CurveSlots out;
    for (const auto& tag : tags)
      out.push_back(tag && *tag < sheet.edge_curves.size()
                        ? std::optional<Index>(carried_curve(builder, curve_map, sheet, *tag))
                        : std::nullopt);
    return out;
  };

  // Facing.
  for (std::size_t f = 0; f < nf; ++f) {
    report("facing", f, nf);
    const auto& face = sheet.faces[f];
    // The two skins must face apart. With a positive thickness the slab grows along the face's
    // normal, so the sheet's own skin is flipped and the offset one keeps its flag; with a
    // negative thickness it is the other way round.
    const bool sheet_flag = face.reversed != (thickness > 0);
    bool same = true;
    for (std::size_t l = 0; l < face.loops.size() && same; ++l) {
      const auto again = boolean::loop_points_with_params(sheet, face.loops[l]);
      same = again && l < g->loops[f].size() && again->points.size() == g->loops[f][l].points.size();
    }
    // The original face is carried over only if its loops still have the same number of points. If
    // a vertex was inserted, the carried face would lack it and not match its neighbours, so the
    // face is rebuilt from the gathered loops.
    if (!same || !boolean::carry(builder, sheet, f, sheet_flag, curve_map)) {
      const auto& loops = g->loops[f];
      const auto& lists = g->params[f];
      // Parameters are used only when every loop has them, since a face is built either wholly
      // with parameters or wholly from points.
      const bool with_params = std::all_of(lists.begin(), lists.end(), [](const auto& l) { return l.has_value(); });
      if (with_params && !loops.empty()) {
        std::vector<CarriedLoop> carried;
        for (std::size_t l = 0; l < loops.size(); ++l)
          carried.push_back(CarriedLoop{loops[l].points, translated(loops[l].tags), *lists[l]});
        builder.face_carried_with_params(own[f], carried[0], std::span(carried).subspan(1), sheet_flag);
      } else if (!loops.empty()) {
        std::vector<std::vector<Vec3>> holes;
        std::vector<std::optional<CurveSlots>> hole_slots;
        for (std::size_t l = 1; l < loops.size(); ++l) {
          holes.push_back(loops[l].points);
          hole_slots.emplace_back(translated(loops[l].tags));
        }
        builder.build_face(own[f], loops[0].points, translated(loops[0].tags), holes, hole_slots, sheet_flag);
      }
    }
    if (inner[f].empty()) continue;
    const bool offset_flag = face.reversed != (thickness <= 0);
    Index made;
    if (auto twins = shell::twin_params(std::holds_alternative<NurbsSurface>(own[f]), g->params[f], inner[f])) {
      std::vector<CarriedLoop> carried;
      for (std::size_t l = 0; l < inner[f].size(); ++l)
        carried.push_back(CarriedLoop{inner[f][l], slots[f][l], std::move((*twins)[l])});
      made = builder.face_carried_with_params(offset[f], carried[0], std::span(carried).subspan(1), offset_flag);
    } else {
      std::vector<std::vector<Vec3>> holes(inner[f].begin() + 1, inner[f].end());
      std::vector<std::optional<CurveSlots>> hole_slots;
      for (std::size_t l = 1; l < slots[f].size(); ++l) hole_slots.emplace_back(slots[f][l]);
      made = builder.build_face(offset[f], inner[f][0], slots[f][0], holes, hole_slots, offset_flag);
    }
    // Remembers the built index of each free-form offset face; the finishing steps at the end need
    // this list.
    if (std::holds_alternative<NurbsSurface>(offset[f])) nurbs_list.push_back(made);
  }

  // Side walls.
  for (std::size_t f = 0; f < nf; ++f)
    for (std::size_t l = 0; l < g->loops[f].size(); ++l) {
      const auto& loop = g->loops[f][l];
      const std::size_t n = loop.ids.size();
      std::vector<bool> open(n);
      for (std::size_t k = 0; k < n; ++k) open[k] = is_open(loop.ids[k], loop.ids[(k + 1) % n]);
      // A loop of unknown kind counts as outer when it comes first in its face, as everywhere
      // else a face's loops are read.
      bool outer = false;
      if (l < sheet.faces[f].loops.size() && sheet.faces[f].loops[l] < sheet.loops.size()) {
        const auto kind = sheet.loops[sheet.faces[f].loops[l]].kind;
        outer = kind == orvalinth_brep::solid::LoopKind::outer ||
                (kind == orvalinth_brep::solid::LoopKind::unknown && l == 0);
      }
      for (const auto& [s, m] : runs(open, loop.tags, loop.ids)) {
        std::vector<Vec3> a, b;
        // A run of m edges has m + 1 points, so the bound is inclusive and the index wraps round
        // the loop.
        for (std::size_t i = 0; i <= m; ++i) {
          a.push_back(loop.points[(s + i) % n]);
          b.push_back(inner[f][l][(s + i) % n]);
        }
        // The ring goes forward along the sheet's rim and back along the offset one. For m = 2 it
        // has 6 points and needs 6 slots: two sheet edges, a line across, two moved edges and a
        // line back.
        std::vector<Vec3> ring(a);
        ring.insert(ring.end(), b.rbegin(), b.rend());
        CurveSlots ring_slots;
        for (std::size_t i = 0; i < m; ++i) {
          const auto tag = loop.tags[(s + i) % n];
          ring_slots.push_back(tag && *tag < sheet.edge_curves.size()
                                   ? std::optional<Index>(carried_curve(builder, curve_map, sheet, *tag))
                                   : std::nullopt);
        }
        ring_slots.push_back(builder.intern_curve(Curve(geo::Line{a[m], b[m]})));
        // The moved edges are walked backwards: the edge from b[i] to b[i - 1] is loop edge s + i
        // - 1.
        for (std::size_t i = m; i >= 1; --i) ring_slots.push_back(slots[f][l][(s + i - 1) % n]);
        ring_slots.push_back(builder.intern_curve(Curve(geo::Line{b[0], a[0]})));
        const auto into = into_face(own[f], loop.points, (s + m / 2) % n, outer);
        if (!into) return unexpected(thicken_error("a face's loop cannot be laid out in its surface's parameters"));
        const auto curve = curves_of_run(loop.tags, s, m, n);
        auto wall = wall_surface(a, b, curve.has_value(), curve, sheet.edge_curves, tolerance);
        if (!wall) return unexpected(wall.error());
        const std::size_t h = m / 2;
        // The mean of the four corners of the middle quad; for m = 1 these are the wall's own four
        // corners. It need not lie on a curved wall, so the nearest surface point is found before
        // its parameters are.
        const Vec3 mid = (a[h] + a[h + 1] + b[h] + b[h + 1]) / 4.0;
        const auto foot = boolean::nearest_on(wall->surface, mid);
        const auto uv = foot ? wall->surface.project(*foot) : std::nullopt;
        if (!uv) return unexpected(thicken_error("a wall's surface cannot be inverted"));
        // The slab lies on the face's side of the wall, so a wall normal that points into the face
        // looks inward and the wall is reversed.
        const bool reversed = wall->surface.normal(uv->x, uv->y).dot(*into) > 0;
        if (wall->rim) {
          std::vector<Vec2> params;
          // The parameters follow the ring's order, with v = 0 going out and v = 1 coming back: a
          // rim of 0, 0.5, 1 gives (0, 0), (0.5, 0), (1, 0), (1, 1), (0.5, 1), (0, 1).
          for (std::size_t i = 0; i <= m; ++i) params.push_back({(*wall->rim)[i], 0});
          for (std::size_t i = m + 1; i-- > 0;) params.push_back({(*wall->rim)[i], 1});
          const CarriedLoop ring_loop{ring, ring_slots, std::move(params)};
          nurbs_list.push_back(builder.face_carried_with_params(wall->surface, ring_loop, {}, reversed));
        } else {
          builder.build_face(wall->surface, ring, ring_slots, {}, std::nullopt, reversed);
        }
      }
    }

  // Both calls use up the builder, so this comes after the last wall. A slab with free-form
  // offsets or walls is finished by the chord variant, and those faces are then passed on with
  // half the tolerance.
  TrimmedBrep out = nurbs_list.empty() ? std::move(builder).finish() : std::move(builder).finish_chords();
  shell::loosened(out, nurbs_list, 0.5 * tolerance);
  return out;
}

}  // namespace orvalinth_dravelmont::thicken
