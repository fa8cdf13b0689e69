#pragma once
// The comparison modes of a scan and the answers of modal questions: the numbers are the ones stored in the
// settings and result files and shown by the windows, so the enumerators carry them explicitly. Both enums
// convert to their numbers, so fields and calls that hold the plain numbers take them as they are.
#include <cstdint>

enum TComparisonMode : std::uint8_t {
  cmCrcAndSize = 0,        // CRC-32 checksum and size
  cmByteByByte = 1,        // contents, byte by byte
  cmFileName = 2,          // file names only
  cmMusicTags = 3,         // the music tags
  cmEmails = 4,            // mail of the mail program
  cmContacts = 5,          // contacts of the address book
  cmIPhoto = 6,            // the iPhoto library
  cmITunes = 7,            // the iTunes library
  cmPhotos = 8,            // the Photos library
  cmGoogleDrive = 9,       // a cloud drive
  cmFolderComparison = 10, // folders against master folders
  cmDropbox = 11,          // a cloud drive
  cmOutlookMail = 12,      // Outlook mail
  cmOutlookContacts = 13,  // Outlook contacts
  cmSimilarPictures = 14,  // pictures that look alike (resized, re-saved, turned, mirrored, cropped)
  cmSameMusic = 15         // one recording by how it sounds (any format, bitrate, volume or trim)
};
inline constexpr int HighestComparisonMode = cmSameMusic;

// ---- one row per mode ----
// Everything that differs from one comparison mode to another is a column of the mode's row, so the engine, the
// settings and the windows ask the row (through the predicates below) instead of testing mode numbers, and a new
// mode is one more row plus its comparer.

// What a mode searches.
enum class TModeKind : std::uint8_t {
  mkNone,              // no such mode
  mkFileContent,       // files compared by content (checksum or bytes)
  mkFileName,          // files compared by name
  mkMusicTags,         // files compared by their music tags
  mkFolderComparison,  // folders compared against master folders, by content
  mkMail,
  mkContacts,
  mkMediaLibrary,      // the tracks of a media-player library
  mkPhotoLibrary,      // the pictures of a photo library
  mkCloud,             // the files of a cloud drive
  mkPictures,          // pictures compared by how they look
  mkMusicSound         // audio files compared by how they sound
};

// What finds and groups the mode's items.
enum class TModeComparer : std::uint8_t {
  mcNone,
  mcCRC,           // checksum and size
  mcBBB,           // byte by byte
  mcFName,         // file name
  mcTags,          // music-tag key
  mcVirtual,       // the active file-system plug-in's files, compared by checksum
  mcScanner,       // a mail or contact scanner groups its own rows
  mcPhotoScanner,  // a photo-library scanner groups its own pictures
  mcPictures,      // picture fingerprints
  mcSound          // acoustic fingerprints
};

// The result grid's base columns.
enum class TGridLayout : std::uint8_t {
  glFiles,     // name, path, group, size, modified (and the two library columns when shown)
  glEmails,    // subject, path, size, group, from, to, received
  glContacts,  // path, size, group, modified, full name, three addresses
  glPictures,  // the file columns, then the picture's dimensions and its similarity to the group's kept picture
  glSound      // the file columns, then the recording's duration, format, bitrate and similarity to the kept one
};

// Whether the results are shown in master-folder selection.
enum class TMasterSelect : std::uint8_t {
  msNever,
  msOptional,  // when the user switched master-folder selection on
  msAlways
};

// The preview pane.
enum class TModePreview : std::uint8_t {
  mpHidden,         // no preview: button hidden, pane closed
  mpPhotoScanner,   // the button shows when the photo scanner can preview; the pane is left as it is
  mpUntouched,      // the button shows; the pane is left as it is
  mpFromSettings    // the button shows and the pane follows the saved preview setting
};

