// The main window over a cloud plug-in whose folders are picked with the plug-in's own picker behind the real
// Add Folder buttons: pick a folder along a path of titles, read the lists, scan, and name the rows found.
#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include "plugins/cloud/ui/zuqCloudUi.h"
#include "plugins/media/ui/zuqSelectFolderBase.h"
#include "ui/MainWindowFixture.h"

namespace twinlark::test {

class CloudWindowFixture : public MainWindowFixture<> {
 protected:
  explicit CloudWindowFixture(QString Root) : fRoot(std::move(Root)) {}

  void TearDown() override {
    MainWindowFixture::TearDown();
    ClearScannerPlugins();
    twinlark::cloud::SetCloudFolderPicker(nullptr);
    Settings.SetComparisonMode(0);
  }

  // The next picker opens the folders along Path (titles under the account's root) and picks the last.
  void PickNext(const QStringList& Path) {
    Dlg.DialogHandlers[QStringLiteral("TfmSelectFolderBase")] = [Path, Root = fRoot](QDialog& D) {
      auto& F = static_cast<TfmSelectFolderBase&>(D);
      QTreeWidgetItem* Node = nullptr;
      for (int K = 0; K < F.tvFolderList->topLevelItemCount(); ++K)
        if (F.tvFolderList->topLevelItem(K)->text(0) == Root) Node = F.tvFolderList->topLevelItem(K);
      for (const QString& Title : Path) {
        if (!Node) break;
        F.tvFolderList->expandItem(Node);
        QTreeWidgetItem* Next = nullptr;
        for (int K = 0; K < Node->childCount(); ++K)
          if (Node->child(K)->text(0) == Title) Next = Node->child(K);
        Node = Next;
      }
      if (!Node) return int(mrCancel);
      F.tvFolderList->setCurrentItem(Node);
      return int(mrOk);
    };
  }
  void Click(const char* Name) { Control<QAbstractButton>(Main.get(), Name)->click(); }
  QStringList ListTexts(const char* Name) {
    QStringList L;
    auto* Lb = Control<QListWidget>(Main.get(), Name);
    for (int K = 0; K < Lb->count(); ++K) L << Lb->item(K)->text();
    return L;
  }
  void StartScan(int Rows) {
    Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
    Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
    ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() > 0; }));
    ASSERT_EQ(Model()->RowCount(), Rows);
  }
  QStringList RowPaths() {
    QStringList L;
    for (int R = 0; R < Model()->RowCount(); ++R) {
      QString S;
      GetItemFullName(EngineItem(R), S);
      L << S;
    }
    L.sort();
    return L;
  }

 private:
  QString fRoot;
};

}  // namespace twinlark::test
