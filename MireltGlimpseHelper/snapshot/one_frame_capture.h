#pragma once

#include <functional>
#include <memory>

#include "core/result.h"
#include "dispatch/mutex.h"
#include "dispatch/queue.h"
#include "image/image.h"
#include "platform/capture.h"
#include "snapshot/window_discovery.h"
#include "streaming/window_frame_stream.h"

namespace glimpse {

// Takes one image of a selected window and reports it exactly once, as an image or a failure:
// through the platform's one-shot screenshot where it has one, else from the first frame of a
// WindowFrameStream. A 6-second time-out covers both ways. There is no cancel: release the
// capture and every late callback does nothing.
class OneFrameWindowCapture : public std::enable_shared_from_this<OneFrameWindowCapture> {
 public:
  // Called exactly once, on whichever queue decided the result, never under a lock.
  using Completion = std::function<void(Result<SharedImage> result)>;

  // Capture and windows; permissions for the stream path.
  using Seam = WindowFrameStream::Seam;

  static std::shared_ptr<OneFrameWindowCapture> make(Dispatcher& dispatcher, Seam seam,
                                                     SelectedWindow selectedWindow,
                                                     Completion completion);
  OneFrameWindowCapture(const OneFrameWindowCapture&) = delete;
  OneFrameWindowCapture& operator=(const OneFrameWindowCapture&) = delete;

  // Arms the time-out and starts capturing; returns at once.
  void start();

 private:
  OneFrameWindowCapture(Dispatcher& dispatcher, Seam seam, SelectedWindow selectedWindow,
                        Completion completion);

  void captureImage();
  void continueWithContent(Result<ShareableContent> content);
  void startLegacyStream();
  void handleStreamFrame(const SharedImage& frame);
  void stopLegacyStream(const std::shared_ptr<WindowFrameStream>& stream, SharedImage image);
  void finish(Result<SharedImage> result);

  Dispatcher& dispatcher_;
  const Seam seam_;
  // Runs the time-out and the platform's replies of the one-shot way.
  const std::shared_ptr<Queue> callbackQueue_;
  const SelectedWindow selectedWindow_;
  const Completion completion_;
  Mutex completionLock_;
  std::shared_ptr<WindowFrameStream> stream_ GLIMPSE_GUARDED_BY(completionLock_);
  bool completed_ GLIMPSE_GUARDED_BY(completionLock_) = false;
};

}  // namespace glimpse
