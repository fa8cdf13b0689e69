// Name blocks and shared folder texts of the found items.
//
// Names go into blocks of 64 KiB, aligned to their size so that a name finds its block from its own address.
// Each thread fills a block of its own (no lock); a block counts the names in it and goes when the last one
// does, so a name never outlives its characters and nothing holds a block that no item needs any more.
#include "engine/zuqFileItemText.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

constexpr std::size_t BlockSize = 64u << 10;
// Longer names (the system allows 255 bytes, but any text may be assigned) get an allocation of their own.
constexpr std::size_t LargestShared = 1024;

struct TNameBlock {
  std::atomic<std::uint32_t> Refs;  // names in the block, plus one while a thread still fills it
  std::uint32_t Used;               // bytes from the block's start, this header included
};

TNameBlock* BlockOf(const void* P) {
  return reinterpret_cast<TNameBlock*>(reinterpret_cast<std::uintptr_t>(P) & ~(std::uintptr_t{BlockSize} - 1));
}

void Unref(TNameBlock* B) {
  if (B->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    B->~TNameBlock();
    std::free(B);
  }
}

// The block the calling thread fills.
struct TThreadBlock {
  TNameBlock* Block = nullptr;
  ~TThreadBlock() {
    if (Block) Unref(Block);
  }
  // Room for Bytes at Align in the block, counted as one more name; null when no block can be had.
  void* Take(std::size_t Bytes, std::size_t Align) {
    std::size_t At = Block ? (Block->Used + Align - 1) & ~(Align - 1) : 0;
    if (!Block || At + Bytes > BlockSize) {
      void* Mem = std::aligned_alloc(BlockSize, BlockSize);
      if (!Mem) return nullptr;
      if (Block) Unref(Block);
      Block = new (Mem) TNameBlock{{1}, static_cast<std::uint32_t>(sizeof(TNameBlock))};
      At = (Block->Used + Align - 1) & ~(Align - 1);
    }
    Block->Used = static_cast<std::uint32_t>(At + Bytes);
    Block->Refs.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<char*>(Block) + At;
  }
};

thread_local TThreadBlock ThreadBlock;

