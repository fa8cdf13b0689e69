#pragma once
// Mail and contact scanners: each finds and groups duplicate e-mails or contacts in a local mail or contact
// store and hands its result rows to the scan engine through IScanEnginePlugin.
//
// The stores are the local ones of this system (zuqMailStores.h): Maildir++ trees and a folder of vCard files
// for the first two scanner pairs, the mbox folders of a mail program for TOlExScanner, one multi-card vCard
// file for TOlExContactScanner. A scanner whose store is missing refuses to connect with EScannerNotAvailable,
// and the engine's factory (CreateOlScanner) tries the next one.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "core/zuqSet.h"
#include "core/zuqUtilsDate.h"
#include "plugins/mail/zuqOlItems.h"

class IScanEnginePlugin;
class IOlStore;
struct TOlActionResult;

// Options of the e-mail scanners (bits 0 to 7).
enum class TOlScanOption : std::uint8_t {
  olSubfolders,
  olCaseSensitive,
  olEmailFrom,
  olEmailTo,
  olSubject,
  olReceivedDate,
  olBodySize,
  olBody
};
using TOlScanOptions = TZuqSet<TOlScanOption, std::uint8_t>;

// Options of the contact scanners (bits 0 to 2).
enum class TOlContactScanOption : std::uint8_t { ocSubfolders, ocFullName, ocEmail };
using TOlContactScanOptions = TZuqSet<TOlContactScanOption, std::uint8_t>;

// Events; Sender is the scanner that fires them. All run on the user-interface thread.
using TOlNotifyEvent = std::function<void(IScanEnginePlugin* Sender)>;
// FolderPath: the store folder; Index: the item's index in its folder; Count: the folder's item count.
using TOlFolderProgress = std::function<void(IScanEnginePlugin* Sender, const QString& FolderPath, int Index, int Count)>;
// Percent progress of MoveSelected.
using TOlMoveProgress = std::function<void(IScanEnginePlugin* Sender, int Progress)>;

// One result row as the engine takes it over.
struct TExportData {
  int DupGroup = 0;
  QString Path;  // store folder path
  std::int64_t Size = 0;
  QString From;
  QString To_;
  QString Subject;
  TDateTime DateTime = 0.0;  // received time of an e-mail, last modification of a contact
  QString Name;
  QString Address1;
  QString Address2;
  QString Address3;
  TOlPlace Place;  // where the item is on disk: two rows of one place are one item
};

// Where PopulateFolderTree puts the store's folders: a tree view of the window, or a plain list in tests.
class IOlFolderTreeSink {
 public:
  virtual ~IOlFolderTreeSink() = default;
  virtual void Clear() = 0;
  // Adds an item under Parent (nullptr: top level) for Folder; returns the new item as the parent of its children.
  virtual void* AddItem(void* Parent, const QString& Text, TOlFolder* Folder) = 0;
};

// The contract of a mail or contact scanner. Rows are the scanner's result rows, numbered from 0.
class IScanEnginePlugin {
 public:
  virtual ~IScanEnginePlugin() = default;

  // Starts the scanner's own scan thread unless one runs and returns at once; failures raise.
  virtual void StartScan() = 0;
  // Stops the scan thread so that nothing is delivered.
  virtual void CancelScan() = 0;
  // Stops walking folders; what was found is still grouped and reported through the completion event.
  virtual void TerminateScan() = 0;
  // Frees the result lists and zeroes the counters.
  virtual void Clear() = 0;

  virtual int GetCount() = 0;
  // Rows beyond the first of every group.
  virtual int GetDuplicateCount() = 0;
  // Summed 32-bit sizes of the first rows of the groups, and of the other rows.
  virtual int GetSizeOriginals() = 0;
  virtual int GetSizeDuplicates() = 0;

  // Copies one row; fields of the other kind (mail or contact) are left as they were.
  virtual void ExportItem(int ItemIndex, TExportData& ItemData) = 0;
  virtual void SetItemChecked(int Index, bool AValue) = 0;
  // EmailIndex 1 to 3; mail scanners ignore it.
  virtual void SetEmailChecked(int ItemIndex, int EmailIndex, bool AValue) = 0;
  virtual bool GetItemDeleted(int Index) = 0;

