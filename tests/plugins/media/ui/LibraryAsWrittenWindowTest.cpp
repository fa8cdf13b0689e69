// A music library as a Mac and as Windows write it, picked and scanned through the window and cleaned in the
// cleaner's window: the files found, the tracks without a file and each missing or empty top folder with its
// count are the ones Python's plistlib, urllib.parse and os.stat find, in step 2, step 3 and the cleaner alike.
#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/zuqSettings.h"
#include "platform/zuqIniFile.h"
#include "plugins/media/ui/zuqCleaner.h"
#include "plugins/media/ui/zuqSelectFolderBase.h"
#include "plugins/media/ui/zuqiTunesFolderBrowse.h"
#include "plugins/media/zuqCleanerCore.h"
#include "plugins/media/zuqScanITunes.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/zuqMainActions.h"
#include "LibraryReadingWait.h"
#include "support/ITunesFixture.h"
#include "ui/MainWindowFixture.h"

namespace twinlark::test {
namespace {

// Writes the library with plistlib (every track in the library playlist, ids 1, 2, ... in order; a key
// "Total Time real" becomes "Total Time" as a real, "Size max" a Size of 2^64-1), reads it back with plistlib and
// judges each track with urllib.parse and the disk: the path its location names (through the [from, to] prefix
// pairs, a Windows path's "\" read as "/"), the one file the disk holds there as a Mac's disk reads names (as
// written, else the single file among the entries equal ignoring Unicode form and letter case along the whole
// path, os.listdir with casefold), and where a track without a file
// went missing: the first folder of its path that does not exist, or is empty.
QJsonObject WriteAndJudge(const QString& aOut, const QJsonArray& aTracks, const QJsonArray& aMap) {
  static const char* Script = R"PY(
import json, os, plistlib, sys, unicodedata, urllib.parse
arg = json.loads(sys.stdin.read())
tracks = {}
for i, t in enumerate(arg['tracks'], 1):
    d = {'Track ID': i, 'Track Type': 'File', 'Name': 'track %d' % i}
    for k, v in t.items():
        if k == 'Total Time real': d['Total Time'] = float(v)
        elif k == 'Size max': d['Size'] = 2**64 - 1
        else: d[k] = v
    tracks[str(i)] = d
lib = {'Major Version': 1, 'Minor Version': 1, 'Tracks': tracks,
       'Playlists': [{'Name': 'Library', 'Master': True, 'Playlist ID': 1, 'Playlist Persistent ID': 'A1',
                      'All Items': True, 'Playlist Items': [{'Track ID': i} for i in range(1, len(tracks) + 1)]}]}
with open(arg['out'], 'wb') as f: plistlib.dump(lib, f)
with open(arg['out'], 'rb') as f: back = plistlib.load(f)
key = lambda s: unicodedata.normalize('NFC', unicodedata.normalize('NFC', s).casefold())
def find(path):
    ways = ['/']
    for name in path.strip('/').split('/'):
        nxt = []
        for w in ways:
            if not os.path.isdir(w): continue
            if os.path.lexists(os.path.join(w, name)): nxt.append(os.path.join(w, name)); continue
            nxt += [os.path.join(w, e) for e in sorted(os.listdir(w)) if key(e) == key(name)]
        ways = nxt
    return ways
def find_all(path):
    ways = ['/']
    for name in path.strip('/').split('/'):
        nxt = []
        for w in ways:
            if not os.path.isdir(w): continue
            nxt += [os.path.join(w, e) for e in sorted(os.listdir(w)) if key(e) == key(name)]
        ways = nxt
    return ways
out = {'found': {}, 'dead': [], 'tops': {}}
for tid, t in back['Tracks'].items():
    p = urllib.parse.unquote(urllib.parse.urlsplit(t['Location']).path)
    if len(p) > 2 and p[0] == '/' and p[2] == ':': p = p[1:]
    p = p.replace('\\', '/')
    for fr, to in arg['map']:
        fr = fr.replace('\\', '/').rstrip('/')
        if p.lower().startswith(fr.lower() + '/'): p = to.rstrip('/') + p[len(fr):]; break
    if os.path.isfile(p): out['found'][tid] = p; continue
    hits = [h for h in find_all(p) if os.path.isfile(h)]
    if len(hits) == 1: out['found'][tid] = hits[0]; continue
    if hits: continue
    out['dead'].append(p)
    parts = p.strip('/').split('/')
    for n in range(1, len(parts)):
        prefix = '/' + '/'.join(parts[:n])
        got = find(prefix)
        if not got: out['tops'].setdefault(prefix + ' missing', 0); out['tops'][prefix + ' missing'] += 1; break
        if len(got) == 1 and os.path.isdir(got[0]) and not os.listdir(got[0]):
            out['tops'].setdefault(got[0] + ' empty', 0); out['tops'][got[0] + ' empty'] += 1; break
print(json.dumps(out))
)PY";
  QProcess P;
  P.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(Script)});
  P.write(QJsonDocument(QJsonObject{{QStringLiteral("out"), aOut}, {QStringLiteral("tracks"), aTracks},
                                    {QStringLiteral("map"), aMap}})
              .toJson());
  P.closeWriteChannel();
  if (!P.waitForFinished(30000) || P.exitCode() != 0) {
    ADD_FAILURE() << "python3: " << P.readAllStandardError().toStdString();
    return {};
  }
  return QJsonDocument::fromJson(P.readAllStandardOutput()).object();
}

