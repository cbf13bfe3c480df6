#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/result.h"
#include "dispatch/once_callback.h"
#include "dispatch/queue.h"
#include "image/image.h"
#include "platform/capture.h"
#include "platform/permissions.h"
#include "platform/windows.h"

namespace glimpse {

// Width and height of a window, in points.
struct WindowSize {
  double width = 0;
  double height = 0;

  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The frame size for a window of `sourceSize` points: at most `scaleFactor` pixels per point and
// at most `maximumDimension` pixels on the longer side, each side rounded half away from zero and
// at least 2 pixels.
struct FrameSize {
  int width = 0;
  int height = 0;

  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};
FrameSize frameSizeFor(WindowSize sourceSize, double maximumDimension, double scaleFactor);

// Continuous capture of one window. Everything runs on the stream's own serial queue, and every
// callback is called there. At most one failure is reported, always after the stream has begun to
// stop; any number of stop requests each receive the one stop result. Used once: never restarted.
class WindowFrameStream : public std::enable_shared_from_this<WindowFrameStream> {
 public:
  // Called for every complete frame, in delivery order.
  using FrameHandler = std::function<void(const SharedImage& frame)>;
  using FailureHandler = std::function<void(const GlimpseFailure& failure)>;
  // Success, or the error with which the platform refused to stop.
  using StopCompletion = OnceCallback<void(const Result<void>& result)>;

  // The seam areas the stream uses; they outlive it.
  struct Seam {
    PermissionsPlatform& permissions;
    CapturePlatform& capture;
    WindowsPlatform& windows;
  };
  struct Options {
    Seam seam;
    std::uint32_t windowID = 0;
    // When given, the window must belong to this process.
    std::optional<std::int32_t> ownerPID;
    int maximumDimension = 0;
    // Pixels per point at most.
    double scaleFactor = 1;
    // Positive.
    int framesPerSecond = 1;
    // Checks the window every second: it fails when the window goes, and follows its size.
    bool monitorsWindow = false;
    FrameHandler onFrame;
    FailureHandler onFailure;
  };

  static std::shared_ptr<WindowFrameStream> make(Dispatcher& dispatcher, Options options);
  WindowFrameStream(const WindowFrameStream&) = delete;
  WindowFrameStream& operator=(const WindowFrameStream&) = delete;

  // Returns at once; the start runs on the stream's queue. Call once.
  void start();
  // Returns at once; `completion` (optional) is called exactly once on the stream's queue.
  void stop(StopCompletion completion = {});

  const std::shared_ptr<Queue>& queue() const { return queue_; }

 private:
  WindowFrameStream(Dispatcher& dispatcher, Options options);

  void startOnQueue();
  void continueWithContent(Result<ShareableContent> content);
  void startStream(const ShareableWindow& window);
  void handleStartCompletion(Result<void> result);
  void handleSample(StreamSample sample);
  void handleStopNotice(const PlatformStream* stoppedStream, GlimpseFailure error);
  StreamConfiguration configuration() const;
  void startWindowMonitor();
  void checkWindow();
  void updateConfiguration();
  void stopOnQueue(StopCompletion completion);
  void stopCaptureOnQueue();
  void completeStop(const Result<void>& result);
  void fail(GlimpseFailure failure);

  const std::uint32_t windowID_;
  const std::optional<std::int32_t> ownerPID_;
  const int maximumDimension_;
  const bool pickedWindow_;
  const bool monitorsWindow_;
  const FrameHandler onFrame_;
  const FailureHandler onFailure_;
  std::shared_ptr<Queue> queue_;
  const Seam seam_;

  std::shared_ptr<PlatformStream> stream_;
  bool startingCapture_ = false;
  bool stopped_ = false;
  std::optional<Result<void>> stopResult_;
  std::vector<StopCompletion> stopCompletions_;
  TimerHandle timer_;
  WindowSize sourceSize_;
  const int framesPerSecond_;
  const double scaleFactor_;
  bool receivedFrame_ = false;
  // The last complete frame's arrival, or the start before the first.
  TimePoint lastFrameAt_;
};

}  // namespace glimpse
