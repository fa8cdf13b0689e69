// The in-memory ini file: order and values kept as written, encodings, value forms and the atomic save.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/zuqIniFile.h"
#include "support/TestEnv.h"
#include "support/WorkMeasure.h"

using twinlark::test::TempTree;

namespace {

QByteArray Utf8Bom(const char* Text) { return QByteArray("\xEF\xBB\xBF") + QByteArray(Text); }

}  // namespace

TEST(IniFile, KeepsFileOrderAndValuesAsWrittenAndAppendsNewOnes) {
  TZuqIniFile Ini(QStringLiteral("unused.ini"));
  Ini.SetBytes("[Zeta]\r\nb=2\r\n a =  spaced value  \r\n\r\n; comment\r\n[alpha]\nx=y=z\nB=first\nb=second\n");
  EXPECT_EQ(Ini.ReadSections(), (QStringList{"Zeta", "alpha"}));
  EXPECT_EQ(Ini.ReadSection("zeta"), (QStringList{"b", "a"}));
  EXPECT_EQ(Ini.ReadString("ZETA", "A", "-"), QStringLiteral("  spaced value  "));
  EXPECT_EQ(Ini.ReadString("alpha", "x", "-"), QStringLiteral("y=z"));
  EXPECT_EQ(Ini.ReadString("alpha", "b", "-"), QStringLiteral("first"));  // the first of two equal keys counts
  EXPECT_FALSE(Ini.ValueExists("alpha", "missing"));

  Ini.WriteString("alpha", "new", "n");       // appended to its section
  Ini.WriteString("zeta", "B", "changed");    // keeps its place and its spelling
  Ini.WriteInteger("Omega", "Count", -3);     // new section at the end
  Ini.WriteBool("Omega", "On", true);
  const QByteArray Expected = Utf8Bom(
      "[Zeta]\r\nb=changed\r\na=  spaced value  \r\n\r\n"
      "[alpha]\r\nx=y=z\r\nB=first\r\nnew=n\r\n\r\n"
      "[Omega]\r\nCount=-3\r\nOn=1\r\n\r\n");
  EXPECT_EQ(Ini.ToBytes(), Expected);
}

TEST(IniFile, ReadsEveryEncodingTheByteOrderMarkAnnounces) {
  struct Case {
    const char* Name;
    QByteArray Bytes;
  };
  const QString Expected = QStringLiteral("caf\u00e9 \u20ac");
  QByteArray Utf16Le("\xFF\xFE", 2);
  const QString Text = QStringLiteral("[S]\r\nk=") + Expected + QStringLiteral("\r\n");
  Utf16Le.append(reinterpret_cast<const char*>(Text.utf16()), Text.size() * 2);
  const Case Cases[] = {
      {"utf-8 with mark", Utf8Bom("[S]\r\nk=caf\xC3\xA9 \xE2\x82\xAC\r\n")},
      {"utf-8 without mark", QByteArray("[S]\r\nk=caf\xC3\xA9 \xE2\x82\xAC\r\n")},
      {"windows-1252 without mark", QByteArray("[S]\r\nk=caf\xE9 \x80\r\n")},
      {"utf-16le with mark", Utf16Le},
  };
  for (const Case& C : Cases) {
    TZuqIniFile Ini(QStringLiteral("unused.ini"));
    Ini.SetBytes(C.Bytes);
    EXPECT_EQ(Ini.ReadString("s", "K", "-"), Expected) << C.Name;
  }
}

