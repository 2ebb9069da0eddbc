// edit-sweep [--timeout S] [--sizes A,B,...] [--ops NAME,...] [--faces N] [--face F] FILE...: every face edit
// of the edit fuzz target (crates/orvalinth-dravelmont/fuzz/edit_operations.hpp) on the bodies of
// each STEP or BRep file (read as the fuzz target reads them), on each face (up to N per body, all
// by default, plus one past the last) and each size (shares of the body's extent; by default
// -0.2, -0.05, 0.05, 0.2), each run in a child process of its own: one line per run with its
// processor time (user and system; on a shared machine the wall time says more about the load than
// about the edit), its wall time, its peak resident memory, the file, body, operation, face, size
// and outcome ("body", the refusal, "TIMEOUT" after S seconds of processor time (30 by default),
// "MISNAMED" for a refusal that does not name its operation, or the signal that ended it), then
// the twenty slowest runs. A release build measures the bound the fuzz target holds (2 s and
// 200 MB per input). --face F runs that one face alone (of the edits that take a face), for
// profiling a single edit.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../crates/orvalinth-dravelmont/fuzz/edit_operations.hpp"
#include "../crates/orvalinth-dravelmont/fuzz/file_bodies.hpp"

namespace {

namespace fuzz = orvalinth_dravelmont_fuzz;
using orvalinth_brep::trimmed_brep::TrimmedBrep;

struct SweepRun {
  double seconds = 0;
  double wall = 0;
  double megabytes = 0;
  std::string line;
};

std::vector<std::string> sweep_split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    if (comma > at) out.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

// Runs one edit in a child: its outcome comes back through a pipe, its time and memory from wait4.
SweepRun sweep_one(const fuzz::EditOperation& op, const fuzz::EditCase& c, unsigned timeout) {
  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("pipe");
    std::exit(2);
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (child == 0) {
    close(fds[0]);
    const rlimit cpu{timeout, timeout + 1};
    setrlimit(RLIMIT_CPU, &cpu);
    std::string outcome;
    op.run(c, [&](const std::string* error, std::string_view name) {
      if (!outcome.empty()) outcome += " | ";
      if (!error)
        outcome += std::string(name) + ": body";
      else
        outcome += (fuzz::names_operation(*error, name) ? "" : "MISNAMED ") + *error;
    });
    if (outcome.empty()) outcome = "no call";
    const ssize_t wrote = write(fds[1], outcome.data(), outcome.size());
    _exit(wrote < 0 ? 3 : 0);
  }
  close(fds[1]);
  std::string outcome;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  SweepRun run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  run.megabytes = static_cast<double>(usage.ru_maxrss) / 1024;
  if (WIFSIGNALED(status))
    outcome = WTERMSIG(status) == SIGXCPU ? "TIMEOUT" : std::string("SIGNAL ") + strsignal(WTERMSIG(status));
  run.line = outcome;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned timeout = 30;
  std::vector<double> shares{-0.2, -0.05, 0.05, 0.2};
  std::vector<std::string> only;
  std::size_t face_limit = SIZE_MAX;
  std::optional<std::size_t> only_face;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--timeout" && has_value) {
      timeout = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else if (arg == "--sizes" && has_value) {
      shares.clear();
      for (const auto& s : sweep_split(argv[++i])) shares.push_back(std::atof(s.c_str()));
    } else if (arg == "--ops" && has_value) {
      only = sweep_split(argv[++i]);
    } else if (arg == "--faces" && has_value) {
      face_limit = static_cast<std::size_t>(std::max(0, std::atoi(argv[++i])));
    } else if (arg == "--face" && has_value) {
      only_face = static_cast<std::size_t>(std::max(0, std::atoi(argv[++i])));
    } else if (arg.starts_with("--")) {
      std::fprintf(stderr, "usage: edit-sweep [--timeout S] [--sizes A,B] [--ops NAME,..] [--faces N] [--face F] FILE...\n");
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  std::vector<SweepRun> runs;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string base = file.substr(file.find_last_of('/') + 1);
    std::size_t body_number = 0;
    fuzz::for_each_file_body(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                             [&](const TrimmedBrep& body) {
                               const std::size_t b = body_number++;
                               const double extent = body.extent();
                               if (!(extent > 0) || !std::isfinite(extent)) return;
                               const double tolerance = 0.01 * extent;
                               if (body.estimate_triangles(tolerance, 0) > 20000) {
                                 std::printf("%s body %zu: above the fuzz target's triangle bound\n", base.c_str(), b);
                                 return;
                               }
                               auto made = orvalinth_dravelmont_abi::solid::built(TrimmedBrep(body), "sweep");
                               if (!made) return;
                               const auto centre = fuzz::edge_point_centre(body);
                               const std::size_t faces = made->face_count();
                               const std::size_t last = std::min(faces, face_limit);
                               for (const auto& op : fuzz::edit_operations()) {
                                 if (!only.empty() && std::find(only.begin(), only.end(), op.name) == only.end())
                                   continue;
                                 for (std::size_t f = 0; f <= (op.by_face ? last : 0); ++f) {
                                   const std::size_t face = f == last && op.by_face ? faces : f;
                                   if (only_face && op.by_face && face != *only_face) continue;
                                   for (const double share : shares) {
                                     const fuzz::EditCase c{*made,
                                                            static_cast<std::uint32_t>(face),
                                                            static_cast<std::uint32_t>(faces ? (face + 1) % faces : 0),
                                                            share * extent,
                                                            tolerance,
                                                            centre,
                                                            extent};
                                     SweepRun run = sweep_one(op, c, timeout);
                                     char head[512];
                                     std::snprintf(head, sizeof head,
                                                   "%8.3f s cpu %8.3f s wall %7.1f MB  %s body %zu  %s face %zu size %g: ",
                                                   run.seconds, run.wall, run.megabytes, base.c_str(), b, op.name, face,
                                                   share);
                                     run.line = head + run.line;
                                     std::printf("%s\n", run.line.c_str());
                                     std::fflush(stdout);
                                     runs.push_back(std::move(run));
                                   }
                                 }
                               }
                             });
  }
  std::sort(runs.begin(), runs.end(), [](const SweepRun& a, const SweepRun& b) { return a.seconds > b.seconds; });
  std::printf("\nslowest of %zu runs:\n", runs.size());
  for (std::size_t i = 0; i < std::min<std::size_t>(20, runs.size()); ++i) std::printf("%s\n", runs[i].line.c_str());
  return 0;
}
