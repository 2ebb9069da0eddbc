/*
 * Builds small Zip archives in memory, damages some of them at fixed header offsets, and checks
 * what opening and reading give back. Faults in the archive's structure are expected from
 * Archive::open, faults in a single member's data from read with that member's index, and each has
 * an exact text. Further tests check the limits on size, overlap and entry count that keep a small
 * archive from costing much memory. The last test runs real archives, whole and cut short.
 */
#include "orvalinth_utils/zip.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "orvalinth/io.hpp"
#include "zip_writer.hpp"

namespace orvalinth_utils::zip {
namespace {

// Gives a view without copying, so the string must stay alive and unchanged for as long as the
// view is used.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Zip, StoredAndDeflatedMembersWithTheirNames) {
  std::string big(100000, 'x');
  // Breaks up the run of x at every seventh byte, so that the deflated member is not one single
  // repeat.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = char('a' + i % 26);
  std::string bytes = zip_test::build({
      {.name = "top.stp", .data = "stored bytes", .deflate = false},
      {.name = "dir/sub/part.step", .data = big},
      {.name = "a\\b.step", .data = "backslash"},
      {.name = "caf\x82.ifc", .data = "cp437"},                                    // code page 437
      {.name = "\xC3\xA9t\xC3\xA9.brep", .data = "utf8", .flags = 1u << 11},       // UTF-8 flag
      {.name = "empty.txt", .data = ""},
  });
  auto archive = Archive::open(as_bytes(bytes));
  ASSERT_TRUE(archive) << archive.error().message();
  const auto& e = archive->entries();
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[0].name, "top.stp");
  // The backslash stays as it was stored and is not turned into a directory separator.
  EXPECT_EQ(e[2].name, "a\\b.step");
  // Without the UTF-8 flag the name is read as code page 437, where byte 0x82 is é, and it is
  // handed out as UTF-8. The next name has bit 11 set and passes through unchanged.
  EXPECT_EQ(e[3].name, "caf\xC3\xA9.ifc");
  EXPECT_EQ(e[4].name, "\xC3\xA9t\xC3\xA9.brep");
  EXPECT_EQ(*archive->read(0), "stored bytes");
  EXPECT_EQ(*archive->read(1), big);
  EXPECT_EQ(*archive->read(5), "");
}

TEST(Zip, UnicodePathExtraFieldAndZip64Records) {
  std::string raw_name = "old.step";
  std::string extra;
  // 0x7075 is the id of the Unicode path extra field, which carries a UTF-8 name next to the one
  // in the header.
  zip_test::put16(extra, 0x7075);
  std::string utf8 = "n\xC3\xBC.step";
  // The length covers one version byte, four CRC bytes and the name: 5 + 8 = 13 here.
  zip_test::put16(extra, std::uint16_t(5 + utf8.size()));
  extra.push_back(1);
  // The checksum is taken over the header's plain name, not the UTF-8 one. It ties the field to
  // that name, so a reader can tell when the entry was renamed without updating the field.
  zip_test::put32(extra, libdeflate_crc32(0, raw_name.data(), raw_name.size()));
  extra += utf8;
  std::string bytes = zip_test::build({{.name = raw_name, .data = "x", .extra = extra}}, /*zip64=*/true);
  auto archive = Archive::open(as_bytes(bytes));
  ASSERT_TRUE(archive) << archive.error().message();
  EXPECT_EQ(archive->entries()[0].name, utf8);
  EXPECT_EQ(*archive->read(0), "x");
}

