#pragma once

#include <memory>

#include "core/result.h"
#include "dispatch/mutex.h"
#include "dispatch/once_callback.h"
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
  using Completion = OnceCallback<void(Result<SharedImage> result)>;

  // Capture and windows; permissions for the stream path.
  using Seam = WindowFrameStream::Seam;
  struct Options {
    Seam seam;
    SelectedWindow window;
    // The owner's queue: the time-out and the platform's one-shot replies run there.
    std::shared_ptr<Queue> queue;
    Completion completion;
  };

  static std::shared_ptr<OneFrameWindowCapture> make(Dispatcher& dispatcher, Options options);
  OneFrameWindowCapture(const OneFrameWindowCapture&) = delete;
  OneFrameWindowCapture& operator=(const OneFrameWindowCapture&) = delete;

  // Arms the time-out and starts capturing; returns at once.
  void start();

 private:
  OneFrameWindowCapture(Dispatcher& dispatcher, Options options);

  // The one-shot path.
  void captureImage();
  void continueWithContent(Result<ShareableContent> content);
  // The stream path, named for the host's older systems that had no one-shot screenshot. Here it
  // is the only path of the screen-cast portal, which has none either, and of the picked window,
  // which has no bounds to size one.
  void startLegacyStream();
  void handleStreamFrame(const SharedImage& frame);
  void stopLegacyStream(const std::shared_ptr<WindowFrameStream>& stream, SharedImage image);
  void finish(Result<SharedImage> result);

  Dispatcher& dispatcher_;
  const Seam seam_;
  // Runs the time-out and the platform's replies of the one-shot way.
  const std::shared_ptr<Queue> callbackQueue_;
  const SelectedWindow selectedWindow_;
  Mutex completionLock_;
  // Empty once the result is decided.
  Completion completion_ GLIMPSE_GUARDED_BY(completionLock_);
  std::shared_ptr<WindowFrameStream> stream_ GLIMPSE_GUARDED_BY(completionLock_);
};

}  // namespace glimpse
