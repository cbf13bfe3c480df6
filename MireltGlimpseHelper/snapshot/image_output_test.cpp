/*
 * Checks the shrinking loop with an encoder whose output sizes are scripted, and the directory and
 * file functions against real files in a temporary folder. The scripted encoder records the image
 * sizes it receives, so the tests can compare the whole series of reductions. The file tests look
 * at modes, contents and directory listings, and one runs a write in a child process without root
 * rights.
 */
#include "snapshot/image_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace glimpse {
namespace {

namespace fs = std::filesystem;

mode_t permissions(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(0, ::stat(path.c_str(), &info)) << path;
  // The mask keeps the special bits as well as the usual nine, so a sticky mode such as 01777 can
  // be compared in full.
  return info.st_mode & 07777;
}

std::vector<std::string> entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no set order, so the names are sorted to make comparisons stable.
  std::sort(names.begin(), names.end());
  return names;
}

class ImageOutputTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/glimpse-output-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    root = pattern;
  }
  void TearDown() override {
    // A test may leave a directory read-only, and its entries could then not be removed. Owner
    // rights are restored from the root down, each directory before the iterator enters it.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_directory())
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root);
  }
  fs::path root;
};

TEST(AttachmentLimitTest, ShrinkFactorFollowsThePNGSizeWithinItsClamps) {
  struct Case {
    std::size_t pngSize;
    double factor;
    int width, height;  // of a 4000 × 3000 image
  };
  // The first size is four times the limit. Its factor falls just under 0.45 because the formula
  // uses the limit minus one, so the sides round down to 1799 and 1349, not 1800 and 1350. The
  // other two sizes reach the upper and the lower clamp.
  const Case cases[] = {{41'943'040, 0.9 * std::sqrt(10'485'759.0 / 41'943'040), 1799, 1349},
                        {10'600'000, 0.82, 3280, 2460},
                        {1'000'000'000, 0.25, 1000, 750}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pngSize);
    const double factor = attachmentShrinkFactor(c.pngSize);
    EXPECT_DOUBLE_EQ(c.factor, factor);
    EXPECT_EQ(c.width, static_cast<int>(std::floor(factor * 4000)));
    EXPECT_EQ(c.height, static_cast<int>(std::floor(factor * 3000)));
  }
}

// An encoder whose output sizes the test dictates, recording the image sizes it is given.
struct ScriptedEncoder {
  std::vector<std::size_t> sizes;  // one per call; the last repeats
  std::vector<std::pair<int, int>> calls;
  PNGEncoder function() {
    // The function refers to this object, which must therefore outlive it.
    return [this](const Image& image) -> Result<std::vector<std::uint8_t>> {
      calls.emplace_back(image.width, image.height);
      // The current call is already recorded, so the first call reads index 0, and calls past the
      // end of the list reuse the last size.
      const std::size_t size = sizes[std::min(calls.size(), sizes.size()) - 1];
      return std::vector<std::uint8_t>(size, 7);
    };
  }
};

TEST(AttachmentLimitTest, ShrinksUntilStrictlyBelowTheLimit) {
  const Image image = Image::make(4000, 3000);
  {
    // One byte below the limit is accepted at the first attempt, without any reduction.
    ScriptedEncoder encoder{{kAttachmentLimitBytes - 1}};
    const auto png = encodePNGUnderAttachmentLimit(image, encoder.function());
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(kAttachmentLimitBytes - 1, png->size());
    EXPECT_EQ(1u, encoder.calls.size());
  }
  {
    // A size equal to the limit is still refused, and its factor of about 0.9 is clamped to 0.82,
    // giving 3280 × 2460. The next size gives just under 0.45, so 3280 becomes 1475 and 2460
    // becomes 1106.
    ScriptedEncoder encoder{{kAttachmentLimitBytes, 41'943'040, 1000}};
    const auto png = encodePNGUnderAttachmentLimit(image, encoder.function());
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(1000u, png->size());
    const std::vector<std::pair<int, int>> expected = {{4000, 3000}, {3280, 2460}, {1475, 1106}};
    EXPECT_EQ(expected, encoder.calls);
  }
}

TEST(AttachmentLimitTest, GivesUpAfterTwentyEncodingsOrAtOnePixel) {
  {
    // 0.82 per step: 400 × 300 is still 9 × 7 after 19 reductions.
    ScriptedEncoder encoder{{10'600'000}};
    const auto png = encodePNGUnderAttachmentLimit(Image::make(400, 300), encoder.function());
    ASSERT_FALSE(png.ok());
    EXPECT_EQ((GlimpseFailure{"png_too_large",
                              "The captured window could not be reduced below the 10 MiB image "
                              "limit."}),
              png.failure());
    EXPECT_EQ(20u, encoder.calls.size());
  }
  {
    // The factor of about 0.64 rounds a side of 1 down to 0, which is raised to 1 again. Nothing
    // shrank, so the loop stops after one encoding.
    ScriptedEncoder encoder{{kAttachmentLimitBytes * 2}};
    const auto png = encodePNGUnderAttachmentLimit(Image::make(1, 1), encoder.function());
    ASSERT_FALSE(png.ok());
    EXPECT_EQ("png_too_large", png.failure().code);
    EXPECT_EQ(1u, encoder.calls.size());
  }
  {
    // A 1-pixel-wide column still shrinks in height, down to 1 × 1.
    ScriptedEncoder encoder{{10'600'000}};
    const auto png = encodePNGUnderAttachmentLimit(Image::make(1, 4), encoder.function());
    EXPECT_FALSE(png.ok());
    // With 0.82 the heights are 3.28, 2.46 and 1.64 before rounding down, while the width stays at
    // 1.
    const std::vector<std::pair<int, int>> expected = {{1, 4}, {1, 3}, {1, 2}, {1, 1}};
    EXPECT_EQ(expected, encoder.calls);
  }
  {
    // Uses the real encoder, whose failure on an empty image is passed on unchanged and not
    // reported as too large.
    const auto png = encodePNGUnderAttachmentLimit(Image{});
    ASSERT_FALSE(png.ok());
    EXPECT_EQ("png_encoding_failed", png.failure().code);
  }
}

TEST_F(ImageOutputTest, PreparesAPrivateDirectory) {
  const fs::path existing = root / "existing";
  ASSERT_EQ(0, ::mkdir(existing.c_str(), 0755));
  // The umask can remove bits from the mode given to mkdir, so chmod sets the exact starting mode.
  ASSERT_EQ(0, ::chmod(existing.c_str(), 0755));
  ASSERT_TRUE(preparePrivateOutputDirectory(existing).ok());
  EXPECT_EQ(0700u, permissions(existing));

  const fs::path nested = root / "missing" / "parents" / "out";
  ASSERT_TRUE(preparePrivateOutputDirectory(nested).ok());
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_EQ(0700u, permissions(nested));

  // A regular file stands where a parent directory is needed, so nothing can be created below it.
  const fs::path file = root / "file";
  std::ofstream(file) << "x";
  const Result<void> failed = preparePrivateOutputDirectory(file / "below");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ("output_directory_unavailable", failed.failure().code);
  // Searching backwards from position 0 can only match at the start, so a result of 0 means the
  // message has this prefix.
  EXPECT_EQ(0u,
            failed.failure().message.rfind("Could not prepare the private capture directory: ", 0));

  // A link to a shared folder is refused, and the folder keeps its mode.
  const fs::path shared = root / "shared", link = root / "link";
  ASSERT_EQ(0, ::mkdir(shared.c_str(), 0700));
  ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
  ASSERT_EQ(0, ::symlink(shared.c_str(), link.c_str()));
  EXPECT_EQ(preparePrivateOutputDirectory(link).failure(),
            (GlimpseFailure{"output_directory_unavailable",
                            "Could not prepare the private capture directory: " + link.string() +
                                " is a symbolic link, not a folder of its own."}));
  EXPECT_EQ(01777u, permissions(shared));
}

TEST_F(ImageOutputTest, WritesAPrivateFileAndReplacesAnOldOne) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The second content is much shorter than the first, so leftover bytes of the old file would
  // show up in the comparison.
  const std::vector<std::uint8_t> first(1000, 1), second = {9, 8, 7};
  ASSERT_TRUE(writePrivatePNG(first, id, root).ok());
  const Result<WrittenPNG> written = writePrivatePNG(second, id, root);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ("glimpse-" + id + ".png", written->name);
  EXPECT_EQ((root / written->name).string(), written->path);
  EXPECT_EQ(0600u, permissions(written->path));
  std::ifstream in(written->path, std::ios::binary);
  EXPECT_EQ(second, std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
  EXPECT_EQ(std::vector<std::string>{written->name}, entries(root));  // no temporary left
}

TEST_F(ImageOutputTest, RefusesIdsWithSlashesAndReportsUnwritableDirectories) {
  const fs::path sub = root / "sub";
  fs::create_directory(sub);
  for (const std::string id : {"../sub/x", "a/b", "/"}) {
    const Result<WrittenPNG> refused = writePrivatePNG({1, 2, 3}, id, root);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ("output_write_failed", refused.failure().code);
    EXPECT_EQ(0u, refused.failure().message.rfind("Could not write the captured PNG: ", 0));
  }
  // Both folders are listed, since an id with a slash could otherwise have led the write out of
  // the root or into sub.
  EXPECT_EQ(std::vector<std::string>{"sub"}, entries(root));
  EXPECT_TRUE(entries(sub).empty());

  // Read-only after start. Root ignores permissions, so the write runs in a child process that
  // has given up root.
  ASSERT_EQ(0, ::chmod(sub.c_str(), 0500));
  // mkdtemp makes the root accessible to its owner alone, so the child could not reach sub after
  // changing user.
  ASSERT_EQ(0, ::chmod(root.c_str(), 0755));
  const uid_t nobody = 65534;
  if (::geteuid() == 0) {
    // The child's new user must own sub, so that the owner bits of 0500 apply to it.
    ASSERT_EQ(0, ::chown(sub.c_str(), nobody, nobody));
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because that right is lost once the user is no longer root. Exit
    // code 2 separates a failed change of user from a wrong write result, which gives 1.
    if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0))
      ::_exit(2);
    const Result<WrittenPNG> failed = writePrivatePNG({1, 2, 3}, "abc", sub);
    ::_exit(!failed.ok() && failed.failure().code == "output_write_failed" ? 0 : 1);
  }
  // The child leaves through _exit, so it runs no fixture teardown and reports only by its exit
  // code, which is read here.
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_TRUE(entries(sub).empty());
}

}  // namespace
}  // namespace glimpse
