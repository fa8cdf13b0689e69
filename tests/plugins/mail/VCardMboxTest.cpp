// The vCard reader/writer and the mailbox reader: what the contact and mbox stores rely on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "plugins/mail/zuqMbox.h"
#include "plugins/mail/zuqVCard.h"

namespace {

TEST(VCardTest, ReadsThePropertiesOfEachVersion) {
  struct Case {
    const char* Text;
    const char* FullName;
    const char* FileAs;
    QStringList Emails;
    const char* Uid;
  };
  const Case Cases[] = {
      // 2.1 with quoted-printable and a soft line break, a grouped EMAIL with parameters.
      {"BEGIN:VCARD\r\nVERSION:2.1\r\nN;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;Anna\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Anna M=\r\n=C3=BCller\r\n"
       "EMAIL;PREF;INTERNET:anna@example.org\r\nitem1.EMAIL;INTERNET:a2@example.org\r\nEND:VCARD\r\n",
       "Anna M\xc3\xbcller", "M\xc3\xbcller, Anna", {"anna@example.org", "a2@example.org"}, ""},
      // 3.0 with folding, escapes and a UID.
      {"BEGIN:VCARD\nVERSION:3.0\nN:Doe\\, Jr.;John;;;\nFN:John Doe\\, \n Jr.\nEMAIL;TYPE=INTERNET,HOME:jd@x.org\n"
       "UID:urn:uuid:42\nEND:VCARD\n",
       "John Doe, Jr.", "Doe, Jr., John", {"jd@x.org"}, "urn:uuid:42"},
      // 4.0 without FN: FileAs from the family name alone.
      {"BEGIN:VCARD\nVERSION:4.0\nN:Solo;;;;\nEND:VCARD\n", "", "Solo", {}, ""},
      // A phone's 2.1 card of N alone in Latin-1, quoted-printable and as 8-bit bytes: read in its CHARSET.
      {"BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=FCrgen;;;\r\nEND:VCARD\r\n",
       "", "M\xc3\xbcller, J\xc3\xbcrgen", {}, ""},
      {"BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1:M\xf6ller;J\xfcrgen\r\nEND:VCARD\r\n", "",
       "M\xc3\xb6ller, J\xc3\xbcrgen", {}, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    // ParseVCardFile takes raw bytes, so decoding belongs to the reader: the last two cases expect
    // Latin-1 from the CHARSET parameter, whether the value is quoted-printable or 8-bit.
    const vcard::TVCardFile F = vcard::ParseVCardFile(QByteArray(C.Text));
    ASSERT_EQ(F.Cards.size(), 1u);
    const vcard::TVCard& Card = F.Cards[0];
    EXPECT_EQ(Card.FullName(), QString::fromUtf8(C.FullName));
    // FileAs is built from N as "family, given", so "Doe\\, Jr.;John;;;" unescapes to "Doe, Jr.,
    // John". With no given name, as in "Solo;;;;", it is the family name alone, with no trailing
    // comma.
    EXPECT_EQ(Card.FileAs(), QString::fromUtf8(C.FileAs));
    EXPECT_EQ(Card.Emails(), C.Emails);
    EXPECT_EQ(Card.Uid(), QString::fromUtf8(C.Uid));
    // Reading must keep every original byte (CRLF or LF, folded lines, encoded values), because an
    // untouched file has to come back identical.
    EXPECT_EQ(F.ToBytes(), QByteArray(C.Text)) << "an unchanged file is written back byte for byte";
  }
}

// REV is accepted in both the basic and the extended ISO form, and anything else reads as an
// invalid date. IsGroup holds only for the value "group", under either property name.
TEST(VCardTest, RevAndGroupKinds) {
  const auto Card = [](const char* Body) {
    // at(0) throws if the parse yields no card, instead of indexing past the end.
    return vcard::ParseVCardFile(QByteArray("BEGIN:VCARD\nVERSION:4.0\n") + Body + "END:VCARD\n").Cards.at(0);
  };
  EXPECT_EQ(Card("REV:20240102T030405Z\n").Rev().toUTC().toString(Qt::ISODate), QStringLiteral("2024-01-02T03:04:05Z"));
  EXPECT_EQ(Card("REV:2024-01-02T03:04:05Z\n").Rev().toUTC().toString(Qt::ISODate), QStringLiteral("2024-01-02T03:04:05Z"));
  EXPECT_FALSE(Card("REV:garbage\n").Rev().isValid());
  EXPECT_TRUE(Card("KIND:group\n").IsGroup());
  EXPECT_TRUE(Card("X-ADDRESSBOOKSERVER-KIND:group\n").IsGroup());
  EXPECT_FALSE(Card("KIND:individual\n").IsGroup());
}

TEST(VCardTest, SetEmailsChangesOnlyTheEmailLines) {
  const QByteArray Text =
      "junk before\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nNOTE:long note folded\r\n  over two lines\r\n"
      "item1.EMAIL;TYPE=WORK:old@x.org\r\nEMAIL:keep@x.org\r\nX-UNKNOWN;P=\"a:b\":v\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:B\r\nEND:VCARD\r\n";
  vcard::TVCardFile F = vcard::ParseVCardFile(Text);
  ASSERT_EQ(F.Cards.size(), 2u);
  F.Cards[0].SetEmails({QStringLiteral("new;one@x.org"), QStringLiteral("keep@x.org"), QStringLiteral("third@x.org")});
  // A 2.1 card with no EMAIL gets "EMAIL;INTERNET:" just before END:VCARD. Text before the first
  // card and the quoted colon in X-UNKNOWN pass through untouched.
  F.Cards[1].SetEmails({QStringLiteral("b@x.org")});
  const QByteArray Out = F.ToBytes();
  EXPECT_EQ(Out,
            QByteArray("junk before\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nNOTE:long note folded\r\n  over two lines\r\n"
                       "item1.EMAIL;TYPE=WORK:new\\;one@x.org\r\nEMAIL:keep@x.org\r\nEMAIL;TYPE=INTERNET:third@x.org\r\n"
                       "X-UNKNOWN;P=\"a:b\":v\r\nEND:VCARD\r\n"
                       "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:B\r\nEMAIL;INTERNET:b@x.org\r\nEND:VCARD\r\n"));
  const vcard::TVCardFile Again = vcard::ParseVCardFile(Out);
  EXPECT_EQ(Again.Cards[0].Emails(),
            (QStringList{QStringLiteral("new;one@x.org"), QStringLiteral("keep@x.org"), QStringLiteral("third@x.org")}));
  vcard::TVCardFile G = Again;
  // Setting fewer addresses than the card has lines must leave Emails() with exactly that list.
  G.Cards[0].SetEmails({QStringLiteral("new;one@x.org")});
  EXPECT_EQ(G.Cards[0].Emails(), QStringList{QStringLiteral("new;one@x.org")});
  G.RemoveCard(0);  // the text around a removed card is the file's, and stays
  EXPECT_EQ(G.ToBytes(),
            QByteArray("junk before\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nFN:B\r\nEMAIL;INTERNET:b@x.org\r\nEND:VCARD\r\n"));
}

TEST(VCardTest, UnterminatedCardAndHostileInputStayReadable) {
  // The card has no END and a cut-off value, yet it still counts as one card and is written back
  // unchanged.
  const QByteArray Text = "BEGIN:VCARD\nVERSION:3.0\nFN:Cut\nEMAIL:";
  const vcard::TVCardFile F = vcard::ParseVCardFile(Text);
  ASSERT_EQ(F.Cards.size(), 1u);
  EXPECT_EQ(F.Cards[0].FullName(), QStringLiteral("Cut"));
  EXPECT_EQ(F.ToBytes(), Text);
  // The length 6 is passed because the literal holds NULs that would end a char* copy. A lone '='
  // line and a folded empty line give no card.
  EXPECT_TRUE(vcard::ParseVCardFile(QByteArray("\0\0=\n \n", 6)).Cards.empty());
}

// "From inside a paragraph" does not follow an empty line, so it is body text. ">From quoted" is
// the mbox quoting of a body line.
const QByteArray ThreeMessages =
    "From a@x Mon Jan  1 00:00:00 2024\nSubject: one\n\nBody text\nFrom inside a paragraph\n\n"
    "From b@x Mon Jan  1 00:00:00 2024\nSubject: two\n\n>From quoted\n\n"
    "From c@x Mon Jan  1 00:00:00 2024\nSubject: three\n\nlast\n";

TEST(MboxTest, SplitsAtFromLinesAfterAnEmptyLine) {
  const auto M = mbox::SplitMbox(ThreeMessages);
  ASSERT_EQ(M.size(), 3u);
  EXPECT_EQ(M[0].Offset, 0);
  EXPECT_TRUE(ThreeMessages.mid(M[1].Offset).startsWith("From b@x"));
  EXPECT_TRUE(ThreeMessages.mid(M[2].Offset).startsWith("From c@x"));
  // The lengths add up to the whole buffer, so each message's span includes its trailing blank
  // line.
  EXPECT_EQ(M[0].Length + M[1].Length + M[2].Length, ThreeMessages.size());
  EXPECT_NE(M[0].Digest, M[1].Digest);
  // MessageText drops the leading "From " line and unquotes ">From", which the contains check
  // shows.
  const QByteArray Second = mbox::MessageText(ThreeMessages.mid(M[1].Offset, M[1].Length));
  EXPECT_TRUE(Second.startsWith("Subject: two\n"));
  EXPECT_TRUE(Second.contains("\nFrom quoted"));
  EXPECT_TRUE(mbox::SplitMbox(QByteArray()).empty());
  // Data with no separator line yields no messages rather than one.
  EXPECT_TRUE(mbox::SplitMbox("no from line\n").empty());
}

TEST(MboxTest, TreeRemoveAndAppendKeepEveryOtherMessage) {
  QTemporaryDir Tmp;
  const QString Root = Tmp.path();
  const auto Write = [](const QString& P, const QByteArray& D) {
    QFile F(P);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(D);
  };
  Write(Root + "/Inbox", ThreeMessages);
  Write(Root + "/Inbox.msf", "index");
  QDir().mkpath(Root + "/Inbox.sbd");
  Write(Root + "/Inbox.sbd/Work", "");
  Write(Root + "/Trash", "");
  Write(Root + "/msgFilterRules.dat", "");
  // Only mailbox files are listed. Inbox.msf and msgFilterRules.dat are skipped, and a ".sbd"
  // folder adds its files as children of the mailbox of the same name.
  const auto Tree = mbox::ListMboxTree(Root);
  ASSERT_EQ(Tree.size(), 3u);
  EXPECT_EQ(Tree[0].Names, QStringList({"Inbox"}));
  EXPECT_EQ(Tree[1].Names, QStringList({"Inbox", "Work"}));
  EXPECT_EQ(Tree[2].Names, QStringList({"Trash"}));

  const auto M = mbox::SplitMbox(ThreeMessages);
  QString Error;
  QByteArray Raw;
  // A digest that no message has any more is refused and changes nothing.
  EXPECT_FALSE(mbox::RemoveMessage(Root + "/Inbox", M[1].Offset, QByteArray("stale"), &Raw, Error));
  // The digest must match the message at that offset. The removed bytes come back through Raw, and
  // afterwards the .msf index is gone and no .lock file is left.
  ASSERT_TRUE(mbox::RemoveMessage(Root + "/Inbox", M[1].Offset, M[1].Digest, &Raw, Error)) << Error.toStdString();
  EXPECT_TRUE(Raw.startsWith("From b@x"));
  EXPECT_FALSE(QFile::exists(Root + "/Inbox.msf"));
  EXPECT_FALSE(QFile::exists(Root + "/Inbox.lock"));
  ASSERT_TRUE(mbox::AppendMessage(Root + "/Inbox.sbd/Work", Raw, Error));
  // AppendMessage takes a message together with its own "From " line, so two appends give Work two
  // messages.
  ASSERT_TRUE(mbox::AppendMessage(Root + "/Inbox.sbd/Work", ThreeMessages.left(M[0].Length), Error));
  QByteArray Data;
  ASSERT_TRUE(mbox::ReadMailbox(Root + "/Inbox", Data, Error));
  const auto Left = mbox::SplitMbox(Data);
  ASSERT_EQ(Left.size(), 2u);
  // The surviving messages keep their digests, so removing one leaves the others' bytes as they
  // were.
  EXPECT_EQ(Left[0].Digest, M[0].Digest);
  EXPECT_EQ(Left[1].Digest, M[2].Digest);
  ASSERT_TRUE(mbox::ReadMailbox(Root + "/Inbox.sbd/Work", Data, Error));
  EXPECT_EQ(mbox::SplitMbox(Data).size(), 2u);
  // A held lock refuses the change.
  mbox::TDotLock Held(Root + "/Inbox");
  ASSERT_TRUE(Held.Locked());
  // A null Raw is accepted when the removed bytes are not wanted.
  EXPECT_FALSE(mbox::RemoveMessage(Root + "/Inbox", Left[0].Offset, Left[0].Digest, nullptr, Error));
}

}  // namespace
