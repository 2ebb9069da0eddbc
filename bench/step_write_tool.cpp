// step-write DIR: writes the STEP files that scripts/step-draw-check.sh reads with OpenCASCADE's
// DRAW (kernel primitives in three units, a named and coloured cuboid in three schemas, the
// bracket assembly, the imported face1.brep).
// step-write --time FILE.brep [REPEAT [OUT]]: restores a BRep file and times writing its bodies as
// STEP (best of REPEAT), beside DRAW's testwritestep of the same file; OUT keeps the text.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_brep_file/reader.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/write.hpp"

namespace {

namespace w = orvalinth_step_ap::write;
namespace prim = orvalinth_dravelmont::primitive;

// Reads in binary mode so the bytes arrive unaltered on every platform. A path that cannot be
// opened gives an empty string, the same as an empty file, so any complaint about it has to come
// from the parser that gets the text.
std::string slurp_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Hands back counted references, and the callers put raw pointers to these bodies into their write
// lists, so the returned vector must outlive those lists. A file that does not parse ends the
// process with status 1 instead of returning; an empty vector means that neither route below found
// a body.
std::vector<orvalinth::Counted<const orvalinth_brep::TrimmedBrep>> restore(const std::string& path) {
  std::vector<orvalinth::Counted<const orvalinth_brep::TrimmedBrep>> out;
  const std::string bytes = slurp_file(path);
  auto doc = orvalinth_brep_file::BrepReader().parse_document(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!doc) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), doc.error().message().c_str());
    std::exit(1);
  }
  // Nodes that give no body are skipped, and the rest keep node order.
  for (const auto& n : doc->nodes)
    if (auto b = orvalinth_brep::brep_of(*doc, n.index)) out.push_back(b);
  if (!out.empty()) return out;
  // A file whose faces carry stored triangulations is drawn from them and hands out no body: take
  // the exact shape from the model.
  auto model = orvalinth_brep_file::Model::parse(bytes);
  // A model that fails to parse, has no root or does not convert adds nothing and prints nothing,
  // so the caller just sees an empty vector.
  if (model && model->root)
    if (auto body = orvalinth_brep_file::convert::trimmed_brep(*model, model->root->shape))
      out.push_back(orvalinth::Counted<const orvalinth_brep::TrimmedBrep>::make(std::move(*body)));
  return out;
}

// Takes the writer's whole result, error included, so that a writer call can be passed straight
// in. On an error no file is created and the message goes to stderr under the file's name;
// otherwise the path is listed on stdout.
bool save(const std::filesystem::path& dir, const std::string& name, const w::Written<std::string>& text) {
  if (!text) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), text.error().message().c_str());
    return false;
  }
  std::ofstream(dir / name, std::ios::binary) << *text;
  std::printf("%s\n", (dir / name).c_str());
  return true;
}

