#pragma once
// The local stores the mail and contact scanners read, behind one interface (IOlStore):
//  - ol::TMaildirStore: Maildir++ trees ([Sources] MaildirRoot<n>, default ~/Maildir), a store each, named after
//    its folder, its own mail being "Inbox", the account's trash ("[Gmail]/Trash", "INBOX.Trash", ... at any
//    depth), else ".Trash", its deleted items;
//  - ol::TLocalMailStores: the Maildir stores and, beside them, the mbox folders, each under its name (the store
//    of the Maildir scanners);
//  - ol::TVCardFolderStore: a folder of vCard files ([Sources] ContactsFolder), one contact per file, its
//    subfolders as contact folders, "Deleted Items" its deleted items;
//  - oe::TMboxStore: mbox folders ([Sources] MboxFolder, default the local folders of the mail program's default
//    profile), "X.sbd" holding X's subfolders, the account's trash, else "Trash", the deleted items; 32-bit folder
//    and message ids;
//  - wab::TAddressBookStore: one multi-card vCard file ([Sources] AddressBookFile), one pseudo folder.
//
// An account's trash, spam and all-mail folders are never scanned, and the folders of a mail program's copy of a
// server's mailbox (ImapMail/<server>) are scanned but never changed.
//
// Nothing is lost: moves never replace a file, a file of one item is rewritten through a synced temporary file,
// a file of several (an mbox, a vCard file of several cards, the address book) in place under the locks mail
// programs take, with a recovery copy; an item whose bytes changed since the scan is refused, and an id from
// outside is checked to lie inside its store before any file is touched.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "plugins/mail/zuqOlItems.h"

// A store action that failed or was refused; the message says why.
class EOlStoreError : public std::runtime_error {
 public:
  explicit EOlStoreError(const QString& Message) : std::runtime_error(Message.toStdString()) {}
};

// One folder of a store's tree: Parent is the index of its parent in the tree's list, -1 for a top folder.
struct TOlTreeNode {
  TOlFolderPtr Folder;
  QString Name;
  int Parent = -1;
};

// What became of one item of a batch action: done, or the reason it was not.
struct TOlActionResult {
  bool Done = false;
  QString Error;
};

class IOlStore {
 public:
  virtual ~IOlStore() = default;
  // Raises EScannerNotAvailable when the store is not there.
  virtual void Open() = 0;
  // A second connection for a scan thread (the scanner's own is never used there).
  virtual std::unique_ptr<IOlStore> Clone() const = 0;
  // Every folder, depth first, each before its subfolders.
  virtual std::vector<TOlTreeNode> FolderTree() = 0;
  // The store's deleted-items folder, null when it has none.
  virtual TOlFolderPtr DeletedItemsFolder() = 0;
  // The folders a scan never reads: the deleted-items folder of every store it holds.
  virtual TOlFolderList ExcludedFolders() {
    TOlFolderList R;
    if (TOlFolderPtr T = DeletedItemsFolder()) R.push_back(std::move(T));
    return R;
  }
  // The folder a contact scan reads when no scan folder is chosen; null when there is none.
  virtual TOlFolderPtr DefaultFolder() { return nullptr; }

  // Scan thread. False when the folder cannot be found any more (it is then skipped).
  virtual bool ResolveFolder(const TOlFolder& Folder) = 0;
  // The folder's entries (files or messages) in store order; the count is the progress count.
  virtual int ListItems(const TOlFolder& Folder) = 0;
  // Entry Index of the folder listed last: its item, or null for an entry of another kind (meeting request,
  // report, group card) or one that cannot be read.
  virtual TOlItemPtr ReadItem(int Index) = 0;
  virtual TOlFolderList SubFolders(const TOlFolder& Folder) = 0;
  // Set when the store's program went away during a scan: the scan ends without results.
  virtual bool Quit() const { return false; }
  // What the last ListItems or ReadItem could not read, each "<where>: <why>" (a mail or card gone since the
  // folder was listed, a file that cannot be read, a message cut off): the scan tells each as not read. Entries of
  // another kind are not listed here.
  virtual QStringList TakeUnreadable() { return std::exchange(fUnreadable, QStringList()); }
  // The files the last ListItems took for a mailbox that hold no mail it can read (a file of another kind beside
  // the mailboxes), each with its first line: the scan names them as not scanned.
  struct TNotMailbox {
    QString File;
    QString FirstLine;
  };
  virtual std::vector<TNotMailbox> TakeNotMailboxes() { return std::exchange(fNotMailboxes, {}); }
  // The entries of another kind (group cards, meeting requests, reports) ReadItem passed over since the last call.
  virtual TOlPassedOver TakePassedOver() { return std::exchange(fPassedOver, {}); }

