/*
 * Tests loading a document from raw bytes or from a member of a ZIP archive. A reader double
 * copies its input into a node name and records its sibling lookups as diagnostics, so a test can
 * tell which member was read and what its neighbours resolved to. Most archives are built in
 * memory; the last two tests use corpus files found through ORVALINTH_CORPUS_DIR. Failures are
 * mostly checked by their complete message, so changing an error text means changing it here as
 * well.
 */
#include "orvalinth_utils/load.hpp"

#include <gtest/gtest.h>

#include "orvalinth/io.hpp"
#include "zip_writer.hpp"

namespace orvalinth_utils::load {
namespace {

using orvalinth::CadDocument;
using orvalinth::CadError;
using orvalinth::Result;

// A reader double: the document's one node is named after the bytes it read, and the reader
// notes which siblings it could read.
class EchoReader final : public orvalinth::CadReader {
 public:
  // The siblings are paths as a document would write them, relative to the member being read.
  explicit EchoReader(std::vector<std::string> siblings = {}) : siblings_(std::move(siblings)) {}
  Result<CadDocument, CadError> parse_document(orvalinth::Bytes bytes) const override {
    return make(bytes, orvalinth::neighbours::NoNeighbours{});
  }
  // Options and progress are ignored; the neighbours are the only extra input the double reports
  // on.
  Result<CadDocument, CadError> parse_document_in(orvalinth::Bytes bytes, const orvalinth::ParseOptions&,
                                                  const orvalinth::Progress*,
                                                  const orvalinth::neighbours::Neighbours& n) const override {
    return make(bytes, n);
  }

 private:
  Result<CadDocument, CadError> make(orvalinth::Bytes bytes, const orvalinth::neighbours::Neighbours& n) const {
    std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Content that is exactly "bad" triggers a parse failure, which lets a test see a reader's own
    // error come through the loader.
    if (text == "bad") return orvalinth::unexpected(CadError::parsing("bad content"));
    CadDocument doc;
    doc.nodes.emplace_back();
    doc.nodes[0].name = text;
    // One line per sibling, in the order given, such as "y.brep=why" or "Y.brep=<absent>". Tests
    // compare the whole list, so the order matters.
    for (const std::string& s : siblings_) {
      auto sibling = n.read(s);
      doc.diagnostics.push_back(s + "=" + (sibling ? *sibling : std::string("<absent>")));
    }
    return doc;
  }
  std::vector<std::string> siblings_;
};

orvalinth::CadRegistry registry(std::vector<std::string> siblings = {}) {
  orvalinth::CadRegistry r;
  r.register_reader({"step", "stp"}, std::make_unique<EchoReader>(siblings));
  r.register_reader({"brep"}, std::make_unique<EchoReader>(siblings));
  r.register_reader({"ifc"}, std::make_unique<EchoReader>(siblings));
  return r;
}

// The span points into s, so s must outlive its use.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Taking bytes by reference lets a test pass a freshly built archive directly: the temporary lives
// until the full expression ends.
Result<Loaded, LoadError> load(const orvalinth::CadRegistry& r, const std::string& bytes, std::string_view format,
                               const Chooser* chooser = nullptr) {
  return load_bytes(r, as_bytes(bytes), format, *orvalinth::Convention::preset(0), orvalinth::ParseOptions{}, nullptr,
                    chooser);
}

TEST(Load, NamesNormaliseAndSiblingsResolve) {
  EXPECT_EQ(normalise_member("a\\b/./c//d.step"), "a/b/c/d.step");
  // The first ".." removes x and the second finds nothing left to remove, so normalising drops it
  // and gives y.ifc.
  EXPECT_EQ(normalise_member("/x/../../y.ifc"), "y.ifc");
  EXPECT_EQ(normalise_member("../../etc/passwd"), "etc/passwd");
  EXPECT_EQ(resolve("docs/", "../shared/a.brep"), "shared/a.brep");
  EXPECT_EQ(resolve("docs/", "b\\c.ifc"), "docs/b/c.ifc");
  // Unlike normalise_member, resolve refuses a path that climbs above the archive root instead of
  // dropping the extra "..".
  EXPECT_EQ(resolve("", "../a.brep"), std::nullopt);
  // The first ".." cancels docs and the second would leave the archive, so there is no result.
  EXPECT_EQ(resolve("docs/", "../../x.brep"), std::nullopt);
  // A leading slash, a leading backslash and a drive letter each make a path absolute, even when
  // the base is a folder.
  for (const char* absolute : {"/etc/passwd", "\\x.step", "C:x.step"}) EXPECT_EQ(resolve("docs/", absolute), std::nullopt);
  // The byte 0xFF never occurs in valid UTF-8, so the name is refused.
  EXPECT_EQ(resolve("", "\xFF.step"), std::nullopt);
}

TEST(Load, DirectFormatsGoToTheRegistry) {
  auto r = registry();
  // The mixed case is deliberate: the format comes back as "step".
  auto loaded = load(r, "hello", "Step");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->format, "step");
  EXPECT_FALSE(loaded->member);
  EXPECT_EQ(loaded->document.nodes[0].name, "hello");
  auto unknown = load(r, "x", "dwg");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown CAD file format");
  // Leading dots and upper case in the format must not hide that this is an archive.
  auto archive = load(r, zip_test::build({{.name = "a.step", .data = "in zip"}}), "..ZIP");
  ASSERT_TRUE(archive) << archive.error().message();
  EXPECT_EQ(archive->member, "a.step");
}

TEST(Load, ChoosesTheShallowestOrAsksTheChooser) {
  auto r = registry();
  // The deeper member is listed first, so taking the first candidate would give "deep" and fail
  // the test.
  auto deep_and_top = zip_test::build({{.name = "a/b/part.step", .data = "deep"}, {.name = "top.stp", .data = "top"}});
  auto loaded = load(r, deep_and_top, "zip");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->document.nodes[0].name, "top");
  // The reported format is the extension of the chosen member, not "zip".
  EXPECT_EQ(loaded->format, "stp");
  EXPECT_EQ(loaded->member, "top.stp");

