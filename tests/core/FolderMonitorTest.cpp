#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <set>
#include <system_error>

#include "core/zuqFolderMonitor.h"
#include "support/TestEnv.h"

using namespace twinlark;
using twinlark::test::TempTree;

namespace {

// Collects what the monitor reports, checking that every change arrives on the test (owning) thread.
struct Collector {
  QStringList changes;
  bool offThread = false;
  void attach(TFolderMonitor& M) {
    M.SetOnFileChange([this](const QString& S) {
      if (QThread::currentThread() != QCoreApplication::instance()->thread()) offThread = true;
      changes << S;
    });
  }
  // Processes events until Count changes arrived or the deadline passed.
  void waitFor(int Count, int Ms = 5000) {
    QDeadlineTimer dl(Ms);
    while (changes.size() < Count && !dl.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
  }
  // Processes events for a while to catch anything that should not come.
  void settle(int Ms = 400) {
    QDeadlineTimer dl(Ms);
    while (!dl.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
  }
};

void Rename(const QString& From, const QString& To) {
  ASSERT_EQ(std::rename(QFile::encodeName(From).constData(), QFile::encodeName(To).constData()), 0)
      << From.toStdString();
}

}  // namespace

TEST(FolderMonitor, DefaultsAndEmptyListStaysInactive) {
  TFolderMonitor m;
  EXPECT_EQ(m.Filter(), 27);
  EXPECT_TRUE(m.MonitorSubtree());
  EXPECT_FALSE(m.Active());
  m.SetActive(true);
  EXPECT_FALSE(m.Active());
}

TEST(FolderMonitor, RenameReportsOnePairAndOtherChangesNothing) {
  TempTree t;
  t.write("a.txt", "x");
  TFolderMonitor m;
  Collector c;
  c.attach(m);
  m.SetFoldersList({t.root()});
  m.SetActive(true);
  ASSERT_TRUE(m.Active());

  t.write("new.txt", "created");                       // creation
  t.write("a.txt", "changed");                         // modification
  QFile::remove(t.path("new.txt"));                    // deletion
  Rename(t.path("a.txt"), t.path("b.txt"));
  c.waitFor(1);
  c.settle();
  ASSERT_EQ(c.changes.size(), 1);
  EXPECT_EQ(c.changes[0], t.path("a.txt") + "->" + t.path("b.txt"));
  EXPECT_FALSE(c.offThread);
}

TEST(FolderMonitor, BurstOfRenamesArrivesAsCorrectPairsInOrder) {
  TempTree t;
  const int n = 300;
  for (int i = 0; i < n; ++i) t.write(QString("f%1").arg(i), "x");
  TFolderMonitor m;
  Collector c;
  c.attach(m);
  m.SetFoldersList({t.root()});
  m.SetActive(true);
  for (int i = 0; i < n; ++i) Rename(t.path(QString("f%1").arg(i)), t.path(QString("g%1").arg(i)));
  c.waitFor(n);
  c.settle(200);
  ASSERT_EQ(c.changes.size(), n);
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(c.changes[i], t.path(QString("f%1").arg(i)) + "->" + t.path(QString("g%1").arg(i)));
}

TEST(FolderMonitor, SubtreeRenamesIncludingNewAndRenamedSubfolders) {
  TempTree t;
  t.write("sub/deep/a.txt", "x");
  TFolderMonitor m;
  m.SetFilter(FileChangeFilterBit(fnFileName));
  Collector c;
  c.attach(m);
  m.SetFoldersList({t.root() + "/"});  // a trailing "/" is allowed
  m.SetActive(true);

  Rename(t.path("sub/deep/a.txt"), t.path("sub/deep/b.txt"));
  c.waitFor(1);
  // A folder made after the start is watched as well.
  t.mkdir("later");
  c.settle(200);
  t.write("later/c.txt", "x");
  Rename(t.path("later/c.txt"), t.path("later/d.txt"));
  c.waitFor(2);
  // Folder renames are not reported with fnFileName alone, but files inside follow the new folder name.
  Rename(t.path("sub"), t.path("moved"));
  c.settle(200);
  Rename(t.path("moved/deep/b.txt"), t.path("moved/deep/e.txt"));
  c.waitFor(3);
  c.settle(200);
  ASSERT_EQ(c.changes.size(), 3) << c.changes.join("\n").toStdString();
  EXPECT_EQ(c.changes[0], t.path("sub/deep/a.txt") + "->" + t.path("sub/deep/b.txt"));
  EXPECT_EQ(c.changes[1], t.path("later/c.txt") + "->" + t.path("later/d.txt"));
  EXPECT_EQ(c.changes[2], t.path("moved/deep/b.txt") + "->" + t.path("moved/deep/e.txt"));
}

TEST(FolderMonitor, WithoutSubtreeOnlyTheFolderItselfAndDirNamesByFilter) {
  TempTree t;
  t.write("sub/a.txt", "x");
  t.mkdir("d1");
  TFolderMonitor m;
  m.SetMonitorSubtree(false);
  Collector c;
  c.attach(m);
  m.SetFoldersList({t.root()});
  m.SetActive(true);
  Rename(t.path("sub/a.txt"), t.path("sub/b.txt"));  // below: not watched
  Rename(t.path("d1"), t.path("d2"));                // folder rename: fnDirName is in the default filter
  c.waitFor(1);
  c.settle();
  ASSERT_EQ(c.changes.size(), 1);
  EXPECT_EQ(c.changes[0], t.path("d1") + "->" + t.path("d2"));
}

TEST(FolderMonitor, MovesAcrossWatchedFoldersPairAndMovesOutAreDropped) {
  TempTree a, b, outside;
  a.write("x.txt", "1");
  a.write("y.txt", "2");
  TFolderMonitor m;
  Collector c;
  c.attach(m);
  m.SetFoldersList({a.root(), b.root()});
  m.SetActive(true);
  Rename(a.path("y.txt"), outside.path("y.txt"));  // leaves the watched folders: no pair
  Rename(outside.path("y.txt"), b.path("y.txt"));  // comes in from outside: no pair
  Rename(a.path("x.txt"), b.path("x.txt"));        // between two watched folders: one pair
  c.waitFor(1);
  c.settle(600);
  ASSERT_EQ(c.changes.size(), 1) << c.changes.join("\n").toStdString();
  EXPECT_EQ(c.changes[0], a.path("x.txt") + "->" + b.path("x.txt"));
}

TEST(FolderMonitor, ChangingListRestartsAndStopDeliversNothingMore) {
  TempTree a, b;
  a.write("1", "x");
  b.write("2", "x");
  TFolderMonitor m;
  Collector c;
  c.attach(m);
  m.SetFoldersList({a.root()});
  m.SetActive(true);
  m.SetFoldersList({b.root()});
  EXPECT_TRUE(m.Active());
  Rename(a.path("1"), a.path("1b"));
  Rename(b.path("2"), b.path("2b"));
  c.waitFor(1);
  c.settle(200);
  ASSERT_EQ(c.changes.size(), 1);
  EXPECT_EQ(c.changes[0], b.path("2") + "->" + b.path("2b"));

  // Changes queued but not yet delivered when the monitor stops are dropped.
  Rename(b.path("2b"), b.path("2c"));
  QThread::msleep(300);  // the thread has queued it by now
  m.SetActive(false);
  EXPECT_FALSE(m.Active());
  c.settle(200);
  EXPECT_EQ(c.changes.size(), 1);
}

TEST(FolderMonitor, MissingFoldersRaiseAndFilterFailureRestoresState) {
  TempTree t;
  TFolderMonitor m;
  m.SetFoldersList({t.path("missing1"), t.path("missing2")});
  try {
    m.SetActive(true);
    FAIL() << "no error raised";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
  EXPECT_FALSE(m.Active());

  // One missing folder among good ones is skipped silently.
  m.SetFoldersList({t.path("missing1"), t.root()});
  m.SetActive(true);
  EXPECT_TRUE(m.Active());
  // Setting the same filter does nothing; a different one restarts.
  m.SetFilter(27);
  EXPECT_TRUE(m.Active());
  m.SetFilter(FileChangeFilterBit(fnFileName));
  EXPECT_TRUE(m.Active());
  EXPECT_EQ(m.Filter(), FileChangeFilterBit(fnFileName));

  // A filter change that cannot be applied puts the old filter back and passes the error on: the only
  // watched folder is removed while watching, so the restart finds nothing to watch.
  const QString gone = t.mkdir("gone");
  m.SetFoldersList({gone});
  EXPECT_TRUE(m.Active());
  ASSERT_TRUE(QDir(gone).removeRecursively());
  EXPECT_THROW(m.SetFilter(27), std::system_error);
  EXPECT_EQ(m.Filter(), FileChangeFilterBit(fnFileName));
  EXPECT_FALSE(m.Active());
}

TEST(FolderMonitor, NamesThatAreNotUtf8AreReported) {
  TempTree t;
  const QByteArray root = QFile::encodeName(t.root());
  const QByteArray oldName = root + "/bad\xff.txt";
  FILE* f = std::fopen(oldName.constData(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  TFolderMonitor m;
  Collector c;
  c.attach(m);
  m.SetFoldersList({t.root()});
  m.SetActive(true);
  ASSERT_EQ(std::rename(oldName.constData(), (root + "/good.txt").constData()), 0);
  c.waitFor(1);
  ASSERT_EQ(c.changes.size(), 1);
  EXPECT_TRUE(c.changes[0].endsWith("->" + t.path("good.txt")));
}
