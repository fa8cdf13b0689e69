// Benchmark: the time to split a mailbox grows with its size alone, whatever its lines are. Writes mailboxes of
// 20, 40 and 80 MB (by default) of three kinds: plain body lines; body lines that some mail readers take for an
// envelope line and others not (each judged by every reader's rule); envelope lines only (a message per line).
// Prints the split time of each and its time per megabyte, which should stay about the same as the size doubles.
//
//   twinlark-bench-mbox-split [megabytes=20] [folder=a temporary one]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include "plugins/mail/zuqMbox.h"

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  const QStringList Args = App.arguments();
  const int Base = Args.size() > 1 ? Args[1].toInt() : 20;
  QTemporaryDir Temp;
  const QString Folder = Args.size() > 2 ? Args[2] : Temp.path();
  const QString File = Folder + QStringLiteral("/split.mbox");
  const struct {
    const char* Name;
    QByteArray Line;
  } Kinds[] = {
      {"plain lines", "Line of message: the figures of the quarter, as agreed here.\n"},
      {"disputed lines", "From x@ex.org Tue Nov  7 10:00:00 +0100 2023 a line readers disagree on\n"},
      {"envelope lines", "From a@x.example Tue Dec 15 10:00:00 2026 +0000 a mail per line\n"},
  };
  for (const auto& K : Kinds) {
    for (const int Mb : {Base, 2 * Base, 4 * Base}) {
      QByteArray Data = "From a@x.example Tue Dec 15 10:00:00 2026\n\n";
      Data.reserve(static_cast<qsizetype>(Mb) << 20);
      while (Data.size() < (static_cast<qsizetype>(Mb) << 20)) Data += K.Line;
      QFile F(File);
      if (!F.open(QIODevice::WriteOnly) || F.write(Data) != Data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(File));
        return 1;
      }
      F.close();
      QElapsedTimer T;
      T.start();
      std::vector<mbox::TMboxMessage> Messages;
      QString Error;
      if (!mbox::SplitMboxFile(File, Messages, Error)) {
        std::fprintf(stderr, "%s\n", qPrintable(Error));
        return 1;
      }
      const qint64 Ms = T.elapsed();
      std::printf("%-15s %4d MB: %6lld ms (%.1f ms/MB), %zu messages\n", K.Name, Mb, static_cast<long long>(Ms),
                  static_cast<double>(Ms) / Mb, Messages.size());
      QFile::remove(File);
    }
  }
  return 0;
}