template <typename TA, typename TB>
int CompareUnits(const TA* A, std::size_t NA, const TB* B, std::size_t NB) {
  const std::size_t N = std::min(NA, NB);
  for (std::size_t I = 0; I < N; ++I)
    if (A[I] != B[I]) return static_cast<char16_t>(A[I]) < static_cast<char16_t>(B[I]) ? -1 : 1;
  return NA == NB ? 0 : (NA < NB ? -1 : 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// TItemName

QString TItemName::ToString() const {
  if (!fBits) return QString();
  const std::uint32_t H = Header();
  const auto N = static_cast<qsizetype>(H & LengthMask);
  if (N == 0) return QStringLiteral("");
  if (H & WideBit) return QString(static_cast<const QChar*>(Chars()), N);
  return QString::fromLatin1(static_cast<const char*>(Chars()), N);
}

QByteArray TItemName::AsciiBytes() const {
  if (!fBits || Wide()) return QByteArray();
  const auto N = static_cast<qsizetype>(Header() & LengthMask);
  const auto* C = static_cast<const char*>(Chars());
  if (std::any_of(C, C + N, [](char B) { return static_cast<unsigned char>(B) >= 0x80; })) return QByteArray();
  return QByteArray(C, N);
}

void TItemName::Release() {
  if (fBits && (Header() & LengthMask) > 0) {
    if (fBits & OwnBit)
      std::free(const_cast<std::uint32_t*>(HeaderPtr()));
    else
      Unref(BlockOf(HeaderPtr()));
  }
  fBits = 0;
}

void TItemName::Assign(const QString& Text) {
  Release();
  if (Text.isNull()) return;
  alignas(4) static const std::uint32_t EmptyHeader = 0;
  if (Text.isEmpty()) {
    fBits = reinterpret_cast<std::uintptr_t>(&EmptyHeader);
    return;
  }
  const qsizetype N = Text.size();
  if (static_cast<std::uint64_t>(N) > LengthMask) throw std::length_error("name too long");
  const char16_t* U = reinterpret_cast<const char16_t*>(Text.constData());
  const bool Wide = std::any_of(U, U + N, [](char16_t C) { return C > 0xFF; });
  const std::size_t Bytes = sizeof(std::uint32_t) + static_cast<std::size_t>(N) * (Wide ? 2 : 1);
  void* Mem = nullptr;
  bool Own = false;
  if (Bytes <= LargestShared) Mem = ThreadBlock.Take(Bytes, alignof(std::uint32_t));
  if (!Mem) {
    Mem = std::malloc(Bytes);
    if (!Mem) throw std::bad_alloc();
    Own = true;
  }
  auto* H = static_cast<std::uint32_t*>(Mem);
  *H = static_cast<std::uint32_t>(N) | (Wide ? WideBit : 0);
  if (Wide) {
    std::memcpy(H + 1, U, static_cast<std::size_t>(N) * 2);
  } else {
    auto* D = reinterpret_cast<unsigned char*>(H + 1);
    for (qsizetype I = 0; I < N; ++I) D[I] = static_cast<unsigned char>(U[I]);
  }
  fBits = reinterpret_cast<std::uintptr_t>(Mem) | (Own ? OwnBit : 0);
}

int TItemName::Compare(const TItemName& O) const {
  const std::size_t NA = static_cast<std::size_t>(size()), NB = static_cast<std::size_t>(O.size());
  if (NA == 0 || NB == 0) return NA == NB ? 0 : (NA < NB ? -1 : 1);
  const bool WA = Wide(), WB = O.Wide();
  if (WA) {
    const auto* A = static_cast<const char16_t*>(Chars());
    return WB ? CompareUnits(A, NA, static_cast<const char16_t*>(O.Chars()), NB)
              : CompareUnits(A, NA, static_cast<const unsigned char*>(O.Chars()), NB);
  }
  const auto* A = static_cast<const unsigned char*>(Chars());
  if (WB) return CompareUnits(A, NA, static_cast<const char16_t*>(O.Chars()), NB);
  const int C = std::memcmp(A, O.Chars(), std::min(NA, NB));
  if (C != 0) return C < 0 ? -1 : 1;
  return NA == NB ? 0 : (NA < NB ? -1 : 1);
}

int TItemName::Compare(const QString& O) const {
  const auto* B = reinterpret_cast<const char16_t*>(O.constData());
  const auto NB = static_cast<std::size_t>(O.size());
  const std::size_t NA = static_cast<std::size_t>(size());
  if (NA == 0) return NB == 0 ? 0 : -1;
  if (Wide()) return CompareUnits(static_cast<const char16_t*>(Chars()), NA, B, NB);
  return CompareUnits(static_cast<const unsigned char*>(Chars()), NA, B, NB);
}

// ---------------------------------------------------------------------------------------------------------
// TItemFolder

const QString& TItemFolder::Empty() {
  static const QString E;
  return E;
}

void TItemFolder::Release() {
  if (fShared && fShared->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete fShared;
  fShared = nullptr;
}

TItemFolder& TItemFolder::operator=(const TItemFolder& Other) {
  if (fShared == Other.fShared) return *this;
  if (Other.fShared) Other.fShared->Refs.fetch_add(1, std::memory_order_relaxed);
  Release();
  fShared = Other.fShared;
  return *this;
}

TItemFolder& TItemFolder::operator=(const QString& Text) {
  // The same characters of the same string (a shared string may also be a shorter view of them).
  if (fShared && fShared->Text.isSharedWith(Text) && fShared->Text.constData() == Text.constData() &&
      fShared->Text.size() == Text.size())
    return *this;
  auto* S = new TShared;
  S->Text = Text;
  Release();
  fShared = S;
  return *this;
}
