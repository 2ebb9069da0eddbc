// Booleans, fillets and editing: handle and array checks, the progress adapter, one object-layer
// call each.
#include <string>
#include <vector>

#include "handles.hpp"
#include "progress.hpp"
#include "orvalinth_dravelmont.h"

namespace {

using orvalinth_dravelmont_abi::Made;
using orvalinth_dravelmont_abi::Solid;
using orvalinth_dravelmont_capi::built;
using orvalinth_dravelmont_capi::guarded;
using orvalinth_dravelmont_capi::have;
using orvalinth_dravelmont_capi::set_error;
namespace abi = orvalinth_dravelmont_abi::solid;
using orvalinth_dravelmont_capi::Reporter;

// Copies the host's indices; a NULL array with a count above 0 is refused.
bool indices_of(const std::uint32_t* indices, std::size_t count, const char* op, std::vector<std::uint32_t>& out) {
  // The count is tested before the pointer, so a NULL array with count 0 passes as an empty list.
  // `out` is left untouched here, so it is empty only because each caller hands in a fresh vector.
  if (count == 0) return true;
  // `set_error` returns void, so the comma expression stores the message and then yields false.
  // With op "fillet" the slot reads "fillet: null index array".
  if (indices == nullptr) return set_error(std::string(op) + ": null index array"), false;
  // Copies exactly `count` elements, so the host's array must hold at least that many. Order and
  // duplicates survive: {4, 7, 7} with count 3 gives the list 4, 7, 7. No value is compared with
  // the solid's edge or face numbers here. The copy allocates, so this has to run inside a
  // `guarded` body.
  out.assign(indices, indices + count);
  return true;
}

using Boolean = Made<Solid> (*)(const Solid&, const Solid&, const abi::ProgressFn&, double);

// Shared body of the two-operand exports whose object-layer function fits `Boolean`. The operation
// arrives as a plain function pointer, so a new one must match that signature exactly, with
// operands first, then the progress sink, then the tolerance. `op` is the name handed to the
// handle checks and should match the export's own name.
OrvalinthDravelmontSolid* combine(const OrvalinthDravelmontSolid* a, const OrvalinthDravelmontSolid* b,
                                  Boolean operation, OrvalinthDravelmontProgressFn progress, void* user,
                                  const char* op, double tolerance) {
  // The template argument is spelled out because a bare nullptr would deduce `std::nullptr_t`
  // instead of the handle pointer. The lambda needs its explicit return type for a similar reason:
  // one return yields nullptr and the other what `built` gives. `guarded` empties the thread's
  // error slot on entry, so a host must read a failure message on the same thread before its next
  // guarded call.
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    // Both handles are checked before either is dereferenced below. The test stops at the first
    // refusal, so when `a` is refused `b` is not looked at.
    if (!have(a, op) || !have(b, op)) return nullptr;
    // The adapter is a local of this body, so it stays alive until the operation has returned and
    // its result has gone through `built`.
    Reporter reporter(progress, user);
    const auto sink = reporter.sink();
    // The operands keep the host's order, `a` first and `b` second, which matters for an operation
    // that is not symmetric. Turning the outcome into a handle pointer is left to `built`, so
    // success and failure leave through the same expression.
    return built(operation(a->solid, b->solid, sink, tolerance));
  });
}

}  // namespace

