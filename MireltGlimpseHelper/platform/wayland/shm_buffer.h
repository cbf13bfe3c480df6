#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/wayland/wayland_handle.h"

namespace glimpse {

// A wl_buffer in shared memory that this process maps too.
class ShmBuffer {
 public:
  // Nothing when the memory cannot be made.
  static std::unique_ptr<ShmBuffer> make(wl_shm* shm, int width, int height, int stride,
                                         std::uint32_t format);
  ~ShmBuffer();
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;

  wl_buffer* buffer() const { return buffer_; }
  std::uint8_t* data() const { return static_cast<std::uint8_t*>(mapping_); }
  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  std::uint32_t format() const { return format_; }
  // Whether the compositor still reads the buffer (from attaching it until its release).
  bool busy() const { return busy_; }
  void markBusy() { busy_ = true; }

 private:
  ShmBuffer() = default;

  WaylandHandle<wl_buffer> buffer_;
  void* mapping_ = nullptr;
  std::size_t size_ = 0;
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  std::uint32_t format_ = 0;
  bool busy_ = false;
};

}  // namespace glimpse
