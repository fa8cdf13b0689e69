// The balloon hint's arrow sides and geometry, and the message boxes: modal results, default buttons, the check
// and note variants, plain text, and the scripted answers through the one dialog interface.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QGuiApplication>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>

#include <cmath>
#include <memory>
#include <tuple>

#include "core/zuqSettings.h"
#include "engine/zuqMLIntf.h"
#include "engine/zuqProcessing.h"
#include "engine/zuqScanEngineBridge.h"
#include "engine/zuqScanEngineXSelect.h"
#include "engine/zuqUndo.h"
#include "support/ScriptedDialogs.h"
#include "ui/zuqBalloonHint.h"
#include "ui/zuqControlUtils.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqMessageDlg.h"
#include "ui/zuqUtilsGui.h"

namespace {

class BalloonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Win.setGeometry(0, 0, 1000, 700);
    Target = new QWidget(&Win);
    Target->setGeometry(40, 30, 900, 640);
    Win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Win));
  }
  void TearDown() override { FreeBalloonHint(); }

  QWidget Win;
  QWidget* Target = nullptr;
};

// Presses the button named Name in the modal box once it is up.
void PressLater(const QString& Name) {
  QTimer::singleShot(0, [Name] {
    QWidget* W = QApplication::activeModalWidget();
    ASSERT_NE(W, nullptr);
    auto* B = W->findChild<QPushButton*>(Name);
    ASSERT_NE(B, nullptr) << Name.toStdString();
    B->click();
  });
}

}  // namespace

TEST_F(BalloonTest, ArrowSideFollowsThePointOrTheRequest) {
  struct {
    QPointF Point;  // in the target's coordinates
    TBalloonArrowType Asked;
    TBalloonArrowType Shown;
    bool Below;  // the bubble lies below the point
  } Cases[] = {
      {{100, 80}, atAuto, atLeftTop, true},        // upper left quarter
      {{800, 560}, atAuto, atLeftBottom, false},   // lower right quarter
      {{100, 560}, atAuto, atRightBottom, false},  // lower left
      {{800, 80}, atAuto, atRightTop, true},       // upper right
      {{500, 100}, atRightTop, atRightTop, true},  // as asked
      {{500, 500}, atLeftBottom, atLeftBottom, false},
  };
  for (const auto& C : Cases) {
    ShowBalloonHint(Target, C.Point, QStringLiteral("File Types"), QStringLiteral("Body text"), C.Asked, btInfo, 0);
    TfmBalloonHint* B = CurrentBalloonHint();
    ASSERT_NE(B, nullptr);
    EXPECT_TRUE(B->isVisible());
    EXPECT_EQ(B->parentWidget(), &Win);
    EXPECT_EQ(B->ActiveArrow(), C.Shown) << C.Point.x() << "," << C.Point.y();
    const QPointF Want = C.Point + QPointF(Target->pos());
    EXPECT_LE(std::abs(B->ArrowTip().x() - Want.x()), 1) << C.Point.x();
    EXPECT_LE(std::abs(B->ArrowTip().y() - Want.y()), 1) << C.Point.y();
    if (C.Below)
      EXPECT_GE(B->BubbleRect().top(), Want.y());
    else
      EXPECT_LE(B->BubbleRect().bottom(), Want.y());
  }
  EXPECT_EQ(CurrentBalloonHint()->lbTitleBalloon->text(), QStringLiteral("FILE TYPES"));
  HideBalloonHint();
  EXPECT_FALSE(CurrentBalloonHint()->isVisible());
  EXPECT_EQ(CurrentBalloonHint()->parentWidget(), nullptr);
}

