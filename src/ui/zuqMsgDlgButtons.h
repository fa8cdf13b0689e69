#pragma once
// The kinds of message box and their buttons: names, captions and modal results, shared by the dialogs'
// interface (zuqDialogs) and the message box that draws them (zuqMessageDlg).
#include <QFlags>
#include <QString>

#include "core/zuqModes.h"

// Modal results (TModalResult, mrOk ... mrYesToAll): the numbers every window and caller of the program shares,
// defined with the engine's answers in core/zuqModes.h.

// The kinds of message box, in their fixed order.
enum class TMsgDlgType : int { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
using enum TMsgDlgType;

// The buttons of a message box, in the order they are laid out.
enum TMsgDlgBtn : unsigned {
  mbYes = 0x001,
  mbNo = 0x002,
  mbOK = 0x004,
  mbCancel = 0x008,
  mbAbort = 0x010,
  mbRetry = 0x020,
  mbIgnore = 0x040,
  mbAll = 0x080,
  mbNoToAll = 0x100,
  mbYesToAll = 0x200,
  mbHelp = 0x400,
  mbClose = 0x800,
  // No button: with Yes and No, No is the button Enter presses (a question whose Yes gives up a safeguard, so an
  // Enter meant for an earlier box cannot answer it).
  mbDefaultNo = 0x1000
};
Q_DECLARE_FLAGS(TMsgDlgButtons, TMsgDlgBtn)
Q_DECLARE_OPERATORS_FOR_FLAGS(TMsgDlgButtons)

inline constexpr TMsgDlgBtn MsgDlgButtonOrder[] = {mbYes,   mbNo,  mbOK,      mbCancel,   mbAbort, mbRetry,
                                                   mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp,  mbClose};
// The button's name ("Yes", "NoToAll", ...), its English caption ("No to All") and its modal result (Help: 0).
QString MsgDlgButtonName(TMsgDlgBtn Button);
QString MsgDlgButtonCaption(TMsgDlgBtn Button);
int MsgDlgButtonResult(TMsgDlgBtn Button);
// OK when Buttons hold OK, else No when they hold No and mbDefaultNo, else Yes when they hold Yes, else Retry.
TMsgDlgBtn DefaultMsgDlgButton(TMsgDlgButtons Buttons);
