/*
 * Turns sizes, counts, durations and dates into display text, reads a few token, exponent and ISO
 * date texts, and checks, decodes and escapes UTF-8 and native name bytes. Two pieces of state are
 * shared across threads, each behind its own mutex: the translated size-unit names, rebuilt at the
 * start of every size formatting, and the shown number locale, which stays the system's until
 * SetShownNumberLocale is first called. FormatFileSize and SplitFileSize both go through
 * SizeParts, which picks the unit and the number text, and then append the unit name at the index
 * SizeParts chose. EscapeNativeBytes and UnescapeNativeBytes are a matched pair, so any change to
 * the "\xHH" form must be made in both.
 */
#include "core/zuqUtilsFormat.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/zuqCrc32.h"

namespace {

// Guards gSizeUnitNames, which InitSizeUnitNames replaces and SizeUnitNames copies out; its four
// entries are indexed by the Unit that SizeParts returns.
QMutex gSizeUnitLock;
// The locale of the figures the windows show; the system's until the windows name their language's.
QMutex gShownLocaleLock;
QLocale gShownLocale;
// Marks whether a locale was ever set, so that until then ShownNumberLocale returns the system
// default as it is at the time of the call.
bool gShownLocaleSet = false;
QStringList gSizeUnitNames{QStringLiteral(" B"), QStringLiteral(" KiB"), QStringLiteral(" MiB"),
                           QStringLiteral(" GiB")};

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * 1024;
constexpr std::int64_t GiB = 1024 * 1024 * 1024;

// The number part and the unit index of a size, as FormatFileSize and SplitFileSize share them.
// Each unit shows the size rounded to its nearest step (1.6 KB is "2 KB"); a size that rounds up to 1024 of a
// unit is shown in the next one ("1.00 MB", never "1024 KB").
void SizeParts(std::int64_t Size, QString& Number, int& Unit, QLocale L) {
  // Sizes below 1,024 bytes are shown whole in bytes, with no locale formatting.
  if (Size < KiB) {
    Number = QString::number(Size);
    Unit = 0;
    return;
  }
  // The limit 1,048,064 (one MiB less half a KiB) keeps the rounded KiB figure at 1023 or below:
  // 1,048,063 gives (1,048,063 + 512) / 1024 = 1023, and 1,600 gives 2.
  if (Size < MiB - KiB / 2) {
    Number = QString::number((Size + KiB / 2) / KiB);
    Unit = 1;
    return;
  }
  // L is a copy, so the caller's locale is untouched; the MiB and GiB figures carry no thousands
  // separator, so a large GiB figure prints as a plain run of digits such as "2048.00".
  L.setNumberOptions(L.numberOptions() | QLocale::OmitGroupSeparator);
  const double Mega = static_cast<double>(Size) / static_cast<double>(MiB);
  // Stays in MiB while the two-decimal figure stays below 1024.00: 1,073,736,000 bytes is about
  // 1023.995 MiB, giving "1023.99", but 1,073,740,000 bytes is about 1023.998 MiB, which rounds to
  // 1024.00 and is shown as "1.00" GiB. Every size above that also stays in GiB.
  Unit = std::round(Mega * 100.0) < 1024.0 * 100.0 ? 2 : 3;
  Number = L.toString(Unit == 2 ? Mega : static_cast<double>(Size) / static_cast<double>(GiB), 'f', 2);
}

}  // namespace

// The translator runs before the lock is taken, so only the swap of the finished list happens
// under the mutex.
void InitSizeUnitNames() {
  // The units are steps of 1,024 and are named as such (IEC): "1.50 MiB" is 1,572,864 bytes.
  QStringList Names{QStringLiteral(" ") + ZuqTranslate(QStringLiteral("B")),
                    QStringLiteral(" ") + ZuqTranslate(QStringLiteral("KiB")),
                    QStringLiteral(" ") + ZuqTranslate(QStringLiteral("MiB")),
                    QStringLiteral(" ") + ZuqTranslate(QStringLiteral("GiB"))};
  QMutexLocker Lock(&gSizeUnitLock);
  gSizeUnitNames = std::move(Names);
}

