#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/audio.h"

namespace glimpse {

// Float samples handed from the sound server's thread (one writer) to a queue (one reader)
// without allocating or locking: a fixed ring of bytes with atomic read and write positions.
// Samples that do not fit are dropped, so a stalled reader never blocks the server's thread.
class SampleRing {
 public:
  // Holds `capacityBytes`, rounded up to a power of two.
  explicit SampleRing(std::size_t capacityBytes);

  // Writer side: copies whole samples of `bytes`; returns how many bytes were kept.
  std::size_t write(const void* data, std::size_t bytes);
  // Reader side: when samples wait, calls `callback` once with a list of the buffers that hold
  // them in the ring, in order (two when they wrap around its end), and then frees them; returns
  // the number of bytes handed on.
  std::size_t drainTo(const AudioInputCallback& callback);

 private:
  const std::size_t capacity_;
  std::unique_ptr<std::uint8_t[]> storage_;
  // Positions grow without bound; their difference is the number of bytes waiting.
  std::atomic<std::size_t> written_{0};
  std::atomic<std::size_t> read_{0};
};

}  // namespace glimpse
