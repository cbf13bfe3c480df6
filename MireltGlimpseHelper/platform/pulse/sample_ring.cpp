#include "platform/pulse/sample_ring.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace glimpse {

SampleRing::SampleRing(std::size_t capacityBytes, std::size_t chunkBytes)
    : capacity_(std::bit_ceil(std::max<std::size_t>(capacityBytes, sizeof(float)))),
      chunkBytes_(std::max<std::size_t>(chunkBytes / sizeof(float), 1) * sizeof(float)),
      storage_(std::make_unique<std::uint8_t[]>(capacity_)),
      chunk_(std::make_unique<std::uint8_t[]>(chunkBytes_)) {}

std::size_t SampleRing::write(const void* data, std::size_t bytes) {
  const std::size_t written = written_.load(std::memory_order_relaxed);
  const std::size_t free = capacity_ - (written - read_.load(std::memory_order_acquire));
  const std::size_t kept = std::min(bytes, free) / sizeof(float) * sizeof(float);
  const std::size_t start = written & (capacity_ - 1);
  const std::size_t first = std::min(kept, capacity_ - start);
  std::memcpy(storage_.get() + start, data, first);
  std::memcpy(storage_.get(), static_cast<const std::uint8_t*>(data) + first, kept - first);
  written_.store(written + kept, std::memory_order_release);
  return kept;
}

std::size_t SampleRing::drainTo(const AudioInputCallback& callback) {
  std::size_t total = 0;
  while (true) {
    const std::size_t read = read_.load(std::memory_order_relaxed);
    const std::size_t waiting = written_.load(std::memory_order_acquire) - read;
    if (waiting == 0)
      return total;
    const std::size_t piece = std::min(waiting, chunkBytes_);
    const std::size_t start = read & (capacity_ - 1);
    const std::size_t first = std::min(piece, capacity_ - start);
    std::memcpy(chunk_.get(), storage_.get() + start, first);
    std::memcpy(chunk_.get() + first, storage_.get(), piece - first);
    read_.store(read + piece, std::memory_order_release);
    const AudioBuffer buffer{.data = chunk_.get(), .byteSize = static_cast<std::uint32_t>(piece)};
    callback(AudioBufferList(&buffer, 1));
    total += piece;
  }
}

}  // namespace glimpse
