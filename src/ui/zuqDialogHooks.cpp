/*
 * Fills the hook slots of the settings, shell, bridge, undo, media-library, processing and
 * selection units with lambdas that raise boxes through Dialogs(). The media pickers are installed
 * first and the mail hooks last. Each lambda looks up Dialogs() when it runs, so an implementation
 * installed later with SetDialogs still answers. Once a close signal has arrived, settings errors
 * and warnings go to the log instead of a box.
 */
#include "ui/zuqDialogHooks.h"

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "engine/zuqMLIntf.h"
#include "engine/zuqProcessing.h"
#include "engine/zuqScanEngineBridge.h"
#include "engine/zuqScanEngineXSelect.h"
#include "engine/zuqUndo.h"
#include "plugins/mail/ui/zuqOutlookExpressSelectFolder.h"
#include "plugins/media/ui/zuqSelectFolderBase.h"
#include "ui/zuqCloseSignals.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqUtilsGui.h"

void InstallDialogHooks() {
  InstallMediaPickers();
  auto Info = [](const QString& Text) { Dialogs().MessageDlg(Text, mtInformation, mbOK); };
  auto Warn = [](const QString& Text) { Dialogs().MessageDlg(Text, mtWarning, mbOK); };
  auto Error = [](const QString& Text) { Dialogs().MessageDlg(Text, mtError, mbOK); };

  // The program's own files that cannot be written are told at any time, also while a session ends (a logout),
  // when nobody is left to answer a box: then the log keeps the text.
  const auto UnlessSessionEnds = [](const std::function<void(const QString&)>& Show) {
    return [Show](const QString& Text) {
      if (CloseSignalReceived() != 0) {
        // Log entries stay on one line: "Cannot write\r\nsettings.ini" is logged as "Cannot write
        // settings.ini".
        GetLogger().WriteLog(QString(Text).replace(QStringLiteral("\r\n"), QStringLiteral(" ")).trimmed(), lsvWarning);
        return;
      }
      Show(Text);
    };
  };
  SettingsHooks.ShowError = UnlessSessionEnds(Error);
  SettingsHooks.ShowWarning = UnlessSessionEnds(Warn);
  // Not wrapped, so a fatal error shows its box even while the session ends.
  SettingsHooks.ShowFatalError = [](const QString&, const QString& Text) {
    Dialogs().MessageDlg(Text, mtError, mbOK);
  };
  ShellGuiHooks.ShowWarning = Warn;
  BridgeHooks.ShowInformation = Info;
  UndoHooks.ShowInformation = Info;
  UndoHooks.ConfirmUndo = [](const QString& Text) {
    return Dialogs().MessageDlg(Text, mtConfirmation, mbYes | mbNo) == mrYes;
  };
  MediaLibUiHooks.ShowInformation = Info;
  MediaLibUiHooks.ShowWarning = Warn;
  MediaLibUiHooks.ConfirmWarning = [](const QString& Text) {
    return Dialogs().MessageDlg(Text, mtWarning, mbOK | mbCancel) == mrOk;
  };
  // The raw modal result is returned, so the caller can tell Yes to all and No to all from Yes, No
  // and Cancel.
  ProcessingHooks.ConfirmReadOnly = [](const QString& Text) {
    return Dialogs().MessageDlg(Text, mtConfirmation, mbYes | mbNo | mbCancel | mbNoToAll | mbYesToAll);
  };
  // DisableWarning goes in as the check box's state and comes back as the user left it. The result
  // is true for any answer but Yes, including Cancel from closing the box.
  SelectionHooks.AskSelectMasterFile = [](bool& DisableWarning) {
    const int R = Dialogs().MessageDlgCheck(QStringLiteral("Are you sure you want to select master file?"),
                                            QStringLiteral("Disable this warning for this result set"),
                                            DisableWarning, mtConfirmation, mbYes | mbNo | mbDefaultNo);
    return R != mrYes;
  };
  InstallMailDialogHooks();
}
