/*
 * Holds the program's one scan engine and everything the window reaches it through: a Qt table
 * model over the engine's item list, free forwarding routines, selection rules, sorting, filters
 * and the result file. CreateScanEngine must run first; until then, and after FreeScanEngine,
 * nearly every routine returns an empty or zero default instead of touching the engine. The grid
 * model reads the engine's item list row by row, but only while no scan thread runs. Routines that
 * change selection refresh just the check column, while those that reorder or shrink the list
 * re-sort it on a worker and refill the grid, putting the remembered selected row back.
 */
#include "engine/zuqScanEngine.h"
#include "core/zuqModes.h"

#include <QDateTime>

#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>

#include "core/zuqSettings.h"
#include "core/zuqShownText.h"
#include "core/zuqTranslate.h"
#include "core/zuqUtils.h"
#include "engine/zuqLongWork.h"
#include "engine/zuqMLIntf.h"
#include "engine/zuqPicturePrint.h"
#include "engine/zuqSoundPrint.h"

namespace {

// The single engine. Every routine here tests it before use, so calls made before CreateScanEngine
// or after FreeScanEngine get defaults.
std::unique_ptr<TScanEngine> gEngine;

QDateTime ToDateTime(TDateTime D) {
  const double Day = std::floor(D);
  const QDate Date = QDate(1899, 12, 30).addDays(static_cast<qint64>(Day));
  // Rounding a fraction just under 1 can reach 86400000, which is not a valid time of day, so it
  // is held to the day's last millisecond. A negative result is raised to midnight.
  int Ms = static_cast<int>(std::llround((D - Day) * 86400000.0));
  if (Ms >= 86400000) Ms = 86399999;
  if (Ms < 0) Ms = 0;
  return QDateTime(Date, QTime::fromMSecsSinceStartOfDay(Ms));
}

// As the window's language writes a date and time.
QString DateTimeText(TDateTime D) { return ShownDateText(ToDateTime(D)); }

// As the CSV writes it: the system's date pattern, whatever language the window speaks.
QString MachineDateTimeText(TDateTime D) { return ToDateTime(D).toString(GetDateTimeFormat(true)); }


}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Result grid model

TResultGridModel::TResultGridModel(QObject* Parent) : QAbstractTableModel(Parent) {
  // The model can be built before the engine exists. In that case the settings' comparison mode
  // chooses the first columns.
  const std::uint8_t Mode = gEngine ? gEngine->CompareMode() : Settings.FComparisonMode;
  fColumns = DefaultColumns(Mode, Settings.ShowDuplicatesInMediaLib());
}

// Picks the columns by the mode's grid layout. Only the plain file layout depends on ShowMediaLib,
// which adds rcITunes and rcWMP after rcModified.
std::vector<TResultColumn> TResultGridModel::DefaultColumns(std::uint8_t Mode, bool ShowMediaLib) {
  using enum TResultColumn;
  switch (ModeGridLayout(Mode)) {
    case TGridLayout::glEmails: return {rcCheck, rcSubject, rcPath, rcSize, rcGroup, rcFrom, rcTo, rcReceived};
    case TGridLayout::glContacts:
      return {rcCheck, rcPath, rcSize, rcGroup, rcModified, rcName, rcAddress1, rcAddress2, rcAddress3};
    case TGridLayout::glPictures: return {rcCheck, rcName, rcPath, rcGroup, rcSize, rcModified, rcDimensions, rcSimilarity};
    case TGridLayout::glSound:
      return {rcCheck, rcName, rcPath, rcGroup, rcSize, rcModified, rcDuration, rcFormat, rcBitRate, rcSimilarity};
    case TGridLayout::glFiles: break;
  }
  std::vector<TResultColumn> C{rcCheck, rcName, rcPath, rcGroup, rcSize, rcModified};
  if (ShowMediaLib) {
    C.push_back(rcITunes);
    C.push_back(rcWMP);
  }
  return C;
}

// A change of columns changes columnCount, so the whole model is reset and views ask again for
// everything.
void TResultGridModel::SetColumns(std::vector<TResultColumn> Columns) {
  beginResetModel();
  fColumns = std::move(Columns);
  endResetModel();
}

// Linear search that returns -1 when the kind is not shown, for example rcITunes while the
// media-library columns are off.
int TResultGridModel::ColumnIndex(TResultColumn Kind) const {
  for (std::size_t I = 0; I < fColumns.size(); ++I) {
    if (fColumns[I] == Kind) return static_cast<int>(I);
  }
  return -1;
}

// A negative count is held to 0. An unchanged count sends no reset, so the view is not rebuilt for
// nothing.
void TResultGridModel::SetRowCount(int Count) {
  if (Count < 0) Count = 0;
  if (Count == fRowCount) return;
  beginResetModel();
  fRowCount = Count;
  endResetModel();
}

// Resets even when the count is unchanged, because the rows behind the same count may now be other
// items, as after a sort. UpdateGrid relies on this.
void TResultGridModel::ResetRows(int Count) {
  beginResetModel();
  fRowCount = Count < 0 ? 0 : Count;
  endResetModel();
}

