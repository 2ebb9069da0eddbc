// A save that fails part way never destroys the file it would replace. Every saving export is run
// in a child process whose files may not grow past 24 KiB (SIGXFSZ ignored, so writes fail with
// EFBIG as on a full disk), over an existing 20,000-byte file: the save reports one clear line
// naming the path, and the old file is byte for byte what it was, with no temporary file left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "orvalinth.h"
#include "orvalinth_peers/peers.hpp"
#include "orvalinth_peers/scenes.hpp"
#include "scene_handle.hpp"
#include "orvalinth_test/size_limit.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t limit = 24 * 1024;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// 20,000 bytes that no writer would produce.
std::string old_content(char seed) {
  std::string bytes(20000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(seed + i % 23);
  return bytes;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// One saving call: its name, the file it writes (and a second one it writes beside, the MTL) and
// the call itself.
struct Save {
  std::string name;
  std::string extension;
  std::function<bool(const std::string& path)> call;
  std::string companion;  // the extension of a second file written with it, or empty
};

class SaveFailure : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A real solid whose every output passes 24 KiB: a screw with threads and a countersunk head.
    scene_ = orvalinth_open((std::string(ORVALINTH_CORPUS_DIR) + "/step/screw.step").c_str(), nullptr);
    ASSERT_NE(scene_, nullptr) << orvalinth_last_error();
    // Everything the saves need is made here, in the test process, not in the forked children.
    orvalinth_realize_all(scene_);
    for (std::uint32_t i = 0; i < orvalinth_node_count(scene_); ++i) {
      if (orvalinth_node_mesh(scene_, i).index_count > 0) {
        node_ = i;
        break;
      }
    }
    fem_ = orvalinth_node_fem_mesh(scene_, node_, nullptr, nullptr);
    ASSERT_NE(fem_, nullptr) << orvalinth_last_error();
    ASSERT_NE(orvalinth_fem_mesh_msh_text(fem_), nullptr);
    // The curves of the screw drawn as fine polylines, so that the drawing passes 24 KiB too.
    orvalinth_svg_options_init(&svg_);
    svg_.flags = ORVALINTH_SVG_EDGES | ORVALINTH_SVG_ISOCURVES | ORVALINTH_SVG_POLYLINES;
    svg_.tolerance = 0.001;
    // A coloured part, whose OBJ names a material library: the two files are saved together.
    auto coloured = orvalinth_peers::single_part_document(orvalinth_peers::sphere({0, 0, 0}, 1, 64, 64));
    coloured.nodes[0].colours = {orvalinth::Rgba{0.8f, 0.2f, 0.1f, 1}};
    coloured_ = capi_test::scene_from(std::move(coloured)).release();
  }
  void SetUp() override {
    ASSERT_NE(scene_, nullptr);
    ASSERT_NE(fem_, nullptr);
  }
  static void TearDownTestSuite() {
    orvalinth_fem_mesh_free(fem_);
    orvalinth_close(scene_);
    orvalinth_close(coloured_);
  }

  static std::vector<Save> saves() {
    std::vector<Save> out;
    for (const char* format : {"glb", "gltf", "obj", "brep"}) {
      out.push_back({std::string("scene ") + format, format,
                     [format](const std::string& path) { return orvalinth_scene_save(scene_, path.c_str(), format); },
                     ""});
    }
    out.push_back({"scene obj with its material library", "obj",
                   [](const std::string& path) { return orvalinth_scene_save(coloured_, path.c_str(), "obj"); }, "mtl"});
    for (const char* format : {"stl", "stl-ascii", "msh", "glb", "gltf", "obj"}) {
      out.push_back({std::string("node ") + format, format, [format](const std::string& path) {
                       return orvalinth_node_save_mesh(scene_, node_, path.c_str(), format);
                     }, ""});
    }
    out.push_back({"scene svg", "svg",
                   [](const std::string& path) { return orvalinth_scene_svg(scene_, path.c_str(), &svg_); }, ""});
    out.push_back({"node svg", "svg",
                   [](const std::string& path) { return orvalinth_node_svg(scene_, node_, path.c_str(), &svg_); }, ""});
    out.push_back({"fem msh", "msh",
                   [](const std::string& path) { return orvalinth_fem_mesh_save_msh(fem_, path.c_str()); }, ""});
    return out;
  }

  static OrvalinthScene* scene_;
  static OrvalinthScene* coloured_;
  static std::uint32_t node_;
  static OrvalinthFemMesh* fem_;
  static OrvalinthSvgOptions svg_;
};

