// Mutant run: corpus STEP, BRep text and zip files changed at random (fixed seed), each opened
// through the reading library's C interface in a child process, meshed, and every answer checked.
//
// Built and run by scripts/mutant-run.sh against the ASan+UBSan build of liborvalinth_capi; not a
// test (it takes minutes). Per mutant the child opens the bytes with orvalinth_open_memory,
// realizes every node and reads every mesh, curve, edge, isocurve and box in f32 and f64. The
// parent records: a crash (a signal, or a sanitizer's exit code), a run over the time limit, a
// peak resident size over the memory limit, a NaN or an infinity in any answer of a successful
// open, and an error text that is not one line under 1 KiB. Failing mutants are kept in the output
// folder with what went wrong.
//
//   mutant_run CORPUS OUT [--count N] [--seed S] [--jobs J] [--seconds T] [--megabytes M]

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvalinth.h"

namespace {

namespace fs = std::filesystem;

// Child exit codes.
constexpr int ok_opened = 0;
// The child's own codes stay clear of 0 and of 2, the code it leaves with when its log cannot be
// opened.
constexpr int ok_refused = 10;
constexpr int not_finite = 11;
constexpr int bad_error = 12;
// The three sanitizer codes must equal the ones set in the environment options. With any other
// value the parent would file the run under its default case as a plain exit number.
constexpr int asan_exit = 86;   // ASAN_OPTIONS=exitcode=86
constexpr int ubsan_exit = 87;  // UBSAN_OPTIONS=exitcode=87
constexpr int lsan_exit = 88;   // LSAN_OPTIONS=exitcode=88

// Files are loaded whole before the first fork, so making a mutant never goes back to the disk.
struct Source {
  std::string path;
  std::string format;  // "step", "brep" or "zip"
  std::string bytes;
};

// The format serves twice: as the hint passed to orvalinth_open_memory and as the extension of a
// kept mutant. The name is a running log to which each change appends its kind and position.
struct Mutant {
  std::string name;     // source file and what was done
  std::string format;
  std::string bytes;
  bool extreme = false;  // a number was set to a value near or past the largest double
};

// Binary mode keeps line endings and archive bytes as they are. A file that cannot be opened gives
// an empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Uniform integer below n from the engine (no <random> distributions: their output differs
// between standard libraries).
std::uint64_t below(std::mt19937_64& rng, std::uint64_t n) { return n == 0 ? 0 : rng() % n; }

// The values aim at different limits: 1.E400 overflows a double, 1.E200 does so once squared,
// 1.E38 is near the float limit, 1.E-320 is subnormal, and 2147483648 and 4294967296 are one past
// the signed and unsigned 32-bit ranges.
constexpr std::array<const char*, 22> hostile_numbers = {
    "1.E400", "-1.E400", "1.E308", "-1.7E308", "1.E300", "1.E200", "1.E38", "1.E-320", "0.", "-0.", "1.E-300",
    "NaN", "nan", "inf", "-inf", "9999999999999999999", "-1", "0", "2147483648", "1.5E+200", "1e999", "4294967296"};

// Matches on the exponent text. The minus sign keeps 1.E-300 and 1.E-320 out, and E+200 needs its
// own test because E200 does not occur in 1.5E+200.
bool extreme_number(std::string_view n) {
  return n.find("E400") != n.npos || n.find("E308") != n.npos || n.find("E300") != n.npos ||
         n.find("E200") != n.npos || n.find("e999") != n.npos || n.find("E+200") != n.npos;
}

// Spans of number-looking words: a digit, or a sign or dot followed by a digit, up to the next
// byte that cannot continue a number.
std::vector<std::pair<std::size_t, std::size_t>> numbers_in(const std::string& text) {
  // Each pair is an offset and a length. Any edit shifts the offsets behind it, so callers compute
  // the spans anew for every change.
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i < text.size();) {
    const bool starts = digit(text[i]) || ((text[i] == '-' || text[i] == '.') && i + 1 < text.size() &&
                                           digit(text[i + 1]));
    // A digit after a letter, digit, underscore or # does not start a number. In #12 the 1 is
    // refused because of the #, then the 2 because of the 1, so entity names stay whole.
    const bool after_word = i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '#' ||
                                      text[i - 1] == '_');
    if (!starts || after_word) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    // A sign continues the number only right after an exponent letter: 1.5E-3 is one span, while
    // 1-2 gives the two spans 1 and 2.
    while (j < text.size() && (digit(text[j]) || text[j] == '.' || text[j] == 'E' || text[j] == 'e' ||
                               ((text[j] == '-' || text[j] == '+') && (text[j - 1] == 'E' || text[j - 1] == 'e'))))
      ++j;
    out.emplace_back(i, j - i);
    i = j;
  }
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> lines_in(const std::string& text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t start = 0;
  // The loop runs one past the end so that a last line without a newline is also recorded. Empty
  // lines are left out, and lengths do not include the newline.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      if (i > start) out.emplace_back(start, i - start);
      start = i + 1;
    }
  }
  return out;
}

