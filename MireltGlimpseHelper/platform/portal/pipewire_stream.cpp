/*
 * Paces a cast's frames for the stream's owner. The outer stream starts and ends the cast through
 * its subclass; once the cast's frames arrive, it makes an inner paced stream that takes the
 * newest one at each tick, scales it and delivers it. Until then the inner stream is null, and
 * that null tells an update or a stop that there are no frames to pass the call to.
 */
#include "platform/portal/pipewire_stream.h"

#include "dispatch/bind.h"
#include "dispatch/once_callback.h"
#include "image/scale.h"
#include "platform/common/paced_stream.h"

namespace glimpse {

namespace {

class PipeWireStream : public PacedStream {
 public:
  PipeWireStream(std::unique_ptr<PipeWireFrames> frames, StreamConfiguration configuration,
                 const std::shared_ptr<Queue>& queue, PlatformStreamHandlers handlers)
      : PacedStream(configuration, queue, std::move(handlers)), frames_(std::move(frames)) {}

 private:
  // Nothing to begin or end: the frames already flow when this stream is made, and stop when
  // frames_ is destroyed.
  Result<void> begin() override { return {}; }
  void end() override {}
  void tick() override {
    // A failure comes before a waiting frame: once the cast has ended, a last frame not yet taken
    // is not delivered.
    if (std::optional<GlimpseFailure> failure = frames_->failure()) {
      fail(std::move(*failure));
      return;
    }
    // The take swaps images, so source_ gives its old memory back to the consumer for the next
    // frame.
    if (!frames_->takeFrame(source_)) {
      report(FrameStatus::idle);
      return;
    }
    std::unique_ptr<Image> frame = spareFrame();
    // A configuration of 0 × 0 keeps the cast's own size.
    const bool ownSize = configuration().width == 0 && configuration().height == 0;
    fitImageInto(source_, ownSize ? source_.width : configuration().width,
                 ownSize ? source_.height : configuration().height, *frame);
    deliver(std::move(frame));
  }

  std::unique_ptr<PipeWireFrames> frames_;
  Image source_;
};

}  // namespace

PipeWireCastStream::PipeWireCastStream(StreamConfiguration configuration,
                                       std::shared_ptr<Queue> queue,
                                       PlatformStreamHandlers handlers)
    : configuration_(configuration), queue_(std::move(queue)), handlers_(std::move(handlers)) {}

void PipeWireCastStream::startCapture(Completion completion) {
  // The task holds the stream by a shared pointer, so it stays alive until beginCast has been
  // called, even if the owner lets go of it.
  queue_->async(onceTask([self = shared_from_this(), completion = std::move(completion)]() mutable {
    self->beginCast(std::move(completion));
  }));
}

void PipeWireCastStream::updateConfiguration(const StreamConfiguration& configuration,
                                             Completion completion) {
  // Kept in either case: castStarted reads it when the frames arrive later.
  configuration_ = configuration;
  if (frames_) {
    frames_->updateConfiguration(configuration, std::move(completion));
  } else {
    postReply(*queue_, std::move(completion), Result<void>());
  }
}

void PipeWireCastStream::stopCapture(Completion completion) {
  queue_->async(onceTask([self = shared_from_this(), completion = std::move(completion)]() mutable {
    // Emptied first, so that a second stop takes the branch below. endCast can therefore run more
    // than once and must allow for it.
    std::shared_ptr<PlatformStream> frames = std::exchange(self->frames_, nullptr);
    if (!frames) {
      self->endCast();
      if (completion)
        std::move(completion)({});
      return;
    }
    // The cast ends only after the inner stream has stopped, and the owner hears of it last.
    frames->stopCapture([self, completion = std::move(completion)](Result<void> stopped) mutable {
      self->endCast();
      if (completion)
        std::move(completion)(std::move(stopped));
    });
  }));
}

void PipeWireCastStream::castStarted(std::unique_ptr<PipeWireFrames> frames,
                                     Completion completion) {
  PlatformStreamHandlers handlers = handlers_;
  // The owner knows this stream, not the paced one inside it.
  handlers.onStopped = [onStopped = handlers_.onStopped, self = weak_from_this()](
                           const PlatformStream*, GlimpseFailure error) {
    if (std::shared_ptr<PipeWireCastStream> stream = self.lock())
      onStopped(stream.get(), std::move(error));
  };
  frames_ = std::make_shared<PipeWireStream>(std::move(frames), configuration_, queue_,
                                             std::move(handlers));
  frames_->startCapture(std::move(completion));
}

}  // namespace glimpse
