/*
 * Checks the archive reader on small byte streams built in memory, from the file header up through
 * chunks, strings, uuids and packed buffers. Most tests write fields with Bytes, lay an Archive
 * over them with a chosen format version, and compare what is read back. Failures are compared by
 * their full message, so rewording an error in the reader breaks these tests. The Archive is given
 * the builder's own data, so each builder is kept alive beside the archive that reads it.
 */
#include "orvalinth_rhino3dm/archive.hpp"

#include <gtest/gtest.h>

#include <libdeflate.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytes.hpp"

namespace orvalinth_rhino3dm {
namespace {

using test::Bytes;

// The field is the eight characters after the 24-character lead. Surrounding spaces and a plus
// sign are accepted, a minus sign or a stray letter is not, and the message quotes the field
// without its padding.
TEST(ArchiveStart, VersionField) {
  const struct {
    const char* field;
    bool ok;
    std::uint32_t version;
    const char* message;
  } cases[] = {
      {" 70     ", true, 70, ""},
      {"+60     ", true, 60, ""},
      {"7x      ", false, 0, "parsing error: `7x` is not a version number"},
      {"        ", false, 0, "parsing error: `` is not a version number"},
      {"-1      ", false, 0, "parsing error: `-1` is not a version number"},
      {"99999999", true, 99999999, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    std::string text = std::string("3D Geometry File Format ") + c.field;
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto archive = Archive::open(bytes);
    // Fatal on a mismatch, because the lines below read either the value or the error, and only
    // one of them exists.
    ASSERT_EQ(archive.has_value(), c.ok);
    if (c.ok)
      EXPECT_EQ(archive->version(), c.version);
    else
      EXPECT_EQ(archive.error().message(), c.message);
  }
  // Twenty bytes cannot even hold the lead, so this must fail before any version is looked at.
  std::vector<std::uint8_t> short_file(20, 'x');
  EXPECT_EQ(Archive::open(short_file).error().message(), "parsing error: this does not begin like a .3dm file");
  // The bytes FF and FE cannot occur in UTF-8, which gives an error of its own rather than the bad
  // number one.
  std::string bad = "3D Geometry File Format \xff\xfe      ";
  EXPECT_EQ(Archive::open(std::vector<std::uint8_t>(bad.begin(), bad.end())).error().message(),
            "parsing error: the version in the header is not text");
}

TEST(ArchiveChunk, LengthsAndCrcs) {
  // Version 4: end-of-table reads its length unsigned, other short chunks sign-extend.
  Bytes b;
  // Two chunks of typecode and length. The same length, 0xFFFFFFF0, is 4294967280 read unsigned
  // and -16 read as a signed 32-bit number.
  b.u32(0xFFFFFFFF).u32(0xFFFFFFF0).u32(0x80000001).u32(0xFFFFFFF0);
  Archive a(b.data, 0, b.data.size(), 4);
  auto first = a.chunk();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->value, 4294967280);
  auto second = a.chunk();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->value, -16);

  // Bit 15: the last four bytes of a body of at least 4 are a CRC.
  Bytes c;
  // The first body of 10 bytes shows 6 once its CRC is taken off; the second has only 3, too few
  // for a CRC, and keeps them all.
  c.u32(0x00008001).u32(10).zeros(10).u32(0x00008001).u32(3).zeros(3);
  Archive ca(c.data, 0, c.data.size(), 4);
  auto with_crc = *ca.chunk();
  EXPECT_EQ(with_crc->end - with_crc->start, 6u);
  // This also proves that the first call moved past all ten bytes, CRC included; stopping after
  // six would misread the next header.
  auto short_body = *ca.chunk();
  EXPECT_EQ(short_body->end - short_body->start, 3u);

  // Fewer bytes than a header: no chunk, and the archive stands at its end.
  std::vector<std::uint8_t> four(4, 0);
  Archive tail(four, 0, 4, 60);
  auto none = tail.chunk();
  // The read itself succeeds and holds an empty optional, so callers can tell the end of the data
  // from an error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(tail.left(), 0u);