// The library a mode scans (the item's library membership follows from it), and what must be there for the mode
// to be offered.
enum class TModeLibrary : std::uint8_t { mlNone, mlITunes, mlIPhoto, mlPhotos };
enum class TModeSource : std::uint8_t { msrAlways, msrITunes, msrIPhoto, msrPhotos, msrOutlook };

// The file categories of the category bar, one bit per category in the order of the bar (archives, documents,
// music, pictures, video, other; bit 0 is "all files").
inline constexpr std::uint8_t CategoryBit(int Category) { return static_cast<std::uint8_t>(1u << Category); }
inline constexpr std::uint8_t AllCategoryBits = 0x7E;
inline constexpr std::uint8_t MediaCategoryBits = 0x38;  // music, pictures, video

// The controls of step 1, one bit each.
enum TStep1Control : std::uint16_t {
  s1FolderLists = 1u << 0,      // the mode stores its own folder lists
  s1SelectFolders = 1u << 1,    // the bar with the path edit and the folder button; dropped folders are taken
  s1DropHints = 1u << 2,        // the drop hints of empty folder lists
  s1ExcludeList = 1u << 3,      // the exclude list's zone
  s1Masks = 1u << 4,            // the mask edits and their "Select..." buttons
  s1MasksReadOnly = 1u << 5,    // the masks are chosen through the mask dialog only
  s1SizeLimits = 1u << 6,       // the size-limit boxes
  s1ProviderFolders = 1u << 7   // folders are picked from the provider ("Add Dropbox Folder", refresh buttons)
};

// What a mode does to the settings dialog's boxes when its button is checked: whether a box is enabled
// afterwards (Keep: left as it is) and whether it is unchecked or checked, its setting with it.
enum class TRuleEnable : std::uint8_t { Keep, On, Off };
enum class TRuleCheck : std::uint8_t { Keep, Clear, Set };
struct TBoxRule {
  TRuleEnable Enable = TRuleEnable::Keep;
  TRuleCheck Check = TRuleCheck::Keep;
};
struct TModeSettingsRule {
  TBoxRule IncludeFilename, IncludeExtension, IncludeFileSize, IncludeEXIF;
  TBoxRule MasterSelect;            // the folder comparison's switch
  bool ShowMediaLibShown = true;    // "Show duplicates in media libraries"
  bool ShowMediaLibEnabled = true;
  bool OptionsEnabled = true;       // the scan options of the folder walk
  bool HideChangeNote = false;      // else the note is left as it is
};
namespace ModeRules {
inline constexpr TBoxRule On{TRuleEnable::On, TRuleCheck::Keep};
inline constexpr TBoxRule Off{TRuleEnable::Off, TRuleCheck::Keep};
inline constexpr TBoxRule OnCleared{TRuleEnable::On, TRuleCheck::Clear};
inline constexpr TBoxRule OffCleared{TRuleEnable::Off, TRuleCheck::Clear};
inline constexpr TBoxRule OffSet{TRuleEnable::Off, TRuleCheck::Set};
inline constexpr TBoxRule Keep{};
// Columns: file name, extension, file size, EXIF, folder comparison switch, media-library box shown and enabled,
// scan options enabled, change note hidden.
inline constexpr TModeSettingsRule FileContent{On, On, OffCleared, OffCleared, OnCleared, true, true, true, false};
inline constexpr TModeSettingsRule FileName{OffCleared, On, On, On, OnCleared, true, true, true, false};
inline constexpr TModeSettingsRule MusicTags{On, On, On, OffCleared, OnCleared, true, true, true, false};
inline constexpr TModeSettingsRule Mail{Off, Off, Off, OffCleared, Keep, false, false, false, true};
inline constexpr TModeSettingsRule PhotoLibrary{Off, Off, Off, OffCleared, Keep, false, true, false, true};
inline constexpr TModeSettingsRule MediaLibrary{On, On, OffCleared, OffCleared, OffCleared, true, false, true, false};
inline constexpr TModeSettingsRule Cloud{On, On, On, OffCleared, OffCleared, false, false, true, false};
inline constexpr TModeSettingsRule FolderComparison{On, On, OffCleared, OffCleared, OffSet, true, true, true, false};
inline constexpr TModeSettingsRule Pictures{OffCleared, OffCleared, OffCleared, OffCleared, OffCleared, false, false, true, false};
}  // namespace ModeRules