extern "C" {

// Has no guard of its own: the fault handling, the clearing of the error slot and the handle
// checks all happen inside `combine`. The name "join" must be passed by hand, since nothing ties
// it to the function pointer beside it.
ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_join(const OrvalinthDravelmontSolid* a,
                                                                     const OrvalinthDravelmontSolid* b,
                                                                     OrvalinthDravelmontProgressFn progress,
                                                                     void* user, double tolerance) {
  return combine(a, b, abi::join, progress, user, "join", tolerance);
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_cut(const OrvalinthDravelmontSolid* a,
                                                                    const OrvalinthDravelmontSolid* b,
                                                                    OrvalinthDravelmontProgressFn progress, void* user,
                                                                    double tolerance) {
  return combine(a, b, abi::cut, progress, user, "cut", tolerance);
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_common(const OrvalinthDravelmontSolid* a,
                                                                       const OrvalinthDravelmontSolid* b,
                                                                       OrvalinthDravelmontProgressFn progress,
                                                                       void* user, double tolerance) {
  return combine(a, b, abi::common, progress, user, "common", tolerance);
}

// Sheets and solids share one handle type, so the compiler cannot notice swapped arguments. The
// sheet has to stay in the second operand's place.
ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_split_sheet(const OrvalinthDravelmontSolid* a,
                                                                            const OrvalinthDravelmontSolid* sheet,
                                                                            OrvalinthDravelmontProgressFn progress,
                                                                            void* user, double tolerance) {
  return combine(a, sheet, abi::split_sheet, progress, user, "split_sheet", tolerance);
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_fillet(const OrvalinthDravelmontSolid* solid,
                                                                       const uint32_t* edges, size_t count,
                                                                       OrvalinthDravelmontProgressFn progress,
                                                                       void* user, double radius, double tolerance) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    std::vector<std::uint32_t> list;
    // The handle is checked first, so when it and the array are both bad the array's message is
    // never stored. Passing count 0 is not refused here: the empty list goes on to `abi::fillet`,
    // which decides what that means.
    if (!have(solid, "fillet") || !indices_of(edges, count, "fillet", list)) return nullptr;
    Reporter reporter(progress, user);
    // The sink made here is a temporary that lasts to the end of the whole expression, so it
    // covers the object-layer call. Radius and tolerance are both doubles, so swapping them would
    // still compile.
    return built(abi::fillet(solid->solid, list, reporter.sink(), radius, tolerance));
  });
}

// Takes no progress callback, unlike the fillet export, because `abi::chamfer` is called without a
// sink.
ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_chamfer(const OrvalinthDravelmontSolid* solid,
                                                                        const uint32_t* edges, size_t count,
                                                                        double distance, double tolerance) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    std::vector<std::uint32_t> list;
    if (!have(solid, "chamfer") || !indices_of(edges, count, "chamfer", list)) return nullptr;
    return built(abi::chamfer(solid->solid, list, distance, tolerance));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_refillet(const OrvalinthDravelmontSolid* solid,
                                                                         uint32_t face, double radius,
                                                                         double tolerance) {
  // Works on one face number instead of a list, so there is no array to copy or check. The number
  // is forwarded as given, and an index out of range is left for the object layer to deal with.
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(solid, "refillet")) return nullptr;
    return built(abi::refillet(solid->solid, face, radius, tolerance));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_rechamfer(const OrvalinthDravelmontSolid* solid,
                                                                          uint32_t face, double distance,
                                                                          double tolerance) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(solid, "rechamfer")) return nullptr;
    // Distance and tolerance go through unexamined, so zero, negative or NaN values reach
    // `abi::rechamfer` unchanged.
    return built(abi::rechamfer(solid->solid, face, distance, tolerance));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_unfillet(const OrvalinthDravelmontSolid* solid,
                                                                         uint32_t face) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(solid, "unfillet")) return nullptr;
    // No radius or tolerance is taken: the solid and the face number are all that the object layer
    // gets.
    return built(abi::unfillet(solid->solid, face));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_unchamfer(const OrvalinthDravelmontSolid* solid,
                                                                          uint32_t face) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(solid, "unchamfer")) return nullptr;
    return built(abi::unchamfer(solid->solid, face));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_shell(const OrvalinthDravelmontSolid* solid,
                                                                      const uint32_t* open_faces, size_t count,
                                                                      OrvalinthDravelmontProgressFn progress,
                                                                      void* user, double thickness, double tolerance) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    std::vector<std::uint32_t> list;
    // A count of 0 is accepted and passes an empty list of open faces on to `abi::shell`, even
    // with a NULL array.
    if (!have(solid, "shell") || !indices_of(open_faces, count, "shell", list)) return nullptr;
    Reporter reporter(progress, user);
    return built(abi::shell(solid->solid, list, reporter.sink(), thickness, tolerance));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_thicken(const OrvalinthDravelmontSolid* sheet,
                                                                        OrvalinthDravelmontProgressFn progress,
                                                                        void* user, double thickness,
                                                                        double tolerance) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(sheet, "thicken")) return nullptr;
    Reporter reporter(progress, user);
    // The sheet travels in the same handle type as a solid, so its `solid` member is what gets
    // passed on.
    return built(abi::thicken(sheet->solid, reporter.sink(), thickness, tolerance));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_push_pull(const OrvalinthDravelmontSolid* solid,
                                                                          uint32_t face,
                                                                          OrvalinthDravelmontProgressFn progress,
                                                                          void* user, double distance,
                                                                          double tolerance) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(solid, "push_pull")) return nullptr;
    Reporter reporter(progress, user);
    // The host's argument order differs from what a reader might expect: the callback and its user
    // pointer come before the distance, and the sink keeps that place in the object-layer call.
    return built(abi::push_pull(solid->solid, face, reporter.sink(), distance, tolerance));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_push_pull_faces(
    const OrvalinthDravelmontSolid* solid, const uint32_t* faces, size_t count, OrvalinthDravelmontProgressFn progress,
    void* user, double distance, double tolerance) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    std::vector<std::uint32_t> list;
    // Errors carry the single-face export's name, so a NULL array with count 2 stores "push_pull:
    // null index array". A host matching on message text cannot tell the two exports apart by it.
    if (!have(solid, "push_pull") || !indices_of(faces, count, "push_pull", list)) return nullptr;
    Reporter reporter(progress, user);
    return built(abi::push_pull_faces(solid->solid, list, reporter.sink(), distance, tolerance));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_merge_flush(const OrvalinthDravelmontSolid* solid) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(solid, "merge_flush")) return nullptr;
    return built(abi::merge_flush(solid->solid));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_extrude_faces(const OrvalinthDravelmontSolid* solid,
                                                                              double height) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(solid, "extrude_faces")) return nullptr;
    // Takes the whole body and one height, with no face list, so the choice of faces is not the
    // host's to make here.
    return built(abi::extrude_faces(solid->solid, height));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_drop_faces(const OrvalinthDravelmontSolid* solid,
                                                                           const uint32_t* faces, size_t count) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    std::vector<std::uint32_t> list;
    // Repeated face numbers are not merged before the call, so {3, 3} arrives in `abi::drop_faces`
    // as two entries.
    if (!have(solid, "drop_faces") || !indices_of(faces, count, "drop_faces", list)) return nullptr;
    return built(abi::drop_faces(solid->solid, list));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_face_sheet(const OrvalinthDravelmontSolid* solid,
                                                                           uint32_t face) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(solid, "face_sheet")) return nullptr;
    return built(abi::face_sheet(solid->solid, face));
  });
}

