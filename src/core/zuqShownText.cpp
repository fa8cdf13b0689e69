/*
 * Turns counts and dates into the text a person reads. ZuqTranslatePlural takes the installed
 * plural look-up under a lock, picks a form with PluralFormIndex and puts the grouped count in for
 * "%n". ShownDateFormat joins the shown locale's short date with its long time, minus the
 * time-zone part, and ShownDateText applies that format.
 */
#include "core/zuqShownText.h"

#include <QLocale>
#include <QStringList>

#include <mutex>

#include "core/zuqUtilsFormat.h"

namespace {

std::mutex gPluralLock;
std::function<QString(const QString&)> gPluralForms;

}  // namespace

void SetPluralTranslator(std::function<QString(const QString&)> Forms) {
  std::lock_guard<std::mutex> Lock(gPluralLock);
  gPluralForms = std::move(Forms);
}

int PluralFormIndex(long long N, int Forms) {
  if (Forms <= 1) return 0;
  return N == 1 ? 0 : 1;
}

QString ZuqTranslatePlural(const QString& Text, long long N) {
  std::function<QString(const QString&)> F;
  {
    std::lock_guard<std::mutex> Lock(gPluralLock);
    // The function is copied under the lock and called outside it, so a slow look-up never holds
    // the lock while SetPluralTranslator waits.
    F = gPluralForms;
  }
  QString Translated = F ? F(Text) : Text;
  // A blank answer counts as no entry, so the English forms are used.
  if (Translated.trimmed().isEmpty()) Translated = Text;
  const QStringList Forms = Translated.split(QLatin1Char('|'));
  // With "a|b" and N = 1200 there are two forms and index 1 picks "b"; a text without "|" has one
  // form, which is used for every N.
  QString S = Forms[PluralFormIndex(N, static_cast<int>(Forms.size()))];
  S.replace(QStringLiteral("%n"), FormatThousands(static_cast<long double>(N)));
  return S;
}

QString ShownDateFormat(bool WithTime) {
  const QLocale L = ShownNumberLocale();
  const QString Format = MakeProgramDateFormat(L.dateFormat(QLocale::ShortFormat));
  if (!WithTime) return Format;
  // The long time format has the seconds; its time-zone part ("t") is left out, the time is the clock's.
  QString Time;
  bool Quoted = false;
  // Each quote mark flips Quoted, so a "t" inside quoted literal text is kept; "HH:mm:ss t"
  // becomes "HH:mm:ss " and is trimmed to "HH:mm:ss".
  for (const QChar C : L.timeFormat(QLocale::LongFormat)) {
    if (C == QLatin1Char('\'')) Quoted = !Quoted;
    if (!Quoted && C == QLatin1Char('t')) continue;
    Time += C;
  }
  return Format + QLatin1Char(' ') + Time.trimmed();
}

QString ShownDateText(const QDateTime& Date, bool WithTime) {
  return ShownNumberLocale().toString(Date, ShownDateFormat(WithTime));
}

QString ShownDateText(const QDate& Date) { return ShownNumberLocale().toString(Date, ShownDateFormat(false)); }
