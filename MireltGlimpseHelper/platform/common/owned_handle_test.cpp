/*
 * Follows three stack objects through reset, move construction, move assignment and scope exit of
 * their handles, checking which were ended and in what order.
 */
#include "platform/common/owned_handle.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace glimpse {
namespace {

struct Thing {
  int name = 0;
};

// Global because the end function is a template argument and can carry no state of its own.
std::vector<int> ended;

// External linkage, as a library's end function has.
void endThing(Thing* thing) {
  ended.push_back(thing->name);
}

using ThingHandle = OwnedHandle<Thing, DestroyWith<endThing>>;

TEST(OwnedHandleTest, EndsEachObjectOnceWhenResetMovedOrDestroyed) {
  ended.clear();
  Thing first{1}, second{2}, third{3};
  {
    ThingHandle empty;
    EXPECT_EQ(static_cast<Thing*>(empty), nullptr);
    empty.reset();

    ThingHandle handle(&first);
    EXPECT_EQ(static_cast<Thing*>(handle), &first);
    handle.reset(&second);
    EXPECT_EQ(ended, std::vector<int>{1});

    ThingHandle taker(std::move(handle));
    EXPECT_EQ(handle.get(), nullptr);
    EXPECT_EQ(taker.get(), &second);

    ThingHandle assigned(&third);
    assigned = std::move(taker);
    // Assignment ends the target's own `third` at once, while `second` changes hands without being
    // ended.
    EXPECT_EQ(ended, (std::vector<int>{1, 3}));
    EXPECT_EQ(assigned.get(), &second);
  }
  // Only `second` was still held when the handles went.
  EXPECT_EQ(ended, (std::vector<int>{1, 3, 2}));
}

}  // namespace
}  // namespace glimpse