TEST_F(BalloonTest, TextsKindsHidePauseAndCloseButton) {
  ShowBalloonHint(Target, {100, 80}, QString(), QStringLiteral("<b>/tmp/x</b>"), atAuto, btConfirmation, 50);
  TfmBalloonHint* B = CurrentBalloonHint();
  EXPECT_FALSE(B->lbTitleBalloon->isVisibleTo(B));
  EXPECT_TRUE(B->lbBodyBalloon->isVisibleTo(B));
  EXPECT_EQ(B->lbBodyBalloon->textFormat(), Qt::PlainText);
  EXPECT_TRUE(B->imgBallQuest->isVisibleTo(B));
  EXPECT_FALSE(B->imgBalloonWarn->isVisibleTo(B));
  EXPECT_GE(B->layBaseBalloon->height(), 137);
  QTest::qWait(120);  // the hide pause ran out
  EXPECT_FALSE(B->isVisible());

  ShowStickyBalloonHint(Target, {100, 80}, QStringLiteral("Undo"), QString(), atAuto, btWarning);
  B = CurrentBalloonHint();
  EXPECT_FALSE(B->lbBodyBalloon->isVisibleTo(B));
  EXPECT_TRUE(B->imgBalloonWarn->isVisibleTo(B));
  QTest::qWait(50);
  EXPECT_TRUE(B->isVisible());
  // A click on the content is swallowed; one on the close image hides the balloon.
  const QPoint Content = (B->BubbleRect().center() - QPointF(B->pos())).toPoint();
  QTest::mouseClick(B, Qt::LeftButton, Qt::NoModifier, Content);
  EXPECT_TRUE(B->isVisible());
  QTest::mouseClick(B, Qt::LeftButton, Qt::NoModifier, B->CloseRect().center().toPoint());
  EXPECT_FALSE(B->isVisible());

  // A hint for another control replaces the balloon.
  ShowStickyBalloonHint(Target, {100, 80}, QStringLiteral("A"), QStringLiteral("B"), atAuto, btInfo);
  TfmBalloonHint* First = CurrentBalloonHint();
  EXPECT_FALSE(First->isChangeControl(Target));
  QWidget* Other = new QWidget(&Win);
  Other->setGeometry(0, 0, 10, 10);
  EXPECT_TRUE(First->isChangeControl(Other));
  ShowStickyBalloonHint(Other, {5, 5}, QStringLiteral("A"), QStringLiteral("B"), atAuto, btInfo);
  EXPECT_EQ(CurrentBalloonHint()->TargetControl(), Other);
}

TEST_F(BalloonTest, BodyLinesAndLayoutContent) {
  ShowStickyBalloonHint(Target, {100, 80}, QStringLiteral("T"), QStringLiteral("x"), atAuto, btInfo);
  TfmBalloonHint* B = CurrentBalloonHint();
  const double Width = 425 - 114 - 5 - 20;
  // Texts of a measured width: exactly twice the label's width gives two lines, 2.6 times four.
  QString Two, Over;
  const QFont F = B->lbBodyBalloon->font();
  while (GetTextWidth(F, Two) < 2 * Width) Two += QLatin1Char('i');
  while (GetTextWidth(F, Over) < 2.6 * Width) Over += QLatin1Char('i');
  const double TwoRatio = GetTextWidth(F, Two) / Width;
  EXPECT_EQ(B->BodyLineCount(Two), TwoRatio == 2.0 ? 2 : 3 + int(std::lrint(TwoRatio - 2)));
  EXPECT_EQ(B->BodyLineCount(Over), 4);

  // A layout of the caller's is shown and given back.
  QWidget Holder;
  auto* Mine = new QLabel(QStringLiteral("custom"), &Holder);
  Mine->setGeometry(5, 6, 300, 90);
  ShowLayoutBalloon(Target, {100, 80}, Mine, atLeftTop);
  B = CurrentBalloonHint();
  EXPECT_TRUE(B->isAncestorOf(Mine));
  EXPECT_EQ(B->width(), 300 + 6);
  HideBalloonHint();
  EXPECT_EQ(Mine->parentWidget(), &Holder);
  EXPECT_EQ(Mine->geometry(), QRect(5, 6, 300, 90));
}

