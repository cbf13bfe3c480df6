/*
 * Checks the level arithmetic and the sample counting by adding hand-made buffers and draining the
 * result. Samples of constant magnitude have an rms equal to that magnitude, so expected levels
 * can be worked out by hand as (dB - floor) / -floor.
 */
#include "audio/audio_level_accumulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace glimpse {
namespace {

// Borrows the vector's storage, so the vector must outlive the buffer. The size is four bytes per
// sample, which add divides back into a sample count.
AudioBuffer bufferOf(const std::vector<float>& samples) {
  return {.data = samples.data(), .byteSize = static_cast<std::uint32_t>(samples.size() * 4)};
}

// One row: the silence floor in decibels, the sample magnitude and the level it must give.
struct LevelCase {
  float floor;
  float magnitude;
  float expected;
};

class ConstantMagnitudeLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(ConstantMagnitudeLevel, FollowsTheDecibelScaleAboveTheFloor) {
  const LevelCase& param = GetParam();
  AudioLevelAccumulator accumulator(param.floor);
  // Alternating signs: the level depends on magnitude only.
  std::vector<float> samples(480);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = i % 2 ? param.magnitude : -param.magnitude;
  }
  const AudioBuffer buffer = bufferOf(samples);
  accumulator.add(AudioBufferList(&buffer, 1));
  EXPECT_NEAR(accumulator.drainLevel(), param.expected, 1e-4);
}

// With the -60 floor, 0.1 is -20 dB and gives 40 / 60; 0.001 sits on the floor and 0.0001 is -80
// dB, so both give 0; 2.0 is about +6 dB and is capped at 1. With the -50 floor, 0.1 gives 30 / 50
// = 0.6, and 0.01, at -40 dB, gives 10 / 50 = 0.2.
INSTANTIATE_TEST_SUITE_P(Levels, ConstantMagnitudeLevel,
                         testing::Values(LevelCase{systemAudioSilenceFloorDecibels, 0.1f, 0.6667f},
                                         LevelCase{systemAudioSilenceFloorDecibels, 1.0f, 1.0f},
                                         LevelCase{systemAudioSilenceFloorDecibels, 2.0f, 1.0f},
                                         LevelCase{systemAudioSilenceFloorDecibels, 0.001f, 0.0f},
                                         LevelCase{systemAudioSilenceFloorDecibels, 0.0001f, 0.0f},
                                         LevelCase{systemAudioSilenceFloorDecibels, 0.0f, 0.0f},
                                         LevelCase{microphoneSilenceFloorDecibels, 0.1f, 0.6f},
                                         LevelCase{microphoneSilenceFloorDecibels, 0.01f, 0.2f}));

TEST(AudioLevelAccumulator, GivesZeroWithoutSamples) {
  AudioLevelAccumulator accumulator(systemAudioSilenceFloorDecibels);
  // The count is 0 here, so drainLevel returns before it divides.
  EXPECT_EQ(accumulator.drainLevel(), 0.0f);
}

TEST(AudioLevelAccumulator, DrainEmptiesTheSums) {
  AudioLevelAccumulator accumulator(systemAudioSilenceFloorDecibels);
  const std::vector<float> samples(64, 1.0f);
  const AudioBuffer buffer = bufferOf(samples);
  accumulator.add(AudioBufferList(&buffer, 1));
  EXPECT_EQ(accumulator.drainLevel(), 1.0f);
  // The second drain finds no samples, which shows that the first one cleared the sums.
  EXPECT_EQ(accumulator.drainLevel(), 0.0f);
}

TEST(AudioLevelAccumulator, BufferListCountsWholeFloatsAndSkipsMissingData) {
  AudioLevelAccumulator accumulator(systemAudioSilenceFloorDecibels);
  const std::vector<float> loud(100, 1.0f);
  const std::vector<float> quiet(100, 0.0f);
  // A 3-byte entry holds no whole sample; a 6-byte entry holds one; a null entry is skipped
  // even though it claims bytes. Only `loud` (100 at 1.0) and one sample of `quiet` count, so
  // the mean square is 100 / 101 rather than 100 / 100 or anything smaller.
  const AudioBuffer buffers[] = {
      bufferOf(loud),
      {.data = quiet.data(), .byteSize = 3},
      {.data = quiet.data(), .byteSize = 6},
      {.data = nullptr, .byteSize = 4000},
  };
  accumulator.add(AudioBufferList(buffers));
  // The formula of drainLevel for a -60 floor: about -0.043 dB, or a level near 0.9993, which the
  // tolerance can still tell from 1.
  const float expected = (20.0f * std::log10(std::sqrt(100.0f / 101.0f)) + 60.0f) / 60.0f;
  EXPECT_NEAR(accumulator.drainLevel(), expected, 1e-5);
}

TEST(AudioLevelAccumulator, ThreeByteBufferAloneGivesSilence) {
  AudioLevelAccumulator accumulator(systemAudioSilenceFloorDecibels);
  const std::vector<float> samples(1, 1.0f);
  const AudioBuffer buffer{.data = samples.data(), .byteSize = 3};
  // 3 / 4 rounds down to no samples, so the full-scale value in the storage is not counted.
  accumulator.add(AudioBufferList(&buffer, 1));
  EXPECT_EQ(accumulator.drainLevel(), 0.0f);
}

TEST(AudioLevelAccumulator, PCMBufferSumsEveryChannelForItsFrameLength) {
  AudioLevelAccumulator accumulator(microphoneSilenceFloorDecibels);
  // Frame length 2 of 4 stored samples: the two trailing loud samples are outside the buffer.
  const std::vector<float> left = {0.1f, -0.1f, 1.0f, 1.0f};
  const std::vector<float> right = {0.1f, 0.1f, 1.0f, 1.0f};
  const float* channels[] = {left.data(), right.data()};
  // Four samples of magnitude 0.1 are summed, two per channel: -20 dB against the -50 floor is 30
  // / 50 = 0.6. Counting the trailing samples would raise the level to about 0.94.
  accumulator.add(PCMBuffer{.channels = channels, .channelCount = 2, .frameLength = 2});
  EXPECT_NEAR(accumulator.drainLevel(), 0.6f, 1e-5);
}

TEST(AudioLevelAccumulator, PCMBufferWithoutChannelDataAddsNothing) {
  AudioLevelAccumulator accumulator(microphoneSilenceFloorDecibels);
  const std::vector<float> loud(16, 1.0f);
  const float* channels[] = {loud.data()};
  // Each call trips one half of the early return in add while its other fields look usable.
  accumulator.add(PCMBuffer{.channels = nullptr, .channelCount = 1, .frameLength = 16});
  accumulator.add(PCMBuffer{.channels = channels, .channelCount = 0, .frameLength = 16});
  EXPECT_EQ(accumulator.drainLevel(), 0.0f);
}

}  // namespace
}  // namespace glimpse
