#include "orvalinth/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace orvalinth {

namespace {

constexpr std::size_t buffer_capacity = 8192;

// The file a path names, with a symbolic link at its end resolved, so that saving through a link
// replaces the linked file and keeps the link. A link that leads nowhere is replaced itself.
std::string resolved_target(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A name for the temporary file: the target's name behind a dot, cut so that the whole name stays
// within the 255 bytes a file name may have, and a random suffix.
std::string temporary_name(const std::string& target, std::uint64_t salt) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.size() > 200) name.resize(200);
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x = salt ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
                    counter.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed) ^
                    static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 8; ++i, x /= 36) suffix += digits[x % 36];
  return folder + "." + name + "." + suffix + ".tmp";
}

Result<Unit, IoErrorInfo> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(IoErrorInfo::from_errno(errno));
    }
    if (n == 0) return unexpected(IoErrorInfo::custom(IoKind::write_zero, "failed to write whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  return Unit{};
}

// Makes a rename durable; a folder that cannot be synced (some file systems refuse) is no failure
// of the save, whose content is already on disk.
void sync_folder(const std::string& file) {
  const int fd = ::open(folder_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<AtomicFile, IoErrorInfo> AtomicFile::create(const std::string& path) {
  if (path.empty()) return unexpected(IoErrorInfo::from_errno(ENOENT));
  AtomicFile file;
  file.path_ = path;
  file.target_ = resolved_target(path);
  file.buffer_.reserve(buffer_capacity);
  struct stat st {};
  const bool exists = ::stat(file.target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return unexpected(IoErrorInfo::from_errno(EISDIR));
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe: written in place. Opened without blocking, so that a pipe nobody reads
    // fails (ENXIO) instead of waiting forever; the writes themselves block as usual.
    const int fd = ::open(file.target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return unexpected(IoErrorInfo::from_errno(errno));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file.fd_ = fd;
    return file;
  }
  // Replacing needs only the folder's permission; a file the process may not write is refused as
  // writing it in place would be, so that a read-only file is never replaced behind its owner.
  if (exists && ::access(file.target_.c_str(), W_OK) != 0) return unexpected(IoErrorInfo::from_errno(errno));
  for (int attempt = 0;; ++attempt) {
    std::string name = temporary_name(file.target_, static_cast<std::uint64_t>(attempt));
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file.fd_ = fd;
      file.temporary_ = std::move(name);
      break;
    }
    if (errno != EEXIST || attempt == 99) return unexpected(IoErrorInfo::from_errno(errno));
  }
  if (exists) {
    // The replacement keeps the permissions and, where the process may set it, the owner of the
    // file it replaces.
    (void)::fchmod(file.fd_, st.st_mode & 07777);
    struct stat mine {};
    if (::fstat(file.fd_, &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid)) {
      (void)::fchown(file.fd_, st.st_uid, st.st_gid);
    }
  }
  return file;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, std::string())),
      fd_(std::exchange(other.fd_, -1)),
      broken_(other.broken_),
      finished_(other.finished_),
      buffer_(std::move(other.buffer_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, std::string());
    fd_ = std::exchange(other.fd_, -1);
    broken_ = other.broken_;
    finished_ = other.finished_;
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

Result<Unit, IoErrorInfo> AtomicFile::failed(IoErrorInfo error) {
  broken_ = true;
  discard();
  return unexpected(std::move(error));
}

Result<Unit, IoErrorInfo> AtomicFile::write_out(std::string_view bytes) {
  if (auto written = write_all(fd_, bytes); !written) return failed(std::move(written.error()));
  return Unit{};
}

Result<Unit, IoErrorInfo> AtomicFile::write(std::string_view bytes) {
  if (broken_ || finished_) {
    return unexpected(IoErrorInfo::custom(IoKind::other, "the file was already finished or has failed"));
  }
  if (buffer_.size() + bytes.size() > buffer_capacity) {
    std::string pending;
    pending.swap(buffer_);
    buffer_.reserve(buffer_capacity);
    if (auto flushed = write_out(pending); !flushed) return flushed;
  }
  if (bytes.size() >= buffer_capacity) return write_out(bytes);
  buffer_.append(bytes);
  return Unit{};
}

Result<Unit, IoErrorInfo> AtomicFile::finish() {
  if (broken_) return unexpected(IoErrorInfo::custom(IoKind::other, "the file has failed"));
  if (finished_) return Unit{};
  if (auto flushed = write_out(buffer_); !flushed) return flushed;
  buffer_.clear();
  if (temporary_.empty()) {
    // In place (a device or a pipe): nothing to sync and nothing to rename.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return failed(IoErrorInfo::from_errno(errno));
    finished_ = true;
    return Unit{};
  }
  // The content must be on disk before the rename makes it the target: a crash between the two
  // would otherwise leave an empty file under the target's name.
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) return failed(IoErrorInfo::from_errno(errno));
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return failed(IoErrorInfo::from_errno(errno));
  finished_ = true;
  return Unit{};
}

Result<Unit, IoErrorInfo> AtomicFile::commit() {
  if (auto done = finish(); !done) return done;
  if (temporary_.empty()) return Unit{};
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return failed(IoErrorInfo::from_errno(errno));
  temporary_.clear();
  sync_folder(target_);
  return Unit{};
}

Result<Unit, IoErrorInfo> write_files(std::span<const FileContent> files) {
  std::vector<AtomicFile> staged;
  staged.reserve(files.size());
  for (const auto& content : files) {
    auto file = AtomicFile::create(content.path);
    if (!file) return unexpected(std::move(file.error()));
    if (auto written = file->write(content.bytes); !written) return written;
    if (auto finished = file->finish(); !finished) return finished;
    staged.push_back(std::move(*file));
  }
  for (auto& file : staged) {
    if (auto committed = file.commit(); !committed) return committed;
  }
  return Unit{};
}

Result<Unit, IoErrorInfo> write_file(const std::string& path, std::string_view bytes) {
  const FileContent one{path, bytes};
  return write_files(std::span(&one, 1));
}

}  // namespace orvalinth
