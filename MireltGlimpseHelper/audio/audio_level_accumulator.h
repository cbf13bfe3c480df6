#pragma once

#include <cstdint>

#include "dispatch/mutex.h"
#include "platform/audio.h"

namespace glimpse {

constexpr float systemAudioSilenceFloorDecibels = -60.0f;
constexpr float microphoneSilenceFloorDecibels = -50.0f;

// The sample sums of one audio source since the last drain. Sources add from their audio
// threads; the meter drains on its queue. Adding holds the lock only for two additions and
// never allocates, so it is safe on a real-time thread.
class AudioLevelAccumulator {
 public:
  explicit AudioLevelAccumulator(float silenceFloorDecibels)
      : silenceFloorDecibels_(silenceFloorDecibels) {}
  AudioLevelAccumulator(const AudioLevelAccumulator&) = delete;
  AudioLevelAccumulator& operator=(const AudioLevelAccumulator&) = delete;

  // Each buffer with data counts as 32-bit float samples (byte size / 4, rounded down),
  // whatever its channel layout; one locked update per buffer.
  void add(AudioBufferList buffers);
  // Each channel's frameLength samples; one locked update per channel.
  void add(const PCMBuffer& buffer);

  // The level since the last drain, between 0 (at or below the silence floor, or no samples)
  // and 1 (full scale); empties the sums.
  float drainLevel();

 private:
  void addSums(double sumOfSquares, std::int64_t sampleCount);

  const float silenceFloorDecibels_;
  Mutex lock_;
  double sumOfSquares_ GLIMPSE_GUARDED_BY(lock_) = 0;
  std::int64_t sampleCount_ GLIMPSE_GUARDED_BY(lock_) = 0;
};

}  // namespace glimpse
