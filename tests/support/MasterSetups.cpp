/*
 * Lays out the data for master-folder tests and decides which paths belong to the master.
 * MasterSetups names each arrangement. TMasterTree::Make writes the same ten files for every
 * arrangement, then points Master and Plain at them directly or through a symbolic link, bind or
 * bindfs mount, differently cased exFAT path, or hard link. Make records mount aliases and the
 * master's device and inode pairs, which Mapped and IsMasterFile depend on, so Make must run
 * first.
 */
#include "support/MasterSetups.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace twinlark::test {

namespace {

// Each content its own size, so only equal contents group.
QByteArray Content(char Letter) { return QByteArray(3000 + (Letter - 'a'), Letter) + QByteArray(1, '\n'); }

// Creates missing parent folders, and returns true only when every byte was written.
bool Write(const QString& Path, const QByteArray& Data) {
  QDir().mkpath(QFileInfo(Path).absolutePath());
  QFile F(Path);
  return F.open(QIODevice::WriteOnly) && F.write(Data) == Data.size();
}

// A path counts as inside when it equals Folder or continues with a slash after it, so /d/M2 is
// not inside /d/M.
bool Inside(const QString& P, const QString& Folder, bool FoldCase) {
  const Qt::CaseSensitivity C = FoldCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
  return P.compare(Folder, C) == 0 || P.startsWith(Folder + QLatin1Char('/'), C);
}

}  // namespace

std::vector<TMasterSetup> MasterSetups() {
  return {
      {"same_M", TMasterSetup::SameFolder, "M"},
      {"same_M_slash", TMasterSetup::SameFolder, "M/"},
      {"same_dot_M", TMasterSetup::SameFolder, "./M"},
      {"same_P_up_M", TMasterSetup::SameFolder, "P/../M"},
      {"master_in_plain", TMasterSetup::MasterInPlain},
      {"plain_in_master", TMasterSetup::PlainInMaster},
      {"master_link", TMasterSetup::MasterLink},
      {"plain_link", TMasterSetup::PlainLink},
      {"master_bind", TMasterSetup::MasterBind},
      {"plain_bind", TMasterSetup::PlainBind},
      {"master_fuse", TMasterSetup::MasterFuse},
      {"plain_fuse", TMasterSetup::PlainFuse},
      {"master_case", TMasterSetup::MasterCase},
      {"plain_case", TMasterSetup::PlainCase},
      {"hard_link", TMasterSetup::HardLink},
  };
}

