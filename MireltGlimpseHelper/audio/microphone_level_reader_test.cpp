/*
 * Checks how a microphone level reader picks its source, reports its start and gives back what it
 * took, using simulated audio and a scheduler that the tests step themselves. A device UID leads
 * to a callback on that device; no UID leads to a tap on the audio engine's default input. The
 * start result comes through a completion, so the scheduler has to run before it can be examined.
 * The simulator logs its calls as text, and comparing that log is how the tests prove order and
 * cleanup.
 */
#include "audio/microphone_level_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dispatch/virtual_scheduler.h"
#include "platform/sim/sim_audio.h"

namespace glimpse {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class MicrophoneLevelReaderTest : public testing::Test {
 protected:
  MicrophoneLevelReaderTest() {
    // Device 1 has no input streams, so its UID exists but cannot serve as a microphone. Device 2
    // has a UID that differs from its name, so a reader that matched by name would not find
    // "USB-Mic".
    audio->devices = {
        {.id = 1, .inputStreams = 0, .uid = "Speakers", .name = "Speakers"},
        {.id = 2, .inputStreams = 1, .uid = "USB-Mic", .name = "USB"},
    };
  }

  std::shared_ptr<MicrophoneLevelReader> makeReader(std::optional<std::string> uid) {
    return std::make_shared<MicrophoneLevelReader>(*audio, scheduler, std::move(uid));
  }

  // Starts `reader` and returns the result once it is known.
  std::optional<Result<void>> start(MicrophoneLevelReader& reader) {
    // The completion writes to this local by reference, so it has to run before the return. A
    // start that must first wait for the user's answer therefore keeps its own result variable
    // instead of using this helper.
    std::optional<Result<void>> result;
    reader.start([&](Result<void> outcome) { result = std::move(outcome); });
    scheduler.runUntilIdle();
    return result;
  }

