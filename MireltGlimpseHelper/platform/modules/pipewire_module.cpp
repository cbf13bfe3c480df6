// The PipeWire consumer as a loadable module: the Wayland module maps libpipewire only when a
// screen cast starts.
#include "platform/portal/pipewire/pipewire_consumer.h"

extern "C" __attribute__((visibility("default"))) void glimpse_open_pipewire_frames(
    int fd, std::uint32_t node, glimpse::Result<std::unique_ptr<glimpse::PipeWireFrames>>* frames) {
  *frames = glimpse::openPipeWireFrames(fd, node);
}
