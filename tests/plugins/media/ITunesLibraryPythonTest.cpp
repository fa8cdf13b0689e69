// The music library reader against Python's plistlib and urllib.parse reading the same small files: a track's
// file in either Unicode form of its names, locations read as URLs, 64-bit numbers, playlists listed before their
// parents, a repeated track id, and every entry left out counted and told.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "platform/zuqIniFile.h"
#include "plugins/media/zuqCleanerCore.h"
#include "plugins/media/zuqScanITunes.h"
#include "support/ITunesFixture.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

QString Python() {
  return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                           : QStringLiteral("python3");
}

// What plistlib and urllib.parse read from a library file: per key of "Tracks" the track's id, its location's path
// (urlsplit, then unquote) and its numbers as decimal texts; per playlist its name, the names of its ancestors
// through "Parent Persistent ID" (outermost first) and its items' track ids.
QJsonObject ReadWithPython(const QString& AFile) {
  static const char* Script =
      "import json, plistlib, sys, urllib.parse\n"
      "lib = plistlib.load(open(sys.argv[1], 'rb'))\n"
      "tracks = {}\n"
      "for k, t in lib['Tracks'].items():\n"
      "    loc = t.get('Location')\n"
      "    tracks[k] = {'id': str(t.get('Track ID')), 'type': t.get('Track Type'),\n"
      "                 'path': urllib.parse.unquote(urllib.parse.urlsplit(loc).path) if loc else None,\n"
      "                 'numbers': [str(t.get(n, 0)) for n in ('Size', 'Total Time', 'Track Number', 'Year',\n"
      "                                                          'Bit Rate', 'Sample Rate')]}\n"
      "byid = {p['Playlist Persistent ID']: p for p in lib['Playlists'] if 'Playlist Persistent ID' in p}\n"
      "lists = []\n"
      "for p in lib['Playlists']:\n"
      "    chain, q = [], p\n"
      "    while q is not None and len(chain) < 50:\n"
      "        chain.insert(0, q.get('Name'))\n"
      "        q = byid.get(q.get('Parent Persistent ID'))\n"
      "    items = [str(i.get('Track ID')) for i in p.get('Playlist Items', [])]\n"
      "    lists.append({'name': p.get('Name'), 'chain': chain, 'items': items})\n"
      "print(json.dumps({'tracks': tracks, 'playlists': lists}))\n";
  QProcess P;
  P.start(Python(), {QStringLiteral("-c"), QString::fromLatin1(Script), AFile});
  if (!P.waitForFinished(30000) || P.exitCode() != 0) {
    ADD_FAILURE() << "plistlib: " << P.readAllStandardError().toStdString();
    return {};
  }
  return QJsonDocument::fromJson(P.readAllStandardOutput()).object();
}

// The location's path as urllib.parse reads each of ALocations.
QStringList UrlPaths(const QStringList& ALocations) {
  QProcess P;
  P.start(Python(), {QStringLiteral("-c"),
                     QStringLiteral("import json, sys, urllib.parse\n"
                                    "print(json.dumps([urllib.parse.unquote(urllib.parse.urlsplit(l).path) "
                                    "for l in json.loads(sys.stdin.read())]))\n")});
  P.write(QJsonDocument(QJsonArray::fromStringList(ALocations)).toJson());
  P.closeWriteChannel();
  if (!P.waitForFinished(30000) || P.exitCode() != 0) {
    ADD_FAILURE() << "urllib: " << P.readAllStandardError().toStdString();
    return {};
  }
  QStringList Out;
  for (const auto& V : QJsonDocument::fromJson(P.readAllStandardOutput()).array()) Out << V.toString();
  return Out;
}

// The day's log, read back as it is written (UTF-16).
QString LogText() {
  QFile F(GetLogger().LogFileName());
  if (!F.open(QIODevice::ReadOnly)) return {};
  const QByteArray Raw = F.readAll();
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(Raw.constData()), Raw.size() / 2);
}

QString Nfc(const QString& S) { return S.normalized(QString::NormalizationForm_C); }
QString Nfd(const QString& S) { return S.normalized(QString::NormalizationForm_D); }

// "file://" and the path, encoded as a Mac encodes it (every byte outside the unreserved set and "/").
QString FileUrl(const QString& APath) { return QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(APath, "/")); }

// A library of file tracks at ALocations (track ids 1, 2, ...), all in the library playlist and in the user
// playlists P (the first APlaylistP tracks) and Q (the rest, and the first again).
QByteArray TrackLibrary(const QStringList& ALocations, int APlaylistP = 0) {
  QByteArray Xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict><key>Tracks</key><dict>\n";
  QByteArray All, P, Q;
  for (int I = 0; I < ALocations.size(); ++I) {
    const QByteArray Id = QByteArray::number(I + 1);
    Xml += "<key>" + Id + "</key><dict><key>Track ID</key><integer>" + Id + "</integer><key>Name</key><string>T" + Id +
           "</string><key>Track Type</key><string>File</string><key>Location</key><string>" +
           ALocations[I].toHtmlEscaped().toUtf8() + "</string></dict>\n";
    const QByteArray Item = "<dict><key>Track ID</key><integer>" + Id + "</integer></dict>";
    All += Item;
    (I < APlaylistP ? P : Q) += Item;
  }
  if (APlaylistP > 0) Q += "<dict><key>Track ID</key><integer>1</integer></dict>";
  Xml += "</dict><key>Playlists</key><array>\n"
         "<dict><key>Name</key><string>####!####</string><key>Master</key><true/><key>Playlist Persistent ID</key>"
         "<string>M</string><key>Playlist Items</key><array>" + All + "</array></dict>\n";
  if (APlaylistP > 0)
    Xml += "<dict><key>Name</key><string>P</string><key>Playlist Persistent ID</key><string>P</string>"
           "<key>Playlist Items</key><array>" + P + "</array></dict>\n"
           "<dict><key>Name</key><string>Q</string><key>Playlist Persistent ID</key><string>Q</string>"
           "<key>Playlist Items</key><array>" + Q + "</array></dict>\n";
  return Xml + "</array></dict>\n</plist>\n";
}

