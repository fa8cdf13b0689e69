// Mailboxes as the mail readers of the mutt family write them: a "Content-Length" header and body lines
// "From ..." left unquoted. Each mailbox is read back by neomutt (in batch, on a terminal of its own), which shares
// no code with ours: we find the mails it finds, and an action never leaves a mail's tail behind as a mail.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>

#include "core/zuqSettings.h"
#include "plugins/mail/zuqMbox.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "support/MailFolders.h"
#include "support/MailReaders.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

QByteArray Read(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// The bytes of each message as we split the mailbox File.
std::vector<QByteArray> OurMessages(const QString& File) {
  std::vector<mbox::TMboxMessage> M;
  QString Error;
  EXPECT_TRUE(mbox::SplitMboxFile(File, M, Error)) << Error.toStdString();
  const QByteArray Data = Read(File);
  std::vector<QByteArray> R;
  for (const mbox::TMboxMessage& m : M) R.push_back(Data.mid(m.Offset, m.Length));
  return R;
}

std::vector<QByteArray> NeomuttMessages(const QString& File) {
  std::vector<QByteArray> R;
  QString Error;
  EXPECT_TRUE(ReadMboxWithNeomutt(File, R, Error)) << Error.toStdString();
  return R;
}

// Ours and neomutt's the same, message by message; neomutt leaves out the empty line that ends the mailbox.
void ExpectSameMessages(const std::vector<QByteArray>& Ours, const std::vector<QByteArray>& Theirs) {
  ASSERT_EQ(Ours.size(), Theirs.size());
  for (std::size_t i = 0; i < Ours.size(); ++i) {
    QByteArray A = Ours[i], B = Theirs[i];
    while (A.endsWith('\n')) A.chop(1);
    while (B.endsWith('\n')) B.chop(1);
    // Where they part, with some bytes around, so a failure shows what each reader made of the mail.
    qsizetype At = 0;
    while (At < A.size() && At < B.size() && A[At] == B[At]) ++At;
    EXPECT_EQ(A, B) << "mail " << i << ", parting at byte " << At << " of " << A.size() << " / " << B.size()
                    << "\nours:    " << A.mid(std::max<qsizetype>(0, At - 40), 120).toStdString()
                    << "\nneomutt: " << B.mid(std::max<qsizetype>(0, At - 40), 120).toStdString();
  }
}

QByteArray Subject(const QByteArray& Mail) {
  for (const QByteArray& Line : Mail.split('\n')) {
    if (Line.isEmpty()) break;
    if (Line.startsWith("Subject: ")) return Line.mid(9);
  }
  return {};
}

const QByteArray Envelope = "From c@ex.org Tue Nov  7 10:00:00 2023";

class MboxLength : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings.GeSettingsIniFile().EraseSection(QStringLiteral("Sources"));
    OlScannerHooks = TOlScannerHooks{};
  }
  void TearDown() override {
    Settings.GeSettingsIniFile().EraseSection(QStringLiteral("Sources"));
    OlScannerHooks = TOlScannerHooks{};
  }
  // A Maildir "src" holding one mail per body, subjects m0, m1, ...
  QString Source(const QString& Name, const std::vector<QByteArray>& Bodies) {
    for (std::size_t i = Bodies.size(); i-- > 0;)  // last first: no test may lean on the copy's order
      tree.write(QStringLiteral("%1/cur/17000000%2.M1P1.host:2,S").arg(Name).arg(10 + i),
                 "From: a@ex.org\nTo: b@ex.org\nSubject: m" + QByteArray::number(static_cast<int>(i)) +
                     "\nDate: Tue, 7 Nov 2023 10:00:00 +0000\n\n" + Bodies[i]);
    tree.mkdir(Name + "/new");
    tree.mkdir(Name + "/tmp");
    return tree.root() + "/" + Name;
  }
  TempTree tree;
};