TEST(Zip, FailuresHaveTheirTexts) {
  std::string good = zip_test::build({{.name = "a.step", .data = "hello world, hello world"}});
  struct Case {
    std::string name;
    std::string bytes;
    std::string open_error;  // empty: opens
  };
  std::string no_local = good;
  // The archive starts with the first member's local header, so this spoils its signature. The
  // expected failure at open shows that local headers are checked before any member is read.
  no_local[0] = 'Q';
  std::string bad_central = good;
  bad_central[good.find("PK\x01\x02")] = 'Q';
  std::string multi_disk = good;
  // The end record is 22 bytes long when the archive has no comment, and its disk number is at
  // offset 4.
  multi_disk[multi_disk.size() - 22 + 4] = 1;
  const Case cases[] = {
      {"not a zip", "hello", "invalid Zip archive: Could not find EOCD"},
      {"empty", "", "invalid Zip archive: Could not find EOCD"},
      {"no local header", no_local, "invalid Zip archive: Invalid local file header"},
      {"bad central header", bad_central, "invalid Zip archive: Invalid Central Directory header"},
      {"multi-disk", multi_disk, "unsupported Zip archive: Multi-disk ZIP files are not supported"},
  };
  for (const Case& c : cases) {
    auto archive = Archive::open(as_bytes(c.bytes));
    ASSERT_FALSE(archive) << c.name;
    EXPECT_EQ(archive.error().message(), c.open_error) << c.name;
  }

  // Read-time failures: encrypted, unknown method, CRC mismatch, truncated stream.
  std::string crc_flipped = good;
  crc_flipped[14] ^= 1;                           // local header's CRC is not read
  // In a central directory header the CRC is at offset 16. With this one changed, the data still
  // inflates but no longer agrees with its checksum.
  crc_flipped[crc_flipped.find("PK\x01\x02") + 16] ^= 1;  // central directory's CRC
  // The first byte announces a final stored block, which needs four length bytes next. Only one
  // follows, so the stream ends in the middle of its header.
  std::string truncated_stream = zip_test::build({{.name = "a.step", .raw = true, .stream = "\x01\x05", .size = 5, .crc = 0}});
  struct ReadCase {
    std::string name;
    std::string bytes;
    std::string error;
  } reads[] = {
      {"encrypted", zip_test::build({{.name = "s.step", .data = "x", .flags = 1}}),
       "unsupported Zip archive: Password required to decrypt file"},
      {"bzip2", zip_test::build({{.name = "s.step", .data = "x", .method_override = 12}}),
       "unsupported Zip archive: Compression method not supported"},
      {"crc", crc_flipped, "i/o error"},
      {"truncated deflate", truncated_stream, "i/o error"},
  };
  for (const ReadCase& c : reads) {
    auto archive = Archive::open(as_bytes(c.bytes));
    // Opening must succeed for all of these, so one unreadable member does not make the rest of an
    // archive unusable.
    ASSERT_TRUE(archive) << c.name << ": " << archive.error().message();
    auto read = archive->read(0);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().message(), c.error) << c.name;
  }
}

// The declared size bounds the output. If the buffer grew to fit the stream instead, the
// directory's sizes could not be used to judge a member before inflating it.
TEST(Zip, AStreamMayNotInflatePastItsDeclaredSize) {
  // The central directory claims 10 bytes, the stream holds 100,000 zeros.
  std::string bytes = zip_test::build(
      {{.name = "liar.step", .raw = true, .stream = zip_test::zeros_stream(100000), .size = 10, .crc = 0}});
  auto archive = Archive::open(as_bytes(bytes));
  ASSERT_TRUE(archive);
  auto read = archive->read(0);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "i/o error");
}

TEST(Zip, GigabyteBombIsRefusedWithoutTheMemory) {
  const std::uint64_t gigabyte = std::uint64_t{1} << 30;
  // Size and checksum are both truthful here, so the refusal can only come from how far the data
  // would expand.
  std::string bytes = zip_test::build({{.name = "bomb.step",
                                        .raw = true,
                                        .stream = zip_test::zeros_stream(gigabyte),
                                        .size = gigabyte,
                                        .crc = zip_test::zeros_crc(gigabyte)}});
  // A stream of fixed-Huffman matches: about 160 to 1, as dense as this hand-made stream gets
  // (tools reach about 1000 to 1).
  ASSERT_LT(bytes.size(), gigabyte / 150);
  // Measure the reader's peak memory in a child process of its own.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, which skips the exit handlers and buffered output copied from
  // the parent. Its code tells the failed step: 2 for opening, 3 for a read that succeeded, 4 for
  // the wrong message.
  if (child == 0) {
    auto archive = Archive::open(as_bytes(bytes));
    if (!archive) _exit(2);
    auto read = archive->read(0);
    if (read) _exit(3);
    if (read.error().message().rfind("unsupported Zip archive: bomb.step would inflate", 0) != 0) _exit(4);
    _exit(0);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child, so memory used by earlier tests' children does not
  // count.
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  // False when a signal ended the child, for instance after running out of memory, in which case
  // there is no exit code to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // ru_maxrss is in kilobytes; the child starts with the parent's pages (the archive itself).
  EXPECT_LT(usage.ru_maxrss, 200 * 1024);
}

TEST(Zip, EntriesSharingOneMembersDataAreRefused) {
  // The overlapping-entry bomb: many directory entries point at the data of one member, each
  // small enough for the ratio check, together gigabytes when a reader takes the siblings.
  std::string bytes = zip_test::build({{.name = "a.step", .data = std::string(4000, 'a')},
                                       {.name = "b.step", .data = std::string(10, 'b')},
                                       {.name = "c.step", .data = std::string(10, 'c')}});
  // The archive must open before it is patched, so that the refusals below are due to the changed
  // offsets alone.
  ASSERT_TRUE(Archive::open(as_bytes(bytes)));
  // Reads a little-endian value from the unpatched archive. Going through uint8_t matters because
  // a signed char above 0x7F would spread its sign into the higher bytes.
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
  };
  const auto u16 = [&](std::size_t at) { return std::uint16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8); };
  struct Case {
    const char* name;
    bool all_at_first;  // else only the third entry takes the second's data
    const char* error;
  };
  const Case cases[] = {
      {"every entry at the first member", true, "invalid Zip archive: b.step overlaps the data of a.step"},
      {"two entries share one member", false, "invalid Zip archive: c.step overlaps the data of b.step"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string patched = bytes;
    // Offset 16 of the 22-byte end record holds the start of the central directory.
    std::size_t cd = u32(bytes.size() - 22 + 16);
    std::uint32_t second_offset = 0;
    for (int entry = 0; entry < 3; ++entry) {
      // Offset 42 of a directory entry holds the position of its local header. It is kept from the
      // second entry for use on the third.
      if (entry == 1) second_offset = u32(cd + 42);
      const std::uint32_t offset = c.all_at_first ? 0 : second_offset;
      // With all_at_first, entries 1 and 2 are both redirected to offset 0, the first member.
      // Otherwise only entry 2 changes and takes the second member's position.
      if (entry == 2 || (entry == 1 && c.all_at_first)) {
        for (int k = 0; k < 4; ++k) patched[cd + 42 + k] = char((offset >> (8 * k)) & 0xFF);
      }
      // An entry is 46 fixed bytes plus its name, extra field and comment, whose lengths are at
      // 28, 30 and 32. A six-letter name with neither of the others gives 52.
      cd += 46 + u16(cd + 28) + u16(cd + 30) + u16(cd + 32);
    }
    auto archive = Archive::open(as_bytes(patched));
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error().message(), c.error);
  }
}