TEST(IniFile, OneForeignByteWithoutAMarkGarblesNoOtherLine) {
  // Written by us in UTF-8, then one value typed in a Latin-1 editor: the next save must keep the UTF-8 values.
  TempTree Tree;
  const QString Name = Tree.write("mixed.ini", "[S]\r\nutf8=caf\xC3\xA9 \xE2\x82\xAC\r\nlatin=caf\xE9 \x80\r\n");
  TZuqIniFile Ini(Name);
  ASSERT_TRUE(Ini.Load());
  EXPECT_EQ(Ini.ReadString("S", "utf8", "-"), QStringLiteral("caf\u00e9 \u20ac"));
  EXPECT_EQ(Ini.ReadString("S", "latin", "-"), QStringLiteral("caf\u00e9 \u20ac"));
  ASSERT_TRUE(Ini.UpdateFile());
  QFile F(Name);
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  EXPECT_EQ(F.readAll(), Utf8Bom("[S]\r\nutf8=caf\xC3\xA9 \xE2\x82\xAC\r\nlatin=caf\xC3\xA9 \xE2\x82\xAC\r\n\r\n"));
}

TEST(IniFile, OnlyARegularFileIsRead) {
  TempTree Tree;
  const QString Fifo = Tree.path("fifo.ini");
  ASSERT_EQ(::mkfifo(QFile::encodeName(Fifo).constData(), 0600), 0);
  for (const QString& Name : {Fifo, Tree.mkdir("folder.ini")}) {
    TZuqIniFile Ini(Name);
    Ini.WriteString("S", "k", "v");
    QString Error;
    EXPECT_FALSE(Ini.Load(&Error)) << Name.toStdString();  // returns at once, no writer is waited for
    EXPECT_TRUE(Error.startsWith(Name)) << Error.toStdString();
    EXPECT_TRUE(Ini.ReadSections().isEmpty());
  }
  TZuqIniFile Missing(Tree.path("missing.ini"));
  EXPECT_TRUE(Missing.Load());
}

TEST(IniFile, ValueFormsAndTheirDefaults) {
  TZuqIniFile Ini(QStringLiteral("unused.ini"));
  Ini.SetBytes("[V]\nword=true\ntwo=2\nzero=0\nneg=-17\nhex=$1F\nhex2=0x10\nfull=$FFFFFFFF\njunk=12abc\n"
               "huge=99999999999\nempty=\nf1=1E15\nf2=0.5\nfbad=1,5\nbig=123456789012345\n");
  struct IntCase {
    const char* Key;
    std::int32_t Expected;
  };
  for (const IntCase& C : {IntCase{"two", 2}, IntCase{"neg", -17}, IntCase{"hex", 31}, IntCase{"hex2", 16},
                           IntCase{"full", -1}, IntCase{"junk", 99}, IntCase{"huge", 99}, IntCase{"empty", 99},
                           IntCase{"word", 99}, IntCase{"missing", 99}})
    EXPECT_EQ(Ini.ReadInteger("V", C.Key, 99), C.Expected) << C.Key;
  EXPECT_TRUE(Ini.ReadBool("V", "two", false));
  EXPECT_FALSE(Ini.ReadBool("V", "zero", true));
  EXPECT_TRUE(Ini.ReadBool("V", "word", true));    // not an integer: the default
  EXPECT_FALSE(Ini.ReadBool("V", "word", false));
  EXPECT_EQ(Ini.ReadInt64("V", "big", 0), 123456789012345LL);
  EXPECT_EQ(Ini.ReadFloat("V", "f1", 0), 1e15);
  EXPECT_EQ(Ini.ReadFloat("V", "f2", 0), 0.5);
  EXPECT_EQ(Ini.ReadFloat("V", "fbad", 7), 7);

  struct FloatCase {
    double Value;
    const char* Text;
  };
  for (const FloatCase& C : {FloatCase{1234, "1234"}, FloatCase{0.5, "0.5"}, FloatCase{999999999999999.0, "999999999999999"},
                             FloatCase{1e15, "1E15"}, FloatCase{1.5e20, "1.5E20"}, FloatCase{0.00001, "1E-5"},
                             FloatCase{0, "0"}}) {
    Ini.WriteFloat("F", "v", C.Value);
    EXPECT_EQ(Ini.ReadString("F", "v", "-"), QString::fromLatin1(C.Text)) << C.Text;
  }
}