// Writes a library with Python's plistlib: ATracks, a JSON list of track dictionaries (a key "Total Time real"
// becomes the key "Total Time" with a real value), each given the id of its place (1, 2, ...) and put in the
// library playlist. Returns the file's path, empty when Python failed.
QString WriteWithPlistlib(const QString& AFile, const QJsonArray& ATracks) {
  static const char* Script =
      "import json, plistlib, sys\n"
      "tracks, items = {}, []\n"
      "for i, t in enumerate(json.loads(sys.stdin.read()), 1):\n"
      "    t = dict(t)\n"
      "    if 'Total Time real' in t: t['Total Time'] = float(t.pop('Total Time real'))\n"
      "    if 'Size text' in t: t['Size'] = int(t.pop('Size text'))\n"
      "    t['Track ID'] = i\n"
      "    t.setdefault('Track Type', 'File')\n"
      "    tracks[str(i)] = t\n"
      "    items.append({'Track ID': i})\n"
      "lib = {'Major Version': 1, 'Music Folder': 'file:///Users/anna/Music/', 'Tracks': tracks,\n"
      "       'Playlists': [{'Name': 'Library', 'Master': True, 'Playlist ID': 1,\n"
      "                      'Playlist Persistent ID': 'M', 'Playlist Items': items}]}\n"
      "plistlib.dump(lib, open(sys.argv[1], 'wb'))\n";
  QProcess P;
  P.start(Python(), {QStringLiteral("-c"), QString::fromLatin1(Script), AFile});
  P.write(QJsonDocument(ATracks).toJson());
  P.closeWriteChannel();
  if (!P.waitForFinished(30000) || P.exitCode() != 0) {
    ADD_FAILURE() << "plistlib: " << P.readAllStandardError().toStdString();
    return {};
  }
  return AFile;
}

// The files each path names as a Mac's disk reads it, judged with os.listdir and str.casefold: name by name, the
// name as written where it is there, else every entry of the folder equal to it once Unicode form (NFC) and letter
// case (casefold) are set aside; the files the whole path can reach.
QList<QStringList> CaseFreeMatches(const QStringList& APaths) {
  static const char* Script =
      "import json, os, sys, unicodedata\n"
      "key = lambda s: unicodedata.normalize('NFC', unicodedata.normalize('NFC', s).casefold())\n"
      "def find(path):\n"
      "    ways = ['/']\n"
      "    for name in path.strip('/').split('/'):\n"
      "        nxt = []\n"
      "        for w in ways:\n"
      "            if not os.path.isdir(w): continue\n"
      "            if os.path.lexists(os.path.join(w, name)): nxt.append(os.path.join(w, name)); continue\n"
      "            nxt += [os.path.join(w, e) for e in sorted(os.listdir(w)) if key(e) == key(name)]\n"
      "        ways = nxt\n"
      "    return [w for w in ways if os.path.isfile(w)]\n"
      "print(json.dumps([find(p) for p in json.loads(sys.stdin.read())]))\n";
  QProcess P;
  P.start(Python(), {QStringLiteral("-c"), QString::fromLatin1(Script)});
  P.write(QJsonDocument(QJsonArray::fromStringList(APaths)).toJson());
  P.closeWriteChannel();
  QList<QStringList> Out;
  if (!P.waitForFinished(30000) || P.exitCode() != 0) {
    ADD_FAILURE() << "os.listdir: " << P.readAllStandardError().toStdString();
    return Out;
  }
  for (const auto& V : QJsonDocument::fromJson(P.readAllStandardOutput()).array()) {
    QStringList L;
    for (const auto& F : V.toArray()) L << F.toString();
    Out << L;
  }
  return Out;
}

struct ITunesPythonTest : ::testing::Test {
  TempTree Tree;
  QString LogDir;
  bool SavedLogging = Settings.EnableLogging;
  void SetUp() override {
    Settings.EnableLogging = true;
    LogDir = Tree.mkdir(QStringLiteral(".log"));
    GetLogger().StartLogging(LogDir, TZuqLogEvents{leInfo});
  }
  void TearDown() override {
    GetLogger().StopLogging();
    Settings.EnableLogging = SavedLogging;
    CleanerConnectHook = nullptr;
    ITunesLibraryFixture::ClearPathMap();
  }
  // Writes AKey = AValue into the [Sources] section of the settings file.
  static void SetSource(const QString& AKey, const QString& AValue) {
    QString FileName;
    GetSettingsFileName(FileName);
    TZuqIniFile Ini(FileName);
    Ini.Load();
    Ini.WriteString(QStringLiteral("Sources"), AKey, AValue);
    Ini.UpdateFile();
  }
  // Reads AXml written to the tree as AName.
  bool Read(TiTunesXMLfs& P, const QByteArray& AXml, const QString& AName = QStringLiteral("library.xml")) {
    P.fWarningShown = true;
    P.LibraryFileOverride = Tree.write(AName, AXml);
    return P.Init();
  }
  static const TTrack* Track(const TiTunesXMLfs& P, qint64 Id) {
    for (const auto& T : P.Tracks())
      if (T->fTrackID == Id) return T.get();
    return nullptr;
  }
};

