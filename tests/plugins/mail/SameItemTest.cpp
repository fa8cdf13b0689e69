// A group holds only copies of one item, in stores other programs wrote: contacts that show no name and no address,
// mails without a text to read (encrypted, signed, attachments only, an old "Content-Type: text"), one text in two
// Unicode forms, a mailbox copied with CRLF line ends. What is one item is judged by Python's email and vobject.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <map>
#include <set>

#include "core/zuqSettings.h"
#include "plugins/mail/zuqMailMessage.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "support/MailFolders.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

QString Python() {
  return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

// Runs Script with Args; its output read as JSON.
QJsonDocument RunPython(const char* Script, const QStringList& Args) {
  QProcess P;
  P.start(Python(), QStringList{QStringLiteral("-c"), QString::fromLatin1(Script)} + Args);
  EXPECT_TRUE(P.waitForFinished(60000));
  EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  return QJsonDocument::fromJson(P.readAllStandardOutput());
}

// The groups of a finished scan: for each group, the sorted entries (file names) of its rows.
template <class TScanner>
std::set<QStringList> Groups(TScanner& S) {
  std::map<int, QStringList> ByGroup;
  for (int r = 0; r < S.GetCount(); ++r) ByGroup[S.GetItem(r)->DupGroup] << S.GetItem(r)->EntryID.section('/', -1);
  std::set<QStringList> R;
  for (auto& [G, Rows] : ByGroup) {
    for (QString& Row : Rows) Row = Row.section(':', 0, 0);  // a Maildir name without its flags
    Rows.sort();
    R.insert(Rows);
  }
  return R;
}

class SameItem : public ::testing::Test {
 protected:
  void SetUp() override { Ini().EraseSection(QStringLiteral("Sources")); }
  void TearDown() override {
    Ini().EraseSection(QStringLiteral("Sources"));
    SetOlPassedOverSink(nullptr);
  }
  static TZuqIniFile& Ini() { return Settings.GeSettingsIniFile(); }
  void Set(const QString& Key, const QString& Value) { Ini().WriteString(QStringLiteral("Sources"), Key, Value); }
  // A Maildir of the given mails (by file name); its path.
  QString Maildir(const QString& Dir, const std::map<QString, QByteArray>& Mails) {
    tree.mkdir(Dir + "/new");
    tree.mkdir(Dir + "/tmp");
    for (const auto& [Name, Data] : Mails) tree.write(Dir + "/cur/" + Name + ":2,S", Data);
    return tree.path(Dir);
  }
  TempTree tree;
};

// ---------------------------------------------------------------------------------------------------------
// Mails

const QByteArray Head = "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nDate: Mon, 06 Nov 2023 10:00:00 +0000\n";

// A mail of each kind whose text the scan cannot read as it reads a text/plain part, with a body made from Seed.
QByteArray MailOfKind(int Kind, const QByteArray& Seed) {
  const QByteArray Subject = "Subject: Kind " + QByteArray::number(Kind) + "\nMIME-Version: 1.0\n";
  switch (Kind) {
    case 0:  // a type without its subtype, as old mailers wrote it
      return Head + Subject + "Content-Type: text\n\n" + Seed + ", entirely in words of its own.\n";
    case 1:  // a text subtype nobody knows
      return Head + Subject + "Content-Type: text/x-notes; charset=utf-8\n\n" + Seed + "\n";
    case 2:  // PGP/MIME
      return Head + Subject +
             "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=\"enc\"\n\n"
             "--enc\nContent-Type: application/pgp-encrypted\n\nVersion: 1\n\n--enc\n"
             "Content-Type: application/octet-stream; name=\"encrypted.asc\"\n\n-----BEGIN PGP MESSAGE-----\n\n" +
             Seed.toBase64() + "\n-----END PGP MESSAGE-----\n\n--enc--\n";
    case 3:  // S/MIME
      return Head + Subject +
             "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=\"smime.p7m\"\n"
             "Content-Transfer-Encoding: base64\n\n" +
             (Seed + QByteArray(40, '\x01')).toBase64() + "\n";
    default:  // a picture and no text at all
      return Head + Subject + "Content-Type: multipart/mixed; boundary=\"pic\"\n\n--pic\n"
             "Content-Type: image/png\nContent-Transfer-Encoding: base64\n\n" +
             ("\x89PNG\r\n" + Seed).toBase64() + "\n--pic--\n";
  }
}
constexpr int MailKinds = 5;

// For each pair of files (a, b) of Dir: whether Python's email reads the same leaf parts (decoded) from both.
const char* SamePartsScript = R"PY(
import sys, json, email, email.policy, os
d = sys.argv[1]
def parts(name):
    m = email.message_from_bytes(open(os.path.join(d, name), 'rb').read(), policy=email.policy.compat32)
    return [p.get_payload(decode=True) for p in m.walk() if not p.is_multipart()]
out = {}
for a, b in zip(sys.argv[2::2], sys.argv[3::2]):
    out[a + ' ' + b] = parts(a) == parts(b)
print(json.dumps(out))
)PY";

