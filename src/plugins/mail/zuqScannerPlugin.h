#pragma once
// Mail and contact scanners: each finds and groups duplicate e-mails or contacts in a mail program's store and
// hands its result rows to the scan engine through IScanEnginePlugin.
//
// The stores these scanners read (Outlook through its 2010 and 2000 object models, Outlook Express, the
// Windows Address Book) do not exist on Linux: every scanner here refuses to connect with
// EScannerNotAvailable, and an unconnected scanner has no rows. The engine's factory tries the scanners in
// turn (CreateOlScanner) and reports that the source is not available.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

#include "core/zuqSet.h"
#include "core/zuqUtilsDate.h"

class IScanEnginePlugin;

// Raised by Connect (and by StartScan of a scanner that is not connected) when the store cannot be reached.
class EScannerNotAvailable : public std::runtime_error {
 public:
  explicit EScannerNotAvailable(const QString& aMessage);
  QString Message() const { return QString::fromUtf8(what()); }
};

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
};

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

class TOlScanner2010 : public TOlMailScannerBase {
 public:
  void Connect() override;

 protected:
  QString NotAvailableMessage() const override;
};

class TOlScanner : public TOlMailScannerBase {
 public:
  void Connect() override;

 protected:
  QString NotAvailableMessage() const override;
};

class TOlExScanner : public TOlMailScannerBase {
 public:
  void Connect() override;

 protected:
  QString NotAvailableMessage() const override;
};

class TOlContactScanner2010 : public TOlContactScannerBase {
 public:
  void Connect() override;

 protected:
  QString NotAvailableMessage() const override;
};

class TOlContactScanner : public TOlContactScannerBase {
 public:
  void Connect() override;

 protected:
  QString NotAvailableMessage() const override;
};

class TOlExContactScanner : public TOlContactScannerBase {
 public:
  void Connect() override;

 protected:
  QString NotAvailableMessage() const override;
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