TEST(Zip, ArchiveCeilingAndEntryLimit) {
  std::string bytes = zip_test::build({{.name = "a.step", .data = std::string(1000, 'a')},
                                       {.name = "b.step", .data = std::string(1000, 'b')}});
  Limits limits;
  // The ceiling applies to the members together: the first 1000 bytes fit, but the second member
  // would bring the total to 2000.
  limits.max_total_inflated = 1500;
  auto archive = Archive::open(as_bytes(bytes), limits);
  ASSERT_TRUE(archive);
  EXPECT_TRUE(archive->read(0));
  auto second = archive->read(1);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "unsupported Zip archive: the archive's members inflate to more than 1500 bytes in all");
  // Goes back to the defaults so that only the entry limit can cause the next refusal.
  limits = {};
  limits.max_entries = 1;
  auto refused = Archive::open(as_bytes(bytes), limits);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unsupported Zip archive: the archive lists 2 entries, more than the limit of 1");
}

TEST(Zip, CorpusArchivesAndEveryTruncatedPrefix) {
  for (const char* name : {"mixed-candidates.zip", "xr1-tc-assembly.zip", "scad-use-order-test.zip",
                           "WallInstance_IFC4Add2_ifcspf_format.ifczip"}) {
    auto file = orvalinth::MappedFile::open(std::string(ORVALINTH_CORPUS_DIR) + "/zip/" + name);
    ASSERT_TRUE(file) << file.error();
    auto archive = Archive::open(file->bytes());
    ASSERT_TRUE(archive) << name << ": " << archive.error().message();
    ASSERT_FALSE(archive->entries().empty());
    for (std::size_t i = 0; i < archive->entries().size(); ++i) {
      auto read = archive->read(i);
      EXPECT_TRUE(read) << name << " " << archive->entries()[i].name;
    }
    // No prefix of the archive may crash the reader; each opens or fails with a text.
    std::string copy(file->text());
    // Small archives are cut at every length and larger ones at every 37th to bound the running
    // time: 10,000 bytes give 271 prefixes.
    for (std::size_t n = 0; n < copy.size(); n += (copy.size() < 2000 ? 1 : 37)) {
      // The prefix is a copy of its own, so a read past the cut would leave the buffer instead of
      // quietly finding the rest of the archive.
      std::string prefix = copy.substr(0, n);
      auto cut = Archive::open(as_bytes(prefix));
      if (cut) {
        // The results are dropped because a member may or may not survive the cut; what counts is
        // that each read returns.
        for (std::size_t i = 0; i < cut->entries().size(); ++i) (void)cut->read(i);
      } else {
        EXPECT_FALSE(cut.error().message().empty());
      }
    }
  }
  auto mixed = orvalinth::MappedFile::open(std::string(ORVALINTH_CORPUS_DIR) + "/zip/mixed-candidates.zip");
  auto archive = Archive::open(mixed->bytes());
  std::vector<std::string> names;
  for (const auto& e : archive->entries()) names.push_back(e.name);
  // The directory part must be kept in the entry's name.
  EXPECT_NE(std::find(names.begin(), names.end(), "nested/v7_my_brep.3dm"), names.end());
}

}  // namespace
}  // namespace orvalinth_utils::zip
