// Formatting, parsing, byte-order, UTF-8 and CRC-32 routines.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>

#include <cstring>
#include <vector>

#include "core/zuqUtilsFormat.h"
#include "support/TestEnv.h"

namespace {

// Every case runs under a known locale; the previous default comes back afterwards.
class UtilsFormat : public ::testing::Test {
 protected:
  // A fixed en_US locale makes the decimal mark and the thousands separator predictable. TearDown
  // also clears the translator, because some tests install one.
  void SetUp() override {
    fSaved = QLocale();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }
  void TearDown() override {
    QLocale::setDefault(fSaved);
    SetUtilsTranslator({});
  }
  QLocale fSaved;
};

// Bit-by-bit CRC-32 (reflected 0xEDB88320) as the reference for the table-driven routine.
std::uint32_t ReferenceCrc32(const QByteArray& Data) {
  // The mask 0u - (Crc & 1u) is all ones when the low bit is set and zero otherwise, so the
  // polynomial is XORed in only for a 1 bit. Eight shifts handle each byte.
  std::uint32_t Crc = 0xFFFFFFFFu;
  for (const char C : Data) {
    Crc ^= static_cast<unsigned char>(C);
    for (int k = 0; k < 8; ++k) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
  }
  return ~Crc;
}

// The running value starts as all ones and is inverted at the end, as UpdateCrc32's callers must
// do. Each step's length is cast to 16 bits, so any step above 65535 would wrap. The steps must
// not add up to more than Data.size().
std::uint32_t CrcInSteps(const QByteArray& Data, const std::vector<int>& Steps) {
  std::uint32_t Crc = 0xFFFFFFFFu;
  qsizetype Pos = 0;
  for (const int N : Steps) {
    UpdateCrc32(Data.constData() + Pos, static_cast<std::uint16_t>(N), Crc);
    Pos += N;
  }
  return ~Crc;
}

}  // namespace

// Below 1024 bytes whole bytes are shown. KiB is rounded to a whole number, and MiB and GiB to two
// decimals. For example, 1048063 / 1024 = 1023.499 shows as 1023 KiB, while 1048064 is 1023.5 KiB,
// which rounds to 1024 and so appears as 1.00 MiB. GiB is the largest unit.
TEST_F(UtilsFormat, FormatFileSizeThresholds) {
  const struct {
    std::int64_t Size;
    const char* Text;
  } Cases[] = {
      {0, "0 B"},
      {-5, "-5 B"},
      {1023, "1023 B"},
      {1024, "1 KiB"},
      // Each unit rounds to its nearest step, and what rounds up to 1024 of a unit shows in the next.
      {1535, "1 KiB"},
      {1536, "2 KiB"},
      {1048063, "1023 KiB"},
      {1048064, "1.00 MiB"},
      {1048575, "1.00 MiB"},
      {1048576, "1.00 MiB"},
      {1572864, "1.50 MiB"},
      {1073736581, "1023.99 MiB"},
      {1073741823, "1.00 GiB"},
      {1073741824, "1.00 GiB"},
      {5LL * 1024 * 1073741824LL, "5120.00 GiB"},  // no thousands separator
  };
  for (const auto& C : Cases) EXPECT_EQ(FormatFileSize(C.Size), QString::fromUtf8(C.Text)) << C.Size;
}

// The German locale changes only the decimal mark. The translator replaces only the unit text and
// passes other texts through unchanged.
TEST_F(UtilsFormat, FormatFileSizeUsesLocaleAndTranslator) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(FormatFileSize(1572864), QStringLiteral("1,50 MiB"));
  SetUtilsTranslator([](const QString& T) { return T == QLatin1String("KiB") ? QStringLiteral("Ko") : T; });
  EXPECT_EQ(FormatFileSize(2048), QStringLiteral("2 Ko"));
  QString Unit, Number;
  // SplitFileSize gives the unit with its leading space separately from the number, under the same
  // locale and translator rules as FormatFileSize.
  SplitFileSize(Unit, Number, 3 * 1024);
  EXPECT_EQ(Unit, QStringLiteral(" Ko"));
  EXPECT_EQ(Number, QStringLiteral("3"));
  SetUtilsTranslator({});
  SplitFileSize(Unit, Number, 1572864);
  EXPECT_EQ(Unit, QStringLiteral(" MiB"));
  EXPECT_EQ(Number, QStringLiteral("1,50"));
}

