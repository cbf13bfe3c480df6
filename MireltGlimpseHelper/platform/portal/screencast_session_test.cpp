/*
 * Tests the session's steps against a scripted portal and an in-memory token store, all on a
 * virtual clock, so deadlines of up to a minute pass at once. SimulatedPortal records its calls
 * and posts preset answers to the scheduler's queue; a test changes or removes an answer before
 * start(), lets the scheduler run, then looks at the result, the calls and the token left behind.
 * The last test goes one layer up and runs a whole capture from makePortalCapture() over the same
 * kind of portal, with ScriptedFrames in place of PipeWire.
 */
#include "platform/portal/screencast_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dispatch/virtual_scheduler.h"
#include "platform/portal/portal_capture.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// A token store in memory.
class MemoryTokens : public RestoreTokenStore {
 public:
  std::optional<std::string> load() const override { return token; }
  // Takes any value unchecked, unlike the file store, so a test may use whatever token text it
  // likes.
  Result<void> save(const std::string& value) override {
    token = value;
    return {};
  }
  void clear() override { token.reset(); }
  std::optional<std::string> token;
};

// A portal whose answers the test sets beforehand; each reply arrives later on the queue, as
// the bus delivers it. A step without an answer is never answered.
class SimulatedPortal : public ScreenCastPortal {
 public:
  explicit SimulatedPortal(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

  void readProperties(Reply<ScreenCastProperties> reply) override {
    answer("properties", properties, std::move(reply));
  }
  void createSession(Reply<PortalResponse> reply) override {
    answer("CreateSession", session, std::move(reply));
  }
  void selectSources(const SourceSelection& selection, Reply<PortalResponse> reply) override {
    // Recorded before the answer, so a test can check what was asked even when the step stays
    // unanswered.
    selections.push_back(selection);
    answer("SelectSources", select, std::move(reply));
  }
  void start(Reply<StartReply> reply) override { answer("Start", started, std::move(reply)); }
  void openPipeWireRemote(Reply<int> reply) override {
    answer("OpenPipeWireRemote", remote, std::move(reply));
  }
  void close() override { calls.push_back("close"); }

  // The defaults let a run succeed: 3 & 2 offers windows, 7 & 1 offers a hidden cursor, and
  // version 4 is the first to take a restore token.
  std::optional<Result<ScreenCastProperties>> properties =
      ScreenCastProperties{.version = 4, .availableSourceTypes = 3, .availableCursorModes = 7};
  std::optional<Result<PortalResponse>> session = PortalResponse::success;
  std::optional<Result<PortalResponse>> select = PortalResponse::success;
  std::optional<Result<StartReply>> started =
      StartReply{.response = PortalResponse::success,
                 .streams = {{.node = 42, .width = 640, .height = 360}},
                 .restoreToken = "new-token"};
  // A descriptor that the receiver may close.
  std::optional<Result<int>> remote = ::dup(0);
  std::vector<std::string> calls;
  std::vector<SourceSelection> selections;

 private:
  template <typename T>
  void answer(const char* call, const std::optional<Result<T>>& value, Reply<T> reply) {
    // The call is noted even without an answer. The value is copied into the posted closure, so
    // the reply does not depend on what later happens to the member. With an empty value nothing
    // is posted, and only the session's deadline can end the step.
    calls.push_back(call);
    if (value)
      queue_->async([value = *value, reply = std::move(reply)] { reply(value); });
  }
  std::shared_ptr<Queue> queue_;
};

// Frames that the test hands over one at a time.
class ScriptedFrames : public PipeWireFrames {
 public:
  // Hands out each frame once: next is moved out and reset, so the following call returns false
  // until the test sets another.
  bool takeFrame(Image& frame) override {
    if (!next)
      return false;
    frame = std::move(*next);
    next.reset();
    return true;
  }
  std::optional<GlimpseFailure> failure() override { return ended; }
  std::optional<Image> next;
  std::optional<GlimpseFailure> ended;
};

class ScreenCastSessionTest : public testing::Test {
 protected:
  // Starts a session and runs until it answers or `wait` has passed.
  std::optional<Result<ScreenCastGrant>> run(Duration wait = 0s) {
    // A result still empty at the end means the session has not answered, which differs from an
    // answer that holds a failure. runUntilIdle() delivers the chain of posted replies, and
    // advanceBy() then lets deadlines pass. On a grant the test is the receiver and closes the
    // descriptor, so the number left in the returned result must not be used.
    std::optional<Result<ScreenCastGrant>> result;
    session = ScreenCastSession::make(scheduler.mainQueue(), {.portal = portal, .tokens = tokens});
    session->start([&](Result<ScreenCastGrant> grant) { result = std::move(grant); });
    scheduler.runUntilIdle();
    scheduler.advanceBy(wait);
    if (result && *result)
      ::close((*result)->pipewireFd);
    return result;
  }

