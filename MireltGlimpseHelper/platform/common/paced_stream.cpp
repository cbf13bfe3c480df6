#include "platform/common/paced_stream.h"

namespace glimpse {

PacedStream::PacedStream(StreamConfiguration configuration, const std::shared_ptr<Queue>& queue,
                         PlatformStreamHandlers handlers)
    : configuration_(configuration), queue_(queue), handlers_(std::move(handlers)) {}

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

void PacedStream::deliver(Image frame) {
  auto owned = std::make_unique<Image>(std::move(frame));
  ++*outstanding_;
  SharedImage shared(owned.release(), [outstanding = outstanding_](const Image* image) {
    delete image;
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
