/*
 * Collects curves in groups and writes them as SVG. fill and node_with copy a document's curves
 * into groups; text, checked_text and flattened_points all run through write, so they share one
 * camera, page fit and tolerance. write filters the data while measuring the model box, projects
 * it, fits the image box to the page, and only then counts points or makes paths. Nothing is
 * cached, so each call projects again from the current fields.
 */
#include "orvalinth_svg/svg.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "orvalinth/format.hpp"
#include "orvalinth/overloaded.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/placement.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_svg/budget.hpp"
#include "orvalinth_svg/fit.hpp"

namespace orvalinth_svg {

namespace {

using orvalinth::math::Vec2;

bool finite(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool finite(const RationalBezier& s) {
  for (int i = 0; i < 4; ++i) {
    if (!finite(s.points[i]) || !std::isfinite(s.weights[i])) return false;
  }
  return true;
}

// A segment whose image is finite and lies at a finite place on the plane.
bool finite_image(const RationalBezier& s) {
  if (!finite(s)) return false;
  for (int i = 0; i < 4; ++i) {
    if (s.weights[i] == 0) return false;
  }
  return true;
}

// Two lowercase hex digits per byte, high half first: (255, 128, 0) gives #ff8000.
std::string colour(const Rgb& c) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "#";
  for (std::uint8_t v : c) {
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

Vec2 flat(const Vec3& p) { return {p.x, p.y}; }

// Whether the control points of an image segment lie along its chord within `tolerance`.
bool straight(const RationalBezier& s, double tolerance) {
  const Vec2 p0 = flat(s.points[0]);
  const Vec2 chord = flat(s.points[3]) - p0;
  const double length = chord.length();
  // With coinciding ends there is no chord direction to measure along, so the control points must
  // all stay near the start. A closed loop fails here and is drawn as a curve.
  if (length < 1e-12) {
    for (int i = 1; i < 4; ++i) {
      if (!(flat(s.points[i]).distance(p0) <= tolerance)) return false;
    }
    return true;
  }
  const Vec2 u = chord / length;
  for (int i = 1; i < 3; ++i) {
    const Vec2 d = flat(s.points[i]) - p0;
    const double along = u.dot(d);
    const double across = std::abs(u.x * d.y - u.y * d.x);
    // A control point on the chord's line but beyond its ends also fails, since the curve may
    // overshoot there and a single line would lose that part. For length 10 and tolerance 0.1,
    // along may run from -0.1 to 10.1. The comparison is negated so that NaN fails too.
    if (!(along >= -tolerance && along <= length + tolerance && across <= tolerance)) return false;
  }
  return true;
}

// Equal weights cancel out of a rational curve and leave a plain cubic with the same control
// points. The allowance grows with w0 above magnitude 1 and is 1e-12 below it: for w0 = 1000 it is
// 1e-9.
bool polynomial(const RationalBezier& s) {
  const double w0 = s.weights[0];
  const double allowance = std::max(std::abs(w0), 1.0) * 1e-12;
  for (int i = 1; i < 4; ++i) {
    if (!(std::abs(s.weights[i] - w0) <= allowance)) return false;
  }
  return true;
}

// The image of one group, held at the same index as the group, in image-plane units before the
// page fit. The segments of all its curves share one list, so path breaks are found later by
// comparing neighbouring ends.
struct Projected {
  std::vector<RationalBezier> segments;
  std::vector<std::vector<Vec2>> polylines;
};

// The drawing's text; with `checked`, the refusal of a page that is not finite or of flattened
// curves past the point budget instead. With `points`, only the count of flattened points the text
// would hold is made, into *points, and the text is left empty.
orvalinth::Result<std::string, std::string> write(const Svg& svg, bool checked, std::uint64_t* points = nullptr);

}  // namespace

// The argument must not be this group's own list, because inserting a vector's range into itself
// is undefined.
Group& Group::add_beziers(const std::vector<RationalBezier>& segments) {
  beziers.insert(beziers.end(), segments.begin(), segments.end());
  return *this;
}

Group& Group::placed(const std::vector<RationalBezier>& segments, const Transform& transform) {
  beziers.reserve(beziers.size() + segments.size());
  for (const RationalBezier& s : segments) {
    RationalBezier moved = s;
    // An affine map of the control points maps the whole curve exactly, which is why the weights
    // can stay. x, y and z are the images of the unit axes.
    for (Vec3& p : moved.points) p = transform.origin + transform.x * p.x + transform.y * p.y + transform.z * p.z;
    beziers.push_back(moved);
  }
  return *this;
}

// The reference points into the groups vector, so another call may reallocate it and leave the
// reference dangling. Finish filling one group before asking for the next.
Group& Svg::group(std::string_view name, Stroke stroke) {
  Group g;
  g.name = std::string(name);
  g.stroke = std::move(stroke);
  groups.push_back(std::move(g));
  return groups.back();
}

void Svg::fill(const orvalinth::CadDocument& document, const CurveSelection& selection, const Stroke& stroke) {
  const auto placements = orvalinth::placement::placements(document);
  const std::uint64_t node_count = document.nodes.size();
  for (std::size_t k = 0; k < placements.size(); ++k) {
    const auto& placement = placements[k];
    // Hidden when the select node or an ancestor is; a cycle of parents counts as visible.
    bool visible = true;
    std::uint64_t current = placement.select;
    // A chain without a cycle has at most node_count nodes, so the limit on visited only ever ends
    // a cycle. An index beyond the nodes also ends the walk and leaves the placement visible.
    for (std::uint64_t visited = 0; visited <= node_count && current < node_count; ++visited) {
      const auto& node = document.nodes[current];
      if (!node.visible) {
        visible = false;
        break;
      }
      if (!node.parent) break;
      current = *node.parent;
    }
    if (!visible) continue;

    std::vector<RationalBezier> taken;
    auto take = [&](const std::vector<RationalBezier>* list) {
      if (list != nullptr) taken.insert(taken.end(), list->begin(), list->end());
    };
    if (selection.edges) take(document.get_edges_as_beziers(placement.geometry));
    if (selection.curves) take(document.get_curves_as_beziers(placement.geometry));
    if (selection.isocurves) take(document.get_isocurves_as_beziers(placement.geometry));
    if (taken.empty()) continue;

    // k counts all placements, including those skipped above, so identifiers can have gaps: if
    // placement 1 of 0, 1, 2 is hidden, the groups are placement-0 and placement-2.
    Group& g = group("placement-" + std::to_string(k), stroke);
    g.placed(taken, placement.transform);
    const auto* node = document.node(placement.geometry);
    // A node that is not found gives an empty label rather than none, so data-name is still
    // written.
    g.label = node != nullptr ? node->name : std::string{};
    g.node = placement.geometry;
  }
}

Svg document_with(const orvalinth::CadDocument& document, const View& view, const CurveSelection& selection,
                  const PageSettings& page, const Stroke& stroke) {
  Svg svg;
  svg.view = view;
  svg.page = page;
  svg.fill(document, selection, stroke);
  return svg;
}

Svg node_with(const orvalinth::CadDocument& document, orvalinth::NodeIndex node, const View& view,
              const CurveSelection& selection, const PageSettings& page, const Stroke& stroke) {
  Svg svg;
  svg.view = view;
  svg.page = page;
  // Unlike in fill, the group is made before any curves are looked up, so a node without selected
  // curves still gives one empty group.
  Group& g = svg.group("node-" + std::to_string(node), stroke);
  auto take = [&](const std::vector<RationalBezier>* list) {
    if (list != nullptr) g.add_beziers(*list);
  };
  if (selection.edges) take(document.get_edges_as_beziers(node));
  if (selection.curves) take(document.get_curves_as_beziers(node));
  if (selection.isocurves) take(document.get_isocurves_as_beziers(node));
  return svg;
}

std::string escape(std::string_view text) {
  const std::string clean = orvalinth::utf8_lossy(text);
  std::string out;
  out.reserve(clean.size());
  std::size_t pos = 0;
  while (pos < clean.size()) {
    const std::size_t start = pos;
    // utf8_next moves pos past the character, so the continue below still makes progress and the
    // default case can copy the bytes from start to pos unchanged.
    const char32_t cp = orvalinth::utf8_next(clean, pos);
    const bool forbidden =
        (cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D) || cp == 0xFFFE || cp == 0xFFFF;
    if (forbidden) continue;
    switch (cp) {
      case U'&':
        out += "&amp;";
        break;
      case U'"':
        out += "&quot;";
        break;
      case U'<':
        out += "&lt;";
        break;
      default:
        out.append(clean, start, pos - start);
    }
  }
  return out;
}

// Errors are returned only when checked is set, so the result here holds a value and needs no
// test. With neither camera nor view, write throws std::logic_error instead.
std::string Svg::text() const {
  auto made = write(*this, false);
  return std::move(*made);
}

orvalinth::Result<std::string, std::string> Svg::checked_text() const { return write(*this, true); }

// Counts as if curves were flattened, whatever page.flatten_curves says; checked_text applies the
// limit only when that flag is set.
std::uint64_t Svg::flattened_points() const {
  std::uint64_t points = 0;
  (void)write(*this, false, &points);
  return points;
}

namespace {

orvalinth::Result<std::string, std::string> write(const Svg& svg, bool checked, std::uint64_t* points_out) {
  const auto& groups = svg.groups;
  const auto& camera = svg.camera;
  const auto& view = svg.view;
  const auto& page = svg.page;
  if (checked && !budget::finite_page(page))
    return orvalinth::unexpected("svg: the page " + orvalinth::debug(page.width) + " by " +
                                 orvalinth::debug(page.height) + " is not finite");
  // Non-finite curve data would print "nan" into path data; it is left out before anything else.
  std::vector<std::vector<RationalBezier>> beziers(groups.size());
  std::vector<std::vector<std::vector<Vec3>>> polylines(groups.size());
  Vec3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::infinity()};
  Vec3 hi = -lo;
  auto widen = [&](const Vec3& p) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  };
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const RationalBezier& s : groups[g].beziers) {
      if (!finite(s)) continue;
      beziers[g].push_back(s);
      for (const Vec3& p : s.points) widen(p);
    }
    for (const auto& line : groups[g].polylines) {
      std::vector<Vec3> kept;
      for (const Vec3& p : line) {
        // A point that is dropped does not split the line: its neighbours are joined directly. A
        // line left with fewer than two points gives no image later.
        if (finite(p)) kept.push_back(p), widen(p);
      }
      polylines[g].push_back(std::move(kept));
    }
  }
  // lo and hi start as an inverted infinite box, and still are one if no point was kept. The
  // origin replaces it so that the view gets finite corners.
  if (lo.x > hi.x) lo = hi = Vec3{0, 0, 0};

