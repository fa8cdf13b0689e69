/*
 * Finds duplicate mails and contact cards in a mail store and lets the user act on them. A
 * comparison groups the items, and the body digests that comparison reads are computed here too.
 * StartScan copies the folder lists, options and sinks into a TOlScanJob that runs on its own
 * thread: it walks the folders through a cloned IOlStore, keeps only groups of two or more, sorts
 * them for display and queues HandOver on the UI thread. HandOver moves the rows, folder records
 * and counters into the scanner. Deleting and moving first call DropRowsWithoutOriginal, so the
 * store checks the copies that stay. The global sinks share one mutex, each scanner class has one
 * static stop flag, and fAlive lets queued UI callbacks see that their scanner is gone.
 */
#include "plugins/mail/zuqScannerPlugin.h"

#include <QCollator>
#include <QCryptographicHash>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "core/zuqScanLog.h"
#include "core/zuqTranslate.h"
#include "core/zuqUiThread.h"
#include "plugins/mail/zuqMailStores.h"

// The base scanner cannot scan: every call throws EScannerNotAvailable with the class's own
// message. The store scanner template below defines a StartScan of its own.
void TOlScannerBase::StartScan() { throw EScannerNotAvailable(NotAvailableMessage()); }

// Optional UI hooks used in this file. Without PickFolder, picking yields null. Without ShowItem,
// DisplayItem shows nothing. Without OpenFolder, OpenLocation falls back to xdg-open.
TOlScannerHooks OlScannerHooks;

namespace {
// One mutex guards all three sinks. StartScan copies them under it, so a sink set during a scan
// takes effect only at the next StartScan.
std::mutex UnreadableSinkLock;
// A function-local static, so the sink exists from its first use whatever the order of static
// initialisation.
TOlUnreadableSink& UnreadableSink() {
  static TOlUnreadableSink S;
  return S;
}
}  // namespace

void SetOlUnreadableSink(TOlUnreadableSink Sink) {
  std::lock_guard<std::mutex> G(UnreadableSinkLock);
  UnreadableSink() = std::move(Sink);
}

namespace {
TOlNotMailboxSink& NotMailboxSink() {
  static TOlNotMailboxSink S;
  return S;
}
}  // namespace

void SetOlNotMailboxSink(TOlNotMailboxSink Sink) {
  std::lock_guard<std::mutex> G(UnreadableSinkLock);
  NotMailboxSink() = std::move(Sink);
}

namespace {
TOlPassedOverSink& PassedOverSink() {
  static TOlPassedOverSink S;
  return S;
}
}  // namespace

void SetOlPassedOverSink(TOlPassedOverSink Sink) {
  std::lock_guard<std::mutex> G(UnreadableSinkLock);
  PassedOverSink() = std::move(Sink);
}

// ---------------------------------------------------------------------------------------------------------
// Comparisons

int OlCompareTextNoCase(const QString& A, const QString& B) {
  // Folds only ASCII a to z to upper case and compares everything else by raw UTF-16 unit. The
  // result is the difference of the first differing units, or of the lengths when one string is a
  // prefix of the other, so only its sign has meaning. "abc" against "ABD" gives 'C' - 'D' = -1.
  // "ab" against "abc" gives 2 - 3 = -1.
  const qsizetype N = std::min(A.size(), B.size());
  const QChar* a = A.constData();
  const QChar* b = B.constData();
  for (qsizetype i = 0; i < N; ++i) {
    char16_t x = a[i].unicode(), y = b[i].unicode();
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return static_cast<int>(x) - static_cast<int>(y);
  }
  return static_cast<int>(A.size() - B.size());
}

