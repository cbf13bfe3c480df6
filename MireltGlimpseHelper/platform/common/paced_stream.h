#pragma once

#include <atomic>
#include <memory>

#include "dispatch/once_callback.h"
#include "platform/capture.h"

namespace glimpse {

// A platform stream paced the same way for every backend: every call hops to the stream's work
// queue; while the stream runs, `tick` runs there once per minimum frame interval, except while
// the owner holds the queue depth of its frames. Every completion and sample reaches the owner
// on `queue`. The work queue is `queue` itself, or `worker` for a backend whose reads can wait
// (the owner's queue is never blocked). A backend supplies how a capture begins and ends and
// what a tick reads.
class PacedStream : public PlatformStream, public std::enable_shared_from_this<PacedStream> {
 public:
  PacedStream(StreamConfiguration configuration, const std::shared_ptr<Queue>& queue,
              PlatformStreamHandlers handlers, std::shared_ptr<Queue> worker = nullptr);
  ~PacedStream() override;

  void startCapture(Completion completion) override;
  void updateConfiguration(const StreamConfiguration& configuration,
                           Completion completion) override;
  void stopCapture(Completion completion) override;

 protected:
  // Sets the capture up; a failure is the start's answer. Runs on the work queue, as do end(),
  // tick() and reconfigured().
  virtual Result<void> begin() = 0;
  // Releases what begin() set up.
  virtual void end() = 0;
  // Reads at most one frame: deliver() it, or report an idle or blank sample.
  virtual void tick() = 0;
  // The configuration changed (size or pace).
  virtual void reconfigured() {}

  const StreamConfiguration& configuration() const { return configuration_; }
  void report(FrameStatus status);
  // A frame to read the next content into: the memory of one the owner released, when there is
  // one, so that a stream's frames are reused rather than allocated anew.
  std::unique_ptr<Image> spareFrame();
  // Keeps a frame from spareFrame() that a tick did not deliver for the next one.
  void keepSpareFrame(std::unique_ptr<Image> frame);
  // Hands `frame` to the owner as new content; it counts against the queue depth until the
  // owner releases it, and then serves a later spareFrame().
  void deliver(std::unique_ptr<Image> frame);
  // The platform ended the capture: stop ticking and tell the owner why.
  void fail(GlimpseFailure failure);

 private:
  void post(Task task);
  // Runs `body` on the owner's queue: at once when that is the work queue.
  template <class Body>
  void reply(Body body) {
    if (!worker_) {
      body();
    } else if (auto queue = queue_.lock()) {
      queue->async(onceTask(std::move(body)));
    }
  }
  void complete(Completion completion, Result<void> result);
  void arm();

  StreamConfiguration configuration_;
  // Weak: the queue belongs to the stream's owner, which also owns this stream.
  const std::weak_ptr<Queue> queue_;
  // Null when the work runs on the owner's queue.
  const std::shared_ptr<Queue> worker_;
  const PlatformStreamHandlers handlers_;
  TimerHandle timer_;
  bool running_ = false;
  // Frames handed out and not yet released by the owner.
  std::shared_ptr<std::atomic<int>> outstanding_ = std::make_shared<std::atomic<int>>(0);
  // Released frames; shared with the frames' deleters, which run on the owner's threads and may
  // run after the stream is gone.
  class FramePool;
  std::shared_ptr<FramePool> frames_;
};

}  // namespace glimpse
