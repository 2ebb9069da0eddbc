#pragma once
// SVG line drawings of 3-D curves: named groups of rational Bezier segments and polylines, each
// with its stroke, projected through a camera or an orbit view and fitted to the page.
//
// A drawing is a plain value: built, turned into text, dropped. Nothing is shared; drawings may be
// built and written on different threads at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/document.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_svg/camera.hpp"
#include "orvalinth_svg/page.hpp"

namespace orvalinth_svg {

using camera::Camera;
using camera::View;
using orvalinth::bezier::RationalBezier;
using orvalinth::math::Transform;
using orvalinth::math::Vec3;
using page::PageSettings;
using page::Rgb;

struct Stroke {
  std::vector<double> dashes;  // dash and gap lengths in page units; empty: solid
  double width = 1;
  Rgb colour{0, 0, 0};
};

struct Group {
  std::string name;                  // the group's identifier
  std::optional<std::uint64_t> node;  // the document node shown
  std::optional<std::string> label;   // the node's name
  Stroke stroke;
  std::vector<RationalBezier> beziers;       // model coordinates
  std::vector<std::vector<Vec3>> polylines;  // model coordinates, drawn after the segments

  // Appends copies of the segments.
  Group& add_beziers(const std::vector<RationalBezier>& segments);
  // Appends the segments with their control points mapped by `transform`, weights unchanged.
  Group& placed(const std::vector<RationalBezier>& segments, const Transform& transform);
};

// The curve kinds a whole-document drawing takes from each node.
struct CurveSelection {
  bool edges = true;
  bool curves = false;
  bool isocurves = false;
};

struct Svg {
  std::optional<Camera> camera;  // when present the view is ignored
  std::optional<View> view;
  std::vector<Group> groups;
  PageSettings page;

  // Appends an empty group and returns it for filling.
  Group& group(std::string_view name, Stroke stroke);

  // One group "placement-<k>" per visible placement k of the document with selected curves, in
  // world position, labelled with the geometry node's name.
  void fill(const orvalinth::CadDocument& document, const CurveSelection& selection, const Stroke& stroke);

  // The complete SVG document. Non-finite curve data is left out.
  std::string text() const;
  // As text, but refused with a one-line message, before any path text is made, when the page
  // is not finite ("svg: the page {width} by {height} is not finite") or when flattened curves
  // would pass budget::max_flattened_points ("svg: tolerance {} is too fine for this drawing").
  orvalinth::Result<std::string, std::string> checked_text() const;
  // The points the text's flattened curves and polylines come to (saturating), under the camera
  // and page fit the text uses: what checked_text holds against budget::max_flattened_points.
  std::uint64_t flattened_points() const;

  // Hands the text to `sink` in one call and returns what the sink returns.
  template <class Sink>
  auto fmt(Sink&& sink) const {
    return sink(std::string_view(text()));
  }
};

// A drawing of the whole document seen through `view`.
Svg document_with(const orvalinth::CadDocument& document, const View& view, const CurveSelection& selection,
                  const PageSettings& page, const Stroke& stroke);

// A drawing of one node's selected curves as stored (no placement), in one group named "node-"
// and the node's index.
Svg node_with(const orvalinth::CadDocument& document, orvalinth::NodeIndex node, const View& view,
              const CurveSelection& selection, const PageSettings& page, const Stroke& stroke);

// Text safe inside a double-quoted XML attribute: & " < become entity references; characters XML
// never allows (controls other than tab, line feed and carriage return, U+FFFE, U+FFFF) are left
// out, and malformed UTF-8 becomes U+FFFD.
std::string escape(std::string_view text);

}  // namespace orvalinth_svg
