#include "dispatch/bind.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dispatch/virtual_scheduler.h"

namespace glimpse {
namespace {

using testing::ElementsAre;

struct Owner {
  void record(int value) { values.push_back(value); }
  std::vector<int> values;
};

TEST(BindWeakTest, CallsTheOwnerWhileAliveAndNothingAfterwards) {
  auto owner = std::make_shared<Owner>();
  std::function<void(int)> byMember = bindWeak(std::weak_ptr<Owner>(owner), &Owner::record);
  std::function<void(int)> byLambda =
      bindWeak(std::weak_ptr<Owner>(owner), [](Owner& alive, int value) { alive.record(-value); });
  byMember(1);
  byLambda(2);
  EXPECT_THAT(owner->values, ElementsAre(1, -2));
  std::weak_ptr<Owner> watch = owner;
  owner.reset();
  byMember(3);  // must not touch the released owner
  byLambda(4);
  EXPECT_TRUE(watch.expired());
}

TEST(ReplyOnTest, DeliversOnTheNamedQueueInOrder) {
  VirtualScheduler scheduler;
  auto capture = scheduler.makeSerialQueue("capture");
  std::vector<std::string> log;
  auto reply = replyOn(capture, [&](int value, const std::string& text) {
    EXPECT_TRUE(capture->isCurrent());
    log.push_back(std::to_string(value) + text);
  });
  scheduler.mainQueue()->async([&] {
    reply(1, "a");
    reply(2, "b");
    log.push_back("posted");
  });
  scheduler.runUntilIdle();
  EXPECT_THAT(log, ElementsAre("posted", "1a", "2b"));
}

TEST(PostAndReplyTest, RunsTheWorkOnOneQueueAndTheReplyOnAnother) {
  VirtualScheduler scheduler;
  auto main = scheduler.mainQueue();
  auto worker = scheduler.makeSerialQueue("worker");
  std::vector<std::string> log;
  postAndReply(
      *worker,
      [&] {
        EXPECT_TRUE(worker->isCurrent());
        return 42;
      },
      main,
      [&](int result) {
        EXPECT_TRUE(main->isCurrent());
        log.push_back("got " + std::to_string(result));
      });
  postAndReply(
      *worker, [&] { log.push_back("void work"); }, main, [&] { log.push_back("void reply"); });
  // Move-only work and a once-only reply.
  OnceCallback<void(std::unique_ptr<int>)> once = [&](std::unique_ptr<int> value) {
    log.push_back("once " + std::to_string(*value));
  };
  postAndReply(
      *worker, [owned = std::make_unique<int>(7)] { return std::make_unique<int>(*owned); }, main,
      std::move(once));
  scheduler.runUntilIdle();
  EXPECT_THAT(log, ElementsAre("void work", "got 42", "void reply", "once 7"));
}

TEST(PostReplyTest, AnswersLaterOnTheQueue) {
  VirtualScheduler scheduler;
  auto main = scheduler.mainQueue();
  std::vector<std::string> log;
  OnceCallback<void(int, std::string)> reply = [&](int value, std::string text) {
    EXPECT_TRUE(main->isCurrent());
    log.push_back(std::to_string(value) + text);
  };
  postReply(*main, std::move(reply), 3, std::string("x"));
  EXPECT_TRUE(log.empty()) << "never inline";
  scheduler.runUntilIdle();
  EXPECT_THAT(log, ElementsAre("3x"));
}

}  // namespace
}  // namespace glimpse