// Emits selectedRowChanged only on a real change, so setting the same row again signals nothing.
void TResultGridModel::SetSelectedRow(int Row) {
  if (Row == fSelectedRow) return;
  fSelectedRow = Row;
  emit selectedRowChanged(Row);
}

// The scan thread fills the visible list while a scan runs; the grid reads nothing of it until the end.
static bool ListReadable() { return gEngine && !gEngine->ScanThreadExecuting(); }

// A name or folder that is not UTF-8 (or holds a "\x" of its own) is shown, copied and reported in the escaped
// byte form, never with U+FFFD standing in for a byte: two names that differ only there never read the same.
// A mail or contact row already holds its store's names in that escaped form: shown as they stand.
static bool NameNeedsEscape(const TFileItem& It) {
  if (It.Emails) return false;
  // NativeName is set only for a name kept as raw bytes. Any backslash in the text name also sends
  // it to the escaped form, not only one that begins "\x".
  return !It.NativeName.isNull() || It.Name.ToString().contains(QLatin1Char('\\'));
}
static bool FolderNeedsEscape(const TFileItem& It) {
  if (It.Emails) return false;
  return !It.NativePath.isNull() || It.Path.Text().contains(QLatin1Char('\\'));
}

// Differs from CellText only for name, path, size, modified and received cells. Every other cell,
// and every row or column out of range, goes to CellText.
QString TResultGridModel::ExportCellText(int Row, int Column) const {
  if (ListReadable() && Row >= 0 && Row < fRowCount && Row < gEngine->ItemCount() && Column >= 0 &&
      Column < static_cast<int>(fColumns.size())) {
    const PFileItem It = gEngine->fFiles[Row];
    const TResultColumn Kind = fColumns[static_cast<std::size_t>(Column)];
    // A renamed item's name cell is left to CellText, which shows the target's name. Escaping the
    // old native name here would show the name before the rename.
    const bool Renamed = It->fProcessed && It->ActionType == faRename && !It->TargetPath.isEmpty();
    if (Kind == TResultColumn::rcName && !Renamed && NameNeedsEscape(*It)) return EscapeNativeBytes(It->NativeFileName());
    if (Kind == TResultColumn::rcPath && FolderNeedsEscape(*It)) return EscapeNativeBytes(It->NativeFolder());
    // An export keeps the system's figures and dates whatever language the window speaks (the reports a person
    // reads take the window's from CellText, see ExportTableFromGrid).
    if (Kind == TResultColumn::rcSize) return FormatFileSize(It->Size, QLocale());
    // The date uses the machine's pattern, unlike CellText's DateTimeText, so an exported file
    // does not change with the window's language.
    if (Kind == TResultColumn::rcModified) return MachineDateTimeText(It->Modified);
    if (Kind == TResultColumn::rcReceived)
      return It->Emails ? MachineDateTimeText(It->Emails->ReceivedDate) : QString();
  }
  return CellText(Row, Column);
}