// A Mac writes the names of its locations decomposed (NFD); a copy of its files here may have them composed
// (NFC), the other way round, or mixed, per name and within one name. Each track finds its file, which is the
// file plistlib and urllib.parse name up to the form of its names; a name that is there in no form stays missing.
TEST_F(ITunesPythonTest, ANameInEitherUnicodeFormFindsItsFile) {
  const QString Cafe = QStringLiteral("Caf\u00E9");           // composed
  const QString Bjork = QStringLiteral("Bjo\u0308rk");        // decomposed
  const QString Mixed = QStringLiteral("Cre\u0300me Br\u00FBle\u0301e");  // è and é decomposed, û composed
  struct Case {
    QString OnDisk;    // below the tree
    QString Written;   // as the location names it, below the tree
  } Cases[] = {
      {QStringLiteral("m/") + Cafe + QStringLiteral("/a.mp3"), QStringLiteral("m/") + Nfd(Cafe) + QStringLiteral("/a.mp3")},
      {QStringLiteral("m/") + Bjork + QStringLiteral("/b.mp3"), QStringLiteral("m/") + Nfc(Bjork) + QStringLiteral("/b.mp3")},
      // One name mixing both forms on disk, written in another mix.
      {QStringLiteral("m/") + Mixed + QStringLiteral("/c.mp3"),
       QStringLiteral("m/Cr\u00E8me Bru\u0302le\u0301e/c.mp3")},
      // Names of one path in different forms: the folder composed, the file decomposed.
      {QStringLiteral("m/") + Cafe + QStringLiteral("/") + Bjork + QStringLiteral(".mp3"),
       QStringLiteral("m/") + Nfd(Cafe) + QStringLiteral("/") + Nfc(Bjork) + QStringLiteral(".mp3")},
      // As written, where both forms are there: the one written is taken.
      {QStringLiteral("m/") + Nfd(Cafe) + QStringLiteral("/d.mp3"), QStringLiteral("m/") + Nfd(Cafe) + QStringLiteral("/d.mp3")},
  };
  QStringList Locations;
  for (const Case& C : Cases) {
    Tree.write(C.OnDisk, "song " + C.OnDisk.toUtf8());
    Locations << FileUrl(Tree.path(C.Written));
  }
  Tree.write(QStringLiteral("m/") + Cafe + QStringLiteral("/d.mp3"), "the composed one");
  Locations << FileUrl(Tree.path(QStringLiteral("m/") + Nfd(Cafe) + QStringLiteral("/gone.mp3")));
  const QByteArray Xml = TrackLibrary(Locations);

  TiTunesXMLfs P;
  ASSERT_TRUE(Read(P, Xml)) << P.LastError().toStdString();
  const QJsonObject Py = ReadWithPython(P.LibraryFileOverride)[QStringLiteral("tracks")].toObject();
  ASSERT_EQ(Py.size(), Locations.size());
  for (int I = 0; I < Locations.size(); ++I) {
    const TTrack* T = Track(P, I + 1);
    ASSERT_NE(T, nullptr);
    const QString Written = Py[QString::number(I + 1)].toObject()[QStringLiteral("path")].toString();
    if (I == Locations.size() - 1) {
      EXPECT_TRUE(T->fRealPath.isEmpty()) << T->fRealPath.toStdString();
      EXPECT_EQ(T->fLocalPath, Written);  // told where it would be, as written
      continue;
    }
    EXPECT_TRUE(QFileInfo(T->fRealPath).isFile()) << I << " " << T->fRealPath.toStdString();
    EXPECT_EQ(Nfc(T->fRealPath), Nfc(Written)) << I;
    EXPECT_EQ(T->fRealPath, Tree.path(Cases[I].OnDisk)) << I;
  }

  // The dead-track cleaner finds the same: only the missing one is dead.
  SetSource(QStringLiteral("ITunesLibraryXml"), P.LibraryFileOverride);
  CleanerConnectHook = [] { return CreateITunesXmlModel(); };
  CleanerCancelFlag = false;
  ClearCleanerMessages();
  DoCleanup();
  QStringList Dead;
  TMessageRec M;
  while (TakeCleanerMessage(M))
    if (M.IsPath) Dead << M.Text;
  EXPECT_EQ(Dead, QStringList{Py[QString::number(Locations.size())].toObject()[QStringLiteral("path")].toString()});
}

