// Reader and writer registries, errors and sibling files.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "document_support.hpp"
#include "orvalinth/io.hpp"
#include "orvalinth/neighbours.hpp"
#include "orvalinth/registry.hpp"

namespace orvalinth {
namespace {

using convention::Axis;
namespace fs = std::filesystem;

// A reader that records what the registry hands it and returns an empty document.
class RecordingReader final : public CadReader {
 public:
  explicit RecordingReader(std::string label = {}) : label_(std::move(label)) {}
  // The parse operations are const, so the record is kept in mutable members. The tests read it
  // through a raw pointer after the registry has taken ownership of the reader.
  mutable int calls = 0;
  mutable std::optional<double> seen_unit;
  // Compared by address only and never dereferenced here, so it may outlive the Progress it points
  // to.
  mutable const Progress* seen_progress = nullptr;
  mutable std::optional<std::string> sibling;

  // Fails on purpose: were the registry to call this instead of parse_document_in, the error
  // "plain" would surface and the call count would stay at 0.
  Result<CadDocument, CadError> parse_document(Bytes) const override { return unexpected(CadError::parsing("plain")); }
  Result<CadDocument, CadError> parse_document_in(Bytes bytes, const ParseOptions& options, const Progress* progress,
                                                  const neighbours::Neighbours& neighbours) const override {
    ++calls;
    seen_unit = options.source_meters_per_unit;
    seen_progress = progress;
    sibling = neighbours.read("part.txt");
    // The input length picks the outcome: exactly one byte fails, while the empty input used by
    // the other calls yields a document. The call is counted and recorded before this check, so a
    // failed parse leaves its trace too.
    if (bytes.size() == 1) return unexpected(CadError::parsing("bad byte"));
    CadDocument doc;
    // A non-zero unit, so that converting units has something to work with; the NoUnit reader
    // below covers the zero case.
    doc.metres_per_unit = 0.001;
    return doc;
  }
  std::string label() const override { return label_; }

 private:
  std::string label_;
};

// Answers for a single name, the one RecordingReader asks for. Finding "sibling" in the reader's
// record therefore shows that the caller's own neighbours object reached it.
class ServingOne final : public neighbours::Neighbours {
 public:
  std::optional<std::string> read(std::string_view name) const override {
    if (name == "part.txt") return std::string("sibling");
    return std::nullopt;
  }
};

TEST(CadRegistry, PicksReaderByExactKey) {
  CadRegistry registry;
  auto reader = std::make_unique<RecordingReader>();
  // Taken before the move, which leaves `reader` null. It stays usable only as long as the
  // registry keeps the reader.
  RecordingReader* r = reader.get();
  registry.register_reader({"step", "stp"}, std::move(reader));
  ProgressCounters counters;
  const Progress progress = counters.progress();
  ParseOptions options;
  options.source_meters_per_unit = 0.0254;

  auto doc = registry.parse_bytes_in({}, "stp", *Convention::preset(0), options, &progress, ServingOne{});
  ASSERT_TRUE(doc);
  EXPECT_EQ(r->calls, 1);
  EXPECT_EQ(r->seen_unit, 0.0254);
  EXPECT_EQ(r->seen_progress, &progress);
  EXPECT_EQ(r->sibling, "sibling");

  // Differs from a registered key in case alone. The count checked below stays at 1, so the lookup
  // fails without the reader being asked.
  auto upper = registry.parse_bytes_in({}, "STEP", *Convention::preset(0), options, nullptr, ServingOne{});
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().message(), "unknown CAD file format");
  EXPECT_EQ(r->calls, 1);

  // One byte makes the reader fail. Its text "bad byte" must come back unchanged behind the
  // "parsing error: " prefix that message() adds.
  const std::uint8_t one[1] = {0};
  auto failed = registry.parse_bytes_in(one, "step", *Convention::preset(0), options, nullptr, ServingOne{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "parsing error: bad byte");
}

TEST(CadRegistry, ValidatesTheConventionBeforeAnything) {
  CadRegistry registry;
  auto reader = std::make_unique<RecordingReader>();
  RecordingReader* r = reader.get();
  registry.register_reader({"step"}, std::move(reader));
  // Names the y axis twice and z not at all, which validate() must reject; the loop dereferences
  // its result to build the expected message.
  const Convention bad{1, Axis::x, Axis::y, Axis::y, false, false};
  // The unknown key matters as much as the known one: if the key were looked up first, it would
  // give the unknown format error instead of invalid_convention.
  for (const char* key : {"step", "unknown"}) {
    auto out = registry.parse_bytes_in({}, key, bad, {}, nullptr, neighbours::NoNeighbours{});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, CadError::Kind::invalid_convention);
    EXPECT_EQ(out.error().message(), "invalid convention: " + *bad.validate());
  }
  EXPECT_EQ(r->calls, 0);
  // A document without a usable unit fails when units are converted.
  class NoUnit final : public CadReader {
    Result<CadDocument, CadError> parse_document(Bytes) const override {
      CadDocument doc;
      doc.metres_per_unit = 0;
      return doc;
    }
  };
  registry.register_reader({"nounit"}, std::make_unique<NoUnit>());
  auto out = registry.parse_bytes_in({}, "nounit", *Convention::preset(4), {}, nullptr, neighbours::NoNeighbours{});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, CadError::Kind::invalid_convention);
  // The same document with its zero unit passes under preset 0, so the unit is not checked for its
  // own sake; only a convention that needs the conversion, such as preset 4 above, turns it into
  // an error.
  EXPECT_TRUE(registry.parse_bytes_in({}, "nounit", *Convention::preset(0), {}, nullptr, neighbours::NoNeighbours{}));
}

