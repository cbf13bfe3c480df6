#include "core/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace glimpse {
namespace {

mode_t permissionsOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(CreatePrivateDirectoriesTest, NewFoldersArePrivateAndExistingOnesKeepTheirMode) {
  char pattern[] = "/tmp/glimpse-file-io-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root(pattern);
  ::chmod(root.c_str(), 0755);

  EXPECT_EQ(createPrivateDirectories(root / "a" / "b"), 0);
  EXPECT_EQ(permissionsOf(root / "a"), 0700u);
  EXPECT_EQ(permissionsOf(root / "a" / "b"), 0700u);
  EXPECT_EQ(permissionsOf(root), 0755u);
  EXPECT_EQ(createPrivateDirectories(root / "a" / "b"), 0) << "already there";

  std::ofstream(root / "file") << "x";
  EXPECT_EQ(createPrivateDirectories(root / "file"), ENOTDIR);
  EXPECT_EQ(createPrivateDirectories(root / "file" / "below"), ENOTDIR);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace glimpse
