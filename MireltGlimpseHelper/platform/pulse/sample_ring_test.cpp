/*
 * Checks the ring through its public calls: order across the wrap, samples staying intact during
 * the callback, dropping when full, and a run on two threads. The helpers copy the samples out
 * inside the callback, since the buffers point into the ring and may be overwritten once the drain
 * returns.
 */
#include "platform/pulse/sample_ring.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace glimpse {
namespace {

std::vector<float> samplesOf(AudioBufferList buffers) {
  std::vector<float> samples;
  for (const AudioBuffer& buffer : buffers) {
    const auto* data = static_cast<const float*>(buffer.data);
    samples.insert(samples.end(), data, data + buffer.byteSize / sizeof(float));
  }
  return samples;
}

// Gives an empty vector when nothing waits, because the callback is then not called.
std::vector<float> drainAll(SampleRing& ring) {
  std::vector<float> samples;
  ring.drainTo([&](AudioBufferList buffers) { samples = samplesOf(buffers); });
  return samples;
}

TEST(SampleRing, HandsOnSamplesInOrderInOneCallAcrossTheWrap) {
  SampleRing ring(64);  // 16 floats
  float next = 0;
  std::size_t wrapped = 0;
  // Eleven floats per round do not divide sixteen, so the start moves through offsets 0, 11, 6, 1
  // and 12. The second round, for example, splits into 5 floats at the end and 6 at the start.
  for (int round = 0; round < 5; ++round) {
    std::vector<float> samples(11);
    std::iota(samples.begin(), samples.end(), next);
    next += 11;
    ASSERT_EQ(ring.write(samples.data(), samples.size() * 4), 44u);
    std::size_t calls = 0;
    std::vector<float> got;
    EXPECT_EQ(ring.drainTo([&](AudioBufferList buffers) {
      ASSERT_GE(buffers.size(), 1u);
      ASSERT_LE(buffers.size(), 2u);
      if (buffers.size() == 2) {
        ++wrapped;
        EXPECT_LT(buffers[1].data, buffers[0].data) << "the second buffer is the ring's start";
      }
      got = samplesOf(buffers);
      ++calls;
    }),
              44u);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(got, samples);
  }
  EXPECT_GT(wrapped, 0u);
  EXPECT_EQ(ring.drainTo([](AudioBufferList) { ADD_FAILURE() << "called with nothing waiting"; }),
            0u);
}

TEST(SampleRing, KeepsHandedOnSamplesUntilTheCallbackReturns) {
  SampleRing ring(16);  // 4 floats
  const std::vector<float> samples = {1, 2, 3, 4, 5};
  ASSERT_EQ(ring.write(samples.data(), 12), 12u);
  ring.drainTo([&](AudioBufferList buffers) {
    // Only the one free sample may be written while three are being read.
    EXPECT_EQ(ring.write(samples.data() + 3, 8), 4u);
    EXPECT_EQ(samplesOf(buffers), (std::vector<float>{1, 2, 3}));
  });
  // The drain fixed its byte count before calling back, so the sample written meanwhile is left
  // for this one.
  EXPECT_EQ(drainAll(ring), (std::vector<float>{4}));
}

TEST(SampleRing, DropsWhatDoesNotFitAndKeepsWholeSamples) {
  SampleRing ring(16);  // 4 floats
  const std::vector<float> samples = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ring.write(samples.data(), 24), 16u);
  EXPECT_EQ(ring.write(samples.data(), 4), 0u);
  EXPECT_EQ(drainAll(ring), (std::vector<float>{1, 2, 3, 4}));
  // A partial sample is never kept.
  EXPECT_EQ(ring.write(samples.data(), 7), 4u);
  EXPECT_EQ(drainAll(ring), (std::vector<float>{1}));
}

TEST(SampleRing, OneWriterAndOneReaderOnTwoThreadsLoseNothingThatFit) {
  SampleRing ring(1 << 16);
  constexpr int total = 200000;
  std::thread writer([&] {
    for (int value = 0; value < total;) {
      const float sample = static_cast<float>(value);
      // A full ring keeps 0 bytes, so the same value is tried again until the reader makes room.
      // Nothing may therefore be missing or repeated below.
      if (ring.write(&sample, sizeof sample) == sizeof sample)
        ++value;
    }
  });
  std::vector<float> received;
  while (received.size() < static_cast<std::size_t>(total)) {
    const std::vector<float> piece = drainAll(ring);
    received.insert(received.end(), piece.begin(), piece.end());
  }
  writer.join();
  // Floats represent integers of this size exactly, so comparing for equality is sound.
  for (int value = 0; value < total; ++value)
    ASSERT_EQ(received[value], value);
}

}  // namespace
}  // namespace glimpse