  // Deletes the row's item in the store; on success the row becomes deleted and unchecked.
  virtual void DeleteItem(int Index) = 0;
  // Asks for a target folder and moves every checked item not already in it; the number moved.
  virtual int MoveSelected() = 0;
  virtual void SetOnMoveProgress(TOlMoveProgress Value) = 0;
  // Contact scanners: merges the checked addresses of the row's group into the row's contact.
  virtual void MergeItem(int Index) = 0;
  // Drops the row (later rows move up by one) and recounts groups and totals.
  virtual void RemoveItem(int Index) = 0;

  virtual void DisplayItem(int Index) = 0;
  virtual void DisplayFolder(int Index) = 0;
  virtual void DisplayDeletedItemsFolder() = 0;

  // Let the user pick a store folder and append it: the new index, -1 when cancelled or without a picker.
  virtual int AddScanFolder() = 0;
  virtual int AddExcludeFolder() = 0;
  virtual void ClearScanFolders() = 0;
  virtual void ClearExcludeFolders() = 0;
  virtual void RemoveScanFolder(int Index) = 0;
  virtual void RemoveExcludeFolder(int Index) = 0;
  virtual void GetScanFolderNames(QStringList& Names) = 0;
  virtual void GetExcludeFolderNames(QStringList& Names) = 0;

  // Clears both, then fills Tree with the store's folders and Folders with one folder per tree item, depth first.
  virtual void PopulateFolderTree(IOlFolderTreeSink& Tree, TOlFolderList& Folders) { Tree.Clear(), Folders.clear(); }
  // Appends a copy of Folder; its index.
  virtual int AddScanFolder(const TOlFolder&) { return -1; }
  virtual int AddExcludeFolder(const TOlFolder&) { return -1; }
  virtual bool GetItemChecked(int) { return false; }
  virtual bool GetEmailChecked(int, int) { return false; }
  virtual TOlMoveProgress GetOnMoveProgress() { return {}; }
  virtual void Disconnect() {}
  // Deletes every checked row's item: the number deleted.
  virtual int DeleteSelected() { return 0; }
  // True when DeleteSelected and MoveSelected act on the checked rows as one batch (a store that keeps many items
  // in one file changes each file once) and list what they could not act on instead of stopping there.
  virtual bool BatchesActions() { return false; }
  // The rows the actions since the last call could not act on, each with its reason ("<row>: <why>"); cleared.
  virtual QStringList TakeActionFailures() { return {}; }
  // Contact scanners: what the contact of Row holds that the one of KeptRow (of its group) lacks, each as
  // "NAME: value"; empty when nothing (or when the two are not cards grouped by their name alone).
  virtual QStringList HeldBeyond(int, int) { return {}; }
};

// Every folder of P's store, depth first, as the folder picker lists them (without a tree to show them in).
inline TOlFolderList AllScannerFolders(IScanEnginePlugin& P) {
  struct : IOlFolderTreeSink {
    void Clear() override {}
    void* AddItem(void*, const QString&, TOlFolder*) override { return nullptr; }
  } Tree;
  TOlFolderList All;
  P.PopulateFolderTree(Tree, All);
  return All;
}

using IScanEnginePluginPtr = std::shared_ptr<IScanEnginePlugin>;

// Fields and behaviour shared by the six scanners. Without a connected store a scanner has no rows and no
// folders; every operation on rows is a no-op and StartScan raises.
class TOlScannerBase : public IScanEnginePlugin {
 public:
  TOlScannerBase() = default;
  ~TOlScannerBase() override = default;
  TOlScannerBase(const TOlScannerBase&) = delete;
  TOlScannerBase& operator=(const TOlScannerBase&) = delete;

  TOlNotifyEvent FOnScanComplete;
  TOlFolderProgress FOnFolderProgress;
  int FItemsScanned = 0;

