// Column sort of the result list and its housekeeping: clearing resolved entries and removing a folder, a
// folder tree or a file type from the results.
#include <QCollator>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <unordered_map>

#include "core/zuqScanLog.h"
#include "core/zuqModes.h"
#include "engine/zuqPicturePrint.h"
#include "engine/zuqSoundPrint.h"
#include "engine/zuqLongWork.h"
#include "engine/zuqScanResults.h"
#include "platform/zuqPaths.h"

namespace {

int CompareTexts(const QString& L, const QString& R) {
  const int C = QString::compare(L, R, Qt::CaseSensitive);  // ordinal, by UTF-16 code unit
  return C == 0 ? 0 : (C > 0 ? 1 : -1);
}

// Names compare on their stored characters, in the same order.
int CompareTexts(const TItemName& L, const TItemName& R) { return L.Compare(R); }

template <typename T>
int CompareNumbers(T L, T R) {
  if (L == R) return 0;
  return L > R ? 1 : -1;
}

bool ToWhole(const QString& S, qlonglong& V) {
  bool Ok = false;
  V = S.trimmed().toLongLong(&Ok);
  return Ok;
}

bool ToFloat(const QString& S, double& V) {
  bool Ok = false;
  V = QLocale().toDouble(S.trimmed(), &Ok);
  if (!Ok) V = QLocale::c().toDouble(S.trimmed(), &Ok);
  return Ok;
}

const QString& Tag(const TMusicTagsInfo& T, int Col) {
  switch (Col) {
    case 5: return T.Title;
    case 6: return T.Artist;
    case 7: return T.Album;
    case 8: return T.Track;
    case 9: return T.Year;
    case 10: return T.Genre;
    case 11: return T.Duration;
    default: return T.BitRate;
  }
}

QString MailText(PFileItem It, int Col) {
  if (It->Emails == nullptr) return QString();
  switch (Col) {
    case 16: return It->Emails->From;
    case 17: return It->Emails->To_;
    case 18: return It->Emails->Subject;
    case 25: return It->Emails->Address1;
    case 26: return It->Emails->Address2;
    default: return It->Emails->Address3;
  }
}

// The columns of names, folders and other words: they sort as the user's locale does.
bool IsWordColumn(int Col) {
  switch (Col) {
    case 0: case 24: case 1: case 13: case 20: case 5: case 6: case 7: case 10:
    case 16: case 17: case 18: case 25: case 26: case 27:
      return true;
    default:
      return false;
  }
}

QString WordOf(PFileItem It, int Col) {
  switch (Col) {
    case 0: case 24: return It->Name.ToString();
    case 1: case 13: case 20: return It->Path;
    case 5: case 6: case 7: case 10: return It->MusicTags ? Tag(*It->MusicTags, Col) : QString();
    default: return MailText(It, Col);
  }
}

}  // namespace

// The order of a column sort (negative: Left first).
class TColumnComparer {
 public:
  TColumnComparer(int Index, TColumnSortOrder Order) : fIndex(Index), fOrder(Order) {}

  static bool ValidColumn(int Index) { return Index >= 0 && Index <= 34; }

  int Compare(PFileItem L, PFileItem R) const {
    if (fIndex >= 5 && fIndex <= 12) {
      // Items without tags come first in both orders.
      if (L->MusicTags == nullptr && R->MusicTags == nullptr) return 0;
      if (L->MusicTags == nullptr) return -1;
      if (R->MusicTags == nullptr) return 1;
    }
    if (fIndex == 30 || (fIndex == 31 && !L->Sound && !R->Sound)) {
      // Items without a picture's facts (none in a picture scan) come first in both orders, as untagged ones do.
      if (!L->Picture || !R->Picture) return !L->Picture && R->Picture ? -1 : (L->Picture && !R->Picture ? 1 : 0);
    }
    if (fIndex >= 31 && fIndex <= 34 && (!L->Sound || !R->Sound) && !(L->Picture && R->Picture)) {
      // Likewise items without a recording's facts.
      return !L->Sound && R->Sound ? -1 : (L->Sound && !R->Sound ? 1 : 0);
    }
    const int Result = Raw(L, R);
    return fOrder == soDesc ? -Result : Result;
  }

