// The file-mask selector and editor: which entries start ticked, the rule between "any file" and specific masks,
// what OK and the close box hand back, what is stored, and the characters the editor refuses.
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "core/zuqCommaText.h"
#include "core/zuqSettings.h"
#include "support/ScriptedDialogs.h"
#include "ui/dialogs/zuqFileMask.h"
#include "ui/dialogs/zuqFileMaskEditor.h"
#include "ui/dialogs/zuqFileMaskLogic.h"

using twinlark::test::TScriptedDialogs;
using twinlark::test::TScriptedDialogsScope;

namespace {

// Returns each entry's tick in list order, so a position found by IndexOf can index it directly.
std::vector<bool> Ticks(const TFileMaskList& L) {
  std::vector<bool> R;
  for (const TMaskEntry& E : L.Entries()) R.push_back(E.Ticked);
  return R;
}

// Counts the ticked entries, whatever their positions.
long Ticked(const TFileMaskList& L) {
  return std::count_if(L.Entries().begin(), L.Entries().end(), [](const TMaskEntry& E) { return E.Ticked; });
}

// Returns the first entry whose text begins with Prefix, or -1 when none does, so tests can find
// default entries without fixing their positions.
int IndexOf(const TFileMaskList& L, const QString& Prefix) {
  for (int I = 0; I < L.Count(); ++I)
    if (L.Entries()[static_cast<std::size_t>(I)].Text.startsWith(Prefix)) return I;
  return -1;
}

}  // namespace

// The cases show the split at the bar: the description loses exactly one character before it. So
// "Coding  |" keeps one trailing space, while the mask loses the one character after it.
TEST(FileMaskList, EntryPartsAndTheirJoin) {
  struct TCase {
    const char* Entry;
    const char* Description;
    const char* Mask;
  };
  const TCase Cases[] = {
      {"Text Files | *.TXT;*.RTF", "Text Files", "*.TXT;*.RTF"},
      {"*.LOG", "", "*.LOG"},
      {"MPEG-2 Advanced Audio Coding  | *.AAC", "MPEG-2 Advanced Audio Coding ", "*.AAC"},
      {"|*.X", "", ".X"},  // the character after the bar is always dropped
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(DescriptionPartOf(QString::fromUtf8(C.Entry)), QString::fromUtf8(C.Description)) << C.Entry;
    EXPECT_EQ(MaskPartOf(QString::fromUtf8(C.Entry)), QString::fromUtf8(C.Mask)) << C.Entry;
  }
  // Both parts are trimmed and joined with " | ". A description that is blank after trimming
  // yields the bare mask, with no bar.
  EXPECT_EQ(MakeMaskEntry(QStringLiteral("  Logs "), QStringLiteral(" *.LOG ")), QStringLiteral("Logs | *.LOG"));
  EXPECT_EQ(MakeMaskEntry(QStringLiteral("   "), QStringLiteral("*.LOG")), QStringLiteral("*.LOG"));
}

TEST(FileMaskList, FillTicksByPlainSubstringAndResultFollowsTheTicks) {
  TFileMaskList Music(true, true);
  // A tick comes from the mask occurring anywhere in the passed text as plain characters, not from
  // mask matching.
  Music.Fill(DefaultMusicFileMasks(), QStringLiteral("*.MP3PRO;"));
  // "*.MP3PRO;" holds "*.MP3" as well: both entries start ticked, nothing else.
  EXPECT_EQ(Ticked(Music), 2);
  // Result joins the ticked masks with ";" in list order and adds no trailing separator.
  EXPECT_EQ(Music.Result(), QStringLiteral("*.MP3;*.MP3PRO"));

  TFileMaskList NoMatch(true, false);
  NoMatch.Fill(DefaultIncludeFileMasks(), QStringLiteral("*.XYZ;"));
  EXPECT_EQ(Ticked(NoMatch), 0);
  EXPECT_TRUE(NoMatch.OkEnabled());  // until a tick changes
  EXPECT_EQ(NoMatch.Result(), QString());
}