  // Connects the scanner to its store; raises EScannerNotAvailable when the store cannot be reached.
  virtual void Connect() = 0;
  // True for the contact scanners.
  virtual bool IsContactScanner() const = 0;

  void StartScan() override;
  void CancelScan() override {}
  void TerminateScan() override {}
  void Clear() override { FItemsScanned = 0; }
  int GetCount() override { return 0; }
  int GetDuplicateCount() override { return 0; }
  int GetSizeOriginals() override { return 0; }
  int GetSizeDuplicates() override { return 0; }
  void ExportItem(int, TExportData&) override {}
  void SetItemChecked(int, bool) override {}
  void SetEmailChecked(int, int, bool) override {}
  bool GetItemDeleted(int) override { return false; }
  void DeleteItem(int) override {}
  int MoveSelected() override { return 0; }
  void SetOnMoveProgress(TOlMoveProgress Value) override { FOnMoveProgress = std::move(Value); }
  void MergeItem(int) override {}
  void RemoveItem(int) override {}
  void DisplayItem(int) override {}
  void DisplayFolder(int) override {}
  void DisplayDeletedItemsFolder() override {}
  int AddScanFolder() override { return -1; }
  int AddExcludeFolder() override { return -1; }
  void ClearScanFolders() override {}
  void ClearExcludeFolders() override {}
  void RemoveScanFolder(int) override {}
  void RemoveExcludeFolder(int) override {}
  void GetScanFolderNames(QStringList& Names) override { Names.clear(); }
  void GetExcludeFolderNames(QStringList& Names) override { Names.clear(); }

 protected:
  // The message Connect and StartScan raise.
  virtual QString NotAvailableMessage() const = 0;
  TOlMoveProgress FOnMoveProgress;
};

// E-mail scanners.
class TOlMailScannerBase : public TOlScannerBase {
 public:
  TOlScanOptions FScanOptions;
  bool IsContactScanner() const override { return false; }
};

// Contact scanners.
class TOlContactScannerBase : public TOlScannerBase {
 public:
  TOlContactScanOptions FScanOptions;
  bool IsContactScanner() const override { return true; }
};

// ---- What the store scanners share ----

// Text comparisons: the plain one folds only the letters a to z (UTF-16 units, then the lengths); the locale
// one is the user's collation ignoring case; its prefix test compares the longer string's first characters.
int OlCompareTextNoCase(const QString& A, const QString& B);
int OlCompareLocaleNoCase(const QString& A, const QString& B);
bool OlLocaleStartsWith(const QString& S, const QString& Prefix);

// The comparisons that decide duplicates (options as the scanners take them) and the order of the rows.
int OlCompareMailForGrouping(const TOlMailItem& L, const TOlMailItem& R, TOlScanOptions Options);
int OlCompareContactsForGrouping(const TOlContactItem& L, const TOlContactItem& R, TOlContactScanOptions Options);
int OlCompareForDisplay(const TOlItem& L, const TOlItem& R);

using TOlCompare = std::function<int(const TOlItem& L, const TOlItem& R)>;
// A merge sort that stays within the list whatever the comparison answers (the address rule of the contact
// scanners is not transitive, which std::sort does not allow).
void OlMergeSort(std::vector<TOlItem*>& Items, const TOlCompare& Compare);

// The scan folders a thread walks: sorted by path (locale, ignoring case), equal paths once, and with
// Subfolders a folder inside the one before it dropped.
void CopyFolderList(const TOlFolderList& Source, TOlFolderList& Target, bool Subfolders);

struct TOlCounters {
  int DuplicateGroupCount = 0, DuplicateCount = 0, ItemsScanned = 0, SizeOriginals = 0, SizeDuplicates = 0;
};
// Sorts Items by Compare, keeps runs of equal neighbours as groups numbered from 1 (single items are dropped)
// and counts them.
void OlFormGroups(std::vector<TOlItemPtr>& Items, const TOlCompare& Compare, TOlCounters& Counters);

