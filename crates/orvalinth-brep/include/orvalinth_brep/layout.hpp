#pragma once
// The layout identifier of the shared body: both libraries compare it before a body read by one
// is used in place by the other.

namespace orvalinth_brep {

// 128 characters naming this component and its version, a hash of its sources, the compiler, the
// target, the build profile and the feature list. Two builds lay out TrimmedBrep alike exactly
// when their identifiers are byte-equal. A static text: the same pointer on every call.
const char* layout_id() noexcept;

}  // namespace orvalinth_brep
