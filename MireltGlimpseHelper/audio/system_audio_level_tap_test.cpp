/*
 * Runs the system audio tap against simulated audio and compares the logged platform calls, the
 * descriptions passed in and the level that comes out. In the simulator's log the tap is object
 * 100, the device 200 and the callback 1. The failure tests make one build step fail at a time and
 * check that exactly the earlier steps are undone.
 */
#include "audio/system_audio_level_tap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dispatch/virtual_scheduler.h"
#include "platform/sim/sim_audio.h"

namespace glimpse {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

class SystemAudioLevelTapTest : public testing::Test {
 protected:
  VirtualScheduler scheduler;
  std::shared_ptr<SimAudio> audio = std::make_shared<SimAudio>();
  std::shared_ptr<Queue> queue = scheduler.makeSerialQueueWithLabel("mirelt.audio-level");
  // Declared last and so destroyed first: its destructor calls stop(), which still needs the
  // simulated audio.
  SystemAudioLevelTap tap{*audio, queue};
};

TEST_F(SystemAudioLevelTapTest, BuildsAnUnmutedPrivateTapWrappedInAPrivateDevice) {
  ASSERT_TRUE(tap.startTap().ok());
  EXPECT_THAT(audio->calls, ElementsAre("createProcessTap", "createAggregateDevice",
                                        "createIOProc 200", "startDevice 200 1"));
  const SystemTapDescription& tapDescription = audio->tapDescriptions.at(0);
  EXPECT_EQ(tapDescription.name, "Mirelt audio level");
  EXPECT_TRUE(tapDescription.stereo && tapDescription.isPrivate && !tapDescription.muted);
  const AggregateDeviceDescription& device = audio->aggregateDescriptions.at(0);
  EXPECT_EQ(device.name, "Mirelt audio level");
  EXPECT_TRUE(device.isPrivate && !device.stacked && device.tapAutoStart);
  ASSERT_EQ(device.taps.size(), 1u);
  // This match is what ties the device to the tap; with any other UUID the device would wrap
  // something else.
  EXPECT_EQ(device.taps[0].uid, tapDescription.uuid);
  EXPECT_TRUE(device.taps[0].drift);
}

TEST_F(SystemAudioLevelTapTest, FeedsTheDevicesSamplesIntoItsAccumulatorOnTheQueue) {
  ASSERT_TRUE(tap.startTap().ok());
  audio->deliver(tap.aggregateDeviceID(), {std::vector<float>(64, 0.1f)});
  EXPECT_EQ(tap.accumulator().drainLevel(), 0.0f);  // not yet run on the queue
  scheduler.runUntilIdle();
  // An amplitude of 0.1 is -20 dB; on a linear scale from -60 dB to 0 dB that is 40 / 60 = 0.6667.
  // The microphone tests expect 0.6 for the same amplitude, so the two sources use different
  // silence floors.
  EXPECT_NEAR(tap.accumulator().drainLevel(), 0.6667f, 1e-4);
}

TEST_F(SystemAudioLevelTapTest, TwoStartsUseTwoNewDeviceUIDs) {
  ASSERT_TRUE(tap.startTap().ok());
  tap.stop();
  ASSERT_TRUE(tap.startTap().ok());
  const std::string first = audio->aggregateDescriptions.at(0).uid;
  const std::string second = audio->aggregateDescriptions.at(1).uid;
  EXPECT_THAT(first, StartsWith("mirelt-audio-level-"));
  EXPECT_THAT(second, StartsWith("mirelt-audio-level-"));
  EXPECT_NE(first, second);
  // The canonical upper-case UUID form.
  EXPECT_THAT(first, testing::MatchesRegex(
                         "mirelt-audio-level-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                         "[0-9A-F]{12}"));
}

TEST_F(SystemAudioLevelTapTest, StopReleasesInReverseOrderAndIsIdempotent) {
  ASSERT_TRUE(tap.startTap().ok());
  // Clearing the log after the start leaves just the release calls to compare.
  audio->calls.clear();
  tap.stop();
  // The second stop must add nothing to the log, or a platform object would be released twice.
  tap.stop();
  EXPECT_THAT(audio->calls, ElementsAre("stopDevice 200 1", "destroyIOProc 200 1",
                                        "destroyAggregateDevice 200", "destroyProcessTap 100"));
  EXPECT_EQ(audio->liveObjectCount(), 0u);
  EXPECT_EQ(tap.tapID(), 0u);
  EXPECT_EQ(tap.aggregateDeviceID(), 0u);
}

TEST_F(SystemAudioLevelTapTest, StopOnANeverStartedTapDoesNothing) {
  tap.stop();
  EXPECT_TRUE(audio->calls.empty());
}

// One failing build step: the simulator status to set, the message expected and the release calls
// expected, in order.
struct FailingStep {
  const char* name;
  // A pointer to member lets each case choose which of the simulator's statuses fails, so one test
  // body serves all four steps.
  AudioStatus SimAudio::*status;
  const char* message;
  std::vector<std::string> releases;
};

class SystemAudioLevelTapFailure : public SystemAudioLevelTapTest,
                                   public testing::WithParamInterface<FailingStep> {};

TEST_P(SystemAudioLevelTapFailure, ReleasesWhatWasBuiltBeforeReporting) {
  const FailingStep& step = GetParam();
  (*audio).*(step.status) = -50;
  const Result<void> result = tap.startTap();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure(), (GlimpseFailure{"system_audio_unavailable", step.message}));
  std::vector<std::string> releases;
  // Creation calls differ from case to case, so only the stop and destroy calls are kept, in their
  // original order.
  for (const std::string& call : audio->calls) {
    if (call.starts_with("destroy") || call.starts_with("stop"))
      releases.push_back(call);
  }
  EXPECT_EQ(releases, step.releases);
  EXPECT_EQ(audio->liveObjectCount(), 0u);
  EXPECT_EQ(tap.tapID(), 0u);
}

// Each later step has more to undo. When attaching fails, for example, no callback identifier was
// stored, so stop() skips stopDevice and destroyIOProc and destroys device 200, then tap 100. When
// the start fails the callback is already recorded, so stopDevice is called even though the device
// never ran.
INSTANTIATE_TEST_SUITE_P(
    Steps, SystemAudioLevelTapFailure,
    testing::Values(FailingStep{"tap",
                                &SimAudio::createProcessTapStatus,
                                "Could not create the system audio tap (OSStatus -50).",
                                {}},
                    FailingStep{"device",
                                &SimAudio::createAggregateDeviceStatus,
                                "Could not create the audio level device (OSStatus -50).",
                                {"destroyProcessTap 100"}},
                    FailingStep{"attach",
                                &SimAudio::createIOProcStatus,
                                "Could not attach the audio level reader (OSStatus -50).",
                                {"destroyAggregateDevice 200", "destroyProcessTap 100"}},
                    FailingStep{"start",
                                &SimAudio::startDeviceStatus,
                                "Could not start the audio level reader (OSStatus -50).",
                                {"stopDevice 200 1", "destroyIOProc 200 1",
                                 "destroyAggregateDevice 200", "destroyProcessTap 100"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The other failures use -50; this large positive status shows that the number is printed in
// decimal and not as its four characters.
TEST_F(SystemAudioLevelTapTest, StatusIsWrittenAsASignedDecimal) {
  audio->createProcessTapStatus = 1852797029;  // a four-character code, 'nope'
  EXPECT_EQ(tap.startTap().failure().message,
            "Could not create the system audio tap (OSStatus 1852797029).");
}

}  // namespace
}  // namespace glimpse
