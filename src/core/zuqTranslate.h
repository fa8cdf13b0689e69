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