TEST(MessageDialogs, ButtonsReturnTheirModalResults) {
  ResetMessageDialogFont();
  struct {
    TMsgDlgButtons Buttons;
    const char* Press;
    int Result;
  } Cases[] = {{mbOK, "OK", 1},
               {mbOK | mbCancel, "Cancel", 2},
               {mbAbort | mbRetry | mbIgnore, "Abort", 3},
               {mbRetry | mbCancel, "Retry", 4},
               {mbAbort | mbRetry | mbIgnore, "Ignore", 5},
               {mbYes | mbNo, "Yes", 6},
               {mbYes | mbNo, "No", 7},
               {mbClose, "Close", 8},
               {mbYes | mbNo | mbAll, "All", 12},
               {mbYes | mbNoToAll, "NoToAll", 13},
               {mbYes | mbYesToAll, "YesToAll", 14}};
  for (const auto& C : Cases) {
    PressLater(QLatin1String(C.Press));
    EXPECT_EQ(RealDialogs().MessageDlg(QStringLiteral("Question?    "), mtConfirmation, C.Buttons), C.Result)
        << C.Press;
  }
  // Closing the box without a button counts as Cancel.
  QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
  EXPECT_EQ(RealDialogs().MessageDlg(QStringLiteral("x"), mtWarning, mbYes | mbNo), mrCancel);
}

TEST(MessageDialogs, LayoutDefaultButtonsCheckAndNote) {
  std::unique_ptr<TMessageForm> F(CreateMessageDialog(QStringLiteral("<b>/tmp/a.txt</b> is gone.    "), mtError,
                                                      mbRetry | mbCancel, DefaultMsgDlgButton(mbRetry | mbCancel)));
  EXPECT_EQ(F->windowTitle(), QStringLiteral("Error"));
  EXPECT_EQ(F->Message->text(), QStringLiteral("<b>/tmp/a.txt</b> is gone.    "));
  EXPECT_EQ(F->Message->textFormat(), Qt::PlainText);
  EXPECT_EQ(F->DefaultButton, F->Button(mbRetry));
  ASSERT_EQ(F->Buttons.size(), 2u);
  EXPECT_LT(F->Button(mbCancel)->x(), F->Button(mbRetry)->x());  // in the fixed order: Cancel before Retry
  EXPECT_EQ(F->Image->geometry().size(), QSize(64, 64));
  // Buttons centred, everything inside the box.
  const QRect Row = F->Buttons.front()->geometry().united(F->Buttons.back()->geometry());
  EXPECT_LE(std::abs(Row.center().x() - F->width() / 2), 1);
  EXPECT_LE(Row.bottom(), F->height());
  EXPECT_LE(F->Message->geometry().right(), F->width());
  EXPECT_EQ(DefaultMsgDlgButton(mbYes | mbNo), mbYes);
  EXPECT_EQ(DefaultMsgDlgButton(mbYes | mbOK), mbOK);

  bool Checked = false;
  std::unique_ptr<TMessageForm> C(CreateMessageDialogCheck(QStringLiteral("Select?"), QStringLiteral("Disable"),
                                                           true, mtConfirmation, mbYes | mbNo));
  ASSERT_NE(C->CheckBox, nullptr);
  EXPECT_TRUE(C->CheckBox->isChecked());
  EXPECT_EQ(C->CheckBox->x(), 10);
  EXPECT_EQ(C->height(), C->CheckBox->y() + C->CheckBox->height() + 8);
  QTimer::singleShot(0, [] {
    auto* Box = QApplication::activeModalWidget()->findChild<QCheckBox*>(QStringLiteral("CheckBox"));
    Box->setChecked(true);
    QApplication::activeModalWidget()->findChild<QPushButton*>(QStringLiteral("No"))->click();
  });
  EXPECT_EQ(RealDialogs().MessageDlgCheck(QStringLiteral("Select?"), QStringLiteral("Disable"), Checked,
                                          mtConfirmation, mbYes | mbNo),
            mrNo);
  EXPECT_TRUE(Checked);

  std::unique_ptr<TMessageForm> N(CreateMessageDialogNote(QStringLiteral("Are you sure you want to close the application?"),
                                                          QStringLiteral("You can still UNDO your last changes before exiting."),
                                                          mtConfirmation, mbYes | mbNo, 0xFF0000FF));
  const QRect M = N->Message->geometry();
  EXPECT_EQ(N->Message2->geometry().top(), M.bottom() + 1 + 10);
  EXPECT_EQ(N->Message2->geometry().bottom() + 1, N->Buttons.front()->y());
  EXPECT_EQ(N->Message2->palette().color(QPalette::WindowText), QColor(0, 0, 255));
  std::unique_ptr<TMessageForm> Bare(CreateMessageDialogNote(QStringLiteral("Text"), QStringLiteral("Note"),
                                                             mtCustom, {}, 0xFF0000FF));
  EXPECT_TRUE(Bare->Buttons.empty());
  EXPECT_EQ(Bare->Message2->height(), 2 * QFontMetrics(Bare->Message2->font()).height());
  PressLater(QStringLiteral("Yes"));
  EXPECT_EQ(RealDialogs().MessageDlgNote(QStringLiteral("Close?"), QStringLiteral("Note"), mtConfirmation,
                                         mbYes | mbNo, 0xFF0000FF),
            mrYes);
}