// neomutt copies mails whose bodies hold envelope lines into an mbox: we find each mail where neomutt does, and
// deleting a copy takes the whole mail to the trash, every other byte staying.
TEST_F(MboxLength, CopiesNeomuttMadeAreReadAsNeomuttReadsThem) {
  const std::vector<QByteArray> Bodies = {
      "Hello\n\n" + Envelope + "\nmore text\n",            // an envelope line amid the body
      "Bye\n\n" + Envelope + "\n",                         // at the end of the body
      Envelope + "\nat the start of the body\n",           // at its start
      "Plain\n",                                           // none
      "Twice\n\n" + Envelope + "\n\n" + Envelope + "\n\nend\n",
  };
  const QString Src = Source("src", Bodies);
  tree.mkdir("box");
  const QString Inbox = tree.root() + "/box/Inbox", Other = tree.root() + "/box/Other";
  QString Error;
  ASSERT_TRUE(CopyWithNeomutt(Src, Inbox, Error)) << Error.toStdString();
  ASSERT_TRUE(CopyWithNeomutt(Src, Other, Error)) << Error.toStdString();
  const QByteArray Before = Read(Inbox), OtherBefore = Read(Other);
  ASSERT_TRUE(Before.contains("Content-Length:")) << "neomutt writes the length of each body";
  ASSERT_TRUE(Before.contains("\n\n" + Envelope + "\n")) << "and leaves the body's envelope lines as they are";

  const std::vector<QByteArray> Theirs = NeomuttMessages(Inbox);
  ASSERT_EQ(Theirs.size(), Bodies.size());
  ExpectSameMessages(OurMessages(Inbox), Theirs);

  // Every mail of the inbox has its copy in Other: the inbox's copies of the first two go.
  Settings.GeSettingsIniFile().WriteString(QStringLiteral("Sources"), QStringLiteral("MboxFolder"), tree.root() + "/box");
  TOlExScanner S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  ASSERT_EQ(S.GetCount(), 2 * static_cast<int>(Bodies.size()));
  EXPECT_EQ(S.GetDuplicateCount(), static_cast<int>(Bodies.size()));
  for (int r = 0; r < S.GetCount(); ++r) {
    auto* M = static_cast<TOlMailItem*>(S.GetItem(r));
    S.SetItemChecked(r, M->Folder->FolderPath == "Inbox\\" && (M->Subject == "m0" || M->Subject == "m1"));
  }
  EXPECT_EQ(S.DeleteSelected(), 2);
  EXPECT_TRUE(S.TakeActionFailures().isEmpty());

  const std::vector<QByteArray> Left = NeomuttMessages(Inbox), Trash = NeomuttMessages(tree.root() + "/box/Trash");
  // neomutt copies a Maildir in the order it reads it (by inode, which differs between file systems): what stays
  // and what goes keep the inbox's order, whatever it is.
  std::vector<QByteArray> Kept, Gone;
  for (const QByteArray& M : Theirs) (Subject(M) == "m0" || Subject(M) == "m1" ? Gone : Kept).push_back(M);
  ASSERT_EQ(Gone.size(), 2u);
  ASSERT_EQ(Left.size(), Kept.size());
  ExpectSameMessages(Kept, Left);
  ExpectSameMessages(Gone, Trash);
  ExpectSameMessages(OurMessages(Inbox), Left);
  EXPECT_EQ(Read(Other), OtherBefore) << "the kept copies stay byte for byte";
}

