// Selection rules of the engine: which visible items the next action will act on.
#include "engine/zuqScanEngineXSelect.h"
#include "engine/zuqScanResults.h"
#include "core/zuqModes.h"

#include <QHash>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "engine/zuqLongWork.h"
#include "engine/zuqScanEngineXPrivate.h"
#include "engine/zuqPicturePrint.h"
#include "engine/zuqSoundPrint.h"
#include "platform/zuqPaths.h"

TSelectionHooks SelectionHooks;

namespace {

// On from the start of each result set as the settings say; only the question's check box switches it off.
bool gMasterSelectWarning = false;


bool InFolder(const QString& ItemPath, const QString& AFolder, bool Recursive) {
  if (Recursive) return twinlark::platform::WithSlash(ItemPath).startsWith(twinlark::platform::WithSlash(AFolder));
  return ItemPath == AFolder;
}


QString NameWithoutExt(const QString& Name) {
  const qsizetype Dot = Name.lastIndexOf(u'.');
  return Dot < 0 ? Name : Name.left(Dot);
}

// Where a rule's key ties (equal dates), the copy kept must not depend on the order the list happens to be in,
// nor on a letter-case order of whole paths that prefers a backup folder to the user's own: the copy under the
// include folder listed first is kept, then the one with the shorter path, then the first in path order.
class TTieOrder {
 public:
  explicit TTieOrder(const QStringList& IncludeFolders) {
    for (const QString& F : IncludeFolders) {
      const QString N = twinlark::platform::NormaliseFolder(F);
      if (!N.isEmpty()) fFolders.push_back(twinlark::platform::WithSlash(N));
    }
  }
  int Compare(PFileItem L, PFileItem R) const {
    const std::size_t RL = Rank(L), RR = Rank(R);
    if (RL != RR) return RL < RR ? -1 : 1;
    const qsizetype LL = L->Path.size() + L->Name.size(), LR = R->Path.size() + R->Name.size();
    if (LL != LR) return LL < LR ? -1 : 1;
    return twinlark::engine_detail::ComparePathName(L, R);
  }

 private:
  // The place of the first include folder that holds the item; items outside all of them come last.
  std::size_t Rank(PFileItem I) const {
    auto It = fRank.find(I);
    if (It != fRank.end()) return It->second;
    const QString Folder = twinlark::platform::WithSlash(I->Path);
    std::size_t K = 0;
    while (K < fFolders.size() && !Folder.startsWith(fFolders[K])) ++K;
    fRank.emplace(I, K);
    return K;
  }
  std::vector<QString> fFolders;
  mutable std::unordered_map<PFileItem, std::size_t> fRank;
};

// The order of the automatic selection: the item kept in each group comes first.
struct TAutoSelectComp {
  std::uint8_t Mode;
  TScanResults::TSelectMethod Method;
  const TTieOrder& Ties;

  int ByDate(double L, double R) const {
    if (L == R) return 0;
    switch (Method) {
      case TScanResults::smSelectAllLeaveNewest:
        return L > R ? -1 : 1;
      case TScanResults::smSelectAllLeaveOldest:
        return L < R ? -1 : 1;
      default:
        return 0;
    }
  }

  // Two mails or cards of one folder (two copies in one mailbox or one contacts file) tie on folder and name: the
  // earlier row is kept, so that every way of finding the copy kept (the selection's sort, the figures' search for
  // the first) finds the same one, and the space told is what removing the others frees.
  int ScannerTies(PFileItem L, PFileItem R) const {
    const int C = Ties.Compare(L, R);
    if (C != 0 || !L->Emails || !R->Emails || L->Emails->OutlookIndex == R->Emails->OutlookIndex) return C;
    return L->Emails->OutlookIndex < R->Emails->OutlookIndex ? -1 : 1;
  }