  // A body longer than the rest fails naming the chunk.
  Bytes d;
  d.u32(0x10000011).u32(100).zeros(4);
  Archive da(d.data, 0, d.data.size(), 4);
  EXPECT_EQ(da.chunk().error().message(),
            "parsing error: a layers chunk at 0 claims 100 bytes, which runs past the 4 left in the chunk holding it");
}

TEST(ArchiveStrings, TerminatorsAndSurrogates) {
  const struct {
    std::vector<std::uint16_t> units;
    // A std::string built with a length, since one expected text holds a zero byte at which a C
    // string would stop.
    std::string text;
  } cases[] = {
      {{'a', 'b', 0}, "ab"},
      {{'a', 0, 0}, std::string("a\0", 2)},
      {{0xD800}, "\xEF\xBF\xBD"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{}, ""},
  };
  // The count written first is in 16-bit units and includes the terminator: a, b, 0 is written as
  // 3 and reads as two characters. Just one trailing zero is removed, a lone surrogate becomes
  // U+FFFD, and a surrogate pair becomes one four-byte character.
  for (const auto& c : cases) {
    Bytes b;
    b.u32(static_cast<std::uint32_t>(c.units.size()));
    for (auto u : c.units) b.u16(u);
    Archive a(b.data, 0, b.data.size(), 60);
    auto text = a.string();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
  }
  Bytes big;
  // A thousand units would need 2000 bytes and only 2 follow, so the claim is refused with both
  // numbers in the message.
  big.u32(1000).u16('a');
  Archive a(big.data, 0, big.data.size(), 60);
  EXPECT_EQ(a.string().error().message(), "parsing error: a string of 1000 characters does not fit in the 2 bytes left");
}

TEST(ArchiveUuid, TextForm) {
  auto id = Uuid::parse("26F8BFF6-2618-417F-A158-153D64A94989");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->text(), "26F8BFF6-2618-417F-A158-153D64A94989");
  Bytes b;
  b.uuid(*id);
  Archive a(b.data, 0, b.data.size(), 60);
  EXPECT_EQ(*a.uuid(), *id);
}

// A typecode without a name falls back to its hexadecimal form, padded to eight digits.
TEST(ArchiveNames, Typecodes) {
  EXPECT_EQ(typecode::name(0x40008000), "0x40008000");
  EXPECT_EQ(typecode::name(0x7FFF), "end of file");
  EXPECT_EQ(typecode::name(0x10000013), "objects");
}

TEST(ArchivePacked, StoredDeflatedAndChecked) {
  const std::vector<std::uint8_t> payload{1, 2, 3, 4, 5, 6, 7, 8};
  // Size 0 reads nothing at all.
  std::vector<std::uint8_t> nothing;
  // There are no bytes at all, so even reading the checksum would fail; success shows that size 0
  // returns first.
  Archive empty(nothing, 0, 0, 60);
  EXPECT_TRUE(empty.compressed_buffer(0));

  Bytes stored;
  // The layout is the checksum of the unpacked bytes, a method byte, then the data: method 0 holds
  // it as it is, method 1 in a packed chunk.
  stored.u32(crc32(payload)).u8(0).raw(payload);
  Archive s(stored.data, 0, stored.data.size(), 60);
  EXPECT_EQ(*s.compressed_buffer(8), payload);

  Bytes deflated;
  deflated.u32(crc32(payload)).u8(1).packed_chunk(payload, 60);
  Archive d(deflated.data, 0, deflated.data.size(), 60);
  EXPECT_EQ(*d.compressed_buffer(8), payload);

  Bytes wrong_crc;
  wrong_crc.u32(0x1234).u8(0).raw(payload);
  Archive w(wrong_crc.data, 0, wrong_crc.data.size(), 60);
  EXPECT_EQ(w.compressed_buffer(8).error().message(),
            "parsing error: a buffer of 8 bytes checks as " + test::hex8(crc32(payload)) + " but was written as 00001234");

  Bytes method;
  // No data follows and the checksum is a dummy, so the message shows that the method is judged
  // before either matters.
  method.u32(0).u8(7);
  Archive m(method.data, 0, method.data.size(), 60);
  EXPECT_EQ(m.compressed_buffer(8).error().message(), "parsing error: 7 is not a way of packing a buffer");
}

// A stated size far beyond what the stream could hold is refused before anything is allocated:
// a few bytes claiming 4 GiB must not zero-fill 4 GiB.
TEST(ArchivePacked, RefusesSizesDeflateCannotReach) {
  const std::vector<std::uint8_t> payload(100, 7);
  const auto stream = test::zlib(payload);
  auto huge = inflate(stream, 0xFFFFFFF0ull);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "parsing error: a packed buffer of 4294967280 bytes would not unpack: ShortOutput");
  EXPECT_EQ(*inflate(stream, 100), payload);
  // One byte too many is within what the stream could plausibly hold, so it gets past the early
  // refusal and is caught by comparing the unpacked length.
  EXPECT_EQ(inflate(stream, 101).error().message(), "parsing error: a packed buffer unpacked to 100 bytes rather than 101");
}

}  // namespace
}  // namespace orvalinth_rhino3dm
