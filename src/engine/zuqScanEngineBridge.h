#pragma once
// The engine's bridge to the sources that are not walked as folders: mail and contact scanners, photo-library
// scanners, and the file operations of file-system plug-ins. The Plugin... and Photo... routines of the
// function layer (also listed in zuqScanEngine.h) reach them through the one engine.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

#include <cstdint>
#include <functional>
#include <memory>

#include "core/zuqSettings.h"
#include "engine/zuqScanEngineX.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "plugins/media/zuqScannerPictureBase.h"

// The function layer's engine (zuqScanEngine.h); nullptr when none exists.
TScanEngine* GetScanEngine();

struct TBridgeHooks {
  // An information box with an OK button (shown on the user-interface thread). Unset: the text is logged.
  std::function<void(const QString& Text)> ShowInformation;
  // Creates the photo scanner of mode 6 or 8; unset: the iPhoto and Photos scanners.
  std::function<std::shared_ptr<TScannerPictureBase>(std::uint8_t Mode)> CreatePhotoScanner;
};
extern TBridgeHooks BridgeHooks;

// Hands the bridge's parts of the scan to the engine (its hooks). Called once at start-up.
void InitScanEngineBridge();

// Mail option sets as the scanners take them, from the settings' mail options (empty results are not
// replaced here).
TOlScanOptions MapMailScanOptions(TOutlookOptions Options);
TOlContactScanOptions MapContactScanOptions(TOutlookOptions Options);

// Mail and contact scanner: each routine obtains the scanner through the engine's factory and does nothing,
// or gives the neutral value, without an engine or a scanner. Row = the item's Emails->OutlookIndex.
int PluginAddScanFolder();
int PluginAddExcludeFolder();
int PluginMoveSelected();
// Moves the checked rows into the store folder named TargetFolder (as the folder tree names it), without asking; an
// empty name asks as PluginMoveSelected does.
int PluginMoveSelectedTo(const QString& TargetFolder);
void PluginGetScanFolderNames(QStringList& List);
void PluginGetExcludeFolderNames(QStringList& List);
void PluginClearScanFolders();
void PluginClearExcludeFolders();
void PluginRemoveScanFolder(int Index);
void PluginRemoveExcludeFolder(int Index);
// A store failure is logged; PluginDeleteFile then tells whether the row was deleted.
void PluginDeleteItem(PFileItem Item);
// True when the held scanner deletes and moves the checked rows as one batch (an mbox or an address book is then
// changed once, not once per row).
bool PluginBatchesActions();
// Deletes the rows of Items as one batch (those rows checked, every other row unchecked); false, doing nothing,
// when the scanner does not batch. PluginDeleteFile then tells which rows were deleted.
bool PluginDeleteItems(const std::vector<PFileItem>& Items);
// The rows the scanner's actions since the last call could not act on, each with its reason; cleared.
QStringList PluginTakeActionFailures();
void PluginDisplayItem(PFileItem Item);
void PluginDisplayFolder(PFileItem Item);
void PluginMergeItem(PFileItem Item);
void PluginDisplayDeletedItemsFolder();
void PluginSetItemChecked(PFileItem Item, bool Checked);
void PluginSetEmailChecked(PFileItem Item, int EmailIndex, bool Checked);
void PluginSetOnMoveProgress(std::function<void(int Percent)> Event);
void EngineUpdateItem(int AIndex);
bool EngineIsOutlookExpressMode();
void EngineCleanupScannerPlugin();

// File-system plug-ins (the active plug-in of the mode; the plug-in's error text is discarded).
// With a mail or contact scanner held: whether the scanner has deleted the item's row.
bool PluginDeleteFile(PFileItem Item);
bool PluginMoveFile(PFileItem Item, const QString& NewPath);
bool PluginRenameFile(PFileItem Item, const QString& NewName);
bool PluginMoveFileToTrash(PFileItem Item);
// The file's thumbnail as image data; empty when there is none.
QByteArray PluginGetThumbnail(PFileItem Item);

// Photo scanner: outside the modes 6 and 8 each raises GetPhotoScanner's error; neutral without an engine
// or a scanner.
bool PhotoCanPreviewFile();
bool PhotoCanDisplayItems();
bool PhotoCanDisplayFolders();
bool PhotoCanDisplayTrash();
bool PhotoDeleteItem(PFileItem Item);
bool PhotoHasItem(PFileItem Item);
void PhotoDisplayItem(PFileItem Item);
void PhotoDisplayFolder(PFileItem Item);
void PhotoDisplayTrash();
void PhotoGetPreviewFilePath(PFileItem Item, QString& S);
void PhotoClearScanFolders();
void PhotoClearExcludeFolders();
void PhotoRemoveScanFolder(int Index);
void PhotoRemoveExcludeFolder(int Index);
int PhotoScanFolderCount();
int PhotoExcludeFolderCount();
void PhotoSetScanFolderPaths(const QStringList& Paths);
void PhotoGetScanFolderPaths(QStringList& Paths);
void PhotoSetExcludeFolderPaths(const QStringList& Paths);
void PhotoGetExcludeFolderPaths(QStringList& Paths);
void PhotoSetFileSizeMin(std::int64_t Value);
void PhotoSetFileSizeMax(std::int64_t Value);
void PhotoSetOnScanComplete(std::function<void()> Event);
void PhotoSetOnScanProgress(std::function<void(const TScanInfo& Info)> Event);
void PhotoCancelScan();
void PhotoGetSummaryInfo(TSummaryInfo& Info);
void PhotoGetScanInfo(TScanInfo& Info);
void EngineCopyPhotoRecords();
bool GetItemPhotoDeleted(PFileItem Item);
TFolderBase* PhotoAddScanFolderFromDialog();
TFolderBase* PhotoAddExcludeFolderFromDialog();
void GetLibraryFolderPath(TFolderBase* Folder, QString& S);

// Contacts: both exist and their three addresses are pairwise equal (exact, case-sensitive).
bool SameContactAddresses(PFileItem Item1, PFileItem Item2);
