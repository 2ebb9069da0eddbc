// step-parse: parses a STEP file, binds it to the built-in schemas and prints one line:
//   <path>: <bytes> bytes, <N> entities, <seconds> s, <MB/s> MB/s
// Usage: step-parse [--memory] FILE [REPEAT]   (REPEAT runs, the fastest one reported)
// With --memory (one run) it also prints the process's resident memory and page faults after
// mapping the file, after parsing and after binding, the peak, and the store's memory by
// structure, each also as a multiple of the file's size.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

#include "orvalinth/format.hpp"
#include "orvalinth/io.hpp"
#include "orvalinth_step/model.hpp"
#include "orvalinth_step/registry.hpp"

namespace {

// Resident and peak resident memory in bytes, minor page faults so far.
struct Usage {
  // Stays 0 when /proc/self/statm cannot be opened or read.
  std::size_t resident = 0;
  std::size_t peak = 0;
  // Minor and major faults added together.
  long faults = 0;
};

Usage usage() {
  Usage u;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    unsigned long pages = 0, resident = 0;
    // The second number in statm is the resident size in pages, counted here as 4096 bytes each.
    if (std::fscanf(f, "%lu %lu", &pages, &resident) == 2) u.resident = resident * 4096;
    std::fclose(f);
  }
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  // Linux reports ru_maxrss in units of 1024 bytes.
  u.peak = static_cast<std::size_t>(r.ru_maxrss) * 1024;
  u.faults = r.ru_minflt + r.ru_majflt;
  return u;
}

std::string mb(std::size_t bytes) { return orvalinth::fixed(static_cast<double>(bytes) / 1e6, 2) + " MB"; }

}  // namespace

int main(int argc, char** argv) {
  bool memory = argc > 1 && std::strcmp(argv[1], "--memory") == 0;
  // Dropping the option leaves the file at argv[1] in both forms of the command.
  if (memory) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: step-parse [--memory] FILE [REPEAT]\n");
    return 2;
  }
  // Taken before the file is mapped, as the base from which the later fault counts are reckoned.
  Usage at_start = memory ? usage() : Usage{};
  auto file = orvalinth::MappedFile::open(argv[1]);
  if (!file) {
    std::fprintf(stderr, "%s\n", file.error().c_str());
    return 1;
  }
  // With --memory a given REPEAT is ignored, since a second run would start with the memory and
  // faults left by the first.
  int repeat = memory ? 1 : argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  // Built before the clock starts, so its construction is not part of the reported time.
  auto registry = orvalinth_step::registry::SchemaRegistry::builtin();
  Usage mapped = memory ? usage() : Usage{}, parsed, bound;
  double best = 1e300, parse_seconds = 0;
  std::size_t entities = 0;
  orvalinth_step::model::Footprint footprint;
  std::string index_form;
  for (int i = 0; i < repeat; ++i) {
    auto start = std::chrono::steady_clock::now();
    // The model lives for one pass of the loop and is destroyed after the time has been taken, so
    // freeing it is not measured.
    auto model = orvalinth_step::StepModel::parse_bytes(file->text());
    if (!model) {
      std::fprintf(stderr, "%s: %s\n", argv[1], model.error().message().c_str());
      return 1;
    }
    if (memory) {
      // The snapshot comes before the clock is read, so its own cost falls under parsing rather
      // than binding.
      parsed = usage();
      parse_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    auto tied = model->bind(registry);
    if (!tied) {
      std::fprintf(stderr, "%s: %s\n", argv[1], tied.error().message().c_str());
      return 1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (memory) {
      // Taken after the total time, and ahead of the footprint and the index name, so that
      // gathering those does not show in the figures for binding.
      bound = usage();
      footprint = model->footprint();
      const auto& index = model->id_index();
      // The position of the variant's active alternative picks the name, so the table must keep
      // the order of the alternatives.
      index_form = orvalinth_step::model::id_index_names[index.index()];
      if (const auto* dense = std::get_if<orvalinth_step::model::DenseIndex>(&index); dense && dense->slots.empty())
        index_form += ", numbers in file order";
    }
    if (seconds < best) best = seconds;
    entities = model->records().size();
  }
  // A time of 0 gives a rate of 0 instead of a division by zero. For example, 3,600,000 bytes in
  // 0.05 s give 72 MB/s.
  double mb_per_s = best > 0 ? static_cast<double>(file->size()) / 1e6 / best : 0;
  std::printf("%s: %zu bytes, %zu entities, %s s, %s MB/s\n", argv[1], file->size(), entities,
              orvalinth::fixed(best, 4).c_str(), orvalinth::fixed(mb_per_s, 1).c_str());
  if (!memory) return 0;

  // At least 1, so an empty file does not make the ratios divide by zero.
  const double size = static_cast<double>(std::max<std::size_t>(file->size(), 1));
  // For a file of 2,000,000 bytes, 5,000,000 bytes come out as 2.50x.
  auto times = [&](std::size_t bytes) { return orvalinth::fixed(static_cast<double>(bytes) / size, 2) + "x"; };
  // Faults are shown as the increase since the start, so the first row reads 0 and each later row
  // includes those before it.
  auto phase = [&](const char* name, const Usage& u) {
    std::printf("  %-14s resident %10s (%6s)  faults %6ld\n", name, mb(u.resident).c_str(), times(u.resident).c_str(),
                u.faults - at_start.faults);
  };
  // There was only one run, so best is its whole time and the rest after parsing is the binding.
  std::printf("  parse %s s, bind %s s\n", orvalinth::fixed(parse_seconds, 4).c_str(),
              orvalinth::fixed(best - parse_seconds, 4).c_str());
  phase("start", at_start);
  phase("file mapped", mapped);
  phase("parsed", parsed);
  phase("bound", bound);
  // The two figures come from different kernel sources; taking the larger keeps the peak from
  // falling below the resident size printed for binding.
  const std::size_t peak = std::max(bound.peak, bound.resident);
  std::printf("  %-14s resident %10s (%6s), %s above the start\n", "peak", mb(peak).c_str(), times(peak).c_str(),
              times(peak - at_start.resident).c_str());
  auto part = [&](const char* name, const orvalinth_step::model::Footprint::Part& p) {
    std::printf("  %-20s used %10s (%6s)  reserved %10s\n", name, mb(p.used).c_str(), times(p.used).c_str(),
                mb(p.reserved).c_str());
  };
  std::printf("  store by structure (%zu values):\n", footprint.value_count);
  part("values", footprint.values);
  part("records", footprint.records);
  part("texts", footprint.texts);
  part(("id index (" + index_form + ")").c_str(), footprint.id_index);
  part("type lists", footprint.type_lists);
  part("names", footprint.names);
  part("attributes", footprint.attributes);
  // The last row gives the footprint's own totals in the same layout as the parts.
  part("store", {footprint.used(), footprint.reserved()});
  return 0;
}
