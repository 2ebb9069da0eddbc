#pragma once
// Assemblies: named trees of placements written as one STEP file. Each placement puts a part (a
// solid as it was when placed) or another assembly under a unique name and a rigid frame; links
// group placements that move as one and joints pair links.
//
// An Assembly is a shared handle: copies share the data, and an assembly placed into two parents
// is the same assembly in both. Each has its own mutex, held only while its own data is read or
// changed; placing an assembly into another also holds one process-wide lock across the cycle
// search and the append, so that two placings that together would close a cycle cannot both pass.
// No path holds two assembly mutexes at once. Every operation may be called from any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "orvalinth_dravelmont_abi/colour.hpp"
#include "orvalinth_dravelmont_abi/lib.hpp"

namespace orvalinth_dravelmont_abi::assembly {

// A solid as placed: a copy of its paint, its body shared, its name shared.
struct Part {
  colour::Paint paint;
  Body brep;
  std::shared_ptr<const std::string> name;
};

struct AssemblyData;

class Assembly {
 public:
  // "assembly: a name cannot be empty".
  static Made<Assembly> make(std::string_view name);

  std::string name() const;
  // Places a solid or an assembly; gives the placement's name: the given one, or the base (the
  // solid's name, "part", or the assembly's name) followed by " 2", " 3", ... when taken.
  Made<std::string> place(const Solid& solid, const double* frame, std::size_t count,
                          std::optional<std::string_view> name);
  Made<std::string> place(const Assembly& assembly, const double* frame, std::size_t count,
                          std::optional<std::string_view> name);
  Made<std::monostate> link(std::string_view name, std::span<const std::string_view> placements);
  Made<std::monostate> joint(std::string_view name, std::string_view start, std::string_view end);
  // The STEP text of the whole tree; "assembly_step: not built yet" until the writer lands, after
  // the unit and schema checks.
  Made<std::string> step(std::optional<std::string_view> schema, std::uint32_t unit) const;
  // The names from this assembly down to `target`, when it places the target somewhere below it.
  std::optional<std::vector<std::string>> path_to(const Assembly& target) const;

  // One assembly as copied for writing: children (is assembly, index into the parts or the
  // snapshots, placement name, frame), links and joints.
  struct Child {
    bool is_assembly = false;
    std::size_t index = 0;
    std::string name;
    Frame frame;
  };
  struct Snapshot {
    std::string name;
    std::vector<Child> children;
    std::vector<std::pair<std::string, std::vector<std::size_t>>> links;
    std::vector<std::tuple<std::string, std::size_t, std::size_t>> joints;
  };
  // The tree breadth first (snapshot 0 is this one) with equal parts merged.
  std::pair<std::vector<Snapshot>, std::vector<Part>> snapshot() const;

  bool operator==(const Assembly& other) const noexcept { return data_ == other.data_; }
  const AssemblyData* id() const noexcept { return data_.get(); }

 private:
  friend struct AssemblyData;
  Made<std::string> append(std::variant<Part, Assembly> what, Frame frame, std::optional<std::string_view> name,
                           std::string base);
  std::shared_ptr<AssemblyData> data_;
};

struct Placement {
  std::variant<Part, Assembly> placed;
  std::string name;
  Frame frame;
};

struct Link {
  std::string name;
  std::vector<std::size_t> placements;
};

struct Joint {
  std::string name;
  std::size_t start = 0;
  std::size_t end = 0;
};

struct AssemblyData {
  AssemblyData() = default;
  AssemblyData(const AssemblyData&) = delete;
  AssemblyData& operator=(const AssemblyData&) = delete;
  // Releases the placed sub-assemblies that only this one holds one after another rather than
  // nested, so that a deep chain is freed without exhausting the stack.
  ~AssemblyData();

  std::mutex mutex;
  std::string name;
  std::vector<Placement> placements;
  std::vector<Link> links;
  std::vector<Joint> joints;
  // Lookups kept beside the lists: the placement names (never removed), the next counter to try
  // for each base of a made-up name, and each placement's link.
  std::unordered_map<std::string, std::size_t> placement_index;
  std::unordered_map<std::string, std::uint64_t> next_counter;
  std::unordered_map<std::size_t, std::size_t> link_of;
};

}  // namespace orvalinth_dravelmont_abi::assembly