  int Compare(PFileItem L, PFileItem R) const {
    if (L->DupGroup != R->DupGroup) return L->DupGroup < R->DupGroup ? -1 : 1;
    int C = 0;
    if (IsMailMode(Mode)) {
      C = ByDate(L->Emails ? L->Emails->ReceivedDate : 0, R->Emails ? R->Emails->ReceivedDate : 0);
      return C != 0 ? C : ScannerTies(L, R);
    }
    if (IsContactMode(Mode)) {
      C = ByDate(L->Modified, R->Modified);
      return C != 0 ? C : ScannerTies(L, R);
    }
    // Similar pictures keep the picture the group was formed around: the largest resolution, then the largest file,
    // then the oldest.
    if (IsPicturesMode(Mode) && Method == TScanResults::smSelectAllLeaveOriginalName) {
      const bool LK = L->Picture && L->Picture->Kept, RK = R->Picture && R->Picture->Kept;
      if (LK != RK) return LK ? -1 : 1;
      return Ties.Compare(L, R);
    }
    // The same music keeps the best copy the group was formed around.
    if (IsSoundMode(Mode) && Method == TScanResults::smSelectAllLeaveOriginalName) {
      const bool LK = L->Sound && L->Sound->Kept, RK = R->Sound && R->Sound->Kept;
      if (LK != RK) return LK ? -1 : 1;
      return Ties.Compare(L, R);
    }
    if (L->MediaInfo != R->MediaInfo) return L->MediaInfo > R->MediaInfo ? -1 : 1;
    if (Method == TScanResults::smSelectAllLeaveOriginalName) {
      const QString LN = NameWithoutExt(L->Name), RN = NameWithoutExt(R->Name);
      if (QString::compare(LN, RN, Qt::CaseInsensitive) == 0) {
        if (L->Modified == R->Modified) return Ties.Compare(L, R);
        return L->Modified < R->Modified ? -1 : 1;
      }
      if (LN.contains(RN, Qt::CaseInsensitive)) return 1;
      if (RN.contains(LN, Qt::CaseInsensitive)) return -1;
      if (L->Modified == R->Modified) return Ties.Compare(L, R);
      return L->Modified < R->Modified ? -1 : 1;
    }
    if (L->Modified == R->Modified) return Ties.Compare(L, R);
    if (Method == TScanResults::smSelectAllLeaveNewest) return L->Modified > R->Modified ? -1 : 1;
    return L->Modified < R->Modified ? -1 : 1;
  }
};

// A bit-rate text as a number: blank gives 0, else the whole number left after every " kbps" is removed.
bool ParseBitRate(const QString& Text, std::int64_t& Value) {
  const QString T = Text.trimmed();
  if (T.isEmpty()) {
    Value = 0;
    return true;
  }
  QString S = T;
  S.remove(QStringLiteral(" kbps"));
  bool Ok = false;
  Value = S.trimmed().toLongLong(&Ok);
  return Ok;
}

struct TGroupMax {
  std::int64_t Highest = 0;
  bool Seen = false;
  bool Mixed = false;
};

}  // namespace

void SetMasterSelectWarning(bool Value) { gMasterSelectWarning = Value; }
bool MasterSelectWarning() { return gMasterSelectWarning; }

bool IsMainWindowAlive() { return SelectionHooks.IsMainWindowAlive ? SelectionHooks.IsMainWindowAlive() : true; }

bool AskSelectMasterFile(bool& DisableWarning) {
  if (!IsMainWindowAlive()) return false;
  // A front end with no one to ask (a command line, a script) answers as Enter would: No.
  if (!SelectionHooks.AskSelectMasterFile) return true;
  return SelectionHooks.AskSelectMasterFile(DisableWarning);
}

void SetMainUserCheck(bool Value) {
  if (SelectionHooks.SetMainUserCheck) SelectionHooks.SetMainUserCheck(Value);
}

bool FileItemSetSelected(PFileItem Item, bool Value) {
  if (Item == nullptr) return false;
  if (!IsMainWindowAlive()) return Item->fSelected == Value;
  SetMainUserCheck(false);
  if (Item->fSelected == Value) return true;
  if (Value && Item->Master && gMasterSelectWarning) {
    bool DisableWarning = false;
    const bool AnsweredNo = AskSelectMasterFile(DisableWarning);
    gMasterSelectWarning = !DisableWarning;
    if (AnsweredNo) {
      Item->fSelected = false;
      return false;
    }
  }
  Item->fSelected = Value;
  return true;
}

