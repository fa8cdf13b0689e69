// A mail is compared by all a reader sees of it: a forwarded mail attached to it (compared as a mail, at any
// depth), the links and pictures of an HTML-only mail, and a body after a header ended by a line of blanks. The
// groups a scan forms in a Maildir and in an mbox are judged by Python's email package, which reads every part
// itself; after Delete Selected, Python's mailbox finds every mail that had no copy.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <set>

#include "core/zuqSettings.h"
#include "plugins/mail/zuqMailMessage.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "support/MailFolders.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

// The system's Python, where its packages (python3-mutagen, python3-vobject) are; a python3 found first on the path
// may be another one.
QString Python() {
  return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

QByteArray Head(const QByteArray& Id, const QByteArray& Subject) {
  return "Message-ID: <" + Id + "@example.org>\nDate: Mon, 06 Nov 2023 10:00:00 +0000\nFrom: Ann <ann@example.org>\n"
         "To: Bob <bob@example.org>\nSubject: " + Subject + "\nMIME-Version: 1.0\n";
}

// A forward: the same cover text with the mail Inner attached as message/rfc822.
QByteArray Forward(const QByteArray& Id, const QByteArray& Inner) {
  return Head(Id, "Fwd: invoice") +
         "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/plain; charset=utf-8\n\n"
         "See the mail below.\n--b1\nContent-Type: message/rfc822\n\n" + Inner + "\n--b1--\n";
}

QByteArray InnerMail(const QByteArray& Who, const QByteArray& Text) {
  return "From: " + Who + " <" + Who.toLower() + "@example.com>\nTo: Ann <ann@example.org>\nSubject: Invoice\n"
         "Date: Fri, 03 Nov 2023 09:00:00 +0000\nContent-Type: text/plain; charset=utf-8\n\n" + Text + "\n";
}

QByteArray HtmlOnly(const QByteArray& Id, const QByteArray& Html) {
  return Head(Id, "Reset your password") + "Content-Type: text/html; charset=utf-8\n\n" + Html + "\n";
}

// A header ended by End (an empty line, or one of blanks only) and then Body.
QByteArray Ended(const QByteArray& Id, const QByteArray& End, const QByteArray& Body) {
  return Head(Id, "Notes") + "Content-Type: text/plain; charset=utf-8\n" + End + Body + "\n";
}

struct TCase {
  const char* What;
  QByteArray A, B;  // each case's mails have bodies no other case has, so cases never meet
  bool Same;        // what Python's email makes of the pair (the scan tests ask it)
};

std::vector<TCase> Cases() {
  const QByteArray Link1 = "<p>Click <a href=\"https://pay.example.com/r?t=111\">here</a> to pay.</p>";
  const QByteArray Link2 = "<p>Click <a href=\"https://pay.example.com/r?t=222\">here</a> to pay.</p>";
  const QByteArray Img1 = "<p>Your code is below.<img src=\"https://img.example.com/code-1.png\"></p>";
  const QByteArray Img2 = "<p>Your code is below.<img src=\"https://img.example.com/code-2.png\"></p>";
  const QByteArray Same = "<p>Click <a href='https://pay.example.com/r?t=333&amp;x=1'>here</a> now.</p>";
  return {
      {"forwards of different mails", Forward("f1a", InnerMail("Carl", "Please pay 100 EUR.")),
       Forward("f1b", InnerMail("Carl", "Please pay 900 EUR.")), false},
      {"forwards of mails from different senders", Forward("f2a", InnerMail("Dora", "Meeting at noon.")),
       Forward("f2b", InnerMail("Emil", "Meeting at noon.")), false},
      {"forwards of one mail", Forward("f3a", InnerMail("Fritz", "Lunch on Friday?")),
       Forward("f3b", InnerMail("Fritz", "Lunch on Friday?")), true},
      {"forwards of forwards that differ inside", Forward("f4a", Forward("x", InnerMail("Gina", "Code 1234"))),
       Forward("f4b", Forward("x", InnerMail("Gina", "Code 9876"))), false},
      {"HTML differing in a link", HtmlOnly("h1a", Link1), HtmlOnly("h1b", Link2), false},
      {"HTML differing in a picture", HtmlOnly("h2a", Img1), HtmlOnly("h2b", Img2), false},
      {"HTML sent twice", HtmlOnly("h3a", Same), HtmlOnly("h3b", Same), true},
      {"blank-line end, different bodies", Ended("e1a", " \n", "Body one"), Ended("e1b", " \n", "Body two"), false},
      {"blank-line end, equal bodies", Ended("e2a", " \n", "Body three"), Ended("e2b", " \n", "Body three"), true},
      {"tab-line end, different bodies", Ended("e3a", "\t\n", "Body four"), Ended("e3b", "\t\n", "Body five"), false},
      {"tab-line end, equal bodies", Ended("e4a", "\t\n", "Body six"), Ended("e4b", "\t\n", "Body six"), true},
      {"empty-line end, different bodies", Ended("e5a", "\n", "Body seven"), Ended("e5b", "\n", "Body eight"), false},
      {"empty-line end, equal bodies", Ended("e6a", "\n", "Body nine"), Ended("e6b", "\n", "Body nine"), true},
  };
}

// The groups of a Maildir's or an mbox's mails as Python's email reads them: two mails are one when their
// senders, recipients and subjects are, and every part of them (attached mails walked into, their headers
// included) holds the same decoded bytes. Each group of two or more, as sorted Message-IDs.
const QString PythonGroups = QStringLiteral(R"PY(
import sys, json, mailbox
box = mailbox.Maildir(sys.argv[2], factory=None, create=False) if sys.argv[1] == 'maildir' else mailbox.mbox(sys.argv[2], create=False)
groups = {}
for m in box:
    key = []
    for part in m.walk():
        key.append(tuple(str(part.get(h, '')).strip() for h in ('From', 'To', 'Subject', 'Date')) if part.get('From') else ())
        if not part.is_multipart():
            data = part.get_payload(decode=True) or b''
            key.append((part.get_content_type(), data.replace(b'\r\n', b'\n').strip()))
    groups.setdefault(repr(key), []).append(m['Message-ID'])
print(json.dumps(sorted(sorted(g) for g in groups.values() if len(g) > 1)))
)PY");

QJsonArray RunPython(const QString& Script, const QStringList& Args) {
  QProcess P;
  P.start(Python(), QStringList{QStringLiteral("-c"), Script} + Args);
  EXPECT_TRUE(P.waitForFinished(60000));
  EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  return QJsonDocument::fromJson(P.readAllStandardOutput()).array();
}

std::set<QStringList> GroupsOf(const QJsonArray& A) {
  std::set<QStringList> R;
  for (const QJsonValue G : A) {
    QStringList Ids;
    for (const QJsonValue V : G.toArray()) Ids << V.toString();
    R.insert(Ids);
  }
  return R;
}

class WholeMail : public ::testing::Test {
 protected:
  void SetUp() override { Ini().EraseSection(QStringLiteral("Sources")); }
  void TearDown() override { Ini().EraseSection(QStringLiteral("Sources")); }
  static TZuqIniFile& Ini() { return Settings.GeSettingsIniFile(); }

  // Scans the store, compares its groups with Python's, deletes every copy but a group's first and checks with
  // Python's mailbox that every mail without a copy is still there.
  static void ScanAndJudge(TOlMailStoreScanner& S, const QString& Kind, const QString& Path) {
    const std::set<QStringList> Want = GroupsOf(RunPython(PythonGroups, {Kind, Path}));
    ASSERT_FALSE(Want.empty()) << "Python reads the equal pairs as one";
    S.Connect();
    ASSERT_TRUE(ScanMailFolders(S));
    std::map<int, QStringList> Ours;
    std::map<int, int> Seen;
    for (int R = 0; R < S.GetCount(); ++R) {
      const auto* M = static_cast<TOlMailItem*>(S.GetItem(R));
      Ours[M->DupGroup] << M->EntryID;
      S.SetItemChecked(R, Seen[M->DupGroup]++ > 0);
    }
    // Our rows name files, Python's Message-IDs: the groups are compared by their number and sizes, then by what
    // stays after the delete (one of each of Python's groups, every other mail).
    ASSERT_EQ(Ours.size(), Want.size());
    for (const auto& [G, Rows] : Ours) EXPECT_EQ(Rows.size(), 2) << Rows.join(QLatin1Char(' ')).toStdString();
    const int Removed = S.DeleteSelected();
    ASSERT_EQ(Removed, static_cast<int>(Want.size()));
    QStringList Left;
    QProcess P;
    P.start(Python(),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, json, mailbox\n"
                            "box = mailbox.Maildir(sys.argv[2], factory=None, create=False) if sys.argv[1] == "
                            "'maildir' else mailbox.mbox(sys.argv[2], create=False)\n"
                            "print(json.dumps(sorted(m['Message-ID'] for m in box)))\n"),
             Kind, Path});
    ASSERT_TRUE(P.waitForFinished(60000));
    for (const QJsonValue V : QJsonDocument::fromJson(P.readAllStandardOutput()).array()) Left << V.toString();
    // Every mail Python puts in no group is still there; of each group, one stays.
    std::set<QString> InGroups;
    for (const QStringList& G : Want) InGroups.insert(G.cbegin(), G.cend());
    for (const TCase& C : Cases())
      for (const QByteArray* M : {&C.A, &C.B}) {
        const QString Id = QString::fromLatin1(M->mid(M->indexOf('<'), M->indexOf('>') - M->indexOf('<') + 1));
        if (!InGroups.count(Id)) {
          EXPECT_TRUE(Left.contains(Id)) << C.What << ": " << Id.toStdString();
        }
      }
    for (const QStringList& G : Want) {
      int Stays = 0;
      for (const QString& Id : G) Stays += Left.contains(Id) ? 1 : 0;
      EXPECT_EQ(Stays, 1) << G.join(QLatin1Char(' ')).toStdString();
    }
  }

  TempTree tree;
};

