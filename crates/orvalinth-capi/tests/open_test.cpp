// Opening files, bytes and zip members through the exports, with a test reader standing in for
// the format readers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "document.hpp"
#include "documents.hpp"
#include "orvalinth.h"
#include "orvalinth/neighbours.hpp"
#include "zip_writer.hpp"
#include "scene_handle.hpp"

namespace {

using SceneDeleter = capi_test::SceneCloser;
using ScenePtr = std::unique_ptr<OrvalinthScene, SceneDeleter>;

// Puts the test reader in place of the STEP and IGES readers for one test.
class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test readers stay registered until TearDown passes nullptr for each name, which puts the
    // built-in reader back.
    orvalinth_capi::document::replace_reader_for_tests("step", capi_test::make_test_reader);
    orvalinth_capi::document::replace_reader_for_tests("iges", capi_test::make_test_reader);
    // The process id and the test's name together keep the directory apart from those of other
    // tests and of other processes running at the same time.
    dir_ = std::filesystem::temp_directory_path() /
           ("orvalinth-capi-open-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    orvalinth_capi::document::replace_reader_for_tests("step", nullptr);
    orvalinth_capi::document::replace_reader_for_tests("iges", nullptr);
    std::filesystem::remove_all(dir_);
  }
  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file, so a caller can open the returned path at once.
  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path dir_;
};

// What `choose` saw, plus the answer it is to give. The paths are kept as strings of their own, so
// a test can check them after the open has returned.
struct Chosen {
  int calls = 0;
  std::vector<std::string> paths;
  std::vector<std::uint64_t> depths;
  std::size_t answer = 0;
};

// The context is the `Chosen` that `with_chooser` stored in the options; the entries are appended,
// so a second call would add to the first call's lists.
std::size_t choose(const OrvalinthMember* members, std::size_t count, void* context) {
  auto* chosen = static_cast<Chosen*>(context);
  ++chosen->calls;
  for (std::size_t i = 0; i < count; ++i) {
    chosen->paths.emplace_back(members[i].path);
    chosen->depths.push_back(members[i].depth);
  }
  // SIZE_MAX stands for "exactly the member count", so for an archive of two readable members it
  // returns 2. Any other answer goes back unchanged, even one past the end.
  return chosen->answer == SIZE_MAX ? count : chosen->answer;
}

// The options hold a bare pointer to `chosen`, so it must outlive every open made with them. The
// init call comes first because the two chooser fields are set on top of its defaults.
OrvalinthOpenOptions with_chooser(Chosen& chosen) {
  OrvalinthOpenOptions options;
  orvalinth_open_options_init(&options);
  options.member_chooser = choose;
  options.member_chooser_context = &chosen;
  return options;
}

// Three indices make one triangle; the sum runs over all nodes of the scene.
std::uint64_t triangles(OrvalinthScene* scene) {
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < orvalinth_node_count(scene); ++i) total += orvalinth_node_mesh(scene, i).index_count / 3;
  return total;
}

TEST_F(OpenTest, PathBytesAndZipMemberGiveTheSameScene) {
  const std::string bytes = "ISO-10303-21; made up";
  const auto path = write("part.STEP", bytes);
  ScenePtr by_path(orvalinth_open(path.c_str(), nullptr));
  ASSERT_NE(by_path, nullptr) << orvalinth_last_error();
  // The format is given with a leading dot and in capitals, and still has to select the same
  // reader as the file's extension does.
  ScenePtr by_bytes(orvalinth_open_memory(bytes.data(), bytes.size(), ".STEP", nullptr));
  ASSERT_NE(by_bytes, nullptr) << orvalinth_last_error();
  // The text file has no reader, so the chooser is offered one member rather than two.
  const auto zip = zip_test::build({{"models/part.step", bytes}, {"readme.txt", "hello"}});
  Chosen chosen;
  const auto options = with_chooser(chosen);
  ScenePtr by_zip(orvalinth_open_memory(zip.data(), zip.size(), "zip", &options));
  ASSERT_NE(by_zip, nullptr) << orvalinth_last_error();
  EXPECT_EQ(chosen.calls, 1);  // asked although there is one readable member
  EXPECT_EQ(chosen.paths, std::vector<std::string>{"models/part.step"});
  // The depth counts the directories above a member: "models/part.step" has one.
  EXPECT_EQ(chosen.depths, std::vector<std::uint64_t>{1});
  for (auto* scene : {by_path.get(), by_bytes.get(), by_zip.get()}) {
    EXPECT_EQ(triangles(scene), 12u);
    EXPECT_EQ(orvalinth_bounds64(scene).max_x, 3.0);
    EXPECT_STREQ(orvalinth_schema(scene), "TEST_SCHEMA");
  }
  // Only a scene that came out of an archive has a source name; a plain path does not supply one
  // either.
  EXPECT_EQ(orvalinth_source_name(by_path.get()), nullptr);
  EXPECT_EQ(orvalinth_source_name(by_bytes.get()), nullptr);
  EXPECT_STREQ(orvalinth_source_name(by_zip.get()), "models/part.step");
}