void FileItemSetProcessed(PFileItem Item, bool Value) {
  if (Item == nullptr) return;
  Item->fProcessed = Value;
  if (Value) FileItemSetSelected(Item, false);
}

void TScanResults::AutoSelect(TSelectMethod ASelectMethod) {
  auto& L = fFiles.List();
  if (L.empty()) return;
  const TTieOrder Ties(KeepOrderFolders());
  const TAutoSelectComp Comp{fCompareMode, ASelectMethod, Ties};
  const bool Contacts = IsContactMode(fCompareMode);
  // The name-containment order is not a strict weak order: which item a sort keeps first then depends on the
  // sort itself, so this is the engine's own quicksort, as the comparers use it. A long list is sorted on a
  // worker (a copy; the list stays as the grid shows it until the order is taken), and there each row's check
  // is decided too, so this thread only takes the order and sets the checks; stopped, nothing changes.
  struct TStopped {};
  std::vector<PFileItem> Order = L;
  enum : char { Leave, Keep, Remove };
  std::vector<char> Marks;
  std::vector<std::pair<PFileItem, bool>> Checks;
  const bool Done = RunLongWork(TLongWorkKind::lwSelect, static_cast<int>(L.size()), [&](TWorkProgress& P) {
    std::uint32_t Count = 0;
    try {
      twinlark::engine_detail::QuickSortItems(Order, 0, static_cast<int>(Order.size()) - 1,
                                              [&](PFileItem A, PFileItem B) {
                                                if ((++Count & 0xFFFF) == 0 && P.Stopped()) throw TStopped{};
                                                return Comp.Compare(A, B);
                                              });
    } catch (const TStopped&) {
      return;
    }
    // A master file is never selected by the rule: in a group that holds one, the masters are what is kept and
    // every other copy is selected. (Contacts are marked below: a card may hold what the kept one lacks.)
    if (Contacts) return;
    std::unordered_set<std::uint32_t> MasterGroups;
    for (PFileItem It : Order)
      if (It->Master && !It->fProcessed) MasterGroups.insert(It->DupGroup);
    Marks.assign(Order.size(), Leave);
    bool HaveKept = false;
    std::uint32_t Group = 0;
    for (std::size_t I = 0; I < Order.size(); ++I) {
      const PFileItem It = Order[I];
      if (It->fProcessed) continue;
      if (It->Master) {
        Marks[I] = Keep;
        continue;
      }
      if (!HaveKept || It->DupGroup != Group) {
        HaveKept = true;
        Group = It->DupGroup;
        if (MasterGroups.count(Group) == 0) {
          Marks[I] = Keep;
          continue;
        }
      }
      Marks[I] = Remove;
    }
    // The checks are set in the order the items lie in memory: set in the list's new order, each one would
    // be a jump to another place (a tenth of a second at a million rows).
    for (std::size_t I = 0; I < Order.size(); ++I)
      if (Marks[I] != Leave) Checks.emplace_back(Order[I], Marks[I] == Remove);
    std::sort(Checks.begin(), Checks.end(), [](const auto& A, const auto& B) { return std::less<PFileItem>()(A.first, B.first); });
  });
  if (!Done || Order.size() != L.size()) return;
  L.swap(Order);
  if (!Contacts) {
    for (const auto& [It, Select] : Checks)
      if (!FileItemSetSelected(It, Select)) return;
    return;
  }
  std::unordered_set<std::uint32_t> MasterGroups;
  for (PFileItem It : L)
    if (It->Master && !It->fProcessed) MasterGroups.insert(It->DupGroup);
  bool HaveKept = false;
  std::uint32_t Group = 0;
  PFileItem Kept = nullptr;
  for (PFileItem It : L) {
    if (It->fProcessed) continue;
    if (It->Master) {
      if (!FileItemSetSelected(It, false)) return;
      continue;
    }
    if (!HaveKept || It->DupGroup != Group) {
      HaveKept = true;
      Group = It->DupGroup;
      if (MasterGroups.count(Group) == 0) {
        Kept = It;
        if (It->Emails) It->Emails->Beyond.clear();
        if (!FileItemSetSelected(It, false)) return;
        continue;
      }
      // The group's masters are what stays.
      Kept = nullptr;
    }
    // A contact of one name that holds what the kept card lacks (another phone, another address) may well be
    // another person of that name: it is told, and left for the user to decide.
    bool Select = true;
    if (It->Emails && Kept) {
      It->Emails->Beyond = HeldBeyondKept(It, Kept).join(QLatin1Char('\n'));
      Select = It->Emails->Beyond.isEmpty();
    }
    if (!FileItemSetSelected(It, Select)) return;
  }
}