TEST(CadRegistry, DefaultParseOperationsForwardToParseDocument) {
  CadRegistry registry;
  registry.register_reader({"box"}, std::make_unique<doc_testing::BoxReader>());
  auto doc = registry.parse_bytes_in({}, "box", *Convention::preset(0), {}, nullptr, neighbours::NoNeighbours{});
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->nodes.size(), 1u);
  // An empty label is valid. formats() then names the reader by its keys, as the next test shows
  // with "step, stp".
  EXPECT_EQ(registry.reader("box")->label(), "");
  EXPECT_EQ(registry.reader("missing"), nullptr);
}

TEST(CadRegistry, FormatsGroupKeysByReader) {
  EXPECT_TRUE(CadRegistry{}.formats().empty());
  CadRegistry registry;
  registry.register_reader({"stp", "step"}, std::make_unique<RecordingReader>());
  registry.register_reader({"ifc", "ifczip"}, std::make_unique<RecordingReader>("IFC"));
  // Two readers share a label but must stay two entries, because grouping goes by reader object
  // and not by name.
  registry.register_reader({"b", "a"}, std::make_unique<RecordingReader>("Same"));
  registry.register_reader({"c"}, std::make_unique<RecordingReader>("Same"));
  // The second reader takes "ifczip" away from the first.
  registry.register_reader({"ifczip", "zz"}, std::make_unique<RecordingReader>());
  // Entries are expected in byte order of their names, so capitals come first: "IFC", "Same",
  // "ifczip, zz", "step, stp". Keys within an entry are sorted as well, whatever order they were
  // registered in.
  const auto formats = registry.formats();
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"IFC", {"ifc"}},
      {"Same", {"a", "b"}},
      {"Same", {"c"}},
      {"ifczip, zz", {"ifczip", "zz"}},
      {"step, stp", {"step", "stp"}},
  };
  // Must stop the test on a mismatch, since the loop indexes `expected` with positions from
  // `formats`.
  ASSERT_EQ(formats.size(), expected.size());
  for (std::size_t i = 0; i < formats.size(); ++i) {
    EXPECT_EQ(formats[i].name, expected[i].first);
    EXPECT_EQ(formats[i].extensions, expected[i].second);
  }
}

