#pragma once
// The seams between the document model and the file formats: readers by format key, mesh
// writers by name. Registries are built per open and per save and used by one thread; nothing
// registers itself.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/convention.hpp"
#include "orvalinth/document.hpp"
#include "orvalinth/error.hpp"
#include "orvalinth/neighbours.hpp"
#include "orvalinth/realize.hpp"
#include "orvalinth/result.hpp"

namespace orvalinth {

// The caller's requests, handed to the readers that take them.
struct ParseOptions {
  std::optional<double> source_meters_per_unit;  // the file's unit in metres, when the caller says
  bool colors = false;                           // colours wanted (the STEP reader)
  bool uvs = false;                              // surface coordinates wanted on meshes
};

// Bytes of a whole file, borrowed for one call.
using Bytes = std::span<const std::uint8_t>;

// A file format reader. Each operation has a default that forwards to the one above it, so a
// reader overrides the richest form it supports. The returned document must be safe to share
// between threads; the reader itself is used by one thread at a time.
class CadReader {
 public:
  virtual ~CadReader() = default;
  virtual Result<CadDocument, CadError> parse_document(Bytes bytes) const = 0;
  virtual Result<CadDocument, CadError> parse_document_with(Bytes bytes, const Progress* progress) const;
  virtual Result<CadDocument, CadError> parse_document_options(Bytes bytes, const ParseOptions& options,
                                                               const Progress* progress) const;
  virtual Result<CadDocument, CadError> parse_document_in(Bytes bytes, const ParseOptions& options,
                                                          const Progress* progress,
                                                          const neighbours::Neighbours& neighbours) const;
  // The format's name for people ("STEP", "IFC"); empty when the reader has none.
  virtual std::string label() const;
};

// One readable format as listed.
struct Format {
  std::string name;                     // the reader's label, or its keys joined with ", "
  std::vector<std::string> extensions;  // ascending
};

class CadRegistry {
 public:
  CadRegistry() = default;

  // Enters the reader under every extension exactly as given (no case folding); an extension
  // already present is taken from its previous reader.
  void register_reader(const std::vector<std::string>& extensions, std::unique_ptr<CadReader> reader);

  // Validates the convention (before anything else, so a bad one fails even for an unknown
  // key), looks the key up byte for byte, runs the reader and applies the convention.
  Result<CadDocument, CadError> parse_bytes_in(Bytes bytes, std::string_view key, const Convention& convention,
                                               const ParseOptions& options, const Progress* progress,
                                               const neighbours::Neighbours& neighbours) const;

  // One entry per reader object, keys ascending, sorted stably by name.
  std::vector<Format> formats() const;

  // The reader under a key, or nullptr.
  const CadReader* reader(std::string_view key) const;

 private:
  std::map<std::string, std::shared_ptr<CadReader>, std::less<>> readers_;
};

// Where a writer puts its bytes.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all of `bytes` or says why not.
  virtual Result<Unit, IoErrorInfo> write(std::string_view bytes) = 0;
};

// A sink that collects the bytes in memory.
class StringSink final : public ByteSink {
 public:
  Result<Unit, IoErrorInfo> write(std::string_view bytes) override {
    bytes_.append(bytes);
    return Unit{};
  }
  const std::string& bytes() const noexcept { return bytes_; }

 private:
  std::string bytes_;
};

// A mesh file writer. Reports I/O failures as WriteError with an empty path.
class MeshWriter {
 public:
  virtual ~MeshWriter() = default;
  virtual Result<Unit, CadError> write_mesh(const Mesh& mesh, ByteSink& out) const = 0;
  // The file extension the writer produces.
  virtual std::string extension() const = 0;
  // The output is binary rather than text.
  virtual bool is_binary() const = 0;
};

class MeshWriterRegistry {
 public:
  MeshWriterRegistry() = default;

  // As CadRegistry::register_reader, with writers.
  void register_writer(const std::vector<std::string>& names, std::unique_ptr<MeshWriter> writer);

  // Writes the mesh to `path` with the writer called `name` (UnknownFormat, touching no file,
  // when there is none), through an 8192-byte buffer into a file that replaces `path` only when
  // the writer and every write succeeded (AtomicFile): on any failure a file already at `path`
  // stays as it was and nothing new is left behind. A writer's WriteError without a path gets
  // this path.
  Result<Unit, CadError> save(const Mesh& mesh, const std::string& path, std::string_view name) const;

  const MeshWriter* writer(std::string_view name) const;

 private:
  std::map<std::string, std::shared_ptr<MeshWriter>, std::less<>> writers_;
};

}  // namespace orvalinth
