#pragma once

#include <memory>

#include "dispatch/once_callback.h"
#include "dispatch/queue.h"
#include "platform/portal/restore_token_store.h"
#include "platform/portal/screencast_portal.h"

namespace glimpse {

// A started cast: the stream to read and the PipeWire remote that serves it.
struct ScreenCastGrant {
  ScreenCastStream stream;
  // Owned by the receiver.
  int pipewireFd = -1;
};

// The portal's steps for a cast of one window, in order: properties, CreateSession,
// SelectSources (one window, the cursor hidden where the portal can, permission kept until
// revoked, the stored restore token where the portal's version takes one), Start,
// OpenPipeWireRemote. The token of every Start replaces the stored one; a cancelled or refused
// dialog forgets it. Each step has a deadline: a portal that does not answer fails the start,
// never holds it. Runs on the queue the portal replies on; the completion runs there once.
class ScreenCastSession : public std::enable_shared_from_this<ScreenCastSession> {
 public:
  struct Seam {
    ScreenCastPortal& portal;
    RestoreTokenStore& tokens;
  };
  using Completion = OnceCallback<void(Result<ScreenCastGrant>)>;

  // How long a step without a dialog may take.
  static constexpr Duration kCallDeadline = std::chrono::seconds(5);
  // How long the user has to pick a window in the dialog (SelectSources and Start).
  static constexpr Duration kDialogDeadline = std::chrono::seconds(60);

  static std::shared_ptr<ScreenCastSession> make(std::shared_ptr<Queue> queue, Seam seam);

  void start(Completion completion);
  // Ends the session with the portal; a start in progress completes no more.
  void close();

 private:
  ScreenCastSession(std::shared_ptr<Queue> queue, Seam seam)
      : queue_(std::move(queue)), seam_(seam) {}

  // Arms the deadline of the step now being asked and returns the step's number: a reply that
  // carries another number arrived too late.
  int beginStep(Duration deadline, const char* what);
  bool current(int step) const { return completion_ && step == step_; }
  void selectSources(const ScreenCastProperties& properties);
  void startCast();
  void openRemote(ScreenCastStream stream);
  // Whether a request succeeded; otherwise finishes with its failure, forgetting the token when
  // the user said no.
  bool accepted(PortalResponse response, const char* step);
  void finish(Result<ScreenCastGrant> result);

  const std::shared_ptr<Queue> queue_;
  Seam seam_;
  // Empty once the session has finished or closed.
  Completion completion_;
  TimerHandle deadline_;
  int step_ = 0;
};

}  // namespace glimpse
