// The CRC-32 calculator: the checksums its worker computes (the same as zlib's), the rows its window adds, and
// how soon a stop is honoured with a large file being read.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTableView>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "ui/dialogs/zuqCRC32Calc.h"
#include "ui/zuqLanguageController.h"

using twinlark::test::TempTree;
using twinlark::test::TScriptedDialogs;
using twinlark::test::TScriptedDialogsScope;

namespace {

// Runs events until Done holds; false when it did not within a generous wait (a hang, not a speed test).
template <typename F>
bool WaitFor(F Done) {
  QElapsedTimer T;
  T.start();
  while (!Done()) {
    if (T.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

QString ZlibText(const QByteArray& Data) {
  const uLong C = crc32(0L, reinterpret_cast<const Bytef*>(Data.constData()), static_cast<uInt>(Data.size()));
  return QStringLiteral("%1").arg(static_cast<quint32>(C), 8, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

TEST(CRC32Calc, ChecksumsOfFiles) {
  TempTree Tree;
  const QByteArray Random = twinlark::test::RandomBytes(CrcBlockSize + 1, 7);
  struct TCase {
    QString Path;
    QString Expected;
  };
  const TCase Cases[] = {
      {Tree.write(QStringLiteral("check.txt"), "123456789"), QStringLiteral("CBF43926")},
      {Tree.write(QStringLiteral("empty"), QByteArray()), QStringLiteral("00000000")},
      {Tree.write(QStringLiteral("two blocks.bin"), Random), ZlibText(Random)},
      {Tree.path(QStringLiteral("gone")), QStringLiteral("Error")},
      {Tree.mkdir(QStringLiteral("folder")), QStringLiteral("Error")},
      // Opens as a regular file, but its reads fail: no checksum of whatever came before.
      {QStringLiteral("/proc/self/mem"), QStringLiteral("Error")},
  };
  ASSERT_EQ(::mkfifo(QFile::encodeName(Tree.path(QStringLiteral("pipe"))).constData(), 0600), 0);
  std::atomic<bool> Stop{false};
  for (const TCase& C : Cases) EXPECT_EQ(FileCrc32Text(QFile::encodeName(C.Path), Stop), C.Expected) << C.Path.toStdString();
  // A named pipe is never waited on.
  EXPECT_EQ(FileCrc32Text(QFile::encodeName(Tree.path(QStringLiteral("pipe"))), Stop), QStringLiteral("Error"));
}

TEST(CRC32Calc, WindowAddsEachFileOnceAndFillsTheChecksumsInRowOrder) {
  TempTree Tree;
  const QString A = Tree.write(QStringLiteral("a.txt"), "123456789");
  const QString B = Tree.write(QStringLiteral("sub/b.bin"), twinlark::test::RandomBytes(200000, 3));
  const QString Gone = Tree.write(QStringLiteral("gone.txt"), "x");
  TfmCRC32Calc W;
  TScriptedDialogs D;
  TScriptedDialogsScope Scope(D);
  D.AnswerPaths({A});
  W.bBrowseClick();
  W.AddFile(B);
  QFile::remove(Gone);
  W.AddFile(Gone);
  W.AddFile(A);  // listed already: selected, not added
  TCRCFileModel* M = W.Model();
  ASSERT_EQ(M->rowCount(), 3);
  EXPECT_EQ(W.sgFiles->currentIndex().row(), 0);
  EXPECT_EQ(M->Row(0).FileName, QStringLiteral("a.txt"));
  EXPECT_EQ(M->Row(0).Path, Tree.root());
  EXPECT_FALSE(M->Row(0).Modified.isEmpty());
  EXPECT_NE(M->Row(0).Size, QStringLiteral("Unknown"));
  EXPECT_EQ(M->Row(2).Size, QStringLiteral("Unknown"));  // gone before it was added: no half-filled row
  EXPECT_EQ(M->Row(2).Date, QString());
  EXPECT_EQ(M->Row(2).Modified, QString());

  ASSERT_TRUE(WaitFor([&] { return !M->Row(2).Crc.isEmpty(); }));
  EXPECT_EQ(M->Row(0).Crc, QStringLiteral("CBF43926"));
  EXPECT_EQ(M->Row(1).Crc, ZlibText(twinlark::test::RandomBytes(200000, 3)));
  EXPECT_EQ(M->Row(2).Crc, QStringLiteral("Error"));

  W.bClearClick();
  EXPECT_EQ(M->rowCount(), 0);
  EXPECT_EQ(W.Worker(), nullptr);
  W.bClearClick();  // nothing to clear: nothing happens
  EXPECT_EQ(M->rowCount(), 0);
}

TEST(CRC32Calc, WordsOfTheTableShowInTheChosenLanguage) {
  TempTree Tree;
  Tree.write(QStringLiteral("Languages/de.lng"), "\xEF\xBB\xBF;LangName=Deutsch\nUnknown=Unbekannt\nError=Fehler\n");
  TLanguageController::Initialize(Tree.path(QStringLiteral("Languages")));
  LanguageController()->SetLanguage(QStringLiteral("de"));
  {
    TfmCRC32Calc W;
    W.AddFile(Tree.path(QStringLiteral("gone")));
    ASSERT_TRUE(WaitFor([&] { return !W.Model()->Row(0).Crc.isEmpty(); }));
    const auto Shown = [&](int Column) { return W.Model()->index(0, Column).data().toString(); };
    EXPECT_EQ(Shown(TCRCFileModel::scSize), QStringLiteral("Unbekannt"));
    EXPECT_EQ(Shown(TCRCFileModel::scCRC32), QStringLiteral("Fehler"));
  }
  TLanguageController::Finalize();
}

TEST(CRC32Calc, StopDuringALargeFileEndsWithinABlockAndPostsNothing) {
  TempTree Tree;
  const QString Big = Tree.path(QStringLiteral("sparse.bin"));
  constexpr qint64 Size = qint64(1) << 30;
  {
    QFile F(Big);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    ASSERT_TRUE(F.resize(Size));
  }
  QObject Receiver;
  int Posted = 0;
  TCRCThread Worker(&Receiver, [&](const QString&, const QString&) { ++Posted; });
  Worker.Add(Big);
  ASSERT_TRUE(WaitFor([&] { return Worker.BlocksRead() > 0; }));
  Worker.Stop();
  EXPECT_LT(Worker.BlocksRead(), Size / CrcBlockSize);
  QCoreApplication::processEvents();
  EXPECT_EQ(Posted, 0);

  // The window: Clear while the file is read empties the table; a result of the stopped worker never shows.
  TfmCRC32Calc W;
  W.AddFile(Big);
  ASSERT_NE(W.Worker(), nullptr);
  ASSERT_TRUE(WaitFor([&] { return W.Worker()->BlocksRead() > 0; }));
  W.bClearClick();
  EXPECT_EQ(W.Model()->rowCount(), 0);
  EXPECT_EQ(W.Worker(), nullptr);
}

TEST(CRC32Calc, OneWindowShownAgainAndEmptyAfterClose) {
  ShowCRC32Calc();
  TfmCRC32Calc* W = CRC32CalcWindow();
  ASSERT_NE(W, nullptr);
  EXPECT_TRUE(W->isVisible());
  EXPECT_FALSE(W->isModal());
  TempTree Tree;
  W->AddFile(Tree.write(QStringLiteral("a"), "a"));
  W->bClose->click();
  EXPECT_FALSE(W->isVisible());
  EXPECT_EQ(W->Model()->rowCount(), 0);
  EXPECT_EQ(W->Worker(), nullptr);
  ShowCRC32Calc();
  EXPECT_EQ(CRC32CalcWindow(), W);
  EXPECT_TRUE(W->isVisible());
  delete W;
}