// A Mac's disk ignores letter case, so a library written there names "Band/Song.MP3" where the copy here is
// "band/song.mp3". Where the path as written is missing, the single entry of each folder that matches it ignoring
// case and Unicode form is taken; two candidates make the location ambiguous (not used, never dead); a path that
// matches nothing is dead. Judged by os.listdir and str.casefold; the cleaner lists only the dead one.
TEST_F(ITunesPythonTest, LetterCaseIsIgnoredAsAMacDiskIgnoresIt) {
  struct Case {
    const char* What;
    QStringList OnDisk;  // below the tree
    QString Written;     // below the tree, as the location names it
  };
  const QString Cafe = QStringLiteral("Caf\u00E9");
  const QList<Case> Cases{
      {"name case", {QStringLiteral("m/a/song.mp3")}, QStringLiteral("m/a/Song.MP3")},
      {"folder case", {QStringLiteral("m/b/album/x.mp3")}, QStringLiteral("m/b/ALBUM/x.mp3")},
      {"both", {QStringLiteral("m/c/Band/Live/song.mp3")}, QStringLiteral("m/c/BAND/live/Song.Mp3")},
      {"case and form", {QStringLiteral("m/d/") + Cafe + QStringLiteral("/\u00C9t\u00E9.mp3")},
       QStringLiteral("m/d/") + Nfd(Cafe.toUpper()) + QStringLiteral("/") + Nfd(QStringLiteral("\u00E9t\u00E9")) +
           QStringLiteral(".mp3")},
      {"two candidates", {QStringLiteral("m/e/Two.mp3"), QStringLiteral("m/e/two.MP3")}, QStringLiteral("m/e/TWO.mp3")},
      {"two folders", {QStringLiteral("m/f/Disc/one.mp3"), QStringLiteral("m/f/disc/One.mp3")},
       QStringLiteral("m/f/DISC/one.mp3")},
      {"none", {QStringLiteral("m/g/other.mp3")}, QStringLiteral("m/g/Song.mp3")},
      {"as written wins", {QStringLiteral("m/h/Song.mp3"), QStringLiteral("m/h/song.mp3")}, QStringLiteral("m/h/Song.mp3")},
  };
  QStringList Locations, Paths;
  for (const Case& C : Cases) {
    for (const QString& F : C.OnDisk) Tree.write(F, F.toUtf8());
    Paths << Tree.path(C.Written);
    Locations << FileUrl(Tree.path(C.Written));
  }
  const QList<QStringList> Want = CaseFreeMatches(Paths);
  ASSERT_EQ(Want.size(), Cases.size());
  TiTunesXMLfs P;
  ASSERT_TRUE(Read(P, TrackLibrary(Locations))) << P.LastError().toStdString();
  QStringList Dead;
  for (int I = 0; I < Cases.size(); ++I) {
    SCOPED_TRACE(Cases[I].What);
    const TTrack* T = Track(P, I + 1);
    ASSERT_NE(T, nullptr);
    if (Want[I].size() == 1) {
      EXPECT_EQ(T->fRealPath, Want[I].first());
      EXPECT_TRUE(T->fRefused.isEmpty()) << T->fRefused.toStdString();
    } else if (Want[I].size() > 1) {
      EXPECT_TRUE(T->fRealPath.isEmpty()) << T->fRealPath.toStdString();
      EXPECT_TRUE(T->fRefused.contains(QStringLiteral("match it when letter case is ignored"))) << T->fRefused.toStdString();
      for (const QString& F : Want[I]) EXPECT_TRUE(T->fRefused.contains(F)) << T->fRefused.toStdString();
    } else {
      EXPECT_TRUE(T->fRealPath.isEmpty());
      EXPECT_TRUE(T->fRefused.isEmpty());
      Dead << Paths[I];
    }
  }
  EXPECT_EQ(Dead.size(), 1);

  // The dead-track cleaner: only the track that matches nothing is dead; the ambiguous ones are not used.
  SetSource(QStringLiteral("ITunesLibraryXml"), P.LibraryFileOverride);
  CleanerConnectHook = [] { return CreateITunesXmlModel(); };
  CleanerCancelFlag = false;
  ClearCleanerMessages();
  DoCleanup();
  QStringList Listed, NotUsed;
  TMessageRec M;
  while (TakeCleanerMessage(M)) {
    if (M.IsPath) Listed << M.Text;
    if (M.Text.startsWith(QStringLiteral("Location not used"))) NotUsed << M.Text;
  }
  EXPECT_EQ(Listed, Dead);
  EXPECT_EQ(NotUsed.size(), 2) << NotUsed.join(QLatin1Char('\n')).toStdString();
}