TEST(IniFile, EraseAndDeleteKeepTheRestInOrder) {
  TZuqIniFile Ini(QStringLiteral("unused.ini"));
  Ini.SetBytes("[A]\na=1\nb=2\nc=3\n[B]\nx=1\n[C]\ny=2\n");
  Ini.DeleteKey("a", "B");
  Ini.EraseSection("b");
  EXPECT_EQ(Ini.ReadSections(), (QStringList{"A", "C"}));
  EXPECT_EQ(Ini.ReadSectionValues("A"), (QStringList{"a=1", "c=3"}));
  EXPECT_EQ(Ini.ReadString("A", "c", "-"), QStringLiteral("3"));  // lookups still right after the removal
  EXPECT_EQ(Ini.ReadString("C", "y", "-"), QStringLiteral("2"));
}

TEST(IniFile, ALineBreakInAValueCannotAddKeys) {
  TempTree Tree;
  TZuqIniFile Ini(Tree.path("t.ini"));
  Ini.WriteString("S", "Folder", "/tmp/x\r\nEnable=0\n[Other]");
  ASSERT_TRUE(Ini.UpdateFile());
  TZuqIniFile Back(Tree.path("t.ini"));
  ASSERT_TRUE(Back.Load());
  EXPECT_EQ(Back.ReadSections(), QStringList{"S"});
  EXPECT_EQ(Back.ReadSection("S"), QStringList{"Folder"});
}

// Found by fuzzing: a lone CR inside a name was kept when read but written as a blank, so the name could meet
// another one and a value changed keys when the file was written and read again.
TEST(IniFile, ALoneCarriageReturnEndsALineAndWhatIsWrittenReadsBackTheSame) {
  TZuqIniFile Ini{QString()};
  Ini.SetBytes("[S]\rk=1\r[T]\r\nname\rx=2\r\nname x=3\r\n");
  EXPECT_EQ(Ini.ReadSections(), (QStringList{"S", "T"}));
  EXPECT_EQ(Ini.ReadSectionValues("S"), QStringList{"k=1"});
  EXPECT_EQ(Ini.ReadSectionValues("T"), (QStringList{"x=2", "name x=3"}));

  QFile Fixture(QStringLiteral(TWINLARK_TEST_DATA_DIR "/ini/lone-carriage-returns.ini"));
  ASSERT_TRUE(Fixture.open(QIODevice::ReadOnly));
  Ini.SetBytes(Fixture.readAll());
  const QByteArray Written = Ini.ToBytes();
  TZuqIniFile Again{QString()};
  Again.SetBytes(Written);
  EXPECT_EQ(Again.ToBytes(), Written);
}