int write_all(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const auto registry = orvalinth_step::registry::SchemaRegistry::builtin();
  // All four schemas are dereferenced below without a test, so each of these names has to be one
  // the built-in registry knows.
  const auto ap203 = registry.get("config_control_design");
  const auto ap242 = registry.get("ap242_managed_model_based_3d_engineering_mim_lf");
  const auto ap214 = registry.get("automotive_design");
  const auto ap203e2 = registry.get("Ap203_configuration_controlled_3d_design_of_mechanical_parts_and_assemblies_mim_lf");
  bool ok = true;
  // The results are dereferenced unchecked too, so the dimensions must be ones each primitive
  // accepts. The array owns the bodies that the loop points into.
  const std::pair<const char*, prim::Built> primitives[] = {
      {"cuboid", prim::cuboid(2, 3, 4)}, {"cylinder", prim::cylinder(1, 2)}, {"cone", prim::cone(1, 2)},
      {"sphere", prim::sphere(1)},       {"torus", prim::torus(3, 1)},       {"wedge", prim::wedge(4, 2, 3, 2)}};
  for (const auto& [name, body] : primitives) {
    const w::ColouredBody bodies[] = {{&*body, {}}};
    // save stands on the left of && so that it runs even after an earlier failure: one bad file
    // turns ok false for good but does not stop the others. The last argument picks the unit: 1
    // for the _mm files, 0 for _m, 2 for _in.
    ok = save(dir, std::string(name) + "_mm.stp", w::write_breps_coloured(bodies, *ap203, 1)) && ok;
    if (std::string(name) == "cuboid") {
      ok = save(dir, "cuboid_m.stp", w::write_breps_coloured(bodies, *ap203, 0)) && ok;
      ok = save(dir, "cuboid_in.stp", w::write_breps_coloured(bodies, *ap203, 2)) && ok;
    }
  }
  const auto box = std::move(*prim::cuboid(2, 3, 4));
  w::Colours colours;
  colours.body = {1, 0, 0};
  // Only two entries: face 0 has no colour of its own, face 1 is green, and later faces have no
  // entry at all. The edge list, by contrast, gets one slot for each trim before slot 0 is set to
  // blue.
  colours.faces = {std::nullopt, w::Rgb{0, 1, 0}};
  colours.edges.assign(box.trims.size(), std::nullopt);
  colours.edges[0] = {0, 0, 1};
  const w::ColouredBody painted[] = {{&box, colours}};
  // The name mixes a two-byte UTF-8 letter, apostrophes and a backslash, which STEP strings cannot
  // hold as they are and must encode. The letter after \xAE must not be a hex digit, or it would
  // be read as part of the escape.
  const std::string name = "Bo\xC3\xAEte 'A' \\ x";
  ok = save(dir, "named_ap242.stp", w::write_breps_named(painted, name, *ap242, 1)) && ok;
  ok = save(dir, "named_ap214.stp", w::write_breps_named(painted, name, *ap214, 1)) && ok;
  ok = save(dir, "named_ap203e2.stp", w::write_breps_named(painted, name, *ap203e2, 1)) && ok;

  const auto plate = std::move(*prim::cuboid(60, 40, 10));
  const auto post = std::move(*prim::cylinder(5, 30));
  w::Colours grey, red;
  grey.body = {0.8, 0.8, 0.8};
  red.body = {1, 0, 0};
  // The parts hold pointers to plate and post, so both must live until the last assembly is
  // written.
  const w::NamedPart parts[] = {{"plate", &plate, grey}, {"post", &post, red}};
  w::Frame at_plate, at_left, at_right;
  at_left.origin = {-20, 0, 5};
  at_right.origin = {20, 0, 5};
  // The first number indexes parts: 0 is the plate, and 1 is the post, placed twice, 40 apart in
  // x.
  const std::pair<std::uint64_t, w::Frame> placements[] = {{0, at_plate}, {1, at_left}, {1, at_right}};
  ok = save(dir, "bracket_placed.stp", w::write_assembly_coloured(parts, placements, *ap242, 1)) && ok;
  // The same three placements again, this time as a named definition in which each placement has
  // its own name.
  w::AssemblyDef bracket;
  bracket.name = "bracket";
  bracket.placements = {{w::PlacedPart{0}, "plate", at_plate},
                        {w::PlacedPart{1}, "post", at_left},
                        {w::PlacedPart{1}, "post 2", at_right}};
  const w::AssemblyDef defs[] = {bracket};
  ok = save(dir, "bracket_object.stp", w::write_assembly_tree(parts, defs, *ap242, 1)) && ok;

  // If this file does not parse, restore exits here, with the files above already written. The
  // vector keeps alive the bodies that faces points to.
  const auto face = restore(std::string(ORVALINTH_CORPUS_DIR) + "/brep/face1.brep");
  std::vector<w::ColouredBody> faces;
  for (const auto& b : face) faces.push_back({b.get(), {}});
  ok = save(dir, "face1.stp", w::write_breps_coloured(faces, *ap203, 1)) && ok;
  return ok ? 0 : 1;
}

int time_writes(const std::string& path, int repeat, const char* out) {
  const auto registry = orvalinth_step::registry::SchemaRegistry::builtin();
  const auto ap203 = registry.get("config_control_design");
  const auto start_restore = std::chrono::steady_clock::now();
  const auto bodies = restore(path);
  // Covers reading the file and parsing it, plus the second parse when restore has to fall back on
  // the model.
  const double restore_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_restore).count();
  std::vector<w::ColouredBody> list;
  std::size_t faces = 0;
  for (const auto& b : bodies) {
    list.push_back({b.get(), {}});
    faces += b->faces.size();
  }
  std::printf("%s: %zu bodies, %zu faces\n", path.c_str(), bodies.size(), faces);
  // Starts above any real time so that the first pass replaces it; passes of 12, 10 and 11 ms
  // leave 10.
  double best = 1e300;
  std::size_t bytes = 0;
  for (int i = 0; i < repeat; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto text = w::write_breps_coloured(list, *ap203, 1);
    // The clock stops before the error check and the file output, so neither counts towards the
    // pass.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!text) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), text.error().message().c_str());
      return 1;
    }
    bytes = text->size();
    best = std::min(best, ms);
    // Only the first pass is saved, so OUT is written once whatever REPEAT is.
    if (out != nullptr && i == 0) std::ofstream(out, std::ios::binary) << *text;
  }
  std::printf("%s: %zu faces, restore %.2f ms, STEP write best of %d: %.2f ms (%zu bytes)\n", path.c_str(), faces,
              restore_ms, repeat, best, bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // REPEAT falls back to 10 passes, and without OUT the text is dropped. Bad usage returns 2,
  // while a failed read or write returns 1.
  if (argc >= 3 && std::string(argv[1]) == "--time")
    return time_writes(argv[2], argc >= 4 ? std::atoi(argv[3]) : 10, argc >= 5 ? argv[4] : nullptr);
  if (argc == 2) return write_all(argv[1]);
  std::fprintf(stderr, "usage: step-write DIR | step-write --time FILE.brep [REPEAT [OUT]]\n");
  return 2;
}
