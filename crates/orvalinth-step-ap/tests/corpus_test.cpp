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
