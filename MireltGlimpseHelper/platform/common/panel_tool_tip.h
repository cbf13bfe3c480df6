#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dispatch/queue.h"
#include "platform/capture.h"
#include "platform/panels.h"

namespace glimpse {

// The tool tip of a panel that takes the mouse: which text shows, when and where, and how it
// looks. It shows once the pointer has rested on a part with a tool tip for 800 ms, below and
// right of the pointer, in the desktop's label colour on its window background; moving onto
// another part, leaving the panel or pressing takes it away. The adapter reports the pointer
// and shows the panel that it is asked for. Belongs to the panel's queue.
class PanelToolTip : public std::enable_shared_from_this<PanelToolTip> {
 public:
  struct Options {
    std::shared_ptr<Queue> queue;
    // The panel's PanelConfiguration::toolTipAt.
    std::function<std::optional<std::string>(PanelPoint point)> toolTipAt;
    std::function<PanelSize(const std::string& text, const PanelTextStyle& style)> measureText;
    // The desktop's colours when the tool tip shows.
    std::function<SystemColors()> colors;
    // Shows the tool tip at `frame` (global coordinates, top-left origin) with `content`.
    std::function<void(const CaptureRect& frame, PanelDrawing content)> show;
    Task hide;
  };
  static std::shared_ptr<PanelToolTip> make(Options options);

  // The pointer moved to `point` in the panel, at `screenPoint` on the screen (global
  // coordinates, top-left origin).
  void pointerMoved(PanelPoint point, PanelPoint screenPoint);
  // The pointer left the panel or pressed a button.
  void dismiss();

 private:
  explicit PanelToolTip(Options options);
  void show(PanelPoint screenPoint);

  Options options_;
  std::optional<std::string> text_;
  TimerHandle timer_;
  bool shown_ = false;
};

}  // namespace glimpse
