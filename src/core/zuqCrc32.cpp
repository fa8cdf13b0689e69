#include "core/zuqCrc32.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#ifdef TWINLARK_HAVE_ISAL
#include <isa-l/crc.h>
#endif

namespace twinlark::core {

std::uint32_t Crc32Zlib(std::uint32_t Crc, const void* Data, std::size_t Len) {
  const auto* P = static_cast<const Bytef*>(Data);
  uLong C = Crc;
  // zlib takes at most 4 GiB per call.
  while (Len > 0) {
    const std::size_t N = std::min<std::size_t>(Len, 1u << 30);
    C = ::crc32(C, P, static_cast<uInt>(N));
    P += N;
    Len -= N;
  }
  return static_cast<std::uint32_t>(C);
}

#ifdef TWINLARK_HAVE_ISAL

// ISA-L's reflected routine keeps zlib's convention (the register inverted on entry and exit), so its value
// and its continuation are zlib's; it picks the processor's carry-less multiply at run time.
std::uint32_t Crc32(std::uint32_t Crc, const void* Data, std::size_t Len) {
  if (Len == 0) return Crc;
  const auto* P = static_cast<const unsigned char*>(Data);
  while (Len > 0) {
    const std::size_t N = std::min<std::size_t>(Len, 1u << 30);
    Crc = ::crc32_gzip_refl(Crc, P, static_cast<std::uint64_t>(N));
    P += N;
    Len -= N;
  }
  return Crc;
}

std::uint32_t Crc32C(std::uint32_t Crc, const void* Data, std::size_t Len) {
  auto* P = static_cast<unsigned char*>(const_cast<void*>(Data));  // ISA-L only reads it
  while (Len > 0) {
    const std::size_t N = std::min<std::size_t>(Len, 1u << 30);
    Crc = ~::crc32_iscsi(P, static_cast<int>(N), ~Crc);
    P += N;
    Len -= N;
  }
  return Crc;
}

const char* Crc32Backend() { return "isa-l"; }

#else

std::uint32_t Crc32(std::uint32_t Crc, const void* Data, std::size_t Len) { return Crc32Zlib(Crc, Data, Len); }

std::uint32_t Crc32C(std::uint32_t Crc, const void* Data, std::size_t Len) {
  static const auto Table = [] {
    std::array<std::uint32_t, 256> T{};
    for (std::uint32_t I = 0; I < 256; ++I) {
      std::uint32_t C = I;
      for (int K = 0; K < 8; ++K) C = (C >> 1) ^ (0x82F63B78u & (0u - (C & 1u)));
      T[I] = C;
    }
    return T;
  }();
  const auto* P = static_cast<const unsigned char*>(Data);
  Crc = ~Crc;
  for (std::size_t I = 0; I < Len; ++I) Crc = Table[(Crc ^ P[I]) & 0xFFu] ^ (Crc >> 8);
  return ~Crc;
}

const char* Crc32Backend() { return "zlib"; }

#endif

}  // namespace twinlark::core
