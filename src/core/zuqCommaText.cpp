#include "core/zuqCommaText.h"

QString EncodeCommaText(const QStringList& Entries) {
  QString S;
  for (qsizetype I = 0; I < Entries.size(); ++I) {
    if (I > 0) S += QLatin1Char(',');
    QString E = Entries[I];
    E.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    S += QLatin1Char('"') + E + QLatin1Char('"');
  }
  return S;
}

QStringList DecodeCommaText(const QString& Text) {
  QStringList R;
  const qsizetype N = Text.size();
  qsizetype P = 0;
  auto SkipBlanks = [&] {
    while (P < N && Text[P].unicode() <= ' ') ++P;
  };
  SkipBlanks();
  while (P < N) {
    QString E;
    if (Text[P] == QLatin1Char('"')) {
      ++P;
      while (P < N) {
        if (Text[P] == QLatin1Char('"')) {
          if (P + 1 < N && Text[P + 1] == QLatin1Char('"')) {
            E += QLatin1Char('"');
            P += 2;
            continue;
          }
          ++P;
          break;
        }
        E += Text[P++];
      }
      // Anything between the closing quote and the next comma is not part of the entry.
      while (P < N && Text[P] != QLatin1Char(',')) ++P;
    } else {
      const qsizetype Start = P;
      while (P < N && Text[P] != QLatin1Char(',')) ++P;
      E = Text.mid(Start, P - Start).trimmed();
    }
    R << E;
    if (P < N) {
      ++P;  // the comma
      SkipBlanks();
      if (P == N) R << QString();  // a comma at the end opens one more, empty entry
    }
  }
  return R;
}
