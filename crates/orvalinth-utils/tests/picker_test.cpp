// File dialog filters and the panel layer of a platform without native panels.
#include <gtest/gtest.h>

#include "orvalinth_utils/picker.hpp"

namespace {

using orvalinth_utils::picker::Filter;
using orvalinth_utils::picker::Format;
using orvalinth_utils::picker::filters::build;

// With both extras on, the all-supported filter comes first and the all-files filter last, with
// the formats in their given order between them. A lone format gets no all-supported filter, since
// it would only repeat that format's own.
TEST(PickerFilters, ExtraFiltersFrameTheFormats) {
  const std::vector<Format> two = {{"STEP", {"step", "stp"}}, {"Zip archive", {"zip"}}};
  const std::vector<Format> one = {{"STEP", {"stp", "step"}}};
  // The combined list drops the second stl and sorts by byte value, so B (0x42) comes before a
  // (0x61) and stl. The per-format filters keep their own order, as {"B", "a"} shows.
  const std::vector<Format> overlapping = {{"STL (binary)", {"stl"}}, {"STL (ASCII)", {"stl"}}, {"A", {"B", "a"}}};
  const struct {
    const char* name;
    std::vector<Format> formats;
    bool all_supported, all_files;
    std::vector<Filter> expected;
  } cases[] = {
      {"both extras", two, true, true,
       {{"All supported", {"step", "stp", "zip"}}, {"STEP", {"step", "stp"}}, {"Zip archive", {"zip"}}, {"All files", {"*"}}}},
      {"one format has no all-supported filter", one, true, false, {{"STEP", {"stp", "step"}}}},
      {"no extras", two, false, false, {{"STEP", {"step", "stp"}}, {"Zip archive", {"zip"}}}},
      {"duplicates removed, sorted by bytes", overlapping, true, false,
       {{"All supported", {"B", "a", "stl"}}, {"STL (binary)", {"stl"}}, {"STL (ASCII)", {"stl"}}, {"A", {"B", "a"}}}},
      {"nothing but all files", {}, true, true, {{"All files", {"*"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build(c.formats, c.all_supported, c.all_files), c.expected);
  }
}

TEST(PickerPanels, RefusedWithAReasonWhereThereAreNone) {
  const auto opened = orvalinth_utils::picker::open({}, nullptr);
  // This has to stop the test on success, because error() may only be read when there is no value.
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("no file dialog is available"), std::string::npos);
  EXPECT_FALSE(orvalinth_utils::picker::save({}, "part.stl", nullptr));
}

}  // namespace