// The start-up offer's "source -> target" lines are longer than a box is wide: the target goes on a line of its
// own, and laid out as the box lays them out, the lines break only after a "/", never inside a name (names hold
// blanks), and no line is wider than the text's room.
TEST(MessageDialogs, LongPathLinesBreakAtFoldersNeverInsideAName) {
  // Folders enough that one path is wider than the screen.
  QString Deep = QStringLiteral("/Pictures/Family and friends/Summer holidays by the sea 2019");
  const int ScreenWidth = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry().width() : 1024;
  while (Deep.size() * 3 < ScreenWidth) Deep += QStringLiteral("/Day trips along the coast");
  QString Msg = QStringLiteral("The program ended last time while 2 files of its actions could still be undone:\n\n");
  for (int I = 1; I <= 2; ++I) {
    const QString Name = QStringLiteral("/IMG_20190714_%1 (edited copy).jpg").arg(4100 + I);
    Msg += QStringLiteral("/home/someone") + Deep + Name + QStringLiteral(" -> /home/someone/Duplicates moved on 2026-12-15") +
           Deep + Name + QLatin1Char('\n');
  }
  Msg += QStringLiteral("\nPut them back now?");
  std::unique_ptr<TMessageForm> F(CreateMessageDialog(Msg, mtWarning, mbYes | mbNo, DefaultMsgDlgButton(mbYes | mbNo)));
  const QString Text = F->Message->text();
  const int Width = F->Message->width();
  ASSERT_GT(Width, 0);
  for (const QString& Paragraph : Text.split(QLatin1Char('\n'))) {
    QTextLayout Layout(Paragraph, F->Message->font());
    QTextOption O;
    O.setWrapMode(QTextOption::WordWrap);  // as a label with word wrap lays out plain text
    Layout.setTextOption(O);
    Layout.beginLayout();
    for (QTextLine L = Layout.createLine(); L.isValid(); L = Layout.createLine()) {
      L.setLineWidth(Width);
      EXPECT_LE(L.naturalTextWidth(), Width + 1);
      const int End = L.textStart() + L.textLength();
      if (End >= Paragraph.size() || !Paragraph.contains(QLatin1Char('/'))) continue;
      const QString Before = Paragraph.left(End);
      EXPECT_TRUE(Before.endsWith(QChar(0x200B)) || Before.endsWith(QLatin1Char('/')))
          << "breaks after: " << Before.right(20).toStdString();
    }
    Layout.endLayout();
  }
  // Each target starts a line of its own; the message is all there, in its order.
  EXPECT_EQ(QString(Text).replace(QChar(0x00A0), QLatin1Char(' ')).count(QStringLiteral(" ->\n    ")), 2);
  EXPECT_EQ(QString(Text)
                .remove(QChar(0x200B))
                .replace(QChar(0x00A0), QLatin1Char(' '))
                .replace(QStringLiteral(" ->\n    "), QStringLiteral(" -> ")),
            Msg);
}

