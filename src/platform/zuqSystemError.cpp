/*
 * Turns an errno value into text: the C locale's message, passed through a translator that any
 * thread may set or replace.
 */
#include "platform/zuqSystemError.h"

#include <cstring>
#include <locale.h>
#include <mutex>

namespace twinlark::platform {

namespace {

std::mutex gTranslatorLock;
std::function<QString(const QString&)> gTranslator;

}  // namespace

void SetSystemErrorTranslator(std::function<QString(const QString&)> Translate) {
  std::lock_guard<std::mutex> Lock(gTranslatorLock);
  gTranslator = std::move(Translate);
}

QString SystemErrorMessage(int Error) {
  // The "C" locale's texts are the keys the language files translate.
  static const locale_t C = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  const char* Text = C ? ::strerror_l(Error, C) : ::strerror(Error);
  const QString English = QString::fromUtf8(Text ? Text : "");
  // The translator is copied under the lock and called after the lock is released, so a slow
  // translation blocks no other caller.
  std::function<QString(const QString&)> F;
  {
    std::lock_guard<std::mutex> Lock(gTranslatorLock);
    F = gTranslator;
  }
  return F ? F(English) : English;
}

}  // namespace twinlark::platform
