/*
 * Turns bytes in memory into a parsed document, either straight through the registry or by way of
 * one member of a zip archive. For an archive, the entries are listed under normalised names,
 * those with a readable extension become candidates, and one is chosen, inflated and parsed. While
 * it parses, the reader can ask for sibling files, which are resolved against the member's
 * directory and inflated on demand from the same open archive. Each step that can fail returns its
 * own kind of LoadError, and the first failure ends the load.
 */
#include "orvalinth_utils/load.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "orvalinth/text.hpp"

namespace orvalinth_utils::load {

using orvalinth::unexpected;

// The final else serves the Cad alternative. A new alternative without a branch of its own would
// land there too, and would compile only if it had a matching error member.
std::string LoadError::message() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, NotZip>) {
          return "not a zip archive: " + k.error.message();
        } else if constexpr (std::is_same_v<K, NoReader>) {
          if (k.extensions.empty()) return "the archive holds no files";
          // Member names come from the archive: each is cut to 64 characters, and eight are shown.
          std::string list;
          // With ten extensions, eight are listed and the text ends in "2 more".
          for (std::size_t i = 0; i < k.extensions.size() && i < 8; ++i) {
            list += (list.empty() ? "." : ", .") + orvalinth::escaped_input(k.extensions[i]);
          }
          if (k.extensions.size() > 8) list += ", \u2026 " + std::to_string(k.extensions.size() - 8) + " more";
          return "the archive held only " + list + "; no reader for any of them";
        } else if constexpr (std::is_same_v<K, Declined>) {
          return "the caller declined every member of the archive";
        } else if constexpr (std::is_same_v<K, BadPick>) {
          return "the pick named member " + std::to_string(k.index) + " of " + std::to_string(k.count);
        } else if constexpr (std::is_same_v<K, Encrypted>) {
          return orvalinth::escaped_input(k.path) + " is encrypted";
        } else if constexpr (std::is_same_v<K, Unreadable>) {
          return orvalinth::escaped_input(k.path) + ": " + k.error.message();
        } else {
          return k.error.message();
        }
      },
      kind);
}

namespace {
// Keeps empty segments, so "a//b" gives "a", "" and "b", and an empty text gives one empty
// segment; callers filter them. The views point into the text, which must outlive the result.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // The loop runs one past the end so that the last segment, which no slash follows, is pushed
    // too.
    if (i == text.size() || text[i] == '/') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The separator depends on the output being non-empty, which is right only because callers have
// removed empty segments.
std::string join(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(p);
  }
  return out;
}
}  // namespace

// For example, "a\.\b/../c.stp" becomes "a/c.stp" and "../../x" becomes "x". A name made up only
// of dropped segments becomes empty.
std::string normalise_member(std::string_view name) {
  // The kept views point into this copy, so it has to live until the join.
  std::string slashed(name);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::vector<std::string_view> kept;
  for (std::string_view part : split(slashed)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  return join(kept);
}

// Unlike normalise_member, this refuses a name that climbs too far instead of clamping it at the
// root. From "parts/sub/", "../a.bin" gives "parts/a.bin", while "../../../a.bin" gives none.
std::optional<std::string> resolve(std::string_view dir, std::string_view name) {
  if (orvalinth::utf8_valid_up_to(name) != name.size()) return std::nullopt;
  // Absolute names must be caught before splitting: the empty segment ahead of the slash would be
  // dropped, and "/x" would pass as a file in the directory.
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
    return std::nullopt;
  }
  std::vector<std::string_view> kept;
  // The directory's segments go on the same stack as the name's, so ".." in the name can remove
  // them. The trailing '/' yields an empty segment, which is skipped.
  for (std::string_view part : split(dir)) {
    if (!part.empty()) kept.push_back(part);
  }
  std::string slashed(name);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  for (std::string_view part : split(slashed)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  return join(kept);
}

orvalinth::Result<Archive, zip::ZipError> Archive::open(std::span<const std::uint8_t> bytes) {
  auto zip = zip::Archive::open(bytes);
  if (!zip) return unexpected(zip.error());
  Archive archive;
  const auto& entries = zip->entries();
  archive.members_.reserve(entries.size());
  // Every entry gets a member, directories included, so an index into members_ is also the index
  // that zip::Archive::read expects.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const zip::Entry& e = entries[i];
    Member m;
    m.name = normalise_member(e.name);
    // Tested on the raw name, because normalising strips the trailing slash and "sub/" would look
    // like a file called "sub".
    m.is_dir = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
    m.encrypted = e.encrypted();
    if (!m.is_dir) archive.names_.emplace(m.name, i);  // the first of equal names stays
    archive.members_.push_back(std::move(m));
  }
  // The move comes after the loop because entries refers into the zip object until then.
  archive.zip_.emplace(std::move(*zip));
  return archive;
}

