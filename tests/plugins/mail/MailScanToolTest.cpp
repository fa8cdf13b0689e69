// The headless mail-scan tool as a developer runs it on a folder of mailboxes: a file name holding control
// characters is written escaped on stderr (never acted on by the terminal), and each mbox row names its mailbox file.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "support/TestEnv.h"

using twinlark::test::TempTree;

namespace {

TEST(MailScanTool, EscapesControlsOnStderrAndNamesTheMailboxOfARow) {
  const QString Tool = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-mail-scan");
  ASSERT_TRUE(QFileInfo(Tool).isExecutable()) << "build the twinlark-mail-scan target first";
  TempTree T;
  const QByteArray Mail = "From - Mon Nov 06 10:00:00 2023\nFrom: Ann <a@example.org>\nSubject: Same\n\nBody\n\n";
  const QString Inbox = T.write("mail/Inbox", Mail + Mail);
  T.write(QStringLiteral("mail/notes\x1b[2Jred"), "not a mailbox\n");
  QProcess P;
  P.start(Tool, {QStringLiteral("--mbox"), T.path("mail")});
  ASSERT_TRUE(P.waitForFinished(60000));
  ASSERT_EQ(P.exitCode(), 0);
  const QByteArray Err = P.readAllStandardError();
  EXPECT_FALSE(Err.contains('\x1b')) << Err.toStdString();
  EXPECT_TRUE(Err.contains("notes\\x1B[2Jred")) << Err.toStdString();
  const QJsonObject Out = QJsonDocument::fromJson(P.readAllStandardOutput()).object();
  const QJsonArray Groups = Out.value(QStringLiteral("groups")).toArray();
  ASSERT_EQ(Groups.size(), 1);
  for (const QJsonValue Row : Groups[0].toObject().value(QStringLiteral("items")).toArray())
    EXPECT_EQ(Row.toObject().value(QStringLiteral("file")).toString(), Inbox);
}

}  // namespace
