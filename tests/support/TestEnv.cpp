/*
 * Builds each test's private surroundings. SetupPrivateEnvironment creates home, XDG and temp
 * folders with mode 0700 below a root and points the environment variables at them. TempTree makes
 * a uniquely named folder under TMPDIR, helps tests create folders and files in it, and removes it
 * all on destruction, even folders the test locked. RandomBytes supplies the reproducible data
 * that writeRandom stores.
 */
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <ftw.h>
#include <sys/stat.h>

namespace twinlark::test {

void SetupPrivateEnvironment(const QString& Root) {
  // The chmod comes after mkpath because mkpath's modes follow the umask. Only then is the
  // variable set to the folder's encoded byte path.
  const auto make = [&](const char* Var, const QString& Rel) {
    const QString dir = Root + "/" + Rel;
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    qputenv(Var, QFile::encodeName(dir));
  };
  make("HOME", "home");
  make("XDG_CONFIG_HOME", "home/.config");
  make("XDG_DATA_HOME", "home/.local/share");
  make("XDG_CACHE_HOME", "home/.cache");
  make("XDG_RUNTIME_DIR", "runtime");
  make("TMPDIR", "tmp");
}

TempTree::TempTree() {
  // TMPDIR is read first, so a tree created after SetupPrivateEnvironment lands inside the private
  // "tmp" folder.
  QString base = qEnvironmentVariable("TMPDIR");
  if (base.isEmpty()) base = QDir::tempPath();
  fRoot = base + "/tree-" + QUuid::createUuid().toString(QUuid::Id128);
  QDir().mkpath(fRoot);
  // Resolves links in the base, for example a temp folder reached through a symlink, so that paths
  // a test compares match real paths. canonicalFilePath is empty if the folder could not be
  // created.
  fRoot = QFileInfo(fRoot).canonicalFilePath();
}

namespace {
int MakeDirWritable(const char* Path, const struct stat* St, int Flag, struct FTW*) {
  // Keeps the other mode bits and adds owner read, write and search. Because of FTW_PHYS, links
  // arrive as FTW_SL and are never changed.
  if (Flag == FTW_D || Flag == FTW_DNR) ::chmod(Path, (St->st_mode & 07777) | 0700);
  return 0;
}
int RemoveEntry(const char* Path, const struct stat*, int Flag, struct FTW*) {
  // With FTW_DEPTH, a folder arrives as FTW_DP after its children, so rmdir finds it empty.
  // Returning 0 lets the walk continue past an entry that could not be removed.
  if (Flag == FTW_DP || Flag == FTW_D || Flag == FTW_DNR) ::rmdir(Path);
  else ::unlink(Path);
  return 0;
}
}  // namespace

TempTree::~TempTree() {
  // Tests take permissions away from folders and use names that are not UTF-8; give the permissions back
  // (never through a link), then remove everything by its byte path, children first.
  const QByteArray r = QFile::encodeName(fRoot);
  ::chmod(r.constData(), 0700);
  // A folder nftw cannot read is reported as FTW_DNR and is not entered, so its children are
  // reached only on a later pass. Each pass can open one more level of nested locked folders.
  for (int pass = 0; pass < 3; ++pass) ::nftw(r.constData(), MakeDirWritable, 32, FTW_PHYS);
  ::nftw(r.constData(), RemoveEntry, 32, FTW_PHYS | FTW_DEPTH);
}

// An empty Rel gives the root itself, so the result never ends in "/".
QString TempTree::path(const QString& Rel) const { return Rel.isEmpty() ? fRoot : fRoot + "/" + Rel; }

QString TempTree::mkdir(const QString& Rel) {
  const QString p = path(Rel);
  QDir().mkpath(p);
  return p;
}

QStringList TempTree::entries(const QStringList& Folders) const {
  QStringList Found;
  // Names come out as given folder + "/" + entry, so an empty folder name (the root) yields
  // "/name".
  for (const QString& Folder : Folders)
    for (const QString& E : QDir(path(Folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
      Found << Folder + u'/' + E;
  return Found;
}

QString TempTree::write(const QString& Rel, const QByteArray& Data) {
  const QString p = path(Rel);
  QDir().mkpath(QFileInfo(p).absolutePath());
  QFile f(p);
  // If the file cannot be opened, nothing is written, but the path is still returned.
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    f.write(Data);
    f.close();
  }
  return p;
}

QString TempTree::writeRandom(const QString& Rel, std::int64_t Size, std::uint32_t Seed) {
  return write(Rel, RandomBytes(Size, Seed));
}

QByteArray RandomBytes(std::int64_t Size, std::uint32_t Seed) {
  QByteArray out;
  out.resize(static_cast<qsizetype>(Size));
  // A xorshift generator with shifts 13, 7 and 17 on a 64-bit state mixed with the seed. Each
  // output byte is bits 24 to 31 of the state after one step.
  std::uint64_t x = 0x9E3779B97F4A7C15ull ^ Seed;
  for (std::int64_t i = 0; i < Size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[static_cast<qsizetype>(i)] = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace twinlark::test
