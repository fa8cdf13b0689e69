// The queue socket's message parser on any bytes, fed whole and in pieces whose lengths the input chooses: the
// messages and the refusal do not depend on where the bytes broke, and the parser never holds more than one
// short line.
#include <QList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "core/zuqUtilsQueue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const twinlark::fuzz::TInputBudget Heap(Size);
  const auto* Bytes = reinterpret_cast<const char*>(Data);
  TQueueMessageParser Whole;
  QList<TQueueMessage> WholeMessages;
  Whole.Feed(Bytes, static_cast<qsizetype>(Size), WholeMessages);

  TQueueMessageParser Pieces;
  QList<TQueueMessage> PieceMessages;
  for (std::size_t At = 0, I = 0; At < Size; ++I) {
    const std::size_t N = std::min<std::size_t>(Size - At, 1 + Data[I % Size] % 16);
    const bool Taken = Pieces.Feed(Bytes + At, static_cast<qsizetype>(N), PieceMessages);
    if (Taken == Pieces.Refused()) std::abort();
    if (Pieces.PendingBytes() > TQueueMessageParser::MaxLineBytes) std::abort();
    At += N;
  }
  if (WholeMessages != PieceMessages || Whole.Refused() != Pieces.Refused()) std::abort();
  if (Whole.PendingBytes() != Pieces.PendingBytes()) std::abort();
  return 0;
}