// Cannot go through `combine`, because `keep_inside` does not fit the `Boolean` signature. It
// therefore repeats the same steps: check both handles, build the reporter, call, wrap.
ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_trim(const OrvalinthDravelmontSolid* sheet,
                                                                     const OrvalinthDravelmontSolid* tool,
                                                                     bool keep_inside,
                                                                     OrvalinthDravelmontProgressFn progress,
                                                                     void* user, double tolerance) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(sheet, "trim") || !have(tool, "trim")) return nullptr;
    Reporter reporter(progress, user);
    return built(abi::trim(sheet->solid, tool->solid, keep_inside, reporter.sink(), tolerance));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_split(const OrvalinthDravelmontSolid* solid,
                                                                      const OrvalinthDravelmontSolid* tool,
                                                                      OrvalinthDravelmontProgressFn progress,
                                                                      void* user, double tolerance) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(solid, "split") || !have(tool, "split")) return nullptr;
    Reporter reporter(progress, user);
    return built(abi::split(solid->solid, tool->solid, reporter.sink(), tolerance));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_split_by_plane(const OrvalinthDravelmontSolid* solid,
                                                                               const double* frame,
                                                                               OrvalinthDravelmontProgressFn progress,
                                                                               void* user, double tolerance) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(solid, "split_by_plane")) return nullptr;
    // Tested after the handle, so a refused handle hides a missing frame. The comma expression
    // stores the message and then yields the nullptr that is returned.
    if (frame == nullptr) return set_error("split_by_plane: null frame"), nullptr;
    Reporter reporter(progress, user);
    // The 12 is the element count that goes with the bare pointer. C cannot convey the array's
    // length, so the host must supply at least 12 readable doubles; a shorter array would not be
    // detected here.
    return built(abi::split_by_plane(solid->solid, frame, 12, reporter.sink(), tolerance));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_lump(const OrvalinthDravelmontSolid* solid,
                                                                     uint32_t index) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(solid, "lump")) return nullptr;
    // The index is forwarded unchecked; `orvalinth_dravelmont_lump_count` is the export that
    // reports how many lumps there are.
    return built(abi::lump(solid->solid, index));
  });
}

// Returns 0 for a refused handle, a failed count and an internal fault alike. The number alone
// therefore does not show what went wrong, and the last-error slot has to be read as well.
ORVALINTH_EXPORT uint32_t orvalinth_dravelmont_lump_count(const OrvalinthDravelmontSolid* solid) {
  // The type is given explicitly because a literal 0 would deduce int as the return type.
  return guarded<std::uint32_t>(0, [&]() -> std::uint32_t {
    if (!have(solid, "lump_count")) return 0;
    auto count = abi::lump_count(solid->solid);
    // The result holds either a count or an error, so it must be tested before it is dereferenced.
    // On failure the error text goes to the thread's slot and 0 is returned.
    if (!count) return set_error(count.error()), 0;
    return *count;
  });
}

}  // extern "C"
