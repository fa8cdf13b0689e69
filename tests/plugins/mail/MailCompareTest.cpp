// Different mails are never one group, whatever their headers and bodies hold: encoded words whose bytes are not
// valid in their label, a zero byte in the body, a body beginning with FF FE. Checked in a Maildir and an mbox, and
// what stays after the one real duplicate is deleted is read back with Python's mailbox.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "core/zuqSettings.h"
#include "plugins/mail/zuqMailMessage.h"
#include "plugins/mail/zuqMbox.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "support/FakePlugins.h"
#include "support/MailFolders.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

// Mail whose headers are the given lines, with a body of Body (sent as base64 when Base64).
QByteArray Mail(const QByteArray& Id, const QByteArray& Headers, const QByteArray& Body, bool Base64 = false) {
  QByteArray M = "Message-ID: <" + Id + "@example.org>\nDate: Mon, 06 Nov 2023 10:00:00 +0000\n" + Headers +
                 "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n";
  M += Base64 ? "Content-Transfer-Encoding: base64\n\n" + Body.toBase64() + "\n"
              : "Content-Transfer-Encoding: 8bit\n\n" + Body + "\n";
  return M;
}

TEST(MailHeaderTest, EncodedWordsAreReadAsTheBodiesAre) {
  struct Case {
    QByteArray Header;
    const char* Subject;  // null: not checked
    const char* From;
    const char* To;
  };
  const Case Cases[] = {
      // Latin-1 bytes under a utf-8 label, Q and B, and under an unknown label: Windows-1252, never "?".
      {"Subject: =?utf-8?Q?Gr=F6=DFe?=\n", "Gr\xc3\xb6\xc3\x9f" "e", nullptr, nullptr},
      {"Subject: =?utf-8?B?R3L832U=?=\n", "Gr\xc3\xbc\xc3\x9f" "e", nullptr, nullptr},
      {"Subject: =?x-unknown?Q?Gr=FC=DFe?=\n", "Gr\xc3\xbc\xc3\x9f" "e", nullptr, nullptr},
      // Labels that hold: as they say; a character split over two words of one label; text around them.
      {"Subject: =?iso-8859-1?Q?Gr=FC=DFe?=\n", "Gr\xc3\xbc\xc3\x9f" "e", nullptr, nullptr},
      {"Subject: Re: =?utf-8?Q?Gr=C3?=\n =?utf-8?Q?=BC=C3=9Fe?= und mehr\n", "Re: Gr\xc3\xbc\xc3\x9f" "e und mehr",
       nullptr, nullptr},
      {"Subject: =?utf-8?Q?a?= =?iso-8859-1?Q?=E9?=\n", "a\xc3\xa9", nullptr, nullptr},
      // 8-bit text outside any encoded word.
      {"Subject: Gr\xfc\xdf" "e\n", "Gr\xc3\xbc\xc3\x9f" "e", nullptr, nullptr},
      // Names of senders and recipients; a comma inside an encoded name stays in the name.
      {"From: =?utf-8?Q?J=F6rg?= <j@example.org>\n", nullptr, "J\xc3\xb6rg", nullptr},
      {"From: =?utf-8?Q?Lee=2C_Ann?= <a@example.org>\n", nullptr, "Lee, Ann", nullptr},
      {"From: \"Lee, Ann\" <a@example.org>\n", nullptr, "Lee, Ann", nullptr},
      {"To: =?utf-8?Q?J=F6rg?= <j@example.org>, =?iso-8859-1?Q?Ren=E9?= <r@example.org>, c@example.org\n", nullptr,
       nullptr, "J\xc3\xb6rg; Ren\xc3\xa9; c@example.org"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Header.toStdString());
    TParsedMail M;
    ASSERT_TRUE(ParseMail(Mail("x", C.Header, "Text"), M));
    if (C.Subject) EXPECT_EQ(M.Subject, QString::fromUtf8(C.Subject));
    if (C.From) EXPECT_EQ(M.FromName, QString::fromUtf8(C.From));
    if (C.To) EXPECT_EQ(M.ToNames, QString::fromUtf8(C.To));
  }
}

