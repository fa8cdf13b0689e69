// The small windows around a scan: the please-wait window's stack of levels and texts, the quote panel's
// rotation, the scan-start notice and the search / filter window's controls, edits and results.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <stdexcept>

#include "core/zuqSettings.h"
#include "support/ScriptedDialogs.h"
#include "ui/dialogs/zuqDialogInfo.h"
#include "ui/dialogs/zuqSearchFilterDlg.h"
#include "ui/dialogs/zuqTestimonials.h"
#include "ui/dialogs/zuqWaitProgress.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainScanLogic.h"

using twinlark::test::TScriptedDialogs;
using twinlark::test::TScriptedDialogsScope;

TEST(WaitProgress, NestedLevelsShareOneWindow) {
  QWidget Main;
  Main.resize(800, 600);
  Main.show();
  SetZuqMainWindow(&Main);
  ASSERT_EQ(TfmWaitProgress::Instance(), nullptr);
  TfmWaitProgress::CloseWaitProgress();  // harmless without a window
  EXPECT_EQ(TfmWaitProgress::LevelCount(), 0);

  TfmWaitProgress::ExecuteWaitProgress(QStringLiteral("Reading folders"));
  TfmWaitProgress* W = TfmWaitProgress::Instance();
  ASSERT_NE(W, nullptr);
  EXPECT_TRUE(W->isVisible());
  EXPECT_TRUE(W->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(W->size(), QSize(207, 191));
  TfmWaitProgress::ExecuteWaitProgress(QStringLiteral("Signing in"));
  EXPECT_EQ(TfmWaitProgress::Instance(), W);
  EXPECT_EQ(TfmWaitProgress::LevelCount(), 2);
  EXPECT_EQ(W->lbStatus->text(), "Reading folders");  // the oldest text
  TfmWaitProgress::CloseWaitProgress();
  EXPECT_EQ(TfmWaitProgress::Instance(), W);
  EXPECT_EQ(W->lbStatus->text(), "Reading folders");
  TfmWaitProgress::CloseWaitProgress();
  EXPECT_EQ(TfmWaitProgress::Instance(), nullptr);

  // Empty texts hide the label; a nested text shows; ClearProgress ends every level at once.
  TfmWaitProgress::ExecuteWaitProgress(QString());
  W = TfmWaitProgress::Instance();
  ASSERT_NE(W, nullptr);
  EXPECT_TRUE(W->lbStatus->isHidden());
  TfmWaitProgress::ExecuteWaitProgress(QStringLiteral("Listing"));
  EXPECT_EQ(W->lbStatus->text(), "Listing");
  EXPECT_FALSE(W->lbStatus->isHidden());
  TfmWaitProgress::ExecuteWaitProgress(QString());
  TfmWaitProgress::ClearProgress();
  EXPECT_EQ(TfmWaitProgress::Instance(), nullptr);
  EXPECT_EQ(TfmWaitProgress::LevelCount(), 0);
  TfmWaitProgress::CloseWaitProgress();  // an outer caller's close afterwards
  EXPECT_EQ(TfmWaitProgress::LevelCount(), 0);
  TfmWaitProgress::ExecuteWaitProgress(QString());  // a new window after the old one went
  EXPECT_NE(TfmWaitProgress::Instance(), nullptr);
  TfmWaitProgress::ClearProgress();
  SetZuqMainWindow(nullptr);
}

TEST(QuotePanel, RotatesAndGoesOnAcrossScans) {
  QWidget Panel;
  auto* Logo = new QLabel(&Panel);
  auto* Quote = new QLabel(&Panel);
  auto* Sign = new QLabel(&Panel);
  Quote->resize(300, 20);
  EXPECT_THROW(TTestimonials(&Panel, Logo, nullptr, Sign), std::invalid_argument);
  MainScanLogic::SetNextQuoteIndex(0);
  InitTestimonials(&Panel, Logo, Quote, Sign);
  TTestimonials* T = Testimonials();
  ASSERT_NE(T, nullptr);
  InitTestimonials(&Panel, Logo, Quote, Sign);  // a second start keeps the running one
  EXPECT_EQ(Testimonials(), T);
  EXPECT_FALSE(Panel.isHidden());
  EXPECT_EQ(T->Timer()->interval(), 5000);
  EXPECT_TRUE(T->Timer()->isActive());
  const QString First = Quote->text();
  EXPECT_EQ(First, "\"" + TranslateText(QString::fromUtf8(MainScanLogic::Quote(0).Text)) + "\"");
  EXPECT_EQ(Sign->text(), "......" + QString::fromUtf8(MainScanLogic::Quote(0).Sign));
  EXPECT_FALSE(Logo->pixmap().isNull());
  EXPECT_GE(Quote->height(), Quote->fontMetrics().lineSpacing());
  T->ShowNext();
  EXPECT_NE(Quote->text(), First);
  FreeTestimonials();
  EXPECT_EQ(Testimonials(), nullptr);
  EXPECT_TRUE(Panel.isHidden());
  // The next scan starts with the quote after the last one shown.
  InitTestimonials(&Panel, Logo, Quote, Sign);
  EXPECT_EQ(Quote->text(), "\"" + TranslateText(QString::fromUtf8(MainScanLogic::Quote(2).Text)) + "\"");
  FreeTestimonials();
}

TEST(ScanStartNotice, OkCancelAndDoNotShowAgain) {
  TfmDialogInfo D;
  EXPECT_EQ(D.windowTitle(), "Twinlark");
  EXPECT_EQ(D.Text1->text(), "Results will be cleared if you start a new scan");
  EXPECT_TRUE(D.ShowAgain);
  D.show();
  EXPECT_FALSE(D.chkNotAsk->isChecked());
  D.chkNotAsk->setChecked(true);
  EXPECT_FALSE(D.ShowAgain);
  D.btnUncheck->click();
  EXPECT_EQ(D.result(), 1);
  TfmDialogInfo C;
  C.show();
  C.btnContinue->click();
  EXPECT_EQ(C.result(), 2);
}

class SearchFilterDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSettingsUnit();
    fSaved = SearchFilter;
    SearchFilter = TSearchFilterFiles();
  }
  void TearDown() override { SearchFilter = fSaved; }
  TSearchFilterFiles fSaved;
};

