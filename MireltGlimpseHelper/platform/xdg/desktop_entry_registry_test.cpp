/*
 * Exercises the desktop entry registry against real files in a temporary folder. The fixture
 * creates one bundle with an Info.plist and merely names the applications folder, so registering
 * has to create it. The tests register bundles, resolve them again and inspect the folder for file
 * names, permissions and leftovers. Others cover unreadable property lists, hostile identifiers
 * and failing writes. The last part checks how the user's folder is derived from the environment,
 * with the variables restored after each case.
 */
#include "platform/xdg/desktop_entry_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace glimpse {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string readFile(const fs::path& path) {
  std::ifstream stream(path);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The identifier is inserted without XML escaping, which lets a test pass character references for
// the property list parser to resolve.
std::string infoPlist(const std::string& identifier) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "<key>CFBundleIdentifier</key>\n<string>" +
         identifier + "</string>\n</dict>\n</plist>\n";
}

std::vector<std::string> fileNames(const fs::path& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted to make comparisons
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

class DesktopEntryRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/glimpse-desktop-registry-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    // This folder is not created here; some tests rely on it being absent at first.
    applications = root / "data" / "applications";
    bundle = root / "Apps" / "Mirelt.app";
    writeFile(bundle / "Contents" / "Info.plist", infoPlist("app.mirelt.desktop"));
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
  fs::path applications;
  fs::path bundle;
};

TEST_F(DesktopEntryRegistryTest, ReadsTheBundleIdentifierFromInfoPlist) {
  DesktopEntryRegistry registry(applications);
  EXPECT_EQ(registry.bundleIdentifier(bundle), "app.mirelt.desktop");
  // A trailing slash must not change which Info.plist is read.
  EXPECT_EQ(registry.bundleIdentifier(bundle.string() + "/"), "app.mirelt.desktop");
}

TEST_F(DesktopEntryRegistryTest, BundleWithoutReadableInfoPlistHasNoIdentifier) {
  DesktopEntryRegistry registry(applications);
  const fs::path plain = root / "Plain.app";
  fs::create_directories(plain / "Contents");
  EXPECT_EQ(registry.bundleIdentifier(plain), std::nullopt);
  fs::create_directory(plain / "Contents" / "Info.plist");  // a directory, not a file
  EXPECT_EQ(registry.bundleIdentifier(plain), std::nullopt);
  // Opening a FIFO for reading normally waits for a writer, and none exists here, so a reader that
  // simply opened the file would hang the test. The symlink also means that the type of the target
  // has to be checked, not that of the link.
  ASSERT_EQ(0, ::mkfifo((root / "Fifo.plist").c_str(), 0600));
  fs::create_directories(root / "Fifo.app" / "Contents");
  fs::create_symlink(root / "Fifo.plist", root / "Fifo.app" / "Contents" / "Info.plist");
  EXPECT_EQ(registry.bundleIdentifier(root / "Fifo.app"), std::nullopt) << "must not block";
  writeFile(root / "Broken.app" / "Contents" / "Info.plist", "<plist><dict>");
  EXPECT_EQ(registry.bundleIdentifier(root / "Broken.app"), std::nullopt);
  EXPECT_EQ(registry.bundleIdentifier(root / "Missing.app"), std::nullopt);
}

TEST_F(DesktopEntryRegistryTest, RegisteringWritesOneHiddenEntryThatResolves) {
  DesktopEntryRegistry registry(applications);
  // The applications folder does not exist yet, and a lookup must treat that as an unknown
  // application.
  EXPECT_EQ(registry.locationOfApplication("app.mirelt.desktop"), std::nullopt);
  EXPECT_EQ(registry.registerApplication(bundle), 0);
  EXPECT_EQ(registry.locationOfApplication("app.mirelt.desktop"), bundle);
  EXPECT_THAT(fileNames(applications),
              ElementsAre("mirelt-glimpse-app-app.mirelt.desktop.desktop"));
  const fs::path entry = applications / "mirelt-glimpse-app-app.mirelt.desktop.desktop";
  EXPECT_THAT(readFile(entry), HasSubstr("\nNoDisplay=true\n"));
  EXPECT_EQ(fs::status(entry).permissions(), fs::perms(0644));
  // The folder is created for its owner alone, although the entry in it has mode 0644.
  EXPECT_EQ(fs::status(applications).permissions(), fs::perms(0700));
}

// Two bundles with the same identifier map to the same file name, so the second registration
// overwrites the first and the folder keeps a single entry.
TEST_F(DesktopEntryRegistryTest, RegisteringAgainReplacesTheOtherCopy) {
  const fs::path copy = root / "Old" / "Mirelt.app";
  writeFile(copy / "Contents" / "Info.plist", infoPlist("app.mirelt.desktop"));
  DesktopEntryRegistry registry(applications);
  ASSERT_EQ(registry.registerApplication(copy), 0);
  ASSERT_EQ(registry.locationOfApplication("app.mirelt.desktop"), copy);
  EXPECT_EQ(registry.registerApplication(bundle), 0);
  EXPECT_EQ(registry.locationOfApplication("app.mirelt.desktop"), bundle);
  EXPECT_EQ(fileNames(applications).size(), 1u) << "no temporary file is left behind";
}

