// Benchmark: the memory of scanning a large mbox. Writes a mailbox of about the given size (default 2 GB) into a
// temporary folder, message by message (it is never held whole), scans it with the mbox mail scanner and prints the
// scan time, the groups found and the peak resident memory of the process; the mailbox is removed afterwards.
//
// The mail: "mixed" (default) is seven text mails of 2 to 30 KB to three with a base64 attachment of 100 to 400 KB,
// as an Inbox holds them; "text" is text mails of 2 to 30 KB only, so many more messages for the same size. Every
// tenth message is a copy of an earlier one with another envelope date, so the scan has groups to form.
//
//   twinlark-bench-mbox-scan [megabytes=2048] [mixed|text] [folder=the temporary folder]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>

#include "core/zuqSettings.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "support/MailFolders.h"

namespace {

long PeakKiB() {
  rusage U{};
  ::getrusage(RUSAGE_SELF, &U);
  return U.ru_maxrss;
}

// A small fast generator, so the attachments are not all alike and do not compress into nothing.
struct TRandom {
  std::uint64_t S;
  std::uint64_t Next() {
    S ^= S << 13;
    S ^= S >> 7;
    S ^= S << 17;
    return S;
  }
};

// Message i as it stands in the mailbox, its envelope line with minute Minute.
QByteArray Message(int i, bool Mixed, int Minute) {
  TRandom R{0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(i + 1)};
  const QByteArray N = QByteArray::number(i);
  QByteArray M = "From - Mon Nov 06 10:" + QByteArray::number(Minute % 60).rightJustified(2, '0') + ":00 2023\n";
  M += "From: Sender " + QByteArray::number(i % 500) + " <s" + QByteArray::number(i % 500) + "@example.org>\n";
  M += "To: You <you@example.org>, Team <team@example.org>\nSubject: Report " + N + "\n";
  M += "Date: Mon, 6 Nov 2023 10:00:00 +0000\nMessage-ID: <" + N + "@example.org>\nMIME-Version: 1.0\n";
  const int TextBytes = 2048 + static_cast<int>(R.Next() % (28 * 1024));
  QByteArray Text;
  const QByteArray Line = "Line of message " + N + ": the figures of the quarter, as agreed, and what follows.\n";
  while (Text.size() < TextBytes) Text += Line;
  if (!Mixed || i % 10 < 7) return M + "Content-Type: text/plain; charset=utf-8\n\n" + Text + "\n";
  QByteArray Blob(100 * 1024 + static_cast<qsizetype>(R.Next() % (300 * 1024)), Qt::Uninitialized);
  for (char& c : Blob) c = static_cast<char>(R.Next() >> 56);
  QByteArray Encoded;
  const QByteArray B64 = Blob.toBase64();
  for (qsizetype p = 0; p < B64.size(); p += 76) Encoded += B64.mid(p, 76) + "\n";
  M += "Content-Type: multipart/mixed; boundary=\"b" + N + "\"\n\n";
  M += "--b" + N + "\nContent-Type: text/plain; charset=utf-8\n\n" + Text + "\n";
  M += "--b" + N + "\nContent-Type: application/pdf; name=\"report" + N + ".pdf\"\n";
  M += "Content-Disposition: attachment; filename=\"report" + N + ".pdf\"\nContent-Transfer-Encoding: base64\n\n";
  return M + Encoded + "--b" + N + "--\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  const QStringList A = App.arguments();
  const qint64 Megabytes = A.size() > 1 ? A[1].toLongLong() : 2048;
  const bool Mixed = A.size() <= 2 || A[2] != QLatin1String("text");
  QTemporaryDir Tmp((A.size() > 3 ? A[3] : QDir::tempPath()) + QStringLiteral("/mbox-scan-bench-XXXXXX"));
  if (!Tmp.isValid()) return 1;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(Tmp.path() + QStringLiteral("/config")));
  const QString Root = Tmp.path() + QStringLiteral("/mail");
  QDir().mkpath(Root);

  // The mailbox, written message by message; every tenth a copy of the message ten before it.
  int Count = 0, Copies = 0;
  {
    QFile F(Root + QStringLiteral("/Inbox"));
    if (!F.open(QIODevice::WriteOnly)) return 1;
    const qint64 Target = Megabytes * 1000 * 1000;
    while (F.size() < Target) {
      const bool Copy = Count % 10 == 9;
      if (F.write(Copy ? Message(Count - 9, Mixed, 1) : Message(Count, Mixed, 0)) < 0) return 1;
      Copies += Copy ? 1 : 0;
      ++Count;
    }
  }
  const qint64 Size = QFileInfo(Root + QStringLiteral("/Inbox")).size();
  Settings.GeSettingsIniFile().WriteString(QStringLiteral("Sources"), QStringLiteral("MboxFolder"), Root);
  const long Before = PeakKiB();

  TOlExScanner S;
  S.Connect();
  QElapsedTimer T;
  T.start();
  twinlark::test::ScanMailFolders(S, [](const QString& Path) { return Path == QLatin1String("Inbox\\"); }, -1);
  const qint64 Ms = T.elapsed();
  const int Groups = S.FDuplicateGroupCount, Rows = S.GetCount();
  std::printf("mbox of %.0f MB (%s), %d messages, %d of them copies\n", Size / 1e6, Mixed ? "mixed" : "text", Count,
              Copies);
  std::printf("scan: %.1f s, %d messages read, %d groups in %d rows; peak memory %.0f MB (%.0f MB before the scan)\n",
              Ms / 1000.0, S.FItemsScanned, Groups, Rows, PeakKiB() / 1024.0, Before / 1024.0);
  return Groups == Copies && Rows == 2 * Copies ? 0 : 2;
}
