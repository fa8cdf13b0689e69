#include "plugins/mail/zuqMailStores.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqTranslate.h"
#include "core/zuqUtilsDate.h"
#include "core/zuqUtilsFormat.h"
#include "platform/zuqIniFile.h"
#include "platform/zuqTrash.h"
#include "plugins/mail/zuqMailMessage.h"
#include "plugins/mail/zuqMailPaths.h"
#include "plugins/mail/zuqMbox.h"
#include "plugins/mail/zuqVCard.h"
#include "platform/zuqSystemError.h"

namespace {

const QString SourcesSection = QStringLiteral("Sources");
// Larger files are not read as one message or card.
constexpr qint64 MaxItemBytes = 256LL * 1024 * 1024;

QString Setting(const QString& Key) {
  return Settings.GeSettingsIniFile().ReadString(SourcesSection, Key, QString()).trimmed();
}

std::int32_t ClampSize(qint64 N) { return static_cast<std::int32_t>(std::min<qint64>(N, 0x7FFFFFFF)); }

QByteArray Sha256(const QByteArray& D) { return QCryptographicHash::hash(D, QCryptographicHash::Sha256); }

// The body a mail is compared by: its text, or the bytes of its body in Data (as parsed) when it has no text.
void SetMailBody(TOlMailItem& Item, const TParsedMail& M, const QByteArray& Data) {
  if (M.HasText) {
    Item.SetBody(M.Body);
    Item.OtherParts = {};
    std::memcpy(Item.OtherParts.data(), M.OtherParts.constData(),
                std::min<std::size_t>(Item.OtherParts.size(), static_cast<std::size_t>(M.OtherParts.size())));
  } else if (M.CrLines) {
    QByteArray Lines = Data.sliced(std::min(M.BodyAt, Data.size()));
    Lines.replace('\r', '\n');
    Item.SetRawBody(Lines);
  } else {
    Item.SetRawBody(QByteArrayView(Data).sliced(std::min(M.BodyAt, Data.size())));
  }
}

TDateTime ToTDateTime(const QDateTime& D) { return DateTimeFromUnix(D.toSecsSinceEpoch()); }

TDateTime FileTime(const QString& Path) {
  const std::int64_t M = mailpaths::ModifiedSecs(Path);
  return M != 0 ? DateTimeFromUnix(M) : 0.0;
}

bool ReadWhole(const QString& Path, QByteArray& Data, QString* Why = nullptr) {
  return mailpaths::ReadAll(Path, Data, MaxItemBytes, Why);
}

bool IsRegularFile(const QString& Path) {
  struct stat St {};
  return ::lstat(mailpaths::Bytes(Path).constData(), &St) == 0 && S_ISREG(St.st_mode);
}

bool IsRealDir(const QString& Path) {
  struct stat St {};
  return ::lstat(mailpaths::Bytes(Path).constData(), &St) == 0 && S_ISDIR(St.st_mode);
}

[[noreturn]] void Refuse(const QString& What) { throw EOlStoreError(What); }

// A folder or file known by device and inode (links followed): one place however its path is spelt or reached (a
// symbolic link, a bind mount, ".." and trailing slashes). Unknown: (0, 0).
struct TDiskId {
  std::uint64_t Device = 0, Inode = 0;
  bool Known() const { return Inode != 0; }
  bool operator==(const TDiskId& O) const = default;
  bool operator<(const TDiskId& O) const { return Device != O.Device ? Device < O.Device : Inode < O.Inode; }
};
TDiskId DiskIdOf(const QString& Path) {
  struct stat St {};
  if (Path.isEmpty() || ::stat(mailpaths::Bytes(Path).constData(), &St) != 0) return {};
  return {static_cast<std::uint64_t>(St.st_dev), static_cast<std::uint64_t>(St.st_ino)};
}
// The place of an item that is a file of its own: its name (Name, the path's when empty) in its folder.
TOlPlace FilePlace(const QString& Path, const QString& Name = QString()) {
  const QFileInfo I(Path);
  const TDiskId D = DiskIdOf(I.absolutePath());
  return {D.Device, D.Inode, mailpaths::Bytes(Name.isEmpty() ? I.fileName() : Name), -1};
}
// The place of an item inside the file File: N is its place there (a byte offset, a card's number).
TOlPlace PartPlace(const QString& File, qint64 N) {
  const TDiskId F = DiskIdOf(File);
  return {F.Device, F.Inode, QByteArray(), N};
}

// Drops from a folder tree (each folder after its parent) every folder that is one listed before it under
// another name (a bind mount of a folder inside its store), with its subfolders: a place is listed once. DirOf
// gives a node's folder on disk; a node without one (empty: a store's top node, a parent known only from its
// subfolders' names) stays.
template <class Fn>
void DropRepeatedFolders(std::vector<TOlTreeNode>& Nodes, Fn DirOf) {
  std::set<TDiskId> Seen;
  std::vector<int> NewIndex(Nodes.size(), -1);
  std::vector<TOlTreeNode> Out;
  for (std::size_t i = 0; i < Nodes.size(); ++i) {
    const int P = Nodes[i].Parent;
    const bool ParentKept = P < 0 || (static_cast<std::size_t>(P) < i && NewIndex[static_cast<std::size_t>(P)] >= 0);
    if (!ParentKept) continue;
    if (Nodes[i].Folder) {
      const TDiskId Id = DiskIdOf(DirOf(*Nodes[i].Folder));
      if (Id.Known() && !Seen.insert(Id).second) continue;
    }
    NewIndex[i] = static_cast<int>(Out.size());
    TOlTreeNode N = std::move(Nodes[i]);
    N.Parent = P < 0 ? -1 : NewIndex[static_cast<std::size_t>(P)];
    Out.push_back(std::move(N));
  }
  Nodes = std::move(Out);
}

mode_t ModeOf(const QString& Path) {
  struct stat St {};
  return ::stat(mailpaths::Bytes(Path).constData(), &St) == 0 ? (St.st_mode & 07777) : 0600;
}

// Makes Target exist with Mode before it is written through a temporary file (which then keeps that mode): a
// copy of a private file is never readable by others, not even for a moment. False when Exclusive and Target
// exists already.
bool PrepareMode(const QString& Target, mode_t Mode, bool Exclusive = false) {
  const int Fd = ::open(mailpaths::Bytes(Target).constData(),
                        O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (Exclusive ? O_EXCL : 0), Mode);
  if (Fd < 0) return false;
  ::fchmod(Fd, Mode);
  ::close(Fd);
  return true;
}

// Makes the folder Dir and the missing ones above it with the permissions of the folder Like (the folder the
// mail comes from, the store's root): a private store gets no folder others can list.
void MakeFolderLike(const QString& Dir, const QString& Like) {
  if (IsRealDir(Dir)) return;
  struct stat St {};
  const mode_t Mode = ::stat(mailpaths::Bytes(Like).constData(), &St) == 0 ? (St.st_mode & 0777) : 0700;
  const QString Parent = QFileInfo(Dir).path();
  if (Parent != Dir) MakeFolderLike(Parent, Like);
  ::mkdir(mailpaths::Bytes(Dir).constData(), Mode);
}

void CheckId(const QString& Id) {
  if (!OlSafeRelativeId(Id)) Refuse(QStringLiteral("Refused: \"%1\" is not an item of this store").arg(Id));
}

// A Maildir file name without the parts a synchronising program keeps for the folder the file is in (",U=<uid>"
// of the server's message, ",FMD5=<hash>" of the folder): in another folder the file is a new mail to it, and a
// kept uid would clash with the uids of that folder. The unique part and the flags (":2,S") stay.
QString WithoutSyncParts(const QString& Name) {
  static const QRegularExpression Parts(QStringLiteral(",(?:U=[0-9]+|FMD5=[0-9A-Fa-f]+)"));
  const qsizetype Colon = Name.indexOf(QLatin1Char(':'));
  QString Base = Colon < 0 ? Name : Name.left(Colon);
  Base.remove(Parts);
  return Colon < 0 ? Base : Base + Name.mid(Colon);
}

// The unique part of a Maildir file name: what stays when the flags or the sync parts change.
QString MaildirBase(const QString& Name) {
  const qsizetype Colon = Name.indexOf(QLatin1Char(':'));
  return WithoutSyncParts(Colon < 0 ? Name : Name.left(Colon));
}

// Moves From into the folder ToDir under its own name (NewName when given), or a free variant of it; never
// replaces a file.
QString MoveIntoFolder(const QString& From, const QString& ToDir, const QString& NewName = QString()) {
  MakeFolderLike(ToDir, QFileInfo(From).path());
  const QFileInfo Info(From);
  QString Name = NewName.isEmpty() ? Info.fileName() : NewName;
  for (int n = 0; n < 1000; ++n) {
    QString Try = Name;
    if (n > 0) {
      // Keep a Maildir info suffix (":2,S") and an extension at the end.
      const qsizetype Colon = Name.indexOf(QLatin1Char(':'));
      const qsizetype Dot = Name.lastIndexOf(QLatin1Char('.'));
      const qsizetype Cut = Colon >= 0 ? Colon : (Dot > 0 ? Dot : Name.size());
      Try = Name.left(Cut) + QStringLiteral("-%1").arg(n) + Name.mid(Cut);
    }
    const QString To = ToDir + QLatin1Char('/') + Try;
    const int Err = twinlark::platform::RenameNoReplace(mailpaths::Bytes(From), mailpaths::Bytes(To));
    if (Err == 0) return To;
    if (Err == EEXIST) continue;
    if (Err == EXDEV) {
      // Across file systems: a synced copy under a free name first, then the source goes.
      QByteArray Data;
      if (!ReadWhole(From, Data)) Refuse(From + QStringLiteral(": cannot be read"));
      if (!PrepareMode(To, ModeOf(From), true)) continue;
      QString Error;
      if (!mailpaths::WriteAtomic(To, Data, &Error)) {
        mailpaths::Remove(To);
        Refuse(Error);
      }
      if (::unlink(mailpaths::Bytes(From).constData()) != 0) {
        // The source cannot go (a folder mounted read-only): the mail stays there and its copy goes again, so it
        // is never in both folders while the move counts as done.
        QString Why = From + QStringLiteral(": ") + twinlark::platform::SystemErrorMessage(errno);
        if (::unlink(mailpaths::Bytes(To).constData()) != 0)
          Why += ZuqTranslate(QStringLiteral("; its copy %1 is still there")).arg(To);
        Refuse(Why);
      }
      return To;
    }
    // The mail gone from its name at that moment: a mail program renamed it (marked it read or flagged it) or
    // took it away. It was not moved; the mail is named, not the target it never reached.
    struct stat Source {};
    if (Err == ENOENT && ::lstat(mailpaths::Bytes(From).constData(), &Source) != 0 && errno == ENOENT)
      Refuse(From + QStringLiteral(": ") +
             ZuqTranslate(QStringLiteral("refused, another program renamed or took the mail as it was moved (a mail "
                                         "program marking it read or flagged); it was not moved")));
    Refuse(To + QStringLiteral(": ") + twinlark::platform::SystemErrorMessage(Err));
  }
  Refuse(ToDir + QStringLiteral(": no free name"));
}

std::unique_ptr<TOlFolder> MakeFolder(const QString& Entry, const QString& Store, const QString& Path) {
  auto F = std::make_unique<TOlFolder>();
  F->EntryID = Entry;
  F->StoreID = Store;
  F->FolderPath = Path;
  return F;
}

QString JoinPath(const QStringList& Names) {
  QString P;
  for (const QString& N : Names) P += FolderName(N);
  return P;
}

}  // namespace

// A folder's name as a part of a folder path: followed by a backslash, unless it ends with one already.
QString FolderName(const QString& Name) {
  return Name.endsWith(QLatin1Char('\\')) ? Name : Name + QLatin1Char('\\');
}

QString DecodeFolderName(const QString& Name) {
  // IMAP's modified UTF-7: "&" starts UTF-16 in base64 (with "," for "/"), "-" ends it, "&-" is "&".
  if (!Name.contains(QLatin1Char('&'))) return Name;
  QString Out;
  for (qsizetype i = 0; i < Name.size(); ++i) {
    if (Name[i] != QLatin1Char('&')) {
      Out += Name[i];
      continue;
    }
    const qsizetype End = Name.indexOf(QLatin1Char('-'), i + 1);
    if (End < 0) return Name;
    if (End == i + 1) {
      Out += QLatin1Char('&');
      i = End;
      continue;
    }
    QByteArray B64 = Name.mid(i + 1, End - i - 1).toLatin1();
    B64.replace(',', '/');
    const auto Decoded = QByteArray::fromBase64Encoding(B64, QByteArray::AbortOnBase64DecodingErrors);
    if (!Decoded || Decoded.decoded.size() % 2 != 0 || Decoded.decoded.isEmpty()) return Name;
    for (qsizetype k = 0; k + 1 < Decoded.decoded.size(); k += 2)
      Out += QChar(static_cast<char16_t>((static_cast<unsigned char>(Decoded.decoded[k]) << 8) |
                                         static_cast<unsigned char>(Decoded.decoded[k + 1])));
    i = End;
  }
  return Out;
}

namespace {

// Verifies that Path still holds the bytes of Item (false when it went; refused when it changed).
bool CheckUnchanged(const QString& Path, const TOlItem& Item, QByteArray* Data = nullptr) {
  if (!IsRegularFile(Path)) return false;
  QByteArray D;
  if (!ReadWhole(Path, D)) Refuse(Path + QStringLiteral(": cannot be read"));
  if (Sha256(D) != Item.Digest) Refuse(Path + QStringLiteral(": refused, the item changed since the scan"));
  if (Data) *Data = D;
  return true;
}

}  // namespace

std::function<void(const QString& File)> ContactLockHookForTests;

namespace {

QString KeptGoneText() {
  return ZuqTranslate(QStringLiteral("The original of this group was changed or removed after the scan"));
}

// Why a merge is refused when a contact merged into the kept one went or changed after the scan.
QString MergedGoneText() {
  return ZuqTranslate(QStringLiteral("A contact merged into this one was changed or removed after the scan; nothing "
                                     "was merged"));
}

QString ContactRecoveryText(const QString& File, const QStringList& Copies) {
  return ZuqTranslate(QStringLiteral("%1: refused, an earlier change of it was cut off; the contacts it held then are "
                                     "kept in %2 (a vCard file): make sure every contact in it is in the file, then "
                                     "remove it"))
      .arg(File, Copies.join(QStringLiteral(", ")));
}

// A contacts file of several cards (a vCard file, the address book) as mail programs share a mailbox: under its
// dot-lock and an fcntl write lock for as long as it is read and written, and rewritten in place with a recovery
// copy, so that a program appending a card under either lock meanwhile never loses it.
class TLockedCards {
 public:
  // Takes the locks and reads the file; refused (EOlStoreError) when a lock is held elsewhere, a cut-off change
  // left its copy, or the file cannot be read. Exists is false when the file is not there.
  explicit TLockedCards(const QString& Path) : fPath(Path) {
    if (!IsRegularFile(Path)) return;
    fLock = std::make_unique<mbox::TMailboxLock>(Path);
    if (!fLock->Locked()) {
      if (!IsRegularFile(Path)) return;
      Refuse(fLock->Error());
    }
    if (const QStringList Left = mbox::RecoveryCopies(Path); !Left.isEmpty()) {
      const QString Why = ContactRecoveryText(Path, Left);
      GetLogger().WriteLog(Why, lsvWarning);
      Refuse(Why);
    }
    const int Fd = fLock->Fd();
    if (::fstat(Fd, &fBefore) != 0) Refuse(Path + QStringLiteral(": ") + twinlark::platform::SystemErrorMessage(errno));
    if (fBefore.st_size > MaxItemBytes)
      Refuse(Path + QStringLiteral(": ") +
             ZuqTranslate(QStringLiteral("larger than %1 MB")).arg(MaxItemBytes / (1024 * 1024)));
    fOld.resize(static_cast<qsizetype>(fBefore.st_size));
    for (qsizetype Got = 0; Got < fOld.size();) {
      const ssize_t R = ::pread(Fd, fOld.data() + Got, static_cast<size_t>(fOld.size() - Got), Got);
      if (R < 0 && errno == EINTR) continue;
      if (R <= 0) Refuse(Path + QStringLiteral(": ") + twinlark::platform::SystemErrorMessage(R < 0 ? errno : EIO));
      Got += R;
    }
    File = vcard::ReadVCardFile(fOld);
    fExists = true;
  }
  bool Exists() const { return fExists; }
  // Whether the file locked is still the one under its name (not renamed away or replaced meanwhile).
  bool StillNamed() const {
    struct stat Now {};
    return fExists && ::stat(mailpaths::Bytes(fPath).constData(), &Now) == 0 && Now.st_dev == fBefore.st_dev &&
           Now.st_ino == fBefore.st_ino;
  }
  // The file's bytes as read under the locks.
  const QByteArray& Old() const { return fOld; }
  // Writes New in place of the file, the part from byte From on kept in a recovery copy until it is written.
  void Write(const vcard::TVCardFile& New, qsizetype From) {
    if (!New.Writable)
      Refuse(fPath + QStringLiteral(": ") +
             ZuqTranslate(QStringLiteral("refused, its UTF-16 text cannot be written back unchanged")));
    CheckStillNamed();
    QString Error;
    if (!mbox::RewriteLockedFile(fLock->Fd(), fBefore, fOld, New.FileBytes(), From, fPath, Error)) Refuse(Error);
  }
  // Empties the file in place (none of its cards is left), still under its locks, as an emptied mailbox stays:
  // a program that opened it and waits for its lock to append a card then writes into the file, not into one
  // already gone from its folder.
  void Empty() {
    CheckStillNamed();
    QString Error;
    if (!mbox::RewriteLockedFile(fLock->Fd(), fBefore, fOld, QByteArray(), 0, fPath, Error)) Refuse(Error);
  }

  vcard::TVCardFile File;

 private:
  // A program that saves the file by renaming a new one over it takes no lock: what the locks hold is then no
  // longer the file under its name, and writing it would change nothing the user sees (a card taken out would
  // still be there, a merge lost) while the action counted as done.
  void CheckStillNamed() const {
    if (OlStoreStepHookForTests) OlStoreStepHookForTests("writing");
    if (!StillNamed())
      Refuse(fPath + QStringLiteral(": ") +
             ZuqTranslate(QStringLiteral("refused, the file changed since the scan (a card was added to it or edited)")));
  }

