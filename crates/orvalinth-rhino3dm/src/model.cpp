// The top-level walk of a 3dm file: six tables are read, everything else is stepped over. Each
// step reads one chunk header and moves past the whole chunk, so the walk ends on any input.
#include <algorithm>

#include "records.hpp"
#include "support.hpp"

namespace orvalinth_rhino3dm {

using detail::cat;

// Adds a note only if the same text is not there yet, so a thousand objects of one undecoded class
// leave a single line.
void note(std::vector<std::string>& notes, std::string text) {
  if (std::find(notes.begin(), notes.end(), text) == notes.end()) notes.push_back(std::move(text));
}

namespace {

// With the flag off, the search runs on past end-of-table chunks until the archive has no more
// chunks.
Read<std::optional<Chunk>> find(Archive& a, std::uint32_t code, bool stop_at_end_of_table) {
  for (;;) {
    RHINO_TRY(chunk, a.chunk());
    if (!chunk || (stop_at_end_of_table && chunk->typecode == typecode::end_of_table)) return std::optional<Chunk>{};
    if (chunk->typecode == code) return chunk;
  }
}

// The properties searches, each from the table's start; a failure keeps what earlier ones set.
Read<orvalinth::Unit> properties(Archive table, Model& model) {
  // find moves the cursor, so each search works on a copy that is reset from the untouched table.
  // The three chunks can therefore come in any order.
  Archive a = table;
  RHINO_TRY(version, find(a, typecode::opennurbs_version, false));
  if (version) model.opennurbs_version = static_cast<std::uint32_t>(version->value);
  a = table;
  RHINO_TRY(application, find(a, typecode::application, true));
  if (application) {
    Archive body = a.body(*application);
    RHINO_TRY(v, body.byte());
    // Another major version leaves the model's field as it was and is not an error.
    if ((v >> 4) == 1) {
      RHINO_TRY(name, body.string());
      RHINO_CHECK(body.string());
      RHINO_TRY(details, body.string());
      // The third string is preferred and the first is the fallback when it is empty. The second
      // is read only to reach the third.
      model.application = details.empty() ? std::move(name) : std::move(details);
    }
  }
  a = table;
  RHINO_TRY(notes, find(a, typecode::notes, true));
  if (notes) {
    Archive body = a.body(*notes);
    RHINO_TRY(v, body.byte());
    if ((v >> 4) == 1) {
      RHINO_CHECK(body.i32());
      RHINO_TRY(text, body.string());
      model.notes = std::move(text);
    }
  }
  return orvalinth::Unit{};
}

// Unit codes 0 to 25 are the standard unit systems; anything larger is unknown (11).
Read<orvalinth::Unit> settings(Archive table, Model& model) {
  RHINO_TRY(record, find(table, typecode::units, true));
  if (!record) return orvalinth::Unit{};
  Archive body = table.body(*record);
  RHINO_TRY(version, body.i32());
  // This version is a whole number with the major in the hundreds, so 100 to 199 is major 1.
  // Anything else leaves the units untouched.
  if (version < 100 || version > 199) return orvalinth::Unit{};
  RHINO_TRY(code, body.u32());
  model.units = code <= 25 ? code : 11;
  return orvalinth::Unit{};
}

}  // namespace

// Fails only when the archive cannot be opened or a top-level chunk header cannot be read. A table
// that fails inside its own body adds a diagnostic, and the walk goes on with the next table.
Read<Model> Model::from_bytes(std::span<const std::uint8_t> bytes) {
  RHINO_TRY(archive, Archive::open(bytes));
  Model model;
  model.archive_version = archive.version();
  bool object_table = false;
  for (;;) {
    RHINO_TRY(chunk, archive.chunk());
    if (!chunk || chunk->typecode == typecode::end_of_file) break;
    const Archive body = archive.body(*chunk);
    auto failed = [&](const orvalinth::CadError& e) {
      model.diagnostics.push_back(
          cat({"the ", typecode::name(chunk->typecode), " table could not be read: ", e.message()}));
    };
    switch (chunk->typecode) {
      case typecode::properties_table: {
        auto read = properties(body, model);
        if (!read) failed(read.error());
        break;
      }
      case typecode::settings_table: {
        auto read = settings(body, model);
        if (!read) failed(read.error());
        break;
      }
      case typecode::layer_table: {
        auto read = layer::layers(body);
        // A successful read replaces the whole list, so a later table of the same kind wins over
        // an earlier one. A failed read leaves the list as it was. The other list tables work the
        // same way.
        if (read) model.layers = std::move(*read);
        else failed(read.error());
        break;
      }
      case typecode::group_table: {
        auto read = layer::groups(body);
        if (read) model.groups = std::move(*read);
        else failed(read.error());
        break;
      }
      case typecode::object_table: {
        // Set before the read, so a table that is present but fails still counts as present.
        object_table = true;
        // Uses the version known at this point in the walk, so the properties table has to come
        // earlier in the file for its value to reach the geometry decoders.
        auto read = object::objects(body, model.opennurbs_version, model.diagnostics);
        if (read) model.objects = std::move(*read);
        else failed(read.error());
        break;
      }
      case typecode::definition_table: {
        auto read = object::definitions(body, model.diagnostics);
        if (read) model.definitions = std::move(*read);
        else failed(read.error());
        break;
      }
      default:
        break;
    }
  }
  model.has_object_table = object_table;
  return model;
}

}  // namespace orvalinth_rhino3dm