struct TModeRow {
  std::uint8_t Mode;
  TModeKind Kind;
  TModeComparer Comparer;
  TGridLayout Grid;
  bool SaveDup;            // the results can be saved as a duplicate list (".dup")
  bool SaveScan;           // the scan can be saved (".ssc" with its ".dup")
  bool AutoSave;           // the results of a finished scan are saved automatically
  bool ImportLastScan;     // "Import last scan results" is offered
  bool Undo;               // actions can be undone
  TMasterSelect Master;
  bool CategoryBar;
  std::uint8_t Categories; // the enabled category buttons
  TModePreview Preview;
  std::uint16_t Step1;     // TStep1Control bits
  bool ImportButtons;      // the import buttons of steps 1 and 2
  std::uint8_t MenuSlot;   // the scan-mode menu item that names the mode
  bool InMenu;             // the mode is offered in the scan-mode menu
  TModeLibrary Library;
  TModeSource Source;
  const char* Caption;     // the mode's name in messages (English)
  const char* MenuCaption; // the menu item's caption, shown as the mode caption (English)
  TModeSettingsRule SettingsRule;  // what checking the mode's button in the settings dialog does
};

inline constexpr std::uint16_t FileStep1 = s1FolderLists | s1SelectFolders | s1DropHints | s1ExcludeList | s1Masks |
                                           s1SizeLimits;