TEST_F(WholeMail, GroupsAsPythonReadsThemInAMaildir) {
  tree.mkdir("Maildir/new");
  tree.mkdir("Maildir/tmp");
  int N = 0;
  for (const TCase& C : Cases())
    for (const QByteArray* M : {&C.A, &C.B})
      tree.write(QStringLiteral("Maildir/cur/17000000%1.M%1P1.host:2,S").arg(++N, 2, 10, QLatin1Char('0')), *M);
  Ini().WriteString(QStringLiteral("Sources"), QStringLiteral("MaildirRoot0"), tree.path("Maildir"));
  TOlScanner2010 S;
  ScanAndJudge(S, QStringLiteral("maildir"), tree.path("Maildir"));
}

TEST_F(WholeMail, GroupsAsPythonReadsThemInAnMbox) {
  QByteArray Box;
  for (const TCase& C : Cases())
    for (const QByteArray* M : {&C.A, &C.B}) Box += "From - Mon Nov 06 10:00:00 2023\n" + *M + "\n";
  tree.write("mail/Inbox", Box);
  Ini().WriteString(QStringLiteral("Sources"), QStringLiteral("MboxFolder"), tree.path("mail"));
  TOlExScanner S;
  ScanAndJudge(S, QStringLiteral("mbox"), tree.path("mail/Inbox"));
}

// Each pair as the parser reads it: the bodies after a blank-line end are read, an HTML mail's targets and an
// attached mail reach what is compared.
TEST(WholeMailParse, EachPairComparesAsPythonSays) {
  for (const TCase& C : Cases()) {
    SCOPED_TRACE(C.What);
    TParsedMail A, B;
    ASSERT_TRUE(ParseMail(C.A, A));
    ASSERT_TRUE(ParseMail(C.B, B));
    EXPECT_TRUE(A.HasText);
    TOlMailItem L, R;
    for (auto [Item, M] : {std::pair{&L, &A}, std::pair{&R, &B}}) {
      Item->SenderName = M->FromName;
      Item->To_ = M->ToNames;
      Item->Subject = M->Subject;
      Item->SetBody(M->Body);
      std::memcpy(Item->OtherParts.data(), M->OtherParts.constData(),
                  std::min<std::size_t>(Item->OtherParts.size(), std::size_t(M->OtherParts.size())));
    }
    EXPECT_EQ(OlCompareMailForGrouping(L, R, TOlScanOptions::FromBits(OlDefaultMailOptions)) == 0, C.Same);
  }
}

}  // namespace