TEST_F(UtilsFormat, GetFileSizeText) {
  twinlark::test::TempTree T;
  QString S = QStringLiteral("untouched");
  EXPECT_TRUE(GetFileSizeText(T.write("a.bin", QByteArray(3000, 'x')), S));
  // 3000 / 1024 = 2.93, which is rounded to a whole KiB. For a missing file the function returns
  // false and does not write S.
  EXPECT_EQ(S, QStringLiteral("3 KiB"));  // 2.93 KiB, to the nearest step
  S = QStringLiteral("untouched");
  EXPECT_FALSE(GetFileSizeText(T.path("missing"), S));
  EXPECT_EQ(S, QStringLiteral("untouched"));
}

TEST_F(UtilsFormat, NumberTexts) {
  // FormatThousands rounds to a whole number and groups digits with the locale's separator. 2.5
  // rounds up to 3, and -1234.6 rounds to -1,235.
  EXPECT_EQ(FormatThousands(0), QStringLiteral("0"));
  EXPECT_EQ(FormatThousands(999.4L), QStringLiteral("999"));
  EXPECT_EQ(FormatThousands(2.5L), QStringLiteral("3"));
  EXPECT_EQ(FormatThousands(1234567.4L), QStringLiteral("1,234,567"));
  EXPECT_EQ(FormatThousands(-1234.6L), QStringLiteral("-1,235"));

  QString S;
  // Every single space becomes Count spaces. Here each of the three spaces becomes three, giving 3
  // and 6 spaces, and a count of 1 leaves the text unchanged.
  WidenSpaces(QStringLiteral("a b  c"), 3, S);
  EXPECT_EQ(S, QStringLiteral("a   b      c"));
  WidenSpaces(QStringLiteral("a b"), 1, S);
  EXPECT_EQ(S, QStringLiteral("a b"));

  // The decimal mark, point or comma, is dropped, and zeros fill the exponent left after the
  // fraction digits. For example, 1.25E+5 has two fraction digits, so 125 gets three zeros.
  // Surrounding spaces are trimmed, and an exponent that is not a number adds nothing.
  const struct {
    const char* In;
    const char* Out;
  } Exp[] = {{"1.5E+3", "1500"},     {"1.25E+5", "125000"}, {" 42 ", "42"},     {"7E+2", "700"},
             {"1,5E+3", "1500"},     {"1.23456E+2", "123456"}, {"3.5E+x", "35"}, {"", ""}};
  for (const auto& C : Exp) {
    ExpandExponent(QString::fromUtf8(C.In), S);
    EXPECT_EQ(S, QString::fromUtf8(C.Out)) << C.In;
  }
}

// From is 1-based. Each call returns the text up to the next separator and moves From just past
// it: for 5.2.12, From goes 1, 3, 5, then beyond the end, after which tokens are empty.
TEST_F(UtilsFormat, ExtractTokenWalksAList) {
  const QString V = QStringLiteral("5.2.12");
  int From = 1;
  QString Token;
  ExtractToken(From, V, QLatin1Char('.'), Token);
  EXPECT_EQ(Token, QStringLiteral("5"));
  EXPECT_EQ(From, 3);
  ExtractToken(From, V, QLatin1Char('.'), Token);
  EXPECT_EQ(Token, QStringLiteral("2"));
  EXPECT_EQ(From, 5);
  ExtractToken(From, V, QLatin1Char('.'), Token);
  EXPECT_EQ(Token, QStringLiteral("12"));
  EXPECT_GT(From, V.size());
  ExtractToken(From, V, QLatin1Char('.'), Token);
  EXPECT_TRUE(Token.isEmpty());

  From = 1;
  // A leading separator gives an empty token and still moves From past that separator.
  ExtractToken(From, QStringLiteral(".x"), QLatin1Char('.'), Token);
  EXPECT_TRUE(Token.isEmpty());
  EXPECT_EQ(From, 2);
}

// FormatDuration drops fractions (59.9 gives 0:59), adds hours only from one hour up, and does not
// wrap hours at 24. FormatSeconds always pads to two-digit fields, clamps negative input to zero,
// and lets hours grow past two digits.
TEST_F(UtilsFormat, DurationsAndSeconds) {
  const struct {
    double Seconds;
    const char* Text;
  } D[] = {{0, "0:00"}, {59.9, "0:59"}, {185, "3:05"}, {3600, "1:00:00"}, {3725, "1:02:05"}, {36000 * 3, "30:00:00"}};
  for (const auto& C : D) EXPECT_EQ(FormatDuration(C.Seconds), QString::fromUtf8(C.Text)) << C.Seconds;

  const struct {
    int Seconds;
    const char* Text;
  } S[] = {{0, "00:00:00"}, {-3, "00:00:00"}, {5, "00:00:05"}, {3725, "01:02:05"}, {360000, "100:00:00"}};
  for (const auto& C : S) EXPECT_EQ(FormatSeconds(C.Seconds), QString::fromUtf8(C.Text)) << C.Seconds;
}

