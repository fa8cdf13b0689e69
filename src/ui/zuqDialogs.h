#pragma once
// The one way the program asks the user something: message boxes (plain, with a check box, with a coloured
// note), the folder and file pickers and the modal run of the program's own dialogs.
//
// How windows use it: never call QMessageBox, QFileDialog or QDialog::exec directly; call Dialogs().MessageDlg(...),
// Dialogs().MessageDlgCheck(...), Dialogs().PickFolder(...), Dialogs().ExecModal(dialog) and so on, or the free
// routines MessageDlg/MessageDlgCheck/MessageDlgNote below, which forward to it. The answers are the modal
// results of TModalResult (1 OK, 2 Cancel, 6 Yes, 7 No, ...). Tests install a scripted implementation with
// SetDialogs (see tests/support/ScriptedDialogs.h) and so run every command headless with the answers they
// choose; SetDialogs(nullptr) puts the real windows back.
#include <QFlags>
#include <QRgb>
#include <QString>
#include <QStringList>

#include "core/zuqModes.h"
#include "ui/zuqMsgDlgButtons.h"

class QDialog;
class QWidget;

class IZuqDialogs {
 public:
  virtual ~IZuqDialogs() = default;

  // A message box; Msg is translated by the box. The modal result of the button pressed (closing the box
  // without a button gives Cancel).
  virtual int MessageDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons) = 0;
  // The box with a check box (CheckText) under the text; AChecked is its state on entry and on return.
  virtual int MessageDlgCheck(const QString& Msg, const QString& CheckText, bool& AChecked, TMsgDlgType DlgType,
                              TMsgDlgButtons Buttons) = 0;
  // The box with a second text (Note) in NoteColor between the text and the buttons.
  virtual int MessageDlgNote(const QString& Msg, const QString& Note, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                             QRgb NoteColor) = 0;

  // Pickers: true with the choice set when the user chose; false (nothing changed) when cancelled.
  virtual bool PickFolder(const QString& Caption, const QString& Start, QWidget* Parent, bool AllowNewFolder,
                          QString& Chosen) = 0;
  // Filter in the form "Text files (*.txt)|*.txt|All files (*)|*"; FileName is the start name or folder.
  virtual bool PickOpenFile(const QString& Caption, const QString& Filter, QWidget* Parent, QString& FileName) = 0;
  virtual bool PickOpenFiles(const QString& Caption, const QString& Filter, QWidget* Parent,
                             QStringList& FileNames) = 0;
  // DefaultExt (".csv") is appended when the chosen name has no extension.
  virtual bool PickSaveFile(const QString& Caption, const QString& Filter, const QString& DefaultExt,
                            QWidget* Parent, QString& FileName) = 0;

  // Runs one of the program's dialogs modally and returns its modal result. A scripted implementation may fill
  // the dialog's controls (found by their object names) and answer without showing it.
  virtual int ExecModal(QDialog& Dialog) = 0;
};

// The implementation in use: the real windows unless a test installed its own.
IZuqDialogs& Dialogs();
// Installs Impl (not owned; it must outlive its use) or, with nullptr, the real windows again.
void SetDialogs(IZuqDialogs* Impl);
// The real windows, whatever is installed.
IZuqDialogs& RealDialogs();

class QFileDialog;
// Makes D show its files' dates as the program shows dates, in its language (every file dialog it opens does).
void ShowProgramDates(QFileDialog& D);

// Short forms over Dialogs().
inline int MessageDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons) {
  return Dialogs().MessageDlg(Msg, DlgType, Buttons);
}
inline int MessageDlgCheck(const QString& Msg, const QString& CheckText, bool& AChecked, TMsgDlgType DlgType,
                           TMsgDlgButtons Buttons) {
  return Dialogs().MessageDlgCheck(Msg, CheckText, AChecked, DlgType, Buttons);
}
inline int MessageDlgNote(const QString& Msg, const QString& Note, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                          QRgb NoteColor) {
  return Dialogs().MessageDlgNote(Msg, Note, DlgType, Buttons, NoteColor);
}
