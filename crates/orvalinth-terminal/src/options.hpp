#pragma once
// The C options record and the colour and title arguments of the C interface, decoded into the
// viewer's own forms.

#include <optional>
#include <string>

#include "common.hpp"
#include "orvalinth_terminal.h"
#include "view.hpp"

namespace orvalinth_terminal {

// The defaults: size 56, y_up 0, azimuth, elevation and zoom a quiet NaN, the rest 0 or null.
OrvalinthViewerOptions default_record();

// The caller's first min(size, 56) bytes over the defaults, with size then set to 56. The caller's
// size is read with memcpy, so a short record is never read past its size field.
OrvalinthViewerOptions read_record(const OrvalinthViewerOptions* options);

Options decode(const OrvalinthViewerOptions& record);

// The refusal of a protocol name the viewer does not know ("<operation>: unknown protocol ..."),
// or nothing when the record names none (NULL, or only white space: automatic choice) or names
// sixel, kitty or blocks in any case. A misspelt name is refused rather than read as automatic
// choice, which would quietly show another output than the one asked for.
std::optional<std::string> protocol_refusal(const OrvalinthViewerOptions& record, const char* operation);

// Three floats clamped to [0, 1], scaled to 255 and rounded half away from zero (NaN gives 0).
std::optional<Rgb> colour_of(const float* color);

// The title up to its NUL as UTF-8 (invalid sequences as U+FFFD) without C0 and C1 controls.
std::string clean_title(const char* title);

}  // namespace orvalinth_terminal
