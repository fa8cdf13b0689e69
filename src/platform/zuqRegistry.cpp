/*
 * Keeps named string values under backslash-separated keys in an ini file, one section per key,
 * for either the per-user store or the machine-wide store. Each read loads the whole file afresh,
 * so changes by other processes are seen. Every write goes through ChangeUserStore, which takes a
 * lock file, reloads the file, applies one change and writes the file back; only the per-user root
 * is ever written. A key counts as existing when any section is that key or lies below it. OpenKey
 * or OpenKeyReadOnly must succeed before the value methods do anything.
 */
#include "platform/zuqRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <functional>
#include <mutex>
#include <sys/stat.h>

#include "platform/zuqIniFile.h"

namespace {

const QString StoreName = QStringLiteral("Registry.ini");

// Guards MachineFolder, which SetMachineStoreFolder may change while other threads build the
// machine store's name.
std::mutex MachineFolderLock;
QString MachineFolder = QStringLiteral("/etc/xdg/Twinlark");

// "\"-separated, without empty parts ("SOFTWARE\\Twinlark\\" and "\SOFTWARE\Twinlark" name the same key).
QString NormalizeKey(const QString& Key) {
  // Slashes count as separators too, and a part holding only spaces is empty after trimming and is
  // dropped, so "/SOFTWARE/ /Twinlark " gives "SOFTWARE\Twinlark".
  QStringList Parts = QString(Key).replace(QLatin1Char('/'), QLatin1Char('\\')).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  for (QString& P : Parts) P = P.trimmed();
  Parts.removeAll(QString());
  return Parts.join(QLatin1Char('\\'));
}

bool IsSameOrSubKey(const QString& Candidate, const QString& Key) {
  // Matching a following backslash keeps "SOFTWARE\Twin" from matching a section
  // "SOFTWARE\Twinlark".
  return Candidate.compare(Key, Qt::CaseInsensitive) == 0 ||
         Candidate.startsWith(Key + QLatin1Char('\\'), Qt::CaseInsensitive);
}

// A fresh read of the store (another instance of the program may have changed it since).
std::unique_ptr<TZuqIniFile> ReadStore(const QString& FileName) {
  auto Ini = std::make_unique<TZuqIniFile>(FileName);
  if (!Ini->Load()) return nullptr;
  return Ini;
}

// Runs Change on a fresh copy of the per-user store under the store's lock file and writes the result back.
// False when the lock cannot be had, the store cannot be read or written, or Change reports failure.
bool ChangeUserStore(const std::function<bool(TZuqIniFile&)>& Change) {
  const QString FileName = TZuqRegistry::UserStoreFileName();
  const QString Folder = QFileInfo(FileName).absolutePath();
  if (!QFileInfo(Folder).isDir()) {
    // The parent folders get default permissions and only the store's own folder is made with mode
    // 0700; an mkdir failure is ignored when the folder exists anyway.
    QDir().mkpath(QFileInfo(Folder).absolutePath());
    if (::mkdir(QFile::encodeName(Folder).constData(), 0700) != 0 && !QFileInfo(Folder).isDir()) return false;
  }
  QLockFile Lock(FileName + QStringLiteral(".lock"));
  // A lock older than ten seconds counts as stale and may be taken over, and tryLock waits at most
  // five seconds before the change gives up.
  Lock.setStaleLockTime(10000);
  if (!Lock.tryLock(5000)) return false;
  auto Ini = ReadStore(FileName);
  if (!Ini || !Change(*Ini)) return false;
  // Lock stays held until it goes out of scope after this write, so no other instance reads the
  // file between the reload and the write.
  return Ini->UpdateFile();
}

}  // namespace

TZuqRegistry::TZuqRegistry(TZuqRegRoot Root) : fRoot(Root) {}

QString TZuqRegistry::UserStoreFileName() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Twinlark/") +
         StoreName;
}

QString TZuqRegistry::MachineStoreFileName() {
  std::lock_guard<std::mutex> Guard(MachineFolderLock);
  return MachineFolder + QLatin1Char('/') + StoreName;
}

void TZuqRegistry::SetMachineStoreFolder(const QString& Folder) {
  std::lock_guard<std::mutex> Guard(MachineFolderLock);
  MachineFolder = Folder;
}

QString TZuqRegistry::StoreFile() const {
  return fRoot == TZuqRegRoot::CurrentUser ? UserStoreFileName() : MachineStoreFileName();
}

bool TZuqRegistry::KeyExists(const QString& Key) const {
  const QString K = NormalizeKey(Key);
  if (K.isEmpty()) return false;
  const auto Ini = ReadStore(StoreFile());
  if (!Ini) return false;
  for (const QString& Section : Ini->ReadSections())
    if (IsSameOrSubKey(NormalizeKey(Section), K)) return true;
  return false;
}

bool TZuqRegistry::OpenKey(const QString& Key, bool CanCreate) {
  CloseKey();
  const QString K = NormalizeKey(Key);
  if (K.isEmpty()) return false;
  // Only the per-user store can gain a key; in the machine store a missing key simply fails.
  if (!KeyExists(K)) {
    if (!CanCreate || fRoot != TZuqRegRoot::CurrentUser) return false;
    const bool Created = ChangeUserStore([&K](TZuqIniFile& Ini) {
      // An ini section with no values still stands in the file, so the key exists from now on.
      if (!Ini.SectionExists(K)) {
        Ini.WriteString(K, QStringLiteral("x"), QString());
        Ini.DeleteKey(K, QStringLiteral("x"));
      }
      return true;
    });
    if (!Created) return false;
  }
  fCurrentKey = K;
  // The machine store is never written, so a key opened there is read-only even when opened with
  // OpenKey.
  fReadOnly = fRoot != TZuqRegRoot::CurrentUser;
  return true;
}

