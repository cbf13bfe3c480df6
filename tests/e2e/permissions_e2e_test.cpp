// The permission modes of the real helper: against Xvfb, against an Xvfb without XTEST, and
// without any X server; the application registry in a private XDG_DATA_HOME.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Runs the helper as a child process for each case and compares the JSON events it writes and its
// exit code with the expected ones. Tests that need a display go through runOnServer, which adds
// the shared server's environment and hands over to runHelper; the others call runHelper with an
// environment of their own. The fixture's tests place their bundles and the registry beneath one
// temporary directory, then read the desktop entry back from disk. The shared server exists only
// while GoogleTest runs the tests, so runOnServer must not be called from a static initialiser.
const std::string cannotLocateMessage =
    "The application registry cannot locate this app for permission setup. Check that its "
    "Contents/Info.plist names a bundle identifier and that the user's applications folder can be "
    "written, then reopen it before granting access.";

// One X server for every test of this binary.
XServer* server = nullptr;

class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { server = new XServer(false); }
  void TearDown() override {
    delete server;
    server = nullptr;
  }
};
// GoogleTest takes ownership of the environment and deletes it. The variable is there so that the
// registration happens during static initialisation, before the tests run.
const auto* const serverEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// What a one-shot run wrote on standard output, and how it ended.
struct HelperRun {
  std::vector<Json> events;
  // Empty when waitForExit yields no status, so expectExit tests it before reading the code.
  std::optional<ExitStatus> exit;
};

// Reads the events until none is left and only then waits for the exit: a helper blocked on a full
// output pipe would never end.
HelperRun runHelper(const std::vector<std::string>& arguments,
                    const ChildProcess::Options& options) {
  std::vector<std::string> argv{helperPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess helper(argv, options);
  HelperRun run;
  while (std::optional<Json> event = helper.readEvent())
    run.events.push_back(std::move(*event));
  run.exit = helper.waitForExit();
  return run;
}

HelperRun runOnServer(const std::vector<std::string>& arguments,
                      std::map<std::string, std::string> environment = {}) {
  // merge keeps the keys already present, so a value the caller passes wins over the server's
  // value for the same name.
  environment.merge(server->environment());
  return runHelper(arguments, {.environment = environment});
}

// A failed ASSERT here returns from this function only; the calling test goes on to its next
// check.
void expectExit(const HelperRun& run, int code) {
  ASSERT_TRUE(run.exit);
  EXPECT_TRUE(run.exit->exited);
  EXPECT_EQ(run.exit->code, code);
}

// Builds the complete event, so that comparing with == also fails on a key too many. One pair,
// accessibility and granted, gives an object with just "type" and "accessibility".
Json permissionsEvent(const std::map<std::string, std::string>& states) {
  Json event{{"type", "permissions"}};
  for (const auto& [key, state] : states)
    event[key] = state;
  return event;
}

TEST(PermissionsE2E, CheckReportsTheDefaultSetGrantedByXvfb) {
  const HelperRun run = runOnServer({"--check-permissions"});
  expectExit(run, 0);
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0],
            permissionsEvent({{"inputMonitoring", "granted"}, {"screenRecording", "granted"}}));
}

// Naming the permission twice must still give one event with one key.
TEST(PermissionsE2E, CheckOfAccessibilityReportsOnlyThatKey) {
  const HelperRun run = runOnServer(
      {"--check-permissions", "--permission", "accessibility", "--permission", "accessibility"});
  expectExit(run, 0);
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0], permissionsEvent({{"accessibility", "granted"}}));
}

TEST(PermissionsE2E, WithoutAnXServerEverythingIsDenied) {
  const std::vector<std::string> every{"--permission",    "accessibility", "--permission",
                                       "inputMonitoring", "--permission",  "screenRecording"};
  const Json denied = permissionsEvent(
      {{"accessibility", "denied"}, {"inputMonitoring", "denied"}, {"screenRecording", "denied"}});
  // Two ways to have no server: no DISPLAY at all, and a display number at which no server is
  // expected to answer. Both must end with code 0, because a denial is a reported state and not a
  // failure of the run.
  for (const ChildProcess::Options& options :
       {ChildProcess::Options{.unsetEnvironment = {"DISPLAY"}},
        ChildProcess::Options{.environment = {{"DISPLAY", ":65000"}}}}) {
    std::vector<std::string> arguments{"--check-permissions"};
    arguments.insert(arguments.end(), every.begin(), every.end());
    const HelperRun run = runHelper(arguments, options);
    expectExit(run, 0);
    ASSERT_EQ(run.events.size(), 1u);
    EXPECT_EQ(run.events[0], denied);
  }
}

TEST(PermissionsE2E, ServerWithoutXTestDeniesOnlyAccessibility) {
  // -displayfd 1: the server writes the display number it picked to its standard output.
  ChildProcess xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp",
                     "-extension", "XTEST"},
                    {.pipeStdin = false});
  // Xvfb writes the number once it accepts connections, so this read also serves as the wait for
  // its start. A line "99" becomes the display ":99" below.
  const std::optional<std::string> number = xvfb.readLine();
  ASSERT_TRUE(number) << xvfb.stderrText();
  const HelperRun run =
      runHelper({"--check-permissions", "--permission", "accessibility", "--permission",
                 "inputMonitoring", "--permission", "screenRecording"},
                {.environment = {{"DISPLAY", ":" + *number}}});
  expectExit(run, 0);
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0], permissionsEvent({{"accessibility", "denied"},
                                             {"inputMonitoring", "granted"},
                                             {"screenRecording", "granted"}}));
}

