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
  if (!fData) return QString();
  if (fWide) return QString(reinterpret_cast<const QChar*>(fData), static_cast<qsizetype>(fLen));
  return QString::fromLatin1(static_cast<const char*>(fData), static_cast<qsizetype>(fLen));
}

void TItemName::Release() {
  if (fData && fLen > 0) {
    if (fOwnAllocation)
      std::free(const_cast<void*>(fData));
    else
      Unref(BlockOf(fData));
  }
  fData = nullptr;
  fLen = 0;
  fWide = false;
  fOwnAllocation = false;
}

void TItemName::Assign(const QString& Text) {
  Release();
  if (Text.isNull()) return;
  static const char EmptyText = 0;
  if (Text.isEmpty()) {
    fData = &EmptyText;
    return;
  }
  const qsizetype N = Text.size();
  const char16_t* U = reinterpret_cast<const char16_t*>(Text.constData());
  const bool Wide = std::any_of(U, U + N, [](char16_t C) { return C > 0xFF; });
  const std::size_t Bytes = static_cast<std::size_t>(N) * (Wide ? 2 : 1);
  void* Mem = nullptr;
  bool Own = false;
  if (Bytes <= LargestShared) Mem = ThreadBlock.Take(Bytes, Wide ? 2 : 1);
  if (!Mem) {
    Mem = std::malloc(Bytes);
    if (!Mem) throw std::bad_alloc();
    Own = true;
  }
  if (Wide) {
    std::memcpy(Mem, U, Bytes);
  } else {
    auto* D = static_cast<unsigned char*>(Mem);
    for (qsizetype I = 0; I < N; ++I) D[I] = static_cast<unsigned char>(U[I]);
  }
  fData = Mem;
  fLen = static_cast<std::uint32_t>(N);
  fWide = Wide;
  fOwnAllocation = Own;
}

int TItemName::Compare(const TItemName& O) const {
  if (fWide) {
    const auto* A = static_cast<const char16_t*>(fData);
    return O.fWide ? CompareUnits(A, fLen, static_cast<const char16_t*>(O.fData), O.fLen)
                   : CompareUnits(A, fLen, static_cast<const unsigned char*>(O.fData), O.fLen);
  }
  const auto* A = static_cast<const unsigned char*>(fData);
  if (O.fWide) return CompareUnits(A, fLen, static_cast<const char16_t*>(O.fData), O.fLen);
  const int C = std::memcmp(A, O.fData, std::min(fLen, O.fLen));
  if (C != 0) return C < 0 ? -1 : 1;
  return fLen == O.fLen ? 0 : (fLen < O.fLen ? -1 : 1);
}

int TItemName::Compare(const QString& O) const {
  const auto* B = reinterpret_cast<const char16_t*>(O.constData());
  const auto NB = static_cast<std::size_t>(O.size());
  if (fWide) return CompareUnits(static_cast<const char16_t*>(fData), fLen, B, NB);
  return CompareUnits(static_cast<const unsigned char*>(fData), fLen, B, NB);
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
