#include "platform/geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace glimpse {
namespace {

CaptureRect itself(const CaptureRect& rect) {
  return rect;
}

TEST(GeometryTest, TheFlipBetweenTheSpacesTakesARectangleEitherWay) {
  // On a 900-point-high primary display, a window 50 points below its top edge.
  const CaptureRect window{100, 50, 400, 300};
  EXPECT_EQ(panelRectOf(window, 900), (PanelRect{100, 550, 400, 300}));
  EXPECT_EQ(captureRectOf(PanelRect{100, 550, 400, 300}, 900), window);
  // A display above the primary one has negative global y, and panel y above its top edge.
  EXPECT_EQ(panelRectOf({-1280, -800, 1280, 800}, 900), (PanelRect{-1280, 900, 1280, 800}));
}

TEST(GeometryTest, EdgesBelongToTheRectangleOnTheirTopLeft) {
  const PanelRect button{10, 10, 20, 20};
  EXPECT_TRUE(button.contains(PanelPoint{10, 10}));
  EXPECT_TRUE(button.contains(PanelPoint{29.9, 29.9}));
  EXPECT_FALSE(button.contains(PanelPoint{30, 15}));
  EXPECT_FALSE(button.contains(PanelPoint{15, 30}));
  EXPECT_TRUE(button.intersects({29, 29, 5, 5}));
  EXPECT_FALSE(button.intersects({30, 10, 5, 5})) << "touching edges share nothing";
}

TEST(GeometryTest, TheDisplayShowingMostOfARectangle) {
  const std::vector<CaptureRect> displays{{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
  struct Case {
    CaptureRect rect;
    int expected;  // index into displays; -1 for none
  };
  const Case cases[] = {
      {{100, 100, 300, 200}, 0},
      // Two thirds on the second display.
      {{1340, 100, 300, 200}, 1},
      // Equal shares: the earlier display.
      {{1340, 100, 200, 200}, 0},
      // Below the first display, beside nothing but the second one.
      {{100, 950, 2000, 100}, 1},
      {{-500, 0, 500, 900}, -1},
      {{0, 900, 1440, 100}, -1},
      {{0, 0, 0, 0}, -1},
  };
  for (const Case& test : cases) {
    const auto found = displayShowingMost(displays, test.rect, itself);
    EXPECT_EQ(found == displays.end() ? -1 : found - displays.begin(), test.expected)
        << test.rect.x << "," << test.rect.y << " " << test.rect.width << "x" << test.rect.height;
  }
}

TEST(GeometryTest, ThePartOnDisplaysNeverExceedsTheirExtent) {
  // Two monitors side by side, the right one shorter.
  const std::vector<CaptureRect> displays{{0, 0, 1600, 1000}, {1600, 0, 800, 600}};
  struct Case {
    CaptureRect rect;
    CaptureRect expected;
  };
  const Case cases[] = {
      {{100, 100, 200, 50}, {100, 100, 200, 50}},
      {{0, 0, 1e9, 1e9}, {0, 0, 2400, 1000}},
      {{-1e9, -1e9, 2e9, 2e9}, {0, 0, 2400, 1000}},
      {{1500, 900, 200, 200}, {1500, 900, 100, 100}},
      {{1700, 500, 200, 300}, {1700, 500, 200, 100}},
      {{1700, 700, 200, 300}, {}},
      {{5000, 5000, 10, 10}, {}},
      {{1600, 0, 0, 100}, {}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(partOnDisplays(test.rect, displays, itself), test.expected)
        << test.rect.x << "," << test.rect.y << " " << test.rect.width << "x" << test.rect.height;
  }
}

TEST(GeometryTest, ThePrimaryDisplayStartsAtTheOriginElseComesFirst) {
  const std::vector<CaptureRect> withOrigin{{1600, 0, 800, 600}, {0, 0, 1600, 1000}};
  EXPECT_EQ(primaryDisplay(withOrigin, itself), withOrigin.begin() + 1);
  const std::vector<CaptureRect> withoutOrigin{{0, 100, 800, 600}, {800, 0, 800, 600}};
  EXPECT_EQ(primaryDisplay(withoutOrigin, itself), withoutOrigin.begin());
  const std::vector<CaptureRect> none;
  EXPECT_EQ(primaryDisplay(none, itself), none.end());
}

}  // namespace
}  // namespace glimpse