  // The order matters: portal takes its queue from scheduler, and session, declared last, is
  // destroyed first, while the portal and tokens it refers to still exist.
  VirtualScheduler scheduler;
  SimulatedPortal portal{scheduler.mainQueue()};
  MemoryTokens tokens;
  std::shared_ptr<ScreenCastSession> session;
};

TEST_F(ScreenCastSessionTest, AsksForOneWindowWithTheStoredTokenAndKeepsTheNewOne) {
  tokens.token = "old-token";
  const auto result = run();
  ASSERT_TRUE(result && *result) << (result ? result->failure().message : "no answer");
  EXPECT_EQ((*result)->stream.node, 42u);
  EXPECT_THAT(portal.calls, ElementsAre("properties", "CreateSession", "SelectSources", "Start",
                                        "OpenPipeWireRemote"));
  EXPECT_THAT(portal.selections,
              ElementsAre(SourceSelection{.types = screencast::windowSource,
                                          .multiple = false,
                                          .cursorMode = screencast::cursorHidden,
                                          .persistMode = screencast::persistUntilRevoked,
                                          .restoreToken = "old-token"}));
  // The portal asked again (the old token was unknown to it) and handed out a new one.
  EXPECT_EQ(tokens.token, "new-token");
}

TEST_F(ScreenCastSessionTest, AnOlderPortalGetsNoTokenAndACursorItCanDraw) {
  tokens.token = "old-token";
  // Version 3 is below 4, so the token is not sent, and 2 & 1 is 0, so the cursor falls back to
  // being drawn into the frame. Source type 2 still offers windows, so the run goes through.
  portal.properties =
      ScreenCastProperties{.version = 3, .availableSourceTypes = 2, .availableCursorModes = 2};
  portal.started = StartReply{.response = PortalResponse::success, .streams = {{.node = 7}}};
  const auto result = run();
  ASSERT_TRUE(result && *result);
  ASSERT_EQ(portal.selections.size(), 1u);
  EXPECT_EQ(portal.selections[0].restoreToken, std::nullopt);
  EXPECT_EQ(portal.selections[0].cursorMode, screencast::cursorEmbedded);
  // No new token: the stored one stays.
  EXPECT_EQ(tokens.token, "old-token");
}

TEST_F(ScreenCastSessionTest, EveryRefusalOrFaultEndsTheStartWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(SimulatedPortal&)> script;
    std::string message;
    // A "no" from the user forgets the token; a fault keeps it.
    bool tokenKept;
  };
  // Each case alters one answer and leaves the others at their defaults, so the session gets as
  // far as the altered step.
  const Case cases[] = {
      {"cancelled dialog", [](SimulatedPortal& p) { p.select = PortalResponse::cancelled; },
       "The window sharing dialog was cancelled.", false},
      {"refused start",
       [](SimulatedPortal& p) { p.started = StartReply{.response = PortalResponse::other}; },
       "The screen-cast portal refused to share a window.", false},
      {"no window sources",
       [](SimulatedPortal& p) {
         p.properties = ScreenCastProperties{.version = 4, .availableSourceTypes = 1};
       },
       "The screen-cast portal does not share windows.", true},
      {"bus error",
       [](SimulatedPortal& p) {
         p.session = GlimpseFailure{"", "No such interface"};
       },
       "The screen-cast portal failed at CreateSession: No such interface", true},
      {"no stream",
       [](SimulatedPortal& p) { p.started = StartReply{.response = PortalResponse::success}; },
       "The screen-cast portal started no stream.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedPortal scripted(scheduler.mainQueue());
    c.script(scripted);
    // Set again for each case, as a refusal in an earlier one has cleared it.
    tokens.token = "old-token";
    std::optional<Result<ScreenCastGrant>> result;
    auto cast =
        ScreenCastSession::make(scheduler.mainQueue(), {.portal = scripted, .tokens = tokens});
    cast->start([&](Result<ScreenCastGrant> grant) { result = std::move(grant); });
    scheduler.runUntilIdle();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->failure().message, c.message);
    EXPECT_EQ(tokens.token.has_value(), c.tokenKept);
    // A failed start must also end the portal session, as its last call.
    EXPECT_EQ(scripted.calls.back(), "close");
  }
}

