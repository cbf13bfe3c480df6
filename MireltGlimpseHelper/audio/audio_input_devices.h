#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace glimpse {

// A device with input, as the host lists it for the user to pick a microphone.
struct AudioInputDevice {
  std::string id;
  std::string name;
  bool bluetooth = false;
  bool isDefault = false;

  friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};

// True when the device's input stream list can be read and is not empty.
bool hasInputStreams(AudioPlatform& platform, AudioObjectID device);

// Every device with input, in the system's order. Never fails: a device whose UID cannot be read
// is left out, a missing name falls back to the UID, a missing transport means not Bluetooth.
std::vector<AudioInputDevice> listAudioInputDevices(AudioPlatform& platform);

// The "audio-inputs" event.
nlohmann::json audioInputsEvent(const std::vector<AudioInputDevice>& devices);

}  // namespace glimpse
