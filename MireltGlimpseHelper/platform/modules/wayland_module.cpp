// The Wayland areas as a loadable module: the helper maps libwayland-client only in a session
// that names a compositor, and only in the modes that use the display. The PipeWire consumer is a
// module beside this one, loaded when a screen cast starts; the panels come from the Wayland
// panels module.
#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "platform/desktop_areas.h"
#include "platform/wayland/wayland_platform.h"

namespace {

glimpse::Result<std::unique_ptr<glimpse::PipeWireFrames>> openThroughModule(int fd,
                                                                            std::uint32_t node) {
  Dl_info self{};
  ::dladdr(reinterpret_cast<void*>(&openThroughModule), &self);
  std::string path = self.dli_fname ? self.dli_fname : "";
  path = path.substr(0, path.rfind('/') + 1) + "libmirelt-glimpse-pipewire.so";
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* entry = module ? ::dlsym(module, glimpse::kPipeWireFramesEntry) : nullptr;
  if (!entry) {
    ::close(fd);
    return glimpse::GlimpseFailure{"", "Could not load " + path + ": " + ::dlerror()};
  }
  glimpse::Result<std::unique_ptr<glimpse::PipeWireFrames>> frames =
      glimpse::GlimpseFailure{"", ""};
  reinterpret_cast<glimpse::PipeWireFramesEntry>(entry)(fd, node, &frames);
  return frames;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool glimpse_add_wayland_areas(
    glimpse::Platform* platform, const glimpse::PlatformNeeds* needs,
    glimpse::WaylandPanelsSource panels) {
  return glimpse::addWaylandAreas(*platform, openThroughModule, needs->panels ? panels : nullptr);
}