// What the program does not use, or cannot map, never counts as a missing file: a location naming a folder is
// not used, in the reader and the cleaner alike; a Windows location with its backslashes encoded maps through a
// key as any drive path does; a key written as a file: URL (as the library's own "Music Folder") maps as a
// location is read, and a key that matches nothing is told; a size of 2^64-1 or a real "Total Time" (as plistlib
// writes them) keep their track.
TEST_F(ITunesPythonTest, WhatIsNotAMissingFileIsNeverToldAsOne) {
  const QString Album = Tree.mkdir(QStringLiteral("m/Album"));
  Tree.write(QStringLiteral("m/Album/a.mp3"), "a");
  const QString Win = Tree.write(QStringLiteral("win/Music/b.mp3"), "b");
  const QString Mac = Tree.write(QStringLiteral("mac/Artist/c.mp3"), "c");
  const QString Big = Tree.write(QStringLiteral("m/big.mp3"), "big");
  SetSource(QStringLiteral("ITunesPathFrom1"), QStringLiteral("C:\\Users\\anna"));
  SetSource(QStringLiteral("ITunesPathTo1"), Tree.path(QStringLiteral("win")));
  SetSource(QStringLiteral("ITunesPathFrom2"), QStringLiteral("file:///Users/anna/Music/"));
  SetSource(QStringLiteral("ITunesPathTo2"), Tree.path(QStringLiteral("mac")));
  SetSource(QStringLiteral("ITunesPathFrom3"), QStringLiteral("file:///Volumes/Elsewhere/"));
  SetSource(QStringLiteral("ITunesPathTo3"), Tree.path(QStringLiteral("nowhere")));
  QJsonArray Tracks;
  auto Add = [&](const QString& ALocation, const QJsonObject& AMore = {}) {
    QJsonObject T = AMore;
    T[QStringLiteral("Location")] = ALocation;
    Tracks.append(T);
  };
  Add(FileUrl(Album));
  Add(FileUrl(Album) + QStringLiteral("/"));
  Add(QStringLiteral("file://localhost/C:%5CUsers%5Canna%5CMusic%5Cb.mp3"));
  Add(QStringLiteral("file:///Users/anna/Music/Artist/c.mp3"));
  Add(FileUrl(Big), {{QStringLiteral("Size text"), QStringLiteral("18446744073709551615")},
                     {QStringLiteral("Total Time real"), 215373.5}});
  const QString Library = WriteWithPlistlib(Tree.path(QStringLiteral("plistlib.xml")), Tracks);
  ASSERT_FALSE(Library.isEmpty());
  TiTunesXMLfs P;
  P.fWarningShown = true;
  P.LibraryFileOverride = Library;
  ASSERT_TRUE(P.Init()) << P.LastError().toStdString();
  EXPECT_EQ(P.UnreadEntries(), 0) << P.UnreadFirst().toStdString();
  ASSERT_EQ(P.Tracks().size(), 5u);
  for (int Id : {1, 2}) {
    EXPECT_TRUE(Track(P, Id)->fRealPath.isEmpty()) << Id;
    EXPECT_EQ(Track(P, Id)->fRefused, QStringLiteral("it names a folder, not a file")) << Id;
  }
  EXPECT_EQ(Track(P, 3)->fRealPath, Win);
  EXPECT_EQ(Track(P, 3)->fFullPath, QStringLiteral("C:\\Users\\anna\\Music\\b.mp3"));
  EXPECT_EQ(Track(P, 3)->fFileName, QStringLiteral("b.mp3"));
  EXPECT_EQ(Track(P, 4)->fRealPath, Mac);
  EXPECT_EQ(Track(P, 5)->fRealPath, Big);
  EXPECT_EQ(Track(P, 5)->fSize, 0);
  EXPECT_EQ(Track(P, 5)->fTotalTime, 215374);
  int Keys = 0;
  EXPECT_EQ(P.UnusedPathKeys(Keys), QStringList{QStringLiteral("ITunesPathFrom3=file:///Volumes/Elsewhere/")});
  EXPECT_EQ(Keys, 3);

  // The cleaner: nothing is dead; both folder locations are not used.
  SetSource(QStringLiteral("ITunesLibraryXml"), Library);
  CleanerConnectHook = [] { return CreateITunesXmlModel(); };
  CleanerCancelFlag = false;
  ClearCleanerMessages();
  DoCleanup();
  QStringList Listed, NotUsed, All;
  TMessageRec M;
  while (TakeCleanerMessage(M)) {
    All << M.Text;
    if (M.IsPath) Listed << M.Text;
    if (M.Text.startsWith(QStringLiteral("Location not used (it names a folder, not a file)"))) NotUsed << M.Text;
  }
  EXPECT_TRUE(Listed.isEmpty()) << Listed.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(NotUsed.size(), 2) << All.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(All.contains(QStringLiteral("0 dead tracks found. The library file is not changed."))) << All.join(QLatin1Char('\n')).toStdString();
}

// The keys that map a library's folder to a folder here match a location in either form, and the folder they
// name is found in either form too.
TEST_F(ITunesPythonTest, ThePathMappingKeysMatchInEitherForm) {
  const QString Musik = QStringLiteral("M\u00FCsik");
  Tree.write(QStringLiteral("here/") + Nfd(Musik) + QStringLiteral("/Caf\u00E9/a.mp3"), "a");
  SetSource(QStringLiteral("ITunesPathFrom1"), QStringLiteral("/Volumes/") + Nfd(Musik));
  SetSource(QStringLiteral("ITunesPathTo1"), Tree.path(QStringLiteral("here/")) + Nfc(Musik));
  const QString Location = FileUrl(QStringLiteral("/Volumes/") + Nfc(Musik) + QStringLiteral("/Cafe\u0301/a.mp3"));
  TiTunesXMLfs P;
  ASSERT_TRUE(Read(P, TrackLibrary({Location})));
  ASSERT_EQ(P.Tracks().size(), 1u);
  EXPECT_EQ(P.Tracks()[0]->fRealPath, Tree.path(QStringLiteral("here/") + Nfd(Musik) + QStringLiteral("/Caf\u00E9/a.mp3")));
  EXPECT_EQ(UrlPaths({Location}), QStringList{QStringLiteral("/Volumes/") + Nfc(Musik) + QStringLiteral("/Cafe\u0301/a.mp3")});
}

