#include "CliScan.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

#include <sys/stat.h>

#include "core/zuqModes.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqUtilsFs.h"
#include "engine/zuqPicturePrint.h"
#include "engine/zuqScanEngineX.h"
#include "platform/zuqSpecialPaths.h"

namespace twinlark::cli {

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

QString EscapedPath(const QByteArray& Native) { return EscapeNativeBytes(Native); }

QByteArray UnescapedPath(const QString& Escaped) { return UnescapeNativeBytes(Escaped); }

namespace {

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

}  // namespace

namespace {

// A size in bytes from the command line: a whole number from 0 up; false with a message on standard error.
bool ParseSize(const char* Tool, const QCommandLineParser& P, const QCommandLineOption& O, std::int64_t& Value) {
  if (!P.isSet(O)) return true;
  const QString Text = P.value(O).trimmed();
  bool Ok = false;
  const qlonglong V = Text.toLongLong(&Ok);
  if (!Ok || V < 0) {
    std::fprintf(stderr, "%s: --%s wants a whole number of bytes from 0 to %lld, not \"%s\"\n", Tool,
                 qPrintable(O.names().constFirst()), static_cast<long long>(INT64_MAX), qPrintable(P.value(O)));
    return false;
  }
  Value = V;
  return true;
}

// Each folder to scan exists, is a folder and lies outside the exclusion list; false after a message on
// standard error for every one that does not.
bool CheckFolders(const char* Tool, const QStringList& Folders, const QStringList& Exclusions) {
  bool Ok = true;
  for (const QString& F : Folders) {
    const QByteArray Native = QFile::encodeName(F);
    struct stat St {};
    if (::stat(Native.constData(), &St) != 0) {
      const int Err = errno;
      std::fprintf(stderr, "%s: %s: %s\n", Tool, Native.constData(), std::strerror(Err));
      Ok = false;
    } else if (!S_ISDIR(St.st_mode)) {
      std::fprintf(stderr, "%s: %s: %s\n", Tool, Native.constData(), std::strerror(ENOTDIR));
      Ok = false;
    } else if (IsPathInExclusionList(Exclusions, F)) {
      QString Entry;
      for (const QString& E : Exclusions)
        if (IsPathInExclusionList({E}, F)) {
          Entry = E;
          break;
        }
      std::fprintf(stderr,
                   "%s: %s lies in %s of the exclusion list (Settings, Advanced), whose folders are never scanned\n",
                   Tool, Native.constData(), QFile::encodeName(Entry).constData());
      Ok = false;
    }
  }
  return Ok;
}

}  // namespace

TScanOptions::TScanOptions(const char* Tool) : fTool(Tool) {
  const auto Add = [this](const char* Name, const char* Help, const char* Value = nullptr) {
    fOptions.emplace_back(QString::fromLatin1(Name), QString::fromLatin1(Help),
                          Value ? QString::fromLatin1(Value) : QString());
  };
  Add("mode",
      "Comparison mode: 0 CRC-32 and size, 1 byte by byte, 2 file name, 3 music tags, 10 folder comparison (with "
      "--master), 14 similar pictures.",
      "N");
  Add("name", "Compare file names too.");
  Add("similarity", "Similar pictures: 0 same picture, 1 very similar, 2 similar.", "LEVEL");
  Add("ext", "Compare extensions too.");
  Add("size", "Compare sizes too (file-name mode).");
  Add("exif", "File-name mode: JPEG files must agree outside their EXIF data.");
  Add("include-masks", "Include masks, separated by \";\" (default: *.*).", "MASKS");
  Add("exclude-masks", "Exclude masks, separated by \";\" (default: none).", "MASKS");
  Add("exclude", "Folder to skip (repeatable).", "DIR");
  Add("master", "Master folder (repeatable).", "DIR");
  Add("master-select", "Use the master folders in modes 0 to 3 too.");
  Add("min-size", "Smallest file size in bytes.", "BYTES");
  Add("max-size", "Largest file size in bytes.", "BYTES");
  Add("all-files",
      "Turn off every skip option (hidden, temporary, system, zero-size, system folders, trash) for benchmarks.");
  Add("settings-dir", "Use this folder as the configuration home instead of a throwaway one.", "DIR");
  for (const TToggle& T : Toggles) {
    fToggles.emplace_back(QString::fromLatin1(T.On), QString::fromLatin1(T.OnHelp));
    fToggles.emplace_back(QString::fromLatin1(T.Off), QString::fromLatin1(T.OffHelp));
  }
}

const QCommandLineOption& TScanOptions::Option(const char* Name) const {
  for (const QCommandLineOption& O : fOptions)
    if (O.names().constFirst() == QLatin1String(Name)) return O;
  return fOptions.front();
}

bool TScanOptions::IsSet(const QCommandLineParser& P, const char* Name) const { return P.isSet(Option(Name)); }

void TScanOptions::AddTo(QCommandLineParser& P) {
  for (const QCommandLineOption& O : fOptions) P.addOption(O);
  for (const QCommandLineOption& O : fToggles) P.addOption(O);
}

bool TScanOptions::PrepareSettings(const QCommandLineParser& P) {
  // Settings: a throwaway configuration and data home unless told otherwise.
  if (P.isSet(Option("settings-dir"))) {
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(QDir(P.value(Option("settings-dir"))).absolutePath()));
    return true;
  }
  if (!fThrowaway.isValid()) {
    std::fprintf(stderr, "%s: cannot create a temporary folder\n", fTool);
    return false;
  }
  QDir().mkpath(fThrowaway.path() + QStringLiteral("/config"));
  QDir().mkpath(fThrowaway.path() + QStringLiteral("/data"));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(fThrowaway.path() + QStringLiteral("/config")));
  qputenv("XDG_DATA_HOME", QFile::encodeName(fThrowaway.path() + QStringLiteral("/data")));
  return true;
}

