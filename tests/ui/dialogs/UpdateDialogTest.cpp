// The update dialog against a loopback update server with a throw-away signing key: the offer, the verified
// download into Downloads, every way a download can go wrong (nothing is left and nothing opened), Cancel, and
// the silent start-up check.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEnterEvent>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QAction>
#include <QTcpServer>

#include "core/zuqSettings.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "support/UpdateServer.h"
#include "ui/MainWindowFixture.h"
#include "core/zuqScanLog.h"
#include "ui/dialogs/zuqHelpDialogs.h"
#include "ui/dialogs/zuqUpdate.h"
#include "ui/zuqMainDialogs.h"
#include "ui/zuqUtilsGui.h"

using namespace twinlark::test;

namespace {

const QString InfoPath = QStringLiteral("/files/autoupdate.txt");
const QString DebPath = QStringLiteral("/release/twinlark_9.0.0.1_amd64.deb");

class UpdateDialogTest : public ::testing::Test {
 protected:
  // Points the global debugging update server at this run's loopback server; TearDown clears it
  // again, because Settings outlives the fixture.
  void SetUp() override {
    Settings.DbgAUServer = Server.Host();
    Settings.CheckForUpdates = true;
    // The settings' debugging server with the test key of this run.
    const QString Key = QString::fromLatin1(Keys.Public);
    UpdateCheckSetup = [this, Key](TUpdateCheck& C) {
      C.SetEndpoint(UpdateEndpoint(Settings.DbgAUServer, Key));
      C.SetLocalVersion(QStringLiteral("0.1.0.0"));
      C.SetFolders(Tree.path("cache"), Tree.path("Downloads"));
      // The short timeout is what ends the stalled download case. The Cancel test wraps this hook
      // and raises it so that only Cancel can end its wait.
      C.SetTimeoutMs(1500);
    };
    // Nothing is really launched: both hooks only record the command line or URL in Opened, so
    // tests can check that a success opens exactly one thing and a failure opens nothing.
    ShellGuiHooks.RunProcess = [this](const QString& Program, const QStringList& Args, int) {
      Opened << Program + u' ' + Args.join(u' ');
      return 0;
    };
    ShellGuiHooks.OpenUrl = [this](const QUrl& U) {
      Opened << U.toString();
      return true;
    };
    // Routes the dialogs through Dlg's handlers. TearDown unhooks it before Dlg is destroyed with
    // the fixture.
    SetDialogs(&Dlg);
    // 300000 pseudo-random bytes from seed 7. The failure test builds a body of the same size from
    // seed 8, so only the hash tells the two apart.
    Package = RandomBytes(300000, 7);
    Publish(QStringLiteral("9.0.0.1"), Package);
    Server.Serve(DebPath, Package);
  }
  // Restores every global that SetUp changed: the dialog routing, the check hook, the shell hooks
  // and the debugging server.
  void TearDown() override {
    SetDialogs(nullptr);
    UpdateCheckSetup = nullptr;
    ShellGuiHooks = TShellGuiHooks{};
    Settings.DbgAUServer.clear();
  }
  // Serves signed update information for Version whose package is Body.
  void Publish(const QString& Version, const QByteArray& Body, bool FlipAfterSigning = false) {
    // The information names the package by its loopback URL and is built from Body, so what the
    // check downloads is compared against these bytes.
    QByteArray Info = UpdateInfoText(Version, Server.Url(DebPath), Body);
    const QByteArray Sig = Keys.Sign(Info);
    // Changes one byte after signing: the first "9.0" becomes "8.0". The text and its signature
    // then disagree, while the information stays well-formed.
    if (FlipAfterSigning) Info[Info.indexOf("9.0")] = '8';
    Server.Serve(InfoPath, Info);
    // The signature is served at the information path with ".sig" appended. The check requests it
    // second, as OfferThenVerifiedDownload expects.
    Server.Serve(InfoPath + QStringLiteral(".sig"), Sig);
  }
  // Runs the menu's check; Script acts on the dialog once it has its answer.
  int RunDialog(const std::function<void(TfmUpdate&)>& Script) {
    // Counts how often the handler ran, so a return of 1 means the dialog came up exactly once for
    // this check.
    int States = 0;
    Dlg.DialogHandlers["TfmUpdate"] = [&](QDialog& D) {
      auto& U = static_cast<TfmUpdate&>(D);
      // Before any answer, the dialog shows the checking text with OK disabled. Only after the
      // state leaves 0 does the script run.
      EXPECT_FALSE(U.bOK->isEnabled());
      EXPECT_EQ(U.StatusText->text(), QStringLiteral("Checking for updates…"));
      EXPECT_TRUE(WaitFor([&] { return U.State() != 0; }));
      ++States;
      Script(U);
      return U.result();
    };
    // false selects the menu's check, which always shows the dialog; the silent start-up check
    // passes true.
    ExecuteUpdateCheck(false);
    return States;
  }
  // Lists what is left under cache and Downloads. Every failure and cancel case expects this list
  // to be empty, so no partial or cached file may survive.
  QStringList LeftOver() const { return Tree.entries({QStringLiteral("cache"), QStringLiteral("Downloads")}); }