QStringList SizeUnitNames() {
  QMutexLocker Lock(&gSizeUnitLock);
  return gSizeUnitNames;
}

void SetShownNumberLocale(const QLocale& Locale) {
  QMutexLocker Lock(&gShownLocaleLock);
  gShownLocale = Locale;
  gShownLocaleSet = true;
}

QLocale ShownNumberLocale() {
  QMutexLocker Lock(&gShownLocaleLock);
  return gShownLocaleSet ? gShownLocale : QLocale();
}

// An empty code counts as English.
QLocale LanguageNumberLocale(const QString& LanguageCode) {
  // English is written with the figures of American English, whatever the system's locale; a language Qt
  // does not know keeps the system's figures.
  if (LanguageCode.isEmpty() || LanguageCode.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0)
    return QLocale(QLocale::English, QLocale::UnitedStates);
  // A QLocale built from a code Qt does not know reports the C language, which is the test used
  // here to fall back to the system locale.
  const QLocale L(LanguageCode);
  return L.language() == QLocale::C ? QLocale() : L;
}

void FormatFileSize(QString& S, std::int64_t Size) { S = FormatFileSize(Size, ShownNumberLocale()); }

QString FormatFileSize(std::int64_t Size, const QLocale& Locale) {
  // The unit names are rebuilt on every call, so a translator change shows up in the next
  // formatted size; value() returns an empty unit if the list were ever shorter than four.
  InitSizeUnitNames();
  QString NumberText;
  int Unit = 0;
  SizeParts(Size, NumberText, Unit, Locale);
  return NumberText + SizeUnitNames().value(Unit);
}

QString FormatFileSize(std::int64_t Size) {
  QString S;
  FormatFileSize(S, Size);
  return S;
}

void SplitFileSize(QString& UnitText, QString& NumberText, std::int64_t Size) {
  InitSizeUnitNames();
  int Unit = 0;
  SizeParts(Size, NumberText, Unit, ShownNumberLocale());
  UnitText = SizeUnitNames().value(Unit);
}

bool GetFileSizeText(const QString& FileName, QString& S) {
  QFile F(FileName);
  if (!F.open(QIODevice::ReadOnly)) return false;
  const qint64 Size = F.size();
  // The "Unknown" text does not go through the translator.
  if (Size < 0)
    S = QStringLiteral("Unknown");
  else
    FormatFileSize(S, Size);
  return true;
}

void FormatThousands(QString& S, long double Value) { S = FormatThousands(Value, ShownNumberLocale()); }

QString FormatThousands(long double Value, const QLocale& L) {
  QString S;
  // NaN and infinities print as "0".
  if (!std::isfinite(static_cast<double>(Value))) return QStringLiteral("0");
  // Whole numbers round half away from zero; the locale adds its thousands separator.
  const long double Rounded = std::round(Value);
  // Magnitudes below 9e18 fit in qlonglong and print exactly; anything larger goes through double
  // with no decimals. For example, 1234567.5 rounds to 1234568 and prints "1,234,568" in American
  // English.
  if (std::fabs(Rounded) < 9.0e18L) {
    const qlonglong N = static_cast<qlonglong>(Rounded);
    QLocale G = L;
    // The separator is forced on even when the caller's locale omits it.
    G.setNumberOptions(G.numberOptions() & ~QLocale::OmitGroupSeparator);
    S = G.toString(N);
  } else {
    QLocale G = L;
    G.setNumberOptions(G.numberOptions() & ~QLocale::OmitGroupSeparator);
    S = G.toString(static_cast<double>(Rounded), 'f', 0);
  }
  return S;
}

QString FormatThousands(long double Value) {
  QString S;
  FormatThousands(S, Value);
  return S;
}

