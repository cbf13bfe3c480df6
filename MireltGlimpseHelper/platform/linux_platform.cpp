#include "platform/desktop_areas.h"
#include "platform/platform.h"
#include "platform/pulse/pulse_audio_platform.h"

namespace glimpse {

Platform makeLinuxPlatform(Dispatcher& dispatcher, PlatformNeeds needs) {
  return assembleLinuxPlatform(
      dispatcher, needs,
      {.wayland = addWaylandAreas, .x11 = addX11Areas, .audio = makePulseAudioPlatform});
}

}  // namespace glimpse
