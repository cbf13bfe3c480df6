/*
 * Copies the part of a rectangle that one output shows into shared memory, through a Wayland
 * connection held by the session. The order is open, request, poll until ready, then the change
 * queries and pixels(). A request creates a frame object; its events arrive while request or poll
 * dispatches, and the listener callbacks write them into the session's fields. Once the buffer is
 * described, copy() allocates or reuses a matching buffer and asks for the pixels. A new request
 * discards the frame and the reported state of the one before, but keeps the buffer.
 */
#include "platform/wayland/screencopy_session.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/wayland/wayland_connection.h"
#include "screencopy-client.h"

namespace glimpse {

namespace {

// wl_shm formats whose bytes in memory are B, G, R, A (or X) and R, G, B, A (or X).
constexpr std::uint32_t kARGB8888 = WL_SHM_FORMAT_ARGB8888;
constexpr std::uint32_t kXRGB8888 = WL_SHM_FORMAT_XRGB8888;
constexpr std::uint32_t kABGR8888 = WL_SHM_FORMAT_ABGR8888;
constexpr std::uint32_t kXBGR8888 = WL_SHM_FORMAT_XBGR8888;

// How long a request waits for the compositor to describe the copy's buffer, which it does at
// once unless it is stalled; a later poll takes a description that comes after that.
constexpr std::chrono::milliseconds kDescriptionWait{250};

// Each of these formats takes four bytes a pixel, which ShmBuffer::make and pixels() rely on.
bool supportedFormat(std::uint32_t format) {
  return format == kARGB8888 || format == kXRGB8888 || format == kABGR8888 || format == kXBGR8888;
}

}  // namespace

// The frame's event callbacks, run from within dispatchUntil. `data` is the session that request()
// registered, so the session must outlive its frame.
struct ScreencopyListeners {
  static void buffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format,
                     std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
    auto& session = *static_cast<ScreencopySession*>(data);
    // The first supported shared-memory format offered wins.
    if (session.width_ != 0 || !supportedFormat(format))
      return;
    session.format_ = format;
    session.width_ = static_cast<int>(width);
    session.height_ = static_cast<int>(height);
    session.stride_ = static_cast<int>(stride);
    // Before version 3 the buffer event is the only one: copy right away.
    if (zwlr_screencopy_frame_v1_get_version(session.frame_) < 3)
      session.copy();
  }
  static void flags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
    static_cast<ScreencopySession*>(data)->yInverted_ =
        (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
  }
  // The timestamp is ignored; reaching `ready` is what ends the wait in poll().
  static void ready(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                    std::uint32_t) {
    static_cast<ScreencopySession*>(data)->progress_ = ScreencopySession::Progress::ready;
  }
  static void failed(void* data, zwlr_screencopy_frame_v1*) {
    static_cast<ScreencopySession*>(data)->progress_ = ScreencopySession::Progress::failed;
  }
  static void damage(void* data, zwlr_screencopy_frame_v1*, std::uint32_t x, std::uint32_t y,
                     std::uint32_t width, std::uint32_t height) {
    static_cast<ScreencopySession*>(data)->damage_.push_back(
        {static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
         static_cast<double>(height)});
  }
  // Only shared memory is used, so this offer is ignored. The entry is still needed, because
  // libwayland aborts on an event whose listener function is null.
  static void dmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                     std::uint32_t) {}
  // From version 3 on, this event ends the list of offered buffers. If none was supported, width_
  // is still 0, no buffer can be made and copy() marks the capture as failed.
  static void bufferDone(void* data, zwlr_screencopy_frame_v1*) {
    static_cast<ScreencopySession*>(data)->copy();
  }
};

namespace {

// The entries must follow the order of the protocol's events. libwayland keeps the pointer and not
// a copy, so the table has static storage.
constexpr zwlr_screencopy_frame_v1_listener kFrameListener{
    ScreencopyListeners::buffer,    ScreencopyListeners::flags,  ScreencopyListeners::ready,
    ScreencopyListeners::failed,    ScreencopyListeners::damage, ScreencopyListeners::dmabuf,
    ScreencopyListeners::bufferDone};

}  // namespace