// Every kind twice: a byte copy, and another mail of the same sender, recipient and subject. Only the copies group,
// as Python's email finds their parts equal and the others' parts different.
TEST_F(SameItem, MailsWithoutTextGroupOnlyWithTheirCopies) {
  std::map<QString, QByteArray> Mails;
  QStringList PairArgs;
  std::set<QStringList> Expected;
  for (int K = 0; K < MailKinds; ++K) {
    const QString N = QString::number(K);
    Mails["same" + N + "a"] = Mails["same" + N + "b"] = MailOfKind(K, "Copy " + N.toLatin1());
    Mails["diff" + N + "a"] = MailOfKind(K, "First text " + N.toLatin1());
    Mails["diff" + N + "b"] = MailOfKind(K, "Second reply " + N.toLatin1());
    PairArgs << "same" + N + "a:2,S" << "same" + N + "b:2,S" << "diff" + N + "a:2,S" << "diff" + N + "b:2,S";
    Expected.insert(QStringList{"same" + N + "a", "same" + N + "b"});
  }
  const QString Root = Maildir("Maildir", Mails);
  const QJsonObject Same = RunPython(SamePartsScript, QStringList{Root + "/cur"} + PairArgs).object();
  ASSERT_EQ(Same.size(), 2 * MailKinds);
  for (auto It = Same.begin(); It != Same.end(); ++It)
    EXPECT_EQ(It.value().toBool(), It.key().startsWith("same")) << It.key().toStdString();

  Set("MaildirRoot0", Root);
  TOlScanner2010 S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  EXPECT_EQ(Groups(S), Expected);
  // "Body Size" is what differs: a different body of the same length would still be another mail.
  for (int r = 0; r < S.GetCount(); ++r) EXPECT_GT(static_cast<TOlMailItem*>(S.GetItem(r))->BodyLength, 0);
}

// For each pair of files (a, b) of Dir: whether Python's email reads the same subject and the same leaf parts
// (decoded, line ends as LF) from both.
const char* SameMailScript = R"PY(
import sys, json, email, email.policy, os
d = sys.argv[1]
def read(name):
    m = email.message_from_bytes(open(os.path.join(d, name), 'rb').read(), policy=email.policy.compat32)
    parts = [(p.get_payload(decode=True) or b'').replace(b'\r\n', b'\n').replace(b'\r', b'\n')
             for p in m.walk() if not p.is_multipart()]
    return (str(m['Subject']), parts)
out = {}
for a, b in zip(sys.argv[2::2], sys.argv[3::2]):
    out[a + ' ' + b] = read(a) == read(b)
print(json.dumps(out))
)PY";