TEST_F(SearchFilterDialogTest, ControlsFollowTheFilterAndEnableTheirParts) {
  SearchFilter.SetFileNamePattern(QStringLiteral("*.jpg"));
  SearchFilter.SetSearchBySize(true);
  SearchFilter.SetSizeCondition(sscLargeThan);
  SearchFilter.SetFileSize(20);
  SearchFilter.SetSizeMeasure(ssmMBytes);
  SearchFilter.SetDupGroupPattern(QStringLiteral("3-7"));
  TfmSearchFilterDlg D;
  EXPECT_EQ(D.windowTitle(), "Search / Filter Duplicates");
  EXPECT_GE(D.width(), 410);
  EXPECT_EQ(D.edtFileNamePattern->text(), "*.jpg");
  EXPECT_TRUE(D.cbFileSize->isChecked());
  EXPECT_TRUE(D.nbFileSize->isEnabled());
  EXPECT_EQ(D.cbSizeCompare->currentIndex(), 1);
  EXPECT_EQ(D.cbSizeMeasure->currentIndex(), 2);
  EXPECT_EQ(D.nbFileSize->value(), 20);
  EXPECT_EQ(D.nbFileSize->maximum(), 999999986991104.0);
  EXPECT_FALSE(D.ceStartDate->isEnabled());
  EXPECT_FALSE(D.edtDupGroupPattern->isEnabled());
  EXPECT_TRUE(D.tDupGroupHint->isHidden());
  D.cbFileDate->setChecked(true);
  EXPECT_TRUE(D.ceStartDate->isEnabled());
  EXPECT_TRUE(D.ceEndDate->isEnabled());
  D.cbDupGroup->setChecked(true);
  EXPECT_TRUE(D.edtDupGroupPattern->isEnabled());
  EXPECT_FALSE(D.tDupGroupHint->isHidden());
}

