#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/result.h"
#include "image/image.h"

namespace glimpse {

// A consumer of one PipeWire video stream: the adapter keeps the newest frame, converted to
// premultiplied BGRA and cut to the stream's crop region, for the next take.
class PipeWireFrames {
 public:
  virtual ~PipeWireFrames() = default;
  // Moves the newest frame that arrived since the last take into `frame` (whose memory may be
  // reused); false when none arrived.
  virtual bool takeFrame(Image& frame) = 0;
  // Why the stream ended, once it has.
  virtual std::optional<GlimpseFailure> failure() = 0;
};

// Connects to the PipeWire remote on `fd` (taking it over) and consumes its node `node`.
using PipeWireOpener =
    std::function<Result<std::unique_ptr<PipeWireFrames>>(int fd, std::uint32_t node)>;

// The PipeWire module's entry point (C linkage, so that the loader finds it by name).
inline constexpr char kPipeWireFramesEntry[] = "glimpse_open_pipewire_frames";
using PipeWireFramesEntry = void (*)(int fd, std::uint32_t node,
                                     Result<std::unique_ptr<PipeWireFrames>>* frames);

// A PipeWireOpener that loads the PipeWire module (libmirelt-glimpse-pipewire.so) when a cast
// first starts, so that no other start-up maps libpipewire; `fd` is closed when it cannot be.
Result<std::unique_ptr<PipeWireFrames>> openPipeWireFramesInModule(int fd, std::uint32_t node);

}  // namespace glimpse
