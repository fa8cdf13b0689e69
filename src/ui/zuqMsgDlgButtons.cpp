/*
 * Answers each button's name, English caption and modal result from one fixed table, and picks the
 * button Enter presses for a set of buttons.
 */
#include "ui/zuqMsgDlgButtons.h"

namespace {

struct TButtonInfo {
  TMsgDlgBtn Button;
  const char* Name;
  const char* Caption;
  int Result;
};

constexpr TButtonInfo ButtonTable[] = {
    {mbYes, "Yes", "Yes", mrYes},          {mbNo, "No", "No", mrNo},
    {mbOK, "OK", "OK", mrOk},              {mbCancel, "Cancel", "Cancel", mrCancel},
    {mbAbort, "Abort", "Abort", mrAbort},  {mbRetry, "Retry", "Retry", mrRetry},
    {mbIgnore, "Ignore", "Ignore", mrIgnore}, {mbAll, "All", "All", mrAll},
    {mbNoToAll, "NoToAll", "No to All", mrNoToAll}, {mbYesToAll, "YesToAll", "Yes to All", mrYesToAll},
    {mbHelp, "Help", "Help", mrNone},      {mbClose, "Close", "Close", mrClose},
};

// A value with no row, such as mbDefaultNo, gets the OK row, so it reads as "OK" with result mrOk.
const TButtonInfo& Info(TMsgDlgBtn B) {
  for (const TButtonInfo& I : ButtonTable) {
    if (I.Button == B) return I;
  }
  return ButtonTable[2];
}

}  // namespace

QString MsgDlgButtonName(TMsgDlgBtn Button) { return QString::fromLatin1(Info(Button).Name); }
QString MsgDlgButtonCaption(TMsgDlgBtn Button) { return QString::fromLatin1(Info(Button).Caption); }
int MsgDlgButtonResult(TMsgDlgBtn Button) { return Info(Button).Result; }

TMsgDlgBtn DefaultMsgDlgButton(TMsgDlgButtons Buttons) {
  if (Buttons.testFlag(mbOK)) return mbOK;
  if (Buttons.testFlag(mbDefaultNo) && Buttons.testFlag(mbNo)) return mbNo;
  if (Buttons.testFlag(mbYes)) return mbYes;
  // Retry is returned even when Buttons lack it; CreateMessageDialog then marks no button as
  // default.
  return mbRetry;
}
