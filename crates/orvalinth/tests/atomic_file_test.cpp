// Replacing files: a save that fails part way leaves the old file as it was and no temporary file.
#include "orvalinth/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "orvalinth/io.hpp"
#include "orvalinth_test/size_limit.hpp"

namespace {

namespace fs = std::filesystem;
using orvalinth::AtomicFile;
using orvalinth::FileContent;
using orvalinth::read_file;
using orvalinth::write_file;

// Each test makes its own directory, so names() can be compared with an exact list and a temporary
// file left behind shows up as an extra name. The destructor removes the directory with all its
// content.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "orvalinth-atomic-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, hence the writable buffer; path_ copies the
    // finished name before pattern goes out of scope.
    path_ = ::mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ec;
    // With the error_code overload a failed removal is stored in ec instead of being thrown from a
    // destructor.
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(path_)) out.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no specified order.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path path_;
};

using Names = std::vector<std::string>;

TEST(AtomicFile, WritesNewAndReplacesOldFilesLeavingNoTemporary) {
  Folder folder;
  const std::string path = folder / "a.txt";
  ASSERT_TRUE(write_file(path, "first"));
  EXPECT_EQ(*read_file(path), "first");
  const std::string large(100000, 'x');  // past the buffer
  ASSERT_TRUE(write_file(path, large));
  EXPECT_EQ(*read_file(path), large);
  // Empty content is still a replacement: the 100000 bytes must be gone afterwards.
  ASSERT_TRUE(write_file(path, ""));
  EXPECT_EQ(*read_file(path), "");
  EXPECT_EQ(folder.names(), Names{"a.txt"});
}

TEST(AtomicFile, AnUncommittedFileTouchesNothing) {
  Folder folder;
  const std::string path = folder / "kept.txt";
  ASSERT_TRUE(write_file(path, "old"));
  {
    auto file = AtomicFile::create(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(std::string(20000, 'n')));
    // Finishing the temporary file does not put it in place: the old content is still read after
    // the object is destroyed, and the second name has gone.
    ASSERT_TRUE(file->finish());
    EXPECT_EQ(folder.names().size(), 2u);  // the temporary file beside the target
  }
  EXPECT_EQ(*read_file(path), "old");
  EXPECT_EQ(folder.names(), Names{"kept.txt"});
  {
    auto file = AtomicFile::create(folder / "new.txt");
    ASSERT_TRUE(file);
    // Here no target exists and finish() is not called; neither the target nor a temporary may
    // remain.
    ASSERT_TRUE(file->write("never"));
  }
  EXPECT_EQ(folder.names(), Names{"kept.txt"});
}

TEST(AtomicFile, AWriteFailingPartWayKeepsTheOldFile) {
  Folder folder;
  const std::string path = folder / "old.bin";
  const std::string old(20000, 'o');
  ASSERT_TRUE(write_file(path, old));
  // The limit is 24576 bytes, so the 100000 byte write fails part way while the 20000 byte old
  // file would fit. The returned pair comes back as ok and message; ran is checked first, as ok
  // means nothing unless the lambda ran.
  const auto report = orvalinth_test::with_file_size_limit(24 * 1024, [&] {
    auto written = write_file(path, std::string(100000, 'n'));
    return std::pair(written.has_value(), written ? std::string() : written.error().display());
  });
  ASSERT_TRUE(report.ran);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.message, orvalinth::IoErrorInfo::from_errno(EFBIG).display());
  EXPECT_EQ(*read_file(path), old);
  EXPECT_EQ(folder.names(), Names{"old.bin"});
  // The same content under the limit is written.
  const auto small = orvalinth_test::with_file_size_limit(24 * 1024, [&] {
    // Exactly the limit, 24576 bytes, must still succeed.
    auto written = write_file(path, std::string(24 * 1024, 'n'));
    return std::pair(written.has_value(), std::string());
  });
  ASSERT_TRUE(small.ran);
  EXPECT_TRUE(small.ok);
  EXPECT_EQ(*read_file(path), std::string(24 * 1024, 'n'));
}

TEST(AtomicFile, AGroupIsWrittenWholeOrNotAtAll) {
  Folder folder;
  const std::string obj = folder / "a.obj", mtl = folder / "a.mtl";
  ASSERT_TRUE(write_file(obj, "old obj"));
  ASSERT_TRUE(write_file(mtl, "old mtl"));
  const std::string big(50000, 'm');
  const auto report = orvalinth_test::with_file_size_limit(24 * 1024, [&] {
    // The small file comes first and would succeed alone; the second, 50000 bytes, exceeds the
    // limit. Replacing the files one by one would leave a new a.obj beside an old a.mtl.
    const FileContent files[] = {{obj, "new obj"}, {mtl, big}};
    auto written = orvalinth::write_files(files);
    return std::pair(written.has_value(), std::string());
  });
  ASSERT_TRUE(report.ran);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(*read_file(obj), "old obj");  // the first file is not replaced before the second is on disk
  EXPECT_EQ(*read_file(mtl), "old mtl");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(folder.names(), (Names{"a.mtl", "a.obj"}));
  const FileContent files[] = {{obj, "new obj"}, {mtl, "new mtl"}};
  ASSERT_TRUE(orvalinth::write_files(files));
  EXPECT_EQ(*read_file(obj), "new obj");
  EXPECT_EQ(*read_file(mtl), "new mtl");
}

TEST(AtomicFile, KeepsPermissionsAndLinks) {
  Folder folder;
  const std::string path = folder / "mode.txt";
  ASSERT_TRUE(write_file(path, "old"));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(write_file(path, "new"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // st_mode also holds the file type; the mask leaves only the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Through a symbolic link: the linked file is replaced and the link stays a link.
  const std::string link = folder / "link.txt";
  fs::create_symlink(path, link);
  ASSERT_TRUE(write_file(link, "through the link"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(*read_file(path), "through the link");
  EXPECT_EQ(folder.names(), (Names{"link.txt", "mode.txt"}));
}

TEST(AtomicFile, RefusesWhatCannotBeReplaced) {
  Folder folder;
  // Appending an empty name only adds a trailing separator, so the first case names the folder
  // itself.
  const struct {
    const char* name;
    std::string path;
    int code;
  } cases[] = {
      {"a directory", folder / "", EISDIR},
      {"a missing folder", folder / "missing/x.txt", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = write_file(c.path, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().os_code, c.code);
  }
  // Refused writes must leave no temporary file and must not create the missing folder.
  EXPECT_TRUE(folder.names().empty());
  // A device has no content to lose and is written in place, never replaced.
  ASSERT_TRUE(write_file("/dev/null", "discarded"));
  // Renaming a temporary over the device would have made it a regular file.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // A pipe nobody reads fails at once instead of blocking.
  const std::string fifo = folder / "pipe";
  // Opening a pipe for writing without a reader normally waits for one; a non-blocking open gives
  // ENXIO instead.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto piped = write_file(fifo, "x");
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().os_code, ENXIO);
}

}  // namespace