// One to three changes to a text file.
std::string mutate_text(std::string text, std::mt19937_64& rng, std::string& what, bool& extreme) {
  const int changes = 1 + static_cast<int>(below(rng, 3));
  // A cut can leave the text empty, and the later branches index into it, so the loop stops there.
  // A branch that finds nothing suitable uses up its turn without a change.
  for (int k = 0; k < changes && !text.empty(); ++k) {
    // One draw picks the change by percentage: 45 hostile number, 10 scaled, 10 line dropped, 7
    // line repeated, 8 integer changed, 8 bytes flipped, 6 cut and 6 copied.
    const auto kind = below(rng, 100);
    if (kind < 45) {  // a number set to a hostile value
      auto spans = numbers_in(text);
      if (spans.empty()) continue;
      auto [at, length] = spans[below(rng, spans.size())];
      const char* value = hostile_numbers[below(rng, hostile_numbers.size())];
      // Once set, the flag stays set, even if a later change removes the number again.
      extreme = extreme || extreme_number(value);
      text.replace(at, length, value);
      what += std::string(" number@") + std::to_string(at) + "=" + value;
    } else if (kind < 55) {  // a number scaled by a power of ten
      auto spans = numbers_in(text);
      if (spans.empty()) continue;
      auto [at, length] = spans[below(rng, spans.size())];
      // Exponents run from E-20 to E19.
      const std::string power = "E" + std::to_string(static_cast<int>(below(rng, 40)) - 20);
      std::string number = text.substr(at, length);
      // Only a number with a decimal point and no exponent is scaled: 2.5 can become 2.5E-7,
      // whereas a second exponent would break the number's syntax and a bare integer may be a
      // count.
      if (number.find_first_of("eE") != std::string::npos || number.find('.') == std::string::npos) continue;
      text.insert(at + length, power);
      what += " scale@" + std::to_string(at) + power;
    } else if (kind < 65) {  // a line removed
      auto lines = lines_in(text);
      if (lines.empty()) continue;
      auto [at, length] = lines[below(rng, lines.size())];
      // The extra byte is the line's newline; the minimum covers a last line that has none.
      text.erase(at, std::min(length + 1, text.size() - at));
      what += " drop-line@" + std::to_string(at);
    } else if (kind < 72) {  // a line repeated
      auto lines = lines_in(text);
      if (lines.empty()) continue;
      auto [at, length] = lines[below(rng, lines.size())];
      text.insert(at, text.substr(at, length) + "\n");
      what += " repeat-line@" + std::to_string(at);
    } else if (kind < 80) {  // a reference or count changed
      auto spans = numbers_in(text);
      if (spans.empty()) continue;
      auto [at, length] = spans[below(rng, spans.size())];
      const std::string number = text.substr(at, length);
      if (number.find_first_of(".eE") != std::string::npos) continue;
      // The first draw chooses the range, so half the values are below 50, where small counts and
      // indices lie, and half are spread up to 99,999.
      const std::string value = std::to_string(below(rng, 2) ? below(rng, 100000) : below(rng, 50));
      text.replace(at, length, value);
      what += " int@" + std::to_string(at) + "=" + value;
    } else if (kind < 88) {  // bytes flipped
      const int n = 1 + static_cast<int>(below(rng, 8));
      // The right side of an assignment is evaluated first, so the byte value is drawn before its
      // position. Swapping the two would change every mutant made from a given seed.
      for (int b = 0; b < n; ++b) text[below(rng, text.size())] = static_cast<char>(rng() & 0xff);
      what += " flip" + std::to_string(n);
    } else if (kind < 94) {  // cut short
      // The position is always below the size, so a cut removes at least one byte and at most the
      // whole text.
      const std::size_t at = below(rng, text.size());
      text.resize(at);
      what += " cut@" + std::to_string(at);
    } else {  // a stretch copied elsewhere
      const std::size_t from = below(rng, text.size());
      // At most 1,999 bytes are copied, and fewer when the stretch starts near the end.
      const std::size_t length = std::min<std::size_t>(text.size() - from, below(rng, 2000));
      const std::size_t to = below(rng, text.size());
      text.insert(to, text.substr(from, length));
      what += " copy" + std::to_string(length) + "@" + std::to_string(to);
    }
  }
  return text;
}

