// The entry a folder really holds for a name: as written where the listing holds it (a disk that tells letter case
// apart keeps "Band" and "band" as two folders), else the one entry equal to it ignoring letter case and Unicode
// form; a name that matches several, or none, stays as written.
#include <gtest/gtest.h>

#include <QFile>

#include "platform/zuqEntryNames.h"
#include "support/TestEnv.h"

using twinlark::platform::FoldedName;
using twinlark::platform::TRealEntries;

TEST(EntryNames, FoldsLetterCaseAndUnicodeFormAsAMacDiskDoes) {
  EXPECT_EQ(FoldedName("Caf\xc3\xa9.MP3"), FoldedName("cafe\xcc\x81.mp3"));  // NFC and NFD
  EXPECT_NE(FoldedName("a.mp3"), FoldedName("b.mp3"));
  EXPECT_EQ(FoldedName("\xff\xfe"), QString::fromLatin1("\xff\xfe"));  // not UTF-8: its bytes
}

TEST(EntryNames, TheEntryReallyThereIsTheOneThatMatches) {
  twinlark::test::TempTree T;
  T.write("Band/Song.mp3", "x");
  T.write("two/a.mp3", "1");
  T.write("two/A.mp3", "2");
  T.write("nfd/cafe\xcc\x81.mp3", "3");
  TRealEntries R;
  const QByteArray Root = QFile::encodeName(T.root());
  EXPECT_EQ(R.RealPath(Root + "/Band/Song.mp3"), Root + "/Band/Song.mp3");
  EXPECT_EQ(R.RealPath(Root + "/band/SONG.MP3"), Root + "/Band/Song.mp3");
  EXPECT_EQ(R.RealPath(Root + "/nfd/CAF\xc3\x89.mp3"), Root + "/nfd/cafe\xcc\x81.mp3");
  // Both spellings are there: each is its own entry; a third matching both is neither.
  EXPECT_EQ(R.RealPath(Root + "/two/A.mp3"), Root + "/two/A.mp3");
  EXPECT_EQ(R.RealPath(Root + "/two/a.MP3"), Root + "/two/a.MP3");
  EXPECT_EQ(R.RealPath(Root + "/none/x"), Root + "/none/x");
}