// A location is a URL: a "#" or "?" written as such ends its path (RFC 3986), an encoded one is part of a name,
// and the scheme is read in any case. Each location's path is the one urllib.parse reads, and the track's file is
// the file at that path, never one named with the fragment or query.
TEST_F(ITunesPythonTest, LocationsAreReadAsUrls) {
  const QString M = Tree.path(QStringLiteral("m"));
  const QString Url = FileUrl(M);
  const QStringList Locations{
      Url + QStringLiteral("/y.mp3#t=10"),
      Url + QStringLiteral("/x.mp3?id=5"),
      Url + QStringLiteral("/a%23b.mp3"),
      Url + QStringLiteral("/a%3Fb.mp3#frag?x"),
      QStringLiteral("FILE://") + Url.mid(7) + QStringLiteral("/d.mp3"),
      QStringLiteral("File://localhost") + Url.mid(7) + QStringLiteral("/e%20f.mp3?"),
      Url + QStringLiteral("/AC%5CDC.mp3"),
      Url + QStringLiteral("/Cafe%CC%81.mp3"),
  };
  for (const char* Name : {"y.mp3", "y.mp3#t=10", "x.mp3", "x.mp3?id=5", "a#b.mp3", "a", "a?b.mp3", "d.mp3", "e f.mp3",
                           "AC\\DC.mp3"})
    Tree.write(QStringLiteral("m/") + QString::fromUtf8(Name), Name);
  Tree.write(QStringLiteral("m/Cafe\u0301.mp3"), "cafe");

  // The location's path, name by name, as urllib.parse reads it (also for drives and shares).
  QStringList All = Locations;
  All << QStringLiteral("file://localhost/C:/Music/A%20B.mp3#x") << QStringLiteral("file://localhost//server/share/x.mp3?y")
      << QStringLiteral("FILE:///Users/anna/Cafe%CC%81/%23%3F.mp3");
  const QStringList Want = UrlPaths(All);
  ASSERT_EQ(Want.size(), All.size());
  for (int I = 0; I < All.size(); ++I) {
    const TITunesLocationParts L = ITunesLocationParts(All[I]);
    EXPECT_TRUE(L.Refused.isEmpty()) << All[I].toStdString();
    EXPECT_EQ((L.Root == TITunesLocationParts::lrShare ? QStringLiteral("//") : QStringLiteral("/")) + L.Names.join(QLatin1Char('/')),
              Want[I])
        << All[I].toStdString();
  }

  TiTunesXMLfs P;
  ASSERT_TRUE(Read(P, TrackLibrary(Locations)));
  const QJsonObject Py = ReadWithPython(P.LibraryFileOverride)[QStringLiteral("tracks")].toObject();
  for (int I = 0; I < Locations.size(); ++I) {
    const TTrack* T = Track(P, I + 1);
    ASSERT_NE(T, nullptr);
    const QString Path = Py[QString::number(I + 1)].toObject()[QStringLiteral("path")].toString();
    EXPECT_EQ(T->fRealPath, Path) << Locations[I].toStdString();
    EXPECT_EQ(T->fFileName, QFileInfo(Path).fileName()) << Locations[I].toStdString();
  }
}