QString MacUrl(const QString& aPath) {
  return QStringLiteral("file://") +
         QString::fromLatin1(QUrl::toPercentEncoding(aPath.normalized(QString::NormalizationForm_D), "/"));
}

// The lines of a note that name a missing or empty top folder, as "<folder> missing|empty" = count. A drive is
// asked about only for an empty folder or one where drives are mounted; a line asking otherwise, or not asking
// there, is marked so that it matches no judged folder.
QMap<QString, int> TopFolderLines(const QStringList& aLines) {
  QMap<QString, int> M;
  static const QRegularExpression Line(
      QStringLiteral("^([0-9,]+) tracks? under (.*), which (does not exist|is empty)(: a drive not mounted\\?|\\.)$"));
  for (const QString& L : aLines) {
    const auto Hit = Line.match(L);
    if (!Hit.hasMatch()) continue;
    const QString Folder = Hit.captured(2);
    const bool Empty = Hit.captured(3) == QLatin1String("is empty");
    bool DrivePlace = Empty;
    for (const char* P : {"/media", "/mnt", "/run/media"})
      DrivePlace = DrivePlace || Folder == QLatin1String(P) || Folder.startsWith(QLatin1String(P) + QLatin1Char('/'));
    const bool Asked = Hit.captured(4) != QLatin1String(".");
    M[Folder + (Empty ? QStringLiteral(" empty") : QStringLiteral(" missing")) +
      (Asked == DrivePlace ? QString() : QStringLiteral(" (drive question wrong)"))] =
        Hit.captured(1).remove(QLatin1Char(',')).toInt();
  }
  return M;
}

