// Reads a generated music library file (TRACKS tracks in PLAYLISTS playlists, each track with the 31 keys a music
// player writes) and a generated Photos library (VERSIONS picture versions) several times and prints the median
// wall time of each reading and the process's peak memory; then opens the playlist picker again after the file
// changed (what the process holds after each reading), and lists the library's dead tracks as the cleaner does
// (none of the generated tracks has its file).
//
//   twinlark-bench-library [--tracks 50000] [--playlists 200] [--versions 100000] [--runs 5] [--dir /tmp/x]
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <random>
#include <vector>

#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "platform/zuqIniFile.h"
#include "plugins/media/zuqCleanerCore.h"
#include "plugins/media/zuqScanITunes.h"
#include "plugins/media/zuqScannerPicturePhotos.h"

namespace {

// Sorts its own copy, so the caller's vector keeps run order. For an even count it takes the upper
// of the two middle values: {3,1,4,2} sorts to {1,2,3,4} and index 2 gives 3.
double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

// A library as a music player exports it: each track with the 31 keys the player writes for a file track, and
// written to the file as it is made, so the writing does not count towards the reading's peak memory.
QString WriteMusicLibrary(const QString& Dir, int Tracks, int Playlists) {
  // A fixed seed makes the random playlist contents the same on every run, so timings always
  // compare the same file.
  std::mt19937 Rng(42);
  const QString Path = Dir + QStringLiteral("/iTunes Music Library.xml");
  QFile F(Path);
  if (!F.open(QIODevice::WriteOnly)) return {};
  // Starts with the property-list header and the library's top-level keys and leaves the Tracks
  // dictionary open; the loop below appends one entry per track to it.
  QByteArray X = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST "
                 "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
                 "\t<key>Major Version</key><integer>1</integer>\n\t<key>Minor Version</key><integer>1</integer>\n"
                 "\t<key>Application Version</key><string>12.9.5.5</string>\n"
                 "\t<key>Music Folder</key><string>file:///Users/anna/Music/iTunes/iTunes%20Media/</string>\n"
                 "\t<key>Tracks</key>\n\t<dict>\n";
  // Writes the buffer out only once it holds at least 1 MiB, so the file goes out in large chunks
  // while the buffer stays near that size. Below the threshold it writes nothing and reports
  // success.
  auto Flush = [&] {
    if (X.size() < (1 << 20)) return true;
    const bool Ok = F.write(X) == X.size();
    X.clear();
    return Ok;
  };
  // Appends one indented key and typed value, e.g. Key("Year", "integer", "1980") gives
  // <key>Year</key><integer>1980</integer>.
  auto Key = [&](const char* K, const char* Type, const QByteArray& V) {
    X += QByteArray("\t\t\t<key>") + K + "</key><" + Type + ">" + V + "</" + Type + ">\n";
  };
  // Track IDs run from 1 to Tracks, the same range the playlist items draw from, so every playlist
  // entry names a track in the file.
  for (int I = 1; I <= Tracks; ++I) {
    const QByteArray Id = QByteArray::number(I);
    // Modulo spreads tracks over a fixed set of artists and albums: track 1000 gets Artist 3 and
    // Album 1000, and track 4001 gets Artist 13 and also Album 1000.
    const QByteArray Artist = "Artist " + QByteArray::number(I % 997);
    const QByteArray Album = "Album " + QByteArray::number(I % 3001);
    X += "\t\t<key>" + Id + "</key>\n\t\t<dict>\n";
    Key("Track ID", "integer", Id);
    Key("Size", "integer", QByteArray::number(3000000 + I));
    // Milliseconds; track 7 gives 180007.
    Key("Total Time", "integer", QByteArray::number(180000 + I % 120000));
    Key("Disc Number", "integer", "1");
    Key("Disc Count", "integer", "1");
    Key("Track Number", "integer", QByteArray::number(I % 20 + 1));
    Key("Track Count", "integer", "20");
    Key("Year", "integer", QByteArray::number(1960 + I % 60));
    Key("Date Modified", "date", "2011-03-04T05:06:07Z");
    // The month is one digit after a fixed leading zero, so months cycle 01 to 09: track 9 gives 9
    // % 9 + 1 = 1, so "2012-01-02".
    Key("Date Added", "date", "2012-0" + QByteArray::number(I % 9 + 1) + "-02T03:04:05Z");
    Key("Bit Rate", "integer", "256");
    Key("Sample Rate", "integer", "44100");
    Key("Play Count", "integer", QByteArray::number(I % 50));
    // The base is above the int range, so the unsigned overload of number() is used; track 5 gives
    // 3600000005.
    Key("Play Date", "integer", QByteArray::number(3600000000u + unsigned(I)));
    Key("Play Date UTC", "date", "2018-05-06T07:08:09Z");
    Key("Skip Count", "integer", QByteArray::number(I % 3));
    Key("Skip Date", "date", "2017-01-02T03:04:05Z");
    Key("Release Date", "date", "2004-06-07T12:00:00Z");
    // Parses as (I % 5) * 20, giving 0, 20, 40, 60 or 80; track 7 rates 40.
    Key("Rating", "integer", QByteArray::number(I % 5 * 20));
    Key("Artwork Count", "integer", "1");
    // Upper-case hexadecimal, distinct per track because the track number is added to the low
    // bits; track 255 ends in 00FF.
    Key("Persistent ID", "string", QByteArray::number(0x3A5C000000000000ull + unsigned(I), 16).toUpper());
    Key("Track Type", "string", "File");
    Key("File Folder Count", "integer", "5");
    Key("Library Folder Count", "integer", "1");
    Key("Name", "string", "Song number " + Id);
    Key("Artist", "string", Artist);
    Key("Album Artist", "string", Artist);
    Key("Album", "string", Album);
    Key("Genre", "string", "Rock");
    Key("Kind", "string", "MPEG audio file");
    // Spaces are written as %20 as in a file URL; track 1000 points to
    // Artist%203/Album%201000/1%20Song%20number%201000.mp3.
    Key("Location", "string",
        "file:///Users/anna/Music/iTunes/iTunes%20Media/Music/Artist%20" + QByteArray::number(I % 997) + "/Album%20" +
            QByteArray::number(I % 3001) + "/" + QByteArray::number(I % 20 + 1) + "%20Song%20number%20" + Id + ".mp3");
    X += "\t\t</dict>\n";
    // A failed chunk write ends the export with an empty path.
    if (!Flush()) return {};
  }
  X += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";
  // Writes one Playlist Items array. When Count equals Tracks it lists every track in ID order;
  // otherwise it draws Count IDs at random from 1 to Tracks, and repeats can occur. With --tracks
  // 250 the ordinary playlists also come out in order.
  auto Items = [&](int Count) {
    X += "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
    std::uniform_int_distribution<int> Pick(1, Tracks);
    for (int I = 0; I < Count; ++I) {
      X += "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>" + QByteArray::number(Count == Tracks ? I + 1 : Pick(Rng)) +
           "</integer>\n\t\t\t\t</dict>\n";
      Flush();
    }
    X += "\t\t\t</array>\n";
  };
  // The first two playlists hold every track and have IDs 1 and 2. User playlists follow with IDs
  // from 3, which is why the summary reports Playlists + 2.
  X += "\t\t<dict>\n\t\t\t<key>Name</key><string>####!####</string>\n\t\t\t<key>Master</key><true/>\n"
       "\t\t\t<key>Playlist ID</key><integer>1</integer>\n\t\t\t<key>Playlist Persistent ID</key><string>M0</string>\n";
  Items(Tracks);
  X += "\t\t</dict>\n";
  X += "\t\t<dict>\n\t\t\t<key>Name</key><string>Music</string>\n\t\t\t<key>Music</key><true/>\n"
       "\t\t\t<key>Playlist ID</key><integer>2</integer>\n\t\t\t<key>Playlist Persistent ID</key><string>U0</string>\n";
  Items(Tracks);
  X += "\t\t</dict>\n";
  for (int P = 0; P < Playlists; ++P) {
    X += "\t\t<dict>\n\t\t\t<key>Name</key><string>Playlist " + QByteArray::number(P) +
         "</string>\n\t\t\t<key>Playlist ID</key><integer>" + QByteArray::number(P + 3) +
         "</integer>\n\t\t\t<key>Playlist Persistent ID</key><string>P" + QByteArray::number(P) + "</string>\n";
    // Each user playlist holds 250 entries whatever the library size.
    Items(250);
    X += "\t\t</dict>\n";
  }
  X += "\t</array>\n</dict>\n</plist>\n";
  // Writes whatever the last Flush left in the buffer, along with the closing tags.
  if (F.write(X) != X.size()) return {};
  return Path;
}

QString WritePhotosLibrary(const QString& Dir, int Versions) {
  const QString Lib = Dir + QStringLiteral("/Bench.photoslibrary");
  // sqlite creates the database file but not its folder, so the folder is made first.
  QDir().mkpath(Lib + QStringLiteral("/database"));
  sqlite3* Db = nullptr;
  if (sqlite3_open(QFile::encodeName(Lib + QStringLiteral("/database/photos.db")).constData(), &Db) != SQLITE_OK) return {};
  // Creates the tables and opens a transaction in one call, so every insert below is committed
  // together by the COMMIT after the loop.
  sqlite3_exec(Db,
               "CREATE TABLE RKMaster (modelId INTEGER PRIMARY KEY, fileName TEXT, imagePath TEXT, fileSize INTEGER, "
               "fileIsReference INTEGER, width INTEGER, height INTEGER, isInTrash INTEGER);"
               "CREATE TABLE RKVersion (modelId INTEGER PRIMARY KEY, uuid TEXT, masterId INTEGER, hasAdjustments INTEGER);"
               "CREATE TABLE RKAlbum (modelId INTEGER PRIMARY KEY, uuid TEXT, name TEXT, isInTrash INTEGER);"
               "CREATE TABLE RKCustomSortOrder (modelId INTEGER PRIMARY KEY, containerUuid TEXT, objectUuid TEXT);"
               "BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* M = nullptr;
  sqlite3_stmt* V = nullptr;
  // The constant columns make every master a non-reference 4000 by 3000 picture outside the trash;
  // only id, name, path and size vary.
  sqlite3_prepare_v2(Db, "INSERT INTO RKMaster VALUES (?, ?, ?, ?, 0, 4000, 3000, 0)", -1, &M, nullptr);
  sqlite3_prepare_v2(Db, "INSERT INTO RKVersion VALUES (?, ?, ?, 0)", -1, &V, nullptr);
  for (int I = 1; I <= Versions; ++I) {
    const QByteArray Name = "IMG_" + QByteArray::number(I) + ".JPG";
    // Picture 400 is stored under 2020/35/IMG_400.JPG.
    const QByteArray Path = "2020/" + QByteArray::number(I % 365) + "/" + Name;
    const QByteArray Uuid = "uuid-" + QByteArray::number(I);
    sqlite3_bind_int(M, 1, I);
    // SQLITE_TRANSIENT makes sqlite copy the text. That is needed because Name, Path and Uuid are
    // destroyed at the end of each iteration.
    sqlite3_bind_text(M, 2, Name.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(M, 3, Path.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(M, 4, 2000000 + I);
    sqlite3_step(M);
    // Reset lets the same prepared statement run again for the next row, whose binds replace these
    // values.
    sqlite3_reset(M);
    sqlite3_bind_int(V, 1, I);
    sqlite3_bind_text(V, 2, Uuid.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(V, 3, I);
    sqlite3_step(V);
    sqlite3_reset(V);
  }
  sqlite3_finalize(M);
  sqlite3_finalize(V);
  sqlite3_exec(Db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(Db);
  return Lib;
}

// steady_clock is monotonic, so a clock change during a run cannot make a time jump or go
// negative.
double Seconds(std::chrono::steady_clock::time_point Since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

// This thread's processor time: less moved than the wall time by other work on a shared machine.
double CpuSeconds() {
  timespec T{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  // 1 s and 500000000 ns give 1.5.
  return T.tv_sec + T.tv_nsec / 1e9;
}

// What the process holds now (resident set), in MB.
double ResidentMB() {
  QFile F(QStringLiteral("/proc/self/statm"));
  if (!F.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> Fields = F.readAll().split(' ');
  // The second statm field is the resident page count. Multiplied by the page size it gives
  // decimal MB: 25600 pages of 4096 bytes are about 104.9 MB. An unreadable file gives 0.
  return Fields.size() > 1 ? Fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  int Tracks = 50000, Playlists = 200, Versions = 100000, Runs = 5;
  QString DirArg;
  const QStringList A = App.arguments();
  // Options are read as flag and value pairs. An unknown flag is skipped together with its value,
  // a last flag without a value is ignored, and a non-numeric value gives 0.
  for (int I = 1; I + 1 < A.size(); I += 2) {
    if (A[I] == QLatin1String("--tracks")) Tracks = A[I + 1].toInt();
    else if (A[I] == QLatin1String("--playlists")) Playlists = A[I + 1].toInt();
    else if (A[I] == QLatin1String("--versions")) Versions = A[I + 1].toInt();
    else if (A[I] == QLatin1String("--runs")) Runs = A[I + 1].toInt();
    else if (A[I] == QLatin1String("--dir")) DirArg = A[I + 1];
  }
  // The temporary folder is always created and is removed with its contents when main returns.
  // With --dir the files go to that folder instead and are kept.
  QTemporaryDir Temp;
  const QString Dir = DirArg.isEmpty() ? Temp.path() : DirArg;
  QDir().mkpath(Dir);

  const QString Xml = WriteMusicLibrary(Dir, Tracks, Playlists);
  std::vector<double> MusicTimes, MusicCpu;
  std::size_t Read = 0;
  // Each run builds a new parser, so every timed run reads the whole file from scratch.
  for (int R = 0; R < Runs; ++R) {
    TiTunesXMLfs P;
    P.fWarningShown = true;
    P.LibraryFileOverride = Xml;
    const auto T0 = std::chrono::steady_clock::now();
    const double C0 = CpuSeconds();
    if (!P.Init()) {
      std::fprintf(stderr, "music library not read: %s\n", qPrintable(P.LastError()));
      return 1;
    }
    // What the picker then asks for: the whole playlist tree.
    std::size_t Folders = 0;
    // Walks depth-first and counts every folder below the root; nullptr asks for the top level.
    std::function<void(const IVirtualFolderPtr&)> Walk = [&](const IVirtualFolderPtr& F) {
      for (const auto& S : P.GetVirtualSubFolders(F)) {
        ++Folders;
        Walk(S);
      }
    };
    Walk(nullptr);
    // The time covers both Init and the full tree walk.
    MusicTimes.push_back(Seconds(T0));
    MusicCpu.push_back(CpuSeconds() - C0);
    // Folders * 0 adds nothing, so the printed count is the number of tracks of the last run.
    Read = P.Tracks().size() + Folders * 0;
  }
  std::printf("music library: %d tracks, %d playlists, %.1f MB file: median %.3f s wall, %.3f s CPU over %d runs "
              "(%zu tracks read)\n",
              Tracks, Playlists + 2, QFile(Xml).size() / 1e6, Median(MusicTimes), Median(MusicCpu), Runs, Read);

  {
    rusage U{};
    getrusage(RUSAGE_SELF, &U);
    // On Linux ru_maxrss is in KiB and never goes down, so this is the highest resident size so
    // far, all runs included.
    std::printf("peak memory after the music library: %.0f MB\n", U.ru_maxrss / 1024.0);
  }

  // The playlist picker opened again after the library file changed, RUNS times: it reads the file anew, and
  // what the process holds stays as it was after the first reading (the old library is let go first).
  {
    // One parser is kept across all readings, so each reading replaces the library it already
    // holds.
    TiTunesXMLfs P;
    P.fWarningShown = true;
    P.LibraryFileOverride = Xml;
    // Every picker call gets the fixed answer 2 whatever its arguments. The hook is static and is
    // cleared after the loop.
    TiTunesXMLfs::PickerHook = [](const QString&, const QString&, bool, IVirtualFolderPtr&, const IVirtualFolderPtr&,
                                  IVirtualFSEnumerator*) { return 2; };
    std::vector<double> Resident;
    std::vector<double> PickerTimes;
    // This makes Runs + 1 readings. The first (R = 0) is the initial load: it is left out of the
    // times, but its resident figure is kept as the baseline for the later ones.
    for (int R = 0; R <= Runs; ++R) {
      QFile Touch(Xml);
      if (Touch.open(QIODevice::ReadWrite))
        Touch.setFileTime(QDateTime::currentDateTime().addSecs(R + 1), QFileDevice::FileModificationTime);
      Touch.close();
      IVirtualFolderPtr Dir;
      const auto T0 = std::chrono::steady_clock::now();
      P.SelectVirtualFolder(QString(), QString(), false, nullptr, Dir);
      if (R > 0) PickerTimes.push_back(Seconds(T0));
      Resident.push_back(ResidentMB());
    }
    TiTunesXMLfs::PickerHook = nullptr;
    std::printf("picker re-reading a changed file: median %.3f s wall; resident after each reading:", Median(PickerTimes));
    for (double M : Resident) std::printf(" %.0f", M);
    std::printf(" MB\n");
    rusage U{};
    getrusage(RUSAGE_SELF, &U);
    std::printf("peak memory after the picker's readings: %.0f MB\n", U.ru_maxrss / 1024.0);
  }

  // The dead-track cleaner over the same library, as copied from another computer: no track has its file here,
  // so every one is listed. The settings and the log of the run stay in the bench's folder.
  Settings.fSettingsFile = Dir + QStringLiteral("/bench-settings.ini");
  {
    // Scoped so the settings file is written and released before the cleaner reads it.
    TZuqIniFile Ini(Settings.fSettingsFile);
    Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("ITunesLibraryXml"), Xml);
    Ini.UpdateFile();
  }
  QDir().mkpath(Dir + QStringLiteral("/logs"));
  GetLogger().StartLogging(Dir + QStringLiteral("/logs"), TZuqLogEvents{leInfo});
  // The cleaner takes its model from this hook, so it reads the generated library named in the
  // settings above.
  CleanerConnectHook = [] { return CreateITunesXmlModel(); };
  std::vector<double> CleanerTimes;
  int Listed = 0;
  for (int R = 0; R < Runs; ++R) {
    // Resetting before each run means a cancel left by an earlier run cannot stop this one.
    // Dropping the old messages makes the count below cover a single run.
    CleanerCancelFlag = false;
    ClearCleanerMessages();
    const auto T0 = std::chrono::steady_clock::now();
    DoCleanup();
    TMessageRec M;
    Listed = 0;
    // Only path messages count as listed tracks. The timing includes draining the queue, and
    // Listed keeps the last run's count.
    while (TakeCleanerMessage(M))
      if (M.IsPath) ++Listed;
    CleanerTimes.push_back(Seconds(T0));
  }
  GetLogger().StopLogging();
  std::printf("dead-track cleaner: %d dead tracks listed (library read included): median %.3f s wall over %d runs\n",
              Listed, Median(CleanerTimes), Runs);

  const QString Lib = WritePhotosLibrary(Dir, Versions);
  auto Scanner = TScannerBase::Create<TScannerPicturePhotos>(Dir);
  // The root's first child is expected to be the generated library. Anything else makes the cast
  // give null, and the bench exits with code 1.
  auto* Library = dynamic_cast<TFolderPhotos*>(Scanner->FRootFolder->GetChild(0));
  if (!Library) {
    std::fprintf(stderr, "no Photos library at %s\n", qPrintable(Lib));
    return 1;
  }
  std::vector<double> PhotoTimes, PhotoCpu;
  int Items = 0;
  for (int R = 0; R < Runs; ++R) {
    // A fresh list each run, so Items reports one reading, the last.
    TItems List;
    const auto T0 = std::chrono::steady_clock::now();
    const double C0 = CpuSeconds();
    ReadPhotosLibrary(*Library, TScanOptionsPictureBase(), List);
    PhotoTimes.push_back(Seconds(T0));
    PhotoCpu.push_back(CpuSeconds() - C0);
    Items = List.Count();
  }
  std::printf("Photos library: %d versions: median %.3f s wall, %.3f s CPU over %d runs (%d items)\n", Versions,
              Median(PhotoTimes), Median(PhotoCpu), Runs, Items);
  // The peak covers the whole process, so it is the largest figure of all phases, not of the
  // Photos reading alone.
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  std::printf("peak memory: %.0f MB\n", U.ru_maxrss / 1024.0);
  return 0;
}