// Hand-made spans: a Content-Length that ends right (one byte, the empty line, before an envelope line or the end
// of the file) makes the envelope lines inside its body body lines; one that ends anywhere else, or is no number,
// is passed over and the mailbox splits as its envelope lines say, as neomutt reads it.
TEST_F(MboxLength, OnlyALengthThatEndsRightDecides) {
  const QByteArray Body = "Hi\n\n" + Envelope + "\nX-Inner: 1\n\ninside\n";
  const QByteArray Next = "From b@ex.org Tue Nov  7 11:00:00 2023\nSubject: next\n\nNext\n";
  const auto Head = [&](const QByteArray& Length) {
    return "From a@ex.org Tue Nov  7 09:00:00 2023\nSubject: first\nContent-Length: " + Length + "\n\n";
  };
  const QByteArray Right = QByteArray::number(Body.size());
  struct Row {
    const char* Name;
    QByteArray Box;
    int Mails;
    bool AsNeomutt;  // neomutt finds the same mails (it takes a length of 0 for an empty body while it splits as
                     // we do)
    int Doubtful = 0;  // the first mails found, told as doubtful
  };
  const Row Rows[] = {
      {"right, an empty line before the next mail", Head(Right) + Body + "\n" + Next, 2, true},
      {"right, the last mail with its empty line", Head(Right) + Body + "\n", 1, true},
      {"right, the last mail without its empty line", Head(Right) + Body, 2, true},
      {"right, the next mail at once", Head(Right) + Body + Next, 3, true},
      {"right, CRLF empty line", Head(Right) + Body + "\r\n" + Next, 3, true},
      {"short", Head(QByteArray::number(Body.size() - 9)) + Body + "\n" + Next, 3, true},
      {"long", Head(QByteArray::number(Body.size() + 9)) + Body + "\n" + Next, 3, true},
      {"past the end", Head("999999") + Body + "\n" + Next, 3, true},
      {"no number", Head("12a") + Body + "\n" + Next, 3, true},
      {"zero", Head("0") + Body + "\n" + Next, 3, false},
      // Right up to a paragraph "From ...": neomutt takes the length and leaves the bytes up to the next mail in
      // none; the mails we find there are doubtful, never compared.
      {"right, then a paragraph beginning From", Head(Right) + Body + "\nFrom here on.\n\n" + Next, 3, false, 2},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    const QString File = tree.write(QStringLiteral("spans/%1").arg(&R - Rows), R.Box);
    const std::vector<QByteArray> Ours = OurMessages(File);
    EXPECT_EQ(static_cast<int>(Ours.size()), R.Mails);
    std::vector<mbox::TMboxMessage> Split;
    QString Error;
    ASSERT_TRUE(mbox::SplitMboxFile(File, Split, Error));
    for (std::size_t i = 0; i < Split.size(); ++i) EXPECT_EQ(Split[i].Doubtful, static_cast<int>(i) < R.Doubtful) << i;
    // In memory, from the file, and fed a byte at a time: the same mails.
    EXPECT_EQ(mbox::SplitMbox(R.Box).size(), Ours.size());
    mbox::TMboxSplitter S;
    for (char c : R.Box) S.Feed(&c, 1);
    const QByteArray Box = R.Box;
    EXPECT_EQ(S.Finish([&Box](std::int64_t O, qsizetype N, QByteArray& Out) {
                 Out = Box.mid(O, N);
                 return true;
               }).size(),
              Ours.size());
    // Every byte is in exactly one mail.
    qsizetype Total = 0;
    for (const QByteArray& M : Ours) Total += M.size();
    EXPECT_EQ(Total, R.Box.size());
    if (R.AsNeomutt) ExpectSameMessages(Ours, NeomuttMessages(File));
  }
}

// One step beyond: an mbox written by another program (Python's mailbox module, which quotes body lines ">From "
// and writes no length) and a mailbox whose mails carry stale lengths from an earlier writer: each is read as
// neomutt reads it.
TEST_F(MboxLength, OtherWritersAreReadAsNeomuttReadsThem) {
  const QString Py = tree.root() + "/py.mbox";
  QProcess P;
  P.start(QStringLiteral("python3"),
          {QStringLiteral("-c"),
           QStringLiteral("import mailbox, sys\n"
                          "b = mailbox.mbox(sys.argv[1])\n"
                          "for i in range(3):\n"
                          "    b.add(('From: a@ex.org\\nSubject: p%d\\n\\nHi\\n\\nFrom c@ex.org Tue Nov  7 10:00:00 2023\\n"
                          "x\\n' % i).encode())\n"
                          "b.flush()\n"),
           Py});
  ASSERT_TRUE(P.waitForFinished(60000));
  ASSERT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  ASSERT_TRUE(Read(Py).contains(">From c@ex.org"));
  ExpectSameMessages(OurMessages(Py), NeomuttMessages(Py));
  EXPECT_EQ(OurMessages(Py).size(), 3u);

  // A mailbox whose lengths were right before another program added a line to each body: every length now ends
  // short, so the mails split at their envelope lines as they always did.
  QByteArray Stale;
  for (int i = 0; i < 3; ++i)
    Stale += "From a@ex.org Tue Nov  7 09:00:00 2023\nSubject: s" + QByteArray::number(i) +
             "\nContent-Length: 3\n\nHi\nadded later\n\n";
  const QString File = tree.write("stale.mbox", Stale);
  ExpectSameMessages(OurMessages(File), NeomuttMessages(File));
  EXPECT_EQ(OurMessages(File).size(), 3u);
}

}  // namespace