// Nothing is dropped without a word. Numbers past 32 bits in any key, a track id past 32 bits, and a playlist
// nested three deep and listed before its parents are read as plistlib reads them; a track id repeated follows
// the entry plistlib keeps; a number only shown that is past 64 bits is shown as 0 and keeps its track; what
// still cannot be read (a file track without location, an item naming no track) is counted and each one told in
// the log.
TEST_F(ITunesPythonTest, EveryEntryIsReadAsPlistlibReadsItOrCountedAndTold) {
  const QString Url = FileUrl(Tree.path(QStringLiteral("m")));
  for (const char* Name : {"big.mp3", "wide.mp3", "a.mp3", "b.mp3", "c.mp3"})
    Tree.write(QStringLiteral("m/") + QString::fromUtf8(Name), Name);
  auto TrackXml = [&](const QByteArray& Key, const QByteArray& Name, const QByteArray& File, const QByteArray& More) {
    return "<key>" + Key + "</key><dict><key>Track ID</key><integer>" + Key + "</integer><key>Name</key><string>" +
           Name + "</string>" + More + "<key>Track Type</key><string>File</string>" +
           (File.isEmpty() ? QByteArray() : "<key>Location</key><string>" + Url.toUtf8() + "/" + File + "</string>") +
           "</dict>\n";
  };
  auto Items = [](std::initializer_list<const char*> Ids) {
    QByteArray X = "<key>Playlist Items</key><array>";
    for (const char* Id : Ids) X += QByteArray("<dict><key>Track ID</key><integer>") + Id + "</integer></dict>";
    return X + "</array>";
  };
  auto List = [](const QByteArray& Name, const QByteArray& Id, const QByteArray& Parent, const QByteArray& More) {
    return "<dict><key>Name</key><string>" + Name + "</string><key>Playlist Persistent ID</key><string>" + Id +
           "</string>" + (Parent.isEmpty() ? QByteArray() : "<key>Parent Persistent ID</key><string>" + Parent + "</string>") +
           More + "</dict>\n";
  };
  const QByteArray Xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<key>Tracks</key><dict>\n" +
      TrackXml("1", "Big", "big.mp3",
               "<key>Size</key><integer>8589934592</integer><key>Total Time</key><integer>4294967301</integer>"
               "<key>Track Number</key><integer>4294967296</integer><key>Year</key><integer>2147483648</integer>"
               "<key>Bit Rate</key><integer>0x100000000</integer><key>Sample Rate</key><integer>-5</integer>") +
      TrackXml("5000000000", "Wide id", "wide.mp3", "") +
      TrackXml("7", "First seven", "a.mp3", "") +
      TrackXml("7", "Second seven", "b.mp3", "") +
      TrackXml("8", "Too big", "c.mp3", "<key>Size</key><integer>99999999999999999999</integer>") +
      TrackXml("9", "No location", "", "") +
      "</dict>\n<key>Playlists</key><array>\n" +
      List("####!####", "M", "", "<key>Master</key><true/>" + Items({"1", "5000000000", "7", "8", "9"})) +
      List("Music", "U", "", "<key>Music</key><true/>" + Items({"1", "5000000000", "7"})) +
      List("Deepest", "C", "B", Items({"7"})) +
      List("Middle", "B", "A", "<key>Folder</key><true/>" + Items({"7"})) +
      List("Outer", "A", "", "<key>Folder</key><true/>" + Items({"7", "5000000000"})) +
      List("Odd items", "O", "",
           "<key>Playlist Items</key><array><dict><key>Track ID</key><string>x</string></dict>"
           "<dict><key>Track ID</key><integer>1</integer></dict></array>") +
      "</array>\n</dict>\n</plist>\n";

  TiTunesXMLfs P;
  ASSERT_TRUE(Read(P, Xml)) << P.LastError().toStdString();
  const QJsonObject Py = ReadWithPython(P.LibraryFileOverride);
  const QJsonObject Tracks = Py[QStringLiteral("tracks")].toObject();

  // The tracks plistlib holds with their numbers; the one without location is left out.
  QStringList Read;
  for (const auto& T : P.Tracks()) Read << QString::number(T->fTrackID);
  EXPECT_EQ(Read, (QStringList{QStringLiteral("1"), QStringLiteral("5000000000"), QStringLiteral("7"), QStringLiteral("8")}));
  EXPECT_EQ(Track(P, 8)->fSize, 0);
  for (const QString& Key : {QStringLiteral("1"), QStringLiteral("5000000000"), QStringLiteral("7")}) {
    const TTrack* T = Track(P, Key.toLongLong());
    const QJsonObject W = Tracks[Key].toObject();
    ASSERT_NE(T, nullptr) << Key.toStdString();
    EXPECT_EQ(QString::number(T->fTrackID), W[QStringLiteral("id")].toString());
    EXPECT_EQ(T->fRealPath, W[QStringLiteral("path")].toString()) << Key.toStdString();
    const QStringList Numbers{QString::number(T->fSize),    QString::number(T->fTotalTime), QString::number(T->fTrackNumber),
                              QString::number(T->fYear),    QString::number(T->fBitRate),   QString::number(T->fSampleRate)};
    QStringList Want;
    for (const auto& N : W[QStringLiteral("numbers")].toArray()) Want << N.toString();
    EXPECT_EQ(Numbers, Want) << Key.toStdString();
  }
  EXPECT_EQ(Tracks[QStringLiteral("8")].toObject()[QStringLiteral("numbers")].toArray()[0].toString(),
            QStringLiteral("99999999999999999999"));

  // Each playlist sits below its parents wherever they are listed, as the parent ids chain in plistlib's reading.
  for (const auto& V : Py[QStringLiteral("playlists")].toArray()) {
    const QJsonObject L = V.toObject();
    QStringList Chain;
    for (const auto& N : L[QStringLiteral("chain")].toArray()) Chain << N.toString();
    if (Chain.first() == QLatin1String("####!####") || Chain.first() == QLatin1String("Music")) continue;
    const QString Path = QStringLiteral("\\Library\\Music\\") + Chain.join(QLatin1Char('\\')) + QLatin1Char('\\');
    EXPECT_NE(P.VirtualFolderFromPath(Path), nullptr) << Path.toStdString();
  }
  auto Files = [&](const char* Path) {
    QStringList F;
    for (const auto& T : P.GetVirtualFiles(P.VirtualFolderFromPath(QString::fromUtf8(Path))))
      F << static_cast<const TTrack&>(*T).fRealPath;
    return F;
  };
  // Track 7 is the entry plistlib keeps: one file, never both.
  EXPECT_EQ(Files("\\Library\\Music\\Outer\\Middle\\Deepest\\"), QStringList{Tracks[QStringLiteral("7")].toObject()[QStringLiteral("path")].toString()});
  EXPECT_EQ(Files("\\Library\\Music\\Outer\\"), QStringList{Tree.path(QStringLiteral("m/wide.mp3"))});
  EXPECT_EQ(Files("\\Library\\Music\\Odd items\\"), QStringList{Tree.path(QStringLiteral("m/big.mp3"))});

  // Left out and told: the repeated id's other entry, the track without location, the item naming no track.
  EXPECT_EQ(P.UnreadEntries(), 3);
  const QString Log = LogText();
  EXPECT_FALSE(Log.contains(QStringLiteral("the track \"8\" cannot be read"))) << Log.toStdString();
  for (const char* Told : {"the track id 7 is repeated; the entry at line",
                           "the track \"9\" cannot be read: it names no location", "1 item of the playlist \"Odd items\" names no track id",
                           "3 entries of"})
    EXPECT_TRUE(Log.contains(QString::fromUtf8(Told))) << Told << "\n" << Log.toStdString();
}

// Playlists naming each other as parents (a ring, possible once a parent may come later in the file): the link
// that would close the ring is not made and is told; the tree ends and every playlist is in it.
TEST_F(ITunesPythonTest, PlaylistsNamingEachOtherAsParentsNeverLoop) {
  const QByteArray Xml =
      "<plist><dict><key>Tracks</key><dict/><key>Playlists</key><array>"
      "<dict><key>Name</key><string>####!####</string><key>Master</key><true/><key>Playlist Persistent ID</key>"
      "<string>M</string></dict>"
      "<dict><key>Name</key><string>A</string><key>Playlist Persistent ID</key><string>A</string>"
      "<key>Parent Persistent ID</key><string>C</string></dict>"
      "<dict><key>Name</key><string>B</string><key>Playlist Persistent ID</key><string>B</string>"
      "<key>Parent Persistent ID</key><string>A</string></dict>"
      "<dict><key>Name</key><string>C</string><key>Playlist Persistent ID</key><string>C</string>"
      "<key>Parent Persistent ID</key><string>B</string></dict>"
      "</array></dict></plist>";
  TiTunesXMLfs P;
  ASSERT_TRUE(Read(P, Xml)) << P.LastError().toStdString();
  EXPECT_EQ(P.Playlists().size(), 4u);
  // A goes below C and B below A; C's link to B would close the ring, so C stands where a playlist without a
  // parent does (below the library, the library being the music playlist here).
  ASSERT_NE(P.VirtualFolderFromPath(QStringLiteral("\\Library\\C\\A\\B\\")), nullptr);
  EXPECT_TRUE(LogText().contains(QStringLiteral("the playlist \"C\" names \"B\" as its parent, which is inside it")))
      << LogText().toStdString();
}

