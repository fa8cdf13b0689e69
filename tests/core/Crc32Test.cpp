// The fast CRC-32 against zlib's: every stored checksum must stay zlib's value.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/zuqCrc32.h"

namespace {

using twinlark::core::Crc32;

std::uint32_t ZlibCrc(std::uint32_t Crc, const unsigned char* P, std::size_t Len) {
  return static_cast<std::uint32_t>(::crc32(Crc, P, static_cast<uInt>(Len)));
}

TEST(Crc32, KnownValueAndEmptyInput) {
  const char Check[] = "123456789";
  EXPECT_EQ(Crc32(0, Check, 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
  EXPECT_EQ(Crc32(0x12345678u, Check, 0), 0x12345678u);
  EXPECT_EQ(twinlark::core::Crc32C(0, Check, 9), 0xE3069283u);
  EXPECT_EQ(twinlark::core::Crc32C(twinlark::core::Crc32C(0, Check, 4), Check + 4, 5), 0xE3069283u);
}

// Every length from 0 to 4,096 at every alignment class, a few large buffers, and continuations split at
// arbitrary points (the engine continues the first block's checksum over the rest of a file).
TEST(Crc32, EqualsZlibOnRandomBuffersOfEveryLengthAndSplit) {
  std::mt19937_64 Rng(20261213);
  std::vector<unsigned char> Buf((16u << 20) + 64);
  for (std::size_t K = 0; K < Buf.size(); K += 8) {
    const std::uint64_t W = Rng();
    std::memcpy(Buf.data() + K, &W, std::min<std::size_t>(8, Buf.size() - K));
  }
  for (std::size_t Len = 0; Len <= 4096; ++Len) {
    const std::size_t Off = Len % 64;  // unaligned starts
    ASSERT_EQ(Crc32(0, Buf.data() + Off, Len), ZlibCrc(0, Buf.data() + Off, Len)) << "length " << Len;
    const std::uint32_t Seed = static_cast<std::uint32_t>(Rng());
    ASSERT_EQ(Crc32(Seed, Buf.data() + Off, Len), ZlibCrc(Seed, Buf.data() + Off, Len)) << "length " << Len;
  }
  for (std::size_t Len : {std::size_t(65521), std::size_t(1) << 20, (std::size_t(1) << 20) + 7, Buf.size() - 3}) {
    const std::uint32_t Whole = ZlibCrc(0, Buf.data() + 3, Len);
    EXPECT_EQ(Crc32(0, Buf.data() + 3, Len), Whole) << "length " << Len;
    const std::size_t Cut = static_cast<std::size_t>(Rng() % (Len + 1));
    EXPECT_EQ(Crc32(Crc32(0, Buf.data() + 3, Cut), Buf.data() + 3 + Cut, Len - Cut), Whole) << "length " << Len;
  }
  EXPECT_EQ(twinlark::core::Crc32Zlib(0, Buf.data(), 100000), ZlibCrc(0, Buf.data(), 100000));
}

}  // namespace