// For a non-music include list, "Any File" and the specific masks exclude each other: ticking one
// side unticks the other.
TEST(FileMaskList, AnyFileAndSpecificMasksExcludeEachOther) {
  TFileMaskList L(true, false);
  L.Fill(DefaultIncludeFileMasks(), QStringLiteral("*.PDF;*.TXT;*.RTF;"));
  const int Any = IndexOf(L, QStringLiteral("Any File"));
  const int Pdf = IndexOf(L, QStringLiteral("Adobe"));
  const int Text = IndexOf(L, QStringLiteral("Text Files"));
  ASSERT_EQ(Any, 0);
  EXPECT_TRUE(Ticks(L)[Pdf] && Ticks(L)[Text]);

  // Ticking "Any File" unticks PDF and Text, so Result is only "*.*".
  L.SetTicked(Any, true);
  EXPECT_EQ(L.Result(), QStringLiteral("*.*"));
  // Ticking a specific mask then unticks "Any File", and the changed entry becomes current.
  L.SetTicked(Text, true);
  EXPECT_EQ(L.Result(), QStringLiteral("*.TXT;*.RTF"));
  EXPECT_EQ(L.Current(), Text);

  // The include selector's OK needs a tick; the exclude selector's never goes off.
  L.SetTicked(Text, false);
  // With nothing ticked, the include list's OK goes off; any new tick turns it back on.
  EXPECT_FALSE(L.OkEnabled());
  L.SetTicked(Pdf, true);
  EXPECT_TRUE(L.OkEnabled());
  TFileMaskList Ex(false, false);
  Ex.Fill(DefaultExcludeFileMasks(), QStringLiteral("*.PDF;"));
  Ex.SetTicked(0, false);
  EXPECT_TRUE(Ex.OkEnabled());

  // The music lists have no such rule: any combination stays.
  TFileMaskList M(false, true);
  M.Fill(EncodeCommaText({QStringLiteral("All | *.*"), QStringLiteral("MP3 | *.MP3")}), QString());
  M.SetTicked(0, true);
  M.SetTicked(1, true);
  EXPECT_EQ(M.Result(), QStringLiteral("*.*;*.MP3"));
  // ReverseSelection flips every tick, so two ticked entries become none ticked.
  M.ReverseSelection();
  EXPECT_EQ(M.Result(), QString());
  M.SelectAll();
  EXPECT_EQ(M.Result(), QStringLiteral("*.*;*.MP3"));
  EXPECT_EQ(M.Current(), 1);  // the bulk switches keep the current entry
}

// Restoring drops the custom "Mine" entry. Per case: include gets 10 entries with one ticked,
// exclude 9 with none, music include 16 all ticked, music exclude 16 with none.
TEST(FileMaskList, RestoreDefaultsPerSelector) {
  struct TCase {
    bool Include, Music;
    int Count, Ticked;
  };
  for (const TCase C : {TCase{true, false, 10, 1}, TCase{false, false, 9, 0}, TCase{true, true, 16, 16},
                        TCase{false, true, 16, 0}}) {
    TFileMaskList L(C.Include, C.Music);
    L.Fill(EncodeCommaText({QStringLiteral("Mine | *.MINE")}), QStringLiteral("*.MINE"));
    // Unticking the only include entry turns OK off, so the OkEnabled check below shows that
    // restoring turns it back on.
    if (C.Include) L.SetTicked(0, false);
    L.RestoreDefaults();
    EXPECT_EQ(L.Count(), C.Count);
    EXPECT_EQ(Ticked(L), C.Ticked);
    EXPECT_TRUE(L.OkEnabled());
    if (C.Include && !C.Music) {
      EXPECT_EQ(L.Result(), QStringLiteral("*.*"));
    }
  }
}

