#pragma once
// Files lying beside the one being read (an include, a referenced sub-file), served to readers.

#include <optional>
#include <string>
#include <string_view>

namespace orvalinth::neighbours {

// A source of sibling files. Called by one reader on the thread that reads.
class Neighbours {
 public:
  virtual ~Neighbours() = default;
  // The bytes of the sibling called `name`, or absent when there is none or it cannot be read.
  virtual std::optional<std::string> read(std::string_view name) const = 0;
};

// Siblings from a directory on disk: the directory joined with the name by the platform's path
// rules (so an absolute name is read as it is). Any failure gives absent.
class Directory final : public Neighbours {
 public:
  explicit Directory(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> read(std::string_view name) const override;
  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
};

// No siblings at all.
class NoNeighbours final : public Neighbours {
 public:
  std::optional<std::string> read(std::string_view) const override { return std::nullopt; }
};

}  // namespace orvalinth::neighbours
