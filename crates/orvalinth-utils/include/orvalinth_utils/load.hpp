#pragma once
// Loading a document from bytes in memory, zip archives included: the archive's members that a
// registered reader can open are offered to the caller's chooser (or the shallowest is taken),
// the chosen member is inflated and parsed, and the archive's other members are served to the
// reader as sibling files.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvalinth/registry.hpp"
#include "orvalinth_utils/zip.hpp"

namespace orvalinth_utils::load {

struct Loaded {
  orvalinth::CadDocument document;
  std::string format;                 // the lower-case key that chose the reader
  std::optional<std::string> member;  // the normalised path of the member read from an archive
};

// An archive member that a registered reader can open.
struct Candidate {
  std::string path;          // normalised, never empty
  std::string extension;     // lower-case, readable
  std::uint64_t depth = 0;   // the number of '/' in path
  std::size_t entry = 0;     // its index in the archive
};

struct Member {
  std::string name;  // normalised
  bool is_dir = false;
  bool encrypted = false;
};

// Picks one of the candidates by index, or declines all with an absent answer.
using Chooser = std::function<std::optional<std::uint64_t>(std::span<const Candidate>)>;

struct LoadError {
  struct NotZip { zip::ZipError error; };
  struct NoReader { std::vector<std::string> extensions; };
  struct Declined {};
  struct BadPick { std::uint64_t index = 0, count = 0; };
  struct Encrypted { std::string path; };
  struct Unreadable { std::string path; zip::ZipError error; };
  struct Cad { orvalinth::CadError error; };
  std::variant<NotZip, NoReader, Declined, BadPick, Encrypted, Unreadable, Cad> kind;

  std::string message() const;
};

// The open archive while a load runs: its entries and their normalised names.
class Archive {
 public:
  static orvalinth::Result<Archive, zip::ZipError> open(std::span<const std::uint8_t> bytes);

  const std::vector<Member>& members() const noexcept { return members_; }
  // The index of a non-directory entry by its normalised name (first of equals), or none.
  std::optional<std::size_t> find(const std::string& name) const;
  // The whole content of an entry; serialised, so it may be called from any thread.
  orvalinth::Result<std::string, zip::ZipError> inflate(std::size_t index) const;

 private:
  std::vector<Member> members_;
  std::map<std::string, std::size_t, std::less<>> names_;
  std::unique_ptr<std::mutex> lock_ = std::make_unique<std::mutex>();
  mutable std::optional<zip::Archive> zip_;
};

// Sibling files of the chosen member, served from the archive.
class ArchiveDir final : public orvalinth::neighbours::Neighbours {
 public:
  ArchiveDir(std::string dir, const Archive& archive) : dir_(std::move(dir)), archive_(archive) {}
  std::optional<std::string> read(std::string_view name) const override;

 private:
  std::string dir_;  // the member's directory, with its trailing '/', or empty
  const Archive& archive_;
};

// Dispatches on the format: "zip" (after dropping leading dots, ASCII-case-insensitive) opens
// an archive; any other key goes straight to the registry without sibling files.
orvalinth::Result<Loaded, LoadError> load_bytes(const orvalinth::CadRegistry& registry,
                                                std::span<const std::uint8_t> bytes, std::string_view format,
                                                const orvalinth::Convention& convention,
                                                const orvalinth::ParseOptions& options,
                                                const orvalinth::Progress* progress, const Chooser* chooser);

orvalinth::Result<Loaded, LoadError> load_archive(const orvalinth::CadRegistry& registry,
                                                  std::span<const std::uint8_t> bytes,
                                                  const orvalinth::Convention& convention,
                                                  const orvalinth::ParseOptions& options,
                                                  const orvalinth::Progress* progress, const Chooser* chooser);

// An entry name in normal form: '\' as '/', empty and "." segments dropped, ".." dropping the
// segment before it (and nothing at the root).
std::string normalise_member(std::string_view name);

// The normal form of a sibling name asked for from `dir`, or none when it must not be served:
// invalid UTF-8, absolute names ("/x", "\x", "C:x") and names that climb above the root.
std::optional<std::string> resolve(std::string_view dir, std::string_view name);

}  // namespace orvalinth_utils::load
