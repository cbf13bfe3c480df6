// The audio modes of the helper against a private PulseAudio server: levels of what is really
// played and recorded, and the list of input sources.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "audio/audio_input_devices.h"
#include "harness.h"
#include "harness_pulse.h"
#include "platform/pulse/pulse_audio_platform.h"

namespace e2e {
namespace {

PulseServer* server = nullptr;
// A 440 Hz sine of amplitude 0.25 for 2 seconds, as 32-bit floats.
std::string toneFile;
const double toneRMS = 0.25 / std::sqrt(2.0);

class PulseEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    server = new PulseServer();
    toneFile = server->directory() + "/tone.wav";
    runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", toneFile,
                "synth", "2", "sine", "440", "vol", "0.25"});
  }
  void TearDown() override {
    delete server;
    server = nullptr;
  }
};

const testing::Environment* const pulseEnvironment =
    testing::AddGlobalTestEnvironment(new PulseEnvironment);

// The meter's level for a steady signal of `rms` with the silence floor `floor` (in dB).
double expectedLevel(double rms, double floor) {
  return std::clamp((20 * std::log10(rms) - floor) / -floor, 0.0, 1.0);
}

std::unique_ptr<ChildProcess> startHelper(const std::vector<std::string>& arguments,
                                          std::map<std::string, std::string> environment) {
  std::vector<std::string> argv = {helperPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return std::make_unique<ChildProcess>(argv, ChildProcess::Options{.environment = environment});
}

std::unique_ptr<ChildProcess> startHelper(const std::vector<std::string>& arguments) {
  return startHelper(arguments, server->environment());
}

// Plays the tone into `sink` with an independent client.
std::unique_ptr<ChildProcess> playTone(const std::string& sink) {
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{"paplay", "--device=" + sink, toneFile},
      ChildProcess::Options{.environment = server->environment(), .pipeStdin = false});
}

// Reads the next `count` levels (failing the test if they do not come in time).
std::vector<double> readLevels(ChildProcess& helper, int count) {
  std::vector<double> levels;
  while (static_cast<int>(levels.size()) < count) {
    const auto event = helper.readEventOfType("audio-level", 2s);
    if (!event) {
      ADD_FAILURE() << "no audio-level event after " << levels.size();
      break;
    }
    levels.push_back((*event)["level"].get<double>());
  }
  return levels;
}

// The meter writes silence once until sound returns: never two zero levels in a row.
void expectNoRepeatedSilence(const std::vector<double>& levels) {
  for (std::size_t i = 1; i < levels.size(); ++i)
    EXPECT_FALSE(levels[i - 1] == 0 && levels[i] == 0) << "silence written twice at " << i;
}

// While a steady tone plays, each level is the tone's, or 0 for a tick that found no new samples:
// fragments come every 20 ms and ticks every 33 ms, so a server or helper held up for more than
// the 13 ms between them (as on a loaded machine) leaves one tick without samples, which reads
// as silence. Most ticks hear the tone.
void expectSteadyLevel(ChildProcess& helper, double expected) {
  // A player starting on a loaded machine may take seconds before its first samples arrive, so
  // the first sound gets a generous deadline; after it each level must come on time.
  std::optional<Json> heardFirst;
  while ((heardFirst = helper.readEventOfType("audio-level", 15s)) &&
         (*heardFirst)["level"].get<double>() == 0) {
  }
  ASSERT_TRUE(heardFirst) << "the tone was never heard";
  // The first few levels may cover the stream's start; later ones describe the steady signal.
  readLevels(helper, 5);
  const std::vector<double> levels = readLevels(helper, 20);
  expectNoRepeatedSilence(levels);
  int heard = 0;
  for (const double level : levels) {
    if (level == 0)
      continue;
    ++heard;
    EXPECT_NEAR(level, expected, 0.02);
  }
  EXPECT_GE(heard, 15);
}

TEST(AudioInputs, ListsTheServersInputSourcesWithTheDefaultMarked) {
  const auto helper = startHelper({"--list-audio-inputs"});
  const auto event = helper->readEvent();
  ASSERT_TRUE(event);
  EXPECT_EQ(helper->waitForExit()->code, 0);
  EXPECT_EQ((*event)["type"], "audio-inputs");
  const Json expected = Json::parse(R"([
    {"id":"Silence","name":"Silence","bluetooth":false,"default":false},
    {"id":"Microphone","name":"Studio Microphone","bluetooth":false,"default":true},
    {"id":"Headset","name":"Headset","bluetooth":true,"default":false}])");
  EXPECT_EQ((*event)["devices"], expected);
}

