// Hollowing a solid: outer walls carried, inner walls on the faces' offsets meeting at snapped
// vertices, and a rim on every open face.

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "orvalinth/math.hpp"
#include "orvalinth_dravelmont/face_loops.hpp"
#include "orvalinth_dravelmont/nearest.hpp"
#include "orvalinth_dravelmont/shell.hpp"

namespace orvalinth_dravelmont::shell {

namespace {

using orvalinth::unexpected;
namespace geo = orvalinth::nurbs::geometry;
using orvalinth::nurbs::surface::NurbsSurface;

BuildError shell_error(StaticText text) { return BuildError::fixed(BuildError::Kind::shell, text); }

// Indexed by the variant index of a Surface, so the table must list the kinds in the order of the
// variant's alternatives. An index of 9 or more falls back to "a surface".
constexpr std::string_view kind_phrase(std::size_t kind) {
  constexpr std::string_view names[] = {"a plane",        "a cylinder",    "a cone",
                                        "a sphere",       "a torus",       "a NURBS",
                                        "a revolution",   "an extrusion",  "a sum surface"};
  return kind < 9 ? names[kind] : "a surface";
}

// The per-face tables of one shelling run, each indexed by the body's face number. A face is in
// exactly one of three states: open, collapsed, or holding an offset surface.
struct ShellState {
  const TrimmedBrep& body;
  // w is the weld distance, set to 1e-4 of tol: a tolerance of 0.01 welds points within 1e-6 of
  // each other.
  double t, tol, w;
  std::vector<bool> open, collapsed;
  // working[f] is the offset surface where there is one and the face's own surface otherwise, so
  // open faces take part in snapping where they already lie.
  std::vector<Surface> own, working;
  std::vector<std::optional<Surface>> offset;
  // Signed along the surface's own normal, not the face's outward normal; it stays 0 for open
  // faces.
  std::vector<double> distance;
  std::vector<std::string> collapse;
  // For a collapsed face, the neighbours that run on from it without a crease; they stand in for
  // it when vertices are snapped. The relation is stored both ways.
  std::vector<std::vector<std::uint64_t>> smooth;

  // The outward unit normal of face f at the projection of x on its own surface.
  std::optional<Vec3> outward(std::uint64_t f, const Vec3& x) const {
    const auto uv = own[f].project(x);
    if (!uv) return std::nullopt;
    const Vec3 n = unit_or_z(own[f].normal(uv->x, uv->y));
    return body.faces[f].reversed ? n * -1.0 : n;
  }