  // Row actions. False when the item cannot be found any more (passed over); EOlStoreError when the store
  // refuses (the item changed since the scan, a write failed, the id is not the store's).
  virtual bool DeleteItem(TOlItem& Item) = 0;
  virtual bool MoveItem(TOlItem& Item, const TOlFolder& Target) = 0;
  // The same for several items at once: a store that keeps many items in one file changes each file once per
  // batch. Results gets one entry per item; an item not found any more or refused gets its reason.
  virtual void DeleteItems(const std::vector<TOlItem*>& Items, std::vector<TOlActionResult>& Results);
  // True for a store whose DeleteItems and MoveItems do more than one item at a time.
  virtual bool Batches() const { return false; }
  virtual void MoveItems(const std::vector<TOlItem*>& Items, const TOlFolder& Target,
                         std::vector<TOlActionResult>& Results);
  // Whether each item is still in the store with the bytes the scan saw (a kept copy is checked before its
  // duplicates go): Out gets one entry per item, false for an item gone, changed or unreadable. Acting are the
  // items about to be acted on: where one holds the same bytes as an item asked for (two equal messages of one
  // mailbox), it is never taken for that item.
  virtual void ItemsUnchanged(const std::vector<const TOlItem*>& Items, std::vector<bool>& Out,
                              const std::vector<const TOlItem*>& Acting = {});
  // The copies that stay of the groups about to be acted on (each group's rows not chosen), handed over by the
  // scanner before each action. A contact store checks them again under its locks before each card goes: a card
  // whose only equal card left is a kept one, or a group whose kept card went, is refused, never taken for another.
  // Before a merge they are the contacts merged into the one saved (SaveEmails).
  virtual void SetKeptItems(std::vector<const TOlItem*> Kept) { fKept = std::move(Kept); }
  // Writes the contact's addresses (all of them, in order) and saves it, under the contacts file's locks: false
  // when the contact is gone; refused when it, or a contact merged into it (the kept items of its group), changed
  // or went since the scan.
  virtual bool SaveEmails(TOlContactItem& Item, const QStringList& Emails) = 0;
  // The item's text for the viewer: a title and the text.
  virtual bool ItemText(const TOlItem& Item, QString& Title, QString& Text) = 0;
  // The real folder on disk, for the file manager.
  virtual QString FolderLocation(const TOlFolder& Folder) = 0;
  // Whether Kept, a copy that stays of Item's group (SetKeptItems), is still in the store as the scan saw it and is
  // not Item itself: asked by the store acting on Item, under its locks, just before Item goes (and, where the
  // store has no lock, once more after). A store that locks Kept's file to answer holds that lock until
  // KeptChecked. A mail store checks the copies that stay this way before each mail goes, under its locks.
  virtual bool KeptHolds(const TOlItem& Kept, const TOlItem& Item);
  virtual void KeptChecked() {}
  // The store asked about kept rows: one that holds several stores (the Maildir stores and the mbox folders) sets
  // itself on each, so a row kept in one is judged by the store it is in.
  void SetKeptJudge(IOlStore* Judge) { fKeptJudge = Judge; }

