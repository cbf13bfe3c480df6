/*
 * Tests the file-backed restore token store against real files. The fixture points the user's
 * state directory into a fresh temporary folder; its tests take their store from there and check
 * what lands on disk, or what load() makes of files put there by hand. Links, pipes and folders
 * open to others must neither be followed nor hold up a read. The last test sets HOME itself to
 * check how the path is found.
 */
#include "platform/portal/restore_token_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace glimpse {
namespace {

namespace fs = std::filesystem;

class RestoreTokenFileTest : public testing::Test {
 protected:
  // mkdtemp() fills in the X's in place, so the pattern is a writable array and each test gets its
  // own folder. The state folder is only named here, so a test that saves straight away has save()
  // create it.
  RestoreTokenFileTest() {
    char pattern[] = "/tmp/glimpse-token-XXXXXX";
    root = ::mkdtemp(pattern);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  }
  ~RestoreTokenFileTest() override {
    ::unsetenv("XDG_STATE_HOME");
    fs::remove_all(root);
  }
  FileRestoreTokenStore store() { return *FileRestoreTokenStore::inUserStateDirectory(); }

  fs::path root;
};

TEST_F(RestoreTokenFileTest, KeepsTheTokenPrivatelyAndReplacesItWhole) {
  FileRestoreTokenStore tokens = store();
  EXPECT_EQ(tokens.path(), (root / "state/mirelt-glimpse/screencast-restore-token").string());
  EXPECT_EQ(tokens.load(), std::nullopt);
  ASSERT_TRUE(tokens.save("3c9a7e4e-5f1b-4f4e-9d3a-0c1b2a3d4e5f").ok());
  ASSERT_TRUE(tokens.save("second-token").ok());
  EXPECT_EQ(tokens.load(), "second-token");
  struct stat file {
  }, folder{};
  ASSERT_EQ(::stat(tokens.path().c_str(), &file), 0);
  ASSERT_EQ(::stat((root / "state/mirelt-glimpse").c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  // Nothing but the token is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "state/mirelt-glimpse"),
                          fs::directory_iterator()),
            1);
  tokens.clear();
  EXPECT_EQ(tokens.load(), std::nullopt);
}

TEST_F(RestoreTokenFileTest, WhatIsNoTokenIsNeitherReadNorWritten) {
  FileRestoreTokenStore tokens = store();
  ASSERT_TRUE(tokens.save("good").ok());
  for (const std::string& bad : {std::string(), std::string("two words"), std::string(257, 'a'),
                                 std::string("line\nbreak")}) {
    EXPECT_FALSE(tokens.save(bad).ok());
    EXPECT_EQ(tokens.load(), "good") << "a refused token leaves the stored one";
  }
  // Written straight to the file, past the checks in save(), so load() has to refuse them by
  // itself.
  for (const std::string& contents :
       {std::string(100000, 'x'), std::string("a b\n"), std::string("\x01\x02")}) {
    std::ofstream(tokens.path(), std::ios::trunc) << contents;
    EXPECT_EQ(tokens.load(), std::nullopt);
  }
}

TEST_F(RestoreTokenFileTest, APipeOrALinkIsNoTokenAndIsReadWithoutWaiting) {
  FileRestoreTokenStore tokens = store();
  fs::create_directories(root / "state/mirelt-glimpse");
  // Opening a pipe for reading normally blocks until a writer comes, and there is none here, so a
  // load() that waited would hang the test.
  ASSERT_EQ(::mkfifo(tokens.path().c_str(), 0600), 0);
  EXPECT_EQ(tokens.load(), std::nullopt);
  fs::remove(tokens.path());
  std::ofstream(root / "elsewhere") << "linked-token\n";
  fs::create_symlink(root / "elsewhere", tokens.path());
  EXPECT_EQ(tokens.load(), std::nullopt);
  // Saving replaces the link, not what it names.
  ASSERT_TRUE(tokens.save("own-token").ok());
  EXPECT_EQ(tokens.load(), "own-token");
  EXPECT_FALSE(fs::is_symlink(tokens.path()));
}

TEST_F(RestoreTokenFileTest, ALinkedOrSharedStateFolderIsNotWrittenThrough) {
  FileRestoreTokenStore tokens = store();
  const fs::path shared = root / "shared";
  fs::create_directories(root / "state");
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  // mkdir() trims its mode by the umask and chmod() does not, so this makes the folder writable by
  // everyone under any umask.
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  fs::create_symlink(shared, root / "state/mirelt-glimpse");
  EXPECT_FALSE(tokens.save("token").ok());
  EXPECT_TRUE(fs::is_empty(shared));
  fs::remove(root / "state/mirelt-glimpse");
  // The same folder now stands there in its own right, so its mode alone is left as the reason to
  // refuse.
  fs::rename(shared, root / "state/mirelt-glimpse");
  EXPECT_FALSE(tokens.save("token").ok()) << "a folder writable by everyone";
  EXPECT_TRUE(fs::is_empty(root / "state/mirelt-glimpse"));
}

TEST(RestoreTokenFile, WithoutAStateOrHomeFolderNoStoreIsMade) {
  // Copied at once, as the setenv() below may invalidate what getenv() returned.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("XDG_STATE_HOME");
  ::setenv("HOME", "relative", 1);
  EXPECT_FALSE(FileRestoreTokenStore::inUserStateDirectory().has_value());
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(FileRestoreTokenStore::inUserStateDirectory()->path(),
            "/home/someone/.local/state/mirelt-glimpse/screencast-restore-token");
  ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace glimpse
