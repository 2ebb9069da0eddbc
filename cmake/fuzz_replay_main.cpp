// Replays fuzz inputs without libFuzzer: every file named on the command line, and every regular
// file below each named directory (in sorted order), is fed once to LLVMFuzzerTestOneInput. Built
// in test configurations so that the seeds run under AddressSanitizer and UBSan with gcc too.
// --skip-larger-than=N leaves out seed files above N bytes (the sanitizer builds replay the small
// ones; the release build replays them all).

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::filesystem::path> inputs;
  std::uintmax_t limit = UINTMAX_MAX;
  const std::string limit_flag = "--skip-larger-than=";
  for (int i = 1; i < argc; ++i) {
    const std::string arg(argv[i]);
    if (arg.rfind(limit_flag, 0) == 0) {
      char* end = nullptr;
      limit = std::strtoumax(arg.c_str() + limit_flag.size(), &end, 10);
      if (end == arg.c_str() + limit_flag.size() || *end != '\0') {
        std::fprintf(stderr, "not a byte count: %s\n", argv[i]);
        return 2;
      }
      continue;
    }
    const std::filesystem::path root(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(root, ec)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    } else if (std::filesystem::is_regular_file(root, ec)) {
      inputs.push_back(root);
    } else {
      std::fprintf(stderr, "no such seed file or directory: %s\n", argv[i]);
      return 2;
    }
  }
  std::sort(inputs.begin(), inputs.end());
  if (inputs.empty()) {
    std::fprintf(stderr, "no seeds to replay\n");
    return 2;
  }
  std::size_t skipped = 0;
  for (const auto& path : inputs) {
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) > limit && !ec) {
      ++skipped;
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%zu inputs replayed, %zu above the size limit left out\n", inputs.size() - skipped, skipped);
  return 0;
}