 private:
  int Raw(PFileItem L, PFileItem R) const {
    switch (fIndex) {
      case 0: case 24: return CompareTexts(L->Name, R->Name);
      case 1: case 13: case 20: return CompareTexts(L->Path, R->Path);
      case 2: case 15: case 22: return CompareNumbers(L->DupGroup, R->DupGroup);
      case 3: case 14: case 21: return CompareNumbers(L->Size, R->Size);
      case 4: case 23: return CompareNumbers(L->Modified, R->Modified);
      case 5: case 6: case 7: case 10:
        return CompareTexts(Tag(*L->MusicTags, fIndex), Tag(*R->MusicTags, fIndex));
      case 8: case 9: case 12: {
        const QString& A = Tag(*L->MusicTags, fIndex);
        const QString& B = Tag(*R->MusicTags, fIndex);
        if (A == B) return 0;
        qlonglong X = 0, Y = 0;
        if (ToWhole(A, X) && ToWhole(B, Y)) return X > Y ? 1 : -1;
        return CompareTexts(A, B);
      }
      case 11: {
        const QString& A = L->MusicTags->Duration;
        const QString& B = R->MusicTags->Duration;
        if (A == B) return 0;
        double X = 0, Y = 0;
        if (ToFloat(A, X) && ToFloat(B, Y)) return X > Y ? 1 : -1;
        return CompareTexts(A, B);
      }
      case 16: case 17: case 18: case 25: case 26: case 27: return CompareTexts(MailText(L, fIndex), MailText(R, fIndex));
      case 19:
        return CompareNumbers(L->Emails ? L->Emails->ReceivedDate : 0.0, R->Emails ? R->Emails->ReceivedDate : 0.0);
      case 30: {
        // By the number of pixels, then the width (a picture turned by a quarter has the same pixels).
        const auto Pixels = [](PFileItem I) { return std::int64_t{I->Picture->Width} * I->Picture->Height; };
        const int C = CompareNumbers(Pixels(L), Pixels(R));
        return C != 0 ? C : CompareNumbers(L->Picture->Width, R->Picture->Width);
      }
      case 31:
        if (L->Sound && R->Sound) return CompareNumbers(L->Sound->Similarity, R->Sound->Similarity);
        return CompareNumbers(L->Picture->Similarity, R->Picture->Similarity);
      case 32: return CompareNumbers(L->Sound->DurationMs, R->Sound->DurationMs);
      case 33: return CompareTexts(L->Sound->Format, R->Sound->Format);
      case 34: return CompareNumbers(L->Sound->Bitrate, R->Sound->Bitrate);
      case 28: return CompareNumbers(L->MediaInfo & 1, R->MediaInfo & 1);
      case 29: return CompareNumbers(L->MediaInfo & 4, R->MediaInfo & 4);
      default: throw std::invalid_argument("Invalid column index");
    }
  }

  int fIndex;
  TColumnSortOrder fOrder;
};

namespace {

// Thrown out of a sort's comparison once the user stopped it: the copy being sorted is dropped, the list stays.
struct TSortStopped {};

// Looks at the stop flag every 64 Ki comparisons (a comparison costs a few nanoseconds, the look a little more).
class TStopCheck {
 public:
  explicit TStopCheck(TWorkProgress* P) : fProgress(P) {}
  void operator()() {
    if (fProgress && (++fCount & 0xFFFF) == 0 && fProgress->Stopped()) throw TSortStopped{};
  }

