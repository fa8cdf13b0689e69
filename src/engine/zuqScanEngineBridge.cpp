// Mail, contact and photo-library scans as the engine sees them, and the function layer's Plugin... and
// Photo... routines.
#include "engine/zuqScanEngineBridge.h"
#include "core/zuqModes.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "engine/zuqComparers.h"
#include "engine/zuqMediaLib.h"
#include "engine/zuqScanEngineIntf.h"
#include "engine/zuqScanEngineX.h"
#include "engine/zuqScanEngineXSelect.h"
#include "plugins/mail/zuqMailStores.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "plugins/media/zuqScanITunes.h"
#include "plugins/media/zuqScannerPicturePhotos.h"

// Hooks the windows may set. When ShowInformation is set it shows messages in place of the log.
// When CreatePhotoScanner is set, GetPhotoScanner builds every photo scanner with it instead of
// the two built-in classes.
TBridgeHooks BridgeHooks;

namespace {


// The exception's what() text, read as UTF-8.
QString ExceptionMessage(const std::exception& E) { return QString::fromUtf8(E.what()); }

void ShowInformation(const QString& Text) {
  // May be asked from the scan thread; every window is shown by the user-interface thread.
  RunOnUiThread([Text] {
    // The hook is tested when the queued call runs on the user-interface thread, not when the
    // message is raised. Without a hook the text goes to the log, trimmed and at info level.
    if (BridgeHooks.ShowInformation)
      BridgeHooks.ShowInformation(Text);
    else
      GetLogger().WriteLog(Text.trimmed(), lsvInfo);
  });
}

std::shared_ptr<TOlScannerBase> AsScanner(const std::shared_ptr<IScanEnginePlugin>& P) {
  // Empty when P is empty or is a plug-in of another class.
  return std::dynamic_pointer_cast<TOlScannerBase>(P);
}

bool IsContactScanner(const std::shared_ptr<IScanEnginePlugin>& P) {
  // False for an empty pointer or for a plug-in that is no TOlScannerBase. GetScannerPlugin
  // therefore treats such a plug-in as the mail kind when it compares kinds.
  auto s = AsScanner(P);
  return s && s->IsContactScanner();
}

// The photo scanner's record that CopyPhotoRecords shares with the item. Null for a null item or
// for an item built without one.
TItemBase* RecordOf(PFileItem Item) { return Item ? Item->PhotoScannerItem.get() : nullptr; }

// The engine that the layer routines reach; nullptr when none exists.
TScanEngine* Engine() { return GetScanEngine(); }

// The held mail or contact scanner, through the factory (creates one in the modes 4 and 5).
std::shared_ptr<IScanEnginePlugin> Scanner() {
  // Goes through GetScannerPlugin, so a call in a mail or contact mode may create and connect a
  // scanner.
  TScanEngine* e = Engine();
  return e ? e->ScannerPlugin() : nullptr;
}

// The scanner row stored by RunScannerPluginScan. It is -1 for a null item or for an item without
// mail data, and every Plugin routine below treats -1 as "no row".
int Row(PFileItem Item) { return Item && Item->Emails ? Item->Emails->OutlookIndex : -1; }

IScannerPluginPtr FsPlugin() {
  // Without an engine there is no plug-in; otherwise the answer is whatever GetActiveScannerPlugin
  // gives.
  TScanEngine* e = Engine();
  if (!e) return nullptr;
  IScannerPluginPtr p;
  e->GetUniScannerPlugin(p);
  return p;
}

TScannerPictureBase* Photo() {
  // GetPhotoScanner throws outside the photo-library modes, so every Photo... routine lets that
  // exception through instead of giving a neutral answer.
  TScanEngine* e = Engine();
  return e ? e->GetPhotoScanner() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Option mapping

TOlScanOptions MapMailScanOptions(TOutlookOptions Options) {
  // The settings' mail options 0..7 are the scanner's options 2..7, 0, 1.
  const unsigned low = Options.ToBits() & 0xFFu;
  // Each bit moves two places up, and the top two wrap to the bottom. Example: low 0x03 gives
  // 0x0C. Bit 0x40 gives 0x100, which the mask drops, plus 0x40 >> 6 = 0x01.
  return TOlScanOptions::FromBits(((low << 2) | (low >> 6)) & 0xFFu);
}

TOlContactScanOptions MapContactScanOptions(TOutlookOptions Options) {
  // Only the three contact flags are carried over; every other setting flag is ignored.
  TOlContactScanOptions r;
  if (Options.Contains(TOutlookOption::olContactEmail)) r.Include(TOlContactScanOption::ocEmail);
  if (Options.Contains(TOutlookOption::olContactName)) r.Include(TOlContactScanOption::ocFullName);
  if (Options.Contains(TOutlookOption::olContactSubfolders)) r.Include(TOlContactScanOption::ocSubfolders);
  return r;
}

// ---------------------------------------------------------------------------------------------------------
// Engine: mail and contact scanner

namespace {
// The messages of the mail or contact scanners that could not reach their store, for the user.
QStringList& LastConnectErrors() {
  // A function-local static, so it lives for the whole program. The AcquireScannerPlugin hook
  // clears it before each attempt, and GetScannerPlugin appends to it.
  static QStringList L;
  return L;
}
}  // namespace

void TScanEngine::GetScannerPlugin(std::shared_ptr<IScanEnginePlugin>& Plugin) {
  // Reset first, so a caller gets an empty pointer on every path that finds no scanner.
  Plugin.reset();
  // The Outlook modes keep the scanner they were given; the other mail and contact modes find their own.
  const bool mail = IsMailMode(fCompareMode);
  const bool contact = IsContactMode(fCompareMode);
  // In these modes nothing is created or cleaned up here: the held scanner, possibly empty, is
  // handed back.
  if (ModeSource(fCompareMode) == TModeSource::msrOutlook) {
    Plugin = fCurrentPlugin;
    return;
  }
  // In the other modes fCurrentPlugin is left untouched and the caller gets nothing.
  if (!mail && !contact) return;
  // A scanner of the other kind goes first.
  if (fCurrentPlugin && IsContactScanner(fCurrentPlugin) != contact) CleanupScannerPlugin();
  // The classes are tried in this order and the first that connects is kept. Each label prefixes
  // that class's log line.
  static const struct {
    TOlScannerClass Cls;
    const char* Label;
  } mailOrder[] = {{TOlScannerClass::OlScanner2010, "Outlook 2010 check error: "},
                   {TOlScannerClass::OlScanner, "Outlook 2003 check error: "},
                   {TOlScannerClass::OlExScanner, "Outlook Express check error: "}},
    contactOrder[] = {{TOlScannerClass::OlContactScanner2010, "Outlook 2010 check error: "},
                      {TOlScannerClass::OlContactScanner, "Outlook 2003 check error: "},
                      {TOlScannerClass::OlExContactScanner, "Outlook Express check error: "}};
  const auto& order = mail ? mailOrder : contactOrder;
  for (const auto& c : order) {
    // Also ends the loop at once when a scanner of the right kind was already held, so no new one
    // is created.
    if (fCurrentPlugin) break;
    try {
      std::shared_ptr<TOlScannerBase> s = CreateOlScanner(c.Cls);
      if (!s) throw std::runtime_error("the scanner could not be created");
      // Stored before Connect so the catch below can drop it. A failed Connect leaves no scanner,
      // and the next class is tried. The callbacks are attached only after a successful Connect.
      fCurrentPlugin = s;
      s->Connect();
      s->FOnScanComplete = [this](IScanEnginePlugin* Sender) { ScannerScanComplete(Sender); };
      s->FOnFolderProgress = [this](IScanEnginePlugin* Sender, const QString& FolderPath, int Index, int Count) {
        ScannerFolderProgress(Sender, FolderPath, Index, Count);
      };
    } catch (const std::exception& E) {
      GetLogger().WriteLog(QString::fromLatin1(c.Label) + ExceptionMessage(E), lsvError);
      // Only messages about a scanner that is not available are kept for the user; other errors
      // only reach the log.
      if (dynamic_cast<const EScannerNotAvailable*>(&E)) LastConnectErrors() << ExceptionMessage(E);
      fCurrentPlugin.reset();
    } catch (...) {
      GetLogger().WriteLog(QString::fromLatin1(c.Label) + QStringLiteral("unknown error"), lsvError);
      fCurrentPlugin.reset();
    }
  }
  Plugin = fCurrentPlugin;
}

std::shared_ptr<IScanEnginePlugin> TScanEngine::ScannerPlugin() {
  std::shared_ptr<IScanEnginePlugin> p;
  GetScannerPlugin(p);
  return p;
}

void TScanEngine::CleanupScannerPlugin() {
  // The reference is dropped whatever happens, so a scanner that failed here is never used again.
  std::shared_ptr<IScanEnginePlugin> held = std::move(fCurrentPlugin);
  fCurrentPlugin.reset();
  if (!held) return;
  try {
    held->ClearScanFolders();
    held->ClearExcludeFolders();
    held->Clear();
    // The callbacks capture this engine, so they are cleared before anything else that still holds
    // the scanner can fire them.
    if (auto s = AsScanner(held)) {
      s->FOnScanComplete = nullptr;
      s->FOnFolderProgress = nullptr;
    }
  } catch (const std::exception& E) {
    GetLogger().WriteLog(QStringLiteral("Cleanup error: ") + ExceptionMessage(E), lsvError);
    // Rethrown after logging, so callers such as GetScannerPlugin see the failure.
    throw;
  } catch (...) {
    GetLogger().WriteLog(QStringLiteral("Cleanup error: unknown error"), lsvError);
    throw;
  }
}

void TScanEngine::ApplyScannerOptions() {
  std::shared_ptr<IScanEnginePlugin> p;
  // May create and connect the scanner, as GetScannerPlugin does. The options are read fresh from
  // Settings on each call.
  GetScannerPlugin(p);
  if (!p) return;
  const TOutlookOptions options = Settings.OutlookOptions;
  if (IsMailMode(fCompareMode)) {
    TOlScanOptions set = MapMailScanOptions(options);
    // Only the bits 2 to 7 compare anything; without one every mail would fall into one group.
    if ((set.ToBits() & 0xFCu) == 0) {
      ShowInformation(ZuqTranslate(QStringLiteral(
                          "No options specified for emails scan. The program will use default options.")) +
                      QStringLiteral("    "));
      // The fixed fallback set; it has bits inside 0xFC, so the check above would accept it.
      set = TOlScanOptions::FromBits(221);
    }
    // Only a scanner of the mail base class takes options; any other plug-in is left as it is.
    if (auto s = std::dynamic_pointer_cast<TOlMailScannerBase>(p)) s->FScanOptions = set;
  } else if (IsContactMode(fCompareMode)) {
    TOlContactScanOptions set = MapContactScanOptions(options);
    // Only bits 1 and 2 are tested, so bit 0 alone counts as no option.
    if ((set.ToBits() & 0x06u) == 0) {
      ShowInformation(ZuqTranslate(QStringLiteral(
                          "No options specified for contacts scan. The program will use default options.")) +
                      QStringLiteral("    "));
      set = TOlContactScanOptions::FromBits(7);
    }
    if (auto s = std::dynamic_pointer_cast<TOlContactScannerBase>(p)) s->FScanOptions = set;
  }
}

void TScanEngine::ScannerFolderProgress(IScanEnginePlugin*, const QString& FolderPath, int Index, int Count) {
  // Called from the scanner while it walks, under the same lock as the readers of fProgress.
  std::lock_guard<std::mutex> lock(fProgress.Lock);
  fProgress.Path = FolderPath;
  // Items looked at so far: those of the earlier folders plus this one's up to Index.
  fProgress.Scanned = static_cast<std::int64_t>(fOutlookTotal) + Index + 1;
  // A folder's count joins the total only when its last index is reported, so the next folder
  // counts on from it.
  if (Count > 0 && Index >= Count - 1) fOutlookTotal += Count;
  fProgress.Status = esScanning;
  fProgress.LastTime = -1;
  fProgress.Direction = 0;
}

void TScanEngine::ScannerScanComplete(IScanEnginePlugin* Sender) {
  // The held scanner wins over the sender. This routine is also called directly by
  // RunScannerPluginScan after rows were dropped.
  auto held = fCurrentPlugin;
  IScanEnginePlugin* p = held ? held.get() : Sender;
  if (p) {
    try {
      auto* s = dynamic_cast<TOlScannerBase*>(p);
      const int scanned = s ? s->FItemsScanned : 0;
      // The folders' entries counted as they were walked hold those of another kind too, told as not scanned.
      int passedOver = 0;
      {
        std::lock_guard<std::mutex> lock(fSkipLock);
        for (const TNotScannedKind& K : fSkipInfo.SourceKinds) passedOver += K.Count;
      }
      // Example: 120 entries walked, 5 of them group cards, and a scanner count of 110 give 115.
      fSummaryInfo.TotalFiles = std::max(scanned, fOutlookTotal - passedOver);
      // Sizes are summed here in 64 bits from the rows (the scanner's own totals are 32-bit): the first row of
      // each group is its original, the others are duplicates.
      const int count = p->GetCount();
      std::int64_t originalSize = 0, duplicateSize = 0;
      int duplicates = 0;
      std::set<int> seen;
      for (int r = 0; r < count; ++r) {
        TExportData d;
        p->ExportItem(r, d);
        // The first row met of each group is its original. Example: groups 1, 1, 2 give 2
        // originals and 1 duplicate.
        if (seen.insert(d.DupGroup).second) {
          originalSize = AddSizes(originalSize, d.Size);
        } else {
          duplicateSize = AddSizes(duplicateSize, d.Size);
          ++duplicates;
        }
      }
      // Written only after the loop, so an exception inside it leaves these four fields as they
      // were; only TotalFiles has changed.
      fSummaryInfo.OriginalFiles = count - duplicates;
      fSummaryInfo.OriginalSize = originalSize;
      fSummaryInfo.DuplicateFiles = duplicates;
      fSummaryInfo.DuplicateSize = duplicateSize;
    } catch (const std::exception& E) {
      GetLogger().WriteLog(QStringLiteral("[ScanComplete]: ") + ExceptionMessage(E), lsvError);
    }
  }
  // Last: the scan thread reads the summary once it sees the flag drop.
  fWaitingForOutlookThread = false;
}

void TScanEngine::UpdateItem(int AIndex) {
  // The range check comes before the mode check, so a bad index throws in every mode.
  if (AIndex < 0 || AIndex >= fFiles.Count()) throw std::out_of_range("UpdateGrid: invalid row index specified");
  if (!IsMailOrContactMode(fCompareMode)) return;
  std::shared_ptr<IScanEnginePlugin> p = fCurrentPlugin;
  PFileItem item = fFiles[AIndex];
  // Without a held scanner or mail data the item keeps its current fields.
  if (!p || !item->Emails) return;
  TExportData d;
  p->ExportItem(item->Emails->OutlookIndex, d);
  item->Path = d.Path;
  item->Size = d.Size;
  // For mails the same row date also becomes ReceivedDate below.
  item->Modified = d.DateTime;
  if (IsMailMode(fCompareMode)) {
    item->Emails->From = d.From;
    item->Emails->To_ = d.To_;
    item->Emails->Subject = d.Subject;
    item->Emails->ReceivedDate = d.DateTime;
  } else {
    item->Name = d.Name;
    item->Emails->Address1 = d.Address1;
    item->Emails->Address2 = d.Address2;
    item->Emails->Address3 = d.Address3;
  }
  // SortGroup is not touched here; RunScannerPluginScan copies DupGroup into it after this call.
  item->DupGroup = static_cast<std::uint32_t>(d.DupGroup);
  item->Emails->PlaceDevice = d.Place.Device;
  item->Emails->PlaceInode = d.Place.Inode;
  item->Emails->PlacePart = d.Place.Key();
}

bool TScanEngine::IsOutlookExpressMode() {
  // Decided by the held scanner's class, not by the mode. False when no scanner is held.
  auto p = fCurrentPlugin.get();
  return dynamic_cast<TOlExScanner*>(p) != nullptr || dynamic_cast<TOlExContactScanner*>(p) != nullptr;
}

// Set here, read by the engine (zuqScanEngineX.cpp): the engine reaches the contact scanner's rows only through it,
// so a program without the scanners links none of them.
extern std::function<QStringList(const TScanEngine&, PFileItem, PFileItem)> ScannerHeldBeyondHook;

namespace {
// The last guard of the grouping, as for the file modes (TFileComparerSameItems): a mail or card the scanner
// reached twice (under two paths of one folder) is never its own duplicate. The scanner's rows of one item go
// but the first, and a group left with one item goes whole. The number of rows dropped.
int DropScannerRowsOfOneItem(IScanEnginePlugin& P) {
  const int N = P.GetCount();
  // Fewer than two rows cannot hold a pair.
  if (N < 2) return 0;
  // Every row is exported once up front, so the indexes stay fixed while rows are removed below.
  std::vector<TExportData> Rows(static_cast<std::size_t>(N));
  for (int r = 0; r < N; ++r) P.ExportItem(r, Rows[static_cast<std::size_t>(r)]);
  // The group key and the row's own place are handed over; a nonzero entry in Drop marks a row to
  // remove.
  const std::vector<char> Drop = RowsOfOneItem(
      Rows.size(), [&](std::size_t i) { return static_cast<std::uint32_t>(Rows[i].DupGroup); },
      [&](std::size_t i, TItemSelf& S) {
        const TOlPlace& Pl = Rows[i].Place;
        // A row whose place is unknown reports no identity.
        if (!Pl.Known()) return false;
        S = {Pl.Device, Pl.Inode, Pl.Key()};
        return true;
      });
  int Dropped = 0;
  // Removing from the highest index down keeps the lower indexes valid, both in the scanner and in
  // Drop.
  for (int r = N; r-- > 0;) {
    if (!Drop[static_cast<std::size_t>(r)]) continue;
    const TExportData& D = Rows[static_cast<std::size_t>(r)];
    GetLogger().WriteLog(QStringLiteral("[Scan]: %1%2: one item reached under two paths is not its own duplicate; "
                                        "not listed")
                             .arg(D.Path, D.Subject.isEmpty() ? D.Name : D.Subject),
                         lsvInfo);
    P.RemoveItem(r);
    ++Dropped;
  }
  return Dropped;
}
}  // namespace

void TScanEngine::RunScannerPluginScan() {
  // Reset before the start, because ScannerFolderProgress adds every finished folder to
  // fOutlookTotal.
  fOutlookTotal = 0;
  // Raised before StartScan, so a completion that arrives at once is not overwritten.
  fWaitingForOutlookThread = true;
  std::shared_ptr<IScanEnginePlugin> p;
  try {
    GetScannerPlugin(p);
    if (!p) {
      // No scanner means no completion callback, so the flag must be dropped here or the wait
      // below would never end.
      fWaitingForOutlookThread = false;
    } else {
      ApplyScannerOptions();
      p->StartScan();
    }
  } catch (const std::exception& E) {
    GetLogger().WriteLog(QStringLiteral("[Scan]: ") + ExceptionMessage(E), lsvError);
    fWaitingForOutlookThread = false;
  } catch (...) {
    fWaitingForOutlookThread = false;
  }
  // Polls every 5 ms and ends only when ScannerScanComplete or a failed start clears the flag.
  // While cancelled, TerminateScan is asked again on each round, and its errors are ignored.
  while (fWaitingForOutlookThread) {
    if (IsScanCancelled() && p) {
      try {
        p->TerminateScan();
      } catch (...) {
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard<std::mutex> lock(fProgress.Lock);
    fProgress.Path.clear();
    fProgress.Status = esBuildingList;
  }
  if (!p) return;
  // Rows were removed, so the summary is counted again from the remaining rows.
  if (DropScannerRowsOfOneItem(*p) > 0) ScannerScanComplete(p.get());
  const int count = p->GetCount();
  fFiles.Reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int r = 0; r < count; ++r) {
    auto* item = new TFileItem();
    item->Emails = new TEmailInfo();
    // The row index links the item to its scanner row. UpdateItem and every Plugin routine reach
    // the scanner through it.
    item->Emails->OutlookIndex = r;
    item->ActionType = faNone;
    item->Category = fcOther;
    const int index = fFiles.Add(item);
    FileItemSetSelected(item, false);
    FileItemSetProcessed(item, false);
    try {
      // A row that fails to export leaves the item with the defaults set above; the error is only
      // logged.
      UpdateItem(index);
    } catch (const std::exception& E) {
      GetLogger().WriteLog(QStringLiteral("[Scan]: ") + ExceptionMessage(E), lsvError);
    }
    // Sorting keeps the scanner's groups together because the sort group starts as the duplicate
    // group.
    item->SortGroup = item->DupGroup;
  }
  // The figures again from the items: the copies of a mail may differ in size, and the duplicates' size is what
  // removing all but the copy the automatic selection keeps frees.
  RecalcSummary();
}

// Hands out the plug-in GetActiveScannerPlugin reports, possibly empty.
void TScanEngine::GetUniScannerPlugin(std::shared_ptr<IScannerPlugin>& Plugin) { Plugin = GetActiveScannerPlugin(); }

// ---------------------------------------------------------------------------------------------------------
// Engine: photo scanner

TScannerPictureBase* TScanEngine::GetPhotoScanner() {
  // Callers such as Photo() and the StartPhotoScan hook get this exception outside the
  // photo-library modes.
  if (!IsPhotoLibraryMode(fCompareMode))
    throw std::runtime_error("Compare mode incrorect (" + std::to_string(fCompareMode) + ") GetPhotoScanner");
  const bool iPhoto = ModeLibrary(fCompareMode) == TModeLibrary::mlIPhoto;
  // One slot per library kind. Each slot is filled once and kept for later calls.
  std::shared_ptr<TScannerPictureBase>& slot = iPhoto ? fPhotoScanner_IP : fPhotoScanner_PH;
  if (!slot) {
    try {
      if (BridgeHooks.CreatePhotoScanner)
        slot = BridgeHooks.CreatePhotoScanner(fCompareMode);
      else if (iPhoto)
        slot = TScannerBase::Create<TScannerPictureIphoto>();
      else
        slot = TScannerBase::Create<TScannerPicturePhotos>();
    } catch (const std::exception& E) {
      // The slot stays empty, so the next call tries to create the scanner again.
      GetLogger().WriteLog(ExceptionMessage(E), lsvError);
      slot.reset();
    }
  }
  return slot.get();
}

void TScanEngine::CopyPhotoRecords() {
  // Cleared before the scanner is looked up, so the list is empty even when no scanner exists.
  fFiles.Clear();
  FreeMediaLibFileLists();
  TScannerPictureBase* scanner = GetPhotoScanner();
  if (!scanner) return;
  // The scanner's list stays as it is; items share its records.
  const std::vector<TItemBasePtr> records = scanner->FItems.List();
  fFiles.Reserve(records.size());
  for (const TItemBasePtr& rec : records) {
    if (!rec) continue;
    auto* item = new TFileItem();
    item->ActionType = faNone;
    item->Category = fcOther;
    if (auto* pic = dynamic_cast<TItemPictureBase*>(rec.get())) {
      const QString& full = pic->FFilePath;
      // Example: "/a/b.jpg" gives name "b.jpg" and path "/a". "/x.jpg" gives path "/". "x.jpg"
      // gives an empty path and name "x.jpg". Records of another class keep an empty name and
      // path.
      const qsizetype cut = full.lastIndexOf(QLatin1Char('/'));
      item->Name = cut >= 0 ? full.mid(cut + 1) : full;
      item->Path = cut > 0 ? full.left(cut) : (cut == 0 ? QStringLiteral("/") : QString());
    }
    item->Size = rec->FSize;
    // A negative group becomes 0.
    item->DupGroup = static_cast<std::uint32_t>(std::max(rec->FDuplicateGroup, 0));
    item->Modified = rec->FDate;
    // Shared with the scanner's list; RecordOf and the Photo... routines find the record through
    // it.
    item->PhotoScannerItem = rec;
    fFiles.Add(item);
    // A deleted record shows as processed and a checked one as selected, each copied once here.
    FileItemSetProcessed(item, rec->FIsDeleted);
    FileItemSetSelected(item, rec->FIsChecked);
    item->MediaInfo = DetectMediaInfo(item);
    item->SortGroup = item->DupGroup;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Engine hooks

void InitScanEngineBridge() {
  // Clears the stored errors, then tries to get a scanner. On failure it throws the distinct
  // messages joined by line breaks; it returns false when there are none.
  TScanEngine::Hooks.AcquireScannerPlugin = [](TScanEngine& E) {
    LastConnectErrors().clear();
    if (E.ScannerPlugin()) return true;
    // Why no store could be reached (the places looked in, the setting to make) is what the user needs to hear.
    QStringList Why;
    for (const QString& M : LastConnectErrors())
      if (!Why.contains(M)) Why << M;
    if (!Why.isEmpty()) throw std::runtime_error(Why.join(QStringLiteral("\n")).toStdString());
    return false;
  };
  TScanEngine::Hooks.CleanupScannerPlugin = [](TScanEngine& E) { E.CleanupScannerPlugin(); };
  // Throws outside the photo-library modes, as GetPhotoScanner does.
  TScanEngine::Hooks.AcquirePhotoScanner = [](TScanEngine& E) { return E.GetPhotoScanner() != nullptr; };
  TScanEngine::Hooks.StartPhotoScan = [](TScanEngine& E) {
    if (TScannerPictureBase* s = E.GetPhotoScanner()) {
      // The exclusion lists hold for a library's pictures as for any file scanned.
      s->PictureOptions().ExcludedFolders = E.Request().PermanentExclusions;
      s->StartScan();
    }
  };
  TScanEngine::Hooks.RunScannerPluginScan = [](TScanEngine& E) { E.RunScannerPluginScan(); };
  // Item and Kept must not be null. No scanner, a missing mail part or any scanner exception all
  // give an empty list.
  ScannerHeldBeyondHook = [](const TScanEngine& E, PFileItem Item, PFileItem Kept) -> QStringList {
    const std::shared_ptr<IScanEnginePlugin> p = E.fCurrentPlugin;
    if (!p || !Item->Emails || !Kept->Emails) return {};
    try {
      return p->HeldBeyond(Item->Emails->OutlookIndex, Kept->Emails->OutlookIndex);
    } catch (const std::exception&) {
      return {};
    }
  };
  TScanEngine::Hooks.RemoveScannerRow = [](TScanEngine& E, int Row) {
    // Nothing happens without a held scanner, and errors from the scanner are ignored.
    if (!E.fCurrentPlugin) return;
    try {
      E.fCurrentPlugin->RemoveItem(Row);
    } catch (...) {
    }
  };
  SetScanCancelledQuery([] {
    // False when no engine exists, so a scanner running after FreeScanEngine is never told to stop
    // by this query.
    TScanEngine* E = GetScanEngine();
    return E && E->IsScanCancelled();
  });
  // A mail or card the scanner could not read is counted like an unreadable file: the scan is not complete.
  SetOlUnreadableSink([](const QString& Reason) {
    // Dropped when no engine exists.
    if (TScanEngine* E = GetScanEngine()) E->NoteUnreadableItem(Reason);
  });
  // A file beside the mailboxes that is none is said among what was not scanned.
  SetOlNotMailboxSink([](const QString& File, const QString& FirstLine) {
    if (TScanEngine* E = GetScanEngine()) E->NoteNotMailboxFile(File, FirstLine);
  });
  // Group cards and meeting requests are no contacts and no mails: neither scanned nor compared, and told so.
  SetOlPassedOverSink([](const TOlPassedOver& P) {
    TScanEngine* E = GetScanEngine();
    if (!E) return;
    // Each call passes the singular and plural forms with a count.
    E->NoteNotScannedKind("%1 group card", "%1 group cards", P.GroupCards);
    E->NoteNotScannedKind("%1 meeting request or report", "%1 meeting requests or reports", P.OtherMail);
  });
  InstallITunesPlugin();
  InitMediaLibUnit();
}

// ---------------------------------------------------------------------------------------------------------
// Function layer: mail and contact scanner

int PluginAddScanFolder() {
  // Returns -1 without a scanner, 0 from PluginMoveSelected below.
  auto p = Scanner();
  return p ? p->AddScanFolder() : -1;
}

int PluginAddExcludeFolder() {
  auto p = Scanner();
  return p ? p->AddExcludeFolder() : -1;
}

int PluginMoveSelected() {
  auto p = Scanner();
  return p ? p->MoveSelected() : 0;
}

int PluginMoveSelectedTo(const QString& TargetFolder) {
  // An empty target keeps the usual folder picker.
  if (TargetFolder.isEmpty()) return PluginMoveSelected();
  const TOlScannerHooks Before = OlScannerHooks;
  // The folder named, found in the scanner's own tree: no picker.
  OlScannerHooks.PickFolder = [TargetFolder](IScanEnginePlugin& P) -> TOlFolderPtr {
    TOlFolderList All = AllScannerFolders(P);
    for (TOlFolderPtr& F : All)
      if (F->FolderPath == TargetFolder || F->FolderPath == FolderName(TargetFolder)) return std::move(F);
    return nullptr;
  };
  // The picker goes back to what it was, also when the move throws.
  struct TRestore {
    // The saved hooks are put back by the destructor, so any exit from the move restores them.
    TOlScannerHooks Hooks;
    ~TRestore() { OlScannerHooks = Hooks; }
  } Restore{Before};
  return PluginMoveSelected();
}

void PluginGetScanFolderNames(QStringList& List) {
  // This and the other folder-list routines below do nothing without a scanner; List is then left
  // as passed in.
  if (auto p = Scanner()) p->GetScanFolderNames(List);
}

void PluginGetExcludeFolderNames(QStringList& List) {
  if (auto p = Scanner()) p->GetExcludeFolderNames(List);
}

void PluginClearScanFolders() {
  if (auto p = Scanner()) p->ClearScanFolders();
}

void PluginClearExcludeFolders() {
  if (auto p = Scanner()) p->ClearExcludeFolders();
}

void PluginRemoveScanFolder(int Index) {
  if (auto p = Scanner()) p->RemoveScanFolder(Index);
}

void PluginRemoveExcludeFolder(int Index) {
  if (auto p = Scanner()) p->RemoveExcludeFolder(Index);
}

void PluginDeleteItem(PFileItem Item) {
  auto p = Scanner();
  // Nothing is deleted for an item without a scanner row.
  if (!p || Row(Item) < 0) return;
  // The scanner keeps a group's last copy: the other members chosen for this action are marked for it, so that
  // only the members that stay count as the group's original.
  std::vector<int> Marked;
  // Only selected, unprocessed members of the same group that are not yet checked are marked, so
  // checks already set stay as they were.
  if (TScanEngine* e = Engine())
    for (PFileItem m : e->fFiles.List())
      if (m != Item && m->DupGroup == Item->DupGroup && Row(m) >= 0 && m->fSelected && !m->fProcessed &&
          !p->GetItemChecked(Row(m))) {
        p->SetItemChecked(Row(m), true);
        Marked.push_back(Row(m));
      }
  // One item the store refuses does not end the batch: the row simply stays undeleted.
  try {
    // Only std::exception is caught here; any other exception leaves the marks set.
    p->DeleteItem(Row(Item));
  } catch (const std::exception& E) {
    GetLogger().WriteLog(QStringLiteral("[PluginDeleteItem]: ") + ExceptionMessage(E), lsvError);
  }
  // Only the marks set above are removed.
  for (int r : Marked) p->SetItemChecked(r, false);
}

bool PluginBatchesActions() {
  auto p = Scanner();
  return p && p->BatchesActions();
}

// False when no scanner batches actions, and then nothing was changed.
bool PluginDeleteItems(const std::vector<PFileItem>& Items) {
  auto p = Scanner();
  if (!p || !p->BatchesActions()) return false;
  // Every row is unchecked first, so only these items are deleted.
  for (int r = 0; r < p->GetCount(); ++r) p->SetItemChecked(r, false);
  for (PFileItem Item : Items)
    if (Row(Item) >= 0) p->SetItemChecked(Row(Item), true);
  try {
    // The result stays true even when this throws; the error only reaches the log.
    p->DeleteSelected();
  } catch (const std::exception& E) {
    GetLogger().WriteLog(QStringLiteral("[PluginDeleteItems]: ") + ExceptionMessage(E), lsvError);
  }
  // After the call no row of these items is left checked.
  for (PFileItem Item : Items)
    if (Row(Item) >= 0) p->SetItemChecked(Row(Item), false);
  return true;
}

QStringList PluginTakeActionFailures() {
  auto p = Scanner();
  return p ? p->TakeActionFailures() : QStringList();
}

void PluginDisplayItem(PFileItem Item) {
  if (auto p = Scanner(); p && Row(Item) >= 0) p->DisplayItem(Row(Item));
}

void PluginDisplayFolder(PFileItem Item) {
  if (auto p = Scanner(); p && Row(Item) >= 0) p->DisplayFolder(Row(Item));
}

void PluginMergeItem(PFileItem Item) {
  if (auto p = Scanner(); p && Row(Item) >= 0) p->MergeItem(Row(Item));
}

void PluginDisplayDeletedItemsFolder() {
  if (auto p = Scanner()) p->DisplayDeletedItemsFolder();
}

void PluginSetItemChecked(PFileItem Item, bool Checked) {
  if (auto p = Scanner(); p && Row(Item) >= 0) p->SetItemChecked(Row(Item), Checked);
}

void PluginSetEmailChecked(PFileItem Item, int EmailIndex, bool Checked) {
  if (auto p = Scanner(); p && Row(Item) >= 0) p->SetEmailChecked(Row(Item), EmailIndex, Checked);
}

void PluginSetOnMoveProgress(std::function<void(int Percent)> Event) {
  auto p = Scanner();
  if (!p) return;
  if (!Event) {
    p->SetOnMoveProgress(nullptr);
    return;
  }
  // The adapter drops the sender and passes on only the percentage.
  p->SetOnMoveProgress([Event](IScanEnginePlugin*, int Progress) { Event(Progress); });
}

void EngineUpdateItem(int AIndex) {
  // Throws out_of_range for a bad index whenever an engine exists.
  if (TScanEngine* e = Engine()) e->UpdateItem(AIndex);
}

bool EngineIsOutlookExpressMode() {
  TScanEngine* e = Engine();
  return e ? e->IsOutlookExpressMode() : false;
}

void EngineCleanupScannerPlugin() {
  if (TScanEngine* e = Engine()) e->CleanupScannerPlugin();
}

bool SameContactAddresses(PFileItem Item1, PFileItem Item2) {
  // Exact equality of all three addresses. False when either item or its mail data is missing.
  if (!Item1 || !Item2 || !Item1->Emails || !Item2->Emails) return false;
  return Item1->Emails->Address1 == Item2->Emails->Address1 && Item1->Emails->Address2 == Item2->Emails->Address2 &&
         Item1->Emails->Address3 == Item2->Emails->Address3;
}

// ---------------------------------------------------------------------------------------------------------
// Function layer: file-system plug-ins

bool PluginMoveFile(PFileItem Item, const QString& NewPath) {
  IScannerPluginPtr p = FsPlugin();
  if (!p || !Item || !p->SupportsMoveFiles()) return false;
  QString error;
  // The plug-in's error text is not passed on; only the boolean reaches the caller.
  return p->MoveFile(Item->fVirtualFile, nullptr, NewPath, error);
}

bool PluginRenameFile(PFileItem Item, const QString& NewName) {
  IScannerPluginPtr p = FsPlugin();
  if (!p || !Item || !p->SupportsRenameFiles()) return false;
  QString error;
  return p->RenameFile(Item->fVirtualFile, NewName, error);
}

bool PluginDeleteFile(PFileItem Item) {
  TScanEngine* e = Engine();
  if (!e || !Item) return false;
  // A held mail or contact scanner answers whether it has deleted the item's row.
  if (std::shared_ptr<IScanEnginePlugin> held = e->fCurrentPlugin) {
    const int row = Row(Item);
    return row >= 0 && held->GetItemDeleted(row);
  }
  IScannerPluginPtr p = FsPlugin();
  if (!p || !p->SupportsDeleteFiles()) return false;
  QString error;
  return p->DeleteFile(Item->fVirtualFile, error);
}

bool PluginMoveFileToTrash(PFileItem Item) {
  IScannerPluginPtr p = FsPlugin();
  // Unlike the move, rename and delete routines, no capability is checked first.
  if (!p || !Item) return false;
  return p->MoveFileToTrash(Item->fVirtualFile);
}

QByteArray PluginGetThumbnail(PFileItem Item) {
  IScannerPluginPtr p = FsPlugin();
  if (!p || !Item) return {};
  // Passes false as the second argument.
  return p->GetIconOrThumbnail(Item->fVirtualFile, false);
}

// ---------------------------------------------------------------------------------------------------------
// Function layer: photo scanner

bool PhotoCanPreviewFile() {
  TScannerPictureBase* s = Photo();
  return s ? s->CanPreviewFile() : false;
}

bool PhotoCanDisplayItems() {
  TScannerPictureBase* s = Photo();
  return s ? s->CanDisplayItems() : false;
}

bool PhotoCanDisplayFolders() {
  TScannerPictureBase* s = Photo();
  return s ? s->CanDisplayFolders() : false;
}

bool PhotoCanDisplayTrash() {
  TScannerPictureBase* s = Photo();
  return s ? s->CanDisplayTrash() : false;
}

bool PhotoDeleteItem(PFileItem Item) {
  TScannerPictureBase* s = Photo();
  TItemBase* rec = RecordOf(Item);
  // Both the scanner and the item's record are needed.
  return s && rec ? s->DeleteItem(rec) : false;
}

bool PhotoHasItem(PFileItem Item) {
  TScannerPictureBase* s = Photo();
  TItemBase* rec = RecordOf(Item);
  if (!s || !rec) return false;
  // Searches by pointer identity, so it is false once the scanner no longer lists this record.
  const auto& list = s->FItems.List();
  return std::any_of(list.begin(), list.end(), [rec](const TItemBasePtr& P) { return P.get() == rec; });
}

void PhotoDisplayItem(PFileItem Item) {
  TScannerPictureBase* s = Photo();
  if (TItemBase* rec = RecordOf(Item); s && rec) s->DisplayItem(rec);
}

void PhotoDisplayFolder(PFileItem Item) {
  TScannerPictureBase* s = Photo();
  // The folder is the record's own, not one derived from the item's path.
  if (TItemBase* rec = RecordOf(Item); s && rec) s->DisplayFolder(rec->FFolder);
}

void PhotoDisplayTrash() {
  if (TScannerPictureBase* s = Photo()) s->DisplayTrash();
}

void PhotoGetPreviewFilePath(PFileItem Item, QString& S) {
  // Cleared first, so S is empty whenever no path can be got.
  S.clear();
  TScannerPictureBase* s = Photo();
  if (TItemBase* rec = RecordOf(Item); s && rec) S = s->GetPreviewFilePath(rec);
}

void PhotoClearScanFolders() {
  if (TScannerPictureBase* s = Photo()) s->FScanFolders.Clear();
}

void PhotoClearExcludeFolders() {
  if (TScannerPictureBase* s = Photo()) s->FExcludeFolders.Clear();
}

void PhotoRemoveScanFolder(int Index) {
  TScannerPictureBase* s = Photo();
  // Removes by the folder object at that index; an index out of range is ignored.
  if (s && Index >= 0 && Index < s->FScanFolders.Count()) s->FScanFolders.Remove(s->FScanFolders[Index]);
}

void PhotoRemoveExcludeFolder(int Index) {
  TScannerPictureBase* s = Photo();
  if (s && Index >= 0 && Index < s->FExcludeFolders.Count()) s->FExcludeFolders.Remove(s->FExcludeFolders[Index]);
}

int PhotoScanFolderCount() {
  TScannerPictureBase* s = Photo();
  return s ? s->FScanFolders.Count() : 0;
}

int PhotoExcludeFolderCount() {
  TScannerPictureBase* s = Photo();
  return s ? s->FExcludeFolders.Count() : 0;
}

TFolderBase* PhotoAddScanFolderFromDialog() {
  TScannerPictureBase* s = Photo();
  return s ? s->AddScanFolderFromDialog() : nullptr;
}

TFolderBase* PhotoAddExcludeFolderFromDialog() {
  TScannerPictureBase* s = Photo();
  return s ? s->AddExcludeFolderFromDialog() : nullptr;
}

void PhotoSetScanFolderPaths(const QStringList& Paths) {
  if (TScannerPictureBase* s = Photo()) s->SetScanFolderPaths(Paths);
}

void PhotoGetScanFolderPaths(QStringList& Paths) {
  if (TScannerPictureBase* s = Photo()) s->GetScanFolderPaths(Paths);
}

void PhotoSetExcludeFolderPaths(const QStringList& Paths) {
  if (TScannerPictureBase* s = Photo()) s->SetExcludeFolderPaths(Paths);
}

void PhotoGetExcludeFolderPaths(QStringList& Paths) {
  if (TScannerPictureBase* s = Photo()) s->GetExcludeFolderPaths(Paths);
}

void PhotoSetFileSizeMin(std::int64_t Value) {
  if (TScannerPictureBase* s = Photo()) s->PictureOptions().FileSizeMin = Value;
}

void PhotoSetFileSizeMax(std::int64_t Value) {
  if (TScannerPictureBase* s = Photo()) s->PictureOptions().FileSizeMax = Value;
}

void PhotoSetOnScanComplete(std::function<void()> Event) {
  TScannerPictureBase* s = Photo();
  if (!s) return;
  // Adapter that drops the sender; an empty Event detaches the callback.
  if (Event)
    s->FOnScanComplete = [Event](TScannerBase*) { Event(); };
  else
    s->FOnScanComplete = nullptr;
}

void PhotoSetOnScanProgress(std::function<void(const TScanInfo& Info)> Event) {
  TScannerPictureBase* s = Photo();
  if (!s) return;
  if (Event)
    s->FOnScanProgress = [Event](TScannerBase*, const TScanInfo& Info) { Event(Info); };
  else
    s->FOnScanProgress = nullptr;
}

void PhotoCancelScan() {
  if (TScannerPictureBase* s = Photo()) s->CancelScan();
}

void PhotoGetSummaryInfo(TSummaryInfo& Info) {
  TScannerPictureBase* s = Photo();
  // Without a scanner Info is cleared rather than left as it was.
  if (s)
    Info = s->FSummaryInfo;
  else
    Info.Clear();
}

void PhotoGetScanInfo(TScanInfo& Info) {
  TScannerPictureBase* s = Photo();
  if (s)
    Info = s->FScanInfo;
  else
    Info.Clear();
}

void EngineCopyPhotoRecords() {
  if (TScanEngine* e = Engine()) e->CopyPhotoRecords();
}

bool GetItemPhotoDeleted(PFileItem Item) {
  // Reads the record's current flag. The item's processed flag was copied from it only once, in
  // CopyPhotoRecords.
  TItemBase* rec = RecordOf(Item);
  return rec ? rec->FIsDeleted : false;
}

// An empty path for a null folder.
void GetLibraryFolderPath(TFolderBase* Folder, QString& S) { S = Folder ? Folder->GetFolderPath() : QString(); }
