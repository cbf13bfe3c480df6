/*
 * Checks the shield view's layout and painting against simulated panels, whose fixed text metrics
 * make the expected frames exact arithmetic. The parameterised cases compare the stored frames in
 * upward coordinates; the drawing test renders through a simulated panel and compares the same
 * layout in downward canvas coordinates. The last test changes the simulated accent between two
 * constructions.
 */
#include "shield/shield_content_view.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_panels.h"

namespace glimpse {
namespace {

// The simulated text measurement: 7 points per character, 16 points per line at 12 points.
class ShieldContentViewTest : public ::testing::Test {
 protected:
  SimPanels panels;
};

// One layout case: the view's size and label going in, then the expected text, badge frame and
// label frame. `label` is the input string, `label_` the expected frame relative to the badge.
struct BadgeCase {
  const char* name;
  double width;
  double height;
  std::optional<std::string> label;
  std::string text;
  PanelRect badge;
  PanelRect label_;
};

class BadgeLayout : public ShieldContentViewTest,
                    public ::testing::WithParamInterface<BadgeCase> {};

// For "Hi" at 300 × 200 the text is 2 · 7 = 14 wide, the badge 14 + 20 = 34, its x (300 - 34) / 2
// = 133 and its y 200 - 24 - 10 = 166. A view 20 high gives y = 20 - 24 - 10 = -14, since only the
// widths are clamped.
TEST_P(BadgeLayout, CentresTheBadgeBelowTheTopEdgeWithinTheSideMargins) {
  const BadgeCase& c = GetParam();
  ShieldContentView view({0, 0, c.width, c.height}, c.label, panels);
  EXPECT_EQ(view.text(), c.text);
  EXPECT_EQ(view.badgeFrame(), c.badge);
  EXPECT_EQ(view.badgeCornerRadius(), c.badge.height / 2);
  EXPECT_EQ(view.labelFrame(), c.label_);
}

// The default label is 32 characters: 224 points, a badge of 244 × 24.
INSTANTIATE_TEST_SUITE_P(
    Views, BadgeLayout,
    ::testing::Values(BadgeCase{"AbsentLabel",
                                1920,
                                1080,
                                std::nullopt,
                                "Mirelt is activating this window",
                                {838, 1046, 244, 24},
                                {10, 4, 224, 16}},
                      BadgeCase{"EmptyLabel",
                                1920,
                                1080,
                                "",
                                "Mirelt is activating this window",
                                {838, 1046, 244, 24},
                                {10, 4, 224, 16}},
                      BadgeCase{
                          "ShortLabel", 300, 200, "Hi", "Hi", {133, 166, 34, 24}, {10, 4, 14, 16}},
                      BadgeCase{"Width100TruncatesALongLabel",
                                100,
                                200,
                                std::nullopt,
                                "Mirelt is activating this window",
                                {12, 166, 76, 24},
                                {10, 4, 56, 16}},
                      BadgeCase{"NarrowerThan24HasNoBadgeWidth",
                                20,
                                200,
                                "Label",
                                "Label",
                                {10, 166, 0, 24},
                                {10, 4, 0, 16}},
                      BadgeCase{"LowerThanTheBadgeIsNotClamped",
                                300,
                                20,
                                "Hi",
                                "Hi",
                                {133, -14, 34, 24},
                                {10, 4, 14, 16}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShieldContentViewTest, DrawsTheWashTheBorderTheBadgeAndTheTruncatableLabel) {
  ShieldContentView view({0, 0, 100, 200}, std::nullopt, panels);
  // The lambda holds the view by reference, so the view must outlive the panel; declared first, it
  // is destroyed last. The size the panel passes is ignored because the view paints at its own.
  SimPanel panel({.content = [&view](PanelCanvas& canvas, double, double) { view.draw(canvas); }},
                 nullptr);
  const SimPanel::Rendering drawn = panel.renderAll();
  const PanelColor accent = ShieldContentView::kDefaultAccentColor;
  // Fills are compared in paint order, the wash under the badge. The badge's y of 166 from the
  // bottom becomes 200 - (166 + 24) = 10 from the top.
  EXPECT_EQ(drawn.fills, (std::vector<SimPanel::Fill>{
                             {{0, 0, 100, 200}, 8, {accent.red, accent.green, accent.blue, 0.14}},
                             {{12, 10, 76, 24}, 12, {0, 0, 0, 0.75}}}));
  EXPECT_EQ(drawn.strokes,
            (std::vector<SimPanel::Stroke>{
                {{0, 0, 100, 200}, 8, 2, {accent.red, accent.green, accent.blue, 0.9}}}));
  // The label is drawn into its 56-point frame, where the platform cuts it with an ellipsis.
  EXPECT_EQ(drawn.texts,
            (std::vector<SimPanel::Text>{{"Mirelt is activating this window",
                                          {22, 14, 56, 16},
                                          {12, PanelFontWeight::semibold, {1, 1, 1, 1}}}}));
}

TEST_F(ShieldContentViewTest, TakesTheDesktopsAccentColourWhenItHasOne) {
  EXPECT_EQ(ShieldContentView({0, 0, 10, 10}, std::nullopt, panels).accentColor(),
            (PanelColor{0, 122.0 / 255, 1, 1}));
  // The accent is read only in the constructor, so the change shows in a view made afterwards.
  panels.accent = PanelColor{0.8, 0.2, 0.1, 1};
  EXPECT_EQ(ShieldContentView({0, 0, 10, 10}, std::nullopt, panels).accentColor(),
            (PanelColor{0.8, 0.2, 0.1, 1}));
}

}  // namespace
}  // namespace glimpse
