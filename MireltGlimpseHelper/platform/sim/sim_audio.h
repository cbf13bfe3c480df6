#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace glimpse {

// A scriptable audio system. The public fields say what the queries answer and which step
// fails with which status; every call that changes state is recorded in `calls` ("startDevice
// 200 1"). Samples are delivered by the test: to a device's running input callbacks on their
// queues, or to the default input's tap at once.
class SimAudio : public AudioPlatform {
 public:
  struct Device {
    AudioObjectID id = 0;
    // Nothing: the stream list cannot be read.
    std::optional<std::uint32_t> inputStreams;
    std::optional<std::string> uid;
    std::optional<std::string> name;
    std::optional<std::uint32_t> transport;
  };

  // First identifiers handed out for taps, aggregate devices and input callbacks.
  static constexpr AudioObjectID firstTapID = 100;
  static constexpr AudioObjectID firstAggregateDeviceID = 200;

  bool supportsSystemAudioTap() override { return systemAudioTapSupported; }
  std::vector<AudioObjectID> audioDeviceIDs() override;
  std::optional<std::uint32_t> inputStreamCount(AudioObjectID device) override;
  std::optional<std::string> readAudioString(AudioObjectID device,
                                             AudioStringProperty property) override;
  std::optional<std::uint32_t> transportType(AudioObjectID device) override;
  std::optional<AudioObjectID> defaultInputDevice() override { return defaultInput; }

  AudioCreation<AudioObjectID> createProcessTap(const SystemTapDescription& description) override;
  AudioStatus destroyProcessTap(AudioObjectID tap) override;
  AudioCreation<AudioObjectID> createAggregateDevice(
      const AggregateDeviceDescription& description) override;
  AudioStatus destroyAggregateDevice(AudioObjectID device) override;
  AudioCreation<AudioIOProcID> createIOProc(AudioObjectID device, std::shared_ptr<Queue> queue,
                                            AudioInputCallback callback) override;
  AudioStatus destroyIOProc(AudioObjectID device, AudioIOProcID ioProc) override;
  AudioStatus startDevice(AudioObjectID device, AudioIOProcID ioProc) override;
  AudioStatus stopDevice(AudioObjectID device, AudioIOProcID ioProc) override;

  MicrophoneAuthorization microphoneAuthorization() override { return authorization; }
  void requestMicrophoneAccess(std::shared_ptr<Queue> queue,
                               std::function<void(bool granted)> answer) override;

  AudioStreamFormat defaultInputFormat() override { return defaultFormat; }
  void installInputTap(std::uint32_t bufferSize, AudioStreamFormat format,
                       PCMBufferCallback callback) override;
  void removeInputTap() override;
  std::optional<std::string> startEngine() override;
  void stopEngine() override;

  // The user answers the pending access request (answered on the requester's queue).
  void answerMicrophoneRequest(bool granted);
  // Queues one call of every running input callback of `device`, one buffer per entry.
  void deliver(AudioObjectID device, const std::vector<std::vector<float>>& buffers);
  // Calls the default input's tap with one array per channel, if a tap is installed.
  void deliverToInputTap(const std::vector<std::vector<float>>& channels);

  bool inputTapInstalled() const { return static_cast<bool>(inputTap_); }
  bool engineRunning() const { return engineRunning_; }
  // Taps, aggregate devices and input callbacks that exist now.
  std::size_t liveObjectCount() const { return taps_ + aggregates_ + ioProcs_.size(); }

  bool systemAudioTapSupported = true;
  std::vector<Device> devices;
  std::optional<AudioObjectID> defaultInput;
  AudioStatus createProcessTapStatus = audioNoError;
  AudioStatus createAggregateDeviceStatus = audioNoError;
  AudioStatus createIOProcStatus = audioNoError;
  bool ioProcYieldsNoIdentifier = false;
  AudioStatus startDeviceStatus = audioNoError;
  MicrophoneAuthorization authorization = MicrophoneAuthorization::authorized;
  AudioStreamFormat defaultFormat{.channelCount = 1, .sampleRate = 48000};
  std::optional<std::string> engineStartError;

  std::vector<std::string> calls;
  std::vector<SystemTapDescription> tapDescriptions;
  std::vector<AggregateDeviceDescription> aggregateDescriptions;
  std::optional<std::uint32_t> installedTapBufferSize;
  std::optional<AudioStreamFormat> installedTapFormat;

 private:
  struct IOProc {
    AudioObjectID device;
    std::shared_ptr<Queue> queue;
    AudioInputCallback callback;
    bool running = false;
  };
  const Device* find(AudioObjectID device) const;

  AudioObjectID nextTapID_ = firstTapID;
  AudioObjectID nextAggregateDeviceID_ = firstAggregateDeviceID;
  AudioIOProcID nextIOProcID_ = 1;
  std::size_t taps_ = 0;
  std::size_t aggregates_ = 0;
  std::map<AudioIOProcID, IOProc> ioProcs_;
  PCMBufferCallback inputTap_;
  bool engineRunning_ = false;
  std::shared_ptr<Queue> requestQueue_;
  std::function<void(bool)> pendingRequest_;
};

}  // namespace glimpse