// File masks refuse ':' and '/', folder masks accept them but refuse '<' and '>', and descriptions
// refuse '"' and '|'. Each refusal raises exactly one message and keeps the editor from accepting.
TEST(FileMaskEditor, RefusesTheCharactersOfItsMaskType) {
  struct TCase {
    TMaskType Type;
    const char* Mask;
    const char* Description;
    bool Accepted;
  };
  const TCase Cases[] = {
      {mtFileMask, "*.T?T", "Text", true},
      {mtFileMask, "C:*.TXT", "", false},
      {mtFolderMask, "C:*.TXT", "", true},
      {mtFileMask, "dir/*.TXT", "", false},
      {mtFolderMask, "/home/*/cache", "", true},
      {mtFolderMask, "/home/<x>", "", false},
      {mtFileMask, "*.TXT", "say \"hi\"", false},
      {mtFileMask, "*.TXT", "a | b", false},
  };
  for (const TCase& C : Cases) {
    TScriptedDialogs D;
    TScriptedDialogsScope Scope(D);
    TfmFileMaskEditor Ed;
    Ed.MaskType = C.Type;
    Ed.edMask->setText(QString::fromUtf8(C.Mask));
    Ed.edDescription->setText(QString::fromUtf8(C.Description));
    Ed.bOK->click();
    EXPECT_EQ(Ed.result() == mrOk, C.Accepted) << C.Mask << " / " << C.Description;
    EXPECT_EQ(D.Calls.size(), C.Accepted ? 0u : 1u) << C.Mask;
  }
  TScriptedDialogs D;
  TScriptedDialogsScope Scope(D);
  TfmFileMaskEditor Ed;
  // MaskType is left as constructed, and under it ':' is still refused.
  Ed.edMask->setText(QStringLiteral("a:b"));
  EXPECT_FALSE(Ed.CheckTexts());
  ASSERT_EQ(D.Calls.size(), 1u);
  // The warning lists the refused characters and ends in four spaces.
  EXPECT_EQ(D.Calls[0].Text, QStringLiteral("Please remove the following symbols from the mask:  \"/:<>\\|    "));
  EXPECT_EQ(D.Calls[0].DlgType, mtWarning);
}

// Each test starts in a non-music comparison mode with the default include and exclude lists.
// TearDown releases the settings unit.
class FileMaskSelectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetInitialSettingsLoad(true);
    InitSettingsUnit();
    SetInitialSettingsLoad(false);
    Settings.SetComparisonMode(cmCrcAndSize);
    Settings.IncludeFileMasks = DefaultIncludeFileMasks();
    Settings.ExcludeFileMasks = DefaultExcludeFileMasks();
  }
  void TearDown() override { FinalizeSettingsUnit(); }
  // Reads the settings file as raw bytes, empty when it cannot be opened, to check what actually
  // reached disk.
  static QByteArray SettingsBytes() {
    QFile F(Settings.fSettingsFile);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
  }
};

