// B-rep records: curve arrays, surfaces, then vertex, edge, trim, loop and face tables, each in
// its own chunk. Every element is read through the checked archive; element counts only drive
// reads that fail or stop once the table's chunk runs out, so every table ends on any input.
#include "brep.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "orvalinth/polyline.hpp"
#include "records.hpp"
#include "support.hpp"
#include "surface.hpp"

namespace orvalinth_rhino3dm::brep {

using detail::cat;
using detail::parse_error;
using orvalinth::CadError;
using orvalinth::unexpected;
using orvalinth::math::Vec3;
using orvalinth_brep::TrimmedBrep;
using orvalinth_brep::solid::LoopKind;
using orvalinth_brep::trimmed_brep::LoopTrim;
using orvalinth_brep::trimmed_brep::TrimmedFace;
using orvalinth_brep::trimmed_brep::TrimmedLoop;
namespace g = orvalinth::nurbs::geometry;

namespace {

void add_note(std::vector<std::string>& notes, const std::string& text) {
  if (std::find(notes.begin(), notes.end(), text) == notes.end()) notes.push_back(text);
}

CadError wrapped(std::string_view label, const CadError& inner) { return parse_error(cat({label, inner.message()})); }

// The next table: its chunk's data after the version byte; none when no chunk follows or the
// table is of another major version.
Read<std::optional<Archive>> table(Archive& a) {
  RHINO_TRY(chunk, a.chunk());
  if (!chunk) return std::optional<Archive>{};
  if (chunk->typecode != typecode::anonymous) return unexpected(parse_error("a brep's table is not where it should be"));
  Archive body = a.body(*chunk);
  RHINO_TRY(version, body.byte());
  if ((version >> 4) != 1) return std::optional<Archive>{};
  return std::optional<Archive>{body};
}

// An array of class records, each decoded by `decode` (class, data) -> optional value.
template <class T, class Decode>
Read<std::vector<std::optional<T>>> class_array(Archive& a, std::vector<std::string>& notes, Decode&& decode) {
  std::vector<std::optional<T>> out;
  RHINO_TRY(t, table(a));
  if (!t) return out;
  Archive& rows = *t;
  RHINO_TRY(n, rows.count("a brep's table"));
  for (std::uint32_t i = 0; i < n; ++i) {
    RHINO_TRY(flag, rows.i32());
    if (flag != 1) {
      out.emplace_back();
      continue;
    }
    RHINO_TRY(found, geometry::class_of(rows));
    if (!found) {
      out.emplace_back();
      continue;
    }
    std::optional<T> value = decode(found->first, found->second);
    if (!value) add_note(notes, found->first.text());
    out.push_back(std::move(value));
    RHINO_TRY(step, rows.chunk());
    if (!step) break;
  }
  return out;
}

g::Curve as_curve(const curve::Sampled& s) { return g::Curve(g::Sampled{s.points, s.params}); }

struct Vertex {
  Vec3 point;
  double tolerance = 0;
};

Read<std::vector<Vertex>> vertices(Archive& a) {
  std::vector<Vertex> out;
  RHINO_TRY(t, table(a));
  if (!t) return out;
  RHINO_TRY(n, t->count("a brep's vertices"));
  for (std::uint32_t i = 0; i < n; ++i) {
    if (t->left() < 4) return std::vector<Vertex>{};
    RHINO_TRY(index, t->i32());
    if (index < 0 || static_cast<std::uint32_t>(index) != i) return std::vector<Vertex>{};
    RHINO_TRY(point, t->point3());
    RHINO_TRY(edges, t->count("a vertex's edges"));
    RHINO_CHECK(t->skip(4 * std::uint64_t{edges}));
    RHINO_TRY(tolerance, t->f64());
    out.push_back({point, std::isfinite(tolerance) && tolerance > 0 ? tolerance : 0.0});
  }
  return out;
}

// Edge records have a variable length: index, 3-D curve, 4 bytes, two reals, two vertices, the
// trim indices with their count, the tolerance, and two more reals from archive version 3 on
// (64 + 4n bytes; 48 + 4n before). Any record that does not read in full, or whose index or
// curve is out of place, leaves the whole list empty, as a damaged edge table only costs the
// trims their 3-D curves.
Read<std::vector<std::optional<std::uint64_t>>> edges(Archive& a, std::size_t curves_3d) {
  std::vector<std::optional<std::uint64_t>> out;
  RHINO_TRY(t, table(a));
  if (!t) return out;
  RHINO_TRY(n, t->count("a brep's edges"));
  const bool tail = a.version() >= 3;
  for (std::uint32_t i = 0; i < n; ++i) {
    auto index = t->i32();
    auto curve = t->i32();
    if (!index || !curve || *index < 0 || static_cast<std::uint32_t>(*index) != i ||
        (*curve >= 0 && static_cast<std::uint64_t>(*curve) >= curves_3d))
      return std::vector<std::optional<std::uint64_t>>{};
    if (!t->skip(4 + 16 + 8)) return std::vector<std::optional<std::uint64_t>>{};
    auto trims = t->i32();
    if (!trims || *trims < 0 || !t->skip(4 * std::uint64_t(*trims) + 8 + (tail ? 16 : 0)))
      return std::vector<std::optional<std::uint64_t>>{};
    out.push_back(*curve >= 0 ? std::optional<std::uint64_t>(*curve) : std::nullopt);
  }
  return out;
}

struct Trims {
  std::vector<LoopTrim> trims;
  std::vector<std::pair<std::int32_t, std::int32_t>> ends;  // start and end vertex
};

// Trim records are 132 bytes. The i32 at offset 36 is the reversal flag (non-zero: the trim
// runs against its edge), in every openNURBS version; the byte at 84 is never set in files.
Read<Trims> trims(Archive& a) {
  Trims out;
  RHINO_TRY(t, table(a));
  if (!t) return out;
  RHINO_TRY(n, t->count("a brep's trims"));
  for (std::uint32_t i = 0; i < n; ++i) {
    RHINO_CHECK(t->i32());
    RHINO_TRY(c2, t->i32());
    RHINO_TRY(t0, t->f64());
    RHINO_TRY(t1, t->f64());
    RHINO_TRY(edge, t->i32());
    RHINO_TRY(v0, t->i32());
    RHINO_TRY(v1, t->i32());
    RHINO_TRY(reversed, t->i32());
    RHINO_CHECK(t->skip(132 - 40));
    LoopTrim trim;
    if (c2 >= 0) trim.pcurve = static_cast<std::uint64_t>(c2);
    if (edge >= 0) trim.edge = static_cast<std::uint64_t>(edge);
    // The file keeps a trim's pcurve stretch and its vertices in loop order; the body keeps them
    // in the edge's direction, with the flag telling that the loop runs the other way.
    trim.against_edge = reversed != 0;
    trim.t0 = trim.against_edge ? t1 : t0;
    trim.t1 = trim.against_edge ? t0 : t1;
    out.trims.push_back(trim);
    if (trim.against_edge)
      out.ends.emplace_back(v1, v0);
    else
      out.ends.emplace_back(v0, v1);
  }
  return out;
}

Read<std::vector<TrimmedLoop>> loops(Archive& a) {
  std::vector<TrimmedLoop> out;
  RHINO_TRY(t, table(a));
  if (!t) return out;
  RHINO_TRY(n, t->count("a brep's loops"));
  for (std::uint32_t i = 0; i < n; ++i) {
    RHINO_CHECK(t->i32());
    RHINO_TRY(k, t->count("a loop's trims"));
    TrimmedLoop loop;
    for (std::uint32_t j = 0; j < k; ++j) {
      RHINO_TRY(trim, t->i32());
      loop.trims.push_back(trim < 0 ? 0 : static_cast<std::uint64_t>(trim));
    }
    RHINO_TRY(type, t->i32());
    RHINO_CHECK(t->i32());
    loop.kind = type == 1 ? LoopKind::outer : type == 2 ? LoopKind::inner : type == 3 ? LoopKind::slit : LoopKind::unknown;
    out.push_back(std::move(loop));
  }
  return out;
}

Read<std::vector<TrimmedFace>> faces(Archive& a) {
  std::vector<TrimmedFace> out;
  RHINO_TRY(t, table(a));
  if (!t) return out;
  RHINO_TRY(n, t->count("a brep's faces"));
  for (std::uint32_t i = 0; i < n; ++i) {
    RHINO_CHECK(t->i32());
    RHINO_TRY(k, t->count("a face's loops"));
    TrimmedFace face;
    for (std::uint32_t j = 0; j < k; ++j) {
      RHINO_TRY(loop, t->i32());
      face.loops.push_back(loop < 0 ? 0 : static_cast<std::uint64_t>(loop));
    }
    RHINO_TRY(surface, t->i32());
    RHINO_TRY(reversed, t->i32());
    RHINO_CHECK(t->i32());
    if (surface >= 0) face.surface = static_cast<std::uint64_t>(surface);
    face.reversed = reversed != 0;
    out.push_back(std::move(face));
  }
  return out;
}

Read<orvalinth::Unit> check(const TrimmedBrep& body) {
  auto fail = [](std::string_view what, std::uint64_t index, std::uint64_t size, std::string_view tail = "") {
    return unexpected(parse_error(cat({what, std::to_string(index), " of ", std::to_string(size), tail})));
  };
  for (const TrimmedFace& face : body.faces) {
    if (face.surface && *face.surface >= body.surfaces.size())
      return fail("a face sits on surface ", *face.surface, body.surfaces.size(),
                  ", so the tables were not read in the order they were written");
    for (auto loop : face.loops)
      if (loop >= body.loops.size()) return fail("a face names loop ", loop, body.loops.size());
  }
  for (const TrimmedLoop& loop : body.loops)
    for (auto trim : loop.trims)
      if (trim >= body.trims.size()) return fail("a loop names trim ", trim, body.trims.size());
  for (const LoopTrim& trim : body.trims)
    if (trim.pcurve && *trim.pcurve >= body.pcurves.size()) return fail("a trim names curve ", *trim.pcurve, body.pcurves.size());
  return orvalinth::Unit{};
}

// The parameter-space point of a polyline at t (the first point before, the last after).
Vec3 interpolate(const curve::Sampled& s, double t) {
  if (s.points.empty()) return {};
  const std::size_t n = std::min(s.points.size(), s.params.size());
  double p0 = s.params.empty() ? 0.0 : s.params.front();
  Vec3 q0 = s.points.front();
  for (std::size_t i = 0; i < n; ++i) {
    const double p = s.params[i];
    const Vec3 q = s.points[i];
    if (p >= t) {
      const double f = p - p0 > 0 ? (t - p0) / (p - p0) : 0.0;
      return q0 + (q - q0) * f;
    }
    p0 = p;
    q0 = q;
  }
  return s.points.back();
}

bool total_less(double a, double b) {
  auto key = [](double x) {
    auto bits = std::bit_cast<std::int64_t>(x);
    return bits < 0 ? bits ^ INT64_MAX : bits;
  };
  return key(a) < key(b);
}

void sort_unique(std::vector<double>& values) {
  std::sort(values.begin(), values.end(), total_less);
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

g::Curve follow(const g::Surface& surface, const curve::Sampled& d) {
  double lo = 0, hi = 1;
  if (!d.params.empty() && d.params.front() < d.params.back()) {
    lo = d.params.front();
    hi = d.params.back();
  }
  std::optional<g::Curve> evaluator;
  if (d.nurbs)
    evaluator = g::Curve(*d.nurbs);
  else if (d.exact)
    evaluator = *d.exact;
  auto at = [&](double t) { return evaluator ? evaluator->point(t) : interpolate(d, t); };
  std::vector<double> stations;
  if (!evaluator) stations = d.params;
  for (int k = 0; k < 12; ++k) stations.push_back(lo + (hi - lo) * k / 12.0);
  stations.push_back((hi - lo) + lo);
  if (!evaluator) sort_unique(stations);
  const auto followed = orvalinth::flatten::flatten_edge_from(
      [&](double t) {
        const Vec3 uv = at(t);
        return surface.point(uv.x, uv.y);
      },
      stations);
  std::vector<double> params;
  params.reserve(followed.size() + (evaluator ? 0 : d.params.size()));
  for (const auto& [t, p] : followed) params.push_back(t);
  if (!evaluator) params.insert(params.end(), d.params.begin(), d.params.end());
  sort_unique(params);
  g::Sampled out;
  out.params = std::move(params);
  for (double t : out.params) out.points.push_back(at(t));
  return g::Curve(std::move(out));
}

// In an openNURBS B-rep a loop belongs to one face and a trim to one loop. A record whose faces
// name a loop again (or whose loops name a trim again) would have the mesher walk the same
// boundary once per mention: a few kilobytes could ask for billions of trim samples. Only the
// first mention of each stays; indices out of range are left for the index checks.
void share_nothing(TrimmedBrep& body) {
  std::vector<bool> loop_taken(body.loops.size()), trim_taken(body.trims.size());
  for (TrimmedFace& face : body.faces)
    std::erase_if(face.loops, [&](std::uint64_t l) {
      if (l >= loop_taken.size()) return false;
      if (loop_taken[l]) return true;
      loop_taken[l] = true;
      return false;
    });
  for (TrimmedLoop& loop : body.loops)
    std::erase_if(loop.trims, [&](std::uint64_t t) {
      if (t >= trim_taken.size()) return false;
      if (trim_taken[t]) return true;
      trim_taken[t] = true;
      return false;
    });
}

}  // namespace

void follow_surfaces(TrimmedBrep& body, const std::vector<std::optional<curve::Sampled>>& curves_2d) {
  // Each pcurve is followed once, against the surface of the last face that reaches it: a face
  // may list a loop, and a loop a trim, any number of times.
  std::map<std::uint64_t, std::uint64_t> surface_of;  // pcurve -> surface
  for (const TrimmedFace& face : body.faces) {
    if (!face.surface || *face.surface >= body.surfaces.size() || !body.surfaces[*face.surface]) continue;
    for (auto loop : face.loops) {
      if (loop >= body.loops.size()) continue;
      for (auto trim : body.loops[loop].trims) {
        if (trim >= body.trims.size()) continue;
        const auto& pcurve = body.trims[trim].pcurve;
        if (!pcurve || *pcurve >= curves_2d.size() || !curves_2d[*pcurve]) continue;
        surface_of[*pcurve] = *face.surface;
      }
    }
  }
  for (const auto& [pcurve, surface] : surface_of)
    if (pcurve < body.pcurves.size()) body.pcurves[pcurve] = follow(*body.surfaces[surface], *curves_2d[pcurve]);
}

Read<TrimmedBrep> brep(Archive a, std::uint32_t) {
  RHINO_TRY(version, a.byte());
  if ((version >> 4) != 3)
    return unexpected(parse_error(cat({"a brep written as version ", std::to_string(version >> 4), " is not one this reads"})));
  TrimmedBrep body;
  auto decode_curve = [](const Uuid& cls, Archive data) { return curve::sampled(cls, data); };
  auto curves_2d = class_array<curve::Sampled>(a, body.notes, decode_curve);
  if (!curves_2d) return unexpected(wrapped("2d curves: ", curves_2d.error()));
  for (const auto& c : *curves_2d) body.pcurves.push_back(c ? std::optional<g::Curve>(as_curve(*c)) : std::nullopt);
  {
    auto curves_3d = class_array<curve::Sampled>(a, body.notes, decode_curve);
    if (!curves_3d) return unexpected(wrapped("3d curves: ", curves_3d.error()));
    for (auto& c : *curves_3d) {
      if (!c)
        body.edge_curves.push_back(g::Curve(g::Unsupported{"a 3d curve openNURBS wrote and this cannot read"}));
      else if (c->exact)
        body.edge_curves.push_back(std::move(*c->exact));
      else if (c->joined)
        body.edge_curves.push_back(g::Curve(std::move(*c->joined)));
      else
        body.edge_curves.push_back(as_curve(*c));
    }
  }
  auto surfaces = class_array<g::Surface>(a, body.notes,
                                          [](const Uuid& cls, Archive data) { return surface::surface(cls, data); });
  if (!surfaces) return unexpected(wrapped("surfaces: ", surfaces.error()));
  body.surfaces = std::move(*surfaces);
  auto vertex_list = vertices(a);
  if (!vertex_list) return unexpected(wrapped("vertices: ", vertex_list.error()));
  auto edge_list = edges(a, body.edge_curves.size());
  if (!edge_list) return unexpected(wrapped("edges: ", edge_list.error()));
  auto trim_list = trims(a);
  if (!trim_list) return unexpected(wrapped("trims: ", trim_list.error()));
  body.trims = std::move(trim_list->trims);
  for (std::size_t k = 0; k < body.trims.size(); ++k) {
    const auto [v0, v1] = trim_list->ends[k];
    if (v0 < 0 || v1 < 0 || static_cast<std::size_t>(v0) >= vertex_list->size() ||
        static_cast<std::size_t>(v1) >= vertex_list->size())
      continue;
    const Vertex& a0 = (*vertex_list)[static_cast<std::size_t>(v0)];
    const Vertex& a1 = (*vertex_list)[static_cast<std::size_t>(v1)];
    body.trim_ends[k] = {a0.point, a1.point};
    const double tolerance = std::max(a0.tolerance, a1.tolerance);
    if (body.trims[k].edge && tolerance > 0) {
      double& kept = body.edge_tolerances[*body.trims[k].edge];
      kept = std::max(kept, tolerance);
    }
  }
  for (LoopTrim& trim : body.trims)
    if (trim.edge && *trim.edge < edge_list->size()) trim.curve = (*edge_list)[*trim.edge];
  auto loop_list = loops(a);
  if (!loop_list) return unexpected(wrapped("loops: ", loop_list.error()));
  body.loops = std::move(*loop_list);
  auto face_list = faces(a);
  if (!face_list) return unexpected(wrapped("faces: ", face_list.error()));
  body.faces = std::move(*face_list);
  share_nothing(body);
  follow_surfaces(body, *curves_2d);
  RHINO_TRY(low, a.point3());
  RHINO_TRY(high, a.point3());
  if (low.x <= high.x && low.y <= high.y && low.z <= high.z) body.bounds = orvalinth::math::Aabb{low, high};
  RHINO_CHECK(check(body));
  return body;
}

}  // namespace orvalinth_rhino3dm::brep