// clang-format off
inline constexpr TModeRow ModeRows[HighestComparisonMode + 1] = {
  // mode, kind, comparer, grid,
  //   dup, ssc, auto-save, last scan, undo, master, category bar, categories, preview, step 1, import,
  //   menu slot, in menu, library, source, caption, menu caption, settings dialog rule
  {cmCrcAndSize, TModeKind::mkFileContent, TModeComparer::mcCRC, TGridLayout::glFiles,
   true, true, true, true, true, TMasterSelect::msOptional, true, AllCategoryBits, TModePreview::mpFromSettings,
   FileStep1, true, 0, true, TModeLibrary::mlNone, TModeSource::msrAlways, "CRC32 Checksum + FileSize", "File Search", ModeRules::FileContent},
  {cmByteByByte, TModeKind::mkFileContent, TModeComparer::mcBBB, TGridLayout::glFiles,
   true, true, true, true, true, TMasterSelect::msOptional, true, AllCategoryBits, TModePreview::mpFromSettings,
   FileStep1, true, 0, true, TModeLibrary::mlNone, TModeSource::msrAlways, "Byte-by-Byte Comparison", "File Search", ModeRules::FileContent},
  {cmFileName, TModeKind::mkFileName, TModeComparer::mcFName, TGridLayout::glFiles,
   true, true, true, true, true, TMasterSelect::msOptional, true, AllCategoryBits, TModePreview::mpFromSettings,
   FileStep1, true, 0, true, TModeLibrary::mlNone, TModeSource::msrAlways, "Filename Only (fast scan)", "File Search", ModeRules::FileName},
  {cmMusicTags, TModeKind::mkMusicTags, TModeComparer::mcTags, TGridLayout::glFiles,
   true, true, true, false, true, TMasterSelect::msOptional, true, AllCategoryBits, TModePreview::mpFromSettings,
   FileStep1 | s1MasksReadOnly, true, 3, true, TModeLibrary::mlNone, TModeSource::msrAlways, "Compare Music Tags",
   "Music Scan", ModeRules::MusicTags},
  {cmEmails, TModeKind::mkMail, TModeComparer::mcScanner, TGridLayout::glEmails,
   false, false, false, false, false, TMasterSelect::msNever, false, AllCategoryBits, TModePreview::mpHidden,
   s1ExcludeList, false, 1, true, TModeLibrary::mlNone, TModeSource::msrAlways, "Emails", "Email Mode", ModeRules::Mail},
  {cmContacts, TModeKind::mkContacts, TModeComparer::mcScanner, TGridLayout::glContacts,
   false, false, false, false, false, TMasterSelect::msNever, false, AllCategoryBits, TModePreview::mpHidden,
   0, false, 2, true, TModeLibrary::mlNone, TModeSource::msrAlways, "Contacts", "Contacts Scan", ModeRules::Mail},
  {cmIPhoto, TModeKind::mkPhotoLibrary, TModeComparer::mcPhotoScanner, TGridLayout::glFiles,
   false, false, false, false, false, TMasterSelect::msNever, false, AllCategoryBits, TModePreview::mpPhotoScanner,
   s1FolderLists | s1ExcludeList | s1SizeLimits, false, 4, false, TModeLibrary::mlIPhoto, TModeSource::msrIPhoto,
   "iPhoto Library", "iPhoto Scan", ModeRules::PhotoLibrary},
  {cmITunes, TModeKind::mkMediaLibrary, TModeComparer::mcVirtual, TGridLayout::glFiles,
   false, false, false, false, true, TMasterSelect::msNever, true, MediaCategoryBits, TModePreview::mpFromSettings,
   s1FolderLists | s1ExcludeList | s1SizeLimits, false, 5, true, TModeLibrary::mlITunes, TModeSource::msrITunes,
   "iTunes Library", "iTunes Scan", ModeRules::MediaLibrary},
  {cmPhotos, TModeKind::mkPhotoLibrary, TModeComparer::mcPhotoScanner, TGridLayout::glFiles,
   false, false, false, false, false, TMasterSelect::msNever, false, AllCategoryBits, TModePreview::mpPhotoScanner,
   s1FolderLists | s1SizeLimits, false, 6, false, TModeLibrary::mlPhotos, TModeSource::msrPhotos, "Photos Library",
   "Photos Scan", ModeRules::PhotoLibrary},
  {cmGoogleDrive, TModeKind::mkCloud, TModeComparer::mcVirtual, TGridLayout::glFiles,
   false, false, false, false, false, TMasterSelect::msNever, true, AllCategoryBits, TModePreview::mpUntouched,
   s1FolderLists | s1ExcludeList | s1Masks | s1SizeLimits, false, 7, true, TModeLibrary::mlNone,
   TModeSource::msrAlways, "Google Drive", "Google Drive", ModeRules::Cloud},
  {cmFolderComparison, TModeKind::mkFolderComparison, TModeComparer::mcCRC, TGridLayout::glFiles,
   true, true, false, false, true, TMasterSelect::msAlways, true, AllCategoryBits, TModePreview::mpFromSettings,
   FileStep1, true, 8, true, TModeLibrary::mlNone, TModeSource::msrAlways, "Folder Comparison", "Folder Comparison", ModeRules::FolderComparison},
  {cmDropbox, TModeKind::mkCloud, TModeComparer::mcVirtual, TGridLayout::glFiles,
   false, false, false, false, false, TMasterSelect::msNever, true, AllCategoryBits, TModePreview::mpUntouched,
   s1FolderLists | s1DropHints | s1ExcludeList | s1Masks | s1SizeLimits | s1ProviderFolders, false, 9, true,
   TModeLibrary::mlNone, TModeSource::msrAlways, "Dropbox Scan", "Dropbox Scan", ModeRules::Cloud},
  {cmOutlookMail, TModeKind::mkMail, TModeComparer::mcScanner, TGridLayout::glEmails,
   false, false, false, false, false, TMasterSelect::msNever, false, AllCategoryBits, TModePreview::mpHidden,
   s1ExcludeList, false, 10, false, TModeLibrary::mlNone, TModeSource::msrOutlook, "Outlook Mail", "Outlook Mail", ModeRules::Mail},
  {cmOutlookContacts, TModeKind::mkContacts, TModeComparer::mcScanner, TGridLayout::glContacts,
   false, false, false, false, false, TMasterSelect::msNever, false, AllCategoryBits, TModePreview::mpHidden,
   0, false, 11, false, TModeLibrary::mlNone, TModeSource::msrOutlook, "Outlook Contacts", "Outlook Contacts", ModeRules::Mail},
  {cmSimilarPictures, TModeKind::mkPictures, TModeComparer::mcPictures, TGridLayout::glPictures,
   true, true, true, true, true, TMasterSelect::msOptional, false, AllCategoryBits, TModePreview::mpFromSettings,
   FileStep1, true, 12, true, TModeLibrary::mlNone, TModeSource::msrAlways, "Similar Pictures", "Similar Pictures",
   ModeRules::Pictures},
  {cmSameMusic, TModeKind::mkMusicSound, TModeComparer::mcSound, TGridLayout::glSound,
   true, true, true, true, true, TMasterSelect::msOptional, false, AllCategoryBits, TModePreview::mpFromSettings,
   FileStep1, true, 13, true, TModeLibrary::mlNone, TModeSource::msrAlways, "Same Music (by sound)",
   "Same Music (by sound)", ModeRules::Pictures},
};
// clang-format on