  TUpdateKeys Keys;
  TUpdateServer Server;
  TScriptedDialogs Dlg;
  TempTree Tree;
  QByteArray Package;
  QStringList Opened;
};

}  // namespace

TEST_F(UpdateDialogTest, OfferThenVerifiedDownload) {
  EXPECT_EQ(RunDialog([&](TfmUpdate& U) {
              EXPECT_EQ(U.State(), 2);
              EXPECT_EQ(U.StatusText->text(), QStringLiteral("New version available:  9.0.0.1"));
              EXPECT_TRUE(U.bYes->isVisibleTo(&U) && U.bNo->isVisibleTo(&U));
              EXPECT_FALSE(U.bOK->isVisibleTo(&U));
              // While the offer is up, neither Cancel nor a close request ends the dialog:
              // result() stays 0, close() returns false and the window stays visible.
              U.done(mrCancel);  // refused: the dialog stays open
              EXPECT_EQ(U.result(), 0);
              U.show();  // so is the system's close request (Alt+F4)
              EXPECT_FALSE(U.close());
              EXPECT_TRUE(U.isVisible());
              U.bYesClick();
              // State 5 is reached only after the whole body has arrived and been checked against
              // the information.
              ASSERT_TRUE(WaitFor([&] { return U.State() == 5; }));
              EXPECT_EQ(U.StatusText->text(), QStringLiteral("Update downloaded: twinlark_9.0.0.1_amd64.deb"));
              emit U.bOK->clicked();
            }),
            1);
  // The exact order is: the information, then its signature, then a HEAD for the package's size,
  // then the GET. Any extra or reordered request fails the test.
  EXPECT_EQ(Server.Requests, (QStringList{"GET " + InfoPath, "GET " + InfoPath + ".sig", "HEAD " + DebPath,
                                          "GET " + DebPath}));
  const QString Delivered = Tree.path("Downloads/twinlark_9.0.0.1_amd64.deb");
  QFile F(Delivered);
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  EXPECT_EQ(F.readAll(), Package);
  // Only the delivered file remains; the cache folder is left empty.
  EXPECT_EQ(LeftOver(), QStringList{"Downloads/twinlark_9.0.0.1_amd64.deb"});
  ASSERT_EQ(Opened.size(), 1);
  // Exactly one command is launched on success, and its recorded command line contains ShowItems.
  EXPECT_TRUE(Opened[0].contains(QStringLiteral("ShowItems"))) << Opened[0].toStdString();

  // A second download never replaces the first.
  RunDialog([&](TfmUpdate& U) {
    U.bYesClick();
    ASSERT_TRUE(WaitFor([&] { return U.State() == 5; }));
    emit U.bOK->clicked();
  });
  // The existing file is kept, and the new one gets "-1" inserted before the extension.
  EXPECT_TRUE(QFile::exists(Tree.path("Downloads/twinlark_9.0.0.1_amd64-1.deb")));
}

