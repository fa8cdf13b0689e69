// The main window's look without a display: the tip table, widths per language and the step-3 layout decisions.
#include <gtest/gtest.h>

#include "ui/zuqMainLookLogic.h"

using namespace MainLook;

TEST(MainLookLogic, TipsAndTheirTexts) {
  // 1 to 15 without 7; two titles end in two blanks.
  for (int N = 1; N <= 15; ++N) EXPECT_EQ(QString::fromLatin1(Tip(N).Title).isEmpty(), N == 7) << N;
  EXPECT_STREQ(Tip(2).Title, "Exclude from scan  ");
  EXPECT_STREQ(Tip(13).Title, "Undo  ");
  EXPECT_EQ(FormatTipText(15, QString::fromLatin1(Tip(15).Text)),
            QStringLiteral("Click here to configure Twinlark's options and settings."));
  EXPECT_EQ(FormatTipText(14, QStringLiteral("%s")), QStringLiteral("%s"));

  // Only the tips over the step-3 panel hold the preview back.
  for (int N : {8, 10, 12, 13, 15}) EXPECT_TRUE(TipNeedsClearPreview(3, true, N)) << N;
  EXPECT_FALSE(TipNeedsClearPreview(3, true, 9));
  EXPECT_FALSE(TipNeedsClearPreview(3, false, 10));
  EXPECT_FALSE(TipNeedsClearPreview(2, true, 10));

  EXPECT_EQ(StartButtonTip(0, 1, false), 4);
  EXPECT_EQ(StartButtonTip(0, 2, true), 5);
  EXPECT_EQ(StartButtonTip(0, 2, false), 4);
  EXPECT_EQ(StartButtonTip(1, 2, true), 0);  // nothing during a scan
  EXPECT_STREQ(CategoryHoverText(1), "Show All Files");
  EXPECT_STREQ(CategoryHoverText(7), "Show only Other Files");
  EXPECT_STREQ(CategoryHoverText(0), "Filter your results by file type");
}

TEST(MainLookLogic, WidthsPerLanguage) {
  // English keeps its widths whatever the texts; another language follows them.
  EXPECT_EQ(Step3ButtonWidth(TStep3Button::ProcessSelection, true, 400), 190);
  EXPECT_EQ(Step3ButtonWidth(TStep3Button::Duplicates, true, 10), 130);
  EXPECT_EQ(Step3ButtonWidth(TStep3Button::Export, true, 10), 110);
  EXPECT_EQ(Step3ButtonWidth(TStep3Button::ProcessSelection, false, 150), 170);
  EXPECT_EQ(Step3ButtonWidth(TStep3Button::Duplicates, false, 150), 170);
  EXPECT_EQ(Step3ButtonWidth(TStep3Button::Export, false, 150), 180);
  EXPECT_EQ(StartButtonWidth(100), 314);
  EXPECT_EQ(StartButtonWidth(400), 430);
  EXPECT_EQ(SelectButtonWidth(20), 65);
  EXPECT_EQ(SelectButtonWidth(80), 85);
  EXPECT_EQ(RescanButtonWidth(true, 300, 300), 146);
  EXPECT_EQ(RescanButtonWidth(false, 120, 160), 160);
  EXPECT_EQ(RescanButtonWidth(false, 100, 90), 146);
  EXPECT_EQ(StartButtonFontSize(1, 0), 36);
  EXPECT_EQ(StartButtonFontSize(2, 1), 30);
  EXPECT_EQ(StartButtonFontSize(2, 2), 30);
  EXPECT_EQ(StartButtonFontSize(3, 0), 25);
  EXPECT_EQ(StopButtonFontSize(true), 16);
  EXPECT_EQ(StopButtonFontSize(false), 14);
  EXPECT_EQ(StepLabelFontSize(1, true), 20);
  EXPECT_EQ(StepLabelFontSize(2, true), 18);
  EXPECT_EQ(StepLabelFontSize(1, false), 18);
  EXPECT_EQ(StepLabelFontSize(2, false), 16);
}

TEST(MainLookLogic, Step3LayoutDecisions) {
  // The panel: at least what the columns leave, at most a third of the data area, or its width less 80 once
  // the user dragged the splitter.
  const struct {
    int Panel, Data, Columns;
    bool User;
    int Want;
  } Cases[] = {{200, 900, 800, false, 200},  {200, 900, 400, false, 300},  {500, 900, 100, false, 300},
               {500, 900, 100, true, 790},   {900, 900, 100, true, 820},   {100, 1200, 1300, false, 100}};
  for (const auto& C : Cases)
    EXPECT_EQ(PreviewPanelWidth(C.Panel, C.Data, C.Columns, C.User), C.Want) << C.Panel << ' ' << C.Data;

  // Wide while the category bar fits beside the control block; the mail and contact modes always wide.
  EXPECT_TRUE(Step3WideLayout(1600, 500, 780, 0));
  EXPECT_FALSE(Step3WideLayout(880, 500, 780, 0));
  EXPECT_FALSE(Step3WideLayout(1280, 500, 780, 0));  // exactly full is narrow
  for (std::uint8_t M : {4, 5, 12, 13}) EXPECT_TRUE(Step3WideLayout(880, 500, 780, M)) << int(M);
  EXPECT_EQ(Step3ButtonLook(true).Height, 36);
  EXPECT_EQ(Step3ButtonLook(true).Color, 0xFF5D5D5DU);
  EXPECT_STREQ(Step3ButtonLook(false).ExportStyle, "bExportHeaderStyle");
  EXPECT_EQ(Step3ButtonLook(false).FontSize, 14);

  EXPECT_DOUBLE_EQ(CategoryBarScale(800, 400), 0.5);
  EXPECT_DOUBLE_EQ(CategoryBarScale(400, 800), 1.0);
  EXPECT_TRUE(StatusPairVisible(900, 800));
  EXPECT_FALSE(StatusPairVisible(800, 800));
  EXPECT_EQ(StatusPairMargin(true), 10);
  EXPECT_EQ(StatusPairMargin(false), 5);
  EXPECT_TRUE(StatusFiguresShown(3, QString()));
  EXPECT_FALSE(StatusFiguresShown(3, QStringLiteral("Undo last operation")));
  EXPECT_FALSE(StatusFiguresShown(1, QString()));
}
