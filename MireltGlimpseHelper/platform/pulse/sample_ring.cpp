/*
 * Moves float samples between one writing and one reading thread through two ever-growing byte
 * positions. Each side stores only its own position and loads the other's with acquire, which
 * makes the copied bytes visible before they count as waiting. The power-of-two capacity lets a
 * mask turn a position into an offset, even after the counters overflow.
 */
#include "platform/pulse/sample_ring.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace glimpse {

SampleRing::SampleRing(std::size_t capacityBytes)
    : capacity_(std::bit_ceil(std::max<std::size_t>(capacityBytes, sizeof(float)))),
      storage_(std::make_unique<std::uint8_t[]>(capacity_)) {}

std::size_t SampleRing::write(const void* data, std::size_t bytes) {
  const std::size_t written = written_.load(std::memory_order_relaxed);
  const std::size_t free = capacity_ - (written - read_.load(std::memory_order_acquire));
  // Rounds down to whole floats: with 7 bytes offered and 16 free, 4 are kept.
  const std::size_t kept = std::min(bytes, free) / sizeof(float) * sizeof(float);
  const std::size_t start = written & (capacity_ - 1);
  const std::size_t first = std::min(kept, capacity_ - start);
  std::memcpy(storage_.get() + start, data, first);
  std::memcpy(storage_.get(), static_cast<const std::uint8_t*>(data) + first, kept - first);
  written_.store(written + kept, std::memory_order_release);
  return kept;
}

std::size_t SampleRing::drainTo(const AudioInputCallback& callback) {
  const std::size_t read = read_.load(std::memory_order_relaxed);
  const std::size_t waiting = written_.load(std::memory_order_acquire) - read;
  if (waiting == 0)
    return 0;
  // The waiting bytes stay untouched by the writer until `read_` moves past them.
  const std::size_t start = read & (capacity_ - 1);
  const std::size_t first = std::min(waiting, capacity_ - start);
  const AudioBuffer buffers[] = {
      {.data = storage_.get() + start, .byteSize = static_cast<std::uint32_t>(first)},
      {.data = storage_.get(), .byteSize = static_cast<std::uint32_t>(waiting - first)}};
  callback(AudioBufferList(buffers, first == waiting ? 1 : 2));
  // Released only after the callback returns, because until then the writer could overwrite the
  // bytes being read.
  read_.store(read + waiting, std::memory_order_release);
  return waiting;
}

}  // namespace glimpse
