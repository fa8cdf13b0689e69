#include "support/CrcForge.h"

#include <zlib.h>

#include <array>
#include <stdexcept>

namespace twinlark::test {

std::uint32_t Crc32Of(const QByteArray& Data) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(Data.constData()), static_cast<uInt>(Data.size())));
}

QByteArray ForgeCrc32(QByteArray Data, qsizetype Pos, std::uint32_t Target) {
  if (Pos < 0 || Pos + 4 > Data.size()) throw std::invalid_argument("ForgeCrc32: no four bytes at Pos");
  // For buffers of one length, crc(A ^ B) = crc(A) ^ crc(B) ^ crc(zeros): flipping bit K of the window changes
  // the checksum by a fixed column, and the 32 columns of a 32-bit window are independent.
  const QByteArray Zeros(Data.size(), '\0');
  const std::uint32_t Base = Crc32Of(Zeros);
  std::array<std::uint32_t, 32> Column{};
  for (int K = 0; K < 32; ++K) {
    QByteArray One = Zeros;
    One[Pos + K / 8] = static_cast<char>(1u << (K % 8));
    Column[static_cast<std::size_t>(K)] = Crc32Of(One) ^ Base;
  }
  // Solve Column * Flip = crc(Data) ^ Target by elimination; each row carries the flips that make it.
  std::array<std::uint32_t, 32> Row = Column, Flips{};
  for (int K = 0; K < 32; ++K) Flips[static_cast<std::size_t>(K)] = 1u << K;
  std::uint32_t Want = Crc32Of(Data) ^ Target, Flip = 0;
  for (int Bit = 0; Bit < 32; ++Bit) {
    int P = -1;
    for (int K = Bit; K < 32 && P < 0; ++K)
      if (Row[static_cast<std::size_t>(K)] >> Bit & 1u) P = K;
    if (P < 0) throw std::logic_error("ForgeCrc32: singular window");
    std::swap(Row[static_cast<std::size_t>(P)], Row[static_cast<std::size_t>(Bit)]);
    std::swap(Flips[static_cast<std::size_t>(P)], Flips[static_cast<std::size_t>(Bit)]);
    for (int K = 0; K < 32; ++K)
      if (K != Bit && (Row[static_cast<std::size_t>(K)] >> Bit & 1u)) {
        Row[static_cast<std::size_t>(K)] ^= Row[static_cast<std::size_t>(Bit)];
        Flips[static_cast<std::size_t>(K)] ^= Flips[static_cast<std::size_t>(Bit)];
      }
  }
  // Row is now the identity: bit B of the change is made by Flips[B].
  for (int Bit = 0; Bit < 32; ++Bit)
    if (Want >> Bit & 1u) Flip ^= Flips[static_cast<std::size_t>(Bit)];
  for (int K = 0; K < 4; ++K) Data[Pos + K] = static_cast<char>(Data[Pos + K] ^ static_cast<char>(Flip >> (8 * K)));
  return Data;
}

}  // namespace twinlark::test
