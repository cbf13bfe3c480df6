#pragma once

#include <memory>

#include "platform/audio.h"

namespace glimpse {

// The audio area on a PulseAudio (or PipeWire-pulse) server, found through libpulse's own client
// configuration. Devices are the server's sinks (output only) and its sources that are not
// monitors; the system-audio tap records the default sink's monitor. Connects on first use and
// never waits longer than a few seconds for the server.
std::shared_ptr<AudioPlatform> makePulseAudioPlatform();

}  // namespace glimpse
