/*
 * Runs outside programs as child processes, gathers what they print, and builds the glTF check on
 * top of that. A run first finds the program on PATH, starts it with both output streams on one
 * pipe, reads that pipe to its end and only then collects the exit status. The glTF check writes a
 * small Node script to a temporary directory, runs it on the model and picks the counts out of the
 * output line marked RESULT. Trouble in starting a tool shows as a status or count of -1, mostly
 * with a text saying why.
 */
#include "orvalinth_peers/peers.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "orvalinth/io.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace orvalinth_peers {

namespace {

// The full path of `program` on PATH, or absent.
std::optional<std::string> find_tool(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    // Without a further colon the length is npos, which takes all that is left.
    const std::string_view dir = rest.substr(0, colon);
    // An empty PATH entry stands for the current directory, as the second one does in
    // "/usr/bin::/bin".
    std::string candidate = std::filesystem::path(dir.empty() ? std::string_view(".") : dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  ToolRun run;
  if (argv.empty()) return run;
  const auto program = find_tool(argv[0]);
  if (!program) {
    run.output = argv[0];
    run.output += ": not found on PATH";
    return run;
  }
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output and errors go to the same pipe, which keeps them in the order they were written.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  // A tool that reads its input meets the end of file at once and cannot hang waiting for a
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The extra entries come before the inherited ones, so a lookup that stops at the first match
  // finds them even when the variable is already set.
  std::vector<std::string> env_strings = extra_env;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  std::vector<char*> env;
  // Pointers are taken only once env_strings has its final size; growing it afterwards could move
  // the strings and leave them dangling.
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program->c_str(), &actions, nullptr, args.data(), env.data());
  // The parent must also close its own writing end, next, or the read loop would never see the end
  // of the pipe.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    run.output = argv[0];
    run.output += ": could not be started";
    return run;
  }
  // The pipe is drained before waiting for the child: one that fills the pipe blocks until
  // somebody reads, and waiting first would then never end.
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Only a normal exit has a code, so a child ended by a signal reports -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

namespace {

// Reads the file, validates its bytes and prints one JSON line with the counts and the messages
// of severity 0 (error) and 1 (warning).
constexpr const char* validator_script = R"(const fs = require('fs');
let validator;
try { validator = require('gltf-validator'); } catch (e) { console.log('NO-VALIDATOR'); process.exit(3); }
const data = new Uint8Array(fs.readFileSync(process.argv[2]));
validator.validateBytes(data, { maxIssues: 0, format: process.argv[2].endsWith('.glb') ? 'glb' : 'gltf' })
  .then((report) => {
    const serious = report.issues.messages.filter((m) => m.severity <= 1);
    console.log('RESULT ' + JSON.stringify({ errors: report.issues.numErrors, warnings: report.issues.numWarnings }));
    console.log(JSON.stringify(serious));
  })
  .catch((e) => { console.log('FAILED ' + e); process.exit(2); });
)";

// A NODE_PATH that is already set is taken as it is, without asking npm. Otherwise npm's answer
// loses its line end, since it becomes part of an environment entry.
std::string npm_global_root() {
  if (const char* configured = std::getenv("NODE_PATH")) return configured;
  ToolRun root = run_tool({"npm", "root", "-g"});
  while (!root.output.empty() && (root.output.back() == '\n' || root.output.back() == '\r')) root.output.pop_back();
  return root.status == 0 ? root.output : std::string();
}

}  // namespace

Validation validate_gltf(const std::string& path) {
  Validation v;
  if (!find_tool("node")) {
    v.output = "node is not installed";
    return v;
  }
  const std::string script = temp_dir("validator") + "/validate.js";
  if (!orvalinth::write_file(script, validator_script)) {
    v.output = "cannot write the validator script";
    return v;
  }
  std::string node_path = "NODE_PATH=";
  node_path += npm_global_root();
  const ToolRun run = run_tool({"node", script, path}, {node_path});
  v.output = run.output;
  // The script prints this marker when the module cannot be loaded, so `ran` stays false.
  if (run.output.find("NO-VALIDATOR") != std::string::npos) return v;
  // From here `ran` is true even if no RESULT line follows, for instance when the script could not
  // read the model. The counts are then still -1, so a caller has to check them as well.
  v.ran = true;
  const std::size_t at = run.output.find("RESULT ");
  if (at == std::string::npos) return v;
  const std::string line = run.output.substr(at);
  auto number_after = [&](std::string_view key) {
    const std::size_t k = line.find(key);
    // atoi stops at the first character that is no digit, so "errors":2,"warnings":0 gives 2 for
    // the first key.
    return k == std::string::npos ? -1 : std::atoi(line.c_str() + k + key.size());
  };
  v.errors = number_after("\"errors\":");
  v.warnings = number_after("\"warnings\":");
  return v;
}

// Only the first occurrence of the key is tried, and a sign does not count as a number: with the
// key "faces:", the text "faces:  12, edges" gives 12 and "faces: -3" gives nothing.
std::optional<long long> number_after(const std::string& text, const std::string& key) {
  std::size_t at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  at += key.size();
  while (at < text.size() && text[at] == ' ') ++at;
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return std::nullopt;
  return std::atoll(text.c_str() + at);
}

std::string temp_dir(const std::string& tag) {
  // mkdtemp replaces the six X in place, so the pattern must be a writable string and afterwards
  // holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / ("orvalinth-" + tag + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::filesystem::temp_directory_path().string();
  return pattern;
}

}  // namespace orvalinth_peers
