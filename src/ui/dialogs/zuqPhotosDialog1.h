#pragma once
// The two notes of the Photos library mode: TfmPhotosDialog1 when the mode is chosen, TfmPhotosDialog2 after
// duplicates were moved to the library's trash album. Each closes with a click on its picture or its close
// cross: 2 when "Don't show automatically" is ticked, else 1. ShowIPTrashMessage is the iPhoto mode's trash
// notice, which shows nothing.
//
//   Settings.ShowPhotoDialog1 = TfmPhotosDialog1::ShowForm(true);
#include "ui/zuqControlUtils.h"

class QCheckBox;
class QLabel;
class TClickLabel;

class TfmPhotosDialog1 : public TZuqForm {
  Q_OBJECT
 public:
  // AShowDialog: the note is shown automatically now, so "Don't show automatically" starts unticked.
  explicit TfmPhotosDialog1(QWidget* Parent, bool AShowDialog);
  // Shows the note modally; true when it closed with 1 (the box left unticked).
  static bool ShowForm(bool AShowDialog);

  // The close picture and the background: 2 when the box is ticked, else 1.
  void CloseClick();

  QLabel* imgBGround = nullptr;
  QWidget* imgMain = nullptr;
  QLabel* imgIcon = nullptr;
  QWidget* layText = nullptr;
  QCheckBox* cbDontAutoShow = nullptr;
  QLabel* Label1 = nullptr;
  TClickLabel* imgCloseButton = nullptr;

 protected:
  TfmPhotosDialog1(QWidget* Parent, bool AShowDialog, bool Second);
  // A text of the note (14 pixels, dark blue, one line).
  QLabel* AddText(QWidget* Box, const char* Name, const char* Text, bool Bold);
  // Width of Box from its widest text plus Extra, and of Outer by as much (Outer may be Box).
  static void FitTexts(QWidget* Outer, QWidget* Box, int Extra);
  void Finish(QWidget* Main, QWidget* Bottom, QCheckBox* Box, QLabel* Caption, TClickLabel* Close);
};

class TfmPhotosDialog2 : public TfmPhotosDialog1 {
  Q_OBJECT
 public:
  explicit TfmPhotosDialog2(QWidget* Parent, bool AShowDialog);
  static bool ShowForm(bool AShowDialog);
};

// The iPhoto trash notice: shows nothing, returns 5.
int ShowIPTrashMessage();
