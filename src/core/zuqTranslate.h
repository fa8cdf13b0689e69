#pragma once
// The program's one translation function: the windows install the language controller's here, and every part
// below them (settings, log, size units, engine messages) translates through ZuqTranslate. Until one is
// installed, and after an empty one is installed, texts stay in English.
#include <QString>

#include <functional>

using TZuqTranslateFunc = std::function<QString(const QString&)>;

// Installs the translation function (empty: English). Safe on any thread.
void SetTranslator(TZuqTranslateFunc Func);
// Text translated by the installed function, or Text itself.
QString ZuqTranslate(const QString& Text);

// Texts written with a count take Qt's plural notation: "%n" stands for the count, and the text and its
// translations give one form per number class, separated by "|" (see ZuqTranslatePlural). The installed function answers the form of Text for the count N, "%n" still in it, or
// an empty text when its table has no entry for Text. Safe on any thread.
using TZuqPluralFunc = std::function<QString(const QString&, long long)>;
void SetPluralTranslator(TZuqPluralFunc Func);
// The installed plural function's form of Text for N (empty: none installed, or no entry).
QString ZuqTranslatePluralForm(const QString& Text, long long N);

