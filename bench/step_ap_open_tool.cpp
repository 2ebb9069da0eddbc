// step-ap-open [FILE...]: opens each STEP file once through the STEP reader in this process and
// prints the wall time of each open and the node count. Run it with and without a file in a
// fresh process to see the fixed cost of the first open (schema loading and binding included).

#include <chrono>
#include <cstdio>
#include <string>

#include "orvalinth/io.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/reader.hpp"

int main(int argc, char** argv) {
  orvalinth_step_ap::StepApReader reader(orvalinth_step::registry::SchemaRegistry::builtin());
  for (int i = 1; i < argc; ++i) {
    auto bytes = orvalinth::read_file(argv[i]);
    if (!bytes) {
      std::fprintf(stderr, "%s: cannot read\n", argv[i]);
      return 1;
    }
    auto start = std::chrono::steady_clock::now();
    auto doc = reader.read(orvalinth::Bytes(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), false,
                           false, nullptr);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!doc) {
      std::printf("%s: %.3f ms, %s\n", argv[i], ms, doc.error().message().c_str());
      continue;
    }
    std::printf("%s: %.3f ms, %zu nodes\n", argv[i], ms, doc->nodes.size());
  }
  return 0;
}
