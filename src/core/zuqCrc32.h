// CRC-32 (the reflected IEEE polynomial of zlib, gzip and zip): one routine for every checksum the program
// computes, so that every stored or compared value is zlib's, whatever code computed it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace twinlark::core {

// Continues Crc (0 to start, or the result of an earlier call) over Len bytes at Data; the same value as
// zlib's crc32(Crc, Data, Len) for every input.
std::uint32_t Crc32(std::uint32_t Crc, const void* Data, std::size_t Len);

// The same through zlib alone: the reference the fast routine is held to.
std::uint32_t Crc32Zlib(std::uint32_t Crc, const void* Data, std::size_t Len);

// CRC-32C (Castagnoli polynomial), continued the same way (0 to start). A second checksum independent of the
// first: blocks whose CRC-32 agree but whose CRC-32C differ are certainly different.
std::uint32_t Crc32C(std::uint32_t Crc, const void* Data, std::size_t Len);

// "isa-l" when the carry-less-multiply routine of ISA-L was found at build time, else "zlib".
const char* Crc32Backend();

}  // namespace twinlark::core
