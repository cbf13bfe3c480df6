/*
 * Walks the screen-cast portal through the steps of sharing one window and hands back the stream
 * and the PipeWire descriptor, or a failure that says what went wrong. Each step takes a number
 * and a deadline from beginStep() and sends its request; the reply handler then starts the next
 * step or ends through finish(). The handlers check current() first, so a reply to an earlier
 * step, or one that comes after the end, moves nothing on. The portal and the token store are held
 * by reference and must outlive the session.
 */
#include "platform/portal/screencast_session.h"

#include <unistd.h>

#include "core/trace.h"
#include "dispatch/bind.h"

namespace glimpse {

namespace {

using Self = ScreenCastSession;

// Joins step and cause into one sentence: "CreateSession" with "No such interface" gives "The
// screen-cast portal failed at CreateSession: No such interface". An empty message ends the
// sentence after the step.
GlimpseFailure busFailure(const char* step, const GlimpseFailure& failure) {
  return {"", std::string("The screen-cast portal failed at ") + step +
                  (failure.message.empty() ? "." : ": " + failure.message)};
}

}  // namespace

std::shared_ptr<ScreenCastSession> ScreenCastSession::make(std::shared_ptr<Queue> queue,
                                                           Seam seam) {
  // make_shared() cannot reach the private constructor. A shared_ptr has to own the object from
  // the start, since the steps rely on weak_from_this().
  return std::shared_ptr<ScreenCastSession>(new ScreenCastSession(std::move(queue), seam));
}

// Counting up step_ makes replies to earlier steps stale, and the new timer replaces the old one.
// The timer checks its own number too, so it cannot fail a later step.
int ScreenCastSession::beginStep(Duration deadline, const char* what) {
  deadline_.cancel();
  const int step = ++step_;
  deadline_ = queue_->after(
      deadline, bindWeak(weak_from_this(), [step, what](Self& self) {
        if (self.current(step))
          self.finish(GlimpseFailure{
              "", std::string("The screen-cast portal did not answer ") + what + " in time."});
      }));
  return step;
}

void ScreenCastSession::start(Completion completion) {
  completion_ = std::move(completion);
  const int step = beginStep(kCallDeadline, "with its properties");
  seam_.portal.readProperties(
      bindWeak(weak_from_this(), [step](Self& self, Result<ScreenCastProperties> properties) {
        if (!self.current(step))
          return;
        if (!properties) {
          self.finish(busFailure("reading its properties", properties.failure()));
          return;
        }
        // Source types are bits: 3 & 2 is non-zero and goes on, while 1 & 2 is 0 and ends here,
        // before a session is created.
        if (!(properties->availableSourceTypes & screencast::windowSource)) {
          self.finish(GlimpseFailure{"", "The screen-cast portal does not share windows."});
          return;
        }
        const int session = self.beginStep(kCallDeadline, "CreateSession");
        self.seam_.portal.createSession(bindWeak(
            self.weak_from_this(),
            [session, properties = *properties](Self& self, Result<PortalResponse> response) {
              if (!self.current(session))
                return;
              if (!response) {
                self.finish(busFailure("CreateSession", response.failure()));
              } else if (self.accepted(*response, "CreateSession")) {
                self.selectSources(properties);
              }
            }));
      }));
}

void ScreenCastSession::selectSources(const ScreenCastProperties& properties) {
  SourceSelection selection;
  // Frames carry no cursor: hidden where the portal can, else drawn into the frame.
  selection.cursorMode = (properties.availableCursorModes & screencast::cursorHidden)
                             ? screencast::cursorHidden
                             : screencast::cursorEmbedded;
  if (properties.version >= screencast::restoreTokenVersion)
    selection.restoreToken = seam_.tokens.load();
  trace("portal", "selecting a window ", selection.restoreToken ? "with" : "without",
        " a restore token");
  const int step = beginStep(kDialogDeadline, "SelectSources");
  seam_.portal.selectSources(
      selection, bindWeak(weak_from_this(), [step](Self& self, Result<PortalResponse> response) {
        if (!self.current(step))
          return;
        if (!response) {
          self.finish(busFailure("SelectSources", response.failure()));
        } else if (self.accepted(*response, "SelectSources")) {
          self.startCast();
        }
      }));
}

void ScreenCastSession::startCast() {
  const int step = beginStep(kDialogDeadline, "Start");
  seam_.portal.start(bindWeak(weak_from_this(), [step](Self& self, Result<StartReply> reply) {
    if (!self.current(step))
      return;
    if (!reply) {
      self.finish(busFailure("Start", reply.failure()));
      return;
    }
    // accepted() has already finished the session when it returns false, so nothing is left to do
    // but return.
    if (!self.accepted(reply->response, "Start"))
      return;
    if (reply->restoreToken) {
      // A portal that did not know the stored token asked the user again and hands out a new
      // one; keep whichever it gave last.
      if (Result<void> saved = self.seam_.tokens.save(*reply->restoreToken); !saved)
        trace("portal", "restore token not kept: ", saved.failure().message);
    }
    // One window was asked for; a portal that answers with more streams serves it in the first.
    if (reply->streams.empty()) {
      self.finish(GlimpseFailure{"", "The screen-cast portal started no stream."});
      return;
    }
    self.openRemote(reply->streams.front());
  }));
}

void ScreenCastSession::openRemote(ScreenCastStream stream) {
  const int step = beginStep(kCallDeadline, "OpenPipeWireRemote");
  seam_.portal.openPipeWireRemote(
      bindWeak(weak_from_this(), [step, stream](Self& self, Result<int> fd) {
        // A descriptor that arrives too late has no receiver any more, so it is closed here or it
        // would leak.
        if (!self.current(step)) {
          if (fd)
            ::close(*fd);
          return;
        }
        if (!fd) {
          self.finish(busFailure("OpenPipeWireRemote", fd.failure()));
          return;
        }
        self.finish(ScreenCastGrant{.stream = stream, .pipewireFd = *fd});
      }));
}

bool ScreenCastSession::accepted(PortalResponse response, const char* step) {
  if (response == PortalResponse::success)
    return true;
  // The user said no: the permission the token stood for is gone.
  seam_.tokens.clear();
  trace("portal", step, " answered ", static_cast<std::uint32_t>(response));
  finish(GlimpseFailure{"", response == PortalResponse::cancelled
                                ? "The window sharing dialog was cancelled."
                                : "The screen-cast portal refused to share a window."});
  return false;
}

// Runs the completion at most once: moving it out first makes current() false for whatever still
// arrives. A failure closes the portal session, while a success leaves it open, because the
// granted stream depends on it. The completion comes last, from a local, so it may close this
// session itself.
void ScreenCastSession::finish(Result<ScreenCastGrant> result) {
  if (!completion_)
    return;
  Completion completion = std::move(completion_);
  deadline_.cancel();
  if (!result)
    seam_.portal.close();
  std::move(completion)(std::move(result));
}

// With the completion dropped, neither a late reply nor the timer can report anything after this.
void ScreenCastSession::close() {
  completion_ = {};
  deadline_.cancel();
  seam_.portal.close();
}

}  // namespace glimpse