std::unique_ptr<TScanEngine> TScanOptions::MakeEngine(const QCommandLineParser& P, const QStringList& Folders,
                                                      bool Loading) {
  bool Ok = true;
  const int Mode = IsSet(P, "mode") ? P.value(Option("mode")).toInt(&Ok) : Settings.ComparisonMode();
  if (!Ok || Mode < 0 || Mode > HighestComparisonMode) {
    std::fprintf(stderr, "%s: invalid --mode\n", fTool);
    return nullptr;
  }
  if (IsMailOrContactMode(static_cast<std::uint8_t>(Mode)) || IsPhotoLibraryMode(static_cast<std::uint8_t>(Mode))) {
    std::fprintf(stderr, "%s: --mode %d scans no files; this tool compares files only\n", fTool, Mode);
    return nullptr;
  }
  if (IsCloudMode(static_cast<std::uint8_t>(Mode))) {
    std::fprintf(stderr, "%s: --mode %d compares the files of a cloud drive; this tool compares local files only\n",
                 fTool, Mode);
    return nullptr;
  }
  TZuqCompareOptions Compare = Settings.CompareOptions;
  if (IsSet(P, "name")) Compare.Include(coFileName);
  if (IsSet(P, "ext")) Compare.Include(coExtension);
  if (IsSet(P, "size")) Compare.Include(coFileSize);
  if (IsSet(P, "exif")) Compare.Include(coEXIF);
  TZuqScanOptions Scan = Settings.ScanOptions;
  if (IsSet(P, "all-files")) {
    for (TZuqScanOption O : {soSkipTemp, soProtectSystem, soSkipSysAppFolders, soSkipZero, soSkipRecycler,
                             soSkipCompressed, soSkipMacApp})
      Scan.Exclude(O);
    Scan.Include(soIncludeHidden);
  }
  for (std::size_t K = 0; K < fToggles.size(); K += 2) {
    const TToggle& T = Toggles[K / 2];
    if (P.isSet(fToggles[K])) Scan.Include(T.Option);
    if (P.isSet(fToggles[K + 1])) Scan.Exclude(T.Option);
  }
  // The folder tests of the walk read the settings' options.
  Settings.ScanOptions = Scan;
  Settings.CompareOptions = Compare;
  Settings.fMasterSelectMode = IsSet(P, "master-select");
  Settings.AutoSaveDuplicateList = false;
  if (IsSet(P, "similarity")) {
    const int Level = P.value(Option("similarity")).toInt(&Ok);
    if (!Ok || Level < 0 || Level > 2) {
      std::fprintf(stderr, "%s: invalid --similarity (0, 1 or 2)\n", fTool);
      return nullptr;
    }
    Settings.PictureSimilarity = Level;
  }

  auto Engine = std::make_unique<TScanEngine>(static_cast<std::uint8_t>(Mode), Compare);
  // The settings' mask lists are what the mask editor offers; a scan takes every file unless told.
  Engine->SetIncludeFileMasks(IsSet(P, "include-masks") ? P.value(Option("include-masks")) : QStringLiteral("*.*"));
  Engine->SetExcludeFileMasks(IsSet(P, "exclude-masks") ? P.value(Option("exclude-masks")) : QString());
  if (Engine->IncludeFileMasks().isEmpty()) Engine->SetIncludeFileMasks(QStringLiteral("*.*"));
  for (const QString& F : Folders) Engine->IncludeFilePaths().append(QDir(F).absolutePath());
  // A folder the walk would pass over without a word: told here, before an empty result could be taken for
  // "no duplicates".
  if (!Loading && !CheckFolders(fTool, Engine->IncludeFilePaths(), Settings.PermanentExclusions)) return nullptr;
  for (const QString& F : P.values(Option("exclude"))) Engine->ExcludeFilePaths().append(QDir(F).absolutePath());
  for (const QString& F : P.values(Option("master"))) Engine->MasterFilePaths().append(QDir(F).absolutePath());
  if (!ParseSize(fTool, P, Option("min-size"), Engine->FileSizeMin) ||
      !ParseSize(fTool, P, Option("max-size"), Engine->FileSizeMax))
    return nullptr;
  // A range no size lies in would take no file: told as the mistake it is, never as a scan that found nothing.
  if (Engine->FileSizeMax > 0 && Engine->FileSizeMin > Engine->FileSizeMax) {
    std::fprintf(stderr, "%s: --min-size %lld is larger than --max-size %lld: no file size lies between\n", fTool,
                 static_cast<long long>(Engine->FileSizeMin), static_cast<long long>(Engine->FileSizeMax));
    return nullptr;
  }
  // A folder in a temporary folder is skipped whole by the default options: refused as an excluded folder is,
  // since a plain "all": 0 would read as "no duplicates".
  if (!Loading && Scan.Contains(soSkipTemp)) {
    for (const QString& F : Engine->IncludeFilePaths())
      for (const QString& T : TZuqSpecialFolders::GetTempDirectories())
        if (twinlark::platform::PathIsInside(QDir::cleanPath(F), QDir::cleanPath(T))) {
          std::fprintf(stderr,
                       "%s: %s lies in the temporary folder %s, which is skipped; give --no-skip-temp (or "
                       "--all-files) to scan it\n",
                       fTool, QFile::encodeName(F).constData(), QFile::encodeName(T).constData());
          return nullptr;
        }
  }
  return Engine;
}