 private:
  TWorkProgress* fProgress;
  std::uint32_t fCount = 0;
};

// The names' ranks of the last name sort, kept for the next one: making a million collation keys takes seconds,
// looking the rows up a fraction of that. Each row is kept with a print of its name, so a row renamed since, or
// an item freed and another made at its address, is never taken for the one ranked; a list with such a row, or
// with a row not ranked, is ranked anew. Ranks of a larger list order any part of it the same way (equal names
// share a rank). Dropped with the results (DropSortRanks).
struct TRankedRow {
  PFileItem Item;
  std::size_t Print;
  std::uint32_t Rank;
};
struct TNameRanks {
  std::mutex Lock;
  QString Locale;
  std::vector<TRankedRow> Rows;  // by the item's address
};
TNameRanks& NameRanks() {
  static TNameRanks R;
  return R;
}
bool IsNameColumn(int Col) { return Col == 0 || Col == 24; }
std::size_t NamePrint(const QString& W) { return qHash(W, 0x7461726bu); }

// The kept ranks of L's rows (an empty answer when a row is missing or changed, or the ranks are another
// locale's).
std::vector<std::uint32_t> KeptNameRanks(const std::vector<PFileItem>& L, const QString& Locale, TWorkProgress* Progress) {
  TNameRanks& K = NameRanks();
  const std::unique_lock<std::mutex> Hold(K.Lock, std::try_to_lock);
  if (!Hold.owns_lock() || K.Rows.size() < L.size() || K.Locale != Locale) return {};
  std::vector<std::pair<PFileItem, std::uint32_t>> ByItem(L.size());
  for (std::size_t I = 0; I < L.size(); ++I) ByItem[I] = {L[I], static_cast<std::uint32_t>(I)};
  std::sort(ByItem.begin(), ByItem.end(),
            [](const auto& A, const auto& B) { return std::less<PFileItem>()(A.first, B.first); });
  std::vector<std::uint32_t> Ranks(L.size());
  std::size_t At = 0;
  for (std::size_t I = 0; I < ByItem.size(); ++I) {
    const PFileItem It = ByItem[I].first;
    while (At < K.Rows.size() && std::less<PFileItem>()(K.Rows[At].Item, It)) ++At;
    if (At == K.Rows.size() || K.Rows[At].Item != It || K.Rows[At].Print != NamePrint(WordOf(It, 0))) return {};
    Ranks[ByItem[I].second] = K.Rows[At].Rank;
    if (Progress && (I & 0xFFFF) == 0 && Progress->Stopped()) throw TSortStopped{};
  }
  return Ranks;
}

void KeepNameRanks(const std::vector<PFileItem>& L, const std::vector<std::size_t>& Prints,
                   const std::vector<std::uint32_t>& Ranks, const QString& Locale) {
  std::vector<TRankedRow> Rows(L.size());
  for (std::size_t I = 0; I < L.size(); ++I) Rows[I] = {L[I], Prints[I], Ranks[I]};
  std::sort(Rows.begin(), Rows.end(), [](const TRankedRow& A, const TRankedRow& B) { return std::less<PFileItem>()(A.Item, B.Item); });
  TNameRanks& K = NameRanks();
  const std::unique_lock<std::mutex> Hold(K.Lock, std::try_to_lock);
  if (!Hold.owns_lock()) return;
  K.Rows.swap(Rows);
  K.Locale = Locale;
}

// The rank of each row's word in the locale's order (equal words, and words the locale holds equal, share a
// rank). A word gets its collation key once; the keys are made on a few threads, each with its collator.
std::vector<std::uint32_t> WordRanks(const std::vector<PFileItem>& L, int Col, TWorkProgress* Progress) {
  QLocale Locale;
  if (Locale.language() == QLocale::C) Locale = QLocale(QLocale::English, QLocale::UnitedStates);
  const bool Names = IsNameColumn(Col);
  if (Names) {
    std::vector<std::uint32_t> Kept = KeptNameRanks(L, Locale.name(), Progress);
    if (Kept.size() == L.size() && !L.empty()) return Kept;
  }
  std::vector<QString> Words;
  std::vector<std::uint32_t> WordOfRow(L.size());
  std::vector<std::size_t> Prints(Names ? L.size() : 0);
  {
    QHash<QString, std::uint32_t> Index;
    Index.reserve(static_cast<qsizetype>(std::min<std::size_t>(L.size(), 1u << 20)));
    for (std::size_t I = 0; I < L.size(); ++I) {
      QString W = WordOf(L[I], Col);
      if (Names) Prints[I] = NamePrint(W);
      auto Found = Index.constFind(W);
      if (Found == Index.constEnd()) {
        Found = Index.insert(W, static_cast<std::uint32_t>(Words.size()));
        Words.push_back(std::move(W));
      }
      WordOfRow[I] = *Found;
      if (Progress && (I & 0xFFFF) == 0) {
        if (Progress->Stopped()) throw TSortStopped{};
        Progress->Done.store(static_cast<std::int64_t>(I) / 4);
      }
    }
  }
  const std::size_t D = Words.size();
  std::vector<QCollatorSortKey> Keys;
  Keys.reserve(D);
  {
    // The keys of a slice of the words per thread; each thread its own collator (one is not to be shared).
    const unsigned Threads = D < 20000 ? 1u : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::vector<QCollatorSortKey>> Parts(Threads);
    std::atomic<bool> Stopped{false};
    auto MakeKeys = [&](unsigned T) {
      QCollator Collator(Locale);
      Collator.setNumericMode(true);
      const std::size_t From = D * T / Threads, To = D * (T + 1) / Threads;
      Parts[T].reserve(To - From);
      for (std::size_t I = From; I < To; ++I) {
        Parts[T].push_back(Collator.sortKey(Words[I]));
        if (Progress && ((I - From) & 0x3FFF) == 0) {
          if (Progress->Stopped()) {
            Stopped = true;
            return;
          }
          if (T == 0) Progress->Done.store(static_cast<std::int64_t>(L.size() / 4 + (I - From) * Threads / 2));
        }
      }
    };
    std::vector<std::thread> Workers;
    for (unsigned T = 1; T < Threads; ++T) Workers.emplace_back(MakeKeys, T);
    MakeKeys(0);
    for (std::thread& W : Workers) W.join();
    if (Stopped) throw TSortStopped{};
    for (auto& P : Parts)
      for (auto& K : P) Keys.push_back(std::move(K));
  }
  std::vector<std::uint32_t> ByKey(D);
  for (std::size_t I = 0; I < D; ++I) ByKey[I] = static_cast<std::uint32_t>(I);
  TStopCheck Check(Progress);
  std::sort(ByKey.begin(), ByKey.end(), [&](std::uint32_t A, std::uint32_t B) {
    Check();
    return Keys[A].compare(Keys[B]) < 0;
  });
  std::vector<std::uint32_t> Rank(D);
  std::uint32_t R = 0;
  for (std::size_t I = 0; I < D; ++I) {
    if (I > 0 && Keys[ByKey[I - 1]].compare(Keys[ByKey[I]]) != 0) ++R;
    Rank[ByKey[I]] = R;
  }
  for (std::uint32_t& W : WordOfRow) W = Rank[W];
  if (Names) KeepNameRanks(L, Prints, WordOfRow, Locale.name());
  return WordOfRow;
}

// Rows sorted by a number each, the order of equal numbers kept.
template <typename T, typename F>
std::vector<PFileItem> SortByNumber(const std::vector<PFileItem>& L, bool Desc, F Key, TWorkProgress* Progress) {
  std::vector<std::pair<T, PFileItem>> Rows;
  Rows.reserve(L.size());
  for (PFileItem It : L) Rows.emplace_back(Key(It), It);
  TStopCheck Check(Progress);
  if (Desc)
    std::stable_sort(Rows.begin(), Rows.end(), [&](const auto& A, const auto& B) {
      Check();
      return A.first > B.first;
    });
  else
    std::stable_sort(Rows.begin(), Rows.end(), [&](const auto& A, const auto& B) {
      Check();
      return A.first < B.first;
    });
  std::vector<PFileItem> Out;
  Out.reserve(L.size());
  for (const auto& R : Rows) Out.push_back(R.second);
  return Out;
}

}  // namespace