TEST_F(DesktopEntryRegistryTest, AnEntryForAnotherIdentifierDoesNotResolve) {
  DesktopEntryRegistry registry(applications);
  ASSERT_EQ(registry.registerApplication(bundle), 0);
  // A hand-made entry under this identifier's file name that records another identifier.
  fs::rename(applications / "mirelt-glimpse-app-app.mirelt.desktop.desktop",
             applications / "mirelt-glimpse-app-other.desktop");
  // The renamed file has the name that "other" maps to and still parses. It is refused because it
  // records "app.mirelt.desktop".
  EXPECT_EQ(registry.locationOfApplication("other"), std::nullopt);
}

TEST_F(DesktopEntryRegistryTest, HostileIdentifierStaysInTheApplicationsFolder) {
  const std::string identifier = "../../escaped\nExec=evil";
  const fs::path hostile = root / "Hostile.app";
  // "&#10;" is the XML reference for a line feed, so the parsed identifier contains a real line
  // break as well as "../" parts.
  writeFile(hostile / "Contents" / "Info.plist", infoPlist("../../escaped&#10;Exec=evil"));
  DesktopEntryRegistry registry(applications);
  ASSERT_EQ(registry.bundleIdentifier(hostile), identifier);
  EXPECT_EQ(registry.registerApplication(hostile), 0);
  EXPECT_EQ(registry.locationOfApplication(identifier), hostile);
  // An escape would show up as an extra name here. In the file name the slashes become "_2F", the
  // line feed "_0A" and the equals sign "_3D", so the entry stays inside the applications folder.
  EXPECT_THAT(fileNames(root), ElementsAre("Apps", "Hostile.app", "data"));
  const std::vector<std::string> entries = fileNames(applications);
  ASSERT_EQ(entries.size(), 1u);
  // The line feed is written as a backslash and an "n", so "Exec=evil" stays within the value and
  // does not begin a line of its own.
  EXPECT_EQ(readFile(applications / entries.front()).find("\nExec="), std::string::npos);
}

TEST_F(DesktopEntryRegistryTest, RegistrationFailuresAreReportedAndLeaveNothingBehind) {
  DesktopEntryRegistry registry(applications);
  EXPECT_NE(registry.registerApplication(root / "Missing.app"), 0);
  // This can put a file at `data` only because the failed registration above created no folder
  // there. With a file in that place, creating the applications folder below it fails with
  // ENOTDIR.
  writeFile(root / "data", "a file where the data folder should be");
  EXPECT_EQ(registry.registerApplication(bundle), ENOTDIR);
  EXPECT_EQ(registry.locationOfApplication("app.mirelt.desktop"), std::nullopt);

  DesktopEntryRegistry withoutFolder(std::nullopt);
  EXPECT_NE(withoutFolder.registerApplication(bundle), 0);
  EXPECT_EQ(withoutFolder.locationOfApplication("app.mirelt.desktop"), std::nullopt);
}

TEST_F(DesktopEntryRegistryTest, EntryThatCannotBeRenamedIntoPlaceLeavesNoTemporaryFile) {
  DesktopEntryRegistry registry(applications);
  // A folder that is not empty occupies the entry's own name, so a file cannot be renamed over it.
  // The write gets as far as the temporary file, which then has to be removed: the folder must
  // hold the same single name as before.
  fs::create_directories(applications / "mirelt-glimpse-app-app.mirelt.desktop.desktop" / "x");
  EXPECT_NE(registry.registerApplication(bundle), 0);
  EXPECT_THAT(fileNames(applications),
              ElementsAre("mirelt-glimpse-app-app.mirelt.desktop.desktop"));
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    // The old value is copied because the pointer from getenv may stop being valid once the
    // variable is changed. An empty `old_` means the variable was unset, which differs from being
    // set to an empty string.
    if (const char* old = std::getenv(name))
      old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // The pointer is kept without a copy, so the name must outlive the object; the string literals
  // used below do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserApplicationsDirectoryTest, FollowsXdgDataHomeThenHome) {
  struct Case {
    const char* dataHome;
    const char* home;
    fs::path expected;
  };
  // A null value unsets the variable. Unset, empty and relative data homes must all fall back to
  // the folder under HOME.
  const Case cases[] = {
      {"/data/home", "/home/u", "/data/home/applications"},
      {nullptr, "/home/u", "/home/u/.local/share/applications"},
      {"", "/home/u", "/home/u/.local/share/applications"},
      {"relative/data", "/home/u", "/home/u/.local/share/applications"},
  };
  for (const Case& testCase : cases) {
    // Both guards end with the loop body, so each case starts from the original environment.
    ScopedEnvironment dataHome("XDG_DATA_HOME", testCase.dataHome);
    ScopedEnvironment home("HOME", testCase.home);
    EXPECT_EQ(DesktopEntryRegistry::userApplicationsDirectory(), testCase.expected);
  }
}

}  // namespace
}  // namespace glimpse