class LibraryAsWrittenWindowTest : public MainWindowFixture<> {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    InstallMediaPickers();
    ASSERT_TRUE(RegisterScannerPlugin(Plugin));
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    ClearScannerPlugins();
    ITunesLibraryFixture::ClearPathMap();
    ClearCleanerMessages();
    Settings.SetComparisonMode(0);
  }
  static void SetSource(const QString& aKey, const QString& aValue) {
    QString FileName;
    GetSettingsFileName(FileName);
    TZuqIniFile Ini(FileName);
    Ini.Load();
    Ini.WriteString(QStringLiteral("Sources"), aKey, aValue);
    Ini.UpdateFile();
  }
  // Picks "Library" in the window's picker and scans it; the rows found.
  void PickAndScan(const QString& aLibrary, int aRows) {
    ITunesLibraryFixture::SetLibraryFile(aLibrary);
    Plugin->LibraryFileOverride = aLibrary;
    Plugin->Cleanup();
    Main.reset();
    OpenWindow();
    Control<QAction>(Main.get(), "miiTunesScan")->trigger();
    ASSERT_EQ(Settings.ComparisonMode(), 7);
    Control<QListWidget>(Main.get(), "lbInclude")->clear();
    Dlg.DialogHandlers[QStringLiteral("TfmReadLibrary")] = &WaitForLibraryReading;
    Dlg.DialogHandlers[QStringLiteral("TfrITFolderBrowse")] = [](QDialog& D) {
      auto& F = static_cast<TfrITFolderBrowse&>(D);
      F.FoldersTree->setCurrentItem(F.FoldersTree->topLevelItem(0));
      F.bOk->click();
      return F.result();
    };
    Control<QAbstractButton>(Main.get(), "btnAddFolder")->click();
    ASSERT_EQ(Control<QListWidget>(Main.get(), "lbInclude")->count(), 1);
    Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
    Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
    ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() > 0; }));
    ASSERT_EQ(Model()->RowCount(), aRows);
  }
  // The cleaner's window run on the library set: its dead paths and its message lines.
  void Clean(QStringList& aDead, QStringList& aLines) {
    ClearCleanerMessages();
    TfmCleaner W;
    W.bStart->click();
    ASSERT_TRUE(WaitFor([&] { return !W.Running() && !W.Timer1->isActive(); }));
    aDead = W.ListText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    aLines.clear();
    for (int I = 0; I < W.lbMessageLog->count(); ++I) aLines << W.lbMessageLog->item(I)->text();
  }
  // Checks the window's step 2 and 3 notes and the cleaner against the independent judge.
  void ExpectToldAsJudged(const QJsonObject& aJudge) {
    const int Dead = aJudge[QStringLiteral("dead")].toArray().size();
    QMap<QString, int> Tops;
    const QJsonObject T = aJudge[QStringLiteral("tops")].toObject();
    for (auto It = T.begin(); It != T.end(); ++It) Tops[It.key()] = It.value().toInt();
    const QString Step2 = Control<QLabel>(Main.get(), "lbScanNote")->text();
    EXPECT_TRUE(Step2.startsWith(QStringLiteral("%1 tracks of the library have no file on this system").arg(Dead)))
        << Step2.toStdString();
    EXPECT_EQ(TopFolderLines(Step2.split(QLatin1Char('\n'))), Tops) << Step2.toStdString();
    Main->SetActiveStep(3, true);
    auto* Status = Control<QLabel>(Main.get(), "edScanNote");
    EXPECT_TRUE(Status->isVisible());
    EXPECT_TRUE(Status->text().startsWith(QStringLiteral("%1 tracks have no file on this system").arg(Dead)))
        << Status->text().toStdString();
    EXPECT_EQ(TopFolderLines(Status->toolTip().split(QLatin1Char('\n'))), Tops) << Status->toolTip().toStdString();
    QStringList Listed, Lines;
    Clean(Listed, Lines);
    QStringList Want;
    for (const auto& V : aJudge[QStringLiteral("dead")].toArray()) Want << V.toString();
    Want.sort();
    Listed.sort();
    EXPECT_EQ(Listed.size(), Dead) << Lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(TopFolderLines(Lines), Tops) << Lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Lines.contains(QStringLiteral("%1 dead tracks found. The library file is not changed.").arg(Dead)))
        << Lines.join(QLatin1Char('\n')).toStdString();
  }
  std::shared_ptr<TiTunesXMLfs> Plugin = std::make_shared<TiTunesXMLfs>();
};

TEST_F(LibraryAsWrittenWindowTest, AMacLibraryFindsItsFilesAndNamesEachFolderThatIsNotThere) {
  const QByteArray Song = "the same song", Other = "another song, same length";
  // Copied from the Mac: letter case and Unicode form of the names differ from the library's.
  Tree.write(QStringLiteral("m/band/song.mp3"), Song);
  Tree.write(QStringLiteral("m/x/copy.mp3"), Song);
  Tree.write(QStringLiteral("m/Caf\u00E9/\u00E9t\u00E9.mp3"), Other);
  Tree.write(QStringLiteral("m/x/\u00E9t\u00E9 copy.mp3"), Other);
  Tree.mkdir(QStringLiteral("empty"));
  // Two entries of one folder that differ only in letter case: a name matching both is neither of them.
  Tree.write(QStringLiteral("m/two/Song.mp3"), "one");
  Tree.write(QStringLiteral("m/two/song.MP3"), "other");
  // A folder there as written without the file, which is only in its sibling of another letter case.
  Tree.write(QStringLiteral("m/Artist/other.mp3"), "not the song");
  Tree.write(QStringLiteral("m/artist/t.mp3"), Song);
  QJsonArray Tracks;
  const auto Add = [&](const QString& aRel, const QJsonObject& aMore = {}) {
    QJsonObject O = aMore;
    O[QStringLiteral("Location")] = MacUrl(Tree.path(aRel));
    Tracks.append(O);
  };
  Add(QStringLiteral("m/Band/Song.MP3"));
  Add(QStringLiteral("m/x/copy.mp3"), {{QStringLiteral("Size max"), true}, {QStringLiteral("Total Time real"), 215373.5}});
  Add(QStringLiteral("m/CAF\u00C9/\u00C9t\u00E9.mp3"));
  Add(QStringLiteral("m/x/\u00E9t\u00E9 copy.mp3"));
  Add(QStringLiteral("m/two/SONG.mp3"));
  Add(QStringLiteral("m/Artist/t.mp3"));
  // A drive not mounted (its folder missing), one whose mount folder is empty, and a file gone from a folder.
  // The empty mount folder is named in another letter case too, as a Mac's library may name it.
  for (const char* Rel : {"usb/Artist/1.mp3", "usb/Artist/2.mp3", "usb/Other/3.mp3", "empty/A/4.mp3", "empty/5.mp3",
                          "EMPTY/6.mp3", "m/x/gone.mp3"})
    Add(QString::fromLatin1(Rel));
  const QString Library = Tree.path(QStringLiteral("Library.xml"));
  const QJsonObject Judge = WriteAndJudge(Library, Tracks, {});
  ASSERT_EQ(Judge[QStringLiteral("found")].toObject().size(), 5);
  ASSERT_EQ(Judge[QStringLiteral("dead")].toArray().size(), 7);
  PickAndScan(Library, 5);
  for (const auto& V : Judge[QStringLiteral("found")].toObject()) EXPECT_GE(RowOf(V.toString()), 0) << V.toString().toStdString();
  ExpectToldAsJudged(Judge);
}