TEST_F(SearchFilterDialogTest, GroupEditTakesDigitsCommasAndDashes) {
  TfmSearchFilterDlg D;
  D.show();
  D.cbDupGroup->setChecked(true);
  D.edtDupGroupPattern->setFocus();
  QTest::keyClicks(D.edtDupGroupPattern, QStringLiteral(",,5a--8,,"));
  EXPECT_EQ(D.edtDupGroupPattern->text(), ",,5--8,,");  // the letter was swallowed
  D.edtDupGroupPattern->setText(QStringLiteral("1x2"));  // pasted text loses what is not allowed
  EXPECT_EQ(D.edtDupGroupPattern->text(), "12");
  D.edtDupGroupPattern->setText(QStringLiteral(",,5--8,,"));
  D.FLastSearchPosition = 7;
  D.SaveSettingsToFilter();
  EXPECT_EQ(SearchFilter.DupGroupPattern(), "5-8");
  EXPECT_EQ(D.edtDupGroupPattern->text(), "5-8");  // the stored form written back
  EXPECT_TRUE(SearchFilter.SearchByDupGroup());
  EXPECT_EQ(D.FLastSearchPosition, 0);  // a changed search starts at the top
  D.FLastSearchPosition = 7;
  D.SaveSettingsToFilter();
  EXPECT_EQ(D.FLastSearchPosition, 7);  // nothing changed
  D.edtFileNamePattern->setText(QStringLiteral("   "));
  D.SaveSettingsToFilter();
  EXPECT_EQ(SearchFilter.FileNamePattern(), "*");
  EXPECT_EQ(D.edtFileNamePattern->text(), "*");
}

TEST_F(SearchFilterDialogTest, ResultsOfTheWindow) {
  TScriptedDialogs Dialogs;
  TScriptedDialogsScope Scope(Dialogs);
  // Filter: 1, and the controls are taken over.
  Dialogs.DialogHandlers["TfmSearchFilterDlg"] = [](QDialog& D) {
    auto& F = static_cast<TfmSearchFilterDlg&>(D);
    F.edtFileNamePattern->setText(QStringLiteral(" *.txt "));
    F.cbFileSize->setChecked(true);
    F.nbFileSize->setValue(3);
    F.btnFilter->click();
    return D.result();
  };
  EXPECT_EQ(ShowSearchFilterDialog(0, nullptr), 1);
  EXPECT_EQ(SearchFilter.FileNamePattern(), "*.txt");
  EXPECT_TRUE(SearchFilter.SearchBySize());
  EXPECT_EQ(SearchFilter.FileSize(), 3);
  // Cancel: 2, and the filter stays as it was.
  Dialogs.DialogHandlers["TfmSearchFilterDlg"] = [](QDialog& D) {
    static_cast<TfmSearchFilterDlg&>(D).edtFileNamePattern->setText(QStringLiteral("*.doc"));
    static_cast<TfmSearchFilterDlg&>(D).btnCancel->click();
    return D.result();
  };
  EXPECT_EQ(ShowSearchFilterDialog(0, nullptr), 2);
  EXPECT_EQ(SearchFilter.FileNamePattern(), "*.txt");
  // OK (1) from a scripted answer: 0, and the controls are taken over all the same.
  Dialogs.DialogHandlers.clear();
  Dialogs.Answer(mrOk);
  EXPECT_EQ(ShowSearchFilterDialog(0, nullptr), 0);
  // Search calls the callback from the position given and again from the top after "Yes".
  std::vector<int> Starts;
  Dialogs.DialogHandlers["TfmSearchFilterDlg"] = [&](QDialog& D) {
    auto& F = static_cast<TfmSearchFilterDlg&>(D);
    F.btnSearch->click();  // from 5: a hit
    Dialogs.Answer(mrNo);
    F.btnSearch->click();  // from 6: no hit, "No" stops
    Dialogs.Answer(mrYes);
    F.btnSearch->click();  // no hit, "Yes": again from 0
    F.btnCancel->click();
    return D.result();
  };
  auto Find = [&Starts](int& From, const TSearchFilterFiles&) {
    Starts.push_back(From);
    if (From == 5) {
      From = 6;
      return true;
    }
    return false;
  };
  EXPECT_EQ(ShowSearchFilterDialog(5, Find), 2);
  EXPECT_EQ(Starts, std::vector<int>({5, 6, 6, 0}));
}
