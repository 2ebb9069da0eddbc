// The shared helpers: text, saturating numbers, once-filled slots, counted blocks and the
// fault guard of the C boundaries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "orvalinth/counted.hpp"
#include "orvalinth/fault.hpp"
#include "orvalinth/ffi.hpp"
#include "orvalinth/io.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/once.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth/threads.hpp"
#include "orvalinth_test/numbers.hpp"

namespace orvalinth {
namespace {

// utf8_valid_up_to answers the number of bytes before the first bad sequence, so a result equal to
// the size means the whole text is valid.
TEST(Text, Utf8ValidityAndLossyDecoding) {
  EXPECT_EQ(utf8_valid_up_to("abc"), 3u);
  EXPECT_EQ(utf8_valid_up_to("a\xC3\xA9z"), 4u);
  EXPECT_EQ(utf8_valid_up_to("ab\xFFz"), 2u);
  EXPECT_EQ(utf8_valid_up_to("\xED\xA0\x80"), 0u);  // surrogate
  EXPECT_EQ(utf8_valid_up_to("\xE2\x82"), 0u);      // truncated
  // One U+FFFD per maximal invalid subpart.
  EXPECT_EQ(utf8_lossy("a\xF0\x9F\x98z"), "a\xEF\xBF\xBDz");
  // A stray continuation byte is a subpart of its own, so two of them give two replacements,
  // whereas the truncated four-byte sequence above collapses into one.
  EXPECT_EQ(utf8_lossy("\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // C0 can never start a sequence, so the AF after it is not taken as its continuation and is
  // replaced separately.
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Text, QuotedTrimAndExtensions) {
  EXPECT_EQ(quoted("a\"b\\c\td\ne\rf"), "\"a\\\"b\\\\c\\td\\ne\\rf\"");
  // The explicit length is needed: the text starts with a NUL, which would end a plain C string at
  // once.
  EXPECT_EQ(quoted(std::string_view("\0\x01\x7F", 3)), "\"\\0\\u{1}\\u{7f}\"");
  // U+0085 is a control character of two bytes. Escaping goes by decoded character, so it yields
  // one escape, while the accented letter below passes through unchanged.
  EXPECT_EQ(quoted("\xC2\x85"), "\"\\u{85}\"");
  EXPECT_EQ(quoted("h\xC3\xA9"), "\"h\xC3\xA9\"");
  // Only the quote that delimits the literal is escaped, so a double quote inside single quotes
  // stays bare.
  EXPECT_EQ(quoted_char('\''), "'\\''");
  EXPECT_EQ(quoted_char('"'), "'\"'");
  // Trimming covers Unicode white space as well: U+3000 is three bytes here and U+00A0 below is
  // two. The inner space stays.
  EXPECT_EQ(trim("\xE3\x80\x80 x y\t\n"), "x y");
  EXPECT_EQ(trim(" \xC2\xA0"), "");
  struct {
    const char* path;
    const char* ext;
  } cases[] = {{"a/b.STEP", "step"}, {"x.tar.gz", "gz"}, {".x", ""}, {"..", ""}, {"dir.d/file", ""},
               {"file.", ""},        {"/p/q.Stp", "stp"}};
  // The extension follows the last dot of the final path component, in lower case. A leading dot
  // alone starts a name rather than an extension, and a dot in a directory name does not count.
  for (auto& c : cases) EXPECT_EQ(extension_of(c.path), c.ext) << c.path;
  EXPECT_TRUE(eq_ignore_ascii_case("StEp", "sTEP"));
  // Only ASCII letters are folded, so the two cases of an accented letter compare as different.
  EXPECT_FALSE(eq_ignore_ascii_case("\xC3\xA9", "\xC3\x89"));
}

// The ellipsis stands after the closing quote, so it cannot be mistaken for part of the input.
// Both forms cut by the input's characters, before escapes lengthen them.
TEST(Text, InputInMessagesIsCutTo64Characters) {
  const struct {
    const char* name;
    std::string input;
    std::string quoted, escaped;
  } cases[] = {
      {"short", "abc", "\"abc\"", "abc"},
      {"exactly 64", std::string(64, 'x'), "\"" + std::string(64, 'x') + "\"", std::string(64, 'x')},
      {"65", std::string(65, 'x'), "\"" + std::string(64, 'x') + "\"\u2026", std::string(64, 'x') + "\u2026"},
      {"a megabyte", std::string(1'000'000, '7'), "\"" + std::string(64, '7') + "\"\u2026",
       std::string(64, '7') + "\u2026"},
      // Characters, not bytes: 70 two-byte letters keep 64 whole letters.
      {"multi-byte", [] {
         std::string s;
         for (int i = 0; i < 70; ++i) s += "\xC3\xA9";
         return s;
       }(), "", ""},
      {"control characters", "a\nb\x1b", "\"a\\nb\\u{1b}\"", "a\\nb\\u{1b}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empty expectations mark the multi-byte row, whose expected text is built here: 64 of the 70
    // letters, 128 bytes. A cut at 64 bytes would keep only 32.
    if (c.quoted.empty()) {
      std::string letters;
      for (int i = 0; i < 64; ++i) letters += "\xC3\xA9";
      EXPECT_EQ(quoted_input(c.input), "\"" + letters + "\"\u2026");
      EXPECT_EQ(escaped_input(c.input), letters + "\u2026");
      continue;
    }
    EXPECT_EQ(quoted_input(c.input), c.quoted);
    EXPECT_EQ(escaped_input(c.input), c.escaped);
  }
}

// Each run of white space, line breaks included, becomes one space, the ends are trimmed and other
// control characters are escaped.
TEST(Text, MessagesForAnErrorSlotAreOneShortLine) {
  EXPECT_EQ(one_line_message("plain message"), "plain message");
  EXPECT_EQ(one_line_message("error\n --> 1:9\n  |\n1 | let x = ;\n  |         ^---\n  = expected value"),
            "error --> 1:9 | 1 | let x = ; | ^--- = expected value");
  EXPECT_EQ(one_line_message("  a\t\tb  "), "a b");
  EXPECT_EQ(one_line_message("bell\x07"), "bell\\u{7}");
  const std::string long_message = "path: " + std::string(5000, 'p');
  const std::string cut = one_line_message(long_message);
  // The three bytes of the ellipsis count towards the limit, so message_limit - 3 bytes of the
  // text itself survive.
  EXPECT_EQ(cut.size(), message_limit);
  EXPECT_EQ(cut.substr(cut.size() - 3), "\u2026");
  // A message exactly at the limit is left whole, without an ellipsis.
  EXPECT_EQ(one_line_message(std::string(message_limit, 'q')), std::string(message_limit, 'q'));
  // A cut never splits a character.
  std::string accents;
  for (int i = 0; i < 1000; ++i) accents += "\xC3\xA9";
  const std::string accents_cut = one_line_message(accents);
  // At most, not exactly: with two-byte letters a byte can be left over when the next letter no
  // longer fits.
  EXPECT_LE(accents_cut.size(), message_limit);
  EXPECT_EQ(utf8_valid_up_to(accents_cut), accents_cut.size());
}

// Converting an out-of-range double to an integer is undefined in C++, so the cast clamps to the
// nearest limit, turns NaN into 0 and otherwise drops the fraction towards zero.
TEST(Numeric, SaturatingCastsAndTotalOrder) {
  using orvalinth_test::nan;
  using orvalinth_test::inf;
  EXPECT_EQ(saturating_cast<std::uint32_t>(-5.0), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(5e9), 4294967295u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(nan), 0u);
  EXPECT_EQ(saturating_cast<std::int32_t>(-inf), std::numeric_limits<std::int32_t>::min());
  // 9.3e18 is just above 2^63, about 9.22e18. The unsigned case below uses 2^64 itself, the first
  // double past the largest 64-bit value.
  EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint64_t>(1.8446744073709552e19), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::int32_t>(-2.9), -2);
  EXPECT_EQ(sat_add<std::uint32_t>(4000000000u, 400000000u), 4294967295u);
  EXPECT_EQ(sat_mul<std::uint64_t>(1ull << 40, 1ull << 40), std::numeric_limits<std::uint64_t>::max());

  std::vector<double> v = {nan, 1.0, -0.0, 0.0, -inf, inf, -1.0, -nan};
  // Plain < is no strict weak ordering once NaN is present, and std::sort requires one. total_less
  // places negative NaN before -inf, -0.0 before 0.0 and positive NaN last.
  std::sort(v.begin(), v.end(), total_less);
  EXPECT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
  EXPECT_EQ(v[1], -inf);
  EXPECT_EQ(v[2], -1.0);
  // == treats both zeros as equal, so only the sign bit shows that they were ordered.
  EXPECT_TRUE(v[3] == 0.0 && std::signbit(v[3]));
  EXPECT_TRUE(v[4] == 0.0 && !std::signbit(v[4]));
  EXPECT_EQ(v[6], inf);
  EXPECT_TRUE(std::isnan(v[7]) && !std::signbit(v[7]));
}

// The inlined fmax/fmin give the library's bits, a NaN argument and infinities included.
TEST(Numeric, InlineFmaxFminMatchTheLibrary) {
  using orvalinth_test::nan;
  using orvalinth_test::inf;
  // Every ordered pair is tried, since an argument order that matters shows up only for NaN and
  // the zeros. 1e-310 is subnormal and would turn into 0 if such values were flushed.
  const std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 2.5, inf, -inf, nan, 1e-310};
  for (double a : values)
    for (double b : values) {
      SCOPED_TRACE(std::to_string(a) + " " + std::to_string(b));
      // Through volatile, so the library is called rather than folded away.
      volatile double va = a, vb = b;
      const double lib_max = std::fmax(va, vb), lib_min = std::fmin(va, vb);
      const double max = inline_fmax(a, b), min = inline_fmin(a, b);
      // Of two zeros the sign is unspecified, from the library as well.
      const bool zeros = a == 0 && b == 0;
      // The library answers NaN only if both arguments are NaN; with one it returns the other. NaN
      // results are matched by class because their bits may differ.
      if (std::isnan(lib_max))
        EXPECT_TRUE(std::isnan(max));
      else
        EXPECT_TRUE(zeros ? max == 0 : same_bits(max, lib_max)) << max << " vs " << lib_max;
      if (std::isnan(lib_min))
        EXPECT_TRUE(std::isnan(min));
      else
        EXPECT_TRUE(zeros ? min == 0 : same_bits(min, lib_min)) << min << " vs " << lib_min;
    }
}

TEST(Once, OneFillerManyWaitersAndThrowLeavesEmpty) {
  OnceLock<int> slot;
  std::atomic<int> fills{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      const int& v = slot.get_or_init([&] {
        fills.fetch_add(1);
        // Keeps the slot in its filling state long enough for other threads to arrive and wait, so
        // a second filler would show in the count.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 42;
      });
      EXPECT_EQ(v, 42);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(fills.load(), 1);

  OnceLock<int> failing;
  EXPECT_THROW(failing.get_or_init([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
  // The exception must reach the caller and leave the slot empty rather than stuck in filling, or
  // the retry below could not succeed.
  EXPECT_EQ(failing.get(), nullptr);
  EXPECT_EQ(failing.get_or_init([] { return 7; }), 7);
  failing.reset();
  EXPECT_EQ(failing.get(), nullptr);

  OnceCell<int> cell;
  // A fill that asks for its own cell can never finish, so it is reported as a fault. The cell is
  // still empty afterwards, which is why the next call stores 3.
  EXPECT_THROW(cell.get_or_init([&] { return cell.get_or_init([] { return 1; }); }), InternalFault);
  EXPECT_EQ(cell.get_or_init([] { return 3; }), 3);
}

// Counts live instances so a test can see when the destructor runs. Copies would upset the count,
// as the implicit copy constructor does not raise it while the destructor lowers it, so values
// have to be built in place.
struct Tracked {
  static inline int alive = 0;
  int value;
  explicit Tracked(int v) : value(v) { ++alive; }
  ~Tracked() { --alive; }
};

}  // namespace

// A specialisation cannot be declared inside the unnamed namespace, so that is closed here and
// reopened afterwards. It must also come before the first use that would instantiate the template
// for Tracked.
template <>
void counted_destroy<Tracked>(void* block) noexcept {
  counted_destroy_default<Tracked>(block);
}

namespace {

TEST(Counted, BlockLayoutAndCountsAcrossRawHandoff) {
  {
    auto a = Counted<const Tracked>::make(5);
    EXPECT_EQ(Tracked::alive, 1);
    // The strong count is the word 16 bytes before the value that C sees.
    const auto* word = reinterpret_cast<const std::atomic<std::uint64_t>*>(
        reinterpret_cast<const unsigned char*>(a.get()) - 16);
    EXPECT_EQ(word->load(), 1u);
    auto b = a;
    EXPECT_EQ(word->load(), 2u);
    // into_raw gives up b's reference without releasing it: the count stays at 2, and whoever
    // holds raw now owes one release.
    const Tracked* raw = b.into_raw();  // handed to a host
    EXPECT_EQ(word->load(), 2u);
    auto c = Counted<const Tracked>::retain_raw(raw);  // the other library takes one more
    EXPECT_EQ(word->load(), 3u);
    // Pays back the reference b gave up. Those of a and c remain, so the count is 2 and the value
    // can still be read.
    Counted<const Tracked>::release_raw(raw);  // the host releases its handle
    EXPECT_EQ(c->value, 5);
    EXPECT_EQ(word->load(), 2u);
  }
  // Leaving the block released c and a, the last two references, and with them the value.
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(FaultGuard, FaultsBecomeMessagesAndFailureValues) {
  std::string message;
  auto record = [&](std::string m) { message = std::move(m); };
  // The first argument is returned when the callable fails. On success its own result comes back
  // and the recorder is not called, so the message stays empty.
  EXPECT_EQ(ffi::guarded(-1, [] { return 4; }, record), 4);
  EXPECT_EQ(message, "");
  EXPECT_EQ(ffi::guarded(-1, []() -> int { fault("broken invariant"); }, record), -1);
  EXPECT_EQ(message, "panicked: broken invariant");
  // An int carries no text, so the message is the bare word without a colon.
  EXPECT_EQ(ffi::guarded(-1, []() -> int { throw 17; }, record), -1);
  EXPECT_EQ(message, "panicked");
  // Valid indices for length 3 are 0 to 2. The failure value 0 differs from the 1 that would be
  // returned if the check let 3 through.
  EXPECT_EQ(ffi::guarded(0, []() -> int { check_index(3, 3); return 1; }, record), 0);
  EXPECT_EQ(message, "panicked: index out of bounds: the len is 3 but the index is 3");
  // The last two arguments together must not exceed the first: 8 + 8 fits in 16 but not in 15, and
  // 8 + 0 does not fit in 4 even though one of them is zero.
  EXPECT_TRUE(ffi::covers(16, 8, 8));
  EXPECT_FALSE(ffi::covers(15, 8, 8));
  EXPECT_FALSE(ffi::covers(4, 8, 0));
}

TEST(Workers, FirstFaultRaisedOnCallerAfterAllEnd) {
  std::atomic<int> finished{0};
  EXPECT_THROW(run_workers(4,
                           [&](std::size_t w) {
                             // Worker 0 fails at once while the others still sleep. A count of 4
                             // after the throw proves that run_workers waited for them; returning
                             // earlier would let them use locals of a finished test.
                             std::this_thread::sleep_for(std::chrono::milliseconds(w == 0 ? 0 : 20));
                             finished.fetch_add(1);
                             if (w == 0) throw std::runtime_error("worker fault");
                           }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 4);
  std::thread::id caller = std::this_thread::get_id(), seen;
  // A single worker runs on the calling thread, so no thread is started for it.
  run_workers(1, [&](std::size_t) { seen = std::this_thread::get_id(); });
  EXPECT_EQ(seen, caller);
  EXPECT_GE(available_parallelism(), 1u);
}

TEST(MappedFile, ReadsFilesAndNamesFailures) {
  auto missing = MappedFile::open("/nonexistent/dir/x.step");
  ASSERT_FALSE(missing);
  // open puts the path in front of the system's message, while open_io below returns the
  // structured error without it.
  EXPECT_EQ(missing.error(), "/nonexistent/dir/x.step: No such file or directory (os error 2)");
  auto io = MappedFile::open_io("/nonexistent");
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().debug(), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  EXPECT_EQ(IoErrorInfo::custom(IoKind::invalid_data, "bad").debug(), "Custom { kind: InvalidData, error: \"bad\" }");

  std::string path = ::testing::TempDir() + "/mapped.bin";
  ASSERT_TRUE(write_file(path, "hello"));
  auto file = MappedFile::open(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->text(), "hello");
  MappedFile moved = std::move(*file);
  EXPECT_EQ(moved.text(), "hello");
  // From here on moved must not be read: its file is now empty, and touching a mapping beyond the
  // end of its file can raise SIGBUS.
  ASSERT_TRUE(write_file(path, ""));
  auto empty = MappedFile::open(path);
  ASSERT_TRUE(empty);
  // mmap rejects a length of zero, so an empty file has to succeed by another way and give an
  // empty view.
  EXPECT_EQ(empty->size(), 0u);
  EXPECT_FALSE(MappedFile::open("/"));

  // A path through a file: the operating system's own kind, not our Other.
  auto through_file = MappedFile::open_io(path + "/inner.step");
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error().debug(), "Os { code: 20, kind: NotADirectory, message: \"Not a directory\" }");
}

TEST(MappedFile, InputsAreBoundedRegularFiles) {
  const std::uint64_t limit = 1 << 20;
  // A regular file above the bound is refused before it is mapped; one at the bound is read.
  const std::string dir = testing::TempDir();
  const std::string big = dir + "/orvalinth_bound_big", fits = dir + "/orvalinth_bound_fits";
  // The bound is inclusive: 1048577 bytes are refused and 1048576 are read.
  ASSERT_TRUE(write_file(big, std::string(limit + 1, 'x')));
  ASSERT_TRUE(write_file(fits, std::string(limit, 'x')));
  EXPECT_EQ(MappedFile::open_io(big, limit).error().kind, IoKind::file_too_large);
  auto ok = MappedFile::open_io(fits, limit);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), limit);
  ::unlink(big.c_str());
  ::unlink(fits.c_str());
}

// Devices that never end and a FIFO nobody writes to are refused at once, by the path given
// (and through a link to them), before a byte is read.
TEST(MappedFile, RefusesWhatIsNotARegularFile) {
  const std::string dir = testing::TempDir();
  const std::string fifo = dir + "/orvalinth_fifo.step", link = dir + "/orvalinth_zero.step";
  ::unlink(fifo.c_str());
  ::unlink(link.c_str());
  // Leftovers of an earlier run would make mkfifo and symlink fail, hence the unlinks first. An
  // ordinary blocking open of this FIFO would wait for a writer and hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
  for (const std::string& path : {std::string("/dev/zero"), std::string("/dev/urandom"), fifo, link}) {
    SCOPED_TRACE(path);
    auto file = MappedFile::open(path);
    ASSERT_FALSE(file);
    // The message names the path as given, so for the link it shows the link and not /dev/zero.
    EXPECT_EQ(file.error(), path + ": not a regular file");
  }
  EXPECT_EQ(MappedFile::open_io(fifo).error().debug(), "Custom { kind: InvalidInput, error: \"not a regular file\" }");
  EXPECT_FALSE(read_file(fifo));
  ::unlink(fifo.c_str());
  ::unlink(link.c_str());
}

TEST(IoErrorInfo, OperatingSystemCodesNameTheirKinds) {
  // Codes without a kind of their own fall to Uncategorized. ENOSYS and EOPNOTSUPP sound alike but
  // only the first maps to Unsupported.
  const struct {
    int code;
    const char* kind;
  } cases[] = {{ENOENT, "NotFound"},           {EPERM, "PermissionDenied"},    {EISDIR, "IsADirectory"},
               {ENOTDIR, "NotADirectory"},     {ELOOP, "FilesystemLoop"},      {ENAMETOOLONG, "InvalidFilename"},
               {ENOSPC, "StorageFull"},        {EROFS, "ReadOnlyFilesystem"},  {EAGAIN, "WouldBlock"},
               {ENOSYS, "Unsupported"},        {EOPNOTSUPP, "Uncategorized"},  {EIO, "Uncategorized"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const IoErrorInfo info = IoErrorInfo::from_errno(c.code);
    EXPECT_STREQ(io_kind_name(info.kind), c.kind);
    EXPECT_EQ(info.display(), std::string(std::strerror(c.code)) + " (os error " + std::to_string(c.code) + ")");
  }
  EXPECT_EQ(IoErrorInfo::from_errno(EIO).debug(), "Os { code: 5, kind: Uncategorized, message: \"Input/output error\" }");
  // A custom error displays its message alone, since it has no system code to append.
  EXPECT_EQ(IoErrorInfo::custom(IoKind::other, "full").display(), "full");
}

}  // namespace
}  // namespace orvalinth
