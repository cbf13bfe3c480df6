/*
 * Checks frameLayout on its own, with no PipeWire running: a table of buffer chunks and crops for
 * one agreed 100 × 50 frame, each with the layout expected or nothing. The accepted chunks come
 * first, then those to be refused.
 */
#include "platform/portal/pipewire/frame_layout.h"

#include <gtest/gtest.h>

namespace glimpse {
namespace {

TEST(FrameLayout, OnlyAChunkThatHoldsTheWholeAgreedFrameInsideTheMappingIsRead) {
  // A 100 × 50 frame: rows of 400 bytes, here with a stride of 512.
  constexpr std::uint32_t kFrame = 512 * 49 + 400;
  // `what` names the case in a failure message; a `layout` of nullopt means that the buffer must
  // be refused.
  struct Case {
    const char* what;
    BufferChunk chunk;
    std::optional<FrameRegion> crop;
    std::optional<FrameLayout> layout;
  };
  // kFrame is 25488 bytes, the last row without its padding. With the largest offset, a sum in 32
  // bits would wrap to 25487 and seem to fit, so that case needs wider arithmetic.
  const Case cases[] = {
      {"whole", {kFrame + 64, 64, kFrame, 512}, std::nullopt, FrameLayout{64, 512, 100, 50}},
      {"packed rows", {20'000, 0, 20'000, 0}, std::nullopt, FrameLayout{0, 400, 100, 50}},
      {"cropped",
       {kFrame, 0, kFrame, 512},
       FrameRegion{10, 5, 20, 30},
       FrameLayout{5 * 512 + 40, 512, 20, 30}},
      {"crop past the frame",
       {kFrame, 0, kFrame, 512},
       FrameRegion{90, 40, 50, 50},
       FrameLayout{40 * 512 + 360, 512, 10, 10}},
      {"crop outside", {kFrame, 0, kFrame, 512}, FrameRegion{100, 0, 5, 5}, std::nullopt},
      {"offset past the mapping", {kFrame, kFrame + 1, 0, 512}, std::nullopt, std::nullopt},
      {"size past the mapping", {kFrame, 64, kFrame, 512}, std::nullopt, std::nullopt},
      {"largest offset", {kFrame, 0xffffffffu, kFrame, 512}, std::nullopt, std::nullopt},
      {"one row short", {kFrame, 0, kFrame - 512, 512}, std::nullopt, std::nullopt},
      {"stride shorter than a row", {kFrame, 0, kFrame, 396}, std::nullopt, std::nullopt},
      {"stride from the bottom up", {kFrame, 0, kFrame, -512}, std::nullopt, std::nullopt},
      {"empty chunk", {kFrame, 0, 0, 512}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frameLayout(c.chunk, 100, 50, c.crop), c.layout) << c.what;
  // A size of 0 × 0 is what the consumer holds before a format is agreed.
  EXPECT_EQ(frameLayout({kFrame, 0, kFrame, 512}, 0, 0, std::nullopt), std::nullopt)
      << "no format agreed";
}

}  // namespace
}  // namespace glimpse
