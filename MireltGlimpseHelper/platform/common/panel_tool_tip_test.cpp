#include "platform/common/panel_tool_tip.h"

#include <gtest/gtest.h>

#include <vector>

#include "dispatch/virtual_scheduler.h"
#include "platform/sim/sim_panels.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;

// A panel with a button at x < 50 ("Open") and one at 50 ≤ x < 100 ("Close"), and no tool tip
// beyond; text measures 7 points per character and 15 high.
class ToolTipTest : public testing::Test {
 protected:
  struct Shown {
    CaptureRect frame;
    PanelDrawing content;
  };
  VirtualScheduler scheduler;
  std::vector<Shown> shown;
  int hidden = 0;
  std::shared_ptr<PanelToolTip> toolTip = PanelToolTip::make({
      .queue = scheduler.mainQueue(),
      .toolTipAt = [](PanelPoint point) -> std::optional<std::string> {
        if (point.x < 50)
          return "Open";
        if (point.x < 100)
          return "Close";
        return std::nullopt;
      },
      .measureText =
          [](const std::string& text, const PanelTextStyle&) {
            return PanelSize{7.0 * text.size(), 15};
          },
      .colors = [] { return kDarkSystemColors; },
      .show =
          [this](const CaptureRect& frame, PanelDrawing content) {
            shown.push_back({frame, std::move(content)});
          },
      .hide = [this] { ++hidden; },
  });
};

TEST_F(ToolTipTest, ShowsBelowThePointerOnceItRestsAndLooksLikeTheDesktop) {
  toolTip->pointerMoved({10, 10}, {300, 200});
  scheduler.advanceBy(500ms);
  toolTip->pointerMoved({12, 10}, {302, 200});
  scheduler.advanceBy(799ms);
  EXPECT_TRUE(shown.empty()) << "each move starts the rest again";
  scheduler.advanceBy(1ms);
  ASSERT_EQ(shown.size(), 1u);
  // "Open": 28 × 15 points of text, 6 points of padding beside it and 3 above and below.
  EXPECT_EQ(shown[0].frame, (CaptureRect{302, 220, 40, 21}));

  const SimPanel::Rendering drawn = SimPanel::renderDrawing(shown[0].content, 40, 21);
  ASSERT_EQ(drawn.fills.size(), 1u);
  EXPECT_EQ(drawn.fills[0].color, kDarkSystemColors.windowBackground);
  ASSERT_EQ(drawn.strokes.size(), 1u);
  EXPECT_EQ(drawn.strokes[0].color, kDarkSystemColors.separator);
  ASSERT_EQ(drawn.texts.size(), 1u);
  EXPECT_EQ(drawn.texts[0].text, "Open");
  EXPECT_EQ(drawn.texts[0].rect, (PanelRect{6, 3, 40, 21}));
  EXPECT_EQ(drawn.texts[0].style.fontSize, 12);
  EXPECT_EQ(drawn.texts[0].style.color, kDarkSystemColors.label);

  // Moving within the same part keeps it; no second one comes.
  toolTip->pointerMoved({20, 10}, {310, 200});
  scheduler.advanceBy(2s);
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(hidden, 0);
}

TEST_F(ToolTipTest, GoesOnAnotherPartOnLeavingAndOnAPress) {
  // Another part: the shown one goes and the new part's comes after its own rest.
  toolTip->pointerMoved({10, 10}, {0, 0});
  scheduler.advanceBy(800ms);
  toolTip->pointerMoved({60, 10}, {50, 0});
  EXPECT_EQ(hidden, 1);
  scheduler.advanceBy(800ms);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].frame.width, 35 + 12);

  // A part without a tool tip, or leaving (dismiss) before the rest is over: nothing shows.
  toolTip->pointerMoved({150, 10}, {140, 0});
  EXPECT_EQ(hidden, 2);
  scheduler.advanceBy(2s);
  toolTip->pointerMoved({10, 10}, {0, 0});
  scheduler.advanceBy(400ms);
  toolTip->dismiss();
  scheduler.advanceBy(2s);
  EXPECT_EQ(shown.size(), 2u);
  EXPECT_EQ(hidden, 2) << "nothing was shown to hide";

  // Released before its rest is over, it shows nothing later.
  toolTip->pointerMoved({10, 10}, {0, 0});
  toolTip.reset();
  scheduler.advanceBy(2s);
  EXPECT_EQ(shown.size(), 2u);
}

}  // namespace
}  // namespace glimpse
