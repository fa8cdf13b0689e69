#include "plugins/mail/zuqMbox.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/zuqIniFile.h"

namespace mbox {

namespace {

bool IsFromLine(const QByteArray& Data, qsizetype Pos) {
  return Data.size() - Pos >= 5 && std::memcmp(Data.constData() + Pos, "From ", 5) == 0;
}

QByteArray Digest(const QByteArray& Data, qsizetype Pos, qsizetype Len) {
  return QCryptographicHash::hash(QByteArrayView(Data.constData() + Pos, Len), QCryptographicHash::Sha256);
}

QString ErrnoMessage(const QString& What) {
  return What + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

void DropIndex(const QString& MailboxFile) { QFile::remove(MailboxFile + QStringLiteral(".msf")); }

}  // namespace

std::vector<TMboxMessage> SplitMbox(const QByteArray& Data) {
  std::vector<qsizetype> Starts;
  bool LineStart = true, PrevEmpty = true;
  for (qsizetype i = 0; i < Data.size();) {
    if (LineStart && PrevEmpty && IsFromLine(Data, i)) Starts.push_back(i);
    const qsizetype Nl = Data.indexOf('\n', i);
    const qsizetype End = Nl < 0 ? Data.size() : Nl + 1;
    // A line is empty when it holds nothing but its line end.
    const qsizetype Len = End - i;
    PrevEmpty = Len == 1 || (Len == 2 && Data[i] == '\r');
    LineStart = true;
    i = End;
  }
  std::vector<TMboxMessage> R;
  R.reserve(Starts.size());
  for (std::size_t k = 0; k < Starts.size(); ++k) {
    TMboxMessage M;
    M.Offset = Starts[k];
    M.Length = (k + 1 < Starts.size() ? Starts[k + 1] : Data.size()) - Starts[k];
    M.Digest = Digest(Data, Starts[k], M.Length);
    R.push_back(M);
  }
  return R;
}

QByteArray MessageText(const QByteArray& Raw) {
  qsizetype Start = 0;
  if (Raw.startsWith("From ")) {
    const qsizetype Nl = Raw.indexOf('\n');
    Start = Nl < 0 ? Raw.size() : Nl + 1;
  }
  QByteArray Text = Raw.mid(Start);
  // ">From " at a line start was "From " before the mail program quoted it.
  Text.replace("\n>From ", "\nFrom ");
  return Text;
}

namespace {

bool IsMailboxName(const QString& Name) {
  if (Name.startsWith(QLatin1Char('.'))) return false;
  static const char* const Skipped[] = {".msf", ".lock", ".dat", ".json", ".sqlite", ".html", ".bak", ".tmp",
                                        ".mozlz4", ".txt", ".sbd"};
  for (const char* S : Skipped)
    if (Name.endsWith(QLatin1String(S), Qt::CaseInsensitive)) return false;
  return true;
}

void ListInto(const QString& Dir, const QStringList& Parents, std::vector<TMboxFolder>& Out, int Depth) {
  if (Depth > 64) return;
  QDir D(Dir);
  const QFileInfoList Entries = D.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
  for (const QFileInfo& F : Entries) {
    if (!IsMailboxName(F.fileName())) continue;
    TMboxFolder M;
    M.File = F.absoluteFilePath();
    M.Name = F.fileName();
    M.Names = Parents;
    M.Names << M.Name;
    Out.push_back(M);
    const QString Sub = M.File + QStringLiteral(".sbd");
    if (QFileInfo(Sub).isDir() && !QFileInfo(Sub).isSymLink()) ListInto(Sub, M.Names, Out, Depth + 1);
  }
}

}  // namespace

std::vector<TMboxFolder> ListMboxTree(const QString& Root) {
  std::vector<TMboxFolder> R;
  ListInto(Root, {}, R, 0);
  return R;
}

TDotLock::TDotLock(const QString& MailboxFile) : fLockName(QFile::encodeName(MailboxFile + QStringLiteral(".lock"))) {
  // A lock is taken by creating the lock file exclusively; a few short waits cover another writer finishing.
  for (int Try = 0; Try < 50 && !fLocked; ++Try) {
    const int Fd = ::open(fLockName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (Fd >= 0) {
      ::close(Fd);
      fLocked = true;
      break;
    }
    if (errno != EEXIST) break;
    ::usleep(20000);
  }
}

TDotLock::~TDotLock() {
  if (fLocked) ::unlink(fLockName.constData());
}

bool ReadMailbox(const QString& File, QByteArray& Data, QString& Error) {
  QFile F(File);
  if (!F.open(QIODevice::ReadOnly)) {
    Error = File + QStringLiteral(": ") + F.errorString();
    return false;
  }
  Data = F.readAll();
  return true;
}

int FindMessage(const std::vector<TMboxMessage>& Messages, std::int64_t Offset, const QByteArray& Digest) {
  int First = -1;
  for (std::size_t i = 0; i < Messages.size(); ++i) {
    if (Messages[i].Digest != Digest) continue;
    if (Messages[i].Offset == Offset) return static_cast<int>(i);
    if (First < 0) First = static_cast<int>(i);
  }
  return First;
}

bool AppendMessage(const QString& Target, const QByteArray& Raw, QString& Error) {
  TDotLock Lock(Target);
  if (!Lock.Locked()) {
    Error = ErrnoMessage(Target + QStringLiteral(".lock"));
    return false;
  }
  QByteArray Data;
  if (QFileInfo::exists(Target) && !ReadMailbox(Target, Data, Error)) return false;
  // The new message needs an empty line before its "From " line to be found again.
  if (!Data.isEmpty() && !Data.endsWith("\n\n") && !Data.endsWith("\r\n\r\n"))
    Data += Data.endsWith('\n') ? "\n" : "\n\n";
  Data += Raw;
  if (!Data.endsWith('\n')) Data += '\n';
  if (!ZuqWriteFileAtomic(Target, Data, &Error)) return false;
  DropIndex(Target);
  return true;
}

bool RemoveMessage(const QString& File, std::int64_t Offset, const QByteArray& Digest, QByteArray* Raw,
                   QString& Error) {
  TDotLock Lock(File);
  if (!Lock.Locked()) {
    Error = ErrnoMessage(File + QStringLiteral(".lock"));
    return false;
  }
  QByteArray Data;
  if (!ReadMailbox(File, Data, Error)) return false;
  const std::vector<TMboxMessage> Messages = SplitMbox(Data);
  const int i = FindMessage(Messages, Offset, Digest);
  if (i < 0) {
    Error = File + QStringLiteral(": the message changed since the scan");
    return false;
  }
  const TMboxMessage& M = Messages[static_cast<std::size_t>(i)];
  if (Raw) *Raw = Data.mid(M.Offset, M.Length);
  Data.remove(M.Offset, M.Length);
  if (!ZuqWriteFileAtomic(File, Data, &Error)) return false;
  DropIndex(File);
  return true;
}

bool ReadMessage(const QString& File, std::int64_t Offset, const QByteArray& Digest, QByteArray& Raw,
                 QString& Error) {
  QByteArray Data;
  if (!ReadMailbox(File, Data, Error)) return false;
  const std::vector<TMboxMessage> Messages = SplitMbox(Data);
  const int i = FindMessage(Messages, Offset, Digest);
  if (i < 0) {
    Error = File + QStringLiteral(": the message changed since the scan");
    return false;
  }
  Raw = Data.mid(Messages[static_cast<std::size_t>(i)].Offset, Messages[static_cast<std::size_t>(i)].Length);
  return true;
}

}  // namespace mbox
