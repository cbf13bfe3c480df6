/*
 * Receives a screen cast from PipeWire and keeps its newest frame ready for a reader on another
 * thread. Opening makes a consumer that starts a thread loop, then connects a core and a stream
 * under that loop's lock. From then on the loop's thread drives it: the agreed format is stored,
 * and the waiting buffers are reduced to the newest one, which is checked with frameLayout and
 * converted into one held image. That image, its fresh mark and the first failure are shared with
 * the reader under one mutex.
 */
#include "platform/portal/pipewire/pipewire_consumer.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "core/trace.h"
#include "dispatch/mutex.h"
#include "platform/common/owned_handle.h"
#include "platform/portal/pipewire/frame_layout.h"

namespace glimpse {

namespace {

// One frame read from a buffer into premultiplied BGRA: `format` tells where the colours are and
// whether the fourth byte is alpha.
void convertRows(const std::uint8_t* source, std::size_t sourceStride, std::uint32_t format,
                 Image& frame) {
  // SPA names these formats by their byte order in memory, so RGBx and RGBA need bytes 0 and 2
  // exchanged to become BGRA.
  const bool swapRedBlue = format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
  const bool hasAlpha = format == SPA_VIDEO_FORMAT_BGRA || format == SPA_VIDEO_FORMAT_RGBA;
  for (int y = 0; y < frame.height; ++y) {
    const std::uint8_t* in = source + sourceStride * static_cast<std::size_t>(y);
    std::uint8_t* out = frame.row(y);
    // BGRx already has the output's order, so a row is copied whole; its fourth byte carries no
    // meaning and is then set to 255, fully opaque.
    if (!swapRedBlue && !hasAlpha) {
      std::memcpy(out, in, static_cast<std::size_t>(frame.width) * 4);
      for (int x = 0; x < frame.width; ++x)
        out[4 * x + 3] = 255;
      continue;
    }
    for (int x = 0; x < frame.width; ++x, in += 4, out += 4) {
      const unsigned alpha = hasAlpha ? in[3] : 255;
      const std::uint8_t blue = swapRedBlue ? in[2] : in[0];
      const std::uint8_t red = swapRedBlue ? in[0] : in[2];
      // Adding 127 before the division rounds instead of cutting off: blue 200 at alpha 128 gives
      // (25600 + 127) / 255 = 100, and at alpha 255 a colour keeps its value.
      out[0] = static_cast<std::uint8_t>((blue * alpha + 127) / 255);
      out[1] = static_cast<std::uint8_t>((in[1] * alpha + 127) / 255);
      out[2] = static_cast<std::uint8_t>((red * alpha + 127) / 255);
      out[3] = static_cast<std::uint8_t>(alpha);
    }
  }
}

class PipeWireConsumer : public PipeWireFrames {
 public:
  PipeWireConsumer() = default;
  ~PipeWireConsumer() override {
    // Stopping joins the loop's thread, so that it runs no callback while the members are
    // destroyed. The loop's lock must not be held here, or the join could not finish.
    if (loop_)
      pw_thread_loop_stop(loop_);
  }

  // Takes over `fd`: the failures before connectLocked close it here, the later ones leave it to
  // the context.
  Result<void> connect(int fd, std::uint32_t node) {
    loop_.reset(pw_thread_loop_new("glimpse-cast", nullptr));
    if (!loop_) {
      ::close(fd);
      return GlimpseFailure{"", "Could not make a PipeWire loop."};
    }
    context_.reset(pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0));
    if (!context_) {
      ::close(fd);
      return GlimpseFailure{"", "Could not make a PipeWire context."};
    }
    if (pw_thread_loop_start(loop_) < 0) {
      ::close(fd);
      return GlimpseFailure{"", "Could not start the PipeWire loop."};
    }
    // The loop's thread is already running, so work on its core and stream from this thread needs
    // the loop's lock. connectLocked hands its failures back as a value, so the unlock below is
    // reached for them too.
    pw_thread_loop_lock(loop_);
    const Result<void> connected = connectLocked(fd, node);
    pw_thread_loop_unlock(loop_);
    return connected;
  }

