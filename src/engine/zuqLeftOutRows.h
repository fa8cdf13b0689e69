#pragma once
// The names of the rows a saved list leaves out, gathered for the message that names them: while a
// TLeftOutRows lives, a list saved on its thread (TScanResults::SaveToFile) adds the full name of each row it
// cannot write, a name that is not UTF-8 with its bytes as "\xHH" (EscapeNativeBytes).
#include <QString>
#include <QStringList>

class TLeftOutRows {
 public:
  TLeftOutRows();
  ~TLeftOutRows();
  TLeftOutRows(const TLeftOutRows&) = delete;
  TLeftOutRows& operator=(const TLeftOutRows&) = delete;

  const QStringList& Names() const { return fNames; }
  // Adds Name to the innermost gatherer of this thread, if any.
  static void Add(const QString& Name);

 private:
  QStringList fNames;
  TLeftOutRows* fOuter;
};
