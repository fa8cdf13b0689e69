#pragma once
// A scripted mail or contact store for the store scanners, with faults to inject: a store that is missing,
// items that went or that the store refuses to delete, move or save, and the store's program quitting during a
// scan. Its clones (the scan thread's connection) share the script.
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <variant>
#include <vector>

#include "plugins/mail/zuqMailStores.h"

namespace twinlark::test {

struct FakeStoreScript {
  struct Folder {
    QString Path;  // "Store\A\" form
    QString Name;
    int Parent = -1;
  };
  // An entry of a folder: a mail, a contact, or something of another kind (monostate).
  using Entry = std::variant<std::monostate, TOlMailItem, TOlContactItem>;

  std::vector<Folder> Folders;
  std::map<QString, std::vector<Entry>> Entries;  // by folder path
  QString DeletedItems;                           // the deleted-items folder's path, empty for none
  QString DefaultFolder;                          // contact scans without folders read it

  bool OpenFails = false;
  std::set<QString> Gone;         // items (EntryID) the store cannot find any more
  std::set<QString> DeleteFails;  // DeleteItem raises EOlStoreError
  std::set<QString> MoveFails;    // MoveItem raises EOlStoreError
  bool SaveFails = false;
  int QuitAfterReads = -1;        // the store's program quits after that many items were read
  std::function<void(int Read)> OnRead;  // called on the scan thread after each item read

  std::mutex Lock;
  QStringList Calls;
  std::atomic<int> Reads{0};
  std::atomic<bool> Quitting{false};
  void Log(const QString& Call) {
    std::lock_guard<std::mutex> G(Lock);
    Calls << Call;
  }
};

class FakeOlStore : public IOlStore {
 public:
  explicit FakeOlStore(std::shared_ptr<FakeStoreScript> Script) : S(std::move(Script)) {}
  std::shared_ptr<FakeStoreScript> S;

  void Open() override;
  std::unique_ptr<IOlStore> Clone() const override { return std::make_unique<FakeOlStore>(S); }
  std::vector<TOlTreeNode> FolderTree() override;
  TOlFolderPtr DeletedItemsFolder() override;
  TOlFolderPtr DefaultFolder() override;
  bool ResolveFolder(const TOlFolder& Folder) override;
  int ListItems(const TOlFolder& Folder) override;
  TOlItemPtr ReadItem(int Index) override;
  TOlFolderList SubFolders(const TOlFolder& Folder) override;
  bool Quit() const override { return S->Quitting; }
  bool DeleteItem(TOlItem& Item) override;
  bool MoveItem(TOlItem& Item, const TOlFolder& Target) override;
  bool SaveEmails(TOlContactItem& Item, const QStringList& Emails) override;
  bool ItemText(const TOlItem& Item, QString& Title, QString& Text) override;
  QString FolderLocation(const TOlFolder& Folder) override { return Folder.FolderPath; }

 private:
  QString fListed;
};

// A folder of the fake store by path.
TOlFolderPtr FakeFolder(const QString& Path);
// Mail and contact entries.
TOlMailItem FakeMail(const QString& Id, const QString& From, const QString& Subject, const QString& Body,
                     TDateTime Received = 45000.5, int Size = 100);
TOlContactItem FakeContact(const QString& Id, const QString& Name, const QStringList& Emails,
                           TDateTime Modified = 45000.5);

}  // namespace twinlark::test