// CRC-32 (IEEE, reflected) for the stored zip members this program writes.
std::uint32_t crc32(std::string_view bytes) {
  // The table is built on the first call and holds, for each byte value, the effect of eight
  // single-bit steps, so the loop below handles a whole byte at a time.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // The register starts as all ones and is inverted at the end, as zip expects; the usual check
  // string 123456789 gives CBF43926.
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Low byte first, as zip stores its numbers; bits above the sixteenth are dropped.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
// Also low half first: 0x04034b50 comes out as the bytes 50 4b 03 04, the PK mark of a local
// header.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// A zip archive of stored (uncompressed) members.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& members) {
  // Local headers and data go straight into out, while the directory entries gather in central,
  // because the directory has to follow all members.
  std::string out, central;
  for (const auto& [name, data] : members) {
    // Taken before the header is written, since the directory entry must point at the header's
    // first byte.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32(data);
    put32(out, 0x04034b50);
    // Version 2.0, then flags, method, time and date all zero; method 0 means stored, which is why
    // the two sizes further down are equal.
    put16(out, 20);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(data.size()));
    put32(out, static_cast<std::uint32_t>(data.size()));
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, 0);
    out += name;
    out += data;
    // The directory entry repeats the CRC and sizes of the local header, and the two must agree.
    // It adds a second version field, comment length, disk number and attributes, all zero but the
    // version, and ends with the offset.
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(data.size()));
    put32(central, static_cast<std::uint32_t>(data.size()));
    put16(central, static_cast<std::uint32_t>(name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += name;
  }
  // The directory's start must be noted before it is appended, because the end record below stores
  // it beside the directory's length.
  const auto at = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, at);
  put16(out, 0);
  return out;
}

