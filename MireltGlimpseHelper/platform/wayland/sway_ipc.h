#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // The type of an event of the "workspace" subscription.
  static constexpr std::uint32_t kWorkspaceEvent = 0x80000000u;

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

}  // namespace glimpse
