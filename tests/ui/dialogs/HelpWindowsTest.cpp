// The welcome screen, the quick tips (their table and the index rule), the about box and the Photos notes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "core/zuqSettings.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "ui/dialogs/zuqAbout.h"
#include "ui/dialogs/zuqDuplicatesResolveWizard.h"
#include "ui/dialogs/zuqPhotosDialog1.h"
#include "ui/dialogs/zuqTips.h"
#include "ui/dialogs/zuqWLCM.h"
#include "ui/zuqUtilsGui.h"
#include "zuqProductInfo.h"

using twinlark::test::TScriptedDialogs;
using twinlark::test::TScriptedDialogsScope;

namespace {

QString English(const QString& S) {
  QString R = S;
  return R.replace(QStringLiteral("$APP_NAME$"), QStringLiteral("Twinlark"));
}

}  // namespace

TEST(QuickTips, TableSplitsTextAndHint) {
  const QStringList T = BuildQuickTips(English);
  ASSERT_EQ(T.size(), 12);
  // Tip 1 keeps its paragraph break and has no hint; so has tip 6.
  EXPECT_TRUE(T[0].startsWith(QStringLiteral("Do you have lots of duplicate photos on your computer? Don’t worry, "
                                             "Twinlark is here")));
  EXPECT_TRUE(T[0].contains(QStringLiteral("duplicates.\n\nThen click")));
  EXPECT_TRUE(T[1].isEmpty());
  EXPECT_TRUE(T[11].isEmpty());
  // Tips 2 to 5: the text ends where "Hint" starts; the hint lacks "Hint: ".
  for (int K = 1; K <= 4; ++K) {
    EXPECT_FALSE(T[2 * K].contains(QStringLiteral("Hint"))) << K;
    EXPECT_FALSE(T[2 * K + 1].isEmpty()) << K;
    EXPECT_FALSE(T[2 * K + 1].startsWith(QStringLiteral("Hint"))) << K;
  }
  EXPECT_TRUE(T[2].contains(QStringLiteral("from the file manager directly into Twinlark")));
  EXPECT_EQ(T[3], QStringLiteral("by holding down the Shift key you can drag and drop multiple folders at once."));
  EXPECT_TRUE(T[7].startsWith(QStringLiteral("If you want to restore a file you've just moved")));
  EXPECT_TRUE(T[6].contains(QStringLiteral("you’ll be able")));

  // "Hint" translated but the tips not: whole texts, no hints.
  const QStringList G = BuildQuickTips([](const QString& S) {
    return S == QLatin1String("Hint") ? QStringLiteral("Tipp") : English(S);
  });
  for (int K = 0; K < 6; ++K) EXPECT_TRUE(G[2 * K + 1].isEmpty()) << K;
  EXPECT_TRUE(G[2].contains(QStringLiteral("Hint: by holding")));
}

TEST(QuickTips, EachOpeningStartsOneTipLater) {
  // (stored index, tip shown first): the index is raised by one and then taken modulo six, -1 shows tip 1.
  const std::pair<int, int> Cases[] = {{-1, 0}, {0, 1}, {4, 5}, {5, 0}, {17, 0}, {-7, 5}};
  for (const auto& [Stored, Shown] : Cases) {
    TScriptedDialogs Dlg;
    TScriptedDialogsScope Scope(Dlg);
    Settings.QuickTipIndex = Stored;
    QString Text;
    Dlg.DialogHandlers["TfrmQTips"] = [&](QDialog& D) {
      Text = D.findChild<QLabel*>(QStringLiteral("lblText"))->text();
      return 1;
    };
    EXPECT_EQ(ShowQuickTips(), 1);
    EXPECT_EQ(Settings.QuickTipIndex, Shown) << Stored;
    EXPECT_EQ(Text, BuildQuickTips()[2 * Shown].trimmed()) << Stored;
  }
}

TEST(QuickTips, PreviousAndNextWrapAround) {
  const QStringList Tips = BuildQuickTips();
  Settings.QuickTipIndex = 0;
  TfrmQTips W(Tips);
  W.txtPreviousMouseDown();
  EXPECT_EQ(Settings.QuickTipIndex, 5);
  EXPECT_EQ(W.lblText->text(), Tips[10].trimmed());
  EXPECT_TRUE(W.txtHint->isHidden());
  W.txtNextMouseDown();
  EXPECT_EQ(Settings.QuickTipIndex, 0);
  W.txtNextMouseDown();
  EXPECT_EQ(Settings.QuickTipIndex, 1);
  EXPECT_FALSE(W.txtHint->isHidden());
  EXPECT_EQ(W.lblTextHint->text(), Tips[3]);
}