// A row must lie within both the grid's count and the engine's count, because the grid's count can
// lag behind a list that has just shrunk.
QString TResultGridModel::CellText(int Row, int Column) const {
  if (!ListReadable() || Row < 0 || Row >= fRowCount || Row >= gEngine->ItemCount()) return QString();
  if (Column < 0 || Column >= static_cast<int>(fColumns.size())) return QString();
  const PFileItem It = gEngine->fFiles[Row];
  const TMusicTagsInfo* T = It->MusicTags;
  const TEmailInfo* E = It->Emails;
  // Cells of an item without tags or mail data stay empty, so no row ever shows another item's values.
  switch (fColumns[static_cast<std::size_t>(Column)]) {
    case TResultColumn::rcCheck: return It->fSelected ? QStringLiteral("1") : QStringLiteral("0");
    case TResultColumn::rcName:
      // A renamed file is shown by the name it has now; the item keeps the old one, which its undo needs.
      if (It->fProcessed && It->ActionType == faRename) {
        const QString Target = It->TargetPath;
        // lastIndexOf gives -1 when there is no "/", so the whole target is returned.
        // "/a/b/new.txt" gives "new.txt".
        if (!Target.isEmpty()) return Target.mid(Target.lastIndexOf(QLatin1Char('/')) + 1);
      }
      return NameNeedsEscape(*It) ? EscapeNativeBytes(It->NativeFileName()) : QString(It->Name);
    case TResultColumn::rcPath:
      return FolderNeedsEscape(*It) ? EscapeNativeBytes(It->NativeFolder()) : RemoveLongPathPrefix(It->Path);
    case TResultColumn::rcGroup: return QString::number(It->DupGroup);
    case TResultColumn::rcSize: return FormatFileSize(It->Size);
    case TResultColumn::rcModified: return DateTimeText(It->Modified);
    case TResultColumn::rcITunes:
      // The setting is checked again here, so a column list kept from before it was switched off
      // shows empty cells. Bit 1 of MediaInfo gives "iT" and bit 4 gives "WM".
      return Settings.ShowDuplicatesInMediaLib() && (It->MediaInfo & 1) ? QStringLiteral("iT") : QString();
    case TResultColumn::rcWMP:
      return Settings.ShowDuplicatesInMediaLib() && (It->MediaInfo & 4) ? QStringLiteral("WM") : QString();
    case TResultColumn::rcTitle: return T ? T->Title : QString();
    case TResultColumn::rcArtist: return T ? T->Artist : QString();
    case TResultColumn::rcAlbum: return T ? T->Album : QString();
    case TResultColumn::rcTrack: return T ? T->Track : QString();
    case TResultColumn::rcYear: return T ? T->Year : QString();
    case TResultColumn::rcGenre: return T ? T->Genre : QString();
    case TResultColumn::rcDuration:
      // Tag values come first. Without tags, the sound print's figures are formatted, and an item
      // with neither stays empty. Bit rate follows the same order.
      return T ? T->Duration : It->Sound ? twinlark::sounds::DurationText(It->Sound->DurationMs) : QString();
    case TResultColumn::rcBitRate:
      return T ? T->BitRate : It->Sound ? twinlark::sounds::BitrateText(It->Sound->Bitrate) : QString();
    case TResultColumn::rcFormat: return It->Sound ? It->Sound->Format : QString();
    case TResultColumn::rcSubject: return E ? E->Subject : QString();
    case TResultColumn::rcFrom: return E ? E->From : QString();
    case TResultColumn::rcTo: return E ? E->To_ : QString();
    case TResultColumn::rcReceived: return E ? DateTimeText(E->ReceivedDate) : QString();
    case TResultColumn::rcAddress1: return E ? E->Address1 : QString();
    case TResultColumn::rcAddress2: return E ? E->Address2 : QString();
    case TResultColumn::rcAddress3: return E ? E->Address3 : QString();
    case TResultColumn::rcDimensions:
      return It->Picture ? QStringLiteral("%1 \u00D7 %2").arg(It->Picture->Width).arg(It->Picture->Height) : QString();
    case TResultColumn::rcSimilarity:
      // A picture's similarity is chosen before a sound's. An item with neither shows nothing.
      return It->Picture ? QStringLiteral("%1 %").arg(It->Picture->Similarity)
             : It->Sound ? QStringLiteral("%1 %").arg(It->Sound->Similarity)
                         : QString();
  }
  // Reached only for a column kind the switch does not name.
  return QString();
}

void TResultGridModel::RefreshRow(int Row) {
  if (Row < 0 || Row >= fRowCount || fColumns.empty()) return;
  // Signals every column of the one row, for all roles.
  emit dataChanged(index(Row, 0), index(Row, static_cast<int>(fColumns.size()) - 1));
}

void TResultGridModel::RefreshChecks() {
  if (fRowCount == 0 || fColumns.empty()) return;
  // Only column 0 changes when checks change, so only that column is signalled, for its text and
  // its check state.
  emit dataChanged(index(0, 0), index(fRowCount - 1, 0), {Qt::DisplayRole, Qt::CheckStateRole});
}

void TResultGridModel::RequestRepaint() { emit repaintRequested(); }

int TResultGridModel::rowCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : fRowCount; }

int TResultGridModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(fColumns.size());
}

QVariant TResultGridModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || !ListReadable()) return QVariant();
  const int Row = Index.row();
  switch (Role) {
    case Qt::DisplayRole: {
      // A contact kept apart from the automatic selection says why beside its name: what it holds beyond the
      // card that is kept.
      const QString Text = CellText(Row, Index.column());
      // Only the name column gets the suffix. For example, Beyond "phone\nnote" turns "Anna" into
      // "Anna  [also holds: phone; note]", with "also holds" translated.
      if (Index.column() < static_cast<int>(fColumns.size()) &&
          fColumns[static_cast<std::size_t>(Index.column())] == TResultColumn::rcName && Row < gEngine->ItemCount()) {
        const TEmailInfo* E = gEngine->fFiles[Row]->Emails;
        if (E && !E->Beyond.isEmpty())
          return Text + QStringLiteral("  [") + ZuqTranslate(QStringLiteral("also holds")) + QStringLiteral(": ") +
                 QString(E->Beyond).replace(QLatin1Char('\n'), QStringLiteral("; ")) + QLatin1Char(']');
      }
      return Text;
    }
    case Qt::CheckStateRole:
      // Only column 0 carries a check box. An invalid or out-of-range row gets no check state at
      // all, rather than an unchecked one.
      if (Index.column() != 0 || !gEngine || !gEngine->ItemValid(Row) || Row >= gEngine->ItemCount()) {
        return QVariant();
      }
      return gEngine->fFiles[Row]->fSelected ? Qt::Checked : Qt::Unchecked;
    // Extra roles for the view's painting, taken from the engine's row checks.
    case ShadedRole:
      return EngineCheckRow(Row);
    case ResolvedRole:
      return EngineCheckProcessed(Row);
    default:
      return QVariant();
  }
}

QVariant TResultGridModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  // Header texts come from fHeaderTexts. Any section it does not cover, and every other role or
  // orientation, goes to the base class.
  if (Orientation == Qt::Horizontal && Role == Qt::DisplayRole && Section >= 0 && Section < fHeaderTexts.size()) {
    return fHeaderTexts[Section];
  }
  return QAbstractTableModel::headerData(Section, Orientation, Role);
}

