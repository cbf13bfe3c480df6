#pragma once

#include <cstddef>
#include <functional>

namespace glimpse {

// Runs body(0) … body(count − 1) on a pool of worker threads shared by the process (one per
// core) and on the calling thread, and returns when all have finished. Only as many workers are
// woken as there are items beyond the caller's first `itemsPerThread` (each thread taking about
// that many), so small work stays on the calling thread. Calls may overlap from several
// threads. The work is pure computation: nothing waits on time or on other queues, so callers
// stay deterministic whatever the number of cores. When an item throws, on whichever thread, the
// items not yet started are skipped and the exception is rethrown to the caller once the ones
// running have finished.
void parallelFor(std::size_t count, const std::function<void(std::size_t index)>& body,
                 std::size_t itemsPerThread = 1);

}  // namespace glimpse
