/*
 * Pure functions that turn tip numbers, category tags, the active step, the scan state and
 * measured text or panel widths into the texts, font sizes, widths and layout choices that the
 * main look applies to widgets. Nothing here keeps state or touches a widget, so each answer
 * depends only on its arguments. Tip titles and texts are English strings; FormatTipText and
 * ShownTipText then adjust them for display.
 */
#include "ui/zuqMainLookLogic.h"

#include "core/zuqModes.h"

#include <algorithm>

namespace MainLook {

// Numbers outside 1 to 15, and 7, fall to the default and give empty title and text.
TTip Tip(int ATip) {
  switch (ATip) {
    case 1:
      return {"Select folders",
              "If you don't want to use the Wizard, click here to select the folders you wish to scan or drag and "
              "drop them to the \"Include to Scan\" area."};
    case 2:
      return {"Exclude from scan  ",
              "If there are any folders you want to exclude from the scan, drag and drop folders to the \"Exclude "
              "from Scan\" area."};
    case 3:
      return {"File Types",
              "If you want to scan for certain file types (photos, music, videos and so on), click here to refine "
              "your search. There's also an option to exclude some file types from your scan. Plus you can refine "
              "your search by limiting the file size."};
    case 4: return {"Start Scan", "Click here to start scanning selected folders for duplicate files."};
    case 5: return {"Go Fix Them", "Click here to review the scan results and delete duplicates..."};
    case 6: return {"Remove All Now", "...or click here to automatically remove all duplicates."};
    // Each tip tells what its button does: "MANAGE DUPLICATES" opens the actions on the checked files, "Modify
    // Selection" the rules that check them.
    case 8:
      return {"Manage Your Duplicates",
              "Click here to delete, move or rename duplicate files. There are lots of options, so make sure you "
              "check them all out."};
    case 9:
      return {"File Types bar",
              "Review the scan results by file type. You can select to view archives, documents, music, pictures, "
              "videos and other file types."};
    case 10: return {"Preview", "Click on a file in the scan results to preview it here."};
    case 11: return {"Right-clicking", "Right-click on a file to see additional file management options."};
    case 12:
      return {"Modify Selection",
              "Click here and choose one of the options to auto-select the duplicates you want to delete."};
    case 13:
      return {"Undo  ",
              "Deleted a file by accident? Click here to undelete it! Make sure you don't close the program before "
              "you restore the files you need. Unless you put them into the Bin, closing the program will delete "
              "them for good."};
    case 14:
      // The doubled "&&" is reduced to one "&" by ShownTipText before the balloon shows it.
      return {"Add Target Folders", "Drag && drop the folders you want to compare with the Source Folder here."};
    case 15: return {"Options && Settings", "Click here to configure %s's options and settings."};
    default: return {"", ""};
  }
}

// Only tip 15 is changed, and every "%s" in it is replaced; any other tip comes back untouched
// even if it holds "%s".
QString FormatTipText(int ATip, const QString& TranslatedText) {
  if (ATip != 15) return TranslatedText;
  QString S = TranslatedText;
  return S.replace(QStringLiteral("%s"), QStringLiteral("Twinlark"));
}

// Pairs are replaced left to right without overlap, so "A &&& B" becomes "A && B".
QString ShownTipText(const QString& TranslatedText) {
  QString S = TranslatedText;
  return S.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// Only step 3 with the preview showing qualifies, and only for tips 8, 10, 12, 13 and 15.
bool TipNeedsClearPreview(int AActiveStep, bool APreviewVisible, int ATip) {
  return AActiveStep == 3 && APreviewVisible &&
         (ATip == 8 || ATip == 10 || ATip == 12 || ATip == 13 || ATip == 15);
}

// Any nonzero tag (scanning or stopping) gives no tip. With tag 0, step 2 with duplicates gives 5,
// and step 3 gives 4.
int StartButtonTip(int AStartTag, int AActiveStep, bool ADuplicatesFound) {
  if (AStartTag != 0) return 0;
  return AActiveStep == 2 && ADuplicatesFound ? 5 : 4;
}

const char* CategoryHoverText(int ATag) {
  switch (ATag) {
    case 1: return "Show All Files";
    case 2: return "Show only Archives";
    case 3: return "Show only Documents";
    case 4: return "Show only Music Files";
    case 5: return "Show only Pictures";
    case 6: return "Show only Video Files";
    case 7: return "Show only Other Files";
    default: return "Filter your results by file type";
  }
}

// Example: a non-English text 100 wide gives 130 for Export and 120 for the other two. The final
// return is reached only for a value outside the enum.
int Step3ButtonWidth(TStep3Button Button, bool English, int TextWidth15) {
  switch (Button) {
    case TStep3Button::ProcessSelection: return English ? 190 : TextWidth15 + 20;
    case TStep3Button::Duplicates: return English ? 130 : TextWidth15 + 20;
    case TStep3Button::Export: return English ? 110 : TextWidth15 + 30;
  }
  return TextWidth15;
}

// A text 300 wide gives 330; a text 250 wide gives 314.
int StartButtonWidth(int TextWidth) { return std::max(314, TextWidth + 30); }

// Step 1 is checked first, so it gives 36 whatever the start tag is.
int StartButtonFontSize(int AActiveStep, int AStartTag) {
  if (AActiveStep == 1) return 36;
  return AStartTag == 1 || AStartTag == 2 ? 30 : 25;
}

int SelectButtonWidth(int TextWidth) { return std::max(65, TextWidth + 5); }

// In English the measured widths are ignored.
int RescanButtonWidth(bool English, int RescanTextWidth, int ImportTextWidth) {
  return English ? 146 : std::max({146, RescanTextWidth, ImportTextWidth});
}

int RescanButtonFontSize(bool English) { return English ? 18 : 13; }

int StopButtonFontSize(bool English) { return English ? 16 : 14; }

// Every tag other than 1 takes the description's size.
int StepLabelFontSize(int ATag, bool English) { return (ATag == 1 ? 20 : 18) - (English ? 0 : 2); }

// The lower bound is applied first and the cap last, so the cap wins. Example: panel 200, data
// 900, columns 600 gives W 290, and without a user size the cap is 300, so the result is 290. A
// negative cap clamps to 0.
int PreviewPanelWidth(int APanelWidth, int ADataWidth, int AColumnsWidth, bool AUserSize) {
  int W = std::max(APanelWidth, ADataWidth - AColumnsWidth - 10);
  const int Cap = AUserSize ? ADataWidth - 80 : ADataWidth / 3;
  return std::max(0, std::min(W, Cap));
}

// The comparison is strict: a panel of 1000 less a block of 400 against a bar ending at 600 gives
// the narrow layout.
bool Step3WideLayout(int ACategoryWidth, int AControlBlockWidth, int ACategoryBarRight, std::uint8_t AMode) {
  if (IsMailOrContactMode(AMode)) return true;
  return ACategoryWidth - AControlBlockWidth > ACategoryBarRight;
}

TStep3ButtonLook Step3ButtonLook(bool AWide) {
  if (AWide) return {36, 15, 0xFF5D5D5D, "bDuplicatesStyle1", "bExportStyle1"};
  return {28, 14, 0xFF69BBEC, "btnIconStep3Style", "bExportHeaderStyle"};
}

// Gives 1 when the bar has no positive right end or ends before the block starts. A right end of
// 800 and a block left of 600 give 0.75.
double CategoryBarScale(int ACategoryBarRight, int AControlBlockLeft) {
  if (ACategoryBarRight <= 0 || ACategoryBarRight < AControlBlockLeft) return 1.0;
  return static_cast<double>(AControlBlockLeft) / ACategoryBarRight;
}

// Strict, so equal widths hide the pair.
bool StatusPairVisible(int AStatusBarWidth, int ANeededWidth) { return AStatusBarWidth > ANeededWidth; }

}  // namespace MainLook
