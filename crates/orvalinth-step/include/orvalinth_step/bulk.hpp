#pragma once
// The store's large lists use the core's allocator: a list of several megabytes is mapped on its
// own, aligned to 2 MiB and marked for huge pages (see orvalinth/bulk.hpp).

#include "orvalinth/bulk.hpp"

namespace orvalinth_step::bulk {

using orvalinth::bulk::BulkAllocator;
using orvalinth::bulk::huge_page;
using orvalinth::bulk::mapped_from;

}  // namespace orvalinth_step::bulk
