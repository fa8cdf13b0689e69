#include "engine/zuqUndoJournal.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QHash>
#include <QPair>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <climits>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include <time.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "platform/zuqFileCopy.h"
#include "platform/zuqFileOpen.h"
#include "platform/zuqNoLinkFolder.h"
#include "platform/zuqTrash.h"
#include "platform/zuqPaths.h"
#include "platform/zuqSystemError.h"

TUndoJournalHooks UndoJournalHooks;

namespace {

// Lines: "A" (done) or "U" (undone), the action's number, then the place, the target, the path in the trash and
// the folders made ("path|device|inode" joined by ","), tab-separated; paths percent-encoded, so any byte of a
// name survives and no name holds a tab, a line end, "|" or ",".
constexpr char Sep = '\t';

struct TJournalState {
  std::mutex Lock;
  QString Path;
  int Fd = -1;
  qint64 Keep = 0;  // the bytes of earlier runs at the start of the file
  bool Told = false;  // a write failure was logged
  qint64 SyncedAtMs = 0;  // when the lines last reached the disk (monotonic clock)
  int LockFd = -1;        // the claim on the journal (ClaimUndoJournal), held until the journal is let go
  QString LockPath;
  // The volumes noted with this run's action lines, by the entry they were noted for (NewPlaceCovered).
  QHash<QByteArray, twinlark::platform::TVolumeInfo> Noted;
  // The batch new lines belong to, and the batch the file's last "B" line named (as far as this program wrote it).
  QByteArray Batch;
  QByteArray WrittenBatch;
  // Lines of actions done ("A") not yet written: they go with the next line (a file's line before its move) or at
  // the next sync, whichever comes first, so a run makes one write a file, not two. A kill loses at most the last
  // fraction of a second of them, as a power cut loses what was not yet synced: the line written before each move
  // still tracks its file.
  QByteArray Held;
  ~TJournalState();
};

// An action's entry as the volumes noted for it are kept.
QByteArray NotedKey(const TJournalEntry& E) {
  return QByteArray::number(int(E.Action)) + '\t' + E.Place + '\t' + E.Target + '\t' + E.Trashed;
}

constexpr qint64 kSyncIntervalMs = 200;
// Held lines are written at once beyond this size.
constexpr qsizetype kHeldLimit = 64 * 1024;

// Writes Bytes whole to the open journal; false (logged once) when it could not.
bool WriteLocked(TJournalState& S, const QByteArray& Bytes);
// Writes the held lines, where the journal can be opened.
bool FlushHeldLocked(TJournalState& S);

qint64 MonotonicMs() {
  timespec T{};
  ::clock_gettime(CLOCK_MONOTONIC, &T);
  return static_cast<qint64>(T.tv_sec) * 1000 + T.tv_nsec / 1000000;
}

TJournalState& State() {
  static TJournalState S;
  return S;
}

// Percent-encoded as QByteArray::toPercentEncoding("/ ") does: letters, digits, "-._~", "/" and " " stand as they
// are, every other byte as "%XX". A path of plain names (nearly every one) is handed back without a copy.
QByteArray Enc(const QByteArray& Bytes) {
  const auto plain = [](unsigned char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' || C == '.' ||
           C == '_' || C == '~' || C == '/' || C == ' ';
  };
  qsizetype First = 0;
  while (First < Bytes.size() && plain(static_cast<unsigned char>(Bytes[First]))) ++First;
  if (First == Bytes.size()) return Bytes;
  static constexpr char Hex[] = "0123456789ABCDEF";
  QByteArray Out;
  Out.reserve(Bytes.size() + 2 * (Bytes.size() - First));
  Out.append(Bytes.constData(), First);
  for (qsizetype I = First; I < Bytes.size(); ++I) {
    const auto C = static_cast<unsigned char>(Bytes[I]);
    if (plain(C)) {
      Out.append(static_cast<char>(C));
    } else {
      Out.append('%');
      Out.append(Hex[C >> 4]);
      Out.append(Hex[C & 15]);
    }
  }
  return Out;
}
QByteArray Dec(QByteArrayView Bytes) {
  // A plain name (nearly every one) is one copy; only a name with escapes goes through the decoder.
  if (std::memchr(Bytes.data(), '%', static_cast<size_t>(Bytes.size())) == nullptr)
    return QByteArray(Bytes.data(), Bytes.size());
  return QByteArray::fromPercentEncoding(QByteArray(Bytes.data(), Bytes.size()));
}

// Splits S at Sep into Out (at most Max pieces, views into S): the count, or -1 when S holds more pieces than Max.
// Nothing is allocated, so a line made of separators costs no more than its own bytes.
int SplitInto(QByteArrayView S, char Sep, QByteArrayView* Out, int Max) {
  int N = 0;
  const char* P = S.data();
  const char* const End = P + S.size();
  for (;;) {
    if (N == Max) return -1;
    const void* Hit = P == End ? nullptr : std::memchr(P, Sep, static_cast<size_t>(End - P));
    if (!Hit) {
      Out[N++] = QByteArrayView(P, End - P);
      return N;
    }
    const char* At = static_cast<const char*>(Hit);
    Out[N++] = QByteArrayView(P, At - P);
    P = At + 1;
  }
}

QByteArray Line(char Kind, const TJournalEntry& E) {
  QByteArray Folders;
  for (const TJournalFolder& F : E.Folders) {
    if (!Folders.isEmpty()) Folders += ',';
    Folders += Enc(F.Path) + '|' + QByteArray::number(static_cast<qulonglong>(F.Device)) + '|' +
               QByteArray::number(static_cast<qulonglong>(F.Inode));
  }
  QByteArray L;
  // Room for the whole line at once: it is written for every file an action takes.
  L.reserve(512 + 3 * (E.Place.size() + E.Target.size() + E.Trashed.size() + Folders.size() + E.PlaceFolder.size()));
  L += Kind;
  L += Sep + QByteArray::number(static_cast<int>(E.Action));
  L += Sep + Enc(E.Place) + Sep + Enc(E.Target) + Sep + Enc(E.Trashed) + Sep + Folders;
  // The file as the action left it: "device|inode|size|modified|changed|sha256|trash date" (times in ns).
  if (E.Identity.Known()) {
    const twinlark::platform::TFileIdentity& I = E.Identity;
    L += Sep + QByteArray::number(static_cast<qulonglong>(I.Device)) + '|' +
         QByteArray::number(static_cast<qulonglong>(I.Inode)) + '|' + QByteArray::number(qlonglong(I.Size)) + '|' +
         QByteArray::number(qlonglong(I.ModifyNs)) + '|' + QByteArray::number(qlonglong(I.ChangeNs)) + '|' +
         E.Print.toHex() + '|' + Enc(E.TrashDate);
    // The mount that held it: "mount point|type|source|root|fsid"; then the scan's times: "access|modified".
    const twinlark::platform::TVolumeInfo& V = E.Volume;
    L += Sep;
    if (V.Known())
      L += Enc(V.MountPoint) + '|' + Enc(V.Type) + '|' + Enc(V.Source) + '|' + Enc(V.Root) + '|' +
           QByteArray::number(static_cast<qulonglong>(V.FsId)) + '|' + Enc(V.PlaceMountPoint);
    L += Sep;
    if (E.ScanTimesKnown)
      L += QByteArray::number(qlonglong(E.ScanAccessNs)) + '|' + QByteArray::number(qlonglong(E.ScanModifyNs));
    // The place's folder as resolved at the action, only where a link on the way made it another path.
    if (!E.PlaceFolder.isEmpty() || !E.Own.isEmpty()) L += Sep + Enc(E.PlaceFolder);
    // A hard link's duplicate as it was (an eleventh field; the tenth may then be empty).
    if (!E.Own.isEmpty()) L += Sep + Enc(E.Own);
  }
  return L + '\n';
}

// A number as the journal writes it: decimal digits only (a minus sign first for a signed one), within 64 bits.
bool ReadU64(QByteArrayView S, std::uint64_t& V) {
  if (S.isEmpty() || S.size() > 20) return false;
  std::uint64_t R = 0;
  for (char C : S) {
    if (C < '0' || C > '9') return false;
    const auto D = static_cast<std::uint64_t>(C - '0');
    if (R > (UINT64_MAX - D) / 10) return false;
    R = R * 10 + D;
  }
  V = R;
  return true;
}
bool ReadI64(QByteArrayView S, std::int64_t& V) {
  const bool Minus = !S.isEmpty() && S[0] == '-';
  std::uint64_t U = 0;
  if (!ReadU64(Minus ? S.sliced(1) : S, U)) return false;
  if (U > static_cast<std::uint64_t>(INT64_MAX)) return false;
  V = Minus ? -static_cast<std::int64_t>(U) : static_cast<std::int64_t>(U);
  return true;
}

// A path is at most PATH_MAX bytes, so no action makes more folders on the way to its file than that holds names.
constexpr int kMaxFoldersMade = PATH_MAX / 2;

// Reads one line. Lines of earlier versions have six fields (no identity) or seven (no volume and scan times); a
// tenth field holds the place's resolved folder where it differs from the place's own, an eleventh a hard link's
// duplicate as it was (the tenth then empty where the folder is the place's own).
// Why: what is wrong with a line that cannot be read. A damaged field is never read as an empty one: an identity
// cut short is not "no identity", a path without its leading "/" is no path.
// A field's decoded bytes begin with "/" (without decoding them).
bool DecodesToFullPath(QByteArrayView V) {
  if (V.isEmpty()) return false;
  if (V[0] == '/') return true;
  return V.size() >= 3 && V[0] == '%' && V[1] == '2' && (V[2] == 'F' || V[2] == 'f');
}

// KeysOnly: every field is checked as for a full read, but only the action, the place, the target and the path in
// the trash are kept (what a line is matched by): the reader checks every line so and reads in full only the lines
// still open at the end.
bool ParseLine(QByteArrayView L, char& Kind, TJournalEntry& E, QString* Why = nullptr, bool KeysOnly = false) {
  const auto Bad = [&](const char* Reason) {
    if (Why) *Why = QString::fromLatin1(Reason);
    return false;
  };
  // Split in place: a line of thousands of separators is refused by its count, never taken apart into pieces.
  QByteArrayView F[11];
  const int Fields = SplitInto(L, Sep, F, 11);
  // "B<TAB>name": the lines after it, up to the next such line, belong to that batch.
  if (Fields == 2 && F[0] == "B") {
    Kind = 'B';
    E.Batch = Dec(F[1]);
    if (E.Batch.isEmpty()) return Bad("a batch without a name");
    return true;
  }
  if (Fields != 6 && Fields != 7 && Fields != 9 && Fields != 10 && Fields != 11) return Bad("wrong number of fields");
  if (F[0].size() != 1) return Bad("unknown kind of line");
  Kind = F[0][0];
  if (Kind != 'A' && Kind != 'U' && Kind != 'P' && Kind != 'X') return Bad("unknown kind of line");
  std::uint64_t A = 0;
  if (!ReadU64(F[1], A) || A < faDelete || A > faShareStorage) return Bad("unknown action");
  E.Action = static_cast<TFileItemAction>(A);
  E.Pending = Kind == 'P' || Kind == 'X';
  E.Place = Dec(F[2]);
  E.Target = Dec(F[3]);
  E.Trashed = Dec(F[4]);
  if (!E.Place.startsWith('/')) return Bad("the file's place is not a full path");
  if ((E.Action == faMove || E.Action == faRename) && !E.Target.startsWith('/'))
    return Bad("the file's new place is not a full path");
  if (!E.Trashed.isEmpty() && !E.Trashed.startsWith('/')) return Bad("the path in the trash is not a full path");
  E.Folders.clear();
  if (!F[5].isEmpty()) {
    int Counted = 0;  // folders checked, not kept (KeysOnly)
    QByteArrayView Rest = F[5];
    for (;;) {
      if (static_cast<int>(E.Folders.size()) + Counted >= kMaxFoldersMade) return Bad("too many folders");
      const void* Comma = std::memchr(Rest.data(), ',', static_cast<size_t>(Rest.size()));
      const qsizetype Len = Comma ? static_cast<const char*>(Comma) - Rest.data() : Rest.size();
      QByteArrayView P[3];
      TJournalFolder Made;
      if (SplitInto(Rest.first(Len), '|', P, 3) != 3 || !ReadU64(P[1], Made.Device) || !ReadU64(P[2], Made.Inode))
        return Bad("a folder is damaged");
      if (!DecodesToFullPath(P[0])) return Bad("a folder is damaged");
      if (KeysOnly) {
        ++Counted;
      } else {
        Made.Path = Dec(P[0]);
        E.Folders.push_back(std::move(Made));
      }
      if (!Comma) break;
      Rest = Rest.sliced(Len + 1);
    }
  }
  if (Fields >= 7) {
    QByteArrayView I[7];
    twinlark::platform::TFileIdentity& Id = E.Identity;
    if (SplitInto(F[6], '|', I, 7) != 7 || !ReadU64(I[0], Id.Device) || !ReadU64(I[1], Id.Inode) ||
        !ReadI64(I[2], Id.Size) || !ReadI64(I[3], Id.ModifyNs) || !ReadI64(I[4], Id.ChangeNs) || Id.Inode == 0 ||
        Id.Size < 0)
      return Bad("the file's identity is damaged");
    if (!I[5].isEmpty()) {
      if (I[5].size() != 64) return Bad("the file's SHA-256 is damaged");
      for (char C : I[5])
        if (!std::isxdigit(static_cast<unsigned char>(C))) return Bad("the file's SHA-256 is damaged");
      if (!KeysOnly) E.Print = QByteArray::fromHex(QByteArray(I[5].data(), I[5].size()));
    } else {
      E.Print.clear();
    }
    if (!KeysOnly) E.TrashDate = Dec(I[6]);
  }
  if (Fields >= 9) {
    if (!F[7].isEmpty()) {
      QByteArrayView V[6];
      if (SplitInto(F[7], '|', V, 6) != 6 || !ReadU64(V[4], E.Volume.FsId)) return Bad("the file's volume is damaged");
      if (!DecodesToFullPath(V[0])) return Bad("the file's volume is damaged");
      if (!KeysOnly) {
        E.Volume.PlaceMountPoint = Dec(V[5]);
        E.Volume.MountPoint = Dec(V[0]);
        E.Volume.Type = Dec(V[1]);
        E.Volume.Source = Dec(V[2]);
        E.Volume.Root = Dec(V[3]);
      }
    }
    if (!F[8].isEmpty()) {
      QByteArrayView T[2];
      if (SplitInto(F[8], '|', T, 2) != 2 || !ReadI64(T[0], E.ScanAccessNs) || !ReadI64(T[1], E.ScanModifyNs))
        return Bad("the file's times are damaged");
      E.ScanTimesKnown = true;
    }
  }
  if (Fields == 10 || (Fields == 11 && !F[9].isEmpty())) {
    if (!DecodesToFullPath(F[9])) return Bad("the folder of the file's place is damaged");
    if (!KeysOnly) E.PlaceFolder = Dec(F[9]);
  }
  if (Fields == 11) {
    if (E.Action != faHardLink || F[10].isEmpty()) return Bad("the file's own metadata is damaged");
    if (!KeysOnly) E.Own = Dec(F[10]);
  }
  return true;
}

// Calls Each(line, line number) with every complete line of the open file Fd from its start, up to Limit bytes
// (negative: to its end), read through a buffer of 1 MiB: the journal is never held whole. A last line without its
// end (cut off while it was written) is left out. False when the file could not be read to its end.
template <class TEach>
bool ForEachJournalLine(int Fd, qint64 Limit, TEach&& Each) {
  constexpr qsizetype kChunk = 1 << 20;
  QByteArray Buf(kChunk, Qt::Uninitialized);
  QByteArray Carry;  // the start of a line the last chunk cut
  qint64 Left = Limit < 0 ? std::numeric_limits<qint64>::max() : Limit;
  int LineNo = 0;
  while (Left > 0) {
    const ssize_t N = ::read(Fd, Buf.data(), static_cast<size_t>(std::min<qint64>(kChunk, Left)));
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return false;
    if (N == 0) break;
    Left -= N;
    const char* P = Buf.constData();
    const char* const End = P + N;
    while (P < End) {
      const void* Hit = std::memchr(P, '\n', static_cast<size_t>(End - P));
      if (!Hit) {
        Carry.append(P, End - P);
        break;
      }
      const char* Nl = static_cast<const char*>(Hit);
      ++LineNo;
      if (Carry.isEmpty()) {
        Each(QByteArrayView(P, Nl - P), LineNo);
      } else {
        Carry.append(P, Nl - P);
        Each(QByteArrayView(Carry), LineNo);
        Carry.clear();
        Carry.squeeze();
      }
      P = Nl + 1;
    }
  }
  return true;
}

// A trashed or deleted file is known by its place (and its path in the trash), a moved or renamed one also by
// where it went.
bool SameEntry(const TJournalEntry& A, const TJournalEntry& B) {
  if (A.Action != B.Action || A.Place != B.Place || A.Trashed != B.Trashed) return false;
  return A.Action == faRecycle || A.Action == faDelete || A.Target == B.Target;
}

void LogOnce(TJournalState& S, int Error) {
  if (S.Told) return;
  S.Told = true;
  GetLogger().WriteLog(QStringLiteral("The undo journal \"%1\" cannot be written: [%2] %3. What the actions do now "
                                      "can be undone only while the program runs.")
                           .arg(S.Path)
                           .arg(Error)
                           .arg(twinlark::platform::SystemErrorMessage(Error)),
                       lsvWarning);
}

bool OpenLocked(TJournalState& S) {
  if (S.Fd >= 0) return true;
  if (S.Path.isEmpty()) return false;
  const QByteArray P = QFile::encodeName(S.Path);
  S.Fd = ::open(P.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (S.Fd < 0) {
    LogOnce(S, errno);
    return false;
  }
  // The journal's own name must survive a power cut as well as its lines.
  const QByteArray Folder = QFile::encodeName(QFileInfo(S.Path).absolutePath());
  const int D = ::open(Folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (D >= 0) {
    ::fsync(D);
    ::close(D);
  }
  return true;
}

bool WriteLocked(TJournalState& S, const QByteArray& Bytes) {
  qsizetype Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t N = ::write(S.Fd, Bytes.constData() + Done, static_cast<size_t>(Bytes.size() - Done));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      LogOnce(S, N < 0 ? errno : EIO);
      return false;
    }
    Done += N;
  }
  return true;
}

bool FlushHeldLocked(TJournalState& S) {
  if (S.Held.isEmpty()) return true;
  QByteArray H;
  H.swap(S.Held);
  if (S.Path.isEmpty() || !OpenLocked(S)) return false;
  return WriteLocked(S, H);
}

TJournalState::~TJournalState() {
  if (!Held.isEmpty() && Fd >= 0) WriteLocked(*this, Held);
}

// MayWait: a line of an action done now, which may wait for the next line (Held).
bool Append(char Kind, const TJournalEntry& E, bool NoteVolume = true, bool MayWait = false) {
  TJournalState& S = State();
  bool Written = false;
  {
    {
      const std::lock_guard<std::mutex> G(S.Lock);
      if (S.Path.isEmpty()) return false;
    }
    // The mount that holds the file now, noted with the action's line: read outside the lock (the mount table).
    TJournalEntry Noted;
    const TJournalEntry* Out = &E;
    if (NoteVolume && Kind == 'A' && E.Identity.Known() && !E.Volume.Known() &&
        (E.Action == faMove || E.Action == faRename || E.Action == faRecycle)) {
      Noted = E;
      Noted.Volume = twinlark::platform::VolumeOf(E.Action == faRecycle ? E.Trashed : E.Target);
      // The mount of the place the file left is its folder's: the name itself is gone.
      if (Noted.Volume.Known())
        Noted.Volume.PlaceMountPoint =
            twinlark::platform::VolumeOfNearest(twinlark::platform::FolderOf(E.Place)).MountPoint;
      Out = &Noted;
    }
    // The links on the way to the place when the action ran are the only ones a put-back follows.
    // Never for a line written again at a later start: the links there now are not those of the action.
    if (NoteVolume && (Kind == 'A' || Kind == 'P') && E.PlaceFolder.isEmpty() && !E.PlaceFolderResolved &&
        E.Identity.Known() &&
        (E.Action == faMove || E.Action == faRename || E.Action == faRecycle)) {
      if (Out != &Noted) {
        Noted = E;
        Out = &Noted;
      }
      Noted.PlaceFolder = ResolvedPlaceFolder(E.Place);
    }
    const std::lock_guard<std::mutex> G(S.Lock);
    if (S.Path.isEmpty()) return false;
    if (!OpenLocked(S)) return false;
    if (Out == &Noted && Noted.Volume.Known()) S.Noted.insert(NotedKey(E), Noted.Volume);
    // A file put back needs its volume no more: an undo of a large run gives the table's memory back. A trash's
    // volume was noted before the original joined its record.
    if (Kind == 'U' && !S.Noted.isEmpty()) {
      bool Gone = S.Noted.remove(NotedKey(E));
      if (E.Action == faRecycle && !E.Target.isEmpty()) {
        TJournalEntry AsNoted = E;
        AsNoted.Target.clear();
        Gone = S.Noted.remove(NotedKey(AsNoted)) || Gone;
      }
      if (Gone && S.Noted.isEmpty())
        S.Noted = QHash<QByteArray, twinlark::platform::TVolumeInfo>();
      else if (Gone && S.Noted.size() * 4 < S.Noted.capacity())
        S.Noted.squeeze();
    }
    QByteArray L = Line(Kind, *Out);
    // The batch's name goes ahead of its first line (an entry written again keeps the batch it was read with).
    const QByteArray& Batch = E.Batch.isEmpty() ? S.Batch : E.Batch;
    if (Kind != 'U' && !Batch.isEmpty() && Batch != S.WrittenBatch) {
      L.prepend(QByteArray("B") + Sep + Enc(Batch) + '\n');
      S.WrittenBatch = Batch;
    }
    if (!S.Held.isEmpty()) {
      L.prepend(S.Held);
      S.Held.clear();
    }
    // A line written is safe from the end of the program (logout, kill, crash) at once: the system keeps it. Only a
    // power cut can lose what is not yet on the disk, so the disk is asked at most a few times a second, which
    // keeps a batch of thousands of renames on one disk as fast as the renames themselves. An action's line after
    // its file moved waits for the next line or the next sync (a test that stops at a written line sees it at once).
    const qint64 Now = MonotonicMs();
    const bool SyncDue = Now - S.SyncedAtMs >= kSyncIntervalMs;
    // Only the lines of a run (a batch of the action runner, which writes what waits when its round ends).
    if (MayWait && Kind == 'A' && !S.Batch.isEmpty() && !SyncDue && L.size() < kHeldLimit &&
        !UndoJournalHooks.Written) {
      S.Held = std::move(L);
      return true;
    }
    if (!WriteLocked(S, L)) return false;
    if (SyncDue) {
      // The trash records of the same moments go to the disk with the lines that name them.
      twinlark::platform::SyncTrashRecords();
      if (::fdatasync(S.Fd) != 0) {
        LogOnce(S, errno);
        return false;
      }
      S.SyncedAtMs = MonotonicMs();
    }
    Written = true;
  }
  if (Written && Kind != 'P' && Kind != 'X' && UndoJournalHooks.Written) UndoJournalHooks.Written(E, Kind == 'U');
  return Written;
}

using twinlark::platform::FolderOf;

QString Reason(int Error) {
  return QStringLiteral("[%1] %2").arg(Error).arg(twinlark::platform::SystemErrorMessage(Error));
}

// A name as the log shows it: every byte recoverable, no control character.
QString Shown(const QByteArray& Bytes) { return EscapeControlChars(EscapeNativeBytes(Bytes)); }

}  // namespace