Result<std::unique_ptr<ScreencopySession>> ScreencopySession::open() {
  std::unique_ptr<WaylandConnection> connection = WaylandConnection::open();
  if (!connection)
    return GlimpseFailure{"", "The Wayland compositor did not answer."};
  // From here on an early return destroys the session and with it the connection and whatever was
  // bound.
  std::unique_ptr<ScreencopySession> session(new ScreencopySession(std::move(connection)));
  WaylandConnection& wayland = *session->connection_;
  session->shm_.reset(wayland.bind<wl_shm>(wl_shm_interface, 1));
  session->manager_.reset(
      wayland.bind<zwlr_screencopy_manager_v1>(zwlr_screencopy_manager_v1_interface, 3));
  if (!session->shm_ || !session->manager_)
    return GlimpseFailure{"", "The Wayland compositor offers no screen copy."};
  session->outputs_ = WaylandOutputs::bind(wayland);
  if (!session->outputs_)
    return GlimpseFailure{"", "The Wayland compositor does not place its outputs."};
  return session;
}

ScreencopySession::ScreencopySession(std::unique_ptr<WaylandConnection> connection)
    : connection_(std::move(connection)) {}

ScreencopySession::~ScreencopySession() {
  // The frame goes before the buffer it may be copying into.
  frame_.reset();
}

Result<void> ScreencopySession::request(const CaptureRect& rect, bool withDamage) {
  // Dropping the old frame first keeps its late events from writing into the state that is reset
  // below.
  frame_.reset();
  const WaylandOutput* best = outputs_->showingMost(rect);
  if (!best)
    return GlimpseFailure{"", "The window is on no output."};
  // The part of the rectangle outside this output is cut off, and the rest is made relative to the
  // output. For an output at x 1920, a window at x 2000 gives a region at x 80.
  const CaptureRect shown = rect.intersection(best->logical);
  region_ = {shown.x - best->logical.x, shown.y - best->logical.y, shown.width, shown.height};
  damage_.clear();
  // Copying with damage exists from version 2 of the protocol; on version 1 the copy is a plain
  // one and counts as changed.
  withDamage_ = withDamage && zwlr_screencopy_manager_v1_get_version(manager_) >= 2;
  progress_ = Progress::pending;
  // The buffer callback reads a width of 0 as "no format chosen yet", so the width must be cleared
  // before the new frame's events are dispatched.
  width_ = height_ = stride_ = 0;
  yInverted_ = false;
  copyRequested_ = false;
  frame_.reset(zwlr_screencopy_manager_v1_capture_output_region(
      manager_, 0, best->output, static_cast<int>(region_.x), static_cast<int>(region_.y),
      static_cast<int>(region_.width), static_cast<int>(region_.height)));
  zwlr_screencopy_frame_v1_add_listener(frame_, &kFrameListener, this);
  // The compositor describes the buffer at once; the copy request goes out as soon as it has,
  // so the copy itself is all that is left to wait for.
  connection_->dispatchUntil([this] { return copyRequested_ || progress_ != Progress::pending; },
                             std::chrono::steady_clock::now() + kDescriptionWait);
  // Running out of time is no failure here: progress stays pending and poll() goes on waiting. The
  // flush also sends the copy request that a callback may just have queued.
  if (progress_ == Progress::failed || !flush())
    return GlimpseFailure{"", "The compositor did not describe the copy of the window's region."};
  return {};
}

bool ScreencopySession::flush() {
  // EAGAIN means that the socket is full for now; the unsent requests stay queued for a later
  // flush.
  return wl_display_get_error(connection_->display()) == 0 &&
         (wl_display_flush(connection_->display()) >= 0 || errno == EAGAIN);
}