// Every tip, in English and in the German of the language file (longer), ends above Previous and Next: the card
// grows to its longest tip and keeps that height while the user pages. German quotes as German prose does.
TEST(QuickTips, NoTipRunsIntoPreviousAndNext) {
  QFile File(QStringLiteral(TWINLARK_TEST_DATA_DIR "/../../Languages/de.lng"));
  ASSERT_TRUE(File.open(QIODevice::ReadOnly));
  QHash<QString, QString> German;
  for (QString Line : QString::fromUtf8(File.readAll()).split(QStringLiteral("\r\n"))) {
    Line.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    const qsizetype Eq = Line.indexOf(u'=');
    if (Eq > 0 && !Line.startsWith(u';')) German.insert(Line.left(Eq), Line.mid(Eq + 1));
  }
  const auto ToGerman = [&](const QString& S) {
    QString Key = S;
    Key.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return English(German.value(Key, Key));
  };
  for (const bool InGerman : {false, true}) {
    const QStringList Tips = InGerman ? BuildQuickTips(ToGerman) : BuildQuickTips(English);
    ASSERT_EQ(Tips.size(), 12);
    if (InGerman) ASSERT_TRUE(Tips[4].startsWith(QStringLiteral("Um Duplikate zu finden")));
    // The names a German tip quotes stand in German quotation marks, each opened one closed.
    for (const QString& T : Tips) {
      if (!InGerman) break;
      EXPECT_FALSE(T.contains(u'"')) << T.toStdString();
      EXPECT_EQ(T.count(QChar(0x201E)), T.count(QChar(0x201C))) << T.toStdString();
    }
    if (InGerman) EXPECT_TRUE(Tips[4].contains(QString::fromUtf8("„In Suche einschließen“")));
    // Tip 6 sends the user to the assistant where the header's menu has it, by the name the menu gives it.
    EXPECT_TRUE(Tips[10].contains(InGerman ? QString::fromUtf8("„") + ToGerman(QStringLiteral("Open Assistant")) + QString::fromUtf8("“")
                                           : QStringLiteral("\"Open Assistant\"")))
        << Tips[10].toStdString();
    EXPECT_FALSE(Tips[10].contains(QStringLiteral("Assist")) && Tips[10].contains(QStringLiteral("...")));
    Settings.QuickTipIndex = 0;
    TfrmQTips W(Tips);
    const int Height = W.height();
    for (int K = 0; K < 6; ++K) {
      SCOPED_TRACE(std::to_string(K) + (InGerman ? " de" : " en"));
      EXPECT_EQ(Settings.QuickTipIndex, K);
      const QLabel* Last = W.lblTextHint->text().isEmpty() ? W.lblText : W.lblTextHint;
      EXPECT_LT(Last->geometry().bottom(), W.txtPrevious->geometry().top());
      EXPECT_LT(Last->geometry().bottom(), W.Image4->geometry().top());
      EXPECT_LE(W.Image4->geometry().bottom(), W.height());
      EXPECT_EQ(W.height(), Height);
      W.txtNextMouseDown();
    }
  }
}

TEST(WelcomeScreen, TipsLinkAndStoredSwitch) {
  {
    TScriptedDialogs Dlg;
    TScriptedDialogsScope Scope(Dlg);
    Settings.ShowWLCM = true;
    Dlg.DialogHandlers["TfmWLCM"] = [](QDialog& D) {
      auto& W = static_cast<TfmWLCM&>(D);
      EXPECT_TRUE(W.chkShowWLCM->isChecked());
      EXPECT_EQ(W.lbSeeTips->text(), QStringLiteral("See Tips on Using Twinlark"));
      emit W.lbSeeTips->clicked();
      return W.result();
    };
    EXPECT_EQ(ShowWelcomeScreen(), 4);
    EXPECT_TRUE(Settings.ShowWLCM);
  }
  // Unticking the box (by its text) and leaving with Escape stores false at once; Enter closes too.
  for (const Qt::Key Key : {Qt::Key_Escape, Qt::Key_Return}) {
    Settings.ShowWLCM = true;
    TfmWLCM W;
    W.show();
    emit W.txtShowWLCM->clicked();
    QTest::keyClick(&W, Key);
    EXPECT_FALSE(W.isVisible());
    EXPECT_EQ(W.result(), mrCancel);
    EXPECT_FALSE(Settings.ShowWLCM);
    Settings.LoadSettings(true);
    EXPECT_FALSE(Settings.ShowWLCM);
  }
}