bool ClaimUndoJournal(const QString& Path) {
  TJournalState& S = State();
  const std::lock_guard<std::mutex> G(S.Lock);
  if (S.LockFd >= 0 && S.LockPath == Path) return true;
  // The lock lives in a file of its own: the journal itself is replaced and removed as runs end, a lock on it
  // would go with the old file.
  const QByteArray L = QFile::encodeName(Path + QStringLiteral(".lock"));
  const int Fd = ::open(L.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (Fd < 0) return true;  // nothing to tell another program by: the journal is used as before
  if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    const int E = errno;
    ::close(Fd);
    return E != EWOULDBLOCK;
  }
  if (S.LockFd >= 0) ::close(S.LockFd);
  S.LockFd = Fd;
  S.LockPath = Path;
  return true;
}

void SetUndoJournalFile(const QString& Path, bool KeepEarlierRuns) {
  TJournalState& S = State();
  const std::lock_guard<std::mutex> G(S.Lock);
  FlushHeldLocked(S);
  if (S.LockFd >= 0 && S.LockPath != Path) {
    ::close(S.LockFd);  // lets the journal go to the next program
    S.LockFd = -1;
    S.LockPath.clear();
  }
  if (S.Fd >= 0) ::close(S.Fd);
  S.Fd = -1;
  // Another journal: the batch begun for the last one is not this one's.
  if (S.Path != Path) S.Batch.clear();
  S.Path = Path;
  S.Told = false;
  S.WrittenBatch.clear();
  S.Keep = KeepEarlierRuns && !Path.isEmpty() ? QFileInfo(Path).size() : 0;
}

