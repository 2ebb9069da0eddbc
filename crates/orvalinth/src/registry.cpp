/*
 * Keeps readers and mesh writers under string keys and runs a parse or a save through the one
 * found. A parse validates the convention, looks up the reader, calls its entry point with the
 * most arguments and applies the convention to the resulting document. A save looks up the writer,
 * lets it write into an AtomicFile through a small sink, and commits only once the writer has
 * succeeded. Several keys can share one object, and lookups return plain pointers that the
 * registry still owns.
 */
#include "orvalinth/registry.hpp"

#include <algorithm>

#include "orvalinth/atomic_file.hpp"
#include "orvalinth/converted.hpp"

namespace orvalinth {

Result<CadDocument, CadError> CadReader::parse_document_with(Bytes bytes, const Progress*) const {
  return parse_document(bytes);
}

// Default for readers without options or progress: both arguments are dropped and the plain parse
// runs.
Result<CadDocument, CadError> CadReader::parse_document_options(Bytes bytes, const ParseOptions&,
                                                                const Progress*) const {
  return parse_document(bytes);
}

// parse_bytes_in enters here. Each default drops what it cannot use and passes the rest on, to
// parse_document_options and then parse_document, so a reader overrides the step whose arguments
// it needs.
Result<CadDocument, CadError> CadReader::parse_document_in(Bytes bytes, const ParseOptions& options,
                                                           const Progress* progress,
                                                           const neighbours::Neighbours&) const {
  return parse_document_options(bytes, options, progress);
}

// An empty label makes formats() build the name from the reader's keys.
std::string CadReader::label() const { return {}; }

// Takes ownership and shares it among the keys. A key already in use goes over to the new reader;
// the old one lives on while another key holds it. With no extensions, the reader is destroyed on
// return.
void CadRegistry::register_reader(const std::vector<std::string>& extensions, std::unique_ptr<CadReader> reader) {
  std::shared_ptr<CadReader> shared(std::move(reader));
  for (const auto& extension : extensions) readers_[extension] = shared;
}

const CadReader* CadRegistry::reader(std::string_view key) const {
  auto found = readers_.find(key);
  return found == readers_.end() ? nullptr : found->second.get();
}

Result<CadDocument, CadError> CadRegistry::parse_bytes_in(Bytes bytes, std::string_view key,
                                                          const Convention& convention, const ParseOptions& options,
                                                          const Progress* progress,
                                                          const neighbours::Neighbours& neighbours) const {
  // Checked before the lookup and the parse, so a bad convention costs no parsing and is reported
  // even when the key is unknown too.
  if (auto problem = convention.validate()) return unexpected(CadError::invalid_convention(std::move(*problem)));
  const CadReader* found = reader(key);
  if (found == nullptr) return unexpected(CadError::unknown_format());
  auto document = found->parse_document_in(bytes, options, progress, neighbours);
  if (!document) return document;
  return apply_convention(std::move(*document), convention);
}

// Gives one entry per reader object rather than per key. A reader without a label, registered for
// "igs" and "iges", is listed as "iges, igs".
std::vector<Format> CadRegistry::formats() const {
  struct Group {
    const CadReader* reader;
    std::vector<std::string> keys;
  };
  std::vector<Group> groups;
  // The map iterates its keys in ascending byte order already.
  for (const auto& [key, shared] : readers_) {
    const CadReader* reader = shared.get();
    // Readers are matched by address, so two separate objects of the same class form two groups.
    auto group = std::find_if(groups.begin(), groups.end(), [reader](const Group& g) { return g.reader == reader; });
    if (group == groups.end()) {
      groups.push_back({reader, {key}});
    } else {
      group->keys.push_back(key);
    }
  }
  std::vector<Format> out;
  out.reserve(groups.size());
  for (auto& group : groups) {
    std::string name = group.reader->label();
    if (name.empty()) {
      for (std::size_t i = 0; i < group.keys.size(); ++i) {
        if (i > 0) name += ", ";
        name += group.keys[i];
      }
    }
    // The keys are moved out only after the name has been built from them.
    out.push_back({std::move(name), std::move(group.keys)});
  }
  // Entries of equal name stay in the order of their first keys.
  std::stable_sort(out.begin(), out.end(), [](const Format& a, const Format& b) { return a.name < b.name; });
  return out;
}

void MeshWriterRegistry::register_writer(const std::vector<std::string>& names, std::unique_ptr<MeshWriter> writer) {
  std::shared_ptr<MeshWriter> shared(std::move(writer));
  for (const auto& name : names) writers_[name] = shared;
}

const MeshWriter* MeshWriterRegistry::writer(std::string_view name) const {
  auto found = writers_.find(name);
  return found == writers_.end() ? nullptr : found->second.get();
}

namespace {

// The writers' byte sink over a file being replaced.
class AtomicSink final : public ByteSink {
 public:
  explicit AtomicSink(AtomicFile& file) : file_(file) {}
  Result<Unit, IoErrorInfo> write(std::string_view bytes) override { return file_.write(bytes); }

 private:
  // Borrowed: the file must outlive the sink, and committing it is left to save.
  AtomicFile& file_;
};

}  // namespace

Result<Unit, CadError> MeshWriterRegistry::save(const Mesh& mesh, const std::string& path,
                                                std::string_view name) const {
  const MeshWriter* found = writer(name);
  // Tested before the file is created, so an unknown name touches nothing on disk.
  if (found == nullptr) return unexpected(CadError::unknown_format());
  auto file = AtomicFile::create(path);
  if (!file) return unexpected(CadError::write_error(std::move(file.error()), path));
  AtomicSink sink(*file);
  auto written = found->write_mesh(mesh, sink);
  if (!written) {
    // Nothing of a failed write reaches the path: the file it would have replaced stays as it was.
    CadError error = std::move(written.error());
    // The sink passes on I/O errors without knowing the path, so it is filled in here; a path the
    // writer has set itself is kept.
    if (error.kind == CadError::Kind::write_error && error.path.empty()) error.path = path;
    return unexpected(std::move(error));
  }
  if (auto committed = file->commit(); !committed) {
    return unexpected(CadError::write_error(std::move(committed.error()), path));
  }
  return Unit{};
}

}  // namespace orvalinth
