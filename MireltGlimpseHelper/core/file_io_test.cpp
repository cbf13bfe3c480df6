/*
 * Tests the file and descriptor helpers against the real file system and real pipes. The disk
 * tests each build a scratch folder with mkdtemp, arrange files, links and modes in it, and remove
 * it at the end. The folder tests compare permission bits after the call as well as the returned
 * result, so an unwanted change shows up even when the answer is right. The pipe tests use
 * non-blocking descriptors and short or already passed deadlines to exercise waiting without long
 * delays.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace glimpse {
namespace {

// Masks off the file type but keeps the sticky bit, which the shared-folder cases need. stat
// follows links, so a link would answer with its target's mode.
mode_t permissionsOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(CreatePrivateDirectoriesTest, NewFoldersArePrivateAndExistingOnesKeepTheirMode) {
  char pattern[] = "/tmp/glimpse-file-io-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  // mkdtemp creates the folder as 0700, so it is widened to 0755 here; otherwise the later check
  // could not tell a mode that was kept from one that was reset.
  const std::filesystem::path root(pattern);
  ::chmod(root.c_str(), 0755);

  EXPECT_EQ(createPrivateDirectories(root / "a" / "b"), 0);
  EXPECT_EQ(permissionsOf(root / "a"), 0700u);
  EXPECT_EQ(permissionsOf(root / "a" / "b"), 0700u);
  EXPECT_EQ(permissionsOf(root), 0755u);
  EXPECT_EQ(createPrivateDirectories(root / "a" / "b"), 0) << "already there";

  std::ofstream(root / "file") << "x";
  // The two ENOTDIR results arise differently: here mkdir reports EEXIST and the final S_ISDIR
  // test fails, while for "below" mkdir itself fails because its parent is a file.
  EXPECT_EQ(createPrivateDirectories(root / "file"), ENOTDIR);
  EXPECT_EQ(createPrivateDirectories(root / "file" / "below"), ENOTDIR);
  std::filesystem::remove_all(root);
}

TEST(MakePrivateDirectoryTest, OnlyTheUsersOwnRealFoldersAreMadePrivate) {
  char pattern[] = "/tmp/glimpse-file-io-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root(pattern);
  // The mode is set by a separate chmod because mkdir applies the umask, which would turn 0777
  // into 0755 under a umask of 022.
  const auto folder = [&root](const std::string& name, mode_t mode) {
    EXPECT_EQ(::mkdir((root / name).c_str(), 0700), 0);
    EXPECT_EQ(::chmod((root / name).c_str(), mode), 0);
    return root / name;
  };
  const std::filesystem::path sticky = folder("sticky", 01777), own = folder("own", 0755);
  ::symlink(sticky.c_str(), (root / "to-sticky").c_str());
  ::symlink(own.c_str(), (root / "to-own").c_str());
  ::symlink((root / "nothing").c_str(), (root / "to-nothing").c_str());
  std::ofstream(root / "file") << "x";
  const mode_t fileMode = permissionsOf(root / "file");
  struct Case {
    std::filesystem::path path;
    const char* refusal;  // the end of the sentence; null when made private
    // The path whose mode is checked afterwards. For a link to a folder it is the target, which
    // shows that the call did not reach through the link.
    std::filesystem::path unchanged;
    mode_t mode;
  };
  // The order matters: `own` is made private by its own case first, so the later "to-own" case
  // expects 0700 and not the original 0755. The dangling link has no target to inspect, so the
  // scratch folder's 0700 is checked instead.
  const std::vector<Case> cases{
      {root / "new" / "nested", nullptr, root / "new" / "nested", 0700},
      {own, nullptr, own, 0700},
      {root / "to-sticky", "is a symbolic link, not a folder of its own.", sticky, 01777},
      {root / "to-own", "is a symbolic link, not a folder of its own.", own, 0700},
      {root / "to-nothing", "is a symbolic link, not a folder of its own.", root, 0700},
      {sticky, "is a folder shared with other users.", sticky, 01777},
      {folder("everyones", 0777), "is a folder shared with other users.", root / "everyones", 0777},
      {root / "file", "cannot be created: Not a directory.", root / "file", fileMode},
  };
  for (const Case& c : cases) {
    const Result<void> made = makePrivateDirectory(c.path);
    EXPECT_EQ(made.ok(), c.refusal == nullptr) << c.path;
    // Both conditions are needed: a null `refusal` has no text to compare, and a successful result
    // has no failure to read. The mismatch itself is already reported above.
    if (!made.ok() && c.refusal) {
      EXPECT_EQ(made.failure().message, c.path.string() + " " + c.refusal);
    }
    EXPECT_EQ(permissionsOf(c.unchanged), c.mode) << c.path;
  }
  // Another user's folder, where this process may give it away (as root).
  const std::filesystem::path foreign = folder("foreign", 0755);
  // chown to another user normally needs privileges, so without them this part is skipped and the
  // test still passes.
  if (::chown(foreign.c_str(), 12345, 12345) == 0) {
    EXPECT_EQ(makePrivateDirectory(foreign).failure().message,
              foreign.string() + " belongs to another user.");
    // Still 0755, because the ownership test comes before fchmod.
    EXPECT_EQ(permissionsOf(foreign), 0755u);
  }
  std::filesystem::remove_all(root);
}

// What a non-blocking pipe holds is read across several writes; an empty one gives up at the
// deadline, and a closed one at its end.
TEST(ReadSmallFileTest, ReadsRegularFilesUpToTheLimitOnly) {
  char pattern[] = "/tmp/glimpse-file-io-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root(pattern);
  std::ofstream(root / "ten") << "0123456789";
  std::ofstream(root / "empty");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

  // Exactly at the limit, 10 <= 10, so the file is read; a limit of 9 refuses it by its size
  // before any read.
  EXPECT_EQ(readSmallFile(root / "ten", 10), "0123456789");
  EXPECT_EQ(readSmallFile(root / "ten", 9), std::nullopt) << "larger than the limit";
  // An empty file gives an empty string, which differs from the nullopt of a failure.
  EXPECT_EQ(readSmallFile(root / "empty", 10), "");
  EXPECT_EQ(readSmallFile(root / "missing", 10), std::nullopt);
  EXPECT_EQ(readSmallFile(root, 10), std::nullopt) << "a folder";
  // The pipe has no writer, so an open without O_NONBLOCK would hang the test here.
  EXPECT_EQ(readSmallFile(root / "fifo", 10), std::nullopt) << "a pipe, read without blocking";
  std::filesystem::remove_all(root);
}

TEST(ReadExactlyTest, ReadsAcrossPartsUntilTheDeadlineOrTheEnd) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(::write(pipe[1], "abc", 3), 3);
  ASSERT_EQ(::write(pipe[1], "de", 2), 2);
  char bytes[5];
  // A function, so that each call gets a fresh 50 ms counted from its own start.
  const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(50); };
  ASSERT_TRUE(readExactly(pipe[0], bytes, soon()));
  EXPECT_EQ(std::string(bytes, sizeof bytes), "abcde");
  // The pipe is empty but its write end is still open, so poll times out and the read is never
  // tried.
  EXPECT_FALSE(readExactly(pipe[0], bytes, soon())) << "nothing more came in time";
  ::close(pipe[1]);
  // With the default deadline poll waits without limit. The test still finishes because closing
  // the only write end wakes poll, and read then returns 0.
  EXPECT_FALSE(readExactly(pipe[0], bytes)) << "the stream ended";
  ::close(pipe[0]);
}

// A deadline already passed still takes what has arrived (a caller draining its events without
// waiting), and gives up at once when nothing has.
TEST(WaitUntilReadyTest, APassedDeadlineAnswersWhetherTheDescriptorIsReadyNow) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC | O_NONBLOCK), 0);
  // One second ago gives about -1000 ms left, which is clamped to a timeout of 0.
  const auto passed = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_FALSE(waitUntilReady(pipe[0], POLLIN, passed));
  ASSERT_EQ(::write(pipe[1], "a", 1), 1);
  EXPECT_TRUE(waitUntilReady(pipe[0], POLLIN, passed));
  ::close(pipe[1]);
  ::close(pipe[0]);
}

}  // namespace
}  // namespace glimpse