void DropEarlierRuns() {
  TJournalState& S = State();
  const std::lock_guard<std::mutex> G(S.Lock);
  FlushHeldLocked(S);
  if (S.Path.isEmpty() || S.Keep <= 0) return;
  if (S.Fd >= 0) ::close(S.Fd);
  S.Fd = -1;
  QByteArray Own, Rest;
  // A line of the earlier runs that could not be read stays as it is: nothing it names was moved, and nothing of
  // it is lost. The earlier runs' lines are read through a buffer, never held whole.
  {
    const QByteArray P = QFile::encodeName(S.Path);
    const twinlark::platform::TUniqueFd Fd(::open(P.constData(), O_RDONLY | O_CLOEXEC));
    if (Fd.Valid()) {
      ForEachJournalLine(Fd.Get(), S.Keep, [&](QByteArrayView L, int) {
        char Kind = 0;
        TJournalEntry E;
        if (!L.isEmpty() && !ParseLine(L, Kind, E, nullptr, true)) {
          Own.append(L.data(), L.size());
          Own += '\n';
        }
      });
      // This run's lines: what follows the earlier runs' bytes.
      if (::lseek(Fd.Get(), S.Keep, SEEK_SET) == S.Keep) {
        QFile F;
        if (F.open(Fd.Get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) Rest = F.readAll();
      }
    }
  }
  S.Keep = 0;
  S.WrittenBatch.clear();
  // They stay ahead of this run's lines, also when this run's undo history ends the usual way.
  const qint64 Damaged = Own.size();
  // The lines that struck off the earlier runs' files (put back at this start) go with them.
  {
    QSet<QByteArray> Done;  // the entries this run's own lines put away, by SameEntry's fields
    const auto Key = [](const TJournalEntry& E) {
      return QByteArray::number(int(E.Action)) + '\t' + E.Place + '\t' + E.Trashed + '\t' +
             (E.Action == faRecycle || E.Action == faDelete ? QByteArray() : E.Target);
    };
    qsizetype From = 0;
    while (From < Rest.size()) {
      qsizetype End = Rest.indexOf('\n', From);
      if (End < 0) End = Rest.size() - 1;
      const QByteArray L = Rest.mid(From, End - From + 1);
      From = End + 1;
      char Kind = 0;
      TJournalEntry E;
      const bool Read = ParseLine(L.chopped(L.endsWith('\n') ? 1 : 0), Kind, E, nullptr, true);
      if (Read && Kind == 'U' && !Done.contains(Key(E))) continue;
      if (Read && Kind == 'A') Done.insert(Key(E));
      Own += L;
    }
  }
  Rest = Own;
  const QByteArray P = QFile::encodeName(S.Path);
  if (Rest.isEmpty()) {
    ::unlink(P.constData());
    return;
  }
  // This run's lines go to a new file that replaces the journal whole, so no line is ever lost half-way.
  const QByteArray Tmp = P + ".new";
  const int Fd = ::open(Tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (Fd < 0) {
    LogOnce(S, errno);
    return;
  }
  const bool Ok = ::write(Fd, Rest.constData(), static_cast<size_t>(Rest.size())) == Rest.size() && ::fsync(Fd) == 0;
  ::close(Fd);
  if (!Ok || ::rename(Tmp.constData(), P.constData()) != 0) {
    LogOnce(S, errno ? errno : EIO);
    ::unlink(Tmp.constData());
    return;
  }
  S.Keep = Damaged;
}

QString UndoJournalFile() {
  TJournalState& S = State();
  const std::lock_guard<std::mutex> G(S.Lock);
  return S.Path;
}

QString DefaultUndoJournalFile() {
  if (Settings.fSettingsPath.isEmpty()) {
    QString Unused;
    GetSettingsFileName(Unused);
  }
  return Settings.fSettingsPath + QStringLiteral("undo.journal");
}

QByteArray JournalBeginBatch() {
  static std::atomic<int> Count{0};
  const QByteArray Name = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd'T'HHmmss")).toLatin1() + '-' +
                          QByteArray::number(static_cast<qlonglong>(::getpid())) + '-' +
                          QByteArray::number(++Count);
  TJournalState& S = State();
  const std::lock_guard<std::mutex> G(S.Lock);
  S.Batch = Name;
  return Name;
}

QByteArray JournalCurrentBatch() {
  TJournalState& S = State();
  const std::lock_guard<std::mutex> G(S.Lock);
  return S.Batch;
}

bool JournalActionDone(const TJournalEntry& Entry) { return Append('A', Entry, true, true); }
void FlushUndoJournal() {
  TJournalState& S = State();
  const std::lock_guard<std::mutex> G(S.Lock);
  FlushHeldLocked(S);
}
void JournalEntriesKept(const std::vector<TJournalEntry>& Entries) {
  // As they were read: what is noted of the volume is the action's, not whatever is at the place now.
  for (const TJournalEntry& E : Entries) Append(E.Pending ? 'P' : 'A', E, false);
}
bool JournalActionUndone(const TJournalEntry& Entry) { return Append('U', Entry); }
bool JournalActionStarts(const TJournalEntry& Entry) { return Append('P', Entry); }
bool JournalActionAbandoned(const TJournalEntry& Entry) { return Append('X', Entry); }

bool OldPlaceOutOfReach(const TJournalEntry& Entry) {
  QByteArray Mount;
  {
    TJournalState& S = State();
    const std::lock_guard<std::mutex> G(S.Lock);
    const auto It = S.Noted.constFind(NotedKey(Entry));
    if (It == S.Noted.constEnd()) return false;
    Mount = It->PlaceMountPoint;
  }
  if (Mount.isEmpty()) return false;
  const twinlark::platform::TVolumeInfo Now = twinlark::platform::VolumeOfNearest(Entry.Place);
  return Now.Known() && Now.MountPoint != Mount;
}

bool NewPlaceCovered(const TJournalEntry& Entry) {
  twinlark::platform::TVolumeInfo Was;
  {
    TJournalState& S = State();
    const std::lock_guard<std::mutex> G(S.Lock);
    const auto It = S.Noted.constFind(NotedKey(Entry));
    if (It == S.Noted.constEnd()) return false;
    Was = *It;
  }
  const QByteArray& Path = Entry.Action == faRecycle ? Entry.Trashed : Entry.Target;
  const twinlark::platform::TVolumeInfo Now = twinlark::platform::VolumeOfNearest(Path);
  return Now.Known() && Now.MountPoint != Was.MountPoint && twinlark::platform::IsAtOrBelow(Now.MountPoint, Was.MountPoint);
}

bool NewPlaceOnTheSameMount(const TJournalEntry& Entry) {
  std::uint64_t Was = 0;
  {
    TJournalState& S = State();
    const std::lock_guard<std::mutex> G(S.Lock);
    const auto It = S.Noted.constFind(NotedKey(Entry));
    if (It == S.Noted.constEnd()) return false;
    Was = It->MountId;
  }
  const QByteArray& Path = Entry.Action == faRecycle ? Entry.Trashed : Entry.Target;
  return Was != 0 && twinlark::platform::MountIdOf(Path) == Was;
}

void DiscardUndoJournal() {
  TJournalState& S = State();
  const std::lock_guard<std::mutex> G(S.Lock);
  S.Held.clear();  // this run's lines, which go with the rest
  S.Noted.clear();
  S.WrittenBatch.clear();
  if (S.Path.isEmpty()) return;
  if (S.Fd >= 0) ::close(S.Fd);
  S.Fd = -1;
  const QByteArray P = QFile::encodeName(S.Path);
  if (S.Keep > 0)
    ::truncate(P.constData(), S.Keep);
  else
    ::unlink(P.constData());
}

namespace {
bool AlreadyBack(const TJournalEntry& E);
}  // namespace

namespace {

// 128 bits of a line, or of an entry's key fields: two independent 64-bit hashes. Two different lines (or keys)
// that agree in both are far less likely than one in 2^100, so a hash stands for what it was taken of and the reader
// keeps no copy of the names it matches by.
struct THash128 {
  std::size_t A = 0, B = 0;
  bool operator==(const THash128&) const = default;
};
size_t qHash(const THash128& K, size_t Seed = 0) { return K.A ^ Seed; }
constexpr std::size_t kSeedA = 0x9E3779B97F4A7C15ULL, kSeedB = 0xC2B2AE3D27D4EB4FULL;
THash128 HashOfLine(QByteArrayView L) {
  return {qHashBits(L.data(), static_cast<size_t>(L.size()), kSeedA) ^ static_cast<std::size_t>(L.size()),
          qHashBits(L.data(), static_cast<size_t>(L.size()), kSeedB)};
}
// An entry by its action and place, and where given, its target and path in the trash.
THash128 HashOfKey(TFileItemAction Action, const QByteArray& Place, const QByteArray& Target = QByteArray(),
                   const QByteArray& Trashed = QByteArray()) {
  // The lengths keep ("ab", "c") and ("a", "bc") apart.
  const auto Of = [&](std::size_t Seed) {
    return qHashMulti(Seed, int(Action), Place.size(), Place, Target.size(), Target, Trashed.size(), Trashed);
  };
  return {Of(kSeedA), Of(kSeedB)};
}

// Reads a journal line by line and keeps only the lines of entries still open, as they stand (no entry is made of a
// line until it is known to be open): each line finds the entries it strikes off by a hash of its own key (a line
// before the action by the place and action, an abandoned try by its exact place and target, an undo by the
// action's own key), so a journal of any length and any mix of places is read in one pass, and the memory an entry
// struck off held is given back at once.
class TOpenEntriesReader {
 public:
  explicit TOpenEntriesReader(const QString& Name) : fName(Name) {}

  void Feed(QByteArrayView L, int LineNo) {
    if (L.isEmpty()) return;
    char Kind = 0;
    QString Why;
    if (!ParseLine(L, Kind, fScratch, &Why, true)) {
      // Named once, with its place in the journal; what it names is neither offered nor moved.
      GetLogger().WriteLog(QStringLiteral("The undo journal %1, line %2, cannot be read (%3); the line is kept as it "
                                          "stands and nothing it names is moved: %4")
                               .arg(fName)
                               .arg(LineNo)
                               .arg(Why, Shown(QByteArray(L.data(), std::min<qsizetype>(L.size(), 300)))),
                           lsvWarning);
      fScratch = TJournalEntry();
      return;
    }
    if (Kind == 'B') {
      // The lines that follow belong to this batch; the names repeat once per run, so each is kept once.
      const auto It = std::find(fBatches.begin(), fBatches.end(), fScratch.Batch);
      fBatch = static_cast<quint32>(It - fBatches.begin());
      if (It == fBatches.end()) fBatches.push_back(fScratch.Batch);
      return;
    }
    const TJournalEntry& E = fScratch;
    const THash128 ByPlace = HashOfKey(E.Action, E.Place);
    // A line equal to one still open is that same entry: a start ended while it took another copy's journal into
    // its own (the lines appended, the other journal not yet gone), or after it wrote the entries it keeps and
    // before it removed the lines it read, leaves the same lines twice.
    const THash128 Raw = HashOfLine(L);
    const auto OpenAlready = [&] {
      const auto It = fOpenLines.constFind(Raw);
      return It != fOpenLines.constEnd() && !fLines[*It].isEmpty();
    };
    switch (Kind) {
      case 'A': {
        // The action's own line takes the place of the line written before it (and of a try at a name taken
        // since): every pending line of that place and action.
        for (auto It = fPendingByPlace.find(ByPlace); It != fPendingByPlace.end() && It.key() == ByPlace; ++It)
          Strike(*It);
        fPendingByPlace.remove(ByPlace);
        if (OpenAlready()) return;
        fDoneBySame.insert(SameKey(E), Add(L, Raw));
        return;
      }
      case 'P': {
        if (OpenAlready()) return;
        const quint32 I = Add(L, Raw);
        fPendingByPlace.insert(ByPlace, I);
        fPendingExact.insert(HashOfKey(E.Action, E.Place, E.Target, E.Trashed), I);
        return;
      }
      case 'X': {
        // The try of that very place and target failed: the file stayed where it was.
        const THash128 Exact = HashOfKey(E.Action, E.Place, E.Target, E.Trashed);
        for (auto It = fPendingExact.find(Exact); It != fPendingExact.end() && It.key() == Exact; ++It) Strike(*It);
        fPendingExact.remove(Exact);
        return;
      }
      case 'U': {
        // An undo takes back the newest action of that file (a key's values come newest first).
        const THash128 Same = SameKey(E);
        auto It = fDoneBySame.find(Same);
        while (It != fDoneBySame.end() && It.key() == Same && fLines[*It].isEmpty()) It = fDoneBySame.erase(It);
        if (It != fDoneBySame.end() && It.key() == Same) {
          Strike(*It);
          fDoneBySame.erase(It);
        }
        return;
      }
      default:
        return;
    }
  }

  // The entries still open, oldest first, each read from its line now.
  std::vector<TJournalEntry> Take() {
    fOpenLines.clear();
    fPendingByPlace.clear();
    fPendingExact.clear();
    fDoneBySame.clear();
    std::vector<TJournalEntry> Open;
    Open.reserve(fAlive);
    QSet<QByteArray> Interned;
    for (std::size_t I = 0; I < fLines.size(); ++I) {
      QByteArray& L = fLines[I];
      if (L.isEmpty()) continue;
      char Kind = 0;
      TJournalEntry E;
      if (ParseLine(L, Kind, E)) {
        E.Batch = fLineBatch[I] < fBatches.size() ? fBatches[fLineBatch[I]] : QByteArray();
        // The volume's names repeat on every line of a run: one copy each is kept.
        for (QByteArray* B : {&E.Volume.MountPoint, &E.Volume.Type, &E.Volume.Source, &E.Volume.Root,
                              &E.Volume.PlaceMountPoint, &E.PlaceFolder}) {
          if (B->isEmpty()) continue;
          const auto It = Interned.constFind(*B);
          if (It != Interned.constEnd())
            *B = *It;
          else
            Interned.insert(*B);
        }
        Open.push_back(std::move(E));
      }
      L = QByteArray();
    }
    fLines = {};
    fLineBatch = {};
    return Open;
  }

 private:
  // SameEntry's fields: a trashed or deleted file by its place and its path in the trash, any other also by its
  // target.
  static THash128 SameKey(const TJournalEntry& E) {
    return HashOfKey(E.Action, E.Place, E.Action == faRecycle || E.Action == faDelete ? QByteArray() : E.Target,
                     E.Trashed);
  }
  quint32 Add(QByteArrayView L, const THash128& Raw) {
    const auto I = static_cast<quint32>(fLines.size());
    fLines.emplace_back(L.data(), L.size());
    fLineBatch.push_back(fBatch);
    fOpenLines.insert(Raw, I);
    ++fAlive;
    return I;
  }
  void Strike(quint32 I) {
    if (fLines[I].isEmpty()) return;
    const auto It = fOpenLines.constFind(HashOfLine(fLines[I]));
    if (It != fOpenLines.constEnd() && *It == I) fOpenLines.erase(It);
    fLines[I] = QByteArray();
    --fAlive;
  }

  QString fName;
  TJournalEntry fScratch;             // the line in hand
  std::vector<QByteArray> fLines;     // every entry's line, in order; empty once struck off
  std::vector<quint32> fLineBatch;    // each line's batch, an index into fBatches
  std::vector<QByteArray> fBatches{QByteArray()};  // the batch names read; the first: lines before any batch
  quint32 fBatch = 0;                 // the batch of the lines in hand
  std::size_t fAlive = 0;
  QHash<THash128, quint32> fOpenLines;             // the open entries by their lines
  QMultiHash<THash128, quint32> fPendingByPlace;   // lines before an action, by place and action
  QMultiHash<THash128, quint32> fPendingExact;     // the same, by place, action, target and trash path
  QMultiHash<THash128, quint32> fDoneBySame;       // actions done, by SameEntry's fields
};

// The open entries of the journal file at Path, its first Limit bytes (negative: all), oldest first.
std::vector<TJournalEntry> OpenEntriesOf(const QString& Path, qint64 Limit) {
  FlushUndoJournal();  // the open journal is read with every line this program wrote
  const QByteArray P = QFile::encodeName(Path);
  const twinlark::platform::TUniqueFd Fd(::open(P.constData(), O_RDONLY | O_CLOEXEC));
  if (!Fd.Valid()) return {};
  TOpenEntriesReader Reader(Path);
  ForEachJournalLine(Fd.Get(), Limit, [&](QByteArrayView L, int LineNo) { Reader.Feed(L, LineNo); });
  std::vector<TJournalEntry> Open = Reader.Take();
  // A file still at its place never left it: the action that was about to move it failed or never ran. A trash
  // record it wrote for the file just before (a kill between the two) goes with it. A hard link's name stays at its
  // place either way: its undo tells by the name's inode whether the link was made.
  std::erase_if(Open, [](const TJournalEntry& E) {
    struct stat St {};
    if (!E.Pending || E.Action == faHardLink) return false;
    // A file whose storage was being shared stays at its place all along: it may share its storage now.
    if (E.Action == faShareStorage) return false;
    if (::lstat(E.Place.constData(), &St) == 0) {
      if (E.Action == faRecycle && !E.Trashed.isEmpty())
        twinlark::platform::RemoveOrphanTrashRecord(E.Trashed, E.Place, QByteArray());
      return true;
    }
    return errno != ENOENT && errno != ENOTDIR;
  });
  // A file a put-back moved before the program ended, ahead of its line, is not away: nothing to offer. Out of
  // the trash, its trash record goes too when the put-back ended before it could remove it.
  std::erase_if(Open, [](const TJournalEntry& E) {
    struct stat St {};
    const QByteArray& Now = E.Action == faRecycle ? E.Trashed : E.Target;
    if (!(E.Action == faMove || E.Action == faRename || E.Action == faRecycle) || Now.isEmpty() ||
        ::lstat(Now.constData(), &St) == 0 || errno != ENOENT || !AlreadyBack(E))
      return false;
    if (E.Action == faRecycle && !E.TrashDate.isEmpty())
      twinlark::platform::RemoveOrphanTrashRecord(E.Trashed, E.Place, E.TrashDate);
    return true;
  });
  return Open;
}

}  // namespace

std::vector<TJournalEntry> ReadUndoJournal(const QString& Path) { return OpenEntriesOf(Path, -1); }

std::vector<TJournalEntry> ReadEarlierRuns() {
  QString Path;
  qint64 Keep = 0;
  {
    TJournalState& S = State();
    const std::lock_guard<std::mutex> G(S.Lock);
    Path = S.Path;
    Keep = S.Keep;
  }
  if (Path.isEmpty() || Keep <= 0) return {};
  return OpenEntriesOf(Path, Keep);
}

namespace {

// The journal's name for the n-th running copy: "undo.journal", "undo-2.journal", ...
QString NumberedJournal(const QString& First, int N) {
  if (N <= 1) return First;
  QString P = First;
  const qsizetype Dot = P.lastIndexOf(QLatin1Char('.'));
  const qsizetype Slash = P.lastIndexOf(QLatin1Char('/'));
  if (Dot > Slash)
    P.insert(Dot, QStringLiteral("-%1").arg(N));
  else
    P += QStringLiteral("-%1").arg(N);
  return P;
}

// Ends the file at Path after its last complete line: a line the end of the program cut off was never done, and
// the next line written must not be glued to it.
void CutUnfinishedLine(const QByteArray& Path) {
  QFile F(QFile::decodeName(Path));
  // No journal yet: none is made here (the first line makes it, private to the user).
  if (!F.exists() || !F.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) return;
  const qint64 Size = F.size();
  if (Size <= 0) return;
  qint64 Back = std::min<qint64>(Size, 1 << 16);
  for (;;) {
    F.seek(Size - Back);
    const QByteArray Tail = F.read(Back);
    const qsizetype Nl = Tail.lastIndexOf('\n');
    if (Nl == Tail.size() - 1) return;
    if (Nl >= 0) {
      F.resize(Size - Back + Nl + 1);
      return;
    }
    if (Back == Size) {
      F.resize(0);
      return;
    }
    Back = std::min<qint64>(Size, Back * 4);
  }
}

// Appends the complete lines of the journal From (a copy of the program that ended) to the journal To, on the disk
// before From goes: a program ended between the two finds the lines twice, which puts each file back once.
bool TakeJournalInto(const QByteArray& From, const QByteArray& To) {
  QFile In(QFile::decodeName(From));
  if (!In.open(QIODevice::ReadOnly)) return false;
  QByteArray Lines = In.readAll();
  In.close();
  const qsizetype Nl = Lines.lastIndexOf('\n');
  Lines.truncate(Nl + 1);
  if (!Lines.isEmpty()) {
    const int Fd = ::open(To.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (Fd < 0) return false;
    qsizetype Done = 0;
    bool Ok = true;
    while (Ok && Done < Lines.size()) {
      const ssize_t N = ::write(Fd, Lines.constData() + Done, static_cast<size_t>(Lines.size() - Done));
      if (N < 0 && errno == EINTR) continue;
      Ok = N > 0;
      if (Ok) Done += N;
    }
    Ok = Ok && ::fsync(Fd) == 0;
    ::close(Fd);
    if (!Ok) return false;
  }
  return ::unlink(From.constData()) == 0;
}

}  // namespace

QString OpenUndoJournalOfThisRun(QString* HeldByOther) {
  const QString First = DefaultUndoJournalFile();
  if (HeldByOther) HeldByOther->clear();
  constexpr int kCopies = 32;
  QString Own;
  for (int N = 1; N <= kCopies && Own.isEmpty(); ++N) {
    const QString Candidate = NumberedJournal(First, N);
    if (ClaimUndoJournal(Candidate))
      Own = Candidate;
    else if (N == 1 && HeldByOther)
      *HeldByOther = Candidate;
  }
  if (Own.isEmpty()) {
    // Every name is held by a running copy: this one writes none (its undo works while it runs).
    SetUndoJournalFile(QString());
    return QString();
  }
  const QByteArray OwnName = QFile::encodeName(Own);
  CutUnfinishedLine(OwnName);
  // The journals of copies that ended without their close: what they hold is offered by this start.
  for (int N = 1; N <= kCopies; ++N) {
    const QString Other = NumberedJournal(First, N);
    if (Other == Own || !QFileInfo::exists(Other)) continue;
    const QByteArray Lock = QFile::encodeName(Other + QStringLiteral(".lock"));
    const int Fd = ::open(Lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (Fd < 0) continue;
    if (::flock(Fd, LOCK_EX | LOCK_NB) == 0) {
      if (!TakeJournalInto(QFile::encodeName(Other), OwnName))
        GetLogger().WriteLog(QStringLiteral("The undo journal %1 of a copy of the program that ended could not be "
                                            "taken into %2; it is left as it is.")
                                 .arg(Other, Own),
                             lsvWarning);
    }
    ::close(Fd);
  }
  SetUndoJournalFile(Own, true);
  return Own;
}

bool CanPutBack(const TJournalEntry& E) {
  // A cloud file's place is the service's path: nothing here can put it back.
  if (!E.Place.startsWith('/')) return false;
  return E.Action == faMove || E.Action == faRename || E.Action == faRecycle;
}

QString NoPutBackReason(const TJournalEntry& E) {
  if (!E.Place.startsWith('/'))
    return ZuqTranslate(QStringLiteral("a file at a cloud service; the service's own pages restore it"));
  switch (E.Action) {
    case faDelete:
      return E.Target.isEmpty()
                 ? ZuqTranslate(QStringLiteral("deleted for good"))
                 : ZuqTranslate(QStringLiteral("deleted for good; a copy of it is \"%1\"")).arg(Shown(E.Target));
    case faCreateLink:
      return ZuqTranslate(QStringLiteral("replaced by a symbolic link to \"%1\"")).arg(Shown(E.Target));
    case faHardLink:
      return ZuqTranslate(QStringLiteral("replaced by a hard link to \"%1\"")).arg(Shown(E.Target));
    case faShareStorage:
      return ZuqTranslate(QStringLiteral("shares its storage with \"%1\"; both files keep every byte"))
          .arg(Shown(E.Target));
    default:
      return ZuqTranslate(QStringLiteral("Unknown action"));
  }
}

QByteArray FilePrint(const QByteArray& Path) {
  // OpenSSL's SHA-256 runs on the processor's SHA instructions where it has them: the print of a small file costs
  // less than the calls that open and read it.
  static EVP_MD* const Sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!Sha256 || !Ctx || EVP_DigestInit_ex(Ctx.get(), Sha256, nullptr) != 1) return QByteArray();
  bool Fed = true;
  const bool Read = twinlark::platform::ReadWholeRegularFile(
      Path, 1 << 16, kFilePrintLimit,
      [&](const char* Data, std::size_t N) { Fed = Fed && EVP_DigestUpdate(Ctx.get(), Data, N) == 1; });
  unsigned char Out[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (!Read || !Fed || EVP_DigestFinal_ex(Ctx.get(), Out, &Length) != 1) return QByteArray();
  return QByteArray(reinterpret_cast<const char*>(Out), static_cast<qsizetype>(Length));
}

QByteArray FilePrintOf(int Fd, twinlark::platform::TFileIdentity& Id) {
  Id = twinlark::platform::TFileIdentity();
  struct statx Sx {};
  if (::statx(Fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, twinlark::platform::FileIdentityStatxMask(), &Sx) != 0 ||
      !S_ISREG(Sx.stx_mode) || Sx.stx_size > static_cast<std::uint64_t>(kFilePrintLimit))
    return QByteArray();
  twinlark::platform::SetFileIdentity(Id, Sx);
  // Read to the size asked: the identity read with it tells whether the file changed since, so no read that only
  // meets the end of the file is needed.
  QByteArray Bytes(static_cast<qsizetype>(Sx.stx_size), Qt::Uninitialized);
  qsizetype Got = 0;
  while (Got < Bytes.size()) {
    const ssize_t N = ::pread(Fd, Bytes.data() + Got, static_cast<size_t>(Bytes.size() - Got), Got);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      Id = twinlark::platform::TFileIdentity();
      return QByteArray();
    }
    Got += N;
  }
  static EVP_MD* const Sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  unsigned char Out[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (!Sha256 || EVP_Digest(Bytes.constData(), static_cast<size_t>(Bytes.size()), Out, &Length, Sha256, nullptr) != 1) {
    Id = twinlark::platform::TFileIdentity();
    return QByteArray();
  }
  return QByteArray(reinterpret_cast<const char*>(Out), static_cast<qsizetype>(Length));
}

void JournalEntriesDealtWith(const std::vector<TJournalEntry>& Entries) {
  // A line written before its action (a file whose storage was being shared) goes as an abandoned action would.
  for (const TJournalEntry& E : Entries) E.Pending ? JournalActionAbandoned(E) : JournalActionUndone(E);
}

namespace {

enum class TFound { Ours, NotOurs, Gone, Unreachable };

// The errors of a volume that went away (a stick pulled, a user-space driver ended), not of the file on it.
bool VolumeGone(int Error) { return Error == ENOTCONN || Error == EIO || Error == ENODEV || Error == ENXIO; }

// Whether the file at Path has the bytes the entry's action left (its recorded SHA-256). Unread: its bytes could
// not be read because its volume went away, which tells nothing of them.
bool SameBytesAs(const TJournalEntry& E, const QByteArray& Path, bool* Unread = nullptr) {
  if (E.Print.isEmpty()) return false;
  errno = 0;
  const QByteArray Now = FilePrint(Path);
  if (Now.isEmpty() && Unread && VolumeGone(errno)) *Unread = true;
  return Now == E.Print;
}

// The file left the entry's new place and is at its old place again: an earlier put-back moved it and ended before
// its line was written (a kill, a power cut). Renamed back, it is that very inode; copied back from another
// volume, a file of its size, time and bytes.
bool AlreadyBack(const TJournalEntry& E) {
  const twinlark::platform::TFileIdentity& Was = E.Identity;
  if (!Was.Known() || E.Pending) return false;
  twinlark::platform::TFileIdentity Now;
  bool Regular = false;
  if (twinlark::platform::ReadFileIdentity(E.Place, Now, &Regular) != 0 || !Regular) return false;
  // A put-back sets the scan's times on the file once it is there.
  if (Now.Size != Was.Size ||
      (Now.ModifyNs != Was.ModifyNs && !(E.ScanTimesKnown && Now.ModifyNs == E.ScanModifyNs)))
    return false;
  // Where inode numbers do not hold (FAT, exFAT, a user-space file system), an equal number tells nothing.
  if (Now.Device == Was.Device && twinlark::platform::InodesHoldAcrossMounts(E.Place)) return Now.Inode == Was.Inode;
  return SameBytesAs(E, E.Place);
}

std::uint64_t Dev(const struct stat& St) { return static_cast<std::uint64_t>(St.st_dev); }

using TTouched = QSet<QPair<quint64, quint64>>;

// The volume at the place of the one noted: the same kind, and the same file system by its id or its source (an
// image on another loop device keeps its id, a user-space driver its source).
bool SameVolume(const twinlark::platform::TVolumeInfo& A, const twinlark::platform::TVolumeInfo& B) {
  return A.Type == B.Type && ((A.FsId != 0 && A.FsId == B.FsId) || A.Source == B.Source);
}

// Whether the file the entry's action left is at Path. Renamed by this run already (another name of the same file
// put back), its change time moved on: the other fields and its bytes still tell. VolumeHere: the entry's own
// volume is known to be mounted at its place, so a file there that is not the one left is a changed file.
TFound JudgeAt(const TJournalEntry& E, const QByteArray& Path, const TTouched& Touched, bool VolumeHere) {
  const twinlark::platform::TFileIdentity& Was = E.Identity;
  struct stat St {};
  if (::lstat(Path.constData(), &St) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return TFound::Unreachable;
    if (VolumeHere) return TFound::Gone;
    // Gone from a folder of its volume, or its volume is not there (not mounted, another one over its folder):
    // the nearest folder that is there tells which.
    QByteArray Up = FolderOf(Path);
    struct stat D {};
    while (::lstat(Up.constData(), &D) != 0 && Up != FolderOf(Up)) Up = FolderOf(Up);
    if (!Was.Known() || E.Pending) return Up == FolderOf(Path) ? TFound::Gone : TFound::Unreachable;
    return Dev(D) == Was.Device ? TFound::Gone : TFound::Unreachable;
  }
  if (!Was.Known()) return S_ISREG(St.st_mode) ? TFound::Ours : TFound::NotOurs;  // a line of an earlier version
  const bool ItsVolume = VolumeHere || Dev(St) == Was.Device;
  twinlark::platform::TFileIdentity Now;
  bool Regular = false;
  const int IdError = S_ISREG(St.st_mode) ? twinlark::platform::ReadFileIdentity(Path, Now, &Regular) : 0;
  if (VolumeGone(IdError)) return TFound::Unreachable;
  if (!S_ISREG(St.st_mode) || IdError != 0 || !Regular)
    return ItsVolume || E.Pending ? TFound::NotOurs : TFound::Unreachable;
  const bool InodesHold = twinlark::platform::InodesHoldAcrossMounts(Path);
  if (E.Pending) {
    // Only the file as it was before: a rename keeps its inode (where the volume keeps inode numbers), a copy to
    // another volume its size and time.
    const bool Same = Now.Size == Was.Size && Now.ModifyNs == Was.ModifyNs &&
                      (Now.Device != Was.Device || Now.Inode == Was.Inode || !InodesHold);
    return Same ? TFound::Ours : TFound::NotOurs;
  }
  const bool PrintTells = !E.Print.isEmpty();
  // Bytes that could not be read because the volume went away are not other bytes: the file is not reachable now.
  bool Unread = false;
  const auto SameBytes = [&] { return SameBytesAs(E, Path, &Unread); };
  if (Now.Device != Was.Device || !InodesHold) {
    // Mounted again under a new device number (a stick plugged in again, an image on another loop device), on a
    // volume that numbers its files anew at every mount (FAT, exFAT, a user-space driver: the device number may
    // come back the same), or another volume over the folder: the file's size, time and bytes tell it is the one
    // left there; a file too large for its bytes to be taken, its change time too, and its inode where inode
    // numbers hold (another volume's file matches all of them only as a clone of this one).
    if (Now.Size == Was.Size && Now.ModifyNs == Was.ModifyNs &&
        (PrintTells ? SameBytes() : (!InodesHold || Now.Inode == Was.Inode) && Now.ChangeNs == Was.ChangeNs))
      return TFound::Ours;
    if (Unread) return TFound::Unreachable;
    return ItsVolume ? TFound::NotOurs : TFound::Unreachable;
  }
  if (Now.Inode != Was.Inode || Now.Size != Was.Size || Now.ModifyNs != Was.ModifyNs) return TFound::NotOurs;
  const bool Renamed = Touched.contains({Now.Device, Now.Inode});
  if (Now.ChangeNs != Was.ChangeNs && !Renamed && !PrintTells) return TFound::NotOurs;
  // A volume that keeps no times of a write tells an edit only by its bytes.
  if (PrintTells && !SameBytes()) return Unread ? TFound::Unreachable : TFound::NotOurs;
  return TFound::Ours;
}

// Where the file the entry's action left is now (FoundAt) and whether it is that file. With the entry's volume
// noted: another volume mounted since over a folder of its path hides it (not reachable now, whatever file stands
// there); its volume not at its place is looked for where it is mounted now, and found there only as the very
// file.
TFound FindActionFile(const TJournalEntry& E, const QByteArray& Path, const TTouched& Touched, QByteArray& FoundAt) {
  FoundAt = Path;
  if (!E.Volume.Known() || E.Pending || !E.Identity.Known()) return JudgeAt(E, Path, Touched, false);
  const twinlark::platform::TVolumeInfo Now = twinlark::platform::VolumeOfNearest(Path);
  if (!Now.Known()) return JudgeAt(E, Path, Touched, false);  // no mount table to tell by: the file itself tells
  if (Now.MountPoint == E.Volume.MountPoint && SameVolume(Now, E.Volume))
    return JudgeAt(E, Path, Touched, true);
  if (Now.MountPoint != E.Volume.MountPoint && twinlark::platform::IsAtOrBelow(Now.MountPoint, E.Volume.MountPoint))
    return TFound::Unreachable;  // another volume over a folder of its path
  // Not at its place (not mounted, or another volume there): where the volume shows now, only the very file.
  if (Now.MountPoint == E.Volume.MountPoint && JudgeAt(E, Path, Touched, false) == TFound::Ours)
    return TFound::Ours;
  for (const QByteArray& There : twinlark::platform::PlacesOnOtherMounts(E.Volume, Path)) {
    struct stat St {};
    if (::lstat(There.constData(), &St) != 0) continue;
    // Only on the same volume (by its id or its source): a file of the same bytes at the same path of another disk
    // of that kind is not the one the action left.
    const twinlark::platform::TVolumeInfo ThereVolume = twinlark::platform::VolumeOf(There);
    if (!SameVolume(ThereVolume, E.Volume) || ThereVolume.MountPoint == Now.MountPoint) continue;
    if (JudgeAt(E, There, Touched, false) == TFound::Ours) {
      FoundAt = There;
      return TFound::Ours;
    }
  }
  return TFound::Unreachable;
}

// A move back that failed for a reason that may pass (a full or read-only volume, a refusal, a volume gone
// meanwhile, a file standing at the old place) leaves the file where it is and its record for a later start.
bool MayPass(int Error) {
  switch (Error) {
    case EEXIST:
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EIO:
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
    case ENOTCONN:
    case ENOMEM:
    case EAGAIN:
    case EINTR:
    case EMFILE:
    case ENFILE:
    case ENODEV:
    case ENXIO:
      return true;
    default:
      return false;
  }
}

// Where the file goes back (To): its place, on the volume noted for it. A place on the file's own volume, found
// mounted at another place now, is there too. False while the place's volume is not at its place (not mounted:
// the folder under it would be another volume's; another volume mounted over a folder of it).
bool PlaceReachable(const TJournalEntry& E, const QByteArray& From, QByteArray& To) {
  To = E.Place;
  const twinlark::platform::TVolumeInfo& V = E.Volume;
  if (!V.Known() || V.PlaceMountPoint.isEmpty()) return true;  // nothing noted of it
  const QByteArray& Left = E.Action == faRecycle ? E.Trashed : E.Target;
  if (From != Left && V.PlaceMountPoint == V.MountPoint) {
    const QByteArray NewMount = twinlark::platform::VolumeOf(From).MountPoint;
    for (const QByteArray& There : twinlark::platform::PlacesOnOtherMounts(V, E.Place))
      if (twinlark::platform::IsAtOrBelow(There, NewMount)) {
        To = There;
        return true;
      }
    return false;
  }
  const twinlark::platform::TVolumeInfo Now = twinlark::platform::VolumeOfNearest(To);
  return !Now.Known() || Now.MountPoint == V.PlaceMountPoint;
}

// The scan's times go back onto a file put back unchanged.
void PutScanTimes(const TJournalEntry& E, const QByteArray& To) {
  if (!E.ScanTimesKnown) return;
  const timespec Times[2] = {{static_cast<time_t>(E.ScanAccessNs / 1000000000), static_cast<long>(E.ScanAccessNs % 1000000000)},
                             {static_cast<time_t>(E.ScanModifyNs / 1000000000), static_cast<long>(E.ScanModifyNs % 1000000000)}};
  ::utimensat(AT_FDCWD, To.constData(), Times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

TJournalRestore RestoreUndoJournal(const std::vector<TJournalEntry>& Entries) {
  TJournalRestore R;
  // Names of one file that a move took to another file system come back as names of one file, not as copies.
  twinlark::platform::TLinkedCopies Copies;
  TTouched Touched;
  // On a volume that numbers its files anew at every mount (FAT, exFAT, a user-space driver), neither the inode
  // nor the mount's source tells one disk from another plugged in at the same folder: a file there that is not the
  // one left may be that file changed, or a file of another disk. Such a volume is known to be the disk the action
  // used once a file of it shows the very bytes an action left there; until then the records wait.
  const auto VolumeKey = [](const TJournalEntry& E) {
    return E.Volume.Known() ? E.Volume.MountPoint + '\t' + E.Volume.Type + '\t' + E.Volume.Source
                            : QByteArray::number(static_cast<qulonglong>(E.Identity.Device));
  };
  QSet<QByteArray> Proven;
  struct TDoubtful {
    TJournalEntry Entry;
    QByteArray Path;
  };
  std::vector<TDoubtful> Doubtful;
  for (auto It = Entries.rbegin(); It != Entries.rend(); ++It) {
    const TJournalEntry& E = *It;
    const QString Place = Shown(E.Place);
    auto Fail = [&](const QString& Why) { R.Failed << Place + QStringLiteral(" -> ") + Why; };
    // The file stays where it is and its record for a later start.
    auto Wait = [&](const QString& Why) {
      R.Unreachable << Place + QStringLiteral(" -> ") + Why;
      R.Kept.push_back(E);
    };
    auto WaitFor = [&](int Error) {
      if (MayPass(Error)) {
        Wait(Reason(Error) + QStringLiteral("; ") + ZuqTranslate(QStringLiteral("offered again at a later start")));
        return;
      }
      Fail(Reason(Error));
    };
    bool Back = false;  // found at its place already
    QByteArray From;    // where the file is now
    QByteArray To;      // where it goes back
    const auto Judge = [&](const QByteArray& Path) {
      switch (FindActionFile(E, Path, Touched, From)) {
        case TFound::Ours:
          if (!E.Print.isEmpty() && !twinlark::platform::InodesHoldAcrossMounts(From)) Proven.insert(VolumeKey(E));
          return true;
        case TFound::NotOurs:
          if (E.Identity.Known() && !twinlark::platform::InodesHoldAcrossMounts(From)) {
            Doubtful.push_back({E, From});
            return false;
          }
          Fail(ZuqTranslate(QStringLiteral("changed after the action; it was left where it is")) + QStringLiteral(" (") +
               Shown(Path) + ')');
          return false;
        case TFound::Gone:
          if (AlreadyBack(E)) {
            Back = true;
            return false;
          }
          Fail(ZuqTranslate(QStringLiteral("Source file does not exist")) + QStringLiteral(" (") + Shown(Path) + ')');
          return false;
        case TFound::Unreachable:
          Wait(ZuqTranslate(QStringLiteral("not reachable now; offered again at a later start")) + QStringLiteral(" (") +
               Shown(Path) + ')');
          return false;
      }
      return false;
    };
    if (!CanPutBack(E)) {
      Fail(NoPutBackReason(E));
      continue;
    }
    struct stat St {};
    switch (E.Action) {
      case faMove:
      case faRename: {
        const auto RemoveMadeFolders = [&] {
          // The folders the move made go again while they are empty and still the ones it made.
          for (const TJournalFolder& F : E.Folders) {
            if (::lstat(F.Path.constData(), &St) != 0 || !S_ISDIR(St.st_mode) ||
                static_cast<std::uint64_t>(St.st_dev) != F.Device || static_cast<std::uint64_t>(St.st_ino) != F.Inode)
              break;
            if (::rmdir(F.Path.constData()) != 0) break;
          }
        };
        if (!Judge(E.Target)) {
          if (Back) {
            RemoveMadeFolders();
            JournalActionUndone(E);
            R.Done << Place;
          }
          break;
        }
        if (!PlaceReachable(E, From, To)) {
          Wait(ZuqTranslate(QStringLiteral("not reachable now; offered again at a later start")) + QStringLiteral(" (") +
               Shown(E.Place) + ')');
          break;
        }
        // Into the place's folder as the action knew it, never through a link put on the way since.
        TPutBackFolder Into;
        if (const int Err = OpenPutBackFolder(To, E.Place, E.PlaceFolder, Into)) {
          if (Err == ELOOP) Wait(FolderNowALinkText(Into.LinkAt));
          else WaitFor(Err);
          break;
        }
        if (::lstat(Into.Path.constData(), &St) == 0) {
          // A put-back from another volume that ended after its copy was whole at the place and before the moved
          // file went: the copy holds the recorded bytes, so the move back ends as it would have.
          twinlark::platform::TFileIdentity Copy;
          bool Regular = false;
          if (!E.Pending && SameBytesAs(E, From) &&
              twinlark::platform::ReadFileIdentity(Into.Path, Copy, &Regular) == 0 && Regular &&
              Copy.Device != E.Identity.Device && Copy.Size == E.Identity.Size &&
              (Copy.ModifyNs == E.Identity.ModifyNs || (E.ScanTimesKnown && Copy.ModifyNs == E.ScanModifyNs)) &&
              SameBytesAs(E, Into.Path) && ::unlink(From.constData()) == 0) {
            RemoveMadeFolders();
            PutScanTimes(E, Into.Path);
            JournalActionUndone(E);
            R.Done << Place;
            break;
          }
          // Whatever stands at the old place now is never replaced; the file waits until the place is free.
          WaitFor(EEXIST);
          break;
        }
        twinlark::platform::TFileIdentity Moving;
        twinlark::platform::ReadFileIdentity(From, Moving);
        if (const int Err = twinlark::platform::MoveFileNoReplace(From, Into.Path, &Copies)) {
          WaitFor(Err);
          break;
        }
        Touched.insert({Moving.Device, Moving.Inode});
        RemoveMadeFolders();
        if (!E.Pending) PutScanTimes(E, Into.Path);
        // Back: a start that ends before the whole journal is dealt with does not offer this file again.
        JournalActionUndone(E);
        R.Done << Place;
        break;
      }
      case faRecycle: {
        if (E.Trashed.isEmpty()) {
          Fail(ZuqTranslate(QStringLiteral("Cannot restore the file from the trash")));
          break;
        }
        if (!Judge(E.Trashed)) {
          if (Back) {
            // Put back before the program ended: its trash record goes too when it is still there.
            if (!E.TrashDate.isEmpty()) twinlark::platform::RemoveOrphanTrashRecord(E.Trashed, E.Place, E.TrashDate);
            JournalActionUndone(E);
            R.Done << Place;
          }
          break;
        }
        if (!PlaceReachable(E, From, To)) {
          Wait(ZuqTranslate(QStringLiteral("not reachable now; offered again at a later start")) + QStringLiteral(" (") +
               Shown(E.Place) + ')');
          break;
        }
        TPutBackFolder Into;
        if (const int Err = OpenPutBackFolder(To, E.Place, E.PlaceFolder, Into)) {
          if (Err == ELOOP) Wait(FolderNowALinkText(Into.LinkAt));
          else WaitFor(Err);
          break;
        }
        twinlark::platform::TFileIdentity Moving;
        twinlark::platform::ReadFileIdentity(From, Moving);
        const twinlark::platform::TTrashResult T =
            twinlark::platform::RestoreFromTrash(From, To, E.TrashDate, Into.Path);
        if (T.Ok) {
          Touched.insert({Moving.Device, Moving.Inode});
          if (!E.Pending) PutScanTimes(E, Into.Path);
          JournalActionUndone(E);
          R.Done << Place;
        } else if (MayPass(T.Error)) {
          Wait(T.Message + QStringLiteral("; ") + ZuqTranslate(QStringLiteral("offered again at a later start")));
        } else {
          Fail(T.Message);
        }
        break;
      }
      default:
        Fail(NoPutBackReason(E));
        break;
    }
  }
  for (const TDoubtful& D : Doubtful) {
    const QString Where = QStringLiteral(" (") + Shown(D.Path) + ')';
    if (Proven.contains(VolumeKey(D.Entry))) {
      R.Failed << Shown(D.Entry.Place) + QStringLiteral(" -> ") +
                      ZuqTranslate(QStringLiteral("changed after the action; it was left where it is")) + Where;
    } else {
      R.Unreachable << Shown(D.Entry.Place) + QStringLiteral(" -> ") +
                           ZuqTranslate(QStringLiteral("changed after the action, or another disk is mounted there; "
                                                       "offered again at a later start")) +
                           Where;
      R.Kept.push_back(D.Entry);
    }
  }
  return R;
}

QByteArray ResolvedPlaceFolder(const QByteArray& Place) {
  // The files of one action mostly share a folder: it is resolved again only once its path leads to another folder.
  const QByteArray Folder = FolderOf(Place);
  QByteArray Resolved = twinlark::platform::RealFolder(Folder);
  if (Resolved == Folder) Resolved.clear();
  return Resolved;
}

int OpenPutBackFolder(const QByteArray& To, const QByteArray& Place, const QByteArray& PlaceFolder,
                      TPutBackFolder& Out, bool Make) {
  const QByteArray Folder = To == Place && !PlaceFolder.isEmpty() ? PlaceFolder : FolderOf(To);
  const QByteArray Name = To.mid(To.lastIndexOf('/') + 1);
  Out.LinkAt.clear();
  if (const int E = twinlark::platform::OpenFolderWithoutLinks(Folder, Out.Folder, Make, &Out.LinkAt)) return E;
  Out.Path = twinlark::platform::PathThroughFolder(Out.Folder.Get(), Name);
  // Without /proc the folder is named by its path, just checked to hold no link.
  if (Out.Path.isEmpty()) Out.Path = (Folder == "/" ? QByteArray() : Folder) + '/' + Name;
  return 0;
}

QString FolderNowALinkText(const QByteArray& LinkAt) {
  return ZuqTranslate(QStringLiteral("a folder on the way is now a symbolic link (%1); the file was left where the "
                                     "action put it"))
      .arg(Shown(LinkAt));
}

QString JournalPlaceText(const TJournalEntry& Entry) { return Shown(Entry.Place); }

QStringList JournalEntryLines(const std::vector<TJournalEntry>& Entries, std::size_t Max) {
  QStringList L;
  L.reserve(static_cast<qsizetype>(std::min(Entries.size(), Max)));
  for (const TJournalEntry& E : Entries) {
    if (static_cast<std::size_t>(L.size()) >= Max) break;
    switch (E.Action) {
      case faMove:
      case faRename:
        L << Shown(E.Place) + QStringLiteral(" -> ") + Shown(E.Target);
        break;
      case faRecycle:
        L << Shown(E.Place) + QStringLiteral(" -> ") + Shown(E.Trashed);
        break;
      case faDelete:
        L << Shown(E.Place) + QStringLiteral(" -> (") + ZuqTranslate(QStringLiteral("deleted")) + ')';
        break;
      case faCreateLink:
        L << Shown(E.Place) + QStringLiteral(" -> (") +
                 ZuqTranslate(QStringLiteral("symbolic link to %1")).arg(Shown(E.Target)) + ')';
        break;
      case faHardLink:
        L << Shown(E.Place) + QStringLiteral(" -> (") +
                 ZuqTranslate(QStringLiteral("hard link to %1")).arg(Shown(E.Target)) + ')';
        break;
      case faShareStorage:
        // Written before the kernel was asked: the program ended before it knew the answer.
        L << Shown(E.Place) + QStringLiteral(" -> (") +
                 (E.Pending ? ZuqTranslate(QStringLiteral("may share storage with %1"))
                            : ZuqTranslate(QStringLiteral("shares storage with %1")))
                     .arg(Shown(E.Target)) +
                 ')';
        break;
      default:
        break;
    }
  }
  return L;
}
