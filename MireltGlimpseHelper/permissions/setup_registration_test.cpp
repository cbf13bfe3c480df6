/*
 * Tests the registration check by its result and by the calls it makes. Scripted answers cover the
 * decisions, a real directory tree with a linked folder covers path resolution, and a simulated
 * AppRegistry covers the entry point that reads the identifier. The recorded lookups and
 * registrations show how far each run went before it returned.
 */
#include "permissions/setup_registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>

#include "platform/sim/sim_app_registry.h"

namespace glimpse {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const GlimpseFailure bundleUnavailable{
    "permission_setup_bundle_unavailable",
    "The application registry cannot locate this app for permission setup. Check that its "
    "Contents/Info.plist names a bundle identifier and that the user's applications folder can be "
    "written, then reopen it before granting access."};
// Shares its message with bundleUnavailable, so only the code tells the two failures apart. It
// must stay below that constant, since it reads its message during initialization.
const GlimpseFailure registrationUnresolved{"permission_setup_registration_unresolved",
                                            bundleUnavailable.message};
const GlimpseFailure identityMismatch{
    "permission_setup_identity_mismatch",
    "The application registry finds another copy of this app. Remove the other copy's desktop "
    "entry, then reopen this copy and try setup again."};

// A registry substitute that answers lookups from a script, in order, and records every call.
struct ScriptedRegistry {
  // Used up from the front, one answer for each lookup.
  std::deque<std::optional<fs::path>> answers;
  // Returned by each registration; it has no influence on the scripted answers.
  std::int32_t registrationStatus = 0;
  std::vector<std::string> lookups;
  std::vector<fs::path> registrations;

  // The callbacks record into this object through `this`, so one instance should serve one
  // scenario; otherwise the recorded calls of several runs add up.
  Result<void> verify(const fs::path& appURL, const std::optional<std::string>& identifier) {
    return verifyPermissionSetupRegistration(
        appURL, identifier,
        [this](const std::string& bundleIdentifier) -> std::optional<fs::path> {
          lookups.push_back(bundleIdentifier);
          // A script that has run out answers "not found", since front() on an empty deque is
          // undefined.
          if (answers.empty())
            return std::nullopt;
          std::optional<fs::path> answer = answers.front();
          answers.pop_front();
          return answer;
        },
        [this](const fs::path& location) {
          registrations.push_back(location);
          return registrationStatus;
        });
  }
};

// Maps success to nullopt, so that one equality check can cover both succeeding and failing cases.
std::optional<GlimpseFailure> failureOf(const Result<void>& result) {
  if (result)
    return std::nullopt;
  return result.failure();
}

TEST(VerifyPermissionSetupRegistrationTest, DecidesFromTheRegistryAnswers) {
  // The trailing separator is deliberate: the first case answers without one and must still match.
  const fs::path running = "/Applications/Mirelt.app/";
  const fs::path other = "/Users/someone/Downloads/Mirelt.app";
  struct Case {
    const char* name;
    std::deque<std::optional<fs::path>> answers;
    std::int32_t registrationStatus;
    std::size_t expectedRegistrations;
    std::optional<GlimpseFailure> expectedFailure;
  };
  // In "fixed by one registration" the first lookup yields `other`, which differs, so `running` is
  // registered; the second lookup yields `running`, and the check succeeds with one registration
  // and two lookups.
  const Case cases[] = {
      {"already registered", {"/Applications/Mirelt.app"}, 0, 0, std::nullopt},
      {"fixed by one registration", {other, running}, 0, 1, std::nullopt},
      {"first unresolved, then found", {std::nullopt, running}, 0, 1, std::nullopt},
      {"unresolved before and after", {std::nullopt, std::nullopt}, 0, 1, registrationUnresolved},
      {"another copy after registering", {other, other}, 0, 1, identityMismatch},
      {"failing registration status is ignored", {std::nullopt, running}, -10811, 1, std::nullopt},
      {"failing registration, still unresolved",
       {std::nullopt, std::nullopt},
       -1,
       1,
       registrationUnresolved},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // A fresh registry for each case starts with empty records, as the members not named here are
    // default-initialized.
    ScriptedRegistry registry{.answers = testCase.answers,
                              .registrationStatus = testCase.registrationStatus};
    EXPECT_EQ(failureOf(registry.verify(running, "app.mirelt.desktop")), testCase.expectedFailure);
    EXPECT_EQ(registry.registrations.size(), testCase.expectedRegistrations);
    // What gets registered is the resolved location, so the trailing separator of `running` must
    // be gone.
    for (const fs::path& registered : registry.registrations) {
      EXPECT_EQ(registered, "/Applications/Mirelt.app");
    }
    // One lookup precedes the registration and one follows it: 0 registrations mean 1 lookup, 1
    // registration means 2.
    EXPECT_EQ(registry.lookups.size(), testCase.expectedRegistrations + 1);
    for (const std::string& lookup : registry.lookups)
      EXPECT_EQ(lookup, "app.mirelt.desktop");
  }
}

TEST(VerifyPermissionSetupRegistrationTest, MissingIdentifierFailsWithoutAskingTheRegistry) {
  for (const std::optional<std::string>& identifier :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    // The scripted answer would match, so the expected failure can only come from the identifier
    // check.
    ScriptedRegistry registry{.answers = {"/Applications/Mirelt.app"}};
    EXPECT_EQ(failureOf(registry.verify("/Applications/Mirelt.app/", identifier)),
              bundleUnavailable);
    EXPECT_THAT(registry.lookups, IsEmpty());
    EXPECT_THAT(registry.registrations, IsEmpty());
  }
}

// A real directory tree with a bundle reached through a linked folder.
class LinkedBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array, and `root` may
    // be set only after the call.
    char pattern[] = "/tmp/glimpse-registration-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    bundle = root / "real" / "Mirelt.app";
    fs::create_directories(bundle / "Contents");
    fs::create_directory_symlink(root / "real", root / "linked");
  }
  // remove_all deletes the link itself and does not follow it into the real folder.
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
  fs::path bundle;
};