std::unordered_map<std::uint32_t, PFileItem> TScanResults::AutoSelectKept(TSelectMethod ASelectMethod) const {
  std::unordered_map<std::uint32_t, PFileItem> Kept;
  const TTieOrder Ties(KeepOrderFolders());
  const TAutoSelectComp Comp{fCompareMode, ASelectMethod, Ties};
  for (PFileItem It : fFiles.List()) {
    if (It->fProcessed) continue;
    auto [At, New] = Kept.emplace(It->DupGroup, It);
    if (!New && Comp.Compare(It, At->second) < 0) At->second = It;
  }
  return Kept;
}

void TScanResults::ReverseSelection() {
  for (PFileItem It : fFiles.List()) {
    if (It->fProcessed) continue;
    if (!FileItemSetSelected(It, !It->fSelected)) return;
  }
}

void TScanResults::SelectAll() {
  const bool MasterMode = Settings.IsMasterSelectMode(fCompareMode);
  for (PFileItem It : fFiles.List()) {
    if (It->fProcessed) continue;
    if (!FileItemSetSelected(It, MasterMode ? !It->Master : true)) return;
  }
}

void TScanResults::UnSelectAll() {
  for (PFileItem It : fFiles.List()) FileItemSetSelected(It, false);
}

void TScanResults::SelectAllThisGroupsExceptThisFolder(const QString& AFolder, bool Recursive) {
  // Items of one folder share its text: each folder is looked at once.
  QHash<QString, bool> Inside;
  auto In = [&](PFileItem It) {
    const QString& Path = It->Path.Text();
    auto Found = Inside.constFind(Path);
    if (Found == Inside.constEnd()) Found = Inside.insert(Path, InFolder(Path, AFolder, Recursive));
    return *Found;
  };
  std::unordered_set<std::uint32_t> Groups;
  for (PFileItem It : fFiles.List()) {
    if (In(It)) Groups.insert(It->DupGroup);
  }
  for (PFileItem It : fFiles.List()) {
    if (It->fProcessed) continue;
    const bool Asked = Groups.count(It->DupGroup) != 0 && !In(It);
    if (!FileItemSetSelected(It, Asked)) return;
  }
}

void TScanResults::SelectAllThisGroupsExceptThisFolder(int ItemIndex, bool Recursive) {
  if (ItemIndex < 0 || ItemIndex >= fFiles.Count()) return;
  const QString Folder = fFiles[ItemIndex]->Path;
  SelectAllThisGroupsExceptThisFolder(Folder, Recursive);
}

void TScanResults::SelectAllInGroupButThisOne(int ItemIndex) {
  if (ItemIndex < 0 || ItemIndex >= fFiles.Count()) return;
  const PFileItem This = fFiles[ItemIndex];
  const std::uint32_t Group = This->DupGroup;
  for (PFileItem It : fFiles.List()) {
    if (It->fProcessed || It->DupGroup != Group) continue;
    if (!FileItemSetSelected(It, It != This)) return;
  }
}

void TScanResults::SelectDuplicatesInSameFolder(const QString& AFolder, bool ASelectInSubFolders) {
  for (PFileItem It : fFiles.List()) {
    if (It->fSelected || It->fProcessed) continue;
    if (!InFolder(It->Path, AFolder, ASelectInSubFolders)) continue;
    if (!FileItemSetSelected(It, true)) return;
  }
}

void TScanResults::SelectDuplicatesInSameAlbum(const QString& AlbumID, bool SelectInSubAlbums) {
  // Albums exist only in the iPhoto library mode, whose scanner has no source on this system, so no item
  // ever carries an album record.
  Q_UNUSED(AlbumID);
  Q_UNUSED(SelectInSubAlbums);
}

