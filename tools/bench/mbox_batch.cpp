// Benchmark: deleting the duplicates of a large mbox. Writes a mailbox of about 300 MB (3,000 messages of
// 100 KB, the last 300 copies of the first 300 with other envelope dates), scans it with the mbox mail scanner,
// checks every copy but the oldest of each group and deletes them in one action. Prints the scan and delete
// times (median of the runs), the bytes written by the delete and the peak resident memory of the process.
//
//   twinlark-bench-mbox [runs=3] [messages=3000] [kilobytes=100] [folder=a temporary one]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/zuqSettings.h"
#include "plugins/mail/zuqMbox.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "support/MailFolders.h"

namespace {

QByteArray Message(int i, int Kilobytes, int Minute) {
  QByteArray M = "From - Mon Nov 06 10:" + QByteArray::number(Minute % 60).rightJustified(2, '0') + ":00 2023\n";
  M += "From: Sender " + QByteArray::number(i) + " <s" + QByteArray::number(i) + "@example.org>\n";
  M += "To: you@example.org\nSubject: Report " + QByteArray::number(i) + "\nDate: Mon, 6 Nov 2023 10:00:00 +0000\n";
  M += "Content-Type: text/plain; charset=utf-8\n\n";
  const QByteArray Line = "Line of message " + QByteArray::number(i) + ": the figures of the quarter, as agreed.\n";
  while (M.size() < Kilobytes * 1024) M += Line;
  return M + "\n";
}

// The bytes this process has handed to write calls so far (what a delete costs the disk), -1 when unknown.
qint64 BytesWritten() {
  QFile F(QStringLiteral("/proc/self/io"));
  if (!F.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& Line : F.readAll().split('\n'))
    if (Line.startsWith("wchar:")) return Line.mid(6).trimmed().toLongLong();
  return -1;
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? 0.0 : V[V.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  const QStringList A = App.arguments();
  const int Runs = A.size() > 1 ? A[1].toInt() : 3;
  const int Count = A.size() > 2 ? A[2].toInt() : 3000;
  const int Kilobytes = A.size() > 3 ? A[3].toInt() : 100;
  QTemporaryDir Tmp(A.size() > 4 ? A[4] + QStringLiteral("/mbox-bench-XXXXXX") : QDir::tempPath() + QStringLiteral("/mbox-bench-XXXXXX"));
  if (!Tmp.isValid()) return 1;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(Tmp.path() + QStringLiteral("/config")));
  const int Copies = Count / 10;

  std::vector<double> ScanMs, DeleteMs;
  qint64 Written = 0, Size = 0;
  int Deleted = 0;
  for (int Run = 0; Run < Runs; ++Run) {
    const QString Root = Tmp.path() + QStringLiteral("/run%1").arg(Run);
    QDir().mkpath(Root);
    {
      QFile F(Root + QStringLiteral("/Inbox"));
      if (!F.open(QIODevice::WriteOnly)) return 1;
      for (int i = 0; i < Count - Copies; ++i) F.write(Message(i, Kilobytes, 0));
      for (int i = 0; i < Copies; ++i) F.write(Message(i, Kilobytes, 1));
    }
    Size = QFileInfo(Root + QStringLiteral("/Inbox")).size();
    Settings.GeSettingsIniFile().WriteString(QStringLiteral("Sources"), QStringLiteral("MboxFolder"), Root);

    TOlExScanner S;
    S.Connect();
    QElapsedTimer T;
    T.start();
    twinlark::test::ScanMailFolders(S, [](const QString& Path) { return Path == QLatin1String("Inbox\\"); }, -1);
    ScanMs.push_back(static_cast<double>(T.elapsed()));
    S.SelectAllButByReceivedTime(false);

    T.start();
    const qint64 Before = BytesWritten();
    Deleted = S.DeleteSelected();
    DeleteMs.push_back(static_cast<double>(T.elapsed()));
    Written = BytesWritten() - Before;
    if (Deleted != Copies) std::fprintf(stderr, "deleted %d of %d copies\n", Deleted, Copies);
    QDir(Root).removeRecursively();
  }
  rusage U{};
  ::getrusage(RUSAGE_SELF, &U);
  std::printf("mbox of %.0f MB, %d messages, %d copies deleted in one action\n", Size / 1e6, Count, Deleted);
  std::printf("scan: median %.0f ms; delete: median %.0f ms, %.0f MB written; peak memory %.0f MB (%d runs)\n",
              Median(ScanMs), Median(DeleteMs), Written / 1e6, U.ru_maxrss / 1024.0, Runs);
  return Deleted == Copies ? 0 : 2;
}
