#include "image/deflate_blocks.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "image/literal_deflate.h"

namespace glimpse {
namespace {

// Text-like runs, noise and long repeats, so that compressors choose stored, fixed and dynamic
// blocks and split long inputs into several.
std::vector<std::uint8_t> mixedData(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t region = i / 4096 % 3;
    data[i] = region == 0   ? static_cast<std::uint8_t>(random())
              : region == 1 ? static_cast<std::uint8_t>('a' + random() % 6)
                            : static_cast<std::uint8_t>(i / 64);
  }
  return data;
}

std::vector<std::uint8_t> libdeflateStream(const std::vector<std::uint8_t>& data, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(compressor, data.size()));
  out.resize(
      libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

std::vector<std::uint8_t> zlibStream(const std::vector<std::uint8_t>& data, int strategy) {
  z_stream stream{};
  EXPECT_EQ(Z_OK, deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, strategy));
  std::vector<std::uint8_t> out(deflateBound(&stream, data.size()));
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::vector<std::uint8_t> inflateRaw(const std::vector<std::uint8_t>& stream, std::size_t size) {
  std::vector<std::uint8_t> out(size + 1);
  z_stream inflater{};
  EXPECT_EQ(Z_OK, inflateInit2(&inflater, -15));
  inflater.next_in = const_cast<Bytef*>(stream.data());
  inflater.avail_in = static_cast<uInt>(stream.size());
  inflater.next_out = out.data();
  inflater.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, inflate(&inflater, Z_FINISH));
  out.resize(inflater.total_out);
  inflateEnd(&inflater);
  return out;
}

TEST(DeflateLayoutTest, FindsTheFinalBlockSoThatStreamsCanBeContinued) {
  for (const std::size_t size : {0u, 1u, 5000u, 700000u}) {
    const std::vector<std::uint8_t> data = mixedData(size, static_cast<unsigned>(size));
    const std::pair<const char*, std::vector<std::uint8_t>> streams[] = {
        {"stored", libdeflateStream(data, 0)},
        {"fastest", libdeflateStream(data, 1)},
        {"best", libdeflateStream(data, 12)},
        {"fixed", zlibStream(data, Z_FIXED)},
        {"dynamic", zlibStream(data, Z_DEFAULT_STRATEGY)},
    };
    for (const auto& [name, stream] : streams) {
      SCOPED_TRACE(testing::Message() << name << ", " << size << " bytes");
      const std::optional<DeflateLayout> layout =
          layoutOfDeflateStream(stream.data(), stream.size());
      ASSERT_TRUE(layout.has_value());
      const std::optional<DeflateLayout> fromOutput =
          layoutOfCompressorOutput(stream.data(), stream.size());
      ASSERT_TRUE(fromOutput.has_value());
      EXPECT_EQ(layout->finalBlockBit, fromOutput->finalBlockBit);
      EXPECT_EQ(layout->endBit, fromOutput->endBit);
      ASSERT_EQ(stream.size(), (layout->endBit + 7) / 8);
      // Clearing the final flag and appending a final empty fixed-code block (header bits 1, 01
      // and the seven-bit end-of-block code 0) must leave a stream of the same data.
      std::vector<std::uint8_t> continued = stream;
      continued[layout->finalBlockBit / 8] &=
          static_cast<std::uint8_t>(~(1u << layout->finalBlockBit % 8));
      continued.resize((layout->endBit + 10 + 7) / 8, 0);
      if (layout->endBit % 8 != 0)
        continued[layout->endBit / 8] &= static_cast<std::uint8_t>((1u << layout->endBit % 8) - 1);
      for (std::size_t bit = 0; bit < 3; ++bit) {
        const std::size_t at = layout->endBit + bit;
        if ((0b011u >> bit) & 1)
          continued[at / 8] |= static_cast<std::uint8_t>(1u << at % 8);
      }
      EXPECT_EQ(data, inflateRaw(continued, data.size()));
    }
  }
}

TEST(DeflateLayoutTest, FindsTheEndOfSingleBlockStreamsFromTheirLastBits) {
  // Inputs below the fastest level's block size come out as one final block, whose end is read
  // from its last byte; every padding length and many end-of-block codes are met.
  for (unsigned seed = 0; seed < 300; ++seed) {
    const std::vector<std::uint8_t> data = mixedData(500 + seed * 197 % 60000, seed);
    const std::vector<std::uint8_t> stream = libdeflateStream(data, 1);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const std::optional<DeflateLayout> walked = layoutOfDeflateStream(stream.data(), stream.size());
    const std::optional<DeflateLayout> read =
        layoutOfCompressorOutput(stream.data(), stream.size());
    ASSERT_TRUE(walked.has_value() && read.has_value());
    ASSERT_EQ(walked->finalBlockBit, read->finalBlockBit);
    ASSERT_EQ(walked->endBit, read->endBit);
  }
}

TEST(DeflateLayoutTest, RefusesDataThatIsNotOneWholeStream) {
  const std::vector<std::uint8_t> stream = libdeflateStream(mixedData(20000, 3), 6);
  const std::vector<std::uint8_t> truncated(stream.begin(), stream.end() - 40);
  std::vector<std::uint8_t> withTrailingByte = stream;
  withTrailingByte.push_back(0);
  const std::vector<std::uint8_t>& trailing = withTrailingByte;
  const std::vector<std::uint8_t> reservedType = {0x07};  // final, block type 3
  const std::vector<std::uint8_t> badStoredLength = {0x01, 0x04, 0x00, 0x00, 0x00};
  const std::vector<std::uint8_t> empty;
  for (const auto* bad : {&truncated, &trailing, &reservedType, &badStoredLength, &empty})
    EXPECT_FALSE(layoutOfDeflateStream(bad->data(), bad->size()).has_value());
}

std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& data, bool last) {
  std::vector<std::uint8_t> out(literalDeflateBound(data.size()));
  out.resize(deflateLiterals(data.data(), data.size(), last, out.data()));
  return out;
}