// What the scanners show or ask through the windows; unset in headless runs.
struct TOlScannerHooks {
  // The store folder picker over Scanner's folder tree: a copy of the chosen folder, null when cancelled.
  std::function<TOlFolderPtr(IScanEnginePlugin& Scanner)> PickFolder;
  // The read-only viewer of an item (an e-mail's headers and text, a contact's card).
  std::function<void(const QString& Title, const QString& Text)> ShowItem;
  // Opens a folder in the file manager; unset: xdg-open.
  std::function<void(const QString& Path)> OpenFolder;
};
extern TOlScannerHooks OlScannerHooks;

// Where a scan tells of each mail or card it could not read ("<where>: <why>"), for the engine to count and show;
// called on the scan thread, so it must be safe to call from any thread. Unset: only the log hears of them.
using TOlUnreadableSink = std::function<void(const QString& Reason)>;
void SetOlUnreadableSink(TOlUnreadableSink Sink);
// Where a scan tells of each file it took for a mailbox that holds no mail it can read, with its first line; the
// same rules.
using TOlNotMailboxSink = std::function<void(const QString& File, const QString& FirstLine)>;
void SetOlNotMailboxSink(TOlNotMailboxSink Sink);
// Where a scan that ran to its end tells how many entries it passed over as no items of its kind (TOlPassedOver);
// the same rules.
using TOlPassedOverSink = std::function<void(const TOlPassedOver& PassedOver)>;
void SetOlPassedOverSink(TOlPassedOverSink Sink);

struct TOlScanJob;

// The option sets a new scanner starts with.
inline constexpr std::uint8_t OlDefaultMailOptions = 157;
inline constexpr std::uint8_t OlDefaultContactOptions = 7;

// A scanner over a store (IOlStore): the folder lists, the scan thread, grouping, the hand-over, recount,
// bulk-action progress and the item selection. Base is TOlMailScannerBase or TOlContactScannerBase.
template <class Base>
class TOlStoreScannerT : public Base {
 public:
  TOlStoreScannerT(TOlStoreKind Kind, std::uint8_t Options);
  ~TOlStoreScannerT() override;

  TOlFolderList FScanFolders, FExcludeFolders;
  TOlFolderList FFolders;            // the folders of the last scan's items
  std::vector<TOlItemPtr> FItems;    // the rows
  std::unique_ptr<std::vector<TOlItem*>> FSortedItems;
  int FUpdateCount = 0;
  int FDuplicateGroupCount = 0, FDuplicateCount = 0, FSizeOriginals = 0, FSizeDuplicates = 0;
  QStringList FUnreadable;  // what the last scan could not read, each with why

  void Connect() override;
  void Disconnect() override;
  void StartScan() override;
  void CancelScan() override;
  void TerminateScan() override;
  void Clear() override;
  int GetCount() override { return static_cast<int>(FItems.size()); }
  int GetDuplicateCount() override { return FDuplicateCount; }
  int GetSizeOriginals() override { return FSizeOriginals; }
  int GetSizeDuplicates() override { return FSizeDuplicates; }
  void ExportItem(int ItemIndex, TExportData& ItemData) override;
  void SetItemChecked(int Index, bool AValue) override { Row(Index).Checked = AValue; }
  bool GetItemChecked(int Index) override { return Row(Index).Checked; }
  void SetEmailChecked(int ItemIndex, int EmailIndex, bool AValue) override;
  bool GetEmailChecked(int ItemIndex, int EmailIndex) override;
  bool GetItemDeleted(int Index) override { return Row(Index).Deleted; }
  TOlMoveProgress GetOnMoveProgress() override { return this->FOnMoveProgress; }
  void DeleteItem(int Index) override;
  int MoveSelected() override;
  void MergeItem(int Index) override;
  void RemoveItem(int Index) override;
  void DisplayItem(int Index) override;
  void DisplayFolder(int Index) override;
  void DisplayDeletedItemsFolder() override;
  void PopulateFolderTree(IOlFolderTreeSink& Tree, TOlFolderList& Folders) override;
  int AddScanFolder() override { return AddPicked(FScanFolders); }
  int AddExcludeFolder() override { return AddPicked(FExcludeFolders); }
  int AddScanFolder(const TOlFolder& Folder) override;
  int AddExcludeFolder(const TOlFolder& Folder) override;
  void ClearScanFolders() override { FScanFolders.clear(); }
  void ClearExcludeFolders() override { FExcludeFolders.clear(); }
  void RemoveScanFolder(int Index) override;
  void RemoveExcludeFolder(int Index) override;
  void GetScanFolderNames(QStringList& Names) override;
  void GetExcludeFolderNames(QStringList& Names) override;

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int DeleteSelected() override;
  bool BatchesActions() override;
  QStringList TakeActionFailures() override { return std::exchange(fFailures, QStringList()); }
  QStringList HeldBeyond(int Row, int KeptRow) override;
  void RemoveItemsByFolder(int Index, bool Subfolders);
  void RecountGroups();
  void Sort(const TOlCompare& Comparison);
  void DefaultSort(std::vector<TOlItem*>& List);
  TOlItem* GetSortedItem(int Index);
  TOlItem* GetItem(int Index) { return &Row(Index); }
  TOlFolder* GetScanFolder(int Index);
  TOlFolder* GetExcludeFolder(int Index);
  int ScanFolderCount() const { return static_cast<int>(FScanFolders.size()); }
  int ExcludeFolderCount() const { return static_cast<int>(FExcludeFolders.size()); }

