// Object and instance-definition tables. A record that fails is dropped with a note; only a
// chunk header that fails while walking the table ends it.
#include "records.hpp"
#include "support.hpp"

namespace orvalinth_rhino3dm::object {

using detail::cat;

namespace {

constexpr Uuid definition_class{0x26F8BFF6, 0x2618, 0x417F, {0xA1, 0x58, 0x15, 0x3D, 0x64, 0xA9, 0x49, 0x89}};

Read<std::optional<Chunk>> find(Archive& a, std::uint32_t code) {
  for (;;) {
    RHINO_TRY(chunk, a.chunk());
    if (!chunk || chunk->typecode == typecode::end_of_table) return std::optional<Chunk>{};
    if (chunk->typecode == code) return chunk;
  }
}

// The object of one record, or the note that drops it.
orvalinth::Result<Object, std::string> object_record(Archive record, std::uint32_t opennurbs_version,
                                                     std::vector<std::string>& notes) {
  auto lost = [](const orvalinth::CadError& e) {
    return orvalinth::unexpected(cat({"a record this reader lost its place in: ", e.message()}));
  };
  Object out;
  // A record without a complete class chunk is not an error: the object is kept with its default
  // geometry, and its attributes are still read.
  auto found = geometry::class_of(record);
  if (!found) return lost(found.error());
  if (*found) {
    const auto& [cls, data] = **found;
    auto decoded = geometry::geometry(cls, data, opennurbs_version);
    // A decoding error drops the whole object, attributes included, and names the class in the
    // note. A Skipped result passes on and only adds a note.
    if (!decoded) return orvalinth::unexpected(cat({cls.text(), ": ", decoded.error().message()}));
    if (const auto* skipped = std::get_if<geometry::Skipped>(&*decoded))
      note(notes, cat({skipped->what, " (class ", cls.text(), ")"}));
    if (const auto* b = std::get_if<geometry::Brep>(&*decoded))
      for (const std::string& name : b->body->notes) note(notes, cat({"a brep surface or curve of class ", name}));
    out.geometry = std::move(*decoded);
  }
  // Each search starts from a fresh copy of the record, so attributes and user data are found
  // wherever they stand relative to each other and to the class chunk.
  Archive search = record;
  auto attributes_chunk = find(search, typecode::attributes);
  if (!attributes_chunk) return lost(attributes_chunk.error());
  if (*attributes_chunk) {
    auto read = attributes::attributes(search.body(**attributes_chunk), record.version());
    if (!read) return lost(read.error());
    out.attributes = std::move(*read);
  }
  search = record;
  auto user_chunk = find(search, typecode::attribute_user_data);
  if (!user_chunk) return lost(user_chunk.error());
  if (*user_chunk) {
    auto read = attributes::user_text(search.body(**user_chunk));
    if (!read) return lost(read.error());
    // Has to follow the attributes step, which assigns the whole struct and would otherwise wipe
    // the user text.
    out.attributes.user_text = std::move(*read);
  }
  return out;
}

// Reads the layout whose fields follow each other directly: id, members, name, description.
// Another major version returns an empty definition, which the caller still adds to the list.
Read<InstanceDefinition> old_definition(Archive a) {
  InstanceDefinition d;
  RHINO_TRY(version, a.byte());
  if ((version >> 4) != 1) return d;
  RHINO_TRY(id, a.uuid());
  d.id = id;
  // Nothing is reserved from the count. The list grows by one per id read, so an inflated count
  // ends in a read error rather than a huge allocation.
  RHINO_TRY(n, a.count("an instance definition's members"));
  for (std::uint32_t i = 0; i < n; ++i) {
    RHINO_TRY(member, a.uuid());
    d.members.push_back(member);
  }
  RHINO_TRY(name, a.string());
  RHINO_TRY(description, a.string());
  d.name = std::move(name);
  d.description = std::move(description);
  return d;
}

// Reads the layout that keeps id and name in a nested attributes chunk, while description and
// members follow in the outer body.
Read<InstanceDefinition> component_definition(Archive a) {
  InstanceDefinition d;
  RHINO_TRY(version, a.chunk_version());
  if (version.first != 1) return d;
  RHINO_TRY(component, a.chunk());
  // If another kind of chunk stands here it is simply passed over, and id and name keep their
  // defaults.
  if (component && component->typecode == typecode::component_attributes) {
    Archive c = a.body(*component);
    RHINO_TRY(cv, c.chunk_version());
    if (cv.first == 1) {
      // Five optional items in fixed order, each led by a presence byte, and an absent item takes
      // no further bytes. The bytes 0 then 1 mean that item 0 is missing and the id follows at
      // once. Items that are not kept must still be consumed, or the name would be read from the
      // wrong place.
      for (int item = 0; item < 5; ++item) {
        RHINO_TRY(present, c.byte());
        if (present != 1) continue;
        switch (item) {
          case 0:
            RHINO_CHECK(c.skip(12));
            break;
          case 1: {
            RHINO_TRY(id, c.uuid());
            d.id = id;
            break;
          }
          case 2:
          case 3:
            RHINO_CHECK(c.i32());
            break;
          default: {
            RHINO_TRY(name, c.string());
            d.name = std::move(name);
            break;
          }
        }
      }
    }
  }
  // c has its own cursor, so a already stands after the attributes chunk, however much of that
  // chunk was read.
  RHINO_CHECK(a.skip(4));
  RHINO_CHECK(a.chunk());
  RHINO_TRY(description, a.string());
  d.description = std::move(description);
  // Two strings and 48 bytes are passed over, because the member list lies behind them.
  RHINO_CHECK(a.string());
  RHINO_CHECK(a.string());
  RHINO_CHECK(a.skip(48));
  RHINO_TRY(has_members, a.boolean());
  if (has_members) {
    RHINO_TRY(n, a.count("an instance definition's members"));
    for (std::uint32_t i = 0; i < n; ++i) {
      RHINO_TRY(member, a.uuid());
      d.members.push_back(member);
    }
  }
  return d;
}

}  // namespace

// Returns an error only when a chunk header of the table itself fails. A record that fails costs
// just that record, since the table's cursor is already past it when decoding starts.
Read<std::vector<Object>> objects(Archive table, std::uint32_t opennurbs_version, std::vector<std::string>& notes) {
  std::vector<Object> out;
  for (;;) {
    RHINO_TRY(chunk, table.chunk());
    if (!chunk || chunk->typecode == typecode::end_of_table) break;
    if (chunk->typecode != typecode::object_record) continue;
    auto object = object_record(table.body(*chunk), opennurbs_version, notes);
    if (!object) {
      note(notes, std::move(object.error()));
      continue;
    }
    out.push_back(std::move(*object));
  }
  return out;
}

Read<std::vector<InstanceDefinition>> definitions(Archive table, std::vector<std::string>& notes) {
  std::vector<InstanceDefinition> out;
  // Takes the note list by reference, so each failure below can leave its note and continue with
  // the next record.
  auto lost = [&notes](const orvalinth::CadError& e) {
    note(notes, cat({"an instance definition this reader lost its place in: ", e.message()}));
  };
  for (;;) {
    RHINO_TRY(chunk, table.chunk());
    if (!chunk || chunk->typecode == typecode::end_of_table) break;
    if (chunk->typecode != typecode::definition_record) continue;
    const Archive record = table.body(*chunk);
    auto found = geometry::class_of(record);
    if (!found) {
      lost(found.error());
      continue;
    }
    // Tested only when class_of found an id and data. A record without an id chunk gets past this
    // and is still decoded if class_data finds its data.
    if (*found && (*found)->first != definition_class) {
      note(notes, "an instance definition of an unexpected class");
      continue;
    }
    auto data = layer::class_data(record);
    if (!data) {
      lost(data.error());
      continue;
    }
    // A record without a data chunk is left out without a note.
    if (!*data) continue;
    // The layout is recognised by trying to read a chunk header from a copy. In the older layout
    // these bytes are not a header, so a failure here is no error but means old_definition, which
    // starts from the untouched archive.
    Archive peek = **data;
    auto first = peek.chunk();
    const bool component = first && *first && (*first)->typecode == typecode::anonymous;
    Read<InstanceDefinition> definition = component ? component_definition(peek.body(**first)) : old_definition(**data);
    if (!definition) {
      lost(definition.error());
      continue;
    }
    out.push_back(std::move(*definition));
  }
  return out;
}

}  // namespace orvalinth_rhino3dm::object