TEST(IniFile, SaveReplacesTheFileAtomicallyAndKeepsItsMode) {
  TempTree Tree;
  const QString Name = Tree.write("conf/t.ini", "old");
  ::chmod(QFile::encodeName(Name).constData(), 0640);
  TZuqIniFile Ini(Name);
  ASSERT_TRUE(Ini.Load());  // "old" is no ini text: an empty object
  Ini.WriteString("S", "k", "v");
  QString Error;
  ASSERT_TRUE(Ini.UpdateFile(&Error)) << Error.toStdString();
  QFile F(Name);
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  EXPECT_EQ(F.readAll(), Utf8Bom("[S]\r\nk=v\r\n\r\n"));
  struct stat St {};
  ASSERT_EQ(::stat(QFile::encodeName(Name).constData(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0640u);
  EXPECT_EQ(QDir(Tree.path("conf")).entryList(QDir::Files | QDir::Hidden), QStringList{"t.ini"});  // no leftovers

  // A folder that does not exist: the save fails and says why.
  TZuqIniFile Lost(Tree.path("missing/t.ini"));
  Lost.WriteString("S", "k", "v");
  EXPECT_FALSE(Lost.UpdateFile(&Error));
  EXPECT_FALSE(Error.isEmpty());
}

TEST(IniFile, FailedSaveLeavesTheOldFile) {
  TempTree Tree;
  // A name so long that the temporary file beside it cannot be made (root or not).
  const QString Name = Tree.write(QString(250, QLatin1Char('n')), "[S]\r\nk=old\r\n");
  TZuqIniFile Ini(Name);
  ASSERT_TRUE(Ini.Load());
  Ini.WriteString("S", "k", "new");
  QString Error;
  EXPECT_FALSE(Ini.UpdateFile(&Error));
  EXPECT_FALSE(Error.isEmpty());
  TZuqIniFile Back(Name);
  ASSERT_TRUE(Back.Load());
  EXPECT_EQ(Back.ReadString("S", "k", "-"), QStringLiteral("old"));
  EXPECT_EQ(QDir(Tree.root()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// What a read could not take: lines that are no section, entry, comment or blank (a NUL makes a line unreadable),
// and a text ending inside a line; the settings file is judged damaged by these. A whole file is not damaged.
TEST(IniFile, TellsTheLinesItCouldNotReadAndATextCutOff) {
  const struct {
    const char* What;
    QByteArray Text;
    int Unread;
    bool Cut;
    const char* LastKey;
  } Cases[] = {
      {"whole", "\xEF\xBB\xBF[A]\r\nx=1\r\n\r\n; note\r\n[B]\r\ny=2\r\n\r\n", 0, false, ""},
      {"empty", "", 0, false, ""},
      {"hand-edited note", "[A]\n# my note\nx=1\n", 0, false, ""},
      {"entry before any section", "x=1\n[A]\ny=2\n", 1, false, ""},
      {"line without =", "[A]\nx=1\ngarbage here\n", 1, false, ""},
      {"cut inside an entry", "[A]\nx=1\ny=12", 0, true, "y"},
      {"cut inside a section name", "[A]\nx=1\n[Sec", 1, true, ""},
      {"zeros", QByteArray(64, '\0'), 1, true, ""},
      {"NUL inside an entry", QByteArray("[A]\nx=1\0\0\n", 10), 1, false, ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    TZuqIniFile Ini(QStringLiteral("/nonexistent/x.ini"));
    Ini.SetBytes(C.Text);
    EXPECT_EQ(Ini.ReadDamage().UnreadLines, C.Unread);
    EXPECT_EQ(Ini.ReadDamage().EndsInsideLine, C.Cut);
    EXPECT_EQ(Ini.ReadDamage().LastKey, QString::fromLatin1(C.LastKey));
    EXPECT_EQ(Ini.ReadDamage().Damaged(), C.Unread > 0 || C.Cut);
  }
  // The entry of a cut line is read as it stands; what to make of it is the caller's.
  TZuqIniFile Cut(QStringLiteral("/nonexistent/x.ini"));
  Cut.SetBytes("[A]\nx=1\ny=12");
  EXPECT_EQ(Cut.ReadString("A", "y", ""), "12");
  EXPECT_EQ(Cut.ReadDamage().LastSection, "A");
}

// Sections of few keys are searched key by key and larger ones through an index: lookups, the first of two equal
// keys, changes and removals read the same on either side of that size.
TEST(IniFile, KeysAreFoundTheSameInSmallAndLargeSections) {
  for (int Keys : {2, 8, 9, 10, 40}) {
    QByteArray Text = "[S]\n";
    for (int K = 0; K < Keys; ++K) Text += "Key" + QByteArray::number(K) + "=" + QByteArray::number(K) + "\n";
    Text += "KEY0=again\n";  // a second Key0 in other letters: the first counts
    TZuqIniFile Ini(QStringLiteral("unused.ini"));
    Ini.SetBytes(Text);
    for (int K = 0; K < Keys; ++K)
      EXPECT_EQ(Ini.ReadString("s", "kEY" + QString::number(K), "-"), QString::number(K)) << Keys << " " << K;
    EXPECT_EQ(Ini.ReadSection("S").size(), Keys);
    Ini.WriteString("S", "new", "n");
    Ini.WriteString("S", "KEY0", "changed");
    Ini.DeleteKey("S", "key" + QString::number(Keys / 2));
    EXPECT_EQ(Ini.ReadString("S", "Key0", "-"), QStringLiteral("changed")) << Keys;
    EXPECT_EQ(Ini.ReadString("S", "NEW", "-"), QStringLiteral("n")) << Keys;
    EXPECT_FALSE(Ini.ValueExists("S", "key" + QString::number(Keys / 2))) << Keys;
    for (int K = 1; K < Keys; ++K)
      if (K != Keys / 2) EXPECT_EQ(Ini.ReadString("S", "key" + QString::number(K), "-"), QString::number(K)) << Keys;
    TZuqIniFile Taken(QStringLiteral("other.ini")), Copied(QStringLiteral("third.ini"));
    Copied.CopyContentOf(Ini);
    Taken.TakeContentOf(Ini);
    EXPECT_TRUE(Ini.ReadSections().isEmpty());
    EXPECT_EQ(Taken.ToBytes(), Copied.ToBytes());
    EXPECT_EQ(Taken.ReadString("S", "new", "-"), QStringLiteral("n"));
  }
}

// The limit a reader sets is kept while the file is read, not only by its size looked at before.
TEST(IniFile, AFileLargerThanTheLimitGivenIsRefusedAsItIsRead) {
  TempTree Tree;
  const QString Name = Tree.write(QStringLiteral("limit.ini"), QByteArray("[A]\nkey=value\n"));  // 14 bytes
  TZuqIniFile Ini(Name);
  QString Error;
  EXPECT_FALSE(Ini.Load(&Error, 13));
  EXPECT_EQ(Error, Name + QStringLiteral(": larger than 13 bytes"));
  EXPECT_TRUE(Ini.ReadSections().isEmpty());
  EXPECT_TRUE(Ini.Load(&Error, 14));
  EXPECT_EQ(Ini.ReadString("A", "key", "-"), QStringLiteral("value"));
}

// Sections and keys take far more held than written: a text of many sections of nine one-letter keys each is
// refused as it is read, naming the file and the limit, before it takes more than a small multiple of its size;
// the same bytes as the keys of an ordinary file are read.
TEST(IniFile, SectionsAndKeysPastWhatTheFileSizeAllowsAreRefused) {
  TempTree Tree;
  QByteArray Sections, Keys = "[Folders]\r\n";
  for (int I = 0; Sections.size() < (2 << 20); ++I)
    Sections += "[s" + QByteArray::number(1000000 + I) + "]\r\na=\r\nb=\r\nc=\r\nd=\r\ne=\r\nf=\r\ng=\r\nh=\r\ni=\r\n";
  while (Keys.size() < Sections.size())
    Keys += "Folder" + QByteArray::number(Keys.size()) + "=/home/someone/Music/A folder of albums/Another one\r\n";
  const QString SectionsName = Tree.write(QStringLiteral("sections.ini"), Sections);
  const QString KeysName = Tree.write(QStringLiteral("keys.ini"), Keys);

  TZuqIniFile Refused(SectionsName);
  QString Error;
  twinlark::test::TPeakMemory Measure;
  EXPECT_FALSE(Refused.Load(&Error));
  const std::int64_t Peak = Measure.Bytes();
  EXPECT_TRUE(Refused.OverLimit());
  EXPECT_EQ(Error, SectionsName + QStringLiteral(": more sections and keys than a file of %1 bytes may hold (they would "
                                                 "take more than %2 bytes)")
                                      .arg(Sections.size())
                                      .arg(TZuqIniFile::MaxContentBytes(Sections.size())));
  EXPECT_TRUE(Refused.ReadSections().isEmpty());
  if (twinlark::test::MemoryMeasurable() && Peak >= 0) {
    EXPECT_LT(Peak, 4 * Sections.size() + (80 << 20));
  }
  EXPECT_FALSE(Refused.SetBytes(Sections));

  TZuqIniFile Read(KeysName);
  EXPECT_TRUE(Read.Load(&Error));
  EXPECT_FALSE(Read.OverLimit());
  EXPECT_GT(Read.ReadSection(QStringLiteral("Folders")).size(), 20000);
}
