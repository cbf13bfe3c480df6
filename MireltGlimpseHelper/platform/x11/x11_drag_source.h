#pragma once

#include <xcb/xcb.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/queue.h"
#include "platform/panels.h"
#include "platform/x11/x11_connection.h"

namespace glimpse {

// The XDND action atom name for the host's operation bits, and back: copy, move, link; a
// private action, or none, is 0.
std::optional<std::string> xdndActionName(std::uint64_t operation);
std::uint64_t operationOfXdndAction(std::string_view actionName);

// One drag with the helper as its XDND source (protocol version 5). It owns the XdndSelection,
// holds the pointer until the button is released, offers the item as "text/uri-list" (a file URL
// pasteboard item) and only the actions the drag allows, moves its image with the pointer,
// and ends once: after the drop is finished, refused, or cancelled with Escape. Runs on `queue`.
class X11DragSource : public std::enable_shared_from_this<X11DragSource> {
 public:
  // How long a target may take to answer a position at the release, and to finish a drop.
  static constexpr Duration kStatusTimeout = std::chrono::seconds(1);
  static constexpr Duration kFinishTimeout = std::chrono::seconds(5);

  // Where the drag image goes for a pointer at (`rootX`, `rootY`), and its removal when the drag
  // is over (`slideBack`: the drag failed and the image returns to where it started first).
  struct Image {
    std::function<void(int rootX, int rootY)> move;
    std::function<void(bool slideBack, Task done)> finish;
  };

  // Starts `drag` with the pointer at (`rootX`, `rootY`). The drag's onBegin runs before this
  // returns, unless the pointer cannot be held; then onEnd runs at once with none.
  static std::shared_ptr<X11DragSource> start(std::shared_ptr<X11Connection> connection,
                                              std::shared_ptr<Queue> queue, PanelDrag drag,
                                              Image image, int rootX, int rootY);
  ~X11DragSource();

 private:
  struct Notice;
  X11DragSource(std::shared_ptr<X11Connection> connection, std::shared_ptr<Queue> queue,
                PanelDrag drag, Image image);
  bool begin(int rootX, int rootY);
  void handle(const Notice& notice);
  void moveTo(int rootX, int rootY, xcb_timestamp_t time);
  void release(xcb_timestamp_t time);
  void statusArrived(xcb_window_t target, bool accepts, xcb_atom_t action);
  void sendPosition();
  void answerSelectionRequest(const Notice& notice);
  void leaveTarget();
  // Lets the pointer and the keyboard go.
  void letGo(xcb_timestamp_t time);
  std::vector<xcb_keycode_t> escapeKeycodes();
  void end(std::uint64_t operation);
  // The XDND-aware window under (`rootX`, `rootY`) and its protocol version, if any.
  std::optional<std::pair<xcb_window_t, std::uint32_t>> targetAt(int rootX, int rootY);
  void sendClientMessage(xcb_window_t target, const char* type, std::array<std::uint32_t, 5> data);

  std::shared_ptr<X11Connection> connection_;
  std::shared_ptr<Queue> queue_;
  PanelDrag drag_;
  Image image_;
  xcb_window_t window_ = XCB_NONE;
  int handlerId_ = 0;
  // The one action offered: the first of copy, move and link that the drag allows.
  xcb_atom_t offeredAction_ = XCB_NONE;
  std::uint64_t offeredOperation_ = drag_operation::none;

  xcb_window_t target_ = XCB_NONE;
  std::uint32_t targetVersion_ = 0;
  // The last position sent waits for its status before the next one goes out.
  bool awaitingStatus_ = false;
  bool positionPending_ = false;
  bool accepted_ = false;
  int rootX_ = 0;
  int rootY_ = 0;
  xcb_timestamp_t time_ = XCB_CURRENT_TIME;
  bool released_ = false;
  bool dropped_ = false;
  bool ended_ = false;
  TimerHandle timeout_;
  std::vector<xcb_keycode_t> escapeKeycodes_;
};

}  // namespace glimpse