bool TZuqRegistry::OpenKeyReadOnly(const QString& Key) {
  CloseKey();
  const QString K = NormalizeKey(Key);
  if (K.isEmpty() || !KeyExists(K)) return false;
  fCurrentKey = K;
  fReadOnly = true;
  return true;
}

void TZuqRegistry::CloseKey() {
  fCurrentKey.clear();
  fReadOnly = false;
}

bool TZuqRegistry::DeleteKey(const QString& Key) {
  const QString K = NormalizeKey(Key);
  if (K.isEmpty() || fRoot != TZuqRegRoot::CurrentUser) return false;
  if (!KeyExists(K)) return false;
  return ChangeUserStore([&K](TZuqIniFile& Ini) {
    for (const QString& Section : Ini.ReadSections())
      if (IsSameOrSubKey(NormalizeKey(Section), K)) Ini.EraseSection(Section);
    return true;
  });
}

bool TZuqRegistry::ValueExists(const QString& Name) const {
  if (fCurrentKey.isEmpty()) return false;
  const auto Ini = ReadStore(StoreFile());
  return Ini && Ini->ValueExists(fCurrentKey, Name);
}

std::optional<QString> TZuqRegistry::ReadString(const QString& Name) const {
  if (fCurrentKey.isEmpty()) return std::nullopt;
  const auto Ini = ReadStore(StoreFile());
  if (!Ini || !Ini->ValueExists(fCurrentKey, Name)) return std::nullopt;
  return Ini->ReadString(fCurrentKey, Name, QString());
}

std::optional<std::int32_t> TZuqRegistry::ReadInteger(const QString& Name) const {
  const std::optional<QString> S = ReadString(Name);
  if (!S) return std::nullopt;
  bool Ok = false;
  // Surrounding spaces are allowed, so " 42 " reads as 42, while "4x" or a number outside int's
  // range gives nullopt.
  const int V = S->trimmed().toInt(&Ok, 10);
  if (!Ok) return std::nullopt;
  return V;
}

bool TZuqRegistry::WriteString(const QString& Name, const QString& Value) {
  // A write needs an open key that is not read-only. The checks below also refuse a name that
  // holds "=", has surrounding spaces, or begins with ";" or "[".
  if (fCurrentKey.isEmpty() || fReadOnly || Name.isEmpty()) return false;
  // The store is line based: a line break in a value would end it early.
  if (Value.contains(QLatin1Char('\n')) || Value.contains(QLatin1Char('\r')) || Name.contains(QLatin1Char('\n')) ||
      Name.contains(QLatin1Char('\r')) || Name.contains(QLatin1Char('=')) || Name != Name.trimmed() ||
      Name.startsWith(QLatin1Char(';')) || Name.startsWith(QLatin1Char('[')))
    return false;
  const QString Key = fCurrentKey;
  return ChangeUserStore([&](TZuqIniFile& Ini) {
    Ini.WriteString(Key, Name, Value);
    return true;
  });
}

bool TZuqRegistry::WriteInteger(const QString& Name, std::int32_t Value) {
  return WriteString(Name, QString::number(Value));
}

bool TZuqRegistry::DeleteValue(const QString& Name) {
  if (fCurrentKey.isEmpty() || fReadOnly) return false;
  const QString Key = fCurrentKey;
  return ChangeUserStore([&](TZuqIniFile& Ini) {
    // Returning false here leaves the file unwritten, and DeleteValue reports a missing value as a
    // failure.
    if (!Ini.ValueExists(Key, Name)) return false;
    Ini.DeleteKey(Key, Name);
    return true;
  });
}

QStringList TZuqRegistry::GetValueNames() const {
  if (fCurrentKey.isEmpty()) return {};
  const auto Ini = ReadStore(StoreFile());
  return Ini ? Ini->ReadSection(fCurrentKey) : QStringList();
}

QStringList TZuqRegistry::GetKeyNames() const {
  if (fCurrentKey.isEmpty()) return {};
  const auto Ini = ReadStore(StoreFile());
  if (!Ini) return {};
  QStringList Names;
  for (const QString& Section : Ini->ReadSections()) {
    const QString S = NormalizeKey(Section);
    // With "SOFTWARE\Twinlark" open, the sections "SOFTWARE\Twinlark\Queue\Jobs" and
    // "software\twinlark\queue" give the children "Queue" and "queue". The loop below drops
    // duplicates that differ only in case and keeps the spelling met first.
    if (!S.startsWith(fCurrentKey + QLatin1Char('\\'), Qt::CaseInsensitive)) continue;
    const QString Child = S.mid(fCurrentKey.size() + 1).section(QLatin1Char('\\'), 0, 0);
    bool Known = false;
    for (const QString& N : Names) Known = Known || N.compare(Child, Qt::CaseInsensitive) == 0;
    if (!Known) Names << Child;
  }
  return Names;
}
