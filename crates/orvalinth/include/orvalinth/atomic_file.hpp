#pragma once
// Replacing files without ever losing the old one. Every writer that saves to a path goes through
// here: the new content is written to a temporary file in the target's folder, flushed and synced
// to disk, and only then renamed over the target. A save that fails part way (disk full, quota,
// file-size limit, the writer's own refusal) removes the temporary file and leaves the target
// exactly as it was, or absent when it was absent.

#include <span>
#include <string>
#include <string_view>

#include "orvalinth/io.hpp"
#include "orvalinth/result.hpp"

namespace orvalinth {

// One file being replaced. Created, written, then committed; destroyed uncommitted, it removes its
// temporary file and the target is never touched. Not shared between threads.
//
// The temporary file is made beside the target (so the rename stays on one file system), named
// after it with a leading dot and a random suffix, with the permissions of the file it replaces
// (0666 less the process's mask for a new file). A path that is a symbolic link replaces the file
// the link points to and keeps the link. A target that exists but is not a regular file (a
// device, a pipe) cannot be replaced by a rename and has no content to lose: it is written in
// place, and a pipe without a reader fails at once instead of blocking. A directory is refused.
class AtomicFile {
 public:
  // Errors: the target is a directory or a file the process may not write; the folder cannot
  // take a new file (missing, no permission, read-only file system).
  static Result<AtomicFile, IoErrorInfo> create(const std::string& path);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Appends bytes, through a buffer of 8192 bytes. After a failure every later call fails too.
  Result<Unit, IoErrorInfo> write(std::string_view bytes);
  // Writes out the buffer, syncs the temporary file to disk and closes it; the target is still
  // untouched. Called by commit when not called before.
  Result<Unit, IoErrorInfo> finish();
  // finish, then renames the temporary file over the target. Only a successful commit changes
  // the target.
  Result<Unit, IoErrorInfo> commit();

  // The path as given to create.
  const std::string& path() const noexcept { return path_; }

 private:
  AtomicFile() = default;
  void discard() noexcept;
  Result<Unit, IoErrorInfo> write_out(std::string_view bytes);
  Result<Unit, IoErrorInfo> failed(IoErrorInfo error);

  std::string path_;       // as given
  std::string target_;     // the file renamed over: path_ with a final symbolic link resolved
  std::string temporary_;  // empty when writing in place
  int fd_ = -1;
  bool broken_ = false;
  bool finished_ = false;
  std::string buffer_;
};

// The content of one file of a group saved together.
struct FileContent {
  std::string path;
  std::string_view bytes;
};

// Replaces each file with its bytes as one save: every file is written and synced before the first
// rename, so a failure while writing any of them leaves all of them as they were. (A rename that
// fails after an earlier one succeeded, which takes a fault of the file system itself, can leave
// the earlier files replaced.) The error is that of the first file that failed.
Result<Unit, IoErrorInfo> write_files(std::span<const FileContent> files);

}  // namespace orvalinth
