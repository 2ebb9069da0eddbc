// Node queries: the count-then-copy protocol over the query language.
#include <cstring>

#include "boundary.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_utils/query.hpp"
#include "scene.hpp"

using namespace orvalinth_capi;

extern "C" {

// Matches a filter against the scene's document and copies at most `capacity` results while
// returning the full count, so a host can call with a null `out` to learn the size and again to
// fill its array.
ORVALINTH_EXPORT uint32_t orvalinth_query(const OrvalinthScene* scene, const char* filter, uint32_t* out,
                                          uint32_t capacity) {
  // Zero can also mean no matches, so an earlier error must not linger.
  clear_error();
  if (scene == nullptr) return 0;
  if (filter == nullptr) {
    set_error("no filter given");
    return 0;
  }
  return guarded(0u, [&]() -> uint32_t {
    const std::string_view text(filter);
    if (orvalinth::utf8_valid_up_to(text) != text.size()) {
      set_error("the filter is not valid UTF-8");
      return 0;
    }
    auto parsed = orvalinth_utils::query::Filter::parse(text);
    if (!parsed) {
      set_error(parsed.error().display());
      return 0;
    }
    const auto matches = parsed->matches(scene->document);
    if (out != nullptr) {
      // With 10 matches and room for 4, four are written and 10 is returned.
      const std::size_t n = std::min<std::size_t>(matches.size(), capacity);
      for (std::size_t i = 0; i < n; ++i) out[i] = low32(matches[i]);
    }
    return low32(matches.size());
  });
}

}  // extern "C"
