// Real files of every readable format, and hostile variants of them: each open gives a scene that
// can be walked and meshed, or NULL with a message; never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cmath>
#include <string>

#include "orvalinth.h"
#include "zip_writer.hpp"

namespace {

namespace fs = std::filesystem;

// Keeps regular files of at most max_size bytes, searched through all subfolders.
std::vector<fs::path> corpus_files(const char* folder, std::uintmax_t max_size) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(ORVALINTH_CORPUS_DIR) / folder;
  std::error_code ec;
  // Passing ec to the constructor and to increment ends the walk on a directory error instead of
  // throwing, so a folder that does not exist gives an empty list.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && it->file_size() <= max_size) files.push_back(it->path());
  }
  // Directory iteration has no defined order; sorting makes runs visit the files in the same
  // sequence.
  std::sort(files.begin(), files.end());
  return files;
}

// Binary mode matters: a text-mode read may translate line endings, and the bytes would then
// differ from those the open by path sees.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opens, and walks and meshes what opened; false when the open failed without a message.
bool open_and_walk(OrvalinthScene* scene) {
  // A refusal counts as a pass as long as it carries a non-empty message; there is no scene to
  // close then.
  if (scene == nullptr) return orvalinth_last_error() != nullptr && *orvalinth_last_error() != '\0';
  const auto nodes = orvalinth_node_count(scene);
  for (std::uint32_t i = 0; i < nodes; ++i) (void)orvalinth_node_name(scene, i);
  const auto meshed = orvalinth_realize_all(scene);
  // Realized counts every node once it has been tried, while meshed may be lower, since a node
  // need not yield a mesh.
  EXPECT_EQ(orvalinth_realized(scene), nodes);
  EXPECT_LE(meshed, nodes);
  (void)orvalinth_bounds64(scene);
  // The scene is closed here, so callers hand over the result of an open directly and must not use
  // it afterwards.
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
    // For a file of 900 bytes the cuts keep 0, 128, 450 and 800 bytes: nothing, a short head,
    // half, and all but the last ninth.
    for (std::size_t cut : {std::size_t{0}, bytes.size() / 7, bytes.size() / 2, bytes.size() - bytes.size() / 9}) {
      EXPECT_TRUE(open_and_walk(orvalinth_open_memory(bytes.data(), cut, "step", nullptr))) << "cut " << cut;
    }
    for (std::size_t k = 1; k <= 4; ++k) {
      std::string flipped = bytes;
      // The start shifts with k and the stride exceeds a sixteenth of the file, so at most 16
      // bytes change. With 1000 bytes and k = 1 it starts at 919 and steps by 63, touching 919 and
      // 982. The + 1 keeps the stride above zero for files under 16 bytes.
      for (std::size_t i = k * 7919 % flipped.size(); i < flipped.size(); i += flipped.size() / 16 + 1) {
        // The mask runs from 0x56 to 0x59 and is never zero, so each touched byte really changes.
        flipped[i] = static_cast<char>(flipped[i] ^ (0x55 + k));
      }
      EXPECT_TRUE(open_and_walk(orvalinth_open_memory(flipped.data(), flipped.size(), ".STEP", nullptr))) << "flip " << k;
    }
  }
}

// Opens a corpus STEP file in millimetres (the unit OpenCASCADE reports in); skips the test while
// this build has no STEP reader.
#define OPEN_STEP_OR_SKIP(scene, path, options)                                                  \
  OrvalinthScene* scene = orvalinth_open((path).c_str(), options);                               \
  if (scene == nullptr && std::string(orvalinth_last_error()).find("not built into this library") != std::string::npos) \
    GTEST_SKIP() << orvalinth_last_error();                                                      \
  ASSERT_NE(scene, nullptr) << orvalinth_last_error()

// The returned options point at the caller's convention, which must therefore stay alive until the
// open has returned.
OrvalinthOpenOptions millimetres(OrvalinthConvention& convention) {
  convention = OrvalinthConvention{};
  convention.x = ORVALINTH_AXIS_X;
  convention.y = ORVALINTH_AXIS_Y;
  convention.z = ORVALINTH_AXIS_Z;
  convention.units_per_metre = 1000;
  OrvalinthOpenOptions options;
  orvalinth_open_options_init(&options);
  options.custom_convention = &convention;
  return options;
}

