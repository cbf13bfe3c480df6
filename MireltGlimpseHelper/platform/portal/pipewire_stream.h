#pragma once

#include <memory>

#include "platform/capture.h"
#include "platform/portal/pipewire_frames.h"

namespace glimpse {

// A stream of a cast that a portal or the compositor grants and PipeWire carries. The subclass
// begins the cast (beginCast) and hands its frames to castStarted, which paces them: each tick
// hands on the newest frame PipeWire delivered since the last one, scaled to the configured size;
// none is an idle sample, so a window that does not change costs nothing past its first frame.
// A configuration change before the frames arrive is kept for them; stopping stops the frames,
// then ends the cast (endCast). Every call and completion runs on the owner's queue.
class PipeWireCastStream : public PlatformStream,
                           public std::enable_shared_from_this<PipeWireCastStream> {
 public:
  PipeWireCastStream(StreamConfiguration configuration, std::shared_ptr<Queue> queue,
                     PlatformStreamHandlers handlers);

  void startCapture(Completion completion) final;
  void updateConfiguration(const StreamConfiguration& configuration, Completion completion) final;
  void stopCapture(Completion completion) final;

 protected:
  const std::shared_ptr<Queue>& queue() const { return queue_; }
  // Begins the cast, on the queue: then castStarted, or `completion` with the failure.
  virtual void beginCast(Completion completion) = 0;
  // Ends the cast, once its frames no longer flow; also when it never began.
  virtual void endCast() = 0;
  // Reads the cast's frames, and completes the start.
  void castStarted(std::unique_ptr<PipeWireFrames> frames, Completion completion);

 private:
  StreamConfiguration configuration_;
  const std::shared_ptr<Queue> queue_;
  const PlatformStreamHandlers handlers_;
  std::shared_ptr<PlatformStream> frames_;
};

}  // namespace glimpse