TEST(MessageDialogs, ScriptedAnswersReachEveryCaller) {
  twinlark::test::TScriptedDialogs Script;
  twinlark::test::TScriptedDialogsScope Scope(Script);
  Script.Answer(mrNo);
  Script.AnswerChecked(mrYes, true);
  EXPECT_EQ(MessageDlg(QStringLiteral("Q"), mtConfirmation, mbYes | mbNo), mrNo);
  bool Box = false;
  EXPECT_EQ(MessageDlgCheck(QStringLiteral("Q2"), QStringLiteral("C"), Box, mtConfirmation, mbYes | mbNo), mrYes);
  EXPECT_TRUE(Box);
  EXPECT_EQ(MessageDlgNote(QStringLiteral("Q3"), QStringLiteral("N"), mtWarning, mbRetry | mbCancel, 0), mrRetry);
  Script.AnswerPaths({QStringLiteral("/tmp")});
  QString Dir;
  EXPECT_TRUE(Dialogs().PickFolder(QStringLiteral("Pick"), QString(), nullptr, true, Dir));
  EXPECT_EQ(Dir, QStringLiteral("/tmp"));
  ASSERT_EQ(Script.Calls.size(), 4u);
  EXPECT_EQ(Script.Calls[2].Extra, QStringLiteral("N"));

  // The core units' questions go through the same interface once the hooks are installed.
  const auto Saved = std::make_tuple(SettingsHooks, ShellGuiHooks, BridgeHooks, UndoHooks, MediaLibUiHooks,
                                     ProcessingHooks, SelectionHooks);
  InstallDialogHooks();
  Script.Answer(mrNo);
  bool Disable = false;
  EXPECT_TRUE(SelectionHooks.AskSelectMasterFile(Disable));  // No refuses the selection
  EXPECT_EQ(Script.Calls.back().Text, QStringLiteral("Are you sure you want to select master file?"));
  ShowLongPathMessage();
  EXPECT_EQ(Script.Calls.back().DlgType, mtWarning);
  Script.Answer(mrYesToAll);
  EXPECT_EQ(ProcessingHooks.ConfirmReadOnly(QStringLiteral("ro")), mrYesToAll);
  std::tie(SettingsHooks, ShellGuiHooks, BridgeHooks, UndoHooks, MediaLibUiHooks, ProcessingHooks,
           SelectionHooks) = Saved;
}

// A message box is owned by the main window when nothing modal is open, so it stays over the main window even
// when that window is brought forward after it opened (as at the end of a scan whose reading failed).
TEST(MessageDialogs, ABoxStaysOverTheMainWindow) {
  QWidget Main;
  Main.setGeometry(0, 0, 400, 300);
  Main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Main));
  SetZuqMainWindow(&Main);
  QWidget* Owner = nullptr;
  QTimer::singleShot(0, [&] {
    QWidget* Box = QApplication::activeModalWidget();
    ASSERT_NE(Box, nullptr);
    Owner = Box->parentWidget();
    Box->findChild<QPushButton*>(QStringLiteral("OK"))->click();
  });
  EXPECT_EQ(RealDialogs().MessageDlg(QStringLiteral("The music library file cannot be read."), mtError, mbOK), mrOk);
  SetZuqMainWindow(nullptr);
  EXPECT_EQ(Owner, &Main);
}