// The adapter keeps what it read of the server's devices until the server announces a change:
// in one process, a source added, made the default or removed since the last listing shows in
// the next one (once the announcement has arrived, which a listing waits for here).
TEST(AudioInputs, AListingInTheSameProcessFollowsTheServersChanges) {
  for (const auto& [name, value] : server->environment())
    ::setenv(name.c_str(), value.c_str(), 1);
  const std::shared_ptr<glimpse::AudioPlatform> audio = glimpse::makePulseAudioPlatform();
  // The ids of the listing, with the default one marked "*", once it differs from `previous`.
  const auto listingOnceChanged = [&audio](const std::vector<std::string>& previous) {
    std::vector<std::string> ids;
    for (int attempt = 0; attempt < 250 && (ids.empty() || ids == previous); ++attempt) {
      if (attempt > 0)
        std::this_thread::sleep_for(20ms);
      ids.clear();
      for (const glimpse::AudioInputDevice& device : glimpse::listAudioInputDevices(*audio))
        ids.push_back(device.id + (device.isDefault ? "*" : ""));
    }
    return ids;
  };
  const std::vector<std::string> initial = listingOnceChanged({});
  EXPECT_EQ(initial, (std::vector<std::string>{"Silence", "Microphone*", "Headset"}));

  const std::string module =
      server->pactl({"load-module", "module-null-source", "source_name=Added"});
  const std::vector<std::string> added = listingOnceChanged(initial);
  server->pactl({"set-default-source", "Added"});
  const std::vector<std::string> madeDefault = listingOnceChanged(added);
  server->pactl({"set-default-source", "Microphone"});
  server->pactl({"unload-module", module.substr(0, module.find('\n'))});
  const std::vector<std::string> removed = listingOnceChanged(madeDefault);

  EXPECT_EQ(added, (std::vector<std::string>{"Silence", "Microphone*", "Headset", "Added"}));
  EXPECT_EQ(madeDefault, (std::vector<std::string>{"Silence", "Microphone", "Headset", "Added*"}));
  EXPECT_EQ(removed, initial);
}

TEST(SystemAudioLevel, FollowsAPlayedToneThenWritesSilenceOnce) {
  const auto helper = startHelper({"--audio-level", "--source", "system"});
  ASSERT_TRUE(helper->readEventOfType("ready"));
  // Nothing plays yet: one silent level, then nothing more.
  EXPECT_EQ(readLevels(*helper, 1), std::vector<double>{0});
  EXPECT_FALSE(helper->readEvent(300ms));

  const auto player = playTone("Speakers");
  expectSteadyLevel(*helper, expectedLevel(toneRMS, -60));
  ASSERT_TRUE(player->waitForExit(10s));

  std::vector<double> tail;
  while (auto event = helper->readEvent(500ms))
    tail.push_back((*event)["level"].get<double>());
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(tail.back(), 0);
  expectNoRepeatedSilence(tail);

  helper->signal(SIGTERM);
  const auto status = helper->waitForExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  EXPECT_FALSE(helper->readLine(100ms)) << "no event after SIGTERM";
}

TEST(MicrophoneLevel, ReadsTheChosenSourceOrTheDefaultOne) {
  const double toneLevel = expectedLevel(toneRMS, -50);
  const std::vector<std::vector<std::string>> runs = {
      {"--audio-level", "--source", "microphone", "--input-device", "Microphone"},
      {"--audio-level", "--source", "microphone"},
      {"--audio-level", "--source", "system", "--source", "microphone"},
  };
  for (const auto& arguments : runs) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const auto helper = startHelper(arguments);
    ASSERT_TRUE(helper->readEventOfType("ready"));
    const auto player = playTone("MicrophoneFeed");
    expectSteadyLevel(*helper, toneLevel);
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->waitForExit()->code, 0);
  }
}

TEST(MicrophoneLevel, SilentChosenSourceWritesSilenceOnce) {
  const auto helper =
      startHelper({"--audio-level", "--source", "microphone", "--input-device", "Silence"});
  ASSERT_TRUE(helper->readEventOfType("ready"));
  EXPECT_EQ(readLevels(*helper, 1), std::vector<double>{0});
  EXPECT_FALSE(helper->readEvent(500ms));
}

TEST(MicrophoneLevel, ChosenSourceThatIsNotAnInputIsNotConnected) {
  for (const std::string uid : {"microphone", "Speakers", "Speakers.monitor", "Nothing"}) {
    SCOPED_TRACE(uid);
    const auto helper =
        startHelper({"--audio-level", "--source", "microphone", "--input-device", uid});
    const auto event = helper->readEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["type"], "error");
    EXPECT_EQ((*event)["code"], "microphone_unavailable");
    EXPECT_EQ((*event)["message"], "The chosen microphone is not connected.");
    EXPECT_EQ(helper->waitForExit()->code, 64);
  }
}

TEST(NoSoundServer, ModesFailOrListNothingWithoutHanging) {
  TemporaryDirectory nowhere;
  const std::map<std::string, std::string> environment = {
      {"PULSE_SERVER", "unix:" + nowhere.path() + "/native"},
      {"PULSE_RUNTIME_PATH", nowhere.path()},
      {"XDG_RUNTIME_DIR", nowhere.path()}};
  struct Case {
    std::vector<std::string> arguments;
    Json expected;
    int status;
  };
  const std::vector<Case> cases = {
      {{"--list-audio-inputs"}, Json::parse(R"({"type":"audio-inputs","devices":[]})"), 0},
      {{"--audio-level", "--source", "microphone"},
       Json::parse(R"({"type":"error","code":"microphone_unavailable",
                       "message":"No microphone is available."})"),
       64},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(testing::PrintToString(item.arguments));
    const auto helper = startHelper(item.arguments, environment);
    auto event = helper->readEvent(5s);
    ASSERT_TRUE(event);
    event->erase("capturedAt");
    EXPECT_EQ(*event, item.expected);
    EXPECT_EQ(helper->waitForExit(5s)->code, item.status);
  }
  const auto helper = startHelper({"--audio-level", "--source", "system"}, environment);
  const auto event = helper->readEvent(5s);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["code"], "system_audio_unavailable");
  EXPECT_EQ((*event)["message"].get<std::string>().rfind(
                "Could not create the system audio tap (OSStatus ", 0),
            0u);
  EXPECT_EQ(helper->waitForExit(5s)->code, 64);
}

}  // namespace
}  // namespace e2e
