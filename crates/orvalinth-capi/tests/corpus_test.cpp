// Real files of every readable format, and hostile variants of them: each open gives a scene that
// can be walked and meshed, or NULL with a message; never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "orvalinth.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpus_files(const char* folder, std::uintmax_t max_size) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(ORVALINTH_CORPUS_DIR) / folder;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && it->file_size() <= max_size) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opens, and walks and meshes what opened; false when the open failed without a message.
bool open_and_walk(OrvalinthScene* scene) {
  if (scene == nullptr) return orvalinth_last_error() != nullptr && *orvalinth_last_error() != '\0';
  const auto nodes = orvalinth_node_count(scene);
  for (std::uint32_t i = 0; i < nodes; ++i) (void)orvalinth_node_name(scene, i);
  const auto meshed = orvalinth_realize_all(scene);
  EXPECT_EQ(orvalinth_realized(scene), nodes);
  EXPECT_LE(meshed, nodes);
  (void)orvalinth_bounds64(scene);
  orvalinth_close(scene);
  return true;
}

TEST(Corpus, EveryFileOpensOrSaysWhyNot) {
  for (const char* folder : {"step", "iges", "brep", "sat", "scad", "ifc", "3dm", "zip"}) {
    for (const auto& path : corpus_files(folder, 400'000)) {
      SCOPED_TRACE(path.string());
      EXPECT_TRUE(open_and_walk(orvalinth_open(path.c_str(), nullptr)));
    }
  }
}

TEST(Corpus, TruncatedAndFlippedStepBytesNeverCrash) {
  for (const auto& path : corpus_files("step", 60'000)) {
    SCOPED_TRACE(path.string());
    const std::string bytes = bytes_of(path);
    for (std::size_t cut : {std::size_t{0}, bytes.size() / 7, bytes.size() / 2, bytes.size() - bytes.size() / 9}) {
      EXPECT_TRUE(open_and_walk(orvalinth_open_memory(bytes.data(), cut, "step", nullptr))) << "cut " << cut;
    }
    for (std::size_t k = 1; k <= 4; ++k) {
      std::string flipped = bytes;
      for (std::size_t i = k * 7919 % flipped.size(); i < flipped.size(); i += flipped.size() / 16 + 1) {
        flipped[i] = static_cast<char>(flipped[i] ^ (0x55 + k));
      }
      EXPECT_TRUE(open_and_walk(orvalinth_open_memory(flipped.data(), flipped.size(), ".STEP", nullptr))) << "flip " << k;
    }
  }
}

}  // namespace