// Each blank becomes Count blanks, so ("a b", 3) gives "a   b"; a Count of zero or less removes
// the blanks.
void WidenSpaces(const QString& Text, int Count, QString& S) {
  if (Count == 1) {
    S = Text;
    return;
  }
  const QString Blanks(qMax(Count, 0), QLatin1Char(' '));
  S = Text;
  S.replace(QLatin1Char(' '), Blanks);
}

// A From below 1 counts as 1. For example, with "a;bc" and From 1 the token is "a" and From
// becomes 3; the next call gives "bc" and From 6 (size plus two); any call after that gives an
// empty token.
void ExtractToken(int& From, const QString& Values, QChar Delimiter, QString& Token) {
  const int Start = qMax(From, 1);
  if (Start > Values.size()) {
    Token.clear();
    From = Values.size() + 2;
    return;
  }
  const int Pos = Values.indexOf(Delimiter, Start - 1);  // 0-based
  if (Pos < 0) {
    Token = Values.mid(Start - 1);
    From = Values.size() + 2;  // behind the end
  } else {
    Token = Values.mid(Start - 1, Pos - (Start - 1));
    From = Pos + 2;  // 1-based position behind the delimiter
  }
}

// With a one-digit mantissa, "1.5E+3" becomes "15" once the point is dropped and is then padded to
// N+1 digits, giving "1500". Text without "E+" comes back only trimmed; an unreadable or negative
// exponent counts as 0.
void ExpandExponent(const QString& Text, QString& S) {
  S = Text.trimmed();
  const int P = S.indexOf(QStringLiteral("E+"));
  if (P < 0) return;
  bool Ok = false;
  int N = S.mid(P + 2).toInt(&Ok);
  if (!Ok || N < 0) N = 0;
  // A number so large that padding could not be meant (or would exhaust memory) is left as its digits.
  N = qMin(N, 4096);
  S.truncate(P);
  if (S.size() >= 2 && !S.at(1).isDigit()) S.remove(1, 1);
  if (S.size() < N + 1) S += QString(N + 1 - S.size(), QLatin1Char('0'));
}

// Non-finite or huge inputs count as zero seconds, and fractions are cut off rather than rounded.
// For example, 3725 s gives "1:02:05" and 125 s gives "2:05", because the blank padding from
// "%2lld" is turned into zeros.
void FormatDuration(QString& S, double Seconds) {
  if (!std::isfinite(Seconds) || std::fabs(Seconds) > 9.0e15) Seconds = 0;
  const long long Total = static_cast<long long>(Seconds);  // truncation
  const long long Hours = Total / 3600;
  const long long Minutes = (Total % 3600) / 60;
  const long long Secs = Total % 60;
  if ((Hours & 0xFFFF) != 0)
    S = QString::asprintf("%lld:%2lld:%2lld", Hours, Minutes, Secs);
  else
    S = QString::asprintf("%lld:%2lld", Minutes, Secs);
  S.replace(QLatin1Char(' '), QLatin1Char('0'));
}

QString FormatDuration(double Seconds) {
  QString S;
  FormatDuration(S, Seconds);
  return S;
}

// Zero or negative values give "00:00:00". Hours are not capped at two digits, so 360000 gives
// "100:00:00".
void FormatSeconds(int Seconds, QString& S) {
  if (Seconds <= 0) {
    S = QStringLiteral("00:00:00");
    return;
  }
  const int H = Seconds / 3600;
  const int M = (Seconds % 3600) / 60;
  const int Sec = Seconds % 60;
  S = QString::asprintf("%02d:%02d:%02d", H, M, Sec);
}

QString FormatSeconds(int Seconds) {
  QString S;
  FormatSeconds(Seconds, S);
  return S;
}

QString MakeProgramDateFormat(const QString& LocaleShortDateFormat) {
  if (LocaleShortDateFormat.contains(QStringLiteral("yyyy"))) return LocaleShortDateFormat;
  if (!LocaleShortDateFormat.contains(QStringLiteral("yy"))) return QStringLiteral("dd.MM.yyyy");
  QString S = LocaleShortDateFormat;
  S.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
  return S;
}

