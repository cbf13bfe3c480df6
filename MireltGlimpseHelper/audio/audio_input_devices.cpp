/*
 * Builds the list of audio inputs by asking the platform about each device in turn. The stream
 * check is a separate function that the microphone reader also uses, so both agree on which
 * devices count as inputs.
 */
#include "audio/audio_input_devices.h"

namespace glimpse {

bool hasInputStreams(AudioPlatform& platform, AudioObjectID device) {
  const std::optional<std::uint32_t> count = platform.inputStreamCount(device);
  return count && *count != 0;
}

std::vector<AudioInputDevice> listAudioInputDevices(AudioPlatform& platform) {
  // Read once before the loop, so every entry is compared with the same default.
  const std::optional<AudioObjectID> defaultInput = platform.defaultInputDevice();
  std::vector<AudioInputDevice> devices;
  for (const AudioObjectID device : platform.audioDeviceIDs()) {
    if (!hasInputStreams(platform, device))
      continue;
    std::optional<std::string> uid =
        platform.readAudioString(device, AudioStringProperty::deviceUID);
    if (!uid)
      continue;
    std::optional<std::string> name = platform.readAudioString(device, AudioStringProperty::name);
    const std::uint32_t transport = platform.transportType(device).value_or(0);
    // The UID is copied, not moved, because it may be needed a second time as the name.
    devices.push_back({
        .id = *uid,
        .name = name ? std::move(*name) : *uid,
        .bluetooth = transport == audioTransportBluetooth || transport == audioTransportBluetoothLE,
        .isDefault = defaultInput && *defaultInput == device,
    });
  }
  return devices;
}

}  // namespace glimpse
