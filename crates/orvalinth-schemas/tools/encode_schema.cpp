// Build-time tool: parses one EXPRESS schema text with our own grammar and writes its compact
// ("XEXP") form.
//
//   orvalinth_schema_encoder <input.exp> <output.xexp> [<output.names>]
//
// The names file lists the entity names of the text's first schema, lower-cased, sorted and one
// per line, so that the library can measure how much of a STEP file a built-in schema covers
// without decoding it.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "orvalinth/io.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_express/codec.hpp"
#include "orvalinth_express/parser.hpp"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <input.exp> <output.xexp> [<output.names>]\n", argv[0]);
    return 2;
  }
  auto text = orvalinth::read_file(argv[1]);
  if (!text) {
    std::fprintf(stderr, "%s: %s\n", argv[1], text.error().display().c_str());
    return 1;
  }
  if (orvalinth::utf8_valid_up_to(*text) != text->size()) {
    std::fprintf(stderr, "%s: not UTF-8 text\n", argv[1]);
    return 1;
  }
  auto file = orvalinth_express::parser::parse_str(*text);
  if (!file) {
    std::fprintf(stderr, "%s: %s\n", argv[1], file.error().message().c_str());
    return 1;
  }
  std::string blob = orvalinth_express::codec::encode(*file);
  auto written = orvalinth::write_file(argv[2], blob);
  if (!written) {
    std::fprintf(stderr, "%s: %s\n", argv[2], written.error().display().c_str());
    return 1;
  }
  if (argc == 4) {
    std::vector<std::string> names;
    if (!file->schemas.empty())
      for (const auto& entity : file->schemas[0].entities) names.push_back(orvalinth::to_lower_ascii(entity.name));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string table;
    for (const std::string& name : names) table.append(name).push_back('\n');
    auto saved = orvalinth::write_file(argv[3], table);
    if (!saved) {
      std::fprintf(stderr, "%s: %s\n", argv[3], saved.error().display().c_str());
      return 1;
    }
  }
  return 0;
}
