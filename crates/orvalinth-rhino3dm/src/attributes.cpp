// Object attributes and attribute user text. Every field is read through the archive, which
// checks the bytes left first; the item loop ends at item 0, an item of 20 or more, or the end
// of the record, so it ends on any input.
#include "records.hpp"
#include "support.hpp"

namespace orvalinth_rhino3dm::attributes {

namespace {
constexpr Uuid user_string_class{0xCE28DE29, 0xF4C5, 0x4FAA, {0xA5, 0x0A, 0xC3, 0xA6, 0x84, 0x9B, 0x63, 0x29}};
}  // namespace

// Unpacks red from the lowest byte, then green, then blue. The top byte holds transparency, so
// alpha is 255 minus it: 0x000000FF gives opaque red {255, 0, 0, 255}.
Read<Colour> color(Archive& a) {
  RHINO_TRY(w, a.u32());
  // This word is taken as opaque white; the general formula would give it alpha 0.
  if (w == 0xFFFFFFFFu) return Colour{255, 255, 255, 255};
  return Colour{static_cast<std::uint8_t>(w & 0xFF), static_cast<std::uint8_t>((w >> 8) & 0xFF),
                static_cast<std::uint8_t>((w >> 16) & 0xFF), static_cast<std::uint8_t>(255 - (w >> 24))};
}

Read<Attributes> attributes(Archive a, std::uint32_t archive_version) {
  Attributes out;
  RHINO_TRY(version, a.byte());
  const int major = version >> 4;
  // Archive versions up to 4 may hold only major 1, later ones 1 or 2. Another major returns the
  // defaults without an error, before the id and layer are read.
  if (archive_version <= 4 ? major != 1 : (major != 1 && major != 2)) return out;
  RHINO_TRY(id, a.uuid());
  RHINO_TRY(layer, a.i32());
  out.id = id;
  out.layer = layer;
  // Major 1 is a fixed layout: after the layer come 4 unused bytes and the colour. Name, groups
  // and flags keep their defaults.
  if (major == 1) {
    RHINO_CHECK(a.skip(4));
    RHINO_TRY(colour, color(a));
    out.colour = colour;
    return out;
  }
  // Major 2 is a list of item numbers, each followed by its value. No length is stored with an
  // item, so every case must consume exactly its value's size, or the next value byte would be
  // taken for an item number.
  while (a.left() > 0) {
    RHINO_TRY(item, a.byte());
    if (item == 0 || item >= 20) break;
    switch (item) {
      case 1: {
        RHINO_TRY(name, a.string());
        out.name = std::move(name);
        break;
      }
      case 2: {
        // The text is not kept, but it has to be read to get past it.
        RHINO_CHECK(a.string());
        break;
      }
      case 3:
      case 4:
      case 7:
      case 10:
        RHINO_CHECK(a.skip(4));
        break;
      case 5: {
        RHINO_TRY(chunk, a.chunk());
        if (!chunk) return out;
        break;
      }
      case 6: {
        RHINO_TRY(colour, color(a));
        out.colour = colour;
        break;
      }
      case 8:
        RHINO_CHECK(a.skip(8));
        break;
      case 11: {
        RHINO_TRY(b, a.byte());
        out.visible = b != 0;
        break;
      }
      case 12: {
        RHINO_TRY(b, a.byte());
        out.locked = b == 2;
        break;
      }
      case 13: {
        RHINO_TRY(b, a.byte());
        out.colour_source = b < 4 ? b : 0;
        break;
      }
      case 18: {
        RHINO_TRY(n, a.count("an object's groups"));
        // The list grows as values arrive: a large stated count costs nothing until the values
        // fail to be there.
        std::vector<std::int32_t> groups;
        for (std::uint32_t i = 0; i < n; ++i) {
          RHINO_TRY(g, a.i32());
          groups.push_back(g);
        }
        out.groups = std::move(groups);
        break;
      }
      default:  // 9, 14 to 17, 19: one byte
        RHINO_CHECK(a.skip(1));
        break;
    }
  }
  return out;
}

// Walks chunks down to the string list: user data, header with class id, data, list, entries.
// Records of another kind are passed over, while a failed read ends the whole call with its error.
// Repeated keys are all kept, in stored order.
Read<std::vector<std::pair<std::string, std::string>>> user_text(Archive a) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (;;) {
    RHINO_TRY(chunk, a.chunk());
    if (!chunk) break;
    if (chunk->typecode != typecode::user_data) continue;
    Archive body = a.body(*chunk);
    RHINO_CHECK(body.skip(1));
    RHINO_TRY(header, body.chunk());
    if (!header || header->typecode != typecode::user_data_header) continue;
    Archive header_body = body.body(*header);
    RHINO_TRY(cls, header_body.uuid());
    if (cls != user_string_class) continue;
    RHINO_TRY(data, body.chunk());
    if (!data) continue;
    Archive data_body = body.body(*data);
    RHINO_TRY(list, data_body.chunk());
    if (!list) continue;
    Archive list_body = data_body.body(*list);
    RHINO_CHECK(list_body.chunk_version());
    RHINO_TRY(n, list_body.count("an object's user text"));
    for (std::uint32_t i = 0; i < n; ++i) {
      RHINO_TRY(entry, list_body.chunk());
      // A list shorter than its count keeps the pairs read so far.
      if (!entry) break;
      Archive e = list_body.body(*entry);
      RHINO_CHECK(e.chunk_version());
      RHINO_TRY(key, e.string());
      RHINO_TRY(value, e.string());
      pairs.emplace_back(std::move(key), std::move(value));
    }
  }
  return pairs;
}

}  // namespace orvalinth_rhino3dm::attributes