// One text sent with different attachments is two mails; the same mail with CRLF or CR line ends (a copy from
// Windows or an old Mac) is one, also when its closing delimiter ends the file. Two mails of CR line ends that begin
// with the same header line stay apart.
TEST_F(SameItem, AttachmentsAndLineEndsDecideAsPythonReadsTheMail) {
  const auto WithFile = [](const QByteArray& Name, const QByteArray& File) {
    return Head + "Subject: The file\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
                  "Content-Type: text/plain\n\nHere is the file.\n--b\nContent-Type: application/pdf; name=\"" + Name +
           "\"\nContent-Disposition: attachment\nContent-Transfer-Encoding: base64\n\n" + File.toBase64() +
           "\n--b\nContent-Type: text/plain; name=\"notes.txt\"\nContent-Disposition: attachment\n\nline one\nline two\n--b--\n";
  };
  const QByteArray A = WithFile("a.pdf", "%PDF-1.4 first file\r\n"), B = WithFile("b.pdf", "%PDF-1.4 second file\r\n");
  QByteArray Crlf = A, Cr = A;
  Crlf.replace("\n", "\r\n");
  Cr.replace("\n", "\r");
  const QByteArray Received = "Received: from mx.example.org by mail.example.org; Mon, 06 Nov 2023 10:00:00 +0000\n";
  QByteArray Old1 = Received + Head + "Subject: First\n\nOne text.\n", Old2 = Received + Head + "Subject: Second\n\nOther text.\n";
  Old1.replace("\n", "\r");
  Old2.replace("\n", "\r");
  // A mail without text (encrypted), compared by its bytes, and its copy of CR line ends.
  const QByteArray Sealed = MailOfKind(2, "Sealed");
  QByteArray SealedCr = Sealed;
  SealedCr.replace("\n", "\r");
  // The other mail with its closing delimiter as its last line, no line end after it, and its CRLF copy.
  QByteArray End = B;
  End.chop(1);
  QByteArray EndCrlf = End;
  EndCrlf.replace("\n", "\r\n");
  const QString Root = Maildir("Maildir", {{"a", A}, {"b", B}, {"copy", A}, {"crlf", Crlf}, {"cr", Cr}, {"old1", Old1},
                                           {"old2", Old2}, {"sealed", Sealed}, {"sealedcr", SealedCr}, {"end", End},
                                           {"endcrlf", EndCrlf}});
  const QJsonObject Same = RunPython(SameMailScript, {Root + "/cur", "a:2,S", "b:2,S", "a:2,S", "crlf:2,S", "a:2,S",
                                                      "cr:2,S", "old1:2,S", "old2:2,S", "sealed:2,S", "sealedcr:2,S",
                                                      "end:2,S", "endcrlf:2,S"})
                               .object();
  EXPECT_FALSE(Same["a:2,S b:2,S"].toBool());
  EXPECT_TRUE(Same["a:2,S crlf:2,S"].toBool());
  EXPECT_TRUE(Same["a:2,S cr:2,S"].toBool());
  EXPECT_FALSE(Same["old1:2,S old2:2,S"].toBool());
  EXPECT_TRUE(Same["sealed:2,S sealedcr:2,S"].toBool());
  EXPECT_TRUE(Same["end:2,S endcrlf:2,S"].toBool());

  Set("MaildirRoot0", Root);
  TOlScanner2010 S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  EXPECT_EQ(Groups(S), (std::set<QStringList>{{"a", "copy", "cr", "crlf"}, {"b", "end", "endcrlf"}, {"sealed", "sealedcr"}}));
}

// A text part without a subtype, or of a subtype nobody knows, is read as plain text.
TEST(MailText, TextWithoutAKnownSubtypeIsReadAsPlainText) {
  for (const char* Type : {"text", "text/x-notes; charset=utf-8", "text/enriched", "garbage"}) {
    SCOPED_TRACE(Type);
    TParsedMail M;
    ASSERT_TRUE(ParseMail(Head + "Subject: s\nContent-Type: " + Type + "\n\nThe words.\n", M));
    EXPECT_TRUE(M.HasText);
    EXPECT_EQ(M.Body.trimmed(), QStringLiteral("The words."));
  }
  TParsedMail Octets;
  ASSERT_TRUE(ParseMail(Head + "Subject: s\nContent-Type: application/octet-stream\n\nThe words.\n", Octets));
  EXPECT_FALSE(Octets.HasText);
}

