#pragma once
// A scripted terminal for tests: fixed size, queued input chunks, recorded output.

#include <algorithm>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "term.hpp"

namespace orvalinth_terminal {

class FakeTerminal : public Terminal {
 public:
  bool is_interactive = true;
  TermSize term_size{std::nullopt, 80, 24};
  std::deque<std::string> input;  // one entry per read; an empty entry is a read that times out
  std::string output;
  std::vector<std::string> writes;
  bool raw_on = false;
  int raw_calls = 0;
  bool fail_writes = false;
  bool refuse_raw = false;
  bool answer_probe = true;
  bool sleep_on_empty = false;  // an empty read waits for its time-out (at most 40 ms)  // answer the
                                // capability queries at once (device attributes with sixel)

  bool interactive() override { return is_interactive; }
  TermSize size() override { return term_size; }
  std::optional<std::string> raw(bool on) override {
    ++raw_calls;
    if (on && refuse_raw) return std::string("tcgetattr failed: stdin is not a terminal");
    raw_on = on;
    return std::nullopt;
  }
  std::string read(std::chrono::milliseconds timeout) override {
    if (input.empty()) return "q";  // a test that forgets to quit still ends
    std::string chunk = input.front();
    input.pop_front();
    if (chunk.empty() && sleep_on_empty)
      std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(40)));
    return chunk;
  }
  std::optional<std::string> write(std::string_view bytes) override {
    if (fail_writes) return std::string("writing to the terminal failed");
    if (answer_probe && bytes == probe_queries) input.push_front("\x1b[?62;4c");
    writes.emplace_back(bytes);
    output.append(bytes);
    return std::nullopt;
  }
};

}  // namespace orvalinth_terminal
