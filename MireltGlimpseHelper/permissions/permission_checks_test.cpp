/*
 * Tests of checking, requesting and emitting permissions against a simulated platform that records
 * every call. The recorded calls matter as much as the returned state: they show that a check
 * never prompts and that requests come in prompt order. The emitter tests parse the written line
 * back and compare it as JSON.
 */
#include "permissions/permission_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/emitted_events.h"
#include "platform/sim/sim_permissions.h"

namespace glimpse {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using P = GlimpsePermission;

const PermissionSet everyPermission{P::accessibility, P::inputMonitoring, P::screenRecording};

TEST(PreflightGlimpsePermissionsTest, ExaminesExactlyTheSelectedPermissionsWithoutPrompting) {
  struct Case {
    PermissionSet selected;
    PermissionSet granted;
    GlimpsePermissionState expected;
  };
  // Designated initializers leave the unnamed members empty, so the comparison tells a permission
  // that was not examined from one that is denied. The last case selects nothing and must yield an
  // empty state although everything is granted.
  const Case cases[] = {
      {{P::inputMonitoring, P::screenRecording},
       {P::screenRecording},
       {.inputMonitoring = false, .screenRecording = true}},
      {{P::accessibility}, everyPermission, {.accessibility = true}},
      {everyPermission,
       {P::inputMonitoring},
       {.accessibility = false, .inputMonitoring = true, .screenRecording = false}},
      {{}, everyPermission, {}},
  };
  for (const Case& testCase : cases) {
    SimPermissions platform;
    platform.granted = testCase.granted;
    EXPECT_EQ(preflightGlimpsePermissions(testCase.selected, platform), testCase.expected);
    // One call per selected permission: nothing is checked twice and nothing unselected is
    // touched.
    EXPECT_EQ(platform.calls.size(), testCase.selected.size());
    EXPECT_THAT(platform.requests(), IsEmpty());
  }
}

TEST(RequestGlimpsePermissionsTest, MakesNoRequestWhenEverythingIsGranted) {
  SimPermissions platform;
  platform.granted = everyPermission;
  const GlimpsePermissionState state = requestGlimpsePermissions(everyPermission, platform);
  EXPECT_THAT(platform.requests(), IsEmpty());
  EXPECT_EQ(state, preflightGlimpsePermissions(everyPermission, platform));
}

// The simulator grants nothing on request, so the state stays false throughout. The expected order
// puts Screen Recording before Input Monitoring, unlike the check order.
TEST(RequestGlimpsePermissionsTest, RequestsEachMissingPermissionOnceInPromptOrder) {
  SimPermissions platform;
  const GlimpsePermissionState state = requestGlimpsePermissions(everyPermission, platform);
  EXPECT_THAT(platform.requests(),
              ElementsAre(P::accessibility, P::screenRecording, P::inputMonitoring));
  EXPECT_EQ(state,
            (GlimpsePermissionState{
                .accessibility = false, .inputMonitoring = false, .screenRecording = false}));
}

// Screen Recording is selected but granted, and Accessibility is missing but not selected, so only
// Input Monitoring meets both conditions for a prompt.
TEST(RequestGlimpsePermissionsTest, SkipsGrantedAndUnselectedPermissions) {
  SimPermissions platform;
  platform.granted = {P::screenRecording};
  requestGlimpsePermissions({P::inputMonitoring, P::screenRecording}, platform);
  EXPECT_THAT(platform.requests(), ElementsAre(P::inputMonitoring));
}

TEST(RequestGlimpsePermissionsTest, ReportsTheStateReadFreshlyAfterTheRequests) {
  SimPermissions platform;
  platform.grantedOnRequest = {P::accessibility};
  const GlimpsePermissionState state = requestGlimpsePermissions({P::accessibility}, platform);
  EXPECT_EQ(state, (GlimpsePermissionState{.accessibility = true}));
  // The second check must come after the request. Returning the first result would report false
  // here, although the request granted the permission.
  EXPECT_THAT(platform.calls,
              ElementsAre(SimPermissions::Call{SimPermissions::CallKind::check, P::accessibility},
                          SimPermissions::Call{SimPermissions::CallKind::request, P::accessibility},
                          SimPermissions::Call{SimPermissions::CallKind::check, P::accessibility}));
}

// What `emitPermissions` writes, parsed back.
nlohmann::json emittedEvent(const GlimpsePermissionState& state) {
  EmittedEvents events;
  emitPermissions(events.emitter(), state);
  // The expectations below are the non-fatal kind because a fatal assertion needs a function that
  // returns void. The only newline must be the last character, so that one event takes exactly one
  // line.
  const std::string text = events.takeText();
  EXPECT_TRUE(text.ends_with("\n"));
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "exactly one line";
  return nlohmann::json::parse(text);
}

TEST(EmitPermissionsTest, WritesOneKeyPerExaminedPermission) {
  struct Case {
    GlimpsePermissionState state;
    nlohmann::json expected;
  };
  // The last case has no examined permission and still writes an event, with nothing but its type.
  // No case expects a key for the login flag, which is left at its default of false.
  const Case cases[] = {
      {{.inputMonitoring = true, .screenRecording = false},
       {{"type", "permissions"}, {"inputMonitoring", "granted"}, {"screenRecording", "denied"}}},
      {{.accessibility = false}, {{"type", "permissions"}, {"accessibility", "denied"}}},
      {{.accessibility = true, .inputMonitoring = true, .screenRecording = true},
       {{"type", "permissions"},
        {"accessibility", "granted"},
        {"inputMonitoring", "granted"},
        {"screenRecording", "granted"}}},
      {{}, {{"type", "permissions"}}},
  };
  for (const Case& testCase : cases)
    EXPECT_EQ(emittedEvent(testCase.state), testCase.expected);
}

}  // namespace
}  // namespace glimpse