// The same mails stored with CRLF line ends (a copy of the mailbox from another system) group with their LF
// copies; the mails stay apart from each other. Python's mailbox reads the same Message-IDs from both files.
TEST_F(SameItem, AMailboxCopiedWithCrlfLineEndsGroupsWithItsCopy) {
  const QByteArray Texts[] = {
      "Content-Type: text/plain; charset=utf-8\n\nFirst line.\nSecond line.\n",
      "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\nA long line that is "
      "br=\noken in two, and J=C3=BCrgen.\n",
      "Content-Type: text/html; charset=utf-8\n\n<p>Some <b>html</b></p>\n<p>text</p>\n",
      "Content-Type: multipart/alternative; boundary=\"alt\"\n\n--alt\nContent-Type: text/plain\n\nPlain part.\n--alt\n"
      "Content-Type: text/html\n\n<p>Plain part.</p>\n--alt--\n",
  };
  QByteArray Box;
  int K = 0;
  for (const QByteArray& T : Texts) {
    const QByteArray N = QByteArray::number(K++);
    Box += "From ann@example.org Mon Nov 06 10:00:00 2023\n" + Head + "Subject: Mail " + N + "\nMessage-ID: <m" + N +
           "@example.org>\nMIME-Version: 1.0\n" + T + "\n";
  }
  QByteArray Crlf = Box;
  Crlf.replace("\n", "\r\n");
  const QString Lf = tree.write("mail/Unix", Box), Win = tree.write("mail/Windows", Crlf);
  const char* Ids = R"PY(
import sys, json, mailbox
print(json.dumps([sorted(m['Message-ID'].strip() for m in mailbox.mbox(f, create=False)) for f in sys.argv[1:]]))
)PY";
  const QJsonArray Read = RunPython(Ids, {Lf, Win}).array();
  ASSERT_EQ(Read.size(), 2);
  EXPECT_EQ(Read[0].toArray().size(), 4);
  EXPECT_EQ(Read[0], Read[1]);

  Set("MboxFolder", tree.path("mail"));
  TOlExScanner S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  ASSERT_EQ(S.GetCount(), 8);
  std::map<int, QStringList> Subjects;
  for (int r = 0; r < S.GetCount(); ++r)
    Subjects[S.GetItem(r)->DupGroup] << static_cast<TOlMailItem*>(S.GetItem(r))->Subject;
  ASSERT_EQ(Subjects.size(), 4u);
  for (const auto& [G, Rows] : Subjects) {
    ASSERT_EQ(Rows.size(), 2);
    EXPECT_EQ(Rows[0], Rows[1]);
  }
}

// "Jürgen" written composed and decomposed (as a Mac writes it) is one name, in a sender's name and a subject.
TEST_F(SameItem, NamesInEitherUnicodeFormAreOneName) {
  const QByteArray Nfc = "J\xc3\xbcrgen M\xc3\xbcller", Nfd = "Ju\xcc\x88rgen Mu\xcc\x88ller";
  ASSERT_EQ(QString::fromUtf8(Nfd).normalized(QString::NormalizationForm_C), QString::fromUtf8(Nfc));
  const auto Mail = [](const QByteArray& Name) {
    return "From: " + Name + " <j@example.org>\nTo: b@example.org\nSubject: =?utf-8?B?" + ("Gr\xc3\xbc\xc3\x9f" "e von " + Name).toBase64() +
           "?=\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\nThe same text.\n";
  };
  Set("MaildirRoot0", Maildir("Maildir", {{"nfc", Mail(Nfc)}, {"nfd", Mail(Nfd)}}));
  TOlScanner2010 S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  EXPECT_EQ(Groups(S), (std::set<QStringList>{{"nfc", "nfd"}}));
}

