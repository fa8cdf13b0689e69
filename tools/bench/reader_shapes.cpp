// Each reader on an input built to cost time or memory out of proportion to its size, against the same bytes in
// an ordinary shape: prints, per reader, the processor time and the peak resident memory of both (each reading runs
// in a child process of its own, and its peak is what the reading added) and their ratios. A reader keeps to its budget when its
// hostile input costs at most about five times the time of the ordinary one and at most four times its bytes plus
// 64 MiB of memory. The inputs are written to a temporary folder and removed afterwards.
//
//   twinlark-bench-reader-shapes [--scale 1.0] [--only NAME] [--dir /tmp/x]
// --scale multiplies every input's size (1.0: the sizes a person tried by hand, some hundreds of megabytes).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/tags/zuqAudioTag.h"
#include "engine/zuqUnits.h"
#include "platform/zuqIniFile.h"
#include "core/zuqSettings.h"
#include "plugins/mail/zuqMailMessage.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "plugins/media/zuqScanITunes.h"

namespace {

QByteArray Le(quint64 V, int N) {
  QByteArray B(N, '\0');
  for (int I = 0; I < N; ++I) B[I] = char((V >> (8 * I)) & 0xFF);
  return B;
}
QByteArray Be(quint64 V, int N) {
  QByteArray B(N, '\0');
  for (int I = 0; I < N; ++I) B[N - 1 - I] = char((V >> (8 * I)) & 0xFF);
  return B;
}
QByteArray Synchsafe(quint32 N) {
  QByteArray B(4, '\0');
  for (int I = 0; I < 4; ++I) B[3 - I] = char((N >> (7 * I)) & 0x7F);
  return B;
}

// ---- tags

QByteArray StreamInfo() {
  QByteArray S(34, '\0');
  const quint32 Rate = 44100;
  S[10] = char(Rate >> 12);
  S[11] = char((Rate >> 4) & 0xFF);
  S[12] = char(((Rate & 0xF) << 4) | (1 << 1));
  S[13] = char(15 << 4);
  S.replace(14, 4, Be(441000, 4));
  return S;
}
QByteArray FlacBlock(int Type, const QByteArray& Data, bool Last = false) {
  return char((Last ? 0x80 : 0) | Type) + Be(Data.size(), 3) + Data;
}
QByteArray Comment(qint64 Fields, const QByteArray& Field) {
  QByteArray C = Le(6, 4) + "vendor" + Le(quint64(Fields), 4);
  const QByteArray One = Le(quint64(Field.size()), 4) + Field;
  C.reserve(C.size() + One.size() * Fields);
  for (qint64 I = 0; I < Fields; ++I) C += One;
  return C;
}
QByteArray FlacFields(qint64 Bytes, bool Hostile) {
  const qint64 Fields = std::min<qint64>(Bytes / 4, (1 << 24) / 4 - 16);
  const QByteArray C = Hostile ? Comment(Fields, {}) : Comment(10, "TITLE=t");
  QByteArray F = "fLaC" + FlacBlock(0, StreamInfo()) + FlacBlock(4, C);
  while (F.size() < Bytes) F += FlacBlock(1, QByteArray(std::min<qint64>(Bytes - F.size(), 1 << 20), '\0'));
  return F + FlacBlock(1, {}, true) + QByteArray(16000, 'Z');
}
QByteArray FlacPadding(qint64 Bytes, bool Hostile) {
  QByteArray F = "fLaC" + FlacBlock(0, StreamInfo());
  const QByteArray Block = Hostile ? FlacBlock(1, QByteArray(1, '\0')) : FlacBlock(1, QByteArray((1 << 24) - 1, '\0'));
  while (F.size() < Bytes) F += Block;
  return F + FlacBlock(4, Comment(1, "TITLE=t"), true) + QByteArray(16000, 'Z');
}
QByteArray OggPage(const QByteArray& Payload) {
  return QByteArray("OggS") + char(0) + char(0) + Le(0, 8) + Le(1, 4) + Le(0, 4) + Le(0, 4) + char(1) + char(0xFF) + Payload;
}
QByteArray OggFields(qint64 Bytes, bool Hostile) {
  const QByteArray Id = QByteArray("\x01vorbis", 7) + Le(0, 4) + char(2) + Le(8000, 4) + Le(0, 4) + Le(24000, 4) +
                        Le(0, 4) + char(0xB8) + char(1);
  const QByteArray C = QByteArray("\x03vorbis", 7) + (Hostile ? Comment(Bytes / 4, {}) : Comment(10, "TITLE=t"));
  QByteArray F = OggPage(Id) + OggPage(C);
  return F + QByteArray(std::max<qint64>(0, Bytes - F.size()), '\0') + OggPage(QByteArray(100, 'D'));
}
QByteArray Id3Frames(qint64 Bytes, bool Hostile) {
  QByteArray Body;
  if (Hostile) {
    const QByteArray Frame = QByteArray("TXXX") + Be(0, 4) + QByteArray(2, '\0');
    Body.reserve(Bytes);
    while (Body.size() < Bytes) Body += Frame;
  } else {
    Body = QByteArray("TIT2") + Be(2, 4) + QByteArray(2, '\0') + QByteArray(1, '\0') + "t" + QByteArray(Bytes, '\0');
  }
  // Audio after the tag (MPEG-1 layer III frames, 128 kbit/s at 44.1 kHz), so the file is taken as MPEG and its tag
  // read.
  const QByteArray Frame = QByteArray("\xFF\xFB\x90\x00", 4) + QByteArray(413, '\0');
  return QByteArray("ID3\x03\x00\x00", 6) + Synchsafe(quint32(std::min<qint64>(Body.size(), (1 << 28) - 1))) + Body +
         Frame.repeated(20);
}
QByteArray Atom(const char* Type, const QByteArray& Payload) { return Be(Payload.size() + 8, 4) + Type + Payload; }
QByteArray Mp4Atoms(qint64 Bytes, bool Hostile) {
  QByteArray Inner;
  if (Hostile) {
    const QByteArray Empty = Be(8, 4) + "free";
    Inner.reserve(Bytes);
    while (Inner.size() < Bytes) Inner += Empty;
  } else {
    Inner = Atom("free", QByteArray(Bytes, '\0'));
  }
  const QByteArray Mvhd = Atom("mvhd", Be(0, 12) + Be(1000, 4) + Be(5000, 4) + QByteArray(80, '\0'));
  return Atom("ftyp", "M4A " + Be(0, 4)) + Atom("moov", Inner + Mvhd) + Atom("mdat", "xxxx");
}
QByteArray ApeName(qint64 Bytes, bool Hostile) {
  QByteArray Items = Le(1, 4) + Le(0, 4) + QByteArray(Bytes, Hostile ? 'n' : '\0');
  if (!Hostile) Items = QByteArray(Bytes, '\0') + Le(1, 4) + Le(0, 4) + "Title" + '\0' + "t";
  const QByteArray Footer = QByteArray("APETAGEX") + Le(2000, 4) + Le(quint64(Items.size() + 32), 4) + Le(1, 4) +
                            Le(0, 4) + QByteArray(8, '\0');
  return QByteArray(400, '\x11') + Items + Footer;
}

// ---- mail, ini, library

QByteArray MailParts(qint64 Bytes, bool Hostile) {
  const QByteArray Top = "From: a@example.org\nSubject: s\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n";
  if (!Hostile) return Top + "--b\nContent-Type: text/plain\n\n" + QByteArray(Bytes, 'x') + "\n--b--\n";
  return Top + QByteArray("--b\n\n").repeated(Bytes / 5) + "--b--\n";
}
QByteArray MailPartHeader(qint64 Bytes, bool Hostile) {
  const QByteArray Top = "From: a@example.org\nSubject: s\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n";
  if (!Hostile) return Top + "--b\nContent-Type: text/plain\n\n" + QByteArray(Bytes, 'x') + "\n--b--\n";
  return Top + "--b\n" + QByteArray("a:b\n").repeated(Bytes / 4) + "\ntext\n--b--\n";
}
QByteArray IniSections(qint64 Bytes, bool Hostile) {
  QByteArray T = Hostile ? QByteArray() : QByteArray("[Folders]\r\n");
  T.reserve(Bytes + 200);
  for (int I = 0; T.size() < Bytes; ++I)
    T += Hostile ? "[s" + QByteArray::number(1000000 + I) + "]\r\na=\r\nb=\r\nc=\r\nd=\r\ne=\r\nf=\r\ng=\r\nh=\r\ni=\r\n"
                 : "Folder" + QByteArray::number(I) + "=/home/someone/Music/A folder of albums/Another one\r\n";
  return T;
}
QByteArray IniOneLine(qint64 Bytes, bool Hostile) {
  if (Hostile) return "[S]\nk=" + QByteArray(Bytes, 'v') + "\n";
  return IniSections(Bytes, false);
}
QByteArray Library(qint64 Bytes, bool Hostile) {
  QByteArray X = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>Tracks</key><dict>\n";
  X.reserve(Bytes + 200);
  const QByteArray Comment = "<!--" + QByteArray(1000, 'c') + "-->\n";
  for (int I = 0; X.size() < Bytes; ++I) X += Hostile ? "<key>" + QByteArray::number(I) + "</key><dict/>\n" : Comment;
  return X + "</dict><key>Playlists</key><array></array></dict></plist>\n";
}

// An address book as people keep them: many ordinary cards (name, addresses, phones, a postal address, a note).
// Its ordinary counterpart is the same bytes as a few large cards.
QByteArray AddressBook(qint64 Bytes, bool Hostile) {
  QByteArray B;
  B.reserve(Bytes + 1024);
  if (!Hostile) {
    for (int I = 0; B.size() < Bytes; ++I)
      B += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Big " + QByteArray::number(I) + "\r\nNOTE:" + QByteArray(1 << 20, 'n') +
           "\r\nEND:VCARD\r\n";
    return B;
  }
  for (int I = 0; B.size() < Bytes; ++I) {
    const QByteArray N = QByteArray::number(I);
    B += "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Example//Address Book//EN\r\nN:Person" + N + ";Given;;;\r\n"
         "FN:Given Person" + N + "\r\nEMAIL;TYPE=INTERNET,HOME:given.person" + N + "@example.org\r\n"
         "EMAIL;TYPE=INTERNET,WORK:gp" + N + "@work.example.com\r\nTEL;TYPE=CELL:+49 170 " + N + "\r\n"
         "TEL;TYPE=HOME:+49 30 " + N + "\r\nADR;TYPE=HOME:;;Street " + N + ";Berlin;;10115;Germany\r\n"
         "ORG:Example Org\r\nNOTE:Met at the conference\\, spoke about the project.\r\n"
         "REV:2023-01-02T03:04:05Z\r\nUID:" + QByteArray::number(I * 7919ll) + "-uid\r\nEND:VCARD\r\n";
  }
  return B;
}

struct TShape {
  const char* Name;
  qint64 Bytes;  // at scale 1
  std::function<QByteArray(qint64, bool)> Make;
  std::function<void(const QString&)> Read;
};

// A music file as the music-tag comparison reads it: every format's reader asked in turn, then the key built.
void ReadTags(const QString& File) {
  QString Key;
  BuildMusicTagKey(File, nullptr, false, Key);
}

void ReadMail(const QString& File) {
  QFile F(File);
  if (!F.open(QIODevice::ReadOnly)) return;
  const QByteArray Data = F.readAll();
  TParsedMail M;
  ParseMail(Data, M);
}

void ReadIni(const QString& File) {
  TZuqIniFile Ini(File);
  Ini.Load(nullptr, qint64(32) << 20);
}

void ReadLibrary(const QString& File) {
  TiTunesXMLfs P;
  P.fWarningShown = true;
  P.LibraryFileOverride = File;
  P.Init();
}

// The address-book contact scanner over the file, as a contact scan reads it: every card read, compared and
// grouped.
void ReadAddressBook(const QString& File) {
  Settings.GeSettingsIniFile().WriteString(QStringLiteral("Sources"), QStringLiteral("AddressBookFile"), File);
  TOlExContactScanner S;
  S.Connect();
  struct : IOlFolderTreeSink {
    void Clear() override {}
    void* AddItem(void*, const QString&, TOlFolder*) override { return nullptr; }
  } Tree;
  TOlFolderList All;
  IScanEnginePlugin& P = S;
  P.PopulateFolderTree(Tree, All);
  for (const TOlFolderPtr& F : All) P.AddScanFolder(*F);
  bool Done = false;
  S.FOnScanComplete = [&Done](IScanEnginePlugin*) { Done = true; };
  S.StartScan();
  while (!Done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct TCost {
  double Seconds = 0;
  long PeakKiB = 0;
};

long StatusKiB(const char* Field) {
  QFile F(QStringLiteral("/proc/self/status"));
  if (!F.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& Line : F.readAll().split('\n'))
    if (Line.startsWith(Field)) return Line.mid(qsizetype(std::strlen(Field))).trimmed().split(' ').value(0).toLong();
  return -1;
}

// One reading in a child process: its processor time (user and system, so that other programs on a busy machine do
// not count) and the peak resident memory the reading added to what the child
// held at its start (the pages it shares with this process at the fork do not count).
TCost Measure(const std::function<void(const QString&)>& Read, const QString& File) {
  ::malloc_trim(0);
  int Pipe[2];
  if (::pipe(Pipe) != 0) return {};
  const pid_t Child = ::fork();
  if (Child == 0) {
    QFile Clear(QStringLiteral("/proc/self/clear_refs"));
    if (Clear.open(QIODevice::WriteOnly)) Clear.write("5");
    Clear.close();
    const long Before = StatusKiB("VmRSS:");
    Read(File);
    const long Peak = StatusKiB("VmHWM:") - Before;
    (void)!::write(Pipe[1], &Peak, sizeof Peak);
    ::_exit(0);
  }
  ::close(Pipe[1]);
  long Peak = -1;
  (void)!::read(Pipe[0], &Peak, sizeof Peak);
  ::close(Pipe[0]);
  int Status = 0;
  rusage Usage{};
  ::wait4(Child, &Status, 0, &Usage);
  TCost C;
  const auto Sec = [](const timeval& T) { return double(T.tv_sec) + double(T.tv_usec) * 1e-6; };
  C.Seconds = Sec(Usage.ru_utime) + Sec(Usage.ru_stime);
  C.PeakKiB = Peak;
  return C;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  double Scale = 1.0;
  QString Only, Dir;
  for (int I = 1; I + 1 < argc; I += 2) {
    if (!std::strcmp(argv[I], "--scale")) Scale = std::atof(argv[I + 1]);
    else if (!std::strcmp(argv[I], "--only")) Only = QString::fromLocal8Bit(argv[I + 1]);
    else if (!std::strcmp(argv[I], "--dir")) Dir = QString::fromLocal8Bit(argv[I + 1]);
  }
  InitTwinlarkUnits();
  QTemporaryDir Temp(Dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/twinlark-shapes-XXXXXX")
                                   : Dir + QStringLiteral("/twinlark-shapes-XXXXXX"));
  // The address book's setting is written to a throwaway settings folder, never the user's.
  for (const char* D : {"config", "data", "home"}) QDir().mkpath(Temp.path() + QLatin1Char('/') + QLatin1String(D));
  qputenv("HOME", QFile::encodeName(Temp.path() + QStringLiteral("/home")));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(Temp.path() + QStringLiteral("/config")));
  qputenv("XDG_DATA_HOME", QFile::encodeName(Temp.path() + QStringLiteral("/data")));
  const qint64 MB = 1 << 20;
  const TShape Shapes[] = {
      {"mail-empty-parts", 7 * MB, MailParts, ReadMail},
      {"mail-part-header", 40 * MB, MailPartHeader, ReadMail},
      {"ssc-small-sections", 16 * MB, IniSections, ReadIni},
      {"settings-one-line", 400 * MB, IniOneLine, ReadIni},
      {"library-empty-tracks", 129 * MB, Library, ReadLibrary},
      {"flac-empty-fields", 16 * MB, FlacFields, ReadTags},
      {"flac-padding-blocks", 100 * MB, FlacPadding, ReadTags},
      {"ogg-empty-fields", 100 * MB, OggFields, ReadTags},
      {"id3v23-empty-frames", 255 * MB, Id3Frames, ReadTags},
      {"mp4-empty-atoms", 100 * MB, Mp4Atoms, ReadTags},
      {"ape-endless-name", 300 * MB, ApeName, ReadTags},
      {"contacts-address-book", 50 * MB, AddressBook, ReadAddressBook},
  };
  std::printf("%-22s %10s %10s %10s %8s %10s %10s %8s %s\n", "reader", "bytes", "time", "ordinary", "ratio", "peak MB",
              "ordinary", "ratio", "budget (4x + 64 MiB)");
  for (const TShape& S : Shapes) {
    if (!Only.isEmpty() && Only != QLatin1String(S.Name)) continue;
    const qint64 Bytes = std::max<qint64>(4096, qint64(double(S.Bytes) * Scale));
    TCost Cost[2];
    qint64 Size = 0;
    for (bool Hostile : {true, false}) {
      const QString File = Temp.path() + QLatin1Char('/') + QLatin1String(S.Name) + (Hostile ? "-hostile" : "-ordinary");
      {
        QFile F(File);
        const QByteArray Data = S.Make(Bytes, Hostile);
        if (Hostile) Size = Data.size();
        if (!F.open(QIODevice::WriteOnly) || F.write(Data) != Data.size()) {
          std::fprintf(stderr, "cannot write %s\n", qPrintable(File));
          return 1;
        }
      }
      Cost[Hostile ? 0 : 1] = Measure(S.Read, File);
      QFile::remove(File);
    }
    const double PeakMB = Cost[0].PeakKiB / 1024.0, OrdinaryMB = Cost[1].PeakKiB / 1024.0;
    const double Budget = 4.0 * double(Size) / MB + 64;
    std::printf("%-22s %10lld %9.2fs %9.2fs %7.1fx %10.0f %10.0f %7.1fx %s\n", S.Name, static_cast<long long>(Size),
                Cost[0].Seconds, Cost[1].Seconds, Cost[0].Seconds / std::max(Cost[1].Seconds, 1e-3), PeakMB, OrdinaryMB,
                PeakMB / std::max(OrdinaryMB, 1.0), PeakMB <= Budget ? "kept" : "PAST");
    std::fflush(stdout);
  }
  return 0;
}