TEST_F(UpdateDialogTest, InformationThatFailsItsSignatureSaysItCouldNotBeVerified) {
  // The flipped byte leads to state 6. Only OK is offered, and the package is never requested.
  Publish(QStringLiteral("9.0.0.1"), Package, true);
  RunDialog([&](TfmUpdate& U) {
    EXPECT_EQ(U.State(), 6);
    EXPECT_EQ(U.StatusText->text(), QStringLiteral("The update information could not be verified"));
    EXPECT_TRUE(U.bOK->isEnabled() && U.bOK->isVisibleTo(&U));
    EXPECT_FALSE(U.bYes->isVisibleTo(&U));
    emit U.bOK->clicked();
  });
  EXPECT_FALSE(Server.Requested(DebPath));
  // Without its signature file the information is not trusted either.
  Publish(QStringLiteral("9.0.0.1"), Package);
  // A 404 on the signature also leads to state 6, and the package stays unrequested.
  Server.Serve(InfoPath + QStringLiteral(".sig"), TUpdateServer::TRoute{QByteArray(), 404});
  RunDialog([&](TfmUpdate& U) {
    EXPECT_EQ(U.State(), 6);
    emit U.bOK->clicked();
  });
  EXPECT_FALSE(Server.Requested(DebPath));
  // Signed information that lacks a field is no answer either.
  Server.ServeSigned(InfoPath, "Product: Twinlark\nVersion: 9.0.0.1\n", Keys);
  RunDialog([&](TfmUpdate& U) {
    EXPECT_EQ(U.State(), 7);
    EXPECT_EQ(U.ConfirmText->text(), QStringLiteral("The update information is incomplete"));
    emit U.bOK->clicked();
  });
}

TEST_F(UpdateDialogTest, CancelLeavesTheCheckWhileAServerHoldsTheConnectionSilent) {
  // The information route stalls, so the first request never gets a complete answer and the state
  // stays 0.
  Server.Serve(InfoPath, TUpdateServer::TRoute{QByteArray("Product: Twinlark"), 200, TUpdateServer::TBody::Stall});
  // Long enough that only Cancel can end the wait.
  const auto Setup = UpdateCheckSetup;
  // Wraps the fixture's hook so that every other setting stays the same and only the timeout
  // changes.
  UpdateCheckSetup = [Setup](TUpdateCheck& C) {
    Setup(C);
    C.SetTimeoutMs(600000);
  };
  // RunDialog is not used here: its handler waits for the state to leave 0, which never happens
  // while the server holds the connection.
  Dlg.DialogHandlers["TfmUpdate"] = [&](QDialog& D) {
    auto& U = static_cast<TfmUpdate&>(D);
    EXPECT_TRUE(WaitFor([&] { return Server.Requested(InfoPath); }));
    EXPECT_EQ(U.State(), 0);
    EXPECT_TRUE(U.bCancel->isVisibleTo(&U) && U.bCancel->isEnabled());
    emit U.bCancel->clicked();
    EXPECT_TRUE(WaitFor([&] { return U.result() == mrOk; }, 2000));
    return U.result();
  };
  ExecuteUpdateCheck(false);
  // No signature request follows, which shows that Cancel stopped the check itself and not just
  // the window.
  EXPECT_FALSE(Server.Requested(InfoPath + QStringLiteral(".sig")));
}