void TScanResults::SelectHighestBitRateInGroup(bool invert) {
  std::unordered_map<std::uint32_t, TGroupMax> Groups;
  std::unordered_map<PFileItem, std::int64_t> Rates;
  for (PFileItem It : fFiles.List()) {
    FileItemSetSelected(It, false);
    if (It->MusicTags == nullptr) continue;
    std::int64_t Rate = 0;
    if (!ParseBitRate(It->MusicTags->BitRate, Rate)) {
      GetLogger().WriteLog(QStringLiteral("[SelectHighestBitRateInGroup]: '%1' is not a valid bit rate")
                               .arg(It->MusicTags->BitRate),
                           lsvError);
      return;
    }
    Rates[It] = Rate;
    TGroupMax& G = Groups[It->DupGroup];
    if (G.Seen && Rate != G.Highest) G.Mixed = true;
    if (!G.Seen || Rate > G.Highest) G.Highest = Rate;
    G.Seen = true;
  }
  for (PFileItem It : fFiles.List()) {
    if (It->MusicTags == nullptr) continue;
    const TGroupMax& G = Groups[It->DupGroup];
    if (!G.Mixed) continue;
    const std::int64_t Rate = Rates[It];
    if (invert ? Rate < G.Highest : Rate == G.Highest) {
      if (!FileItemSetSelected(It, true)) return;
    }
  }
}

void TScanResults::SelectLargestSizeInGroup() {
  std::unordered_map<std::uint32_t, TGroupMax> Groups;
  for (PFileItem It : fFiles.List()) {
    FileItemSetSelected(It, false);
    TGroupMax& G = Groups[It->DupGroup];
    if (G.Seen && It->Size != G.Highest) G.Mixed = true;
    if (!G.Seen || It->Size > G.Highest) G.Highest = It->Size;
    G.Seen = true;
  }
  for (PFileItem It : fFiles.List()) {
    const TGroupMax& G = Groups[It->DupGroup];
    if (G.Mixed && It->Size == G.Highest) {
      if (!FileItemSetSelected(It, true)) return;
    }
  }
}

void TScanResults::SelectMediaDuplicates(std::uint8_t Kind) {
  std::unordered_set<std::uint32_t> Groups;
  for (PFileItem It : fFiles.List()) {
    if ((It->MediaInfo & Kind) == Kind) Groups.insert(It->DupGroup);
  }
  for (PFileItem It : fFiles.List()) {
    const bool Asked = (It->MediaInfo & Kind) != Kind && Groups.count(It->DupGroup) != 0;
    if (!FileItemSetSelected(It, Asked)) return;
  }
}

