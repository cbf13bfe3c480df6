/*
 * Plays the platform's capture side for tests, answering each request with a scripted result on
 * the queue it came with. A request is counted or recorded first; its completion is then posted
 * straight away, or parked in a list until a finish or release call empties that list. SimCapture
 * handles content lookups and screenshots and makes SimStream objects, which hold start, stop and
 * update calls in the same way. Completions are queued rather than run inside the call that
 * answers them.
 */
#include "platform/sim/sim_capture.h"

#include <cstring>
#include <utility>

#include "dispatch/bind.h"

namespace glimpse {

// Writes the value in four-byte steps, so the pixel buffer's length must be a multiple of 4. On a
// little-endian machine 0xff112233 is stored as 33 22 11 ff.
SharedImage makeFilledImage(int width, int height, std::uint32_t bgra) {
  Image image = Image::make(width, height);
  for (std::size_t offset = 0; offset < image.pixels.size(); offset += 4) {
    std::memcpy(image.pixels.data() + offset, &bgra, 4);
  }
  return std::make_shared<const Image>(std::move(image));
}

SimStream::SimStream(ShareableWindow window, StreamConfiguration configuration,
                     std::shared_ptr<Queue> queue, PlatformStreamHandlers handlers,
                     Behaviour behaviour)
    : window(window),
      initialConfiguration(configuration),
      behaviour(std::move(behaviour)),
      queue_(std::move(queue)),
      handlers_(std::move(handlers)) {}

// The task owns the completion and its own copy of the result, so nothing in it refers back to the
// stream.
void SimStream::post(Completion completion, Result<void> result) {
  queue_->async(
      onceTask([completion = std::move(completion), result = std::move(result)]() mutable {
        // A caller may pass an empty completion; the task then runs and does nothing.
        if (completion)
          std::move(completion)(result);
      }));
}

// Counts held starts too. An unheld start takes behaviour.startResult now, while a held one gets
// the result in force when finishStart() is called.
void SimStream::startCapture(Completion completion) {
  ++startCount;
  if (behaviour.holdStart) {
    heldStarts_.push_back(std::move(completion));
  } else {
    post(std::move(completion), behaviour.startResult);
  }
}

void SimStream::updateConfiguration(const StreamConfiguration& configuration,
                                    Completion completion) {
  // Recorded before the outcome is known, so updates also lists configurations whose update fails;
  // the initial one is not in it.
  updates.push_back(configuration);
  if (behaviour.holdUpdates) {
    heldUpdates_.push_back(std::move(completion));
  } else {
    post(std::move(completion), behaviour.updateResult);
  }
}

void SimStream::stopCapture(Completion completion) {
  ++stopCount;
  if (behaviour.holdStop) {
    heldStops_.push_back(std::move(completion));
  } else {
    post(std::move(completion), behaviour.stopResult);
  }
}

// Empties the list before posting, so each completion is answered once, and a second finish call
// with nothing newly held posts nothing. The hold flag stays set, so later calls are parked again.
void SimStream::release(std::vector<Completion>& held, const Result<void>& result) {
  for (auto& completion : std::exchange(held, {}))
    post(std::move(completion), result);
}

void SimStream::finishStart(Result<void> result) {
  release(heldStarts_, result);
}
void SimStream::finishStop(Result<void> result) {
  release(heldStops_, result);
}
void SimStream::finishUpdates(Result<void> result) {
  release(heldUpdates_, result);
}

void SimStream::deliver(StreamSample sample) {
  // Copies the handler into the task and ignores the start and stop counts, so a test can send a
  // sample before the start or after the stop.
  queue_->async([onSample = handlers_.onSample, sample = std::move(sample)] { onSample(sample); });
}

void SimStream::deliverFrame(int width, int height, std::uint32_t bgra) {
  deliver({FrameStatus::complete, makeFilledImage(width, height, bgra)});
}

void SimStream::raiseStopNotice(GlimpseFailure error) {
  // The notice carries a plain pointer to this stream, which must still exist when the queue runs
  // the task.
  queue_->async([onStopped = handlers_.onStopped, self = this, error = std::move(error)] {
    onStopped(self, error);
  });
}

void SimCapture::shareableContent(std::shared_ptr<Queue> queue, ContentCompletion completion) {
  ++contentLookups;
  HeldContent request{std::move(queue), std::move(completion)};
  if (holdContentReplies) {
    heldContent_.push_back(std::move(request));
  } else {
    // The reply is read when the request is answered, so changing contentReply while lookups are
    // held changes what they receive.
    answerContent(request);
  }
}

void SimCapture::releaseContentReplies() {
  for (HeldContent& request : std::exchange(heldContent_, {}))
    answerContent(request);
}

// Moves the completion out, so a request can be answered only once.
void SimCapture::answerContent(HeldContent& request) {
  answer(request.queue, [completion = std::move(request.completion),
                         reply = contentReply]() mutable { std::move(completion)(reply); });
}

void SimCapture::blockWorker(VirtualScheduler& scheduler, Duration duration) {
  // BlockedWorker has a reference member and can't be assigned, hence emplace; a repeated call
  // swaps in a new queue and duration. The scheduler must outlive the answers that use it.
  worker_.emplace(BlockedWorker{scheduler, scheduler.makeSerialQueue("sim-capture"), duration});
}

void SimCapture::answer(const std::shared_ptr<Queue>& queue, OnceCallback<void()> reply) {
  if (!worker_) {
    queue->async(onceTask(std::move(reply)));
    return;
  }
  postAndReply(
      *worker_->queue,
      [&scheduler = worker_->scheduler, duration = worker_->duration] {
        scheduler.block(duration);
      },
      queue, std::move(reply));
}

void SimCapture::captureScreenshot(const ShareableWindow& window, int width, int height,
                                   std::shared_ptr<Queue> queue, ScreenshotCompletion completion) {
  screenshotRequests.push_back({window, width, height});
  HeldScreenshot request{std::move(queue), std::move(completion), width, height};
  if (holdScreenshotReplies) {
    heldScreenshots_.push_back(std::move(request));
  } else {
    answerScreenshot(request);
  }
}

void SimCapture::answerScreenshot(HeldScreenshot& request) {
  // A scripted reply is returned whatever size was asked for. Otherwise a 640 × 480 request gets a
  // 640 × 480 image in one colour.
  Result<SharedImage> reply = screenshotReply
                                  ? *screenshotReply
                                  : makeFilledImage(request.width, request.height, 0xff112233);
  answer(request.queue, [completion = std::move(request.completion), reply]() mutable {
    std::move(completion)(reply);
  });
}

void SimCapture::releaseScreenshotReplies() {
  for (HeldScreenshot& request : std::exchange(heldScreenshots_, {}))
    answerScreenshot(request);
}

Result<std::shared_ptr<PlatformStream>> SimCapture::makeStream(
    const ShareableWindow& window, const StreamConfiguration& configuration,
    std::shared_ptr<Queue> queue, PlatformStreamHandlers handlers) {
  // A scripted failure returns before anything is recorded, so streams and lastStream() stay as
  // they were.
  if (streamSetupFailure)
    return *streamSetupFailure;
  // The stream gets its own copy of streamBehaviour; to change it afterwards, set the stream's
  // behaviour field.
  auto stream = std::make_shared<SimStream>(window, configuration, std::move(queue),
                                            std::move(handlers), streamBehaviour);
  streams.push_back(stream);
  return std::shared_ptr<PlatformStream>(stream);
}

std::shared_ptr<SimStream> SimCapture::lastStream() const {
  return streams.empty() ? nullptr : streams.back();
}

}  // namespace glimpse