  // Both members have depth 1, so the choice falls to the first one listed.
  auto equal_depth = zip_test::build({{.name = "x/a.step", .data = "a"}, {.name = "y/b.ifc", .data = "b"}});
  EXPECT_EQ(load(r, equal_depth, "zip")->document.nodes[0].name, "a");

  int calls = 0;
  std::vector<std::string> seen;
  Chooser pick_ifc = [&](std::span<const Candidate> c) -> std::optional<std::uint64_t> {
    ++calls;
    for (const auto& x : c) seen.push_back(x.path + ":" + x.extension + ":" + std::to_string(x.depth));
    // The answer is an index into the candidates, so 1 means y/b.ifc, which the default choice
    // would not have picked.
    return 1;
  };
  EXPECT_EQ(load(r, equal_depth, "zip", &pick_ifc)->document.nodes[0].name, "b");
  EXPECT_EQ(calls, 1);
  // Each entry reads path, extension, depth; the depth counts the folders above the file, so
  // x/a.step has 1.
  EXPECT_EQ(seen, (std::vector<std::string>{"x/a.step:step:1", "y/b.ifc:ifc:1"}));

  auto single = zip_test::build({{.name = "only.step", .data = "x"}});
  Chooser decline = [&](std::span<const Candidate>) -> std::optional<std::uint64_t> { ++calls; return std::nullopt; };
  auto declined = load(r, single, "zip", &decline);
  EXPECT_EQ(calls, 2);  // asked even for a single candidate
  EXPECT_EQ(declined.error().message(), "the caller declined every member of the archive");
  // An index past the two candidates must become an error, not a fallback to the default choice.
  Chooser five = [](std::span<const Candidate>) -> std::optional<std::uint64_t> { return 5; };
  EXPECT_EQ(load(r, equal_depth, "zip", &five).error().message(), "the pick named member 5 of 2");
}

