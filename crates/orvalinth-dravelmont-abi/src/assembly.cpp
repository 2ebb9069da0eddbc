/*
 * Builds trees of placed parts and sub-assemblies, groups placements into links and links into
 * joints, and writes the whole tree as STEP text. An Assembly is a handle on shared AssemblyData,
 * so placing one stores another handle, and later additions to it show wherever it is placed. Each
 * node's data is guarded by its own mutex, while a process-wide one keeps the tree free of cycles
 * when assemblies are nested. Both place calls end in append, which settles the name; link then
 * refers to placements by name and joint to links, so they must be called in that order. step
 * works from the flat, indexed copy that snapshot makes and holds no lock while writing.
 */
#include "orvalinth_dravelmont_abi/assembly.hpp"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "orvalinth_dravelmont_abi/output.hpp"
#include "orvalinth_step_ap/write.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace orvalinth_dravelmont_abi::assembly {

namespace {

using orvalinth::unexpected;

// Held across the cycle search and the append of every placing of an assembly into another.
std::mutex& placing() {
  // Allocated once and never destroyed, so the lock stays usable even while other static objects
  // are being torn down at exit.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Accepts only right-handed frames, unlike solid::place, which takes mirrors. Comparing z with x
// cross y checks handedness and z's squareness at once: a mirrored z equals minus the cross
// product, so the difference has length 2 and fails.
bool frame_is_rigid(const Frame& f) {
  for (const Vec3& v : {f.origin, f.x, f.y, f.z})
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
  auto unit = [](const Vec3& v) { return std::fabs(v.length() - 1.0) < 1e-6; };
  return unit(f.x) && unit(f.y) && unit(f.z) && std::fabs(f.x.dot(f.y)) < 1e-6 && (f.x.cross(f.y) - f.z).length() < 1e-6;
}

}  // namespace

// Frees nested assemblies with a work list instead of recursion, so a very deep tree cannot
// exhaust the call stack. A node's children are moved out before the node itself dies, so its own
// destructor finds nothing left to descend into.
AssemblyData::~AssemblyData() {
  std::vector<std::shared_ptr<AssemblyData>> pending;
  // Moving the pointer out leaves a null one in the placement. When an emptied node is destroyed,
  // its destructor collects those nulls again, which is why the loop tests `next` before using it.
  auto collect = [&](AssemblyData& data) {
    for (Placement& p : data.placements)
      if (auto* a = std::get_if<Assembly>(&p.placed)) pending.push_back(std::move(a->data_));
  };
  collect(*this);
  while (!pending.empty()) {
    std::shared_ptr<AssemblyData> next = std::move(pending.back());
    pending.pop_back();
    // Only the sole holder may empty it; a shared one is freed by its last holder.
    if (next && next.use_count() == 1) collect(*next);
  }
}

Made<Assembly> Assembly::make(std::string_view name) {
  if (name.empty()) return unexpected(std::string("assembly: a name cannot be empty"));
  Assembly a;
  a.data_ = std::make_shared<AssemblyData>();
  a.data_->name = std::string(name);
  return a;
}

std::string Assembly::name() const {
  std::lock_guard lock(data_->mutex);
  return data_->name;
}

// Adds the placement under this assembly's lock and returns the name it got. Callers have already
// checked the frame and refused an empty name; for a nested assembly they must also hold
// placing(). A given name that is taken is an error, while a derived one gets a counter.
Made<std::string> Assembly::append(std::variant<Part, Assembly> what, Frame frame,
                                   std::optional<std::string_view> name, std::string base) {
  std::lock_guard lock(data_->mutex);
  AssemblyData& d = *data_;
  std::string chosen;
  if (name) {
    if (d.placement_index.contains(std::string(*name)))
      return unexpected("place: assembly '" + d.name + "' already places a '" + std::string(*name) + "'");
    chosen = std::string(*name);
  } else if (!d.placement_index.contains(base)) {
    chosen = base;
  } else {
    // Names are never removed, so every counter below the hint is still taken: starting there
    // gives the name a scan from 2 would give.
    std::uint64_t& hint = d.next_counter[base];
    // A new counter starts at 0 and is raised to 2, since the bare base counts as the first. With
    // base "bolt", the names run "bolt", "bolt 2", and if "bolt 3" was given explicitly, the next
    // is "bolt 4".
    if (hint < 2) hint = 2;
    for (;; ++hint) {
      chosen = base + " " + std::to_string(hint);
      if (!d.placement_index.contains(chosen)) break;
    }
    // Steps past the name just taken, so the next call does not test it again.
    ++hint;
  }
  // The size before the push is the position the new placement will have, so the index entry must
  // be made first.
  d.placement_index.emplace(chosen, d.placements.size());
  d.placements.push_back(Placement{std::move(what), chosen, frame});
  return chosen;
}

Made<std::string> Assembly::place(const Solid& solid, const double* numbers, std::size_t count,
                                  std::optional<std::string_view> name) {
  auto frame = frame_from(numbers, count, "place");
  if (!frame) return unexpected(frame.error());
  if (!frame_is_rigid(*frame)) return unexpected(std::string("place: the frame is not right-handed and orthonormal"));
  if (name && name->empty()) return unexpected(std::string("place: a name cannot be empty"));
  std::string base = solid.name ? *solid.name : std::string("part");
  // The part shares the solid's body and copies its paint. An unnamed solid stays unnamed in the
  // part; "part" only serves as the base of the placement name.
  return append(Part{solid.paint, solid.brep, solid.name}, *frame, name, std::move(base));
}

Made<std::string> Assembly::place(const Assembly& assembly, const double* numbers, std::size_t count,
                                  std::optional<std::string_view> name) {
  auto frame = frame_from(numbers, count, "place");
  if (!frame) return unexpected(frame.error());
  if (!frame_is_rigid(*frame)) return unexpected(std::string("place: the frame is not right-handed and orthonormal"));
  if (name && name->empty()) return unexpected(std::string("place: a name cannot be empty"));
  // Held until append returns. Otherwise two threads placing A in B and B in A could both find no
  // cycle and then both append, leaving shared pointers that keep each other alive.
  std::lock_guard placing_lock(placing());
  const std::string placed_name = assembly.name();
  // A cycle would arise exactly when this assembly can already be reached from the one being
  // placed. If A holds B, placing A in B finds the chain A, B and reports "B → A → B"; placing A
  // in itself reports "A → A".
  if (auto chain = assembly.path_to(*this)) {
    std::string text = this->name();
    for (const std::string& n : *chain) text += " \u2192 " + n;
    return unexpected("place: placing '" + placed_name + "' here closes a cycle: " + text);
  }
  return append(assembly, *frame, name, placed_name);
}

std::optional<std::vector<std::string>> Assembly::path_to(const Assembly& target) const {
  // A depth-first walk in placement order with an explicit stack: the chain of names is the
  // stack itself when the target is met. Each assembly is entered once per search.
  struct Frame_ {
    std::shared_ptr<AssemblyData> node;
    std::string name;
    std::vector<std::shared_ptr<AssemblyData>> children;
    std::size_t next = 0;
  };
  // Without this set, a sub-assembly placed in many branches would be walked again for each of
  // them, and the work could grow exponentially with depth.
  std::unordered_set<const AssemblyData*> visited;
  std::vector<Frame_> stack;
  auto enter = [&](const std::shared_ptr<AssemblyData>& node) -> bool {
    if (!visited.insert(node.get()).second) return false;
    Frame_ f;
    f.node = node;
    {
      // The name and children are copied so the lock can be released before going deeper. No two
      // node locks are held together, which rules out a deadlock between them.
      std::lock_guard lock(node->mutex);
      f.name = node->name;
      for (const Placement& p : node->placements)
        if (const auto* a = std::get_if<Assembly>(&p.placed)) f.children.push_back(a->data_);
    }
    stack.push_back(std::move(f));
    return true;
  };
  auto chain = [&] {
    std::vector<std::string> names;
    for (const Frame_& f : stack) names.push_back(f.name);
    return names;
  };
  enter(data_);
  if (stack.back().node == target.data_) return chain();
  while (!stack.empty()) {
    Frame_& top = stack.back();
    if (top.next >= top.children.size()) {
      stack.pop_back();
      continue;
    }
    // The child is copied out because enter may grow the stack and invalidate `top` along with the
    // list it refers to.
    auto child = top.children[top.next++];
    if (enter(child) && stack.back().node == target.data_) return chain();
  }
  return std::nullopt;
}

// Groups placements of this assembly under a name; a placement belongs to at most one link. Every
// check comes before the first change, so a refused link leaves the assembly as it was.
Made<std::monostate> Assembly::link(std::string_view name, std::span<const std::string_view> placements) {
  if (name.empty()) return unexpected(std::string("link: a name cannot be empty"));
  std::lock_guard lock(data_->mutex);
  AssemblyData& d = *data_;
  for (const Link& l : d.links)
    if (l.name == name)
      return unexpected("link: assembly '" + d.name + "' already has a link named '" + std::string(name) + "'");
  if (placements.empty()) return unexpected("link: link '" + std::string(name) + "' names no placements");
  {
    // Repeats within one call need their own check: link_of is filled only after the loop below,
    // so it would not catch them.
    std::unordered_set<std::string_view> seen;
    for (std::string_view p : placements)
      if (!seen.insert(p).second)
        return unexpected("link: link '" + std::string(name) + "' names placement '" + std::string(p) + "' twice");
  }
  std::vector<std::size_t> indices;
  for (std::string_view p : placements) {
    const auto found = d.placement_index.find(std::string(p));
    if (found == d.placement_index.end())
      return unexpected("link: assembly '" + d.name + "' has no placement named '" + std::string(p) + "'");
    if (const auto other = d.link_of.find(found->second); other != d.link_of.end())
      return unexpected("link: placement '" + std::string(p) + "' of assembly '" + d.name + "' is already in link '" +
                        d.links[other->second].name + "'");
    indices.push_back(found->second);
  }
  // links.size() is the position the new link is about to take, so this must run before the push.
  for (std::size_t i : indices) d.link_of.emplace(i, d.links.size());
  d.links.push_back(Link{std::string(name), std::move(indices)});
  return std::monostate{};
}

// Connects two different existing links, stored by their positions in the link list. A missing
// start is reported before a missing end.
Made<std::monostate> Assembly::joint(std::string_view name, std::string_view start, std::string_view end) {
  if (name.empty()) return unexpected(std::string("joint: a name cannot be empty"));
  std::lock_guard lock(data_->mutex);
  AssemblyData& d = *data_;
  for (const Joint& j : d.joints)
    if (j.name == name)
      return unexpected("joint: assembly '" + d.name + "' already has a joint named '" + std::string(name) + "'");
  auto find = [&](std::string_view link) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < d.links.size(); ++i)
      if (d.links[i].name == link) return i;
    return std::nullopt;
  };
  const auto s = find(start);
  if (!s) return unexpected("joint: assembly '" + d.name + "' has no link named '" + std::string(start) + "'");
  const auto e = find(end);
  if (!e) return unexpected("joint: assembly '" + d.name + "' has no link named '" + std::string(end) + "'");
  if (*s == *e)
    return unexpected("joint: joint '" + std::string(name) + "' joins link '" + std::string(start) + "' to itself");
  // The pair is ordered: a second joint from A to B is refused, but one from B to A is accepted.
  for (const Joint& j : d.joints)
    if (j.start == *s && j.end == *e)
      return unexpected("joint: assembly '" + d.name + "' already joins '" + std::string(start) + "' to '" +
                        std::string(end) + "'");
  d.joints.push_back(Joint{std::string(name), *s, *e});
  return std::monostate{};
}