TEST(CorpusBounds, SceneBoxesMatchOpenCascadesOptimalBoxes) {
  // `bounding -optimal` of OpenCASCADE's DRAW after `testreadstep`, in millimetres.
  const struct {
    const char* file;
    // Minimum x, y, z, then maximum x, y, z, the order in which got is filled below.
    double box[6];
  } cases[] = {
      {"screw.step", {-27.819681208402184, -10.826297172242999, -34.563670000000002, -7.9765461754178846, 9.173703027757,
                      7.7314501387233596}},
      {"pr1sy.stp", {0, -100.00000009999999, -150.00000009999999, 800.00000009999997, 150, 150.00000009999999}},
      {"as1_motor.step", {-159000, -50000, -74000, 50000, 45000, 114900}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    OrvalinthConvention convention;
    const auto options = millimetres(convention);
    OPEN_STEP_OR_SKIP(scene, (fs::path(ORVALINTH_CORPUS_DIR) / "step" / c.file).string(), &options);
    const auto box = orvalinth_bounds64(scene);
    const double got[6] = {box.min_x, box.min_y, box.min_z, box.max_x, box.max_y, box.max_z};
    // The tolerance scales with the box: pr1sy.stp spans 800 by 250 by 300, a diagonal of about
    // 890, so each coordinate may be off by about 4.5 mm.
    const double diagonal = std::hypot(c.box[3] - c.box[0], c.box[4] - c.box[1], c.box[5] - c.box[2]);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], c.box[i], 5e-3 * diagonal) << "coordinate " << i;
    orvalinth_close(scene);
  }
}

TEST(CorpusRoutes, ScrewByPathBytesAndZipMemberAgree) {
  const auto path = (fs::path(ORVALINTH_CORPUS_DIR) / "step" / "screw.step").string();
  OPEN_STEP_OR_SKIP(by_path, path, nullptr);
  const std::string bytes = bytes_of(path);
  OrvalinthScene* by_bytes = orvalinth_open_memory(bytes.data(), bytes.size(), ".STEP", nullptr);
  ASSERT_NE(by_bytes, nullptr) << orvalinth_last_error();
  // Realizes first, then counts triangles per placement, so a geometry placed twice counts twice.
  const auto summary = [](OrvalinthScene* scene) {
    orvalinth_realize_all(scene);
    std::uint64_t triangles = 0;
    for (std::uint32_t i = 0; i < orvalinth_placement_count(scene); ++i) {
      triangles += orvalinth_node_mesh(scene, orvalinth_placement_geometry(scene, i)).index_count / 3;
    }
    const auto box = orvalinth_bounds64(scene);
    return std::vector<double>{double(triangles), box.min_x, box.min_y, box.min_z, box.max_x, box.max_y, box.max_z};
  };
  // The text file is there to be filtered out: the chooser must be offered the STEP member alone.
  const auto zip = zip_test::build({{"parts/screw.step", bytes}, {"notes.txt", "not a model"}});
  struct Calls {
    int calls = 0;
    std::size_t members = 0;
  } calls;
  OrvalinthOpenOptions options;
  orvalinth_open_options_init(&options);
  // The lambda captures nothing so that it can convert to a plain function pointer; its counters
  // travel through the context pointer instead.
  options.member_chooser = [](const OrvalinthMember*, std::size_t count, void* context) -> std::size_t {
    auto* seen = static_cast<Calls*>(context);
    ++seen->calls;
    seen->members = count;
    return 0;
  };
  options.member_chooser_context = &calls;
  OrvalinthScene* by_zip = orvalinth_open_memory(zip.data(), zip.size(), "zip", &options);
  ASSERT_NE(by_zip, nullptr) << orvalinth_last_error();
  EXPECT_EQ(calls.calls, 1);
  EXPECT_EQ(calls.members, 1u);
  const auto expected = summary(by_path);
  // Without this, three scenes without triangles could agree and pass.
  EXPECT_GT(expected[0], 0);
  // Compared exactly, with no tolerance: the route by which the same bytes arrive must not alter
  // the result.
  EXPECT_EQ(summary(by_bytes), expected);
  EXPECT_EQ(summary(by_zip), expected);
  // Only a scene taken from an archive has a source name, the member's path inside it.
  EXPECT_EQ(orvalinth_source_name(by_path), nullptr);
  EXPECT_EQ(orvalinth_source_name(by_bytes), nullptr);
  EXPECT_STREQ(orvalinth_source_name(by_zip), "parts/screw.step");
  orvalinth_close(by_path);
  orvalinth_close(by_bytes);
  orvalinth_close(by_zip);
}

}  // namespace
