// Layer and group tables. Each walk reads one chunk header per step and every header moves the
// cursor forward, so a walk ends at the table's end on any input.
#include "records.hpp"
#include "support.hpp"

namespace orvalinth_rhino3dm::layer {

namespace {

// The first chunk of `code` in the archive, stopping at the end or at an end-of-table chunk.
Read<std::optional<Chunk>> find(Archive& a, std::uint32_t code) {
  for (;;) {
    RHINO_TRY(chunk, a.chunk());
    if (!chunk || chunk->typecode == typecode::end_of_table) return std::optional<Chunk>{};
    if (chunk->typecode == code) return chunk;
  }
}

Read<Layer> layer_record(Archive a) {
  Layer out;
  RHINO_TRY(version, a.byte());
  if ((version >> 4) != 1) return out;
  const int minor = version & 0xF;
  RHINO_CHECK(a.skip(20));
  RHINO_TRY(colour, attributes::color(a));
  out.colour = colour;
  RHINO_CHECK(a.skip(20));
  RHINO_TRY(name, a.string());
  out.name = std::move(name);
  if (minor >= 1) {
    RHINO_TRY(visible, a.boolean());
    out.visible = visible;
  }
  if (minor >= 2) RHINO_CHECK(a.skip(4));
  if (minor >= 3) RHINO_CHECK(a.skip(12));
  if (minor >= 4) {
    RHINO_TRY(locked, a.boolean());
    out.locked = locked;
  }
  if (minor >= 5) {
    RHINO_TRY(id, a.uuid());
    out.id = id;
  }
  if (minor >= 6) {
    RHINO_TRY(parent, a.uuid());
    out.parent = parent;
    RHINO_CHECK(a.skip(1));
  }
  return out;
}

}  // namespace

Read<std::optional<Archive>> class_data(Archive record) {
  RHINO_TRY(cls, find(record, typecode::class_chunk));
  if (!cls) return std::optional<Archive>{};
  Archive inner = record.body(*cls);
  RHINO_TRY(data, find(inner, typecode::class_data));
  if (!data) return std::optional<Archive>{};
  return std::optional<Archive>{inner.body(*data)};
}

Read<std::vector<Layer>> layers(Archive table) {
  std::vector<Layer> out;
  for (;;) {
    RHINO_TRY(chunk, table.chunk());
    if (!chunk || chunk->typecode == typecode::end_of_table) break;
    if (chunk->typecode != typecode::layer_record) continue;
    RHINO_TRY(data, class_data(table.body(*chunk)));
    if (!data) continue;
    RHINO_TRY(layer, layer_record(*data));
    out.push_back(std::move(layer));
  }
  return out;
}

Read<std::vector<std::string>> groups(Archive table) {
  std::vector<std::string> out;
  for (;;) {
    RHINO_TRY(chunk, table.chunk());
    if (!chunk || chunk->typecode == typecode::end_of_table) break;
    if (chunk->typecode != typecode::group_record) continue;
    RHINO_TRY(data, class_data(table.body(*chunk)));
    if (!data) continue;
    RHINO_TRY(version, data->byte());
    if ((version >> 4) != 1) continue;
    RHINO_CHECK(data->i32());
    RHINO_TRY(name, data->string());
    out.push_back(std::move(name));
  }
  return out;
}

}  // namespace orvalinth_rhino3dm::layer
