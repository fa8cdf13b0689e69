// The Gui half of the shell utilities: the drawing checks, bringing the main window to the front, the folder
// picker with the exclusion rule, and the argument lists handed to the desktop's programs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QWidget>

#include "core/zuqSettings.h"
#include "core/zuqUtilsShell.h"
#include "support/TestEnv.h"
#include "ui/dialogs/zuqFilePropertiesDlg.h"
#include "ui/zuqUtilsGui.h"

namespace {

struct TCall {
  QString Program;
  QStringList Args;
};

class UtilsGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellGuiHooks = TShellGuiHooks();
    ShellGuiHooks.OpenUrl = [this](const QUrl& U) {
      Urls << U.toString(QUrl::FullyEncoded);
      return OpenUrlResult;
    };
    ShellGuiHooks.RunProcess = [this](const QString& P, const QStringList& A, int) {
      Calls.push_back({P, A});
      return ProcessResult;
    };
    ShellGuiHooks.ShowWarning = [this](const QString& Text) { Warnings << Text; };
  }
  void TearDown() override { ShellGuiHooks = TShellGuiHooks(); }

  QStringList Urls, Warnings;
  std::vector<TCall> Calls;
  bool OpenUrlResult = true;
  int ProcessResult = 0;
};

}  // namespace

TEST_F(UtilsGuiTest, DrawingChecks) {
  EXPECT_TRUE(CheckGraphicsSubsystem());
  Settings.WereHwProblemsDetected = false;
  EXPECT_FALSE(CheckHwProblems());
  Settings.WereHwProblemsDetected = true;
  EXPECT_TRUE(CheckHwProblems());
  Settings.WereHwProblemsDetected = false;
}

TEST_F(UtilsGuiTest, FileUrlsAreFullyEncoded) {
  const QString url = EncodedFileUrl("/tmp/a b,c'd\"e%f;g$(h).txt");
  EXPECT_EQ(url, "file:///tmp/a%20b%2Cc%27d%22e%25f%3Bg%24%28h%29.txt");
  EXPECT_TRUE(QRegularExpression("^file://[A-Za-z0-9._~/%-]*$").match(url).hasMatch());
  EXPECT_EQ(QUrl(url).toLocalFile(), "/tmp/a b,c'd\"e%f;g$(h).txt");
}

TEST_F(UtilsGuiTest, FileManagerIsAskedWithArgumentLists) {
  twinlark::test::TempTree t;
  const QString file = t.write("x, y's.txt", "z");
  ASSERT_TRUE(OpenInExplorer(file));
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Program, "dbus-send");
  EXPECT_TRUE(Calls[0].Args.contains("org.freedesktop.FileManager1.ShowItems"));
  EXPECT_TRUE(Calls[0].Args.contains("array:string:" + EncodedFileUrl(file)));

  ASSERT_TRUE(ShowFileProperties(file));
  EXPECT_TRUE(Calls[1].Args.contains("org.freedesktop.FileManager1.ShowItemProperties"));

  // Without a file manager on the bus the folder opens in the default program.
  ProcessResult = 1;
  ASSERT_TRUE(OpenInExplorer(file));
  EXPECT_EQ(Urls.value(0), EncodedFileUrl(t.root()));
  Urls.clear();
  ASSERT_TRUE(OpenInExplorer(t.root()));
  EXPECT_TRUE(Calls.back().Args.contains("org.freedesktop.FileManager1.ShowFolders"));
  EXPECT_EQ(Urls.value(0), EncodedFileUrl(t.root()));
}

