#pragma once
// The readers of one open, and the process-wide format tables made from them.

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvalinth/registry.hpp"
#include "orvalinth/result.hpp"

namespace orvalinth_capi::document {

// A caller's EXPRESS schema: its text, or the path of a file or directory holding .exp files.
struct SchemaText {
  std::string_view text;
};
struct SchemaPath {
  std::string_view path;
};
using Schema = std::variant<SchemaText, SchemaPath>;

// A new registry of every reader, the caller's schemas added to the built-in ones; the message of
// the first schema that cannot be used otherwise.
orvalinth::Result<std::unique_ptr<orvalinth::CadRegistry>, std::string> registry(const std::vector<Schema>& schemas);

// The formats of a registry without caller schemas, sorted by label; built once per process.
const std::vector<orvalinth::Format>& all_formats();

// Every reader extension, sorted in byte order, each once; built once per process.
const std::vector<std::string>& readable_extensions();

// Whether a lower-case extension has a reader.
bool is_known_format(std::string_view extension);

// Test seam: a reader that the next registries put in place of the one under `extension`
// (with all of that reader's extensions). Null restores the built-in reader.
using ReaderFactory = std::unique_ptr<orvalinth::CadReader> (*)();
void replace_reader_for_tests(std::string_view extension, ReaderFactory factory);

}  // namespace orvalinth_capi::document
