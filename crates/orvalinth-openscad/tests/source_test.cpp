// The source loader: includes spliced, libraries parsed once, cycles cut, unresolved paths
// listed, files that are not regular passed over, and the source budget.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "orvalinth_openscad/source.hpp"
#include "scad_support.hpp"

namespace {

using namespace orvalinth_openscad;
using scad_test::Files;

TEST(Source, IncludesSplicedLibrariesOnce) {
  Files files({{"a.scad", "x = 1; y = 2;"},
               {"b.scad", "include <c.scad> b = 1;"},
               {"c.scad", "include <b.scad> c = 1;"},
               {"lib.scad", "use <lib.scad> function f() = 1;"},
               {"broken.scad", "x = ;"}});
  auto s = source::load_from("main.scad",
                             "include <a.scad> include <a.scad> z = 3; include <b.scad> use <lib.scad> use <lib.scad>"
                             " use <missing.scad> include <broken.scad>",
                             files);
  ASSERT_TRUE(s);
  // a twice (2 + 2), z, then b with c spliced and c's include of b cut.
  EXPECT_EQ(s->main.statements.size(), 7u);
  EXPECT_EQ(s->libraries.size(), 1u);
  EXPECT_EQ(s->main.uses, std::vector<std::uint64_t>{0});
  EXPECT_EQ(s->libraries[0].uses, std::vector<std::uint64_t>{0});
  EXPECT_EQ(s->unresolved, (std::vector<std::string>{"missing.scad", "broken.scad"}));
}

TEST(Source, Normalise) {
  EXPECT_EQ(source::normalise("a/./b/../c"), "a/c");
  EXPECT_EQ(source::normalise("../x"), "../x");
  EXPECT_EQ(source::normalise("a/../../x"), "../x");
  EXPECT_EQ(source::normalise("/../x"), "/../x");
  EXPECT_EQ(source::search_directories(" /lib1 : :/lib2"), (std::vector<std::string>{"/lib1", "/lib2"}));
}

// Sibling files that count how often each is read.
class CountedFiles final : public orvalinth::neighbours::Neighbours {
 public:
  explicit CountedFiles(Files files) : files_(std::move(files)) {}
  std::optional<std::string> read(std::string_view name) const override {
    ++reads[std::string(name)];
    return files_.read(name);
  }
  mutable std::map<std::string, int> reads;

 private:
  Files files_;
};

// Thirty-one files each including the next twice would splice 2^30 copies: the source budget
// ends the read with its name instead (here one of 256 KiB). Each file is read once however
// often it is spliced: reading it per copy from a folder took minutes before the budget ended
// the 64 MiB read.
TEST(Source, DoublingIncludesEndOnTheSourceBudget) {
  std::map<std::string, std::string, std::less<>> chain;
  for (int i = 0; i < 31; ++i) {
    std::string next = "f" + std::to_string(i + 1) + ".scad";
    chain["f" + std::to_string(i) + ".scad"] = "include <" + next + "> include <" + next + ">\n";
  }
  chain["f31.scad"] = "cube(1);";
  CountedFiles files{Files(std::move(chain))};
  auto s = source::load_from("main.scad", "include <f0.scad>", files, std::uint64_t{1} << 18);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "source budget exceeded: more than 262144 bytes of source parsed");
  EXPECT_EQ(source::max_source_bytes, std::uint64_t{64} << 20);
  EXPECT_EQ(files.reads.size(), 32u);
  for (const auto& [name, count] : files.reads) EXPECT_EQ(count, 1) << name;
  // Within the budget, every copy is spliced: 2^8 copies of the last file's cube.
  std::map<std::string, std::string, std::less<>> short_chain;
  for (int i = 0; i < 8; ++i) {
    std::string next = "g" + std::to_string(i + 1) + ".scad";
    short_chain["g" + std::to_string(i) + ".scad"] = "include <" + next + "> include <" + next + ">\n";
  }
  short_chain["g8.scad"] = "cube(1);";
  auto all = source::load_from("main.scad", "include <g0.scad>", Files(std::move(short_chain)));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->main.statements.size(), 256u);
}

class Folder : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("scad_source_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "lib");
    std::ofstream(dir_ / "lib" / "part.scad") << "module part() cube(2);";
    ASSERT_EQ(::mkfifo((dir_ / "fifo.scad").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir_ / "lib" / "fifo.scad").c_str(), 0600), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(Folder, FifosAndDevicesAreNotFound) {
  orvalinth::neighbours::Directory folder(dir_.string());
  ::setenv("OPENSCADPATH", (dir_ / "lib").c_str(), 1);
  std::string_view program = "include <fifo.scad>\ninclude </dev/zero>\nuse <part.scad>\npart();";
  auto doc = orvalinth_openscad::OpenScadReader::read(
      {reinterpret_cast<const std::uint8_t*>(program.data()), program.size()},
      std::nullopt, folder);
  ::unsetenv("OPENSCADPATH");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->diagnostics, (std::vector<std::string>{"include not found: fifo.scad", "include not found: /dev/zero"}));
  ASSERT_EQ(doc->nodes.size(), 1u);
  EXPECT_NEAR(scad_test::volume(*doc), 8, 1e-9);
}

TEST_F(Folder, SearchPathPassesOverFifos) {
  orvalinth::neighbours::NoNeighbours none;
  ::setenv("OPENSCADPATH", (dir_ / "lib").c_str(), 1);
  auto s = source::load_from("main.scad", "include <fifo.scad>", none);
  ::unsetenv("OPENSCADPATH");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->unresolved, std::vector<std::string>{"fifo.scad"});
}

}  // namespace
