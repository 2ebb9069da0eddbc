// Corpus programs read from their own folders (their volumes are checked through the C
// interface, capi_test.cpp): each opens or says why, and the echo output of use order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "orvalinth/io.hpp"
#include "scad_support.hpp"

namespace {

namespace fs = std::filesystem;

orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> read_corpus(const fs::path& path) {
  auto bytes = orvalinth::read_file(path.string());
  if (!bytes) return orvalinth::unexpected(orvalinth::CadError::parsing("unreadable"));
  orvalinth::neighbours::Directory folder(path.parent_path().string());
  return orvalinth_openscad::OpenScadReader::read(
      {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()}, std::nullopt, folder);
}

std::vector<std::string> corpus_programs() {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(ORVALINTH_SCAD_CORPUS, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".scad") out.push_back(fs::relative(it->path(), ORVALINTH_SCAD_CORPUS).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class CorpusPrograms : public testing::TestWithParam<std::string> {};

// Every program opens, or fails with a message (newer language, a runaway recursion).
TEST_P(CorpusPrograms, OpenOrSayWhy) {
  auto doc = read_corpus(fs::path(ORVALINTH_SCAD_CORPUS) / GetParam());
  if (!doc) {
    EXPECT_EQ(doc.error().kind, orvalinth::CadError::Kind::parsing_error);
    EXPECT_FALSE(doc.error().text.empty());
  }
}

// The figure a meshing run orders its nodes by and starts its threads from: the read evaluates
// the tree into meshes, so what is left grows with the triangles, 1 and one more per 512 of the
// solid's mesh; 0 for a solid without one.
TEST_P(CorpusPrograms, WorkFiguresFollowTheSolidsTriangles) {
  auto doc = read_corpus(fs::path(ORVALINTH_SCAD_CORPUS) / GetParam());
  if (!doc) GTEST_SKIP() << "does not open";
  for (const auto& n : doc->nodes) {
    SCOPED_TRACE(n.name);
    const auto work = doc->geometry->mesh_work(n.index);
    ASSERT_TRUE(work.has_value());
    const auto* mesh = doc->get_mesh(n.index);
    const std::uint64_t triangles = mesh != nullptr ? mesh->indices.size() / 3 : 0;
    EXPECT_EQ(*work, triangles > 0 ? 1 + triangles / 512 : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(All, CorpusPrograms, testing::ValuesIn(corpus_programs()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

struct ScadEchoCorpusCase {
  const char* program;   // under openscad-tests
  const char* expected;  // under openscad-tests/expected
};

class CorpusEchoes : public testing::TestWithParam<ScadEchoCorpusCase> {};

// The echo lines are OpenSCAD's own, in order (its warnings name files and lines, ours do not).
TEST_P(CorpusEchoes, AsExpected) {
  fs::path dir = fs::path(ORVALINTH_SCAD_CORPUS) / "openscad-tests";
  auto doc = read_corpus(dir / GetParam().program);
  ASSERT_TRUE(doc) << doc.error().message();
  std::ifstream expected_file(dir / "expected" / GetParam().expected);
  std::vector<std::string> expected;
  for (std::string line; std::getline(expected_file, line);) {
    if (line.rfind("ECHO:", 0) == 0) expected.push_back(line);
  }
  std::vector<std::string> echoes;
  for (const auto& line : doc->diagnostics) {
    if (line.rfind("ECHO:", 0) == 0) echoes.push_back(line);
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(echoes, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CorpusEchoes,
    testing::Values(ScadEchoCorpusCase{"use-order-test/use-order-test.scad", "use-order-test-expected.echo"},
                    ScadEchoCorpusCase{"scad/functions/let-tests.scad", "let-tests-expected.echo"},
                    ScadEchoCorpusCase{"scad/functions/list-comprehensions.scad", "list-comprehensions-expected.echo"}),
    [](const testing::TestParamInfo<ScadEchoCorpusCase>& info) {
      std::string name = fs::path(info.param.program).stem().string();
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
