// What the main window says of a finished scan: the folders its walk left out and why.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <unistd.h>

#include "MainWindowFixture.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "engine/zuqScanEngine.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/zuqMainActions.h"
#include "ui/zuqMainScan.h"

using namespace twinlark::test;

namespace {

class ScanOutcomeTest : public MainWindowFixture<> {
 protected:
  TMainScan* S() const { return Main->Scan(); }
  void Select(const QStringList& Paths) {
    EngineUnSelectAll(Model());
    for (const QString& P : Paths) SetItemSelected(EngineItem(RowOf(P)), true);
    S()->SetCheckAll();
  }
};

}  // namespace

// The test trees live in the temporary folder, which the default options leave out: the scan finds nothing
// and says why instead of a bare 0.
TEST_F(ScanOutcomeTest, ATreeInTheTemporaryFolderIsNamedAsLeftOut) {
  Settings.ScanOptions.Include(soSkipTemp);
  Tree.write("a/one.txt", RandomBytes(3000, 1));
  Tree.write("b/one.txt", RandomBytes(3000, 1));
  OpenWindow();
  Main->AddIncludeFolder(Tree.root());
  S()->crbStartClick(Main->crbStart);
  ASSERT_TRUE(WaitFor([this] { return S()->StartTag() == 0 && !IsScanRunning(); }));
  ASSERT_TRUE(WaitFor([this] { return S()->layProgress->isHidden(); }, 5000));
  EXPECT_EQ(S()->txtCountFilesScaned->text(), "0");
  EXPECT_TRUE(S()->lbScanNote->isVisible());
  EXPECT_EQ(S()->lbScanNote->text(),
            "Not scanned: 1 temporary folder. See the options; logging of skipped folders and files lists them.");
  EXPECT_EQ(S()->edScanNote->text(), "Not scanned: 1 temporary folder.");
}