// A binary property list is told as such, with what to do.
TEST_F(ITunesPythonTest, ABinaryPropertyListIsToldAsOne) {
  QByteArray Binary;
  {
    QProcess Py;
    Py.start(Python(), {QStringLiteral("-c"),
                        QStringLiteral("import plistlib, sys\nsys.stdout.buffer.write(plistlib.dumps({'Tracks': {}, "
                                       "'Playlists': []}, fmt=plistlib.FMT_BINARY))\n")});
    ASSERT_TRUE(Py.waitForFinished(30000) && Py.exitCode() == 0);
    Binary = Py.readAllStandardOutput();
  }
  TiTunesXMLfs P;
  EXPECT_FALSE(Read(P, Binary));
  EXPECT_TRUE(P.LastError().contains(QStringLiteral("is a binary property list"))) << P.LastError().toStdString();
  EXPECT_TRUE(P.LastError().contains(QStringLiteral("export the library as XML"))) << P.LastError().toStdString();
}

}  // namespace


// Playlists nested three deep inside a folder at the top, listed child-first and parent-first: each track is shown
// in the innermost playlist that holds it, which plistlib names by following "Parent Persistent ID", and neither
// the library nor the folders around it show it again.
TEST_F(ITunesPythonTest, ATrackOfANestedPlaylistIsShownThereAndNotInTheLibrary) {
  const QStringList Locations{FileUrl(Tree.write("m/1.mp3", "1")), FileUrl(Tree.write("m/2.mp3", "2")),
                              FileUrl(Tree.write("m/3.mp3", "3")), FileUrl(Tree.write("m/4.mp3", "4"))};
  auto List = [](const char* Name, const char* Parent, bool Folder, std::initializer_list<int> Ids) {
    QByteArray L = QByteArray("<dict><key>Name</key><string>") + Name + "</string>" +
                   (Folder ? "<key>Folder</key><true/>" : "") + "<key>Playlist Persistent ID</key><string>" + Name +
                   "</string>";
    if (*Parent) L += QByteArray("<key>Parent Persistent ID</key><string>") + Parent + "</string>";
    L += "<key>Playlist Items</key><array>";
    for (int Id : Ids) L += "<dict><key>Track ID</key><integer>" + QByteArray::number(Id) + "</integer></dict>";
    return L + "</array></dict>\n";
  };
  // A folder A holds B, which holds C, which holds the playlist D; a folder's items are those of all inside it.
  const QByteArray A = List("A", "", true, {1, 2, 3}), B = List("B", "A", true, {1, 2}),
                   C = List("C", "B", true, {1, 2}), D = List("D", "C", false, {1});
  for (const QByteArray& Lists : {D + C + B + A, A + B + C + D}) {
    SCOPED_TRACE(Lists.left(60).toStdString());
    QByteArray Xml = TrackLibrary(Locations);
    Xml.replace("</array></dict>\n</plist>", Lists + "</array></dict>\n</plist>");
    TiTunesXMLfs P;
    ASSERT_TRUE(Read(P, Xml)) << P.LastError().toStdString();
    // The innermost playlist of each track as plistlib reads the file: the longest chain of parents holding it;
    // the library's own list holds every track.
    const QJsonObject Py = ReadWithPython(P.LibraryFileOverride);
    QHash<QString, QString> Innermost;
    QHash<QString, qsizetype> Depth;
    for (const auto& V : Py[QStringLiteral("playlists")].toArray()) {
      const QJsonObject L = V.toObject();
      if (L[QStringLiteral("name")].toString() == QLatin1String("####!####")) continue;
      const qsizetype N = L[QStringLiteral("chain")].toArray().size();
      for (const auto& Id : L[QStringLiteral("items")].toArray())
        if (N > Depth.value(Id.toString(), 0)) {
          Depth[Id.toString()] = N;
          Innermost[Id.toString()] = L[QStringLiteral("name")].toString();
        }
    }
    ASSERT_EQ(Innermost.size(), 3);
    for (int Id = 1; Id <= 4; ++Id) {
      const TTrack* T = Track(P, Id);
      ASSERT_NE(T, nullptr);
      const auto Shown = T->fPlayList.lock();
      ASSERT_TRUE(Shown) << Id;
      EXPECT_EQ(Shown->fName.toStdString(), Id == 4 ? "Library" : Innermost[QString::number(Id)].toStdString()) << Id;
    }
    ASSERT_NE(P.VirtualFolderFromPath(QStringLiteral("\\Library\\A\\B\\C\\D\\")), nullptr);
    for (const auto& L : P.Playlists()) {
      std::vector<qint64> Expected;
      if (L->fName == QLatin1String("Library")) Expected = {4};
      for (int Id = 1; Id <= 3; ++Id)
        if (Innermost[QString::number(Id)] == L->fName) Expected.push_back(Id);
      EXPECT_EQ(L->fArrTrackId, Expected) << L->fName.toStdString();
    }
  }
}
