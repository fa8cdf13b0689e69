// The mode rows: every stored mode 0-15 checked column by column against the rules of the modes as the program
// states them (which modes are file modes, can be saved, undone, shown with the category bar, ...). The rules are
// written here as plain mode sets, apart from the table, so a wrong cell in a row shows as the mode and column.
#include <gtest/gtest.h>

#include <initializer_list>

#include "core/zuqModes.h"

namespace {

bool In(int Mode, std::initializer_list<int> Set) {
  for (int M : Set)
    if (M == Mode) return true;
  return false;
}

TEST(ModesTest, EveryRowFollowsTheModeRules) {
  for (int M = 0; M <= HighestComparisonMode; ++M) {
    SCOPED_TRACE(testing::Message() << "mode " << M);
    const TModeRow& R = ModeRow(static_cast<std::uint8_t>(M));
    const auto U = static_cast<std::uint8_t>(M);
    EXPECT_EQ(R.Mode, M);

    // Groups.
    EXPECT_EQ(IsFileMode(U), In(M, {0, 1, 2, 3, 10, 14, 15}));
    EXPECT_EQ(IsPicturesMode(U), M == 14);
    EXPECT_EQ(IsSoundMode(U), M == 15);
    EXPECT_EQ(IsMailMode(U), In(M, {4, 12}));
    EXPECT_EQ(IsContactMode(U), In(M, {5, 13}));
    EXPECT_EQ(IsMailOrContactMode(U), In(M, {4, 5, 12, 13}));
    EXPECT_EQ(IsPhotoLibraryMode(U), In(M, {6, 8}));
    EXPECT_EQ(IsCloudMode(U), In(M, {9, 11}));
    EXPECT_EQ(IsMediaLibraryMode(U), M == 7);
    EXPECT_EQ(IsMusicTagsMode(U), M == 3);
    EXPECT_EQ(IsFolderComparisonMode(U), M == 10);
    EXPECT_EQ(IsContentMode(U), In(M, {0, 1, 10}));
    EXPECT_EQ(IsPluginFileMode(U), In(M, {7, 9, 11}));

    // What the mode needs to find its items.
    const TModeComparer C = In(M, {0, 10}) ? TModeComparer::mcCRC
                            : M == 1        ? TModeComparer::mcBBB
                            : M == 2        ? TModeComparer::mcFName
                            : M == 3        ? TModeComparer::mcTags
                            : In(M, {7, 9, 11}) ? TModeComparer::mcVirtual
                            : In(M, {6, 8})     ? TModeComparer::mcPhotoScanner
                            : M == 14           ? TModeComparer::mcPictures
                            : M == 15           ? TModeComparer::mcSound
                                                : TModeComparer::mcScanner;
    EXPECT_EQ(ModeComparer(U), C);

    // Grid columns: e-mails, contacts and similar pictures have their own layouts, every other mode shows files.
    const TGridLayout G = In(M, {4, 12}) ? TGridLayout::glEmails
                          : In(M, {5, 13}) ? TGridLayout::glContacts
                          : M == 14        ? TGridLayout::glPictures
                          : M == 15        ? TGridLayout::glSound
                                           : TGridLayout::glFiles;
    EXPECT_EQ(ModeGridLayout(U), G);

    // Saving and importing result lists: file modes without a plug-in; automatic saving and the last scan.
    EXPECT_EQ(CanSaveDuplicateList(U), In(M, {0, 1, 2, 3, 10, 14, 15}));
    EXPECT_EQ(CanSaveScan(U), In(M, {0, 1, 2, 3, 10, 14, 15}));
    EXPECT_EQ(ImportButtonsEnabled(U), In(M, {0, 1, 2, 3, 10, 14, 15}));
    EXPECT_EQ(CanAutoSaveResults(U), In(M, {0, 1, 2, 3, 14, 15}));
    EXPECT_EQ(CanImportLastScan(U), In(M, {0, 1, 2, 14, 15}));

    EXPECT_EQ(CanUndoActions(U), In(M, {0, 1, 2, 3, 7, 10, 14, 15}));

    // Master-folder selection: always in folder comparison, by the user's switch in 0 to 3 and 14, never elsewhere.
    EXPECT_EQ(IsMasterSelect(U, false), M == 10);
    EXPECT_EQ(IsMasterSelect(U, true), In(M, {0, 1, 2, 3, 10, 14, 15}));

    // Category bar, and the buttons the iTunes library disables.
    EXPECT_EQ(ShowsCategoryBar(U), !In(M, {4, 5, 6, 8, 12, 13, 14, 15}));
    for (int Cat : {1, 2, 6}) EXPECT_EQ(IsCategoryEnabled(U, Cat), M != 7) << "category " << Cat;
    for (int Cat : {3, 4, 5}) EXPECT_TRUE(IsCategoryEnabled(U, Cat)) << "category " << Cat;

    const TModePreview P = In(M, {4, 5, 12, 13}) ? TModePreview::mpHidden
                           : In(M, {6, 8})        ? TModePreview::mpPhotoScanner
                           : In(M, {9, 11})       ? TModePreview::mpUntouched
                                                  : TModePreview::mpFromSettings;
    EXPECT_EQ(ModePreview(U), P);

    // Step 1.
    EXPECT_EQ(HasStep1Control(U, s1FolderLists), !In(M, {4, 5, 12, 13}));
    EXPECT_EQ(HasStep1Control(U, s1SelectFolders), In(M, {0, 1, 2, 3, 10, 14, 15}));
    EXPECT_EQ(HasStep1Control(U, s1DropHints), !In(M, {4, 5, 6, 7, 8, 9, 12, 13}));
    EXPECT_EQ(HasStep1Control(U, s1ExcludeList), !In(M, {5, 8, 13}));
    EXPECT_EQ(HasStep1Control(U, s1Masks), In(M, {0, 1, 2, 3, 9, 10, 11, 14, 15}));
    EXPECT_EQ(HasStep1Control(U, s1MasksReadOnly), M == 3);
    EXPECT_EQ(HasStep1Control(U, s1SizeLimits), !In(M, {4, 5, 12, 13}));
    EXPECT_EQ(HasStep1Control(U, s1ProviderFolders), M == 11);

    // The scan-mode menu: the item naming the mode, and the items not offered.
    static constexpr int Slot[] = {0, 0, 0, 3, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    EXPECT_EQ(R.MenuSlot, Slot[M]);
    EXPECT_EQ(R.InMenu, !In(M, {6, 8, 12, 13}));

    const TModeLibrary L = M == 6 ? TModeLibrary::mlIPhoto
                           : M == 7 ? TModeLibrary::mlITunes
                           : M == 8 ? TModeLibrary::mlPhotos
                                    : TModeLibrary::mlNone;
    EXPECT_EQ(ModeLibrary(U), L);
    const TModeSource S = M == 6 ? TModeSource::msrIPhoto
                          : M == 7 ? TModeSource::msrITunes
                          : M == 8 ? TModeSource::msrPhotos
                          : In(M, {12, 13}) ? TModeSource::msrOutlook
                                            : TModeSource::msrAlways;
    EXPECT_EQ(ModeSource(U), S);
  }
}

TEST(ModesTest, CaptionsAreTheModesNames) {
  static constexpr const char* Captions[] = {
      "CRC32 Checksum + FileSize", "Byte-by-Byte Comparison", "Filename Only (fast scan)", "Compare Music Tags",
      "Emails", "Contacts", "iPhoto Library", "iTunes Library", "Photos Library", "Google Drive",
      "Folder Comparison", "Dropbox Scan", "Outlook Mail", "Outlook Contacts", "Similar Pictures",
      "Same Music (by sound)"};
  static constexpr const char* MenuCaptions[] = {
      "File Search", "File Search", "File Search", "Music Scan", "Email Mode", "Contacts Scan", "iPhoto Scan",
      "iTunes Scan", "Photos Scan", "Google Drive", "Folder Comparison", "Dropbox Scan", "Outlook Mail",
      "Outlook Contacts", "Similar Pictures", "Same Music (by sound)"};
  for (int M = 0; M <= HighestComparisonMode; ++M) {
    EXPECT_STREQ(ModeRow(static_cast<std::uint8_t>(M)).Caption, Captions[M]) << "mode " << M;
    EXPECT_STREQ(ModeRow(static_cast<std::uint8_t>(M)).MenuCaption, MenuCaptions[M]) << "mode " << M;
  }
}

// A number past the last mode (a damaged file, a newer program's mode) belongs to no group and offers nothing.
TEST(ModesTest, UnknownModeBelongsNowhere) {
  for (int M : {16, 20, 255}) {
    const auto U = static_cast<std::uint8_t>(M);
    EXPECT_EQ(ModeRow(U).Kind, TModeKind::mkNone) << M;
    EXPECT_FALSE(IsFileMode(U) || IsMailOrContactMode(U) || IsPhotoLibraryMode(U) || IsCloudMode(U) ||
                 IsMediaLibraryMode(U))
        << M;
    EXPECT_FALSE(CanSaveDuplicateList(U) || CanUndoActions(U) || IsMasterSelect(U, true)) << M;
  }
}

}  // namespace