// The result depends only on the sources, the seed and the index. The parent relies on this: it
// rebuilds a finished job's mutant instead of keeping its bytes, and the number of parallel jobs
// does not affect what is tested.
Mutant make_mutant(const std::vector<Source>& sources, std::uint64_t seed, std::uint64_t index) {
  // Each index has an engine of its own: seed 29 and index 5 start from 29,000,092. Any mutant can
  // so be made without making those before it.
  std::mt19937_64 rng(seed * 1000003u + index);
  // STEP about half the time, BRep a third, zip the rest.
  std::vector<const Source*> step, brep, zip;
  for (const auto& s : sources) (s.format == "step" ? step : s.format == "brep" ? brep : zip).push_back(&s);
  const auto pick = below(rng, 100);
  Mutant m;
  // Draws 0 to 47 take STEP, 48 to 79 BRep, 80 to 89 a damaged archive and 90 to 99 a fresh one.
  // Without corpus archives everything from 80 up falls to STEP.
  if (pick < 48 || (pick >= 80 && zip.empty())) {
    const Source& s = *step[below(rng, step.size())];
    m.format = "step";
    m.name = fs::path(s.path).filename().string() + ":";
    m.bytes = mutate_text(s.bytes, rng, m.name, m.extreme);
  } else if (pick < 80) {
    const Source& s = *brep[below(rng, brep.size())];
    m.format = "brep";
    m.name = fs::path(s.path).filename().string() + ":";
    m.bytes = mutate_text(s.bytes, rng, m.name, m.extreme);
  } else if (pick < 90) {
    // A corpus archive with bytes flipped or cut.
    const Source& s = *zip[below(rng, zip.size())];
    m.format = "zip";
    m.name = fs::path(s.path).filename().string() + ":";
    m.bytes = s.bytes;
    // One archive in four is cut; the others get one to six changed bytes.
    if (below(rng, 4) == 0) {
      const std::size_t at = below(rng, m.bytes.size());
      m.bytes.resize(at);
      m.name += " cut@" + std::to_string(at);
    } else {
      const int n = 1 + static_cast<int>(below(rng, 6));
      for (int b = 0; b < n; ++b) m.bytes[below(rng, m.bytes.size())] = static_cast<char>(rng() & 0xff);
      m.name += " flip" + std::to_string(n);
    }
  } else {
    // A fresh archive holding a mutated STEP or BRep member and an untouched sibling.
    const bool as_step = below(rng, 2) == 0;
    const Source& s = as_step ? *step[below(rng, step.size())] : *brep[below(rng, brep.size())];
    m.format = "zip";
    m.name = "zip(" + fs::path(s.path).filename().string() + "):";
    std::string inner = mutate_text(s.bytes, rng, m.name, m.extreme);
    // The archive is built after the mutation, so its sizes and CRC fit the changed member. The
    // reader can then unpack it and meet the damage in the inner file, not in the zip layer.
    m.bytes = stored_zip({{as_step ? "dir/part.step" : "dir/part.brep", inner}, {"dir/notes.txt", "sibling"}});
  }
  return m;
}

// Here n counts single values, not points. A null pointer passes, so a node without that kind of
// data is no failure.
bool finite_floats(const float* p, std::size_t n) {
  if (p == nullptr) return true;
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(p[i])) return false;
  return true;
}

bool finite_doubles(const double* p, std::size_t n) {
  if (p == nullptr) return true;
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(p[i])) return false;
  return true;
}

