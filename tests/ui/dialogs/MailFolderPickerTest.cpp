// The mail-folder picker and the item viewer as the store scanners reach them through the dialog interface.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "plugins/mail/ui/zuqOutlookExpressSelectFolder.h"
#include "plugins/mail/zuqMailStores.h"
#include "support/FakeMailStore.h"
#include "support/FakePlugins.h"
#include "support/ScriptedDialogs.h"

using namespace twinlark::test;

namespace {

TEST(MailFolderPicker, PicksAFolderOfTheTreeAndShowsAnItem) {
  auto S = std::make_shared<FakeStoreScript>();
  S->Folders = {{"Personal\\", "Personal", -1}, {"Personal\\Inbox\\", "Inbox", 0}, {"Work\\", "Work", -1},
                {"Work\\Inbox\\", "Inbox", 2}};
  S->Entries["Work\\Inbox\\"] = {FakeMail("w1", "Ann", "Lunch", "x"), FakeMail("w2", "Ann", "Lunch", "x")};
  SetOlStoreFactory([S](TOlStoreKind) { return std::make_unique<FakeOlStore>(S); });
  // The mail dialog hooks replace the global scanner hooks, so the old ones are kept here and put
  // back at the end.
  const TOlScannerHooks Saved = OlScannerHooks;
  InstallMailDialogHooks();
  TScriptedDialogs Scripted;
  TScriptedDialogsScope Scope(Scripted);
  QString Shown;
  Scripted.DialogHandlers[QStringLiteral("TfmSelectOutlookExMailFolder")] = [&](QDialog& D) {
    auto& Dlg = static_cast<TfmSelectOutlookExMailFolder&>(D);
    EXPECT_EQ(Dlg.windowTitle(), QStringLiteral("Please Select Mail Folder"));
    EXPECT_EQ(Dlg.minimumSize(), QSize(316, 226));
    EXPECT_EQ(Dlg.bOk->size(), QSize(80, 22));
    EXPECT_EQ(Dlg.Cancel->size(), QSize(80, 22));
    EXPECT_EQ(Dlg.tvFolderList->topLevelItemCount(), 2);
    QTreeWidgetItem* Work = Dlg.tvFolderList->topLevelItem(1);
    // The handler picks only on its first run, while nothing has been shown yet, and only if Work
    // has exactly one child; later runs, and a tree of another shape, cancel.
    if (!Shown.isEmpty() || !Work || Work->childCount() != 1) return int(mrCancel);
    Dlg.tvFolderList->setCurrentItem(Work->child(0));
    return int(mrOk);
  };
  Scripted.DialogHandlers[QStringLiteral("TfmMailItemViewer")] = [&](QDialog& D) {
    auto* Text = D.findChild<QPlainTextEdit*>(QStringLiteral("meText"));
    EXPECT_TRUE(Text && Text->isReadOnly());
    if (Text) Shown = Text->toPlainText();
    return int(mrClose);
  };

  TOlScanner2010 Scanner;
  // The picker runs through the handler above, and selecting Work's inbox must leave that inbox's
  // path as the only scan folder.
  EXPECT_EQ(Scanner.AddScanFolder(), 0);
  QStringList Names;
  Scanner.GetScanFolderNames(Names);
  EXPECT_EQ(Names, QStringList{QStringLiteral("Work\\Inbox\\")});
  int Done = 0;
  Scanner.FOnScanComplete = [&](IScanEnginePlugin*) { ++Done; };
  Scanner.StartScan();
  // The scan finishes asynchronously, so the test waits for the completion callback instead of
  // checking right away.
  ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
  ASSERT_EQ(Scanner.GetCount(), 2);
  Scanner.DisplayItem(0);
  // Either of the two entries may come first, so only the shared prefix is checked.
  EXPECT_TRUE(Shown.startsWith(QStringLiteral("text of w")));
  // Cancelled: nothing is added.
  EXPECT_EQ(Scanner.AddExcludeFolder(), -1);
  EXPECT_EQ(Scanner.ExcludeFolderCount(), 0);

  // Global hooks and the store factory are restored so that later tests start clean.
  OlScannerHooks = Saved;
  SetOlStoreFactory(nullptr);
}

}  // namespace
