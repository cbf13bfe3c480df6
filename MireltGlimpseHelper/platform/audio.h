#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dispatch/queue.h"

namespace glimpse {

// An audio object: a device, a process tap or an aggregate device. 0 means none.
using AudioObjectID = std::uint32_t;
// A registered input callback on a device.
using AudioIOProcID = std::uint64_t;
// The status of an audio call: 0 is success, anything else a platform error number.
using AudioStatus = std::int32_t;

constexpr AudioStatus audioNoError = 0;

// Transport types of devices, as four-character codes.
constexpr std::uint32_t fourCharacterCode(const char (&code)[5]) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) |
         (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}
constexpr std::uint32_t audioTransportBluetooth = fourCharacterCode("blue");
constexpr std::uint32_t audioTransportBluetoothLE = fourCharacterCode("blea");
constexpr std::uint32_t audioTransportUSB = fourCharacterCode("usb ");
constexpr std::uint32_t audioTransportPCI = fourCharacterCode("pci ");

// One buffer of an input buffer list: bytes of 32-bit float samples. `data` may be null.
struct AudioBuffer {
  const void* data = nullptr;
  std::uint32_t byteSize = 0;
};
using AudioBufferList = std::span<const AudioBuffer>;

// A float PCM buffer with one sample array per channel. `channels` may be null.
struct PCMBuffer {
  const float* const* channels = nullptr;
  std::uint32_t channelCount = 0;
  std::uint32_t frameLength = 0;
};

// Text properties of a device.
enum class AudioStringProperty { deviceUID, name };

// A tap on everything the computer plays.
struct SystemTapDescription {
  std::string name;
  std::string uuid;
  bool stereo = true;
  bool isPrivate = true;
  bool muted = false;
};

struct AggregateTapEntry {
  std::string uid;
  bool drift = true;
};

// A private device wrapping taps, from which an input callback reads.
struct AggregateDeviceDescription {
  std::string name;
  std::string uid;
  bool isPrivate = true;
  bool stacked = false;
  bool tapAutoStart = true;
  std::vector<AggregateTapEntry> taps;
};

// What a call that creates an object yields: its status, and the object when the status is 0.
template <typename Identifier>
struct AudioCreation {
  AudioStatus status = audioNoError;
  Identifier identifier{};
};

enum class MicrophoneAuthorization { notDetermined, restricted, denied, authorized };

// The format of the default input; 0 channels when there is no usable input.
struct AudioStreamFormat {
  std::uint32_t channelCount = 0;
  double sampleRate = 0;
};

// Samples of a device input callback; `buffers` are valid only during the call.
using AudioInputCallback = std::function<void(AudioBufferList buffers)>;
// Buffers of the default input's tap, called on the platform's audio thread.
using PCMBufferCallback = std::function<void(const PCMBuffer& buffer)>;

// The audio system: devices and their properties, the system-audio tap and its private device,
// input callbacks on devices, microphone authorization, and the default input ("engine").
// Callable from the main thread; every call returns within a bounded time, also when no sound
// server answers.
class AudioPlatform {
 public:
  virtual ~AudioPlatform() = default;

  // Whether the system can tap everything it plays.
  virtual bool supportsSystemAudioTap() = 0;

  // Every audio device, in the system's order; empty when the list cannot be read.
  virtual std::vector<AudioObjectID> audioDeviceIDs() = 0;
  // The number of input streams of `device`; nothing when it cannot be read.
  virtual std::optional<std::uint32_t> inputStreamCount(AudioObjectID device) = 0;
  virtual std::optional<std::string> readAudioString(AudioObjectID device,
                                                     AudioStringProperty property) = 0;
  virtual std::optional<std::uint32_t> transportType(AudioObjectID device) = 0;
  virtual std::optional<AudioObjectID> defaultInputDevice() = 0;

  virtual AudioCreation<AudioObjectID> createProcessTap(
      const SystemTapDescription& description) = 0;
  virtual AudioStatus destroyProcessTap(AudioObjectID tap) = 0;
  virtual AudioCreation<AudioObjectID> createAggregateDevice(
      const AggregateDeviceDescription& description) = 0;
  virtual AudioStatus destroyAggregateDevice(AudioObjectID device) = 0;

  // Registers `callback` for the input of `device`; it runs on `queue`. An identifier of 0
  // with a status of 0 means the registration yielded none.
  virtual AudioCreation<AudioIOProcID> createIOProc(AudioObjectID device,
                                                    std::shared_ptr<Queue> queue,
                                                    AudioInputCallback callback) = 0;
  virtual AudioStatus destroyIOProc(AudioObjectID device, AudioIOProcID ioProc) = 0;
  virtual AudioStatus startDevice(AudioObjectID device, AudioIOProcID ioProc) = 0;
  virtual AudioStatus stopDevice(AudioObjectID device, AudioIOProcID ioProc) = 0;

  virtual MicrophoneAuthorization microphoneAuthorization() = 0;
  // Asks the user; `answer` runs once on `queue` with whether access was granted.
  virtual void requestMicrophoneAccess(std::shared_ptr<Queue> queue,
                                       std::function<void(bool granted)> answer) = 0;

  // The default input's format (bus 0 of the engine's input node).
  virtual AudioStreamFormat defaultInputFormat() = 0;
  virtual void installInputTap(std::uint32_t bufferSize, AudioStreamFormat format,
                               PCMBufferCallback callback) = 0;
  // After it returns, the tap's callback no longer runs.
  virtual void removeInputTap() = 0;
  // The error's description when the engine did not start.
  virtual std::optional<std::string> startEngine() = 0;
  virtual void stopEngine() = 0;
};

}  // namespace glimpse
