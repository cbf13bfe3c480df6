#include "platform/desktop_areas.h"
#include "platform/platform.h"
#include "platform/portal/pipewire/pipewire_consumer.h"
#include "platform/pulse/pulse_audio_platform.h"
#include "platform/wayland/wayland_platform.h"

namespace glimpse {

bool addWaylandAreas(Platform& platform, PlatformNeeds needs) {
  return addWaylandAreas(platform, openPipeWireFrames, needs.panels ? makeWaylandPanels : nullptr);
}

Platform makeLinuxPlatform(Dispatcher& dispatcher, PlatformNeeds needs) {
  return assembleLinuxPlatform(
      dispatcher, needs,
      {.wayland = addWaylandAreas,
       .x11 = [](Dispatcher& dispatcher, Platform& platform,
                 PlatformNeeds needs) { addX11Areas(dispatcher, platform, needs, makeX11Panels); },
       .audio = makePulseAudioPlatform});
}

}  // namespace glimpse
