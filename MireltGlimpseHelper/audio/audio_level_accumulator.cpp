/*
 * Turns raw samples into a meter level between 0 and 1. Both add overloads sum the squares outside
 * the lock and pass the totals to addSums; drainLevel takes and clears the pair, then does the
 * logarithm after releasing the lock.
 */
#include "audio/audio_level_accumulator.h"

#include <cmath>

namespace glimpse {

namespace {

double sumOfSquares(const float* samples, std::size_t count) {
  double sum = 0;
  for (std::size_t index = 0; index < count; ++index) {
    const double sample = samples[index];
    sum += sample * sample;
  }
  return sum;
}

}  // namespace

void AudioLevelAccumulator::add(AudioBufferList buffers) {
  for (const AudioBuffer& buffer : buffers) {
    if (buffer.data == nullptr)
      continue;
    const std::size_t count = buffer.byteSize / sizeof(float);
    addSums(sumOfSquares(static_cast<const float*>(buffer.data), count),
            static_cast<std::int64_t>(count));
  }
}

void AudioLevelAccumulator::add(const PCMBuffer& buffer) {
  if (buffer.channels == nullptr || buffer.channelCount == 0)
    return;
  for (std::uint32_t channel = 0; channel < buffer.channelCount; ++channel) {
    addSums(sumOfSquares(buffer.channels[channel], buffer.frameLength), buffer.frameLength);
  }
}

void AudioLevelAccumulator::addSums(double sumOfSquares, std::int64_t sampleCount) {
  // Sum and count change under one lock, so a drain cannot see one without the other.
  MutexLock guard(lock_);
  sumOfSquares_ += sumOfSquares;
  sampleCount_ += sampleCount;
}

float AudioLevelAccumulator::drainLevel() {
  double sum = 0;
  std::int64_t count = 0;
  {
    MutexLock guard(lock_);
    sum = sumOfSquares_;
    count = sampleCount_;
    sumOfSquares_ = 0;
    sampleCount_ = 0;
  }
  // The negated comparison also holds for NaN, so a NaN sample silences one drain instead of
  // reaching the caller.
  if (count < 1 || !(sum > 0))
    return 0;
  const float rms = static_cast<float>(std::sqrt(sum / static_cast<double>(count)));
  const float decibels = 20.0f * std::log10(rms);
  // Maps the floor to 0 and 0 dB to 1: with a floor of -60, rms 0.1 is -20 dB and gives 40 / 60 =
  // 0.667.
  const float level = (decibels - silenceFloorDecibels_) / -silenceFloorDecibels_;
  if (!(level >= 0))
    return 0;
  if (level >= 1)
    return 1;
  return level;
}

}  // namespace glimpse