// The row of a stored mode; a number past the last mode has the empty row (no kind, nothing offered).
inline constexpr TModeRow NoModeRow = {0xFF, TModeKind::mkNone, TModeComparer::mcNone, TGridLayout::glFiles,
                                       false, false, false, false, false, TMasterSelect::msNever, false, 0,
                                       TModePreview::mpHidden, 0, false, 0, false, TModeLibrary::mlNone,
                                       TModeSource::msrAlways, "", "", ModeRules::Mail};
constexpr const TModeRow& ModeRow(std::uint8_t M) { return M <= HighestComparisonMode ? ModeRows[M] : NoModeRow; }

// ---- predicates over the rows ----
// Mail of either mail source (not contacts).
constexpr bool IsMailMode(std::uint8_t M) { return ModeRow(M).Kind == TModeKind::mkMail; }
// Contacts of either source.
constexpr bool IsContactMode(std::uint8_t M) { return ModeRow(M).Kind == TModeKind::mkContacts; }
// Either: the modes served by a mail or contact scanner.
constexpr bool IsMailOrContactMode(std::uint8_t M) { return IsMailMode(M) || IsContactMode(M); }
// Files found by walking folders: the content, name, tag and picture modes and the folder comparison.
constexpr bool IsFileMode(std::uint8_t M) {
  const TModeKind K = ModeRow(M).Kind;
  return K == TModeKind::mkFileContent || K == TModeKind::mkFileName || K == TModeKind::mkMusicTags ||
         K == TModeKind::mkFolderComparison || K == TModeKind::mkPictures || K == TModeKind::mkMusicSound;
}
// Files compared by their content (checksum or bytes), the folder comparison included.
constexpr bool IsContentMode(std::uint8_t M) {
  const TModeKind K = ModeRow(M).Kind;
  return K == TModeKind::mkFileContent || K == TModeKind::mkFolderComparison;
}
// Files compared by their music tags.
constexpr bool IsMusicTagsMode(std::uint8_t M) { return ModeRow(M).Kind == TModeKind::mkMusicTags; }
// Pictures compared by how they look.
constexpr bool IsPicturesMode(std::uint8_t M) { return ModeRow(M).Kind == TModeKind::mkPictures; }
// Audio files compared by how they sound.
constexpr bool IsSoundMode(std::uint8_t M) { return ModeRow(M).Kind == TModeKind::mkMusicSound; }
// Folders against master folders.
constexpr bool IsFolderComparisonMode(std::uint8_t M) { return ModeRow(M).Kind == TModeKind::mkFolderComparison; }
// The media-player library, reached through a file-system plug-in.
constexpr bool IsMediaLibraryMode(std::uint8_t M) { return ModeRow(M).Kind == TModeKind::mkMediaLibrary; }
// The two photo libraries, scanned by a photo scanner.
constexpr bool IsPhotoLibraryMode(std::uint8_t M) { return ModeRow(M).Kind == TModeKind::mkPhotoLibrary; }
// The cloud drives, reached through a file-system plug-in.
constexpr bool IsCloudMode(std::uint8_t M) { return ModeRow(M).Kind == TModeKind::mkCloud; }
// The modes whose files come from the active file-system plug-in (library and cloud).
constexpr bool IsPluginFileMode(std::uint8_t M) { return ModeRow(M).Comparer == TModeComparer::mcVirtual; }
// The file searches of the "File Search" item: by content or by name (not the music tags, not the folder
// comparison).
constexpr bool IsFileSearchMode(std::uint8_t M) {
  const TModeKind K = ModeRow(M).Kind;
  return K == TModeKind::mkFileContent || K == TModeKind::mkFileName;
}
// Files found by walking folders and compared among themselves: the file searches and the music tags (the folder
// comparison compares against master folders). They keep the common step-1 lists.
constexpr bool IsPlainFileMode(std::uint8_t M) { return IsFileMode(M) && !IsFolderComparisonMode(M); }