// "a/b/part.step" lies two directories down and "top.igs" none, so the second entry wins although
// the first comes earlier in the archive.
TEST_F(OpenTest, ZipWithoutChooserTakesTheShallowestMember) {
  const auto zip = zip_test::build({{"a/b/part.step", "deep"}, {"top.igs", "top"}});
  const auto path = write("bundle.Zip", zip);
  ScenePtr scene(orvalinth_open(path.c_str(), nullptr));
  ASSERT_NE(scene, nullptr) << orvalinth_last_error();
  EXPECT_STREQ(orvalinth_source_name(scene.get()), "top.igs");
}

// With two members the valid indices are 0 and 1, so 2 is the first value that declines.
TEST_F(OpenTest, ChooserIndexAtOrPastTheCountDeclines) {
  const auto zip = zip_test::build({{"a.step", "a"}, {"b.step", "b"}});
  for (std::size_t answer : {std::size_t{2}, std::size_t{7}, SIZE_MAX}) {
    SCOPED_TRACE(answer);
    Chosen chosen;
    chosen.answer = answer;
    const auto options = with_chooser(chosen);
    EXPECT_EQ(orvalinth_open_memory(zip.data(), zip.size(), "zip", &options), nullptr);
    EXPECT_STREQ(orvalinth_last_error(), "the caller declined every member of the archive");
  }
  // The last valid index still picks its member, which pins the boundary from the other side.
  Chosen second;
  second.answer = 1;
  const auto options = with_chooser(second);
  ScenePtr scene(orvalinth_open_memory(zip.data(), zip.size(), "zip", &options));
  ASSERT_NE(scene, nullptr);
  EXPECT_STREQ(orvalinth_source_name(scene.get()), "b.step");
}

TEST_F(OpenTest, ReaderFailuresReadDifferentlyPlainAndArchived) {
  orvalinth_capi::document::replace_reader_for_tests("step", nullptr);  // the built-in STEP reader
  // The word "not" fills bytes 0 to 2, so the reader reports byte 3, the position just after the
  // token it rejected.
  const std::string bytes = "not a step file";
  EXPECT_EQ(orvalinth_open_memory(bytes.data(), bytes.size(), "stp", nullptr), nullptr);
  EXPECT_STREQ(orvalinth_last_error(),
               "ParsingError(\"STEP syntax error at byte 3: expected ISO-10303-21 header, found Ident(\\\"not\\\")\")");
  // The same failure inside an archive has a different prefix, and its inner quotes are not
  // escaped.
  const auto zip = zip_test::build({{"x.stp", bytes}});
  EXPECT_EQ(orvalinth_open_memory(zip.data(), zip.size(), "zip", nullptr), nullptr);
  EXPECT_STREQ(orvalinth_last_error(),
               "parsing error: STEP syntax error at byte 3: expected ISO-10303-21 header, found Ident(\"not\")");
}

TEST_F(OpenTest, FileNamesWithoutExtensionHaveNoReader) {
  // A name without a dot, one whose only dot comes first and one that ends in a dot all yield an
  // empty extension. The files exist, so the error cannot come from a failed read.
  for (const char* name : {"model", ".step", "archive."}) {
    SCOPED_TRACE(name);
    const auto path = write(name, "bytes");
    EXPECT_EQ(orvalinth_open(path.c_str(), nullptr), nullptr);
    EXPECT_STREQ(orvalinth_last_error(), "no reader for ''");
  }
  // This name does have a readable extension, so the failure comes from opening the file. Only the
  // start is compared, which leaves room for further text after the system's message.
  const auto missing = (dir_ / "missing.step").string();
  EXPECT_EQ(orvalinth_open(missing.c_str(), nullptr), nullptr);
  EXPECT_EQ(std::string(orvalinth_last_error()).rfind(missing + ": No such file or directory", 0), 0u)
      << orvalinth_last_error();
}

