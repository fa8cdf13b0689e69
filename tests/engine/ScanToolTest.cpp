// The headless scan driver: runs it on a tree and reads its JSON.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ScanEngineTestSupport.h"

using namespace twinlark::test;

namespace {

TEST(ScanTool, PrintsGroupsAsJson) {
  TempTree Tree;
  Tree.write("a/one", RandomBytes(70000, 1));
  Tree.write("b/one", RandomBytes(70000, 1));
  Tree.write("c/.hidden", RandomBytes(70000, 1));
  Tree.write("c/zero1", QByteArray());
  Tree.write("c/zero2", QByteArray());
  Tree.write("c/other", RandomBytes(70000, 2));
  const QString Tool = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan");
  ASSERT_TRUE(QFileInfo(Tool).isExecutable()) << "build the twinlark-scan target first";

  QProcess P;
  P.start(Tool, {QStringLiteral("--all-files"), QStringLiteral("--mode"), QStringLiteral("0"), Tree.root()});
  ASSERT_TRUE(P.waitForFinished(60000));
  ASSERT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  QJsonParseError Err{};
  const QJsonDocument Doc = QJsonDocument::fromJson(P.readAllStandardOutput(), &Err);
  ASSERT_EQ(Err.error, QJsonParseError::NoError) << Err.errorString().toStdString();
  const QJsonObject O = Doc.object();
  EXPECT_EQ(O["mode"].toInt(), 0);
  const QJsonArray Groups = O["groups"].toArray();
  ASSERT_EQ(Groups.size(), 2);
  QList<QStringList> Paths;
  for (int G = 0; G < Groups.size(); ++G) {
    EXPECT_EQ(Groups[G].toObject()["group"].toInt(), G + 1);
    QStringList L;
    for (const QJsonValue& V : Groups[G].toObject()["items"].toArray()) {
      const QJsonObject I = V.toObject();
      L << I["path"].toString();
      EXPECT_TRUE(I["path"].toString().startsWith('/'));
      EXPECT_FALSE(I["selected"].toBool());
      EXPECT_FALSE(I["master"].toBool());
      if (I["size"].toInteger() == 70000) {
        EXPECT_FALSE(I["crc_full"].isNull());
      }
    }
    L.sort();
    Paths << L;
  }
  std::sort(Paths.begin(), Paths.end());
  EXPECT_EQ(Paths, (QList<QStringList>{{Tree.path("a/one"), Tree.path("b/one"), Tree.path("c/.hidden")},
                                      {Tree.path("c/zero1"), Tree.path("c/zero2")}}));
  const QJsonObject S = O["summary"].toObject();
  EXPECT_EQ(S["all"].toInt(), 6);
  EXPECT_EQ(S["originals"].toInt(), 2);
  EXPECT_EQ(S["duplicates"].toInt(), 3);
  EXPECT_EQ(S["original_bytes"].toInteger(), 70000);
  EXPECT_EQ(S["duplicate_bytes"].toInteger(), 140000);
  EXPECT_TRUE(O["seconds"].isDouble());

  // Without --all-files the settings' defaults skip hidden and zero-size files (and the temporary folder the
  // tree lies in, so the folder is turned back on explicitly).
  QProcess D;
  D.start(Tool, {QStringLiteral("--no-skip-temp"), Tree.root()});
  ASSERT_TRUE(D.waitForFinished(60000));
  const QJsonObject DO = QJsonDocument::fromJson(D.readAllStandardOutput()).object();
  EXPECT_EQ(DO["groups"].toArray().size(), 1);

  QProcess H;
  H.start(Tool, {QStringLiteral("--help")});
  ASSERT_TRUE(H.waitForFinished(60000));
  const QString Help = QString::fromUtf8(H.readAllStandardOutput());
  for (const char* Opt : {"--mode", "--all-files", "--include-masks", "--exclude", "--master", "--min-size"})
    EXPECT_TRUE(Help.contains(QLatin1String(Opt))) << Opt;
  // Each on/off pair is worded on its own.
  for (const char* Doubled : {"do do", "not do not", "do not not"})
    EXPECT_FALSE(Help.contains(QLatin1String(Doubled), Qt::CaseInsensitive)) << Help.toStdString();
}

// Sizes that are not a whole number of bytes are refused with a message, not taken as "no limit"; a folder that
// the default options skip as temporary is named on standard error.
TEST(ScanTool, RefusesBadSizesAndSaysWhyATemporaryFolderIsSkipped) {
  TempTree Tree;
  Tree.write("a", "same");
  Tree.write("b", "same");
  const QString Tool = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan");
  const auto Run = [&](const QStringList& Args, QString& Err) {
    QProcess P;
    P.start(Tool, Args);
    EXPECT_TRUE(P.waitForFinished(60000));
    Err = QString::fromLocal8Bit(P.readAllStandardError());
    return P.exitCode();
  };
  QString Err;
  for (const char* Bad : {"abc", "-1", "12k", "99999999999999999999", ""}) {
    for (const char* Opt : {"--min-size", "--max-size"}) {
      SCOPED_TRACE(std::string(Opt) + " " + Bad);
      EXPECT_EQ(Run({QLatin1String(Opt), QLatin1String(Bad), Tree.root()}, Err), 2);
      EXPECT_TRUE(Err.contains(QLatin1String(Opt).mid(2) + QStringLiteral(" wants a whole number of bytes")))
          << Err.toStdString();
    }
  }
  EXPECT_EQ(Run({QStringLiteral("--min-size"), QStringLiteral("4"), QStringLiteral("--max-size"),
                 QStringLiteral("9223372036854775807"), QStringLiteral("--no-skip-temp"), Tree.root()},
                Err),
            0);
  EXPECT_TRUE(Err.isEmpty()) << Err.toStdString();
  // The tree lies in the temporary folder: refused with the reason and the way out, as an excluded folder is.
  ASSERT_EQ(Run({Tree.root()}, Err), 2);
  EXPECT_TRUE(Err.contains(Tree.root() + QStringLiteral(" lies in the temporary folder"))) << Err.toStdString();
  EXPECT_TRUE(Err.contains(QStringLiteral("--no-skip-temp"))) << Err.toStdString();
  // A range no size lies in; a maximum of 0 is no limit, and an equal pair is a range of one size.
  EXPECT_EQ(Run({QStringLiteral("--min-size"), QStringLiteral("100"), QStringLiteral("--max-size"), QStringLiteral("10"),
                 QStringLiteral("--no-skip-temp"), Tree.root()},
                Err),
            2);
  EXPECT_TRUE(Err.contains(QStringLiteral("--min-size 100 is larger than --max-size 10"))) << Err.toStdString();
  for (const char* Max : {"0", "100"}) {
    SCOPED_TRACE(Max);
    EXPECT_EQ(Run({QStringLiteral("--min-size"), QStringLiteral("100"), QStringLiteral("--max-size"), QLatin1String(Max),
                   QStringLiteral("--no-skip-temp"), Tree.root()},
                  Err),
              0);
    EXPECT_TRUE(Err.isEmpty()) << Err.toStdString();
  }
}

// The end of a scan reaches the driver's wait with either of Qt's event dispatchers on Linux; with the plain
// one (no GLib) a scan that ended before the wait began used to leave the driver waiting for ever.
TEST(ScanTool, EndsWithEitherEventDispatcher) {
  TempTree Tree;
  Tree.mkdir("empty");
  Tree.write("files/a", "same");
  Tree.write("files/b", "same");
  const QString Tool = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan");
  for (const char* NoGlib : {"0", "1"})
    for (const char* Folder : {"empty", "files"}) {
      SCOPED_TRACE(std::string("QT_NO_GLIB=") + NoGlib + " " + Folder);
      QProcess P;
      QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
      Env.insert(QStringLiteral("QT_NO_GLIB"), QLatin1String(NoGlib));
      P.setProcessEnvironment(Env);
      P.start(Tool, {QStringLiteral("--all-files"), Tree.path(Folder)});
      if (!P.waitForFinished(30000)) {
        P.kill();
        P.waitForFinished();
        ADD_FAILURE() << "the driver did not end";
        continue;
      }
      EXPECT_EQ(P.exitCode(), 0);
      EXPECT_TRUE(P.readAllStandardOutput().contains("\"summary\""));
    }
}

// The libraries the dynamic loader maps for Program at its start (the loader lists them without running it).
QString LoadedLibraries(const QString& Program) {
  QProcess P;
  QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
  Env.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
  P.setProcessEnvironment(Env);
  P.start(Program, {QStringLiteral("--help")});
  if (!P.waitForFinished(60000)) return QString();
  return QString::fromLocal8Bit(P.readAllStandardOutput());
}

// A picture of Width x Height pixels as a 24-bit BMP: a gradient with a bright square, so it is no plain picture.
QByteArray GradientBmp(int Width, int Height) {
  const int RowBytes = (Width * 3 + 3) / 4 * 4;
  QByteArray B("BM");
  const auto U32 = [&B](std::uint32_t V) { B.append(reinterpret_cast<const char*>(&V), 4); };
  const auto U16 = [&B](std::uint16_t V) { B.append(reinterpret_cast<const char*>(&V), 2); };
  U32(54 + RowBytes * Height);
  U32(0);
  U32(54);
  U32(40);
  U32(Width);
  U32(Height);
  U16(1);
  U16(24);
  for (int K = 0; K < 6; ++K) U32(0);
  for (int Y = Height - 1; Y >= 0; --Y) {
    QByteArray Row(RowBytes, '\0');
    for (int X = 0; X < Width; ++X) {
      const bool Square = X > Width / 3 && X < Width / 2 && Y > Height / 4 && Y < Height / 2;
      Row[X * 3] = static_cast<char>(Square ? 250 : X * 255 / Width);
      Row[X * 3 + 1] = static_cast<char>(Square ? 240 : Y * 255 / Height);
      Row[X * 3 + 2] = static_cast<char>(Square ? 30 : (X + Y) * 127 / (Width + Height));
    }
    B += Row;
  }
  return B;
}

// The shared objects the dynamic loader mapped while Program ran with Args, at its start or later (LD_DEBUG's
// "file=" lines; a module is named by the descriptor it is loaded through, /proc/self/fd/N).
QString MappedWhileRunning(const QString& Program, const QStringList& Args) {
  QProcess P;
  QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
  Env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
  // A cache of its own: a picture whose print is cached is not decoded again.
  QTemporaryDir Cache;
  Env.insert(QStringLiteral("XDG_CACHE_HOME"), Cache.path());
  P.setProcessEnvironment(Env);
  P.start(Program, Args);
  if (!P.waitForFinished(60000)) return QString();
  QStringList Files;
  for (const QString& Line : QString::fromLocal8Bit(P.readAllStandardError()).split(QLatin1Char('\n')))
    if (Line.contains(QStringLiteral("file="))) Files << Line.trimmed();
  return Files.join(QLatin1Char('\n'));
}

// The driver compares files only: the mail, contact and photo-library sources stay out of it, and with them the
// libraries they would load at every start; so do the window system, the fonts, FFmpeg and the picture formats (the
// same-music and similar-pictures modes load their decoders as modules when they run), in the driver and in the
// command line alike. A files scan of a folder of pictures maps no picture library at any time.
TEST(ScanTool, LoadsNoLibraryOfTheMailOrPhotoSources) {
#if defined(__SANITIZE_ADDRESS__)
  // The instrumented build links units the plain build leaves out; the plain build of the same test checks this.
  GTEST_SKIP() << "the sanitizer build links more units into the driver";
#endif
  const QString Tool = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan");
  const QString Cli = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-cli/twinlark-cli");
  static const char* const Headless[] = {"libQt6Gui",  "libX11",      "libxcb",    "libfontconfig", "libfreetype",
                                          "libavcodec", "libavformat", "libswresample", "libchromaprint", "libtiff",
                                          "libwebp",    "libpng",      "libjpeg",   "libgif",        "libtwinlark-"};
  for (const QString& Program : {Tool, Cli}) {
    SCOPED_TRACE(Program.toStdString());
    const QString Libraries = LoadedLibraries(Program);
    ASSERT_TRUE(Libraries.contains(QStringLiteral("libQt6Core"))) << Libraries.toStdString();
    for (const char* Library : Headless) EXPECT_FALSE(Libraries.contains(QLatin1String(Library))) << Library;
    // SQLite is loaded for the similar-pictures mode's fingerprint cache, not for the photo libraries; the command
    // line reads the mail stores too, the driver none.
    if (Program == Tool) {
      for (const char* Library : {"libgmime", "libgio"})
        EXPECT_FALSE(Libraries.contains(QLatin1String(Library))) << Library;
    }
  }
  // A files scan of pictures loads none of them while it runs; the pictures mode of the same folder loads the
  // picture module (and through it the format libraries) when it reads the first picture.
  TempTree Tree;
  const QByteArray Bmp = GradientBmp(64, 48);
  Tree.write("pictures/a.bmp", Bmp);
  Tree.write("pictures/b.bmp", Bmp);
  for (const auto& [Program, Before] : {std::pair{Tool, QStringList{}}, std::pair{Cli, QStringList{"scan"}}}) {
    SCOPED_TRACE(Program.toStdString());
    for (const char* Mode : {"0", "1"}) {
      const QString Mapped = MappedWhileRunning(
          Program, Before + QStringList{QStringLiteral("--all-files"), QStringLiteral("--mode"), QLatin1String(Mode),
                                        Tree.path(QStringLiteral("pictures"))});
      ASSERT_TRUE(Mapped.contains(QStringLiteral("libQt6Core"))) << Mapped.toStdString();
      for (const char* Library : {"libtiff", "libwebp", "libpng", "libjpeg", "libgif", "libtwinlark-", "/proc/self/fd/"})
        EXPECT_FALSE(Mapped.contains(QLatin1String(Library))) << Mode << " " << Library;
    }
    const QString Pictures = MappedWhileRunning(
        Program, Before + QStringList{QStringLiteral("--all-files"), QStringLiteral("--mode"), QStringLiteral("14"),
                                      Tree.path(QStringLiteral("pictures"))});
    for (const char* Library : {"/proc/self/fd/", "libjpeg", "libtiff", "libwebp", "libpng", "libgif"})
      EXPECT_TRUE(Pictures.contains(QLatin1String(Library))) << Library << "\n" << Pictures.toStdString();
  }

  // Those modes are refused with a reason instead of scanning nothing.
  QProcess P;
  P.start(Tool, {QStringLiteral("--mode"), QStringLiteral("4"), QStringLiteral("/")});
  ASSERT_TRUE(P.waitForFinished(60000));
  EXPECT_EQ(P.exitCode(), 2);
  EXPECT_TRUE(P.readAllStandardError().contains("compares files only"));
}

// A WAV file (16-bit mono) of twelve seconds of notes changing every half second, each struck with a click.
QByteArray NotesWav() {
  constexpr int Rate = 22050;
  QByteArray Samples;
  std::uint32_t Seed = 7;
  double Phase = 0;
  for (int Note = 0; Note < 24; ++Note) {
    Seed = Seed * 1664525u + 1013904223u;
    const double Frequency = 220.0 * std::pow(2.0, static_cast<double>(Seed >> 28) / 12.0);
    for (int K = 0; K < Rate / 2; ++K) {
      Phase += 2 * M_PI * Frequency / Rate;
      double V = 0.4 * std::sin(Phase) + 0.2 * std::sin(2 * Phase);
      if (K < Rate / 50) V += (static_cast<double>((Seed >> (K % 16)) & 1) - 0.5) * 0.5;
      const auto S = static_cast<std::int16_t>(V * 20000);
      Samples.append(reinterpret_cast<const char*>(&S), 2);
    }
  }
  QByteArray W("RIFF");
  const auto U32 = [&W](std::uint32_t V) { W.append(reinterpret_cast<const char*>(&V), 4); };
  const auto U16 = [&W](std::uint16_t V) { W.append(reinterpret_cast<const char*>(&V), 2); };
  U32(36 + static_cast<std::uint32_t>(Samples.size()));
  W.append("WAVEfmt ");
  U32(16);
  U16(1);
  U16(1);
  U32(Rate);
  U32(Rate * 2);
  U16(2);
  U16(16);
  W.append("data");
  U32(static_cast<std::uint32_t>(Samples.size()));
  return W + Samples;
}

// The same-music mode of the driver and of the command line finds its decoder module where the build puts it;
// a copy of the driver without the module beside it tells why no recording was compared, and its files modes
// work as before.
TEST(ScanTool, SameMusicLoadsItsModuleOrSaysWhyNot) {
  TempTree Tree;
  const QByteArray Wav = NotesWav();
  Tree.write("music/a.wav", Wav);
  Tree.write("music/b.wav", Wav);
  const QString Tool = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan");
  const QString Cli = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-cli/twinlark-cli");
  const auto Run = [&Tree](const QString& Program, const QStringList& Before, const QString& Mode) {
    QProcess P;
    P.start(Program, Before + QStringList{QStringLiteral("--all-files"), QStringLiteral("--mode"), Mode,
                                          Tree.path(QStringLiteral("music"))});
    EXPECT_TRUE(P.waitForFinished(60000));
    EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(P.readAllStandardOutput()).object();
  };
  for (const auto& [Program, Before] : {std::pair{Tool, QStringList{}}, std::pair{Cli, QStringList{"scan"}}}) {
    SCOPED_TRACE(Program.toStdString());
    const QJsonObject O = Run(Program, Before, QStringLiteral("15"));
    EXPECT_EQ(O["groups"].toArray().size(), 1) << QJsonDocument(O).toJson().toStdString();
  }

  // A copy in a folder of its own, two levels below the tree, so no folder it looks in holds a module.
  const QString Copy = Tree.path(QStringLiteral("alone/bin/twinlark-scan"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(Copy).path()));
  ASSERT_TRUE(QFile::copy(Tool, Copy));
  const QJsonObject Without = Run(Copy, {}, QStringLiteral("15"));
  EXPECT_EQ(Without["groups"].toArray().size(), 0);
  const QJsonObject Skipped = Without["not_scanned"].toObject();
  EXPECT_EQ(Skipped["unreadable_file_count"].toInt(), 2) << QJsonDocument(Without).toJson().toStdString();
  const QString Reason = Skipped["unreadable_file_reason"].toString();
  EXPECT_TRUE(Reason.contains(QStringLiteral("sound module cannot be loaded"))) << Reason.toStdString();
  EXPECT_TRUE(Reason.contains(QStringLiteral("not found beside the program"))) << Reason.toStdString();
  EXPECT_TRUE(Reason.contains(Tree.path(QStringLiteral("alone/lib/twinlark/modules")))) << Reason.toStdString();
  EXPECT_EQ(Run(Copy, {}, QStringLiteral("0"))["groups"].toArray().size(), 1);

  // The module put where an installed tool finds it: refused while others may write its folder, used once not.
  const QString Modules = Tree.path(QStringLiteral("alone/lib/twinlark/modules"));
  ASSERT_TRUE(QDir().mkpath(Modules));
  ASSERT_TRUE(QFile::copy(QStringLiteral(TWINLARK_TOOLS_DIR "/../lib/twinlark/modules/libtwinlark-sound.so"),
                          Modules + QStringLiteral("/libtwinlark-sound.so")));
  ASSERT_EQ(::chmod(QFile::encodeName(Modules).constData(), 0777), 0);
  const QJsonObject Open = Run(Copy, {}, QStringLiteral("15"));
  EXPECT_EQ(Open["groups"].toArray().size(), 0);
  EXPECT_TRUE(Open["not_scanned"].toObject()["unreadable_file_reason"].toString().contains(
      QStringLiteral("only its owner may change")))
      << QJsonDocument(Open).toJson().toStdString();
  ASSERT_EQ(::chmod(QFile::encodeName(Modules).constData(), 0755), 0);
  EXPECT_EQ(Run(Copy, {}, QStringLiteral("15"))["groups"].toArray().size(), 1);
}

// The similar-pictures mode of the driver and of the command line finds its picture module where the build puts it;
// a copy of the driver without the module beside it names every picture unread with the reason, and its files modes
// work as before.
TEST(ScanTool, SimilarPicturesLoadsItsModuleOrSaysWhyNot) {
  TempTree Tree;
  const QByteArray Bmp = GradientBmp(64, 48);
  Tree.write("pictures/a.bmp", Bmp);
  Tree.write("pictures/b.bmp", Bmp);
  const QString Tool = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan");
  const QString Cli = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-cli/twinlark-cli");
  const auto Run = [&Tree](const QString& Program, const QStringList& Before, const QString& Mode) {
    QProcess P;
    // A cache of its own for each run: a picture whose print is cached is not decoded again.
    QTemporaryDir Cache;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert(QStringLiteral("XDG_CACHE_HOME"), Cache.path());
    P.setProcessEnvironment(Env);
    P.start(Program, Before + QStringList{QStringLiteral("--all-files"), QStringLiteral("--mode"), Mode,
                                          Tree.path(QStringLiteral("pictures"))});
    EXPECT_TRUE(P.waitForFinished(60000));
    EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(P.readAllStandardOutput()).object();
  };
  for (const auto& [Program, Before] : {std::pair{Tool, QStringList{}}, std::pair{Cli, QStringList{"scan"}}}) {
    SCOPED_TRACE(Program.toStdString());
    const QJsonObject O = Run(Program, Before, QStringLiteral("14"));
    EXPECT_EQ(O["groups"].toArray().size(), 1) << QJsonDocument(O).toJson().toStdString();
    EXPECT_EQ(O["not_scanned"].toObject()["unreadable_file_count"].toInt(), 0);
  }

  const QString Copy = Tree.path(QStringLiteral("alone/bin/twinlark-scan"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(Copy).path()));
  ASSERT_TRUE(QFile::copy(Tool, Copy));
  const QJsonObject Without = Run(Copy, {}, QStringLiteral("14"));
  EXPECT_EQ(Without["groups"].toArray().size(), 0);
  const QJsonObject Skipped = Without["not_scanned"].toObject();
  EXPECT_EQ(Skipped["unreadable_file_count"].toInt(), 2) << QJsonDocument(Without).toJson().toStdString();
  const QString Reason = Skipped["unreadable_file_reason"].toString();
  EXPECT_TRUE(Reason.contains(QStringLiteral("picture module cannot be loaded"))) << Reason.toStdString();
  EXPECT_TRUE(Reason.contains(QStringLiteral("not found beside the program"))) << Reason.toStdString();
  EXPECT_TRUE(Reason.contains(Tree.path(QStringLiteral("alone/lib/twinlark/modules")))) << Reason.toStdString();
  EXPECT_EQ(Run(Copy, {}, QStringLiteral("0"))["groups"].toArray().size(), 1);

  // A module of another user's writing is refused, the one the build made is used.
  const QString Modules = Tree.path(QStringLiteral("alone/lib/twinlark/modules"));
  ASSERT_TRUE(QDir().mkpath(Modules));
  const QString Module = Modules + QStringLiteral("/libtwinlark-pictures.so");
  ASSERT_TRUE(QFile::copy(QStringLiteral(TWINLARK_TOOLS_DIR "/../lib/twinlark/modules/libtwinlark-pictures.so"), Module));
  ASSERT_EQ(::chmod(QFile::encodeName(Module).constData(), 0666), 0);
  const QJsonObject Open = Run(Copy, {}, QStringLiteral("14"));
  EXPECT_EQ(Open["groups"].toArray().size(), 0);
  EXPECT_TRUE(Open["not_scanned"].toObject()["unreadable_file_reason"].toString().contains(
      QStringLiteral("only its owner may change")))
      << QJsonDocument(Open).toJson().toStdString();
  ASSERT_EQ(::chmod(QFile::encodeName(Module).constData(), 0644), 0);
  EXPECT_EQ(Run(Copy, {}, QStringLiteral("14"))["groups"].toArray().size(), 1);
}

// What the driver cannot scan is refused with a reason and a non-zero exit, never printed as an empty result:
// a folder that does not exist, a file given as a folder, the cloud modes and a folder in the exclusion list.
TEST(ScanTool, RefusesWhatItCannotScanWithAReason) {
  TempTree Tree;
  Tree.write("file.bin", "x");
  const QString Tool = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan");
  struct TCase {
    QStringList Args;
    const char* Said;
  };
  const TCase Cases[] = {
      {{Tree.path("missing")}, "No such file or directory"},
      {{Tree.path("file.bin")}, "Not a directory"},
      {{QStringLiteral("--mode"), QStringLiteral("9"), Tree.root()}, "cloud drive"},
      {{QStringLiteral("--mode"), QStringLiteral("11"), Tree.root()}, "cloud drive"},
      {{QStringLiteral("/proc/self")}, "of the exclusion list"},
      {{QStringLiteral("--no-skip-temp"), Tree.root(), Tree.path("missing")}, "No such file or directory"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Args.join(QLatin1Char(' ')).toStdString());
    QProcess P;
    P.start(Tool, C.Args);
    ASSERT_TRUE(P.waitForFinished(60000));
    EXPECT_NE(P.exitCode(), 0);
    EXPECT_TRUE(P.readAllStandardError().contains(C.Said));
    EXPECT_TRUE(P.readAllStandardOutput().isEmpty());
  }
}

// A name that is not UTF-8 is written with those bytes as "\xHH" (and a backslash that would read as one as
// "\x5C"): undoing the escapes gives bytes that name the file on disk.
TEST(ScanTool, WritesANameThatIsNotUtf8Recoverably) {
  TempTree Tree;
  const QByteArray Root = QFile::encodeName(Tree.root());
  const QList<QByteArray> Names = {QByteArray("a\xff\xfe.bin"), QByteArray("b\\x41.bin"), QByteArray("c\xc3\xa4.bin"),
                                   QByteArray("d\\n\xe2\x82.bin")};
  for (const QByteArray& N : Names) {
    const int Fd = ::open((Root + '/' + N).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(Fd, 0) << N.toStdString();
    ASSERT_EQ(::write(Fd, "same bytes", 10), 10);
    ::close(Fd);
  }
  QProcess P;
  P.start(QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan"), {QStringLiteral("--all-files"), Tree.root()});
  ASSERT_TRUE(P.waitForFinished(60000));
  ASSERT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  const QJsonArray Groups = QJsonDocument::fromJson(P.readAllStandardOutput()).object()["groups"].toArray();
  ASSERT_EQ(Groups.size(), 1);
  QList<QByteArray> Found;
  for (const QJsonValue& V : Groups[0].toObject()["items"].toArray()) {
    const QByteArray Text = V.toObject()["path"].toString().toUtf8();
    EXPECT_FALSE(Text.contains("\xef\xbf\xbd")) << Text.toStdString();
    QByteArray Bytes;
    for (qsizetype K = 0; K < Text.size(); ++K) {
      if (Text[K] == '\\' && K + 3 < Text.size() && Text[K + 1] == 'x') {
        Bytes += static_cast<char>(Text.mid(K + 2, 2).toInt(nullptr, 16));
        K += 3;
      } else {
        Bytes += Text[K];
      }
    }
    struct stat St {};
    EXPECT_EQ(::lstat(Bytes.constData(), &St), 0) << Text.toStdString();
    Found << Bytes.mid(Root.size() + 1);
  }
  std::sort(Found.begin(), Found.end());
  EXPECT_EQ(Found, Names);
}

// A name holding DEL or a C1 control (CSI "\u009b2J" clears a terminal, OSC "\u009d0;...\u009c" sets its title)
// reaches the JSON escaped, as C0 controls do: the output holds none of these characters raw, and a JSON reader
// gets the name back exactly.
TEST(ScanTool, EscapesEveryControlCharacterOfANameInItsJson) {
  TempTree Tree;
  const QByteArray Root = QFile::encodeName(Tree.root());
  const QList<QByteArray> Names = {QByteArray("a\xc2\x9b" "2J.bin"), QByteArray("b\xc2\x9d" "0;TITLE\xc2\x9c.bin"),
                                   QByteArray("c\x7f\x01.bin"), QByteArray("d\xc2\x80\xc2\x9f\xc2\xa0.bin")};
  for (const QByteArray& N : Names) {
    const int Fd = ::open((Root + '/' + N).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(Fd, 0) << N.toStdString();
    ASSERT_EQ(::write(Fd, "same bytes", 10), 10);
    ::close(Fd);
  }
  QProcess P;
  P.start(QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan"), {QStringLiteral("--all-files"), Tree.root()});
  ASSERT_TRUE(P.waitForFinished(60000));
  ASSERT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  const QByteArray Out = P.readAllStandardOutput();
  EXPECT_FALSE(Out.contains('\x7f'));
  for (int C = 0x80; C <= 0x9F; ++C) EXPECT_FALSE(Out.contains(QByteArray("\xc2") + char(C))) << C;
  for (const char* Escaped : {"\\u009b", "\\u009d", "\\u009c", "\\u007f", "\\u0001", "\\u0080", "\\u009f"})
    EXPECT_TRUE(Out.contains(Escaped)) << Escaped;
  const QJsonArray Groups = QJsonDocument::fromJson(Out).object()["groups"].toArray();
  ASSERT_EQ(Groups.size(), 1);
  QList<QByteArray> Found;
  for (const QJsonValue& V : Groups[0].toObject()["items"].toArray())
    Found << V.toObject()["path"].toString().toUtf8().mid(Root.size() + 1);
  std::sort(Found.begin(), Found.end());
  EXPECT_EQ(Found, Names);
}

// A folder named on the command line that is a symbolic link to a folder is scanned through the link, as find -H
// does, whether links met inside the walk are followed or not; a link inside is governed by the option. A folder
// the tool cannot read (mode 000, the rights that let root past it dropped) is named on standard error and in the
// JSON's "not_scanned", with a name that is not UTF-8 in its "\xHH" form.
TEST(ScanTool, FollowsANamedFolderLinkAndNamesAFolderItCannotRead) {
  TempTree Tree;
  const QByteArray Data = RandomBytes(5000, 3);
  Tree.write("real/a.bin", Data);
  Tree.write("real/sub/b.bin", Data);
  Tree.write("other/c.bin", Data);
  ASSERT_TRUE(QFile::link(Tree.path("real"), Tree.path("named")));
  ASSERT_TRUE(QFile::link(Tree.path("other"), Tree.path("real/inner-link")));
  const QString Tool = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan");
  const auto Run = [&](const QStringList& Args, QByteArray* Err = nullptr) {
    QProcess P;
    // Root reads every folder whatever its mode: the tool runs without the rights that allow it.
    if (::geteuid() == 0)
      P.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--bounding-set=-dac_override,-dac_read_search"), Tool} + Args);
    else
      P.start(Tool, Args);
    EXPECT_TRUE(P.waitForFinished(60000));
    EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
    if (Err) *Err = P.readAllStandardError();
    return QJsonDocument::fromJson(P.readAllStandardOutput()).object();
  };
  const auto Paths = [](const QJsonObject& O) {
    QStringList L;
    for (const QJsonValue& G : O["groups"].toArray())
      for (const QJsonValue& V : G.toObject()["items"].toArray()) L << V.toObject()["path"].toString();
    L.sort();
    return L;
  };
  const QString Named = Tree.path("named");
  for (const char* Links : {"--skip-folder-links", "--no-skip-folder-links"}) {
    SCOPED_TRACE(Links);
    const QJsonObject O = Run({QStringLiteral("--all-files"), QLatin1String(Links), Named});
    QStringList Want{Named + "/a.bin", Named + "/sub/b.bin"};
    if (QByteArray(Links) == "--no-skip-folder-links") Want << Named + "/inner-link/c.bin";
    Want.sort();
    EXPECT_EQ(Paths(O), Want);
    EXPECT_EQ(O["not_scanned"].toObject()["unreadable_folder_count"].toInt(), 0);
  }

  const QByteArray Locked = QFile::encodeName(Tree.path("real")) + "/locked\xff";
  ASSERT_EQ(::mkdir(Locked.constData(), 0755), 0);
  ASSERT_EQ(::close(::open((Locked + "/x.bin").constData(), O_WRONLY | O_CREAT, 0644)), 0);
  ASSERT_EQ(::chmod(Locked.constData(), 0), 0);
  QByteArray Err;
  const QJsonObject O = Run({QStringLiteral("--all-files"), Named}, &Err);
  ::chmod(Locked.constData(), 0755);
  EXPECT_EQ(Paths(O), QStringList({Named + "/a.bin", Named + "/sub/b.bin"}));
  const QJsonObject Not = O["not_scanned"].toObject();
  EXPECT_EQ(Not["unreadable_folder_count"].toInt(), 1);
  const QJsonArray Folders = Not["unreadable_folders"].toArray();
  ASSERT_EQ(Folders.size(), 1);
  EXPECT_EQ(Folders[0].toObject()["path"].toString(), Named + "/locked\\xFF");
  EXPECT_EQ(Folders[0].toObject()["error"].toString(), QString::fromLocal8Bit(std::strerror(EACCES)));
  EXPECT_TRUE(Err.contains(QFile::encodeName(Named) + "/locked\\xFF: Permission denied")) << Err.toStdString();
}

}  // namespace
