#include <cstdlib>
#include <cstring>

#include "platform/application.h"
#include "platform/desktop_areas.h"
#include "platform/headless/headless_platform.h"
#include "platform/xdg/desktop_entry_registry.h"

namespace glimpse {

namespace {

// Neither an X11 nor a Wayland client has a dock or menu bar to hide, and the helper's panels
// never take the focus, so the accessory policy needs no call.
class LinuxApplication : public ApplicationPlatform {
 public:
  void setAccessoryPolicy() override {}
};

}  // namespace

bool waylandSessionNamed() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* sessionType = std::getenv("XDG_SESSION_TYPE");
  return (display && *display) || (sessionType && std::strcmp(sessionType, "wayland") == 0);
}

Platform assembleLinuxPlatform(Dispatcher& dispatcher, PlatformNeeds needs,
                               const DesktopAreaSources& sources) {
  Platform platform;
  platform.application = std::make_shared<LinuxApplication>();
  platform.appRegistry = makeDesktopEntryRegistry();
  if (!needs.display) {
    addHeadlessAreas(platform);
  } else if (!waylandSessionNamed() || !sources.wayland(platform, needs)) {
    // A Wayland session's windows, capture, input and panels never come from X11, not even from
    // the XWayland server that DISPLAY may name: it sees only X clients and their input. Only
    // where no compositor answers do they come from the X server.
    sources.x11(dispatcher, platform, needs);
  }
  if (needs.audio)
    platform.audio = sources.audio();
  return platform;
}

}  // namespace glimpse
