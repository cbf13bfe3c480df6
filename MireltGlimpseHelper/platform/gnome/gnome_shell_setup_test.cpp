/*
 * Covers the two parts of the setup that work without a running shell: editing the text of the
 * enabled list and choosing a build folder. The first is a table of input and expected text, the
 * second uses a throwaway folder tree on disk.
 */
#include "platform/gnome/gnome_shell_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace glimpse {
namespace {

TEST(GnomeShellSetup, AddsTheExtensionToTheEnabledListOnce) {
  // `std::nullopt` stands for a list that already holds the entry and needs no write.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"@as []", "['me@x']"},
      {"[]\n", "['me@x']"},
      {"['a@b']\n", "['a@b', 'me@x']"},
      {"['a@b', 'c@d']", "['a@b', 'c@d', 'me@x']"},
      {"['a@b', 'me@x']", std::nullopt},
      {"", "['me@x']"},
  };
  for (const auto& [enabled, expected] : cases)
    EXPECT_EQ(withEnabledExtension(enabled, "me@x"), expected) << enabled;
}

// The build for the running shell: ES modules from 45 on and where the version is unknown.
TEST(GnomeShellSetup, FindsTheBuildOfTheShellsFormatBesideTheHelper) {
  // The process id keeps test processes running at the same time out of each other's tree.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("gnome-setup-" + std::to_string(::getpid()));
  const auto make = [&](const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "extension.js") << "";
  };
  // Each format exists under just one of the two bases, so both layouts are searched.
  make(root / "share/mirelt-glimpse/gnome-shell-extension/legacy/mirelt-glimpse@mirelt.org");
  make(root / "gnome-shell-extension/modules/mirelt-glimpse@mirelt.org");
  // The search goes through "bin/..", which resolves only when bin exists; the helper file itself
  // is not needed.
  std::filesystem::create_directories(root / "bin");
  const std::string helper = (root / "bin/mirelt-glimpse-helper").string();
  EXPECT_EQ(extensionBuildFolder(helper, 43),
            (root / "share/mirelt-glimpse/gnome-shell-extension/legacy/mirelt-glimpse@mirelt.org")
                .string());
  EXPECT_EQ(extensionBuildFolder(helper, 46),
            (root / "gnome-shell-extension/modules/mirelt-glimpse@mirelt.org").string());
  EXPECT_EQ(extensionBuildFolder(helper, 0), extensionBuildFolder(helper, 46));
  std::filesystem::create_directories(root / "elsewhere/deeper");
  // Neither base exists beside this folder, so no build is found.
  EXPECT_EQ(extensionBuildFolder((root / "elsewhere/deeper/helper").string(), 43), std::nullopt);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace glimpse
