// The opt-in trace against a real X server: a snapshot that fails because the server refused a
// request can be diagnosed from standard error, and the trace changes nothing else.

#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace e2e {
namespace {

// On a server without Composite a window is read straight from the screen, and the server
// refuses (BadMatch) to read a window that reaches past the screen's edge.
class TraceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new XServer(false, "1280x800x24", {"-extension", "Composite"});
    server->startClient({"xlogo", "-geometry", "300x200+1100+700"});
    window = server->waitForWindow("xlogo");
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  // Runs one snapshot of the window; returns the helper's events and its standard error.
  std::pair<std::vector<Json>, std::string> snapshot(bool traced) {
    std::map<std::string, std::string> environment = server->environment();
    if (traced)
      environment["MIRELT_GLIMPSE_TRACE"] = "1";
    ChildProcess helper({helperPath(), "--watch", "--output-dir", output.path() + "/shots",
                         "--excluded-bundle-id", "app.mirelt.host", "--external-trigger"},
                        ChildProcess::Options{.environment = environment});
    std::vector<Json> events;
    for (int i = 0; i < 3; ++i) {
      if (auto event = helper.readEvent())
        events.push_back(*event);
      if (i == 0)
        helper.write("capture-window t1 " + std::to_string(window) + "\n");
    }
    const std::string errors = helper.stderrText();
    helper.signal(SIGTERM);
    helper.waitForExit();
    for (Json& event : events)
      event.erase("capturedAt");
    return {events, errors};
  }

  static inline XServer* server = nullptr;
  static inline std::uint32_t window = 0;
  TemporaryDirectory output;
};

TEST_F(TraceTest, NamesTheXErrorBehindAFailedSnapshotAndChangesNothingElse) {
  ASSERT_NE(window, 0u);
  const auto [quietEvents, quietErrors] = snapshot(false);
  const Json expected = Json::array({{{"type", "ready"}},
                                     {{"type", "triggered"}, {"id", "t1"}},
                                     {{"type", "error"},
                                      {"id", "t1"},
                                      {"code", "capture_failed"},
                                      {"message", "The window no longer exists."}}});
  EXPECT_EQ(Json(quietEvents), expected);
  EXPECT_EQ(quietErrors, "") << "without the variable standard error stays empty";

  const auto [tracedEvents, trace] = snapshot(true);
  EXPECT_EQ(Json(tracedEvents), expected) << "the trace leaves standard output as it is";
  EXPECT_NE(trace.find("snapshot: capture t1 of window " + std::to_string(window) + " started"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("x11: reading a window for capture failed: BadMatch (error 8)"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("snapshot: capture t1 failed: capture_failed"), std::string::npos) << trace;
  for (std::size_t start = 0; start < trace.size();) {
    const std::size_t end = trace.find('\n', start);
    EXPECT_EQ(trace.compare(start, 30, "[mirelt-glimpse-helper trace] "), 0)
        << trace.substr(start, end - start);
    start = end == std::string::npos ? trace.size() : end + 1;
  }
}

// A trace nobody reads never holds up the protocol: with standard error a pipe that stays full,
// every command still gets its reply, and the trace resumes once it is read.
TEST_F(TraceTest, AFullStandardErrorNeverStopsTheReplies) {
  std::map<std::string, std::string> environment = server->environment();
  environment["MIRELT_GLIMPSE_TRACE"] = "1";
  ChildProcess helper({helperPath(), "--shield"},
                      ChildProcess::Options{.environment = environment,
                                            .unsetEnvironment = {"DBUS_SESSION_BUS_ADDRESS"}});
  ASSERT_EQ(helper.readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  // Each reply comes with a trace line; a pipe holds about a thousand of them.
  constexpr int kCommands = 10000;
  constexpr int kBatch = 500;
  for (int sent = 0; sent < kCommands; sent += kBatch) {
    std::string commands;
    for (int i = sent; i < sent + kBatch; ++i)
      commands += "release r" + std::to_string(i) + "\n";
    helper.write(commands);
    for (int i = sent; i < sent + kBatch; ++i) {
      const std::optional<Json> reply = helper.readEvent();
      ASSERT_TRUE(reply) << "no reply to command " << i << " of " << kCommands;
      ASSERT_EQ(reply->value("id", ""), "r" + std::to_string(i));
    }
  }
  const std::string trace = helper.stderrText();
  EXPECT_NE(trace.find("shield: r0: released (already-gone)"), std::string::npos) << trace;
  helper.write("release after\n");
  ASSERT_TRUE(helper.readEvent());
  const std::string later = helper.stderrText().substr(trace.size());
  EXPECT_NE(later.find(" earlier lines dropped: the output was full\n"), std::string::npos)
      << later;
  EXPECT_NE(later.find("shield: after: released (already-gone)"), std::string::npos) << later;
}

}  // namespace
}  // namespace e2e
