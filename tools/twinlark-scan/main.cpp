// twinlark-scan: runs the duplicate engine headless on folders and prints the groups as one JSON object.
// A developer tool for benchmarks and checks; it uses a throwaway settings folder unless --settings-dir is
// given, so it never writes the user's settings.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "core/zuqModes.h"
#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqUtilsFs.h"
#include "engine/zuqScanEngineX.h"
#include "engine/zuqScanEngineXResultFile.h"
#include "engine/zuqPicturePrint.h"
#include "engine/zuqFileScanUnits.h"
#include "imaging/zuqPictureReader.h"
#include "platform/zuqSpecialPaths.h"
#include "plugins/media/zuqScanITunes.h"

namespace {

// Names are written as JSON text that a terminal may show as it stands: every control character (C0, DEL and the
// C1 range U+0080 to U+009F, which a terminal reads as escape sequences that move the cursor, clear the screen or
// set its title) is written as a \u escape.
void AppendJsonString(std::string& Out, const QString& S) {
  const QByteArray U = S.toUtf8();
  Out += '"';
  for (qsizetype K = 0; K < U.size(); ++K) {
    const char C = U[K];
    const auto B = static_cast<unsigned char>(C);
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (B == 0xC2 && K + 1 < U.size() && static_cast<unsigned char>(U[K + 1]) >= 0x80 &&
        static_cast<unsigned char>(U[K + 1]) <= 0x9F) {
      char Buf[8];
      std::snprintf(Buf, sizeof Buf, "\\u%04x", static_cast<unsigned char>(U[++K]));
      Out += Buf;
      continue;
    }
    switch (C) {
      case '"':
        Out += "\\\"";
        break;
      case '\\':
        Out += "\\\\";
        break;
      case '\n':
        Out += "\\n";
        break;
      case '\r':
        Out += "\\r";
        break;
      case '\t':
        Out += "\\t";
        break;
      default:
        if (B < 0x20 || B == 0x7F) {
          char Buf[8];
          std::snprintf(Buf, sizeof Buf, "\\u%04x", B);
          Out += Buf;
        } else {
          Out += C;
        }
    }
  }
  Out += '"';
}

// An option pair that switches one scan option on and off, each with its own plain help text.
struct TToggle {
  const char* On;
  const char* Off;
  TZuqScanOption Option;
  const char* OnHelp;
  const char* OffHelp;
};

const TToggle Toggles[] = {
    {"subdirs", "no-subdirs", soScanSubdirs, "Walk subfolders.", "Do not walk subfolders."},
    {"hidden", "no-hidden", soIncludeHidden, "Include hidden files and folders.",
     "Leave hidden files and folders out."},
    {"skip-temp", "no-skip-temp", soSkipTemp, "Skip temporary files and folders.",
     "Scan temporary files and folders."},
    {"protect-system", "no-protect-system", soProtectSystem, "Skip system files: shared libraries (*.so, lib*.so.N) and kernel modules (*.ko), by the end of their names.",
     "Take shared libraries and kernel modules too."},
    {"skip-system-folders", "no-skip-system-folders", soSkipSysAppFolders, "Skip system and application folders.",
     "Scan system and application folders."},
    {"skip-zero", "no-skip-zero", soSkipZero, "Skip zero-size files.", "Take zero-size files too."},
    {"skip-hardlinks", "no-skip-hardlinks", soSkipNtfsHardLinks, "Skip files with several hard links.",
     "Take files with several hard links too."},
    {"skip-folder-links", "no-skip-folder-links", soSkipNtfsJunction, "Do not follow symbolic links to folders.",
     "Follow symbolic links to folders."},
    {"skip-trash", "no-skip-trash", soSkipRecycler, "Do not scan trash folders.", "Scan trash folders too."},
    {"exclude-container", "no-exclude-container", soExcludeContainer,
     "Take only the files of subfolders of the given folders.", "Take the files of the given folders too."},
};

// A size in bytes from the command line: a whole number from 0 up; false with a message on standard error.
bool ParseSize(const QCommandLineParser& P, const QCommandLineOption& O, std::int64_t& Value) {
  if (!P.isSet(O)) return true;
  const QString Text = P.value(O).trimmed();
  bool Ok = false;
  const qlonglong V = Text.toLongLong(&Ok);
  if (!Ok || V < 0) {
    std::fprintf(stderr, "twinlark-scan: --%s wants a whole number of bytes from 0 to %lld, not \"%s\"\n",
                 qPrintable(O.names().constFirst()), static_cast<long long>(INT64_MAX), qPrintable(P.value(O)));
    return false;
  }
  Value = V;
  return true;
}

// Each folder to scan exists, is a folder and lies outside the exclusion list; false after a message on
// standard error for every one that does not.
bool CheckFolders(const QStringList& Folders, const QStringList& Exclusions) {
  bool Ok = true;
  for (const QString& F : Folders) {
    const QByteArray Native = QFile::encodeName(F);
    struct stat St {};
    if (::stat(Native.constData(), &St) != 0) {
      const int Err = errno;
      std::fprintf(stderr, "twinlark-scan: %s: %s\n", Native.constData(), std::strerror(Err));
      Ok = false;
    } else if (!S_ISDIR(St.st_mode)) {
      std::fprintf(stderr, "twinlark-scan: %s: %s\n", Native.constData(), std::strerror(ENOTDIR));
      Ok = false;
    } else if (IsPathInExclusionList(Exclusions, F)) {
      QString Entry;
      for (const QString& E : Exclusions)
        if (IsPathInExclusionList({E}, F)) {
          Entry = E;
          break;
        }
      std::fprintf(stderr,
                   "twinlark-scan: %s lies in %s of the exclusion list (Settings, Advanced), whose folders are "
                   "never scanned\n",
                   Native.constData(), QFile::encodeName(Entry).constData());
      Ok = false;
    }
  }
  return Ok;
}

}  // namespace