  // x moved onto the working surfaces of `faces` in turn until it settles.
  Vec3 snap(Vec3 x, std::span<const std::uint64_t> faces) const {
    std::vector<const Surface*> surfaces;
    for (auto f : faces) surfaces.push_back(&working[f]);
    return snap_onto(x, surfaces, tol);
  }
};

}  // namespace

// Each face is first offset or marked as collapsed. The loops are then welded into shared
// vertices, and each vertex is snapped once, so that neighbouring walls get the same inner point.
// The inner loops follow from the snapped vertices, and the last pass writes per face an outer
// wall with its inner twin, a lone outer wall if it collapsed, or a rim if it is open. Any failure
// returns a BuildError and no partial body.
orvalinth::Result<TrimmedBrep, BuildError> shell_with(const TrimmedBrep& input, std::span<const std::uint64_t> open_list,
                                                      double thickness, double tolerance, const ProgressFn& progress) {
  if (thickness == 0 || !std::isfinite(thickness))
    return unexpected(shell_error("the thickness must be nonzero and finite"));
  // Written as a negated comparison so that NaN is refused as well.
  if (!(tolerance > 0) || !std::isfinite(tolerance))
    return unexpected(shell_error("the tolerance must be positive and finite"));
  const std::size_t nf = input.faces.size();
  for (auto f : open_list)
    if (f >= nf) return unexpected(shell_error("no such face to open"));
  std::optional<TrimmedBrep> completed;
  // body may refer to the copy held in completed, so completed has to outlive every use of body,
  // including the reference kept in s.
  const TrimmedBrep& body = with_edge_points(input, completed);
  ShellState s{body, thickness, tolerance, tolerance * 1e-4, std::vector<bool>(nf, false), std::vector<bool>(nf, false),
               {}, {}, std::vector<std::optional<Surface>>(nf), std::vector<double>(nf, 0.0),
               std::vector<std::string>(nf), std::vector<std::vector<std::uint64_t>>(nf)};
  for (auto f : open_list) s.open[f] = true;
  // all_of is true for an empty list, so a body without faces also ends here.
  if (std::all_of(s.open.begin(), s.open.end(), [](bool b) { return b; }))
    return unexpected(shell_error("every face open leaves nothing"));
  const auto report = [&](std::string_view phase, std::size_t done, std::size_t total) {
    if (progress) progress({phase, done, total});
  };
  // Offsetting.
  s.own.reserve(nf);
  for (std::size_t f = 0; f < nf; ++f) {
    report("offsetting", f, nf);
    const auto& face = body.faces[f];
    if (!face.surface || *face.surface >= body.surfaces.size() || !body.surfaces[*face.surface])
      return unexpected(shell_error("a face has no surface"));
    // Pushed before the open faces are skipped, because own must hold one entry per face for its
    // indices to match.
    s.own.push_back(*body.surfaces[*face.surface]);
    if (s.open[f]) continue;
    // Positive thickness goes into the solid. With thickness 2, an unreversed face moves by -2
    // against its normal; a reversed face, whose normal points inward, moves by +2.
    s.distance[f] = face.reversed ? thickness : -thickness;
    auto moved = try_offset(s.own[f], s.distance[f], tolerance);
    if (auto* e = std::get_if<BuildError>(&moved)) return unexpected(std::move(*e));
    // A collapse is not yet an error: the face can still be carried without an inner wall if its
    // neighbours close the gap. The message is kept in case they don't.
    if (auto* c = std::get_if<Collapse>(&moved)) {
      s.collapsed[f] = true;
      s.collapse[f] = std::move(c->message);
    } else {
      s.offset[f] = std::move(std::get<Surface>(moved));
    }
  }
  for (std::size_t f = 0; f < nf; ++f) s.working.push_back(s.offset[f] ? *s.offset[f] : s.own[f]);

  // Gathering and passing vertices.
  auto g = gathered(body, s.w);
  if (!g) return unexpected(shell_error("a face's loop is not given as space edges"));
  // Has to come before snapping, since it also adds faces to faces_at: a vertex lying on the
  // middle of another face's edge must be snapped onto that face too.
  passing_vertices_inserted(g->loops, g->params, g->registry.points, s.w, g->faces_at);
  const std::size_t nv = g->registry.points.size();
  const auto& faces_at = g->faces_at;

  // Smooth neighbours across the edges of collapsed faces.
  if (std::any_of(s.collapsed.begin(), s.collapsed.end(), [](bool b) { return b; })) {
    // Keyed by the smaller and larger vertex id, so two faces that run along the same edge in
    // opposite directions land in one entry. The stored point is the segment's midpoint, where the
    // normals are compared.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::pair<std::uint64_t, Vec3>>> segments;
    for (std::uint64_t f = 0; f < nf; ++f)
      for (const auto& loop : g->loops[f])
        for (std::size_t k = 0; k < loop.points.size(); ++k) {
          const std::size_t k1 = (k + 1) % loop.points.size();
          const auto a = loop.ids[k], b = loop.ids[k1];
          if (a == b) continue;
          segments[{std::min(a, b), std::max(a, b)}].emplace_back(f, (loop.points[k] + loop.points[k1]) / 2);
        }
    const auto add = [&](std::uint64_t to, std::uint64_t f) {
      auto& list = s.smooth[to];
      if (std::find(list.begin(), list.end(), f) == list.end()) list.push_back(f);
    };
    for (const auto& [key, entries] : segments)
      for (std::size_t i = 0; i < entries.size(); ++i)
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
          const auto f = entries[i].first, h = entries[j].first;
          if (f == h || !(s.collapsed[f] || s.collapsed[h])) continue;
          const auto nf_ = s.outward(f, entries[i].second), nh = s.outward(h, entries[i].second);
          // A dot product of 0.9999 is an angle of about 0.8 degrees; beyond that the edge counts
          // as a crease and the faces are not linked.
          if (nf_ && nh && nf_->dot(*nh) > 0.9999) {
            add(h, f);
            add(f, h);
          }
        }
  }