TEST_F(FileMaskSelectorTest, OkStoresTheEditedListAndTheCloseBoxHandsBackTheMasksPassedIn) {
  TScriptedDialogs D;
  TScriptedDialogsScope Scope(D);
  // Close box after adding an entry and deleting another: the text passed in, nothing stored.
  D.DialogHandlers[QStringLiteral("TfmFileMask")] = [&](QDialog& Dlg) {
    auto& Sel = static_cast<TfmFileMask&>(Dlg);
    EXPECT_EQ(Sel.windowTitle(), QStringLiteral("EXCLUDE File Masks"));
    Sel.lbFileMask->setCurrentRow(0);
    // Returning 0 without OK counts as the close box, so the deletion must not be stored.
    Sel.bDeleteClick();
    return 0;
  };
  // Starts from a value neither outcome produces, proving Result is overwritten.
  QString Result = QStringLiteral("untouched");
  SelectExcludeFileMasks(QStringLiteral("*.PDF;"), Result);
  EXPECT_EQ(Result, QStringLiteral("*.PDF;"));
  EXPECT_EQ(Settings.ExcludeFileMasks, DefaultExcludeFileMasks());

  // OK after adding "Logs | *.LOG" (through the editor), ticking it and editing a bare entry.
  D.DialogHandlers[QStringLiteral("TfmFileMaskEditor")] = [&](QDialog& Dlg) {
    auto& Ed = static_cast<TfmFileMaskEditor&>(Dlg);
    // The title tells Add from Edit apart. Add's confirm button reads "Add" instead of OK.
    if (Ed.windowTitle() == QStringLiteral("Add File Mask")) {
      EXPECT_EQ(Ed.bOK->text(), QStringLiteral("Add"));
      Ed.edDescription->setText(QStringLiteral(" Logs "));
      Ed.edMask->setText(QStringLiteral("*.LOG"));
    } else {
      EXPECT_EQ(Ed.edDescription->text(), QString());  // a bare mask has no description
      EXPECT_EQ(Ed.edMask->text(), QStringLiteral("*.BAK"));
      Ed.edDescription->setText(QStringLiteral("Backups"));
    }
    Ed.bOK->click();
    // Hands the editor's own result back, so the selector sees an accepted edit.
    return Ed.result();
  };
  // "*.*;" passed below ticks "Any File", which item 0 confirms.
  Settings.IncludeFileMasks = EncodeCommaText({QStringLiteral("Any File | *.*"), QStringLiteral("*.BAK")});
  D.DialogHandlers[QStringLiteral("TfmFileMask")] = [&](QDialog& Dlg) {
    auto& Sel = static_cast<TfmFileMask&>(Dlg);
    EXPECT_EQ(Sel.windowTitle(), QStringLiteral("INCLUDE File Masks"));
    EXPECT_TRUE(Sel.bSelectAll->isHidden());
    EXPECT_EQ(Sel.lbFileMask->item(0)->checkState(), Qt::Checked);
    Sel.bAddMask->click();
    // Row 2 is the new "Logs | *.LOG", so added entries go to the end of the list.
    Sel.lbFileMask->item(2)->setCheckState(Qt::Checked);  // unticks "Any File"
    EXPECT_EQ(Sel.lbFileMask->item(0)->checkState(), Qt::Unchecked);
    Sel.lbFileMask->setCurrentRow(1);
    Sel.bEditMask->click();
    Sel.btnOK->click();
    return Sel.result();
  };
  SelectIncludeFileMasks(QStringLiteral("*.*;"), Result);
  // Only "*.LOG" is ticked: "Any File" was unticked and the edit of "*.BAK" leaves it unticked.
  EXPECT_EQ(Result, QStringLiteral("*.LOG"));
  const QStringList Stored = {QStringLiteral("Any File | *.*"), QStringLiteral("Backups | *.BAK"),
                              QStringLiteral("Logs | *.LOG")};
  // The edit gives "*.BAK" the description "Backups", and the new entry sits last.
  EXPECT_EQ(DecodeCommaText(Settings.IncludeFileMasks), Stored);
  // OK writes the stored list to the settings file as well as into memory.
  EXPECT_TRUE(SettingsBytes().contains("Logs | *.LOG"));
}

TEST_F(FileMaskSelectorTest, MusicListsAreFixedAndNeverStored) {
  // Music mode swaps in the fixed list of 16, disables add, edit and delete, and shows Select All,
  // which the include list at 393 hides.
  Settings.SetComparisonMode(cmMusicTags);
  const QByteArray Before = SettingsBytes();
  TScriptedDialogs D;
  TScriptedDialogsScope Scope(D);
  D.DialogHandlers[QStringLiteral("TfmFileMask")] = [&](QDialog& Dlg) {
    auto& Sel = static_cast<TfmFileMask&>(Dlg);
    EXPECT_EQ(Sel.lbFileMask->count(), 16);
    EXPECT_FALSE(Sel.bAddMask->isEnabled());
    EXPECT_FALSE(Sel.bEditMask->isEnabled());
    EXPECT_FALSE(Sel.bDelete->isEnabled());
    EXPECT_FALSE(Sel.bSelectAll->isHidden());
    Sel.bUnselectAll->click();
    Sel.lbFileMask->item(9)->setCheckState(Qt::Checked);   // *.MP3
    Sel.lbFileMask->item(10)->setCheckState(Qt::Checked);  // *.OGG
    Sel.btnOK->click();
    return Sel.result();
  };
  QString Result;
  // "*.FLAC;" only sets the starting ticks; Unselect All clears them before two are ticked.
  SelectIncludeFileMasks(QStringLiteral("*.FLAC;"), Result);
  EXPECT_EQ(Result, QStringLiteral("*.MP3;*.OGG"));
  EXPECT_EQ(Settings.IncludeMusicFileMasks, DefaultMusicFileMasks());
  // The file is byte-identical, so a music selection writes nothing.
  EXPECT_EQ(SettingsBytes(), Before);
}
