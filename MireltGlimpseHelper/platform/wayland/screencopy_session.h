#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "image/image.h"
#include "platform/capture.h"
#include "platform/wayland/shm_buffer.h"
#include "platform/wayland/wayland_handle.h"
#include "platform/wayland/wayland_outputs.h"

namespace glimpse {

class WaylandConnection;

// Copies of screen regions through wlroots' screen copy protocol, on a connection of its own.
// Used by one thread at a time.
class ScreencopySession {
 public:
  enum class Progress { pending, ready, failed };

  // Fails when no compositor answers or it offers no screen copy.
  static Result<std::unique_ptr<ScreencopySession>> open();
  ~ScreencopySession();

  // Asks for the next copy of `rect` (layout coordinates) from the output that shows most of it.
  // With `withDamage` the compositor holds the copy until the region has changed since the last
  // one (the first copy comes at once). A compositor that does not answer leaves the copy pending.
  Result<void> request(const CaptureRect& rect, bool withDamage);
  // Dispatches what the compositor sent, waiting for it until `deadline` at most.
  Progress poll(std::chrono::steady_clock::time_point deadline);
  // After `ready`: whether the copy differs from the previous one of the same region (always
  // for the first copy and for copies without damage).
  bool regionChanged() const;
  // After `ready`: whether the changes reach both into the region and out of it, as they do when
  // the window there moves or grows (always for the first copy and for copies without damage).
  bool changedAcrossRegion() const;
  // After `ready`: the copied pixels, each B, G, R and a fourth byte that is no alpha, top row
  // first. The shared buffer itself when the compositor wrote that layout, else a conversion
  // into memory that the session keeps.
  ImageView pixels();

 private:
  explicit ScreencopySession(std::unique_ptr<WaylandConnection> connection);
  // Sends what is queued; false once the connection is lost.
  bool flush();
  bool prepareBuffer();
  void copy();
  // The region in the output's buffer pixels, grown to whole pixels.
  CaptureRect regionInBuffer() const;
  friend struct ScreencopyListeners;

  std::unique_ptr<WaylandConnection> connection_;
  WaylandHandle<wl_shm> shm_;
  WaylandHandle<zwlr_screencopy_manager_v1> manager_;
  std::unique_ptr<WaylandOutputs> outputs_;

  WaylandHandle<zwlr_screencopy_frame_v1> frame_;
  bool withDamage_ = false;
  Progress progress_ = Progress::pending;
  std::uint32_t format_ = 0;
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  bool yInverted_ = false;
  // The region of the copy in its output's logical coordinates, and the changes the compositor
  // reported (anywhere on the output) since the previous copy.
  CaptureRect region_;
  std::vector<CaptureRect> damage_;
  bool copyRequested_ = false;

  // Kept while the size and format of the copies stay the same.
  std::unique_ptr<ShmBuffer> buffer_;

  // Copies of other layouts, turned into pixels()' layout.
  Image converted_;
};

}  // namespace glimpse
