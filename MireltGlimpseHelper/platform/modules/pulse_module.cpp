// The PulseAudio area as a loadable module: the helper maps libpulse (and what it brings) only
// when it starts a mode.
#include "platform/desktop_areas.h"
#include "platform/pulse/pulse_audio_platform.h"

extern "C" __attribute__((visibility("default"))) void glimpse_make_pulse_audio(
    std::shared_ptr<glimpse::AudioPlatform>* audio) {
  *audio = glimpse::makePulseAudioPlatform();
}
