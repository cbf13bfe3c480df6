/*
 * Feeds command lines to the listener and checks the events written and the panels created. Most
 * tests pass text straight to consume(); only the one for start() uses a pipe. Accepted commands
 * take effect when the scheduler runs the main queue, whereas errors are written during consume()
 * itself, so the point at which replies() is called matters.
 */
#include "shield/shield_command_listener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "core/lifecycle.h"
#include "shield/testing/sim_shield_desktop.h"

namespace glimpse {
namespace {

class ShieldCommandListenerTest : public ::testing::Test, public SimShieldDesktop {
 protected:
  // The desktop is a base class and so is built first, which means the recorder, controller and
  // scheduler exist by now. The listener keeps only a weak reference; the fixture's own pointer
  // keeps the controller alive.
  std::shared_ptr<ShieldCommandListener> listener = std::make_shared<ShieldCommandListener>(
      recorder.emitter(),
      ShieldCommandListener::Options{.controller = controller, .mainQueue = scheduler.mainQueue()});
};

// These match how replies() renders an error: the word "error", the message and, if the event
// carries an id, " id=" with that id. The cases append the last part themselves.
const std::string kNoFrame = "error engage requires an id and a frame.";
const std::string kBadId = "error engage requires a printable shield id.";
const std::string kBadGeometry = "error engage requires finite positive geometry.";
const std::string kUnknown = "error Unknown shield helper request.";

// One input line with its expected events. A frame means that exactly one panel must be created;
// without one there must be none.
struct LineCase {
  const char* name;
  std::string line;
  std::vector<std::string> events;
  // For an accepted engage: the panel's frame and label.
  std::optional<PanelRect> frame = std::nullopt;
  std::string label = "";
};

class Lines : public ShieldCommandListenerTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(Lines, AreAcceptedOrRefused) {
  const LineCase& c = GetParam();
  // consume() takes raw input, and the newline is what completes the line.
  listener->consume(c.line + "\n");
  scheduler.runUntilIdle();
  EXPECT_EQ(replies(), c.events);
  // Stops the test on a wrong count, since the lines below use panel(0).
  ASSERT_EQ(panels.createdPanelCount(), c.frame ? 1u : 0u);
  if (!c.frame)
    return;
  EXPECT_EQ(panels.panel(0)->frame(), *c.frame);
  const SimPanel::Rendering drawn = panels.panel(0)->renderAll();
  ASSERT_EQ(drawn.texts.size(), 1u);
  EXPECT_EQ(drawn.texts[0].text, c.label);
}

// The text drawn when the command has no label and the listener passes none on.
const std::string kDefault = "Mirelt is activating this window";
// The longest id accepted; one more character makes the 65 that are refused.
const std::string k64(64, 'x');

// The frames are flipped on a screen 1080 high, so y 20 and height 200 give 1080 - 20 - 200 = 860.
// In the strtod case -1.5e1 is -15, +0x1p3 is 8, .5 is 0.5 and 2E2 is 200, which puts the panel at
// y = 1080 - 8 - 200 = 872. Of the three spaces before "x" the first separates the label and the
// other two belong to it. Errors about geometry carry the id, while those about the id itself do
// not.
INSTANTIATE_TEST_SUITE_P(
    Commands, Lines,
    ::testing::Values(
        LineCase{"AnOverlongLineIsUnknown",
                 "engage a1 10 20 300 200 " + std::string(LineFramer::kMaximumLineBytes, 'x'),
                 {kUnknown}},
        LineCase{"Engage",
                 "engage a1 10 20 300 200",
                 {"a1 engaged"},
                 PanelRect{10, 860, 300, 200},
                 kDefault},
        LineCase{"EngageWithLabel",
                 "engage a1 10 20 300 200 Terminal",
                 {"a1 engaged"},
                 PanelRect{10, 860, 300, 200},
                 "Terminal"},
        LineCase{"LabelKeepsItsInnerSpaces",
                 "engage a1 10 20 300 200 Two  words",
                 {"a1 engaged"},
                 PanelRect{10, 860, 300, 200},
                 "Two  words"},
        LineCase{"LabelKeepsLeadingSpacesAfterTheFirst",
                 "engage a1 10 20 300 200   x",
                 {"a1 engaged"},
                 PanelRect{10, 860, 300, 200},
                 "  x"},
        LineCase{"RunsOfSpacesSeparateLikeOne",
                 "engage   a1  10 20    300 200",
                 {"a1 engaged"},
                 PanelRect{10, 860, 300, 200},
                 kDefault},
        LineCase{"NumbersAsStrtodReadsThem",
                 "engage " + k64 + " -1.5e1 +0x1p3 .5 2E2",
                 {k64 + " engaged"},
                 PanelRect{-15, 872, 0.5, 200},
                 kDefault},
        LineCase{"EngageWithoutHeight", "engage a1 10 20 300", {kNoFrame + " id=a1"}},
        LineCase{"EngageAlone", "engage", {kNoFrame}},
        LineCase{"IdOf65Characters", "engage " + k64 + "x 0 0 1 1", {kBadId}},
        LineCase{"IdWithADot", "engage a.b 0 0 1 1", {kBadId}},
        LineCase{"IdWithASlash", "engage a/b 0 0 1 1", {kBadId}},
        LineCase{"IdWithANonAsciiLetter", "engage caf\xC3\xA9 0 0 1 1", {kBadId}},
        LineCase{"ZeroWidth", "engage a1 0 0 0 10", {kBadGeometry + " id=a1"}},
        LineCase{"NegativeHeight", "engage a1 0 0 10 -5", {kBadGeometry + " id=a1"}},
        LineCase{"NanX", "engage a1 nan 0 10 10", {kBadGeometry + " id=a1"}},
        LineCase{"InfY", "engage a1 0 inf 10 10", {kBadGeometry + " id=a1"}},
        LineCase{"InfiniteWidth", "engage a1 0 0 infinity 10", {kBadGeometry + " id=a1"}},
        LineCase{"OverflowingHeight", "engage a1 0 0 10 1e999", {kBadGeometry + " id=a1"}},
        LineCase{"UnitAfterTheNumber", "engage a1 12px 0 10 10", {kBadGeometry + " id=a1"}},
        LineCase{"CommaAsDecimalPoint", "engage a1 1,5 0 10 10", {kBadGeometry + " id=a1"}},
        LineCase{"TabBeforeANumber", "engage a1 \t12 0 10 10", {kBadGeometry + " id=a1"}},
        LineCase{"ReleaseWithoutId", "release", {kUnknown}},
        LineCase{"ReleaseWithTwoIds", "release a1 b2", {kUnknown}},
        LineCase{"ReleaseAnyWord", "release not.an.id!", {"not.an.id! released already-gone"}},
        LineCase{"ReleaseAllWithAWord", "release-all now", {kUnknown}},
        LineCase{"ReleaseAllWithNone", "release-all", {}},
        LineCase{"QuitWithAWord", "quit now", {kUnknown}},
        LineCase{"CapitalisedCommand", "Engage a1 10 20 300 200", {kUnknown}},
        LineCase{"UnknownCommand", "trigger", {kUnknown}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShieldCommandListenerTest, ErrorsAreWrittenAtOnceAndCommandsReachTheMainQueueInOrder) {
  // Only the middle line is malformed, as it lacks the height. Its error is there before the main
  // queue has run, while the engage and release around it are still waiting in order.
  listener->consume("engage a1 0 0 10 10\nengage a1 0 0 10\nrelease a1\n");
  EXPECT_EQ(replies(), std::vector<std::string>{kNoFrame + " id=a1"});
  scheduler.runUntilIdle();
  EXPECT_EQ(replies(), (std::vector<std::string>{"a1 engaged", "a1 released explicit"}));
}

TEST_F(ShieldCommandListenerTest, QuitReleasesEveryShieldThenExitsWithStatusZero) {
  std::vector<int> exits;
  // Takes the place of ending the process, so the test survives exitProcess(0). The check inside
  // runs at the moment of the exit.
  ScopedExitInterceptor interceptor([&](int status) {
    exits.push_back(status);
    EXPECT_EQ(controller->engagedCount(), 0u) << "the shields are released first";
  });
  // All three lines are read before the queue runs, so "quit" must find both shields engaged by
  // the tasks ahead of it.
  listener->consume("engage a1 0 0 10 10\nengage b2 0 0 10 10\nquit\n");
  scheduler.runUntilIdle();
  EXPECT_EQ(replies(), (std::vector<std::string>{"a1 engaged", "b2 engaged", "a1 released quit",
                                                 "b2 released quit"}));
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(ShieldCommandListenerTest, EndOfInputReleasesEveryShieldAndReadsNoMore) {
  listener->consume("engage a1 0 0 10 10\n");
  scheduler.runUntilIdle();
  replies();
  listener->finishInput();
  // Ignored after finishInput(), so "b2" gets neither a panel nor an event.
  listener->consume("engage b2 0 0 10 10\n");
  scheduler.runUntilIdle();
  EXPECT_EQ(replies(), std::vector<std::string>{"a1 released host-disconnected"});
  EXPECT_FALSE(listener->reading());
}

TEST_F(ShieldCommandListenerTest, StartWritesReadyOnceTheReaderIsInstalled) {
  // Nothing is written to the pipe, so no command can add an event beside "ready".
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  listener->start(fds[0]);
  EXPECT_EQ(recorder.takeTypes(), std::vector<std::string>{"ready"});
  ::close(fds[1]);
  // The listener is destroyed before the read end it was given is closed.
  listener.reset();
  ::close(fds[0]);
}

}  // namespace
}  // namespace glimpse
