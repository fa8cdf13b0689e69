#pragma once
// The entry a folder really holds for a name looked up in it. A disk that ignores letter case (FAT, exFAT, a Mac's
// disk) finds "SONG.MP3" for "Song.mp3", and a Mac's disk finds a name in either Unicode form; through a user-space
// driver each spelling may even get an inode number of its own. The entry really there is the one of the folder's
// listing: the name as written when the listing holds it, else the one entry that matches it ignoring letter case
// and Unicode form. Paths are native byte strings.
#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <string>
#include <unordered_map>

namespace twinlark::platform {

// A name as a disk that ignores letter case and Unicode form compares it (NFC, case-folded); a name that is not
// valid UTF-8 is its bytes.
QString FoldedName(const QByteArray& Name);

// Reads each folder's listing once.
class TRealEntries {
 public:
  // Path (absolute) with every part replaced by the entry its folder really holds for it. A part its folder lists
  // as written, that matches no entry or several, or whose folder cannot be listed, stays as written.
  QByteArray RealPath(const QByteArray& Path);

 private:
  struct TListing {
    bool Read = false, FoldedRead = false;
    QSet<QByteArray> Names;
    QHash<QString, QByteArray> Folded;  // folded name -> the entry; empty entry: several match (made when asked)
  };
  TListing& Listing(const QByteArray& Folder);
  const QHash<QString, QByteArray>& Folded(TListing& L);
  std::unordered_map<std::string, TListing> fFolders;
};

}  // namespace twinlark::platform
