/*
 * Reads the ID3v1 tag from a file's last 128 bytes, then a Lyrics3 v2 block in front of it. The
 * block's extended title, artist and album fields replace the ID3v1 ones. ReadFromFile resets all
 * state first and reads the tag before the block, since the tag's presence decides where the
 * block's footer lies. TagSize then combines both sizes so other readers know where the audio
 * ends.
 */
#include "engine/tags/ID3v1.h"

#include "engine/tags/zuqTagIO.h"

#include <cstring>

using namespace zuqTags;

namespace {

// Indexed by the tag's genre byte; GenreName checks the index, so 255 or any byte above 147 gives
// an empty name.
const char* const kGenres[kGenreCount] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",
    // Winamp extension
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic",
    "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock",
    "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club",
    "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore",
    "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    "Thrash Metal", "Anime", "JPop", "Synthpop"};

// Six or five decimal digits as the Lyrics3 sizes are written; -1 when they are not all digits.
int64_t digits(const char* p, int n) {
  int64_t v = 0;
  for (int i = 0; i < n; ++i) {
    // Any non-digit, a blank or a sign included, gives -1; "000123" gives 123.
    if (p[i] < '0' || p[i] > '9') return -1;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

QString fieldText(const char* p, int n) {
  // A field ends at its first zero byte (what a tagger left after it is no text), and trailing blanks are cut: a
  // field is padded with either.
  const void* nul = std::memchr(p, 0, size_t(n));
  QByteArray b(p, nul ? int(static_cast<const char*>(nul) - p) : n);
  // Every byte up to 0x20 is cut from the end, so trailing control bytes go as well as blanks.
  qsizetype e = b.size();
  while (e > 0 && uint8_t(b.at(e - 1)) <= 0x20) --e;
  b.truncate(e);
  return ansiToText(b);
}

}  // namespace

QString GenreName(int Index) {
  return Index >= 0 && Index < kGenreCount ? QString::fromLatin1(kGenres[Index]) : QString();
}

TID3v1::TID3v1() { ResetData(); }

void TID3v1::ResetData() {
  FExists = false;
  FVersionID = 1;
  FTitle.clear();
  FArtist.clear();
  FAlbum.clear();
  FYear.clear();
  FTrack = 0;
  // Outside the genre list, so Genre() is empty until a tag sets a byte.
  FGenreID = 255;
  FExists2 = false;
  FLyrics2Size = 0;
}

int64_t TID3v1::TagSize() const {
  int64_t n = FExists ? 128 : 0;
  // The Lyrics3 block counts its stated size plus its 15-byte footer: with a stated 1000 and an
  // ID3v1 tag, 128 + 1015 = 1143.
  if (FLyrics2Size > 0) n += int64_t(FLyrics2Size) + 15;
  return n;
}

bool TID3v1::ReadFromFile(const QString& FileName) {
  ResetData();
  TTagFile file(FileName);
  if (!file.isOpen()) return false;
  const int64_t size = file.size();
  if (size >= 128) {
    char t[128];
    if (file.readAt(size - 128, t, 128) != 128) return false;
    if (std::memcmp(t, "TAG", 3) == 0) {
      FExists = true;
      // Offset 97 is the 30-byte comment. In 1.1 its byte 28 is zero and its byte 29 is the track;
      // a blank followed by a non-blank also counts as 1.1.
      const uint8_t c28 = uint8_t(t[97 + 28]), c29 = uint8_t(t[97 + 29]);
      const bool v11 = (c28 == 0 && c29 != 0) || (c28 == ' ' && c29 != ' ');
      FVersionID = v11 ? 2 : 1;
      FTitle = fieldText(t + 3, 30);
      FArtist = fieldText(t + 33, 30);
      FAlbum = fieldText(t + 63, 30);
      FYear = fieldText(t + 93, 4);
      if (v11) FTrack = c29;
      FGenreID = uint8_t(t[127]);
    }
  }
  // Lyrics3 v2 block in front of the ID3v1 tag (or at the end of the file without one).
  const int64_t tail = FExists ? 128 : 0;
  // The footer (six size digits, then LYRICS200) ends where the ID3v1 tag begins, or at the file's
  // end without one.
  const int64_t footerPos = size - tail - 15;
  if (footerPos < 0) return true;
  char f[15];
  if (file.readAt(footerPos, f, 15) != 15) return false;
  if (std::memcmp(f + 6, "LYRICS200", 9) != 0) return true;
  int64_t lsize = digits(f, 6);
  // A size of zero or of non-digits means no block.
  FLyrics2Size = int32_t(lsize > 0 ? lsize : 0);
  if (FLyrics2Size <= 0) return true;
  // The stated size runs from LYRICSBEGIN up to the footer: with 1000 in a 5000-byte file that has
  // an ID3v1 tag, begin = 5000 - 1143 = 3857.
  const int64_t begin = size - (int64_t(FLyrics2Size) + 15 + tail);
  char b[11];
  if (begin < 0 || file.readAt(begin, b, 11) != 11 || std::memcmp(b, "LYRICSBEGIN", 11) != 0) {
    FLyrics2Size = 0;
    return true;
  }
  FExists2 = true;
  // Field walk, kept inside the block: three-character ID, five digits of length, the data.
  const int64_t end = begin + FLyrics2Size;
  int64_t pos = begin + 11;
  while (pos + 8 <= end) {
    char fh[8];
    if (file.readAt(pos, fh, 8) != 8) break;
    const int64_t len = digits(fh + 3, 5);
    if (len < 0) break;
    pos += 8;
    // A field that runs past the block ends the walk, keeping what was read.
    if (pos + len > end) break;
    const QByteArray id(fh, 3);
    if (id == "IND" || id == "LYR" || id == "INF" || id == "AUT" || id == "IMG") {
      pos += len;
      continue;
    }
    // Only EAL, EAR and ETT are kept, replacing the ID3v1 values; any other id ends the walk.
    QString* target = id == "EAL" ? &FAlbum : id == "EAR" ? &FArtist : id == "ETT" ? &FTitle : nullptr;
    if (!target) break;
    const QByteArray data = file.readBytes(pos, len);
    if (data.size() != len) break;
    *target = ansiToText(trimBytes(data));
    pos += len;
  }
  return true;
}
