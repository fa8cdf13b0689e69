/*
 * Stateless decisions behind the main window's duplicate actions, which the window part calls and
 * whose results it shows. Selection rules come from a static table, and the menu lists are built
 * from the scan mode and plug-in abilities. There are helpers for the safety lock, for finding a
 * folder's mount root, for the failure report's text (sections per kind of skipped file and the
 * common disk reasons matched to system errors), and for the dialogs' texts. Every user-facing
 * text passes through the translation helper before it is shown.
 */
#include "ui/zuqMainActionsLogic.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include <sys/stat.h>

#include "core/zuqModes.h"
#include "core/zuqSettings.h"
#include "core/zuqShownText.h"
#include "core/zuqUtilsFormat.h"

namespace MainActionsLogic {

namespace {

// Translates a Latin-1 literal through ZuqTranslate, so each message below is looked up by its
// English text.
QString T(const char* Text) { return ZuqTranslate(QString::fromLatin1(Text)); }

}  // namespace

// Values replace "%s" or "%d" in order. Placeholders left over when Values run out stay as literal
// text, and extra values are ignored: "%s of %d" with {"a.txt"} gives "a.txt of %d".
QString FillPlaceholders(const QString& Format, const QStringList& Values) {
  // One pass from the left, so a value that itself holds "%s" or "%d" (a file name) is never filled again.
  QString R;
  int Next = 0;
  for (qsizetype I = 0; I < Format.size(); ++I) {
    // The I + 1 bound lets a "%" at the very end, or one followed by any other letter, be copied
    // as it stands.
    if (Format[I] == u'%' && I + 1 < Format.size() && (Format[I + 1] == u's' || Format[I + 1] == u'd') &&
        Next < Values.size()) {
      R += Values[Next++];
      // Skips the placeholder's letter, which the value has replaced.
      ++I;
    } else {
      R += Format[I];
    }
  }
  return R;
}

// =========================================================================================================
// Modify Selection

const std::vector<TSelectionItem>& SelectionItems() {
  using R = TSelectionRule;
  // Built once on first call. The first field is the menu action's object name, so one rule can
  // back several items ("miUnselect" and "miUnSelAll" both unselect all).
  static const std::vector<TSelectionItem> Items = {
      {"miSelDrive", "All on this Drive", R::AllOnThisDrive},
      {"miSelFolder", "All in this Folder", R::AllInThisFolder},
      {"miSelSub", "All in this Folder and Subfolders", R::AllInThisFolderAndSubfolders},
      {"miAllInGroup", "All in group except this one", R::AllInGroupExceptThisOne},
      {"miLeaveNewest", "Keep the newest version in each Duplicate Group", R::KeepNewest},
      {"miLeaveOldest", "Keep the oldest version in each Duplicate Group", R::KeepOldest},
      {"miSelectOriginal", "Keep files with original names in each Duplicate Group", R::KeepOriginalNames},
      {"miAllButFolder", "Keep files from this folder", R::KeepFromThisFolder},
      {"miAllButFolderSub", "Keep files from this folder and subfolders", R::KeepFromThisFolderAndSubfolders},
      {"miAllButCustomFolder", "Keep all files in custom folder", R::KeepCustomFolder},
      {"miLeaveNewestInEachFolder", "Keep the newest in each Folder", R::KeepNewestInEachFolder},
      {"miLeaveMaxBitrate", "Keep songs with the highest bit rate in each group", R::KeepHighestBitRate},
      {"miMaxBitrate", "Select the maximum bit rate in each group", R::SelectMaximumBitRate},
      {"miLargest", "Select the largest file in each group", R::SelectLargest},
      {"miSelectITunesDup", "Select iTunes duplicates", R::SelectITunesDuplicates},
      {"miSelectWMPDup", "Select WMP duplicates", R::SelectWMPDuplicates},
      {"miReverse", "Reverse Selection", R::ReverseSelection},
      {"miUnselect", "Unselect All", R::UnselectAll},
      {"miUnSelAll", "Unselect All", R::UnselectAll},
      // The copies in the grid's context menu.
      {"miLeaveMaxBitrateFL", "Keep songs with the highest bit rate in each group", R::KeepHighestBitRate},
      {"miMaxBitRateFL", "Select the maximum bit rate in each group", R::SelectMaximumBitRate},
      {"miLargestFL", "Select the largest file in each group", R::SelectLargest},
      {"miSelectITunesDup2", "Select iTunes duplicates", R::SelectITunesDuplicates},
      {"miSelectWMPDup2", "Select WMP duplicates", R::SelectWMPDuplicates},
  };
  return Items;
}

// The three "All on/in this ..." rules need RowsValid, the group-except-this-one and
// keep-from-this-folder rules need Valid, and every other rule needs nothing.
TRulePrecondition RulePrecondition(TSelectionRule Rule) {
  switch (Rule) {
    case TSelectionRule::AllOnThisDrive:
    case TSelectionRule::AllInThisFolder:
    case TSelectionRule::AllInThisFolderAndSubfolders:
      return TRulePrecondition::RowsValid;
    case TSelectionRule::AllInGroupExceptThisOne:
    case TSelectionRule::KeepFromThisFolder:
    case TSelectionRule::KeepFromThisFolderAndSubfolders:
      return TRulePrecondition::Valid;
    default:
      return TRulePrecondition::None;
  }
}

// Uses the same bits that MediaLibraryNames reads: 1 for iTunes, 4 for WMP, and 0 for any rule
// that is not a media-library selection.
std::uint8_t RuleMediaKind(TSelectionRule Rule) {
  if (Rule == TSelectionRule::SelectITunesDuplicates) return 1;
  if (Rule == TSelectionRule::SelectWMPDuplicates) return 4;
  return 0;
}

// The order of the list is the menu's order, and "-" stands for a separator. "miSelDrive" is
// offered only in plain file modes.
QStringList SelectionMenuItems(std::uint8_t Mode, bool ShowMediaLib) {
  QStringList M;
  if (IsPlainFileMode(Mode)) M << QStringLiteral("miSelDrive");
  M << QStringLiteral("miSelFolder") << QStringLiteral("miSelSub") << QStringLiteral("miAllInGroup")
    << QStringLiteral("-") << QStringLiteral("miLeaveNewest") << QStringLiteral("miLeaveOldest")
    << QStringLiteral("miSelectOriginal") << QStringLiteral("miAllButFolder") << QStringLiteral("miAllButFolderSub")
    << QStringLiteral("miAllButCustomFolder");
  if (IsMusicTagsMode(Mode) || IsMediaLibraryMode(Mode))
    M << QStringLiteral("miLeaveMaxBitrate") << QStringLiteral("miLargest") << QStringLiteral("miMaxBitrate");
  // The media-library duplicates appear only when the option is on and the mode is none of mail,
  // contacts, photo library or cloud. In a media library mode only the WMP item is added.
  if (ShowMediaLib && !IsMailOrContactMode(Mode) && ModeLibrary(Mode) != TModeLibrary::mlPhotos && !IsCloudMode(Mode)) {
    if (!IsMediaLibraryMode(Mode)) M << QStringLiteral("miSelectITunesDup");
    M << QStringLiteral("miSelectWMPDup");
  }
  M << QStringLiteral("miLeaveNewestInEachFolder") << QStringLiteral("-") << QStringLiteral("miReverse")
    << QStringLiteral("miUnselect");
  return M;
}

QStringList MasterModeMenuItems() { return {QStringLiteral("miUnSelAll")}; }

// Returns the mount root of Folder, ending in "/", by climbing parents while they stay on the same
// device. A relative path gives "/". For example, "/mnt/usb/photos" on a disk mounted at /mnt/usb
// gives "/mnt/usb/".
QString DriveOfFolder(const QString& Folder) {
  QString Cur = QDir::cleanPath(Folder);
  if (!Cur.startsWith(u'/')) return QStringLiteral("/");
  struct stat St {};
  // A folder that is gone: its nearest existing parent decides.
  while (Cur != QLatin1String("/") && ::stat(QFile::encodeName(Cur).constData(), &St) != 0)
    Cur = QDir::cleanPath(Cur + QStringLiteral("/.."));
  // Nothing on the path exists, or the folder is "/" itself, so the root answers.
  if (Cur == QLatin1String("/")) return Cur;
  const dev_t Device = St.st_dev;
  while (Cur != QLatin1String("/")) {
    const QString Parent = QDir::cleanPath(Cur + QStringLiteral("/.."));
    struct stat P {};
    // A parent that cannot be read also ends the climb, so the deepest readable folder on the
    // device is taken.
    if (::stat(QFile::encodeName(Parent).constData(), &P) != 0 || P.st_dev != Device) break;
    Cur = Parent;
  }
  return Cur == QLatin1String("/") ? Cur : Cur + u'/';
}

// =========================================================================================================
// MANAGE DUPLICATES

QStringList ProcessingMenuItems(const TProcessingMenuInput& In) {
  const std::uint8_t M = In.Mode;
  QStringList Items;
  // Move is left out for photo libraries and when an active plug-in cannot move. Delete is always
  // offered and always last.
  if (!IsPhotoLibraryMode(M) && (!In.PluginActive || In.PluginSupportsMove)) Items << QStringLiteral("miMove");
  if (IsFileMode(M) || (In.PluginActive && In.PluginSupportsReplace)) Items << QStringLiteral("miReplace");
  if (IsContactMode(M)) Items << QStringLiteral("miMerge") << QStringLiteral("miMergeAndDelete");
  if (IsFileMode(M) || (In.PluginActive && In.PluginSupportsRename)) Items << QStringLiteral("miRename");
  Items << QStringLiteral("miDelete");
  return Items;
}

// All three must hold: the mode keeps undo history, at least one action has been done, and the
// list still has real rows.
bool UndoButtonEnabled(std::uint8_t Mode, int ActionNo, int RealItemCount) {
  return CanUndoActions(Mode) && ActionNo > 0 && RealItemCount > 0;
}

// =========================================================================================================
// Safety lock

std::uint32_t LastUntouchedGroup(const std::vector<TLockRow>& Rows, int ARow) {
  // Returns the row's group when exactly one row of that group is not yet processed. For example,
  // group 7 with three rows, two of them processed, gives 7. A row out of range or in group 0
  // gives 0.
  if (ARow < 0 || ARow >= static_cast<int>(Rows.size())) return 0;
  const std::uint32_t Group = Rows[static_cast<std::size_t>(ARow)].Group;
  if (Group == 0) return 0;
  int Count = 0, Processed = 0;
  for (const TLockRow& R : Rows) {
    if (R.Group != Group) continue;
    ++Count;
    if (R.Processed) ++Processed;
  }
  return Processed + 1 == Count ? Group : 0;
}

// =========================================================================================================
// Failure report

QString FailureCountText(const char* Format, int Failed, int Total) {
  // The plural form is chosen by Failed, and "%1" becomes Total with thousands separators.
  return ZuqTranslatePlural(QString::fromLatin1(Format), Failed).replace(QStringLiteral("%1"), FormatThousands(Total));
}

QString FailureReasonsText(const QStringList& Reasons) {
  if (Reasons.isEmpty()) return {};
  // At most 20 reasons are listed. With 25 reasons, the first 20 are shown, followed by "... and 5
  // more (see the log)".
  constexpr int Shown = 20;
  QString S = QStringLiteral("\n\n") + Reasons.mid(0, Shown).join(u'\n');
  if (Reasons.size() > Shown)
    S += u'\n' + FillPlaceholders(T("... and %d more (see the log)"), {QString::number(Reasons.size() - Shown)});
  return S;
}

// EINVAL, EILSEQ and ENAMETOOLONG always count as a refused name. EPERM or EACCES counts only when
// the folder was writable and the name holds a control character or one of "*:<>?\| or ends in a
// dot or a space.
bool NameRefusedByVolume(int SystemError, const QString& Name, bool FolderWritable) {
  if (SystemError == EINVAL || SystemError == EILSEQ || SystemError == ENAMETOOLONG) return true;
  if ((SystemError != EPERM && SystemError != EACCES) || !FolderWritable) return false;
  for (const QChar C : Name)
    if (C.unicode() < 0x20 || QStringView(u"\"*:<>?\\|").contains(C)) return true;
  return Name.endsWith(QLatin1Char('.')) || Name.endsWith(QLatin1Char(' '));
}

namespace {
// A text the message box can wrap: a run of characters without a blank longer than a line (a long file name or
// path) gets a zero-width space after its slashes, and a part between slashes longer than 48 characters one every
// 48 characters, so the report stays as wide as the screen.
QString Wrappable(const QString& Text) {
  constexpr int Part = 48, Line = 96;
  QString S;
  S.reserve(Text.size() + Text.size() / Part + 8);
  qsizetype RunStart = 0;
  // Runs to Text.size() inclusive so the last run, which has no blank after it, is still written
  // out.
  for (qsizetype I = 0; I <= Text.size(); ++I) {
    if (I < Text.size() && !Text[I].isSpace()) continue;
    const QStringView Run = QStringView(Text).sliced(RunStart, I - RunStart);
    int Since = 0;
    for (const QChar C : Run) {
      S += C;
      ++Since;
      // In a run longer than 96 characters each "/" gets a zero-width space after it, and any run
      // gets one after 48 characters without a slash. A 30-character name without blanks is copied
      // unchanged.
      if ((C == QLatin1Char('/') && Run.size() > Line) || Since >= Part) {
        if (Since >= Part || C == QLatin1Char('/')) S += QChar(0x200B);
        Since = 0;
      }
      if (C == QLatin1Char('/')) Since = 0;
    }
    // Copies back the blank that ended the run; RunStart then starts past it.
    if (I < Text.size()) S += Text[I];
    RunStart = I + 1;
  }
  return S;
}
}  // namespace

// Counts only the failures known to leave the file untouched by removing lost answers, gone files
// and trashed files, floored at 0. Failed 5 with 2 such files gives 3.
int FilesLeftAsTheyWere(int Failed, const std::vector<TSkippedFile>& Skipped) {
  const auto Other = std::count_if(Skipped.begin(), Skipped.end(),
                                   [](const TSkippedFile& F) { return F.AnswerLost || F.Gone || F.InTrash; });
  return std::max(0, Failed - static_cast<int>(Other));
}

QString FailureReportText(const QString& Msg, const std::vector<TSkippedFile>& Skipped, bool Logged,
                          bool DiskReasons) {
  const QString Blanks = QStringLiteral("     ");
  QString S = Msg + Blanks + QStringLiteral("\n\n");
  // Files known to be as they were, and those whose action lost the service's answer: these may be gone or
  // elsewhere, and are never told as left alone.
  std::vector<TSkippedFile> Left, Lost, Gone, InTrash;
  // The checks go in order: a lost answer wins over Gone, and Gone over InTrash. Everything else
  // is filed as left alone.
  for (const TSkippedFile& F : Skipped) (F.AnswerLost ? Lost : F.Gone ? Gone : F.InTrash ? InTrash : Left).push_back(F);
  const auto Section = [&](const char* Heading, const std::vector<TSkippedFile>& Files) {
    if (Files.empty()) return;
    // The heading speaks of one file or of several, as its list holds.
    S += ZuqTranslatePlural(QString::fromLatin1(Heading), static_cast<long long>(Files.size())) + Blanks + u'\n';
    // Each section names at most ReportedSkippedFiles files, and the rest are counted in an "and N
    // more" line.
    const int Shown = std::min<int>(ReportedSkippedFiles, static_cast<int>(Files.size()));
    for (int I = 0; I < Shown; ++I) {
      const TSkippedFile& F = Files[static_cast<std::size_t>(I)];
      S += QStringLiteral(" - ") + Wrappable(F.Path);
      // A refused name gets the fixed volume text, with the system's own reason kept in
      // parentheses.
      if (F.NameRefused)
        S += QStringLiteral(": ") + T("the name is not allowed on that volume") +
             (F.Reason.isEmpty() ? QString() : QStringLiteral(" (") + F.Reason + u')');
      else if (!F.Reason.isEmpty())
        S += QStringLiteral(": ") + Wrappable(F.Reason);
      S += Blanks + u'\n';
    }
    if (static_cast<int>(Files.size()) > Shown)
      S += QStringLiteral(" - ") +
           FillPlaceholders(T("and %d more"), {QString::number(static_cast<int>(Files.size()) - Shown)}) + Blanks +
           u'\n';
    S += u'\n';
  };
  // Sections appear in this order, and an empty one adds nothing.
  Section("This file was left as it is:|These files were left as they are:", Left);
  Section("The service's answer was lost for this file:|The service's answer was lost for these files:", Lost);
  Section("This file is no longer at the service:|These files are no longer at the service:", Gone);
  Section("This file is in the service's trash:|These files are in the service's trash:", InTrash);
  if (DiskReasons) {
    // The common reasons, and which of them a system error stands for.
    static const char* const Common[] = {
        " - missing required permissions (access rights) for file",
        " - file is locked (opened) by another program (for example antivirus software)",
        " - not enough disk space to complete the operation", " - target drive is read-only",
        " - operation timeout (when moving files over network)",
        " - the file name is not allowed on the target volume (a FAT disk refuses some characters)"};
    // Maps a file to its index in Common, so ENOSPC gives 2 and ETIMEDOUT gives 4. The value -1
    // means none of the common reasons fits.
    const auto ReasonOf = [](const TSkippedFile& F) {
      if (F.NameRefused) return 5;
      switch (F.SystemError) {
        case EACCES: case EPERM: return 0;
        case EBUSY: case ETXTBSY: return 1;
        case ENOSPC: case EDQUOT: case EFBIG: return 2;
        case EROFS: return 3;
        case ETIMEDOUT: return 4;
        default: return -1;
      }
    };
    QStringList Lines;
    // The lines keep the order of Common, whatever order the files came in.
    for (int R = 0; R < 6; ++R) {
      // With no file named every reason of a disk may be the one; a refused name is only ever told for its file.
      const bool Fits = (Skipped.empty() && R < 5) ||
                        std::any_of(Skipped.begin(), Skipped.end(), [&](const TSkippedFile& F) { return ReasonOf(F) == R; });
      if (Fits) Lines << T(Common[R]);
    }
    if (!Lines.isEmpty()) {
      // The heading's plural follows the number of reasons listed.
      S += ZuqTranslatePlural(QStringLiteral("The most common reason is: |The most common reasons are: "), Lines.size()) +
           Blanks + u'\n';
      for (const QString& L : Lines) S += L + Blanks + u'\n';
      S += u'\n';
    }
  }
  if (Logged) S += T("Please see program log for detailed information.") + Blanks;
  return S;
}

// =========================================================================================================
// Action dialogs

QString RenameTitle(bool Prefix) {
  return Prefix ? T("Rename files with a Prefix:") : T("Rename files with a Postfix:");
}

// With Affix "old_" as a prefix this gives "Example: old_Filename.ext", with only "Example: "
// translated.
QString RenameExample(const QString& Affix, bool Prefix) {
  // "Filename" stands for any name and is not translated.
  return T("Example: ") + (Prefix ? Affix + QStringLiteral("Filename") : QStringLiteral("Filename") + Affix) +
         QStringLiteral(".ext");
}

// An empty result means the affix is accepted, and a blank-only affix counts as empty. The
// messages say "prefix" for a postfix too.
QString AffixProblem(const QString& Affix) {
  if (Affix.trimmed().isEmpty()) return T("Prefix must be specified");
  if (Affix.contains(u'/') || Affix.contains(QChar(0)))
    return T("The prefix may not contain \"/\": a renamed file stays in its folder.");
  if (Affix == QLatin1String(".") || Affix == QLatin1String(".."))
    return T("The prefix may not be \".\" or \"..\": these names stand for folders.");
  return QString();
}

// Joins the names whose bits are set, so 5 gives "ITunes, WMP" and 0 gives an empty string.
QString MediaLibraryNames(std::uint8_t MediaInfo) {
  QStringList Names;
  if (MediaInfo & 1) Names << QStringLiteral("ITunes");
  if (MediaInfo & 2) Names << QStringLiteral("iPhoto");
  if (MediaInfo & 4) Names << QStringLiteral("WMP");
  return Names.join(QStringLiteral(", "));
}

QString MediaLibraryText(const QString& FileName, std::uint8_t MediaInfo) {
  return FillPlaceholders(T("Attention! File \"%s\" was found in the following media libraries: %s."),
                          {FileName, MediaLibraryNames(MediaInfo)});
}

// Appends "ZUQ" and the date as eight digits (year, month, day) to the documents folder, adding
// the missing "/" first.
QString DefaultMoveFolder(const QString& DocumentsFolder, const QDate& Today) {
  QString D = DocumentsFolder;
  if (!D.endsWith(u'/')) D += u'/';
  return D + QStringLiteral("ZUQ") + Today.toString(QStringLiteral("yyyyMMdd"));
}

// The action's sentence stands alone between the warning and the question, separated by a newline
// and a blank line.
QString UndoConfirmationText(const QString& ActionSentence) {
  return T("You are about to UNDO the following action:") + u'\n' + ActionSentence + QStringLiteral("\n\n") +
         T("Do you want to proceed?");
}

}  // namespace MainActionsLogic
