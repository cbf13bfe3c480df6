/*
 * Drives the meter on virtual time: a simulated audio platform supplies samples, the scheduler is
 * advanced by hand, and the JSON lines written are compared as text. The usual order is to make a
 * meter, start it, take the "ready" line, deliver samples and then tick. Platform calls are
 * compared as an ordered log, in which 100 is the process tap, 200 the aggregate device and 7 the
 * microphone.
 */
#include "audio/audio_level_meter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/testing/emitted_events.h"
#include "dispatch/virtual_scheduler.h"
#include "platform/sim/sim_audio.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr AudioObjectID microphoneDevice = 7;

class AudioLevelMeterTest : public testing::Test {
 protected:
  AudioLevelMeterTest() {
    audio->devices = {{.id = microphoneDevice, .inputStreams = 1, .uid = "mic", .name = "Mic"}};
  }

  // The default UID names the fixture's one device, so the microphone is read by the chosen-device
  // path and not as the default input.
  std::shared_ptr<AudioLevelMeter> makeMeter(std::set<AudioLevelSource> sources,
                                             std::optional<std::string> uid = "mic") {
    return std::make_shared<AudioLevelMeter>(
        capture.emitter(), scheduler,
        AudioLevelMeter::Options{
            .audio = *audio, .sources = std::move(sources), .inputDeviceUID = std::move(uid)});
  }

  // Gives the start's outcome, or nothing if the completion has not run once the scheduler is
  // idle. The callback captures a local by reference, so use this only where the start settles
  // without further input.
  std::optional<Result<void>> start(AudioLevelMeter& meter) {
    std::optional<Result<void>> result;
    meter.start([&](Result<void> outcome) { result = std::move(outcome); });
    scheduler.runUntilIdle();
    return result;
  }

  // Delivers samples of constant magnitude to the running system tap and/or microphone.
  void deliverSystem(float magnitude) {
    // System audio is read through the aggregate device, so its samples are delivered under that
    // ID.
    audio->deliver(SimAudio::firstAggregateDeviceID, {std::vector<float>(480, magnitude)});
  }
  void deliverMicrophone(float magnitude) {
    audio->deliver(microphoneDevice, {std::vector<float>(480, magnitude)});
  }
  // Lets one emit interval pass.
  std::vector<std::string> tick() {
    // Runs queued work first, so that samples just delivered are summed before the timer fires.
    scheduler.runUntilIdle();
    scheduler.advanceBy(levelEmitInterval);
    return capture.takeLines();
  }

  VirtualScheduler scheduler;
  std::shared_ptr<SimAudio> audio = std::make_shared<SimAudio>();
  EmittedEvents capture;
};

TEST_F(AudioLevelMeterTest, StartsSystemThenMicrophoneThenWritesReady) {
  const auto meter = makeMeter({AudioLevelSource::system, AudioLevelSource::microphone});
  ASSERT_TRUE(start(*meter)->ok());
  // The last number of each startDevice call is the callback's ID: 1 for the system tap, 2 for the
  // microphone, in order of creation.
  EXPECT_THAT(audio->calls,
              ElementsAre("createProcessTap", "createAggregateDevice", "createIOProc 200",
                          "startDevice 200 1", "createIOProc 7", "startDevice 7 2"));
  EXPECT_THAT(capture.takeLines(), ElementsAre(R"({"type":"ready"})"));
  EXPECT_THAT(scheduler.queueLabels(),
              testing::IsSupersetOf({"mirelt.audio-level", "mirelt.audio-level.microphone"}));
}

TEST_F(AudioLevelMeterTest, TicksEvery33MillisecondsFromTheStart) {
  const auto meter = makeMeter({AudioLevelSource::system});
  ASSERT_TRUE(start(*meter)->ok());
  capture.takeLines();
  for (int i = 0; i < 5; ++i) {
    // Fresh sound is needed in each round, since repeated silence would write nothing. Rms 0.1 is
    // 40 / 60 = 0.6667, written as 0.667.
    deliverSystem(0.1f);
    scheduler.runUntilIdle();
    // Splitting the interval into 32 ms and 1 ms catches a tick that comes early as well as one
    // that comes late, and five rounds would show a drift.
    scheduler.advanceBy(32ms);
    EXPECT_THAT(capture.takeLines(), IsEmpty()) << i;
    scheduler.advanceBy(1ms);
    EXPECT_THAT(capture.takeLines(), ElementsAre(R"({"level":0.667,"type":"audio-level"})")) << i;
  }
}