TEST(AboutBox, VersionLinksAndClipboardText) {
  const struct {
    const char* Kernel;
    const char* Line;
  } Cases[] = {{"6.1.0-18-amd64", "Linux 6.1.0 (Debian GNU/Linux 12)"},
               {"5.10", "Linux 5.10.0 (Debian GNU/Linux 12)"},
               {"", "Linux 0.0.0 (Debian GNU/Linux 12)"}};
  for (const auto& C : Cases) {
    EXPECT_EQ(ProductInfoText(QStringLiteral("0.1.0.0"), QLatin1String(C.Kernel),
                              QStringLiteral("Debian GNU/Linux 12")),
              QStringLiteral("Product: Twinlark\r\nBuild: 0.1.0.0\r\n") + QLatin1String(C.Line) +
                  QStringLiteral("\r\n"));
  }
  EXPECT_EQ(HostOfUrl(QStringLiteral("https://example.org/")), QStringLiteral("example.org"));

  const QString Saved = QCoreApplication::applicationVersion();
  QCoreApplication::setApplicationVersion(QString());
  {
    TfmAbout A;
    EXPECT_EQ(A.txtVersion->text(), QStringLiteral("V 0.0.0.0"));
    EXPECT_FALSE(A.lbURL->text().contains(QStringLiteral("://")));
    A.lCopyToClipboardClick();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(
        QStringLiteral("Product: Twinlark\r\nBuild: 0.0.0.0\r\nLinux ")));
  }
  QCoreApplication::setApplicationVersion(Saved);

  TScriptedDialogs Dlg;
  TScriptedDialogsScope Scope(Dlg);
  Dlg.DialogHandlers["TfmAbout"] = [](QDialog& D) {
    emit static_cast<TfmAbout&>(D).imButton->clicked();
    return D.result();
  };
  EXPECT_EQ(TfmAbout::Execute(), mrOk);

  // A link that no program opens says so, with its address.
  ShellGuiHooks.OpenerProgram = QStringLiteral("false");
  Dlg.DialogHandlers["TfmAbout"] = [](QDialog& D) {
    emit static_cast<TfmAbout&>(D).lbEula->clicked();
    emit static_cast<TfmAbout&>(D).imButton->clicked();
    return D.result();
  };
  TfmAbout::Execute();
  QStringList Told;
  // The opener is watched, not waited for: its failure is told when it ends.
  twinlark::test::WaitFor([&] {
    Told.clear();
    for (const auto& C : Dlg.Calls)
      if (C.Kind.startsWith("MessageDlg")) Told << C.Text;
    return !Told.isEmpty();
  });
  ShellGuiHooks = TShellGuiHooks{};
  ASSERT_EQ(Told.size(), 1) << Told.join('|').toStdString();
  EXPECT_EQ(Told[0], QStringLiteral("No program could open it:\n") + QString::fromUtf8(ProductLicenseUrl) +
                        QStringLiteral("    "));
}

TEST(PhotosNotes, TickedBoxStopsTheNote) {
  EXPECT_EQ(ShowIPTrashMessage(), 5);
  TScriptedDialogs Dlg;
  TScriptedDialogsScope Scope(Dlg);
  for (const bool Tick : {false, true}) {
    for (const char* Name : {"TfmPhotosDialog1", "TfmPhotosDialog2"}) {
      Dlg.DialogHandlers[QLatin1String(Name)] = [Tick](QDialog& D) {
        auto& N = static_cast<TfmPhotosDialog1&>(D);
        EXPECT_FALSE(N.cbDontAutoShow->isChecked());  // shown automatically: the box starts unticked
        N.cbDontAutoShow->setChecked(Tick);
        emit N.imgCloseButton->clicked();
        return N.result();
      };
    }
    EXPECT_EQ(TfmPhotosDialog1::ShowForm(true), !Tick);
    EXPECT_EQ(TfmPhotosDialog2::ShowForm(true), !Tick);
  }
  EXPECT_EQ(Dlg.Calls.back().Text, QStringLiteral("TfmPhotosDialog2"));
  TfmPhotosDialog2 Second(nullptr, false);
  EXPECT_TRUE(Second.cbDontAutoShow->isChecked());
  EXPECT_NE(Second.findChild<QLabel*>(QStringLiteral("Text012")), nullptr);
}