OrvalinthScene* SaveFailure::scene_ = nullptr;
OrvalinthScene* SaveFailure::coloured_ = nullptr;
std::uint32_t SaveFailure::node_ = 0;
OrvalinthFemMesh* SaveFailure::fem_ = nullptr;
OrvalinthSvgOptions SaveFailure::svg_{};

TEST_F(SaveFailure, ANormalSaveWritesTheFileAndLeavesNoTemporary) {
  for (const auto& save : saves()) {
    SCOPED_TRACE(save.name);
    const std::string dir = orvalinth_peers::temp_dir("save-ok");
    const std::string path = dir + "/part." + save.extension;
    write_all(path, old_content('a'));
    ASSERT_TRUE(save.call(path)) << orvalinth_last_error();
    const std::string written = read_all(path);
    EXPECT_GT(written.size(), limit);  // so that the limit below cuts every one of them
    EXPECT_NE(written, old_content('a'));
    std::vector<std::string> expected = {"part." + save.extension};
    if (!save.companion.empty()) expected.push_back("part." + save.companion);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir), expected);
    fs::remove_all(dir);
  }
}

TEST_F(SaveFailure, ASaveCutShortByTheFileSizeLimitKeepsTheOldFile) {
  for (const auto& save : saves()) {
    SCOPED_TRACE(save.name);
    const std::string dir = orvalinth_peers::temp_dir("save-cut");
    const std::string path = dir + "/part." + save.extension;
    const std::string old = old_content('a');
    write_all(path, old);
    const std::string companion = save.companion.empty() ? "" : dir + "/part." + save.companion;
    if (!companion.empty()) write_all(companion, old_content('k'));
    const auto report = orvalinth_test::with_file_size_limit(limit, [&] {
      const bool saved = save.call(path);
      const char* error = orvalinth_last_error();
      return std::pair(saved, std::string(error ? error : ""));
    });
    ASSERT_TRUE(report.ran);
    EXPECT_FALSE(report.ok);
    // One clear line: the operating system's reason and the path.
    EXPECT_NE(report.message.find("File too large"), std::string::npos) << report.message;
    EXPECT_NE(report.message.find(path), std::string::npos) << report.message;
    EXPECT_EQ(report.message.find('\n'), std::string::npos);
    EXPECT_LT(report.message.size(), 1024u);
    EXPECT_TRUE(read_all(path) == old) << "the old file was changed";
    if (!companion.empty()) {
      EXPECT_TRUE(read_all(companion) == old_content('k')) << "the old MTL was changed";
    }
    std::vector<std::string> expected = {"part." + save.extension};
    if (!save.companion.empty()) expected.push_back("part." + save.companion);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir), expected);  // no temporary file left behind
    fs::remove_all(dir);
  }
}

TEST_F(SaveFailure, ANewPathStaysAbsentAfterAFailedSave) {
  for (const auto& save : saves()) {
    SCOPED_TRACE(save.name);
    const std::string dir = orvalinth_peers::temp_dir("save-new");
    const std::string path = dir + "/part." + save.extension;
    const auto report = orvalinth_test::with_file_size_limit(limit, [&] { return std::pair(save.call(path), std::string()); });
    ASSERT_TRUE(report.ran);
    EXPECT_FALSE(report.ok);
    EXPECT_TRUE(names_in(dir).empty());
    fs::remove_all(dir);
  }
}

}  // namespace