// Flattens the tree breadth first into two lists that children refer to by index, with the root at
// 0. A shared assembly appears once: if the root places A and B and both place C, the order is
// root, A, B, C and both refer to index 3.
std::pair<std::vector<Assembly::Snapshot>, std::vector<Part>> Assembly::snapshot() const {
  std::vector<std::shared_ptr<AssemblyData>> assemblies{data_};
  std::unordered_map<const AssemblyData*, std::size_t> assembly_index{{data_.get(), 0}};
  std::vector<Part> parts;
  // Parts by body: only parts sharing a body can be equal.
  std::unordered_map<const TrimmedBrep*, std::vector<std::size_t>> parts_by_body;
  std::vector<Snapshot> snapshots;
  // The list grows while it is walked, so the loop goes by index and reads the size again each
  // time.
  for (std::size_t k = 0; k < assemblies.size(); ++k) {
    std::vector<Placement> placements;
    Snapshot snap;
    {
      // Placements, links and joints are copied under one lock, so the positions stored in links
      // and joints match the copied lists.
      std::lock_guard lock(assemblies[k]->mutex);
      const AssemblyData& d = *assemblies[k];
      placements = d.placements;
      snap.name = d.name;
      for (const Link& l : d.links) snap.links.emplace_back(l.name, l.placements);
      for (const Joint& j : d.joints) snap.joints.emplace_back(j.name, j.start, j.end);
    }
    for (Placement& p : placements) {
      Child child;
      child.name = p.name;
      child.frame = p.frame;
      if (auto* a = std::get_if<Assembly>(&p.placed)) {
        child.is_assembly = true;
        // The size passed here is the index a newly found assembly will get from the push below;
        // for a known one, emplace keeps the earlier index.
        auto [it, fresh] = assembly_index.emplace(a->data_.get(), assemblies.size());
        if (fresh) assemblies.push_back(a->data_);
        child.index = it->second;
      } else {
        Part& part = std::get<Part>(p.placed);
        auto& same_body = parts_by_body[part.brep.get()];
        std::optional<std::size_t> found;
        for (std::size_t i : same_body) {
          const Part& other = parts[i];
          // Names are compared by text, not by pointer, and two unnamed parts count as equal. The
          // same body with another paint or name becomes a separate part.
          const bool names_equal = (!other.name && !part.name) || (other.name && part.name && *other.name == *part.name);
          if (other.paint == part.paint && names_equal) {
            found = i;
            break;
          }
        }
        if (!found) {
          found = parts.size();
          same_body.push_back(*found);
          parts.push_back(std::move(part));
        }
        child.index = *found;
      }
      snap.children.push_back(std::move(child));
    }
    snapshots.push_back(std::move(snap));
  }
  return {std::move(snapshots), std::move(parts)};
}