// Built once on first use from the system locale, not the shown locale; later locale changes are
// ignored. C++ makes the initialisation of this function-local static thread-safe.
const QString& ProgramDateFormat() {
  static const QString Format = MakeProgramDateFormat(QLocale::system().dateFormat(QLocale::ShortFormat));
  return Format;
}

void GetDateTimeFormat(bool WithTime, QString& S) {
  S = ProgramDateFormat();
  if (WithTime) S += QStringLiteral(" HH:mm:ss");
}

QString GetDateTimeFormat(bool WithTime) {
  QString S;
  GetDateTimeFormat(WithTime, S);
  return S;
}

// Date is left untouched on false. Text shorter than ten characters fails, because toInt of an
// empty or partial slice fails. The Y < 1 test also refuses year zero and negative years, which
// QDate accepts.
bool TryParseIsoDate(const QString& Text, QDate& Date) {
  bool OkY = false, OkM = false, OkD = false;
  const int Y = Text.mid(0, 4).toInt(&OkY);
  const int M = Text.mid(5, 2).toInt(&OkM);
  const int D = Text.mid(8, 2).toInt(&OkD);
  if (!OkY || !OkM || !OkD) return false;
  if (!QDate::isValid(Y, M, D) || Y < 1) return false;
  Date = QDate(Y, M, D);
  return true;
}

QDateTime ParseIsoDateTime(const QString& Text) {
  const QString T = Text.trimmed();
  // The form with milliseconds is tried first and the plain ISO form second; when both fail, a
  // default (invalid) QDateTime is returned.
  QDateTime DT = QDateTime::fromString(T, Qt::ISODateWithMs);
  if (!DT.isValid()) DT = QDateTime::fromString(T, Qt::ISODate);
  return DT.isValid() ? DT : QDateTime();
}

// Len is 16 bits wide, so a single call covers at most 65,535 bytes; longer data needs several
// calls.
void UpdateCrc32(const void* Data, std::uint16_t Len, std::uint32_t& Crc) {
  if (Len == 0 || Data == nullptr) return;
  // The checksum routine keeps the CRC inverted between calls; the callers keep it as the raw register, so
  // convert both ways.
  Crc = ~twinlark::core::Crc32(~Crc, Data, Len);
}

void SwapByteOrder(void* Value, int Size) {
  if (Value == nullptr || (Size != 2 && Size != 4)) return;
  auto* B = static_cast<unsigned char*>(Value);
  for (int i = 0, j = Size - 1; i < j; ++i, --j) std::swap(B[i], B[j]);
}

void DecodeUtf8Chars(const QByteArray& Source, QString& S) {
  S.clear();
  S.reserve(Source.size());
  const auto* P = reinterpret_cast<const unsigned char*>(Source.constData());
  const qsizetype N = Source.size();
  qsizetype i = 0;
  while (i < N) {
    const unsigned char Lead = P[i];
    if (Lead < 0x80) {
      S += QChar(Lead);
      ++i;
      continue;
    }
    int More;
    char32_t Cp, Min;
    // Lead bytes 0xC0 and 0xC1 (always overlong) and bytes above 0xF4 (beyond U+10FFFF) are
    // excluded here and end the decoding.
    if (Lead >= 0xC2 && Lead <= 0xDF) {
      More = 1; Cp = Lead & 0x1F; Min = 0x80;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
      More = 2; Cp = Lead & 0x0F; Min = 0x800;
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
      More = 3; Cp = Lead & 0x07; Min = 0x10000;
    } else {
      break;  // a continuation byte, an overlong lead or a byte that never starts a sequence
    }
    // The last continuation byte sits at i + More and must lie inside the data; for example, with
    // two bytes and a three-byte lead at 0, 0 + 2 > 1 stops the decoding.
    if (i + More > N - 1) break;  // cut off
    bool Bad = false;
    for (int k = 1; k <= More; ++k) {
      const unsigned char C = P[i + k];
      if ((C & 0xC0) != 0x80) {
        Bad = true;
        break;
      }
      Cp = (Cp << 6) | (C & 0x3F);
    }
    // Min rejects overlong encodings such as E0 80 80, and the range tests reject encoded
    // surrogates.
    if (Bad || Cp < Min || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF)) break;
    // Code points above U+FFFF become a surrogate pair: U+1F600 gives V = 0xF600, so the pair is
    // 0xD83D and 0xDE00.
    if (Cp >= 0x10000) {
      const char32_t V = Cp - 0x10000;
      S += QChar(static_cast<char16_t>(0xD800 + (V >> 10)));
      S += QChar(static_cast<char16_t>(0xDC00 + (V & 0x3FF)));
    } else {
      S += QChar(static_cast<char16_t>(Cp));
    }
    i += More + 1;
  }
}