  Camera cam;
  if (camera) {
    cam = *camera;
  } else if (view) {
    // The view needs the finished model box, which is why all groups are filtered before the first
    // one is projected.
    cam = view->camera_for(lo, hi);
  } else {
    throw std::logic_error("Svg always holds a camera or a view");
  }

  // Projection, and the image box.
  std::vector<Projected> projected(groups.size());
  std::optional<std::pair<Vec2, Vec2>> box;
  auto cover = [&](const Vec2& p) {
    if (!box) {
      box = std::pair{p, p};
      return;
    }
    box->first = {std::min(box->first.x, p.x), std::min(box->first.y, p.y)};
    box->second = {std::max(box->second.x, p.x), std::max(box->second.y, p.y)};
  };
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const RationalBezier& s : beziers[g]) {
      for (const RationalBezier& m : cam.page_curve(s)) {
        // Finite model data can still project to infinity, for example a control point at depth
        // zero under perspective. Testing again here keeps the image box, and with it the page
        // fit, finite.
        if (!finite_image(m)) continue;
        projected[g].segments.push_back(m);
        // The box takes control points, not points of the curve. With positive weights the curve
        // lies in their hull, so the box surely holds it but may be larger than needed.
        for (const Vec3& p : m.points) cover(flat(p));
      }
    }
    for (const auto& line : polylines[g]) {
      for (auto& image : cam.page_polyline(line)) {
        for (const Vec2& p : image) cover(p);
        projected[g].polylines.push_back(std::move(image));
      }
    }
  }
  const orvalinth_svg::page::PageFit fit = orvalinth_svg::page::fit_page(box, page);
  // The page tolerance is converted to image units, because straightness, flattening, fitting and
  // gaps are all measured before the page fit is applied. At scale 50, 0.1 becomes 0.002.
  const double tolerance = page.tolerance / fit.scale;
  // Flattened curves write one point per step: count them before writing any.
  auto flattened = [&] {
    std::uint64_t points = 0;
    for (const auto& p : projected) {
      points = orvalinth::sat_add(points, budget::flattened_points(p.segments, tolerance));
      for (const auto& line : p.polylines) points = orvalinth::sat_add<std::uint64_t>(points, line.size());
    }
    return points;
  };
  if (points_out) {
    *points_out = flattened();
    return std::string();
  }
  if (checked) {
    // A finite page can still overflow once combined with the image box: a centre at 1e300 times a
    // scale of 1e12 gives an infinite offset.
    if (!std::isfinite(fit.scale) || !std::isfinite(fit.ox) || !std::isfinite(fit.oy))
      return orvalinth::unexpected("svg: the page " + orvalinth::debug(page.width) + " by " +
                                   orvalinth::debug(page.height) + " is not finite");
    // Polyline points count towards the limit too, although the tolerance does not change them.
    if (page.flatten_curves && flattened() > budget::max_flattened_points)
      return orvalinth::unexpected("svg: tolerance " + orvalinth::debug(page.tolerance) +
                                   " is too fine for this drawing");
  }

  using orvalinth_svg::page::number;
  std::string out;
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + number(page.width) + " " +
         number(page.height) + "\" width=\"" + number(page.width) + "\" height=\"" + number(page.height) + "\">\n";
  if (page.background) out += "<rect width=\"100%\" height=\"100%\" fill=\"" + colour(*page.background) + "\"/>\n";

  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Group& group = groups[g];
    out += "<g id=\"" + escape(group.name) + "\"";
    if (group.label) out += " data-name=\"" + escape(*group.label) + "\"";
    if (group.node) out += " data-node=\"" + std::to_string(*group.node) + "\"";
    // Stroke width and dash lengths are already in page units, so they are written without
    // fit.scale.
    out += " fill=\"none\" stroke=\"" + colour(group.stroke.colour) + "\" stroke-width=\"" +
           number(group.stroke.width) + "\"";
    if (!group.stroke.dashes.empty()) {
      out += " stroke-dasharray=\"";
      for (std::size_t i = 0; i < group.stroke.dashes.size(); ++i) {
        if (i > 0) out += " ";
        out += number(group.stroke.dashes[i]);
      }
      out += "\"";
    }
    out += " stroke-linecap=\"round\" stroke-linejoin=\"round\">\n";

    std::vector<orvalinth_svg::page::Step> steps;
    auto flush = [&] {
      if (!steps.empty()) out += "<path d=\"" + orvalinth_svg::page::path_data(steps) + "\"/>\n";
      steps.clear();
    };
    const auto& segments = projected[g].segments;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const RationalBezier& s = segments[i];
      // A segment that starts within tolerance of the previous end continues the path without
      // writing its own start, which absorbs the small gap. A larger gap ends the path and begins
      // another with a move.
      if (i == 0 || flat(s.points[0]).distance(flat(segments[i - 1].points[3])) > tolerance) {
        flush();
        steps.push_back(orvalinth_svg::page::Move{fit.apply(flat(s.points[0]))});
      }
      if (page.flatten_curves) {
        const std::vector<Vec3> points = s.flatten(tolerance);
        // Starts at 1 because the move or the previous segment has already brought the pen to the
        // start.
        for (std::size_t k = 1; k < points.size(); ++k) steps.push_back(orvalinth_svg::page::Line{fit.apply(flat(points[k]))});
      } else if (straight(s, tolerance)) {
        steps.push_back(orvalinth_svg::page::Line{fit.apply(flat(s.points[3]))});
      } else if (!cam.perspective && polynomial(s)) {
        // The page fit only scales, flips and shifts, so mapping the control points gives the
        // exact curve and uses up no tolerance.
        steps.push_back(orvalinth_svg::page::Cubic{fit.apply(flat(s.points[1])), fit.apply(flat(s.points[2])),
                                    fit.apply(flat(s.points[3]))});
      } else {
        std::vector<fit::Segment> pieces;
        // Fitting happens in image units, matching the converted tolerance; the pieces are mapped
        // to the page afterwards.
        fit::fit_into(s, 0, pieces, tolerance);
        for (const fit::Segment& piece : pieces) {
          std::visit(orvalinth::overloaded{
                         [&](const fit::Line& l) { steps.push_back(orvalinth_svg::page::Line{fit.apply(l.end)}); },
                         [&](const fit::Cubic& c) {
                           steps.push_back(orvalinth_svg::page::Cubic{fit.apply(c.first), fit.apply(c.second), fit.apply(c.end)});
                         },
                     },
                     piece);
        }
      }
    }
    // Writes the last open run before the polylines, each of which gets a path of its own.
    flush();
    for (const auto& line : projected[g].polylines) {
      // line[0] exists because page_polyline returns only lines of two or more points.
      steps.push_back(orvalinth_svg::page::Move{fit.apply(line[0])});
      for (std::size_t k = 1; k < line.size(); ++k) steps.push_back(orvalinth_svg::page::Line{fit.apply(line[k])});
      flush();
    }
    out += "</g>\n";
  }
  out += "</svg>\n";
  return out;
}

}  // namespace

}  // namespace orvalinth_svg
