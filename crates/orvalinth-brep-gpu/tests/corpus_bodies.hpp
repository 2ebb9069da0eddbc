#pragma once
// The exact bodies of the corpus STEP and BRep files, each body once, for the GPU surface tests
// and benchmarks.

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "orvalinth/counted.hpp"
#include "orvalinth/document.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_file/reader.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/reader.hpp"

namespace corpus_bodies {

using orvalinth_brep::TrimmedBrep;

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Body {
  std::string file;
  orvalinth::Counted<const TrimmedBrep> body;
  int placements = 0;  // document nodes that place this body
};

// The document of a corpus file (relative to the corpus root), read by its extension's reader.
inline std::optional<orvalinth::CadDocument> open(const std::filesystem::path& relative) {
  static const auto* registry =
      new orvalinth_step::registry::SchemaRegistry(orvalinth_step::registry::SchemaRegistry::builtin());
  const std::string text = slurp(std::filesystem::path(ORVALINTH_CORPUS_DIR) / relative);
  const orvalinth::Bytes bytes{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  const std::string ext = relative.extension().string();
  auto doc = ext == ".brep" ? orvalinth_brep_file::BrepReader().parse_document(bytes)
                            : orvalinth_step_ap::StepApReader(*registry).parse_document(bytes);
  if (!doc.has_value()) return std::nullopt;
  return std::move(doc.value());
}

// Every distinct body of one document, in node order, with its number of placements.
inline std::vector<Body> bodies_of(const std::string& file, const orvalinth::CadDocument& doc) {
  std::vector<Body> out;
  std::map<const void*, std::size_t> seen;
  for (const auto& node : doc.nodes) {
    auto handle = doc.get_brep(node.index);
    auto body = handle.as<TrimmedBrep>();
    if (!body) continue;
    auto [it, fresh] = seen.emplace(handle.raw(), out.size());
    if (fresh) out.push_back({file, std::move(body), 0});
    ++out[it->second].placements;
  }
  return out;
}

// The corpus STEP files (all but the broken one) and BRep files, relative to the corpus root.
inline std::vector<std::filesystem::path> files() {
  namespace fs = std::filesystem;
  std::vector<fs::path> out;
  const fs::path root(ORVALINTH_CORPUS_DIR);
  for (const char* dir : {"step", "brep"}) {
    for (const auto& e : fs::directory_iterator(root / dir)) {
      if (!e.is_regular_file()) continue;
      const std::string ext = e.path().extension().string();
      if (ext != ".step" && ext != ".stp" && ext != ".brep") continue;
      if (e.path().filename() == "bug32314_corrupted.stp") continue;
      out.push_back(fs::relative(e.path(), root));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace corpus_bodies