TEST_F(AudioLevelMeterTest, LouderSourceWins) {
  const auto meter = makeMeter({AudioLevelSource::system, AudioLevelSource::microphone});
  ASSERT_TRUE(start(*meter)->ok());
  capture.takeLines();
  // A silent system and a microphone at rms 0.1 (floor -50 dB).
  deliverMicrophone(0.1f);
  EXPECT_THAT(tick(), ElementsAre(R"({"level":0.6,"type":"audio-level"})"));
  // Full scale gives 1 against the microphone's 0.6, so the result is the maximum and not a sum or
  // a mean.
  deliverSystem(1.0f);
  deliverMicrophone(0.1f);
  EXPECT_THAT(tick(), ElementsAre(R"({"level":1,"type":"audio-level"})"));
}

TEST_F(AudioLevelMeterTest, WritesSilenceOnceAndTheNextSoundAtOnce) {
  const auto meter = makeMeter({AudioLevelSource::system});
  ASSERT_TRUE(start(*meter)->ok());
  capture.takeLines();
  // The very first tick with silence writes 0, then nine more silent ticks write nothing.
  EXPECT_THAT(tick(), ElementsAre(R"({"level":0,"type":"audio-level"})"));
  for (int i = 0; i < 9; ++i)
    EXPECT_THAT(tick(), IsEmpty()) << i;
  // This tick drains the sound and clears the flag, so the silent tick after it writes 0 once
  // more.
  deliverSystem(0.1f);
  EXPECT_THAT(tick(), ElementsAre(R"({"level":0.667,"type":"audio-level"})"));
  EXPECT_THAT(tick(), ElementsAre(R"({"level":0,"type":"audio-level"})"));
}

TEST_F(AudioLevelMeterTest, LevelThatRoundsToZeroStillCountsAsSound) {
  const auto meter = makeMeter({AudioLevelSource::system});
  ASSERT_TRUE(start(*meter)->ok());
  capture.takeLines();
  EXPECT_THAT(tick(), ElementsAre(R"({"level":0,"type":"audio-level"})"));
  // Level 0.0004 (dB = -59.976): written as 0, yet it clears the silence flag...
  const float quiet = std::pow(10.0f, (-60.0f + 0.0004f * 60.0f) / 20.0f);
  // The magnitude inverts the level formula: 0.0004 of 60 dB is 0.024 dB above the floor, so the
  // level is above zero before rounding.
  deliverSystem(quiet);
  EXPECT_THAT(tick(), ElementsAre(R"({"level":0,"type":"audio-level"})"));
  // ... so the silence after it is written again.
  EXPECT_THAT(tick(), ElementsAre(R"({"level":0,"type":"audio-level"})"));
  EXPECT_THAT(tick(), IsEmpty());
}

TEST(RoundedLevel, RoundsHalfAwayFromZeroToThreeExactDecimals) {
  // 0.0015 is the halfway case and goes up to 0.002, while 0.9996 becomes a plain 1. Comparing the
  // dumped text would show stray digits, such as those of 0.6 widened from float to double.
  const std::vector<std::pair<float, const char*>> cases = {
      {0.0f, "0"},   {1.0f, "1"},    {0.5f, "0.5"},      {0.66666f, "0.667"}, {0.0004f, "0"},
      {0.6f, "0.6"}, {0.9996f, "1"}, {0.0015f, "0.002"}, {0.123f, "0.123"}};
  for (const auto& [level, text] : cases)
    EXPECT_EQ(roundedLevel(level).dump(), text) << level;
}