TEST_F(UpdateDialogTest, FailedDownloadsLeaveNothing) {
  using B = TUpdateServer::TBody;
  // Seed 8 gives the same length as Package but different bytes, so only the hash check can reject
  // it.
  const QByteArray Other = RandomBytes(300000, 8);
  const struct {
    const char* Name;
    TUpdateServer::TRoute Route;
  } Cases[] = {{"wrong hash", {Other}},
               {"short body", {Package, 200, B::Cut}},
               {"long body", {Package + "more", 200, B::Overfill, Package.size()}},
               {"stalled", {Package, 200, B::Stall}},
               {"length differs", {Package.left(1000)}},
               {"not found", {QByteArray(), 404}}};
  // Each case replaces the package route and runs a whole check. Every one must end in state 4
  // with a red, non-empty reason, leave no file and open nothing.
  for (const auto& C : Cases) {
    Server.Serve(DebPath, C.Route);
    Opened.clear();
    RunDialog([&](TfmUpdate& U) {
      U.bYesClick();
      ASSERT_TRUE(WaitFor([&] { return U.State() == 4; })) << C.Name;
      EXPECT_EQ(U.StatusText->text(), QStringLiteral("Error downloading update:")) << C.Name;
      EXPECT_FALSE(U.ConfirmText->text().isEmpty()) << C.Name;
      if (QByteArray(C.Name) == "length differs")  // HEAD announces another size than the information
        EXPECT_EQ(U.ConfirmText->text(), QStringLiteral("Server response incorrect"));
      // Failure reasons are styled red; the test checks for the colour text in the label's style
      // sheet.
      EXPECT_TRUE(U.ConfirmText->styleSheet().contains(QStringLiteral("#FF0000"))) << C.Name;
      EXPECT_TRUE(U.bOK->isEnabled());
      emit U.bOK->clicked();
    });
    EXPECT_TRUE(LeftOver().isEmpty()) << C.Name << ": " << LeftOver().join(u' ').toStdString();
    EXPECT_TRUE(Opened.isEmpty()) << C.Name;
  }
}

// A reason of three lines and more (here a long downloads folder that cannot be made) is shown whole: the
// dialog grows below it and keeps its check box and buttons under it.
TEST_F(UpdateDialogTest, AReasonOfSeveralLinesIsShownWhole) {
  // A plain file stands where the downloads path needs a folder, so the folder cannot be made. The
  // long names below it make the reason wrap to several lines.
  Tree.write("a file standing where a folder is wanted", "x");
  const QString Downloads = Tree.path("a file standing where a folder is wanted/with a long folder name below it/"
                                      "and another long one under that/Downloads");
  const auto Setup = UpdateCheckSetup;
  // Captures Setup and Downloads by reference. This holds because RunDialog finishes inside this
  // test, and TearDown clears the hook afterwards.
  UpdateCheckSetup = [&](TUpdateCheck& C) {
    Setup(C);
    C.SetFolders(Tree.path("cache"), Downloads);
  };
  RunDialog([&](TfmUpdate& U) {
    U.show();
    U.bYesClick();
    ASSERT_TRUE(WaitFor([&] { return U.State() == 4; }));
    const QLabel* L = U.ConfirmText;
    EXPECT_TRUE(L->text().contains(Downloads)) << L->text().toStdString();
    // heightForWidth at the label's current width gives the height the wrapped text needs. The
    // label must be at least that tall and lie inside the dialog.
    const int Needed = L->heightForWidth(L->width());
    EXPECT_GE(Needed, 3 * L->fontMetrics().lineSpacing());  // three lines at least
    EXPECT_GE(L->height(), Needed);
    EXPECT_TRUE(U.rect().contains(L->geometry()));
    // OK and the check box must start at or below the label's bottom edge, so neither covers the
    // reason.
    for (const QWidget* Below : std::initializer_list<const QWidget*>{U.bOK, U.chkCheckForUpdates})
      EXPECT_GE(Below->y(), L->geometry().bottom()) << Below->objectName().toStdString();
    EXPECT_TRUE(U.rect().contains(U.bOK->geometry()));
    emit U.bOK->clicked();
  });
}

TEST_F(UpdateDialogTest, CancelAbortsAtOnce) {
  // The package is throttled, so the progress bar moves above 0 while the download is still
  // running, and Cancel lands mid-transfer.
  Server.Serve(DebPath, TUpdateServer::TRoute{Package, 200, TUpdateServer::TBody::Throttle});
  RunDialog([&](TfmUpdate& U) {
    U.bYesClick();
    ASSERT_TRUE(WaitFor([&] { return U.DownloadProgress->value() > 0; }));
    emit U.bCancel->clicked();
    ASSERT_TRUE(WaitFor([&] { return U.result() == mrOk; }, 2000));
  });
  // The partly written download is gone after Cancel, and nothing was opened.
  EXPECT_TRUE(LeftOver().isEmpty()) << LeftOver().join(u' ').toStdString();
  EXPECT_TRUE(Opened.isEmpty());
}