void RunScan(TScanEngine& Engine, const char* Tool,
             const std::function<void(const TScanEngineStatusInfo& Info)>& Progress) {
  Engine.BuildFileList(Settings.ScanOptions);
  if (Progress) {
    for (bool Ended = false; !Ended;) {
      Ended = Engine.WaitForScan(100);
      TScanEngineStatusInfo Info;
      Engine.GetCurrentProgress(Info);
      Progress(Info);
    }
  } else {
    Engine.WaitForScan();
  }
  // A folder that could not be read was not compared: said here, so an empty or short result is not taken for
  // all there is.
  const TScanSkipInfo& Skips = Engine.SkipInfo();
  for (const TScanSkipInfo::TUnreadableFolder& F : Skips.UnreadableFolderList)
    std::fprintf(stderr, "%s: %s: %s; the folder was not scanned\n", Tool, F.Folder.toUtf8().constData(),
                 F.Reason.toUtf8().constData());
  if (Skips.UnreadableFolders > static_cast<int>(Skips.UnreadableFolderList.size()))
    std::fprintf(stderr, "%s: %d more folders could not be read\n", Tool,
                 Skips.UnreadableFolders - static_cast<int>(Skips.UnreadableFolderList.size()));
}

void WriteJsonReport(std::FILE* File, TScanEngine& Engine, bool Loaded, double Seconds) {
  // Written out in pieces of about 64 KiB, so the output costs no memory that grows with the number of files.
  constexpr std::size_t Piece = 64 * 1024;
  std::string Out;
  Out.reserve(Piece + 4096);
  Out += std::string("{\"schema\": \"") + ReportSchema + "\", \"version\": " + std::to_string(ReportVersion) +
         ", \"mode\": " + std::to_string(Engine.CompareMode()) + ", \"groups\": [";
  std::uint32_t Group = 0;
  bool FirstItem = true;
  char Buf[64];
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
    // The modification time as the result file keeps it: days since 1899-12-30, local time.
    std::snprintf(Buf, sizeof Buf, "%.15g", I->Modified);
    Out += std::string(", \"modified\": ") + Buf;
    Out += ", \"crc_short\": " + (I->ShortCRC32Valid ? std::to_string(I->ShortCRC32) : std::string("null"));
    Out += ", \"crc_full\": " + (I->CRC32Valid ? std::to_string(I->CRC32) : std::string("null"));
    Out += std::string(", \"master\": ") + (I->Master ? "true" : "false");
    if (const auto* Pic = I->Picture.get()) {
      Out += ", \"width\": " + std::to_string(Pic->Width) + ", \"height\": " + std::to_string(Pic->Height) +
             ", \"similarity\": " + std::to_string(Pic->Similarity);
      Out += std::string(", \"kept\": ") + (Pic->Kept ? "true" : "false");
    }
    // The file as the scan saw it: an action from the report checks the file against it, as the window checks it.
    if (const twinlark::platform::TFileIdentity Id = I->Identity.Get(); Id.Known())
      Out += ", \"identity\": {\"device\": " + std::to_string(Id.Device) + ", \"inode\": " + std::to_string(Id.Inode) +
             ", \"mtime_ns\": " + std::to_string(Id.ModifyNs) + ", \"ctime_ns\": " + std::to_string(Id.ChangeNs) + "}";
    Out += std::string(", \"processed\": ") + (I->fProcessed ? "true" : "false");
    Out += std::string(", \"selected\": ") + (I->fSelected ? "true" : "false") + "}";
    if (Out.size() > Piece) {
      std::fwrite(Out.data(), 1, Out.size(), File);
      Out.clear();
    }
  }
  if (Engine.ItemCount() > 0) Out += "]}";
  const TScanEngineSummaryInfo& S = Engine.SummaryInfo();
  std::snprintf(Buf, sizeof Buf, "%.3f", Seconds);
  // A loaded list scanned nothing: "all" counts the files of the list, as a scan counts the files it took.
  const long long All = Loaded ? static_cast<long long>(S.OriginalFiles) + S.DuplicateFiles : S.TotalFiles;
  Out += "], \"summary\": {\"all\": " + std::to_string(All) + ", \"originals\": " + std::to_string(S.OriginalFiles) +
         ", \"duplicates\": " + std::to_string(S.DuplicateFiles) +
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
  // The bytes of files the comparison read (a scan answered from the checksum cache reads none of them).
  Out += ", \"bytes_read\": " + std::to_string(Engine.Progress().BytesRead.load());
  Out += std::string(", \"seconds\": ") + Buf + "}\n";
  std::fwrite(Out.data(), 1, Out.size(), File);
  std::fflush(File);
}

}  // namespace twinlark::cli
