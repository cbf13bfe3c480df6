// Allocation failures on the PNG encoder's worker threads. This file replaces the global
// operator new of the image tests: it allocates with malloc as usual, and fails on request. The
// sanitizer runtimes that clang links statically define operator new themselves; there the
// replacement is left out and the test skipped.

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <thread>

#include "image/png_encoder.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GLIMPSE_FAILING_OPERATOR_NEW 0
#endif
#endif
#ifndef GLIMPSE_FAILING_OPERATOR_NEW
#define GLIMPSE_FAILING_OPERATOR_NEW 1
#endif

namespace {

// While set, every allocation of at least kFailingBytes off the calling thread fails; the
// calling thread's first such allocation waits until one has, so that a worker surely meets it.
std::atomic<bool> failOffCallingThread{false};
std::atomic<bool> failedOffCallingThread{false};
std::thread::id callingThread;

#if GLIMPSE_FAILING_OPERATOR_NEW
constexpr std::size_t kFailingBytes = 16 * 1024;

void failOrWait(std::size_t size) {
  if (size < kFailingBytes || !failOffCallingThread.load(std::memory_order_acquire))
    return;
  if (std::this_thread::get_id() != callingThread) {
    failedOffCallingThread = true;
    throw std::bad_alloc();
  }
  for (int wait = 0; wait < 10000 && !failedOffCallingThread; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
#endif

}  // namespace

#if GLIMPSE_FAILING_OPERATOR_NEW
// The replacements pair malloc with free; g++ at -O3 inlines them into the library's callers
// and reports that pairing as a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  failOrWait(size);
  if (void* memory = std::malloc(size == 0 ? 1 : size))
    return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
#endif

namespace glimpse {
namespace {

// An allocation that fails while a worker encodes a band reaches encodePNG's caller as
// std::bad_alloc (which the snapshot turns into its error) instead of ending the process, and
// the encoder serves the next image as before.
TEST(PNGEncoderAllocationTest, AFailureOnAWorkerThreadReachesTheCaller) {
  cpu_set_t cores;
  ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
  if (CPU_COUNT(&cores) < 2)
    GTEST_SKIP() << "the pool has no worker thread on one core";
  if (!GLIMPSE_FAILING_OPERATOR_NEW)
    GTEST_SKIP() << "the sanitizer runtime owns operator new";
  // Noise, so that every band's output needs an allocation of its own.
  Image image = Image::make(1500, 600);
  std::mt19937 random(1);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t pixel = random() | 0xFF000000u;
      std::memcpy(image.row(y) + x * 4, &pixel, 4);
    }
  const Result<std::vector<std::uint8_t>> before = encodePNG(image);
  ASSERT_TRUE(before.ok());

  callingThread = std::this_thread::get_id();
  failedOffCallingThread = false;
  failOffCallingThread.store(true, std::memory_order_release);
  bool threw = false;
  try {
    const Result<std::vector<std::uint8_t>> failed = encodePNG(image);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  failOffCallingThread = false;
  EXPECT_TRUE(threw);
  EXPECT_TRUE(failedOffCallingThread);

  const Result<std::vector<std::uint8_t>> after = encodePNG(image);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*before, *after);
}

}  // namespace
}  // namespace glimpse