  QString fPath;
  std::unique_ptr<mbox::TMailboxLock> fLock;
  struct stat fBefore {};
  QByteArray fOld;
  bool fExists = false;
};

// The card of File with Item's bytes not yet in Taken: the one at Item's place when it is there, else the first;
// marked taken. -1 when none is left.
int TakeCard(const vcard::TVCardFile& File, const TOlItem& Item, std::vector<bool>& Taken) {
  Taken.resize(File.Cards.size(), false);
  int First = -1;
  for (std::size_t i = 0; i < File.Cards.size(); ++i) {
    if (Taken[i] || Sha256(File.Cards[i].ToBytes()) != Item.Digest) continue;
    if (static_cast<std::int64_t>(i) == Item.Offset) {
      First = static_cast<int>(i);
      break;
    }
    if (First < 0) First = static_cast<int>(i);
  }
  if (First >= 0) Taken[static_cast<std::size_t>(First)] = true;
  return First;
}

// Why a card that is no longer found in its file is refused: changed, or its only equal card left is one kept.
QString CardGoneText(const vcard::TVCardFile& File, const TOlItem& Item, const QString& Path) {
  for (const vcard::TVCard& C : File.Cards)
    if (Sha256(C.ToBytes()) == Item.Digest)
      return Path + QStringLiteral(": ") +
             ZuqTranslate(QStringLiteral("refused, the contact is no longer in the file (it changed since the scan; "
                                         "the equal card left is the one kept)"));
  return Path + QStringLiteral(": ") + ZuqTranslate(QStringLiteral("refused, the contact changed since the scan"));
}

// The recovery copies in the folder Dir, by the contacts file each is beside.
std::map<QString, QStringList> RecoveryCopiesIn(const QString& Dir) {
  const QLatin1String Mark(".twinlark-recovery-");
  std::map<QString, QStringList> R;
  for (const QString& N : mailpaths::List(Dir, mailpaths::lkFiles | mailpaths::lkHidden)) {
    if (!N.startsWith(QLatin1Char('.')) || !N.contains(Mark)) continue;
    const qsizetype At = N.lastIndexOf(Mark);
    if (At <= 1) continue;
    const QString File = Dir + QLatin1Char('/') + N.mid(1, At - 1);
    if (R.count(File)) continue;
    if (QStringList Copies = mbox::RecoveryCopies(File); !Copies.isEmpty()) R[File] = std::move(Copies);
  }
  return R;
}

// Tells at a scan of the copies a cut-off change of a contacts file in Dir left: the file is not changed until
// the user removed them.
void LogContactRecoveryCopies(const QString& Dir) {
  for (const auto& [File, Copies] : RecoveryCopiesIn(Dir))
    GetLogger().WriteLog(QStringLiteral("[Scan]: %1: an earlier change of it was cut off; the contacts it held then are "
                                        "kept in %2 (a vCard file), and the file is not changed until that file is "
                                        "removed")
                             .arg(File, Copies.join(QStringLiteral(", "))),
                         lsvWarning);
}

}  // namespace

namespace {
const char* const NotFound = "it is no longer where the scan found it";

template <class Fn>
void EachItem(const std::vector<TOlItem*>& Items, std::vector<TOlActionResult>& Results, Fn Act) {
  Results.assign(Items.size(), TOlActionResult());
  for (std::size_t i = 0; i < Items.size(); ++i) {
    try {
      Results[i].Done = Act(*Items[i]);
      if (!Results[i].Done) Results[i].Error = QString::fromLatin1(NotFound);
    } catch (const std::exception& E) {
      Results[i].Error = QString::fromUtf8(E.what());
    }
  }
}
}  // namespace

void IOlStore::DeleteItems(const std::vector<TOlItem*>& Items, std::vector<TOlActionResult>& Results) {
  EachItem(Items, Results, [this](TOlItem& I) { return DeleteItem(I); });
}

void IOlStore::MoveItems(const std::vector<TOlItem*>& Items, const TOlFolder& Target,
                         std::vector<TOlActionResult>& Results) {
  EachItem(Items, Results, [&](TOlItem& I) { return MoveItem(I, Target); });
}

void IOlStore::ItemsUnchanged(const std::vector<const TOlItem*>& Items, std::vector<bool>& Out,
                              const std::vector<const TOlItem*>&) {
  // An item of its own file (a Maildir mail, a card file) is found by its name, never in another item's place.
  Out.assign(Items.size(), false);
  for (std::size_t i = 0; i < Items.size(); ++i) {
    // The viewer's reading checks the item's bytes: false when it went, refused when it changed.
    try {
      QString Title, Text;
      Out[i] = ItemText(*Items[i], Title, Text);
    } catch (const std::exception&) {
      Out[i] = false;
    }
  }
}

bool IOlStore::KeptHolds(const TOlItem& Kept, const TOlItem& Item) {
  // The very item reached under a second name is no copy that stays.
  if (Kept.Place.Known() && Kept.Place == Item.Place) return false;
  std::vector<bool> Out;
  ItemsUnchanged({&Kept}, Out);
  return !Out.empty() && Out[0];
}

std::vector<const TOlItem*> IOlStore::KeptOf(const TOlItem& Item) const {
  std::vector<const TOlItem*> R;
  for (const TOlItem* K : fKept)
    if (K && K != &Item && K->DupGroup == Item.DupGroup) R.push_back(K);
  return R;
}

bool IOlStore::KeptRowStays(const TOlItem& Item) {
  const std::vector<const TOlItem*> Kept = KeptOf(Item);
  for (const TOlItem* K : Kept)
    if (KeptJudge().KeptHolds(*K, Item)) return true;
  return Kept.empty();
}

QString OlKeptGoneText() {
  return ZuqTranslate(QStringLiteral("The original of this group was changed or removed after the scan"));
}

std::function<void(const char* Step)> OlStoreStepHookForTests;

