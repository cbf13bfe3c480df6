#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "dispatch/virtual_scheduler.h"
#include "platform/capture.h"

namespace glimpse {

// A scriptable platform stream. Completions are posted to the stream's queue at once with the
// behaviour's results, or held until the test finishes them.
class SimStream : public PlatformStream {
 public:
  struct Behaviour {
    bool holdStart = false;
    Result<void> startResult;
    bool holdStop = false;
    Result<void> stopResult;
    bool holdUpdates = false;
    Result<void> updateResult;
  };

  SimStream(ShareableWindow window, StreamConfiguration configuration, std::shared_ptr<Queue> queue,
            PlatformStreamHandlers handlers, Behaviour behaviour);

  void startCapture(Completion completion) override;
  void updateConfiguration(const StreamConfiguration& configuration,
                           Completion completion) override;
  void stopCapture(Completion completion) override;

  // Answers the held calls with the behaviour's result (or `result`).
  void finishStart() { finishStart(behaviour.startResult); }
  void finishStart(Result<void> result);
  void finishStop() { finishStop(behaviour.stopResult); }
  void finishStop(Result<void> result);
  void finishUpdates() { finishUpdates(behaviour.updateResult); }
  void finishUpdates(Result<void> result);

  // Delivers a sample on the stream's queue, as the platform would.
  void deliver(StreamSample sample);
  // A complete frame of `width` × `height` pixels filled with `bgra`.
  void deliverFrame(int width, int height, std::uint32_t bgra = 0xff336699);
  // The platform ends the stream by itself.
  void raiseStopNotice(GlimpseFailure error);

  const ShareableWindow window;
  const StreamConfiguration initialConfiguration;
  Behaviour behaviour;
  std::vector<StreamConfiguration> updates;
  int startCount = 0;
  int stopCount = 0;

 private:
  void post(Completion completion, Result<void> result);
  void release(std::vector<Completion>& held, const Result<void>& result);

  std::shared_ptr<Queue> queue_;
  PlatformStreamHandlers handlers_;
  std::vector<Completion> heldStarts_;
  std::vector<Completion> heldStops_;
  std::vector<Completion> heldUpdates_;
};

// The simulated capture area: the test scripts every reply and can hold any of them.
class SimCapture : public CapturePlatform {
 public:
  void shareableContent(std::shared_ptr<Queue> queue, ContentCompletion completion) override;
  bool supportsOneShotScreenshot() const override { return oneShotScreenshots; }
  bool capturesCoveringWindows() const override { return coveringWindows; }
  bool capturesPickedWindow() const override { return picksWindow; }
  void captureScreenshot(const ShareableWindow& window, int width, int height,
                         std::shared_ptr<Queue> queue, ScreenshotCompletion completion) override;
  Result<std::shared_ptr<PlatformStream>> makeStream(const ShareableWindow& window,
                                                     const StreamConfiguration& configuration,
                                                     std::shared_ptr<Queue> queue,
                                                     PlatformStreamHandlers handlers) override;

  // Answers every held lookup (screenshot) with the current reply.
  void releaseContentReplies();
  void releaseScreenshotReplies();
  // From now on, every answer to a lookup or screenshot first blocks a worker of the capture's
  // own for `duration`, as a real adapter's waits on its desktop do.
  void blockWorker(VirtualScheduler& scheduler, Duration duration);

  // The windows that the lookup finds, in order.
  void addWindow(ShareableWindow window) { contentReply.value().windows.push_back(window); }
  // The stream made last (null before any).
  std::shared_ptr<SimStream> lastStream() const;

  Result<ShareableContent> contentReply = ShareableContent{};
  bool holdContentReplies = false;
  int contentLookups = 0;

  bool oneShotScreenshots = true;
  bool coveringWindows = false;
  bool picksWindow = false;
  // The default reply is an image of the requested size.
  std::optional<Result<SharedImage>> screenshotReply;
  bool holdScreenshotReplies = false;
  struct ScreenshotRequest {
    ShareableWindow window;
    int width = 0;
    int height = 0;
  };
  std::vector<ScreenshotRequest> screenshotRequests;

  std::optional<GlimpseFailure> streamSetupFailure;
  SimStream::Behaviour streamBehaviour;
  std::vector<std::shared_ptr<SimStream>> streams;

 private:
  struct HeldContent {
    std::shared_ptr<Queue> queue;
    ContentCompletion completion;
  };
  struct HeldScreenshot {
    std::shared_ptr<Queue> queue;
    ScreenshotCompletion completion;
    int width;
    int height;
  };
  void answerContent(HeldContent& request);
  void answerScreenshot(HeldScreenshot& request);
  // Runs `reply` on `queue`, after the worker's wait when blockWorker() was called.
  void answer(const std::shared_ptr<Queue>& queue, OnceCallback<void()> reply);

  struct BlockedWorker {
    VirtualScheduler& scheduler;
    std::shared_ptr<Queue> queue;
    Duration duration;
  };
  std::optional<BlockedWorker> worker_;

  std::vector<HeldContent> heldContent_;
  std::vector<HeldScreenshot> heldScreenshots_;
};

// A width × height image filled with one premultiplied BGRA value (bytes B, G, R, A in memory
// for the little-endian value 0xAARRGGBB).
SharedImage makeFilledImage(int width, int height, std::uint32_t bgra);

}  // namespace glimpse
