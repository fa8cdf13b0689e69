#include "plugins/media/zuqScanITunes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTime>
#include <QTimeZone>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <stdexcept>

#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqSourcePaths.h"
#include "platform/zuqIniFile.h"

std::function<void()> TiTunesXMLfs::WarningHook;
TiTunesXMLfs::TPicker TiTunesXMLfs::PickerHook;

namespace {

// ---- a small element tree of the property list ----

struct TXmlNode {
  QString Name;
  QString Text;  // the text of an element that holds no elements
  std::vector<std::unique_ptr<TXmlNode>> Children;
  bool IsTextElement() const { return Children.empty(); }
};

class EITunesRead : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The document without its document-type declaration, wherever it stands: no DTD is read and no entity is
// declared, so nothing but the five predefined entities is ever expanded.
QByteArray WithoutDoctype(const QByteArray& AData) {
  const int Start = AData.indexOf("<!DOCTYPE");
  if (Start < 0) return AData;
  int I = Start + 9;
  int Depth = 0;
  char Quote = 0;
  for (; I < AData.size(); ++I) {
    const char C = AData[I];
    if (Quote) {
      if (C == Quote) Quote = 0;
    } else if (C == '"' || C == '\'') {
      Quote = C;
    } else if (C == '[') {
      ++Depth;
    } else if (C == ']') {
      --Depth;
    } else if (C == '>' && Depth <= 0) {
      break;
    }
  }
  return AData.left(Start) + AData.mid(I + 1);
}

std::unique_ptr<TXmlNode> ParseDocument(const QByteArray& AData) {
  QXmlStreamReader R(WithoutDoctype(AData));
  auto Root = std::make_unique<TXmlNode>();
  std::vector<TXmlNode*> Stack{Root.get()};
  while (!R.atEnd()) {
    switch (R.readNext()) {
      case QXmlStreamReader::StartElement: {
        auto N = std::make_unique<TXmlNode>();
        N->Name = R.name().toString();
        TXmlNode* P = N.get();
        Stack.back()->Children.push_back(std::move(N));
        Stack.push_back(P);
        break;
      }
      case QXmlStreamReader::EndElement:
        Stack.pop_back();
        if (Stack.empty()) throw EITunesRead("unbalanced document");
        break;
      case QXmlStreamReader::Characters:
        Stack.back()->Text += R.text();
        break;
      case QXmlStreamReader::EntityReference:
        throw EITunesRead("undeclared entity");
      default:
        break;
    }
  }
  if (R.hasError()) throw EITunesRead(R.errorString().toStdString());
  return Root;
}

TXmlNode* Child(const TXmlNode& AParent, const QString& AName) {
  for (const auto& C : AParent.Children)
    if (C->Name == AName) return C.get();
  return nullptr;
}

// The index of the first text element of the dictionary whose text is AKey (values are found too); -1 if none.
int FindKeyIndex(const TXmlNode& ADict, const QString& AKey) {
  for (std::size_t I = 0; I < ADict.Children.size(); ++I)
    if (ADict.Children[I]->IsTextElement() && ADict.Children[I]->Text == AKey) return static_cast<int>(I);
  return -1;
}

const TXmlNode* After(const TXmlNode& ADict, int AIndex, int AStep = 1) {
  if (AIndex < 0) return nullptr;
  const std::size_t I = static_cast<std::size_t>(AIndex + AStep);
  return I < ADict.Children.size() ? ADict.Children[I].get() : nullptr;
}

const TXmlNode* ValueOf(const TXmlNode& ADict, const QString& AKey) { return After(ADict, FindKeyIndex(ADict, AKey)); }

QString GetKeyText(const TXmlNode& ADict, const QString& AKey) {
  const TXmlNode* V = ValueOf(ADict, AKey);
  return V && V->IsTextElement() ? V->Text : QString();
}

// The number after the key: 0 when the key is missing; a value that is no 32-bit number fails the entry.
int GetKeyInt(const TXmlNode& ADict, const QString& AKey) {
  if (FindKeyIndex(ADict, AKey) < 0) return 0;
  const TXmlNode* V = ValueOf(ADict, AKey);
  bool Ok = false;
  const int N = V ? V->Text.trimmed().toInt(&Ok) : 0;
  if (!Ok) throw EITunesRead("not a number");
  return N;
}

bool GetKeyTrue(const TXmlNode& ADict, const QString& AKey) {
  const TXmlNode* V = ValueOf(ADict, AKey);
  return V && V->Name.toUpper() == QLatin1String("TRUE");
}

ITunesMediaTypeList GetPlaylistKind(const TXmlNode& ADict) {
  static const std::pair<const char*, ITunesMediaTypeList> Kinds[] = {
      {"Music", itlMusic},     {"Movies", itlMovies},   {"TV Shows", itlTVShows},
      {"Podcasts", itlPodcasts}, {"iTunesU", itlITunesU}, {"Books", itlBooks}};
  for (const auto& [Key, Kind] : Kinds)
    if (FindKeyIndex(ADict, QString::fromLatin1(Key)) >= 0) return Kind;
  return itlNone;
}

TDateTime ToDateTimeValue(const QDateTime& ALocal) {
  static const QDateTime Epoch(QDate(1899, 12, 30), QTime(0, 0));
  return static_cast<double>(Epoch.msecsTo(ALocal)) / 86400000.0;
}

QDateTime FromDateTimeValue(TDateTime AValue) {
  static const QDateTime Epoch(QDate(1899, 12, 30), QTime(0, 0));
  return Epoch.addMSecs(static_cast<qint64>(AValue * 86400000.0 + (AValue >= 0 ? 0.5 : -0.5)));
}

QString LongTimeFormat() {
  // The locale's long time format without the time zone (a duration is no time of day anywhere).
  QString F = QLocale().timeFormat(QLocale::LongFormat);
  F.remove(QLatin1Char('t'));
  return F.trimmed();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Playlists and tracks

void TPlayList::SetInfo(const TInfoPlaylists& I) {
  fName = I.Name;
  fPath = I.Path;
  fITunesTypeList = I.iTunesTypeList;
  fIsMaster = I.isMaster;
  fIsFolder = I.isFolder;
  fPersistentId = I.PersistentId;
  fParentPersistentId = I.ParentPersistentId;
  fPlaylistsID = I.PlaylistsID;
  fArrTrackId = I.arrTrackId;
}

void TPlayList::setParentFolder(TPlayList* pf) {
  if (!pf) throw std::invalid_argument("playlist without its parent");
  fParentFolder = pf;
  fParentPersistentId = pf->fPersistentId;
}

bool TPlayList::isTrackIdInPlayList(int TrackId) const {
  return std::find(fArrTrackId.begin(), fArrTrackId.end(), TrackId) != fArrTrackId.end();
}

void TPlayList::DeleteTracksById(const std::vector<int>& tracksID) {
  std::erase_if(fArrTrackId,
                [&](int Id) { return std::find(tracksID.begin(), tracksID.end(), Id) != tracksID.end(); });
}

QString TPlayList::DisplayPath() const {
  return (fParentFolder ? fParentFolder->DisplayPath() : QStringLiteral("\\")) + fPath + QLatin1Char('\\');
}

void TTrack::SetInfo(const TInfoTracks& I, const TPlayListPtr& aPlayList) {
  fTrackID = I.TrackID;
  fPlayListID = I.PlayListID;
  fFileName = I.FileName;
  fPathToFile = I.PathToFile;
  fFullPath = I.FullPath;
  for (const char* Prefix : {"file://localhost/", "file://", "file:\\\\localhost\\", "file:\\\\"})
    fFullPath.remove(QString::fromLatin1(Prefix));
  fRealPath = I.RealPath;
  fLocalPath = I.LocalPath;
  fTrackName = I.TrackName;
  fArtist = I.Artist;
  fAlbum = I.Album;
  fTrackNumber = I.TrackNumber;
  fYear = I.Year;
  fGenre = I.Genre;
  fTotalTime = I.TotalTime;
  fBitRate = I.BitRate;
  fSampleRate = I.SampleRate;
  fSize = I.Size;
  fDateModified = I.DateModified;
  fDateAdded = I.DateAdded;
  fPlayList = aPlayList;
}

// ---------------------------------------------------------------------------------------------------------------
// Locations and dates

QString DecodeITunesLocation(const QString& ALocation) {
  QString S = QUrl::fromPercentEncoding(ALocation.toUtf8());
  for (const char* Prefix : {"file://localhost", "file://", "file:\\\\localhost", "file:\\\\"}) {
    if (S.startsWith(QLatin1String(Prefix))) {
      S.remove(0, static_cast<int>(qstrlen(Prefix)));
      break;
    }
  }
  // "/C:/Music" is a drive path; "//server/share" stays a share and "/Volumes/Disk" a path from the root.
  auto IsSep = [](QChar C) { return C == QLatin1Char('/') || C == QLatin1Char('\\'); };
  if (S.size() >= 3 && IsSep(S[0]) && S[1].isLetter() && S[2] == QLatin1Char(':') && (S.size() == 3 || IsSep(S[3])))
    S.remove(0, 1);
  S.replace(QLatin1Char('/'), QLatin1Char('\\'));
  return S;
}

TITunesPathMap ReadITunesPathMap() {
  TITunesPathMap Map;
  QString FileName;
  GetSettingsFileName(FileName);
  TZuqIniFile Ini(FileName);
  if (!Ini.Load()) return Map;
  for (int N = 1;; ++N) {
    const QString From = QStringLiteral("ITunesPathFrom%1").arg(N);
    if (!Ini.ValueExists(QStringLiteral("Sources"), From)) break;
    Map.append({Ini.ReadString(QStringLiteral("Sources"), From, QString()),
                Ini.ReadString(QStringLiteral("Sources"), QStringLiteral("ITunesPathTo%1").arg(N), QString())});
  }
  return Map;
}

QString MapITunesLocation(const QString& ARawLocation, const QString& ADecoded, const TITunesPathMap& AMap,
                          bool AMustExist) {
  if (!ARawLocation.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) return {};
  // No part of the location may climb out of where it points.
  const QStringList Parts = ADecoded.split(QLatin1Char('\\'));
  if (Parts.contains(QStringLiteral("..")) || Parts.contains(QStringLiteral("."))) return {};
  auto Local = [](QString Path) -> QString {
    if (!Path.startsWith(QLatin1Char('/'))) return {};
    return QDir::cleanPath(Path);
  };
  // The longest matching prefix wins.
  int Best = -1;
  QString BestFrom;
  for (int I = 0; I < AMap.size(); ++I) {
    QString From = AMap[I].first;
    From.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (From.endsWith(QLatin1Char('\\'))) From.chop(1);
    if (From.isEmpty() || !ADecoded.startsWith(From, Qt::CaseInsensitive)) continue;
    if (ADecoded.size() > From.size() && ADecoded[From.size()] != QLatin1Char('\\')) continue;
    if (Best < 0 || From.size() > BestFrom.size()) {
      Best = I;
      BestFrom = From;
    }
  }
  if (Best >= 0) {
    QString Rest = ADecoded.mid(BestFrom.size());
    Rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString To = AMap[Best].second;
    while (To.size() > 1 && To.endsWith(QLatin1Char('/'))) To.chop(1);
    return Local(To + Rest);
  }
  if (ADecoded.startsWith(QLatin1Char('\\')) && !ADecoded.startsWith(QLatin1String("\\\\"))) {
    QString Path = ADecoded;
    Path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    Path = Local(Path);
    if (!Path.isEmpty() && (!AMustExist || QFileInfo(Path).isFile())) return Path;
  }
  return {};
}

TDateTime ParseTrackDate(const QString& AText) {
  QDateTime D = QDateTime::fromString(AText, QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
  if (!D.isValid()) return 0;
  D.setTimeZone(QTimeZone::utc());
  return ToDateTimeValue(D.toLocalTime());
}

// ---------------------------------------------------------------------------------------------------------------
// The plug-in

TiTunesXMLfs::TiTunesXMLfs() = default;
TiTunesXMLfs::~TiTunesXMLfs() = default;

void TiTunesXMLfs::GetLibraryXmlPath(QString& APath) {
  APath = LibraryFileOverride.isEmpty() ? ITunesLibraryXmlPath() : LibraryFileOverride;
  CheckITunesVersion(APath);
  if (!QFileInfo(APath).isFile() && !fWarningShown) {
    fWarningShown = true;
    if (WarningHook) WarningHook();
  }
}

TPlayList* TiTunesXMLfs::FindPlaylistByTrackId(int TrackId) const {
  for (const auto& P : fListPlaylists)
    if (P->isTrackIdInPlayList(TrackId)) return P.get();
  return nullptr;
}

TPlayList* TiTunesXMLfs::FindPlaylistByPersistentId(const QString& Id) const {
  for (const auto& P : fListPlaylists)
    if (P->fPersistentId.compare(Id, Qt::CaseInsensitive) == 0) return P.get();
  return nullptr;
}

bool TiTunesXMLfs::Init() {
  fListTrack.clear();
  fListPlaylists.clear();
  fInitialized = false;
  try {
    QString Path;
    GetLibraryXmlPath(Path);
    QFile F(Path);
    if (!QFileInfo(Path).isFile() || !F.open(QIODevice::ReadOnly)) return false;
    const std::unique_ptr<TXmlNode> Doc = ParseDocument(F.readAll());
    const TXmlNode* PList = Child(*Doc, QStringLiteral("plist"));
    const TXmlNode* Top = PList ? Child(*PList, QStringLiteral("dict")) : nullptr;
    if (!Top) throw EITunesRead("no property list");
    const TXmlNode* TrackDict = ValueOf(*Top, QStringLiteral("Tracks"));
    const TXmlNode* PlaylistArray = ValueOf(*Top, QStringLiteral("Playlists"));

    auto Shared = [this](TPlayList* P) -> TPlayListPtr {
      for (const auto& S : fListPlaylists)
        if (S.get() == P) return S;
      return nullptr;
    };
    TPlayList* Master = nullptr;
    TPlayList* Music = nullptr;
    if (PlaylistArray) {
      for (const auto& Node : PlaylistArray->Children) {
        try {
          const TXmlNode& D = *Node;
          TInfoPlaylists Info;
          Info.Name = GetKeyText(D, QStringLiteral("Name"));
          if (Info.Name == QLatin1String("####!####")) Info.Name = QStringLiteral("Library");
          Info.Path = Info.Name;
          Info.isMaster = GetKeyTrue(D, QStringLiteral("Master"));
          Info.isFolder = GetKeyTrue(D, QStringLiteral("Folder"));
          if (FindKeyIndex(D, QStringLiteral("Playlist ID")) >= 0)
            Info.PlaylistsID = GetKeyInt(D, QStringLiteral("Playlist ID"));
          Info.PersistentId = GetKeyText(D, QStringLiteral("Playlist Persistent ID"));
          Info.ParentPersistentId = GetKeyText(D, QStringLiteral("Parent Persistent ID"));
          Info.iTunesTypeList = GetPlaylistKind(D);
          if (const TXmlNode* Items = ValueOf(D, QStringLiteral("Playlist Items"))) {
            for (const auto& It : Items->Children) {
              bool Ok = false;
              const int Id = It->Children.empty() ? -1 : It->Children.back()->Text.trimmed().toInt(&Ok);
              Info.arrTrackId.push_back(Ok ? Id : -1);
            }
          }
          auto P = std::make_shared<TPlayList>();
          P->SetInfo(Info);
          TPlayList* Parent = nullptr;
          bool NeedsParent = false;
          if (!Info.ParentPersistentId.isEmpty()) {
            Parent = FindPlaylistByPersistentId(Info.ParentPersistentId);
            NeedsParent = true;
          } else if (!Info.isMaster && Info.iTunesTypeList != itlNone) {
            Parent = Master;
            NeedsParent = true;
          }
          if (NeedsParent) {
            P->setParentFolder(Parent);
            Parent->DeleteTracksById(P->fArrTrackId);
          }
          if (Info.isMaster && !Master) Master = P.get();
          if (Info.iTunesTypeList == itlMusic && !Music) Music = P.get();
          fListPlaylists.push_back(P);
        } catch (const std::exception&) {
          // A playlist that cannot be read, or whose parent is unknown, is left out.
        }
      }
    }
    if (!Music) Music = Master;
    for (const auto& P : fListPlaylists) {
      // The music playlist never becomes its own parent.
      if (P->fParentFolder || P.get() == Master || P.get() == Music) continue;
      P->setParentFolder(Music);  // raises without a music playlist: the library cannot be shown
      Music->DeleteTracksById(P->fArrTrackId);
    }

    const TITunesPathMap Map = ReadITunesPathMap();
    if (TrackDict) {
      for (const auto& Node : TrackDict->Children) {
        if (Cancelled()) break;
        if (Node->Name != QLatin1String("dict")) continue;
        try {
          const TXmlNode& D = *Node;
          const int TypeKey = FindKeyIndex(D, QStringLiteral("Track Type"));
          const TXmlNode* Type = After(D, TypeKey);
          if (!Type || !Type->IsTextElement() || Type->Text != QLatin1String("File")) continue;
          TInfoTracks Info;
          Info.TrackID = GetKeyInt(D, QStringLiteral("Track ID"));
          int LocKey = TypeKey + 2;
          const TXmlNode* Guess = After(D, TypeKey, 2);
          if (!Guess || !Guess->IsTextElement() || Guess->Text != QLatin1String("Location"))
            LocKey = FindKeyIndex(D, QStringLiteral("Location"));
          const TXmlNode* Loc = After(D, LocKey);
          if (LocKey < 0 || !Loc || !Loc->IsTextElement()) continue;
          const QString Decoded = DecodeITunesLocation(Loc->Text);
          const int Sep = Decoded.lastIndexOf(QLatin1Char('\\'));
          Info.FileName = Decoded.mid(Sep + 1);
          Info.PathToFile = Decoded.left(Sep + 1);
          Info.FullPath = Decoded;
          Info.RealPath = MapITunesLocation(Loc->Text, Decoded, Map);
          Info.LocalPath = MapITunesLocation(Loc->Text, Decoded, Map, false);
          TPlayList* PL = FindPlaylistByTrackId(Info.TrackID);
          Info.PlayList = PL;
          Info.PlayListID = PL ? PL->fPlaylistsID : -1;
          Info.TrackName = GetKeyText(D, QStringLiteral("Name"));
          Info.Artist = GetKeyText(D, QStringLiteral("Artist"));
          Info.Album = GetKeyText(D, QStringLiteral("Album"));
          Info.Genre = GetKeyText(D, QStringLiteral("Genre"));
          Info.TrackNumber = GetKeyInt(D, QStringLiteral("Track Number"));
          Info.Year = GetKeyInt(D, QStringLiteral("Year"));
          Info.TotalTime = GetKeyInt(D, QStringLiteral("Total Time"));
          Info.BitRate = GetKeyInt(D, QStringLiteral("Bit Rate"));
          Info.SampleRate = GetKeyInt(D, QStringLiteral("Sample Rate"));
          Info.Size = GetKeyInt(D, QStringLiteral("Size"));
          Info.DateModified = ParseTrackDate(GetKeyText(D, QStringLiteral("Date Modified")));
          Info.DateAdded = ParseTrackDate(GetKeyText(D, QStringLiteral("Date Added")));
          auto T = std::make_shared<TTrack>();
          T->SetInfo(Info, Shared(PL));
          fListTrack.push_back(T);
        } catch (const std::exception&) {
          // A track whose fields cannot be read is left out.
        }
      }
    }
    fInitialized = true;
    return true;
  } catch (const std::exception&) {
    fListTrack.clear();
    fListPlaylists.clear();
    return false;
  }
}

bool TiTunesXMLfs::EnsureInit() { return fInitialized || Init(); }

void TiTunesXMLfs::Cleanup() {
  fListTrack.clear();
  fListPlaylists.clear();
  fInitialized = false;
  TScannerPlugin::Cleanup();
}

bool TiTunesXMLfs::VirtualFolderExists(const IVirtualFolderPtr& aVirtualFolder) {
  if (!aVirtualFolder) return false;
  EnsureInit();
  const QString Path = aVirtualFolder->DisplayPath();
  return std::any_of(fListPlaylists.begin(), fListPlaylists.end(),
                     [&](const TPlayListPtr& P) { return P->DisplayPath() == Path; });
}

bool TiTunesXMLfs::VirtualFileExists(const IVirtualFilePtr& aVirtualFile) {
  if (!aVirtualFile) return false;
  EnsureInit();
  const IVirtualFolderPtr Parent = aVirtualFile->ParentFolder();
  if (!Parent) return false;
  const QString Want = Parent->DisplayPath() + aVirtualFile->DisplayName();
  for (const auto& T : fListTrack) {
    const IVirtualFolderPtr P = T->ParentFolder();
    if (P && P->DisplayPath() + T->DisplayName() == Want) return true;
  }
  return false;
}

TVirtualFolderList TiTunesXMLfs::GetVirtualSubFolders(const IVirtualFolderPtr& aVirtualFolder) {
  EnsureInit();
  TVirtualFolderList List;
  auto* Own = dynamic_cast<TPlayList*>(aVirtualFolder.get());
  const bool Top = !aVirtualFolder || aVirtualFolder->DisplayPath() == QLatin1String("\\");
  for (const auto& P : fListPlaylists) {
    if (Cancelled()) break;
    if (Top ? P->fParentFolder == nullptr
            : (Own && P->fParentFolder && P->fParentPersistentId.compare(Own->fPersistentId, Qt::CaseInsensitive) == 0))
      List.push_back(P);
  }
  return List;
}

TVirtualFileList TiTunesXMLfs::GetVirtualFiles(const IVirtualFolderPtr& aVirtualFolder) {
  if (!aVirtualFolder) return {};
  EnsureInit();
  TVirtualFileList List;
  auto* Own = dynamic_cast<TPlayList*>(aVirtualFolder.get());
  if (!Own) return List;
  for (const auto& T : fListTrack) {
    if (Cancelled()) break;
    if (Own->isTrackIdInPlayList(T->fTrackID)) List.push_back(T);
  }
  return List;
}

IVirtualFolderPtr TiTunesXMLfs::VirtualFolderFromPath(const QString& aPath) {
  EnsureInit();
  const QString Want = aPath.endsWith(QLatin1Char('\\')) ? aPath : aPath + QLatin1Char('\\');
  for (const auto& P : fListPlaylists)
    if (P->DisplayPath() == Want) return P;
  return nullptr;
}

QString TiTunesXMLfs::GetRealPath(const IVirtualFilePtr& aVirtualFile) {
  EnsureInit();
  auto* T = dynamic_cast<TTrack*>(aVirtualFile.get());
  return T ? T->fRealPath : QString();
}

QString TiTunesXMLfs::GetColumnName(int aColIndex) {
  static const char* const Names[] = {"Name",    "Artist",     "Album", "TrackNumber",  "Year",     "Genre",
                                      "TotalTime", "BitRate", "SampleRate", "Size", "DateModified", "DateAdded"};
  return aColIndex >= 0 && aColIndex < 12 ? QString::fromLatin1(Names[aColIndex]) : QString();
}

QString TiTunesXMLfs::GetColumnValueAsString(const IVirtualFilePtr& aVirtualFile, int aColIndex) {
  EnsureInit();
  auto* T = dynamic_cast<TTrack*>(aVirtualFile.get());
  if (!T) return {};
  const QLocale L;
  switch (aColIndex) {
    case 0: return T->fTrackName;
    case 1: return T->fArtist;
    case 2: return T->fAlbum;
    case 3: return QString::number(T->fTrackNumber);
    case 4: return QString::number(T->fYear);
    case 5: return T->fGenre;
    case 6: return QTime::fromMSecsSinceStartOfDay(T->fTotalTime % 86400000).toString(LongTimeFormat());
    case 7: return QString::number(T->fBitRate);
    case 8: return QString::number(T->fSampleRate);
    case 9: return FormatFileSize(T->fSize);
    case 10: return L.toString(FromDateTimeValue(T->fDateModified), QLocale::ShortFormat);
    case 11: return L.toString(FromDateTimeValue(T->fDateAdded), QLocale::ShortFormat);
    default: return {};
  }
}

QVariant TiTunesXMLfs::GetColumnValueAsVariant(const IVirtualFilePtr& aVirtualFile, int aColIndex) {
  EnsureInit();
  auto* T = dynamic_cast<TTrack*>(aVirtualFile.get());
  if (!T) return {};
  switch (aColIndex) {
    case 0: return T->fTrackName;
    case 1: return T->fArtist;
    case 2: return T->fAlbum;
    case 3: return T->fTrackNumber;
    case 4: return T->fYear;
    case 5: return T->fGenre;
    case 6: return T->fTotalTime;
    case 7: return T->fBitRate;
    case 8: return T->fSampleRate;
    case 9: return T->fSize;
    case 10: return FromDateTimeValue(T->fDateModified);
    case 11: return FromDateTimeValue(T->fDateAdded);
    default: return {};
  }
}

bool TiTunesXMLfs::SelectVirtualFolder(const QString& aTitle, const QString& aPrompt, bool aAllowCreate,
                                       const IVirtualFolderPtr& aInitialDir, IVirtualFolderPtr& aUserDir) {
  aUserDir = nullptr;
  fWarningShown = false;  // a missing library is reported again
  EnsureInit();
  if (!PickerHook) return false;
  IVirtualFolderPtr Chosen;
  const int R = PickerHook(aTitle, aPrompt, aAllowCreate, Chosen, aInitialDir, this);
  if (R != 1 || !Chosen) return false;
  aUserDir = Chosen;
  return true;
}

IScannerPluginPtr CreateITunesLibraryPlugin() {
  // Without a library file there is nothing to scan: the mode has no plug-in.
  if (!QFileInfo(ITunesLibraryXmlPath()).isFile()) return nullptr;
  return std::make_shared<TiTunesXMLfs>();
}

// ---------------------------------------------------------------------------------------------------------------
// The read-only object model

namespace {

[[noreturn]] void RaiseReadOnly() {
  throw EMediaLibUnavailable("The iTunes library file is not changed on this system");
}

class TXmlITTrack : public IITTrack {
 public:
  QString fLocation;
  QStringList fPlaylists;
  int Kind() override { return ITTrackKindFile; }
  QString Location() override { return fLocation; }
  void SetLocation(const QString&) override { RaiseReadOnly(); }
  QStringList PlaylistNames() override { return fPlaylists; }
  void Delete() override { RaiseReadOnly(); }
};

class TXmlITTrackCollection : public IITTrackCollection {
 public:
  std::vector<IITTrackPtr> fTracks;
  int Count() override { return static_cast<int>(fTracks.size()); }
  IITTrackPtr Item(int Index) override {
    if (Index < 1 || Index > Count()) throw std::out_of_range("track index");
    return fTracks[static_cast<std::size_t>(Index - 1)];
  }
};

class TXmlITLibraryPlaylist : public IITLibraryPlaylist {
 public:
  std::shared_ptr<TXmlITTrackCollection> fTracks;
  IITTrackCollectionPtr Tracks() override { return fTracks; }
  IITOperationStatusPtr AddFile(const QString&) override { RaiseReadOnly(); }
};

class TXmlITPlaylistCollection : public IITPlaylistCollection {
 public:
  IITUserPlaylistPtr ItemByName(const QString&) override { return nullptr; }
};

class TXmlITunes : public IiTunes {
 public:
  std::shared_ptr<TXmlITLibraryPlaylist> fLibrary = std::make_shared<TXmlITLibraryPlaylist>();
  IITLibraryPlaylistPtr LibraryPlaylist() override { return fLibrary; }
  IITPlaylistCollectionPtr LibrarySourcePlaylists() override { return std::make_shared<TXmlITPlaylistCollection>(); }
  void MinimizeBrowserWindow() override {}
  QString Version() override { return {}; }
  void Quit() override {}
  bool ReadOnly() override { return true; }
};

}  // namespace

IiTunesPtr CreateITunesXmlModel() {
  TiTunesXMLfs Reader;
  Reader.fWarningShown = true;  // the model is asked for without a window: never warn
  if (!QFileInfo(ITunesLibraryXmlPath()).isFile() || !Reader.Init())
    throw EMediaLibUnavailable("iTunes library file not found");
  auto Collection = std::make_shared<TXmlITTrackCollection>();
  for (const TTrackPtr& T : Reader.Tracks()) {
    auto Track = std::make_shared<TXmlITTrack>();
    Track->fLocation = T->fLocalPath;
    for (const TPlayListPtr& P : Reader.Playlists())
      if (!P->fIsMaster && P->isTrackIdInPlayList(T->fTrackID)) Track->fPlaylists << P->fName;
    Collection->fTracks.push_back(Track);
  }
  auto Model = std::make_shared<TXmlITunes>();
  Model->fLibrary->fTracks = Collection;
  return Model;
}

void InstallITunesPlugin() {
  SetBuiltInPluginCreator(7, [] { return CreateITunesLibraryPlugin(); });
  SetITunesLibraryModel([] { return CreateITunesXmlModel(); });
}
