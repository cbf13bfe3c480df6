#include "modes/audio_level_mode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/testing/case_names.h"
#include "core/testing/emitted_events.h"
#include "dispatch/virtual_scheduler.h"
#include "platform/sim/sim_audio.h"

namespace glimpse {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr AudioObjectID kMicrophone = 7;

// The audio level mode on the simulated sound system: each platform failure of the audio area,
// injected once, gives one `error` with its code and message and ends the helper with status 64;
// SIGTERM ends a running meter with status 0.
class AudioLevelModeTest : public testing::Test {
 protected:
  AudioLevelModeTest() {
    audio->devices = {{.id = kMicrophone, .inputStreams = 1, .uid = "mic", .name = "Mic"}};
    audio->defaultInput = kMicrophone;
  }

  void run(std::set<AudioLevelSource> sources, std::optional<std::string> uid) {
    ASSERT_TRUE(
        runAudioLevelMode({.sources = std::move(sources), .inputDeviceUID = uid}, context).ok());
    scheduler.runUntilIdle();
  }

  VirtualScheduler scheduler;
  EmittedEvents recorder;
  std::shared_ptr<SimAudio> audio = std::make_shared<SimAudio>();
  Platform platform{.backend = "sim", .audio = audio};
  Task terminate;
  ModeContext context{
      .emitter = recorder.emitter(),
      .dispatcher = scheduler,
      .platform = platform,
      .installTerminationSource = [this](Task action) { terminate = std::move(action); },
      .waitInMainLoop = [] {},
      .processProbe = {[] { return pid_t{4242}; }, [](pid_t) { return false; }}};
  std::vector<int> exits;
  ScopedExitInterceptor interceptor{[this](int status) { exits.push_back(status); }};
};

using Sources = std::set<AudioLevelSource>;
const Sources system{AudioLevelSource::system};
const Sources microphone{AudioLevelSource::microphone};

struct AudioFailureCase {
  const char* name;
  std::function<void(SimAudio&)> breakIt;
  Sources sources;
  std::optional<std::string> uid;
  GlimpseFailure failure;
};

const AudioFailureCase kAudioFailures[] = {
    {"no system audio tap",
     [](SimAudio& a) { a.systemAudioTapSupported = false; },
     system,
     std::nullopt,
     {"system_audio_unsupported", "System audio levels need macOS 14.2 or later."}},
    {"tap refused",
     [](SimAudio& a) { a.createProcessTapStatus = -50; },
     system,
     std::nullopt,
     {"system_audio_unavailable", "Could not create the system audio tap (OSStatus -50)."}},
    {"device refused",
     [](SimAudio& a) { a.createAggregateDeviceStatus = -51; },
     system,
     std::nullopt,
     {"system_audio_unavailable", "Could not create the audio level device (OSStatus -51)."}},
    {"reader refused",
     [](SimAudio& a) { a.createIOProcStatus = -52; },
     system,
     std::nullopt,
     {"system_audio_unavailable", "Could not attach the audio level reader (OSStatus -52)."}},
    {"reader will not start",
     [](SimAudio& a) { a.startDeviceStatus = -53; },
     system,
     std::nullopt,
     {"system_audio_unavailable", "Could not start the audio level reader (OSStatus -53)."}},
    {"access denied",
     [](SimAudio& a) { a.authorization = MicrophoneAuthorization::denied; },
     microphone,
     "mic",
     {"microphone_denied", "Microphone access is off for Mirelt."}},
    {"chosen microphone gone",
     [](SimAudio& a) { a.devices.clear(); },
     microphone,
     "mic",
     {"microphone_unavailable", "The chosen microphone is not connected."}},
    {"chosen microphone refuses a reader",
     [](SimAudio& a) { a.createIOProcStatus = -54; },
     microphone,
     "mic",
     {"microphone_unavailable", "Could not attach to the chosen microphone (OSStatus -54)."}},
    {"chosen microphone will not start",
     [](SimAudio& a) { a.startDeviceStatus = -55; },
     microphone,
     "mic",
     {"microphone_unavailable", "Could not start the chosen microphone (OSStatus -55)."}},
    {"no default microphone",
     [](SimAudio& a) { a.defaultFormat = {}; },
     microphone,
     std::nullopt,
     {"microphone_unavailable", "No microphone is available."}},
    {"default microphone will not start",
     [](SimAudio& a) { a.engineStartError = "The device is busy."; },
     microphone,
     std::nullopt,
     {"microphone_unavailable", "The device is busy."}},
};

class AudioLevelModeFailureTest : public AudioLevelModeTest,
                                  public testing::WithParamInterface<AudioFailureCase> {};

TEST_P(AudioLevelModeFailureTest, IsOneErrorAndStatus64) {
  const AudioFailureCase& c = GetParam();
  c.breakIt(*audio);
  run(c.sources, c.uid);
  const auto events = recorder.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "error");
  EXPECT_EQ(events[0]["code"], c.failure.code);
  EXPECT_EQ(events[0]["message"], c.failure.message);
  EXPECT_THAT(exits, ElementsAre(64));
}

INSTANTIATE_TEST_SUITE_P(EachAudioFailure, AudioLevelModeFailureTest,
                         testing::ValuesIn(kAudioFailures), CaseNameOfRow{});

TEST_F(AudioLevelModeTest, SIGTERMStopsTheMeterWithStatus0) {
  run({AudioLevelSource::system, AudioLevelSource::microphone}, "mic");
  EXPECT_THAT(recorder.take(), ElementsAre(nlohmann::json{{"type", "ready"}}));
  ASSERT_TRUE(terminate);
  terminate();
  EXPECT_THAT(exits, ElementsAre(0));
  EXPECT_EQ(audio->liveObjectCount(), 0u);
}

}  // namespace
}  // namespace glimpse