  bool takeFrame(Image& frame) override {
    MutexLock lock(frameLock_);
    if (!fresh_)
      return false;
    fresh_ = false;
    // The caller's old image becomes the next one to write into, so at a steady size two images go
    // back and forth without a new allocation.
    std::swap(frame, latest_);
    return true;
  }

  std::optional<GlimpseFailure> failure() override {
    MutexLock lock(frameLock_);
    return failure_;
  }

 private:
  Result<void> connectLocked(int fd, std::uint32_t node) {
    // The context owns the descriptor from here on.
    core_.reset(pw_context_connect_fd(context_, fd, nullptr, 0));
    if (!core_)
      return GlimpseFailure{"", "Could not connect to the portal's PipeWire remote."};
    stream_.reset(
        pw_stream_new(core_, "mirelt-glimpse",
                      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                        "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr)));
    if (!stream_)
      return GlimpseFailure{"", "Could not make a PipeWire stream."};
    static const pw_stream_events events = {
        .version = PW_VERSION_STREAM_EVENTS,
        .state_changed = onStateChanged,
        .param_changed = onParamChanged,
        .process = onProcess,
    };
    // Listening starts before the stream connects, so that its first state and format events are
    // not missed.
    pw_stream_add_listener(stream_, &listener_, &events, this);

    // The format offer is built inside this stack buffer and `format` points into it, so it must
    // live until pw_stream_connect has returned.
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_rectangle size{1280, 720}, smallest{1, 1}, largest{16384, 16384};
    const spa_fraction rate{15, 1}, slowest{0, 1}, fastest{240, 1};
    // The first value of a choice is its preferred one, hence BGRx twice: five values name four
    // formats. A range reads preferred, smallest, largest; the lowest rate of 0/1 admits producers
    // with a variable rate.
    const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
    // MAP_BUFFERS has PipeWire map the shared memory, which gives `read` a data pointer. Without
    // RT_PROCESS, onProcess runs on the loop's thread like the other callbacks.
    const int status = pw_stream_connect(
        stream_, PW_DIRECTION_INPUT, node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        &format, 1);
    if (status < 0)
      return GlimpseFailure{
          "", std::string("Could not connect to the cast's stream: ") + spa_strerror(status)};
    return {};
  }

  static void onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                             const char* error) {
    auto* self = static_cast<PipeWireConsumer*>(data);
    trace("portal", "PipeWire stream ", pw_stream_state_as_string(state));
    if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED)
      return;
    // The first failure is kept: an error followed by the unconnected state still reports the
    // error's own text.
    MutexLock lock(self->frameLock_);
    if (!self->failure_)
      self->failure_ = GlimpseFailure{"", std::string("The cast's PipeWire stream ended") +
                                              (error ? ": " + std::string(error) : ".")};
  }

