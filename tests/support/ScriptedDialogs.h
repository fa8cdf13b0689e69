#pragma once
// Scripted answers for the program's questions in GUI tests: install with SetDialogs(&scripted) (and
// SetDialogs(nullptr) afterwards, or use TScriptedDialogsScope). Every question is recorded; each takes the next
// queued answer, or the default button's result when the queue is empty. Program dialogs run through ExecModal
// are answered by the handler registered for their object name (which may fill the dialog's controls first).
#include <QDialog>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "ui/zuqDialogs.h"

namespace twinlark::test {

struct TDialogCall {
  QString Kind;  // "MessageDlg", "MessageDlgCheck", "MessageDlgNote", "PickFolder", "PickOpenFile", ...
  QString Text;  // the message, caption or dialog object name
  QString Extra;  // the check text or the note
  TMsgDlgType DlgType = mtInformation;
  TMsgDlgButtons Buttons;
};

struct TDialogAnswer {
  int Result = -1;  // -1: the default button's result
  bool Checked = false;  // MessageDlgCheck's box on return (when SetChecked)
  bool SetChecked = false;
  QStringList Paths;  // pickers: the choice; empty = cancelled
};

class TScriptedDialogs : public IZuqDialogs {
 public:
  std::vector<TDialogCall> Calls;
  std::deque<TDialogAnswer> Answers;
  std::map<QString, std::function<int(QDialog&)>> DialogHandlers;

  void Answer(int Result) { Answers.push_back(TDialogAnswer{Result, false, false, {}}); }
  void AnswerChecked(int Result, bool Checked) { Answers.push_back(TDialogAnswer{Result, Checked, true, {}}); }
  void AnswerPaths(const QStringList& Paths) { Answers.push_back(TDialogAnswer{mrOk, false, false, Paths}); }

  int MessageDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons) override {
    Calls.push_back({QStringLiteral("MessageDlg"), Msg, QString(), DlgType, Buttons});
    return Result(Next(), Buttons);
  }
  int MessageDlgCheck(const QString& Msg, const QString& CheckText, bool& AChecked, TMsgDlgType DlgType,
                      TMsgDlgButtons Buttons) override {
    Calls.push_back({QStringLiteral("MessageDlgCheck"), Msg, CheckText, DlgType, Buttons});
    const TDialogAnswer A = Next();
    if (A.SetChecked) AChecked = A.Checked;
    return Result(A, Buttons);
  }
  int MessageDlgNote(const QString& Msg, const QString& Note, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                     QRgb) override {
    Calls.push_back({QStringLiteral("MessageDlgNote"), Msg, Note, DlgType, Buttons});
    return Result(Next(), Buttons);
  }
  bool PickFolder(const QString& Caption, const QString&, QWidget*, bool, QString& Chosen) override {
    Calls.push_back({QStringLiteral("PickFolder"), Caption, QString(), mtInformation, {}});
    const TDialogAnswer A = Next();
    if (A.Paths.isEmpty()) return false;
    Chosen = A.Paths.first();
    return true;
  }
  bool PickOpenFile(const QString& Caption, const QString&, QWidget*, QString& FileName) override {
    Calls.push_back({QStringLiteral("PickOpenFile"), Caption, QString(), mtInformation, {}});
    const TDialogAnswer A = Next();
    if (A.Paths.isEmpty()) return false;
    FileName = A.Paths.first();
    return true;
  }
  bool PickOpenFiles(const QString& Caption, const QString&, QWidget*, QStringList& FileNames) override {
    Calls.push_back({QStringLiteral("PickOpenFiles"), Caption, QString(), mtInformation, {}});
    const TDialogAnswer A = Next();
    if (A.Paths.isEmpty()) return false;
    FileNames = A.Paths;
    return true;
  }
  bool PickSaveFile(const QString& Caption, const QString&, const QString&, QWidget*, QString& FileName) override {
    Calls.push_back({QStringLiteral("PickSaveFile"), Caption, QString(), mtInformation, {}});
    const TDialogAnswer A = Next();
    if (A.Paths.isEmpty()) return false;
    FileName = A.Paths.first();
    return true;
  }
  int ExecModal(QDialog& Dialog) override {
    Calls.push_back({QStringLiteral("ExecModal"), Dialog.objectName(), QString(), mtInformation, {}});
    const auto It = DialogHandlers.find(Dialog.objectName());
    if (It != DialogHandlers.end()) return It->second(Dialog);
    const TDialogAnswer A = Next();
    return A.Result < 0 ? mrCancel : A.Result;
  }

 private:
  TDialogAnswer Next() {
    if (Answers.empty()) return TDialogAnswer{};
    TDialogAnswer A = Answers.front();
    Answers.pop_front();
    return A;
  }
  static int Result(const TDialogAnswer& A, TMsgDlgButtons Buttons) {
    return A.Result >= 0 ? A.Result : MsgDlgButtonResult(DefaultMsgDlgButton(Buttons));
  }
};

// Installs the scripted dialogs for the lifetime of the scope.
class TScriptedDialogsScope {
 public:
  explicit TScriptedDialogsScope(TScriptedDialogs& D) { SetDialogs(&D); }
  ~TScriptedDialogsScope() { SetDialogs(nullptr); }
};

}  // namespace twinlark::test
