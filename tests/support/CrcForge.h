#pragma once
// Pairs of different contents with one CRC-32: the checksum is linear over GF(2), so any 32 consecutive bits
// of a buffer can be chosen to give any checksum at all.
#include <QByteArray>

#include <cstdint>

namespace twinlark::test {

// Data with the four bytes at Pos replaced so that its CRC-32 (zlib's) becomes Target.
QByteArray ForgeCrc32(QByteArray Data, qsizetype Pos, std::uint32_t Target);

// The CRC-32 (zlib's) of Data.
std::uint32_t Crc32Of(const QByteArray& Data);

}  // namespace twinlark::test
