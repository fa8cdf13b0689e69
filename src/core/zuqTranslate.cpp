#include "core/zuqTranslate.h"

#include <mutex>

namespace {

std::mutex gTranslatorLock;
TZuqTranslateFunc gTranslator;
TZuqPluralFunc gPluralTranslator;

}  // namespace

void SetTranslator(TZuqTranslateFunc Func) {
  std::lock_guard<std::mutex> Lock(gTranslatorLock);
  gTranslator = std::move(Func);
}

QString ZuqTranslate(const QString& Text) {
  TZuqTranslateFunc F;
  {
    std::lock_guard<std::mutex> Lock(gTranslatorLock);
    F = gTranslator;
  }
  return F ? F(Text) : Text;
}

void SetPluralTranslator(TZuqPluralFunc Func) {
  std::lock_guard<std::mutex> Lock(gTranslatorLock);
  gPluralTranslator = std::move(Func);
}

QString ZuqTranslatePluralForm(const QString& Text, long long N) {
  TZuqPluralFunc F;
  {
    std::lock_guard<std::mutex> Lock(gTranslatorLock);
    F = gPluralTranslator;
  }
  return F ? F(Text, N) : QString();
}
