// The SAT writer's topology records (body, lump, shell, faces, loops, coedges, edges, vertices and
// points), the file's header and date line, and the refusals' messages.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "orvalinth/format.hpp"
#include "orvalinth/io.hpp"
#include "orvalinth/nurbs/curve_edit.hpp"
#include "orvalinth_acis/write.hpp"
#include "orvalinth_brep/loop_sense.hpp"

namespace orvalinth_acis::write {

namespace {

namespace core = orvalinth::nurbs::geometry;
using orvalinth::unexpected;

// Gathers several lambdas into one visitor for std::visit. Each base brings its own call operator,
// and the using line puts them in one overload set, so the type of the argument picks the lambda.
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
// Lets overloaded{...} deduce its bases from the lambdas it is given, whose types cannot be
// spelled out.
template <class... F>
overloaded(F...) -> overloaded<F...>;

// A reference is a dollar sign and a record number; the literal "$-1" written throughout is the
// null reference.
std::string ref(std::uint64_t record) { return "$" + std::to_string(record); }

std::string kind_name(const Curve& c) { return "Curve::" + std::string(core::curve_kind_names[c.index()]); }

// Names a surface for the SurfaceKind refusal. The first three kinds are ones face_surface_record
// tries to turn into splines, so their text adds what about the profile stood in the way. The rest
// take their name from a table indexed by the variant's position, so table and variant must keep
// the same order.
std::string kind_name(const Surface& s) {
  if (std::holds_alternative<core::Revolution>(s))
    return "Surface::Revolution with a profile that has no exact NURBS form";
  if (std::holds_alternative<core::Extrusion>(s)) return "Surface::Extrusion with a profile that has no exact NURBS form";
  if (std::holds_alternative<core::Sum>(s)) return "Surface::Sum of rational profiles";
  return "Surface::" + std::string(core::surface_kind_names[s.index()]);
}

bool finite(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The weld tolerance of a body: 1e-9 of the largest side of the box of its edge points.
double weld_tolerance(const TrimmedBrep& body) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The inverted box lets the first point set both corners. A NaN coordinate loses both
  // comparisons and leaves the box as it was. Without points the sides stay negative and fall to
  // the 0.0 in the max below.
  Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  for (const auto& polyline : body.edge_points)
    for (const Vec3& p : polyline) {
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
  const double e = std::max({0.0, hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  // A box of 200 by 50 by 10 gives 2e-7. A box of zero or infinite size offers no scale, so the
  // fixed 1e-9 stands in.
  return std::isfinite(e) && e > 0 ? e * 1e-9 : 1e-9;
}

// A coedge whose next, previous and partner references are settled once its loop and its body are.
struct PendingCoedge {
  // These three, like next, prev and partner, are record numbers in the file, not positions in the
  // vector that holds the coedges.
  std::uint64_t record = 0, edge = 0, loop = 0;
  bool reversed = false;
  std::uint64_t next = 0, prev = 0;
  // Stays empty when the edge has a single use, and is then written as $-1.
  std::optional<std::uint64_t> partner;
};

constexpr std::array<std::string_view, 7> weekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string two_digits(std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

std::string WriteError::message() const {
  using namespace refusal;
  const auto n = [](std::uint64_t i) { return std::to_string(i); };
  // There is no catch-all lambda, so a new kind of refusal does not compile until it is given a
  // message here.
  return std::visit(
      overloaded{
          [&](const SurfaceKind& e) {
            return "face " + n(e.face) + " is a " + e.kind + ", which SAT cannot be written from here";
          },
          [&](const CurveKind& e) {
            return "trim " + n(e.trim) + " lies on a " + e.kind + ", which SAT cannot be written from here";
          },
          [&](const NoExactCurve& e) {
            return "trim " + n(e.trim) + " has no exact curve and is not singular (its points reach " +
                   orvalinth::plain(e.reach) + " from their start)";
          },
          [&](const NoSurface& e) { return "face " + n(e.face) + " has no surface"; },
          [&](const NoSpaceEdge& e) { return "trim " + n(e.trim) + " carries no edge in space"; },
          [&](const BadIndex& e) { return "the brep's " + e.what + " index " + n(e.index) + " points at nothing"; },
          [&](const EmptyLoop& e) {
            return "loop " + n(e.loop) + " of face " + n(e.face) +
                   " has no edge to write: every one of its trims is singular";
          },
          [&](const NoBound& e) { return "face " + n(e.face) + " has no bound to write"; },
          [](const NoFace&) { return std::string("the brep has no face to write"); },
          [](const NotFinite& e) { return e.what + " holds a number that is not finite"; },
      },
      static_cast<const WriteErrorKind&>(*this));
}

// Formats seconds since 1970 as a UTC date and time without touching the C library's shared time
// state or the local time zone. Negative input is raised to 0, which keeps the divisions and table
// lookups below free of negative values. 951782400 gives "Tue Feb 29 00:00:00 2000".
std::string date_text(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const std::int64_t days = seconds / 86400, rest = seconds % 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian, eras of 400 years).
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. For 951782400 seconds, days is 11016, z is
  // 730484, era is 4 and doe is 146096, the last day of the era, so this is (146096 - 100 + 4 - 1)
  // / 365 = 399 and not 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March, which lets one linear formula serve them all. In the same example doy
  // is 365, mp is 11, day is 365 - 337 + 1 = 29 and month is 2. January and February belong to the
  // next civil year, hence the 1 added to reach 2000.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // Day 0 was a Thursday, entry 4 of the table.
  std::string out(weekdays[static_cast<std::size_t>((days + 4) % 7)]);
  out += " ";
  out += months[static_cast<std::size_t>(month - 1)];
  // A second space before a one-digit day keeps the columns of the date aligned.
  out += day < 10 ? "  " : " ";
  out += std::to_string(day) + " " + two_digits(rest / 3600) + ":" + two_digits(rest / 60 % 60) + ":" +
         two_digits(rest % 60) + " " + std::to_string(year);
  return out;
}

// Returns the vertex record for a point, writing a vertex and a point record the first time. The
// registry's index doubles as the index into vertex_records, so the two must grow together and be
// reset together, as write_breps does for each body. A shared vertex names the edge that first
// asked for it.
std::uint64_t Writer::vertex(const Vec3& point, std::uint64_t edge) {
  const std::uint64_t k = vertices.insert(point);
  if (k < vertex_records.size()) return vertex_records[k];
  const std::uint64_t v = take();
  const std::uint64_t p = append("point $-1 " + vec(point));
  records[v] = "vertex $-1 " + ref(edge) + " " + ref(p);
  vertex_records.push_back(v);
  return v;
}

// Writes one body into records. Slots are taken before their text is known wherever records refer
// forward; edges are filled at their first coedge, loops and faces once their rings are closed,
// and coedges last, when partners are known. A refusal returns at once and leaves slots unfilled,
// so the writer must then be dropped, as write_breps does.
Written<orvalinth::Unit> Writer::body(const TrimmedBrep& body) {
  using namespace refusal;
  const double tol = vertices.tolerance;
  if (body.faces.empty()) return unexpected(WriteError{NoFace{}});
  // The references below reach the transform, lump and shell as b + 1, b + 2 and b + 3, so nothing
  // may take a record between these four calls.
  const std::uint64_t b = take();
  take();  // transform
  take();  // lump
  take();  // shell
  std::vector<std::uint64_t> face_slots;
  // Each face names the one after it, so all face numbers are reserved before the first face is
  // written.
  for (std::size_t i = 0; i < body.faces.size(); ++i) face_slots.push_back(take());
  records[b] = "body $-1 " + ref(b + 2) + " $-1 " + ref(b + 1);
  records[b + 1] = "transform $-1 1 0 0 0 1 0 0 0 1 0 0 0 1 0 0 0";
  records[b + 2] = "lump $-1 $-1 " + ref(b + 3) + " " + ref(b);
  records[b + 3] = "shell $-1 $-1 $-1 " + ref(face_slots.front()) + " $-1 " + ref(b + 2);

  std::vector<PendingCoedge> coedges;
  for (std::size_t i = 0; i < body.faces.size(); ++i) {
    const auto& face = body.faces[i];
    const std::string next_face = i + 1 < body.faces.size() ? ref(face_slots[i + 1]) : "$-1";
    if (!face.surface || *face.surface >= body.surfaces.size() || !body.surfaces[*face.surface])
      return unexpected(WriteError{NoSurface{i}});
    std::uint64_t surface_record_number;
    if (auto found = surfaces.find(*face.surface); found != surfaces.end()) {
      surface_record_number = found->second;
    } else {
      const Surface& surface = *body.surfaces[*face.surface];
      auto text = face_surface_record(body, i, surface);
      if (!text) return unexpected(WriteError{SurfaceKind{i, kind_name(surface)}});
      if (!text->finite) return unexpected(WriteError{NotFinite{"face " + std::to_string(i) + "'s surface"}});
      surface_record_number = append(std::move(text->text));
      surfaces.emplace(*face.surface, surface_record_number);
    }
    if (face.loops.empty()) return unexpected(WriteError{NoBound{i}});
    std::vector<std::uint64_t> loop_slots;
    for (std::size_t j = 0; j < face.loops.size(); ++j) loop_slots.push_back(take());

    for (std::size_t j = 0; j < face.loops.size(); ++j) {
      const std::uint64_t l = face.loops[j];
      if (l >= body.loops.size()) return unexpected(WriteError{BadIndex{"loop", l}});
      // A loop found to run against its face has its ring reversed and its coedges flipped further
      // down. For an oriented body the test is skipped and the loops are taken as they stand.
      const bool with_face =
          body.oriented || orvalinth_brep::loop_runs_with_its_face(body, i, l) != orvalinth_brep::LoopSense::against_face;
      // Positions rather than pointers, because coedges may reallocate as it grows.
      std::vector<std::size_t> ring;  // positions in `coedges`
      for (const std::uint64_t t : body.loops[l].trims) {
        if (t >= body.trims.size()) return unexpected(WriteError{BadIndex{"trim", t}});
        const auto& trim = body.trims[t];
        if (!trim.points || *trim.points >= body.edge_points.size() || body.edge_points[*trim.points].empty())
          return unexpected(WriteError{NoSpaceEdge{t}});
        const auto& polyline = body.edge_points[*trim.points];
        const Vec3 p0 = polyline.front(), p1 = polyline.back();
        if (!trim.curve) {
          // Every point must lie within the tolerance: a largest distance that skipped a NaN would
          // drop a trim whose points are not numbers at all.
          double reach = 0;
          bool within = true;
          for (const Vec3& p : polyline) {
            const double d = p.distance(p0);
            if (!(d <= tol)) within = false;
            // Once NaN, the reach stays NaN, so the refusal's message shows it instead of the
            // largest ordinary distance.
            reach = std::isnan(d) || std::isnan(reach) ? std::numeric_limits<double>::quiet_NaN() : std::max(reach, d);
          }
          // A trim without a curve whose points all sit on its start is singular: it gets no
          // coedge, and its neighbours in the loop become adjacent in the ring.
          if (within) continue;
          return unexpected(WriteError{NoExactCurve{t, reach}});
        }
        const std::uint64_t c = *trim.curve;
        if (c >= body.edge_curves.size()) return unexpected(WriteError{BadIndex{"curve3d", c}});
        const Curve& curve = body.edge_curves[c];

        std::uint64_t edge_record;
        bool same;
        bool new_edge = false;
        std::string edge_text;
        // A trim that names no edge gets an edge record of its own, which no other trim can find.
        const auto known = trim.edge && !edges.empty() ? edges.find(*trim.edge) : edges.end();
        if (known != edges.end()) {
          const Edge& e = known->second;
          // On a closed edge both ends coincide and cannot tell the direction, so the polyline's
          // sense along its curve is compared with the stored one. On an open edge the nearer end
          // decides: with an edge from (0,0,0) to (10,0,0), a trim starting at (10,0,0) has
          // distances 10 and 0, so same is false.
          if (e.end.distance(e.start) <= tol)
            same = orvalinth::nurbs::geometry::runs_with(curve, polyline) == e.forward;
          else
            same = p0.distance(e.start) <= p0.distance(e.end);
          edge_record = e.record;
        } else {
          std::uint64_t curve_record_number;
          if (auto found = curves.find(c); found != curves.end()) {
            curve_record_number = found->second;
          } else {
            auto text = curve_record(curve);
            if (!text) return unexpected(WriteError{CurveKind{t, kind_name(curve)}});
            if (!text->finite) return unexpected(WriteError{NotFinite{"trim " + std::to_string(t) + "'s curve"}});
            curve_record_number = append(std::move(text->text));
            curves.emplace(c, curve_record_number);
          }
          if (!finite(p0) || !finite(p1))
            return unexpected(WriteError{NotFinite{"trim " + std::to_string(t) + "'s points"}});
          // Taken before the vertices, because new vertex records refer back to this edge.
          edge_record = take();
          const std::uint64_t vs = vertex(p0, edge_record);
          const std::uint64_t ve = vertex(p1, edge_record);
          const bool fwd = orvalinth::nurbs::geometry::runs_with(curve, polyline);
          edge_text = "edge $-1 " + ref(vs) + " " + ref(ve) + " ";
          const std::string tail = " " + ref(curve_record_number) + (fwd ? " forward" : " reversed");
          edge_text += "\x01" + tail;  // the first coedge goes where the mark stands
          if (trim.edge) edges.emplace(*trim.edge, Edge{edge_record, p0, p1, fwd});
          same = true;
          new_edge = true;
        }
        // Each of the three reversals flips the coedge once, so two cancel. A polyline opposite to
        // the edge, on a trim against its edge, in a loop that runs with its face, counts 2 and is
        // written forward.
        const int against = (same ? 0 : 1) + (trim.against_edge ? 1 : 0) + (with_face ? 0 : 1);
        const std::uint64_t k = take();
        coedges.push_back({k, edge_record, loop_slots[j], against % 2 == 1, 0, 0, std::nullopt});
        ring.push_back(coedges.size() - 1);
        if (new_edge) {
          const auto mark = edge_text.find('\x01');
          records[edge_record] = edge_text.substr(0, mark) + ref(k) + edge_text.substr(mark + 1);
        }
      }
      if (ring.empty()) return unexpected(WriteError{EmptyLoop{i, l}});
      // The senses were flipped above; reversing the order as well keeps each coedge ending where
      // the next one starts.
      if (!with_face && ring.size() >= 2) std::reverse(ring.begin(), ring.end());
      const std::size_t m = ring.size();
      // The ring closes on itself: with three coedges the first has the third as its previous, and
      // a lone coedge is its own next and previous.
      for (std::size_t p = 0; p < m; ++p) {
        coedges[ring[p]].next = coedges[ring[(p + 1) % m]].record;
        coedges[ring[p]].prev = coedges[ring[(p + m - 1) % m]].record;
      }
      records[loop_slots[j]] = "loop $-1 " + std::string(j + 1 < loop_slots.size() ? ref(loop_slots[j + 1]) : "$-1") +
                               " " + ref(coedges[ring.front()].record) + " " + ref(face_slots[i]);
    }
    records[face_slots[i]] = "face $-1 " + next_face + " " + ref(loop_slots.front()) + " " + ref(b + 3) + " $-1 " +
                             ref(surface_record_number) + (face.reversed ? " reversed" : " forward") + " single";
  }

  // Partner rings: the uses of one edge in the order written, each naming the next.
  std::unordered_map<std::uint64_t, std::vector<std::size_t>, orvalinth::IdHash> by_edge;
  for (std::size_t p = 0; p < coedges.size(); ++p) by_edge[coedges[p].edge].push_back(p);
  // The map's iteration order does not reach the file, since each group sets partners only among
  // its own coedges. Three uses of an edge link first to second, second to third and third to
  // first.
  for (const auto& [edge, group] : by_edge) {
    if (group.size() < 2) continue;
    for (std::size_t p = 0; p < group.size(); ++p)
      coedges[group[p]].partner = coedges[group[(p + 1) % group.size()]].record;
  }
  for (const auto& c : coedges)
    records[c.record] = "coedge $-1 " + ref(c.next) + " " + ref(c.prev) + " " +
                        (c.partner ? ref(*c.partner) : std::string("$-1")) + " " + ref(c.edge) +
                        (c.reversed ? " reversed " : " forward ") + ref(c.loop) + " $-1";
  return orvalinth::Unit{};
}

// Writes all bodies into one text with a shared run of record numbers. Null and faceless bodies
// are passed over, but the first refusal abandons the whole file, and a list that leaves nothing
// to write is refused as NoFace.
Written<std::string> write_breps(std::span<const TrimmedBrep* const> bodies, std::uint8_t unit,
                                 std::int64_t seconds) {
  Writer writer;
  std::size_t written = 0;
  for (const TrimmedBrep* given : bodies) {
    if (!given || given->faces.empty()) continue;
    const auto complete = given->with_space_edges_for_writing();
    const TrimmedBrep& body = *complete;
    // The registry and the maps are keyed by indices of one brep, so they start afresh for each
    // body; otherwise edge 0 of the second body would be taken for edge 0 of the first. The
    // records are kept.
    writer.vertices = orvalinth_brep::weld::VertexRegistry(weld_tolerance(body));
    writer.vertex_records.clear();
    writer.edges.clear();
    writer.curves.clear();
    writer.surfaces.clear();
    if (body.faces.empty()) continue;
    auto done = writer.body(body);
    if (!done) return unexpected(std::move(done).error());
    ++written;
  }
  if (written == 0) return unexpected(WriteError{refusal::NoFace{}});

  static constexpr std::array<std::string_view, 3> millimetres{"1000", "1", "25.4"};
  const std::string date = date_text(seconds);
  // Strings in the header are preceded by their length: 9 for orvalinth, 13 for the ACIS text, and
  // the computed size for the date. Changing a string means changing its count.
  std::string out = "400 0 1 0 \n9 orvalinth 13 ACIS 5.0.1 NT " + std::to_string(date.size()) + " " + date + " \n";
  // Units 0, 1 and 2 pick 1000, 1 and 25.4; the min keeps larger values inside the table by giving
  // them the last entry.
  out += millimetres[std::min<std::size_t>(unit, 2)];
  out += " 1e-06 1e-10 \n";
  for (std::size_t n = 0; n < writer.records.size(); ++n) {
    // An empty slot here means a record was taken and not filled, a mistake in the writer and not
    // in the input, so it throws instead of returning a refusal.
    if (!writer.records[n]) throw std::logic_error("every allocated record is filled before the file is written");
    out += "-" + std::to_string(n) + " " + *writer.records[n] + " #\n";
  }
  out += "End-of-ACIS-data\n";
  return out;
}

// Stamps the file with the current time; pass the seconds yourself to get the same text on each
// run.
Written<std::string> write_breps(std::span<const TrimmedBrep* const> bodies, std::uint8_t unit) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return write_breps(bodies, unit, static_cast<std::int64_t>(now));
}

// Builds the whole text before opening the path, so a refused body leaves an existing file
// untouched. Both kinds of failure come back as display text.
orvalinth::Result<orvalinth::Unit, std::string> save_breps(const std::string& path,
                                                           std::span<const TrimmedBrep* const> bodies,
                                                           std::uint8_t unit) {
  auto text = write_breps(bodies, unit);
  if (!text) return unexpected(text.error().message());
  auto saved = orvalinth::write_file(path, *text);
  if (!saved) return unexpected(saved.error().display());
  return orvalinth::Unit{};
}

}  // namespace orvalinth_acis::write
