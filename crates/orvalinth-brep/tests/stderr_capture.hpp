#pragma once
// Standard error captured around a piece of work, for tests of trace lines.

#include <unistd.h>

#include <cstdio>
#include <string>

namespace stderr_capture {

// Runs `work` with standard error going to a temporary file and answers what it wrote.
template <class Work>
std::string captured(Work&& work) {
  std::fflush(stderr);
  FILE* file = std::tmpfile();
  int saved = dup(fileno(stderr));
  dup2(fileno(file), fileno(stderr));
  work();
  std::fflush(stderr);
  dup2(saved, fileno(stderr));
  close(saved);
  std::string text;
  std::rewind(file);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

}  // namespace stderr_capture