TEST_F(ScreenCastSessionTest, AStepThatIsNotAnsweredFailsAtItsDeadlineAndNeverLater) {
  struct Case {
    const char* name;
    std::function<void(SimulatedPortal&)> silence;
    Duration deadline;
    std::string message;
  };
  const Case cases[] = {
      {"properties", [](SimulatedPortal& p) { p.properties.reset(); },
       ScreenCastSession::kCallDeadline,
       "The screen-cast portal did not answer with its properties in time."},
      {"dialog", [](SimulatedPortal& p) { p.select.reset(); }, ScreenCastSession::kDialogDeadline,
       "The screen-cast portal did not answer SelectSources in time."},
      {"remote", [](SimulatedPortal& p) { p.remote.reset(); }, ScreenCastSession::kCallDeadline,
       "The screen-cast portal did not answer OpenPipeWireRemote in time."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedPortal scripted(scheduler.mainQueue());
    c.silence(scripted);
    // A vector rather than an optional, so that a second completion would show as a second entry.
    std::vector<Result<ScreenCastGrant>> results;
    auto cast =
        ScreenCastSession::make(scheduler.mainQueue(), {.portal = scripted, .tokens = tokens});
    cast->start([&](Result<ScreenCastGrant> grant) { results.push_back(std::move(grant)); });
    scheduler.runUntilIdle();
    // Checks both sides of the limit: for a 5 s step nothing has come at 4.999 s, and the failure
    // is there at 5 s. The steps before the silent one are answered in runUntilIdle(), so its
    // deadline counts from there.
    scheduler.advanceBy(c.deadline - 1ms);
    EXPECT_TRUE(results.empty());
    scheduler.advanceBy(1ms);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].failure().message, c.message);
    EXPECT_EQ(scripted.calls.back(), "close");
    // Moves on by the longest deadline, so a leftover timer from any step would have fired by now.
    scheduler.advanceBy(ScreenCastSession::kDialogDeadline);
    EXPECT_EQ(results.size(), 1u);
  }
}

// A cast through the portal capture: its frames scaled to the configured size, an idle sample
// for a tick without a new frame, and the stop notice when PipeWire ends the stream.
TEST_F(ScreenCastSessionTest, AStreamHandsOnEachNewFrameAndStopsWhenPipeWireEnds) {
  tokens.token = "old-token";
  // Only watches the frames: the object is handed over to the capture, and the pointer is set when
  // openPipeWire runs.
  ScriptedFrames* frames = nullptr;
  std::vector<std::optional<FrameStatus>> statuses;
  std::vector<std::pair<int, int>> sizes;
  std::vector<std::string> stops;
  std::optional<std::pair<int, std::uint32_t>> opened;
  // The token store gets a deleter that does nothing, since the fixture owns it and the capture
  // only borrows it. The portal is made afresh with the default answers, which is why the node
  // opened is 42.
  std::shared_ptr<CapturePlatform> capture = makePortalCapture({
      .openPortal = [&](std::shared_ptr<Queue> queue) -> std::unique_ptr<ScreenCastPortal> {
        return std::make_unique<SimulatedPortal>(queue);
      },
      .tokens = std::shared_ptr<RestoreTokenStore>(&tokens, [](RestoreTokenStore*) {}),
      .openPipeWire = [&](int fd, std::uint32_t node) -> Result<std::unique_ptr<PipeWireFrames>> {
        ::close(fd);
        opened.emplace(fd, node);
        auto made = std::make_unique<ScriptedFrames>();
        frames = made.get();
        return std::unique_ptr<PipeWireFrames>(std::move(made));
      },
      .windows = nullptr,
  });
  EXPECT_FALSE(capture->supportsOneShotScreenshot());
  // Ticks come every 100 ms, and a 640 by 360 source fits 320 by 180 exactly at half size.
  auto stream = capture->makeStream(
      {}, {.width = 320, .height = 180, .minimumFrameInterval = 100ms, .queueDepth = 4},
      scheduler.mainQueue(),
      {.onSample =
           [&](StreamSample sample) {
             statuses.push_back(sample.status);
             if (sample.image)
               sizes.emplace_back(sample.image->width, sample.image->height);
           },
       .onStopped = [&](const PlatformStream*,
                        GlimpseFailure error) { stops.push_back(error.message); }});
  ASSERT_TRUE(stream.ok());
  std::optional<Result<void>> started;
  (*stream)->startCapture([&](Result<void> result) { started = result; });
  scheduler.runUntilIdle();
  ASSERT_TRUE(started && started->ok());
  ASSERT_NE(frames, nullptr);
  EXPECT_EQ(opened->second, 42u);

  // The frame set here goes out at the first 100 ms tick; the second tick finds none and reports
  // idle.
  frames->next = Image::make(640, 360);
  scheduler.advanceBy(100ms);
  scheduler.advanceBy(100ms);
  // The first tick, at the start, came before any frame.
  EXPECT_THAT(statuses, ElementsAre(FrameStatus::idle, FrameStatus::complete, FrameStatus::idle));
  EXPECT_THAT(sizes, ElementsAre(std::pair(320, 180)));

  // The end is set between two ticks and must be reported once, by the next tick.
  frames->ended = GlimpseFailure{"", "The cast's PipeWire stream ended."};
  scheduler.advanceBy(100ms);
  EXPECT_THAT(stops, ElementsAre("The cast's PipeWire stream ended."));
  EXPECT_EQ(tokens.token, "new-token");
}

}  // namespace
}  // namespace glimpse