int main(int argc, char** argv) {
  // The scan grows its heaps in many steps (items, names, the reading threads' lists); the C library would pad
  // every step of every thread's heap by 128 KiB that mostly stays unused.
  mallopt(M_TOP_PAD, 0);
  // Setting the padding also fixes the size from which a heap's free top goes back to the system at its
  // default of 128 KiB, where it would otherwise grow with the blocks freed. The byte-by-byte readers free and
  // take again a buffer fitted to each size class's files: handed back every time, each read would fault its
  // pages in anew (a third more processor time on a tree of many size classes).
  mallopt(M_TRIM_THRESHOLD, 2 << 20);
  // The scan keeps the folders whose files it reads open, as many as the limit of open files allows (see the
  // engine's folder handles); the soft limit goes up to the hard one, as nothing here uses select().
  rlimit Files{};
  if (::getrlimit(RLIMIT_NOFILE, &Files) == 0 && Files.rlim_cur < Files.rlim_max) {
    Files.rlim_cur = Files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &Files);
  }
  QCoreApplication App(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("twinlark-scan"));

  QCommandLineParser P;
  P.setApplicationDescription(QStringLiteral(
      "Finds duplicate files in FOLDER... with the scan engine and prints the groups as JSON. Options not given "
      "take the settings' defaults."));
  P.addHelpOption();
  P.addPositionalArgument(QStringLiteral("folders"), QStringLiteral("Folders to scan."), QStringLiteral("FOLDER..."));
  const QCommandLineOption OMode(QStringLiteral("mode"),
                                 QStringLiteral("Comparison mode: 0 CRC-32 and size, 1 byte by byte, 2 file name, "
                                                "3 music tags, 10 folder comparison (with --master), 14 similar pictures."),
                                 QStringLiteral("N"));
  const QCommandLineOption OName(QStringLiteral("name"), QStringLiteral("Compare file names too."));
  const QCommandLineOption OSimilarity(QStringLiteral("similarity"),
                                       QStringLiteral("Similar pictures: 0 same picture, 1 very similar, 2 similar."),
                                       QStringLiteral("LEVEL"));
  P.addOption(OSimilarity);
  const QCommandLineOption OExt(QStringLiteral("ext"), QStringLiteral("Compare extensions too."));
  const QCommandLineOption OSize(QStringLiteral("size"), QStringLiteral("Compare sizes too (file-name mode)."));
  const QCommandLineOption OExif(QStringLiteral("exif"),
                                 QStringLiteral("File-name mode: JPEG files must agree outside their EXIF data."));
  const QCommandLineOption OInc(QStringLiteral("include-masks"),
                                QStringLiteral("Include masks, separated by \";\" (default: *.*)."),
                                QStringLiteral("MASKS"));
  const QCommandLineOption OExc(QStringLiteral("exclude-masks"),
                                QStringLiteral("Exclude masks, separated by \";\" (default: none)."),
                                QStringLiteral("MASKS"));
  const QCommandLineOption OExDir(QStringLiteral("exclude"), QStringLiteral("Folder to skip (repeatable)."),
                                  QStringLiteral("DIR"));
  const QCommandLineOption OMaster(QStringLiteral("master"), QStringLiteral("Master folder (repeatable)."),
                                   QStringLiteral("DIR"));
  const QCommandLineOption OMasterSel(QStringLiteral("master-select"),
                                      QStringLiteral("Use the master folders in modes 0 to 3 too."));
  const QCommandLineOption OMin(QStringLiteral("min-size"), QStringLiteral("Smallest file size in bytes."),
                                QStringLiteral("BYTES"));
  const QCommandLineOption OMax(QStringLiteral("max-size"), QStringLiteral("Largest file size in bytes."),
                                QStringLiteral("BYTES"));
  const QCommandLineOption OAll(QStringLiteral("all-files"),
                                QStringLiteral("Turn off every skip option (hidden, temporary, system, zero-size, "
                                               "system folders, trash) for benchmarks."));
  const QCommandLineOption OSettings(QStringLiteral("settings-dir"),
                                     QStringLiteral("Use this folder as the configuration home instead of a "
                                                    "throwaway one."),
                                     QStringLiteral("DIR"));
  for (const auto& O : {OMode, OName, OExt, OSize, OExif, OInc, OExc, OExDir, OMaster, OMasterSel, OMin, OMax, OAll,
                        OSettings})
    P.addOption(O);
  // Result files: --save writes the scan's result as a ".dup" file; --load reads one instead of scanning.
  const QCommandLineOption OSave(QStringLiteral("save"), QStringLiteral("Write the result as a \".dup\" file."),
                                 QStringLiteral("FILE"));
  const QCommandLineOption OLoad(QStringLiteral("load"),
                                 QStringLiteral("Read a \".dup\" file instead of scanning and print its groups."),
                                 QStringLiteral("FILE"));
  P.addOption(OSave);
  P.addOption(OLoad);
  std::vector<QCommandLineOption> ToggleOptions;
  for (const TToggle& T : Toggles) {
    ToggleOptions.emplace_back(QString::fromLatin1(T.On), QString::fromLatin1(T.OnHelp));
    ToggleOptions.emplace_back(QString::fromLatin1(T.Off), QString::fromLatin1(T.OffHelp));
  }
  for (const auto& O : ToggleOptions) P.addOption(O);
  P.process(App);

  const QStringList Folders = P.positionalArguments();
  if (Folders.isEmpty() && !P.isSet(OLoad)) {
    std::fprintf(stderr, "twinlark-scan: no folder given (see --help)\n");
    return 2;
  }

  // Settings: a throwaway configuration and data home unless told otherwise.
  QTemporaryDir Throwaway;
  if (P.isSet(OSettings)) {
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(QDir(P.value(OSettings)).absolutePath()));
  } else {
    if (!Throwaway.isValid()) {
      std::fprintf(stderr, "twinlark-scan: cannot create a temporary folder\n");
      return 2;
    }
    QDir().mkpath(Throwaway.path() + QStringLiteral("/config"));
    QDir().mkpath(Throwaway.path() + QStringLiteral("/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Throwaway.path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(Throwaway.path() + QStringLiteral("/data")));
  }
  // Files only: the mail, contact and photo-library sources, and the libraries they load, stay out; the iTunes
  // library's files are scanned as before.
  InstallITunesPlugin();
  InitFileScanUnits();
  twinlark::pictures::InstallFormatPictureDecoder();

  bool Ok = true;
  const int Mode = P.isSet(OMode) ? P.value(OMode).toInt(&Ok) : Settings.ComparisonMode();
  if (!Ok || Mode < 0 || Mode > HighestComparisonMode) {
    std::fprintf(stderr, "twinlark-scan: invalid --mode\n");
    return 2;
  }
  if (IsMailOrContactMode(static_cast<std::uint8_t>(Mode)) || IsPhotoLibraryMode(static_cast<std::uint8_t>(Mode))) {
    std::fprintf(stderr, "twinlark-scan: --mode %d scans no files; this tool compares files only\n", Mode);
    return 2;
  }
  if (IsCloudMode(static_cast<std::uint8_t>(Mode))) {
    std::fprintf(stderr, "twinlark-scan: --mode %d compares the files of a cloud drive; this tool compares local "
                         "files only\n", Mode);
    return 2;
  }
  TZuqCompareOptions Compare = Settings.CompareOptions;
  if (P.isSet(OName)) Compare.Include(coFileName);
  if (P.isSet(OExt)) Compare.Include(coExtension);
  if (P.isSet(OSize)) Compare.Include(coFileSize);
  if (P.isSet(OExif)) Compare.Include(coEXIF);
  TZuqScanOptions Scan = Settings.ScanOptions;
  if (P.isSet(OAll))
    for (TZuqScanOption O : {soSkipTemp, soProtectSystem, soSkipSysAppFolders, soSkipZero, soSkipRecycler,
                             soSkipCompressed, soSkipMacApp})
      Scan.Exclude(O);
  if (P.isSet(OAll)) Scan.Include(soIncludeHidden);
  for (std::size_t K = 0; K < ToggleOptions.size(); K += 2) {
    const TToggle& T = Toggles[K / 2];
    if (P.isSet(ToggleOptions[K])) Scan.Include(T.Option);
    if (P.isSet(ToggleOptions[K + 1])) Scan.Exclude(T.Option);
  }
  // The folder tests of the walk read the settings' options.
  Settings.ScanOptions = Scan;
  Settings.CompareOptions = Compare;
  Settings.fMasterSelectMode = P.isSet(OMasterSel);
  Settings.AutoSaveDuplicateList = false;
  if (P.isSet(OSimilarity)) {
    const int Level = P.value(OSimilarity).toInt(&Ok);
    if (!Ok || Level < 0 || Level > 2) {
      std::fprintf(stderr, "twinlark-scan: invalid --similarity (0, 1 or 2)\n");
      return 2;
    }
    Settings.PictureSimilarity = Level;
  }

  TScanEngine Engine(static_cast<std::uint8_t>(Mode), Compare);
  // The settings' mask lists are what the mask editor offers; a scan takes every file unless told.
  Engine.SetIncludeFileMasks(P.isSet(OInc) ? P.value(OInc) : QStringLiteral("*.*"));
  Engine.SetExcludeFileMasks(P.isSet(OExc) ? P.value(OExc) : QString());
  if (Engine.IncludeFileMasks().isEmpty()) Engine.SetIncludeFileMasks(QStringLiteral("*.*"));
  for (const QString& F : Folders) Engine.IncludeFilePaths().append(QDir(F).absolutePath());
  // A folder the walk would pass over without a word: told here, before an empty result could be taken for
  // "no duplicates".
  if (!P.isSet(OLoad) && !CheckFolders(Engine.IncludeFilePaths(), Settings.PermanentExclusions)) return 2;
  for (const QString& F : P.values(OExDir)) Engine.ExcludeFilePaths().append(QDir(F).absolutePath());
  for (const QString& F : P.values(OMaster)) Engine.MasterFilePaths().append(QDir(F).absolutePath());
  if (!ParseSize(P, OMin, Engine.FileSizeMin) || !ParseSize(P, OMax, Engine.FileSizeMax)) return 2;
  // A range no size lies in would take no file: told as the mistake it is, never as a scan that found nothing.
  if (Engine.FileSizeMax > 0 && Engine.FileSizeMin > Engine.FileSizeMax) {
    std::fprintf(stderr, "twinlark-scan: --min-size %lld is larger than --max-size %lld: no file size lies between\n",
                 static_cast<long long>(Engine.FileSizeMin), static_cast<long long>(Engine.FileSizeMax));
    return 2;
  }
  // A folder in a temporary folder is skipped whole by the default options: refused as an excluded folder is,
  // since a plain "all": 0 would read as "no duplicates".
  if (!P.isSet(OLoad) && Scan.Contains(soSkipTemp)) {
    bool InTemp = false;
    for (const QString& F : Engine.IncludeFilePaths())
      for (const QString& T : TZuqSpecialFolders::GetTempDirectories())
        if (twinlark::platform::PathIsInside(QDir::cleanPath(F), QDir::cleanPath(T))) {
          std::fprintf(stderr,
                       "twinlark-scan: %s lies in the temporary folder %s, which is skipped; give --no-skip-temp "
                       "(or --all-files) to scan it\n",
                       QFile::encodeName(F).constData(), QFile::encodeName(T).constData());
          InTemp = true;
          break;
        }
    if (InTemp) return 2;
  }

  QElapsedTimer Timer;
  Timer.start();
  if (P.isSet(OLoad)) {
    QString Error;
    if (!Engine.LoadFromFile(P.value(OLoad), Engine.CompareMode(), &Error)) {
      // The cause, with the file and the limit it passed.
      std::fprintf(stderr, "twinlark-scan: cannot load %s\n", qPrintable(Error));
      return 1;
    }
    Engine.RecalcSummary();
  } else {
    Engine.BuildFileList(Scan);
    Engine.WaitForScan();
    // A folder that could not be read was not compared: said here, so an empty or short result is not taken for
    // all there is.
    const TScanSkipInfo& Skips = Engine.SkipInfo();
    for (const TScanSkipInfo::TUnreadableFolder& F : Skips.UnreadableFolderList)
      std::fprintf(stderr, "twinlark-scan: %s: %s; the folder was not scanned\n", F.Folder.toUtf8().constData(),
                   F.Reason.toUtf8().constData());
    if (Skips.UnreadableFolders > static_cast<int>(Skips.UnreadableFolderList.size()))
      std::fprintf(stderr, "twinlark-scan: %d more folders could not be read\n",
                   Skips.UnreadableFolders - static_cast<int>(Skips.UnreadableFolderList.size()));
  }
  if (P.isSet(OSave)) {
    try {
      const int LeftOut = Engine.SaveToFile(P.value(OSave), Engine.CompareMode());
      if (LeftOut > 0) std::fprintf(stderr, "twinlark-scan: %d item(s) could not be written\n", LeftOut);
    } catch (const std::exception& E) {
      std::fprintf(stderr, "twinlark-scan: saving failed: %s\n", E.what());
      return 1;
    }
  }
  const double Seconds = static_cast<double>(Timer.nsecsElapsed()) / 1e9;

  // Written out in pieces of about 64 KiB, so the output costs no memory that grows with the number of files.
  constexpr std::size_t Piece = 64 * 1024;
  std::string Out;
  Out.reserve(Piece + 4096);
  Out += "{\"mode\": " + std::to_string(Engine.CompareMode()) + ", \"groups\": [";
  std::uint32_t Group = 0;
  bool FirstItem = true;
  for (int K = 0; K < Engine.ItemCount(); ++K) {
    const PFileItem I = Engine.Item(K);
    if (K == 0 || I->DupGroup != Group) {
      if (K > 0) Out += "]}, ";
      Group = I->DupGroup;
      Out += "{\"group\": " + std::to_string(Group) + ", \"items\": [";
      FirstItem = true;
    }
    if (!FirstItem) Out += ", ";
    FirstItem = false;
    Out += "{\"path\": ";
    // A path that is not UTF-8 is written with its other bytes escaped, so it still names the file (a backslash
    // that would read as such an escape is escaped too).
    {
      const QString Full = I->FullName();
      AppendJsonString(Out, I->NativeName.isNull() && I->NativePath.isNull() && !Full.contains(QLatin1Char('\\'))
                                ? Full
                                : EscapeNativeBytes(I->NativeFullName()));
    }
    Out += ", \"size\": " + std::to_string(I->Size);
    Out += ", \"crc_short\": " + (I->ShortCRC32Valid ? std::to_string(I->ShortCRC32) : std::string("null"));
    Out += ", \"crc_full\": " + (I->CRC32Valid ? std::to_string(I->CRC32) : std::string("null"));
    Out += std::string(", \"master\": ") + (I->Master ? "true" : "false");
    if (const auto* Pic = I->Picture.get()) {
      Out += ", \"width\": " + std::to_string(Pic->Width) + ", \"height\": " + std::to_string(Pic->Height) +
             ", \"similarity\": " + std::to_string(Pic->Similarity);
      Out += std::string(", \"kept\": ") + (Pic->Kept ? "true" : "false");
    }
    Out += std::string(", \"selected\": ") + (I->fSelected ? "true" : "false") + "}";
    if (Out.size() > Piece) {
      std::fwrite(Out.data(), 1, Out.size(), stdout);
      Out.clear();
    }
  }
  if (Engine.ItemCount() > 0) Out += "]}";
  const TScanEngineSummaryInfo& S = Engine.SummaryInfo();
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%.3f", Seconds);
  // A loaded list scanned nothing: "all" counts the files of the list, as a scan counts the files it took.
  const long long All = P.isSet(OLoad) ? static_cast<long long>(S.OriginalFiles) + S.DuplicateFiles : S.TotalFiles;
  Out += "], \"summary\": {\"all\": " + std::to_string(All) +
         ", \"originals\": " + std::to_string(S.OriginalFiles) + ", \"duplicates\": " + std::to_string(S.DuplicateFiles) +
         ", \"original_bytes\": " + std::to_string(S.OriginalSize) +
         ", \"duplicate_bytes\": " + std::to_string(S.DuplicateSize) + "}";
  // What the scan could not read: the folders it could not list (the first of them by name) and the files it found
  // but could not read.
  {
    const TScanSkipInfo& Skips = Engine.SkipInfo();
    Out += ", \"not_scanned\": {\"unreadable_folder_count\": " + std::to_string(Skips.UnreadableFolders) +
           ", \"unreadable_folders\": [";
    bool First = true;
    for (const TScanSkipInfo::TUnreadableFolder& F : Skips.UnreadableFolderList) {
      Out += First ? "{\"path\": " : ", {\"path\": ";
      First = false;
      AppendJsonString(Out, F.Folder);
      Out += ", \"error\": ";
      AppendJsonString(Out, F.Reason);
      Out += "}";
    }
    Out += "], \"unreadable_file_count\": " + std::to_string(Skips.UnreadableFiles);
    // Each file named with its own reason, where the mode names them (a picture that cannot be decoded).
    if (!Skips.UnreadableFileList.empty()) {
      Out += ", \"unreadable_files\": [";
      bool FirstFile = true;
      for (const TScanSkipInfo::TUnreadableFolder& F : Skips.UnreadableFileList) {
        Out += FirstFile ? "{\"path\": " : ", {\"path\": ";
        FirstFile = false;
        AppendJsonString(Out, F.Folder);
        Out += ", \"error\": ";
        AppendJsonString(Out, F.Reason);
        Out += "}";
      }
      Out += "]";
    }
    if (Skips.PicturesRead >= 0)
      Out += ", \"pictures_read\": " + std::to_string(Skips.PicturesRead) + ", \"pictures_found\": " +
             std::to_string(Skips.PicturesFound);
    if (Skips.UnreadableFiles > 0) {
      Out += ", \"unreadable_file_reason\": ";
      AppendJsonString(Out, Skips.UnreadableReason);
    }
    Out += "}";
  }
  Out += std::string(", \"seconds\": ") + Buf + "}\n";
  std::fwrite(Out.data(), 1, Out.size(), stdout);
  std::fflush(stdout);
  FinalizeFileScanUnits();
  return 0;
}