std::vector<PFileItem> TScanResults::SortedOrder(const std::vector<PFileItem>& L, int AColIndex,
                                                 TColumnSortOrder ASortOrder, TWorkProgress* Progress) {
  if (!TColumnComparer::ValidColumn(AColIndex)) throw std::invalid_argument("Invalid column index");
  if (Progress) Progress->Total.store(static_cast<std::int64_t>(L.size()));
  try {
    const bool Desc = ASortOrder == soDesc;
    if (IsWordColumn(AColIndex)) {
      // Names and folders sort as file managers show them: by the user's locale, letters before case, numbers
      // by their value ("file2" before "file10"). The "C" locale has no collation of its own (Qt compares code
      // units there): it takes the common one. Rows go to their place by the rank of their word, in one pass
      // that keeps the order of equal words.
      const std::vector<std::uint32_t> Ranks = WordRanks(L, AColIndex, Progress);
      const bool Tags = AColIndex >= 5 && AColIndex <= 12;
      std::uint32_t Top = 0;
      for (std::uint32_t R : Ranks) Top = std::max(Top, R);
      // Bucket 0 holds the untagged rows, which come first in both orders.
      std::vector<std::uint32_t> Bucket(L.size());
      for (std::size_t I = 0; I < L.size(); ++I) {
        if (Tags && L[I]->MusicTags == nullptr) Bucket[I] = 0;
        else Bucket[I] = 1 + (Desc ? Top - Ranks[I] : Ranks[I]);
      }
      std::vector<std::size_t> Start(static_cast<std::size_t>(Top) + 3, 0);
      for (std::uint32_t B : Bucket) ++Start[B + 1];
      for (std::size_t I = 1; I < Start.size(); ++I) Start[I] += Start[I - 1];
      std::vector<PFileItem> Out(L.size());
      for (std::size_t I = 0; I < L.size(); ++I) Out[Start[Bucket[I]]++] = L[I];
      return Out;
    }
    switch (AColIndex) {
      case 2: case 15: case 22:
        return SortByNumber<std::uint32_t>(L, Desc, [](PFileItem It) { return It->DupGroup; }, Progress);
      case 3: case 14: case 21:
        return SortByNumber<std::int64_t>(L, Desc, [](PFileItem It) { return It->Size; }, Progress);
      case 4: case 23:
        return SortByNumber<double>(L, Desc, [](PFileItem It) { return static_cast<double>(It->Modified); }, Progress);
      default: break;
    }
    // A merge sort stays inside the range even when mixed number/text columns give an inconsistent order.
    const TColumnComparer Comp(AColIndex, ASortOrder);
    std::vector<PFileItem> Out = L;
    TStopCheck Check(Progress);
    std::stable_sort(Out.begin(), Out.end(), [&](PFileItem A, PFileItem B) {
      Check();
      return Comp.Compare(A, B) < 0;
    });
    return Out;
  } catch (const TSortStopped&) {
    return {};
  }
}

