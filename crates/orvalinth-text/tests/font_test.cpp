/*
 * Checks how font requests are split into family and style, how folders of font files become a
 * catalogue, and which bytes a request finally loads. The folder tests build small trees under a
 * scratch root, mostly from links to real Liberation fonts, and compare the catalogue's paths and
 * face indices with those links. Several tests change environment variables that the font code
 * reads, so each sets them just before the call under test. The last one runs in a child process,
 * because the catalogue that load() uses is built once per process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "orvalinth/io.hpp"
#include "orvalinth_text/font.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvalinth_text::font;

// The tests link to sibling files here by name, so the folder of the embedded font must also hold
// the other Liberation faces they use.
const fs::path liberation = fs::path(ORVALINTH_EMBEDDED_FONT).parent_path();

// A scratch folder of the test's own, removed afterwards.
class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's
    // folders.
    root_ = fs::temp_directory_path() /
            ("orvalinth_font_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path folder(const std::string& name) {
    fs::create_directories(root_ / name);
    return root_ / name;
  }
  // A link in `dir` named `name` to one of the Liberation fonts.
  static fs::path link(const fs::path& dir, const std::string& name, const std::string& font) {
    fs::create_symlink(liberation / font, dir / name);
    return dir / name;
  }
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // next step reads them.
  static void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  fs::path root_;
};

// The explicit length keeps the zero bytes; without it the string would end right after the tag.
std::string hostile_collection() { return std::string("ttcf\0\1\0\0\xff\xff\xff\xff", 12); }

TEST(FontRequest, FamilyAndStyleOptions) {
  struct Case {
    const char* request;
    Wanted wanted;
  };
  // Spaces around the family and the style are trimmed and letter case is kept. The option name
  // matches in any case, but `styles` and a bare `bold` are ignored. The first style option
  // decides even when empty, so a later Italic doesn't replace it.
  const Case cases[] = {
      {"", {"", std::nullopt}},
      {"  Liberation Sans  ", {"Liberation Sans", std::nullopt}},
      {"LIBERATION SANS:style=bold", {"LIBERATION SANS", "bold"}},
      {"liberation sans:Style=Bold", {"liberation sans", "Bold"}},
      {"family:size=12:style=Italic", {"family", "Italic"}},
      {"family:style=:style=Italic", {"family", std::nullopt}},
      {"family:bold: STYLE = Bold Italic ", {"family", "Bold Italic"}},
      {"family:styles=Bold", {"family", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(parse_request(c.request), c.wanted);
  }
  // The extension counts in any letter case, but only at the end of the path, so a folder called
  // dir.ttf doesn't make its contents a font path.
  EXPECT_TRUE(is_font_path("/a/b.TTC"));
  EXPECT_TRUE(is_font_path("x.otf"));
  EXPECT_FALSE(is_font_path("Liberation Sans"));
  EXPECT_FALSE(is_font_path("dir.ttf/name"));
}

TEST(FontRequest, CollectionFaceCountIsCappedByTheFileSize) {
  const std::string hostile = hostile_collection();
  // The data ends where the face offsets would begin, so no face is counted, whatever number the
  // header claims.
  EXPECT_EQ(face_count(reinterpret_cast<const std::uint8_t*>(hostile.data()), hostile.size()), 0u);
  // Twelve header bytes and two four-byte offsets make 20 bytes, room for both faces. One byte
  // less leaves room for a single whole offset.
  std::string two = std::string("ttcf\0\1\0\0\0\0\0\2", 12) + std::string(8, '\0');
  EXPECT_EQ(face_count(reinterpret_cast<const std::uint8_t*>(two.data()), two.size()), 2u);
  EXPECT_EQ(face_count(reinterpret_cast<const std::uint8_t*>(two.data()), two.size() - 1), 1u);
  // Data too short to hold a count is treated as a single font, even with the collection tag.
  EXPECT_EQ(face_count(reinterpret_cast<const std::uint8_t*>("ttcf"), 4), 1u);
  EXPECT_EQ(face_count(reinterpret_cast<const std::uint8_t*>("\0\1\0\0"), 4), 1u);
}

TEST_F(Folders, EarlierFolderWinsAndBothKeysAreFilled) {
  const fs::path a = folder("a"), b = folder("b");
  // The same font is linked in both folders, so the path in the entry shows which folder won.
  const fs::path first = link(a, "sans.ttf", "LiberationSans-Regular.ttf");
  link(b, "sans.ttf", "LiberationSans-Regular.ttf");
  const fs::path bold = link(b, "bold.TTF", "LiberationSans-Bold.ttf");
  // A real font under another extension: the missing italic key below shows that files are chosen
  // by extension.
  link(b, "ignored.txt", "LiberationSans-Italic.ttf");
  write(b / "hostile.ttc", hostile_collection());
  write(b / "empty.otf", "");
  ASSERT_EQ(::mkfifo((b / "pipe.ttf").c_str(), 0600), 0);  // never opened: it would block
  // A font one level down must not be found, since catalogue_of() reads just the folders it is
  // given.
  fs::create_directories(b / "sub");
  link(b / "sub", "mono.ttf", "LiberationMono-Regular.ttf");
  // The folder in the middle doesn't exist, and the scan has to carry on to the one after it.
  const Catalogue c = catalogue_of({a.string(), (root_ / "missing").string(), b.string()});
  EXPECT_EQ(c.at("liberation sans|regular"), (Entry{first.string(), 0}));
  // The key without a style stays with the first folder's regular face, although the bold one
  // shares the family.
  EXPECT_EQ(c.at("liberation sans"), (Entry{first.string(), 0}));
  EXPECT_EQ(c.at("liberation sans|bold"), (Entry{bold.string(), 0}));
  EXPECT_FALSE(c.contains("liberation sans|italic"));
  EXPECT_FALSE(c.contains("liberation mono"));
  // Three keys are the family alone, its regular and its bold. The exact count shows that the
  // broken, empty and piped files added nothing.
  EXPECT_EQ(c.size(), 3u);
}

TEST_F(Folders, FontPathFoldersComeFirst) {
  const fs::path a = folder("a"), b = folder("b");
  link(a, "sans.ttf", "LiberationSans-Regular.ttf");
  const fs::path mine = link(b, "serif.ttf", "LiberationSerif-Regular.ttf");
  // Builds ":a::b:", so empty entries at the start, in the middle and at the end have to be passed
  // over.
  std::string list = ":";
  list.append(a.string()).append("::").append(b.string()).append(":");
  ::setenv("ORVALINTH_FONT_PATH", list.c_str(), 1);
  const Catalogue c = build_catalogue();
  ::unsetenv("ORVALINTH_FONT_PATH");
  // The system folders may hold these families too, so comparing paths shows that the listed
  // folders took precedence.
  EXPECT_EQ(c.at("liberation sans").path, (a / "sans.ttf").string());
  EXPECT_EQ(c.at("liberation serif|regular").path, mine.string());
}

TEST_F(Folders, SystemFoldersHoldFontsInByteOrderWithoutFollowingLinks) {
  const char* home = std::getenv("HOME");
  // Copied into a string because setenv() may invalidate the pointer from getenv().
  const std::string saved = home ? home : "";
  const fs::path fonts = folder(".local/share/fonts");
  link(folder(".local/share/fonts/b"), "x.ttf", "LiberationSans-Regular.ttf");
  link(folder(".local/share/fonts/a/deep"), "y.ttf", "LiberationSans-Bold.ttf");
  folder(".local/share/fonts/c");  // holds no fonts
  // A link to a folder full of fonts: if the search followed it, `linked` would appear in the
  // result.
  fs::create_directory_symlink(liberation, fonts / "linked");
  ::setenv("HOME", root_.c_str(), 1);
  const std::vector<std::string> dirs = directories_for();
  // Restored before the checks, so a failing one can't leave later tests with the scratch home.
  if (home) ::setenv("HOME", saved.c_str(), 1); else ::unsetenv("HOME");
  std::vector<std::string> mine;
  for (const std::string& d : dirs) {
    // Picks out this test's own folders, since the machine's system folders are listed too.
    if (d.starts_with(root_.string())) mine.push_back(d);
  }
  // Folders that hold fonts directly are listed, so `a/deep` appears without its parent `a`, and
  // the empty `c` is absent.
  EXPECT_EQ(mine, (std::vector<std::string>{(fonts / "a/deep").string(), (fonts / "b").string()}));
  EXPECT_NE(std::find(dirs.begin(), dirs.end(), liberation.string()), dirs.end());
  // The home folders come last, so the sorted part is everything before them.
  EXPECT_TRUE(std::is_sorted(dirs.begin(), dirs.begin() + static_cast<std::ptrdiff_t>(dirs.size() - mine.size())));
}

TEST_F(Folders, PathRequests) {
  // The upper-case extension checks that a request like this is still taken as a path and not as a
  // family name.
  const fs::path upper = link(folder("x"), "Sans.TTF", "LiberationSans-Bold.ttf");
  const Loaded loaded = load(upper.string());
  const auto file = orvalinth::MappedFile::open(upper.string());
  ASSERT_TRUE(file);
  // A path request returns the whole file unchanged, with face 0.
  EXPECT_EQ(loaded.bytes, std::vector<std::uint8_t>(file->data(), file->data() + file->size()));
  EXPECT_EQ(loaded.index, 0u);
}

// Requests that end at the embedded font, in a process of its own since the catalogue is built
// once per process: there it holds only the fonts of a folder the test controls.
TEST_F(Folders, UnknownFamiliesFallBackToTheEmbeddedFont) {
  const fs::path a = folder("a");
  // The folder's one usable font is a bold face, so a request without a style, or with an unknown
  // one, has to settle for it.
  const fs::path bold = link(a, "bold.ttf", "LiberationSans-Bold.ttf");
  // A broken collection beside the real font must not disturb the lookups.
  write(a / "hostile.ttc", hostile_collection());
  EXPECT_EXIT(
      {
        ::setenv("ORVALINTH_FONT_PATH", a.c_str(), 1);
        ::setenv("HOME", root_.c_str(), 1);
        const std::vector<std::uint8_t> own = embedded().bytes;
        const auto file = orvalinth::MappedFile::open(bold.string());
        const std::vector<std::uint8_t> bold_bytes(file->data(), file->data() + file->size());
        bool ok = own.size() == 410712;
        for (const char* request : {"", "   ", "No Such Family", "/missing/font.ttf", "No Such Family:style=Bold"}) {
          // An empty or blank request, an unknown family and a missing path all have to end at the
          // embedded bytes.
          const Loaded l = load(request);
          // Results are gathered into one flag because the child process reports back through its
          // exit code alone.
          ok = ok && l.bytes == own && l.index == 0;
        }
        // A family in the controlled folder, by style in any letter case, or by an unknown style.
        for (const char* request : {"LIBERATION SANS:style=bold", "liberation sans:Style=Bold",
                                    "Liberation Sans:style=Oblique", "Liberation Sans"}) {
          ok = ok && load(request).bytes == bold_bytes;
        }
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
