#pragma once
// The undo error log window "UNDO error log": the outcome of an undo run that left items behind, with the
// lines of the items that were not reversed, and the choice to retry (4) or accept (1).
#include <QString>
#include <QStringList>

#include "ui/zuqControlUtils.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TfmUndo : public TZuqForm {
  Q_OBJECT
 public:
  explicit TfmUndo(QWidget* Parent = nullptr);

  void SetStatusText(const QString& Text);
  void AddLogLines(const QStringList& Lines);
  QString LogText() const;

  QLabel* StatusImage = nullptr;
  QLabel* StatusText = nullptr;
  QPlainTextEdit* FErrorLogMemo = nullptr;
  QPushButton* Button2 = nullptr;  // "Retry", modal result 4
  QPushButton* Button3 = nullptr;  // "OK", modal result 1
};

// Lets the engine's undo show this window (modal, over Parent) when a run leaves items behind.
void InstallUndoErrorLogWindow(QWidget* Parent);