void TScanResults::TakeSortedOrder(std::vector<PFileItem> Order) {
  InvalidateGroupIndex();  // the index keeps each group's rows in list order
  auto& L = fFiles.List();
  if (Order.size() != L.size()) return;
  L.swap(Order);
  std::uint32_t Counter = 0;
  std::uint32_t Previous = 0;
  bool First = true;
  for (PFileItem It : L) {
    if (First || It->DupGroup != Previous) {
      ++Counter;
      Previous = It->DupGroup;
      First = false;
    }
    It->SortGroup = Counter;
  }
}

void TScanResults::SortResults(int AColIndex, TColumnSortOrder ASortOrder) {
  InvalidateGroupIndex();
  TakeSortedOrder(SortedOrder(fFiles.List(), AColIndex, ASortOrder));
}

void TScanResults::CleanResolved() {
  if (fCleanup) return;
  fCleanup = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } Reset{fCleanup};
  TFileItemList* Lists[] = {&fFiles, &fFilesHiddenByFilter, &fFilesHiddenByCategory};
  try {
    int Deleted = 0;
    for (TFileItemList* List : Lists) {
      List->DeleteIf([&](PFileItem It) {
        if (!It->fProcessed) return false;
        ++Deleted;
        return true;
      });
    }
    if (Deleted == 0) return;
    // Members left per group over all three lists; a map, so no group number can overflow a counter or
    // size an array.
    std::unordered_map<std::uint32_t, std::int64_t> Members;
    for (TFileItemList* List : Lists) {
      for (PFileItem It : List->List()) ++Members[It->DupGroup];
    }
    for (TFileItemList* List : Lists) {
      List->DeleteIf([&](PFileItem It) { return Members[It->DupGroup] < 2; });
    }
  } catch (const std::exception& E) {
    GetLogger().WriteLog(QStringLiteral("[CleanResolved]: ") + QString::fromUtf8(E.what()), lsvError);
  } catch (...) {
  }
  RecalcSummary();
}

