#include "engine/tags/RMFile.h"

#include "engine/tags/zuqTagIO.h"

#include <cstring>

using namespace zuqTags;

namespace {
constexpr int kChunkHeaderSize = 10;
}

TRealMediaFile::TRealMediaFile() { ResetData(); }

void TRealMediaFile::ResetData() {
  FIsValid = false;
  FMediaFormat = TRealMediaFormat::RealAudio3;
  FAuthor.clear();
  FTitle.clear();
}

bool TRealMediaFile::ReadFromFile(const QString& FileName) {
  ResetData();
  TTagFile file(FileName);
  if (!file.isOpen()) return false;
  TTagCursor cur(file);
  bool result = false;
  try {
    char id[4];
    cur.read(id, 4);
    uint32_t size = cur.be32();
    cur.skip(2);
    if (std::memcmp(id, ".RMF", 4) != 0) return false;
    FMediaFormat = TRealMediaFormat::RealMedia;
    if (size <= 17) return false;
    cur.skip(8);  // file version and number of headers
    cur.skip(int64_t(size) - 18);
    while (cur.pos() < file.size()) {
      cur.read(id, 4);
      size = cur.be32();
      cur.skip(2);
      if (std::memcmp(id, "CONT", 4) == 0) {
        QByteArray strings[4];  // title, author, rights notice, comment
        for (auto& s : strings) s = cur.bytes(cur.be16());
        FTitle = ansiToText(strings[0]);
        FAuthor = ansiToText(strings[1]);
        result = true;
        break;
      }
      if (size < kChunkHeaderSize) break;  // would not move the walk forward
      cur.skip(int64_t(size) - kChunkHeaderSize);
    }
  } catch (const ETagRead&) {
    result = false;
  }
  FIsValid = result;
  return result;
}