// The child: open, realize, read everything. Its exit code says what happened.
int child(const Mutant& m) {
  // No scene means the input was refused, which is a good outcome as long as the error text keeps
  // its rules: not empty, under 1,024 bytes and free of line breaks.
  OrvalinthScene* scene = orvalinth_open_memory(m.bytes.data(), m.bytes.size(), m.format.c_str(), nullptr);
  if (scene == nullptr) {
    const char* error = orvalinth_last_error();
    // A null error becomes an empty string and so fails the test below.
    const std::string text = error ? error : "";
    if (text.empty() || text.size() >= 1024 || text.find('\n') != std::string::npos ||
        text.find('\r') != std::string::npos) {
      // At most 200 bytes of the text are printed, so an oversized message cannot flood the log.
      std::fprintf(stderr, "error text of %zu bytes: %.200s\n", text.size(), text.c_str());
      return bad_error;
    }
    return ok_refused;
  }
  orvalinth_realize_all(scene);
  std::string problem;
  // Only the first problem is kept, but the reading goes on, so the remaining calls still run
  // under the sanitizers.
  const auto check = [&](bool ok, const char* what, std::uint32_t node) {
    if (!ok && problem.empty()) problem = std::string(what) + " of node " + std::to_string(node);
  };
  const std::uint32_t nodes = orvalinth_node_count(scene);
  for (std::uint32_t i = 0; i < nodes; ++i) {
    const OrvalinthMeshView v = orvalinth_node_mesh(scene, i);
    // The 3ull makes the product 64 bits wide, so a large 32-bit count cannot wrap to a small one
    // and hide values.
    check(finite_floats(v.positions, 3ull * v.vertex_count), "f32 positions", i);
    check(finite_floats(v.normals, 3ull * v.vertex_count), "f32 normals", i);
    check(v.index_count % 3 == 0, "whole triangles", i);
    if (v.indices != nullptr)
      for (std::uint32_t k = 0; k < v.index_count; ++k) check(v.indices[k] < v.vertex_count, "indices", i);
    const OrvalinthMeshView64 v64 = orvalinth_node_mesh64(scene, i);
    check(finite_doubles(v64.positions, 3ull * v64.vertex_count), "f64 positions", i);
    check(finite_doubles(v64.normals, 3ull * v64.vertex_count), "f64 normals", i);
    for (auto lines : {orvalinth_node_edges(scene, i), orvalinth_node_curves(scene, i),
                       orvalinth_node_isocurves(scene, i)})
      check(finite_floats(lines.points, 3ull * lines.point_count), "polylines", i);
    for (auto b : {orvalinth_node_edge_beziers(scene, i), orvalinth_node_curve_beziers(scene, i),
                   orvalinth_node_isocurve_beziers(scene, i)}) {
      // Twelve values per segment are four control points of three coordinates, matched by four
      // weights.
      check(finite_floats(b.points, 12ull * b.segment_count), "f32 Bezier points", i);
      check(finite_floats(b.weights, 4ull * b.segment_count), "f32 Bezier weights", i);
    }
    for (auto b : {orvalinth_node_edge_beziers64(scene, i), orvalinth_node_curve_beziers64(scene, i),
                   orvalinth_node_isocurve_beziers64(scene, i)}) {
      check(finite_doubles(b.points, 12ull * b.segment_count), "f64 Bezier points", i);
      check(finite_doubles(b.weights, 4ull * b.segment_count), "f64 Bezier weights", i);
    }
    const OrvalinthBox box = orvalinth_node_bounds(scene, i);
    // Six floats are read starting at min_x, so the check depends on the box's coordinates lying
    // next to each other.
    check(finite_floats(&box.min_x, 6), "f32 box", i);
    const OrvalinthBox64 box64 = orvalinth_node_bounds64(scene, i);
    check(finite_doubles(&box64.min_x, 6), "f64 box", i);
    const OrvalinthBox placed = orvalinth_node_bounds_placed(scene, i, nullptr);
    check(finite_floats(&placed.min_x, 6), "f32 placed box", i);
  }
  const OrvalinthBox all = orvalinth_bounds(scene);
  // The node number 0 only fills the message here; the box belongs to the whole scene.
  check(finite_floats(&all.min_x, 6), "f32 scene box", 0);
  const OrvalinthBox64 all64 = orvalinth_bounds64(scene);
  check(finite_doubles(&all64.min_x, 6), "f64 scene box", 0);
  // Closed before the verdict, on both outcomes, so that the leak check at exit does not count the
  // scene itself.
  orvalinth_close(scene);
  // Broken triangle counts and out-of-range indices end here too, so this exit code covers more
  // than NaN and infinity; the log names the actual problem.
  if (!problem.empty()) {
    std::fprintf(stderr, "not finite: %s\n", problem.c_str());
    return not_finite;
  }
  return ok_opened;
}

// The index is enough to rebuild the mutant, so its bytes are not held while the child runs.
struct Running {
  pid_t pid = 0;
  std::uint64_t index = 0;
  std::chrono::steady_clock::time_point start;
  std::string log;  // the child's standard error
};

