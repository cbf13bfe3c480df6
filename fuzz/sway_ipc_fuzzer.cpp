// The readers of sway's IPC replies with arbitrary text: a tree, an output list or a workspace
// event is read or refused, never failing in another way, and no view carries the number of the
// window picked in the portal's dialog. A window follower takes the same text as a window event,
// a workspace event and a tree on its connection, and follows or fails, never crashing.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/wayland/sway_ipc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  if (const auto views = glimpse::swayViewsFromTree(reply)) {
    for (const glimpse::SwayView& view : *views)
      FUZZ_CHECK(view.id != std::numeric_limits<std::uint32_t>::max());
  }
  if (const auto outputs = glimpse::swayOutputsFromReply(reply))
    FUZZ_CHECK(outputs->size() <= size);
  glimpse::isActiveWorkspaceChange(reply);

  constexpr std::uint32_t kGetTree = 4;
  for (const std::uint32_t type :
       {glimpse::SwayIPC::kWindowEvent, glimpse::SwayIPC::kWorkspaceEvent, kGetTree}) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      return 0;
    const auto length = static_cast<std::uint32_t>(size);
    std::string message("i3-ipc");
    message.append(reinterpret_cast<const char*>(&length), 4);
    message.append(reinterpret_cast<const char*>(&type), 4);
    message.append(reply);
    {
      glimpse::SwayWindowFollower follower(pair[0], 5);
      if (type == kGetTree)
        FUZZ_CHECK(follower.askForTree());
      // What the socket's buffer does not take stays a message cut short.
      const bool whole =
          ::send(pair[1], message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
          static_cast<ssize_t>(message.size());
      const glimpse::Result<void> updated = follower.update();
      if (whole && type == kGetTree) {
        // The follower takes the place that the tree's reader finds, or ends when it finds none.
        const auto views = glimpse::swayViewsFromTree(reply);
        const glimpse::SwayView* view = nullptr;
        if (views) {
          const auto found =
              std::find_if(views->begin(), views->end(),
                           [](const glimpse::SwayView& view) { return view.id == 5; });
          view = found == views->end() ? nullptr : &*found;
        }
        FUZZ_CHECK(static_cast<bool>(updated) == (!views || view));
        FUZZ_CHECK(!updated ||
                   follower.place() == (view ? std::optional(view->rect) : std::nullopt));
      } else if (whole) {
        // An event ends the follow only when it closes the window.
        FUZZ_CHECK(updated || (type == glimpse::SwayIPC::kWindowEvent &&
                               updated.failure() == glimpse::swayWindowGone()));
      }
    }
    ::close(pair[1]);
  }
  return 0;
}
