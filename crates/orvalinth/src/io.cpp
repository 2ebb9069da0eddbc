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
  static_assert(sizeof names / sizeof names[0] == static_cast<std::size_t>(IoKind::Uncategorized) + 1);
  return names[static_cast<int>(kind)];
}

namespace {
// The kind the diagnostic form names for an operating-system error code. Codes without a kind
// of their own (EIO, EOPNOTSUPP, ...) are Uncategorized; Other is kept for our own errors.
IoKind kind_of_errno(int code) {
  if (code == EAGAIN || code == EWOULDBLOCK) return IoKind::WouldBlock;
  switch (code) {
    case ENOENT: return IoKind::NotFound;
    case EACCES: case EPERM: return IoKind::PermissionDenied;
    case EEXIST: return IoKind::AlreadyExists;
    case EINVAL: return IoKind::InvalidInput;
    case EINTR: return IoKind::Interrupted;
    case ENOMEM: return IoKind::OutOfMemory;
    case EISDIR: return IoKind::IsADirectory;
    case ENOSYS: return IoKind::Unsupported;
    case ENOTDIR: return IoKind::NotADirectory;
    case ENOTEMPTY: return IoKind::DirectoryNotEmpty;
    case EROFS: return IoKind::ReadOnlyFilesystem;
    case ELOOP: return IoKind::FilesystemLoop;
    case ESTALE: return IoKind::StaleNetworkFileHandle;
    case ENOSPC: return IoKind::StorageFull;
    case ESPIPE: return IoKind::NotSeekable;
    case EDQUOT: return IoKind::FilesystemQuotaExceeded;
    case EFBIG: return IoKind::FileTooLarge;
    case EBUSY: return IoKind::ResourceBusy;
    case ETXTBSY: return IoKind::ExecutableFileBusy;
    case EDEADLK: return IoKind::Deadlock;
    case EXDEV: return IoKind::CrossesDevices;
    case EMLINK: return IoKind::TooManyLinks;
    case ENAMETOOLONG: return IoKind::InvalidFilename;
    case E2BIG: return IoKind::ArgumentListTooLong;
    case EPIPE: return IoKind::BrokenPipe;
    case ETIMEDOUT: return IoKind::TimedOut;
    case EINPROGRESS: return IoKind::InProgress;
    case ECONNREFUSED: return IoKind::ConnectionRefused;
    case ECONNRESET: return IoKind::ConnectionReset;
    case ECONNABORTED: return IoKind::ConnectionAborted;
    case EHOSTUNREACH: return IoKind::HostUnreachable;
    case ENETUNREACH: return IoKind::NetworkUnreachable;
    case ENETDOWN: return IoKind::NetworkDown;
    case ENOTCONN: return IoKind::NotConnected;
    case EADDRINUSE: return IoKind::AddrInUse;
    case EADDRNOTAVAIL: return IoKind::AddrNotAvailable;
    default: return IoKind::Uncategorized;
  }
}
}  // namespace

IoErrorInfo IoErrorInfo::from_errno(int code) {
  IoErrorInfo info;
  info.kind = kind_of_errno(code);
  info.os_code = code;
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
  if (!mapped_) data_ = reinterpret_cast<const std::uint8_t*>(owned_.data());
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    this->~MappedFile();
    new (this) MappedFile(std::move(other));
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (mapped_ && data_ != nullptr) munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

Result<MappedFile, IoErrorInfo> MappedFile::open_io(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(IoErrorInfo::from_errno(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int code = errno;
    ::close(fd);
    return unexpected(IoErrorInfo::from_errno(code));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return unexpected(IoErrorInfo::from_errno(EISDIR));
  }
  MappedFile file;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      ::close(fd);
      file.data_ = static_cast<const std::uint8_t*>(p);
      file.size_ = static_cast<std::size_t>(st.st_size);
      file.mapped_ = true;
      return file;
    }
  }
  // Read instead: empty files, pipes, and anything mmap refuses.
  std::string bytes;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return unexpected(IoErrorInfo::from_errno(code));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  file.owned_ = std::move(bytes);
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
  return std::string(file->text());
}

Result<Unit, IoErrorInfo> write_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return unexpected(IoErrorInfo::from_errno(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return unexpected(IoErrorInfo::from_errno(code));
    }
    if (n == 0) {
      ::close(fd);
      return unexpected(IoErrorInfo::custom(IoKind::WriteZero, "failed to write whole buffer"));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return unexpected(IoErrorInfo::from_errno(errno));
  return Unit{};
}

}  // namespace orvalinth
