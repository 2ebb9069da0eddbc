#pragma once
// The source loader: the main program with every top-level include spliced in, one parsed unit
// per used library, and the directives that could not be resolved. Files are found through the
// sibling-file reader beside the file that names them, then in the directories of OPENSCADPATH.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/neighbours.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_openscad/ast.hpp"

namespace orvalinth_openscad::source {

// The most source text one load parses, counting a file again each time it is parsed again
// (an included file is parsed once per include).
inline constexpr std::uint64_t max_source_bytes = std::uint64_t{64} << 20;

struct Unit {
  std::string path;
  std::vector<ast::Statement> statements;
  std::vector<std::uint64_t> uses;  // indices into Sources::libraries, each once
};

struct Sources {
  Unit main;
  std::vector<Unit> libraries;
  std::vector<std::string> unresolved;  // directive paths as written, in the order met
};

// Loads `text` as the file `name`; the error is the main file's syntax-error text or the
// message of the source budget (`budget` bytes; the reader uses max_source_bytes).
orvalinth::Result<Sources, std::string> load_from(std::string_view name, std::string_view text,
                                                  const orvalinth::neighbours::Neighbours& neighbours,
                                                  std::uint64_t budget = max_source_bytes);

// Lexical normalisation: "." dropped, ".." removes the normal name before it.
std::string normalise(std::string_view path);

// The search directories named by an OPENSCADPATH value.
std::vector<std::string> search_directories(std::string_view value);

}  // namespace orvalinth_openscad::source