TEST_F(UpdateDialogTest, SilentCheckShowsOnlyANewerVersion) {
  // The same version: no window, and what waits for the check runs afterwards.
  Publish(QStringLiteral("0.1.0.0"), Package);
  bool After = false;
  // The silent check runs in the background. The assert checks it is still running, so the
  // callback below is registered during the check and not after it.
  ExecuteUpdateCheck(true);
  ASSERT_TRUE(SilentUpdateCheckRunning());
  AfterSilentUpdateCheck([&] { After = true; });
  // After runs once the check finishes, even though the equal version brought up no dialog or
  // message at all.
  ASSERT_TRUE(WaitFor([&] { return After; }));
  EXPECT_TRUE(Dlg.Calls.empty());
  // A newer one: the offer comes up.
  Publish(QStringLiteral("9.0.0.1"), Package);
  int Shown = 0;
  Dlg.DialogHandlers["TfmUpdate"] = [&](QDialog& D) {
    auto& U = static_cast<TfmUpdate&>(D);
    ++Shown;
    EXPECT_EQ(U.State(), 2);
    // Declining with No ends the offer without requesting the package.
    emit U.bNo->clicked();
    return U.result();
  };
  ExecuteUpdateCheck(true);
  // The dialog is shown from the background check, so the test waits until the check is over
  // before counting.
  ASSERT_TRUE(WaitFor([&] { return !SilentUpdateCheckRunning(); }));
  EXPECT_EQ(Shown, 1);
  EXPECT_FALSE(Server.Requested(DebPath));
}

namespace {

class UpdateDialogInWindowTest : public MainWindowFixture<> {
 protected:
  // Only the version and the timeout are set here. The endpoint follows Settings.DbgAUServer,
  // which each case below changes.
  void SetUp() override {
    MainWindowFixture::SetUp();
    InstallHelpDialogs();
    UpdateCheckSetup = [](TUpdateCheck& C) {
      C.SetLocalVersion(QStringLiteral("0.1.0.0"));
      C.SetTimeoutMs(5000);
    };
  }
  void TearDown() override {
    UpdateCheckSetup = nullptr;
    Settings.DbgAUServer.clear();
    // Resets the main window's dialog hooks that InstallHelpDialogs set, before the base fixture
    // tears the window down.
    MainWindowDialogs = TMainWindowDialogs{};
    MainWindowFixture::TearDown();
  }
};

// A loopback port nothing listens on.
QString ClosedPort() {
  // Takes a free loopback port. When S goes out of scope the listener closes, leaving a port where
  // connections are refused.
  QTcpServer S;
  EXPECT_TRUE(S.listen(QHostAddress::LocalHost));
  return QStringLiteral("127.0.0.1:") + QString::number(S.serverPort());
}

}  // namespace