TEST(Load, FailuresHaveTheirTexts) {
  auto r = registry();
  // The name only labels a failing case in the test output; the message is compared in full.
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"not a zip", "plain text", "not a zip archive: invalid Zip archive: Could not find EOCD"},
      {"no readers", zip_test::build({{.name = "readme.txt", .data = "x"}, {.name = "notes.TXT", .data = "y"},
                                      {.name = "photo.jpg", .data = "z"}}),
       "the archive held only .jpg, .txt; no reader for any of them"},
      {"empty", zip_test::build({}), "the archive holds no files"},
      {"only dirs", zip_test::build({{.name = "dir/", .data = ""}, {.name = "LICENSE", .data = "x"}}),
       "the archive holds no files"},
      {"encrypted", zip_test::build({{.name = "sealed.step", .data = "x", .flags = 1}, {.name = "d/open.step", .data = "y"}}),
       "sealed.step is encrypted"},
      {"method", zip_test::build({{.name = "m.step", .data = "x", .method_override = 14}}),
       "m.step: unsupported Zip archive: Compression method not supported"},
      {"reader", zip_test::build({{.name = "bad.step", .data = "bad"}}), "parsing error: bad content"},
      // Names from the archive are cut to 64 characters, escaped, and at most eight are listed.
      {"a long encrypted name", zip_test::build({{.name = std::string(300, 'n') + "\n.step", .data = "x", .flags = 1}}),
       std::string(64, 'n') + "\u2026 is encrypted"},
      {"many unreadable kinds", [] {
         std::vector<zip_test::Member> members;
         // Twelve distinct extensions of 100 letters each exceed both limits: eight are shown, cut
         // to 64 letters, and 12 - 8 = 4 are counted as more.
         for (int i = 0; i < 12; ++i) members.push_back({.name = "f." + std::string(100, static_cast<char>('a' + i)), .data = "x"});
         return zip_test::build(members);
       }(),
       [] {
         std::string list;
         for (int i = 0; i < 8; ++i) list += (i ? ", ." : ".") + std::string(64, static_cast<char>('a' + i)) + "\u2026";
         return "the archive held only " + list + ", \u2026 4 more; no reader for any of them";
       }()},
  };
  for (const Case& c : cases) {
    auto loaded = load(r, c.bytes, "zip");
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().message(), c.message) << c.name;
  }
  std::string crc = zip_test::build({{.name = "c.step", .data = "content"}});
  // The CRC-32 stands 16 bytes into a central directory header. Flipping one bit leaves the data
  // intact but makes the comparison after inflating fail.
  crc[crc.find("PK\x01\x02") + 16] ^= 1;
  EXPECT_EQ(load(r, crc, "zip").error().message(), "c.step: i/o error");
}

TEST(Load, SiblingsAreServedInsideTheArchiveOnly) {
  // The list covers a path inside the archive, one above its root, a name in the wrong case, the
  // right name, two absolute paths and a folder.
  auto r = registry({"../common/x.brep", "../../x.brep", "Y.brep", "y.brep", "/etc/passwd", "C:x.step", "sub/"});
  auto bytes = zip_test::build({{.name = "docs/m.brep", .data = "main"},
                                {.name = "common/x.brep", .data = "shared"},
                                {.name = "docs/y.brep", .data = "why"},
                                {.name = "docs/sub/", .data = ""},
                                {.name = "deeper/z/m.step", .data = "other"}});
  // Picks docs/m.brep, so docs/ is the folder that the siblings are resolved against.
  Chooser first = [](std::span<const Candidate>) -> std::optional<std::uint64_t> { return 0; };
  auto loaded = load(r, bytes, "zip", &first);
  ASSERT_TRUE(loaded) << loaded.error().message();
  // Lookups are case-sensitive: y.brep is found and Y.brep is not. The folder docs/sub/ exists in
  // the archive but is still absent as a file.
  EXPECT_EQ(loaded->document.diagnostics,
            (std::vector<std::string>{"../common/x.brep=shared", "../../x.brep=<absent>", "Y.brep=<absent>",
                                      "y.brep=why", "/etc/passwd=<absent>", "C:x.step=<absent>", "sub/=<absent>"}));
  // Backslash and dotted names of the same member make one candidate: the first.
  auto twins = zip_test::build({{.name = "a\\b.step", .data = "first"}, {.name = "a/./b.step", .data = "second"}});
  std::size_t count = 0;
  Chooser counting = [&](std::span<const Candidate> c) -> std::optional<std::uint64_t> { count = c.size(); return 0; };
  EXPECT_EQ(load(r, twins, "zip", &counting)->document.nodes[0].name, "first");
  EXPECT_EQ(count, 1u);
}

