#include "streaming/shareable_window.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/window_description.h"

namespace glimpse {
namespace {

TEST(FindShareableWindowTest, ChoosesByNumberAndOwnerOrFailsWithTheCapturesFailure) {
  const ShareableContent content{{
      {.windowID = 7, .frame = {0, 0, 300, 200}, .owningProcessID = 41},
      {.windowID = 8, .frame = {0, 0, 1.5, 200}, .owningProcessID = 41},
      {.windowID = 9, .frame = {0, 0, 300, std::nan("")}, .owningProcessID = 41},
      {.windowID = 10, .frame = {0, 0, 300, 200}},
  }};
  struct Case {
    Result<ShareableContent> content;
    std::uint32_t windowID;
    std::optional<std::int32_t> ownerPID;
    std::optional<std::string> failureCode;
    std::string failureMessage;
  };
  const Case cases[] = {
      {content, 7, std::nullopt, std::nullopt, ""},
      {content, 7, 41, std::nullopt, ""},
      {content, 7, 42, "target_unavailable", "The selected window is no longer available."},
      {content, 11, std::nullopt, "target_unavailable",
       "The selected window is no longer available."},
      {content, 10, 41, "target_unavailable", "The selected window is no longer available."},
      {content, 10, std::nullopt, std::nullopt, ""},
      {content, 9, std::nullopt, "invalid_window_dimensions",
       "The selected window has no capturable area."},
      {content, 8, std::nullopt, "invalid_window_dimensions",
       "The selected window has no capturable area."},
      {GlimpseFailure{"x", "The display server refused the listing."}, 7, std::nullopt,
       "target_unavailable", "The display server refused the listing."},
      {GlimpseFailure{"x", ""}, 7, std::nullopt, "target_unavailable",
       "The selected window is no longer available."},
  };
  for (const Case& test : cases) {
    const Result<ShareableWindow> found =
        findShareableWindow(test.content, test.windowID, test.ownerPID);
    if (!test.failureCode) {
      ASSERT_TRUE(found.ok()) << test.windowID;
      EXPECT_EQ(found->windowID, test.windowID);
    } else {
      ASSERT_FALSE(found.ok()) << test.windowID;
      EXPECT_EQ(found.failure(), (GlimpseFailure{*test.failureCode, test.failureMessage}));
    }
  }
}

TEST(CaptureRectTest, IntersectionAreaAndContainment) {
  const CaptureRect screen{0, 0, 100, 50};
  EXPECT_EQ(screen.intersection({90, 40, 20, 20}), (CaptureRect{90, 40, 10, 10}));
  EXPECT_EQ(screen.intersectionArea({90, 40, 20, 20}), 100);
  EXPECT_EQ(screen.intersection({100, 0, 10, 10}), CaptureRect{}) << "touching edges share nothing";
  EXPECT_EQ(screen.intersectionArea({-30, -30, 10, 10}), 0);
  EXPECT_TRUE(screen.contains({0, 0, 100, 50}));
  EXPECT_TRUE(screen.contains({10, 10, 5, 5}));
  EXPECT_FALSE(screen.contains({95, 10, 10, 5}));
  EXPECT_FALSE(screen.contains({-1, 10, 5, 5}));
}

TEST(WindowDescriptionTest, ReadsNumbersTextBoundsAndFindsByNumber) {
  const std::vector<WindowDescription> list = {
      {{window_key::number, 12.0}, {window_key::name, std::string("Notes")}},
      {{window_key::number, 13.9},
       {window_key::ownerPID, -4.5},
       {window_key::bounds, boundsDictionary({1, 2, 3, 4})}},
      {{window_key::number, std::string("14")},
       {window_key::bounds, WindowDictionary{{bounds_key::x, 1.0}}}},
  };
  EXPECT_EQ(textValue(list[0], window_key::name), "Notes");
  EXPECT_EQ(numberValue(list[0], window_key::name), std::nullopt);
  EXPECT_EQ(windowNumber(list[1]), 13u);
  EXPECT_EQ(ownerPID(list[1]), -4);
  EXPECT_EQ(boundsValue(list[1]), (CaptureRect{1, 2, 3, 4}));
  EXPECT_EQ(boundsValue(list[2]), std::nullopt) << "a partial bounds dictionary";
  EXPECT_EQ(windowNumber(list[2]), std::nullopt) << "a number written as text";
  EXPECT_EQ(findWindow(list, 13), &list[1]);
  EXPECT_EQ(findWindow(list, 14), nullptr);
}

}  // namespace
}  // namespace glimpse
