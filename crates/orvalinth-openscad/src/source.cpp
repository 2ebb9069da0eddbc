#include "orvalinth_openscad/source.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "orvalinth/env.hpp"
#include "orvalinth/io.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_openscad/parser.hpp"
#include "deep_stack.hpp"

namespace orvalinth_openscad::source {

using ast::Statement;
using ast::StatementKind;

namespace {

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string join(std::string_view dir, std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string parent_of(std::string_view path) {
  std::size_t at = path.rfind('/');
  if (at == std::string_view::npos) return "";
  if (at == 0) return "/";
  return std::string(path.substr(0, at));
}

struct Loader {
  const orvalinth::neighbours::Neighbours& neighbours;
  std::vector<std::string> search;
  std::vector<Unit> units;
  std::vector<std::string> unresolved;
  std::map<std::string, std::uint64_t> libraries;
  std::uint64_t budget = max_source_bytes;
  std::uint64_t parsed = 0;
  bool over_budget = false;
  // Each file is read and parsed once per load however often it is included: a file included
  // again is a copy of its first tree (still counted against the budget each time), so that
  // files including one another over and over cost no file system calls or parses per copy.
  std::map<std::string, std::optional<std::pair<std::string, std::string>>> fetched;
  std::map<std::string, std::optional<std::vector<Statement>>> trees;

  // Counts `size` bytes about to be parsed; false once the load has parsed too much.
  bool take(std::uint64_t size) {
    if (over_budget || size > budget - std::min(parsed, budget)) {
      over_budget = true;
      return false;
    }
    parsed += size;
    return true;
  }

  std::optional<std::pair<std::string, std::string>> fetch(std::string_view dir, std::string_view name) {
    std::string key = std::string(dir) + '\0' + std::string(name);
    if (auto it = fetched.find(key); it != fetched.end()) return it->second;
    auto found = fetch_once(dir, name);
    fetched.emplace(std::move(key), found);
    return found;
  }

  std::optional<std::pair<std::string, std::string>> fetch_once(std::string_view dir, std::string_view name) {
    std::string candidate = normalise(join(dir, name));
    if (auto bytes = neighbours.read(candidate)) {
      if (orvalinth::utf8_valid_up_to(*bytes) == bytes->size()) return std::make_pair(candidate, std::move(*bytes));
    }
    if (!name.empty() && name.front() == '/') return std::nullopt;
    for (const std::string& directory : search) {
      std::string path = join(directory, name);
      // Regular files only, and never more than the source budget has left: a FIFO or a
      // device found on the search path is passed over like a missing file.
      std::uint64_t left = budget - std::min(parsed, budget);
      auto file = orvalinth::MappedFile::open_io(path, left);
      if (!file) continue;
      std::string text(file->text());
      if (orvalinth::utf8_valid_up_to(text) != text.size()) continue;
      return std::make_pair(normalise(path), std::move(text));
    }
    return std::nullopt;
  }

  // Parses a fetched file within the budget; nothing on a syntax error (or past the budget).
  std::optional<std::vector<Statement>> parse_fetched(const std::pair<std::string, std::string>& file) {
    if (!take(file.second.size())) return std::nullopt;
    auto it = trees.find(file.first);
    if (it == trees.end()) {
      auto parsed_file = parser::parse(file.second);
      std::optional<std::vector<Statement>> tree;
      if (parsed_file) tree = std::move(*parsed_file);
      it = trees.emplace(file.first, std::move(tree)).first;
    }
    return it->second;
  }

  void add_use(std::vector<std::uint64_t>& uses, std::uint64_t index) {
    if (std::find(uses.begin(), uses.end(), index) == uses.end()) uses.push_back(index);
  }

  Unit stitch(const std::string& path, std::vector<Statement> statements, std::vector<std::string>& stack) {
    Unit unit;
    unit.path = path;
    splice(path, std::move(statements), stack, unit);
    return unit;
  }

  // Resolves the directives of one file's statements into `unit`: included statements go
  // straight into the unit's list, so a statement is moved once however deep its include.
  void splice(const std::string& path, std::vector<Statement> statements, std::vector<std::string>& stack, Unit& unit) {
    std::string dir = parent_of(path);
    bool directives = std::any_of(statements.begin(), statements.end(), [](const Statement& s) {
      return s.kind == StatementKind::Include || s.kind == StatementKind::Use;
    });
    // A file without directives is taken whole; otherwise the unit's list grows at most by
    // doubling, however many files are spliced into it: a long flat file is not moved statement
    // by statement into a second list as large as itself.
    if (!directives && unit.statements.empty()) {
      unit.statements = std::move(statements);
      return;
    }
    std::size_t needed = unit.statements.size() + statements.size();
    if (needed > unit.statements.capacity()) unit.statements.reserve(std::max(needed, 2 * unit.statements.capacity()));
    for (Statement& s : statements) {
      if (over_budget) break;
      if (s.kind == StatementKind::Include) {
        auto found = fetch(dir, s.text);
        if (!found) {
          unresolved.push_back(s.text);
          continue;
        }
        if (std::find(stack.begin(), stack.end(), found->first) != stack.end()) continue;
        auto inner = parse_fetched(*found);
        if (!inner) {
          if (!over_budget) unresolved.push_back(s.text);
          continue;
        }
        stack.push_back(found->first);
        splice(found->first, std::move(*inner), stack, unit);
        stack.pop_back();
        continue;
      }
      if (s.kind == StatementKind::Use) {
        auto found = fetch(dir, s.text);
        if (!found) {
          unresolved.push_back(s.text);
          continue;
        }
        std::uint64_t index = 0;
        if (auto it = libraries.find(found->first); it != libraries.end()) {
          index = it->second;
        } else {
          auto inner = parse_fetched(*found);
          if (!inner) {
            if (!over_budget) unresolved.push_back(s.text);
            continue;
          }
          index = units.size();
          libraries.emplace(found->first, index);
          units.push_back(Unit{found->first, {}, {}});
          std::vector<std::string> fresh;
          Unit library = stitch(found->first, std::move(*inner), fresh);
          units[index] = std::move(library);
        }
        add_use(unit.uses, index);
        continue;
      }
      unit.statements.push_back(std::move(s));
    }
  }
};

}  // namespace

std::string normalise(std::string_view path) {
  bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string> out;
  for (std::string& c : components(path)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else {
        out.push_back(c);
      }
      continue;
    }
    out.push_back(std::move(c));
  }
  std::string text = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) text += '/';
    text += out[i];
  }
  return text;
}

