#pragma once
// The comma text in which the settings keep a list of entries (the mask lists): every entry in double quotes, a
// quote inside an entry doubled, entries separated by commas.
#include <QString>
#include <QStringList>

QString EncodeCommaText(const QStringList& Entries);
// Reads what EncodeCommaText writes. Also takes an entry without quotes (up to the next comma, blanks around it
// dropped) and blanks between entries, as a hand-edited file may hold; a quote left open runs to the end.
QStringList DecodeCommaText(const QString& Text);