TEST(CadError, DisplayAndDiagnosticTexts) {
  const IoErrorInfo missing = IoErrorInfo::from_errno(ENOENT);
  const IoErrorInfo own = IoErrorInfo::custom(IoKind::invalid_data, "bad");
  // The system's wording for ENOENT differs between platforms, so the expected texts are built
  // from it; only its "(os error 2)" part is pinned down, at the end.
  const std::string os_text = missing.display();
  const struct {
    CadError error;
    std::string display;
    std::string debug;
  } cases[] = {
      {CadError::io_error(missing, "/x/a.step"), "I/O error (" + os_text + ") occurred while reading /x/a.step",
       "IoError(" + missing.debug() + ", \"/x/a.step\")"},
      {CadError::unknown_format(), "unknown CAD file format", "UnknownFormat"},
      {CadError::parsing("line 3: \"x\"\n"), "parsing error: line 3: \"x\"\n",
       "ParsingError(\"line 3: \\\"x\\\"\\n\")"},
      {CadError::write_error(own), "I/O error (bad) occurred while writing",
       "WriteError(Custom { kind: InvalidData, error: \"bad\" }, \"\")"},
      {CadError::write_error(own, "out.stl"), "I/O error (bad) occurred while writing out.stl",
       "WriteError(Custom { kind: InvalidData, error: \"bad\" }, \"out.stl\")"},
      {CadError::invalid_convention("a\x1b"), "invalid convention: a\x1b", "InvalidConvention(\"a\\u{1b}\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.message(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  EXPECT_NE(os_text.find("(os error 2)"), std::string::npos);
}

// A directory of its own under the test temp dir, removed at the end.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // and not a literal.
    std::string pattern = (fs::temp_directory_path() / "orvalinth-registry-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes one line per repeat with the number of positions, so the size of the output is easy to
// predict: 5000 repeats for a mesh of 8 positions give 5000 times "v 8\n", or 20000 bytes.
class TextWriter final : public MeshWriter {
 public:
  explicit TextWriter(bool fail = false, std::size_t repeat = 1) : fail_(fail), repeat_(repeat) {}
  Result<Unit, CadError> write_mesh(const Mesh& mesh, ByteSink& out) const override {
    for (std::size_t i = 0; i < repeat_; ++i) {
      auto ok = out.write("v " + std::to_string(mesh.positions.size()) + "\n");
      // The writer knows only the sink, so its errors carry no path. The test below expects the
      // path in the message, which save() has to add.
      if (!ok) return unexpected(CadError::write_error(ok.error()));
    }
    // Comes after the loop, so output has already gone to the sink when the failure is reported.
    if (fail_) return unexpected(CadError::write_error(IoErrorInfo::custom(IoKind::other, "full")));
    return Unit{};
  }
  std::string extension() const override { return "txt"; }
  bool is_binary() const override { return false; }

 private:
  bool fail_;
  std::size_t repeat_;
};

TEST(MeshWriterRegistry, SavesThroughNamedWriters) {
  TempDir dir;
  MeshWriterRegistry registry;
  registry.register_writer({"text", "txt"}, std::make_unique<TextWriter>());
  registry.register_writer({"long"}, std::make_unique<TextWriter>(false, 5000));
  registry.register_writer({"failing"}, std::make_unique<TextWriter>(true));
  const Mesh mesh = doc_testing::box_mesh();

  const std::string ok_path = (dir / "a.txt").string();
  ASSERT_TRUE(registry.save(mesh, ok_path, "txt"));
  EXPECT_EQ(*read_file(ok_path), "v 8\n");

  // Longer than the buffer, over an existing file: truncated and written whole.
  ASSERT_TRUE(registry.save(mesh, ok_path, "long"));
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += "v 8\n";
  EXPECT_EQ(*read_file(ok_path), expected);

  // A name that matches no writer must be refused before anything is created on disk.
  const std::string none_path = (dir / "none.txt").string();
  auto unknown = registry.save(mesh, none_path, "TEXT");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown CAD file format");
  EXPECT_FALSE(fs::exists(none_path));

  // The parent directory does not exist, so the failure comes from the file system and not from
  // the writer; it must still be a write error that carries the requested path.
  const std::string missing = (dir / "missing" / "b.txt").string();
  auto no_dir = registry.save(mesh, missing, "text");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().kind, CadError::Kind::write_error);
  EXPECT_EQ(no_dir.error().path, missing);
  EXPECT_EQ(no_dir.error().message(), "I/O error (" + IoErrorInfo::from_errno(ENOENT).display() +
                                          ") occurred while writing " + missing);

  // A writer that fails part way: a new path stays absent, an existing file keeps its content.
  const std::string partial = (dir / "partial.txt").string();
  auto failed = registry.save(mesh, partial, "failing");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "I/O error (full) occurred while writing " + partial);
  EXPECT_FALSE(fs::exists(partial));
  ASSERT_FALSE(registry.save(mesh, ok_path, "failing"));
  EXPECT_EQ(*read_file(ok_path), expected);
  // Only a.txt may remain. The count also covers the unknown name, the missing directory and both
  // failed saves above.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temporary left

  // Both names were registered in one call and must lead to the same writer object, hence the
  // comparison of pointers.
  EXPECT_EQ(registry.writer("text"), registry.writer("txt"));
  EXPECT_EQ(registry.writer("nope"), nullptr);
}

TEST(Neighbours, DirectoryServesFilesOnly) {
  TempDir dir;
  ASSERT_TRUE(write_file((dir / "inc.scad").string(), "cube(1);"));
  fs::create_directory(dir / "sub");
  ASSERT_TRUE(write_file((dir / "sub" / "deep.txt").string(), "deep"));
  const neighbours::Directory siblings(dir.path().string());
  EXPECT_EQ(siblings.read("inc.scad"), "cube(1);");
  // A name may reach into a subdirectory; it is not limited to direct entries of the directory.
  EXPECT_EQ(siblings.read("sub/deep.txt"), "deep");
  EXPECT_EQ(siblings.read("missing.scad"), std::nullopt);
  // Exists but is a directory, so it reads as absent and not as an empty file. The empty name on
  // the next line must give nothing either.
  EXPECT_EQ(siblings.read("sub"), std::nullopt);
  EXPECT_EQ(siblings.read(""), std::nullopt);
  EXPECT_EQ(neighbours::NoNeighbours{}.read("inc.scad"), std::nullopt);
}

}  // namespace
}  // namespace orvalinth
