#pragma once
// A virtual folder tree for pickers, built from paths ("A/B/C"), that counts how often each folder's
// sub-folders were asked for.
#include <QHash>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

#include "engine/zuqScanEngineIntf.h"

namespace twinlark::test {

class FakeSourceFolder : public IVirtualFolder {
 public:
  QString Path;  // "\A\B\"
  QString Name;
  std::vector<std::shared_ptr<FakeSourceFolder>> Subs;
  QString DisplayPath() const override { return Path; }
  QString DisplayName() const override { return Name; }
};

class FakeFolderSource : public IVirtualFSEnumerator {
 public:
  // Each entry adds the folders of its "/"-separated path, in the given order.
  explicit FakeFolderSource(const QStringList& APaths) {
    for (const QString& P : APaths) {
      std::vector<std::shared_ptr<FakeSourceFolder>>* Level = &Top;
      QString Display = QStringLiteral("\\");
      for (const QString& Name : P.split(QLatin1Char('/'))) {
        Display += Name + QLatin1Char('\\');
        std::shared_ptr<FakeSourceFolder> Found;
        for (const auto& F : *Level)
          if (F->Name == Name) Found = F;
        if (!Found) {
          Found = std::make_shared<FakeSourceFolder>();
          Found->Name = Name;
          Found->Path = Display;
          Level->push_back(Found);
        }
        Level = &Found->Subs;
      }
    }
  }

  std::vector<std::shared_ptr<FakeSourceFolder>> Top;
  std::map<QString, int> Listings;  // display path ("" for the top) -> number of sub-folder listings
  int TotalListings() const {
    int N = 0;
    for (const auto& [K, V] : Listings) N += V;
    return N;
  }

  bool VirtualFolderExists(const IVirtualFolderPtr& F) override { return F != nullptr; }
  bool VirtualFileExists(const IVirtualFilePtr&) override { return false; }
  TVirtualFolderList GetVirtualSubFolders(const IVirtualFolderPtr& AFolder) override {
    ++Listings[AFolder ? AFolder->DisplayPath() : QString()];
    const auto* Own = dynamic_cast<FakeSourceFolder*>(AFolder.get());
    const auto& Subs = Own ? Own->Subs : Top;
    return TVirtualFolderList(Subs.begin(), Subs.end());
  }
  TVirtualFileList GetVirtualFiles(const IVirtualFolderPtr&) override { return {}; }
  IVirtualFolderPtr VirtualFolderFromPath(const QString&) override { return nullptr; }
};

}  // namespace twinlark::test