  // Snapping.
  std::vector<Vec3> snapped(nv);
  // Marks vertices that were pulled onto further walls near a collapsed face. Several of them may
  // end at one place, which the facing pass merges and the flipped-run pass leaves alone.
  std::vector<bool> resnapped(nv, false);
  for (std::uint64_t v = 0; v < nv; ++v) {
    report("snapping", v, nv);
    const Vec3 r = g->registry.points[v];
    const auto& at = faces_at[v];
    Vec3 sum{0, 0, 0};
    std::size_t images = 0;
    for (auto f : at)
      if (s.offset[f])
        if (const auto im = moved_image(s.own[f], *s.offset[f], r, s.distance[f])) {
          sum = sum + *im;
          ++images;
        }
    // The mean of the images on the offset walls is the starting guess; a vertex with no offset
    // wall around it starts from where it was.
    const Vec3 start = images ? sum / double(images) : r;
    std::vector<std::uint64_t> meeting;
    const auto join = [&](std::uint64_t f) {
      if (std::find(meeting.begin(), meeting.end(), f) == meeting.end()) meeting.push_back(f);
    };
    // A collapsed face has no inner surface to meet, so its smooth neighbours that did not
    // collapse take its place.
    for (auto f : at) {
      if (!s.collapsed[f])
        join(f);
      else
        for (auto h : s.smooth[f])
          if (!s.collapsed[h]) join(h);
    }
    // One surface or none cannot fix the place of a vertex, so the collapse kept from the
    // offsetting pass becomes the error here.
    if (meeting.size() <= 1)
      for (auto f : at)
        if (s.collapsed[f]) return unexpected(BuildError::fixed_owned(BuildError::Kind::shell, s.collapse[f]));
    const auto image_of = [&](std::uint64_t f) -> std::optional<Vec3> {
      if (!s.offset[f]) return boolean::nearest_on(s.own[f], r);
      return moved_image(s.own[f], *s.offset[f], r, s.distance[f]);
    };
    const auto alike = [&](std::uint64_t f) {
      return s.offset[f].has_value() && std::holds_alternative<NurbsSurface>(s.own[f]);
    };
    // NURBS walls that continue each other smoothly send the vertex to the same image. Only one of
    // them is kept for snapping, as projecting onto near-tangent surfaces in turn settles slowly.
    const auto distinct = alike_once(meeting, image_of, alike, tolerance);
    bool on_all = true;
    for (auto f : distinct) {
      // A start already within 0.001 of the tolerance of each distinct surface is taken as it is,
      // which spares the iteration and any drift it could bring.
      const auto p = boolean::nearest_on(s.working[f], start);
      on_all = on_all && p && p->distance(start) <= 0.001 * tolerance;
    }
    Vec3 p = on_all ? start : s.snap(start, distinct);

    bool joined = false;
    // Where a face has collapsed, a wall that did not touch this vertex before may now cut it off.
    // Each such smooth neighbour joins the meeting if p lies on its outward side by more than 0.01
    // of the tolerance, and p is then snapped again onto the enlarged set.
    for (std::uint64_t c = 0; c < nf; ++c) {
      if (!s.collapsed[c]) continue;
      const bool beside = std::any_of(s.smooth[c].begin(), s.smooth[c].end(), [&](std::uint64_t h) {
        return std::find(at.begin(), at.end(), h) != at.end();
      });
      if (!beside) continue;
      for (auto h : s.smooth[c]) {
        if (s.collapsed[h] || std::find(meeting.begin(), meeting.end(), h) != meeting.end()) continue;
        const auto uv = s.working[h].project_hint(p, std::nullopt);
        if (!uv) continue;
        const auto q = boolean::nearest_on_polished(s.working[h], p, uv->x, uv->y);
        Vec3 n = unit_or_z(s.working[h].normal(q.u, q.v));
        if (body.faces[h].reversed) n = n * -1.0;
        if ((p - q.point).dot(n) > 0.01 * tolerance) {
          meeting.push_back(h);
          joined = true;
        }
      }
    }
    if (joined) {
      p = s.snap(p, meeting);
      resnapped[v] = true;
    }
    const double limit = meeting_limit(meeting, s.own, tolerance);
    // Snapping returns its last point even if it has not settled, so the result is measured
    // against each meeting surface, including those that were left out of distinct.
    for (auto f : meeting) {
      const auto q = boolean::nearest_on(s.working[f], p);
      if (!q) return unexpected(shell_error("a face's surface cannot be inverted"));
      if (q->distance(p) > limit) {
        // Only chooses the message. The original normals of an open and a kept face are compared
        // at the old vertex; a cross product under 0.001 means they are parallel to within about
        // 0.06 degrees.
        bool tangent_open = false;
        for (auto o : at) {
          if (!s.open[o]) continue;
          for (auto k : at) {
            if (s.open[k] || s.collapsed[k]) continue;
            const auto uo = s.own[o].project(r), uk = s.own[k].project(r);
            if (!uo || !uk) continue;
            const Vec3 no = unit_or_z(s.own[o].normal(uo->x, uo->y)), nk = unit_or_z(s.own[k].normal(uk->x, uk->y));
            if (no.cross(nk).length() < 0.001) tangent_open = true;
          }
        }
        std::string kinds;
        for (std::size_t i = 0; i < at.size(); ++i) {
          if (i) kinds += ", ";
          kinds += kind_phrase(s.own[at[i]].index());
          if (s.open[at[i]]) kinds += " (open)";
          else if (s.collapsed[at[i]]) kinds += " (collapsed)";
        }
        if (tangent_open)
          return unexpected(BuildError::shell_at(
              "a rounding runs tangent into an open face -- shell first, then round the rim", r, kinds));
        return unexpected(
            BuildError::shell_at("too thick: the walls' offsets no longer meet where an edge was", r, kinds));
      }
    }
    snapped[v] = p;
  }

