#include "modes/permission_modes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/testing/case_names.h"
#include "core/testing/emitted_events.h"
#include "dispatch/virtual_scheduler.h"
#include "modes/testing/registration_errors.h"
#include "platform/sim/sim_app_registry.h"
#include "platform/sim/sim_permissions.h"

namespace glimpse {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using P = GlimpsePermission;

constexpr const char* appPath = "/Applications/Mirelt.app";

// A one-shot permission mode run on the simulated platform, with its output captured.
class PermissionModesTest : public ::testing::Test {
 protected:
  PermissionModesTest() {
    platform_ = {.backend = "sim", .permissions = permissions, .appRegistry = registry};
    context_ = std::make_unique<ModeContext>(ModeContext{
        .emitter = events_.emitter(),
        .dispatcher = scheduler_,
        .platform = platform_,
        .installTerminationSource = [](Task) { ADD_FAILURE() << "one-shot modes need no SIGTERM"; },
        .waitInMainLoop = [] { ADD_FAILURE() << "one-shot modes do not wait"; },
    });
    registry->bundleIdentifiers[appPath] = "app.mirelt.desktop";
  }

  ModeContext& context() { return *context_; }

  // Every line written so far.
  std::vector<nlohmann::json> emitted() { return events_.take(); }

  std::shared_ptr<SimPermissions> permissions = std::make_shared<SimPermissions>();
  std::shared_ptr<SimAppRegistry> registry = std::make_shared<SimAppRegistry>();

