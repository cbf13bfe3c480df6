/*
 * Runs the input listing against a simulated set of seven devices, each taking a different path:
 * no input streams, unreadable streams, no UID, no name, no transport, or one of the two Bluetooth
 * kinds. The tests share that set and change only the default input before listing.
 */
#include "audio/audio_input_devices.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_audio.h"

namespace glimpse {
namespace {

SimAudio deviceSet() {
  SimAudio audio;
  audio.devices = {
      {.id = 1,
       .inputStreams = 0,
       .uid = "speakers",
       .name = "Speakers",
       .transport = audioTransportPCI},
      {.id = 2,
       .inputStreams = 1,
       .uid = "usb-mic",
       .name = std::nullopt,
       .transport = audioTransportUSB},
      {.id = 3,
       .inputStreams = 2,
       .uid = "headset",
       .name = "Headset",
       .transport = audioTransportBluetoothLE},
      {.id = 4, .inputStreams = std::nullopt, .uid = "unreadable", .name = "Unreadable"},
      {.id = 5, .inputStreams = 1, .uid = std::nullopt, .name = "No UID"},
      {.id = 6,
       .inputStreams = 1,
       .uid = "classic-bt",
       .name = "Classic",
       .transport = audioTransportBluetooth},
      {.id = 7, .inputStreams = 1, .uid = "virtual", .name = "Virtual", .transport = std::nullopt},
  };
  return audio;
}

TEST(ListAudioInputDevices, ListsInputDevicesInOrderWithFallbacks) {
  SimAudio audio = deviceSet();
  audio.defaultInput = 3;
  // Devices 1, 4 and 5 drop out for having no input streams, an unreadable stream count and no
  // UID. Device 2 shows its UID as its name.
  const std::vector<AudioInputDevice> expected = {
      {.id = "usb-mic", .name = "usb-mic", .bluetooth = false, .isDefault = false},
      {.id = "headset", .name = "Headset", .bluetooth = true, .isDefault = true},
      {.id = "classic-bt", .name = "Classic", .bluetooth = true, .isDefault = false},
      {.id = "virtual", .name = "Virtual", .bluetooth = false, .isDefault = false},
  };
  EXPECT_EQ(listAudioInputDevices(audio), expected);
}

TEST(ListAudioInputDevices, NoDeviceIsDefaultWhenTheDefaultCannotBeRead) {
  SimAudio audio = deviceSet();
  // Without a default the ID comparison is skipped for each device.
  audio.defaultInput = std::nullopt;
  for (const AudioInputDevice& device : listAudioInputDevices(audio)) {
    EXPECT_FALSE(device.isDefault) << device.id;
  }
}

TEST(ListAudioInputDevices, DefaultOutputOnlyDeviceMarksNothing) {
  SimAudio audio = deviceSet();
  // Device 1 has no input streams, so it is left out before the default is compared, and the mark
  // does not move to another device.
  audio.defaultInput = 1;
  for (const AudioInputDevice& device : listAudioInputDevices(audio)) {
    EXPECT_FALSE(device.isDefault) << device.id;
  }
}

}  // namespace
}  // namespace glimpse