bool OlSafeRelativeId(const QString& Id) {
  if (Id.isEmpty() || Id.contains(QChar(0)) || Id.startsWith(QLatin1Char('/'))) return false;
  for (const QString& Part : Id.split(QLatin1Char('/')))
    if (Part == QLatin1String("..")) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Settings

namespace {
// A folder with a Maildir's "cur" or "new" in it.
bool IsMaildirFolder(const QString& Dir) {
  return IsRealDir(Dir + QStringLiteral("/cur")) || IsRealDir(Dir + QStringLiteral("/new"));
}
// A folder tree of Maildirs, one folder each as synchronising programs keep them ("verbatim": Work/Projects).
bool HoldsMaildirs(const QString& Dir, int Depth = 0) {
  if (Depth > 3) return false;
  for (const QString& N : mailpaths::List(Dir, mailpaths::lkDirs | mailpaths::lkHidden)) {
    const QString Sub = Dir + QLatin1Char('/') + N;
    if (IsMaildirFolder(Sub) || HoldsMaildirs(Sub, Depth + 1)) return true;
  }
  return false;
}
QString DataHome() {
  const QString X = qEnvironmentVariable("XDG_DATA_HOME");
  return X.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : X;
}
// A root given as a symbolic link is followed once; the links inside it stay unfollowed.
QString FollowRoot(const QString& Path) {
  return mailpaths::IsSymLink(Path) ? mailpaths::Canonical(Path) : QDir::cleanPath(Path);
}
// A Maildir++ store: a Maildir with Maildir++ folders (".Work") in it, an account of its own.
bool IsMaildirPlusPlus(const QString& Dir) {
  if (!IsMaildirFolder(Dir)) return false;
  for (const QString& N : mailpaths::List(Dir, mailpaths::lkDirs | mailpaths::lkHidden))
    if (N.size() > 1 && N.startsWith(QLatin1Char('.')) && IsMaildirFolder(Dir + QLatin1Char('/') + N)) return true;
  return false;
}
// The Maildir stores found, each place once (a root that is a folder found before under another name, through a
// link or a bind mount, is left out), before the roots that are folders of another store go.
QStringList FoundMaildirRoots();
}  // namespace

QStringList MaildirPlacesTried() {
  const QString H = QDir::homePath();
  return {H + QStringLiteral("/Maildir"), H + QStringLiteral("/Mail"), H + QStringLiteral("/Mail/*"),
          H + QStringLiteral("/.mail"), H + QStringLiteral("/.mail/*"), DataHome() + QStringLiteral("/evolution/mail/local"),
          DataHome() + QStringLiteral("/local-mail")};
}

namespace {
QStringList FoundMaildirRoots() {
  QStringList Candidates;
  for (int n = 0; n < 100; ++n) {
    const QString V = Setting(QStringLiteral("MaildirRoot%1").arg(n));
    if (!V.isEmpty()) Candidates << V;
  }
  // Where mail servers, mbsync, offlineimap, Evolution and KMail keep their Maildirs.
  for (const QString& P : MaildirPlacesTried()) {
    if (!P.endsWith(QLatin1String("/*"))) {
      Candidates << P;
      continue;
    }
    const QString Parent = P.left(P.size() - 2);
    if (IsMaildirFolder(Parent)) continue;
    for (const QString& N : mailpaths::List(Parent, mailpaths::lkDirs | mailpaths::lkFollow))
      Candidates << Parent + QLatin1Char('/') + N;
  }
  QStringList R;
  std::set<TDiskId> Ids;
  for (const QString& C : Candidates) {
    const QString Root = FollowRoot(C);
    if (Root.isEmpty() || R.contains(Root) || !IsRealDir(Root)) continue;
    const TDiskId Id = DiskIdOf(Root);
    if (Id.Known() && Ids.count(Id)) continue;
    // An account folder holding account folders is not itself a store ("~/Mail" with "~/Mail/work" in it, or a
    // Maildir++ account "~/Mail/acct" with its ".Work"): each account is a store of its own.
    const bool Parent = !IsMaildirFolder(Root) && (Root == FollowRoot(QDir::homePath() + QStringLiteral("/Mail")) ||
                                                   Root == FollowRoot(QDir::homePath() + QStringLiteral("/.mail")));
    bool Accounts = false;
    if (Parent)
      for (const QString& N : mailpaths::List(Root, mailpaths::lkDirs | mailpaths::lkFollow)) {
        const QString Sub = Root + QLatin1Char('/') + N;
        Accounts = Accounts || (!IsMaildirFolder(Sub) && HoldsMaildirs(Sub)) || IsMaildirPlusPlus(Sub);
      }
    if (Accounts) continue;
    if (IsMaildirFolder(Root) || HoldsMaildirs(Root)) {
      R << Root;
      if (Id.Known()) Ids.insert(Id);
    }
  }
  return R;
}
}  // namespace

QString ContactsFolderSetting() { return Setting(QStringLiteral("ContactsFolder")); }

QString MboxFolderSetting() {
  const QString V = Setting(QStringLiteral("MboxFolder"));
  if (!V.isEmpty()) return V;
  // The mail program's default profile: its local folders.
  const QString Base = QDir::homePath() + QStringLiteral("/.thunderbird");
  QSettings Ini(Base + QStringLiteral("/profiles.ini"), QSettings::IniFormat);
  QString Path;
  for (const QString& G : Ini.childGroups()) {
    Ini.beginGroup(G);
    const bool Install = G.startsWith(QLatin1String("Install"));
    const QString P = Install ? Ini.value(QStringLiteral("Default")).toString() : Ini.value(QStringLiteral("Path")).toString();
    const bool Relative = Install || Ini.value(QStringLiteral("IsRelative"), 1).toInt() == 1;
    const bool Default = Install || Ini.value(QStringLiteral("Default")).toInt() == 1;
    Ini.endGroup();
    if (P.isEmpty() || !Default) continue;
    Path = Relative ? Base + QLatin1Char('/') + P : P;
    if (Install) break;
  }
  if (Path.isEmpty()) return {};
  const QString Local = Path + QStringLiteral("/Mail/Local Folders");
  return IsRealDir(Local) ? Local : QString();
}

QStringList MboxFolders() {
  const QString First = MboxFolderSetting();
  QStringList R;
  if (!First.isEmpty()) R << First;
  if (!Setting(QStringLiteral("MboxFolder")).isEmpty() || First.isEmpty()) return R;
  // Beside the local folders, the profile keeps a folder of mailboxes for each IMAP account.
  const QString Imap = QFileInfo(QFileInfo(First).absolutePath()).absolutePath() + QStringLiteral("/ImapMail");
  for (const QString& N : mailpaths::List(Imap, mailpaths::lkDirs))
    R << Imap + QLatin1Char('/') + N;
  return R;
}

std::vector<TMboxRecovery> FindMboxRecoveryCopies(int BudgetMs) {
  QElapsedTimer Clock;
  Clock.start();
  std::vector<TMboxRecovery> R;
  std::set<TDiskId> Roots, Dirs;
  const QLatin1String Mark(".twinlark-recovery-"), Noted(".twinlark-appended-");
  for (const QString& Folder : MboxFolders()) {
    const QString Root = FollowRoot(Folder);
    if (Root.isEmpty() || !IsRealDir(Root)) continue;
    if (const TDiskId Id = DiskIdOf(Root); Id.Known() && !Roots.insert(Id).second) continue;
    // Each folder holding mailboxes is listed once, however many mailboxes it holds.
    QStringList Folders;
    for (const mbox::TMboxFolder& M : mbox::ListMboxTree(Root)) {
      const QString Dir = QFileInfo(M.File).absolutePath();
      if (!Folders.contains(Dir)) Folders << Dir;
    }
    for (const QString& Dir : Folders) {
      if (Clock.elapsed() > BudgetMs) {
        GetLogger().WriteLog(QStringLiteral("The look for copies kept by cut-off mailbox changes stopped after %1 ms "
                                            "at %2; the rest is looked at when each mailbox is scanned")
                                 .arg(Clock.elapsed())
                                 .arg(Dir),
                             lsvWarning);
        return R;
      }
      if (const TDiskId Id = DiskIdOf(Dir); Id.Known() && !Dirs.insert(Id).second) continue;
      QStringList Boxes;
      for (const QLatin1String M : {Mark, Noted}) {
        for (const QString& N : mailpaths::List(Dir, mailpaths::lkFiles | mailpaths::lkHidden)) {
          const qsizetype At = N.lastIndexOf(M);
          if (N.startsWith(QLatin1Char('.')) && At > 1) {
            const QString Box = Dir + QLatin1Char('/') + N.mid(1, At - 1);
            if (!Boxes.contains(Box)) Boxes << Box;
          }
        }
      }
      for (const QString& Box : Boxes) {
        TMboxRecovery Found{Box, mbox::RecoveryCopies(Box), {}};
        for (const QString& Note : mbox::AppendNotes(Box)) Found.Notes << mbox::AppendNoteText(Box, Note);
        if (!Found.Copies.isEmpty() || !Found.Notes.isEmpty()) R.push_back(std::move(Found));
      }
    }
  }
  return R;
}

QString AddressBookFileSetting() { return Setting(QStringLiteral("AddressBookFile")); }

std::vector<TMboxRecovery> FindContactRecoveryCopies(int BudgetMs) {
  QElapsedTimer Clock;
  Clock.start();
  std::vector<TMboxRecovery> R;
  std::set<TDiskId> Seen;
  // The contacts folder and its folders, breadth first, then the address book's folder, each once, until the time
  // is up.
  std::vector<std::pair<QString, bool>> Dirs;  // a folder, and whether its subfolders are looked at
  const QString Contacts = ContactsFolderSetting().isEmpty() ? QString() : FollowRoot(ContactsFolderSetting());
  if (!Contacts.isEmpty() && IsRealDir(Contacts)) Dirs.push_back({Contacts, true});
  if (const QString Book = AddressBookFileSetting(); !Book.isEmpty())
    Dirs.push_back({QFileInfo(mailpaths::IsSymLink(Book) ? mailpaths::Canonical(Book) : Book).absolutePath(),
                    false});
  for (std::size_t i = 0; i < Dirs.size(); ++i) {
    const QString Dir = Dirs[i].first;
    if (Clock.elapsed() > BudgetMs) {
      GetLogger().WriteLog(QStringLiteral("The look for copies kept by cut-off contacts file changes stopped after "
                                          "%1 ms at %2; the rest is looked at when each folder is scanned")
                               .arg(Clock.elapsed())
                               .arg(Dir),
                           lsvWarning);
      break;
    }
    if (const TDiskId Id = DiskIdOf(Dir); Id.Known() && !Seen.insert(Id).second) continue;
    for (auto& [File, Copies] : RecoveryCopiesIn(Dir)) R.push_back({File, std::move(Copies), {}});
    if (Dirs[i].second)
      for (const QString& N : mailpaths::List(Dir, mailpaths::lkDirs))
        Dirs.insert(Dirs.begin() + static_cast<std::ptrdiff_t>(i) + 1, {Dir + QLatin1Char('/') + N, true});
  }
  return R;
}

// ---------------------------------------------------------------------------------------------------------
// The folders a mail account keeps for itself, and the folders a mail program only mirrors

namespace {

// What an account folder holds, known by its name as servers and synchronising programs write it: deleted mail
// ("[Gmail]/Trash", "INBOX.Trash", "Deleted Messages", "Deleted Items"), spam, or every mail of the account a
// second time ("[Gmail]/All Mail": deleting a copy there deletes the mail under every label of the server).
// Servers name these folders in the user's language, so each kind is known by its names in the languages mail
// servers are set up in.
enum class TAccountFolder { None, Trash, Spam, AllMail };

// A folder name as the tables hold it: composed (a name written with a combining accent is the same name) and
// case-folded.
QString FoldedName(const QString& Name) { return Name.normalized(QString::NormalizationForm_C).toCaseFolded(); }

bool NameIn(const QString& Name, std::initializer_list<const char*> Names) {
  const QString Folded = FoldedName(Name);
  for (const char* N : Names)
    if (Folded == FoldedName(QString::fromUtf8(N))) return true;
  return false;
}

// The names Gmail gives its trash, by the language of the account (English, UK English, German, French, Spanish,
// Italian, Brazilian and European Portuguese, Dutch, Polish, Russian, Japanese, Swedish, Danish and Norwegian,
// Finnish).
bool IsGmailTrashName(const QString& Name) {
  return NameIn(Name, {"Trash", "Bin", "Papierkorb", "Corbeille", "Papelera", "Cestino", "Lixeira", "Lixo",
                       "Prullenbak", "Kosz", "Корзина", "ゴミ箱", "Papperskorgen", "Papirkurv", "Roskakori"});
}

// Name: a folder's name as shown; a name that holds a whole server path ("[Gmail].Trash" as offlineimap writes
// it) counts by its last part.
TAccountFolder AccountFolderKind(const QString& Name) {
  const QString Leaf = Name.section(QLatin1Char('.'), -1);
  // The trash of other servers, in the same languages: their own names and those of Exchange and Outlook.
  if (NameIn(Leaf, {"Trash", "Deleted Messages", "Deleted Items", "Deleted", "Papierkorb", "Gelöschte Elemente",
                    "Gelöschte Objekte", "Gelöschte Nachrichten", "Corbeille", "Éléments supprimés",
                    "Messages supprimés", "Papelera", "Elementos eliminados", "Mensajes eliminados", "Cestino",
                    "Posta eliminata", "Elementi eliminati", "Lixeira", "Lixo", "Itens Excluídos",
                    "Itens Eliminados", "Prullenbak", "Verwijderde items", "Verwijderde berichten", "Kosz",
                    "Elementy usunięte", "Корзина", "Удаленные", "Удалённые", "Удаленные элементы", "ゴミ箱",
                    "削除済みアイテム", "Papperskorgen", "Borttagna objekt", "Borttaget"}))
    return TAccountFolder::Trash;
  if (NameIn(Leaf, {"Spam", "Junk", "Junk E-mail", "Junk Email", "Junk-E-Mail", "Spamverdacht",
                    "Courrier indésirable", "Indésirables", "Correo no deseado", "Posta indesiderata",
                    "Lixo Eletrônico", "Lixo Electrónico", "Ongewenste e-mail", "Wiadomości-śmieci", "Спам",
                    "Нежелательная почта", "迷惑メール", "Skräppost"}))
    return TAccountFolder::Spam;
  if (NameIn(Leaf, {"All Mail"})) return TAccountFolder::AllMail;
  return TAccountFolder::None;
}

bool IsGmailParent(const QString& Name) {
  return Name.compare(QLatin1String("[Gmail]"), Qt::CaseInsensitive) == 0 ||
         Name.compare(QLatin1String("[Google Mail]"), Qt::CaseInsensitive) == 0;
}

// A folder of Gmail's own, named as offlineimap writes a whole server path ("[Gmail].All Mail"): the part after
// "[Gmail]." or "[Google Mail].", else empty.
QString GmailLeaf(const QString& Name) {
  const qsizetype Dot = Name.indexOf(QLatin1Char('.'));
  if (Dot <= 0 || !IsGmailParent(Name.left(Dot))) return {};
  return Name.mid(Dot + 1);
}

// The account folders among the nodes of one store's tree (Nodes[i].Parent indexes into Nodes), and of them the
// trash to delete into: of those IsTarget accepts, Gmail's own trash first, then the one nearest the top. Given
// the node Within of the folder the mail is in, only a trash whose account holds Within will do, the one that
// shares the deepest folder with it first: a tree of several accounts ("gmail/[Gmail]/Trash" beside "work/Trash")
// keeps each account's mail in its own trash, never handing it to another account's server.
struct TAccountFolders {
  std::vector<std::size_t> All;
  int Trash = -1;
};
template <class Fn>
TAccountFolders FindAccountFolders(const std::vector<TOlTreeNode>& Nodes, Fn IsTarget, int Within = -1) {
  TAccountFolders R;
  long BestRank = 0;
  std::vector<int> Above;  // Within and the folders above it
  for (int p = Within; p >= 0 && Above.size() <= Nodes.size(); p = Nodes[static_cast<std::size_t>(p)].Parent)
    Above.push_back(p);
  // How many folders lie above Node when it is Within or above it, else -1.
  const auto Shared = [&](int Node) -> long {
    const auto At = std::find(Above.begin(), Above.end(), Node);
    return At == Above.end() ? -1 : static_cast<long>(Above.end() - At) - 1;
  };
  for (std::size_t i = 0; i < Nodes.size(); ++i) {
    if (!Nodes[i].Folder || Nodes[i].Parent < 0) continue;  // a store's top folder is the store itself
    // Every folder under "[Gmail]" is one of Gmail's own views of the account's mail (All Mail, Bin, Spam, Sent,
    // Starred, whatever the account's language calls them): none is scanned, and of them only Gmail's trash takes
    // deleted mail.
    const QString& Parent = Nodes[static_cast<std::size_t>(Nodes[i].Parent)].Name;
    const bool GmailView = IsGmailParent(Parent) || !GmailLeaf(Nodes[i].Name).isEmpty();
    const bool GmailTop = IsGmailParent(Nodes[i].Name);
    const TAccountFolder Kind =
        GmailView ? (IsGmailTrashName(IsGmailParent(Parent) ? Nodes[i].Name : GmailLeaf(Nodes[i].Name))
                         ? TAccountFolder::Trash
                         : TAccountFolder::AllMail)
                  : AccountFolderKind(Nodes[i].Name);
    if (GmailTop || Kind != TAccountFolder::None) R.All.push_back(i);
    if (Kind != TAccountFolder::Trash || !IsTarget(*Nodes[i].Folder)) continue;
    // The depth in folder names: the parents, and the parts of a name that holds a server path.
    int Depth = static_cast<int>(Nodes[i].Name.count(QLatin1Char('.')));
    for (int p = Nodes[i].Parent; p >= 0 && Nodes[static_cast<std::size_t>(p)].Parent >= 0;
         p = Nodes[static_cast<std::size_t>(p)].Parent)
      ++Depth;
    const QString Before = Nodes[i].Name.contains(QLatin1Char('.'))
                               ? Nodes[i].Name.section(QLatin1Char('.'), -2, -2)
                               : Nodes[static_cast<std::size_t>(Nodes[i].Parent)].Name;
    // The account a trash belongs to: the folder it is in, or the one above Gmail's "[Gmail]".
    int Account = Nodes[i].Parent;
    if (!Nodes[i].Name.contains(QLatin1Char('.')) && IsGmailParent(Nodes[static_cast<std::size_t>(Account)].Name) &&
        Nodes[static_cast<std::size_t>(Account)].Parent >= 0)
      Account = Nodes[static_cast<std::size_t>(Account)].Parent;
    const long Level = Above.empty() ? 0 : Shared(Account);
    if (Level < 0) continue;
    const long Rank = -1000000 * Level + (IsGmailParent(Before) ? 0 : 1000) + Depth;
    if (R.Trash < 0 || Rank < BestRank) {
      R.Trash = static_cast<int>(i);
      BestRank = Rank;
    }
  }
  return R;
}

// A mail program's local copy of a server's mailbox ("<profile>/ImapMail/<server>/..."): the server holds the
// mail, so a change to these files never reaches it, and the program fetches the mail again or finds its index
// broken.
bool IsServerMirror(const QString& Path) {
  const QStringList Parts = QDir::cleanPath(Path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (qsizetype i = 0; i + 1 < Parts.size(); ++i)
    if (Parts[i] == QLatin1String("ImapMail")) return true;
  return false;
}

void RefuseServerMirror(const QString& Path) {
  if (IsServerMirror(Path))
    Refuse(Path + QStringLiteral(": ") +
           ZuqTranslate(QStringLiteral("refused, this is the mail program's copy of a server's mailbox (ImapMail): "
                                       "a change here does not reach the server. Delete or move this mail in the "
                                       "mail program.")));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Maildir++

namespace ol {

// Folder ids: "" the store's top folder (no mail of its own), "INBOX" the root's own mail, ".A.B" a Maildir++
// folder. StoreID: the root.
class TMaildirStore : public IOlStore {
 public:
  void Open() override {
    UseRoots(MaildirRoots());
    // A root the user set that is no store is named: it is the first place the user will look for the fault. A
    // root that is a store found anyway (another name of it, or a folder in it) is read there, once.
    QStringList Set;
    for (int n = 0; n < 100; ++n) {
      const QString Key = QStringLiteral("MaildirRoot%1").arg(n);
      const QString V = Setting(Key);
      if (V.isEmpty() || fRoots.contains(FollowRoot(V))) continue;
      const QString Held = ReadWithin(FollowRoot(V));
      if (!Held.isEmpty()) {
        GetLogger().WriteLog(QStringLiteral("[Sources] %1=%2: %3").arg(Key, V, Held), lsvInfo);
        continue;
      }
      const QString Why = IsRealDir(FollowRoot(V)) ? QStringLiteral("no Maildir in it") : QStringLiteral("does not exist");
      Set << QStringLiteral("%1 (%2: %3)").arg(V, Key, Why);
      if (!fRoots.isEmpty()) GetLogger().WriteLog(QStringLiteral("[Sources] %1=%2: %3").arg(Key, V, Why), lsvWarning);
    }
    if (fRoots.isEmpty())
      throw EScannerNotAvailable(QStringLiteral("No Maildir store found. Looked in: ") +
                                 (Set + MaildirPlacesTried()).join(QStringLiteral(", ")) +
                                 QStringLiteral(". Set the folder of your store as MaildirRoot0 in the [Sources] "
                                                "section of ") + Settings.GeSettingsIniFile().FileName() +
                                 QStringLiteral("."));
  }
  std::unique_ptr<IOlStore> Clone() const override { return std::make_unique<TMaildirStore>(); }

  // The roots found (FoundMaildirRoots) without those that are a folder of another of them (MaildirRoot0 set to
  // "~/Maildir/.Work" while "~/Maildir" is found, or to a bind mount of such a folder): each is read in the store
  // that holds it, once.
  static QStringList WithoutNestedRoots(const QStringList& Found) {
    TMaildirStore S;
    S.UseRoots(Found);
    std::vector<std::set<TDiskId>> Folders;
    for (const QString& Root : Found) Folders.push_back(S.FolderIds(Root));
    QStringList R;
    for (qsizetype i = 0; i < Found.size(); ++i) {
      const TDiskId Id = DiskIdOf(Found[i]);
      bool Inside = false;
      for (qsizetype j = 0; j < Found.size() && !Inside; ++j)
        Inside = j != i && Id.Known() && Folders[static_cast<std::size_t>(j)].count(Id) > 0;
      if (!Inside) R << Found[i];
    }
    return R;
  }

  std::vector<TOlTreeNode> FolderTree() override {
    std::vector<TOlTreeNode> Nodes;
    for (const QString& Root : fRoots) {
      const int Top = static_cast<int>(Nodes.size());
      for (TOlTreeNode& N : RootTree(Root)) {
        if (N.Parent >= 0) N.Parent += Top;
        Nodes.push_back(std::move(N));
      }
    }
    return Nodes;
  }

  TOlFolderPtr DeletedItemsFolder() override {
    if (fRoots.isEmpty()) return nullptr;
    return TrashOf(fRoots.front());
  }
  TOlFolderList ExcludedFolders() override {
    if (fRoots.isEmpty()) return {};
    // The trash of every store, not only the first one's, and each account's trash, spam and all-mail folders
    // wherever they are.
    TOlFolderList R;
    for (const QString& Root : fRoots) {
      std::vector<TOlTreeNode> Nodes = RootTree(Root);
      for (std::size_t i : FindAccountFolders(Nodes, [](const TOlFolder&) { return false; }).All)
        R.push_back(std::move(Nodes[i].Folder));
      R.push_back(TrashOf(Root));
    }
    return R;
  }

  bool ResolveFolder(const TOlFolder& F) override {
    if (!fRoots.contains(F.StoreID)) return false;
    if (F.EntryID.isEmpty()) return true;
    if (fVerbatim.contains(F.StoreID)) return OlSafeRelativeId(F.EntryID) && IsRealDir(Dir(F));
    if (!ValidFolderId(F.EntryID)) return false;
    if (IsRealDir(Dir(F))) return true;
    // A parent that exists only in the names of its subfolders.
    const QString Prefix = F.EntryID + QLatin1Char('.');
    for (const QString& N : mailpaths::List(F.StoreID, mailpaths::lkDirs | mailpaths::lkHidden))
      if (N.startsWith(Prefix)) return true;
    return false;
  }

  int ListItems(const TOlFolder& F) override {
    fFolderRoot = F.StoreID;
    fFiles.clear();
    if (F.EntryID.isEmpty() || !ResolveFolder(F)) return 0;
    const QString Base = F.EntryID == QLatin1String("INBOX") && !fVerbatim.contains(F.StoreID) ? QString() : F.EntryID + QLatin1Char('/');
    for (const char* Sub : {"cur", "new"}) {
      const QString D = Dir(F) + QLatin1Char('/') + QLatin1String(Sub);
      int Err = 0;
      for (const QString& N : mailpaths::List(D, mailpaths::lkFiles, &Err))
        fFiles << Base + QLatin1String(Sub) + QLatin1Char('/') + N;
      // A folder that cannot be listed (no permission) is told, not taken for an empty one.
      if (Err != 0 && Err != ENOENT) fUnreadable << D + QStringLiteral(": ") + twinlark::platform::SystemErrorMessage(Err);
      // A symbolic link is the name of a mail kept elsewhere (a search folder is made of them): the mail is read
      // where it is. A link whose mail is gone is a mail that cannot be read, and is told as one.
      for (const QString& N : mailpaths::List(D, mailpaths::lkBrokenLinks)) {
        const QString Path = D + QLatin1Char('/') + N;
        struct stat St {};
        const QByteArray Native = mailpaths::Bytes(Path);
        if (::lstat(Native.constData(), &St) == 0 && S_ISLNK(St.st_mode) && ::stat(Native.constData(), &St) != 0)
          fUnreadable << Path + QStringLiteral(": ") +
                             ZuqTranslate(QStringLiteral("a symbolic link to a mail that is not there, left out"));
      }
    }
    return static_cast<int>(fFiles.size());
  }

  TOlItemPtr ReadItem(int Index) override {
    const QString Rel = fFiles.value(Index);
    const QString Path = fFolderRoot + QLatin1Char('/') + Rel;
    QByteArray Data;
    QString Why;
    if (!IsRegularFile(Path)) {
      // Taken by another program (a mail program's move, a synchronising run) since the folder was listed.
      fUnreadable << Path + QStringLiteral(": ") + ZuqTranslate(QString::fromLatin1(NotFound));
      return nullptr;
    }
    if (!ReadWhole(Path, Data, &Why)) {
      fUnreadable << Why;
      return nullptr;
    }
    TParsedMail M;
    if (!ParseMail(Data, M)) {
      fUnreadable << Path + QStringLiteral(": ") + ZuqTranslate(QStringLiteral("not readable as a mail")) +
                         (M.Unreadable.isEmpty() ? QString() : QStringLiteral(" (") + M.Unreadable + QLatin1Char(')'));
      return nullptr;
    }
    if (M.OtherKind) {
      ++fPassedOver.OtherMail;
      return nullptr;
    }
    auto Item = std::make_unique<TOlMailItem>();
    Item->EntryID = Rel;
    Item->SenderName = M.FromName;
    Item->To_ = M.ToNames;
    Item->Subject = M.Subject;
    SetMailBody(*Item, M, Data);
    Item->Size = ClampSize(Data.size());
    Item->Digest = Sha256(Data);
    Item->ReceivedTime = DeliveryTime(Path);
    // The name without its flags, which a mail program changes while the mail stays the same.
    Item->Place = FilePlace(Path, QFileInfo(Path).fileName().section(QLatin1Char(':'), 0, 0));
    return Item;
  }

  TOlFolderList SubFolders(const TOlFolder& F) override {
    std::vector<TOlTreeNode> Nodes;
    if (fVerbatim.contains(F.StoreID)) {
      AddVerbatim(F.StoreID, F.EntryID, -1, Nodes, F.FolderPath, false);
    } else if (F.EntryID.isEmpty() || F.EntryID.startsWith(QLatin1Char('.'))) {
      Nodes.push_back({nullptr, QString(), -1});
      AddChildren(F.StoreID, F.EntryID, 0, Nodes, F.FolderPath, false);
    }
    DropRepeatedFolders(Nodes, [this](const TOlFolder& Sub) { return MailDir(Sub); });
    TOlFolderList R;
    for (TOlTreeNode& N : Nodes)
      if (N.Folder) R.push_back(std::move(N.Folder));
    return R;
  }

  bool DeleteItem(TOlItem& Item) override {
    Step("checking");
    const QString Path = ItemPath(Item);
    RefuseServerMirror(Path);
    if (!CheckUnchanged(Path, Item)) return false;
    const QString Trash = Dir(*TrashOf(Item.Folder->StoreID, Item.Folder->EntryID));
    MoveWhileKeptStays(Item, Path, Trash, fVerbatim.contains(Item.Folder->StoreID));
    return true;
  }

  bool MoveItem(TOlItem& Item, const TOlFolder& Target) override {
    const QString Path = ItemPath(Item);
    if (!fRoots.contains(Target.StoreID) || Target.EntryID.isEmpty() ||
        !(fVerbatim.contains(Target.StoreID) ? OlSafeRelativeId(Target.EntryID) : ValidFolderId(Target.EntryID)))
      Refuse(Target.FolderPath + QStringLiteral(": not a mail folder of this store"));
    RefuseServerMirror(Path);
    RefuseServerMirror(Dir(Target));
    Step("checking");
    if (!CheckUnchanged(Path, Item)) return false;
    MoveWhileKeptStays(Item, Path, Dir(Target), fVerbatim.contains(Target.StoreID));
    return true;
  }

  bool KeptHolds(const TOlItem& Kept, const TOlItem& Item) override {
    // A mail program moving the kept mail from new/ to cur/ (or changing its flags) renames it between two looks
    // into the folder: a file not found is looked for again before it counts as gone.
    for (int Try = 0; Try < 3; ++Try) {
      if (IOlStore::KeptHolds(Kept, Item)) return true;
      try {
        if (IsRegularFile(ItemPath(Kept))) return false;  // there, but changed or marked as deleted
      } catch (const std::exception&) {
        return false;
      }
    }
    return false;
  }

  bool SaveEmails(TOlContactItem&, const QStringList&) override { return false; }
  const QStringList& Roots() const { return fRoots; }
  // Empty when Path is no store's; else where it is read: another name of a store, or a folder of one.
  QString ReadWithin(const QString& Path) {
    const TDiskId Id = DiskIdOf(Path);
    if (!Id.Known()) return {};
    for (const QString& Root : fRoots) {
      if (DiskIdOf(Root) == Id) return QStringLiteral("the same folder as the store %1, read there once").arg(Root);
      if (FolderIds(Root).count(Id)) return QStringLiteral("a folder of the store %1, read there").arg(Root);
    }
    return {};
  }

  bool ItemText(const TOlItem& Item, QString& Title, QString& Text) override {
    QByteArray Data;
    if (!CheckUnchanged(ItemPath(Item), Item, &Data)) return false;
    return MailText(Data, Title, Text);
  }

  void ItemsUnchanged(const std::vector<const TOlItem*>& Items, std::vector<bool>& Out,
                      const std::vector<const TOlItem*>& Acting) override {
    IOlStore::ItemsUnchanged(Items, Out, Acting);
    // A mail another program marked as trashed (the flag "T", as mutt's maildir_trash leaves a deleted mail) goes
    // at that program's next expunge and at the next sync: it is no copy that stays. Other flags only rename it.
    for (std::size_t i = 0; i < Items.size(); ++i) {
      if (!Out[i]) continue;
      try {
        const QString Path = ItemPath(*Items[i]);
        const QString Name = QFileInfo(Path).fileName();
        const qsizetype Info = Name.indexOf(QLatin1String(":2,"));
        if (Info >= 0 && Name.mid(Info + 3).contains(QLatin1Char('T'))) {
          Out[i] = false;
          GetLogger().WriteLog(QStringLiteral("[Action]: %1: the original is marked as deleted by a mail program").arg(Path),
                               lsvError);
        }
      } catch (const std::exception&) {
        Out[i] = false;
      }
    }
  }

  QString FolderLocation(const TOlFolder& F) override { return F.EntryID.isEmpty() ? F.StoreID : Dir(F); }

  static bool MailText(const QByteArray& Data, QString& Title, QString& Text) {
    TParsedMail M;
    if (!ParseMail(Data, M)) return false;
    Title = M.Subject;
    Text = QStringLiteral("From: %1\nTo: %2\nSubject: %3\nDate: %4\n\n%5")
               .arg(M.FromName, M.ToNames, M.Subject, M.Date.toLocalTime().toString(Qt::ISODate), M.Body);
    return true;
  }

 private:
  static bool IsMaildir(const QString& Root) {
    return IsRealDir(Root + QStringLiteral("/cur")) || IsRealDir(Root + QStringLiteral("/new"));
  }
  // Makes Folder a whole Maildir before the mail file Mail goes into it: "cur", "new" and "tmp" (a folder with
  // "cur" alone is one mail readers refuse to open), and in a Maildir++ store the marker "maildirfolder" when the
  // folder itself is new. What is made gets the permissions of the folder the mail comes from and of its marker.
  static void MakeWholeMaildir(const QString& Folder, const QString& Mail, bool Verbatim) {
    const QString Source = QFileInfo(QFileInfo(Mail).absolutePath()).absolutePath();
    const bool New = !IsRealDir(Folder);
    for (const char* Sub : {"/cur", "/new", "/tmp"}) MakeFolderLike(Folder + QLatin1String(Sub), Source);
    if (New && !Verbatim) {
      const QString Marker = Source + QStringLiteral("/maildirfolder");
      PrepareMode(Folder + QStringLiteral("/maildirfolder"), IsRegularFile(Marker) ? ModeOf(Marker) : (ModeOf(Mail) & 0666));
    }
  }
  static void Step(const char* Name) {
    if (OlStoreStepHookForTests) OlStoreStepHookForTests(Name);
  }
  // Moves the mail file Path of Item into the Maildir Folder while a copy of its group stays. A Maildir has no
  // lock another mail program would wait for: the kept rows are looked at just before the rename and again after
  // it, and when none holds then (another program took the kept mail meanwhile), the mail goes back where it was
  // and the row is refused: of two programs each taking the copy the other keeps, one at least puts its copy back.
  void MoveWhileKeptStays(TOlItem& Item, const QString& Path, const QString& Folder, bool Verbatim) {
    struct TDone {
      IOlStore& Judge;
      ~TDone() { Judge.KeptChecked(); }
    } Done{KeptJudge()};
    if (!KeptRowStays(Item)) Refuse(OlKeptGoneText());
    // A parent that exists only in the names of its subfolders (".Work" beside ".Work.Projects") is made now.
    MakeWholeMaildir(Folder, Path, Verbatim);
    Step("moving");
    const QString Moved = MoveIntoFolder(Path, Folder + QStringLiteral("/cur"), WithoutSyncParts(QFileInfo(Path).fileName()));
    if (KeptRowStays(Item)) return;
    QString Back;
    try {
      if (twinlark::platform::RenameNoReplace(mailpaths::Bytes(Moved), mailpaths::Bytes(Path)) == 0)
        Back = Path;
      else
        Back = MoveIntoFolder(Moved, QFileInfo(Path).absolutePath(), QFileInfo(Path).fileName());
    } catch (const std::exception& E) {
      Refuse(OlKeptGoneText() + ZuqTranslate(QStringLiteral("; the mail could not be put back and is in %1 (%2)"))
                                  .arg(Moved, QString::fromUtf8(E.what())));
    }
    GetLogger().WriteLog(QStringLiteral("[Action]: %1: the copy that stays went while the mail was moved; it was put "
                                        "back as %2")
                             .arg(Path, Back),
                         lsvWarning);
    Refuse(OlKeptGoneText());
  }
  static QString StoreName(const QString& Root) { return QFileInfo(Root).fileName(); }
  // The folder tree of one store: its top folder first.
  std::vector<TOlTreeNode> RootTree(const QString& Root) {
    std::vector<TOlTreeNode> Nodes;
    Nodes.push_back({MakeFolder(QString(), Root, FolderName(StoreName(Root))), StoreName(Root), -1});
    if (fVerbatim.contains(Root))
      AddVerbatim(Root, QString(), 0, Nodes, FolderName(StoreName(Root)), true);
    else
      AddChildren(Root, QString(), 0, Nodes);
    DropRepeatedFolders(Nodes, [this](const TOlFolder& F) { return MailDir(F); });
    return Nodes;
  }
  // The folder on disk whose mail a folder of the tree is; empty for a store's top folder, which holds no mail.
  QString MailDir(const TOlFolder& F) const { return F.EntryID.isEmpty() ? QString() : Dir(F); }
  // The folders on disk of the store Root, by device and inode.
  std::set<TDiskId> FolderIds(const QString& Root) {
    std::set<TDiskId> R;
    for (const TOlTreeNode& N : RootTree(Root))
      if (N.Folder && !N.Folder->EntryID.isEmpty())
        if (const TDiskId Id = DiskIdOf(Dir(*N.Folder)); Id.Known()) R.insert(Id);
    return R;
  }
  void UseRoots(const QStringList& Roots) {
    fRoots = Roots;
    fVerbatim.clear();
    fTrash.clear();
    for (const QString& R : fRoots)
      if (!IsMaildir(R)) fVerbatim << R;
  }
  // Deleted mail goes to the account's own trash, found by its name at any depth ("[Gmail]/Trash", "INBOX.Trash",
  // "Deleted Messages"): a synchronising program then takes it to the server's trash instead of making a new
  // folder there. Without one: ".Trash" in a Maildir++ store, "Trash" in a synchronised tree.
  // Given the folder (FolderId) a mail of a tree of Maildirs is in, the trash of the account that folder is in.
  TOlFolderPtr TrashOf(const QString& Root, const QString& FolderId = QString()) {
    const QString Key = fVerbatim.contains(Root) ? Root + QLatin1Char('\n') + FolderId : Root;
    auto Cached = fTrash.find(Key);
    if (Cached != fTrash.end() && IsMaildir(Dir(Cached->second))) return std::make_unique<TOlFolder>(Cached->second);
    std::vector<TOlTreeNode> Nodes = RootTree(Root);
    int Within = -1;
    if (fVerbatim.contains(Root) && !FolderId.isEmpty())
      for (std::size_t i = 0; i < Nodes.size() && Within < 0; ++i)
        if (Nodes[i].Folder && Nodes[i].Folder->EntryID == FolderId) Within = static_cast<int>(i);
    const TAccountFolders Found =
        FindAccountFolders(Nodes, [this](const TOlFolder& F) { return IsMaildir(Dir(F)); }, Within);
    if (Found.Trash >= 0) {
      fTrash[Key] = *Nodes[static_cast<std::size_t>(Found.Trash)].Folder;
      return std::move(Nodes[static_cast<std::size_t>(Found.Trash)].Folder);
    }
    if (fVerbatim.contains(Root))
      return MakeFolder(QStringLiteral("Trash"), Root, FolderName(StoreName(Root)) + QStringLiteral("Trash\\"));
    return MakeFolder(QStringLiteral(".Trash"), Root, FolderName(StoreName(Root)) + QStringLiteral("Trash\\"));
  }
  // The subfolders of Rel in a verbatim tree: each folder that is a Maildir or holds some, the subfolders mbsync
  // keeps as ".Sub" inside their folder ("SubFolders Legacy": "Work/.Projects", "[Gmail]/.All Mail"), and the
  // folders of a folder X kept in ".X.directory" beside it (KMail).
  void AddVerbatim(const QString& Root, const QString& Rel, int ParentIndex, std::vector<TOlTreeNode>& Nodes,
                   const QString& ParentPath, bool Deep, int Depth = 0) {
    if (Depth > 64) return;
    const QString D = Rel.isEmpty() ? Root : Root + QLatin1Char('/') + Rel;
    const QStringList Names =
        mailpaths::List(D, mailpaths::lkDirs | mailpaths::lkHidden);
    QStringList Kids;
    for (const QString& N : Names) {
      if (N == QLatin1String("cur") || N == QLatin1String("new") || N == QLatin1String("tmp")) continue;
      // A hidden folder at the top (a mail indexer's ".notmuch") or KMail's ".X.directory" is no Legacy subfolder.
      if (N.startsWith(QLatin1Char('.')) && (Rel.isEmpty() || N.size() < 2 || N.endsWith(QLatin1String(".directory"))))
        continue;
      Kids << N;
    }
    // The folders of "X" kept in ".X.directory" next to it.
    const QString Base = QFileInfo(D).fileName();
    const QString Side = QFileInfo(D).absolutePath() + QStringLiteral("/.") + Base + QStringLiteral(".directory");
    const QString SideRel = (Rel.contains(QLatin1Char('/')) ? Rel.left(Rel.lastIndexOf(QLatin1Char('/')) + 1) : QString()) +
                            QLatin1Char('.') + Base + QStringLiteral(".directory");
    std::vector<std::pair<QString, QString>> Children;  // id, name
    for (const QString& N : Kids) {
      const QString Sub = D + QLatin1Char('/') + N;
      // A Legacy subfolder is named without its dot.
      if (IsMaildir(Sub) || HoldsMaildirs(Sub))
        Children.push_back({Rel.isEmpty() ? N : Rel + QLatin1Char('/') + N, N.startsWith(QLatin1Char('.')) ? N.mid(1) : N});
    }
    if (!Rel.isEmpty() && IsRealDir(Side))
      for (const QString& N : mailpaths::List(Side, mailpaths::lkDirs))
        if (IsMaildir(Side + QLatin1Char('/') + N)) Children.push_back({SideRel + QLatin1Char('/') + N, N});
    for (const auto& [Id, N] : Children) {
      const QString Shown = DecodeFolderName(N);
      const QString Path = ParentPath + FolderName(Shown);
      const int Index = static_cast<int>(Nodes.size());
      Nodes.push_back({MakeFolder(Id, Root, Path), Shown, ParentIndex});
      if (Deep) AddVerbatim(Root, Id, Index, Nodes, Path, true, Depth + 1);
    }
  }
  static bool ValidFolderId(const QString& Id) {
    return Id == QLatin1String("INBOX") || (Id.startsWith(QLatin1Char('.')) && Id.size() > 1 && OlSafeRelativeId(Id) &&
                                            !Id.contains(QLatin1Char('/')) && Id != QLatin1String(".."));
  }
  QString Dir(const TOlFolder& F) const {
    return F.EntryID == QLatin1String("INBOX") && !fVerbatim.contains(F.StoreID) ? F.StoreID : F.StoreID + QLatin1Char('/') + F.EntryID;
  }
  QString ItemPath(const TOlItem& Item) const {
    if (!Item.Folder || !fRoots.contains(Item.Folder->StoreID)) Refuse(Item.EntryID + QStringLiteral(": not in a known store"));
    CheckId(Item.EntryID);
    const QString Path = Item.Folder->StoreID + QLatin1Char('/') + Item.EntryID;
    if (IsRegularFile(Path)) return Path;
    // A mail program that changed the mail's flags (or moved it from new/ to cur/) renamed it: it is the file of
    // the same unique name in cur/ or new/ (its bytes are still checked).
    const QString Base = MaildirBase(QFileInfo(Path).fileName());
    const QString FolderDir = QFileInfo(QFileInfo(Path).absolutePath()).absolutePath();
    for (const char* Sub : {"cur", "new"}) {
      const QString D = FolderDir + QLatin1Char('/') + QLatin1String(Sub);
      for (const QString& N : mailpaths::List(D, mailpaths::lkFiles | mailpaths::lkHidden))
        if (MaildirBase(N) == Base) return D + QLatin1Char('/') + N;
    }
    return Path;
  }
  // The delivery time in the unique name ("1700000000.M1P2.host"), else the file's time.
  static TDateTime DeliveryTime(const QString& Path) {
    const QString Name = QFileInfo(Path).fileName();
    const qsizetype Dot = Name.indexOf(QLatin1Char('.'));
    bool Ok = false;
    const qint64 Secs = Dot > 0 ? Name.left(Dot).toLongLong(&Ok) : 0;
    if (Ok && Secs > 0) return DateTimeFromUnix(Secs);
    return FileTime(Path);
  }
  // The children of folder Parent ("" the top: Inbox and the first-level folders; ".A": ".A.x"). A folder whose
  // parent folder does not exist on disk (".Work.Projects" without ".Work", as mail servers write them) is shown
  // under its parent's name all the same.
  void AddChildren(const QString& Root, const QString& Parent, int ParentIndex, std::vector<TOlTreeNode>& Nodes,
                   QString ParentPath = QString(), bool Deep = true, int Depth = 0) {
    if (Depth > 64) return;
    if (ParentPath.isEmpty()) ParentPath = FolderName(StoreName(Root));
    if (Parent.isEmpty()) Nodes.push_back({MakeFolder(QStringLiteral("INBOX"), Root, ParentPath + QStringLiteral("Inbox\\")),
                                          QStringLiteral("Inbox"), ParentIndex});
    const QStringList Names = mailpaths::List(Root, mailpaths::lkDirs | mailpaths::lkHidden);
    const QString Prefix = Parent.isEmpty() ? QStringLiteral(".") : Parent + QLatin1Char('.');
    QStringList Children;
    for (const QString& N : Names) {
      if (!N.startsWith(Prefix) || N.size() <= Prefix.size() || !IsMaildir(Root + QLatin1Char('/') + N)) continue;
      const QString Rest = N.mid(Prefix.size());
      const QString Child = Rest.left(Rest.indexOf(QLatin1Char('.')) < 0 ? Rest.size() : Rest.indexOf(QLatin1Char('.')));
      if (!Child.isEmpty() && !Children.contains(Child)) Children << Child;
    }
    for (const QString& Child : Children) {
      const QString N = Prefix + Child;
      const QString Shown = DecodeFolderName(Child);
      const QString Path = ParentPath + FolderName(Shown);
      const int Index = static_cast<int>(Nodes.size());
      Nodes.push_back({MakeFolder(N, Root, Path), Shown, ParentIndex});
      if (Deep) AddChildren(Root, N, Index, Nodes, Path, true, Depth + 1);
    }
  }
  QStringList fRoots;
  QStringList fVerbatim;  // the roots that are trees of Maildirs, not Maildir++ stores
  std::map<QString, TOlFolder> fTrash;  // each root's trash as found last
  QString fFolderRoot;
  QStringList fFiles;
};

}  // namespace ol

QStringList MaildirRoots() { return ol::TMaildirStore::WithoutNestedRoots(FoundMaildirRoots()); }

namespace ol {

// ---------------------------------------------------------------------------------------------------------
// A folder of vCard files. Folder ids: the folder relative to the root ("" the root). StoreID: the root.

class TVCardFolderStore : public IOlStore {
 public:
  void Open() override {
    fRoot = ContactsFolderSetting().isEmpty() ? QString() : FollowRoot(ContactsFolderSetting());
    if (ContactsFolderSetting().isEmpty() || !IsRealDir(fRoot))
      throw EScannerNotAvailable(QStringLiteral("No contacts folder found (") +
                                 (ContactsFolderSetting().isEmpty() ? QStringLiteral("none is set")
                                                                    : ContactsFolderSetting()) +
                                 QStringLiteral("). Set your folder of vCard files as ContactsFolder in the [Sources] "
                                                "section of ") + Settings.GeSettingsIniFile().FileName() +
                                 QStringLiteral("."));
  }
  std::unique_ptr<IOlStore> Clone() const override { return std::make_unique<TVCardFolderStore>(); }

  std::vector<TOlTreeNode> FolderTree() override {
    std::vector<TOlTreeNode> Nodes;
    Nodes.push_back({MakeFolder(QString(), fRoot, FolderName(Name())), Name(), -1});
    AddTree(QString(), FolderName(Name()), 0, Nodes);
    // A folder bound or linked to another of the store ("copy/" a bind mount of "people/") is listed once.
    DropRepeatedFolders(Nodes, [this](const TOlFolder& F) { return Dir(F); });
    return Nodes;
  }
  TOlFolderPtr DeletedItemsFolder() override {
    return MakeFolder(Trash(), fRoot, FolderName(Name()) + FolderName(Trash()));
  }
  TOlFolderPtr DefaultFolder() override { return MakeFolder(QString(), fRoot, FolderName(Name())); }

  bool ResolveFolder(const TOlFolder& F) override {
    return F.StoreID == fRoot && (F.EntryID.isEmpty() || OlSafeRelativeId(F.EntryID)) && IsRealDir(Dir(F));
  }
  int ListItems(const TOlFolder& F) override {
    fEntries.clear();
    fCached.clear();
    if (!ResolveFolder(F)) return 0;
    const QString Base = F.EntryID.isEmpty() ? QString() : F.EntryID + QLatin1Char('/');
    QStringList Files;
    int Err = 0;
    for (const QString& N : mailpaths::List(Dir(F), mailpaths::lkFiles, &Err))
      if (N.endsWith(QLatin1String(".vcf"), Qt::CaseInsensitive)) Files << N;
    if (Err != 0 && Err != ENOENT) fUnreadable << Dir(F) + QStringLiteral(": ") + twinlark::platform::SystemErrorMessage(Err);
    LogContactRecoveryCopies(Dir(F));
    // Every card of a file is a contact of its own.
    for (const QString& N : Files) {
      const QString Rel = Base + N;
      if (!Load(Rel)) {
        fUnreadable << fLoadError;
        continue;
      }
      const int Cards = static_cast<int>(fFile.Cards.size());
      if (Cards == 0 && !fData.trimmed().isEmpty())
        fUnreadable << fRoot + QLatin1Char('/') + Rel + QStringLiteral(": ") +
                           ZuqTranslate(QStringLiteral("no card in it can be read"));
      for (int c = 0; c < Cards; ++c) fEntries.push_back({Rel, c, Cards});
    }
    return static_cast<int>(fEntries.size());
  }
  TOlItemPtr ReadItem(int Index) override {
    if (Index < 0 || static_cast<std::size_t>(Index) >= fEntries.size()) return nullptr;
    const TEntry& E = fEntries[static_cast<std::size_t>(Index)];
    if (!Load(E.Rel)) {
      fUnreadable << fLoadError;
      return nullptr;
    }
    if (static_cast<std::size_t>(E.Card) >= fFile.Cards.size()) {
      fUnreadable << fRoot + QLatin1Char('/') + E.Rel + QStringLiteral(": ") +
                         ZuqTranslate(QStringLiteral("changed while it was read"));
      return nullptr;
    }
    const vcard::TVCard& Card = fFile.Cards[static_cast<std::size_t>(E.Card)];
    if (Card.IsGroup()) {
      ++fPassedOver.GroupCards;
      return nullptr;
    }
    const QString Path = fRoot + QLatin1Char('/') + E.Rel;
    auto Item = CardItem(Card, FileTime(Path));
    Item->EntryID = E.Rel;
    if (E.Cards > 1) {
      const QByteArray Bytes = Card.ToBytes();
      Item->Within = QFileInfo(Path).fileName();
      Item->Offset = E.Card;
      Item->Size = ClampSize(Bytes.size());
      Item->Digest = Sha256(Bytes);
      Item->Place = PartPlace(Path, E.Card);
    } else {
      Item->Size = ClampSize(fData.size());
      Item->Digest = Sha256(fData);
      Item->Place = FilePlace(Path);
    }
    return Item;
  }
  TOlFolderList SubFolders(const TOlFolder& F) override {
    TOlFolderList R;
    if (!ResolveFolder(F)) return R;
    std::vector<TOlTreeNode> Nodes;
    for (const QString& N : SubDirs(Dir(F))) {
      const QString Id = F.EntryID.isEmpty() ? N : F.EntryID + QLatin1Char('/') + N;
      Nodes.push_back({MakeFolder(Id, fRoot, F.FolderPath + FolderName(N)), N, -1});
    }
    DropRepeatedFolders(Nodes, [this](const TOlFolder& Sub) { return Dir(Sub); });
    for (TOlTreeNode& N : Nodes) R.push_back(std::move(N.Folder));
    return R;
  }

  bool DeleteItem(TOlItem& Item) override { return Take(Item, fRoot + QLatin1Char('/') + Trash()); }
  bool MoveItem(TOlItem& Item, const TOlFolder& Target) override {
    if (Target.StoreID != fRoot || (!Target.EntryID.isEmpty() && !OlSafeRelativeId(Target.EntryID)))
      Refuse(Target.FolderPath + QStringLiteral(": not a folder of this store"));
    return Take(Item, Dir(Target));
  }
  // The card is written in place under its file's locks (a card file of its own too: a program appending a card to
  // it meanwhile keeps that card), once the card and the contacts merged into it (the kept items of its group) are
  // found under those locks as the scan saw them.
  bool SaveEmails(TOlContactItem& Item, const QStringList& Emails) override {
    const QString Path = ItemPath(Item);
    QStringList NonEmpty = Emails;
    NonEmpty.removeAll(QString());
    if (ContactLockHookForTests) ContactLockHookForTests(Path);
    const TStoreLock StoreLock(fRoot);
    TLockedCards Locked(Path);
    if (!Locked.Exists()) return false;
    vcard::TVCardFile F = Locked.File;
    std::vector<bool> Taken(F.Cards.size(), false);
    int i = 0;
    if (!Item.Within.isEmpty()) {
      i = TakeCard(F, Item, Taken);
      if (i < 0) Refuse(CardGoneText(F, Item, Path));
      CheckKept(Item, Path, &F, &Taken, MergedGoneText());
    } else {
      if (Sha256(Locked.Old()) != Item.Digest)
        Refuse(Path + QStringLiteral(": ") + ZuqTranslate(QStringLiteral("refused, the contact changed since the scan")));
      if (F.Cards.empty()) Refuse(Path + QStringLiteral(": no card"));
      CheckKept(Item, Path, nullptr, nullptr, MergedGoneText());
    }
    if (!F.Writable)
      Refuse(Path + QStringLiteral(": ") +
             ZuqTranslate(QStringLiteral("refused, its UTF-16 text cannot be written back unchanged")));
    F.Cards[static_cast<std::size_t>(i)].SetEmails(NonEmpty);
    Locked.Write(F, vcard::CardOffset(Locked.File, static_cast<std::size_t>(i)));
    if (!Item.Within.isEmpty()) {
      const QByteArray Card = F.Cards[static_cast<std::size_t>(i)].ToBytes();
      Item.Digest = Sha256(Card);
      Item.Size = ClampSize(Card.size());
      Item.Offset = i;
    } else {
      const QByteArray Out = F.FileBytes();
      Item.Digest = Sha256(Out);
      Item.Size = ClampSize(Out.size());
    }
    return true;
  }
  bool ItemText(const TOlItem& Item, QString& Title, QString& Text) override {
    const QString Path = ItemPath(Item);
    QByteArray Data;
    if (!Item.Within.isEmpty()) {
      vcard::TVCardFile F;
      const int i = FindCard(Item, Path, F);
      if (i < 0) return false;
      Text = F.Cards[static_cast<std::size_t>(i)].ShownText();
    } else if (!CheckUnchanged(Path, Item, &Data)) {
      return false;
    } else {
      const vcard::TVCardFile F = vcard::ReadVCardFile(Data);
      Text = F.Unreadable.isEmpty() ? F.ShownText() : ZuqDecodeText(Data);
    }
    Title = static_cast<const TOlContactItem&>(Item).FullName;
    return true;
  }
  QString FolderLocation(const TOlFolder& F) override { return Dir(F); }

  // The contact fields of a card; Fallback when it has no REV.
  static std::unique_ptr<TOlContactItem> CardItem(const vcard::TVCard& Card, TDateTime Fallback) {
    auto Item = std::make_unique<TOlContactItem>();
    Item->FullName = Card.FullName();
    if (Item->FullName.isEmpty()) Item->FullName = Card.FileAs();
    // One name is one text whichever Unicode form the program that wrote it uses (a Mac's decomposed form).
    Item->FullName = Item->FullName.normalized(QString::NormalizationForm_C);
    Item->StoredEmails = Card.Emails();
    Item->StoredEmails.removeAll(QString());
    if (Item->FullName.isEmpty() || Item->StoredEmails.isEmpty()) {
      const QByteArray Key = Card.ContentKey();
      Item->HasContent = !Key.isEmpty();
      const QByteArray Digest = QCryptographicHash::hash(Key, QCryptographicHash::Blake2b_256);
      std::memcpy(Item->ContentDigest.data(), Digest.constData(), Item->ContentDigest.size());
      // Cards of one name and no address are one group whatever else they hold: what they hold is kept to tell
      // them apart (the name's own lines, which grouped them, left out).
      if (!Item->FullName.isEmpty()) {
        QList<QByteArray> Kept;
        for (const QByteArray& E : Key.split('\n'))
          if (!E.isEmpty() && !E.startsWith("FN;") && !E.startsWith("N;")) Kept << E;
        Item->Values = Kept.join('\n');
      }
    }
    Item->Email1Address = Item->StoredEmails.value(0);
    Item->Email2Address = Item->StoredEmails.value(1);
    Item->Email3Address = Item->StoredEmails.value(2);
    const QDateTime Rev = Card.Rev();
    Item->LastModificationTime = Rev.isValid() ? ToTDateTime(Rev) : Fallback;
    return Item;
  }

 private:
  static QString Trash() { return QStringLiteral("Deleted Items"); }
  QString Name() const { return QFileInfo(fRoot).fileName(); }
  QString Dir(const TOlFolder& F) const { return F.EntryID.isEmpty() ? fRoot : fRoot + QLatin1Char('/') + F.EntryID; }
  QString ItemPath(const TOlItem& Item) const {
    if (!Item.Folder || Item.Folder->StoreID != fRoot) Refuse(Item.EntryID + QStringLiteral(": not in this store"));
    CheckId(Item.EntryID);
    return fRoot + QLatin1Char('/') + Item.EntryID;
  }
  static QStringList SubDirs(const QString& Dir) {
    return mailpaths::List(Dir, mailpaths::lkDirs);
  }
  void AddTree(const QString& Id, const QString& Path, int Parent, std::vector<TOlTreeNode>& Nodes, int Depth = 0) {
    if (Depth > 64) return;
    const QString D = Id.isEmpty() ? fRoot : fRoot + QLatin1Char('/') + Id;
    for (const QString& N : SubDirs(D)) {
      const QString Sub = Id.isEmpty() ? N : Id + QLatin1Char('/') + N;
      const int Index = static_cast<int>(Nodes.size());
      Nodes.push_back({MakeFolder(Sub, fRoot, Path + FolderName(N)), N, Parent});
      AddTree(Sub, Path + FolderName(N), Index, Nodes, Depth + 1);
    }
  }

  // Reads the file Rel (relative to the root) unless it is the one read last.
  bool Load(const QString& Rel) {
    if (Rel == fCached) return true;
    fCached.clear();
    fFile = {};
    const QString Path = fRoot + QLatin1Char('/') + Rel;
    if (!IsRegularFile(Path)) {
      fLoadError = Path + QStringLiteral(": ") + ZuqTranslate(QString::fromLatin1(NotFound));
      return false;
    }
    if (!ReadWhole(Path, fData, &fLoadError)) return false;
    fFile = vcard::ReadVCardFile(fData);
    if (!fFile.Unreadable.isEmpty()) {
      fLoadError = Path + QStringLiteral(": ") + ZuqTranslate(fFile.Unreadable);
      fFile = {};
      return false;
    }
    fCached = Rel;
    return true;
  }
  // The card of Item in its file as the file is now: -1 when the file went; refused when no card has the bytes
  // the scan saw.
  static int FindCard(const TOlItem& Item, const QString& Path, vcard::TVCardFile& F) {
    if (!IsRegularFile(Path)) return -1;
    QByteArray Data;
    if (!ReadWhole(Path, Data)) Refuse(Path + QStringLiteral(": cannot be read"));
    F = vcard::ReadVCardFile(Data);
    int First = -1;
    for (std::size_t i = 0; i < F.Cards.size(); ++i) {
      if (Sha256(F.Cards[i].ToBytes()) != Item.Digest) continue;
      if (static_cast<std::int64_t>(i) == Item.Offset) return static_cast<int>(i);
      if (First < 0) First = static_cast<int>(i);
    }
    if (First < 0) Refuse(Path + QStringLiteral(": refused, the contact changed since the scan"));
    return First;
  }
  // Acts on Item (a card file of its own, or a card of a file of several) under the store's lock: its group's
  // kept cards are found first, then Item's card among the cards they did not take, and the card goes into ToDir.
  // A kept card gone or changed refuses the group; a card found no more (another run or program removed it, the
  // equal card left being a kept one) is refused, never replaced by another equal card.
  bool Take(TOlItem& Item, const QString& ToDir) {
    const QString Path = ItemPath(Item);
    if (ContactLockHookForTests) ContactLockHookForTests(Path);
    const TStoreLock StoreLock(fRoot);
    if (!Item.Within.isEmpty()) return TakeCardOut(Item, Path, ToDir);
    // A card file of its own moves under the same locks as a file of several is rewritten: a program appending a
    // card to it waits until it went, and a card appended before is seen here, and the file stays.
    TLockedCards Locked(Path);
    if (!Locked.Exists()) return false;
    CheckKept(Item, Path, nullptr, nullptr);
    if (!Locked.StillNamed() || Sha256(Locked.Old()) != Item.Digest)
      Refuse(Path + QStringLiteral(": ") +
             ZuqTranslate(QStringLiteral("refused, the file changed since the scan (a card was added to it or edited)")));
    if (OlStoreStepHookForTests) OlStoreStepHookForTests("moving");
    const QString Moved = MoveIntoFolder(Path, ToDir);
    // A program that saves the file by renaming a new one over it takes no lock: what moved is looked at again, and
    // a file other than the one checked (a card added or edited meanwhile) goes back to its name, refused.
    QByteArray Data;
    if (ReadWhole(Moved, Data) && Sha256(Data) == Item.Digest) return true;
    QString Back;
    try {
      Back = twinlark::platform::RenameNoReplace(mailpaths::Bytes(Moved), mailpaths::Bytes(Path)) == 0
                 ? Path
                 : MoveIntoFolder(Moved, QFileInfo(Path).absolutePath(), QFileInfo(Path).fileName());
    } catch (const std::exception& E) {
      Refuse(Path + QStringLiteral(": ") +
             ZuqTranslate(QStringLiteral("refused, the file changed since the scan (a card was added to it or edited)")) +
             ZuqTranslate(QStringLiteral("; the file could not be put back and is in %1 (%2)"))
                 .arg(Moved, QString::fromUtf8(E.what())));
    }
    if (Back != Path)
      GetLogger().WriteLog(QStringLiteral("[Action]: %1: the file changed while it was moved; it was put back as %2")
                               .arg(Path, Back),
                           lsvWarning);
    Refuse(Path + QStringLiteral(": ") +
           ZuqTranslate(QStringLiteral("refused, the file changed since the scan (a card was added to it or edited)")));
  }
  // The kept cards of Item's group are still there as the scan saw them: those in the file Path (read into File,
  // under its locks) take their cards in Taken; refused when one went or changed.
  void CheckKept(const TOlItem& Item, const QString& Path, const vcard::TVCardFile* File, std::vector<bool>* Taken,
                 const QString& Why = KeptGoneText()) {
    for (const TOlItem* K : fKept) {
      if (!K || K == &Item || K->DupGroup != Item.DupGroup || !K->Folder) continue;
      bool There = false;
      try {
        const QString KeptPath = ItemPath(*K);
        if (K->Within.isEmpty()) {
          QByteArray Data;
          There = IsRegularFile(KeptPath) && ReadWhole(KeptPath, Data) && Sha256(Data) == K->Digest;
        } else if (KeptPath == Path && File && Taken) {
          There = TakeCard(*File, *K, *Taken) >= 0;
        } else {
          QByteArray Data;
          std::vector<bool> Own;
          There = IsRegularFile(KeptPath) && ReadWhole(KeptPath, Data) &&
                  TakeCard(vcard::ReadVCardFile(Data), *K, Own) >= 0;
        }
      } catch (const std::exception&) {
        There = false;
      }
      if (!There) Refuse(Why);
    }
  }
  // Takes the card of Item out of its file Path into a file of its own in ToDir (synced first), then writes the
  // file again without it, in place under its locks: the file's other cards stay where they are.
  bool TakeCardOut(TOlItem& Item, const QString& Path, const QString& ToDir) {
    TLockedCards Locked(Path);
    if (!Locked.Exists()) return false;
    vcard::TVCardFile F = Locked.File;
    std::vector<bool> Taken(F.Cards.size(), false);
    CheckKept(Item, Path, &F, &Taken);
    const int i = TakeCard(F, Item, Taken);
    if (i < 0) Refuse(CardGoneText(F, Item, Path));
    if (!F.Writable)
      Refuse(Path + QStringLiteral(": ") +
             ZuqTranslate(QStringLiteral("refused, its UTF-16 text cannot be written back unchanged")));
    const QString Copy = WriteNewFile(ToDir, QFileInfo(Path).completeBaseName(),
                                      vcard::EncodeVCardBytes(F.Cards[static_cast<std::size_t>(i)].ToBytes(), F.Encoding),
                                      Path);
    // The card stays in its file when that cannot be written without it: its copy goes again, so that a failed
    // delete (a full disk) leaves it in one place, and a second try adds no second copy.
    auto Fail = [&Copy](const QString& Why) {
      QString Told = Why;
      if (::unlink(mailpaths::Bytes(Copy).constData()) != 0)
        Told += ZuqTranslate(QStringLiteral("; its copy %1 is still there")).arg(Copy);
      Refuse(Told);
    };
    F.RemoveCard(static_cast<std::size_t>(i));
    // The file's last card went (into a file of its own): a file left with no card, or only empty lines, is
    // emptied; it stays in its folder, where a program appending to it looks for it. Text other than that stays.
    if (F.Cards.empty() && F.ToBytes().trimmed().isEmpty()) {
      try {
        Locked.Empty();
      } catch (const std::exception& E) {
        Fail(QString::fromUtf8(E.what()));
      }
      return true;
    }
    try {
      Locked.Write(F, vcard::CardOffset(Locked.File, static_cast<std::size_t>(i)));
    } catch (const std::exception& E) {
      Fail(QString::fromUtf8(E.what()));
    }
    return true;
  }
  // The store's own lock, an flock on its folder: two runs of the program act on it one after the other, each
  // checking the kept cards as they are then. Held for one card's action.
  class TStoreLock {
   public:
    explicit TStoreLock(const QString& Root) {
      fFd = ::open(mailpaths::Bytes(Root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fFd < 0) Refuse(Root + QStringLiteral(": ") + twinlark::platform::SystemErrorMessage(errno));
      const mbox::TDotLockTiming T = mbox::DotLockTiming();
      for (int Try = 0; Try < std::max(1, T.Tries); ++Try) {
        if (::flock(fFd, LOCK_EX | LOCK_NB) == 0) return;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (Try + 1 < T.Tries) ::usleep(static_cast<useconds_t>(std::max(0, T.DelayMs)) * 1000);
      }
      ::close(fFd);
      Refuse(Root + QStringLiteral(": ") + ZuqTranslate(QStringLiteral("in use by another run of the program")));
    }
    ~TStoreLock() { ::close(fFd); }
    TStoreLock(const TStoreLock&) = delete;
    TStoreLock& operator=(const TStoreLock&) = delete;

   private:
    int fFd = -1;
  };
  // Writes Data to a new file "<Stem>-<n>.vcf" in Dir (never replacing one) with the mode of ModeOf, synced.
  static QString WriteNewFile(const QString& Dir, const QString& Stem, const QByteArray& Data, const QString& ModeOf) {
    MakeFolderLike(Dir, QFileInfo(ModeOf).path());
    struct stat St {};
    const mode_t Mode = ::stat(mailpaths::Bytes(ModeOf).constData(), &St) == 0 ? (St.st_mode & 0777) : 0600;
    for (int n = 1; n < 10000; ++n) {
      const QString To = Dir + QLatin1Char('/') + Stem + QStringLiteral("-%1.vcf").arg(n);
      const int Fd = ::open(mailpaths::Bytes(To).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, Mode);
      if (Fd < 0) {
        if (errno == EEXIST) continue;
        Refuse(To + QStringLiteral(": ") + twinlark::platform::SystemErrorMessage(errno));
      }
      ::fchmod(Fd, Mode);
      bool Ok = true;
      for (qsizetype Done = 0; Ok && Done < Data.size();) {
        const ssize_t W = ::write(Fd, Data.constData() + Done, static_cast<size_t>(Data.size() - Done));
        if (W < 0 && errno == EINTR) continue;
        Ok = W > 0;
        Done += W > 0 ? W : 0;
      }
      Ok = Ok && ::fsync(Fd) == 0;
      const int Err = errno;
      ::close(Fd);
      if (!Ok) {
        ::unlink(mailpaths::Bytes(To).constData());
        Refuse(To + QStringLiteral(": ") + twinlark::platform::SystemErrorMessage(Err));
      }
      return To;
    }
    Refuse(Dir + QStringLiteral(": no free name"));
  }

  struct TEntry {
    QString Rel;
    int Card = 0;
    int Cards = 1;
  };
  QString fRoot;
  std::vector<TEntry> fEntries;
  QString fCached;
  QString fLoadError;  // why the last Load failed
  QByteArray fData;
  vcard::TVCardFile fFile;
};

}  // namespace ol

// ---------------------------------------------------------------------------------------------------------
// mbox folders

namespace oe {

// 32-bit ids for folders and messages, shared by every connection of the process.
class TIdRegistry {
 public:
  static TIdRegistry& Instance() {
    static TIdRegistry R;
    return R;
  }
  std::uint32_t FolderId(const QString& File) {
    std::lock_guard<std::mutex> G(fLock);
    auto It = fFolders.find(File);
    if (It != fFolders.end()) return It->second;
    return fFolders[File] = ++fNext;
  }
  std::uint32_t MessageId(const QString& File, std::int64_t Offset, const QByteArray& Digest) {
    std::lock_guard<std::mutex> G(fLock);
    const QString Key = File + QLatin1Char('\n') + QString::number(Offset) + QLatin1Char('\n') + QString::fromLatin1(Digest.toHex());
    auto It = fMessages.find(Key);
    if (It != fMessages.end()) return It->second;
    return fMessages[Key] = ++fNext;
  }

 private:
  std::mutex fLock;
  std::uint32_t fNext = 0;
  std::map<QString, std::uint32_t> fFolders, fMessages;
};

// Folder ids (EntryID): the mailbox file relative to its root (StoreID); "" a root's top folder when there are
// several roots (the local folders and one per IMAP account), each then shown under its name.
class TMboxStore : public IOlStore {
 public:
  void Open() override {
    fRoots.clear();
    std::set<TDiskId> Ids;
    for (const QString& R : MboxFolders()) {
      const QString Root = FollowRoot(R);
      if (Root.isEmpty() || !IsRealDir(Root) || fRoots.contains(Root)) continue;
      // One folder under two names (a link, a bind mount) is one root.
      const TDiskId Id = DiskIdOf(Root);
      if (Id.Known() && !Ids.insert(Id).second) continue;
      fRoots << Root;
    }
    fRoot = fRoots.value(0);
    if (fRoots.isEmpty())
      throw EScannerNotAvailable(
          QStringLiteral("No mbox mail folders found. Looked in: ") +
          (Setting(QStringLiteral("MboxFolder")).isEmpty()
               ? QDir::homePath() + QStringLiteral("/.thunderbird (the local folders of the default profile)")
               : Setting(QStringLiteral("MboxFolder"))) +
          QStringLiteral(". Set the folder of your mailbox files as MboxFolder in the [Sources] section of ") +
          Settings.GeSettingsIniFile().FileName() + QStringLiteral("."));
  }
  std::unique_ptr<IOlStore> Clone() const override { return std::make_unique<TMboxStore>(); }

  std::vector<TOlTreeNode> FolderTree() override {
    std::vector<TOlTreeNode> Nodes;
    for (const QString& Root : fRoots) {
      const int Top = Named() ? static_cast<int>(Nodes.size()) : -1;
      if (Top >= 0) Nodes.push_back({MakeFolder(QString(), Root, Prefix(Root)), QFileInfo(Root).fileName(), -1});
      const int First = static_cast<int>(Nodes.size());
      std::vector<mbox::TMboxFolder> Tree = mbox::ListMboxTree(Root);
      for (const mbox::TMboxFolder& M : Tree) {
        int Parent = Top;
        for (int i = static_cast<int>(Nodes.size()) - 1; i >= First; --i)
          if (M.Names.size() > 1 && Tree[static_cast<std::size_t>(i - First)].Names == M.Names.mid(0, M.Names.size() - 1)) {
            Parent = i;
            break;
          }
        Nodes.push_back({Folder(M, Root), M.Name, Parent});
      }
    }
    return Nodes;
  }
  TOlFolderPtr DeletedItemsFolder() override { return fRoots.isEmpty() ? nullptr : TrashOf(fRoots.front()); }
  TOlFolderList ExcludedFolders() override {
    // Each root's trash, and the trash, spam and all-mail folders of each account wherever they are.
    TOlFolderList R;
    for (const QString& Root : fRoots) {
      std::vector<TOlTreeNode> Nodes = RootTree(Root);
      for (std::size_t i : FindAccountFolders(Nodes, [](const TOlFolder&) { return false; }).All)
        R.push_back(std::move(Nodes[i].Folder));
      R.push_back(TrashOf(Root));
    }
    return R;
  }

  // The roots, each shown under its name (the mail program's local folders beside other stores).
  const QStringList& Roots() const { return fRoots; }
  void NameEveryRoot() { fNamed = true; }
  // Leaves out the roots that are one of the folders Roots, whatever their names.
  void DropRoots(const QStringList& Roots) {
    std::set<TDiskId> Ids;
    for (const QString& R : Roots) {
      fRoots.removeAll(R);
      if (const TDiskId Id = DiskIdOf(R); Id.Known()) Ids.insert(Id);
    }
    fRoots.removeIf([&](const QString& R) { return Ids.count(DiskIdOf(R)) > 0; });
    fRoot = fRoots.value(0);
  }

  bool ResolveFolder(const TOlFolder& F) override {
    if (!fRoots.contains(F.StoreID)) return false;
    if (F.EntryID.isEmpty()) return Named();
    return OlSafeRelativeId(F.EntryID) && IsRegularFile(File(F));
  }
  int ListItems(const TOlFolder& F) override {
    fMessages.clear();
    fFile.clear();
    QString Error;
    if (!ResolveFolder(F)) return 0;
    // Read in blocks: a large mailbox is never held whole.
    if (!mbox::SplitMboxFile(File(F), fMessages, Error)) {
      GetLogger().WriteLog(QStringLiteral("[Scan]: ") + Error, lsvError);
      fUnreadable << Error;
      return 0;
    }
    fFile = File(F);
    fFileTime = FileTime(fFile);
    fFileId = DiskIdOf(fFile);
    CheckIsMailbox();
    // A change of it cut off earlier (the program was killed): the copy it kept is told at every scan until the
    // user removed it, and no action changes the mailbox before.
    const QStringList Kept = mbox::LeftoversOfCutOffChanges(fFile);
    if (!Kept.isEmpty())
      GetLogger().WriteLog(QStringLiteral("[Scan]: %1: an earlier change of it was cut off; the mail it held then is "
                                          "kept in %2 (a mailbox file), and the mailbox is not changed until that "
                                          "file is removed")
                               .arg(fFile, Kept.join(QStringLiteral(", "))),
                           lsvWarning);
    for (const QString& Note : mbox::AppendNotes(fFile))
      GetLogger().WriteLog(QStringLiteral("[Scan]: ") + mbox::AppendNoteText(fFile, Note), lsvWarning);
    return static_cast<int>(fMessages.size());
  }
  TOlItemPtr ReadItem(int Index) override {
    if (Index < 0 || static_cast<std::size_t>(Index) >= fMessages.size()) return nullptr;
    const mbox::TMboxMessage& Msg = fMessages[static_cast<std::size_t>(Index)];
    QByteArray Raw;
    QString Error;
    const QString Where = ZuqTranslate(QStringLiteral("%1 (the message at byte %2)")).arg(fFile).arg(Msg.Offset);
    if (Msg.Doubtful) {
      fUnreadable << Where + QStringLiteral(": ") +
                         ZuqTranslate(QStringLiteral("next to a line some mail readers start another mail at and others "
                                                     "do not, it may be part of a mail or hold two"));
      return nullptr;
    }
    if (Msg.Length > MaxItemBytes) {
      fUnreadable << Where + QStringLiteral(": ") +
                         ZuqTranslate(QStringLiteral("larger than %1 MB")).arg(MaxItemBytes / (1024 * 1024));
      return nullptr;
    }
    if (!mbox::ReadRange(fFile, Msg.Offset, Msg.Length, Raw, Error)) {
      // The mailbox was cut short, replaced or taken away since it was listed.
      fUnreadable << Where + QStringLiteral(": ") +
                         ZuqTranslate(IsRegularFile(fFile)
                                          ? QStringLiteral("cut off: the mailbox is shorter than when it was listed")
                                          : QString::fromLatin1(NotFound));
      return nullptr;
    }
    // Deleted by the mail program, only not yet compacted away: not mail any more.
    if (mbox::IsExpunged(Raw)) return nullptr;
    TParsedMail M;
    const QByteArray Text = mbox::MessageText(std::move(Raw));
    if (!ParseMail(Text, M)) {
      fUnreadable << Where + QStringLiteral(": ") + ZuqTranslate(QStringLiteral("not readable as a mail")) +
                         (M.Unreadable.isEmpty() ? QString() : QStringLiteral(" (") + M.Unreadable + QLatin1Char(')'));
      return nullptr;
    }
    if (M.OtherKind) {
      ++fPassedOver.OtherMail;
      return nullptr;
    }
    auto Item = std::make_unique<TOlMailItem>();
    Item->SenderName = M.FromName;
    Item->To_ = M.ToNames;
    Item->Subject = M.Subject;
    // The body is compared whole, a zero character in it included.
    SetMailBody(*Item, M, Text);
    Item->ReceivedTime = M.Date.isValid() ? ToTDateTime(M.Date) : fFileTime;
    Item->Size = ClampSize(Msg.Length);
    Item->Offset = Msg.Offset;
    Item->Length = Msg.Length;
    Item->Digest = Msg.Digest;
    Item->ItemID = TIdRegistry::Instance().MessageId(fFile, Msg.Offset, Msg.Digest);
    Item->EntryID = QString::number(Item->ItemID);
    if (!fFileId.Known()) fFileId = DiskIdOf(fFile);
    Item->Place = {fFileId.Device, fFileId.Inode, QByteArray(), static_cast<std::int64_t>(Msg.Offset)};
    return Item;
  }
  TOlFolderList SubFolders(const TOlFolder& F) override {
    TOlFolderList R;
    if (!ResolveFolder(F)) return R;
    if (F.EntryID.isEmpty()) {
      for (const mbox::TMboxFolder& M : mbox::ListMboxTree(F.StoreID))
        if (M.Names.size() == 1) R.push_back(Folder(M, F.StoreID));
      return R;
    }
    const QString Sbd = File(F) + QStringLiteral(".sbd");
    if (!IsRealDir(Sbd)) return R;
    // The names down to F, from its id ("A.sbd/B" is B inside A).
    QStringList Parents = F.EntryID.split(QLatin1Char('/'));
    for (QString& P : Parents)
      if (P.endsWith(QLatin1String(".sbd"))) P.chop(4);
    for (const mbox::TMboxFolder& M : mbox::ListMboxTree(Sbd)) {
      if (M.Names.size() != 1) continue;
      mbox::TMboxFolder Sub = M;
      Sub.Names = Parents + M.Names;
      R.push_back(Folder(Sub, F.StoreID));
    }
    return R;
  }

  bool DeleteItem(TOlItem& Item) override {
    std::vector<TOlActionResult> R;
    DeleteItems({&Item}, R);
    return Single(R);
  }
  bool MoveItem(TOlItem& Item, const TOlFolder& Target) override {
    std::vector<TOlActionResult> R;
    MoveItems({&Item}, Target, R);
    return Single(R);
  }
  bool Batches() const override { return true; }
  void DeleteItems(const std::vector<TOlItem*>& Items, std::vector<TOlActionResult>& Results) override {
    // Deleted mail goes to the Trash folder of its own account: nothing is lost.
    Results.assign(Items.size(), TOlActionResult());
    std::map<QString, std::vector<std::size_t>> ByRoot;
    for (std::size_t i = 0; i < Items.size(); ++i)
      ByRoot[Items[i]->Folder ? Items[i]->Folder->StoreID : QString()].push_back(i);
    for (const auto& [Root, Indexes] : ByRoot) {
      std::vector<TOlItem*> Some;
      for (std::size_t i : Indexes) Some.push_back(Items[i]);
      std::vector<TOlActionResult> R;
      Transfer(Some, File(*TrashOf(fRoots.contains(Root) ? Root : fRoot)), R);
      for (std::size_t k = 0; k < Indexes.size(); ++k) Results[Indexes[k]] = R[k];
    }
  }

  void MoveItems(const std::vector<TOlItem*>& Items, const TOlFolder& Target,
                 std::vector<TOlActionResult>& Results) override {
    if (!fRoots.contains(Target.StoreID) || !OlSafeRelativeId(Target.EntryID)) {
      Results.assign(Items.size(), TOlActionResult{false, Target.FolderPath + QStringLiteral(": not a folder of this store")});
      return;
    }
    Transfer(Items, File(Target), Results);
  }
  bool SaveEmails(TOlContactItem&, const QStringList&) override { return false; }
  bool ItemText(const TOlItem& Item, QString& Title, QString& Text) override {
    QByteArray Raw;
    QString Error;
    const QString F = ItemFile(Item);
    if (!IsRegularFile(F)) return false;
    // The scanned place first: only when its bytes are no longer the message's is the whole mailbox searched.
    const bool AtItsPlace = mbox::ReadRange(F, Item.Offset, Item.Length, Raw, Error) &&
                            Sha256(Raw) == Item.Digest;
    if (!AtItsPlace && !mbox::ReadMessage(F, Item.Offset, Item.Digest, Raw, Error)) Refuse(Error);
    return ol::TMaildirStore::MailText(mbox::MessageText(Raw), Title, Text);
  }
  QString FolderLocation(const TOlFolder& F) override { return QFileInfo(File(F)).absolutePath(); }
  void ItemsUnchanged(const std::vector<const TOlItem*>& Items, std::vector<bool>& Out,
                      const std::vector<const TOlItem*>& Acting) override {
    // Each mailbox is read once, however many of its messages are asked for.
    Out.assign(Items.size(), false);
    std::map<QString, std::vector<std::size_t>> ByFile;
    std::map<QString, std::vector<const TOlItem*>> ActingByFile;
    for (std::size_t i = 0; i < Items.size(); ++i) {
      try {
        ByFile[ItemFile(*Items[i])].push_back(i);
      } catch (const std::exception&) {
      }
    }
    for (const TOlItem* A : Acting) {
      try {
        ActingByFile[ItemFile(*A)].push_back(A);
      } catch (const std::exception&) {
      }
    }
    for (const auto& [F, Indexes] : ByFile) {
      std::vector<mbox::TMboxMessage> Messages;
      QString Error;
      if (!IsRegularFile(F) || !mbox::SplitMboxFile(F, Messages, Error)) continue;
      // Placed as the batch places them under the locks: each kept message and each about to go on an equal
      // message of its own, those still at their place first.
      std::vector<mbox::TMboxRef> Kept, Going;
      for (std::size_t i : Indexes) Kept.push_back({Items[i]->Offset, Items[i]->Digest});
      for (const TOlItem* A : ActingByFile[F]) Going.push_back({A->Offset, A->Digest});
      std::vector<int> KeptAt, GoingAt;
      mbox::PlaceMessages(Messages, Kept, Going, KeptAt, GoingAt);
      for (std::size_t k = 0; k < Indexes.size(); ++k) Out[Indexes[k]] = KeptAt[k] >= 0;
    }
  }

 private:
  QString File(const TOlFolder& F) const { return F.StoreID + QLatin1Char('/') + F.EntryID; }
  // The path prefix of a root's folders: none with one root, the root's name with several.
  QString Prefix(const QString& Root) const { return Named() ? FolderName(QFileInfo(Root).fileName()) : QString(); }
  bool Named() const { return fNamed || fRoots.size() > 1; }
  // The tree of one root: its top folder (when roots are named) and its mailboxes.
  std::vector<TOlTreeNode> RootTree(const QString& Root) const {
    std::vector<TOlTreeNode> Nodes;
    // A top node stands for the root, so that every mailbox has a parent the account folders can be told by.
    Nodes.push_back({MakeFolder(QString(), Root, Prefix(Root)), QFileInfo(Root).fileName(), -1});
    const std::vector<mbox::TMboxFolder> Tree = mbox::ListMboxTree(Root);
    for (std::size_t k = 0; k < Tree.size(); ++k) {
      int Parent = 0;
      for (std::size_t j = k; j-- > 0;)
        if (Tree[k].Names.size() > 1 && Tree[j].Names == Tree[k].Names.mid(0, Tree[k].Names.size() - 1)) {
          Parent = static_cast<int>(j + 1);
          break;
        }
      Nodes.push_back({Folder(Tree[k], Root), Tree[k].Name, Parent});
    }
    return Nodes;
  }
  // Deleted mail goes to the account's own trash, found by its name at any depth; without one, "Trash" at the
  // root.
  TOlFolderPtr TrashOf(const QString& Root) const {
    std::vector<TOlTreeNode> Nodes = RootTree(Root);
    const TAccountFolders Found = FindAccountFolders(Nodes, [this](const TOlFolder& F) { return IsRegularFile(File(F)); });
    if (Found.Trash >= 0) return std::move(Nodes[static_cast<std::size_t>(Found.Trash)].Folder);
    return Folder({Root + QStringLiteral("/Trash"), QStringLiteral("Trash"), {QStringLiteral("Trash")}}, Root);
  }
  QString ItemFile(const TOlItem& Item) const {
    if (!Item.Folder || !fRoots.contains(Item.Folder->StoreID)) Refuse(Item.EntryID + QStringLiteral(": not in this store"));
    CheckId(Item.Folder->EntryID);
    return File(*Item.Folder);
  }
  // The file listed last is a mailbox when it is empty or blank, or when its first line that is not blank starts
  // its first mail: mail readers take a file for a mailbox by that line. Any other is a file of another kind (or
  // text with mail further on, which those readers do not open): none of its mail is read, and it is named with
  // its first line so the user sees what it is.
  void CheckIsMailbox() {
    if (!mailpaths::Exists(fFile)) return;
    const QByteArray Head = mailpaths::Head(fFile, 64 * 1024);
    qsizetype At = 0;
    while (At < Head.size() && QChar::isSpace(static_cast<uchar>(Head[At]))) ++At;
    if (At == Head.size() || (!fMessages.empty() && fMessages.front().Offset == At)) return;
    fMessages.clear();
    qsizetype End = Head.indexOf('\n', At);
    if (End < 0) End = Head.size();
    // Control characters written out: the separator line of an MMDF mailbox (four ^A) would show as nothing.
    QString Line = EscapeControlChars(ZuqDecodeText(Head.mid(At, std::min<qsizetype>(End - At, 200))).trimmed());
    if (End - At > 200) Line += QStringLiteral("...");
    GetLogger().WriteLog(QStringLiteral("[Scan]: %1: not scanned, it is no mailbox (its first line starts no mail): %2")
                             .arg(fFile, Line),
                         lsvWarning);
    fNotMailboxes.push_back({fFile, Line});
  }
  TOlFolderPtr Folder(const mbox::TMboxFolder& M, const QString& Root) const {
    // "A.sbd/B" for the folder B inside A.
    QStringList Parts;
    for (qsizetype i = 0; i < M.Names.size(); ++i)
      Parts << (i + 1 < M.Names.size() ? M.Names[i] + QStringLiteral(".sbd") : M.Names[i]);
    auto F = MakeFolder(Parts.join(QLatin1Char('/')), Root, Prefix(Root) + JoinPath(M.Names));
    F->FolderID = TIdRegistry::Instance().FolderId(File(*F));
    return F;
  }
  // One item's result as DeleteItem and MoveItem give it: false when it went, refused when it changed.
  static bool Single(const std::vector<TOlActionResult>& R) {
    if (R.empty() || R[0].Done) return !R.empty();
    if (R[0].Error == QLatin1String(NotFound)) return false;
    Refuse(R[0].Error);
  }
  // Moves the items to the mailbox Target, each source mailbox read and rewritten once; the target gets the
  // messages (synced) before a source drops them.
  // Puts the message of Item, moved from Source into Target, back at the end of Source: copied there (synced)
  // before it is taken out of Target, so that it is always in one of them at least. The row's reason.
  static QString PutMessageBack(const QString& Source, const QString& Target, const TOlItem& Item) {
    QByteArray Raw, There;
    QString Error;
    const QString Gone = OlKeptGoneText();
    if (Target.isEmpty() || !mbox::ReadMovedMessage(Target, Item.Digest, Item.Length, Raw, There, Error) ||
        !mbox::AppendMessage(Source, Raw, Error)) {
      GetLogger().WriteLog(QStringLiteral("[Action]: %1: the copy that stays went while the message was moved; it "
                                          "could not be put back and is in %2 (%3)")
                               .arg(Source, Target, Error),
                           lsvError);
      return Gone + ZuqTranslate(QStringLiteral("; the message could not be put back and is in %1")).arg(Target);
    }
    if (!mbox::RemoveMessage(Target, 0, There, nullptr, Error)) {
      GetLogger().WriteLog(QStringLiteral("[Action]: %1: put back, and still in %2 (%3)").arg(Source, Target, Error),
                           lsvWarning);
      return Gone + ZuqTranslate(QStringLiteral("; the message was put back and is in %1 too")).arg(Target);
    }
    GetLogger().WriteLog(QStringLiteral("[Action]: %1: the copy that stays went while the message was moved; it was "
                                        "put back at the end of the mailbox")
                             .arg(Source),
                         lsvWarning);
    return Gone + ZuqTranslate(QStringLiteral("; the message was put back"));
  }
  void Transfer(const std::vector<TOlItem*>& Items, const QString& Target, std::vector<TOlActionResult>& Results) {
    Results.assign(Items.size(), TOlActionResult());
    std::map<QString, std::vector<std::size_t>> BySource;
    for (std::size_t i = 0; i < Items.size(); ++i) {
      try {
        const QString Source = ItemFile(*Items[i]);
        RefuseServerMirror(Source);
        RefuseServerMirror(Target);
        if (!IsRegularFile(Source)) {
          Results[i].Error = QString::fromLatin1(NotFound);
          continue;
        }
        if (Source == Target) {
          Results[i].Error = Source + QStringLiteral(": the message is in that folder already");
          continue;
        }
        BySource[Source].push_back(i);
      } catch (const std::exception& E) {
        Results[i].Error = QString::fromUtf8(E.what());
      }
    }
    for (const auto& [Source, Indexes] : BySource) {
      std::vector<mbox::TMboxRef> Refs;
      for (std::size_t i : Indexes) Refs.push_back({Items[i]->Offset, Items[i]->Digest});
      // The copies that stay, checked by the batch under the mailbox's locks: those in this mailbox by their
      // place in it, the others (another mailbox, a Maildir) by the store they are in.
      mbox::TMboxKeep Keep;
      std::map<const TOlItem*, int> KeptIndex;
      std::vector<std::vector<const TOlItem*>> Outside(Indexes.size());
      Keep.KeptOf.resize(Indexes.size());
      Keep.Elsewhere.assign(Indexes.size(), false);
      for (std::size_t k = 0; k < Indexes.size(); ++k) {
        for (const TOlItem* K : KeptOf(*Items[Indexes[k]])) {
          bool Here = false;
          try {
            Here = K->Folder && fRoots.contains(K->Folder->StoreID) && ItemFile(*K) == Source;
          } catch (const std::exception&) {
          }
          if (!Here) {
            Outside[k].push_back(K);
            continue;
          }
          auto [It, New] = KeptIndex.emplace(K, static_cast<int>(Keep.Kept.size()));
          if (New) Keep.Kept.push_back({K->Offset, K->Digest});
          Keep.KeptOf[k].push_back(It->second);
        }
        Keep.Elsewhere[k] = !Outside[k].empty();
      }
      fBusy = {Source, Target};
      const auto& Rows = Indexes;  // a structured binding cannot be captured by every compiler we build with
      Keep.HoldsElsewhere = [&](std::size_t r) {
        for (const TOlItem* K : Outside[r])
          if (KeptJudge().KeptHolds(*K, *Items[Rows[r]])) return true;
        return false;
      };
      std::vector<bool> Done;
      QString Error;
      const bool Ok = mbox::TransferMessages(Source, Refs, Target, Done, Error, Keep);
      // A copy that stays in a Maildir has no lock to hold it while the mailbox was written: it is looked at again
      // now, as a Maildir's own mail is after its move, and a message whose copies that stay all went meanwhile is
      // put back into its mailbox and refused.
      std::vector<QString> PutBack(Indexes.size());
      for (std::size_t k = 0; Ok && k < Indexes.size(); ++k)
        if (Done[k] && Keep.KeptOf[k].empty() && !Outside[k].empty() && !Keep.HoldsElsewhere(k))
          PutBack[k] = PutMessageBack(Source, Target, *Items[Indexes[k]]);
      for (std::size_t k = 0; k < Indexes.size(); ++k) {
        TOlActionResult& R = Results[Indexes[k]];
        R.Done = Ok && Done[k] && PutBack[k].isEmpty();
        if (!PutBack[k].isEmpty())
          R.Error = PutBack[k];
        else if (!Ok)
          R.Error = Error;
        else if (!Done[k] && Keep.Why[k] == mbox::TMboxRefusal::KeptGone)
          R.Error = fKeptLockError.isEmpty() ? OlKeptGoneText() : fKeptLockError;
        else if (!Done[k] && Keep.Why[k] == mbox::TMboxRefusal::Doubtful)
          R.Error = ZuqTranslate(QStringLiteral("%1: refused, mail readers no longer agree where the message ends (a "
                                                "line beside it that some start another mail at and others do not)"))
                        .arg(Source);
        else if (!Done[k])
          R.Error = ZuqTranslate(QStringLiteral("%1: refused, the message changed after the scan: it is no longer in "
                                                "the mailbox"))
                        .arg(Source);
      }
      KeptJudge().KeptChecked();
      fBusy.clear();
    }
  }

 public:
  bool KeptHolds(const TOlItem& Kept, const TOlItem& Item) override {
    if (!Kept.Folder || !fRoots.contains(Kept.Folder->StoreID)) return IOlStore::KeptHolds(Kept, Item);
    if (Kept.Place.Known() && Kept.Place == Item.Place) return false;
    QString F;
    try {
      F = ItemFile(Kept);
    } catch (const std::exception&) {
      return false;
    }
    if (!IsRegularFile(F)) return false;
    // A mailbox the acting batch holds is read as it is; another is locked until the batch is through, so that
    // its kept message cannot go meanwhile.
    if (!fBusy.contains(F) && !fHeld.count(F)) {
      auto Lock = std::make_unique<mbox::TMailboxLock>(F);
      if (!Lock->Locked()) {
        // Two runs each acting on the copy the other keeps wait for each other's mailbox: both refuse, saying why.
        fKeptLockError = ZuqTranslate(QStringLiteral("the mailbox of the copy that stays could not be locked: %1"))
                             .arg(Lock->Error());
        return false;
      }
      fHeld[F] = std::move(Lock);
    }
    // Read once per batch, however many kept messages it holds: it cannot change while it is locked.
    auto Split = fKeptSplit.find(F);
    if (Split == fKeptSplit.end()) {
      std::vector<mbox::TMboxMessage> Messages;
      QString Error;
      if (!mbox::SplitMboxFile(F, Messages, Error)) return false;
      Split = fKeptSplit.emplace(F, std::move(Messages)).first;
    }
    return mbox::FindMessage(Split->second, Kept.Offset, Kept.Digest) >= 0;
  }
  void KeptChecked() override {
    fKeptSplit.clear();
    fHeld.clear();
    fKeptLockError.clear();
  }

 private:
  QStringList fRoots;
  bool fNamed = false;
  QStringList fBusy;  // the source and target of the batch running, locked by it
  std::map<QString, std::unique_ptr<mbox::TMailboxLock>> fHeld;  // mailboxes of kept messages, locked for a batch
  QString fKeptLockError;  // why one of them could not be locked
  std::map<QString, std::vector<mbox::TMboxMessage>> fKeptSplit;  // their messages, as read under the locks
  QString fRoot, fFile;  // the first root (the local folders); the mailbox listed last
  std::vector<mbox::TMboxMessage> fMessages;
  TDateTime fFileTime = 0.0;
  TDiskId fFileId;  // the mailbox listed last
};

}  // namespace oe

// ---------------------------------------------------------------------------------------------------------
// Every local mail store at once

namespace ol {

// The Maildir stores and, beside them, the mbox folders (MboxFolder, else the mail program's), each mbox root
// under its folder's name: a folder the user set is offered whatever else is found. Without a Maildir store it
// is not there; the mbox store then serves alone. A folder is the store's whose roots hold its StoreID.
class TLocalMailStores : public IOlStore {
 public:
  void Open() override {
    fMbox.reset();
    fLast = nullptr;
    fMaildir->Open();
    // A row kept in one of the stores for a row of the other is judged by the store it is in.
    fMaildir->SetKeptJudge(this);
    auto Mbox = std::make_unique<oe::TMboxStore>();
    Mbox->NameEveryRoot();
    try {
      Mbox->Open();
    } catch (const EScannerNotAvailable&) {
      const QString Set = Setting(QStringLiteral("MboxFolder"));
      if (!Set.isEmpty())
        GetLogger().WriteLog(QStringLiteral("[Sources] MboxFolder=%1: does not exist").arg(Set), lsvWarning);
      return;
    }
    // A folder that is a Maildir store is read as one.
    Mbox->DropRoots(fMaildir->Roots());
    if (!Mbox->Roots().isEmpty()) fMbox = std::move(Mbox);
    if (fMbox) fMbox->SetKeptJudge(this);
  }
  bool KeptHolds(const TOlItem& Kept, const TOlItem& Item) override { return Of(Kept).KeptHolds(Kept, Item); }
  void SetKeptItems(std::vector<const TOlItem*> Kept) override {
    fMaildir->SetKeptItems(Kept);
    if (fMbox) fMbox->SetKeptItems(Kept);
    IOlStore::SetKeptItems(std::move(Kept));
  }
  void KeptChecked() override {
    fMaildir->KeptChecked();
    if (fMbox) fMbox->KeptChecked();
  }
  std::unique_ptr<IOlStore> Clone() const override { return std::make_unique<TLocalMailStores>(); }
  std::vector<TOlTreeNode> FolderTree() override {
    std::vector<TOlTreeNode> Nodes = fMaildir->FolderTree();
    if (!fMbox) return Nodes;
    const int Top = static_cast<int>(Nodes.size());
    for (TOlTreeNode& N : fMbox->FolderTree()) {
      if (N.Parent >= 0) N.Parent += Top;
      Nodes.push_back(std::move(N));
    }
    return Nodes;
  }
  TOlFolderPtr DeletedItemsFolder() override { return fMaildir->DeletedItemsFolder(); }
  TOlFolderList ExcludedFolders() override {
    TOlFolderList R = fMaildir->ExcludedFolders();
    if (fMbox)
      for (TOlFolderPtr& F : fMbox->ExcludedFolders()) R.push_back(std::move(F));
    return R;
  }
  bool ResolveFolder(const TOlFolder& F) override { return Of(F.StoreID).ResolveFolder(F); }
  int ListItems(const TOlFolder& F) override {
    fLast = &Of(F.StoreID);
    return fLast->ListItems(F);
  }
  TOlItemPtr ReadItem(int Index) override { return fLast ? fLast->ReadItem(Index) : nullptr; }
  QStringList TakeUnreadable() override { return fLast ? fLast->TakeUnreadable() : QStringList(); }
  std::vector<TNotMailbox> TakeNotMailboxes() override {
    return fLast ? fLast->TakeNotMailboxes() : std::vector<TNotMailbox>();
  }
  TOlPassedOver TakePassedOver() override { return fLast ? fLast->TakePassedOver() : TOlPassedOver(); }
  TOlFolderList SubFolders(const TOlFolder& F) override { return Of(F.StoreID).SubFolders(F); }
  bool DeleteItem(TOlItem& Item) override { return Of(Item).DeleteItem(Item); }
  bool MoveItem(TOlItem& Item, const TOlFolder& Target) override { return Of(Item).MoveItem(Item, Target); }
  bool Batches() const override { return fMbox != nullptr; }
  void DeleteItems(const std::vector<TOlItem*>& Items, std::vector<TOlActionResult>& Results) override {
    Each(Items, Results, [](IOlStore& S, const std::vector<TOlItem*>& Some, std::vector<TOlActionResult>& R) {
      S.DeleteItems(Some, R);
    });
  }
  void MoveItems(const std::vector<TOlItem*>& Items, const TOlFolder& Target,
                 std::vector<TOlActionResult>& Results) override {
    Each(Items, Results, [&Target](IOlStore& S, const std::vector<TOlItem*>& Some, std::vector<TOlActionResult>& R) {
      S.MoveItems(Some, Target, R);
    });
  }
  bool SaveEmails(TOlContactItem&, const QStringList&) override { return false; }
  bool ItemText(const TOlItem& Item, QString& Title, QString& Text) override { return Of(Item).ItemText(Item, Title, Text); }
  QString FolderLocation(const TOlFolder& F) override { return Of(F.StoreID).FolderLocation(F); }
  void ItemsUnchanged(const std::vector<const TOlItem*>& Items, std::vector<bool>& Out,
                      const std::vector<const TOlItem*>& Acting) override {
    Out.assign(Items.size(), false);
    std::map<IOlStore*, std::vector<std::size_t>> ByStore;
    for (std::size_t i = 0; i < Items.size(); ++i) ByStore[&Of(*Items[i])].push_back(i);
    for (const auto& [Store, Indexes] : ByStore) {
      std::vector<const TOlItem*> Some;
      for (std::size_t i : Indexes) Some.push_back(Items[i]);
      std::vector<bool> R;
      Store->ItemsUnchanged(Some, R, Acting);
      for (std::size_t k = 0; k < Indexes.size() && k < R.size(); ++k) Out[Indexes[k]] = R[k];
    }
  }

 private:
  IOlStore& Of(const QString& StoreID) {
    if (fMbox && fMbox->Roots().contains(StoreID)) return *fMbox;
    return *fMaildir;
  }
  IOlStore& Of(const TOlItem& Item) { return Of(Item.Folder ? Item.Folder->StoreID : QString()); }
  // Hands each store its own items, in one batch each.
  template <class Fn>
  void Each(const std::vector<TOlItem*>& Items, std::vector<TOlActionResult>& Results, Fn Act) {
    Results.assign(Items.size(), TOlActionResult());
    std::map<IOlStore*, std::vector<std::size_t>> ByStore;
    for (std::size_t i = 0; i < Items.size(); ++i) ByStore[&Of(*Items[i])].push_back(i);
    for (const auto& [Store, Indexes] : ByStore) {
      std::vector<TOlItem*> Some;
      for (std::size_t i : Indexes) Some.push_back(Items[i]);
      std::vector<TOlActionResult> R;
      Act(*Store, Some, R);
      for (std::size_t k = 0; k < Indexes.size() && k < R.size(); ++k) Results[Indexes[k]] = R[k];
    }
  }

  std::unique_ptr<TMaildirStore> fMaildir = std::make_unique<TMaildirStore>();
  std::unique_ptr<oe::TMboxStore> fMbox;
  IOlStore* fLast = nullptr;  // the store whose folder was listed last
};

}  // namespace ol

// ---------------------------------------------------------------------------------------------------------
// One multi-card vCard file

namespace wab {

class TAddressBookStore : public IOlStore {
 public:
  void Open() override {
    fFile = AddressBookFileSetting();
    if (!fFile.isEmpty() && mailpaths::IsSymLink(fFile)) fFile = mailpaths::Canonical(fFile);
    if (fFile.isEmpty() || !IsRegularFile(fFile))
      throw EScannerNotAvailable(QStringLiteral("Cannot connect to the address book (") +
                                 (AddressBookFileSetting().isEmpty() ? QStringLiteral("none is set") : AddressBookFileSetting()) +
                                 QStringLiteral("). Set your address book file (.vcf) as AddressBookFile in the "
                                                "[Sources] section of ") + Settings.GeSettingsIniFile().FileName() +
                                 QStringLiteral("."));
  }
  std::unique_ptr<IOlStore> Clone() const override { return std::make_unique<TAddressBookStore>(); }
  std::vector<TOlTreeNode> FolderTree() override {
    std::vector<TOlTreeNode> Nodes;
    Nodes.push_back({Pseudo(), ZuqTranslate(QStringLiteral("All Contacts")), -1});
    return Nodes;
  }
  TOlFolderPtr DeletedItemsFolder() override { return nullptr; }
  TOlFolderPtr DefaultFolder() override { return Pseudo(); }
  bool ResolveFolder(const TOlFolder&) override { return IsRegularFile(fFile); }
  int ListItems(const TOlFolder&) override {
    QByteArray Data;
    fRead.clear();
    fGroupCards.clear();
    QString Why;
    if (!ReadWhole(fFile, Data, &Why)) {
      fUnreadable << Why;
      return 0;
    }
    fFileTime = FileTime(fFile);
    // Each card becomes its item as it is read, and only its compared fields stay: the cards' lines are never
    // held all at once, so a large address book costs its bytes and its items.
    int Index = 0;
    const vcard::TVCardFile Read = vcard::ReadVCardCards(Data, [this, &Index](vcard::TVCard& Card) {
      const int At = Index++;
      fGroupCards.push_back(Card.IsGroup());
      if (fGroupCards.back()) {
        fRead.push_back(nullptr);
        return;
      }
      auto Item = ol::TVCardFolderStore::CardItem(Card, fFileTime);
      Item->Digest = Sha256(Card.ToBytes());
      Item->EntryID = IdOf(Card);
      Item->Size = 1024;
      Item->Place = PartPlace(fFile, At);
      fRead.push_back(std::move(Item));
    });
    LogContactRecoveryCopies(QFileInfo(fFile).absolutePath());
    if (!Read.Unreadable.isEmpty()) {
      fRead.clear();
      fGroupCards.clear();
      fUnreadable << fFile + QStringLiteral(": ") + ZuqTranslate(Read.Unreadable);
    } else if (fRead.empty() && !Data.trimmed().isEmpty()) {
      fUnreadable << fFile + QStringLiteral(": ") + ZuqTranslate(QStringLiteral("no card in it can be read"));
    }
    return static_cast<int>(fRead.size());
  }
  TOlItemPtr ReadItem(int Index) override {
    if (Index < 0 || static_cast<std::size_t>(Index) >= fRead.size()) return nullptr;
    if (fGroupCards[static_cast<std::size_t>(Index)]) {
      ++fPassedOver.GroupCards;
      return nullptr;
    }
    return std::move(fRead[static_cast<std::size_t>(Index)]);
  }
  TOlFolderList SubFolders(const TOlFolder&) override { return {}; }

  bool DeleteItem(TOlItem& Item) override {
    std::vector<TOlActionResult> R;
    DeleteItems({&Item}, R);
    if (R[0].Done) return true;
    if (R[0].Error == QLatin1String(NotFound)) return false;
    Refuse(R[0].Error);
  }
  bool Batches() const override { return true; }
  // The cards go in one change of the file, under its locks: one backup of it as it was, the cards kept in the
  // deleted-cards file. The kept cards of the groups are found first, then each card to go among the cards they
  // did not take: a card whose only equal card left is a kept one is refused, never taken for it.
  void DeleteItems(const std::vector<TOlItem*>& Items, std::vector<TOlActionResult>& Results) override {
    Results.assign(Items.size(), TOlActionResult());
    try {
      if (ContactLockHookForTests) ContactLockHookForTests(fFile);
      TLockedCards Locked(fFile);
      if (!Locked.Exists()) {
        for (TOlActionResult& R : Results) R.Error = QString::fromLatin1(NotFound);
        return;
      }
      SettleCutOffDelete(Locked.Old());
      vcard::TVCardFile F = Locked.File;
      std::vector<bool> Taken(F.Cards.size(), false);
      std::set<std::int32_t> Groups, Lost;
      for (const TOlItem* I : Items) Groups.insert(I->DupGroup);
      const std::set<const TOlItem*> Acting(Items.begin(), Items.end());
      for (const TOlItem* K : fKept) {
        if (!K || Acting.count(K) || !Groups.count(K->DupGroup)) continue;
        bool There = false;
        try {
          There = Find(*K, F, &Taken) >= 0;
        } catch (const std::exception&) {
        }
        if (!There) Lost.insert(K->DupGroup);
      }
      std::vector<int> Index(Items.size(), -1);
      for (std::size_t k = 0; k < Items.size(); ++k) {
        if (Lost.count(Items[k]->DupGroup)) {
          Results[k].Error = KeptGoneText();
          continue;
        }
        try {
          Index[k] = Find(*Items[k], F, &Taken);
          if (Index[k] < 0) Results[k].Error = CardGoneText(F, *Items[k], fFile);
        } catch (const std::exception& E) {
          Results[k].Error = QString::fromUtf8(E.what());
        }
      }
      std::vector<std::size_t> Doomed;
      for (int i : Index)
        if (i >= 0) Doomed.push_back(static_cast<std::size_t>(i));
      if (Doomed.empty()) return;
      std::sort(Doomed.begin(), Doomed.end());
      if (!F.Writable)
        Refuse(fFile + QStringLiteral(": ") +
               ZuqTranslate(QStringLiteral("refused, its UTF-16 text cannot be written back unchanged")));
      QByteArray Removed;
      for (std::size_t i : Doomed) Removed += F.Cards[i].ToBytes();
      KeepBackup(Locked.Old());
      vcard::TVCardFile After = F;
      for (auto It = Doomed.rbegin(); It != Doomed.rend(); ++It) After.RemoveCard(*It);
      const TDeletedCards Added = AppendDeleted(Removed, Sha256(Locked.Old()), Sha256(After.FileBytes()));
      F = std::move(After);
      try {
        Locked.Write(F, vcard::CardOffset(Locked.File, Doomed.front()));
      } catch (const std::exception& E) {
        // The cards stay in the address book: what was added to the deleted cards goes again (cut back to its
        // former length, which needs no free space), so a failed delete leaves each card in one place.
        QString Error = QString::fromUtf8(E.what());
        const QByteArray Name = mailpaths::Bytes(Added.File);
        const bool Back = Added.Existed ? ::truncate(Name.constData(), static_cast<off_t>(Added.OldSize)) == 0
                                        : ::unlink(Name.constData()) == 0;
        if (!Back) Error += ZuqTranslate(QStringLiteral("; the deleted cards in %1 are still there")).arg(Added.File);
        else mailpaths::Remove(NoteFile());
        Refuse(Error);
      }
      mailpaths::Remove(NoteFile());
      for (std::size_t k = 0; k < Items.size(); ++k) Results[k].Done = Index[k] >= 0;
    } catch (const std::exception& E) {
      for (TOlActionResult& R : Results)
        if (R.Error.isEmpty()) R = TOlActionResult{false, QString::fromUtf8(E.what())};
    }
  }
  bool MoveItem(TOlItem&, const TOlFolder&) override { return false; }
  bool SaveEmails(TOlContactItem& Item, const QStringList& Emails) override {
    QByteArray NewDigest;
    const bool Done = Rewrite(Item, [&](vcard::TVCardFile& F, std::size_t i) {
      F.Cards[i].SetEmails(Emails);
      NewDigest = Sha256(F.Cards[i].ToBytes());
    });
    if (Done) Item.Digest = NewDigest;
    return Done;
  }
  void ItemsUnchanged(const std::vector<const TOlItem*>& Items, std::vector<bool>& Out,
                      const std::vector<const TOlItem*>& Acting) override {
    // Two equal cards of the book share their id: the cards about to go are placed first, so that a kept card is
    // found only when it is another.
    Out.assign(Items.size(), false);
    vcard::TVCardFile F;
    std::vector<bool> Taken;
    for (const TOlItem* A : Acting) {
      try {
        Find(*A, F, &Taken);
      } catch (const std::exception&) {
      }
    }
    for (std::size_t i = 0; i < Items.size(); ++i) {
      try {
        Out[i] = Find(*Items[i], F, &Taken) >= 0;
      } catch (const std::exception&) {
      }
    }
  }
  bool ItemText(const TOlItem& Item, QString& Title, QString& Text) override {
    vcard::TVCardFile F;
    const int i = Find(Item, F);
    if (i < 0) return false;
    Title = static_cast<const TOlContactItem&>(Item).FullName;
    Text = F.Cards[static_cast<std::size_t>(i)].ShownText();
    return true;
  }
  QString FolderLocation(const TOlFolder&) override { return QFileInfo(fFile).absolutePath(); }

 private:
  static QString IdOf(const vcard::TVCard& Card) {
    const QString Uid = Card.Uid();
    return Uid.isEmpty() ? QString::fromLatin1(Sha256(Card.ToBytes()).toHex()) : Uid;
  }
  TOlFolderPtr Pseudo() const { return MakeFolder(QString(), fFile, ZuqTranslate(QStringLiteral("All Contacts"))); }
  // The card of Item in the file as it is now: -1 when none has its id; refused when it changed. The file is
  // read into F the first time (F empty); cards in Taken are not given twice.
  int Find(const TOlItem& Item, vcard::TVCardFile& F, std::vector<bool>* Taken = nullptr) const {
    if (!Item.Folder || Item.Folder->StoreID != fFile) Refuse(Item.EntryID + QStringLiteral(": not in this address book"));
    if (F.Cards.empty() && F.Gaps.empty()) {
      QByteArray Data;
      if (!ReadWhole(fFile, Data)) Refuse(fFile + QStringLiteral(": cannot be read"));
      F = vcard::ReadVCardFile(Data);
      if (Taken) Taken->assign(F.Cards.size(), false);
    }
    int Same = -1;
    bool IdSeen = false;
    for (std::size_t i = 0; i < F.Cards.size(); ++i) {
      if ((Taken && (*Taken)[i]) || IdOf(F.Cards[i]) != Item.EntryID) continue;
      IdSeen = true;
      if (Sha256(F.Cards[i].ToBytes()) == Item.Digest) {
        Same = static_cast<int>(i);
        break;
      }
    }
    if (Same < 0 && IdSeen) Refuse(fFile + QStringLiteral(": refused, the contact changed since the scan"));
    if (Same >= 0 && Taken) (*Taken)[static_cast<std::size_t>(Same)] = true;
    return Same;
  }
  // The file as it was before this change (Old, read under its locks) stays beside it as "<file>.bak", as private
  // as the file itself.
  void KeepBackup(const QByteArray& Old) const {
    QString Error;
    const QString Bak = fFile + QStringLiteral(".bak");
    PrepareMode(Bak, ModeOf(fFile));
    if (!mailpaths::WriteAtomic(Bak, Old, &Error)) Refuse(Error);
  }
  // Deleted cards are added to "<name>-deleted.vcf" beside the file: each one stays recoverable, whatever the
  // number of changes after it.
  // The deleted-cards file as it was before cards were added to it: they are its tail from OldSize on.
  struct TDeletedCards {
    QString File;
    bool Existed = false;
    qint64 OldSize = 0;
  };
  // Before is the address book as it is now, After as it will be without the cards: both go into a note beside
  // it, written (synced) before the cards are added and removed once the book is written, so that a run killed in
  // between leaves the next action what it needs to take the copies out of the deleted cards again.
  TDeletedCards AppendDeleted(const QByteArray& Cards, const QByteArray& Before, const QByteArray& After) const {
    const QString Deleted = DeletedFile();
    TDeletedCards Was{Deleted, IsRegularFile(Deleted), 0};
    QByteArray Data;
    if (Was.Existed && !ReadWhole(Deleted, Data)) Refuse(Deleted + QStringLiteral(": cannot be read"));
    Was.OldSize = Data.size();
    if (!Data.isEmpty() && !Data.endsWith('\n')) Data += "\r\n";
    Data += Cards;
    const QByteArray Note = QByteArray(Was.Existed ? "1" : "0") + '\n' + QByteArray::number(Was.OldSize) + '\n' +
                            Sha256(Data).toHex() + '\n' + Before.toHex() + '\n' + After.toHex() + '\n';
    QString Error;
    PrepareMode(NoteFile(), ModeOf(fFile));
    if (!mailpaths::WriteAtomic(NoteFile(), Note, &Error)) Refuse(Error);
    PrepareMode(Deleted, ModeOf(fFile));
    if (!mailpaths::WriteAtomic(Deleted, Data, &Error)) {
      mailpaths::Remove(NoteFile());
      Refuse(Error);
    }
    return Was;
  }
  QString DeletedFile() const {
    const QFileInfo Info(fFile);
    return Info.absolutePath() + QLatin1Char('/') + Info.completeBaseName() + QStringLiteral("-deleted.vcf");
  }
  // The note of a delete under way (AppendDeleted), hidden beside the book.
  QString NoteFile() const {
    const QFileInfo Info(fFile);
    return Info.absolutePath() + QStringLiteral("/.") + Info.fileName() + QStringLiteral(".twinlark-deleting");
  }
  // A delete cut off (the program killed) after it added its cards to the deleted cards, before it wrote the book
  // without them, left them in both: the book read under its locks (Book) is still the one the note names as
  // before, and the deleted cards are still what that delete made of them, so the copies go from the deleted
  // cards again (cut back to the length they had). A delete cut off after the book was written only leaves its
  // note. Anything else changed since (the book or the deleted cards by another program) is not guessed at: the
  // note stays, told in the log, and nothing is removed.
  void SettleCutOffDelete(const QByteArray& Book) const {
    QByteArray Note;
    if (!IsRegularFile(NoteFile()) || !ReadWhole(NoteFile(), Note)) return;
    const QList<QByteArray> L = Note.split('\n');
    bool SizeOk = false;
    const qint64 OldSize = L.value(1).toLongLong(&SizeOk);
    const QByteArray Deleted = mailpaths::Bytes(DeletedFile());
    QByteArray Now;
    const bool DeletedThere = IsRegularFile(DeletedFile()) && ReadWhole(DeletedFile(), Now);
    const QString Told = QStringLiteral("[Action]: %1: a delete of its cards was cut off");
    if (L.size() >= 5 && SizeOk && Sha256(Book).toHex() == L[4]) {
      mailpaths::Remove(NoteFile());  // the book was written: each card is in one place
      return;
    }
    if (L.size() >= 5 && SizeOk && Sha256(Book).toHex() == L[3]) {
      const bool Unchanged = DeletedThere ? Now.size() == OldSize && L[0] == "1" : L[0] == "0";
      if (Unchanged) {  // the cards never reached the deleted cards
        mailpaths::Remove(NoteFile());
        return;
      }
      if (DeletedThere && Sha256(Now).toHex() == L[2]) {
        const bool Back = L[0] == "1" ? ::truncate(Deleted.constData(), static_cast<off_t>(OldSize)) == 0
                                      : ::unlink(Deleted.constData()) == 0;
        if (Back) {
          mailpaths::Remove(NoteFile());
          GetLogger().WriteLog((Told + QStringLiteral(" before it was written; the copies it had added to %2 were "
                                                      "taken out again, the cards are in the address book"))
                                   .arg(fFile, DeletedFile()),
                               lsvWarning);
          return;
        }
      }
    }
    GetLogger().WriteLog((Told + QStringLiteral(" and the files changed since; the cards it deleted may be both in it "
                                                "and in %2: remove %3 once you have looked"))
                             .arg(fFile, DeletedFile(), NoteFile()),
                         lsvWarning);
  }
  // Changes Item's card under the file's locks, once it and the contacts it relies on (the kept items of its
  // group: those merged into it) are found there as the scan saw them.
  template <class Fn>
  bool Rewrite(TOlItem& Item, Fn Change) {
    if (ContactLockHookForTests) ContactLockHookForTests(fFile);
    TLockedCards Locked(fFile);
    if (!Locked.Exists()) return false;
    SettleCutOffDelete(Locked.Old());
    vcard::TVCardFile F = Locked.File;
    std::vector<bool> Taken(F.Cards.size(), false);
    const int i = Find(Item, F, &Taken);
    if (i < 0) return false;
    for (const TOlItem* K : KeptOf(Item)) {
      bool There = false;
      try {
        There = Find(*K, F, &Taken) >= 0;
      } catch (const std::exception&) {
      }
      if (!There) Refuse(MergedGoneText());
    }
    if (!F.Writable)
      Refuse(fFile + QStringLiteral(": ") +
             ZuqTranslate(QStringLiteral("refused, its UTF-16 text cannot be written back unchanged")));
    KeepBackup(Locked.Old());
    Change(F, static_cast<std::size_t>(i));
    Locked.Write(F, vcard::CardOffset(Locked.File, static_cast<std::size_t>(i)));
    return true;
  }

  QString fFile;
  // The items of the cards ListItems read, handed out by ReadItem; group cards are none.
  std::vector<TOlItemPtr> fRead;
  std::vector<bool> fGroupCards;
  TDateTime fFileTime = 0.0;
};

}  // namespace wab

// ---------------------------------------------------------------------------------------------------------
// Factory

namespace {
std::mutex StoreFactoryLock;
TOlStoreFactory& StoreFactory() {
  static TOlStoreFactory F;
  return F;
}
}  // namespace

std::unique_ptr<IOlStore> CreateOlStore(TOlStoreKind Kind) {
  {
    std::lock_guard<std::mutex> G(StoreFactoryLock);
    if (StoreFactory()) return StoreFactory()(Kind);
  }
  return CreateBuiltInOlStore(Kind);
}

std::unique_ptr<IOlStore> CreateBuiltInOlStore(TOlStoreKind Kind) {
  switch (Kind) {
    case TOlStoreKind::Maildir: return std::make_unique<ol::TLocalMailStores>();
    case TOlStoreKind::VCardFolder: return std::make_unique<ol::TVCardFolderStore>();
    case TOlStoreKind::Mbox: return std::make_unique<oe::TMboxStore>();
    case TOlStoreKind::AddressBook: return std::make_unique<wab::TAddressBookStore>();
  }
  return nullptr;
}

void SetOlStoreFactory(TOlStoreFactory Factory) {
  std::lock_guard<std::mutex> G(StoreFactoryLock);
  StoreFactory() = std::move(Factory);
}
