#pragma once
// Runs a piece of a test in a forked child whose files may not grow past a size limit (with the
// SIGXFSZ signal ignored, so a write past the limit fails with EFBIG as on a full disk or quota),
// and hands back what the child reported. The test process itself keeps its own limits.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace orvalinth_test {

struct ChildReport {
  bool ran = false;     // the child ended normally and reported
  bool ok = false;      // what the body returned
  std::string message;  // what the body said
};

// body returns (success, message); it runs in the child only. Do the work that may start threads
// (meshing) before the call, in the parent.
inline ChildReport with_file_size_limit(std::uint64_t bytes,
                                        const std::function<std::pair<bool, std::string>()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return {};
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    const auto [ok, message] = body();
    const std::string report = std::string(ok ? "1" : "0") + message;
    std::size_t done = 0;
    while (done < report.size()) {
      const ssize_t n = ::write(pipe_fds[1], report.data() + done, report.size() - done);
      if (n <= 0) ::_exit(3);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ChildReport out;
  out.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !report.empty();
  if (out.ran) {
    out.ok = report[0] == '1';
    out.message = report.substr(1);
  }
  return out;
}

}  // namespace orvalinth_test
