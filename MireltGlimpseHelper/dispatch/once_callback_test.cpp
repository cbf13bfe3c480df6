/*
 * Checks the ownership rules of OnceCallback: at compile time that it moves but neither copies nor
 * runs as an lvalue, and at run time that a run empties it, frees its captures and aborts if
 * repeated. The last test uses onceTask to carry such a move-only callback through a queue on
 * virtual time.
 */
#include "dispatch/once_callback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dispatch/virtual_scheduler.h"

namespace glimpse {
namespace {

using testing::ElementsAre;

static_assert(!std::is_copy_constructible_v<OnceCallback<void()>>);
static_assert(!std::is_copy_assignable_v<OnceCallback<void()>>);
static_assert(std::is_nothrow_move_constructible_v<OnceCallback<void()>>);
// Only an rvalue runs: a completion kept in a member cannot be run by mistake without moving it.
static_assert(!std::is_invocable_v<OnceCallback<void()>&>);
static_assert(std::is_invocable_v<OnceCallback<void()>&&>);

TEST(OnceCallbackTest, RunsOnceWithMovedArgumentsAndReleasesWhatItHeld) {
  auto held = std::make_shared<int>(7);
  // Observes the integer without owning it; after the move below the callback is its only owner.
  std::weak_ptr<int> watch = held;
  std::vector<int> log;
  OnceCallback<int(std::unique_ptr<int>)> callback = [held = std::move(held),
                                                      &log](std::unique_ptr<int> value) {
    log.push_back(*held + *value);
    return *value * 2;
  };
  ASSERT_TRUE(callback);

  OnceCallback<int(std::unique_ptr<int>)> moved = std::move(callback);
  EXPECT_FALSE(callback);  // NOLINT(bugprone-use-after-move): a moved-from callback is empty
  ASSERT_TRUE(moved);
  // With 7 captured and 3 passed in, the body logs 7 + 3 = 10 and returns 3 * 2 = 6.
  EXPECT_EQ(std::move(moved)(std::make_unique<int>(3)), 6);
  EXPECT_THAT(log, ElementsAre(10));
  EXPECT_FALSE(moved);  // NOLINT(bugprone-use-after-move): a run callback is empty
  EXPECT_TRUE(watch.expired()) << "the captures are released once it has run";
  EXPECT_FALSE(OnceCallback<void()>());
}

TEST(OnceCallbackDeathTest, RunningItTwiceAborts) {
  OnceCallback<void()> callback = [] {};
  std::move(callback)();
  // The abort happens in a child process, whose stderr is matched against the text.
  EXPECT_DEATH(std::move(callback)(), "run twice");  // NOLINT(bugprone-use-after-move)
}

TEST(OnceTaskTest, PostsAMoveOnlyBodyOnAQueue) {
  VirtualScheduler scheduler;
  std::vector<std::string> log;
  OnceCallback<void(std::string)> completion = [&](std::string text) { log.push_back(text); };
  scheduler.mainQueue()->async(
      onceTask([completion = std::move(completion), owned = std::make_unique<int>(4)]() mutable {
        std::move(completion)("ran with " + std::to_string(*owned));
      }));
  // async() only queues the task; it runs in runUntilIdle().
  EXPECT_TRUE(log.empty());
  scheduler.runUntilIdle();
  EXPECT_THAT(log, ElementsAre("ran with 4"));
}

}  // namespace
}  // namespace glimpse
