#pragma once
// The program's message boxes: an icon, the text, a row of buttons with the shared modal results, and two
// variants, one with a check box under the text (MessageDlgCheck) and one with a second, coloured text
// (MessageDlgNote). Texts are plain text, never markup.
//
// How windows use it: through Dialogs() (zuqDialogs.h), never by building the forms themselves; the builders
// here are public so that the real implementation and the tests of the look can reach them.
#include <QDialog>
#include <QFont>
#include <QRgb>
#include <QString>

#include "ui/zuqMsgDlgButtons.h"

class QCheckBox;
class QLabel;
class QPushButton;

class TMessageForm : public QDialog {
  Q_OBJECT
 public:
  explicit TMessageForm(QWidget* Parent = nullptr);

  QLabel* Message = nullptr;   // "Message"
  QLabel* Message2 = nullptr;  // "Message2", the note of MessageDlgNote
  QLabel* Image = nullptr;     // "Image", the kind's icon (none for the custom kind)
  QCheckBox* CheckBox = nullptr;
  std::vector<QPushButton*> Buttons;  // in layout order
  QPushButton* DefaultButton = nullptr;
  bool HasCancel = false;

  // The button of that kind, nullptr when the form has none.
  QPushButton* Button(TMsgDlgBtn Kind) const;

 protected:
  void reject() override;
};

// Font and colour of the message text of every later box (the main window sets them when it is created).
void SetMessageDialogFont(const QString& Family, QRgb Color, QFont::Weight Weight, bool Italic, qreal PixelSize);
// Back to the built-in font ("Segoe UI", 11 pixels, black); for tests.
void ResetMessageDialogFont();
// Forgets the measured button widths (they are measured once per run, with the first language used); tests.
void ResetMessageDialogButtonWidths();

// The caption and icon name of a kind: "Warning"/"iconwarning", ... ; the custom kind has the application's
// title and no icon.
QString MsgDlgCaption(TMsgDlgType DlgType);
QString MsgDlgIconName(TMsgDlgType DlgType);

// Builds the box (owned by the caller) laid out in dialog units of the message font.
TMessageForm* CreateMessageDialog(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                  TMsgDlgBtn DefaultButton, QWidget* Parent = nullptr);
TMessageForm* CreateMessageDialogCheck(const QString& Msg, const QString& CheckText, bool AChecked,
                                       TMsgDlgType DlgType, TMsgDlgButtons Buttons, QWidget* Parent = nullptr);
TMessageForm* CreateMessageDialogNote(const QString& Msg, const QString& Note, TMsgDlgType DlgType,
                                      TMsgDlgButtons Buttons, QRgb NoteColor, QWidget* Parent = nullptr);

// The icon of a kind as the boxes draw it (64 x 64).
QPixmap MessageIcon(TMsgDlgType DlgType, int Size = 64);