std::optional<std::size_t> Archive::find(const std::string& name) const {
  auto it = names_.find(name);
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

// Reading changes the zip archive's running total of inflated bytes, hence the lock and the
// mutable zip_ behind a const method.
orvalinth::Result<std::string, zip::ZipError> Archive::inflate(std::size_t index) const {
  std::lock_guard lock(*lock_);
  return zip_->read(index);
}

// A refused name, an absent entry and a failed inflation, such as that of an encrypted entry, all
// look to the reader like a missing file. Nothing is cached here, so asking twice inflates twice.
std::optional<std::string> ArchiveDir::read(std::string_view name) const {
  auto path = resolve(dir_, name);
  if (!path) return std::nullopt;
  auto index = archive_.find(*path);
  if (!index) return std::nullopt;
  auto bytes = archive_.inflate(*index);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

orvalinth::Result<Loaded, LoadError> load_bytes(const orvalinth::CadRegistry& registry,
                                                std::span<const std::uint8_t> bytes, std::string_view format,
                                                const orvalinth::Convention& convention,
                                                const orvalinth::ParseOptions& options,
                                                const orvalinth::Progress* progress, const Chooser* chooser) {
  while (!format.empty() && format.front() == '.') format.remove_prefix(1);
  const std::string key = orvalinth::to_lower_ascii(format);
  if (key == "zip") return load_archive(registry, bytes, convention, options, progress, chooser);
  auto document = registry.parse_bytes_in(bytes, key, convention, options, progress, orvalinth::neighbours::NoNeighbours{});
  if (!document) return unexpected(LoadError{LoadError::Cad{std::move(document).error()}});
  return Loaded{std::move(*document), key, std::nullopt};
}

orvalinth::Result<Loaded, LoadError> load_archive(const orvalinth::CadRegistry& registry,
                                                  std::span<const std::uint8_t> bytes,
                                                  const orvalinth::Convention& convention,
                                                  const orvalinth::ParseOptions& options,
                                                  const orvalinth::Progress* progress, const Chooser* chooser) {
  auto archive = Archive::open(bytes);
  if (!archive) return unexpected(LoadError{LoadError::NotZip{archive.error()}});

  // Extensions are lower-cased here so that the lookup by a member's extension does not depend on
  // how a reader registered it.
  std::unordered_set<std::string> readable;
  for (const orvalinth::Format& f : registry.formats()) {
    for (const std::string& e : f.extensions) readable.insert(orvalinth::to_lower_ascii(e));
  }

  std::vector<Candidate> candidates;
  std::set<std::string> taken;  // member names come from the archive: no hash to collide
  std::vector<std::string> unreadable;
  const auto& members = archive->members();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    if (m.is_dir || m.name.empty()) continue;
    std::string ext = orvalinth::extension_of(m.name);
    if (ext.empty()) continue;
    if (readable.count(ext)) {
      // Different raw names can normalise to the same path. Only the first is offered, the same
      // one that Archive::find returns.
      if (!taken.insert(m.name).second) continue;
      candidates.push_back(Candidate{m.name, ext, std::uint64_t(std::count(m.name.begin(), m.name.end(), '/')), i});
    } else if (std::find(unreadable.begin(), unreadable.end(), ext) == unreadable.end()) {
      unreadable.push_back(std::move(ext));
    }
  }
  if (candidates.empty()) {
    // Each extension was recorded once, in archive order; sorting makes the error independent of
    // that order.
    std::sort(unreadable.begin(), unreadable.end());
    return unexpected(LoadError{LoadError::NoReader{std::move(unreadable)}});
  }

  std::size_t chosen = 0;
  // Both a null pointer and an empty function mean that the caller has no preference.
  if (chooser && *chooser) {
    auto pick = (*chooser)(std::span<const Candidate>(candidates));
    if (!pick) return unexpected(LoadError{LoadError::Declined{}});
    // The range check is made on the 64-bit value, before the cast could narrow it.
    if (*pick >= candidates.size()) return unexpected(LoadError{LoadError::BadPick{*pick, candidates.size()}});
    chosen = static_cast<std::size_t>(*pick);
  } else {
    for (std::size_t i = 1; i < candidates.size(); ++i) {
      // The strict comparison keeps the earliest of equally shallow candidates: depths 2, 1, 1
      // choose index 1.
      if (candidates[i].depth < candidates[chosen].depth) chosen = i;
    }
  }
  const Candidate& c = candidates[chosen];
  // Encrypted members are still offered as candidates, so the check falls on the chosen one.
  // Without it, the refusal by the zip reader would be reported as Unreadable.
  if (members[c.entry].encrypted) return unexpected(LoadError{LoadError::Encrypted{c.path}});
  auto data = archive->inflate(c.entry);
  if (!data) return unexpected(LoadError{LoadError::Unreadable{c.path, data.error()}});

  const auto slash = c.path.rfind('/');
  // For "a/b/c.stp" the directory is "a/b/"; a member at the root gets an empty one. The object
  // keeps a reference to the archive, which therefore has to stay open throughout parsing.
  ArchiveDir siblings(slash == std::string::npos ? std::string() : c.path.substr(0, slash + 1), *archive);
  // The span borrows the inflated string, so data must stay alive and unchanged until parsing is
  // done.
  std::span<const std::uint8_t> member(reinterpret_cast<const std::uint8_t*>(data->data()), data->size());
  auto document = registry.parse_bytes_in(member, c.extension, convention, options, progress, siblings);
  if (!document) return unexpected(LoadError{LoadError::Cad{std::move(document).error()}});
  return Loaded{std::move(*document), c.extension, c.path};
}

}  // namespace orvalinth_utils::load