QString DecodeUtf8Chars(const QByteArray& Source) {
  QString S;
  DecodeUtf8Chars(Source, S);
  return S;
}

void GetProgramFileVersion(QString& S) {
  S = QCoreApplication::applicationVersion();
  if (S.isEmpty()) S = QStringLiteral("0.0.0.0");
}

QString GetProgramFileVersion() {
  QString S;
  GetProgramFileVersion(S);
  return S;
}

// Unlike DecodeUtf8Chars, the lead byte is classified by its bit pattern alone; the overlong leads
// 0xC0 and 0xC1 fail the Cp < 0x80 test, and 0xF5 to 0xF7 fail the > 0x10FFFF test. For example,
// C0 AF decodes to 0x2F and returns false.
bool IsValidUtf8(const char* P, std::size_t N) {
  const auto* S = reinterpret_cast<const unsigned char*>(P);
  std::size_t I = 0;
  while (I < N) {
    const unsigned char C = S[I];
    if (C < 0x80) {
      ++I;
      continue;
    }
    int Len;
    std::uint32_t Cp;
    if ((C & 0xE0) == 0xC0) {
      Len = 2;
      Cp = C & 0x1F;
    } else if ((C & 0xF0) == 0xE0) {
      Len = 3;
      Cp = C & 0x0F;
    } else if ((C & 0xF8) == 0xF0) {
      Len = 4;
      Cp = C & 0x07;
    } else {
      return false;
    }
    if (I + static_cast<std::size_t>(Len) > N) return false;
    for (int K = 1; K < Len; ++K) {
      const unsigned char D = S[I + static_cast<std::size_t>(K)];
      if ((D & 0xC0) != 0x80) return false;
      Cp = (Cp << 6) | (D & 0x3F);
    }
    if ((Len == 2 && Cp < 0x80) || (Len == 3 && Cp < 0x800) || (Len == 4 && Cp < 0x10000) || Cp > 0x10FFFF ||
        (Cp >= 0xD800 && Cp <= 0xDFFF))
      return false;
    I += static_cast<std::size_t>(Len);
  }
  return true;
}