TEST_F(UtilsGuiTest, OpenFallsBackToOpenWithOnlyWhenAsked) {
  OpenUrlResult = false;
  EXPECT_FALSE(OpenFileDefault("/tmp/doc.xyz", false));
  EXPECT_TRUE(Calls.empty());
  EXPECT_EQ(Warnings, QStringList{"No program could open it:\n/tmp/doc.xyz    "});
  Warnings.clear();
  ProcessResult = 0;
  EXPECT_TRUE(OpenFileDefault("/tmp/doc 'q'.xyz", true));
  EXPECT_TRUE(Warnings.isEmpty());
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Program, "gdbus");
  EXPECT_TRUE(Calls[0].Args.contains("'file:///tmp/doc%20%27q%27.xyz'"));
  EXPECT_TRUE(Calls[0].Args.contains("{'ask': <true>}"));
}

// The desktop's opener as a program: a script that notes its one argument beside itself and ends with Exit,
// after Wait (a shell time) when given, as an opener does that waits for the program it started.
QString WriteOpener(twinlark::test::TempTree& T, const char* Name, int Exit, const char* Wait = nullptr) {
  QByteArray Script = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n";
  if (Wait) Script += QByteArray("sleep ") + Wait + "\n";
  Script += "exit " + QByteArray::number(Exit) + "\n";
  const QString P = T.write(QString::fromLatin1(Name), Script);
  QFile::setPermissions(P, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return P;
}

TEST_F(UtilsGuiTest, AnOpenerThatFailsIsToldWithThePath) {
  twinlark::test::TempTree t;
  ShellGuiHooks.OpenUrl = nullptr;  // the real opener, a program
  ProcessResult = 1;  // no file manager on the bus
  const QString Doc = t.write("report 1.csv", "a;b");
  const QString Web = QStringLiteral("https://example.org/help.html");
  // What the openers were given so far, sorted (they run side by side).
  auto Opened = [&t] {
    QFile F(t.path("opened"));
    QStringList L = F.open(QIODevice::ReadOnly) ? QString::fromUtf8(F.readAll()).split('\n', Qt::SkipEmptyParts)
                                               : QStringList();
    L.sort();
    return L;
  };

  // No program takes it (xdg-open's status 3): each caller says so, with the path or address, once the opener
  // has ended; none waits for it.
  ShellGuiHooks.OpenerProgram = WriteOpener(t, "fails", 3);
  EXPECT_TRUE(OpenFileDefault(Doc, false));
  EXPECT_TRUE(OpenInExplorer(Doc));
  EXPECT_TRUE(ShellOpen(Web));
  ASSERT_TRUE(twinlark::test::WaitFor([&] { return Warnings.size() == 3; })) << Warnings.join('|').toStdString();
  Warnings.sort();
  EXPECT_EQ(Warnings, (QStringList{"No file manager or program could open the folder:\n" + t.root() + "    ",
                                   "No program could open it:\n" + Doc + "    ",
                                   "No program could open it:\n" + Web + "    "}));
  QStringList Want{EncodedFileUrl(Doc), EncodedFileUrl(t.root()), Web};
  Want.sort();
  EXPECT_EQ(Opened(), Want);
  QFile::remove(t.path("opened"));

  // A missing opener fails the same way.
  Warnings.clear();
  ShellGuiHooks.OpenerProgram = t.path("no-such-opener");
  OpenFileDefault(Doc, false);
  ASSERT_TRUE(twinlark::test::WaitFor([&] { return !Warnings.isEmpty(); }));
  EXPECT_EQ(Warnings, QStringList{"No program could open it:\n" + Doc + "    "});

  // One that succeeds, and one that ends well after a while (it waited for the program it started): both took it.
  Warnings.clear();
  ShellGuiHooks.OpenerProgram = WriteOpener(t, "works", 0);
  EXPECT_TRUE(OpenFileDefault(Doc, false));
  EXPECT_TRUE(ShellOpen(Web));
  ShellGuiHooks.OpenerProgram = WriteOpener(t, "waits", 0, "0.5");
  EXPECT_TRUE(OpenInExplorer(t.root()));
  ASSERT_TRUE(twinlark::test::WaitFor([&] { return Opened().size() == 3; }));  // the missing one wrote nothing
  twinlark::test::WaitFor([&] { return !Warnings.isEmpty(); }, 1500);  // the waiting one has ended by then
  EXPECT_TRUE(Warnings.isEmpty()) << Warnings.join('|').toStdString();
}

TEST_F(UtilsGuiTest, ShellOpenKeepsWebAddresses) {
  ShellOpen("https://example.org/a?b=c");
  ShellOpen("/tmp/folder");
  EXPECT_EQ(Urls, (QStringList{"https://example.org/a?b=c", "file:///tmp/folder"}));
  EXPECT_TRUE(OpenRecycleBin());
  EXPECT_EQ(Urls.last(), "trash:///");
}

TEST_F(UtilsGuiTest, FolderPickerRefusesExcludedFolders) {
  twinlark::test::TempTree t;
  const QString excluded = t.mkdir("sys/inner");
  const QString fine = t.mkdir("docs");
  const QStringList savedExcl = Settings.PermanentExclusions;
  Settings.PermanentExclusions = {t.path("sys")};
  QString pick;
  QString startSeen;
  ShellGuiHooks.PickFolder = [&](const QString&, const QString& Start, QWidget*, bool, QString& Chosen) {
    startSeen = Start;
    Chosen = pick;
    return !pick.isEmpty();
  };
  int shown = 0;
  SettingsHooks.ShowError = [&](const QString&) { ++shown; };

  QString dir = fine;
  pick = excluded;
  EXPECT_FALSE(BrowseForFolder("Pick", dir, nullptr, false, true));
  EXPECT_EQ(dir, fine);
  EXPECT_EQ(startSeen, fine);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(BrowseForFolder("Pick", dir, nullptr, true, true));
  EXPECT_EQ(dir, excluded);

  pick = fine + "/";
  QStringList dirs{"old"};
  EXPECT_TRUE(BrowseForFolders("Pick", "/no/such/folder", dirs, nullptr, false, false));
  EXPECT_EQ(startSeen, QString());
  EXPECT_EQ(dirs, QStringList{fine});
  pick.clear();
  EXPECT_FALSE(BrowseForFolders("Pick", fine, dirs, nullptr, false, false));
  EXPECT_TRUE(dirs.isEmpty());

  SettingsHooks.ShowError = nullptr;
  Settings.PermanentExclusions = savedExcl;
}

TEST_F(UtilsGuiTest, MainWindowComesToTheFront) {
  QWidget w;
  w.resize(200, 100);
  InstallMainWindowActivator(&w);
  ActivateMainWindow();  // hidden: shown
  EXPECT_TRUE(w.isVisible());
  w.showMinimized();
  ActivateMainWindow();  // minimised: restored
  EXPECT_FALSE(w.isMinimized());
  SetMainWindowActivator(nullptr);
}

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "engine/zuqUndo.h"
#include "ui/zuqUndoForm.h"

TEST(UndoFormTest, ShowsPlainTextAndAnswersRetryOrOk) {
  for (const char* button : {"Button2", "Button3"}) {
    InstallUndoErrorLogWindow(nullptr);
    QTimer::singleShot(0, [button] {
      auto* form = qobject_cast<TfmUndo*>(QApplication::activeModalWidget());
      ASSERT_NE(form, nullptr);
      EXPECT_EQ(form->windowTitle(), "UNDO error log");
      EXPECT_EQ(form->StatusText->textFormat(), Qt::PlainText);
      EXPECT_EQ(form->LogText(), "/a/<b>x</b>.txt -> Original file does not exist");
      form->findChild<QPushButton*>(button)->click();
    });
    const int r = UndoHooks.ShowUndoErrorLog("Action completed with the following warnings:\nView error log",
                                             {"/a/<b>x</b>.txt -> Original file does not exist"});
    EXPECT_EQ(r, QString(button) == "Button2" ? 4 : 1);
  }
  UndoHooks = TUndoHooks();
}
