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
#include "platform/geometry.h"

namespace glimpse {

// One window that the platform can capture.
struct ShareableWindow {
  std::uint32_t windowID = 0;
  CaptureRect frame;
  // The process of the owning application, when the platform knows it.
  std::optional<std::int32_t> owningProcessID;

  friend bool operator==(const ShareableWindow&, const ShareableWindow&) = default;
};

// Everything capturable, desktop windows excluded, off-screen windows included.
struct ShareableContent {
  std::vector<ShareableWindow> windows;
};

// What a platform stream delivers. Every frame is premultiplied BGRA in sRGB, scaled to fit the
// configured size (aspect ratio kept), without the mouse cursor; a size of 0 × 0 keeps the
// source's own size.
struct StreamConfiguration {
  int width = 0;   // pixels
  int height = 0;  // pixels
  Duration minimumFrameInterval{};
  // Frames the platform may have handed out and not yet got back; more are not captured.
  int queueDepth = 1;

  friend bool operator==(const StreamConfiguration&, const StreamConfiguration&) = default;
};

// The platform's per-frame status, with the host platform's raw values.
enum class FrameStatus : int {
  complete = 0,   // new content
  idle = 1,       // nothing changed since the last frame
  blank = 2,      // the window has nothing to show (unmapped, hidden)
  suspended = 3,  // capture is paused
  started = 4,
  stopped = 5,
};

// One sample of a platform stream.
struct StreamSample {
  // Absent when the sample carries no status.
  std::optional<FrameStatus> status;
  // Null when the sample carries no pixels (idle and blank frames).
  SharedImage image;
};

// Where capture work runs: an adapter never blocks the queue it is handed. Blocking work (a round
// trip to the display server, the compositor or sway's IPC, a wait for a copy or a deadline)
// runs on the adapter's own worker, and only completions, samples and stop notices are posted
// to the handed queue. The core counts on it: a snapshot's time-out, SIGTERM and the parent
// watch run on the queues it hands over.

// A running capture of one window. Every completion (each exactly once), sample and stop notice
// arrives on the queue that was named when the stream was made. An error's message is the
// platform's description.
class PlatformStream {
 public:
  using Completion = OnceCallback<void(Result<void>)>;

  virtual ~PlatformStream() = default;
  virtual void startCapture(Completion completion) = 0;
  virtual void updateConfiguration(const StreamConfiguration& configuration,
                                   Completion completion) = 0;
  virtual void stopCapture(Completion completion) = 0;
};

// How a stream reaches its owner.
struct PlatformStreamHandlers {
  std::function<void(StreamSample sample)> onSample;
  // The platform ended `stream` by itself, with its description of why.
  std::function<void(const PlatformStream* stream, GlimpseFailure error)> onStopped;
};

// Window capture: the content lookup, one-shot screenshots and streams.
class CapturePlatform {
 public:
  // Each completion runs exactly once.
  using ContentCompletion = OnceCallback<void(Result<ShareableContent>)>;
  // A null image with no failure means the platform gave neither.
  using ScreenshotCompletion = OnceCallback<void(Result<SharedImage>)>;

  virtual ~CapturePlatform() = default;

  // Looks up the shareable content; `completion` runs later on `queue`. A failure's message is
  // the platform's description, empty when it gave none.
  virtual void shareableContent(std::shared_ptr<Queue> queue, ContentCompletion completion) = 0;

  // Whether captureScreenshot is available; otherwise one frame is taken from a stream.
  virtual bool supportsOneShotScreenshot() const = 0;
  // Whether a window's images show the windows that cover it: the platform copies the window's
  // rectangle of the screen instead of the window alone.
  virtual bool capturesCoveringWindows() const { return false; }
  // Whether every capture shows the window the user picks in the system's sharing dialog,
  // whichever window was named (a screen-cast portal).
  virtual bool capturesPickedWindow() const { return false; }
  // One image of `window` alone, width × height pixels (premultiplied BGRA, sRGB, scaled to fit,
  // no cursor); `completion` runs later on `queue`.
  virtual void captureScreenshot(const ShareableWindow& window, int width, int height,
                                 std::shared_ptr<Queue> queue, ScreenshotCompletion completion) = 0;

  // Sets up (does not start) a stream of `window` alone whose samples and completions arrive on
  // `queue`. Fails when the platform refuses to attach the output.
  virtual Result<std::shared_ptr<PlatformStream>> makeStream(
      const ShareableWindow& window, const StreamConfiguration& configuration,
      std::shared_ptr<Queue> queue, PlatformStreamHandlers handlers) = 0;
};

}  // namespace glimpse