  // Once a format is agreed: shared-memory buffers, and the crop region of the window.
  static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<PipeWireConsumer*>(data);
    // Other parameters pass through here as well, and a null one means that the format was
    // cleared; the last agreed format then stays.
    if (id != SPA_PARAM_Format || !param)
      return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0)
      return;
    self->format_ = info.format;
    self->size_ = info.size;
    trace("portal", "PipeWire format ", info.format, ", ", info.size.width, " x ",
          info.size.height);
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[2];
    // The data type is a mask with one bit for each accepted kind of memory; DMA buffers are left
    // out, since the pixels are read by the CPU through a plain mapping.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    // The crop region only comes with the buffers when it is asked for here.
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
    pw_stream_update_params(self->stream_, params, 2);
  }

  static void onProcess(void* data) {
    auto* self = static_cast<PipeWireConsumer*>(data);
    pw_buffer* newest = nullptr;
    // Only the newest waiting buffer is read; older ones go back at once.
    while (pw_buffer* next = pw_stream_dequeue_buffer(self->stream_)) {
      // A dequeued buffer must be queued again, or the producer runs out of them. With A, B and C
      // waiting, A and B return here, and C returns after it was read.
      if (newest)
        pw_stream_queue_buffer(self->stream_, newest);
      newest = next;
    }
    if (!newest)
      return;
    self->read(*newest->buffer);
    pw_stream_queue_buffer(self->stream_, newest);
  }

  void read(const spa_buffer& buffer) {
    // A buffer may arrive without mapped data; it is passed over and the last frame stays.
    if (buffer.n_datas == 0 || !buffer.datas[0].data || !buffer.datas[0].chunk)
      return;
    const spa_data& plane = buffer.datas[0];
    // Stays empty when the producer sends no region or one without an area, which means the whole
    // frame.
    std::optional<FrameRegion> crop;
    if (auto* region = static_cast<const spa_meta_region*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
        region && spa_meta_region_is_valid(region)) {
      crop = FrameRegion{region->region.position.x, region->region.position.y,
                         region->region.size.width, region->region.size.height};
    }
    const std::optional<FrameLayout> layout = frameLayout({.mappedSize = plane.maxsize,
                                                           .offset = plane.chunk->offset,
                                                           .size = plane.chunk->size,
                                                           .stride = plane.chunk->stride},
                                                          size_.width, size_.height, crop);
    // The offsets and sizes come from the producer, so the pixels are touched only after
    // frameLayout has accepted them. Before a format is agreed, size_ is 0 × 0 and this is where
    // the buffer ends.
    if (!layout) {
      trace("portal", "skipping a PipeWire buffer that does not hold its ", size_.width, " x ",
            size_.height, " frame");
      return;
    }
    // Held through the whole conversion, so that takeFrame cannot swap out a half-written image.
    MutexLock lock(frameLock_);
    // Checked for each frame, since a take may have swapped in an image of another size, and the
    // crop changes when the window is resized.
    if (latest_.width != layout->width || latest_.height != layout->height)
      latest_ = Image::make(layout->width, layout->height);
    convertRows(static_cast<const std::uint8_t*>(plane.data) + layout->firstPixel, layout->stride,
                format_, latest_);
    fresh_ = true;
  }

  spa_hook listener_{};
  // The format and size are written and read on the loop's thread only, so they need no lock.
  std::uint32_t format_ = SPA_VIDEO_FORMAT_BGRx;
  spa_rectangle size_{};
  Mutex frameLock_;
  Image latest_ GLIMPSE_GUARDED_BY(frameLock_);
  bool fresh_ GLIMPSE_GUARDED_BY(frameLock_) = false;
  std::optional<GlimpseFailure> failure_ GLIMPSE_GUARDED_BY(frameLock_);
  // Declared last, so that they end first and in this order: the stream (whose end may still
  // report a state to the members above), the core, the context, the stopped loop.
  OwnedHandle<pw_thread_loop, DestroyWith<pw_thread_loop_destroy>> loop_;
  OwnedHandle<pw_context, DestroyWith<pw_context_destroy>> context_;
  OwnedHandle<pw_core, DestroyWith<pw_core_disconnect>> core_;
  OwnedHandle<pw_stream, DestroyWith<pw_stream_destroy>> stream_;
};

}  // namespace

Result<std::unique_ptr<PipeWireFrames>> openPipeWireFrames(int fd, std::uint32_t node) {
  static std::once_flag initialised;
  // pw_init must come before other PipeWire calls; once for the process is enough, however many
  // casts start.
  std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
  auto consumer = std::make_unique<PipeWireConsumer>();
  // On failure the consumer is destroyed on return, which stops a loop that was already started.
  if (Result<void> connected = consumer->connect(fd, node); !connected)
    return connected.failure();
  return std::unique_ptr<PipeWireFrames>(std::move(consumer));
}

}  // namespace glimpse
