/*
 * Builds a fixed 800x463 window. At the top are a critical icon and wrapped plain status text;
 * below them is a read-only, unwrapped log in a framed box; at the bottom, Retry and OK end the
 * dialog with 4 and 1. InstallUndoErrorLogWindow sets UndoHooks.ShowUndoErrorLog to a function
 * that builds a fresh form over the remembered parent on each call, fills in the status and lines,
 * and runs the form modally through Dialogs().ExecModal. Any result other than 4 becomes 1, so
 * closing the window counts as OK.
 */
#include "ui/zuqUndoForm.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "core/zuqSettings.h"
#include "engine/zuqUndo.h"
#include "ui/zuqDialogs.h"

TfmUndo::TfmUndo(QWidget* Parent) : TZuqForm(Parent) {
  setObjectName("TfmUndo");
  setWindowTitle(ZuqTranslate("UNDO error log"));
  setFixedSize(800, 463);
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);

  StatusImage = new QLabel(this);
  StatusImage->setObjectName("StatusImage");
  // Centred with a margin: a theme whose icon is smaller than asked for would otherwise draw it against the
  // window's edge.
  StatusImage->setGeometry(6, 1, 50, 50);
  StatusImage->setAlignment(Qt::AlignCenter);
  StatusImage->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(48, 48));

  StatusText = new QLabel(this);
  StatusText->setObjectName("StatusText");
  StatusText->setGeometry(60, 0, 729, 51);
  StatusText->setTextFormat(Qt::PlainText);  // file names are never markup
  StatusText->setWordWrap(true);

  auto* rect = new QFrame(this);
  rect->setObjectName("ErrorLogRect");
  rect->setGeometry(0, 60, 800, 347);
  rect->setFrameShape(QFrame::Box);
  rect->setStyleSheet("QFrame#ErrorLogRect { background: #FEFEFE; border: 1px solid silver; }");
  FErrorLogMemo = new QPlainTextEdit(rect);
  FErrorLogMemo->setObjectName("FErrorLogMemo");
  FErrorLogMemo->setReadOnly(true);
  // Each log line stays on one row; long lines scroll sideways instead of wrapping.
  FErrorLogMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* rl = new QVBoxLayout(rect);
  rl->setContentsMargins(4, 4, 4, 4);
  rl->addWidget(FErrorLogMemo);

  auto* buttons = new QWidget(this);
  buttons->setObjectName("Layout1");
  buttons->setGeometry(0, 413, 800, 50);
  Button2 = new QPushButton(ZuqTranslate("Retry"), buttons);
  Button2->setObjectName("Button2");
  Button3 = new QPushButton(ZuqTranslate("OK"), buttons);
  Button3->setObjectName("Button3");
  // As the default button, OK is the one Enter presses.
  Button3->setDefault(true);
  auto* bl = new QHBoxLayout(buttons);
  bl->addStretch();
  bl->addWidget(Button2);
  bl->addWidget(Button3);
  connect(Button2, &QPushButton::clicked, this, [this] { done(4); });
  connect(Button3, &QPushButton::clicked, this, [this] { done(1); });
  RegisterForTranslation();
}

void TfmUndo::SetStatusText(const QString& Text) { StatusText->setText(Text); }

void TfmUndo::AddLogLines(const QStringList& Lines) {
  // Each line is appended as its own paragraph, after any text already in the log.
  for (const QString& L : Lines) FErrorLogMemo->appendPlainText(L);
}

QString TfmUndo::LogText() const { return FErrorLogMemo->toPlainText(); }

void InstallUndoErrorLogWindow(QWidget* Parent) {
  // If the parent window is deleted before the hook runs, the QPointer is null and the form is
  // made without a parent.
  QPointer<QWidget> parent(Parent);
  UndoHooks.ShowUndoErrorLog = [parent](const QString& Status, const QStringList& Lines) {
    TfmUndo form(parent);
    form.SetStatusText(Status);
    form.AddLogLines(Lines);
    const int r = Dialogs().ExecModal(form);
    return r == 4 ? 4 : 1;
  };
}
