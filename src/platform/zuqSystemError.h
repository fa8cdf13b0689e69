#pragma once
// The system's text for an errno value in the program's language: the C library's English text, whatever the
// system's locale (which may lack the language the program speaks), passed through the translator the windows
// install (none: English). Any thread.
#include <QString>

#include <functional>

namespace twinlark::platform {

QString SystemErrorMessage(int Error);
void SetSystemErrorTranslator(std::function<QString(const QString&)> Translate);

}  // namespace twinlark::platform