  // Flipped runs: vertices inside an edge run whose snapped order turned over.
  const auto sorted_faces = [&](std::uint64_t v) {
    // Sorted copies, so that two vertices with the same faces compare equal whatever order the
    // faces were found in.
    auto list = faces_at[v];
    std::sort(list.begin(), list.end());
    return list;
  };
  const auto has_collapsed = [&](std::uint64_t v) {
    return std::any_of(faces_at[v].begin(), faces_at[v].end(), [&](std::uint64_t f) { return s.collapsed[f]; });
  };
  // From a vertex a at the end of a run, the walk goes along neighbours that all lie between the
  // same two faces and drops those now behind a. If a moves from 0 to 1.5 while its neighbours
  // stay at 1 and 2, the first is dropped (-0.5 against direction 1) and the second ends the walk.
  std::set<std::uint64_t> flipped;
  for (std::uint64_t f = 0; f < nf; ++f)
    for (const auto& loop : g->loops[f]) {
      const std::size_t n = loop.ids.size();
      for (std::size_t k = 0; k < n; ++k) {
        const auto a = loop.ids[k];
        if (resnapped[a] || has_collapsed(a)) continue;
        const auto faces_a = sorted_faces(a);
        for (const long step : {1L, -1L}) {
          std::size_t j = (k + n + static_cast<std::size_t>(step + long(n))) % n;
          const auto e = sorted_faces(loop.ids[j]);
          // A run's inner vertices touch exactly two faces; a start with the same pair would lie
          // inside the run and not at its end.
          if (e.size() != 2 || faces_a == e) continue;
          const Vec3 d = g->registry.points[loop.ids[j]] - g->registry.points[a];
          for (std::size_t walked = 0; walked < n && sorted_faces(loop.ids[j]) == e; ++walked) {
            const auto b = loop.ids[j];
            if (resnapped[b] || has_collapsed(b) || !((snapped[b] - snapped[a]).dot(d) < 0)) break;
            flipped.insert(b);
            j = (j + n + static_cast<std::size_t>(step + long(n))) % n;
          }
        }
      }
    }

