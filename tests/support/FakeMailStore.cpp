/*
 * Implements the scripted store. Every FakeOlStore reads and writes the shared FakeStoreScript, so
 * clones see the same folders, entries, counters and call log. A scan first lists a folder with
 * ListItems, which remembers its path, and then reads entries by index with ReadItem. Each read
 * bumps the shared counter that drives the scripted quit. Delete, move and save log the call
 * first, then report a gone item as false or a refusing one as an exception.
 */
#include "support/FakeMailStore.h"

namespace twinlark::test {

TOlFolderPtr FakeFolder(const QString& Path) {
  // EntryID and FolderPath both hold the path, so ResolveFolder, ListItems and SubFolders all
  // match folders by that one string.
  auto F = std::make_unique<TOlFolder>();
  F->EntryID = Path;
  F->StoreID = QStringLiteral("fake");
  F->FolderPath = Path;
  return F;
}

TOlMailItem FakeMail(const QString& Id, const QString& From, const QString& Subject, const QString& Body,
                     TDateTime Received, int Size) {
  TOlMailItem M;
  M.EntryID = Id;
  M.SenderName = From;
  M.To_ = QStringLiteral("Bob");
  M.Subject = Subject;
  M.SetBody(Body);
  M.ReceivedTime = Received;
  M.Size = Size;
  return M;
}

TOlContactItem FakeContact(const QString& Id, const QString& Name, const QStringList& Emails, TDateTime Modified) {
  TOlContactItem C;
  C.EntryID = Id;
  C.FullName = Name;
  C.StoredEmails = Emails;
  C.Email1Address = Emails.value(0);
  C.Email2Address = Emails.value(1);
  C.Email3Address = Emails.value(2);
  C.LastModificationTime = Modified;
  C.Size = 1024;
  return C;
}

void FakeOlStore::Open() {
  if (S->OpenFails) throw EScannerNotAvailable(QStringLiteral("Fake store missing"));
}

std::vector<TOlTreeNode> FakeOlStore::FolderTree() {
  std::vector<TOlTreeNode> R;
  // Parent is the index of the parent folder in Folders, or -1 for a top folder.
  for (const FakeStoreScript::Folder& F : S->Folders) R.push_back({FakeFolder(F.Path), F.Name, F.Parent});
  return R;
}

TOlFolderPtr FakeOlStore::DeletedItemsFolder() {
  return S->DeletedItems.isEmpty() ? nullptr : FakeFolder(S->DeletedItems);
}

TOlFolderPtr FakeOlStore::DefaultFolder() {
  return S->DefaultFolder.isEmpty() ? nullptr : FakeFolder(S->DefaultFolder);
}

bool FakeOlStore::ResolveFolder(const TOlFolder& Folder) {
  for (const FakeStoreScript::Folder& F : S->Folders)
    if (F.Path == Folder.FolderPath) return true;
  return false;
}

int FakeOlStore::ListItems(const TOlFolder& Folder) {
  // The listed path is kept per store object, so ReadItem indexes whatever this object listed
  // last, and a clone lists on its own. operator[] adds an empty entry list for an unknown path,
  // which gives 0 items.
  fListed = Folder.FolderPath;
  return static_cast<int>(S->Entries[fListed].size());
}

TOlItemPtr FakeOlStore::ReadItem(int Index) {
  // The entry is copied out. An index past the end throws std::out_of_range from at().
  const FakeStoreScript::Entry E = S->Entries[fListed].at(static_cast<std::size_t>(Index));
  const int Read = ++S->Reads;
  // With QuitAfterReads 3, the third read sets Quitting, and Quit() reports true from then on, on
  // this store and its clones. A value of -1 never quits.
  if (S->QuitAfterReads >= 0 && Read >= S->QuitAfterReads) S->Quitting = true;
  if (S->OnRead) S->OnRead(Read);
  // A monostate entry yields nullptr.
  if (auto* M = std::get_if<TOlMailItem>(&E)) return std::make_unique<TOlMailItem>(*M);
  if (auto* C = std::get_if<TOlContactItem>(&E)) return std::make_unique<TOlContactItem>(*C);
  return nullptr;
}

TOlFolderList FakeOlStore::SubFolders(const TOlFolder& Folder) {
  TOlFolderList R;
  int Self = -1;
  // Self ends as the last folder with the path. Children are the folders whose Parent equals that
  // index, and an unknown folder has none.
  for (std::size_t i = 0; i < S->Folders.size(); ++i)
    if (S->Folders[i].Path == Folder.FolderPath) Self = static_cast<int>(i);
  for (const FakeStoreScript::Folder& F : S->Folders)
    if (Self >= 0 && F.Parent == Self) R.push_back(FakeFolder(F.Path));
  return R;
}

bool FakeOlStore::DeleteItem(TOlItem& Item) {
  S->Log(QStringLiteral("Delete ") + Item.EntryID);
  // Gone wins over DeleteFails: an item in both sets returns false without throwing. The call is
  // logged either way.
  if (S->Gone.count(Item.EntryID)) return false;
  if (S->DeleteFails.count(Item.EntryID)) throw EOlStoreError(QStringLiteral("refused: ") + Item.EntryID);
  return true;
}

bool FakeOlStore::MoveItem(TOlItem& Item, const TOlFolder& Target) {
  S->Log(QStringLiteral("Move ") + Item.EntryID + QStringLiteral(" -> ") + Target.FolderPath);
  if (S->Gone.count(Item.EntryID)) return false;
  if (S->MoveFails.count(Item.EntryID)) throw EOlStoreError(QStringLiteral("refused: ") + Item.EntryID);
  return true;
}

bool FakeOlStore::SaveEmails(TOlContactItem& Item, const QStringList& Emails) {
  S->Log(QStringLiteral("Save ") + Item.EntryID + QStringLiteral(" ") + Emails.join(QLatin1Char(',')));
  // SaveFails throws before the Gone check, so it wins over a gone contact.
  if (S->SaveFails) throw EOlStoreError(QStringLiteral("save failed"));
  return !S->Gone.count(Item.EntryID);
}

bool FakeOlStore::ItemText(const TOlItem& Item, QString& Title, QString& Text) {
  Title = Item.EntryID;
  Text = QStringLiteral("text of ") + Item.EntryID;
  return true;
}

}  // namespace twinlark::test