// A private home for the registry, with application bundles in it.
class PermissionSetupE2E : public ::testing::Test {
 protected:
  // Only the path of dataHome is set, and the folder is not created: one test checks that it stays
  // absent, another puts a file in its place.
  PermissionSetupE2E() : root(directory.path()), dataHome(root / "data") {}

  // The temporary stream closes at the end of its statement, so the file is complete before a
  // helper reads it.
  fs::path makeBundle(const fs::path& bundle, const std::string& infoPlist) {
    fs::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents" / "Info.plist") << infoPlist;
    return bundle;
  }
  fs::path makeBundle(const fs::path& bundle) {
    return makeBundle(bundle,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
                      "<dict>\n<key>CFBundleIdentifier</key>\n<string>app.mirelt.e2e</string>\n"
                      "</dict>\n</plist>\n");
  }

  HelperRun run(const std::string& mode, const fs::path& appPath) {
    return runOnServer({mode, "--app-path", appPath.string()},
                       {{"XDG_DATA_HOME", dataHome.string()}});
  }

  // The name ends in the bundle identifier that makeBundle writes by default, not in the bundle's
  // location, so two copies of the app share one entry.
  fs::path entry() const {
    return dataHome / "applications" / "mirelt-glimpse-app-app.mirelt.e2e.desktop";
  }
  // Gives an empty string when the entry does not exist.
  std::string entryText() const {
    std::ifstream stream(entry());
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
  }

  // Members are initialised in this order, and root and dataHome are each built from the one
  // before, so the order must stay.
  TemporaryDirectory directory;
  fs::path root;
  fs::path dataHome;
};

TEST_F(PermissionSetupE2E, RequestWithAnAppThatFailsTheCheckWritesOnlyTheError) {
  fs::create_directories(root / "NoPlist.app" / "Contents");
  // In turn: no Info.plist, XML that breaks off, an empty identifier, and no bundle at all.
  const fs::path cases[] = {
      root / "NoPlist.app",
      makeBundle(root / "Malformed.app", "<plist><dict><key>CFBundleIdentifier</key>"),
      makeBundle(root / "Empty.app",
                 "<plist><dict><key>CFBundleIdentifier</key><string/></dict></plist>"),
      root / "Missing.app",
  };
  for (const fs::path& app : cases) {
    const HelperRun result = run("--request-permissions", app);
    expectExit(result, 64);
    ASSERT_EQ(result.events.size(), 1u) << app;
    EXPECT_EQ(result.events[0]["type"], "error");
    EXPECT_EQ(result.events[0]["code"], "permission_setup_bundle_unavailable");
    EXPECT_EQ(result.events[0]["message"], cannotLocateMessage);
  }
  EXPECT_FALSE(fs::exists(dataHome)) << "nothing is registered";
}

TEST_F(PermissionSetupE2E, RequestRegistersTheRunningCopyThenReportsTheState) {
  const fs::path bundle = makeBundle(root / "Apps" / "Mirelt.app");
  const HelperRun first = run("--request-permissions", bundle);
  expectExit(first, 0);
  ASSERT_EQ(first.events.size(), 1u);
  EXPECT_EQ(first.events[0],
            permissionsEvent({{"inputMonitoring", "granted"}, {"screenRecording", "granted"}}));
  const std::string text = entryText();
  // The newlines on both sides make the search match a whole line, not part of a longer key or
  // value.
  EXPECT_NE(text.find("\nNoDisplay=true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nX-Mirelt-Glimpse-Application-Path=" + bundle.string() + "\n"),
            std::string::npos)
      << text;

  // Through a linked folder the same copy is found, and the entry keeps the real location.
  fs::create_directory_symlink(root / "Apps", root / "Linked");
  const HelperRun linked = run("--prepare-permission-setup", root / "Linked" / "Mirelt.app");
  expectExit(linked, 0);
  ASSERT_EQ(linked.events.size(), 1u);
  EXPECT_EQ(linked.events[0]["type"], "permissions");
  // Equal to the text saved before the second run, so the path through the link has not replaced
  // the real one.
  EXPECT_EQ(entryText(), text);
}

TEST_F(PermissionSetupE2E, PrepareReplacesTheRegistrationOfAnotherCopy) {
  const fs::path old = makeBundle(root / "Old" / "Mirelt.app");
  const fs::path bundle = makeBundle(root / "Apps" / "Mirelt.app");
  expectExit(run("--prepare-permission-setup", old), 0);
  // Proves that the old copy was registered; without this its absence later would show nothing.
  ASSERT_NE(entryText().find(old.string()), std::string::npos);

  const HelperRun result = run("--prepare-permission-setup", bundle);
  expectExit(result, 0);
  ASSERT_EQ(result.events.size(), 1u);
  EXPECT_EQ(result.events[0]["type"], "permissions");
  EXPECT_EQ(entryText().find(old.string()), std::string::npos);
  // Needed beside the check above, which a missing entry would pass too.
  EXPECT_NE(entryText().find(bundle.string()), std::string::npos);
}

TEST_F(PermissionSetupE2E, RegistryThatCannotBeWrittenLeavesTheAppUnresolved) {
  const fs::path bundle = makeBundle(root / "Apps" / "Mirelt.app");
  // A file at this path keeps the folders below it from being created even for root, whom
  // permission bits would not stop.
  std::ofstream(dataHome) << "a file where the data folder should be";
  const HelperRun result = run("--prepare-permission-setup", bundle);
  expectExit(result, 64);
  ASSERT_EQ(result.events.size(), 1u);
  // The message is the same as for an unusable bundle, so the code alone tells the two failures
  // apart.
  EXPECT_EQ(result.events[0]["code"], "permission_setup_registration_unresolved");
  EXPECT_EQ(result.events[0]["message"], cannotLocateMessage);
}

}  // namespace
}  // namespace e2e
