#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/capture.h"

namespace glimpse {

// One application window as sway's tree describes it.
struct SwayView {
  // The container's id: stable for the window's life and the same for every client of this
  // sway, so another process can name the window by it.
  std::uint32_t id = 0;
  std::int32_t pid = 0;
  // The window's content in layout coordinates (logical pixels, top-left origin).
  CaptureRect rect;
  std::string title;
  // The Wayland app id, or the X11 class of an XWayland window.
  std::string appID;
  bool focused = false;
  // Shown on a workspace that is visible now.
  bool visible = false;

  friend bool operator==(const SwayView&, const SwayView&) = default;
};

// One output as sway lays it out.
struct SwayOutput {
  std::string name;
  CaptureRect rect;
  double scale = 1;

  friend bool operator==(const SwayOutput&, const SwayOutput&) = default;
};

// The application windows of a `get_tree` reply, front to back: on each workspace the floating
// windows above the tiled ones, each group in most-recently-focused order. A view whose id is no
// window number (an integer below 4294967295, the number of the window picked in the portal's
// dialog) is left out. Nothing when the text is not a tree.
std::optional<std::vector<SwayView>> swayViewsFromTree(std::string_view json);
// The view of window `windowID` among `views`; nothing when it is not there.
const SwayView* findSwayView(const std::vector<SwayView>& views, std::uint32_t windowID);
// The active outputs of a `get_outputs` reply; nothing when the text is not an output list.
std::optional<std::vector<SwayOutput>> swayOutputsFromReply(std::string_view json);

// Whether an event of a workspace subscription says that another workspace became the active
// one ("focus"); the other changes (created, emptied, renamed, ...) leave it where it was.
bool isActiveWorkspaceChange(std::string_view json);

// A client of sway's IPC socket (SWAYSOCK). Each question opens its own connection.
class SwayIPC {
 public:
  static constexpr std::chrono::milliseconds kDeadline{1000};
  // The tree of a busy desktop is well below this; a longer reply is refused unread.
  static constexpr std::uint32_t kMaximumReplyBytes = 8u << 20;
  // The types of the events of the "workspace" and "window" subscriptions.
  static constexpr std::uint32_t kWorkspaceEvent = 0x80000000u;
  static constexpr std::uint32_t kWindowEvent = 0x80000003u;

  struct Message {
    std::uint32_t type = 0;
    std::string payload;
  };

  // Whether SWAYSOCK names a socket that accepts a connection.
  static bool available();
  // The reply to one message of `type` with `payload`; nothing when sway does not answer
  // within kDeadline.
  static std::optional<std::string> request(std::uint32_t type, std::string_view payload = {});

  // A connection subscribed to the events of `eventsJSON` (a JSON array of names), its socket
  // ready for readMessage; -1 when sway refused or did not answer. The caller closes it.
  static int subscribe(std::string_view eventsJSON);
  // The next message on `fd`, waiting until `deadline`; nothing on an error, a message that is
  // not sway's or longer than kMaximumReplyBytes, or a passed deadline.
  static std::optional<Message> readMessage(int fd, std::chrono::steady_clock::time_point deadline);

  static std::optional<std::vector<SwayView>> views();
  static std::optional<std::vector<SwayOutput>> outputs();
};

// A capture's window is no longer in sway's tree, or sway does not answer.
GlimpseFailure swayWindowGone();
GlimpseFailure swayUnanswered();

// Follows one window's place on one IPC connection subscribed to window and workspace events.
// The tree is asked for at the start and again when an event may have moved the window (a window
// opened, closed, moved, floated or went fullscreen; any workspace change) or when the owner asks;
// other events (titles, focus, marks, urgency) cost a parse. Reads never wait, so while sway is
// stalled the last place serves. Used by one thread at a time.
class SwayWindowFollower {
 public:
  // Subscribes on a connection of its own and waits, until SwayIPC::kDeadline, for the window's
  // first place.
  static Result<std::unique_ptr<SwayWindowFollower>> open(std::uint32_t windowID);
  // Follows `windowID` over `fd`, a connection already subscribed, which it closes at the end.
  SwayWindowFollower(int fd, std::uint32_t windowID);
  ~SwayWindowFollower();
  SwayWindowFollower(const SwayWindowFollower&) = delete;
  SwayWindowFollower& operator=(const SwayWindowFollower&) = delete;

  // Asks for the tree, unless an answer is awaited already: sway answers after every event sent
  // before it, so that answer covers them.
  Result<void> askForTree();
  // Takes what sway has sent, without waiting. Fails when the window closed or left the tree,
  // when the connection was lost, or when sway sent something other than its messages.
  Result<void> update();
  // Takes what sway sends until the awaited tree has come or `deadline` has passed.
  Result<void> awaitTree(std::chrono::steady_clock::time_point deadline);
  // The window's content in layout coordinates from the last tree; nothing before the first.
  const std::optional<CaptureRect>& place() const { return place_; }

 private:
  Result<void> take(const SwayIPC::Message& message);

  const int fd_;
  const std::uint32_t windowID_;
  // Bytes read and not yet a whole message.
  std::string received_;
  bool treeAwaited_ = false;
  std::optional<CaptureRect> place_;
};

}  // namespace glimpse
