#pragma once
// Routines that turn sizes, durations, counts and dates into the texts the windows show, read a few date and
// number texts, swap byte orders, decode UTF-8 for the tag readers, update a CRC-32 and read the program's
// version. Pure routines; safe on any thread unless noted.
#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <utility>

#include "core/zuqTranslate.h"

// The size-unit texts ("B", "KB", "MB", "GB") go through the program's translation function (zuqTranslate.h).
// SetUtilsTranslator is that unit's SetTranslator under the name the windows know.
inline void SetUtilsTranslator(TZuqTranslateFunc Func) { SetTranslator(std::move(Func)); }

// The four size units, each a blank followed by the translated unit: " B", " KB", " MB", " GB" in English.
// Filled again from the translator at the start of every size formatting.
void InitSizeUnitNames();
QStringList SizeUnitNames();

// Sizes and numbers. The figures the windows show follow the program's language (ShownNumberLocale); the log,
// saved files and exports keep their own figures and pass the locale they are written with.
// The windows name the locale of their language when it changes; until then it is the system's (QLocale()).
void SetShownNumberLocale(const QLocale& Locale);
QLocale ShownNumberLocale();
// The locale whose figures a language's texts are shown with: "en" (or none) American English, a code Qt
// knows (e.g. "de") its own, any other the system's.
QLocale LanguageNumberLocale(const QString& LanguageCode);
void FormatFileSize(QString& S, std::int64_t Size);
QString FormatFileSize(std::int64_t Size);
QString FormatFileSize(std::int64_t Size, const QLocale& Locale);
void SplitFileSize(QString& UnitText, QString& NumberText, std::int64_t Size);
// S := the formatted size of the file, or "Unknown" when its size cannot be read. False (S untouched) when the
// file cannot be opened for reading.
bool GetFileSizeText(const QString& FileName, QString& S);
void FormatThousands(QString& S, long double Value);
QString FormatThousands(long double Value);
QString FormatThousands(long double Value, const QLocale& Locale);
void WidenSpaces(const QString& Text, int Count, QString& S);
// Token := Values from position From (1-based) up to the next Delimiter or the end; From moves behind it.
void ExtractToken(int& From, const QString& Values, QChar Delimiter, QString& Token);
void ExpandExponent(const QString& Text, QString& S);

// Times and dates.
void FormatDuration(QString& S, double Seconds);
QString FormatDuration(double Seconds);
void FormatSeconds(int Seconds, QString& S);
QString FormatSeconds(int Seconds);
// The program's date pattern (a QDate/QDateTime format pattern, always with a four-digit year), made once from
// the user locale's short date format.
const QString& ProgramDateFormat();
// The rule behind ProgramDateFormat: the pattern unchanged when it has "yyyy", else every "yy" widened to
// "yyyy"; a pattern without "yy" becomes "dd.MM.yyyy".
QString MakeProgramDateFormat(const QString& LocaleShortDateFormat);
// ProgramDateFormat, followed by " HH:mm:ss" when WithTime (a QDateTime format pattern).
void GetDateTimeFormat(bool WithTime, QString& S);
QString GetDateTimeFormat(bool WithTime);
// Year from characters 1-4, month 6-7, day 9-10 (separators not tested).
bool TryParseIsoDate(const QString& Text, QDate& Date);
// "yyyy-MM-ddTHH:mm:ss" with an optional fraction of a second and "Z" (UTC) or an offset; an invalid QDateTime
// when the text cannot be read.
QDateTime ParseIsoDateTime(const QString& Text);

// Byte order, encodings and checksums.
// Continues a CRC-32 (IEEE 802.3) over Len bytes: the caller starts with 0xFFFFFFFF and inverts the final value.
void UpdateCrc32(const void* Data, std::uint16_t Len, std::uint32_t& Crc);
// Reverses in place the bytes of a 2- or 4-byte value; any other Size leaves it alone.
void SwapByteOrder(void* Value, int Size);
// Decodes UTF-8 bytes; stops at the first malformed or cut-off sequence and keeps what came before.
void DecodeUtf8Chars(const QByteArray& Source, QString& S);
QString DecodeUtf8Chars(const QByteArray& Source);
// Whether the N bytes at P are well-formed UTF-8 (no overlong forms, no surrogates, nothing beyond U+10FFFF).
bool IsValidUtf8(const char* P, std::size_t N);
bool IsValidUtf8(const QByteArray& Bytes);
// The display text of native name bytes; Valid tells whether they were UTF-8 (else the text holds replacement
// characters and cannot be encoded back).
QString DecodeNative(const QByteArray& Bytes, bool& Valid);
QString DecodeNative(QByteArrayView Bytes, bool& Valid);

// Text with blanks and control characters (up to U+0020) trimmed at both ends.
QString TrimControls(const QString& S);
// Text with every control character written as "\xHH" (line and paragraph separators as "\uHHHH"): a name
// holding a line break or a tab cannot start a line or a column of its own in a log or a report.
QString EscapeControlChars(const QString& Text);
// Bytes of a name as text that gives them back: valid UTF-8 as its characters, every byte outside it as "\xHH",
// and a backslash that would itself read as such an escape ("\x" and two hex digits) as "\x5C", so replacing
// each "\xHH" by its byte restores the name exactly.
QString EscapeNativeBytes(QByteArrayView Bytes);
// The bytes EscapeNativeBytes was given: every "\xHH" as its byte, the rest as UTF-8.
QByteArray UnescapeNativeBytes(QStringView Text);

// The program's version ("0.0.0.0" when the application sets none).
void GetProgramFileVersion(QString& S);
QString GetProgramFileVersion();
