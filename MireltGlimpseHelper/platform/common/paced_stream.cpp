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
    std::unique_ptr<Image> frame = std::move(spare_.back());
    spare_.pop_back();
    return frame;
  }
  // Runs in a frame's deleter, so it never throws: a frame that finds no room is freed.
  void give(std::unique_ptr<Image> frame) noexcept {
    MutexLock lock(mutex_);
    try {
      spare_.push_back(std::move(frame));
    } catch (const std::bad_alloc&) {
    }
  }

 private:
  Mutex mutex_;
  std::vector<std::unique_ptr<Image>> spare_ GLIMPSE_GUARDED_BY(mutex_);
};

PacedStream::PacedStream(StreamConfiguration configuration, const std::shared_ptr<Queue>& queue,
                         PlatformStreamHandlers handlers)
    : configuration_(configuration),
      queue_(queue),
      handlers_(std::move(handlers)),
      frames_(std::make_shared<FramePool>()) {}

PacedStream::~PacedStream() {
  timer_.cancel();
}

void PacedStream::startCapture(Completion completion) {
  post([self = shared_from_this(), completion = std::move(completion)] {
    Result<void> begun = self->begin();
    if (!begun) {
      completion(begun.failure());
      return;
    }
    self->running_ = true;
    self->arm();
    completion({});
  });
}

void PacedStream::updateConfiguration(const StreamConfiguration& configuration,
                                      Completion completion) {
  post([self = shared_from_this(), configuration, completion = std::move(completion)] {
    const bool paceChanged =
        configuration.minimumFrameInterval != self->configuration_.minimumFrameInterval;
    self->configuration_ = configuration;
    self->reconfigured();
    if (paceChanged && self->running_)
      self->arm();
    completion({});
  });
}

void PacedStream::stopCapture(Completion completion) {
  post([self = shared_from_this(), completion = std::move(completion)] {
    self->timer_.cancel();
    if (std::exchange(self->running_, false))
      self->end();
    completion({});
  });
}

std::unique_ptr<Image> PacedStream::spareFrame() {
  return frames_->take();
}

void PacedStream::keepSpareFrame(std::unique_ptr<Image> frame) {
  frames_->give(std::move(frame));
}

void PacedStream::deliver(std::unique_ptr<Image> frame) {
  ++*outstanding_;
  SharedImage shared(frame.release(),
                     [outstanding = outstanding_, frames = frames_](const Image* image) {
                       frames->give(std::unique_ptr<Image>(const_cast<Image*>(image)));
                       --*outstanding;
                     });
  handlers_.onSample({FrameStatus::complete, std::move(shared)});
}

void PacedStream::fail(GlimpseFailure failure) {
  timer_.cancel();
  if (std::exchange(running_, false))
    end();
  handlers_.onStopped(this, std::move(failure));
}

void PacedStream::post(Task task) {
  if (auto queue = queue_.lock())
    queue->async(std::move(task));
}

void PacedStream::arm() {
  timer_.cancel();
  auto queue = queue_.lock();
  if (!queue)
    return;
  std::weak_ptr<PacedStream> weak = weak_from_this();
  timer_ = queue->every(Duration::zero(), configuration_.minimumFrameInterval, [weak] {
    auto self = weak.lock();
    if (self && self->running_ && *self->outstanding_ < self->configuration_.queueDepth)
      self->tick();
  });
}

}  // namespace glimpse
