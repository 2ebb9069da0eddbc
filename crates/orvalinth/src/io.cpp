/*
 * Loads regular files into read-only memory and reports failures as IoErrorInfo values with a
 * kind, a message and, for system errors, the errno code. open_io does the work: it opens the
 * file, checks type and size, then maps it, or reads it into a string when it is empty or mmap
 * refuses. open and read_file both go through it with the default limit. A MappedFile holds either
 * a mapping it must unmap or a string that data_ points into, and mapped_ tells which.
 */
#include "orvalinth/io.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include "orvalinth/text.hpp"

namespace orvalinth {

// The kind's numeric value indexes the table, so the names must stand in the enum's order; a new
// kind needs its name at the same position.
const char* io_kind_name(IoKind kind) noexcept {
  static constexpr const char* names[] = {
      "NotFound", "PermissionDenied", "AlreadyExists", "InvalidInput", "InvalidData", "UnexpectedEof", "WriteZero",
      "Interrupted", "Unsupported", "OutOfMemory", "IsADirectory", "Other",
      "NotADirectory", "DirectoryNotEmpty", "ReadOnlyFilesystem", "FilesystemLoop", "StaleNetworkFileHandle",
      "StorageFull", "NotSeekable", "FilesystemQuotaExceeded", "FileTooLarge", "ResourceBusy", "ExecutableFileBusy",
      "Deadlock", "CrossesDevices", "TooManyLinks", "InvalidFilename", "ArgumentListTooLong", "WouldBlock",
      "BrokenPipe", "TimedOut", "InProgress", "ConnectionRefused", "ConnectionReset", "ConnectionAborted",
      "HostUnreachable", "NetworkUnreachable", "NetworkDown", "NotConnected", "AddrInUse", "AddrNotAvailable",
      "Uncategorized"};
  // Catches a missing or extra name as long as uncategorized stays the last kind; two swapped
  // names would still compile.
  static_assert(sizeof names / sizeof names[0] == static_cast<std::size_t>(IoKind::uncategorized) + 1);
  return names[static_cast<int>(kind)];
}

namespace {
// The kind the diagnostic form names for an operating-system error code. Codes without a kind
// of their own (EIO, EOPNOTSUPP, ...) are Uncategorized; Other is kept for our own errors.
IoKind kind_of_errno(int code) {
  // Tested outside the switch because the two codes are equal on some platforms, Linux among them,
  // and duplicate case labels don't compile.
  if (code == EAGAIN || code == EWOULDBLOCK) return IoKind::would_block;
  switch (code) {
    case ENOENT: return IoKind::not_found;
    case EACCES: case EPERM: return IoKind::permission_denied;
    case EEXIST: return IoKind::already_exists;
    case EINVAL: return IoKind::invalid_input;
    case EINTR: return IoKind::interrupted;
    case ENOMEM: return IoKind::out_of_memory;
    case EISDIR: return IoKind::is_a_directory;
    case ENOSYS: return IoKind::unsupported;
    case ENOTDIR: return IoKind::not_a_directory;
    case ENOTEMPTY: return IoKind::directory_not_empty;
    case EROFS: return IoKind::read_only_filesystem;
    case ELOOP: return IoKind::filesystem_loop;
    case ESTALE: return IoKind::stale_network_file_handle;
    case ENOSPC: return IoKind::storage_full;
    case ESPIPE: return IoKind::not_seekable;
    case EDQUOT: return IoKind::filesystem_quota_exceeded;
    case EFBIG: return IoKind::file_too_large;
    case EBUSY: return IoKind::resource_busy;
    case ETXTBSY: return IoKind::executable_file_busy;
    case EDEADLK: return IoKind::deadlock;
    case EXDEV: return IoKind::crosses_devices;
    case EMLINK: return IoKind::too_many_links;
    case ENAMETOOLONG: return IoKind::invalid_filename;
    case E2BIG: return IoKind::argument_list_too_long;
    case EPIPE: return IoKind::broken_pipe;
    case ETIMEDOUT: return IoKind::timed_out;
    case EINPROGRESS: return IoKind::in_progress;
    case ECONNREFUSED: return IoKind::connection_refused;
    case ECONNRESET: return IoKind::connection_reset;
    case ECONNABORTED: return IoKind::connection_aborted;
    case EHOSTUNREACH: return IoKind::host_unreachable;
    case ENETUNREACH: return IoKind::network_unreachable;
    case ENETDOWN: return IoKind::network_down;
    case ENOTCONN: return IoKind::not_connected;
    case EADDRINUSE: return IoKind::addr_in_use;
    case EADDRNOTAVAIL: return IoKind::addr_not_available;
    default: return IoKind::uncategorized;
  }
}
}  // namespace

IoErrorInfo IoErrorInfo::from_errno(int code) {
  IoErrorInfo info;
  info.kind = kind_of_errno(code);
  info.os_code = code;
  // Copied into the string at once, as a later strerror call may overwrite the buffer it returned.
  info.message = std::strerror(code);
  return info;
}

IoErrorInfo IoErrorInfo::custom(IoKind kind, std::string message) {
  IoErrorInfo info;
  info.kind = kind;
  info.message = std::move(message);
  return info;
}

std::string IoErrorInfo::display() const {
  if (os_code) return message + " (os error " + std::to_string(*os_code) + ")";
  return message;
}

std::string IoErrorInfo::debug() const {
  if (os_code) {
    return "Os { code: " + std::to_string(*os_code) + ", kind: " + io_kind_name(kind) +
           ", message: " + quoted(message) + " }";
  }
  return std::string("Custom { kind: ") + io_kind_name(kind) + ", error: " + quoted(message) + " }";
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      owned_(std::move(other.owned_)) {
  // A short string may keep its characters inside the object itself, so the pointer taken from
  // other could point into other; it is taken anew from the moved string. A mapping's address
  // doesn't change.
  if (!mapped_) data_ = reinterpret_cast<const std::uint8_t*>(owned_.data());
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // The destructor releases the old mapping before the move constructor rebuilds the object in
    // place. Without the self-check the object would be destroyed and then moved from itself. As
    // that constructor is noexcept, no exception can leave the object destroyed.
    this->~MappedFile();
    new (this) MappedFile(std::move(other));
  }
  return *this;
}

MappedFile::~MappedFile() {
  // Only a mapping needs releasing here; owned_ frees its own bytes. A moved-from object has
  // mapped_ false, so the same range isn't unmapped twice.
  if (mapped_ && data_ != nullptr) munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

Result<MappedFile, IoErrorInfo> MappedFile::open_io(const std::string& path) {
  return open_io(path, max_input_size);
}

Result<MappedFile, IoErrorInfo> MappedFile::open_io(const std::string& path, std::uint64_t limit) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever. It is refused
  // below as not a regular file, and changes nothing for regular files.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return unexpected(IoErrorInfo::from_errno(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved before close, which may set errno itself.
    int code = errno;
    ::close(fd);
    return unexpected(IoErrorInfo::from_errno(code));
  }
  // Opening a directory read-only succeeds, so it is turned away here, with the same kind a system
  // EISDIR gives.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return unexpected(IoErrorInfo::from_errno(EISDIR));
  }
  // Only regular files have a size known before reading: a device (/dev/zero, /dev/urandom), a
  // FIFO or a socket could feed bytes without end or never answer.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return unexpected(IoErrorInfo::custom(IoKind::invalid_input, "not a regular file"));
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // The limit itself is allowed: with a limit of 100, a file of 100 bytes passes and one of 101
  // fails.
  if (size > limit) {
    ::close(fd);
    return unexpected(IoErrorInfo::custom(
        IoKind::file_too_large, "the file is larger than " + std::to_string(limit) + " bytes, the largest input read"));
  }
  MappedFile file;
  // mmap rejects a length of zero, so an empty file goes straight to the read path.
  if (size > 0) {
    void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      ::close(fd);
      // The mapping outlives the descriptor, which is why that is already closed.
      file.data_ = static_cast<const std::uint8_t*>(p);
      file.size_ = static_cast<std::size_t>(size);
      file.mapped_ = true;
      return file;
    }
  }
  // Read instead (empty files, and anything mmap refuses): exactly the size fstat gave, so a
  // file that grows meanwhile cannot push the read past the bound; one that shrinks ends early.
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return unexpected(IoErrorInfo::from_errno(code));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Drops the zero filler past the last byte read, so size_ counts only bytes from the file.
  bytes.resize(done);
  file.owned_ = std::move(bytes);
  // Taken after the move, since moving a short string can change where its bytes lie.
  file.data_ = reinterpret_cast<const std::uint8_t*>(file.owned_.data());
  file.size_ = file.owned_.size();
  return file;
}

Result<MappedFile, std::string> MappedFile::open(const std::string& path) {
  auto file = open_io(path);
  if (!file) return unexpected(path + ": " + file.error().display());
  return std::move(*file);
}

Result<std::string, IoErrorInfo> read_file(const std::string& path) {
  auto file = MappedFile::open_io(path);
  if (!file) return unexpected(file.error());
  // The bytes are copied out because the mapping ends with file on return.
  return std::string(file->text());
}

}  // namespace orvalinth
