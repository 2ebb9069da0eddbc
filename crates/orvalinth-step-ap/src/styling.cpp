/*
 * Finds colours and transparency by walking style references depth first, and picks one colour for
 * a whole body. item_colors starts a walk at each styled item and records the result under the
 * item it styles. item_color then reads that map and lets the body's faces vote. Both resolvers
 * share the follow helper and differ in which entity types end the walk with a value.
 */
#include "styling.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "access.hpp"
#include "geometry.hpp"
#include "orvalinth/text.hpp"

namespace orvalinth_step_ap::styling {

namespace {

using orvalinth_step::Value;
using orvalinth_step::ValueKind;

// Style graphs come from the file: every resolution keeps a visited set, so each instance is
// examined once and loops end, and stops below this depth, so chains cannot exhaust the stack.
constexpr unsigned max_depth = 16;

std::optional<Rgba> named_colour(std::string_view name) {
  struct Entry {
    std::string_view name;
    Rgba rgba;
  };
  static constexpr Entry table[] = {{"red", {1, 0, 0, 1}},     {"green", {0, 1, 0, 1}}, {"blue", {0, 0, 1, 1}},
                                    {"cyan", {0, 1, 1, 1}},    {"magenta", {1, 0, 1, 1}}, {"yellow", {1, 1, 0, 1}},
                                    {"black", {0, 0, 0, 1}},   {"white", {1, 1, 1, 1}}};
  // The table is in lower case, so the name is normalised first; a name not in it gives no colour.
  std::string key = orvalinth::to_lower_ascii(orvalinth::trim(name));
  for (const auto& e : table)
    if (key == e.name) return e.rgba;
  return std::nullopt;
}

bool is_styled(std::string_view type) { return type == "STYLED_ITEM" || type == "OVER_RIDING_STYLED_ITEM"; }

// Resolves the Ref parameters (unless `lists_only`) and the Ref elements of list parameters in
// order; the first answer wins.
template <class T, class F>
std::optional<T> follow(const StepModel& model, const EntityRef& e, bool lists_only, unsigned depth, F&& resolve) {
  for (const auto& p : e.params()) {
    if (p.kind() == ValueKind::ref && !lists_only) {
      if (auto next = access::ref_entity(model, p))
        if (auto r = resolve(*next, depth + 1)) return r;
    } else if (p.kind() == ValueKind::list) {
      for (const auto& el : model.values(*p.as_span())) {
        // Only one list level is searched: references inside a nested list are not followed.
        if (el.kind() != ValueKind::ref) continue;
        if (auto next = access::ref_entity(model, el))
          if (auto r = resolve(*next, depth + 1)) return r;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Rgba rgb_from_values(std::span<const double> values) {
  // Needs at least three values, since n is unsigned and n - 3 would wrap on a shorter span. Of
  // four values the first is ignored.
  std::size_t n = values.size();
  return {static_cast<float>(values[n - 3]), static_cast<float>(values[n - 2]), static_cast<float>(values[n - 1]),
          1.0f};
}

std::optional<Rgba> resolve_color(const StepModel& model, const EntityRef& instance, unsigned depth, Visited& visited) {
  // The depth is tested before the instance is marked as visited, so one refused here can still be
  // examined if a shorter path reaches it later.
  if (depth > max_depth) return std::nullopt;
  if (!visited.insert(instance.id()).second) return std::nullopt;
  auto type = instance.type_name();
  auto recurse = [&](const EntityRef& next, unsigned d) { return resolve_color(model, next, d, visited); };
  if (type == "COLOUR_RGB") {
    std::vector<double> numbers;
    for (const auto& p : instance.params())
      if (auto n = p.as_number()) numbers.push_back(*n);
    if (numbers.size() < 3) return std::nullopt;
    return rgb_from_values(numbers);
  }
  // A styled item refers to its styles through a list and to the styled geometry directly.
  // Following lists only keeps the walk in the styles and out of the geometry.
  if (is_styled(type)) return follow<Rgba>(model, instance, true, depth, recurse);
  if (type == "PRE_DEFINED_ITEM" || type == "PRE_DEFINED_COLOUR" || type == "DRAUGHTING_PRE_DEFINED_COLOUR") {
    // The first text parameter decides: if its name is unknown, the walk does not try the others.
    for (const auto& p : instance.params())
      if (auto text = model.value_str(p)) return named_colour(*text);
    return std::nullopt;
  }
  return follow<Rgba>(model, instance, false, depth, recurse);
}

std::optional<float> resolve_transparency(const StepModel& model, const EntityRef& instance, unsigned depth,
                                          Visited& visited) {
  if (depth > max_depth) return std::nullopt;
  if (!visited.insert(instance.id()).second) return std::nullopt;
  auto type = instance.type_name();
  auto recurse = [&](const EntityRef& next, unsigned d) { return resolve_transparency(model, next, d, visited); };
  if (type == "SURFACE_STYLE_TRANSPARENT") {
    for (const auto& p : instance.params())
      if (auto n = p.as_number()) return static_cast<float>(*n);
    return std::nullopt;
  }
  return follow<float>(model, instance, is_styled(type), depth, recurse);
}

ColourMap item_colors(const StepModel& model) {
  ColourMap out;
  // The order matters: over-riding items come second, so their assignment to the same target
  // replaces the plain one.
  for (const char* type : {"STYLED_ITEM", "OVER_RIDING_STYLED_ITEM"}) {
    for (auto styled : model.by_type(type)) {
      std::optional<EntityId> target;
      if (auto item = styled.attr("item")) target = item->as_ref();
      // Without a usable item attribute, the last parameter that is a reference becomes the
      // target.
      if (!target) {
        auto params = styled.params();
        for (auto it = params.rbegin(); it != params.rend() && !target; ++it) target = it->as_ref();
      }
      if (!target) continue;
      Visited visited;
      auto colour = resolve_color(model, styled, 0, visited);
      if (!colour) continue;
      // The colour walk has already marked the styled item, so the transparency walk needs its own
      // set or it would stop at once.
      Visited seen;
      // Transparency is the inverse of alpha: 0.25 gives alpha 0.75, and 1.4 is clamped to alpha
      // 0. If none is found, the resolved colour keeps its alpha of 1.
      if (auto t = resolve_transparency(model, styled, 0, seen)) (*colour)[3] = std::min(std::max(1.0f - *t, 0.0f), 1.0f);
      out[*target] = *colour;
    }
  }
  return out;
}

std::optional<Rgba> item_color(const StepModel& model, const ColourMap& colours, EntityId item) {
  if (colours.empty()) return std::nullopt;
  std::optional<Rgba> own;
  if (auto it = colours.find(item); it != colours.end()) own = it->second;
  std::vector<geometry::PlacedFace> faces;
  geometry::walk_faces(model, item, orvalinth::math::Transform::identity(), 0, faces);
  std::vector<std::pair<Rgba, std::uint64_t>> tally;
  for (const auto& [face, t] : faces) {
    // A face without its own colour votes for the item's. With a grey item of ten faces, four of
    // them red, grey wins by six to four.
    std::optional<Rgba> c = own;
    if (auto it = colours.find(face); it != colours.end()) c = it->second;
    if (!c) continue;
    // Colours match when all four channels differ by less than 1e-4, so rounding noise does not
    // split a vote. The group keeps the colour that opened it.
    auto near = [&](const Rgba& a) {
      for (int i = 0; i < 4; ++i)
        if (!(std::abs(a[i] - (*c)[i]) < 1e-4f)) return false;
      return true;
    };
    auto entry = std::find_if(tally.begin(), tally.end(), [&](const auto& e) { return near(e.first); });
    if (entry == tally.end()) tally.emplace_back(*c, 1);
    else ++entry->second;
  }
  // Reached when the item has no faces, or when neither it nor its faces have a colour.
  if (tally.empty()) return own;
  const std::pair<Rgba, std::uint64_t>* best = &tally.front();
  // With >= a tie goes to the colour first met later: three red faces followed by three blue ones
  // give blue.
  for (const auto& e : tally)
    if (e.second >= best->second) best = &e;
  return best->first;
}

}  // namespace orvalinth_step_ap::styling
