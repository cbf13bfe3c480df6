#pragma once

#include "platform/portal/pipewire_frames.h"

namespace glimpse {

// Consumes node `node` of the PipeWire remote on `fd` (taken over) in shared memory, on a
// PipeWire thread loop of its own. Loaded only when a cast starts.
Result<std::unique_ptr<PipeWireFrames>> openPipeWireFrames(int fd, std::uint32_t node);

}  // namespace glimpse
