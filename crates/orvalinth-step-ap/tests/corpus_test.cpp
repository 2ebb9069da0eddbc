// Every STEP file of the corpus opens through the reader; the assemblies read as their files say.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "orvalinth/text.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace step_ap_test;

std::string summary(const orvalinth::CadDocument& d) {
  std::map<std::string, int> kinds;
  for (const auto& n : d.nodes) ++kinds[n.kind];
  std::string s = "nodes=" + std::to_string(d.nodes.size()) + " roots=" + std::to_string(d.roots.size());
  for (const auto& [k, c] : kinds) s += " " + k + "=" + std::to_string(c);
  s += " mpu=" + std::to_string(d.metres_per_unit);
  for (const auto& n : d.diagnostics) s += "\n  note: " + n;
  return s;
}

TEST(Corpus, EveryStepFileOpensAndTheBrokenOneFailsClearly) {
  fs::path root = fs::path(ORVALINTH_CORPUS_DIR) / "step";
  ASSERT_TRUE(fs::exists(root));
  int opened = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), root).string();
    SCOPED_TRACE(rel);
    auto doc = open(slurp(e.path()));
    if (rel == "bug32314_corrupted.stp") {
      ASSERT_FALSE(doc.has_value());
      EXPECT_EQ(doc.error().kind, orvalinth::CadError::Kind::parsing_error);
      EXPECT_NE(doc.error().message().find("syntax error"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    ++opened;
    if (std::getenv("STEP_AP_SUMMARY")) std::printf("%s: %s\n", rel.c_str(), summary(*doc).c_str());
  }
  EXPECT_EQ(opened, 30);
}

}  // namespace

namespace {
TEST(Corpus, DumpTree) {
  const char* f = std::getenv("STEP_AP_DUMP");
  if (!f) GTEST_SKIP();
  auto doc = open(corpus(f));
  ASSERT_TRUE(doc.has_value());
  for (const auto& n : doc->nodes) {
    std::string c = n.colours.empty() ? "" : " rgb=" + std::to_string(n.colours[0][0]) + "," + std::to_string(n.colours[0][1]) + "," + std::to_string(n.colours[0][2]);
    std::printf("%llu parent=%lld %s %s '%s'%s vis=%d\n", (unsigned long long)n.index, n.parent ? (long long)*n.parent : -1LL,
                n.kind.c_str(), n.id.c_str(), n.name.c_str(), c.c_str(), n.visible);
  }
}
}  // namespace