constexpr TModeComparer ModeComparer(std::uint8_t M) { return ModeRow(M).Comparer; }
constexpr TGridLayout ModeGridLayout(std::uint8_t M) { return ModeRow(M).Grid; }
constexpr bool CanSaveDuplicateList(std::uint8_t M) { return ModeRow(M).SaveDup; }
constexpr bool CanSaveScan(std::uint8_t M) { return ModeRow(M).SaveScan; }
constexpr bool CanAutoSaveResults(std::uint8_t M) { return ModeRow(M).AutoSave; }
constexpr bool CanImportLastScan(std::uint8_t M) { return ModeRow(M).ImportLastScan; }
constexpr bool CanUndoActions(std::uint8_t M) { return ModeRow(M).Undo; }
constexpr TMasterSelect ModeMasterSelect(std::uint8_t M) { return ModeRow(M).Master; }
// Master-folder selection in mode M, given the user's master-select switch.
constexpr bool IsMasterSelect(std::uint8_t M, bool MasterSwitch) {
  const TMasterSelect S = ModeRow(M).Master;
  return S == TMasterSelect::msAlways || (S == TMasterSelect::msOptional && MasterSwitch);
}
constexpr bool ShowsCategoryBar(std::uint8_t M) { return ModeRow(M).CategoryBar; }
constexpr bool IsCategoryEnabled(std::uint8_t M, int Category) {
  return (ModeRow(M).Categories & CategoryBit(Category)) != 0;
}
constexpr TModePreview ModePreview(std::uint8_t M) { return ModeRow(M).Preview; }
constexpr bool HasStep1Control(std::uint8_t M, TStep1Control C) { return (ModeRow(M).Step1 & C) != 0; }
constexpr bool ImportButtonsEnabled(std::uint8_t M) { return ModeRow(M).ImportButtons; }
constexpr TModeLibrary ModeLibrary(std::uint8_t M) { return ModeRow(M).Library; }
constexpr TModeSource ModeSource(std::uint8_t M) { return ModeRow(M).Source; }
constexpr const TModeSettingsRule& ModeSettingsRule(std::uint8_t M) { return ModeRow(M).SettingsRule; }

// Answers of modal questions and windows.
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrClose = 8,
  mrHelp = 9,
  mrTryAgain = 10,
  mrContinue = 11,
  mrAll = 12,
  mrNoToAll = 13,
  mrYesToAll = 14
};