// Parts and assemblies keep their snapshot order in the writer's lists, so child indices carry
// over unchanged.
Made<std::string> Assembly::step(std::optional<std::string_view> schema, std::uint32_t unit) const {
  const auto [snapshots, parts] = snapshot();
  bool coloured = false;
  for (const Part& p : parts) {
    if (!output::face_paint(p.paint, *p.brep).is_empty()) {
      coloured = true;
      break;
    }
  }
  // Links or joints anywhere in the tree influence the schema choice just as colours do.
  bool mechanism = false;
  for (const Snapshot& s : snapshots) mechanism = mechanism || !s.links.empty() || !s.joints.empty();
  if (auto ok = output::check_unit(unit); !ok) return unexpected(ok.error());
  auto chosen = output::choose_schema("assembly_step", schema, coloured || mechanism);
  if (!chosen) return unexpected(chosen.error());
  const auto& model = *chosen->first;
  namespace w = orvalinth_step_ap::write;
  const bool colours = w::carries_colour(model);
  // The records hold plain pointers to the bodies, so `parts` must stay alive until the writer
  // returns.
  std::vector<w::NamedPart> records;
  records.reserve(parts.size());
  for (const Part& p : parts)
    records.push_back({p.name ? *p.name : std::string("part"), p.brep.get(),
                       colours ? output::writer_colours(output::face_paint(p.paint, *p.brep)) : w::Colours{}});
  std::vector<w::AssemblyDef> defs;
  defs.reserve(snapshots.size());
  for (const Snapshot& s : snapshots) {
    w::AssemblyDef d;
    d.name = s.name;
    for (const Child& c : s.children) {
      w::Placed placed = c.is_assembly ? w::Placed(w::PlacedAssembly{c.index}) : w::Placed(w::PlacedPart{c.index});
      d.placements.push_back({placed, c.name, c.frame});
    }
    for (const auto& [name, members] : s.links)
      d.links.push_back({name, std::vector<std::uint64_t>(members.begin(), members.end())});
    for (const auto& [name, start, end] : s.joints) d.joints.push_back({name, start, end});
    defs.push_back(std::move(d));
  }
  auto text = w::write_assembly_tree(records, defs, model, unit);
  if (!text) return unexpected("assembly_step: " + text.error().message());
  return std::move(*text);
}

}  // namespace orvalinth_dravelmont_abi::assembly