Qt::ItemFlags TResultGridModel::flags(const QModelIndex& Index) const {
  Qt::ItemFlags F = QAbstractTableModel::flags(Index);
  // A processed row still shows its check state but cannot be toggled, because the user-checkable
  // flag is withheld.
  if (Index.isValid() && Index.column() == 0 && ListReadable() && !EngineCheckProcessed(Index.row())) {
    F |= Qt::ItemIsUserCheckable;
  }
  return F;
}

// Accepts only a check-state change on column 0. It refuses while a scan runs, beyond either row
// count, and on processed rows, so the engine's selection and the view stay in step.
bool TResultGridModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
  if (!Index.isValid() || Index.column() != 0 || Role != Qt::CheckStateRole) return false;
  const int Row = Index.row();
  if (!ListReadable() || Row < 0 || Row >= gEngine->ItemCount() || Row >= fRowCount) return false;
  const PFileItem It = gEngine->fFiles[Row];
  if (It->fProcessed) return false;
  // Goes through FileItemSetSelected rather than the field, like SetItemSelected below.
  FileItemSetSelected(It, Value.toInt() == Qt::Checked);
  emit dataChanged(Index, Index, {Qt::DisplayRole, Qt::CheckStateRole});
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Life cycle

void CreateScanEngine() {
  // The result-file hooks are registered before the engine is built. The engine takes the
  // settings' mode and compare options.
  RegisterResultFileHooks();
  gEngine = std::make_unique<TScanEngine>(Settings.FComparisonMode, Settings.CompareOptions);
}

void FreeScanEngine() {
  // Late calls during the engine's destruction must already see no engine.
  std::unique_ptr<TScanEngine> Engine = std::move(gEngine);
  Engine.reset();
}

// Null before CreateScanEngine and after FreeScanEngine. Callers must test it.
TScanEngine* GetScanEngine() { return gEngine.get(); }

// ---------------------------------------------------------------------------------------------------------
// Forwarding routines

int EngineItemCount() { return gEngine ? gEngine->ItemCount() : 0; }
int EngineRealItemCount() { return gEngine ? gEngine->RealItemCount() : 0; }
PFileItem EngineItem(int AIndex) { return gEngine ? gEngine->Item(AIndex) : nullptr; }
bool EngineItemValid(int AIndex) { return gEngine ? gEngine->ItemValid(AIndex) : false; }

// Without an engine the caller learns why through ErrorText, instead of the call passing silently.
void EngineSetCompareMode(std::uint8_t Mode, TZuqCompareOptions CompareOptions, QString& ErrorText) {
  if (!gEngine) {
    ErrorText = QStringLiteral("Uninitialized engine");
    return;
  }
  gEngine->SetCompareMode(Mode, CompareOptions, ErrorText);
}

PFileItem EngineOriginalItem(PFileItem Item) { return gEngine ? gEngine->OriginalItem(Item) : nullptr; }

void EngineGetSummaryInfo(TScanEngineSummaryInfo& Info) {
  if (gEngine) Info = gEngine->SummaryInfo();
}

// Recalculates before copying, unlike EngineGetSummaryInfo, which copies the summary as it stands.
void EngineRecalcSummary(TScanEngineSummaryInfo& Info) {
  if (!gEngine) return;
  gEngine->RecalcSummary();
  Info = gEngine->SummaryInfo();
}

void EngineGetSkipInfo(TScanSkipInfo& Info) {
  if (gEngine) Info = gEngine->SkipInfo();
}

// Points into the engine's own list, so it is valid only while the engine lives. It is null
// without an engine.
QStringList* EngineIncludeFilePaths() { return gEngine ? &gEngine->IncludeFilePaths() : nullptr; }
bool EngineCheckRow(int ARow) { return gEngine ? gEngine->CheckRow(ARow) : false; }
bool EngineCheckProcessed(int ARow) { return gEngine ? gEngine->CheckProcessed(ARow) : false; }
bool EngineCheckRenamed(int ARow) { return gEngine ? gEngine->CheckRenamed(ARow) : false; }
bool IsCleanupRunning() { return gEngine ? gEngine->Cleanup() : false; }
bool IsScanRunning() { return gEngine ? gEngine->ScanThreadExecuting() : false; }

