// The Wayland areas as a loadable module: the helper maps libwayland-client only in a session
// that names a compositor, and only in the modes that use the display. The PipeWire consumer is a
// module beside this one, loaded when a screen cast starts; the panels come from the Wayland
// panels module.
#include <unistd.h>

#include "platform/common/module_loader.h"
#include "platform/desktop_areas.h"
#include "platform/wayland/wayland_platform.h"

namespace {

glimpse::Result<std::unique_ptr<glimpse::PipeWireFrames>> openThroughModule(int fd,
                                                                            std::uint32_t node) {
  const glimpse::Result<void*> entry =
      glimpse::moduleEntry("libmirelt-glimpse-pipewire.so", glimpse::kPipeWireFramesEntry);
  if (!entry) {
    ::close(fd);
    return entry.failure();
  }
  glimpse::Result<std::unique_ptr<glimpse::PipeWireFrames>> frames =
      glimpse::GlimpseFailure{"", ""};
  reinterpret_cast<glimpse::PipeWireFramesEntry> (*entry)(fd, node, &frames);
  return frames;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void glimpse_open_wayland_desktop(
    glimpse::WaylandPanelsSource panels, std::unique_ptr<glimpse::WaylandDesktop>* desktop) {
  *desktop = glimpse::openWaylandDesktop(openThroughModule, panels);
}