namespace {

// The collator is built with the default locale and ignores case. OlCompareLocaleNoCase and
// everything built on it depend on this setting.
QCollator& Collator() {
  // One per thread: a collator is not shared between threads.
  thread_local QCollator C = [] {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  return C;
}

// Maps any int to -1, 0 or 1, so comparison results from memcmp, the collator and QString::compare
// all take the same range.
int Sign(int V) { return (V > 0) - (V < 0); }

// With case sensitivity on, comparison goes by UTF-16 unit order through QString::compare. With it
// off, it uses the ASCII fold, not the locale collator.
int CompareText(const QString& A, const QString& B, bool CaseSensitive) {
  return CaseSensitive ? Sign(QString::compare(A, B, Qt::CaseSensitive)) : OlCompareTextNoCase(A, B);
}

// Non-empty addresses, sorted by the locale ignoring case, each once.
QStringList AddressList(const TOlContactItem& C) {
  QStringList L;
  for (const QString* A : {&C.Email1Address, &C.Email2Address, &C.Email3Address})
    if (!A->isEmpty()) L << *A;
  // The sort is stable, so addresses equal under the collator keep the order of Email1, Email2,
  // Email3, and the loop below keeps the first of each equal run. For Email1 "B@x", Email2 "a@x",
  // Email3 "b@x", the sorted list is a@x, B@x, b@x and the result is a@x, B@x.
  std::stable_sort(L.begin(), L.end(), [](const QString& x, const QString& y) { return OlCompareLocaleNoCase(x, y) < 0; });
  QStringList U;
  for (const QString& A : L)
    if (U.isEmpty() || OlCompareLocaleNoCase(U.back(), A) != 0) U << A;
  return U;
}

}  // namespace

// Uses the calling thread's collator and normalises its answer to -1, 0 or 1.
int OlCompareLocaleNoCase(const QString& A, const QString& B) { return Sign(Collator().compare(A, B)); }

// The prefix is cut by UTF-16 units and only that cut is compared by the collator. "Inbox\Sub\"
// therefore starts with "inbox\", and a string shorter than the prefix never does.
bool OlLocaleStartsWith(const QString& S, const QString& Prefix) {
  if (S.size() < Prefix.size()) return false;
  return OlCompareLocaleNoCase(S.left(Prefix.size()), Prefix) == 0;
}

// The keys are tried in a fixed order: sender, recipients, subject, received time, body size,
// body. Only the keys enabled in O take part, and the first difference decides. With no key
// enabled, every pair is equal. An item compared with itself is equal at once.
int OlCompareMailForGrouping(const TOlMailItem& L, const TOlMailItem& R, TOlScanOptions O) {
  if (&L == &R) return 0;
  using E = TOlScanOption;
  const bool Cs = O.Contains(E::olCaseSensitive);
  int c = 0;
  if (O.Contains(E::olEmailFrom) && (c = CompareText(L.SenderName, R.SenderName, Cs)) != 0) return c;
  if (O.Contains(E::olEmailTo) && (c = CompareText(L.To_, R.To_, Cs)) != 0) return c;
  if (O.Contains(E::olSubject) && (c = CompareText(L.Subject, R.Subject, Cs)) != 0) return c;
  if (O.Contains(E::olReceivedDate)) {
    // Only the whole part of ReceivedTime counts, so two mails whose times differ only in the
    // fraction compare equal.
    const double a = std::floor(L.ReceivedTime), b = std::floor(R.ReceivedTime);
    if (a != b) return a < b ? -1 : 1;
  }
  // Both lengths are set by SetBody or SetRawBody after each CR before an LF is dropped. The cheap
  // length test runs before the digest test.
  if (O.Contains(E::olBodySize) && L.BodyLength != R.BodyLength) return L.BodyLength < R.BodyLength ? -1 : 1;
  if (O.Contains(E::olBody)) {
    // Equal digests, equal texts: the order among different bodies is the digests'.
    c = Cs ? std::memcmp(L.BodyDigest.data(), R.BodyDigest.data(), L.BodyDigest.size())
           : std::memcmp(L.BodyDigestNoCase.data(), R.BodyDigestNoCase.data(), L.BodyDigestNoCase.size());
    // memcmp may return any magnitude. Sign keeps the result in -1..1, like the other keys.
    if (c != 0) return Sign(c);
    // The parts beside the text, byte for byte.
    if ((c = std::memcmp(L.OtherParts.data(), R.OtherParts.data(), L.OtherParts.size())) != 0) return Sign(c);
  }
  // Every enabled key matched, so the two fall into one duplicate group.
  return 0;
}

// Hashes the raw bytes in runs between CRs. A CR directly followed by an LF is skipped, and a lone
// CR or a CR as the last byte is kept. BodyDigestNoCase becomes a copy of BodyDigest because raw
// bytes are not folded. For "a\r\nb\rc", the hash takes "a", then "\nb\r", then "c", and
// BodyLength is 5.
void TOlMailItem::SetRawBody(QByteArrayView Raw) {
  // Behind a byte that starts neither a UTF-8 text nor the mark of a UTF-16 one; a CR before an LF is left out,
  // read where the bytes lie.
  QCryptographicHash H(QCryptographicHash::Blake2b_256);
  H.addData(QByteArrayView("\xfe", 1));
  const char* const P = Raw.data();
  const qsizetype N = Raw.size();
  qsizetype Length = 0;
  for (qsizetype From = 0; From < N;) {
    const void* Cr = std::memchr(P + From, '\r', static_cast<std::size_t>(N - From));
    const qsizetype At = Cr ? static_cast<const char*>(Cr) - P : N;
    // The At + 1 < N guard keeps a CR that is the last byte and stops the read past the end.
    const bool Crlf = At + 1 < N && P[At + 1] == '\n';
    const qsizetype End = Crlf || At == N ? At : At + 1;
    H.addData(QByteArrayView(P + From, End - From));
    Length += End - From;
    // After a CRLF, the next run starts at the LF, so only the CR is skipped. After a lone CR, the
    // run just hashed already held it.
    From = Crlf ? At + 1 : End;
  }
  BodyLength = Length;
  // Only the first BodyDigest.size() bytes of the 32-byte BLAKE2b-256 result are kept.
  std::memcpy(BodyDigest.data(), H.resultView().constData(), BodyDigest.size());
  BodyDigestNoCase = BodyDigest;
}

void TOlMailItem::SetBody(const QString& Body) {
  // The first 128 bits of BLAKE2b over the text in UTF-8 (half the bytes of its UTF-16 units for most mail), then
  // over the same bytes with a to z folded: in UTF-8 no byte of another character is one of these letters. A text
  // with a lone surrogate, which UTF-8 cannot hold, is hashed as its UTF-16 units behind a byte UTF-8 never has.
  // The text is hashed a piece at a time, so a large mail's body is not held again in another form. CRLF and LF
  // are one line end: a CR before an LF is left out of each piece (a piece never ends between the two), and out of
  // the length.
  QCryptographicHash Exact(QCryptographicHash::Blake2b_256), NoCase(QCryptographicHash::Blake2b_256);
  // isValidUtf16 is false only for text with an unpaired surrogate. Such text takes the UTF-16
  // branch below for the whole body, not just for the bad piece.
  const bool Utf8 = Body.isValidUtf16();
  if (!Utf8) {
    Exact.addData(QByteArrayView("\xff", 1));
    NoCase.addData(QByteArrayView("\xff", 1));
  }
  // Drops from Units (bytes or UTF-16 units) each CR that an LF follows; the count of units left.
  const auto DropCrBeforeLf = [](auto* Units, qsizetype Count) {
    qsizetype To = 0;
    for (qsizetype K = 0; K < Count; ++K)
      if (!(Units[K] == '\r' && K + 1 < Count && Units[K + 1] == '\n')) Units[To++] = Units[K];
    return To;
  };
  qsizetype Length = 0;
  // Pieces of at most 65536 UTF-16 units bound the size of each temporary UTF-8 or byte copy.
  constexpr qsizetype Piece = qsizetype(1) << 16;
  for (qsizetype At = 0; At < Body.size();) {
    qsizetype N = std::min(Piece, Body.size() - At);
    // A surrogate pair stays in one piece (UTF-8 writes it as one character), and so does a CRLF.
    if (At + N < Body.size() && (Body[At + N - 1].isHighSurrogate() || Body[At + N - 1] == QLatin1Char('\r'))) --N;
    const QStringView Part = QStringView(Body).mid(At, N);
    // Pieces without a CR skip the compaction pass.
    const bool Cr = Part.contains(QLatin1Char('\r'));
    // Length counts UTF-16 units. The dropped CRs are subtracted below, and a CR is one byte in
    // UTF-8 as it is one unit in UTF-16, so the count stays in units.
    Length += Part.size();
    QByteArray Bytes;
    if (Utf8) {
      Bytes = Part.toUtf8();
      if (Cr) {
        const qsizetype Kept = DropCrBeforeLf(Bytes.data(), Bytes.size());
        Length -= Bytes.size() - Kept;
        Bytes.truncate(Kept);
      }
      Exact.addData(Bytes);
      // Folding happens after Exact has taken the bytes, so one buffer serves both hashes.
      for (char& c : Bytes)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    } else {
      // The units are copied in the machine's byte order, so the digest of text with a lone
      // surrogate depends on that order.
      Bytes = QByteArray(reinterpret_cast<const char*>(Part.data()), Part.size() * 2);
      auto* Units = reinterpret_cast<char16_t*>(Bytes.data());
      qsizetype Count = Part.size();
      if (Cr) {
        const qsizetype Kept = DropCrBeforeLf(Units, Count);
        Length -= Count - Kept;
        Count = Kept;
        Bytes.truncate(Count * 2);
      }
      Exact.addData(Bytes);
      // Only units a to z are folded. Other letters, including the surrogate halves, keep their
      // case.
      for (qsizetype K = 0; K < Count; ++K)
        if (Units[K] >= u'a' && Units[K] <= u'z') Units[K] = static_cast<char16_t>(Units[K] - 32);
    }
    // NoCase receives the folded bytes of either branch, hashed after the same prefix byte as
    // Exact.
    NoCase.addData(Bytes);
    At += N;
  }
  BodyLength = Length;
  // Each digest keeps only the first size() bytes of its 32-byte BLAKE2b-256 result.
  std::memcpy(BodyDigest.data(), Exact.resultView().constData(), BodyDigest.size());
  std::memcpy(BodyDigestNoCase.data(), NoCase.resultView().constData(), BodyDigestNoCase.size());
}

namespace {
// Two contacts on which the options compare nothing that identifies them (no name, no address): equal only when
// all the user sees of them is; a card that shows nothing equals no other.
int CompareContent(const TOlContactItem& L, const TOlContactItem& R) {
  // Cards with content sort before cards without content.
  if (L.HasContent != R.HasContent) return L.HasContent ? -1 : 1;
  // Two cards without content compare by object address. Each is then equal only to itself, so
  // none of them can form a group, while one sort still gets a consistent order.
  if (!L.HasContent) return &L == &R ? 0 : std::less<const TOlContactItem*>()(&L, &R) ? -1 : 1;
  // A bytewise compare of the two content digests: equal digests put the cards in one group.
  return Sign(std::memcmp(L.ContentDigest.data(), R.ContentDigest.data(), L.ContentDigest.size()));
}
}  // namespace

// Full names are compared with the ASCII fold. Addresses match on the first sorted address, or on
// any shared address under the collator. Cards with no identifying value fall back to
// CompareContent.
int OlCompareContactsForGrouping(const TOlContactItem& L, const TOlContactItem& R, TOlContactScanOptions O) {
  using E = TOlContactScanOption;
  // Options that compare nothing make every pair equal (the engine never scans so).
  if (!O.Contains(E::ocFullName) && !O.Contains(E::ocEmail)) return 0;
  // Whether the names compared identify the two (equal names, so one test serves both).
  bool Named = false;
  if (O.Contains(E::ocFullName)) {
    const int c = OlCompareTextNoCase(L.FullName, R.FullName);
    if (c != 0) return c;
    // An empty name matched by an empty name identifies nothing, so the decision passes to the
    // addresses or the content.
    Named = !L.FullName.isEmpty();
  }
  if (O.Contains(E::ocEmail)) {
    const QStringList A = AddressList(L), B = AddressList(R);
    // Neither card has an address: matching non-empty names decide, and without them the shown
    // content does.
    if (A.isEmpty() && B.isEmpty()) return Named ? 0 : CompareContent(L, R);
    // Exactly one side has addresses, and that side sorts first. With A empty and B holding 2
    // addresses, the result is 2, so L sorts after R.
    if (A.isEmpty() || B.isEmpty()) return static_cast<int>(B.size() - A.size());
    // The first sorted addresses give the order. Any address shared by the two lists, compared by
    // the collator, still makes them equal. A = {a@x, c@x} and B = {b@x, c@x} differ first by 'A'
    // - 'B' = -1, but the shared c@x returns 0.
    const int c = OlCompareTextNoCase(A.front(), B.front());
    if (c == 0) return 0;
    for (const QString& x : A)
      for (const QString& y : B)
        if (OlCompareLocaleNoCase(x, y) == 0) return 0;
    return c;
  }
  // Reached only when the names were compared and matched, so a non-empty name is enough to group
  // the cards.
  return Named ? 0 : CompareContent(L, R);
}

namespace {
// Gives the date used for sorting and for keeping by date: received time for mail, last
// modification for contacts, and 0 for any other kind.
TDateTime ItemDate(const TOlItem& I) {
  if (auto* M = dynamic_cast<const TOlMailItem*>(&I)) return M->ReceivedTime;
  if (auto* C = dynamic_cast<const TOlContactItem*>(&I)) return C->LastModificationTime;
  return 0.0;
}
// An item without a folder record has an empty path, which sorts before every named folder.
QString FolderPathOf(const TOlItem& I) { return I.Folder ? I.Folder->FolderPath : QString(); }
}  // namespace

namespace {
// How a row is named in a list of failures: its folder and its subject or name.
QString RowName(const TOlItem& I) {
  QString Name;
  if (auto* M = dynamic_cast<const TOlMailItem*>(&I)) Name = M->Subject;
  if (auto* C = dynamic_cast<const TOlContactItem*>(&I)) Name = C->FullName;
  // An item with neither subject nor name is named by its EntryID in parentheses.
  if (Name.isEmpty()) Name = QStringLiteral("(%1)").arg(I.EntryID);
  // A folder path ends with a backslash, except the address book's one pseudo folder ("All Contacts").
  return I.Folder && !I.Folder->FolderPath.isEmpty() ? FolderName(I.Folder->FolderPath) + Name : Name;
}
// The translated text recorded when the store reports that an item is no longer where the scan
// found it.
QString NotFoundText() { return ZuqTranslate(QStringLiteral("it is no longer where the scan found it")); }
}  // namespace

// Orders by group number, then by folder path with the ASCII fold, then by date for mail only.
// Whether dates are compared is decided by L's kind alone.
int OlCompareForDisplay(const TOlItem& L, const TOlItem& R) {
  if (L.DupGroup != R.DupGroup) return L.DupGroup < R.DupGroup ? -1 : 1;
  const int c = OlCompareTextNoCase(FolderPathOf(L), FolderPathOf(R));
  if (c != 0) return c;
  // Contacts have no third key.
  if (dynamic_cast<const TOlMailItem*>(&L)) {
    const TDateTime a = ItemDate(L), b = ItemDate(R);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

// A stable, bottom-up merge sort: on a tie the left run's item is taken, because the right one is
// taken only when Compare(right, left) < 0. Each pass writes every index of Tmp, since the Lo loop
// covers [0, N) with Mid and Hi clamped, so the swapped buffer never holds stale entries. With N =
// 5, the widths are 1, 2 and 4.
void OlMergeSort(std::vector<TOlItem*>& Items, const TOlCompare& Compare) {
  const std::size_t N = Items.size();
  std::vector<TOlItem*> Tmp(N);
  // Bottom-up: each pass merges neighbouring runs by index, so no comparison answer can lead outside the list.
  for (std::size_t Width = 1; Width < N; Width *= 2) {
    for (std::size_t Lo = 0; Lo < N; Lo += 2 * Width) {
      const std::size_t Mid = std::min(Lo + Width, N), Hi = std::min(Lo + 2 * Width, N);
      std::size_t i = Lo, j = Mid, k = Lo;
      while (i < Mid && j < Hi) Tmp[k++] = Compare(*Items[j], *Items[i]) < 0 ? Items[j++] : Items[i++];
      while (i < Mid) Tmp[k++] = Items[i++];
      while (j < Hi) Tmp[k++] = Items[j++];
    }
    // After the swap, Tmp holds the previous order and is fully overwritten in the next pass.
    Items.swap(Tmp);
  }
}

namespace {
// Sorts raw pointers, then hands ownership back in the new order. The map finds each item's owner,
// and since each pointer is unique, each owner is moved exactly once.
void SortOwned(std::vector<TOlItemPtr>& Items, const TOlCompare& Compare) {
  std::vector<TOlItem*> Raw;
  Raw.reserve(Items.size());
  std::map<TOlItem*, TOlItemPtr> Own;
  for (TOlItemPtr& P : Items) {
    Raw.push_back(P.get());
    Own[P.get()] = std::move(P);
  }
  OlMergeSort(Raw, Compare);
  Items.clear();
  for (TOlItem* P : Raw) Items.push_back(std::move(Own[P]));
}
}  // namespace

// After the sort, equal items lie next to each other, and a run ends where two neighbours differ.
// Runs of one are dropped, and their items are destroyed when Items is replaced by Kept. For the
// sorted keys A A B C C C, the result is group 1 with 2 items and group 2 with 3 items, with a
// DuplicateCount of 3. The first item of each run counts as the original. An empty or one-item
// list yields no group.
void OlFormGroups(std::vector<TOlItemPtr>& Items, const TOlCompare& Compare, TOlCounters& C) {
  SortOwned(Items, Compare);
  std::vector<TOlItemPtr> Kept;
  std::size_t Start = 0;
  int Group = 0;
  // i runs up to size() inclusive, so the last run is closed without a separate step.
  for (std::size_t i = 1; i <= Items.size(); ++i) {
    if (i < Items.size() && Compare(*Items[i - 1], *Items[i]) == 0) continue;
    const std::size_t n = i - Start;
    if (n >= 2) {
      ++Group;
      for (std::size_t k = Start; k < i; ++k) {
        Items[k]->DupGroup = Group;
        if (k == Start)
          C.SizeOriginals += Items[k]->Size;
        else
          C.SizeDuplicates += Items[k]->Size;
        Kept.push_back(std::move(Items[k]));
      }
      C.DuplicateCount += static_cast<int>(n - 1);
    }
    Start = i;
  }
  // DuplicateGroupCount is assigned, while the duplicate count and the two sizes are added to
  // whatever C already held.
  C.DuplicateGroupCount = Group;
  Items = std::move(Kept);
}

// Insertion-sorts the indices by path using the collator and skips a path equal to one already
// placed, so the first entry wins. With Subfolders set, a path that starts with the last kept path
// is left out, because walking its parent reaches it. For "A\", "C\" and "A\B\", the kept paths
// are "A\" and "C\". The folders are deep-copied, and Source stays as it is.
void CopyFolderList(const TOlFolderList& Source, TOlFolderList& Target, bool Subfolders) {
  // Sorted by path; of equal paths the first entered stays.
  std::vector<std::size_t> Order;
  for (std::size_t i = 0; i < Source.size(); ++i) {
    // The comparator ignores its second argument and always compares against Source[i], which is
    // the value being placed.
    auto At = std::lower_bound(Order.begin(), Order.end(), i, [&](std::size_t a, std::size_t) {
      return OlCompareLocaleNoCase(Source[a]->FolderPath, Source[i]->FolderPath) < 0;
    });
    if (At != Order.end() && OlCompareLocaleNoCase(Source[*At]->FolderPath, Source[i]->FolderPath) == 0) continue;
    Order.insert(At, i);
  }
  std::vector<std::size_t> Kept;
  for (std::size_t i : Order) {
    if (Subfolders && !Kept.empty() && OlLocaleStartsWith(Source[i]->FolderPath, Source[Kept.back()]->FolderPath))
      continue;
    Kept.push_back(i);
  }
  for (std::size_t i : Kept) {
    // Copies, so the job never shares a folder record with the scanner's lists.
    auto Copy = std::make_unique<TOlFolder>(*Source[i]);
    Target.push_back(std::move(Copy));
  }
}

// ---------------------------------------------------------------------------------------------------------
// The scan job: what a scan thread owns. The thread touches nothing else; the scanner reads it only after the
// thread has ended (hand-over) or not at all (cancelled).

struct TOlScanJob {
  // A clone owned by the job: the thread opens and reads only this store, never the scanner's
  // fStore.
  std::unique_ptr<IOlStore> Store;
  TOlFolderList ScanFolders, ExcludeFolders;
  // Option bits as set by the scanner. Bit 1 means subfolders are walked.
  std::uint8_t Options = 0;
  bool Contacts = false;
  bool IgnoreFolderLists = false;
  // Points at the scanner class's static stop flag, which TerminateScan sets.
  std::atomic<bool>* Stop = nullptr;
  // Set by the UI thread under fThreadLock and read by the scan thread without it, so it is
  // atomic.
  std::atomic<bool> Cancelled{false};
  // Set by Run. It makes Run drop the items and counters before the hand-over.
  bool Terminated = false;  // cancelled or the store's program quit
  std::vector<TOlItemPtr> Items;
  TOlFolderList Folders;
  TOlCounters Counters;
  std::weak_ptr<int> Alive;
  std::function<void(const QString&, int, int)> Progress;  // queued to the scanner
  std::function<void()> Done;                              // queued hand-over
  TOlUnreadableSink Unreadable;                            // the engine's count of what was not read
  TOlNotMailboxSink NotMailbox;                            // and of the files that are no mailboxes
  TOlPassedOverSink PassedOverSink;                        // and of the entries of another kind
  TOlPassedOver PassedOver;
  QStringList NotRead;
  // Places whose Known() is false are never inserted, so such items are never treated as read
  // twice.
  std::set<TOlPlace> Read;  // the places of the items read: one reached again is the same item

  // Tells of every entry the store could not read.
  void TakeUnreadable() {
    for (const QString& Why : Store->TakeUnreadable()) {
      if (Cancelled) return;
      GetLogger().WriteLog(QStringLiteral("[Scan]: not read: ") + Why, lsvWarning);
      NotRead << Why;
      if (Unreadable) Unreadable(Why);
    }
    for (const IOlStore::TNotMailbox& N : Store->TakeNotMailboxes()) {
      if (Cancelled) return;
      if (NotMailbox) NotMailbox(N.File, N.FirstLine);
    }
    PassedOver += Store->TakePassedOver();
  }

  // Any of three ends stops item reading: a cancel, the class's stop flag, or the store's own
  // Quit.
  bool Stopped() const { return Cancelled || Stop->load() || Store->Quit(); }
  // A case-sensitive raw prefix match, unlike the collator and ASCII-fold path comparisons used
  // elsewhere. The list also holds the store's own excluded folders, which Run adds.
  bool Excluded(const QString& Path) const {
    for (const TOlFolderPtr& E : ExcludeFolders)
      if (Path.startsWith(E->FolderPath, Qt::CaseSensitive)) return true;
    return false;
  }
  void Walk(const TOlFolder& F, int Depth);
  void Run();
};

void TOlScanJob::Walk(const TOlFolder& F, int Depth) {
  // The depth limit of 64 ends recursion through folder trees that nest without end.
  if (Depth > 64 || Excluded(F.FolderPath) || Cancelled) return;
  // ListItems returns the count, and items are then fetched by index from 0 to Count - 1 through
  // ReadItem.
  const int Count = Store->ListItems(F);
  TakeUnreadable();
  // The folder's own items share one folder record; the items of a file holding several share one named after
  // the file, so the Path column names the file.
  std::map<QString, TOlFolder*> Own;
  int Again = 0;
  for (int i = 0; i < Count && !Stopped(); ++i) {
    TOlItemPtr Item = Store->ReadItem(i);
    TakeUnreadable();
    // A mail or card read before under another path (a folder chosen twice, a store inside another, a link or a
    // bind mount) is the same item: it is read once, or it would be its own duplicate.
    if (Item && Item->Place.Known() && !Read.insert(Item->Place).second) {
      Item.reset();
      ++Again;
    }
    if (Item) {
      // Folder records are keyed by Within. F "Mail\Inbox\" with Within "box.mbox" gets the record
      // "Mail\Inbox\box.mbox\", and an empty Within gets a plain copy of F. The job's Folders owns
      // the records, and the items hold raw pointers to them, so both are handed over together.
      TOlFolder*& Folder = Own[Item->Within];
      if (!Folder) {
        Folders.push_back(std::make_unique<TOlFolder>(F));
        Folder = Folders.back().get();
        if (!Item->Within.isEmpty()) Folder->FolderPath += Item->Within + QLatin1Char('\\');
      }
      Item->Folder = Folder;
      Items.push_back(std::move(Item));
    }
    // Reports a zero-based index, so the last call of a folder carries Count - 1.
    if (!Cancelled) Progress(F.FolderPath, i, Count);
  }
  if (Again > 0)
    GetLogger().WriteLog(QStringLiteral("[Scan]: %1: %2 of its items were read already under another path (a folder "
                                        "reached twice); each is read once")
                             .arg(F.FolderPath)
                             .arg(Again),
                         lsvInfo);
  // Bit 1 is the same subfolder bit that StartScan read when it copied the scan folders.
  const bool Subfolders = (Options & 1u) != 0;
  if (Subfolders && !Cancelled && !Store->Quit()) {
    // After TerminateScan the subfolders are still entered, but no item is read.
    for (TOlFolderPtr& S : Store->SubFolders(F)) {
      if (Cancelled) break;
      Walk(*S, Depth + 1);
    }
  }
}

void TOlScanJob::Run() {
  // The stop flag is cleared at the start of every run, so it ends only the scan that is running
  // when it is set.
  Stop->store(false);
  try {
    Store->Open();
    // The store's own excluded folders join the user's exclusions for this scan only.
    for (TOlFolderPtr& Trash : Store->ExcludedFolders()) ExcludeFolders.push_back(std::move(Trash));
    // Without a folder picker, and for a contact scan with no chosen folders, only the store's
    // default folder is walked. A folder that does not resolve is skipped.
    if (IgnoreFolderLists || (Contacts && ScanFolders.empty())) {
      if (TOlFolderPtr D = Store->DefaultFolder()) {
        if (Store->ResolveFolder(*D)) Walk(*D, 0);
      }
    } else {
      for (const TOlFolderPtr& F : ScanFolders) {
        if (Store->ResolveFolder(*F)) Walk(*F, 0);
        if (Stopped()) break;
      }
    }
    // The stop flag is not part of Terminated. After TerminateScan, the items read so far are
    // still grouped and handed over.
    Terminated = Cancelled || Store->Quit();
    if (!Terminated) {
      Counters.ItemsScanned = static_cast<int>(Items.size());
      // The option bits are captured by value, so the comparison never reads the job.
      const std::uint8_t O = Options;
      TOlCompare Group;
      // The static_casts need every item of a contact scan to be a contact item, and every item of
      // a mail scan to be a mail item.
      if (Contacts)
        Group = [O](const TOlItem& L, const TOlItem& R) {
          return OlCompareContactsForGrouping(static_cast<const TOlContactItem&>(L),
                                              static_cast<const TOlContactItem&>(R), TOlContactScanOptions::FromBits(O));
        };
      else
        Group = [O](const TOlItem& L, const TOlItem& R) {
          return OlCompareMailForGrouping(static_cast<const TOlMailItem&>(L), static_cast<const TOlMailItem&>(R),
                                          TOlScanOptions::FromBits(O));
        };
      // Grouping numbers the groups in grouping order. The display sort keys on DupGroup first, so
      // groups keep that order while their members are sorted by folder and date.
      OlFormGroups(Items, Group, Counters);
      SortOwned(Items, OlCompareForDisplay);
      if (PassedOver.GroupCards > 0)
        GetLogger().WriteLog(QStringLiteral("[Scan]: %1 group cards were not compared: they list contacts, they are none")
                                 .arg(PassedOver.GroupCards),
                             lsvInfo);
      if (PassedOver.OtherMail > 0)
        GetLogger().WriteLog(QStringLiteral("[Scan]: %1 meeting requests and reports were not compared: they are no "
                                            "ordinary mail")
                                 .arg(PassedOver.OtherMail),
                             lsvInfo);
      if (PassedOverSink) PassedOverSink(PassedOver);
    }
  } catch (const std::exception& E) {
    GetLogger().WriteLog(QStringLiteral("[Scan]: ") + QString::fromUtf8(E.what()), lsvError);
    Terminated = true;
  } catch (...) {
    Terminated = true;
  }
  // A failed or cancelled scan hands over no rows and zeroed counters. The folder records read so
  // far are kept.
  if (Terminated) {
    Items.clear();
    Counters = TOlCounters();
  }
  // A cancelled job never queues its hand-over. A terminated one does, with an empty result.
  if (!Cancelled) Done();
}

// ---------------------------------------------------------------------------------------------------------
// The store scanner

template <class Base>
TOlStoreScannerT<Base>::TOlStoreScannerT(TOlStoreKind Kind, std::uint8_t Options)
    : fStore(CreateOlStore(Kind)), fAlive(std::make_shared<int>(0)) {
  // The option bits sent to the constructor become the scanner's options.
  this->FScanOptions = decltype(this->FScanOptions)::FromBits(Options);
}

// Marks any job cancelled and expires fAlive, so callbacks still queued on the UI thread return
// without touching this scanner. It then joins every thread, including cancelled ones still
// running.
template <class Base>
TOlStoreScannerT<Base>::~TOlStoreScannerT() {
  {
    std::lock_guard<std::mutex> G(fThreadLock);
    if (fJob) fJob->Cancelled = true;
  }
  fAlive.reset();
  for (std::thread& T : fThreads)
    if (T.joinable()) T.join();
}

template <class Base>
QString TOlStoreScannerT<Base>::NotAvailableMessage() const {
  return QStringLiteral("The store is not available");
}

// Opens the scanner's own store for actions. A scan never uses it: it runs on a clone that Run
// opens.
template <class Base>
void TOlStoreScannerT<Base>::Connect() {
  fStore->Open();
}

template <class Base>
void TOlStoreScannerT<Base>::Disconnect() {}

// Checks the bounds and throws std::out_of_range for a bad index. Every action on one row goes
// through here.
template <class Base>
TOlItem& TOlStoreScannerT<Base>::Row(int Index) {
  if (Index < 0 || Index >= static_cast<int>(FItems.size()))
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
  return *FItems[static_cast<std::size_t>(Index)];
}

// fJob is set from StartScan until HandOver or CancelScan clears it.
template <class Base>
bool TOlStoreScannerT<Base>::ScanRunning() {
  std::lock_guard<std::mutex> G(fThreadLock);
  return fJob != nullptr;
}

// Called by StartScan with fThreadLock held and no job current.
template <class Base>
void TOlStoreScannerT<Base>::JoinFinished() {
  // Without a running job every earlier thread has handed over or was cancelled: each ends at once.
  for (std::thread& T : fThreads)
    if (T.joinable()) T.join();
  fThreads.clear();
}

// A call while a job is current does nothing. Everything the thread needs is copied into the job,
// so later changes to the folder lists or options do not reach a running scan.
template <class Base>
void TOlStoreScannerT<Base>::StartScan() {
  std::lock_guard<std::mutex> G(fThreadLock);
  if (fJob) return;
  JoinFinished();
  auto Job = std::make_shared<TOlScanJob>();
  Job->Store = fStore->Clone();
  // Bit 1 of the options selects subfolders. With it set, scan folders under another scan folder
  // are dropped.
  const bool Subfolders = (this->FScanOptions.ToBits() & 1u) != 0;
  CopyFolderList(FScanFolders, Job->ScanFolders, Subfolders);
  for (const TOlFolderPtr& F : FExcludeFolders) Job->ExcludeFolders.push_back(std::make_unique<TOlFolder>(*F));
  Job->Options = static_cast<std::uint8_t>(this->FScanOptions.ToBits());
  Job->Contacts = this->IsContactScanner();
  Job->IgnoreFolderLists = !HasPicker();
  // The flag is static per scanner class, so all instances of one class share it, and StartScan
  // clears it.
  Job->Stop = &StopFlag();
  Job->Stop->store(false);
  {
    std::lock_guard<std::mutex> S(UnreadableSinkLock);
    Job->Unreadable = UnreadableSink();
    Job->NotMailbox = NotMailboxSink();
    Job->PassedOverSink = PassedOverSink();
  }
  std::weak_ptr<int> Alive = fAlive;
  TOlScanJob* Raw = Job.get();
  std::weak_ptr<TOlScanJob> WeakJob = Job;
  // Each progress report is queued to the UI thread. It is dropped there if the job is gone or
  // cancelled, or the scanner has been destroyed.
  Job->Progress = [this, Alive, WeakJob](const QString& Path, int Index, int Count) {
    RunOnUiThread([this, Alive, WeakJob, Path, Index, Count] {
      auto J = WeakJob.lock();
      if (!J || J->Cancelled || !Alive.lock()) return;
      if (this->FOnFolderProgress) this->FOnFolderProgress(this, Path, Index, Count);
    });
  };
  // Holds only a weak reference; the thread's own capture keeps the job alive while Run executes.
  // The UI lambda then holds the job strongly until HandOver has taken its results.
  Job->Done = [this, Alive, Job = std::weak_ptr<TOlScanJob>(Job)] {
    auto J = Job.lock();
    if (!J) return;
    RunOnUiThread([this, Alive, J] {
      if (J->Cancelled || !Alive.lock()) return;
      HandOver(J);
    });
  };
  fJob = Job;
  // The thread keeps its job alive until it ends.
  fThreads.emplace_back([Job, Raw] { Raw->Run(); });
}

// Accepts only the current job, so a job that was cancelled or replaced hands nothing over. The
// old sorted view is discarded because it points at the old rows, and the store forgets any kept
// items.
template <class Base>
void TOlStoreScannerT<Base>::HandOver(const std::shared_ptr<TOlScanJob>& Job) {
  {
    std::lock_guard<std::mutex> G(fThreadLock);
    if (fJob != Job) return;
    fJob.reset();
  }
  FSortedItems.reset();
  FFolders = std::move(Job->Folders);
  FDuplicateGroupCount = Job->Counters.DuplicateGroupCount;
  FDuplicateCount = Job->Counters.DuplicateCount;
  this->FItemsScanned = Job->Counters.ItemsScanned;
  FSizeOriginals = Job->Counters.SizeOriginals;
  FSizeDuplicates = Job->Counters.SizeDuplicates;
  if (fStore) fStore->SetKeptItems({});
  FItems = std::move(Job->Items);
  FUnreadable = Job->NotRead;
  if (this->FOnScanComplete) this->FOnScanComplete(this);
}

// Marks the job cancelled and forgets it at once. Its thread runs on until it sees the flag, and
// the next StartScan or the destructor joins it.
template <class Base>
void TOlStoreScannerT<Base>::CancelScan() {
  std::lock_guard<std::mutex> G(fThreadLock);
  if (fJob) fJob->Cancelled = true;
  fJob.reset();
}

// Only sets the class's stop flag. The running job stops reading items but still walks its
// subfolders and hands over what it read.
template <class Base>
void TOlStoreScannerT<Base>::TerminateScan() {
  StopFlag().store(true);
}

// Clears the rows and counters. The sorted view and the store's kept items go first, because both
// point at rows about to be destroyed.
template <class Base>
void TOlStoreScannerT<Base>::Clear() {
  FSortedItems.reset();
  // The store holds on to no row that goes.
  if (fStore) fStore->SetKeptItems({});
  FItems.clear();
  FDuplicateGroupCount = FDuplicateCount = FSizeOriginals = FSizeDuplicates = 0;
  this->FItemsScanned = 0;
}

// Fills the fields every row has, then the fields of its kind. A row of another kind leaves those
// fields as they were.
template <class Base>
void TOlStoreScannerT<Base>::ExportItem(int ItemIndex, TExportData& D) {
  const TOlItem& I = Row(ItemIndex);
  D.DupGroup = I.DupGroup;
  D.Path = FolderPathOf(I);
  D.Size = I.Size;
  D.Place = I.Place;
  if (auto* M = dynamic_cast<const TOlMailItem*>(&I)) {
    D.From = M->SenderName;
    D.To_ = M->To_;
    D.Subject = M->Subject;
    D.DateTime = M->ReceivedTime;
  } else if (auto* C = dynamic_cast<const TOlContactItem*>(&I)) {
    D.Name = C->FullName;
    D.Address1 = C->Email1Address;
    D.Address2 = C->Email2Address;
    D.Address3 = C->Email3Address;
    D.DateTime = C->LastModificationTime;
  }
}

// Slots 1 to 3 only. Any other index, and any row that is not a contact, changes nothing.
template <class Base>
void TOlStoreScannerT<Base>::SetEmailChecked(int ItemIndex, int EmailIndex, bool AValue) {
  auto* C = dynamic_cast<TOlContactItem*>(&Row(ItemIndex));
  if (!C) return;
  if (EmailIndex == 1) C->Email1AddressChecked = AValue;
  if (EmailIndex == 2) C->Email2AddressChecked = AValue;
  if (EmailIndex == 3) C->Email3AddressChecked = AValue;
}

template <class Base>
bool TOlStoreScannerT<Base>::GetEmailChecked(int ItemIndex, int EmailIndex) {
  auto* C = dynamic_cast<TOlContactItem*>(&Row(ItemIndex));
  if (!C) return false;
  switch (EmailIndex) {
    case 1: return C->Email1AddressChecked;
    case 2: return C->Email2AddressChecked;
    case 3: return C->Email3AddressChecked;
    default: return false;
  }
}

// The percentage of rows done, counted one-based: row 0 of 3 gives 33, and row 2 of 3 gives 100.
// The event fires only when the value changes, with Last starting at -1.
template <class Base>
void TOlStoreScannerT<Base>::ReportProgress(int RowIndex, int Rows, int& Last) {
  const int p = static_cast<int>(std::trunc((RowIndex * 100.0 + 100.0) / Rows));
  if (this->FOnMoveProgress && p != Last) {
    this->FOnMoveProgress(this, p);
    Last = p;
  }
}

// For each group in Rows, collects the members that stay: unchecked, not deleted and not acting. A
// staying member at the same place as a going row is that row's own item, and its group is marked
// Itself. The store then judges the others. A group stays if any kept member is unchanged, and the
// rows of other groups are dropped into fFailures. If group 4 has X going and Y staying but
// changed, X is dropped, unless another member Z is unchanged.
template <class Base>
void TOlStoreScannerT<Base>::DropRowsWithoutOriginal(std::vector<TOlItem*>& Rows) {
  std::set<std::int32_t> Groups;
  std::set<const TOlItem*> Acting(Rows.begin(), Rows.end());
  for (const TOlItem* I : Rows) Groups.insert(I->DupGroup);
  // A row that stays but is the very item of a row about to go (one place reached twice) is no copy that stays.
  std::set<TOlPlace> Going;
  for (const TOlItem* I : Rows)
    if (I->Place.Known()) Going.insert(I->Place);
  std::vector<const TOlItem*> Kept;
  std::set<std::int32_t> Itself;
  for (const TOlItemPtr& P : FItems)
    if (Groups.count(P->DupGroup) && !P->Checked && !P->Deleted && !Acting.count(P.get())) {
      if (P->Place.Known() && Going.count(P->Place))
        Itself.insert(P->DupGroup);
      else
        Kept.push_back(P.get());
    }
  // The store checks them again under its locks, card by card, as it acts.
  fStore->SetKeptItems(Kept);
  // When no member stays, there is nothing to check and all rows go ahead.
  if (Kept.empty() && Itself.empty()) return;
  std::vector<bool> Unchanged;
  if (!Kept.empty()) fStore->ItemsUnchanged(Kept, Unchanged, std::vector<const TOlItem*>(Rows.begin(), Rows.end()));
  std::set<std::int32_t> Held, Lost(Itself);
  // An entry missing from Unchanged counts as changed.
  for (std::size_t k = 0; k < Kept.size(); ++k) (k < Unchanged.size() && Unchanged[k] ? Held : Lost).insert(Kept[k]->DupGroup);
  const QString Why = ZuqTranslate(QStringLiteral("The original of this group was changed or removed after the scan"));
  const QString Same = ZuqTranslate(QStringLiteral("Left alone: the copy that stays is this very item, reached twice"));
  std::vector<TOlItem*> Left;
  for (TOlItem* I : Rows) {
    if (Lost.count(I->DupGroup) && !Held.count(I->DupGroup)) {
      const QString Line = RowName(*I) + QStringLiteral(": ") + (Itself.count(I->DupGroup) ? Same : Why);
      fFailures << Line;
      GetLogger().WriteLog(QStringLiteral("[Action]: ") + Line, lsvError);
    } else {
      Left.push_back(I);
    }
  }
  Rows = std::move(Left);
}

// A single-row delete that gets refused throws the refusal only when failures propagate. Otherwise
// it returns quietly, with the reason in fFailures.
template <class Base>
void TOlStoreScannerT<Base>::DeleteItem(int Index) {
  TOlItem& I = Row(Index);
  if (I.Deleted) return;
  std::vector<TOlItem*> Rows{&I};
  DropRowsWithoutOriginal(Rows);
  if (Rows.empty()) {
    if (PropagatesFailures()) throw EOlStoreError(fFailures.back());
    return;
  }
  DeleteRow(I);
}

// An exception is recorded against the row and then rethrown. A false result means the store did
// not find the item, and the row stays.
template <class Base>
void TOlStoreScannerT<Base>::DeleteRow(TOlItem& I) {
  bool Done = false;
  try {
    Done = fStore->DeleteItem(I);
  } catch (const std::exception& E) {
    fFailures << RowName(I) + QStringLiteral(": ") + QString::fromUtf8(E.what());
    throw;
  }
  if (Done) {
    I.Deleted = true;
    I.Checked = false;
  } else {
    fFailures << RowName(I) + QStringLiteral(": ") + NotFoundText();
  }
}

// Batches only when the store supports them and the caller is not told of failures one by one.
template <class Base>
bool TOlStoreScannerT<Base>::BatchesActions() {
  return fStore->Batches() && !PropagatesFailures();
}

// A result missing from Results is taken as a default TOlActionResult. Returns the number of rows
// done, each now marked deleted and unchecked.
template <class Base>
int TOlStoreScannerT<Base>::TakeResults(const std::vector<TOlItem*>& Rows, const std::vector<TOlActionResult>& Results) {
  int Count = 0;
  for (std::size_t k = 0; k < Rows.size(); ++k) {
    const TOlActionResult R = k < Results.size() ? Results[k] : TOlActionResult();
    if (R.Done) {
      Rows[k]->Deleted = true;
      Rows[k]->Checked = false;
      ++Count;
    } else {
      const QString Line = RowName(*Rows[k]) + QStringLiteral(": ") + R.Error;
      fFailures << Line;
      GetLogger().WriteLog(QStringLiteral("[Action]: ") + Line, lsvError);
    }
  }
  return Count;
}

// The batch path sends all checked rows that pass the original check in one call. The other path
// deletes row by row in FItems order, and an exception from DeleteRow leaves the loop. Either way,
// progress covers every row.
template <class Base>
int TOlStoreScannerT<Base>::DeleteSelected() {
  const int N = GetCount();
  int Count = 0, Last = -1;
  if (BatchesActions()) {
    // One batch: a store keeping many items in one file changes each file once.
    std::vector<TOlItem*> Rows;
    for (int i = 0; i < N; ++i) {
      TOlItem& I = *FItems[static_cast<std::size_t>(i)];
      if (I.Checked && !I.Deleted) Rows.push_back(&I);
    }
    DropRowsWithoutOriginal(Rows);
    std::vector<TOlActionResult> Results;
    if (!Rows.empty()) fStore->DeleteItems(Rows, Results);
    Count = TakeResults(Rows, Results);
    // The rows' progress as the bulk actions give it, once the batch is through.
    for (int i = 0; i < N; ++i) ReportProgress(i, N, Last);
    return Count;
  }
  std::vector<TOlItem*> Chosen;
  for (const TOlItemPtr& P : FItems)
    if (P->Checked && !P->Deleted) Chosen.push_back(P.get());
  const std::vector<TOlItem*> All = Chosen;
  DropRowsWithoutOriginal(Chosen);
  const std::set<TOlItem*> Go(Chosen.begin(), Chosen.end());
  // Only the last refusal text is kept. It is thrown after the loop so the other groups are still
  // acted on.
  const QString Refused = Go.size() < All.size() ? fFailures.back() : QString();
  for (int i = 0; i < N; ++i) {
    TOlItem& I = *FItems[static_cast<std::size_t>(i)];
    if (Go.count(&I) && !I.Deleted) {
      DeleteRow(I);
      if (I.Deleted) ++Count;
    }
    ReportProgress(i, N, Last);
  }
  // The other groups went; the refusal still reaches a caller that is told of failures.
  if (PropagatesFailures() && !Refused.isEmpty()) throw EOlStoreError(Refused);
  return Count;
}

template <class Base>
TOlFolderPtr TOlStoreScannerT<Base>::Pick() {
  if (!HasPicker() || !OlScannerHooks.PickFolder) return nullptr;
  return OlScannerHooks.PickFolder(*this);
}

// Moves the checked rows to a picked folder, skipping rows already in it by ASCII-folded path. A
// moved row is marked deleted, because it is no longer where the scan found it. Without a pick,
// nothing happens and 0 is returned.
template <class Base>
int TOlStoreScannerT<Base>::MoveSelected() {
  TOlFolderPtr Target = Pick();
  if (!Target) return 0;
  const int N = GetCount();
  int Count = 0, Last = -1;
  if (BatchesActions()) {
    std::vector<TOlItem*> Rows;
    for (int i = 0; i < N; ++i) {
      TOlItem& I = *FItems[static_cast<std::size_t>(i)];
      if (I.Checked && !I.Deleted && OlCompareTextNoCase(FolderPathOf(I), Target->FolderPath) != 0) Rows.push_back(&I);
    }
    DropRowsWithoutOriginal(Rows);
    std::vector<TOlActionResult> Results;
    if (!Rows.empty()) fStore->MoveItems(Rows, *Target, Results);
    Count = TakeResults(Rows, Results);
    for (int i = 0; i < N; ++i) ReportProgress(i, N, Last);
    return Count;
  }
  std::vector<TOlItem*> Chosen;
  for (const TOlItemPtr& P : FItems)
    if (P->Checked && !P->Deleted && OlCompareTextNoCase(FolderPathOf(*P), Target->FolderPath) != 0)
      Chosen.push_back(P.get());
  const std::size_t Asked = Chosen.size();
  DropRowsWithoutOriginal(Chosen);
  const std::set<TOlItem*> Go(Chosen.begin(), Chosen.end());
  const QString Refused = Go.size() < Asked ? fFailures.back() : QString();
  for (int i = 0; i < N; ++i) {
    TOlItem& I = *FItems[static_cast<std::size_t>(i)];
    if (Go.count(&I) && !I.Deleted) {
      bool Moved = false;
      try {
        Moved = fStore->MoveItem(I, *Target);
        if (!Moved) fFailures << RowName(I) + QStringLiteral(": ") + NotFoundText();
      } catch (const std::exception& E) {
        fFailures << RowName(I) + QStringLiteral(": ") + QString::fromUtf8(E.what());
        // Failures propagate only when the caller wants them; otherwise the error is logged and
        // the loop goes on.
        if (PropagatesFailures()) throw;
        GetLogger().WriteLog(QStringLiteral("[MoveSelected]: ") + QString::fromUtf8(E.what()), lsvError);
      }
      if (Moved) {
        I.Deleted = true;
        I.Checked = false;
        ++Count;
      }
    }
    ReportProgress(i, N, Last);
  }
  if (PropagatesFailures() && !Refused.isEmpty()) throw EOlStoreError(Refused);
  return Count;
}

// The merge sources are checked by the store as kept copies are. TForget clears the kept list on
// every exit, including a throw. A false result from the store throws, so the caller does not
// remove the duplicates.
template <class Base>
void TOlStoreScannerT<Base>::SaveMerged(TOlContactItem& K, const QStringList& Emails,
                                        const std::vector<const TOlItem*>& Sources) {
  // The sources stand where the kept copies of a delete stand: the store checks them as it checks those.
  fStore->SetKeptItems(Sources);
  struct TForget {
    IOlStore& Store;
    ~TForget() { Store.SetKeptItems({}); }
  } Forget{*fStore};
  bool Saved = false;
  try {
    Saved = fStore->SaveEmails(K, Emails);
  } catch (const std::exception& E) {
    fFailures << RowName(K) + QStringLiteral(": ") + QString::fromUtf8(E.what());
    throw;
  }
  if (Saved) return;
  // The contact merged into is gone: nothing was written, and its duplicates must not go as if it held them.
  const QString Line = RowName(K) + QStringLiteral(": ") + NotFoundText();
  fFailures << Line;
  throw EOlStoreError(Line);
}

// Starts from the kept card's own three addresses. Each group member, the kept card included,
// overwrites a slot it has checked, and a later row in FItems wins. Sources lists the other
// members that gave an address. If K has a@x unchecked in slot 1 and C has b@x checked there, slot
// 1 becomes b@x.
template <class Base>
void TOlStoreScannerT<Base>::MergeItem(int Index) {
  auto* K = dynamic_cast<TOlContactItem*>(&Row(Index));
  if (!K || K->Deleted) return;
  QString A[3] = {K->Email1Address, K->Email2Address, K->Email3Address};
  std::vector<const TOlItem*> Sources;
  for (const TOlItemPtr& P : FItems) {
    auto* C = dynamic_cast<TOlContactItem*>(P.get());
    if (!C || C->DupGroup != K->DupGroup || C->Deleted) continue;
    if (C != K && (C->Email1AddressChecked || C->Email2AddressChecked || C->Email3AddressChecked)) Sources.push_back(C);
    if (C->Email1AddressChecked) A[0] = C->Email1Address;
    if (C->Email2AddressChecked) A[1] = C->Email2Address;
    if (C->Email3AddressChecked) A[2] = C->Email3Address;
  }
  // Slots stay slots: the stored list keeps its addresses beyond the third.
  QStringList Emails = K->StoredEmails;
  while (Emails.size() < 3) Emails << QString();
  // With StoredEmails {a, b, c, d} and slots {a, e, c}, the list becomes {a, e, c, d}. {a} with
  // slots {a, "", ""} is trimmed back to {a}.
  for (int k = 0; k < 3; ++k) Emails[k] = A[k];
  while (!Emails.isEmpty() && Emails.back().isEmpty()) Emails.removeLast();
  // The row changes only once the store has saved the card.
  SaveMerged(*K, Emails, Sources);
  K->Email1Address = A[0];
  K->Email2Address = A[1];
  K->Email3Address = A[2];
  K->StoredEmails = Emails;
}

template <class Base>
void TOlStoreScannerT<Base>::DisplayItem(int Index) {
  const TOlItem& I = Row(Index);
  try {
    QString Title, Text;
    // A store that has no text for the item shows nothing. Errors are logged, not thrown.
    if (!fStore->ItemText(I, Title, Text)) return;
    if (OlScannerHooks.ShowItem) OlScannerHooks.ShowItem(Title, Text);
  } catch (const std::exception& E) {
    GetLogger().WriteLog(QString::fromUtf8(E.what()), lsvError);
  }
}

namespace {
// An empty location is ignored. Otherwise the OpenFolder hook is used, or xdg-open is started
// detached.
void OpenLocation(const QString& Path) {
  if (Path.isEmpty()) return;
  if (OlScannerHooks.OpenFolder)
    OlScannerHooks.OpenFolder(Path);
  else
    QProcess::startDetached(QStringLiteral("xdg-open"), {Path});
}
}  // namespace

// An item without a folder record opens nothing, and store errors are logged.
template <class Base>
void TOlStoreScannerT<Base>::DisplayFolder(int Index) {
  const TOlItem& I = Row(Index);
  try {
    if (I.Folder) OpenLocation(fStore->FolderLocation(*I.Folder));
  } catch (const std::exception& E) {
    GetLogger().WriteLog(QString::fromUtf8(E.what()), lsvError);
  }
}

// Unlike DisplayFolder, this call catches nothing, so store exceptions reach the caller.
template <class Base>
void TOlStoreScannerT<Base>::DisplayDeletedItemsFolder() {
  if (TOlFolderPtr T = fStore->DeletedItemsFolder()) OpenLocation(fStore->FolderLocation(*T));
}

// Nodes come with their parents first. A Parent index below i maps to the tree item already made,
// and any other index makes a root item. Folders takes ownership of each record, and the tree gets
// a raw pointer into it, so the two lists must be cleared together.
template <class Base>
void TOlStoreScannerT<Base>::PopulateFolderTree(IOlFolderTreeSink& Tree, TOlFolderList& Folders) {
  Tree.Clear();
  Folders.clear();
  std::vector<TOlTreeNode> Nodes = fStore->FolderTree();
  std::vector<void*> Made(Nodes.size(), nullptr);
  for (std::size_t i = 0; i < Nodes.size(); ++i) {
    TOlTreeNode& N = Nodes[i];
    void* Parent = N.Parent >= 0 && static_cast<std::size_t>(N.Parent) < i ? Made[static_cast<std::size_t>(N.Parent)] : nullptr;
    Folders.push_back(std::move(N.Folder));
    Made[i] = Tree.AddItem(Parent, N.Name, Folders.back().get());
  }
}

// Returns the new index, -1 when nothing was picked, or PickerFailure() when picking threw and
// failures do not propagate.
template <class Base>
int TOlStoreScannerT<Base>::AddPicked(TOlFolderList& List) {
  TOlFolderPtr F;
  try {
    F = Pick();
  } catch (const std::exception& E) {
    if (PropagatesFailures()) throw;
    GetLogger().WriteLog(QString::fromUtf8(E.what()), lsvError);
    return PickerFailure();
  }
  if (!F) return -1;
  List.push_back(std::move(F));
  return static_cast<int>(List.size()) - 1;
}

// Appends a copy and returns its index. Duplicates are not checked.
template <class Base>
int TOlStoreScannerT<Base>::AddScanFolder(const TOlFolder& Folder) {
  FScanFolders.push_back(std::make_unique<TOlFolder>(Folder));
  return static_cast<int>(FScanFolders.size()) - 1;
}

template <class Base>
int TOlStoreScannerT<Base>::AddExcludeFolder(const TOlFolder& Folder) {
  FExcludeFolders.push_back(std::make_unique<TOlFolder>(Folder));
  return static_cast<int>(FExcludeFolders.size()) - 1;
}

namespace {
// Throws std::out_of_range rather than erasing out of range.
void RemoveAt(TOlFolderList& L, int Index) {
  if (Index < 0 || Index >= static_cast<int>(L.size()))
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
  L.erase(L.begin() + Index);
}
void Names(const TOlFolderList& L, QStringList& Out) {
  Out.clear();
  for (const TOlFolderPtr& F : L) Out << F->FolderPath;
}
}  // namespace

template <class Base>
void TOlStoreScannerT<Base>::RemoveScanFolder(int Index) {
  RemoveAt(FScanFolders, Index);
}

template <class Base>
void TOlStoreScannerT<Base>::RemoveExcludeFolder(int Index) {
  RemoveAt(FExcludeFolders, Index);
}

template <class Base>
void TOlStoreScannerT<Base>::GetScanFolderNames(QStringList& L) {
  Names(FScanFolders, L);
}

template <class Base>
void TOlStoreScannerT<Base>::GetExcludeFolderNames(QStringList& L) {
  Names(FExcludeFolders, L);
}

template <class Base>
TOlFolder* TOlStoreScannerT<Base>::GetScanFolder(int Index) {
  // at() throws for any bad index; a negative one converts to a huge size_t.
  return FScanFolders.at(static_cast<std::size_t>(Index)).get();
}

template <class Base>
TOlFolder* TOlStoreScannerT<Base>::GetExcludeFolder(int Index) {
  return FExcludeFolders.at(static_cast<std::size_t>(Index)).get();
}

// ---- Rows ----

template <class Base>
void TOlStoreScannerT<Base>::RemoveItem(int Index) {
  // The row also goes from the sorted view, and the erase destroys it. Group numbers are recounted
  // at once unless inside an update block.
  TOlItem* I = &Row(Index);
  if (FSortedItems) FSortedItems->erase(std::remove(FSortedItems->begin(), FSortedItems->end(), I), FSortedItems->end());
  FItems.erase(FItems.begin() + Index);
  if (FUpdateCount <= 0) RecountGroups();
}

template <class Base>
void TOlStoreScannerT<Base>::EndUpdate() {
  // The count is clamped at zero, so an extra EndUpdate still recounts once.
  if (--FUpdateCount <= 0) {
    FUpdateCount = 0;
    RecountGroups();
  }
}

template <class Base>
void TOlStoreScannerT<Base>::RemoveItemsByFolder(int Index, bool Subfolders) {
  // The path is taken before any removal, since the clicked row may be among those removed.
  // Walking backwards keeps the indices still to visit valid, and the raised update count defers
  // the recount to one at the end.
  const QString Path = FolderPathOf(Row(Index));
  ++FUpdateCount;
  for (int i = GetCount() - 1; i >= 0; --i) {
    const QString P = FolderPathOf(*FItems[static_cast<std::size_t>(i)]);
    if (Subfolders ? OlLocaleStartsWith(P, Path) : OlCompareTextNoCase(P, Path) == 0) RemoveItem(i);
  }
  --FUpdateCount;
  RecountGroups();
}

// Renumbers adjacent runs of equal DupGroup from 1, so group members must lie next to each other
// in FItems. Runs of one count as groups with no duplicate. DupGroup values 3, 3, 7, 9, 9 become
// 1, 1, 2, 3, 3, giving 3 groups and 2 duplicates.
template <class Base>
void TOlStoreScannerT<Base>::RecountGroups() {
  FDuplicateCount = FSizeOriginals = FSizeDuplicates = 0;
  int Group = 0;
  for (std::size_t i = 0; i < FItems.size();) {
    std::size_t j = i + 1;
    while (j < FItems.size() && FItems[j]->DupGroup == FItems[i]->DupGroup) ++j;
    ++Group;
    for (std::size_t k = i; k < j; ++k) {
      FItems[k]->DupGroup = Group;
      if (k == i)
        FSizeOriginals += FItems[k]->Size;
      else
        FSizeDuplicates += FItems[k]->Size;
    }
    FDuplicateCount += static_cast<int>(j - i - 1);
    i = j;
  }
  FDuplicateGroupCount = Group;
}

// Sorts a separate pointer view and leaves FItems in scan order. Each sort starts from the
// previous sorted order, and the merge sort is stable, so ties keep the earlier order and
// successive sorts act as multi-key sorts.
template <class Base>
void TOlStoreScannerT<Base>::Sort(const TOlCompare& Comparison) {
  if (FItems.empty()) return;
  if (!FSortedItems) {
    FSortedItems = std::make_unique<std::vector<TOlItem*>>();
    for (const TOlItemPtr& P : FItems) FSortedItems->push_back(P.get());
  }
  OlMergeSort(*FSortedItems, Comparison);
}

template <class Base>
void TOlStoreScannerT<Base>::DefaultSort(std::vector<TOlItem*>& List) {
  OlMergeSort(List, OlCompareForDisplay);
}

template <class Base>
TOlItem* TOlStoreScannerT<Base>::GetSortedItem(int Index) {
  // Without a sorted view, the sorted order is the row order.
  if (FSortedItems) return FSortedItems->at(static_cast<std::size_t>(Index));
  return &Row(Index);
}

// ---- Selection ----

namespace {
// Runs of equal DupGroup in List, each handed to Fn as [begin, end).
template <class Fn>
void ForEachGroup(const std::vector<TOlItem*>& List, Fn F) {
  // Only adjacent runs count, so the list must keep each group's members together.
  for (std::size_t i = 0; i < List.size();) {
    std::size_t j = i + 1;
    while (j < List.size() && List[j]->DupGroup == List[i]->DupGroup) ++j;
    F(i, j);
    i = j;
  }
}
std::vector<TOlItem*> RowsOf(const std::vector<TOlItemPtr>& Items) {
  std::vector<TOlItem*> R;
  for (const TOlItemPtr& P : Items) R.push_back(P.get());
  return R;
}
// Matches by folder record identity, not by path.
bool InFolders(const TOlItem* I, const std::vector<const TOlFolder*>& Folders) {
  return std::find(Folders.begin(), Folders.end(), I->Folder) != Folders.end();
}
}  // namespace

template <class Base>
void TOlStoreScannerT<Base>::InvertSelection() {
  // Deleted rows keep their state.
  for (const TOlItemPtr& P : FItems)
    if (!P->Deleted) P->Checked = !P->Checked;
}

template <class Base>
void TOlStoreScannerT<Base>::SelectAllButThisItemInGroup(int Index) {
  TOlItem* Keep = &Row(Index);
  // Every other member of the group is checked, deleted or not, and other groups are left alone.
  for (const TOlItemPtr& P : FItems)
    if (P->DupGroup == Keep->DupGroup) P->Checked = P.get() != Keep;
}

template <class Base>
void TOlStoreScannerT<Base>::SelectAllButByDate(bool KeepNewest) {
  std::vector<TOlItem*> L = RowsOf(FItems);
  // Stable, so members with equal dates keep their FItems order. For dates 3, 1, 2, KeepNewest
  // keeps the date-3 row, and otherwise the date-1 row is kept.
  std::stable_sort(L.begin(), L.end(), [](const TOlItem* a, const TOlItem* b) {
    if (a->DupGroup != b->DupGroup) return a->DupGroup < b->DupGroup;
    return ItemDate(*a) < ItemDate(*b);
  });
  ForEachGroup(L, [&](std::size_t b, std::size_t e) {
    const std::size_t Keep = KeepNewest ? e - 1 : b;
    for (std::size_t k = b; k < e; ++k) L[k]->Checked = k == Keep ? false : !L[k]->Deleted;
  });
}

template <class Base>
void TOlStoreScannerT<Base>::CheckAllButInFolders(const std::vector<const TOlFolder*>& Folders) {
  const std::vector<TOlItem*> L = RowsOf(FItems);
  // Groups with no member in Folders are left alone. In the others, the members outside Folders
  // that are not deleted get checked.
  ForEachGroup(L, [&](std::size_t b, std::size_t e) {
    bool Any = false;
    for (std::size_t k = b; k < e; ++k) Any = Any || InFolders(L[k], Folders);
    if (!Any) return;
    for (std::size_t k = b; k < e; ++k) L[k]->Checked = !InFolders(L[k], Folders) && !L[k]->Deleted;
  });
}

template <class Base>
void TOlStoreScannerT<Base>::CheckAllInFolders(const std::vector<const TOlFolder*>& Folders) {
  const std::vector<TOlItem*> L = RowsOf(FItems);
  ForEachGroup(L, [&](std::size_t b, std::size_t e) {
    bool Any = false, All = true;
    for (std::size_t k = b; k < e; ++k) Any = Any || InFolders(L[k], Folders);
    if (!Any) return;
    for (std::size_t k = b; k < e; ++k) {
      // If every member of a group ended up checked, the first is unchecked so that one copy
      // remains.
      L[k]->Checked = InFolders(L[k], Folders) && !L[k]->Deleted;
      All = All && L[k]->Checked;
    }
    // One member is always kept.
    if (All) L[b]->Checked = false;
  });
}

template <class Base>
std::vector<const TOlFolder*> TOlStoreScannerT<Base>::FoldersUnder(const QString& Path, bool Subfolders,
                                                                   bool Exact) const {
  std::vector<const TOlFolder*> R;
  for (const TOlFolderPtr& F : FFolders) {
    // Exact, or no subfolders, matches the path by ASCII fold. Otherwise every record whose path
    // starts with Path under the collator matches.
    const bool Match = Exact || !Subfolders ? OlCompareTextNoCase(F->FolderPath, Path) == 0
                                            : OlLocaleStartsWith(F->FolderPath, Path);
    if (Match) R.push_back(F.get());
  }
  return R;
}

template <class Base>
void TOlStoreScannerT<Base>::SelectAllButItemsInFolder(int Index, bool Subfolders) {
  const TOlItem& I = Row(Index);
  // Without subfolders, only the row's own record matches, not other records with the same path.
  CheckAllButInFolders(Subfolders ? FoldersUnder(FolderPathOf(I), true, false)
                                  : std::vector<const TOlFolder*>{I.Folder});
}

template <class Base>
void TOlStoreScannerT<Base>::SelectAllItemsInFolder(int Index, bool Subfolders) {
  const TOlItem& I = Row(Index);
  CheckAllInFolders(Subfolders ? FoldersUnder(FolderPathOf(I), true, false)
                               : std::vector<const TOlFolder*>{I.Folder});
}

template <class Base>
void TOlStoreScannerT<Base>::SelectAllButItemsInCustomFolder() {
  TOlFolderPtr F = Pick();
  // The picked folder matches only scanned records with exactly its path.
  if (F) CheckAllButInFolders(FoldersUnder(F->FolderPath, false, true));
}

template <class Base>
void TOlStoreScannerT<Base>::SelectAllItemsInCustomFolder() {
  TOlFolderPtr F = Pick();
  if (F) CheckAllInFolders(FoldersUnder(F->FolderPath, false, true));
}

template <class Base>
QStringList TOlStoreScannerT<Base>::HeldBeyond(int RowIndex, int KeptRow) {
  const auto* C = dynamic_cast<const TOlContactItem*>(&Row(RowIndex));
  const auto* K = dynamic_cast<const TOlContactItem*>(&Row(KeptRow));
  // Each entry of Values is one line of the form "NAME;PARAMS:value". Returns the lines of C that
  // K lacks, one string per line, so nothing is shown for cards of different groups or for the
  // kept card itself.
  if (!C || !K || C == K || C->Values.isEmpty() || C->DupGroup != K->DupGroup) return {};
  // Only cards grouped by their name alone keep their values; a kept card with addresses shares one with it.
  if (C->FullName.isEmpty() || !C->StoredEmails.isEmpty() || !K->StoredEmails.isEmpty()) return {};
  const QList<QByteArray> Theirs = K->Values.split('\n');
  QStringList R;
  for (const QByteArray& E : C->Values.split('\n')) {
    if (E.isEmpty() || Theirs.contains(E)) continue;
    // "NAME;PARAMS:value" shown as "NAME (PARAMS): value".
    const qsizetype Colon = E.indexOf(':');
    const QByteArray Head = Colon < 0 ? E : E.left(Colon);
    // simplified() collapses runs of spaces, so "NOTE;LANG=EN:hello  world" shows as "NOTE
    // (lang=en): hello world".
    const QString Value = Colon < 0 ? QString() : QString::fromUtf8(E.mid(Colon + 1)).simplified();
    const qsizetype Semi = Head.indexOf(';');
    QString Name = QString::fromUtf8(Semi < 0 ? Head : Head.left(Semi));
    const QByteArray Params = Semi < 0 ? QByteArray() : Head.mid(Semi + 1);
    if (!Params.isEmpty()) Name += QStringLiteral(" (") + QString::fromUtf8(Params).toLower() + QLatin1Char(')');
    R << Name + QStringLiteral(": ") + Value;
  }
  return R;
}

// The template's members are defined only in this file, so both bases are instantiated here.
template class TOlStoreScannerT<TOlMailScannerBase>;
template class TOlStoreScannerT<TOlContactScannerBase>;

// ---------------------------------------------------------------------------------------------------------
// The six classes

#define TWINLARK_STOP_FLAG(Class)           \
  std::atomic<bool>& Class::StopFlag() {    \
    static std::atomic<bool> Flag{false};   \
    return Flag;                            \
  }
// Each class gets its own static flag, shared by all its instances: TerminateScan on one instance
// also stops a scan started by another instance of the same class.
TWINLARK_STOP_FLAG(TOlScanner2010)
TWINLARK_STOP_FLAG(TOlScanner)
TWINLARK_STOP_FLAG(TOlExScanner)
TWINLARK_STOP_FLAG(TOlContactScanner2010)
TWINLARK_STOP_FLAG(TOlContactScanner)
TWINLARK_STOP_FLAG(TOlExContactScanner)
#undef TWINLARK_STOP_FLAG

void TOlExContactScanner::MergeItem(int Index) {
  // Appends the checked, non-empty addresses of the other members that are not already stored,
  // compared case-sensitively. Nothing is written when no address was added. With stored {a@x}, C
  // checking "b@x" and D checking "a@x", the list becomes {a@x, b@x}, and both C and D are
  // sources.
  auto* K = dynamic_cast<TOlContactItem*>(&Row(Index));
  if (!K || K->Deleted) return;
  // The address book only ever adds: the stored addresses stay, the group's checked ones follow, each text once.
  QStringList Emails = K->StoredEmails;
  const qsizetype Stored = Emails.size();
  std::vector<const TOlItem*> Sources;
  for (const TOlItemPtr& P : FItems) {
    auto* C = dynamic_cast<TOlContactItem*>(P.get());
    if (!C || C == K || C->Deleted || C->DupGroup != K->DupGroup) continue;
    const std::pair<bool, const QString*> Slots[] = {{C->Email1AddressChecked, &C->Email1Address},
                                                     {C->Email2AddressChecked, &C->Email2Address},
                                                     {C->Email3AddressChecked, &C->Email3Address}};
    bool Gives = false;
    for (const auto& [Checked, Address] : Slots) {
      if (!Checked || Address->isEmpty()) continue;
      Gives = true;
      if (!Emails.contains(*Address, Qt::CaseSensitive)) Emails << *Address;
    }
    if (Gives) Sources.push_back(C);
  }
  if (Emails.size() == Stored) return;
  SaveMerged(*K, Emails, Sources);
  K->StoredEmails = Emails;
  // value() yields an empty string past the end, so slots beyond the list's size are cleared.
  K->Email1Address = Emails.value(0);
  K->Email2Address = Emails.value(1);
  K->Email3Address = Emails.value(2);
}

// Offers the address book's default folder as the only scan folder. If that path is already
// listed, its index is returned instead of a second entry, and -1 is returned when no connected
// address book gives a folder.
int TOlExContactScanner::AddScanFolder() {
  TOlFolderPtr Pseudo;
  try {
    Pseudo = fStore->DefaultFolder();
  } catch (const std::exception& E) {
    GetLogger().WriteLog(QString::fromUtf8(E.what()), lsvError);
  }
  // Without a connected address book there is nothing to offer.
  if (!Pseudo || Pseudo->StoreID.isEmpty()) return -1;
  for (std::size_t i = 0; i < FScanFolders.size(); ++i)
    if (FScanFolders[i]->FolderPath == Pseudo->FolderPath) return static_cast<int>(i);
  return TOlContactStoreScanner::AddScanFolder(*Pseudo);
}

// The Subfolders argument is ignored here: only the row's own folder record counts.
void TOlExContactScanner::SelectAllButItemsInFolder(int Index, bool) {
  CheckAllButInFolders({Row(Index).Folder});
}

// ---------------------------------------------------------------------------------------------------------
// Factory

namespace {

std::mutex FactoryLock;

TOlScannerFactory& Factory() {
  static TOlScannerFactory F;
  return F;
}

// Maps each known class to its built-in scanner. A value outside the switch gives null.
std::shared_ptr<TOlScannerBase> CreateBuiltIn(TOlScannerClass aClass) {
  switch (aClass) {
    case TOlScannerClass::OlScanner2010: return std::make_shared<TOlScanner2010>();
    case TOlScannerClass::OlScanner: return std::make_shared<TOlScanner>();
    case TOlScannerClass::OlExScanner: return std::make_shared<TOlExScanner>();
    case TOlScannerClass::OlContactScanner2010: return std::make_shared<TOlContactScanner2010>();
    case TOlScannerClass::OlContactScanner: return std::make_shared<TOlContactScanner>();
    case TOlScannerClass::OlExContactScanner: return std::make_shared<TOlExContactScanner>();
  }
  return nullptr;
}

}  // namespace

// The factory is copied under the lock and called outside it, so it may call CreateOlScanner or
// SetOlScannerFactory without deadlock. An empty factory means the built-in classes.
std::shared_ptr<TOlScannerBase> CreateOlScanner(TOlScannerClass aClass) {
  TOlScannerFactory F;
  {
    std::lock_guard<std::mutex> Guard(FactoryLock);
    F = Factory();
  }
  return F ? F(aClass) : CreateBuiltIn(aClass);
}

// Setting an empty factory restores the built-in classes.
void SetOlScannerFactory(TOlScannerFactory aFactory) {
  std::lock_guard<std::mutex> Guard(FactoryLock);
  Factory() = std::move(aFactory);
}
