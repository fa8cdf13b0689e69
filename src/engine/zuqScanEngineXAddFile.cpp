// The two ways a file becomes an item: a file of a walked folder (AddFile) and a file of a plug-in folder
// (AddVirtualFile). Both put it to the one file filter, log why a file is not taken, and read its music tags
// where the mode compares them.
#include "engine/zuqScanEngineXWalk.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <unordered_map>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqTranslate.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqUtilsFs.h"
#include "core/zuqWildcard.h"
#include "engine/tags/zuqAudioTag.h"
#include "engine/zuqScanEngineIntf.h"
#include "platform/zuqPaths.h"

namespace plat = twinlark::platform;

using namespace twinlark::engine_detail;

namespace twinlark::engine_detail {

void MusicTagKey(const QString& FileName, QStringList& Tags, bool Strict, QString& Key, TMusicTagsOptions Options,
                 const std::atomic<bool>& Cancel) {
  if (TScanEngine::Hooks.BuildMusicTagKey) {
    TScanEngine::Hooks.BuildMusicTagKey(FileName, Tags, Strict, Key);
  } else if (Cancel.load(std::memory_order_relaxed)) {
    // A stopped run reads no more tags.
    Key.clear();
  } else {
    BuildMusicTagKey(FileName, &Tags, Strict, Key, Options);
  }
}

TMusicTagsInfo* MusicTagsFromList(const QStringList& Tags) {
  auto* T = new TMusicTagsInfo;
  const auto Value = [&](const char* K) {
    const QString Prefix = QLatin1String(K) + QLatin1Char('=');
    for (const QString& L : Tags)
      if (L.startsWith(Prefix)) return L.mid(Prefix.size());
    return QString();
  };
  T->Title = Value("Title");
  T->Artist = Value("Artist");
  T->Album = Value("Album");
  T->Track = Value("Track");
  T->Year = Value("Year");
  T->Genre = Value("Genre");
  bool NumOk = false;
  const double Secs = QLocale().toDouble(Value("Duration"), &NumOk);
  T->Duration = NumOk ? FormatDuration(Secs) : QStringLiteral("Unknown");
  const QString BitRate = Value("BitRate");
  T->BitRate = BitRate.trimmed().isEmpty() ? BitRate : BitRate + QStringLiteral(" kbps");
  return T;
}

TLibraryFileState LibraryFileState(const QByteArray& Path) {
  TLibraryFileState State;
  struct statx Sx {};
  if (::statx(AT_FDCWD, Path.constData(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
              STATX_MODE | plat::FileIdentityStatxMask(), &Sx) != 0 ||
      !S_ISREG(Sx.stx_mode))
    return State;
  plat::SetFileIdentity(State.Identity, Sx);
  if (!State.Identity.Known()) return State;
  State.Regular = true;
  State.Links = Sx.stx_nlink;
  State.Modified = DateTimeFromUnix(Sx.stx_mtime.tv_sec, Sx.stx_mtime.tv_nsec);
  return State;
}

}  // namespace twinlark::engine_detail

bool TScanEngine::AddFile(const QString& Path, const QByteArray& NativePath, const TWalkEntry& SearchRec) {
  const bool OwnState = fWalk == nullptr;
  if (OwnState) PrepareWalk();
  TWalkState& S = *fWalk;
  const QString& Name = SearchRec.Name;
  // The folder with its delimiter, as the log and the tag reader want it; built only for them.
  const auto Folder = [&Path]() { return Path + QLatin1Char('/'); };
  // The log names a folder or name that is not UTF-8 by its bytes, each one outside UTF-8 as "\xHH".
  const auto LoggedFolder = [&]() { return NativePath.isNull() ? Folder() : EscapeNativeBytes(NativePath) + QLatin1Char('/'); };
  const auto LoggedName = [&]() { return SearchRec.NativeName.isNull() ? Name : EscapeNativeBytes(SearchRec.NativeName); };
  QString Reason;
  bool Critical = false;
  bool Ok = false;
  if (!IsScanCancelled() && SearchRec.Mode != 0 && !S_ISREG(SearchRec.Mode) && !S_ISLNK(SearchRec.Mode)) {
    // A pipe, socket or device is never opened, whatever its name and size: counted as left out, not logged.
    ++fSkipInfo.SpecialFiles;
  } else if (!IsScanCancelled()) {
    const TFileVerdict V = FilterFile(
        S, fRequest.SizeMin, fRequest.SizeMax, {Name, SearchRec.Size},
        [&SearchRec] { return S_ISREG(SearchRec.Mode) && SearchRec.NLink > 1; },
        [&SearchRec] { return SearchRec.Compressed; }, [&SearchRec] { return S_ISLNK(SearchRec.Mode); });
    CountFile(V);
    Critical = V.Critical;
    if (V.Reason) Reason = QString::fromLatin1(V.Reason);
    // Anything but a regular file is never an item.
    Ok = V.Taken && (S_ISREG(SearchRec.Mode) || SearchRec.Mode == 0);
  }
  QString Key;
  QStringList Tags;
  if (Ok && S.MusicMode) {
    QString FullName = Folder() + Name;
    // The tag readers open the file by its bytes on disk, so names that are not UTF-8 are read too.
    const TMusicTagNativeName NativeTagName(
        FullName, (NativePath.isNull() ? QFile::encodeName(Path) : NativePath) + '/' +
                      (SearchRec.NativeName.isNull() ? QFile::encodeName(Name) : SearchRec.NativeName));
    {
      try {
        MusicTagKey(FullName, Tags, true, Key, fRequest.MusicTags, fProgress.Cancel);
        if (Key.isEmpty()) {
          if (fRequest.MusicTags.Contains(mtCombined)) {
            QString Dropped;
            Tags.clear();
            MusicTagKey(FullName, Tags, false, Dropped, fRequest.MusicTags, fProgress.Cancel);
          } else {
            Reason = QStringLiteral("AudioTags empty check");
            Ok = false;
            ++fSkipInfo.NoTagFiles;
          }
        }
      } catch (const std::exception& E) {
        Reason.clear();
        Ok = false;
        if (S.LogFileSkipped)
          GetLogger().LogEvent(leFileSkipped, LoggedFolder(), LoggedName(),
                               ErrorBracket(QString::fromUtf8(E.what())));
        if (OwnState) FinishWalk();
        return false;
      }
    }
  }
  if (!Ok) {
    if (S.LogFileSkipped) {
      if (Critical)
        GetLogger().LogEvent(leFileSkipped, LoggedFolder(), LoggedName(), QStringLiteral("[System Critical]"));
      else if (!Reason.isEmpty())
        GetLogger().LogEvent(leFileSkipped, LoggedFolder(), LoggedName(), Bracketed(Reason));
    }
    if (OwnState) FinishWalk();
    return false;
  }

  auto* Item = new TFileItem;
  Item->Name = Name;
  S.ItemFolder = Path;  // a new record only when the folder changes
  Item->Path = S.ItemFolder;
  Item->NativeName = SearchRec.NativeName;
  Item->NativePath = NativePath;
  Item->AudioTagValues = Key;
  Item->Size = SearchRec.Size;
  Item->Modified = SearchRec.Modified;
  Item->Identity = SearchRec.Identity;
  Item->Master = fScanningMaster;
  Item->Category = DetectCategory(Name);
  if (S.MusicMode) {
    Item->MusicTags = MusicTagsFromList(Tags);
  }
  fFiles.Add(Item);
  ++fSummaryInfo.TotalFiles;
  if (S.LogFileFound) GetLogger().LogEvent(leFileFound, LoggedFolder(), LoggedName(), QString());
  if (OwnState) FinishWalk();
  return true;
}

bool TScanEngine::AddVirtualFile(const std::shared_ptr<IVirtualFolder>& Folder,
                                 const std::shared_ptr<IVirtualFile>& AFile) {
  IScannerPluginPtr Plugin = FindScannerPlugin(fCompareMode);
  if (IsScanCancelled() || !Plugin || !Folder || !AFile) return false;
  const bool OwnState = fWalk == nullptr;
  if (OwnState) PrepareWalk();
  TWalkState& S = *fWalk;
  bool Taken = false;
  QString LogFolder, LogName;
  try {
    if (!Plugin->FolderExists(Folder) || !Plugin->FileExists(AFile)) {
      if (OwnState) FinishWalk();
      return false;
    }
    const QString Name = Plugin->GetFileName(AFile);
    LogName = Name.isEmpty() ? AFile->DisplayName() : Name;
    QString Real = RemoveLongPathPrefix(Plugin->GetFolderPath(Folder));
    if (Real.isEmpty() || !QFileInfo(Real).isDir()) {
      Real = RemoveLongPathPrefix(Plugin->GetFilePath(AFile));
      if (!Real.isEmpty() && !QFileInfo(Real).isDir()) Real.clear();
    }
    while (Real.size() > 1 && Real.endsWith(QLatin1Char('/'))) Real.chop(1);
    LogFolder = Real.isEmpty() ? Folder->DisplayPath() : plat::WithSlash(Real);
    const bool PurelyVirtual = Plugin->SupportsVirtualFiles();
    // A real file (a library's track) is known as a walked file is, by the one look at it that also gives its
    // size and date: an action later finds a file edited or replaced since, whatever times were put back.
    TLibraryFileState OnDiskState;
    if (!PurelyVirtual && !Name.isEmpty() && !Real.isEmpty())
      OnDiskState = LibraryFileState(QFile::encodeName(plat::WithSlash(Real) + Name));
    const std::int64_t Size = OnDiskState.Regular ? OnDiskState.Identity.Size : Plugin->GetFileSize(AFile);
    const TDateTime Modified = OnDiskState.Regular ? OnDiskState.Modified : Plugin->GetFileModifiedDateTime(AFile);
    TFileVerdict V;
    if (!PurelyVirtual) {
      // A plug-in whose files are real files (a music library's tracks): the file must be on this system, the
      // exclusion lists hold for its folder as for any folder walked (also for the folder a link leads to),
      // and one file reached by two paths is listed once.
      const char* Reason = nullptr;
      if (Name.isEmpty() || Real.isEmpty()) {
        // Told by where the file would be, not by the library's own folder of it; a track that several
        // playlists hold is counted once, and a location naming no single file apart from the missing files.
        auto* Base = dynamic_cast<TScannerPlugin*>(Plugin.get());
        const QString Expected = Base ? Base->GetExpectedFilePath(AFile) : QString();
        const bool First = !S.PluginNoLocal.contains(AFile.get());
        if (First) S.PluginNoLocal.insert(AFile.get());
        const bool Refused = Base && !Base->GetLocationRefused(AFile).isEmpty();
        Reason = Refused ? "Location not used check" : "No file on this system check";
        const QString Example = Expected.isEmpty() ? LogName : Expected;
        if (First && Refused && fSkipInfo.RefusedLocations++ == 0) fSkipInfo.RefusedExample = Example;
        if (First && !Refused && fSkipInfo.NoLocalFiles++ == 0) fSkipInfo.NoLocalExample = Example;
        QString Missing;
        bool Empty = false;
        if (First && !Refused && S.MissingFolders.Find(Expected, Missing, Empty)) {
          auto It = S.MissingFolderIndex.constFind(Missing);
          if (It == S.MissingFolderIndex.cend()) {
            It = S.MissingFolderIndex.insert(Missing, fSkipInfo.MissingFolders.size());
            fSkipInfo.MissingFolders.push_back({Missing, Empty, 0});
          }
          ++fSkipInfo.MissingFolders[It.value()].Files;
        } else if (First && !Refused && Expected.startsWith(QLatin1Char('/'))) {
          ++fSkipInfo.MissingFromPresentFolders;
        }
        if (!Expected.isEmpty()) {
          const qsizetype Sep = Expected.lastIndexOf(QLatin1Char('/'));
          LogFolder = Expected.left(Sep + 1);
          LogName = Expected.mid(Sep + 1);
        }
      } else {
        auto It = S.PluginFolders.constFind(Real);
        if (It == S.PluginFolders.cend()) {
          TWalkState::TPluginFolder P;
          const QString Resolved = QFileInfo(Real).canonicalFilePath();
          P.Excluded = PathExcluded(Real) || (!Resolved.isEmpty() && Resolved != Real && PathExcluded(Resolved));
          struct stat St {};
          if (!P.Excluded && ::stat(QFile::encodeName(Real).constData(), &St) == 0)
            P.Key = QStringLiteral("%1:%2/").arg(quint64(St.st_dev)).arg(quint64(St.st_ino));
          It = S.PluginFolders.insert(Real, P);
        }
        if (It->Excluded) {
          Reason = "Exclude paths check";
        } else if (!It->Key.isEmpty()) {
          const qsizetype Before = S.PluginFiles.size();
          S.PluginFiles.insert(It->Key + Name);
          if (S.PluginFiles.size() == Before) Reason = "Same file check";
        }
      }
      if (Reason) {
        if (S.LogFileSkipped) GetLogger().LogEvent(leFileSkipped, LogFolder, LogName, Bracketed(QString::fromLatin1(Reason)));
        if (OwnState) FinishWalk();
        return false;
      }
    }
    if (!Name.isEmpty()) {
      // A purely virtual file has no disk entry: the checks of a file on disk do not apply to it.
      const auto OnDisk = [&] { return QFile::encodeName(plat::WithSlash(Real) + Name); };
      V = FilterFile(
          S, fRequest.SizeMin, fRequest.SizeMax, {Name, Size, !IsMediaLibraryMode(fCompareMode), !PurelyVirtual},
          [&] {
            if (OnDiskState.Regular) return OnDiskState.Links > 1;
            return !Real.isEmpty() && HasMultipleHardLinks(OnDisk());
          },
          [&] { return !Real.isEmpty() && FileIsCompressed(OnDisk()); },
          [&] { return !OnDiskState.Regular && !Real.isEmpty() && IsReparsePoint(OnDisk()); });
    }
    CountFile(V);
    if (!V.Taken) {
      if (S.LogFileSkipped) {
        if (V.Critical)
          GetLogger().LogEvent(leFileSkipped, LogFolder, LogName, QStringLiteral("[System Critical]"));
        else if (V.Reason)
          GetLogger().LogEvent(leFileSkipped, LogFolder, LogName, Bracketed(QString::fromLatin1(V.Reason)));
      }
    } else {
      auto* Item = new TFileItem;
      Item->fVirtualFile = AFile;
      Item->Name = Name;
      QString P = PurelyVirtual || Real.isEmpty() ? Folder->DisplayPath() : Real;
      while (P.size() > 1 && (P.endsWith(QLatin1Char('/')) || P.endsWith(QLatin1Char('\\')))) P.chop(1);
      // The files of one folder come one after another: they share its record.
      if (S.VirtualItemFolder.Text() != P || S.VirtualItemFolder.isNull()) S.VirtualItemFolder = P;
      Item->Path = S.VirtualItemFolder;
      Item->Size = Size;
      Item->Modified = Modified;
      if (OnDiskState.Regular) Item->Identity = OnDiskState.Identity;
      Item->Master = fScanningMaster;
      Item->Category = DetectCategory(Name);
      if (!Real.isEmpty() && Plugin->SupportsMusicTags() &&
          (Item->Category == fcMusic || Item->Category == fcVideo)) {
        QStringList Tags;
        QString Key;
        const QString Full = plat::WithSlash(Real) + Name;
        MusicTagKey(Full, Tags, true, Key, fRequest.MusicTags, fProgress.Cancel);
        if (Key.isEmpty()) {
          QString Dropped;
          Tags.clear();
          MusicTagKey(Full, Tags, false, Dropped, fRequest.MusicTags, fProgress.Cancel);
        }
        Item->AudioTagValues = Key;
        Item->MusicTags = MusicTagsFromList(Tags);
      }
      fFiles.Add(Item);
      ++fSummaryInfo.TotalFiles;
      Taken = true;
      if (S.LogFileFound) GetLogger().LogEvent(leFileFound, LogFolder, LogName, QString());
    }
  } catch (const std::exception& E) {
    Taken = false;
    if (S.LogFileSkipped)
      GetLogger().LogEvent(leFileSkipped, LogFolder, LogName,
                           ErrorBracket(QString::fromUtf8(E.what())));
  }
  if (OwnState) FinishWalk();
  return Taken;
}

void TScanEngine::CountFile(const TFileVerdict& V) {
  // Only the files taken count as scanned (see AddFile); the window names the rest by what turned them away.
  switch (V.Kind) {
    case TFileSkipKind::Masks: ++fSkipInfo.MaskFiles; break;
    case TFileSkipKind::System: ++fSkipInfo.SystemFiles; break;
    case TFileSkipKind::Temporary: ++fSkipInfo.TempFiles; break;
    case TFileSkipKind::Empty: ++fSkipInfo.EmptyFiles; break;
    case TFileSkipKind::Compressed: ++fSkipInfo.CompressedFiles; break;
    case TFileSkipKind::Hidden: ++fSkipInfo.HiddenFiles; break;
    case TFileSkipKind::SymLink: ++fSkipInfo.SymLinks; break;
    case TFileSkipKind::HardLink: ++fSkipInfo.HardLinkFiles; break;
    case TFileSkipKind::SizeLimit: ++fSkipInfo.SizeLimitFiles; break;
    case TFileSkipKind::None: break;
  }
}

TFilterCategory TScanEngine::DetectCategory(const QString& AFileName) {
  // A list matches when it holds "*" + the upper-cased extension + ";": the extension is one of its entries.
  // The entries go into one table once, the first list's category winning (".MP2" is music).
  static const QHash<QString, TFilterCategory> ByExtension = [] {
    static const char* const Lists[] = {
        "*.7Z;*.ACE;*.ALZ;*.ARC;*.ARJ;*.BZ2;*.BZ2;*.CAB;*.JAR;*.LZH;*.PAK;*.RAR;*.AT3;*.TGZ;*.TAR;*.GZ;*.UHA;*.ZIP;",
        "*.MDB;*.ADP;*.MDA;*.MDE;*.ADE;*.XL;*.XLA;*.XLS;*.XLSX;*.XLT;*.XLM;*.XLC;*.XLW;*.PPS;*.PPT;*.PPTX;*.DOC;"
        "*.DOCX;*.WRI;*.CSV;*.ODT;*.ODS;*.ODG;*.ODP;*.ODM;*.ODF;*.PDF;*.TXT;*.RTF;",
        "*.M4A;*.M4P;*.MP2;*.AAC;*.AIFF;*.APE;*.AU;*.FLAC;*.MID;*.MP3;*.OGG;*.WAV;*.WMA;*.MP3PRO;*.RM;*.RA;",
        "*.BMP;*.GIF;*.ICO;*.JNG;*.JPG;*.JPEG;*.JPE;*.JP2;*.JPC;*.J2K;*.PNG;*.TIF;*.TIFF;*.EPS;*.CLP;*.CRW;*.CR2;"
        "*.DCX;*.EXR;*.KDC;*.PCX;*.PSD;*.RAW;*.SFW;*.WMF;*.DNG;",
        "*.3GP;*.MP4;*.SWF;*.FLA;*.FLV;*.MKV;*.MPEG;*.MPG;*.M1V;*.MP2;*.MPA;*.MPE;*.MOV;*.AVI;*.WMV;*.DIVX;"};
    static const TFilterCategory Cats[] = {fcArchives, fcDocuments, fcMusic, fcPictures, fcVideo};
    QHash<QString, TFilterCategory> H;
    for (int I = 0; I < 5; ++I)
      for (const QString& Entry : QString::fromLatin1(Lists[I]).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!H.contains(Entry.mid(1))) H.insert(Entry.mid(1), Cats[I]);
    return H;
  }();
  const int Slash = AFileName.lastIndexOf(QLatin1Char('/'));
  const int Dot = AFileName.lastIndexOf(QLatin1Char('.'));
  if (Dot < 0 || Dot < Slash) return fcOther;
  // Every file of a walk comes here: a short ASCII extension is upper-cased on the stack and looked up in a copy
  // of the table by bytes, without a text made for it. Only the table's own extensions can match.
  static const std::unordered_map<std::string, TFilterCategory> ByBytes = [] {
    std::unordered_map<std::string, TFilterCategory> M;
    for (auto It = ByExtension.cbegin(); It != ByExtension.cend(); ++It) M.emplace(It.key().toStdString(), It.value());
    return M;
  }();
  const qsizetype Len = AFileName.size() - Dot;
  if (Len <= 15) {
    char Key[16];
    bool Ascii = true;
    for (qsizetype K = 0; K < Len && Ascii; ++K) {
      const char16_t C = AFileName.at(Dot + K).unicode();
      Ascii = C < 0x80;
      Key[K] = static_cast<char>(C >= u'a' && C <= u'z' ? C - 32 : C);
    }
    if (Ascii) {
      const auto It = ByBytes.find(std::string(Key, static_cast<std::size_t>(Len)));
      return It == ByBytes.end() ? fcOther : It->second;
    }
  }
  return ByExtension.value(AFileName.mid(Dot).toUpper(), fcOther);
}