TEST_F(LinkedBundleTest, PathThroughALinkMatchesTheRegisteredRealBundle) {
  // A single answer is enough, because the first lookup must already match once the link in the
  // given path is resolved.
  ScriptedRegistry registry{.answers = {bundle}};
  EXPECT_TRUE(registry.verify(root / "linked" / "Mirelt.app/", "app.mirelt.desktop"));
  EXPECT_THAT(registry.registrations, IsEmpty());
}

TEST_F(LinkedBundleTest, RegistryLocationThroughALinkMatchesTheRealBundle) {
  // Here the registry's side carries the link and a "." component; both vanish when its answer is
  // resolved to the real bundle.
  ScriptedRegistry registry{.answers = {root / "linked" / "." / "Mirelt.app"}};
  EXPECT_TRUE(registry.verify(bundle.string() + "/", "app.mirelt.desktop"));
  EXPECT_THAT(registry.registrations, IsEmpty());
}

TEST_F(LinkedBundleTest, RegistersTheResolvedLocation) {
  // The first answer is absent to force a registration, whose argument is what this test examines.
  ScriptedRegistry registry{.answers = {std::nullopt, bundle}};
  // "sub" does not exist, so only "linked" is resolved on disk, to "real"; "sub/.." is then
  // removed lexically and the trailing separator dropped, which leaves the path in `bundle`.
  EXPECT_TRUE(registry.verify(root / "linked" / "sub" / ".." / "Mirelt.app/", "id"));
  EXPECT_THAT(registry.registrations, ElementsAre(bundle));
}

TEST(EnsurePermissionSetupAppRegistrationTest, ReadsTheIdentifierAndRegistersOnce) {
  SimAppRegistry registry;
  registry.bundleIdentifiers["/Applications/Mirelt.app"] = "app.mirelt.desktop";
  // The first lookup yields this old copy, so success depends on the registration changing the
  // second answer.
  registry.registered["app.mirelt.desktop"] = "/Volumes/Old/Mirelt.app";
  EXPECT_TRUE(ensurePermissionSetupAppRegistration("/Applications/Mirelt.app", registry));
  // The identifier is read with the trailing separator that the entry point appends, while the
  // registration below receives the resolved path without it.
  EXPECT_THAT(registry.identifierReads, ElementsAre("/Applications/Mirelt.app/"));
  EXPECT_THAT(registry.registrations, ElementsAre("/Applications/Mirelt.app"));
  EXPECT_THAT(registry.lookups, ElementsAre("app.mirelt.desktop", "app.mirelt.desktop"));
}

TEST(EnsurePermissionSetupAppRegistrationTest, ReportsARegistryThatKeepsFindingAnotherCopy) {
  SimAppRegistry registry;
  registry.bundleIdentifiers["/Applications/Mirelt.app"] = "app.mirelt.desktop";
  registry.registered["app.mirelt.desktop"] = "/Volumes/Old/Mirelt.app";
  // Both lookups then yield the old copy. A location is found, but the wrong one, so the failure
  // is a mismatch and not an unresolved registration.
  registry.registrationTakesEffect = false;
  EXPECT_EQ(failureOf(ensurePermissionSetupAppRegistration("/Applications/Mirelt.app", registry)),
            identityMismatch);
}

TEST(EnsurePermissionSetupAppRegistrationTest, BundleWithoutIdentifierIsNeverLookedUp) {
  // No identifier is entered for the bundle, so the check ends before its first lookup.
  SimAppRegistry registry;
  EXPECT_EQ(failureOf(ensurePermissionSetupAppRegistration("/tmp/Plain.app", registry)),
            bundleUnavailable);
  EXPECT_THAT(registry.lookups, IsEmpty());
  EXPECT_THAT(registry.registrations, IsEmpty());
}

}  // namespace
}  // namespace glimpse
