#pragma once
// Input files and I/O error descriptions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvalinth/result.hpp"

namespace orvalinth {

// The kinds of I/O failure, named as the diagnostic forms print them. `Other` is for our own
// errors; an operating-system code without a kind of its own is `Uncategorized`.
enum class IoKind {
  not_found, permission_denied, already_exists, invalid_input, invalid_data, unexpected_eof, write_zero, interrupted,
  unsupported, out_of_memory, is_a_directory, other,
  not_a_directory, directory_not_empty, read_only_filesystem, filesystem_loop, stale_network_file_handle, storage_full,
  not_seekable, filesystem_quota_exceeded, file_too_large, resource_busy, executable_file_busy, deadlock, crosses_devices,
  too_many_links, invalid_filename, argument_list_too_long, would_block, broken_pipe, timed_out, in_progress,
  connection_refused, connection_reset, connection_aborted, host_unreachable, network_unreachable, network_down,
  not_connected, addr_in_use, addr_not_available, uncategorized
};

const char* io_kind_name(IoKind kind) noexcept;

// An I/O failure: an operating-system error code, or one of our own with a message.
struct IoErrorInfo {
  IoKind kind = IoKind::other;
  std::optional<int> os_code;
  std::string message;  // our own errors' text; for OS errors the strerror text

  static IoErrorInfo from_errno(int code);
  static IoErrorInfo custom(IoKind kind, std::string message);

  // strerror(code) + " (os error N)", or the message of our own errors.
  std::string display() const;
  // Os { code: 2, kind: NotFound, message: "..." } or Custom { kind: InvalidData, error: "..." }.
  std::string debug() const;
};

// A read-only view of a whole file: memory-mapped where possible, read into memory otherwise
// (empty files included). The descriptor is closed as soon as the bytes are in hand.
// Only regular files are read ("not a regular file" otherwise): a device such as /dev/zero or a
// FIFO has no size to check and could feed bytes forever or block. Every reader of input files
// and sibling files goes through here.
// The largest input read: a regular file above it is refused before it is mapped. File positions
// inside the readers are 32-bit, so nothing larger could be read anyway.
inline constexpr std::uint64_t max_input_size = std::uint64_t{4} << 30;

class MappedFile {
 public:
  // Error text: "<path as given>: <io display>".
  static Result<MappedFile, std::string> open(const std::string& path);
  static Result<MappedFile, IoErrorInfo> open_io(const std::string& path);
  // As open_io, with another bound than max_input_size on what is mapped or read.
  static Result<MappedFile, IoErrorInfo> open_io(const std::string& path, std::uint64_t limit);

  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
  std::string_view text() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  std::string owned_;
};

// Reads a whole file into memory.
Result<std::string, IoErrorInfo> read_file(const std::string& path);
// Writes bytes to a file, replacing it only once all of them are on disk: a failed write leaves an
// existing file as it was (AtomicFile, atomic_file.hpp).
Result<Unit, IoErrorInfo> write_file(const std::string& path, std::string_view bytes);

}  // namespace orvalinth