TEST_F(UpdateDialogInWindowTest, ACheckThatGetsNoAnswerSaysItCouldNotCheckAndWhy) {
  TUpdateServer Server;
  const QString Closed = ClosedPort();
  // The "503" case appends /down to the host, so its information path becomes this route. The
  // "404" case uses the bare host, whose information path is not served.
  Server.Serve(QStringLiteral("/down/files/autoupdate.txt"), TUpdateServer::TRoute{QByteArray(), 503});
  const struct {
    const char* Name;
    QString DbgServer;
    QString Reason;  // the reason shown, or a part of it
  } Cases[] = {
      {"closed port", Closed, QStringLiteral("No update server answers at ") + Closed +
                                  QStringLiteral(" (the connection was refused)")},
      {"404", Server.Host(), QStringLiteral("The update server ") + Server.Host() + QStringLiteral(" answered 404 Not Found")},
      {"503", Server.Host() + QStringLiteral("/down"),
       QStringLiteral("The update server ") + Server.Host() + QStringLiteral(" answered 503 Service Unavailable")},
      // Without a name server (no network) the name fails as well, or the wait for it ends: either names it.
      {"name that does not resolve", QStringLiteral("update.invalid"), QStringLiteral("update.invalid")},
  };
  OpenWindow();
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Settings.DbgAUServer = C.DbgServer;
    int Shown = 0;
    Dlg.DialogHandlers["TfmUpdate"] = [&](QDialog& D) {
      auto& U = static_cast<TfmUpdate&>(D);
      ++Shown;
      // The long wait leaves time for name resolution to fail or time out in the unresolvable-name
      // case.
      EXPECT_TRUE(WaitFor([&] { return U.State() != 0; }, 30000));
      EXPECT_EQ(U.State(), 7);
      EXPECT_EQ(U.StatusText->text(), QStringLiteral("Could not check for updates:"));
      EXPECT_TRUE(U.ConfirmText->isVisibleTo(&U));
      EXPECT_TRUE(U.ConfirmText->text().contains(C.Reason)) << U.ConfirmText->text().toStdString();
      EXPECT_TRUE(U.bOK->isEnabled() && U.bOK->isVisibleTo(&U));
      EXPECT_FALSE(U.bYes->isVisibleTo(&U));
      emit U.bOK->clicked();
      return U.result();
    };
    // The check is triggered through the main window's menu action, so the test covers the same
    // path a user takes.
    Control<QAction>(Main.get(), "miUpdate")->trigger();
    EXPECT_EQ(Shown, 1);
  }
  // The window is recreated with CheckForUpdates set, so the start-up check runs silently against
  // the closed port.
  Main.reset();

  // At start-up the same failure shows nothing and goes to the log with its cause.
  Settings.DbgAUServer = Closed;
  Settings.CheckForUpdates = true;
  Settings.EnableLogging = true;
  Dlg.Calls.clear();
  Dlg.DialogHandlers.erase("TfmUpdate");
  OpenWindow();
  ASSERT_TRUE(WaitFor([] { return !SilentUpdateCheckRunning(); }));
  Pump(50);
  // Any dialog or message recorded during the silent failure counts as a test failure.
  for (const TDialogCall& Call : Dlg.Calls) ADD_FAILURE() << Call.Kind.toStdString() << ": " << Call.Text.toStdString();
  QFile Log(GetLogger().LogFileName());
  ASSERT_TRUE(Log.open(QIODevice::ReadOnly)) << Log.fileName().toStdString();
  // The log is read as raw bytes and decoded as UTF-16, taking half the byte count as the number
  // of code units.
  const QByteArray Bytes = Log.readAll();  // UTF-16
  EXPECT_TRUE(QString::fromUtf16(reinterpret_cast<const char16_t*>(Bytes.constData()), Bytes.size() / 2)
                  .contains(QStringLiteral("[Error]: Update check: No update server answers at ") + Closed +
                            QStringLiteral(" (the connection was refused)")))
      << Log.fileName().toStdString();
}

TEST_F(UpdateDialogInWindowTest, HoverTextShowsInTheStatusLine) {
  OpenWindow();
  // A check refused before it asks anything: no network.
  TUpdateCheck Check;
  Check.SetEndpoint(TUpdateEndpoint{QUrl(QStringLiteral("http://example.invalid/files/autoupdate.txt")), {}, false});
  TfmUpdate U(&Check, Main.get());
  // A status text is set first, so the test shows that Leave empties the line rather than
  // restoring "12 files".
  Main->SetStatusInfo(QStringLiteral("12 files"));
  QEnterEvent Enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QCoreApplication::sendEvent(U.chkCheckForUpdates, &Enter);
  // Entering the check box puts its hint, with a leading space, into the main window's status
  // line.
  EXPECT_EQ(Main->StatusInfo(), QStringLiteral(" Application performs a check for updates on Startup"));
  QEvent Leave(QEvent::Leave);
  QCoreApplication::sendEvent(U.chkCheckForUpdates, &Leave);
  EXPECT_EQ(Main->StatusInfo(), QString());
}
