/*
 * Opens PipeWire frames through a module loaded at run time, passing on either the loader's
 * failure or the module's own result.
 */
#include <unistd.h>

#include "platform/common/module_loader.h"
#include "platform/portal/pipewire_frames.h"

namespace glimpse {

Result<std::unique_ptr<PipeWireFrames>> openPipeWireFramesInModule(int fd, std::uint32_t node) {
  const Result<void*> entry = moduleEntry("libmirelt-glimpse-pipewire.so", kPipeWireFramesEntry);
  if (!entry) {
    ::close(fd);
    return entry.failure();
  }
  // The entry has C linkage and returns nothing, so it writes its result over this placeholder.
  Result<std::unique_ptr<PipeWireFrames>> frames = GlimpseFailure{"", ""};
  reinterpret_cast<PipeWireFramesEntry> (*entry)(fd, node, &frames);
  return frames;
}

}  // namespace glimpse
