// The similar-pictures mode in the real window: a scan, its groups with the dimension and similarity columns, the
// sorting by those columns, the list saved and imported again, the default selection, the preview of a picture beside
// the kept one, a move to the trash (of the imported list: both pictures read again) and its undo.
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <vector>

#include "MainWindowFixture.h"
#include "core/zuqModes.h"
#include "engine/zuqPicturePrint.h"
#include "imaging/PictureTestSupport.h"
#include "imaging/zuqPictureReader.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqFilePreview.h"
#include "ui/zuqGridUtils.h"
#include "ui/zuqMainActions.h"
#include "ui/zuqMainLists.h"

namespace twinlark::test {
namespace {

class SimilarPicturesWindowTest : public MainWindowFixture<> {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    InstallDialogHooks();
    twinlark::pictures::InstallFormatPictureDecoder();
    Settings.AutoRemoveResolved = false;
    Settings.ShowPreview = true;
    Settings.ScanOptions.Exclude(soRemoveEmpty);
  }
  QString Cell(const QString& Path, TResultColumn Column) const {
    return Model()->CellText(RowOf(Path), Model()->ColumnIndex(Column));
  }
};

TEST_F(SimilarPicturesWindowTest, ScanPreviewTrashAndUndo) {
  const QImage Picture = DrawPicture(77, 800, 600);
  const QString Original = Tree.write("a/original.jpg", Encode(Picture, "JPEG", 95));
  const QString Small = Tree.write("b/small.png", Encode(Picture.scaled(400, 300, Qt::KeepAspectRatio, Qt::SmoothTransformation), "PNG"));
  const QString Turned = Tree.write("b/turned.jpg", Encode(Picture.transformed(QTransform().rotate(270)), "JPEG", 80));
  Tree.write("b/other.jpg", Encode(DrawPicture(78, 800, 600), "JPEG"));

  Settings.SetComparisonMode(cmSimilarPictures);
  OpenWindow();
  ScanFolder(Tree.root(), 3);
  EXPECT_EQ(Cell(Original, TResultColumn::rcDimensions), QStringLiteral("800 \u00D7 600"));
  EXPECT_EQ(Cell(Turned, TResultColumn::rcDimensions), QStringLiteral("600 \u00D7 800"));
  EXPECT_EQ(Cell(Original, TResultColumn::rcSimilarity), QStringLiteral("100 %"));
  EXPECT_FALSE(Cell(Small, TResultColumn::rcSimilarity).isEmpty());

  // A click on the Dimensions header sorts by the number of pixels (then the width), a second one the other way;
  // the Similarity header sorts by the similarity.
  const auto ClickHeader = [&](TResultColumn Column) {
    TZuqHeaderView* H = Grid()->Header();
    const int S = Model()->ColumnIndex(Column);
    QTest::mouseClick(H->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(H->sectionViewportPosition(S) + H->sectionSize(S) / 2, H->height() / 2));
    Pump(50);
  };
  const auto Order = [&] {
    std::vector<std::pair<int, QString>> Rows;
    for (const QString& P : {Original, Small, Turned}) Rows.emplace_back(RowOf(P), P);
    std::sort(Rows.begin(), Rows.end());
    QStringList Paths;
    for (const auto& [Row, P] : Rows) Paths << P;
    return Paths;
  };
  ClickHeader(TResultColumn::rcDimensions);
  EXPECT_EQ(Order(), (QStringList{Small, Turned, Original}));
  ClickHeader(TResultColumn::rcDimensions);
  EXPECT_EQ(Order(), (QStringList{Original, Turned, Small}));
  const auto Similarities = [&] {
    std::vector<int> V;
    for (const QString& P : Order()) V.push_back(Cell(P, TResultColumn::rcSimilarity).chopped(2).toInt());
    return V;
  };
  ClickHeader(TResultColumn::rcSimilarity);
  const std::vector<int> Up = Similarities();
  EXPECT_TRUE(std::is_sorted(Up.begin(), Up.end()));
  ClickHeader(TResultColumn::rcSimilarity);
  const std::vector<int> Down = Similarities();
  EXPECT_TRUE(std::is_sorted(Down.rbegin(), Down.rend()));

  // The list saved and imported again shows the same dimensions and similarities.
  QStringList Shown;
  for (const QString& P : {Original, Small, Turned})
    Shown << Cell(P, TResultColumn::rcDimensions) << Cell(P, TResultColumn::rcSimilarity);
  const QString List = Tree.root() + QStringLiteral("/pictures.dup");
  Dlg.AnswerPaths({List});
  Main->Lists()->SaveDuplicateList();
  ASSERT_TRUE(QFile::exists(List));
  Main->Lists()->LoadDuplicateList(List);
  ASSERT_EQ(Model()->RowCount(), 3);
  QStringList Loaded;
  for (const QString& P : {Original, Small, Turned})
    Loaded << Cell(P, TResultColumn::rcDimensions) << Cell(P, TResultColumn::rcSimilarity);
  EXPECT_EQ(Loaded, Shown);

  // Going on to the resolve step chooses by the default rule: the largest picture is kept, the other two chosen.
  Main->Scan()->crbNextResolveClick();
  EXPECT_FALSE(GetItemSelected(EngineItem(RowOf(Original))));
  EXPECT_TRUE(GetItemSelected(EngineItem(RowOf(Small))));
  EXPECT_TRUE(GetItemSelected(EngineItem(RowOf(Turned))));

  // The preview shows the selected picture beside the kept one.
  Grid()->SetSelected(RowOf(Turned));
  auto* Preview = Control<TFilePreview>(Main.get(), "PreviewBackground");
  ASSERT_TRUE(WaitFor([&] { return Preview->isVisible() && Preview->GetPreviewKind() != pkNone; }, 5000));

  Dlg.DialogHandlers["TfmDelete"] = [](QDialog& D) {
    auto& F = static_cast<TfmDelete&>(D);
    F.rbMoveToRecycleBin->setChecked(true);
    F.bYes->click();
    return F.result();
  };
  Main->Actions()->DeleteSelected();
  EXPECT_FALSE(QFile::exists(Small));
  EXPECT_FALSE(QFile::exists(Turned));
  EXPECT_TRUE(QFile::exists(Original));
  Main->Actions()->UndoLastAction();
  EXPECT_TRUE(QFile::exists(Small));
  EXPECT_TRUE(QFile::exists(Turned));
}

// The kept picture's own row shows it beside the group's other picture, never twice: one side landscape (the
// original), the other portrait (the turned copy).
TEST_F(SimilarPicturesWindowTest, TheKeptPictureIsPreviewedBesideTheOtherMember) {
  const QImage Picture = DrawPicture(81, 800, 600);
  const QString Original = Tree.write("a/original.jpg", Encode(Picture, "JPEG", 95));
  const QString Turned = Tree.write("b/turned.jpg", Encode(Picture.transformed(QTransform().rotate(90)), "JPEG", 80));
  Settings.SetComparisonMode(cmSimilarPictures);
  OpenWindow();
  ScanFolder(Tree.root(), 2);
  int KeptRow = -1;
  for (const QString& P : {Original, Turned})
    if (EngineItem(RowOf(P))->Picture && EngineItem(RowOf(P))->Picture->Kept) KeptRow = RowOf(P);
  ASSERT_GE(KeptRow, 0);
  auto* Preview = Control<TFilePreview>(Main.get(), "PreviewBackground");
  // Where each half of the preview holds picture pixels: the two pictures' shapes, left and right.
  const auto Shapes = [&] {
    const QImage I = Preview->PreviewPicture().convertToFormat(QImage::Format_ARGB32);
    QRect Box[2];
    for (int y = 0; y < I.height() - 16; ++y)
      for (int x = 0; x < I.width(); ++x)
        if (qAlpha(I.pixel(x, y)) > 0) Box[x < I.width() / 2 ? 0 : 1] |= QRect(x, y, 1, 1);
    return std::pair{Box[0], Box[1]};
  };
  for (const int Row : {KeptRow, 1 - KeptRow}) {
    SCOPED_TRACE(Row == KeptRow ? "the kept row" : "the other row");
    Preview->ResetFilePreview();
    const QModelIndex Cell = Grid()->model()->index(Row, Model()->ColumnIndex(TResultColumn::rcDimensions));
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::NoModifier, Grid()->visualRect(Cell).center());
    ASSERT_TRUE(WaitFor([&] { return Preview->isVisible() && !Preview->PreviewPicture().isNull(); }, 5000));
    const auto [Left, Right] = Shapes();
    ASSERT_FALSE(Left.isEmpty());
    ASSERT_FALSE(Right.isEmpty());
    // The selected row's picture on the left; the other side shows the other picture.
    const bool SelectedIsLandscape = EngineItem(Row) == EngineItem(RowOf(Original));
    EXPECT_EQ(Left.width() > Left.height(), SelectedIsLandscape);
    EXPECT_EQ(Right.width() > Right.height(), !SelectedIsLandscape);
  }
}

}  // namespace
}  // namespace twinlark::test