// A meeting request is no ordinary mail: passed over, not counted among the mails read, and told.
TEST_F(SameItem, AMeetingRequestIsPassedOverAndTold) {
  const QByteArray Plain = Head + "Subject: Plain\n\nText.\n";
  const QByteArray Invite = Head + "Subject: Meeting\nMIME-Version: 1.0\nContent-Type: text/calendar; method=REQUEST\n\n"
                                   "BEGIN:VCALENDAR\nMETHOD:REQUEST\nEND:VCALENDAR\n";
  Set("MaildirRoot0", Maildir("Maildir", {{"a", Plain}, {"b", Plain}, {"invite", Invite}}));
  TOlPassedOver Told;
  SetOlPassedOverSink([&Told](const TOlPassedOver& P) { Told += P; });
  TOlScanner2010 S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  EXPECT_EQ(S.FItemsScanned, 2);
  EXPECT_EQ(Told.OtherMail, 1);
  EXPECT_EQ(Told.GroupCards, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Contacts

QByteArray VCard(const QByteArray& Lines) { return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + Lines + "END:VCARD\r\n"; }

// For each pair of files (a, b): whether vobject reads the same properties from both, all but the card's
// bookkeeping (VERSION, PRODID, REV, UID); a card that holds nothing else is the same as no other card.
const char* SameCardScript = R"PY(
import sys, json, os, vobject
d = sys.argv[1]
def shown(name):
    c = vobject.readOne(open(os.path.join(d, name), encoding='utf-8').read())
    out = []
    for line in c.getChildren():
        if line.name.upper() in ('VERSION', 'PRODID', 'REV', 'UID'):
            continue
        v = line.value
        if line.name.upper() == 'N':
            v = [v.family, v.given, v.additional, v.prefix, v.suffix]
            if not ''.join(str(x) for x in v).strip():
                continue
        out.append((line.name.upper(), str(v)))
    return sorted(out)
res = {}
for a, b in zip(sys.argv[2::2], sys.argv[3::2]):
    sa, sb = shown(a), shown(b)
    res[a + ' ' + b] = bool(sa) and sa == sb
print(json.dumps(res))
)PY";

// Cards with no name and no address, of the kinds real address books hold, each with a copy (other UID and REV,
// lines in another order, folded) and with a card of the same kind that differs: only the copies group. Nameless
// cards that show nothing (a UID alone) group with nothing, and no nameless card with a named one.
TEST_F(SameItem, ContactsWithoutNameAndAddressGroupOnlyWithEqualCards) {
  struct TKind {
    QByteArray A, Copy, Other;
  };
  const TKind Kinds[] = {
      {"N:;;;;\r\nTEL:+49 30 1111\r\n", "TEL:+49 30 1111\r\nN:;;;;\r\nUID:other\r\n", "N:;;;;\r\nTEL:+49 30 2222\r\n"},
      {"ORG:Acme Ltd\r\nTEL;TYPE=WORK:+1 555 0100\r\n", "TEL;TYPE=WORK:+1 555 0100\r\nORG:Acme \r\n Ltd\r\n",
       "ORG:Acme Ltd\r\nTEL;TYPE=WORK:+1 555 0199\r\n"},
      {"BDAY:1970-01-01\r\nNOTE:Met at the fair\r\n", "NOTE:Met at the fair\r\nBDAY:1970-01-01\r\nREV:20240101T000000Z\r\n",
       "BDAY:1970-01-01\r\nNOTE:Met at the market\r\n"},
      {"ADR;TYPE=HOME:;;Main St 1;Springfield;;12345;US\r\n", "ADR;TYPE=HOME:;;Main St 1;Springfield;;12345;US\r\n",
       "ADR;TYPE=HOME:;;Main St 2;Springfield;;12345;US\r\n"},
  };
  QStringList PairArgs;
  std::set<QStringList> Expected;
  int K = 0;
  for (const TKind& Kind : Kinds) {
    const QString N = QString::number(K++);
    tree.write("people/k" + N + "a.vcf", VCard("UID:a" + N.toLatin1() + "\r\n" + Kind.A));
    tree.write("people/k" + N + "copy.vcf", VCard(Kind.Copy));
    tree.write("people/k" + N + "other.vcf", VCard(Kind.Other));
    PairArgs << "k" + N + "a.vcf" << "k" + N + "copy.vcf" << "k" + N + "a.vcf" << "k" + N + "other.vcf";
    Expected.insert(QStringList{"k" + N + "a.vcf", "k" + N + "copy.vcf"});
  }
  tree.write("people/uid1.vcf", VCard("UID:1\r\n"));
  tree.write("people/uid2.vcf", VCard("UID:2\r\nN:;;;;\r\n"));
  PairArgs << "uid1.vcf" << "uid2.vcf";
  tree.write("people/named.vcf", VCard("FN:Ann Lee\r\nN:Lee;Ann;;;\r\nTEL:+49 30 1111\r\n"));
  const QJsonObject Same = RunPython(SameCardScript, QStringList{tree.path("people")} + PairArgs).object();
  ASSERT_EQ(Same.size(), 9);
  for (auto It = Same.begin(); It != Same.end(); ++It)
    EXPECT_EQ(It.value().toBool(), It.key().contains("copy")) << It.key().toStdString();

  Set("ContactsFolder", tree.path("people"));
  for (const auto Options : {std::uint8_t(7), std::uint8_t(5), std::uint8_t(3)}) {  // name and address, each alone
    SCOPED_TRACE(int(Options));
    TOlContactScanner2010 S;
    S.FScanOptions = TOlContactScanOptions::FromBits(Options);
    S.Connect();
    ASSERT_TRUE(ScanMailFolders(S));
    EXPECT_EQ(Groups(S), Expected);
  }
}

// "Jürgen Müller" written decomposed (as a Mac address book writes it) is the contact of the same address written
// composed; a group card among the cards lists contacts, is none, and is told as passed over.
TEST_F(SameItem, AContactNameInEitherUnicodeFormIsOneNameAndGroupCardsAreTold) {
  tree.write("people/nfc.vcf", VCard("FN:J\xc3\xbcrgen M\xc3\xbcller\r\nEMAIL:j@example.org\r\n"));
  tree.write("people/nfd.vcf", VCard("FN:Ju\xcc\x88rgen Mu\xcc\x88ller\r\nEMAIL:j@example.org\r\n"));
  tree.write("people/team.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\nMEMBER:urn:uuid:1\r\nEND:VCARD\r\n");
  Set("ContactsFolder", tree.path("people"));
  TOlPassedOver Told;
  SetOlPassedOverSink([&Told](const TOlPassedOver& P) { Told += P; });
  TOlContactScanner2010 S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  EXPECT_EQ(Groups(S), (std::set<QStringList>{{"nfc.vcf", "nfd.vcf"}}));
  EXPECT_EQ(S.FItemsScanned, 2);
  EXPECT_EQ(Told.GroupCards, 1);
}

// A phone's export names a contact by N alone, in Latin-1: "Müller" and "Möller" with one address are two people,
// and "Müller" in Latin-1 is the "Müller" another program wrote in UTF-8, as vobject reads them.
TEST_F(SameItem, ALatin1NameWithoutFnIsReadInItsCharset) {
  tree.write("people/qp.vcf", "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;"
                              "J=FCrgen;;;\r\nEMAIL;INTERNET:j@example.de\r\nEND:VCARD\r\n");
  tree.write("people/utf8.vcf", VCard("N:M\xc3\xbcller;J\xc3\xbcrgen;;;\r\nEMAIL;TYPE=INTERNET:j@example.de\r\n"));
  tree.write("people/latin1.vcf", "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1:M\xfcller;J\xfcrgen;;;\r\n"
                                  "EMAIL;INTERNET:j@example.de\r\nEND:VCARD\r\n");
  tree.write("people/other.vcf", "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1:M\xf6ller;J\xfcrgen;;;\r\n"
                                 "EMAIL;INTERNET:j@example.de\r\nEND:VCARD\r\n");
  const char* Names = R"PY(
import sys, json, os, vobject
out = {}
for f in sys.argv[2:]:
    raw = open(os.path.join(sys.argv[1], f), 'rb').read()
    text = raw.decode('utf-8') if f == 'utf8.vcf' else raw.decode('latin-1')
    n = vobject.readOne(text).n.value
    out[f] = n.family + ', ' + n.given
print(json.dumps(out))
)PY";
  const QJsonObject Read =
      RunPython(Names, {tree.path("people"), "qp.vcf", "utf8.vcf", "latin1.vcf", "other.vcf"}).object();
  const QString Mueller = QString::fromUtf8("M\xc3\xbcller, J\xc3\xbcrgen");
  EXPECT_EQ(Read["qp.vcf"].toString(), Mueller);
  EXPECT_EQ(Read["utf8.vcf"].toString(), Mueller);
  EXPECT_EQ(Read["latin1.vcf"].toString(), Mueller);
  EXPECT_EQ(Read["other.vcf"].toString(), QString::fromUtf8("M\xc3\xb6ller, J\xc3\xbcrgen"));

  Set("ContactsFolder", tree.path("people"));
  TOlContactScanner2010 S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  EXPECT_EQ(Groups(S), (std::set<QStringList>{{"latin1.vcf", "qp.vcf", "utf8.vcf"}}));
  for (int r = 0; r < S.GetCount(); ++r) EXPECT_EQ(static_cast<TOlContactItem*>(S.GetItem(r))->FullName, Mueller);
}

}  // namespace