void TScanResults::RemoveByExtension(int AIndex) {
  if (AIndex < 0 || AIndex >= fFiles.Count()) return;
  auto Ext = [](const QString& Name) {
    const qsizetype Dot = Name.lastIndexOf(u'.');
    return Dot < 0 ? QString() : Name.mid(Dot);
  };
  try {
    const QString Target = Ext(fFiles[AIndex]->Name);
    fFiles.DeleteIf([&](PFileItem It) { return QString::compare(Ext(It->Name), Target, Qt::CaseInsensitive) == 0; });
  } catch (const std::exception& E) {
    GetLogger().WriteLog(QString::fromUtf8(E.what()), lsvError);
  }
}

namespace {


// Shared body of RemoveByFolder and RemoveByFolderSub.
void RemoveFolderItems(TScanResults& E, int AIndex, bool Sub) {
  if (AIndex < 0 || AIndex >= E.fFiles.Count()) return;
  const QString Folder = twinlark::platform::WithSlash(E.fFiles[AIndex]->Path);
  auto Matches = [&](PFileItem It) {
    const QString P = twinlark::platform::WithSlash(It->Path);
    return Sub ? P.startsWith(Folder) : P == Folder;
  };
  const std::uint8_t M = E.fCompareMode;
  const bool MailMode = IsMailOrContactMode(M);
  if (MailMode) {
    // The scanner drops the row of each removed item, so the rows after it move up by one: keep the scanner
    // row of every item in step, hidden ones included.
    TFileItemList* Lists[] = {&E.fFiles, &E.fFilesHiddenByFilter, &E.fFilesHiddenByCategory};
    auto& V = E.fFiles.List();
    for (auto I = V.size(); I-- > 0;) {
      PFileItem It = V[I];
      if (!Matches(It) || It->Emails == nullptr) continue;
      const int Removed = It->Emails->OutlookIndex;
      E.RemoveScannerRow(Removed);
      for (TFileItemList* List : Lists) {
        for (PFileItem O : List->List()) {
          if (O != It && O->Emails != nullptr && O->Emails->OutlookIndex > Removed) --O->Emails->OutlookIndex;
        }
      }
    }
  }
  E.fFiles.DeleteIf(Matches);
}

}  // namespace

void TScanResults::RemoveByFolder(int AIndex) { RemoveFolderItems(*this, AIndex, false); }

void TScanResults::RemoveByFolderSub(int AIndex) { RemoveFolderItems(*this, AIndex, true); }

void DropSortRanks() {
  TNameRanks& K = NameRanks();
  const std::lock_guard<std::mutex> Hold(K.Lock);
  std::vector<TRankedRow>().swap(K.Rows);
}
