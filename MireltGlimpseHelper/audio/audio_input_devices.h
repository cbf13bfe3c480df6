#pragma once

#include <string>
#include <vector>

#include "core/emitter.h"
#include "platform/audio.h"

namespace glimpse {

// True when the device's input stream list can be read and is not empty.
bool hasInputStreams(AudioPlatform& platform, AudioObjectID device);

// Every device with input, in the system's order. Never fails: a device whose UID cannot be read
// is left out, a missing name falls back to the UID, a missing transport means not Bluetooth.
std::vector<AudioInputDevice> listAudioInputDevices(AudioPlatform& platform);

}  // namespace glimpse