// Pairs of mails that differ in one place only; each pair has a body of its own, so pairs never meet.
struct TPair {
  const char* What;
  QByteArray HeadersA, HeadersB, BodyA, BodyB;
  bool Base64 = false;
};
const QByteArray Ann = "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\n";
const TPair Pairs[] = {
    {"Q-encoded Latin-1 under utf-8", Ann + "Subject: =?utf-8?Q?Gr=F6=DFe?=\n", Ann + "Subject: =?utf-8?Q?Gr=FC=DFe?=\n",
     "Pair 1", "Pair 1"},
    {"B-encoded Latin-1 under utf-8", Ann + "Subject: =?utf-8?B?R3L232U=?=\n", Ann + "Subject: =?utf-8?B?R3L832U=?=\n",
     "Pair 2", "Pair 2"},
    {"an unknown label", Ann + "Subject: =?x-unknown?Q?Gr=F6=DFe?=\n", Ann + "Subject: =?x-unknown?Q?Gr=FC=DFe?=\n",
     "Pair 3", "Pair 3"},
    {"the sender's name", "From: =?utf-8?Q?J=F6rg?= <j@example.org>\nTo: b@example.org\nSubject: Hi\n",
     "From: =?utf-8?Q?J=FCrg?= <j@example.org>\nTo: b@example.org\nSubject: Hi\n", "Pair 4", "Pair 4"},
    {"a recipient's name", "From: a@example.org\nTo: =?utf-8?Q?J=F6rg?= <j@example.org>\nSubject: Hi\n",
     "From: a@example.org\nTo: =?utf-8?Q?J=FCrg?= <j@example.org>\nSubject: Hi\n", "Pair 5", "Pair 5"},
    {"a body with a zero byte", Ann + "Subject: Order\n", Ann + "Subject: Order\n",
     QByteArray("ship\0 100 units to Berlin", 25), QByteArray("ship\0 900 units to Paris", 24)},
    {"a body beginning with FF FE", Ann + "Subject: Data\n", Ann + "Subject: Data\n", "\xff\xfe" "abX", "\xff\xfe" "abY",
     true},
};

// Message-IDs of a Maildir's or an mbox's mail as Python's mailbox reads them.
const QString Reader = QStringLiteral(R"PY(
import sys, json, mailbox
box = mailbox.Maildir(sys.argv[2], factory=None, create=False) if sys.argv[1] == 'maildir' else mailbox.mbox(sys.argv[2], create=False)
print(json.dumps(sorted(m['Message-ID'] for m in box)))
)PY");

QStringList MessageIds(const QString& Kind, const QString& Path) {
  QProcess P;
  P.start(QStringLiteral("python3"), {QStringLiteral("-c"), Reader, Kind, Path});
  EXPECT_TRUE(P.waitForFinished(60000));
  EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  QStringList R;
  for (const QJsonValue V : QJsonDocument::fromJson(P.readAllStandardOutput()).array()) R << V.toString();
  return R;
}

class MailCompare : public ::testing::Test {
 protected:
  void SetUp() override { Ini().EraseSection(QStringLiteral("Sources")); }
  void TearDown() override { Ini().EraseSection(QStringLiteral("Sources")); }
  static TZuqIniFile& Ini() { return Settings.GeSettingsIniFile(); }

  // Scans every folder of S with the default options; false when the scan hung.
  static bool Scan(TOlMailStoreScanner& S) {
    S.Connect();
    return ScanMailFolders(S);
  }

  // Every mail of the pairs and one real duplicate ("Same"), with their Message-IDs.
  static std::vector<std::pair<QString, QByteArray>> Mails() {
    std::vector<std::pair<QString, QByteArray>> R;
    int n = 0;
    for (const TPair& P : Pairs) {
      ++n;
      const QByteArray A = "p" + QByteArray::number(n) + "a", B = "p" + QByteArray::number(n) + "b";
      R.push_back({"<" + A + "@example.org>", Mail(A, P.HeadersA, P.BodyA, P.Base64)});
      R.push_back({"<" + B + "@example.org>", Mail(B, P.HeadersB, P.BodyB, P.Base64)});
    }
    for (const char* Id : {"same1", "same2"})
      R.push_back({QStringLiteral("<%1@example.org>").arg(Id), Mail(Id, Ann + "Subject: Same\n", "The same text")});
    return R;
  }