struct Sample {
  std::string name;
  std::vector<std::uint8_t> data;
};

// Byte counts from one symbol to all 256, uniform and very skewed (counts that halve from value
// to value, or grow as Fibonacci numbers, give optimal codes longer than deflate allows).
std::vector<Sample> samples() {
  std::mt19937 random(3);
  std::vector<Sample> all;
  all.push_back({"empty", {}});
  all.push_back({"one byte", {0x7F}});
  all.push_back({"one value", std::vector<std::uint8_t>(70000, 9)});
  std::vector<std::uint8_t> uniform(65535);
  for (std::uint8_t& byte : uniform)
    byte = static_cast<std::uint8_t>(random());
  all.push_back({"uniform", uniform});
  std::normal_distribution<double> noise(0.0, 9.0);
  std::vector<std::uint8_t> photo(65535);
  for (std::uint8_t& byte : photo)
    byte = static_cast<std::uint8_t>(static_cast<int>(std::lround(noise(random))));
  all.push_back({"filtered photo", photo});
  std::vector<std::uint8_t> halving;
  for (unsigned value = 0; value < 24; ++value)
    halving.insert(halving.end(), std::max(1u, 40000u >> value), static_cast<std::uint8_t>(value));
  all.push_back({"halving", halving});
  std::vector<std::uint8_t> fibonacci;
  for (unsigned value = 0, a = 1, b = 1; value < 24; ++value, b += a, a = b - a)
    fibonacci.insert(fibonacci.end(), a, static_cast<std::uint8_t>(200 + value));
  all.push_back({"fibonacci", fibonacci});
  for (Sample& sample : all)
    std::shuffle(sample.data.begin(), sample.data.end(), random);
  return all;
}

// Every sample inflates back exactly, within the bound, and about as small as zlib's Huffman
// codes (which zlib fits to every 16 K bytes, where one code serves the whole block here).
TEST(LiteralDeflateTest, RoundTripsWithCodesAsShortAsZlibs) {
  for (const Sample& sample : samples()) {
    SCOPED_TRACE(sample.name);
    const std::vector<std::uint8_t> stream = deflated(sample.data, true);
    EXPECT_LE(stream.size() + 8, literalDeflateBound(sample.data.size()));
    EXPECT_EQ(sample.data, inflateRaw(stream, sample.data.size()));
    EXPECT_LE(stream.size(), zlibStream(sample.data, Z_HUFFMAN_ONLY).size() * 1005 / 1000 + 40);
  }
}

// Blocks that are not the last end on a byte boundary and simply follow each other: the
// concatenation is one stream of the concatenated data.
TEST(LiteralDeflateTest, BlocksThatAreNotTheLastConcatenate) {
  const std::vector<Sample> all = samples();
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::vector<std::uint8_t> block = deflated(all[i].data, i + 1 == all.size());
    stream.insert(stream.end(), block.begin(), block.end());
    data.insert(data.end(), all[i].data.begin(), all[i].data.end());
  }
  EXPECT_EQ(data, inflateRaw(stream, data.size()));
  EXPECT_TRUE(layoutOfDeflateStream(stream.data(), stream.size()).has_value());
}

}  // namespace
}  // namespace glimpse