ScreencopySession::Progress ScreencopySession::poll(
    std::chrono::steady_clock::time_point deadline) {
  if (progress_ != Progress::pending)
    return progress_;
  connection_->dispatchUntil([this] { return progress_ != Progress::pending; }, deadline);
  // A passed deadline leaves the copy pending; a lost connection fails it. A copy request that a
  // late description made goes out now.
  if (!flush())
    progress_ = Progress::failed;
  return progress_;
}

bool ScreencopySession::prepareBuffer() {
  // The compositor requires a buffer that matches its description, so a change of format, size or
  // stride means a new one.
  if (buffer_ && buffer_->format() == format_ && buffer_->width() == width_ &&
      buffer_->height() == height_ && buffer_->stride() == stride_)
    return true;
  buffer_ = ShmBuffer::make(shm_, width_, height_, stride_, format_);
  return buffer_ != nullptr;
}

void ScreencopySession::copy() {
  // Reached from the buffer event on old versions and from bufferDone on newer ones. A frame
  // accepts one copy request, so a second call does nothing; without a usable buffer the capture
  // fails.
  if (copyRequested_ || !prepareBuffer()) {
    if (!copyRequested_)
      progress_ = Progress::failed;
    return;
  }
  copyRequested_ = true;
  if (withDamage_)
    zwlr_screencopy_frame_v1_copy_with_damage(frame_, buffer_->buffer());
  else
    zwlr_screencopy_frame_v1_copy(frame_, buffer_->buffer());
}

CaptureRect ScreencopySession::regionInBuffer() const {
  // Damage is in the output's buffer pixels; the region in its logical coordinates.
  const double scale = width_ / region_.width;
  // Rounding outward keeps partly covered pixels inside. At scale 1.5, x 11 and width 100 span
  // 16.5 to 166.5, which becomes left 16 and width 151.
  const double left = std::floor(region_.x * scale);
  const double top = std::floor(region_.y * scale);
  return {left, top, std::ceil((region_.x + region_.width) * scale) - left,
          std::ceil((region_.y + region_.height) * scale) - top};
}

bool ScreencopySession::regionChanged() const {
  // Without damage to judge by, the answer is "changed". The width check also keeps
  // regionInBuffer() from dividing by zero.
  if (!withDamage_ || damage_.empty() || region_.width <= 0)
    return true;
  const CaptureRect region = regionInBuffer();
  return std::any_of(damage_.begin(), damage_.end(),
                     [&region](const CaptureRect& box) { return box.intersects(region); });
}

bool ScreencopySession::changedAcrossRegion() const {
  if (!withDamage_ || damage_.empty() || region_.width <= 0)
    return true;
  const CaptureRect region = regionInBuffer();
  // One box may satisfy both tests, or two boxes one each. For a region spanning 0 to 100, a box
  // from 90 to 120 counts, while a lone box from 10 to 20 does not.
  return regionChanged() &&
         std::any_of(damage_.begin(), damage_.end(),
                     [&region](const CaptureRect& box) { return !region.contains(box); });
}

// Needs a finished copy, since buffer_ may be null before. The view points into memory that later
// copies reuse, so it should be consumed before the next request.
ImageView ScreencopySession::pixels() {
  const ImageView shared(buffer_->data(), width_, height_, static_cast<std::size_t>(stride_));
  const bool swapRedBlue = format_ == kABGR8888 || format_ == kXBGR8888;
  if (!swapRedBlue && !yInverted_)
    return shared;
  if (converted_.width != width_ || converted_.height != height_)
    converted_ = Image::make(width_, height_);
  for (int y = 0; y < height_; ++y) {
    // An inverted copy has its bottom row first: with height 3, row 0 is read from row 2.
    const std::uint8_t* from = shared.row(yInverted_ ? height_ - 1 - y : y);
    std::uint8_t* to = converted_.row(y);
    // Copies just the pixels, leaving out padding that the stride may add to a row.
    std::memcpy(to, from, static_cast<std::size_t>(width_) * 4);
    if (swapRedBlue)
      for (int x = 0; x < width_; ++x)
        std::swap(to[4 * x], to[4 * x + 2]);
  }
  return converted_;
}

}  // namespace glimpse
