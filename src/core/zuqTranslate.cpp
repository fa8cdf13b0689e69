/*
 * Holds one translation function behind a mutex; ZuqTranslate copies it under the lock and calls
 * it outside, so translating never blocks installing.
 */
#include "core/zuqTranslate.h"

#include <mutex>

namespace {

std::mutex gTranslatorLock;
TZuqTranslateFunc gTranslator;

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