 private:
  EmittedEvents events_;
  VirtualScheduler scheduler_;
  Platform platform_;
  std::unique_ptr<ModeContext> context_;
};

TEST_F(PermissionModesTest, CheckWritesOneEventWithoutPromptOrRegistration) {
  permissions->granted = {P::screenRecording};
  ASSERT_TRUE(runCheckPermissionsMode({{P::inputMonitoring, P::screenRecording}}, context()));
  EXPECT_THAT(emitted(), ElementsAre(nlohmann::json{{"type", "permissions"},
                                                    {"inputMonitoring", "denied"},
                                                    {"screenRecording", "granted"}}));
  EXPECT_THAT(permissions->requests(), IsEmpty());
  EXPECT_THAT(registry->lookups, IsEmpty());
}

TEST_F(PermissionModesTest, RequestRegistersThenPromptsForWhatIsMissing) {
  permissions->grantedOnRequest = {P::accessibility};
  ASSERT_TRUE(
      runRequestPermissionsMode({{P::accessibility, P::inputMonitoring}, appPath}, context()));
  EXPECT_THAT(registry->registrations, ElementsAre(appPath));
  EXPECT_THAT(permissions->requests(), ElementsAre(P::accessibility, P::inputMonitoring));
  EXPECT_THAT(emitted(), ElementsAre(nlohmann::json{{"type", "permissions"},
                                                    {"accessibility", "granted"},
                                                    {"inputMonitoring", "denied"}}));
}

TEST_F(PermissionModesTest, PrepareChecksAfterRegistrationWithoutPrompting) {
  registry->registered["app.mirelt.desktop"] = appPath;
  ASSERT_TRUE(runPreparePermissionSetupMode({{P::screenRecording}, appPath}, context()));
  EXPECT_THAT(registry->registrations, IsEmpty());
  EXPECT_THAT(permissions->requests(), IsEmpty());
  EXPECT_THAT(emitted(),
              ElementsAre(nlohmann::json{{"type", "permissions"}, {"screenRecording", "denied"}}));
}

TEST_F(PermissionModesTest, RegistrationFailureStopsBeforeAnyPermissionIsExamined) {
  registry->registered["app.mirelt.desktop"] = "/Volumes/Old/Mirelt.app";
  registry->registrationTakesEffect = false;
  const RequestPermissionsMode request{{P::accessibility}, appPath};
  const PreparePermissionSetupMode prepare{{P::accessibility}, "/tmp/NoIdentifier.app"};
  const Result<void> requested = runRequestPermissionsMode(request, context());
  const Result<void> prepared = runPreparePermissionSetupMode(prepare, context());
  ASSERT_FALSE(requested);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(requested.failure().code, "permission_setup_identity_mismatch");
  EXPECT_EQ(prepared.failure().code, "permission_setup_bundle_unavailable");
  EXPECT_THAT(permissions->calls, IsEmpty());
  EXPECT_THAT(emitted(), IsEmpty()) << "process entry writes the error event";
}

// Each failure of the permissions and app registry areas, injected once in the mode that meets
// it, and what process entry makes of the mode's answer: a refused permission is reported as
// denied with status 0; a registry that cannot place this copy of the app is one `error` and
// status 64, before any permission is examined.
enum class PermissionMode { check, request, prepare };

struct PermissionFaultCase {
  const char* name;
  PermissionMode mode;
  std::function<void(SimPermissions&, SimAppRegistry&)> breakIt;
  nlohmann::json event;  // the one event, without an error's time stamp
  int status;
};

const PermissionFaultCase kPermissionFaults[] = {
    {"check answers not granted",
     PermissionMode::check,
     [](SimPermissions& p, SimAppRegistry&) { p.granted.clear(); },
     {{"type", "permissions"}, {"accessibility", "denied"}},
     0},
    {"request is refused",
     PermissionMode::request,
     [](SimPermissions& p, SimAppRegistry&) {
       p.granted.clear();
       p.grantedOnRequest.clear();
     },
     {{"type", "permissions"}, {"accessibility", "denied"}},
     0},
    {"bundle has no identifier", PermissionMode::request,
     [](SimPermissions&, SimAppRegistry& r) { r.bundleIdentifiers.clear(); },
     cannotLocateAppError("permission_setup_bundle_unavailable"), 64},
    {"bundle identifier is empty", PermissionMode::prepare,
     [](SimPermissions&, SimAppRegistry& r) { r.bundleIdentifiers[appPath] = ""; },
     cannotLocateAppError("permission_setup_bundle_unavailable"), 64},
    {"registration resolves to nothing", PermissionMode::request,
     [](SimPermissions&, SimAppRegistry& r) { r.registrationTakesEffect = false; },
     cannotLocateAppError("permission_setup_registration_unresolved"), 64},
    {"registration resolves to another copy", PermissionMode::prepare,
     [](SimPermissions&, SimAppRegistry& r) {
       r.registered["app.mirelt.desktop"] = "/Volumes/Old/Mirelt.app";
       r.registrationTakesEffect = false;
     },
     otherCopyOfAppError(), 64},
    {"registration answers an error status yet takes effect",
     PermissionMode::prepare,
     [](SimPermissions&, SimAppRegistry& r) { r.registrationStatus = -10814; },
     {{"type", "permissions"}, {"accessibility", "granted"}},
     0},
};

class PermissionModeFaultTest : public PermissionModesTest,
                                public ::testing::WithParamInterface<PermissionFaultCase> {};

TEST_P(PermissionModeFaultTest, GivesItsOneEventAndStatus) {
  const PermissionFaultCase& c = GetParam();
  permissions->granted = {P::accessibility};
  permissions->grantedOnRequest = {P::accessibility};
  c.breakIt(*permissions, *registry);
  const PermissionSet asked{P::accessibility};
  const Result<void> result = c.mode == PermissionMode::check
                                  ? runCheckPermissionsMode({asked}, context())
                              : c.mode == PermissionMode::request
                                  ? runRequestPermissionsMode({asked, appPath}, context())
                                  : runPreparePermissionSetupMode({asked, appPath}, context());
  const int status = result ? 0 : reportStartupFailure(context().emitter, result.failure());
  std::vector<nlohmann::json> events = emitted();
  ASSERT_EQ(events.size(), 1u);
  if (events[0]["type"] == "error") {
    EXPECT_TRUE(events[0].contains("capturedAt"));
    events[0].erase("capturedAt");
    EXPECT_THAT(permissions->calls, IsEmpty());
  }
  EXPECT_EQ(events[0], c.event);
  EXPECT_EQ(status, c.status);
}

INSTANTIATE_TEST_SUITE_P(EachPermissionFault, PermissionModeFaultTest,
                         ::testing::ValuesIn(kPermissionFaults), CaseNameOfRow{});

}  // namespace
}  // namespace glimpse
