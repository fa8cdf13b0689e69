#pragma once
// The master folders of a scan known by what they are, not by how they were typed: a folder is a master when it is
// one of them (the same device and inode, whatever link, bind mount or second listing of an include folder reached
// it), when it is the folder a FUSE mirror or an overlay shows for one of them (or one of them shows it), or when it
// lies below one. On a disk that ignores letter case the typed entry is first spelled as the disk lists it. A file is
// a master file when its folder is, or when it is another name (hard link) of a master file's inode: its bytes can
// be changed through the master folder.
//
// Built once per scan; the walk asks it for each include folder and each folder where it crosses into a mirror, the
// run adds the master files it found, and the file actions ask it again before they touch a file.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "engine/zuqFolderLister.h"
#include "platform/zuqMountTable.h"

class TMasterFolders {
 public:
  using TDevIno = twinlark::engine_detail::TDevIno;

  // From the master entries as the user gave them (absolute paths); entries that name no folder are left out.
  explicit TMasterFolders(const QStringList& Masters);

  bool Empty() const { return fFolders.empty(); }
  // The real paths of the master folders (links resolved, spelled as their disks list them), for the log and the
  // path test that backs up the identity test.
  const QStringList& RealPaths() const { return fPaths; }

  // The folder Self, walked as Path (native bytes): itself a master folder, or the source or view of one. Below a
  // master folder the walk carries the flag down itself.
  bool IsMasterFolder(TDevIno Self, const QByteArray& Path) const;
  // The folder at Path (absolute, native) is a master folder or lies below one, through whatever links and mounts.
  bool HoldsFolder(const QByteArray& Path) const;
  // A master file's inode: every name of it is a master file.
  void AddMasterFile(std::uint64_t Device, std::uint64_t Inode);
  bool IsMasterFile(std::uint64_t Device, std::uint64_t Inode) const;
  // The file at Path (absolute, native) is a master file now: its folder holds it under a master folder, or it is a
  // name of a master file's inode.
  bool HoldsFile(const QByteArray& Path) const;

 private:
  bool IsMasterIdentity(TDevIno Self) const { return fFolders.count(Self) != 0; }
  // The identity of the folder a mirror on Device shows for Path; {0, 0} when Path is no mirror's.
  TDevIno SourceIdentity(std::uint64_t Device, const QByteArray& Path) const;
  bool Holds(const QByteArray& Path, int Depth) const;
  std::unordered_set<TDevIno, twinlark::engine_detail::TDevInoHash> fFolders;
  std::unordered_set<TDevIno, twinlark::engine_detail::TDevInoHash> fFiles;
  QStringList fPaths;
  twinlark::platform::TMirrors fMirrors;
  // Answers of HoldsFolder by folder path: an action run asks once per folder.
  mutable std::mutex fLock;
  mutable std::unordered_map<std::string, bool> fHeld;
};

using PMasterFolders = std::shared_ptr<TMasterFolders>;
