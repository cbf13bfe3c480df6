#pragma once

#include <memory>

#include "platform/capture.h"
#include "platform/portal/pipewire_frames.h"

namespace glimpse {

// A paced stream of the frames of a PipeWire cast, started as `owner`'s: each tick hands on the
// newest frame PipeWire delivered since the last one, scaled to the configured size; none is an
// idle sample, so a window that does not change costs nothing past its first frame. When the cast
// ends, `handlers.onStopped` names `owner`, the stream its owner knows.
std::shared_ptr<PlatformStream> makePipeWireStream(std::unique_ptr<PipeWireFrames> frames,
                                                   StreamConfiguration configuration,
                                                   const std::shared_ptr<Queue>& queue,
                                                   PlatformStreamHandlers handlers,
                                                   std::weak_ptr<PlatformStream> owner);

}  // namespace glimpse
