#pragma once

#include <memory>
#include <optional>
#include <string>

#include "audio/audio_level_accumulator.h"
#include "core/result.h"
#include "dispatch/queue.h"
#include "platform/audio.h"

namespace glimpse {

// The name of the private tap and of the private device wrapping it.
inline constexpr const char* systemAudioTapName = "Mirelt audio level";
// The private device's UID: this prefix and a new upper-case UUID per start.
inline constexpr const char* systemAudioDeviceUIDPrefix = "mirelt-audio-level-";

// Feeds the system-audio level: taps everything the computer plays (unmuted, so it still
// plays), wraps the tap in a private device and reads it with an input callback on `queue`.
class SystemAudioLevelTap {
 public:
  // `platform` outlives the tap.
  SystemAudioLevelTap(AudioPlatform& platform, std::shared_ptr<Queue> queue);
  ~SystemAudioLevelTap() { stop(); }
  SystemAudioLevelTap(const SystemAudioLevelTap&) = delete;
  SystemAudioLevelTap& operator=(const SystemAudioLevelTap&) = delete;

  // Tap, device, callback, start; a failed step releases what was built and fails with
  // "system_audio_unavailable".
  Result<void> startTap();
  // Releases whatever exists; safe at any time and more than once.
  void stop();

  AudioLevelAccumulator& accumulator() { return *accumulator_; }
  AudioObjectID tapID() const { return tapID_; }
  AudioObjectID aggregateDeviceID() const { return aggregateDeviceID_; }

 private:
  Result<void> check(AudioStatus status, const std::string& action);

  AudioPlatform& platform_;
  // Shared with the input callback, which may run once more while the device stops.
  std::shared_ptr<AudioLevelAccumulator> accumulator_;
  std::shared_ptr<Queue> queue_;
  AudioObjectID tapID_ = 0;
  AudioObjectID aggregateDeviceID_ = 0;
  std::optional<AudioIOProcID> ioProcID_;
};

}  // namespace glimpse
