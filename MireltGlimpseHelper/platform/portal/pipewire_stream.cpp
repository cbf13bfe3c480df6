#include "platform/portal/pipewire_stream.h"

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
  Result<void> begin() override { return {}; }
  void end() override {}
  void tick() override {
    if (std::optional<GlimpseFailure> failure = frames_->failure()) {
      fail(std::move(*failure));
      return;
    }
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

std::shared_ptr<PlatformStream> makePipeWireStream(std::unique_ptr<PipeWireFrames> frames,
                                                   StreamConfiguration configuration,
                                                   const std::shared_ptr<Queue>& queue,
                                                   PlatformStreamHandlers handlers,
                                                   std::weak_ptr<PlatformStream> owner) {
  handlers.onStopped = [onStopped = std::move(handlers.onStopped), owner = std::move(owner)](
                           const PlatformStream*, GlimpseFailure error) {
    if (std::shared_ptr<PlatformStream> stream = owner.lock())
      onStopped(stream.get(), std::move(error));
  };
  return std::make_shared<PipeWireStream>(std::move(frames), configuration, queue,
                                          std::move(handlers));
}

}  // namespace glimpse
