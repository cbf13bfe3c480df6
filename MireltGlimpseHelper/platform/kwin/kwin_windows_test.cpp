#include "platform/kwin/kwin_windows.h"

#include <gtest/gtest.h>

namespace glimpse {
namespace {

// Two uuids whose 32-bit FNV-1a hashes are the same (0x2f77e542).
constexpr char kColliding[] = "{00000000-0000-0000-0000-00000004b28c}";
constexpr char kCollidingToo[] = "{00000000-0000-0000-0000-0000000892f0}";
constexpr char kOther[] = "{2c37de30-eedc-4996-9c26-46929587ea7d}";

// A window's number depends on its uuid alone, so that every helper process names it alike;
// where two hashes meet, the uuid that sorts first keeps its hash, whatever the listing's order.
TEST(PlasmaWindowNumbers, AreTheUUIDsHashesAndStayDistinctWhereTheyMeet) {
  EXPECT_EQ(plasmaWindowNumbers({kColliding}), std::vector<std::uint32_t>{0x2f77e542u});
  EXPECT_EQ(plasmaWindowNumbers({kCollidingToo}), std::vector<std::uint32_t>{0x2f77e542u});
  const std::vector<std::uint32_t> numbers =
      plasmaWindowNumbers({kOther, kCollidingToo, kColliding});
  ASSERT_EQ(numbers.size(), 3u);
  EXPECT_EQ(numbers[0], plasmaWindowNumbers({kOther})[0]);
  EXPECT_EQ(numbers[2], 0x2f77e542u);
  EXPECT_NE(numbers[1], 0x2f77e542u);
  EXPECT_NE(numbers[1], numbers[0]);
  EXPECT_EQ(plasmaWindowNumbers({kColliding, kOther, kCollidingToo}),
            (std::vector<std::uint32_t>{numbers[2], numbers[0], numbers[1]}));
}

}  // namespace
}  // namespace glimpse