TEST(Load, CorpusArchivesOpenTheirMembers) {
  auto r = registry({"xr1-tc-nut.stp"});
  auto file = orvalinth::MappedFile::open(std::string(ORVALINTH_CORPUS_DIR) + "/zip/xr1-tc-assembly.zip");
  ASSERT_TRUE(file);
  std::vector<std::string> paths;
  Chooser assembly = [&](std::span<const Candidate> c) -> std::optional<std::uint64_t> {
    for (std::size_t i = 0; i < c.size(); ++i) paths.push_back(c[i].path);
    // The position in paths equals the candidate index because the loop above copied the
    // candidates in order. If the name is missing, the chooser declines and the load fails.
    auto it = std::find(paths.begin(), paths.end(), "trj4_xr1-tc-214.stp");
    return it == paths.end() ? std::nullopt : std::optional<std::uint64_t>(it - paths.begin());
  };
  auto loaded = load_bytes(r, file->bytes(), "zip", *orvalinth::Convention::preset(0), {}, nullptr, &assembly);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(paths.size(), 6u);
  EXPECT_EQ(loaded->member, "trj4_xr1-tc-214.stp");
  ASSERT_EQ(loaded->document.diagnostics.size(), 1u);
  // ISO-10303-21 is the keyword that opens a STEP file, so finding it shows that the sibling's
  // content was served rather than "<absent>".
  EXPECT_NE(loaded->document.diagnostics[0].find("ISO-10303-21"), std::string::npos);
}

TEST(Load, ZipsOfCorpusFiles) {
  // Copies the text into a string because the mapped file is a temporary that is gone once the
  // lambda returns.
  auto read = [](const char* rel) { return std::string(orvalinth::MappedFile::open(std::string(ORVALINTH_CORPUS_DIR) + rel)->text()); };
  const std::string cube = read("/step/cq_red_cube_blue_cylinder.step");
  const std::string wedge = read("/brep/wedge_ok.brep");
  auto r = registry({"parts/wedge.brep", "../models/parts/wedge.brep"});
  // The second name uses backslashes and its data is not deflated, so one archive covers name
  // normalising and the plain copy in the ZIP reader.
  auto bytes = zip_test::build({{.name = "models/cube.step", .data = cube},
                                {.name = "models\\parts\\wedge.brep", .data = wedge, .deflate = false}});
  auto loaded = load(r, bytes, "zip");
  ASSERT_TRUE(loaded) << loaded.error().message();
  // The cube has depth 1 and the wedge depth 2, so the cube is chosen without a chooser.
  EXPECT_EQ(loaded->member, "models/cube.step");
  EXPECT_EQ(loaded->document.nodes[0].name, cube);
  // From models/, the first path leads straight to models/parts/wedge.brep; the second leaves
  // models and enters it again, reaching the same member.
  EXPECT_EQ(loaded->document.diagnostics,
            (std::vector<std::string>{"parts/wedge.brep=" + wedge, "../models/parts/wedge.brep=" + wedge}));

  auto sealed = zip_test::build({{.name = "cube.step", .data = cube, .flags = 1}, {.name = "d/w.brep", .data = wedge}});
  EXPECT_EQ(load(r, sealed, "zip").error().message(), "cube.step is encrypted");
  std::string flipped = zip_test::build({{.name = "cube.step", .data = cube}});
  flipped[flipped.find("PK\x01\x02") + 16] ^= 1;
  EXPECT_EQ(load(r, flipped, "zip").error().message(), "cube.step: i/o error");
}

}  // namespace
}  // namespace orvalinth_utils::load
