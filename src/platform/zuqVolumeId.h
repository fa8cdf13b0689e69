#pragma once
// The identity a volume carries with it (its file-system UUID), so that what was learnt about its files holds
// when it is mounted again, under another device number, at another place or on another machine; and whether
// the volume's file times can be trusted to show every write.
#include <QByteArray>

#include <cstdint>

namespace twinlark::platform {

struct TVolumeId {
  QByteArray Uuid;  // the file system's UUID (16 bytes, or what the file system gives); empty: none known
  // The volume's change times move on at every write of a file, so a file whose size and both times are the
  // same holds the same bytes. False on FAT and exFAT, user-space (FUSE) and network file systems, overlays and
  // stacked views (see the list in the source): their times are kept by someone else or not kept at all.
  bool TimesShowWrites = false;
  bool Usable() const { return !Uuid.isEmpty() && TimesShowWrites; }
};

// The identity of the volume that holds the open file or folder Fd. The UUID is asked of the file system itself
// (FS_IOC_GETFSUUID), else found among the system's by-uuid links for the device, else taken from statfs's
// f_fsid on the file systems that derive it from their UUID; never from a device number, which changes from one
// boot or machine to the next. An all-zero UUID counts as none.
TVolumeId VolumeIdOf(int Fd);
TVolumeId VolumeIdOfPath(const QByteArray& Path);

}  // namespace twinlark::platform
