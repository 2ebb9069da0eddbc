# Run at build time: writes the kernel's build date header (honouring SOURCE_DATE_EPOCH), and
# leaves the file untouched when the date has not changed, so nothing rebuilds needlessly.
string(TIMESTAMP date "%Y-%m-%d" UTC)
set(text "// Generated at build time.\n#pragma once\n#define ORVALINTH_BUILD_DATE \"${date}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