// A two-digit year is widened to yyyy and the rest of the pattern is kept. Patterns it cannot
// widen, with a single y or no year at all, fall back to dd.MM.yyyy.
TEST_F(UtilsFormat, ProgramDateFormatAlwaysHasFourDigitYear) {
  const struct {
    const char* Locale;
    const char* Program;
  } Cases[] = {{"d/M/yy", "d/M/yyyy"},
               {"dd.MM.yyyy", "dd.MM.yyyy"},
               {"yy-MM-dd", "yyyy-MM-dd"},
               {"M/d/y", "dd.MM.yyyy"},
               {"dd MMM", "dd.MM.yyyy"}};
  for (const auto& C : Cases)
    EXPECT_EQ(MakeProgramDateFormat(QString::fromUtf8(C.Locale)), QString::fromUtf8(C.Program)) << C.Locale;
  EXPECT_TRUE(ProgramDateFormat().contains(QStringLiteral("yyyy")));
  EXPECT_EQ(GetDateTimeFormat(false), ProgramDateFormat());
  EXPECT_EQ(GetDateTimeFormat(true), ProgramDateFormat() + QStringLiteral(" HH:mm:ss"));
  // Hours run from 0 to 23 in the pattern.
  const QDateTime Evening(QDate(2020, 1, 2), QTime(21, 5, 6));
  EXPECT_TRUE(Evening.toString(GetDateTimeFormat(true)).endsWith(QStringLiteral("21:05:06")));
}

// Both '-' and '/' separate the parts. Dates must exist on the calendar, so 2016-02-29 passes as a
// leap day but 2016-02-30 fails, and year 0000 or a missing day is refused. Date is compared only
// when parsing succeeds.
TEST_F(UtilsFormat, DateParsing) {
  const struct {
    const char* Text;
    bool Ok;
    int Y, M, D;
  } Cases[] = {{"2016-02-30", false, 0, 0, 0}, {"2016/10/31", true, 2016, 10, 31}, {"2016-02-29", true, 2016, 2, 29},
               {"2016-13-01", false, 0, 0, 0}, {"abcd-01-01", false, 0, 0, 0},     {"", false, 0, 0, 0},
               {"2016-1", false, 0, 0, 0},     {"0000-01-01", false, 0, 0, 0}};
  for (const auto& C : Cases) {
    QDate Date(1999, 9, 9);
    EXPECT_EQ(TryParseIsoDate(QString::fromUtf8(C.Text), Date), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(Date, QDate(C.Y, C.M, C.D)) << C.Text;
    }
  }

  // A trailing Z reads as UTC and fractional milliseconds are kept. Free text and an empty string
  // give an invalid QDateTime.
  const QDateTime Utc = ParseIsoDateTime(QStringLiteral("2021-03-04T05:06:07Z"));
  ASSERT_TRUE(Utc.isValid());
  EXPECT_EQ(Utc.toUTC(), QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC));
  const QDateTime Ms = ParseIsoDateTime(QStringLiteral("2021-03-04T05:06:07.250Z"));
  ASSERT_TRUE(Ms.isValid());
  EXPECT_EQ(Ms.toUTC().time().msec(), 250);
  EXPECT_FALSE(ParseIsoDateTime(QStringLiteral("yesterday")).isValid());
  EXPECT_FALSE(ParseIsoDateTime(QString()).isValid());
}

TEST_F(UtilsFormat, Crc32KnownValues) {
  EXPECT_EQ(CrcInSteps("123456789", {9}), 0xCBF43926u);
  EXPECT_EQ(CrcInSteps("", {0}), 0u);
  const QByteArray Fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(CrcInSteps(Fox, {int(Fox.size())}), 0x414FA339u);

  // A zero-length update leaves the running value untouched, whatever it holds.
  std::uint32_t Crc = 0x12345678u;
  UpdateCrc32("abc", 0, Crc);
  EXPECT_EQ(Crc, 0x12345678u);
}

