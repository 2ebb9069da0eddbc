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
  NotFound, PermissionDenied, AlreadyExists, InvalidInput, InvalidData, UnexpectedEof, WriteZero, Interrupted,
  Unsupported, OutOfMemory, IsADirectory, Other,
  NotADirectory, DirectoryNotEmpty, ReadOnlyFilesystem, FilesystemLoop, StaleNetworkFileHandle, StorageFull,
  NotSeekable, FilesystemQuotaExceeded, FileTooLarge, ResourceBusy, ExecutableFileBusy, Deadlock, CrossesDevices,
  TooManyLinks, InvalidFilename, ArgumentListTooLong, WouldBlock, BrokenPipe, TimedOut, InProgress,
  ConnectionRefused, ConnectionReset, ConnectionAborted, HostUnreachable, NetworkUnreachable, NetworkDown,
  NotConnected, AddrInUse, AddrNotAvailable, Uncategorized
};

const char* io_kind_name(IoKind kind) noexcept;

// An I/O failure: an operating-system error code, or one of our own with a message.
struct IoErrorInfo {
  IoKind kind = IoKind::Other;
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
class MappedFile {
 public:
  // Error text: "<path as given>: <io display>".
  static Result<MappedFile, std::string> open(const std::string& path);
  static Result<MappedFile, IoErrorInfo> open_io(const std::string& path);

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
// Writes bytes to a file, replacing it.
Result<Unit, IoErrorInfo> write_file(const std::string& path, std::string_view bytes);

}  // namespace orvalinth