TEST_F(LibraryAsWrittenWindowTest, AWindowsLibraryMapsThroughTheKeysAndNamesEachFolderThatIsNotThere) {
  const QByteArray Song = "the same song";
  Tree.write(QStringLiteral("win/Music/Band/song.mp3"), Song);
  Tree.write(QStringLiteral("win/Music/copy.mp3"), Song);
  SetSource(QStringLiteral("ITunesPathFrom1"), QStringLiteral("C:\\Users\\anna"));
  SetSource(QStringLiteral("ITunesPathTo1"), Tree.path(QStringLiteral("win")));
  SetSource(QStringLiteral("ITunesPathFrom2"), QStringLiteral("E:\\"));
  SetSource(QStringLiteral("ITunesPathTo2"), Tree.path(QStringLiteral("usb")));
  const QJsonArray Tracks{
      // As Windows writes locations: "file://localhost/C:/...", and some with their backslashes encoded.
      QJsonObject{{QStringLiteral("Location"), QStringLiteral("file://localhost/C:/Users/anna/Music/BAND/Song.mp3")}},
      QJsonObject{{QStringLiteral("Location"), QStringLiteral("file://localhost/C:%5CUsers%5Canna%5CMusic%5Ccopy.mp3")}},
      QJsonObject{{QStringLiteral("Location"), QStringLiteral("file://localhost/E:/Albums/1.mp3")}},
      QJsonObject{{QStringLiteral("Location"), QStringLiteral("file://localhost/E:%5CAlbums%5C2.mp3")}}};
  const QString Library = Tree.path(QStringLiteral("iTunes Music Library.xml"));
  const QJsonObject Judge =
      WriteAndJudge(Library, Tracks,
                    QJsonArray{QJsonArray{QStringLiteral("C:\\Users\\anna"), Tree.path(QStringLiteral("win"))},
                               QJsonArray{QStringLiteral("E:\\"), Tree.path(QStringLiteral("usb"))}});
  ASSERT_EQ(Judge[QStringLiteral("found")].toObject().size(), 2);
  ASSERT_EQ(Judge[QStringLiteral("dead")].toArray().size(), 2);
  PickAndScan(Library, 2);
  ExpectToldAsJudged(Judge);
}