  void InvertSelection();
  void SelectAllButThisItemInGroup(int Index);
  // The date rule: SelectAllButByReceivedTime of the mail scanners, SelectAllButByLastModificationTime of the
  // contact scanners.
  void SelectAllButByDate(bool KeepNewest);
  void SelectAllButByReceivedTime(bool KeepNewest) { SelectAllButByDate(KeepNewest); }
  void SelectAllButByLastModificationTime(bool KeepNewest) { SelectAllButByDate(KeepNewest); }
  void CheckAllButInFolders(const std::vector<const TOlFolder*>& Folders);
  void CheckAllInFolders(const std::vector<const TOlFolder*>& Folders);
  virtual void SelectAllButItemsInFolder(int Index, bool Subfolders);
  void SelectAllItemsInFolder(int Index, bool Subfolders);
  void SelectAllButItemsInCustomFolder();
  void SelectAllItemsInCustomFolder();

  bool ScanRunning();
  IOlStore& Store() { return *fStore; }

 protected:
  // Each class's stop flag, shared by its instances.
  virtual std::atomic<bool>& StopFlag() = 0;
  // Actions of the Outlook 2000 binding let store failures reach the caller; the others skip the item.
  virtual bool PropagatesFailures() const { return false; }
  // Picker answer of a failing picker (the 2010 classes: -2).
  virtual int PickerFailure() const { return -2; }
  // The address-book scanner reads one pseudo folder and has no picker.
  virtual bool HasPicker() const { return true; }
  QString NotAvailableMessage() const override;
  TOlItem& Row(int Index);
  void ReportProgress(int Row, int Rows, int& Last);
  int AddPicked(TOlFolderList& List);
  TOlFolderPtr Pick();
  std::vector<const TOlFolder*> FoldersUnder(const QString& Path, bool Subfolders, bool Exact) const;
  // Saves Emails into the contact K, merged from the rows Sources of its group: the store checks K and every source
  // under its locks just before it writes. Raises, naming the row and why, when K is gone or either changed.
  void SaveMerged(TOlContactItem& K, const QStringList& Emails, const std::vector<const TOlItem*>& Sources);

  std::unique_ptr<IOlStore> fStore;
  QStringList fFailures;

