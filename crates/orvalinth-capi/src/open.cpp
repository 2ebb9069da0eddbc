// Opening files, bytes and zip archive members into scenes.
#include <cstring>
#include <filesystem>
#include <span>

#include "boundary.hpp"
#include "document.hpp"
#include "options.hpp"
#include "orvalinth/io.hpp"
#include "orvalinth/neighbours.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_utils/load.hpp"
#include "scene.hpp"

namespace orvalinth_capi {
namespace {

using orvalinth::Bytes;


// The common path of every format but zip.
OrvalinthScene* open_bytes(Bytes bytes, const std::string& extension, const Decoded& decoded,
                           const orvalinth::neighbours::Neighbours& siblings) {
  // Tested first, so that an unknown extension is refused before a registry is built and the
  // caller's schema files are read.
  if (!document::is_known_format(extension)) {
    set_error("no reader for '" + extension + "'");
    return nullptr;
  }
  // The schemas refer into `decoded`, which therefore has to stay alive and unchanged during this
  // call.
  auto registry = document::registry(decoded.schemas());
  if (!registry) {
    set_error(std::move(registry.error()));
    return nullptr;
  }
  auto parsed = (*registry)->parse_bytes_in(bytes, extension, decoded.convention, decoded.parse_options(), nullptr,
                                            siblings);
  if (!parsed) {
    set_error(parsed.error().debug());
    return nullptr;
  }
  // No archive member is involved on this path; `open_archive` passes the loaded member in the
  // same place.
  return scene_of(std::move(*parsed), decoded.convention, std::nullopt);
}

// A member text for the chooser: the empty text when it holds a NUL byte.
const char* member_text(const std::string& text) { return text.find('\0') == std::string::npos ? text.c_str() : ""; }

// Goes past the extension test of `open_bytes`, since zip is not in the reader table: `load_bytes`
// gets the registry and finds the document inside the archive. The member it reports is kept with
// the scene.
OrvalinthScene* open_archive(Bytes bytes, const Decoded& decoded) {
  auto registry = document::registry(decoded.schemas());
  if (!registry) {
    set_error(std::move(registry.error()));
    return nullptr;
  }
  orvalinth_utils::load::Chooser chooser;
  if (decoded.member_chooser != nullptr) {
    // Translates between the loader's candidates and the host's C callback. The member texts point
    // into the candidates, so a host has to copy whatever it wants to keep after the callback
    // returns. The lambda holds `decoded` by reference and must not outlive this function.
    chooser = [&decoded](std::span<const orvalinth_utils::load::Candidate> candidates) -> std::optional<std::uint64_t> {
      std::vector<OrvalinthMember> members;
      members.reserve(candidates.size());
      for (const auto& candidate : candidates) {
        members.push_back({member_text(candidate.path), member_text(candidate.extension), candidate.depth});
      }
      // The host answers with a position in the array it was given: with three members, 0 to 2
      // pick one, and 3 gives nullopt.
      const std::size_t picked = decoded.member_chooser(members.data(), members.size(), decoded.member_chooser_context);
      // Any index at or beyond the count declines.
      if (picked < members.size()) return picked;
      return std::nullopt;
    };
  }
  // Without a host callback the loader gets a null pointer, not a pointer to an empty function.
  auto loaded = orvalinth_utils::load::load_bytes(**registry, bytes, "zip", decoded.convention, decoded.parse_options(),
                                                  nullptr, decoded.member_chooser ? &chooser : nullptr);
  if (!loaded) {
    set_error(loaded.error().message());
    return nullptr;
  }
  return scene_of(std::move(loaded->document), decoded.convention, std::move(loaded->member));
}

// Checks the path, then the options, then the file; the first failure sets the message and returns
// null, so bad options are reported even when the file is missing too.
OrvalinthScene* open_path(const char* path_text, const OrvalinthOpenOptions* options) {
  if (path_text == nullptr || !is_utf8(path_text)) {
    set_error("no path given");
    return nullptr;
  }
  const std::string path(path_text);
  auto decoded = decode_options(options);
  if (!decoded) {
    set_error(std::move(decoded.error()));
    return nullptr;
  }
  const std::string extension = orvalinth::extension_of(path);
  // The bytes handed on are a view of this mapping, so `file` has to stay in scope until the parse
  // has returned.
  auto file = orvalinth::MappedFile::open(path);
  if (!file) {
    set_error(std::move(file.error()));
    return nullptr;
  }
  if (extension == "zip") return open_archive(file->bytes(), *decoded);
  // Gives the reader access to the files beside the opened one. For a bare name such as
  // `part.step` the parent path is the empty string.
  const orvalinth::neighbours::Directory siblings(std::filesystem::path(path).parent_path().string());
  return open_bytes(file->bytes(), extension, *decoded, siblings);
}

// Does the work of `open_path` for bytes the caller already holds, with `format` in place of the
// file extension.
OrvalinthScene* open_memory(const void* bytes, std::size_t length, const char* format,
                            const OrvalinthOpenOptions* options) {
  if (bytes == nullptr) {
    set_error("no bytes given");
    return nullptr;
  }
  auto decoded = decode_options(options);
  if (!decoded) {
    set_error(std::move(decoded.error()));
    return nullptr;
  }
  if (format == nullptr || !is_utf8(format) || orvalinth::trim(format).empty()) {
    std::string listed;
    for (const auto& extension : document::readable_extensions()) {
      if (!listed.empty()) listed += ", ";
      listed += "\"" + extension + "\"";
    }
    set_error("no format given: bytes in memory carry no file name, so the format has to be named -- " + listed);
    return nullptr;
  }
  // Leading dots are dropped and letters lowered because the later comparisons are exact: `.STEP`
  // becomes `step`. A format of dots alone ends up empty and is refused by `open_bytes`.
  std::string_view key = format;
  while (!key.empty() && key.front() == '.') key.remove_prefix(1);
  const std::string lowered = orvalinth::to_lower_ascii(key);
  // A view of the caller's buffer, not a copy, so the buffer must stay unchanged during the call.
  // A length of zero is not refused here.
  const Bytes span(static_cast<const std::uint8_t*>(bytes), length);
  if (lowered == "zip") return open_archive(span, *decoded);
  // Bytes in memory have no directory, so there are no neighbouring files to offer.
  const orvalinth::neighbours::NoNeighbours siblings;
  return open_bytes(span, lowered, *decoded, siblings);
}

}  // namespace
}  // namespace orvalinth_capi

using namespace orvalinth_capi;

extern "C" {

ORVALINTH_EXPORT OrvalinthScene* orvalinth_open(const char* path, const OrvalinthOpenOptions* options) {
  return guarded<OrvalinthScene*>(nullptr, [&] { return open_path(path, options); });
}

ORVALINTH_EXPORT OrvalinthScene* orvalinth_open_memory(const void* bytes, size_t length, const char* format,
                                                       const OrvalinthOpenOptions* options) {
  return guarded<OrvalinthScene*>(nullptr, [&] { return open_memory(bytes, length, format, options); });
}

}  // extern "C"
