/*
 * Creates an anonymous memory file, maps it into this process and hands the same memory to the
 * compositor as a wl_buffer. What either side writes is therefore visible to the other without
 * copying.
 */
#include "platform/wayland/shm_buffer.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace glimpse {

std::unique_ptr<ShmBuffer> ShmBuffer::make(wl_shm* shm, int width, int height, int stride,
                                           std::uint32_t format) {
  // Four bytes a pixel: a width of 100 needs a stride of at least 400.
  if (width <= 0 || height <= 0 || stride < width * 4)
    return nullptr;
  std::unique_ptr<ShmBuffer> made(new ShmBuffer());
  made->size_ = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  const int fd = ::memfd_create("glimpse-wayland-buffer", MFD_CLOEXEC);
  if (fd < 0)
    return nullptr;
  // A new memory file is empty, and touching a mapping beyond the file's end raises SIGBUS.
  if (::ftruncate(fd, static_cast<off_t>(made->size_)) != 0) {
    ::close(fd);
    return nullptr;
  }
  void* mapping = ::mmap(nullptr, made->size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) {
    ::close(fd);
    return nullptr;
  }
  made->mapping_ = mapping;
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(made->size_));
  made->buffer_.reset(wl_shm_pool_create_buffer(pool, 0, width, height, stride, format));
  // The buffer keeps the pool's memory alive, and the mapping outlasts its descriptor, so neither
  // pool nor descriptor is needed any longer.
  wl_shm_pool_destroy(pool);
  ::close(fd);
  static constexpr wl_buffer_listener listener{
      [](void* data, wl_buffer*) { static_cast<ShmBuffer*>(data)->busy_ = false; }};
  // The raw pointer stays valid when the unique_ptr moves, as the object itself stays in place on
  // the heap.
  wl_buffer_add_listener(made->buffer_, &listener, made.get());
  made->width_ = width;
  made->height_ = height;
  made->stride_ = stride;
  made->format_ = format;
  return made;
}

ShmBuffer::~ShmBuffer() {
  if (mapping_)
    ::munmap(mapping_, size_);
}

}  // namespace glimpse