// Outcomes are counted under their text, and the ordered map makes the summary list them
// alphabetically.
struct Tally {
  std::map<std::string, std::uint64_t> counts;
  std::vector<std::string> failures;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CORPUS OUT [--count N] [--seed S] [--jobs J] [--seconds T] [--megabytes M]\n",
                 argv[0]);
    return 2;
  }
  const fs::path corpus = argv[1], out = argv[2];
  std::uint64_t count = 3000, seed = 29, jobs = 3, seconds = 20, megabytes = 2048, first = 0;
  // Options are read in pairs. An unknown flag is ignored along with its value, a last flag
  // without a value is dropped, and text that is no number reads as 0. Besides the flags in the
  // usage line, --first sets the starting index.
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::uint64_t value = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--count") count = value;
    else if (flag == "--seed") seed = value;
    else if (flag == "--jobs") jobs = std::max<std::uint64_t>(value, 1);
    else if (flag == "--seconds") seconds = value;
    else if (flag == "--megabytes") megabytes = value;
    else if (flag == "--first") first = value;
  }
  fs::create_directories(out);

  // Corpus files small enough to open many times under the sanitizers.
  std::vector<Source> sources;
  for (const auto& [folder, format] : {std::pair{"step", "step"}, std::pair{"brep", "brep"}, std::pair{"zip", "zip"}}) {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(corpus / folder)) {
      if (!entry.is_regular_file() || entry.file_size() > 110'000) continue;
      const auto ext = entry.path().extension().string();
      if (std::string(format) == "step" && ext != ".step" && ext != ".stp") continue;
      if (std::string(format) == "brep" && ext != ".brep") continue;
      if (std::string(format) == "zip" && ext != ".zip") continue;
      paths.push_back(entry.path());
    }
    // Directory order is unspecified, and make_mutant picks sources by position, so without
    // sorting the same seed could give other mutants on another machine. Adding or removing a
    // corpus file also shifts the picks.
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) sources.push_back({p.string(), format, slurp(p)});
  }
  std::fprintf(stderr, "%zu corpus files, %llu mutants from seed %llu, %llu at a time\n", sources.size(),
               static_cast<unsigned long long>(count), static_cast<unsigned long long>(seed),
               static_cast<unsigned long long>(jobs));

  Tally tally;
  std::vector<Running> running;
  std::uint64_t next = first;
  const auto begin = std::chrono::steady_clock::now();
  double slowest = 0;
  std::uint64_t largest_kb = 0;
  // Runs until every index has been started and every child collected. With --first 1234 --count 1
  // it repeats just that one mutant.
  while (next < first + count || !running.empty()) {
    while (next < first + count && running.size() < jobs) {
      // Made before the fork, so the child finds the finished bytes in its inherited memory.
      Mutant m = make_mutant(sources, seed, next);
      const std::string log = (out / ("child-" + std::to_string(next) + ".log")).string();
      // A process per mutant confines a crash, a hang or a memory peak to that mutant, and lets
      // the parent measure each one separately.
      const pid_t pid = fork();
      if (pid == 0) {
        // The child's standard error goes to its log; the sanitizers report there too.
        if (std::freopen(log.c_str(), "w", stderr) == nullptr) std::_Exit(2);
        const int code = child(m);
        std::fflush(stderr);
        std::exit(code);  // exit, not _Exit: LeakSanitizer checks at exit
      }
      running.push_back({pid, next, std::chrono::steady_clock::now(), log});
      ++next;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // r advances only past a job that is still running; after an erase the next job has moved into
    // the same slot.
    for (std::size_t r = 0; r < running.size();) {
      Running& job = running[r];
      int status = 0;
      rusage usage{};
      // WNOHANG returns 0 while the child runs, so one slow job does not hold up the others. wait4
      // also gives the resource use of exactly this child.
      const pid_t done = wait4(job.pid, &status, WNOHANG, &usage);
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - job.start).count();
      if (done == 0) {
        // The kill only ends the child. It is collected and classified in a later pass, which is
        // why the job stays in the list.
        if (elapsed > static_cast<double>(seconds)) kill(job.pid, SIGKILL);
        ++r;
        continue;
      }
      // Linux reports this peak in kilobytes, hence the factor of 1024 in the limit below.
      const std::uint64_t peak_kb = static_cast<std::uint64_t>(usage.ru_maxrss);
      largest_kb = std::max(largest_kb, peak_kb);
      std::string outcome;
      if (WIFSIGNALED(status)) {
        // A SIGKILL counts as a timeout only once the time limit has passed; an earlier one, such
        // as from the kernel when memory runs out, is a crash.
        outcome = WTERMSIG(status) == SIGKILL && elapsed > static_cast<double>(seconds) ? "timeout" : "crash (signal)";
      } else {
        switch (WEXITSTATUS(status)) {
          case ok_opened: outcome = "opened, all finite"; break;
          case ok_refused: outcome = "refused with one line"; break;
          case not_finite: outcome = "NaN or infinity"; break;
          case bad_error: outcome = "bad error text"; break;
          case asan_exit: outcome = "crash (AddressSanitizer)"; break;
          case ubsan_exit: outcome = "crash (UndefinedBehaviorSanitizer)"; break;
          case lsan_exit: outcome = "leak"; break;
          default: outcome = "exit " + std::to_string(WEXITSTATUS(status)); break;
        }
      }
      // Timeouts are left out, as their duration would show the limit and not the work.
      if (outcome != "timeout") slowest = std::max(slowest, elapsed);
      // Only successful opens can be relabelled, so a crash keeps its more telling outcome and a
      // refusal is not judged by its peak. The default limit of 2,048 MB is 2,097,152 KB.
      if (peak_kb > megabytes * 1024 && outcome.rfind("opened", 0) == 0) outcome = "over memory";
      // Counted after the memory test, so each run appears once, under its final outcome.
      ++tally.counts[outcome];
      const bool good = outcome == "opened, all finite" || outcome == "refused with one line";
      const Mutant m = make_mutant(sources, seed, job.index);
      if (!good) {
        const std::string stem = (out / ("mutant-" + std::to_string(job.index))).string();
        // Written with its format as the extension, so the kept file can be opened as it stands.
        std::ofstream(stem + "." + m.format, std::ios::binary) << m.bytes;
        std::string line = std::to_string(job.index) + " " + outcome + " (" + std::to_string(elapsed) + " s, " +
                           std::to_string(peak_kb / 1024) + " MB)" + (m.extreme ? " [extreme number]" : "") + ": " +
                           m.name;
        tally.failures.push_back(line);
        std::fprintf(stderr, "%s\n", line.c_str());
        // The log moves beside the kept mutant under the same stem; logs of good runs are deleted,
        // leaving only failures in the folder.
        fs::rename(job.log, stem + ".log");
      } else {
        fs::remove(job.log);
      }
      // This must come last, because job refers to the element being removed.
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(r));
    }
  }
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::ofstream summary(out / "summary.txt");
  // The same text goes to two places: the summary file first, then standard output, for which the
  // null pointer stands.
  for (std::ostream* s : {static_cast<std::ostream*>(&summary), static_cast<std::ostream*>(nullptr)}) {
    std::ostringstream text;
    text << "mutants " << count << " (seed " << seed << ", first " << first << "), " << total << " s, slowest finished run "
         << slowest << " s, largest peak " << largest_kb / 1024 << " MB\n";
    for (const auto& [outcome, n] : tally.counts) text << "  " << outcome << ": " << n << "\n";
    for (const auto& f : tally.failures) text << "  " << f << "\n";
    if (s) *s << text.str();
    else std::fputs(text.str().c_str(), stdout);
  }
  // Failing mutants do not change the exit code; a caller has to look at the summary or the kept
  // files.
  return 0;
}