// With no engine there is nothing to clear, so this counts as success.
bool EngineClearResults() { return !gEngine || gEngine->ClearResults(); }
void EngineSetIncludeFileMasks(const QString& Masks) {
  if (gEngine) gEngine->SetIncludeFileMasks(Masks);
}
void EngineSetExcludeFileMasks(const QString& Masks) {
  if (gEngine) gEngine->SetExcludeFileMasks(Masks);
}
void EngineSetIncludeFilePaths(const QStringList* Paths) {
  if (gEngine) gEngine->SetFilePaths(2, Paths);
}
void EngineSetExcludeFilePaths(const QStringList* Paths) {
  if (gEngine) gEngine->SetFilePaths(3, Paths);
}
void EngineSetMasterFilePaths(const QStringList* Paths) {
  if (gEngine) gEngine->SetFilePaths(4, Paths);
}
void EngineSetFileSizeMin(std::int64_t Value) {
  if (gEngine) gEngine->FileSizeMin = Value;
}
void EngineSetFileSizeMax(std::int64_t Value) {
  if (gEngine) gEngine->FileSizeMax = Value;
}
void EngineSetOnFinishedScan(TFinishEvent Event) {
  if (gEngine) gEngine->OnFinishedScan = std::move(Event);
}
void EngineResetProgress() {
  if (gEngine) gEngine->ResetProgress();
}
// Grid is not used. The master-select warning is set from the settings before the list is built.
void EngineBuildFileList(TResultGridModel* Grid, TZuqScanOptions ScanOptions) {
  Q_UNUSED(Grid);
  if (gEngine) {
    SetMasterSelectWarning(Settings.IsMasterSelectMode());
    gEngine->BuildFileList(ScanOptions);
  }
}
void EngineStop() {
  if (gEngine) gEngine->Stop();
}
void EngineFillPathList(QStringList& List) {
  if (gEngine) gEngine->FillPathList(List);
}
void EngineGetCurrentProgress(TScanEngineStatusInfo& Info) {
  // Without an engine the caller gets an empty record, never what it held before.
  if (gEngine)
    gEngine->GetCurrentProgress(Info);
  else
    Info = TScanEngineStatusInfo{};
}
// Only the pointer is stored. The controller must outlive its use by the engine.
void EngineSetHeaderClickController(THeaderClickController* Controller) {
  if (gEngine) gEngine->FHeaderClickController = Controller;
}

// ---------------------------------------------------------------------------------------------------------
// One item

std::uint32_t GetItemDupGroup(PFileItem Item) { return Item ? Item->DupGroup : 0; }
bool GetItemSelected(PFileItem Item) { return Item ? Item->fSelected : false; }
bool GetItemProcessed(PFileItem Item) { return Item ? Item->fProcessed : false; }
PMusicTagsInfo GetItemMusicTags(PFileItem Item) { return Item ? Item->MusicTags.get() : nullptr; }

void GetItemFullName(PFileItem Item, QString& S) {
  if (!Item) {
    S.clear();
    return;
  }
  // A cloud file's folder is a display path of backslash separators, and its name follows one more of them.
  const QChar Sep = Item->fVirtualFile && Item->Path.startsWith(u'\\') ? QChar(u'\\') : QChar(u'/');
  const QString& Folder = Item->Path.Text();
  S = Folder.endsWith(Sep) ? Folder + Item->Name.ToString() : Folder + Sep + Item->Name.ToString();
}

void GetItemName(PFileItem Item, QString& S) { S = Item ? Item->Name : QString(); }
bool GetItemRecycled(PFileItem Item) { return Item ? Item->Recycled : false; }

// Mode 1 makes sure there is a trailing "/" and Mode 2 removes one. Any other mode returns the
// path as stored. For example, "/a/b" with Mode 1 gives "/a/b/", and "/" with Mode 2 stays "/"
// because of the size check.
void GetItemPath(PFileItem Item, std::uint8_t Mode, QString& S) {
  if (!Item) {
    S.clear();
    return;
  }
  S = Item->Path;
  if (Mode == 1 && !S.endsWith(u'/')) S += u'/';
  if (Mode == 2 && S.endsWith(u'/') && S.size() > 1) S.chop(1);
}

std::int64_t GetItemSize(PFileItem Item) { return Item ? Item->Size : 0; }
TDateTime GetItemModified(PFileItem Item) { return Item ? Item->Modified : 0; }
TFilterCategory GetItemCategory(PFileItem Item) { return Item ? Item->Category : fcOther; }
std::uint8_t GetItemMediaInfo(PFileItem Item) { return Item ? Item->MediaInfo : 0; }

void ClearItemPlayLists(PFileItem Item) {
  if (Item && Item->PlayLists) Item->PlayLists->clear();
}
void SetItemActionGroup(PFileItem Item, std::int32_t Value) {
  if (Item) Item->ActionGroup = Value;
}
void SetItemActionType(PFileItem Item, TFileItemAction Value) {
  if (Item) Item->ActionType = Value;
}
void SetItemTargetPath(PFileItem Item, const QString& Value) {
  if (Item) Item->TargetPath = Value;
}
void SetItemPath(PFileItem Item, const QString& Value) {
  if (Item) Item->Path = Value;
}
void SetItemName(PFileItem Item, const QString& Value) {
  if (Item) Item->Name = Value;
}
void SetItemRecycled(PFileItem Item, bool Value) {
  if (Item) Item->Recycled = Value;
}
// Unlike the plain field setters above, selection and processed state go through the FileItemSet
// routines.
void SetItemSelected(PFileItem Item, bool Value) {
  if (Item) FileItemSetSelected(Item, Value);
}
void SetItemProcessed(PFileItem Item, bool Value) {
  if (Item) FileItemSetProcessed(Item, Value);
}

