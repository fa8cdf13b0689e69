#pragma once
// The master-folder setups the front ends are tried on: one tree of master files with plain copies, and the many
// ways a user names its master folder and the folder compared with it (the same folder by several spellings, one
// inside the other, a symbolic link, a bind mount, a FUSE mirror, another letter case on an exFAT volume, a hard
// link of a master file in the plain folder). Each setup knows from the test's own side which real files are master
// files (never asking the program), and takes a sha256 and inode manifest of them.
//
// The tree (below the setup's root):
//   data/M/a.txt, data/M/b.bin, data/M/sub/c.txt   master files, each with a plain copy in data/P
//   data/M/x1.txt, data/M/x2.txt                    a group of master files only (never shown)
//   data/P/a-copy.txt, b-copy.bin, c-copy.txt       the plain copies
//   data/P/y1.txt, data/P/y2.txt                    a group without a master (never shown in master mode)
// On an exFAT volume the tree is ex/Data/... instead of data/...
#include <QString>
#include <QStringList>

#include <set>
#include <utility>
#include <vector>

#include "support/MirrorMounts.h"

namespace twinlark::test {

struct TMasterSetup {
  const char* Name;
  enum TKind {
    SameFolder,     // the plain list names the master folder again, spelled as Spelling says
    MasterInPlain,  // plain: data
    PlainInMaster,  // plain: data/M/sub
    MasterLink,     // master: a symbolic link to data/M
    PlainLink,      // plain: a symbolic link to data
    MasterBind,     // master: bind/M, bind a bind mount of data
    PlainBind,      // plain: bind
    MasterFuse,     // master: fuse/M, fuse a bindfs mirror of data
    PlainFuse,      // plain: fuse
    MasterCase,     // master: ex/data/m on exFAT, the folder listed as ex/Data/M
    PlainCase,      // plain: ex/DATA
    HardLink,       // plain: data/P holding a hard link of data/M/a.txt
  } Kind;
  const char* Spelling = "";  // SameFolder: "M", "M/", "./M" or "P/../M", relative to data
};

// The setups of the table.
std::vector<TMasterSetup> MasterSetups();

class TMasterTree {
 public:
  // Builds Setup below Root (an empty folder); an empty text when done, else why it cannot be made here.
  QString Make(const TMasterSetup& Setup, const QString& Root, MirrorMounts& Mounts);

  // The master entry and the plain entries, as absolute paths spelled as the setup says.
  QString Master;
  QStringList Plain;
  // Relative to the root, for a command line run in it (the spellings kept as typed).
  QString MasterRelative;
  QStringList PlainRelative;

  // Path (as a front end shows it) is a master file: it lies in the real master folder, through whatever link or
  // mount the setup made, or it is a name of a master file's inode.
  bool IsMasterFile(const QString& Path) const;
  // The contents of the groups a master-mode scan must show (the first letter of the file names: "a", "b", "c").
  static QStringList ExpectedGroups() { return {"a", "b", "c"}; }
  // "sha256 inode name" of every file below the real master folder, sorted.
  QString Manifest() const;
  // Every real file of the tree (on its own disk), with the content letter it holds.
  std::vector<std::pair<QString, QString>> Files() const;
  QString RealMaster() const { return fRealMaster; }
  QString Root() const { return fRoot; }

 private:
  QString Mapped(const QString& Path) const;
  QString fRoot, fRealMaster, fData;
  bool fFoldCase = false;
  std::vector<std::pair<QString, QString>> fAliases;  // a mount point and the folder it shows
  std::set<std::pair<unsigned long long, unsigned long long>> fMasterInodes;
};

}  // namespace twinlark::test