TEST_F(AudioLevelMeterTest, UnsupportedSystemAudioFailsWithoutReady) {
  audio->systemAudioTapSupported = false;
  const auto meter = makeMeter({AudioLevelSource::system, AudioLevelSource::microphone});
  EXPECT_EQ(start(*meter)->failure(),
            (GlimpseFailure{"system_audio_unsupported",
                            "System audio levels need macOS 14.2 or later."}));
  // The support check comes before any device is touched, and the microphone is not tried although
  // it was requested.
  EXPECT_THAT(audio->calls, IsEmpty());
  EXPECT_THAT(tick(), IsEmpty());
}

TEST_F(AudioLevelMeterTest, SourceFailureEndsStartWithoutEmitting) {
  struct Case {
    std::function<void(SimAudio&)> breakIt;
    std::string code;
  };
  // The first case fails inside the system tap. The other two fail with the tap already running,
  // in the microphone's permission check and in its device lookup.
  const std::vector<Case> cases = {
      {[](SimAudio& a) { a.createAggregateDeviceStatus = -1; }, "system_audio_unavailable"},
      {[](SimAudio& a) { a.authorization = MicrophoneAuthorization::denied; }, "microphone_denied"},
      {[](SimAudio& a) { a.devices.clear(); }, "microphone_unavailable"},
  };
  for (const Case& failure : cases) {
    // A fresh platform for each case keeps one fault from reaching the next. The meter refers to
    // the platform without owning it, and it is destroyed at the end of each round, before this
    // line replaces the platform.
    audio = std::make_shared<SimAudio>();
    audio->devices = {{.id = microphoneDevice, .inputStreams = 1, .uid = "mic", .name = "Mic"}};
    failure.breakIt(*audio);
    const auto meter = makeMeter({AudioLevelSource::system, AudioLevelSource::microphone});
    EXPECT_EQ(start(*meter)->failure().code, failure.code);
    EXPECT_THAT(tick(), IsEmpty()) << failure.code;
    // A failed start must not leave an emit timer scheduled.
    EXPECT_EQ(scheduler.pendingTaskCount(), 0u) << failure.code;
  }
}

TEST_F(AudioLevelMeterTest, ReadyWaitsForTheUsersMicrophoneAnswer) {
  audio->authorization = MicrophoneAuthorization::notDetermined;
  const auto meter = makeMeter({AudioLevelSource::microphone});
  std::optional<Result<void>> result;
  // Called directly and not through the helper, because the outcome is checked both before and
  // after the user's answer and so must outlive the first wait.
  meter->start([&](Result<void> outcome) { result = std::move(outcome); });
  scheduler.runUntilIdle();
  EXPECT_FALSE(result.has_value());
  EXPECT_THAT(capture.takeLines(), IsEmpty());
  audio->answerMicrophoneRequest(true);
  scheduler.runUntilIdle();
  ASSERT_TRUE(result.has_value() && result->ok());
  EXPECT_THAT(capture.takeLines(), ElementsAre(R"({"type":"ready"})"));
}

TEST_F(AudioLevelMeterTest, StopCancelsTheTimerThenStopsSystemThenMicrophone) {
  const auto meter = makeMeter({AudioLevelSource::system, AudioLevelSource::microphone});
  ASSERT_TRUE(start(*meter)->ok());
  capture.takeLines();
  // Drops the calls made by start, so that only the teardown is compared.
  audio->calls.clear();
  meter->stop();
  // Each source stops its device before destroying the callback. The aggregate device then goes
  // before the process tap, the reverse of their creation.
  EXPECT_THAT(audio->calls,
              ElementsAre("stopDevice 200 1", "destroyIOProc 200 1", "destroyAggregateDevice 200",
                          "destroyProcessTap 100", "stopDevice 7 2", "destroyIOProc 7 2"));
  // Sound after the stop and a second of virtual time, about thirty intervals, must produce no
  // line.
  deliverSystem(1.0f);
  scheduler.advanceBy(1s);
  EXPECT_THAT(capture.takeLines(), IsEmpty());
  EXPECT_EQ(scheduler.pendingTaskCount(), 0u);
}

}  // namespace
}  // namespace glimpse