// ---------------------------------------------------------------------------------------------------------
// Grid binding

void UpdateGrid(TResultGridModel* Grid, int ARow, bool Repaint) {
  // Rows at or beyond the engine's count throw. A negative row, or one the grid does not have yet,
  // refills the whole grid. For example, with 10 grid rows and 12 items, row 11 resets the grid to
  // 12 rows.
  if (Grid == nullptr || !gEngine) return;
  const int Count = gEngine->ItemCount();
  if (ARow >= Count) throw std::out_of_range("UpdateGrid: invalid row index specified");
  if (ARow < 0 || ARow >= Grid->RowCount()) {
    Grid->ResetRows(Count);
    // The selected item is found again by identity, because a sort or a removal may have moved it
    // to another row.
    if (const PFileItem Remembered = gEngine->SelectedItem()) {
      const int Row = gEngine->fFiles.IndexOf(Remembered);
      if (Row >= 0) Grid->SetSelectedRow(Row);
    }
  } else {
    Grid->RefreshRow(ARow);
  }
  if (Repaint) Grid->RequestRepaint();
}

// An empty grid has no check column to refresh, so nothing is signalled.
void RefreshGridChecks(TResultGridModel* Grid) {
  if (Grid == nullptr || Grid->RowCount() == 0 || !gEngine) return;
  Grid->RefreshChecks();
  Grid->RequestRepaint();
}

// ---------------------------------------------------------------------------------------------------------
// Selection rules

namespace {
template <typename F>
void RunRule(TResultGridModel* Grid, F Rule) {
  if (!gEngine) return;
  Rule(*gEngine);
  RefreshGridChecks(Grid);
}
}  // namespace

void EngineAutoSelect(TResultGridModel* Grid, TSelectMethod ASelectMethod) {
  if (!gEngine) return;
  // Every check is cleared first, so the automatic selection starts from nothing rather than
  // adding to earlier checks.
  EngineUnSelectAll(Grid);
  gEngine->AutoSelect(ASelectMethod);
  UpdateGrid(Grid, -1, true);  // the rule reorders the list
}

void EngineReverseSelection(TResultGridModel* Grid) {
  RunRule(Grid, [](TScanEngine& E) { E.ReverseSelection(); });
}
void EngineSelectAll(TResultGridModel* Grid) {
  RunRule(Grid, [](TScanEngine& E) { E.SelectAll(); });
}
void EngineUnSelectAll(TResultGridModel* Grid) {
  RunRule(Grid, [](TScanEngine& E) { E.UnSelectAll(); });
}
void EngineSelectGroupsExceptItemFolder(TResultGridModel* Grid, int ItemIndex, bool Recursive) {
  RunRule(Grid, [&](TScanEngine& E) { E.SelectAllThisGroupsExceptThisFolder(ItemIndex, Recursive); });
}
void EngineSelectGroupsExceptFolder(TResultGridModel* Grid, const QString& AFolder, bool Recursive) {
  RunRule(Grid, [&](TScanEngine& E) { E.SelectAllThisGroupsExceptThisFolder(AFolder, Recursive); });
}
void EngineSelectAllInGroupButThisOne(TResultGridModel* Grid, int ItemIndex) {
  RunRule(Grid, [&](TScanEngine& E) { E.SelectAllInGroupButThisOne(ItemIndex); });
}
void EngineSelectDuplicatesInSameFolder(TResultGridModel* Grid, const QString& AFolder, bool ASelectInSubFolders) {
  RunRule(Grid, [&](TScanEngine& E) { E.SelectDuplicatesInSameFolder(AFolder, ASelectInSubFolders); });
}
void EngineSelectDuplicatesInSameAlbum(TResultGridModel* Grid, PFileItem Item, bool ASelectInSubAlbums) {
  // No item carries an album record on this system (see TScanEngine::SelectDuplicatesInSameAlbum).
  Q_UNUSED(Item);
  // The album name is always passed empty, and the item is not used.
  RunRule(Grid, [&](TScanEngine& E) { E.SelectDuplicatesInSameAlbum(QString(), ASelectInSubAlbums); });
}
void EngineSelectHighestBitRateInGroup(TResultGridModel* Grid, bool Invert) {
  RunRule(Grid, [&](TScanEngine& E) { E.SelectHighestBitRateInGroup(Invert); });
}
void EngineSelectLargestSizeInGroup(TResultGridModel* Grid) {
  RunRule(Grid, [](TScanEngine& E) { E.SelectLargestSizeInGroup(); });
}
void EngineSelectMediaDuplicates(TResultGridModel* Grid, std::uint8_t Kind) {
  RunRule(Grid, [&](TScanEngine& E) { E.SelectMediaDuplicates(Kind); });
}
void EngineLeaveNewestOldestInEachFolder(TResultGridModel* Grid, bool aIsNewest) {
  RunRule(Grid, [&](TScanEngine& E) { E.LeaveNewestOldestInEachFolder(aIsNewest); });
}

TScanResults::TMasterFileCounts EngineMasterFileCounts() {
  return gEngine ? gEngine->MasterFileCounts() : TScanResults::TMasterFileCounts{};
}

