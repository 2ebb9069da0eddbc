/*
 * Fits an image box to the page and writes path steps as compact text, with each coordinate going
 * through number.
 */
#include "orvalinth_svg/page.hpp"

#include <algorithm>

#include "orvalinth/format.hpp"
#include "orvalinth/overloaded.hpp"

namespace orvalinth_svg::page {

PageFit fit_page(const std::optional<std::pair<Vec2, Vec2>>& box, const PageSettings& page) {
  if (!box) return {1, 0, page.height};
  const auto& [lo, hi] = *box;
  // The floor keeps the divisions below finite for a single point or an axis-parallel line.
  const double ex = std::max(hi.x - lo.x, 1e-12), ey = std::max(hi.y - lo.y, 1e-12);
  const double f = 1 + 2 * page.margin;
  // The smaller ratio fits both directions. A 10 by 5 box on a 1000 by 1000 page with margin 0.05
  // gets min(90.9, 181.8) = 90.9, leaving about 45 units free at left and right.
  const double s = std::min(page.width / (ex * f), page.height / (ey * f));
  const double cx = (lo.x + hi.x) / 2, cy = (lo.y + hi.y) / 2;
  return {s, page.width / 2 - s * cx, page.height / 2 + s * cy};
}

std::string number(double value) {
  std::string text = orvalinth::fixed(value, 3);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // Trimming can turn "-0.000" into "-0", so this test has to come after it.
  if (text == "-0") text = "0";
  return text;
}

std::string pair(double x, double y) {
  std::string out = number(x);
  out += ',';
  out += number(y);
  return out;
}

std::string path_data(const std::vector<Step>& steps) {
  std::string out;
  auto point = [&](char letter, const Vec2& p) {
    if (letter != 0) out += letter;
    out += pair(p.x, p.y);
  };
  for (const Step& step : steps) {
    std::visit(orvalinth::overloaded{
                   [&](const Move& m) { point('M', m.to); },
                   [&](const Line& l) { point('L', l.to); },
                   [&](const Cubic& c) {
                     point('C', c.first);
                     out += ' ';
                     point(0, c.second);
                     out += ' ';
                     point(0, c.to);
                   },
               },
               step);
  }
  return out;
}

}  // namespace orvalinth_svg::page