QString TMasterTree::Make(const TMasterSetup& Setup, const QString& Root, MirrorMounts& Mounts) {
  fRoot = Root;
  // Both case kinds build an exFAT FUSE volume under Root/ex and write into Data. They then name
  // it in other letter case (data/m, DATA), which only a case-folding volume resolves, and
  // fFoldCase makes path checks ignore case there.
  const bool OnExfat = Setup.Kind == TMasterSetup::MasterCase || Setup.Kind == TMasterSetup::PlainCase;
  if (OnExfat) {
    if (const QString Why = Mounts.ExfatFuse(Root + "/ex.img", 8, Root + "/ex"); !Why.isEmpty()) return Why;
    fData = Root + "/ex/Data";
    fFoldCase = true;
  } else {
    fData = Root + "/data";
  }
  const struct {
    const char* Name;
    char Letter;
  } Files[] = {{"M/a.txt", 'a'},       {"M/b.bin", 'b'},       {"M/sub/c.txt", 'c'},   {"M/x1.txt", 'x'},
               {"M/x2.txt", 'x'},      {"P/a-copy.txt", 'a'},  {"P/b-copy.bin", 'b'}, {"P/c-copy.txt", 'c'},
               {"P/y1.txt", 'y'},      {"P/y2.txt", 'y'}};
  // Sizes follow the letter, so 'a' gives 3001 bytes and 'x' gives 3024. This lets M's two x files
  // and P's two y files group only among themselves.
  for (const auto& F : Files)
    if (!Write(fData + "/" + F.Name, Content(F.Letter))) return QStringLiteral("cannot write ") + F.Name;
  fRealMaster = fData + "/M";
  Master = fRealMaster;
  Plain = QStringList{fData + "/P"};
  switch (Setup.Kind) {
    case TMasterSetup::SameFolder:
      // The master is named again in the plain list, in the setup's spelling such as "P/../M",
      // beside the real P.
      Plain = QStringList{fData + "/" + QLatin1String(Setup.Spelling), fData + "/P"};
      break;
    case TMasterSetup::MasterInPlain:
      Plain = QStringList{fData};
      break;
    case TMasterSetup::PlainInMaster:
      Plain = QStringList{fData + "/M/sub", fData + "/P"};
      break;
    case TMasterSetup::MasterLink:
      if (!QFile::link(fData + "/M", Root + "/Mlink")) return QStringLiteral("cannot make the link");
      Master = Root + "/Mlink";
      Plain = QStringList{fData};
      break;
    case TMasterSetup::PlainLink:
      if (!QFile::link(fData, Root + "/Dlink")) return QStringLiteral("cannot make the link");
      Plain = QStringList{Root + "/Dlink"};
      break;
    case TMasterSetup::MasterBind:
    case TMasterSetup::PlainBind:
      if (const QString Why = Mounts.Bind(fData, Root + "/bind"); !Why.isEmpty()) return Why;
      // Recorded so Mapped can turn a path below the mount point back into the same path below
      // fData.
      fAliases.emplace_back(Root + "/bind", fData);
      Master = Setup.Kind == TMasterSetup::MasterBind ? Root + "/bind/M" : Master;
      Plain = QStringList{Setup.Kind == TMasterSetup::MasterBind ? fData : Root + "/bind"};
      break;
    case TMasterSetup::MasterFuse:
    case TMasterSetup::PlainFuse:
      if (const QString Why = Mounts.Bindfs(fData, Root + "/fuse"); !Why.isEmpty()) return Why;
      fAliases.emplace_back(Root + "/fuse", fData);
      Master = Setup.Kind == TMasterSetup::MasterFuse ? Root + "/fuse/M" : Master;
      Plain = QStringList{Setup.Kind == TMasterSetup::MasterFuse ? fData : Root + "/fuse"};
      break;
    case TMasterSetup::MasterCase:
      Master = Root + "/ex/data/m";
      Plain = QStringList{fData};
      break;
    case TMasterSetup::PlainCase:
      Plain = QStringList{Root + "/ex/DATA"};
      break;
    case TMasterSetup::HardLink:
      if (::link(QFile::encodeName(fData + "/M/a.txt").constData(), QFile::encodeName(fData + "/P/a-link.txt").constData()) != 0)
        return QStringLiteral("cannot make the hard link");
      break;
  }
  // Drops Root and its slash, so Root /t and Master /t/data/M give data/M; every case keeps both
  // lists below Root.
  MasterRelative = Master.mid(Root.size() + 1);
  PlainRelative.clear();
  for (const QString& P : Plain) PlainRelative << P.mid(Root.size() + 1);
  fMasterInodes.clear();
  // Taken after the hard link exists. lstat does not follow links, and P/a-link.txt then matches
  // M/a.txt by device and inode.
  QDirIterator It(fRealMaster, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (It.hasNext()) {
    struct stat St {};
    if (::lstat(QFile::encodeName(It.next()).constData(), &St) == 0) fMasterInodes.insert({St.st_dev, St.st_ino});
  }
  return QString();
}

QString TMasterTree::Mapped(const QString& Path) const {
  // canonicalFilePath resolves symbolic links but is empty for a missing path, which is then only
  // cleaned. Bind and FUSE mounts are not links, hence the alias table.
  QString P = QFileInfo(Path).canonicalFilePath();
  if (P.isEmpty()) P = QDir::cleanPath(Path);
  for (const auto& [Point, Folder] : fAliases)
    if (Inside(P, Point, false)) return Folder + P.mid(Point.size());
  return P;
}

bool TMasterTree::IsMasterFile(const QString& Path) const {
  // A file is master by location after mapping, or by sharing device and inode with a master file,
  // which catches hard links outside M.
  if (Inside(Mapped(Path), fRealMaster, fFoldCase)) return true;
  struct stat St {};
  return ::lstat(QFile::encodeName(Path).constData(), &St) == 0 && fMasterInodes.count({St.st_dev, St.st_ino}) != 0;
}

QString TMasterTree::Manifest() const {
  QStringList Lines;
  QDirIterator It(fRealMaster, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (It.hasNext()) {
    const QString F = It.next();
    QFile File(F);
    QCryptographicHash H(QCryptographicHash::Sha256);
    if (File.open(QIODevice::ReadOnly)) H.addData(&File);
    struct stat St {};
    ::lstat(QFile::encodeName(F).constData(), &St);
    Lines << QStringLiteral("%1 %2 %3")
                 .arg(QString::fromLatin1(H.result().toHex()))
                 .arg(static_cast<qulonglong>(St.st_ino))
                 .arg(QDir(fRealMaster).relativeFilePath(F));
  }
  // Sorted so the text depends only on hashes, inode numbers and relative paths, not on iteration
  // order. An unreadable file hashes as empty data.
  Lines.sort();
  return Lines.join('\n');
}

std::vector<std::pair<QString, QString>> TMasterTree::Files() const {
  std::vector<std::pair<QString, QString>> Out;
  QDirIterator It(fData, QDir::Files, QDirIterator::Subdirectories);
  while (It.hasNext()) {
    const QString F = It.next();
    // For each file Make writes, the first letter of its name matches its content letter:
    // a-copy.txt and a-link.txt give a, and x2.txt gives x.
    Out.emplace_back(F, It.fileName().left(1));
  }
  return Out;
}

}  // namespace twinlark::test
