#include "platform/desktop_areas.h"
#include "platform/platform.h"
#include "platform/pulse/pulse_audio_platform.h"

namespace glimpse {

Platform makeLinuxPlatform(Dispatcher& dispatcher, PlatformNeeds needs) {
  return assembleLinuxPlatform(
      dispatcher, needs,
      {.wayland = addWaylandAreas,
       .x11 = [](Dispatcher& dispatcher, Platform& platform,
                 PlatformNeeds needs) { addX11Areas(dispatcher, platform, needs, makeX11Panels); },
       .audio = makePulseAudioPlatform});
}

}  // namespace glimpse
