// The filter lists of the library's open and save panels, and the per-thread result of a dialog.
#include <gtest/gtest.h>

#include <thread>

#include "dialogs.hpp"
#include "orvalinth.h"

namespace {

TEST(DialogFilters, OpenPanelListsEveryReadableFormatAndZip) {
  const auto filters = orvalinth_capi::dialogs::open_filters();
  ASSERT_EQ(filters.size(), 10u);  // all supported, 7 formats, zip, all files
  EXPECT_EQ(filters.front().name, "All supported");
  // The first entry gathers the extensions of the formats and zip in alphabetical order, so the
  // expected list changes with each new extension.
  EXPECT_EQ(filters.front().extensions, (std::vector<std::string>{"3dm", "brep", "brp", "ifc", "iges", "igs", "sat",
                                                                   "scad", "step", "stp", "zip"}));
  EXPECT_EQ(filters[1].name, "ACIS SAT");
  EXPECT_EQ(filters[7].name, "STEP");
  EXPECT_EQ(filters[7].extensions, (std::vector<std::string>{"step", "stp"}));
  EXPECT_EQ(filters[8].name, "Zip archive");
  EXPECT_EQ(filters.back().name, "All files");
  EXPECT_EQ(filters.back().extensions, std::vector<std::string>{"*"});
}

TEST(DialogFilters, SavePanelListsTheSixMeshFormats) {
  const auto filters = orvalinth_capi::dialogs::save_filters();
  // Both STL entries share one extension, so the name, not the extension, tells binary from ASCII.
  // The order matters too, as whole lists are compared.
  const std::vector<orvalinth_utils::picker::Filter> expected = {
      {"STL (binary)", {"stl"}}, {"STL (ASCII)", {"stl"}}, {"Gmsh", {"msh"}},
      {"glTF (binary)", {"glb"}}, {"glTF (text)", {"gltf"}}, {"Wavefront OBJ", {"obj"}}};
  EXPECT_EQ(filters, expected);
}

TEST(Dialogs, ClearTheLastErrorOnEntryAndRefuseBadParents) {
  // With no parent kind the handle is not judged: the call fails for want of a dialog, not with
  // the message about the window kind that the cases below get.
  OrvalinthWindow unparented{ORVALINTH_WINDOW_NONE, reinterpret_cast<void*>(0x1234)};
  EXPECT_EQ(orvalinth_pick_save(&unparented, nullptr), nullptr);
  ASSERT_NE(orvalinth_last_error(), nullptr);
  EXPECT_NE(std::string(orvalinth_last_error()).find("no file dialog"), std::string::npos);
  // The first two have a null handle, the third a handle that is not null; one shared message
  // answers them all.
  const struct {
    std::uint32_t kind;
    void* handle;
  } refused[] = {{1, nullptr}, {4, nullptr}, {2, reinterpret_cast<void*>(0x1)}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.kind);
    OrvalinthWindow window{r.kind, r.handle};
    EXPECT_EQ(orvalinth_pick_file(&window), nullptr);
    EXPECT_STREQ(orvalinth_last_error(),
                 "the window kind is unknown or unsupported on this build, its handle is null, or (for Wayland) its "
                 "display is missing");
  }
  // The last error is per thread: another thread's dialog leaves this one's message alone.
  std::thread([] { EXPECT_EQ(orvalinth_pick_file(nullptr), nullptr); }).join();
  // The message is the one the last refused window left. The thread has been joined by now, so a
  // slot shared between threads would already have been changed by its call.
  EXPECT_NE(std::string(orvalinth_last_error()).find("the window kind"), std::string::npos);
}

}  // namespace