  VirtualScheduler scheduler;
  std::shared_ptr<SimAudio> audio = std::make_shared<SimAudio>();
};

TEST_F(MicrophoneLevelReaderTest, ReadsTheChosenDeviceOnItsOwnQueue) {
  const auto reader = makeReader("USB-Mic");
  ASSERT_TRUE(start(*reader)->ok());
  EXPECT_THAT(audio->calls, ElementsAre("createIOProc 2", "startDevice 2 1"));
  audio->deliver(2, {std::vector<float>(32, 0.1f)});
  // Delivered samples reach the accumulator through the reader's queue, so the level can be read
  // only after the scheduler has run.
  scheduler.runUntilIdle();
  // An amplitude of 0.1 is -20 dB; on a linear scale from -50 dB to 0 dB that is 30 / 50 = 0.6.
  EXPECT_NEAR(reader->accumulator().drainLevel(), 0.6f, 1e-5);
  EXPECT_THAT(scheduler.queueLabels(), testing::Contains("mirelt.audio-level.microphone"));
}

// The reader is asked for `uid`; `name` just labels the generated test.
struct MissingDevice {
  const char* name;
  const char* uid;
};

class MicrophoneNotConnected : public MicrophoneLevelReaderTest,
                               public testing::WithParamInterface<MissingDevice> {};

TEST_P(MicrophoneNotConnected, FailsWithoutAttachingAnything) {
  const auto reader = makeReader(GetParam().uid);
  const auto result = start(*reader);
  EXPECT_EQ(result->failure(),
            (GlimpseFailure{"microphone_unavailable", "The chosen microphone is not connected."}));
  // The device lookup fails before any callback is created, so there is nothing to release.
  EXPECT_THAT(audio->calls, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Uids, MicrophoneNotConnected,
                         testing::Values(MissingDevice{"outputOnly", "Speakers"},
                                         MissingDevice{"otherCase", "usb-mic"},
                                         MissingDevice{"unknown", "nothing"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MicrophoneLevelReaderTest, FailedAttachOrMissingIdentifierReportsTheStatus) {
  audio->createIOProcStatus = -10;
  EXPECT_EQ(start(*makeReader("USB-Mic"))->failure().message,
            "Could not attach to the chosen microphone (OSStatus -10).");
  // The status goes back to success so that the second half fails for the missing identifier
  // alone.
  audio->createIOProcStatus = audioNoError;
  // A successful status without an identifier still counts as a failed attach, because nothing
  // could later be started or destroyed. The message then carries the success status, 0.
  audio->ioProcYieldsNoIdentifier = true;
  EXPECT_EQ(start(*makeReader("USB-Mic"))->failure().message,
            "Could not attach to the chosen microphone (OSStatus 0).");
}

TEST_F(MicrophoneLevelReaderTest, FailedDeviceStartDestroysTheCallback) {
  audio->startDeviceStatus = 560227702;
  const auto result = start(*makeReader("USB-Mic"));
  EXPECT_EQ(result->failure(),
            (GlimpseFailure{"microphone_unavailable",
                            "Could not start the chosen microphone (OSStatus 560227702)."}));
  // The callback was already created when the start failed, so it is destroyed, but a device that
  // never started gets no stopDevice call.
  EXPECT_THAT(audio->calls, ElementsAre("createIOProc 2", "startDevice 2 1", "destroyIOProc 2 1"));
  EXPECT_EQ(audio->liveObjectCount(), 0u);
}

TEST_F(MicrophoneLevelReaderTest, StoppingTheChosenDeviceLeavesTheEngineAlone) {
  const auto reader = makeReader("USB-Mic");
  ASSERT_TRUE(start(*reader)->ok());
  audio->calls.clear();
  reader->stop();
  // The exact list also rules out removeInputTap and stopEngine, which belong to the default input
  // path.
  EXPECT_THAT(audio->calls, ElementsAre("stopDevice 2 1", "destroyIOProc 2 1"));
}

TEST_F(MicrophoneLevelReaderTest, DefaultInputTapsTheEngineAndStopsIt) {
  audio->defaultFormat = {.channelCount = 2, .sampleRate = 44100};
  const auto reader = makeReader(std::nullopt);
  ASSERT_TRUE(start(*reader)->ok());
  EXPECT_EQ(audio->installedTapBufferSize, 1024u);
  EXPECT_EQ(audio->installedTapFormat->channelCount, 2u);
  EXPECT_TRUE(audio->engineRunning());
  // The two channels are exact opposites, so adding them sample by sample would give silence. A
  // level of 0.6 shows that they do not cancel out. No scheduler run is needed here, unlike on the
  // chosen-device path.
  audio->deliverToInputTap({std::vector<float>(1024, 0.1f), std::vector<float>(1024, -0.1f)});
  EXPECT_NEAR(reader->accumulator().drainLevel(), 0.6f, 1e-5);
  audio->calls.clear();
  reader->stop();
  EXPECT_THAT(audio->calls, ElementsAre("removeInputTap", "stopEngine"));
  EXPECT_FALSE(audio->inputTapInstalled());
  EXPECT_FALSE(audio->engineRunning());
}

// Zero channels or a zero sample rate each make the format unusable on its own, and the check
// comes before any tap is installed.
TEST_F(MicrophoneLevelReaderTest, DefaultInputWithoutUsableFormatInstallsNoTap) {
  for (const AudioStreamFormat format : {AudioStreamFormat{.channelCount = 0, .sampleRate = 48000},
                                         AudioStreamFormat{.channelCount = 1, .sampleRate = 0}}) {
    audio->defaultFormat = format;
    audio->calls.clear();
    EXPECT_EQ(start(*makeReader(std::nullopt))->failure(),
              (GlimpseFailure{"microphone_unavailable", "No microphone is available."}));
    EXPECT_THAT(audio->calls, IsEmpty());
  }
}

TEST_F(MicrophoneLevelReaderTest, EngineThatDoesNotStartRemovesItsTap) {
  audio->engineStartError = "Connection refused";
  const auto result = start(*makeReader(std::nullopt));
  EXPECT_EQ(result->failure(), (GlimpseFailure{"microphone_unavailable", "Connection refused"}));
  // The tap goes in before the engine starts, so a failed start has to take it out again. The
  // engine never ran, hence no stopEngine. The engine's own error text becomes the failure message
  // unchanged.
  EXPECT_THAT(audio->calls, ElementsAre("installInputTap", "startEngine", "removeInputTap"));
  EXPECT_FALSE(audio->inputTapInstalled());
}

TEST_F(MicrophoneLevelReaderTest, DeniedOrRestrictedAccessFailsBeforeTouchingDevices) {
  for (const auto authorization :
       {MicrophoneAuthorization::denied, MicrophoneAuthorization::restricted}) {
    audio->authorization = authorization;
    EXPECT_EQ(start(*makeReader("USB-Mic"))->failure(),
              (GlimpseFailure{"microphone_denied", "Microphone access is off for Mirelt."}));
  }
  // The log is not cleared between the two rounds, so this one check covers both refusals.
  EXPECT_THAT(audio->calls, IsEmpty());
}

TEST_F(MicrophoneLevelReaderTest, UndecidedAccessWaitsForTheUsersAnswer) {
  for (const bool granted : {false, true}) {
    audio->authorization = MicrophoneAuthorization::notDetermined;
    audio->calls.clear();
    // The reader is held in a local because the answer comes after start() has returned; an answer
    // for a destroyed reader is dropped.
    const auto reader = makeReader("USB-Mic");
    std::optional<Result<void>> result;
    reader->start([&](Result<void> outcome) { result = std::move(outcome); });
    scheduler.runUntilIdle();
    // Draining the scheduler does not complete the start: it stays pending until the user answers.
    EXPECT_FALSE(result.has_value());
    EXPECT_THAT(audio->calls, ElementsAre("requestMicrophoneAccess"));

    audio->answerMicrophoneRequest(granted);
    scheduler.runUntilIdle();
    ASSERT_TRUE(result.has_value());
    if (granted) {
      EXPECT_TRUE(result->ok());
      EXPECT_THAT(audio->calls, testing::Contains("startDevice 2 1"));
    } else {
      EXPECT_EQ(result->failure(),
                (GlimpseFailure{"microphone_denied", "Microphone access is off for Mirelt."}));
      // After a refusal the request is still the only call, so no device was touched.
      EXPECT_THAT(audio->calls, ElementsAre("requestMicrophoneAccess"));
    }
  }
}

TEST_F(MicrophoneLevelReaderTest, AnswerAfterTheReaderIsGoneIsIgnored) {
  audio->authorization = MicrophoneAuthorization::notDetermined;
  bool completed = false;
  // The temporary reader is destroyed at the end of this statement, before the answer arrives.
  makeReader("USB-Mic")->start([&](Result<void>) { completed = true; });
  audio->answerMicrophoneRequest(true);
  scheduler.runUntilIdle();
  EXPECT_FALSE(completed);
  EXPECT_EQ(audio->liveObjectCount(), 0u);
}

}  // namespace
}  // namespace glimpse