TEST_F(UtilsFormat, Crc32SameValueForEverySplit) {
  const QByteArray Text = "123456789";
  // Every pair of cut points splits the nine bytes into three pieces, empty ones included. Getting
  // the same result each time shows that all the state is carried in Crc.
  for (int a = 0; a <= 9; ++a)
    for (int b = a; b <= 9; ++b) EXPECT_EQ(CrcInSteps(Text, {a, b - a, 9 - b}), 0xCBF43926u) << a << "," << b;

  // Longer data goes in pieces of at most 65,535 bytes, as the callers feed it.
  const QByteArray Big = twinlark::test::RandomBytes(200000, 7);
  std::vector<int> Steps;
  // 200000 bytes split into 65535, 65535, 65535 and 3395, since 3 × 65535 = 196605.
  for (int Left = int(Big.size()); Left > 0; Left -= 65535) Steps.push_back(qMin(Left, 65535));
  EXPECT_EQ(CrcInSteps(Big, Steps), ReferenceCrc32(Big));
  // Uneven pieces check that a chunk border may fall anywhere. The last piece is 200000 - 196609 =
  // 3391 bytes.
  EXPECT_EQ(CrcInSteps(Big, {1, 65535, 3, 65535, 65535, 200000 - (1 + 65535 + 3 + 65535 + 65535)}),
            ReferenceCrc32(Big));
}

// Sizes 2 and 4 are reversed byte by byte. As the 3 and 8 cases show, other sizes leave the data
// as it is.
TEST_F(UtilsFormat, SwapByteOrder) {
  std::uint16_t W = 0x1234;
  SwapByteOrder(&W, 2);
  EXPECT_EQ(W, 0x3412);
  std::uint32_t D = 0x12345678u;
  SwapByteOrder(&D, 4);
  EXPECT_EQ(D, 0x78563412u);
  unsigned char Three[3] = {1, 2, 3};
  SwapByteOrder(Three, 3);
  EXPECT_EQ(Three[0], 1);
  EXPECT_EQ(Three[2], 3);
  std::uint64_t Q = 0x0102030405060708ull;
  SwapByteOrder(&Q, 8);
  EXPECT_EQ(Q, 0x0102030405060708ull);
}

// Decoding stops at the first truncated, overlong, out-of-range or stray continuation sequence and
// returns what came before it. A four-byte character becomes a surrogate pair.
TEST_F(UtilsFormat, DecodeUtf8StopsAtFirstMalformedSequence) {
  const struct {
    QByteArray In;
    QString Out;
  } Cases[] = {
      {QByteArray("\x43\x61\x66\xC3\xA9"), QStringLiteral("Caf\u00E9")},
      {QByteArray("abc\xC3"), QStringLiteral("abc")},
      {QByteArray("\xE2\x82\xAC 5"), QStringLiteral("\u20AC 5")},
      {QByteArray("x\xF0\x9F\x8E\xB5y"), QStringLiteral("x") + QString::fromUcs4(U"\U0001F3B5") + QStringLiteral("y")},
      {QByteArray("a\xF0\x9F\x98"), QStringLiteral("a")},          // cut-off four-byte sequence
      {QByteArray("a\x80z"), QStringLiteral("a")},                 // lone continuation byte
      {QByteArray("a\xC3\x28z"), QStringLiteral("a")},             // lead without continuation
      {QByteArray("a\xE2\x82z"), QStringLiteral("a")},             // three-byte sequence cut short
      {QByteArray("a\xC0\x80z"), QStringLiteral("a")},             // overlong form
      {QByteArray("a\xF5\x80\x80\x80"), QStringLiteral("a")},      // beyond U+10FFFF
      {QByteArray(), QString()},
  };
  for (const auto& C : Cases) EXPECT_EQ(DecodeUtf8Chars(C.In), C.Out) << C.In.toHex().toStdString();
  const QString Pair = DecodeUtf8Chars(QByteArray("\xF0\x9F\x98\x80"));
  ASSERT_EQ(Pair.size(), 2);
  EXPECT_TRUE(Pair.at(0).isHighSurrogate());
  EXPECT_TRUE(Pair.at(1).isLowSurrogate());
}

TEST_F(UtilsFormat, ProgramVersion) {
  const QString Saved = QCoreApplication::applicationVersion();
  QCoreApplication::setApplicationVersion(QString());
  EXPECT_EQ(GetProgramFileVersion(), QStringLiteral("0.0.0.0"));
  QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
  EXPECT_EQ(GetProgramFileVersion(), QStringLiteral("1.2.3"));
  QCoreApplication::setApplicationVersion(Saved);
}
