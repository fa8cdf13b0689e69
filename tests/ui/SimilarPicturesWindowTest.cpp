// The similar-pictures mode in the real window: a scan, its groups with the dimension and similarity columns, the
// default selection, the preview of a picture beside the kept one, a move to the trash and its undo.
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "MainWindowFixture.h"
#include "core/zuqModes.h"
#include "imaging/PictureTestSupport.h"
#include "imaging/zuqPictureReaderQt.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqFilePreview.h"
#include "ui/zuqMainActions.h"

namespace twinlark::test {
namespace {

class SimilarPicturesWindowTest : public MainWindowFixture<> {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    InstallDialogHooks();
    twinlark::pictures::InstallQtPictureDecoder();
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

}  // namespace
}  // namespace twinlark::test
