#pragma once
// The preview pane of step 3: the panel at the right of the result grid with its "Preview" caption, the file
// preview (zuqFilePreview) in the place of the summary chart, the splitter between grid and panel with its caps,
// and the preview switch in the category bar.
//
// Only the user's click on the switch stores ShowPreview and saves the settings; showing step 3, a resize or a
// mode check apply the stored state without saving. A preview is asked for when the grid's current row changes
// and is built 300 ms after the last request, only while the panel shows, step 3 is active, no scan runs and the
// window is not locked.
#include <QObject>
#include <QString>

#include "ui/zuqFilePreview.h"
#include "ui/zuqMainParts.h"

struct TFileItem;
using PFileItem = TFileItem*;

class QLabel;
class QPushButton;
class QStackedWidget;

class TMainPreview : public QObject, private TPreviewPartDoor {
  Q_OBJECT
  // The window hands this part's door to the look it makes after it.
  friend class TfmMain;

 public:
  TMainPreview(TMainWindowDoor* Main, TScanPartDoor* Scan);

  // Asks for a preview of the grid's current row (see above for when it is built).
  void UpdatePreview() override;
  // The user's click on the switch: stores and saves ShowPreview, shows or hides the panel.
  void btnPreviewClick();
  // The switch and the panel follow the stored ShowPreview (in the modes that have a preview); nothing saved.
  void ApplyPreviewState();
  // Clears the pane; the chart takes its place again.
  void ResetPreview();
  // The panel's width between its caps (see MainLook::PreviewPanelWidth).
  void LayoutPanel();
  // The file the current row names (the photo library's preview file in modes 6 and 8); empty for none.
  QString PreviewSource() const;
  // The cloud modes' preview of the current row: the plug-in's thumbnail, the item's name and size.
  bool CloudPreview(TFilePreview::TReadyPreview& Ready) const;
  // The similar-pictures mode's preview of the current row: the picture beside its group's kept picture; the kept
  // picture itself beside the group's next member.
  bool PicturePairPreview(TFilePreview::TReadyPreview& Ready) const;
  // The same-music mode's preview of the current row: its tags, duration, format, bitrate and similarity to the kept
  // recording as text; the play button under it opens the file in the desktop's player.
  bool SoundPreview(TFilePreview::TReadyPreview& Ready) const;
  // The play button's click: the current row's file in the desktop's player.
  void PlaySound();
  bool UserSize() const { return fUserSize; }
  // A guided tip over the panel holds the preview back until it is hidden.
  void SetBalloonNeedClearPrew(bool Value) override;
  bool BalloonNeedClearPrew() const { return fBalloonNeedClearPrew; }

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override;

 private:
  // ---- controls (object names as given) ----
  QLabel* cbHeaderPwP = nullptr;
  QStackedWidget* layPreviewStack = nullptr;
  QPushButton* btnPlaySound = nullptr;  // the same-music mode's play button

  TScanPartDoor* Scan() const { return fScan; }
  void SetSwitchLook(bool On);
  bool PreviewAllowed() const;
  // The item of the grid's current row while a preview may be built; null for none.
  PFileItem PreviewItem() const;

  TMainWindowDoor* fMain;
  TScanPartDoor* fScan;
  bool fUserSize = false;
  bool fBalloonNeedClearPrew = false;
  bool fInLayout = false;
};