std::vector<std::string> search_directories(std::string_view value) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= value.size()) {
    std::size_t j = value.find(':', i);
    if (j == std::string_view::npos) j = value.size();
    std::string piece(orvalinth::trim(value.substr(i, j - i)));
    if (!piece.empty()) out.push_back(std::move(piece));
    i = j + 1;
  }
  return out;
}

namespace {

orvalinth::Result<Sources, std::string> load_here(std::string_view name, std::string_view text,
                                                  const orvalinth::neighbours::Neighbours& neighbours,
                                                  std::uint64_t budget) {
  Loader loader{neighbours, {}, {}, {}, {}, budget, 0, false, {}, {}};
  if (auto value = orvalinth::env_text("OPENSCADPATH")) loader.search = search_directories(*value);
  auto budget_error = [budget] {
    return "source budget exceeded: more than " + std::to_string(budget) + " bytes of source parsed";
  };
  if (!loader.take(text.size())) return orvalinth::unexpected(budget_error());
  auto statements = parser::parse(text);
  if (!statements) return orvalinth::unexpected(std::move(statements.error()));
  std::vector<std::string> stack;
  Sources sources;
  sources.main = loader.stitch(normalise(name), std::move(*statements), stack);
  if (loader.over_budget) return orvalinth::unexpected(budget_error());
  sources.libraries = std::move(loader.units);
  sources.unresolved = std::move(loader.unresolved);
  return sources;
}

}  // namespace

orvalinth::Result<Sources, std::string> load_from(std::string_view name, std::string_view text,
                                                  const orvalinth::neighbours::Neighbours& neighbours,
                                                  std::uint64_t budget) {
  // One deep stack for the whole load, rather than one per file parsed.
  std::optional<orvalinth::Result<Sources, std::string>> result;
  if (!deep_stack::run([&] { result.emplace(load_here(name, text, neighbours, budget)); })) {
    return orvalinth::unexpected(std::string("no thread could be started for the loader"));
  }
  return std::move(*result);
}

}  // namespace orvalinth_openscad::source
