#include "platform/pulse/sample_ring.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace glimpse {
namespace {

std::vector<float> drainAll(SampleRing& ring) {
  std::vector<float> samples;
  ring.drainTo([&](AudioBufferList buffers) {
    const auto* data = static_cast<const float*>(buffers[0].data);
    samples.insert(samples.end(), data, data + buffers[0].byteSize / sizeof(float));
  });
  return samples;
}

TEST(SampleRing, HandsOnSamplesInOrderAcrossTheWrapInBoundedPieces) {
  SampleRing ring(64, 24);  // 16 floats, pieces of 6
  std::vector<float> expected;
  float next = 0;
  for (int round = 0; round < 5; ++round) {
    std::vector<float> samples(11);
    std::iota(samples.begin(), samples.end(), next);
    next += 11;
    ASSERT_EQ(ring.write(samples.data(), samples.size() * 4), 44u);
    expected.insert(expected.end(), samples.begin(), samples.end());
    std::size_t pieces = 0;
    std::vector<float> got;
    ring.drainTo([&](AudioBufferList buffers) {
      ASSERT_EQ(buffers.size(), 1u);
      EXPECT_LE(buffers[0].byteSize, 24u);
      const auto* data = static_cast<const float*>(buffers[0].data);
      got.insert(got.end(), data, data + buffers[0].byteSize / 4);
      ++pieces;
    });
    EXPECT_EQ(pieces, 2u);
    EXPECT_EQ(got, std::vector<float>(expected.end() - 11, expected.end()));
  }
}

TEST(SampleRing, DropsWhatDoesNotFitAndKeepsWholeSamples) {
  SampleRing ring(16, 16);  // 4 floats
  const std::vector<float> samples = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ring.write(samples.data(), 24), 16u);
  EXPECT_EQ(ring.write(samples.data(), 4), 0u);
  EXPECT_EQ(drainAll(ring), (std::vector<float>{1, 2, 3, 4}));
  // A partial sample is never kept.
  EXPECT_EQ(ring.write(samples.data(), 7), 4u);
  EXPECT_EQ(drainAll(ring), (std::vector<float>{1}));
}

TEST(SampleRing, OneWriterAndOneReaderOnTwoThreadsLoseNothingThatFit) {
  SampleRing ring(1 << 16, 4096);
  constexpr int total = 200000;
  std::thread writer([&] {
    for (int value = 0; value < total;) {
      const float sample = static_cast<float>(value);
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
  for (int value = 0; value < total; ++value)
    ASSERT_EQ(received[value], value);
}

}  // namespace
}  // namespace glimpse