  // Inner points.
  std::vector<std::vector<std::vector<Vec3>>> inner(nf);
  for (std::uint64_t f = 0; f < nf; ++f)
    for (const auto& loop : g->loops[f]) {
      std::vector<Vec3> pts;
      // The vertex's displacement is added to the loop's own point and does not replace it, so the
      // small gap between a point and its welded vertex survives.
      for (std::size_t k = 0; k < loop.points.size(); ++k)
        pts.push_back(loop.points[k] - g->registry.points[loop.ids[k]] + snapped[loop.ids[k]]);
      inner[f].push_back(std::move(pts));
    }

  Topology builder = Topology::with_weld_tolerance(s.w);
  // Shared by all faces, so an original edge curve used by both a wall and a rim is interned only
  // once.
  boolean::CurveMap curve_map;
  std::vector<Index> nurbs_walls;
  std::vector<bool> kept(nf);
  // Open faces count as kept here: their own surfaces still bound the inner body at the rim.
  for (std::size_t f = 0; f < nf; ++f) kept[f] = !s.collapsed[f];
  InnerBody inner_body{s.w, tolerance, body.edge_curves, s.own, s.working, s.distance, &kept, &g->loops, &inner,
                       &faces_at, nullptr};
  const InnerSlots slots = moved_edge_curves(inner_body, builder);

  const auto translated = [&](const CurveSlots& tags) {
    CurveSlots out;
    for (const auto& tag : tags) {
      // A missing or out-of-range tag still yields an empty slot, so that slots and loop points
      // stay in step.
      if (!tag || *tag >= body.edge_curves.size()) {
        out.push_back(std::nullopt);
        continue;
      }
      auto [at, fresh] = curve_map.try_emplace(*tag, 0);
      if (fresh) at->second = builder.intern_curve(body.edge_curves[*tag]);
      out.push_back(at->second);
    }
    return out;
  };