void TScanResults::LeaveNewestOldestInEachFolder(bool aIsNewest) {
  const bool MailDates = IsMailOrContactMode(fCompareMode);
  auto DateOf = [&](PFileItem It) -> double {
    if (MailDates) return It->Emails ? It->Emails->ReceivedDate : 0.0;
    return It->Modified;
  };
  const TTieOrder Ties(KeepOrderFolders());
  // One kept item per folder and group, the rows of each met in list order. The rows are ordered by group and the
  // hash of their folder's text (equal ones keep their order), so that each folder and group is a short run; a
  // long list is worked on a worker (over a copy of the rows' order) and the checks set here.
  const std::vector<PFileItem> Rows = fFiles.List();
  std::vector<char> Asked;
  const bool Done = RunLongWork(TLongWorkKind::lwSelect, static_cast<int>(Rows.size()), [&](TWorkProgress& P) {
    const std::size_t N = Rows.size();
    P.Total = static_cast<std::int64_t>(N);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> Order;  // (group << 32 | folder hash, row)
    Order.reserve(N);
    for (std::size_t I = 0; I < N; ++I) {
      if (Rows[I]->fProcessed) continue;
      const std::uint64_t Key = (std::uint64_t{Rows[I]->DupGroup} << 32) |
                                static_cast<std::uint32_t>(qHash(Rows[I]->Path.Text()));
      Order.emplace_back(Key, static_cast<std::uint32_t>(I));
    }
    std::stable_sort(Order.begin(), Order.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    if (P.Stopped()) return;
    std::vector<char> Kept(N, 0);
    std::vector<std::pair<QString, PFileItem>> Slots;  // the folders of one run and the item each keeps so far
    std::vector<std::uint32_t> SlotRow;
    std::size_t NextLook = 0;
    for (std::size_t A = 0; A < Order.size();) {
      std::size_t B = A;
      Slots.clear();
      SlotRow.clear();
      for (; B < Order.size() && Order[B].first == Order[A].first; ++B) {
        const std::uint32_t Row = Order[B].second;
        const PFileItem It = Rows[Row];
        const QString& Path = It->Path.Text();
        std::size_t S = 0;
        while (S < Slots.size() && Slots[S].first != Path) ++S;
        if (S == Slots.size()) {
          Slots.emplace_back(Path, It);
          SlotRow.push_back(Row);
          continue;
        }
        const double D = DateOf(It), K = DateOf(Slots[S].second);
        if ((aIsNewest ? D > K : D < K) || (D == K && Ties.Compare(It, Slots[S].second) < 0)) {
          Slots[S].second = It;
          SlotRow[S] = Row;
        }
      }
      for (std::uint32_t Row : SlotRow) Kept[Row] = 1;
      if (B >= NextLook) {
        if (P.Stopped()) return;
        P.Done = static_cast<std::int64_t>(B);
        NextLook = B + 0x10000;
      }
      A = B;
    }
    Asked.assign(N, 0);
    for (std::size_t I = 0; I < N; ++I) Asked[I] = !Kept[I];
  });
  if (!Done || Asked.size() != fFiles.List().size()) return;
  std::size_t I = 0;
  for (PFileItem It : fFiles.List()) {
    const bool Ask = Asked[I++] != 0;
    if (It->fProcessed) continue;
    if (!FileItemSetSelected(It, Ask) && Ask) return;
  }
}

void TScanResults::SelectDependentIPhotoItems(PFileItem aItem, std::vector<int>& Indexes) {
  // Only items of the iPhoto library carry the record this rule follows; that library has no source here.
  Q_UNUSED(aItem);
  Indexes.clear();
}

void TScanResults::GetSelectedInfo(int& SelCount, int& ActiveCount, QString& SizeText) const {
  SelCount = 0;
  ActiveCount = 0;
  std::int64_t Size = 0;
  // The size is what removing the selection frees: each file once, and nothing for a file that keeps a name
  // outside the selection. Only the files of the checked rows are looked up (the unchecked rows are often
  // nearly all of a million), so the count stays a few plain passes.
  struct TFile {
    bool KeptElsewhere = false;
    bool Counted = false;
  };
  struct THash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& K) const {
      return std::hash<std::uint64_t>()(K.first * 0x9E3779B97F4A7C15ull ^ K.second);
    }
  };
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, TFile, THash> Files;
  const auto Key = [](PFileItem It) { return std::make_pair(It->Identity.Device(), std::uint64_t(It->Identity.Inode)); };
  const auto Frees = [](PFileItem It) { return It->fSelected && !It->fProcessed && !It->Master; };
  // A long list is counted on a worker while the window paints (zuqLongWork.h).
  RunLongWork(TLongWorkKind::lwCount, fFiles.Count(), [&](TWorkProgress&) {
    for (PFileItem It : fFiles.List()) {
      if (It->fSelected) ++SelCount;
      if (!It->fProcessed) ++ActiveCount;
      if (Frees(It) && It->Identity.Known()) Files.try_emplace(Key(It));
    }
    if (!Files.empty()) {
      for (PFileItem It : fFiles.List()) {
        if (It->fSelected || It->fProcessed || !It->Identity.Known()) continue;
        const auto F = Files.find(Key(It));
        if (F != Files.end()) F->second.KeptElsewhere = true;
      }
    }
    if (SelCount > 0) {
      for (PFileItem It : fFiles.List()) {
        if (!Frees(It)) continue;
        if (!It->Identity.Known()) {
          Size = AddSizes(Size, It->Size);
          continue;
        }
        TFile& F = Files[Key(It)];
        if (F.KeptElsewhere || F.Counted) continue;
        F.Counted = true;
        Size = AddSizes(Size, It->Size);
      }
    }
  });
  SizeText = FormatThousands(SelCount) + QStringLiteral(" / ") + FormatFileSize(Size);
}
