/*
 * Captures windows through the screen-cast portal. A stream opens a portal, starts a session on
 * it, and passes the granted descriptor and node to the PipeWire opener, whose frames the base
 * class then paces; a failure on this path goes to the start's completion. The permission request
 * runs the same session steps on a queue of its own but reads no frames, as its aim is the token
 * left in the store. Both work from one set of sources.
 */
#include "platform/portal/portal_capture.h"

#include <unistd.h>

#include <future>

#include "core/trace.h"
#include "dispatch/bind.h"
#include "dispatch/main_loop.h"
#include "platform/portal/pipewire_stream.h"
#include "platform/portal/screencast_session.h"

namespace glimpse {

namespace {

GlimpseFailure noSessionBus() {
  return {"", "The session bus cannot be reached."};
}

// A cast: the portal's session first, then the PipeWire stream it granted.
class PortalStream : public PipeWireCastStream {
 public:
  PortalStream(const PortalCaptureSources& sources, StreamConfiguration configuration,
               std::shared_ptr<Queue> queue, PlatformStreamHandlers handlers)
      : PipeWireCastStream(configuration, std::move(queue), std::move(handlers)),
        sources_(sources) {}

  // Closes the session of a stream dropped without a stop. The base's destructor could not do
  // this, since endCast no longer reaches this class by then.
  ~PortalStream() override { endCast(); }

 private:
  void beginCast(Completion completion) override {
    portal_ = sources_.openPortal(queue());
    if (!portal_) {
      std::move(completion)(noSessionBus());
      return;
    }
    session_ = ScreenCastSession::make(queue(), {.portal = *portal_, .tokens = *sources_.tokens});
    // Bound to a weak pointer, so that a session waiting for the user's answer does not keep a
    // dropped stream alive. shared_from_this gives the base type, hence the cast.
    session_->start(bindWeak(
        std::weak_ptr<PortalStream>(std::static_pointer_cast<PortalStream>(shared_from_this())),
        [completion = std::move(completion)](PortalStream& self,
                                             Result<ScreenCastGrant> grant) mutable {
          self.granted(std::move(grant), std::move(completion));
        }));
  }

  void endCast() override {
    // There is no session when the cast never began or the session bus could not be reached. After
    // a stop, the destructor comes through here again.
    if (session_)
      session_->close();
  }

  void granted(Result<ScreenCastGrant> grant, Completion completion) {
    if (!grant) {
      trace("portal", "cast failed: ", grant.failure().message);
      std::move(completion)(grant.failure());
      return;
    }
    trace("portal", "cast of node ", grant->stream.node, " started");
    // The opener takes over the descriptor even when it fails, so it is not closed here.
    Result<std::unique_ptr<PipeWireFrames>> frames =
        sources_.openPipeWire(grant->pipewireFd, grant->stream.node);
    if (!frames) {
      // The portal has already granted the cast, so without this it would go on with nobody
      // reading it.
      session_->close();
      std::move(completion)(frames.failure());
      return;
    }
    castStarted(std::move(*frames), std::move(completion));
  }

  const PortalCaptureSources sources_;
  std::unique_ptr<ScreenCastPortal> portal_;
  // Declared after portal_, so that the stream lets go of the session before the portal it was
  // made with.
  std::shared_ptr<ScreenCastSession> session_;
};

// Hands each stream a copy of the sources, so a stream does not depend on this object's lifetime.
class PortalCapture : public CapturePlatform {
 public:
  explicit PortalCapture(PortalCaptureSources sources) : sources_(std::move(sources)) {}

  void shareableContent(std::shared_ptr<Queue> queue, ContentCompletion completion) override {
    sources_.windows(std::move(queue), std::move(completion));
  }

  bool capturesPickedWindow() const override { return true; }

  // The portal has no still image: a snapshot is the first frame of a cast.
  bool supportsOneShotScreenshot() const override { return false; }
  // The refusal is posted to the queue instead of called directly, so the completion does not run
  // inside this call.
  void captureScreenshot(const ShareableWindow&, int, int, std::shared_ptr<Queue> queue,
                         ScreenshotCompletion completion) override {
    postReply(*queue, std::move(completion),
              GlimpseFailure{"", "The screen-cast portal takes no still images."});
  }

  // The named window is not used, since the portal's dialog or the stored token decides. Making a
  // stream does not fail; a missing bus or a refusal shows when it starts.
  Result<std::shared_ptr<PlatformStream>> makeStream(const ShareableWindow&,
                                                     const StreamConfiguration& configuration,
                                                     std::shared_ptr<Queue> queue,
                                                     PlatformStreamHandlers handlers) override {
    return std::shared_ptr<PlatformStream>(std::make_shared<PortalStream>(
        sources_, configuration, std::move(queue), std::move(handlers)));
  }

 private:
  PortalCaptureSources sources_;
};

}  // namespace

std::shared_ptr<CapturePlatform> makePortalCapture(PortalCaptureSources sources) {
  return std::make_shared<PortalCapture>(std::move(sources));
}

// Blocks the caller until the user has answered or a step has failed. The replies arrive on a
// separate queue, so waiting here does not hold them up.
bool PortalScreenRecordingPermission::request() {
  auto answered = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = answered->get_future();
  // The session lives on the queue until it has answered; it is then closed, and the token
  // it stored is the grant.
  std::shared_ptr<Queue> queue = SerialQueue::make(queueLabel("portal"));
  queue->async([sources = sources_, queue, answered] {
    // Shared, unlike in a stream, so that the callback below can keep the portal alive together
    // with the session.
    std::shared_ptr<ScreenCastPortal> portal = sources.openPortal(queue);
    if (!portal) {
      answered->set_value(false);
      return;
    }
    std::shared_ptr<ScreenCastSession> session =
        ScreenCastSession::make(queue, {.portal = *portal, .tokens = *sources.tokens});
    session->start([portal, session, answered](Result<ScreenCastGrant> grant) {
      // A grant comes with an open descriptor; no consumer takes it over here, so it is closed at
      // once.
      if (grant)
        ::close(grant->pipewireFd);
      else
        trace("portal", "permission request: ", grant.failure().message);
      session->close();
      answered->set_value(grant.ok());
    });
  });
  // Both must hold: a portal may grant the cast without giving a token to store, and that does not
  // count as permission.
  return answer.get() && isGranted();
}

}  // namespace glimpse
