#pragma once
// Texts as a person reads them in the windows and reports, in the program's language: a sentence with a count
// in the form its number asks for, and dates and times in the language's order, month names and clock. Files
// read by programs (the ".dup" list, the CSV) keep their own formats and do not use these. Safe on any thread.
#include <QDate>
#include <QDateTime>
#include <QString>

#include <functional>

// A sentence with a count: Text holds "%n" for the count (Qt's plural notation) and its English forms, the one
// for 1, "|", the one for every other count ("%n file of %1 was not deleted.|%n files of %1 were not deleted.").
// The installed plural function gives the language's forms for that text (English's own table too); without
// one, or without an entry, the English forms stand. The form for N is taken, and every "%n" in it becomes N
// with the shown figures' grouping ("1,200"); "%1" and the like are left to the caller.
QString ZuqTranslatePlural(const QString& Text, long long N);

// The windows install their language's look-up here: it answers Text's forms in that language, separated by
// "|" as in Text (Text itself when the language has no entry). Empty: English.
void SetPluralTranslator(std::function<QString(const QString&)> Forms);
// Which of Forms forms stands for the count N: English and German (and the languages written like them) have
// one form for 1 and one for every other count; a language with one form uses it for every count.
int PluralFormIndex(long long N, int Forms);

// Dates and times as the shown locale (ShownNumberLocale) writes them: its short date with a four-digit year, and
// with WithTime its time with seconds ("15.12.2026 22:16:37" in German, "12/15/2026 10:16:37 PM" in English).
QString ShownDateFormat(bool WithTime);
QString ShownDateText(const QDateTime& Date, bool WithTime = true);
QString ShownDateText(const QDate& Date);
