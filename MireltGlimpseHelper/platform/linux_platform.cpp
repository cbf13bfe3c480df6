#include "platform/desktop_areas.h"
#include "platform/platform.h"
#include "platform/pulse/pulse_audio_platform.h"

namespace glimpse {

Platform makeLinuxPlatform(Dispatcher& dispatcher, PlatformNeeds needs) {
  Platform platform;
  addLocalAreas(platform);
  addX11Areas(dispatcher, needs.display, platform);
  if (needs.audio)
    platform.audio = makePulseAudioPlatform();
  return platform;
}

}  // namespace glimpse