  // After the scan: only the duplicate is a group; deleting its second copy leaves every other mail.
  static void CheckAndDelete(TOlMailStoreScanner& S, const QString& Kind, const QString& Path) {
    ASSERT_EQ(S.GetCount(), 2) << "only the two copies of \"Same\" are one group";
    for (int r = 0; r < 2; ++r) EXPECT_EQ(static_cast<TOlMailItem*>(S.GetItem(r))->Subject, QStringLiteral("Same"));
    S.SetItemChecked(1, true);
    ASSERT_EQ(S.DeleteSelected(), 1);
    QStringList Want;
    for (const auto& [Id, Data] : Mails()) Want << Id;
    Want.sort();
    const QStringList Left = MessageIds(Kind, Path);
    ASSERT_EQ(Left.size(), Want.size() - 1);
    for (const QString& Id : Want)
      if (!Id.startsWith(QLatin1String("<same"))) EXPECT_TRUE(Left.contains(Id)) << Id.toStdString();
  }

  TempTree tree;
};

TEST_F(MailCompare, DifferentMailsAreNeverOneGroupInAMaildir) {
  tree.mkdir("Maildir/new");
  tree.mkdir("Maildir/tmp");
  int n = 0;
  for (const auto& [Id, Data] : Mails()) {
    ++n;
    tree.write(QStringLiteral("Maildir/cur/17000000%1.M%1P1.host:2,S").arg(n, 2, 10, QLatin1Char('0')), Data);
  }
  Ini().WriteString(QStringLiteral("Sources"), QStringLiteral("MaildirRoot0"), tree.path("Maildir"));
  TOlScanner2010 S;
  ASSERT_TRUE(Scan(S));
  CheckAndDelete(S, QStringLiteral("maildir"), tree.path("Maildir"));
}

TEST_F(MailCompare, DifferentMailsAreNeverOneGroupInAnMbox) {
  QByteArray Box;
  for (const auto& [Id, Data] : Mails()) Box += "From - Mon Nov 06 10:00:00 2023\n" + Data + "\n";
  tree.write("mail/Inbox", Box);
  Ini().WriteString(QStringLiteral("Sources"), QStringLiteral("MboxFolder"), tree.path("mail"));
  TOlExScanner S;
  ASSERT_TRUE(Scan(S));
  CheckAndDelete(S, QStringLiteral("mbox"), tree.path("mail/Inbox"));
}

// The pairs compared directly, each field as the scan reads it: never equal under the default options.
TEST(MailHeaderTest, ThePairsReadDifferently) {
  for (const TPair& P : Pairs) {
    SCOPED_TRACE(P.What);
    TParsedMail A, B;
    ASSERT_TRUE(ParseMail(Mail("a", P.HeadersA, P.BodyA, P.Base64), A));
    ASSERT_TRUE(ParseMail(Mail("b", P.HeadersB, P.BodyB, P.Base64), B));
    for (const TParsedMail* M : {&A, &B})
      for (const QString* Field : {&M->FromName, &M->ToNames, &M->Subject})
        EXPECT_FALSE(Field->contains(QLatin1Char('?')) || Field->contains(QChar(0xFFFD))) << Field->toStdString();
    TOlMailItem L, R;
    for (auto [Item, M] : {std::pair{&L, &A}, std::pair{&R, &B}}) {
      Item->SenderName = M->FromName;
      Item->To_ = M->ToNames;
      Item->Subject = M->Subject;
      Item->SetBody(M->Body);
    }
    EXPECT_NE(OlCompareMailForGrouping(L, R, TOlScanOptions::FromBits(OlDefaultMailOptions)), 0);
  }
}

}  // namespace