int EngineMasterFilesInGroup(std::uint32_t Group) { return gEngine ? gEngine->MasterFilesInGroup(Group) : 0; }

// Without an engine all three outputs are cleared rather than left as they were.
void EngineGetSelectedInfo(int& SelCount, int& ActiveCount, QString& SizeText) {
  if (!gEngine) {
    SelCount = 0;
    ActiveCount = 0;
    SizeText.clear();
    return;
  }
  gEngine->GetSelectedInfo(SelCount, ActiveCount, SizeText);
}

// ---------------------------------------------------------------------------------------------------------
// Sorting and housekeeping

namespace {

// Returns true when there is nothing to do, otherwise whether the sort ran to the end. A stopped
// sort returns false, restores the remembered sort state and leaves the list as it was.
bool SortGridAs(TResultGridModel* Grid, int AColIndex, TColumnSortOrder ASortOrder, bool Force) {
  if (!gEngine) return true;
  TScanEngine& E = *gEngine;
  const int Count = E.ItemCount();
  if (Count == 0) {
    // With no items the remembered count goes back to 0, so the next list, whatever its column, is
    // never taken as already sorted.
    E.fLastSortCount = 0;
    return true;
  }
  if (AColIndex < 0) return true;
  const int GridRows = Grid ? Grid->RowCount() : -1;
  // Skipped only when column, order and count match the last sort and the grid already shows every
  // item. Force bypasses this.
  if (!Force && AColIndex == E.fLastSortColumn && ASortOrder == E.fLastSortOrder && Count == E.fLastSortCount &&
      Count == GridRows) {
    return true;  // already in that order
  }
  // Kept so that a stopped sort can restore the remembered state, and the next request is then not
  // taken as already done.
  const int ColumnBefore = E.fLastSortColumn;
  const TColumnSortOrder OrderBefore = E.fLastSortOrder;
  const int CountBefore = E.fLastSortCount;
  E.fLastSortColumn = AColIndex;
  E.fLastSortOrder = ASortOrder;
  E.fLastSortCount = Count;
  const int SelRow = Grid ? Grid->SelectedRow() : -1;
  // The grid's selected item is remembered so that UpdateGrid can find its new row after the
  // reorder.
  E.fSelectedItem = (SelRow >= 0 && SelRow < Count && E.ItemValid(SelRow)) ? E.fFiles[SelRow] : nullptr;

  // Grid column indexes become the sort's column numbers. For mail, indexes 0 to 6 go through the
  // table, so 1 gives 13. For contacts, 0 to 7 add 20, so 3 gives 23. Other layouts pass 0 to 4
  // unchanged.
  int Column = AColIndex;
  const std::uint8_t Mode = E.CompareMode();
  if (IsMailMode(Mode)) {
    static const int Map[] = {18, 13, 14, 15, 16, 17, 19};
    if (AColIndex <= 6) Column = Map[AColIndex];
  } else if (IsContactMode(Mode)) {
    if (AColIndex <= 7) Column = 20 + AColIndex;
  } else if (AColIndex > 4 && Grid) {
    // For example, in the pictures layout AColIndex 5 gives grid column 6, which is rcDimensions,
    // and so sort column 30.
    const int GridColumn = AColIndex + 1;
    const auto& Cols = Grid->Columns();
    if (GridColumn < static_cast<int>(Cols.size())) {
      const TResultColumn Kind = Cols[static_cast<std::size_t>(GridColumn)];
      const bool MediaLib = Settings.ShowDuplicatesInMediaLib();
      if (MediaLib && Kind == TResultColumn::rcITunes) Column = 28;
      else if (MediaLib && Kind == TResultColumn::rcWMP) Column = 29;
      else if (Kind == TResultColumn::rcDimensions) Column = 30;
      else if (Kind == TResultColumn::rcSimilarity) Column = 31;
      else if (IsSoundMode(Mode) && Kind == TResultColumn::rcDuration) Column = 32;
      else if (Kind == TResultColumn::rcFormat) Column = 33;
      else if (IsSoundMode(Mode) && Kind == TResultColumn::rcBitRate) Column = 34;
      else if (Kind >= TResultColumn::rcTitle && Kind <= TResultColumn::rcBitRate) {
        // Relies on the enum order from rcTitle to rcBitRate following the sort's own order.
        // rcTitle gives 5, the next kind 6, and so on.
        Column = 5 + (static_cast<int>(Kind) - static_cast<int>(TResultColumn::rcTitle));
      }
    }
  }
  // A long list is sorted on a worker (a copy of the list's order: the list itself stays as the grid shows it)
  // and the new order taken here; a stopped sort leaves the list as it was.
  std::vector<PFileItem> Order;
  // An exception raised on the worker is caught there and rethrown here, in the caller, after the
  // work has ended.
  std::exception_ptr Failure;
  const bool Done = RunLongWork(TLongWorkKind::lwSort, Count, [&](TWorkProgress& P) {
    try {
      const std::vector<PFileItem> Rows = E.fFiles.List();
      Order = TScanResults::SortedOrder(Rows, Column, ASortOrder, &P);
    } catch (...) {
      Failure = std::current_exception();
    }
  });
  if (Failure) std::rethrow_exception(Failure);
  // The new order is taken only when it covers exactly the current list. Otherwise, as after a
  // stop, the remembered sort state is restored.
  if (Done && Order.size() == E.fFiles.List().size()) {
    E.TakeSortedOrder(std::move(Order));
  } else {
    E.fLastSortColumn = ColumnBefore;
    E.fLastSortOrder = OrderBefore;
    E.fLastSortCount = CountBefore;
  }
  // The grid is refilled even after a stop, which also puts the remembered selected row back.
  UpdateGrid(Grid, -1, true);
  return Done;
}

}  // namespace