// A track's file edited by a tag editor after the scan, 29 bytes at offset 100 with its times put back (the
// window's Delete Permanently lost it), or the copy that stays edited so: the window's delete and trash leave
// every file as it was, by sha256sum, and say why.
TEST_F(LibraryAsWrittenWindowTest, ATrackEditedAfterTheScanIsNotDeletedFromTheWindow) {
  const QByteArray Song(4000, 's');
  for (const bool EditKept : {false, true}) {
    for (const bool Permanent : {true, false}) {
      SCOPED_TRACE(std::string(EditKept ? "the copy that stays edited" : "the copy that goes edited") +
                   (Permanent ? ", delete permanently" : ", trash"));
      const QString Kept = Tree.write(QStringLiteral("m/a.mp3"), Song), Dup = Tree.write(QStringLiteral("m/b.mp3"), Song);
      const QJsonArray Tracks{QJsonObject{{QStringLiteral("Location"), MacUrl(Kept)}},
                              QJsonObject{{QStringLiteral("Location"), MacUrl(Dup)}}};
      const QString Library = Tree.path(QStringLiteral("Library.xml"));
      ASSERT_EQ(WriteAndJudge(Library, Tracks, {})[QStringLiteral("found")].toObject().size(), 2);
      PickAndScan(Library, 2);
      EngineUnSelectAll(Model());
      SetItemSelected(EngineItem(RowOf(Dup)), true);
      const QString Edited = EditKept ? Kept : Dup;
      {
        struct stat St {};
        ASSERT_EQ(::stat(QFile::encodeName(Edited).constData(), &St), 0);
        const int Fd = ::open(QFile::encodeName(Edited).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(Fd, 0);
        ASSERT_EQ(::pwrite(Fd, "twenty-nine bytes of new tag", 29, 100), 29);
        ::close(Fd);
        const timespec Times[2] = {St.st_atim, St.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Edited).constData(), Times, 0), 0);
      }
      const auto Sums = [&] {
        QProcess P;
        P.start(QStringLiteral("sha256sum"), {Kept, Dup});
        EXPECT_TRUE(P.waitForFinished(30000));
        return QString::fromUtf8(P.readAllStandardOutput());
      };
      const QString Before = Sums();
      ASSERT_EQ(Before.count(QLatin1Char('\n')), 2) << Before.toStdString();
      Dlg.DialogHandlers[QStringLiteral("TfmDelete")] = [Permanent](QDialog& D) {
        auto& F = static_cast<TfmDelete&>(D);
        (Permanent ? F.rbDeletePermanently : F.rbMoveToRecycleBin)->setChecked(true);
        F.bYes->click();
        return F.result();
      };
      Dlg.Calls.clear();
      Dlg.Answer(mrCancel);  // the report of the file not deleted: not tried again
      Main->Actions()->DeleteSelected();
      EXPECT_EQ(Sums(), Before);
      EXPECT_FALSE(GetItemProcessed(EngineItem(RowOf(Dup))));
      const QString Why = EditKept ? QStringLiteral("The original of this group was changed or removed after the scan")
                                   : QStringLiteral("The file was changed after the scan");
      EXPECT_TRUE(std::any_of(Dlg.Calls.begin(), Dlg.Calls.end(),
                              [&](const TDialogCall& C) { return C.Text.contains(Why); }))
          << (Dlg.Calls.empty() ? std::string("no dialog") : Dlg.Calls.back().Text.toStdString());
      Dlg.Answers.clear();
    }
  }
}

// The library is saved again after a scan (a track added): the next scan started from the window, without the
// picker, reads the file as it is now, as plistlib does.
TEST_F(LibraryAsWrittenWindowTest, ALibrarySavedAgainAfterTheScanIsReadAgainByTheNextScan) {
  const QByteArray Song = "the same song";
  QJsonArray Tracks;
  for (const char* Rel : {"m/a.mp3", "m/b.mp3", "m/c.mp3"}) {
    Tree.write(QString::fromLatin1(Rel), Song);
    Tracks.append(QJsonObject{{QStringLiteral("Location"), MacUrl(Tree.path(QString::fromLatin1(Rel)))}});
  }
  const QString Library = Tree.path(QStringLiteral("Library.xml"));
  QJsonArray First = Tracks;
  First.removeLast();
  ASSERT_EQ(WriteAndJudge(Library, First, {})[QStringLiteral("found")].toObject().size(), 2);
  PickAndScan(Library, 2);
  const QJsonObject Judge = WriteAndJudge(Library, Tracks, {});
  ASSERT_EQ(Judge[QStringLiteral("found")].toObject().size(), 3);
  // A new window (the start button takes no second click within a second), the list as it was.
  Main.reset();
  OpenWindow();
  ASSERT_EQ(Settings.ComparisonMode(), 7);
  Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
  Main->AddIncludeFolder(QStringLiteral("\\Library\\"));
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() > 0; }));
  EXPECT_EQ(Model()->RowCount(), 3);
  for (const auto& V : Judge[QStringLiteral("found")].toObject()) EXPECT_GE(RowOf(V.toString()), 0) << V.toString().toStdString();
}

}  // namespace
}  // namespace twinlark::test
