/*
 * Paces a backend's capture and passes its results to the owner. Start, update and stop are posted
 * to the work queue, where the timer also ticks, so `running_`, `timer_` and the configuration
 * need no lock. Frames circle from the pool through tick and deliver to the owner, and their
 * deleter brings them back. That deleter can run on other threads, hence the pool's mutex and the
 * atomic count.
 */
#include "platform/common/paced_stream.h"

#include <new>
#include <utility>
#include <vector>

#include "dispatch/mutex.h"

namespace glimpse {

class PacedStream::FramePool {
 public:
  std::unique_ptr<Image> take() {
    MutexLock lock(mutex_);
    if (spare_.empty())
      return std::make_unique<Image>();
    // A reused frame still has the size and pixels of its earlier content.
    std::unique_ptr<Image> frame = std::move(spare_.back());
    spare_.pop_back();
    return frame;
  }
  // Runs in a frame's deleter, so it never throws: a frame that finds no room is freed.
  void give(std::unique_ptr<Image> frame) noexcept {
    MutexLock lock(mutex_);
    try {
      // If growing the vector fails, `frame` still owns the image and frees it on return.
      spare_.push_back(std::move(frame));
    } catch (const std::bad_alloc&) {
    }
  }

 private:
  Mutex mutex_;
  std::vector<std::unique_ptr<Image>> spare_ GLIMPSE_GUARDED_BY(mutex_);
};

PacedStream::PacedStream(StreamConfiguration configuration, const std::shared_ptr<Queue>& queue,
                         PlatformStreamHandlers handlers, std::shared_ptr<Queue> worker)
    : configuration_(configuration),
      queue_(queue),
      worker_(std::move(worker)),
      handlers_(std::move(handlers)),
      frames_(std::make_shared<FramePool>()) {}

PacedStream::~PacedStream() {
  timer_.cancel();
}

void PacedStream::startCapture(Completion completion) {
  post(onceTask([self = shared_from_this(), completion = std::move(completion)]() mutable {
    Result<void> begun = self->begin();
    // After a failed begin() the stream stays stopped: no timer is armed and end() will not run
    // for it.
    if (begun) {
      self->running_ = true;
      self->arm();
    }
    self->complete(std::move(completion), std::move(begun));
  }));
}

void PacedStream::updateConfiguration(const StreamConfiguration& configuration,
                                      Completion completion) {
  post(onceTask(
      [self = shared_from_this(), configuration, completion = std::move(completion)]() mutable {
        const bool paceChanged =
            configuration.minimumFrameInterval != self->configuration_.minimumFrameInterval;
        self->configuration_ = configuration;
        self->reconfigured();
        // The interval is fixed when the timer is armed, so a new pace needs a new timer. The
        // queue depth is read at each tick and applies without one.
        if (paceChanged && self->running_)
          self->arm();
        self->complete(std::move(completion), {});
      }));
}

void PacedStream::stopCapture(Completion completion) {
  post(onceTask([self = shared_from_this(), completion = std::move(completion)]() mutable {
    self->timer_.cancel();
    // Clearing the flag here makes a second stop, or one after fail(), succeed without calling
    // end() again.
    if (std::exchange(self->running_, false))
      self->end();
    self->complete(std::move(completion), {});
  }));
}

void PacedStream::report(FrameStatus status) {
  reply([self = shared_from_this(), status] { self->handlers_.onSample({status, nullptr}); });
}

std::unique_ptr<Image> PacedStream::spareFrame() {
  return frames_->take();
}

void PacedStream::keepSpareFrame(std::unique_ptr<Image> frame) {
  frames_->give(std::move(frame));
}

void PacedStream::deliver(std::unique_ptr<Image> frame) {
  // Counted before the hand-over, so the next tick already sees it. With a queue depth of 3, ticks
  // pause while three frames are held and resume after one is released.
  ++*outstanding_;
  SharedImage shared(frame.release(),
                     [outstanding = outstanding_, frames = frames_](const Image* image) {
                       // The frame returns to the pool before the count drops, so a tick that this
                       // release lets through can find it there. The deleter holds the pool and
                       // the counter, not the stream.
                       frames->give(std::unique_ptr<Image>(const_cast<Image*>(image)));
                       --*outstanding;
                     });
  reply([self = shared_from_this(), shared = std::move(shared)] {
    self->handlers_.onSample({FrameStatus::complete, shared});
  });
}

void PacedStream::fail(GlimpseFailure failure) {
  // Touches the timer and the flag without a lock, so it must be called on the work queue.
  timer_.cancel();
  if (std::exchange(running_, false))
    end();
  reply([self = shared_from_this(), failure = std::move(failure)] {
    self->handlers_.onStopped(self.get(), failure);
  });
}

void PacedStream::post(Task task) {
  if (worker_) {
    worker_->async(std::move(task));
  } else if (auto queue = queue_.lock()) {
    queue->async(std::move(task));
  }
}

void PacedStream::complete(Completion completion, Result<void> result) {
  reply([completion = std::move(completion), result = std::move(result)]() mutable {
    std::move(completion)(result);
  });
}

void PacedStream::arm() {
  timer_.cancel();
  const std::shared_ptr<Queue> queue = worker_ ? worker_ : queue_.lock();
  if (!queue)
    return;
  // The stream owns the timer, so a strong reference in its callback would keep the stream alive
  // for as long as it ticks.
  std::weak_ptr<PacedStream> weak = weak_from_this();
  timer_ = queue->every(Duration::zero(), configuration_.minimumFrameInterval, [weak] {
    auto self = weak.lock();
    if (self && self->running_ && *self->outstanding_ < self->configuration_.queueDepth)
      self->tick();
  });
}

}  // namespace glimpse
