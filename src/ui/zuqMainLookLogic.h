#pragma once
// The main window's look without widgets: the guided tips and hover texts, the widths the step-3 buttons take
// per language, and the layout decisions of step 3 (preview panel width, wide or narrow button layout, the
// squeeze of the category bar, the status-bar pair that hides when narrow). zuqMainLook applies them; Qt's
// layouts place the widgets.
#include <QString>

#include <cstdint>

#include "ui/zuqBalloonHint.h"

namespace MainLook {

// ---- guided tips (1 to 15, no 7) ----
struct TTip {
  const char* Title;  // English key of the translation
  const char* Text;
};
// The tip's title and text; an unknown number gives empty texts.
TTip Tip(int ATip);
// Tip 15 names the product in place of %s.
QString FormatTipText(int ATip, const QString& TranslatedText);
// The tips' texts write "&" as "&&" (the escape of a caption's shortcut letter); a balloon shows one "&".
QString ShownTipText(const QString& TranslatedText);
// A tip over the preview panel in step 3 holds the preview back until it is hidden.
bool TipNeedsClearPreview(int AActiveStep, bool APreviewVisible, int ATip);
// Tip 11 hides itself after this many milliseconds; every other tip stays until the mouse leaves.
inline constexpr int TimedTip = 11;
inline constexpr int TimedTipPause = 4000;
// The start button's tip: 5 in step 2 after a scan with duplicates, else 4; none (0) while a scan runs.
int StartButtonTip(int AStartTag, int AActiveStep, bool ADuplicatesFound);
// The hover text of a category button by its Tag (1 to 7).
const char* CategoryHoverText(int ATag);
// A category button's caption while the mouse moves over it, and the caption of one not chosen otherwise.
inline constexpr unsigned CategoryCaptionHoverColor = 0xFF00B5FF;
inline constexpr unsigned CategoryCaptionColor = 0xFF575757;

// ---- widths per language ----
enum class TStep3Button : std::uint8_t { ProcessSelection, Duplicates, Export };
// English keeps fixed widths (190, 130, 110); another language takes the text's width (measured at size 15)
// plus 30 for "Export List" and 20 for the other two.
int Step3ButtonWidth(TStep3Button Button, bool English, int TextWidth15);
// The start button is never narrower than 314.
int StartButtonWidth(int TextWidth);
// Font size of the start button: 36 in step 1, 30 while a scan runs or stops, 25 otherwise.
int StartButtonFontSize(int AActiveStep, int AStartTag);
// The "Select..." buttons are never narrower than 65.
int SelectButtonWidth(int TextWidth);
// "Rescan" and "Import  List": 146 wide in English at size 18; else size 13 and the wider of 146 and texts.
int RescanButtonWidth(bool English, int RescanTextWidth, int ImportTextWidth);
int RescanButtonFontSize(bool English);
// The stop button's text: 16 in English, 14 otherwise.
int StopButtonFontSize(bool English);
// A step button's labels: the step label (Tag 1) 20 and the description (Tag 2) 18 in English, else 18 and 16.
int StepLabelFontSize(int ATag, bool English);

// ---- step-3 layout ----
// The preview panel's width: at least what the grid's columns leave (DataWidth - ColumnsWidth - 10), at most
// DataWidth - 80 once the user dragged the splitter, else a third of DataWidth.
int PreviewPanelWidth(int APanelWidth, int ADataWidth, int AColumnsWidth, bool AUserSize);
// The wide layout keeps "Modify Selection" and "Export List" in the control block beside the category bar; the
// narrow one moves them into the header. Wide when the category panel, less the control block, is wider than
// the category bar, or in the e-mail and contact modes.
bool Step3WideLayout(int ACategoryWidth, int AControlBlockWidth, int ACategoryBarRight, std::uint8_t AMode);
struct TStep3ButtonLook {
  int Height;
  int FontSize;
  unsigned Color;  // 0xAARRGGBB
  const char* DuplicatesStyle;
  const char* ExportStyle;
};
TStep3ButtonLook Step3ButtonLook(bool AWide);
// The category bar squeezes horizontally to L / W when its right end W reaches the control block's left L.
double CategoryBarScale(int ACategoryBarRight, int AControlBlockLeft);
// The "Files Scanned" pair of the status bar shows when the bar is wider than the figures need; the other
// pairs then stand 10 apart, else 5.
bool StatusPairVisible(int AStatusBarWidth, int ANeededWidth);
inline int StatusPairMargin(bool APairVisible) { return APairVisible ? 10 : 5; }
// What the status bar shows in step 3: the four figures while the status text is empty, the text otherwise.
inline bool StatusFiguresShown(int AActiveStep, const QString& AStatusText) {
  return AActiveStep == 3 && AStatusText.isEmpty();
}

}  // namespace MainLook