 protected:
  IOlStore& KeptJudge() { return fKeptJudge ? *fKeptJudge : *this; }
  // The copies that stay of Item's group (from SetKeptItems).
  std::vector<const TOlItem*> KeptOf(const TOlItem& Item) const;
  // True when Item's group has no copy that stays, or when one of them still holds (KeptHolds).
  bool KeptRowStays(const TOlItem& Item);
  IOlStore* fKeptJudge = nullptr;

 protected:
  QStringList fUnreadable;
  std::vector<TNotMailbox> fNotMailboxes;
  TOlPassedOver fPassedOver;
  std::vector<const TOlItem*> fKept;
};

// The reason a row is refused when the copies of its group that stay are gone or changed.
QString OlKeptGoneText();
// Called by the Maildir store at each named step of a row action: "checking" (before the
// item and its kept rows are looked at), "moving" (looked at, the file not yet moved). Tests stop there.
extern std::function<void(const char* Step)> OlStoreStepHookForTests;

// The [Sources] settings the stores read (from the settings file; defaults where given).
// The Maildir stores: the configured MaildirRoot<n> and those found where Linux mail programs keep them
// (MaildirPlacesTried; "<folder>/*" stands for each account folder in it), each a Maildir++ store or a tree of
// Maildirs (mbsync, offlineimap, KMail). A root that is a symbolic link is followed once.
QStringList MaildirRoots();
QStringList MaildirPlacesTried();
QString ContactsFolderSetting();
QString MboxFolderSetting();
// The mbox roots: MboxFolder when set; else the local folders of the mail program's default profile and the
// folder of each of its IMAP accounts (ImapMail/<server>).
QStringList MboxFolders();
// A mailbox whose change in place was cut off (the program killed), and the recovery copies beside it: each a
// mailbox file holding the mail as it was.
struct TMboxRecovery {
  QString Mailbox;
  QStringList Copies;
  // What the notes of a change cut off after it copied mail into the trash say (mbox::AppendNoteText): the mail
  // in both, by where it starts in the trash.
  QStringList Notes;
};
// The recovery copies and notes beside the mailboxes of the mbox folders found (MboxFolders), to be told at start: only the
// folders holding mailboxes are listed, no mailbox is read or locked, and the walk stops after BudgetMs with
// what it found by then.
std::vector<TMboxRecovery> FindMboxRecoveryCopies(int BudgetMs = 300);
QString AddressBookFileSetting();
// The same for the contacts files (the vCard files of ContactsFolder, AddressBookFile): each recovery copy a vCard
// file holding the cards as they were.
std::vector<TMboxRecovery> FindContactRecoveryCopies(int BudgetMs = 300);
// Called with the file before the locks of each contacts file are taken for an action (a card deleted, moved or
// changed); tests hold a run there.
extern std::function<void(const QString& File)> ContactLockHookForTests;

namespace ol {
class TMaildirStore;
class TVCardFolderStore;
}  // namespace ol

// The store each scanner class uses: tests replace them (fakes, fault injection) through SetOlStoreFactory.
std::unique_ptr<IOlStore> CreateOlStore(TOlStoreKind Kind);
// The store of that kind itself, whatever factory is set (a test's store that wraps the real one).
std::unique_ptr<IOlStore> CreateBuiltInOlStore(TOlStoreKind Kind);
using TOlStoreFactory = std::function<std::unique_ptr<IOlStore>(TOlStoreKind Kind)>;
void SetOlStoreFactory(TOlStoreFactory Factory);

// A folder's name as a part of a folder path: followed by a backslash, unless it ends with one already.
QString FolderName(const QString& Name);
// A Maildir++ folder name as the user knows it: IMAP's modified UTF-7 ("Entw&APw-rfe") decoded ("Entwürfe");
// a name that is not valid modified UTF-7 stays as it is.
QString DecodeFolderName(const QString& Name);

// True when Id is a relative path that stays inside its store: not empty, no NUL, not absolute, no ".."
// component.
bool OlSafeRelativeId(const QString& Id);