  // Facing.
  for (std::uint64_t f = 0; f < nf; ++f) {
    report("facing", f, nf);
    // With positive thickness the original faces stay on the outside and keep their orientation.
    // With negative thickness the walls grow outward, the original faces become the cavity's, and
    // their flag is turned.
    const bool outer_flag = thickness > 0 ? body.faces[f].reversed : !body.faces[f].reversed;
    if (s.collapsed[f]) {
      if (!boolean::carry(builder, body, f, outer_flag, curve_map))
        return unexpected(shell_error("a face's loop is not given as space edges"));
      continue;
    }
    std::vector<std::vector<Vec3>> loops_in;
    std::vector<CurveSlots> slots_in;
    for (std::size_t l = 0; l < g->loops[f].size(); ++l) {
      const auto& loop = g->loops[f][l];
      const auto& pts = inner[f][l];
      const auto& slot = slots[f][l];
      // Flipped vertices are left out of every loop that holds them, so faces sharing the edge
      // lose the same points.
      std::vector<std::size_t> keep;
      for (std::size_t k = 0; k < pts.size(); ++k)
        if (!flipped.contains(loop.ids[k])) keep.push_back(k);
      const auto flagged = [&](std::size_t k) { return resnapped[loop.ids[k]] || has_collapsed(loop.ids[k]); };
      std::vector<Vec3> points;
      CurveSlots curves;
      const std::size_t m = keep.size();
      // A position continues a run when it and its predecessor are flagged and coincide.
      const auto continues = [&](std::size_t i) {
        const std::size_t k = keep[i], prev = keep[(i + m - 1) % m];
        return flagged(k) && flagged(prev) && pts[k].distance(pts[prev]) <= s.w;
      };
      // Starting at a position that does not continue a run keeps a run that wraps past the loop's
      // end from being split in two.
      std::optional<std::size_t> first;
      for (std::size_t i = 0; i < m && !first; ++i)
        if (!continues(i)) first = i;
      if (m > 0 && !first) {
        points.push_back(pts[keep[0]]);
        curves.push_back(std::nullopt);
      } else if (m > 0) {
        for (std::size_t c = 0; c < m;) {
          const std::size_t i = (*first + c) % m;
          std::size_t last = i;
          ++c;
          if (flagged(keep[i]))
            while (c < m && continues((*first + c) % m)) {
              last = (*first + c) % m;
              ++c;
            }
          points.push_back(pts[keep[i]]);
          // A slot belongs to the segment that starts at its point, so a merged run takes its
          // first point but its last slot. If A and A' coincide in A, A', B, C, the result is A,
          // B, C, and A gets the slot of the segment from A' to B.
          curves.push_back(slot[keep[last]]);
        }
      }
      // At least three distinct points, turning the way the face's own loop turns.
      std::vector<Vec3> distinct;
      for (const Vec3& p : points)
        if (std::none_of(distinct.begin(), distinct.end(), [&](const Vec3& q) { return q.distance(p) <= s.w; }))
          distinct.push_back(p);
      if (distinct.size() < 3) return unexpected(shell_error("too thick: a face is narrower than two walls"));
      // A loop that has turned over shows as a change of sign. A 10 by 3 plane face with unit
      // parameters and walls of 2 on all sides becomes 6 by -1: twice the area goes from 60 to
      // -12, and the face is refused. If either projection fails, this test is skipped.
      const auto before = boolean::project_loop(s.own[f], loop.points);
      const auto after = boolean::project_loop(s.working[f], points);
      if (before && after && twice_area(before->params) * twice_area(after->params) <= 0)
        return unexpected(shell_error("too thick: a face is narrower than two walls"));
      loops_in.push_back(std::move(points));
      slots_in.push_back(std::move(curves));
    }
    if (loops_in.empty()) {
      // An open face without loops has no rim to build; a kept one cannot be carried.
      if (s.open[f]) continue;
      return unexpected(shell_error("a face's loop is not given as space edges"));
    }
    if (s.open[f]) {
      const auto& own_loops = g->loops[f];
      // The rim lies on the open face's own surface: its outer loop stays, and its old holes and
      // all inner loops become holes.
      std::vector<std::vector<Vec3>> holes;
      std::vector<std::optional<CurveSlots>> hole_slots;
      for (std::size_t l = 1; l < own_loops.size(); ++l) {
        holes.push_back(own_loops[l].points);
        hole_slots.emplace_back(translated(own_loops[l].tags));
      }
      for (std::size_t l = 0; l < loops_in.size(); ++l) {
        holes.push_back(loops_in[l]);
        hole_slots.emplace_back(slots_in[l]);
      }
      builder.build_face(s.own[f], own_loops[0].points, translated(own_loops[0].tags), holes, hole_slots,
                         body.faces[f].reversed);
      continue;
    }
    if (!boolean::carry(builder, body, f, outer_flag, curve_map))
      return unexpected(shell_error("a face's loop is not given as space edges"));
    const bool inner_flag = thickness < 0 ? body.faces[f].reversed : !body.faces[f].reversed;
    const Surface& wall = *s.offset[f];
    Index made;
    // An offset NURBS wall can reuse the original loop parameters, but only while the points match
    // one to one. A loop that lost a point to flipping or merging takes the general build below.
    if (auto twins = twin_params(std::holds_alternative<NurbsSurface>(s.own[f]), g->params[f], loops_in)) {
      std::vector<CarriedLoop> carried;
      for (std::size_t l = 0; l < loops_in.size(); ++l)
        carried.push_back(CarriedLoop{loops_in[l], slots_in[l], std::move((*twins)[l])});
      made = builder.face_carried_with_params(wall, carried[0], std::span(carried).subspan(1), inner_flag);
    } else {
      std::vector<std::vector<Vec3>> holes(loops_in.begin() + 1, loops_in.end());
      std::vector<std::optional<CurveSlots>> hole_slots(slots_in.begin() + 1, slots_in.end());
      made = builder.build_face(wall, loops_in[0], slots_in[0], holes, hole_slots, inner_flag);
    }
    if (std::holds_alternative<NurbsSurface>(wall)) nurbs_walls.push_back(made);
  }

  TrimmedBrep out = nurbs_walls.empty() ? std::move(builder).finish() : std::move(builder).finish_chords();
  // The wall indices come from the builder and are used on the finished body, so finishing must
  // leave face numbers as they are.
  loosened(out, nurbs_walls, 0.5 * tolerance);
  return out;
}

}  // namespace orvalinth_dravelmont::shell