bool SortGrid(TResultGridModel* Grid, int AColIndex, TColumnSortOrder ASortOrder) {
  return SortGridAs(Grid, AColIndex, ASortOrder, false);
}

// Forces a re-sort. A list never sorted gets column 2, ascending.
void RefreshSortedGrid(TResultGridModel* Grid) {
  if (Grid == nullptr || !gEngine) return;
  // The list changed under the grid: sorted again whatever order it had, and the grid refilled.
  if (gEngine->fLastSortColumn >= 0) SortGridAs(Grid, gEngine->fLastSortColumn, gEngine->fLastSortOrder, true);
  else SortGridAs(Grid, 2, soAsc, true);
  // SortGridAs returns before UpdateGrid when the list is empty, so the grid is emptied here
  // instead.
  if (gEngine->ItemCount() == 0) Grid->SetRowCount(0);
  gEngine->RecalcSummary();
}

// Only refills the grid and does not re-sort, because removing resolved rows keeps the others in
// order.
void EngineCleanResolved(TResultGridModel* Grid) {
  if (!gEngine) return;
  gEngine->CleanResolved();
  UpdateGrid(Grid, -1, true);
}

// Each removal re-sorts and refills through RefreshSortedGrid, which also recalculates the
// summary.
void EngineRemoveByExtension(TResultGridModel* Grid, int AIndex) {
  if (!gEngine) return;
  gEngine->RemoveByExtension(AIndex);
  RefreshSortedGrid(Grid);
}
void EngineRemoveByFolder(TResultGridModel* Grid, int AIndex) {
  if (!gEngine) return;
  gEngine->RemoveByFolder(AIndex);
  RefreshSortedGrid(Grid);
}
void EngineRemoveByFolderSub(TResultGridModel* Grid, int AIndex) {
  if (!gEngine) return;
  gEngine->RemoveByFolderSub(AIndex);
  RefreshSortedGrid(Grid);
}

// ---------------------------------------------------------------------------------------------------------
// Filters

bool EngineFilterResults(TResultGridModel* Grid, const TSearchFilterFiles& Filter) {
  // Without an engine there is nothing to filter, and this counts as done.
  if (!gEngine) return true;
  const TSearchFilterFiles Copy = Filter;
  const bool Done = gEngine->FilterResults(Copy);
  RefreshSortedGrid(Grid);
  return Done;
}
void EngineCloseFilterResults(TResultGridModel* Grid) {
  if (!gEngine) return;
  gEngine->CloseFilterResults();
  RefreshSortedGrid(Grid);
}
void EngineSetCategoryFilter(TResultGridModel* Grid, TFilterCategory AFilter, bool ASetOnly) {
  if (!gEngine) return;
  gEngine->SetCategoryFilter(AFilter, ASetOnly);
  RefreshSortedGrid(Grid);
}
double EngineGetStatsByCategory(TFilterCategory AFilter, bool& Found) {
  return gEngine ? gEngine->GetStatsByCategory(AFilter, Found) : 0.0;
}
// Without an engine each of the seven shares is -1.0.
std::array<double, 7> EngineCategoryShares() {
  if (gEngine) return gEngine->CategoryShares();
  std::array<double, 7> None;
  None.fill(-1.0);
  return None;
}

// ---------------------------------------------------------------------------------------------------------
// Result file

int EngineSaveToFile(const QString& FileName) {
  // Returns 0 without an engine. The engine's current mode is written with the list.
  return gEngine ? gEngine->SaveToFile(FileName, gEngine->CompareMode()) : 0;
}

// With a grid the list is re-sorted and the grid refilled. Without one only the summary is
// recalculated. Both happen even when loading fails.
bool EngineLoadFromFile(TResultGridModel* Grid, const QString& FileName, QString* ErrorText) {
  if (!gEngine) return false;
  const bool Ok = gEngine->LoadFromFile(FileName, gEngine->CompareMode(), ErrorText);
  if (Grid) RefreshSortedGrid(Grid);
  else gEngine->RecalcSummary();
  return Ok;
}

// ---------------------------------------------------------------------------------------------------------
// --- Mail/contact scanner, file-system plug-in and photo scanner routines (Plugin..., Photo...,
// EngineUpdateItem, EngineIsOutlookExpressMode, EngineCleanupScannerPlugin, EngineCopyPhotoRecords,
// GetItemPhotoDeleted): implemented in zuqScanEngineBridge.cpp.
