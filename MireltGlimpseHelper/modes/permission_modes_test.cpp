#include "modes/permission_modes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/emitted_events.h"
#include "dispatch/virtual_scheduler.h"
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

}  // namespace
}  // namespace glimpse