// A link to an endless device and a FIFO nobody writes to, under readable names, fail at once
// with the path as given; as sibling files they are simply absent.
TEST_F(OpenTest, OnlyRegularFilesAreRead) {
  // Reading either device would never reach an end, and opening a FIFO to read normally blocks
  // until a writer appears, so a regression here shows up as a hang.
  const auto zero = (dir_ / "zero.step").string(), noise = (dir_ / "noise.zip").string(),
             fifo = (dir_ / "x.step").string();
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  ASSERT_EQ(::symlink("/dev/urandom", noise.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& path : {zero, noise, fifo}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(orvalinth_open(path.c_str(), nullptr), nullptr);
    EXPECT_EQ(std::string(orvalinth_last_error()), path + ": not a regular file");
  }
  const orvalinth::neighbours::Directory siblings(dir_.string());
  EXPECT_FALSE(siblings.read("x.step"));
  EXPECT_FALSE(siblings.read("zero.step"));
  // The file is written after `siblings` was constructed and must still be found, so a listing
  // taken once at construction would not do.
  write("part.step", "bytes");
  EXPECT_EQ(siblings.read("part.step"), std::optional<std::string>("bytes"));
}

TEST_F(OpenTest, EmptyBytesReachTheReader) {
  // The array gives a non-null pointer to go with the length of zero; empty input is left for the
  // reader to judge.
  const char none[1] = {0};
  ScenePtr scene(orvalinth_open_memory(none, 0, "step", nullptr));
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(orvalinth_node_count(scene.get()), 3u);
}

TEST_F(OpenTest, SchemaSourcesAreCheckedForEveryReadableFormat) {
  std::filesystem::create_directories(dir_ / "empty");
  const std::string empty_dir = (dir_ / "empty").string();
  // The array holds pointers into `empty_dir`, which therefore has to live until the last open
  // that uses these options.
  const char* paths[] = {empty_dir.c_str()};
  OrvalinthOpenOptions options;
  orvalinth_open_options_init(&options);
  options.schemas = paths;
  options.schema_count = 1;
  const std::string expected = "schema: no .exp files under " + empty_dir;
  const auto zip = zip_test::build({{"a.step", "a"}});
  const struct {
    const char* format;
    std::string bytes;
  } cases[] = {{"step", "x"}, {"igs", "x"}, {"3dm", "x"}, {"zip", zip}};
  // The bytes "x" are no valid 3dm file, yet the schema error is the one reported, so schemas are
  // loaded before the contents are parsed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(orvalinth_open_memory(c.bytes.data(), c.bytes.size(), c.format, &options), nullptr);
    EXPECT_EQ(orvalinth_last_error(), expected);
  }
  // A format without reader is refused before any schema is looked at.
  EXPECT_EQ(orvalinth_open_memory("x", 1, "obj", &options), nullptr);
  EXPECT_STREQ(orvalinth_last_error(), "no reader for 'obj'");

  // A schema file that declares no schema, and EXPRESS text that does not parse.
  const auto bad = write("bad.exp", "not express");
  const char* files[] = {bad.c_str()};
  options.schemas = files;
  EXPECT_EQ(orvalinth_open_memory("x", 1, "step", &options), nullptr);
  EXPECT_EQ(std::string(orvalinth_last_error()),
            "schema " + bad + ": I/O error: " + bad + ": no SCHEMA declaration");
  // A count of zero switches the file list off although `schemas` still points at it, leaving the
  // text as the only source.
  options.schema_count = 0;
  const std::string text = "SCHEMA broken; ENTITY";
  options.schema_text = text.data();
  options.schema_text_len = text.size();
  EXPECT_EQ(orvalinth_open_memory("x", 1, "step", &options), nullptr);
  // Only the prefix is fixed; what follows depends on the wording of the EXPRESS parser.
  EXPECT_EQ(std::string(orvalinth_last_error()).rfind("schema: ", 0), 0u) << orvalinth_last_error();
}

TEST_F(OpenTest, SuccessLeavesAnOlderMessage) {
  // The null path sets the message and the later success does not clear it, so a caller may read
  // the last error only after a call has failed.
  EXPECT_EQ(orvalinth_open(nullptr, nullptr), nullptr);
  ScenePtr scene(orvalinth_open_memory("x", 1, "step", nullptr));
  ASSERT_NE(scene, nullptr);
  EXPECT_STREQ(orvalinth_last_error(), "no path given");
}

TEST(FormatTables, RowsFollowTheRegistry) {
  const auto& formats = orvalinth_capi::document::all_formats();
  // This has to stop the test on a mismatch, since the loop uses one index for both tables.
  ASSERT_EQ(formats.size(), orvalinth_format_count());
  for (std::uint32_t i = 0; i < formats.size(); ++i) EXPECT_EQ(formats[i].name, orvalinth_format_name(i));
  // A reader that adds or drops an extension has to change this number too.
  EXPECT_EQ(orvalinth_capi::document::readable_extensions().size(), 10u);
}

}  // namespace