bool IsValidUtf8(const QByteArray& Bytes) {
  return IsValidUtf8(Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
}

QString DecodeNative(const QByteArray& Bytes, bool& Valid) { return DecodeNative(QByteArrayView(Bytes), Valid); }

QString DecodeNative(QByteArrayView Bytes, bool& Valid) {
  // Validity is checked separately, because fromUtf8 replaces bad sequences with replacement
  // characters rather than reporting them.
  Valid = IsValidUtf8(Bytes.data(), static_cast<std::size_t>(Bytes.size()));
  return QString::fromUtf8(Bytes);
}

QString EscapeControlChars(const QString& Text) {
  auto Special = [](char16_t C) { return C < 0x20 || C == 0x7F || (C >= 0x80 && C <= 0x9F) || C == 0x2028 || C == 0x2029; };
  if (std::none_of(Text.cbegin(), Text.cend(), [&](QChar C) { return Special(C.unicode()); })) return Text;
  QString Out;
  Out.reserve(Text.size() + 16);
  for (const QChar C : Text) {
    const char16_t U = C.unicode();
    if (!Special(U))
      Out += C;
    else
      Out += (U > 0xFF ? QLatin1String("\\u") : QLatin1String("\\x")) +
             QString::number(uint(U), 16).toUpper().rightJustified(U > 0xFF ? 4 : 2, QLatin1Char('0'));
  }
  return Out;
}

QByteArray UnescapeNativeBytes(QStringView Text) {
  const QByteArray U = Text.toUtf8();
  QByteArray Out;
  Out.reserve(U.size());
  const auto Hex = [](char C) {
    return C >= '0' && C <= '9' ? C - '0' : C >= 'a' && C <= 'f' ? C - 'a' + 10 : C >= 'A' && C <= 'F' ? C - 'A' + 10 : -1;
  };
  for (qsizetype K = 0; K < U.size(); ++K) {
    // Only a backslash, "x" and two hex digits in either case form an escape; a shorter or
    // malformed run is copied as it is.
    if (U[K] == '\\' && K + 3 < U.size() && U[K + 1] == 'x' && Hex(U[K + 2]) >= 0 && Hex(U[K + 3]) >= 0) {
      Out += static_cast<char>(Hex(U[K + 2]) * 16 + Hex(U[K + 3]));
      K += 3;
      continue;
    }
    Out += U[K];
  }
  return Out;
}

QString EscapeNativeBytes(QByteArrayView Bytes) {
  const auto* S = reinterpret_cast<const unsigned char*>(Bytes.data());
  const std::size_t N = static_cast<std::size_t>(Bytes.size());
  const auto Hex = [](unsigned char C) { return std::isxdigit(C) != 0; };
  QString Out;
  Out.reserve(static_cast<qsizetype>(N) + 16);
  const auto Byte = [&](unsigned char C) {
    Out += QLatin1String("\\x") + QString::number(uint(C), 16).toUpper().rightJustified(2, QLatin1Char('0'));
  };
  std::size_t I = 0;
  while (I < N) {
    const unsigned char C = S[I];
    // Such a backslash is written as "\x5C" so the unescape step cannot mistake it for an escape:
    // the bytes "\x41" come out as "\x5Cx41" and unescape back to themselves.
    if (C == '\\' && I + 3 < N && S[I + 1] == 'x' && Hex(S[I + 2]) && Hex(S[I + 3])) {
      Byte(C);
      ++I;
      continue;
    }
    if (C < 0x80) {
      Out += QLatin1Char(static_cast<char>(C));
      ++I;
      continue;
    }
    // The longest valid sequence from here, at most four bytes.
    std::size_t Len = (C & 0xE0) == 0xC0 ? 2 : (C & 0xF0) == 0xE0 ? 3 : (C & 0xF8) == 0xF0 ? 4 : 0;
    // If the sequence is bad, only its lead byte is escaped and the scan resumes at the next byte,
    // so C3 28 comes out as "\xC3(".
    if (Len > 0 && I + Len <= N && IsValidUtf8(Bytes.data() + I, Len)) {
      Out += QString::fromUtf8(Bytes.data() + I, static_cast<qsizetype>(Len));
      I += Len;
    } else {
      Byte(C);
      ++I;
    }
  }
  return Out;
}

// Only code units up to U+0020 are trimmed; DEL and the C1 controls stay. Empty or all-blank text
// gives an empty result.
QString TrimControls(const QString& S) {
  qsizetype B = 0;
  qsizetype E = S.size();
  while (B < E && S[B].unicode() <= 0x20) ++B;
  while (E > B && S[E - 1].unicode() <= 0x20) --E;
  return S.mid(B, E - B);
}