 private:
  // Takes the results of one batch: done rows become deleted and unchecked, the others are listed with why.
  int TakeResults(const std::vector<TOlItem*>& Rows, const std::vector<TOlActionResult>& Results);
  // Drops from Rows (the rows an action is about to remove from their folder) those of every group whose kept
  // rows (not checked, not acted on) are all gone or changed in the store since the scan, each listed with why:
  // a group's last copy never goes. A group all of whose rows are chosen has no kept row and is left alone.
  void DropRowsWithoutOriginal(std::vector<TOlItem*>& Rows);
  void DeleteRow(TOlItem& I);
  void HandOver(const std::shared_ptr<TOlScanJob>& Job);
  void JoinFinished();
  std::mutex fThreadLock;
  std::shared_ptr<TOlScanJob> fJob;  // the running scan
  std::vector<std::thread> fThreads;  // running or ended scan threads, joined before the scanner goes
  std::shared_ptr<int> fAlive;        // queued calls from a scan thread check that the scanner still exists
};

using TOlMailStoreScanner = TOlStoreScannerT<TOlMailScannerBase>;
using TOlContactStoreScanner = TOlStoreScannerT<TOlContactScannerBase>;

// The Maildir mail scanners (Outlook 2010 and 2000 bindings on Windows): the same stores (the Maildir stores and
// the mbox folders beside them), each with its own failure policy and stop flag.
class TOlScanner2010 : public TOlMailStoreScanner {
 public:
  TOlScanner2010() : TOlMailStoreScanner(TOlStoreKind::Maildir, OlDefaultMailOptions) {}

 protected:
  std::atomic<bool>& StopFlag() override;
};

class TOlScanner : public TOlMailStoreScanner {
 public:
  TOlScanner() : TOlMailStoreScanner(TOlStoreKind::Maildir, OlDefaultMailOptions) {}

 protected:
  std::atomic<bool>& StopFlag() override;
  bool PropagatesFailures() const override { return true; }
};

// The mbox mail scanner.
class TOlExScanner : public TOlMailStoreScanner {
 public:
  TOlExScanner() : TOlMailStoreScanner(TOlStoreKind::Mbox, OlDefaultMailOptions) {}

 protected:
  std::atomic<bool>& StopFlag() override;
};

// The vCard-folder contact scanners.
class TOlContactScanner2010 : public TOlContactStoreScanner {
 public:
  TOlContactScanner2010() : TOlContactStoreScanner(TOlStoreKind::VCardFolder, OlDefaultContactOptions) {}

 protected:
  std::atomic<bool>& StopFlag() override;
};

class TOlContactScanner : public TOlContactStoreScanner {
 public:
  TOlContactScanner() : TOlContactStoreScanner(TOlStoreKind::VCardFolder, OlDefaultContactOptions) {}

 protected:
  std::atomic<bool>& StopFlag() override;
  bool PropagatesFailures() const override { return true; }
  int PickerFailure() const override { return -1; }
};

// The address-book file scanner: one pseudo folder, merge adds addresses, no move.
class TOlExContactScanner : public TOlContactStoreScanner {
 public:
  TOlExContactScanner() : TOlContactStoreScanner(TOlStoreKind::AddressBook, OlDefaultContactOptions) {}
  void MergeItem(int Index) override;
  int MoveSelected() override { return 0; }
  // Add Folder offers the address book's one pseudo folder ("All Contacts"), so the window has a folder to scan.
  int AddScanFolder() override;
  using TOlContactStoreScanner::AddScanFolder;
  int AddExcludeFolder() override { return -1; }
  void DisplayFolder(int) override {}
  void DisplayDeletedItemsFolder() override {}
  void SelectAllButItemsInFolder(int Index, bool Subfolders) override;

 protected:
  std::atomic<bool>& StopFlag() override;
  bool HasPicker() const override { return false; }
};

// The six scanner classes, for the engine's factory.
enum class TOlScannerClass : std::uint8_t {
  OlScanner2010,
  OlScanner,
  OlExScanner,
  OlContactScanner2010,
  OlContactScanner,
  OlExContactScanner
};

// A new, unconnected scanner of that class. Tests replace the classes through SetOlScannerFactory.
std::shared_ptr<TOlScannerBase> CreateOlScanner(TOlScannerClass aClass);
using TOlScannerFactory = std::function<std::shared_ptr<TOlScannerBase>(TOlScannerClass aClass)>;
// Installs a replacement factory; an empty one restores the built-in classes.
void SetOlScannerFactory(TOlScannerFactory aFactory);
