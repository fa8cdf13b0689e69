// Contacts and mails written in the code pages of older programs (a vCard 2.1 CHARSET, a mail's charset labels in
// its header words and its Content-Type) read as the text their UTF-8 copies hold, and group with them. The files
// and the texts they hold are made by Python's codecs, never by our own converters.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <map>
#include <set>
#include <string>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "platform/zuqIniFile.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "support/MailFolders.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

// Runs Script with Args; its output read as JSON.
QJsonObject RunPython(const QString& Script, const QStringList& Args) {
  QProcess P;
  const QString Python =
      QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
  P.start(Python, QStringList{QStringLiteral("-c"), Script} + Args);
  EXPECT_TRUE(P.waitForFinished(60000));
  EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  return QJsonDocument::fromJson(P.readAllStandardOutput()).object();
}

// The groups of a finished scan: for each group, the sorted file names of its rows.
template <class TScanner>
std::set<std::string> Groups(TScanner& S) {
  std::map<int, QStringList> ByGroup;
  for (int r = 0; r < S.GetCount(); ++r)
    ByGroup[S.GetItem(r)->DupGroup] << S.GetItem(r)->EntryID.section('/', -1).section(':', 0, 0);
  std::set<std::string> R;
  for (auto& [G, Rows] : ByGroup) {
    Rows.sort();
    R.insert(Rows.join(u' ').toStdString());
  }
  return R;
}

class LegacyCharset : public ::testing::Test {
 protected:
  void SetUp() override { Ini().EraseSection(QStringLiteral("Sources")); }
  void TearDown() override { Ini().EraseSection(QStringLiteral("Sources")); }
  static TZuqIniFile& Ini() { return Settings.GeSettingsIniFile(); }
  void Set(const QString& Key, const QString& Value) { Ini().WriteString(QStringLiteral("Sources"), Key, Value); }
  TempTree tree;
};

// The people of the tests: the label a program writes, Python's codec of it, a family and a given name. The
// Shift_JIS names hold characters whose second byte is a backslash.
const char* People = R"PY(
people = [
    ('WINDOWS-1251', 'cp1251', 'Смирнов', 'Андрей'),
    ('windows-1252', 'cp1252', 'Œhlenschläger', 'Žofia Š€'),
    ('ISO-8859-2', 'iso8859_2', 'Żółćski', 'Łukasz'),
    ('SHIFT_JIS', 'shift_jis', 'アソ', '十郎'),
    ('GB2312', 'gb2312', '张', '伟'),
    ('GBK', 'gbk', '朱', '镕基'),
    ('KOI8-R', 'koi8_r', 'Ёлкин', 'Пётр'),
]
def qp(b):
    return ''.join(chr(x) if 32 < x < 127 and x not in (61, 59) else '=%02X' % x for x in b).encode('ascii')
)PY";

// Each person as a phone or an old address book exports the contact (vCard 2.1 in its code page, as 8-bit bytes
// and quoted-printable) and as a newer program writes it (UTF-8): the same name, and each form groups with the
// others. A card of a name alone (N, no FN) and a card without an address (compared by all it shows) too; a card
// that differs only in its note stays apart. Python says what each card's name is.
TEST_F(LegacyCharset, AContactInItsCodePageIsTheContactWrittenInUtf8) {
  const QString Script = QString::fromUtf8(People) + QStringLiteral(R"PY(
import sys, os, json
d = sys.argv[1]
out = {}
def card(version, lines):
    return b'BEGIN:VCARD\r\nVERSION:' + version + b'\r\n' + b''.join(l + b'\r\n' for l in lines) + b'END:VCARD\r\n'
for i, (label, codec, fam, giv) in enumerate(people):
    full = giv + ' ' + fam
    enc = lambda s: s.encode(codec)
    cs = b'CHARSET=' + label.encode()
    mail = b'EMAIL;INTERNET:p%d@example.org' % i
    files = {
        # Full name and address: FN is compared.
        'a-utf8': card(b'3.0', [b'N:' + (fam + ';' + giv + ';;;').encode(), b'FN:' + full.encode(), mail]),
        'a-8bit': card(b'2.1', [b'N;' + cs + b':' + enc(fam) + b';' + enc(giv) + b';;;',
                                b'FN;' + cs + b':' + enc(full), mail]),
        'a-qp': card(b'2.1', [b'N;' + cs + b';ENCODING=QUOTED-PRINTABLE:' + qp(enc(fam)) + b';' + qp(enc(giv)) + b';;;',
                              b'FN;' + cs + b';ENCODING=QUOTED-PRINTABLE:' + qp(enc(full)), mail]),
        # A name alone (N): "Family, Given" is compared.
        'b-utf8': card(b'3.0', [b'N:' + (fam + ';' + giv + ';;;').encode(), mail + b'b']),
        'b-8bit': card(b'2.1', [b'N;' + cs + b':' + enc(fam) + b';' + enc(giv) + b';;;', mail + b'b']),
        # No name: everything the card shows is compared.
        'c-utf8': card(b'3.0', [b'ORG:' + fam.encode(), b'NOTE:' + (fam + ' ' + fam).encode()]),
        'c-8bit': card(b'2.1', [b'ORG;' + cs + b':' + enc(fam), b'NOTE;' + cs + b':' + enc(fam + ' ' + fam)]),
        'c-other': card(b'2.1', [b'ORG;' + cs + b':' + enc(fam), b'NOTE;' + cs + b':' + enc(fam + ' ' + giv)]),
    }
    if codec == 'cp1251':
        # Re-saved as UTF-16 by an editor that left the labels: its 8-bit text is Unicode now, its quoted-printable
        # bytes are still in the label's code page.
        text = ('BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=WINDOWS-1251;ENCODING=QUOTED-PRINTABLE:' +
                qp(enc(fam)).decode() + ';' + qp(enc(giv)).decode() + ';;;\r\nFN;CHARSET=WINDOWS-1251:' + full +
                '\r\n' + mail.decode() + '\r\nEND:VCARD\r\n')
        files['a-utf16'] = text.encode('utf-16')
    for name, data in files.items():
        fname = '%d%s.vcf' % (i, name)
        open(os.path.join(d, fname), 'wb').write(data)
        # The row's name, and a text the card's lines show.
        out[fname] = [{'a': full, 'b': fam + ', ' + giv, 'c': ''}[name[0]], fam]
print(json.dumps(out))
)PY");
  const QJsonObject Names = RunPython(Script, {tree.mkdir("people")});
  ASSERT_EQ(Names.size(), 7 * 8 + 1);

  Set("ContactsFolder", tree.path("people"));
  TOlContactScanner2010 S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  std::set<std::string> Expected;
  for (int i = 0; i < 7; ++i) {
    const std::string P = std::to_string(i);
    Expected.insert(P + "a-8bit.vcf " + P + "a-qp.vcf " + (i == 0 ? P + "a-utf16.vcf " : "") + P + "a-utf8.vcf");
    Expected.insert(P + "b-8bit.vcf " + P + "b-utf8.vcf");
    Expected.insert(P + "c-8bit.vcf " + P + "c-utf8.vcf");
  }
  EXPECT_EQ(Groups(S), Expected);
  EXPECT_EQ(S.GetCount(), 7 * 7 + 1) << "every card but the ones that differ is a row";
  // The row's name, and the card's text the viewer shows (quoted-printable stays as it stands).
  QString Shown;
  OlScannerHooks.ShowItem = [&Shown](const QString&, const QString& Text) { Shown = Text; };
  for (int r = 0; r < S.GetCount(); ++r) {
    const auto* Item = static_cast<TOlContactItem*>(S.GetItem(r));
    const QString File = Item->EntryID.section('/', -1);
    SCOPED_TRACE(File.toStdString());
    EXPECT_EQ(Item->FullName, Names[File].toArray()[0].toString());
    Shown.clear();
    S.DisplayItem(r);
    if (!File.contains("-qp")) EXPECT_TRUE(Shown.contains(Names[File].toArray()[1].toString())) << Shown.toStdString();
  }
  OlScannerHooks.ShowItem = nullptr;
}

// A character set no converter knows: the text is read as UTF-8 (as before), and the log says so once, however
// many cards name it.
TEST_F(LegacyCharset, AnUnknownCharsetIsReadAsUtf8AndLoggedOnce) {
  const QByteArray Card = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=X-NO-SUCH-SET:J\xc3\xbcrgen\r\n"
                          "EMAIL;INTERNET:j@example.org\r\nEND:VCARD\r\n";
  tree.write("people/one.vcf", Card);
  tree.write("people/two.vcf", Card);
  tree.write("people/three.vcf", QByteArray(Card).replace("J\xc3\xbc", "\xc3\x9c"));
  Settings.EnableLogging = true;
  GetLogger().StartLogging(tree.mkdir("log"), TZuqLogEvents{leInfo});
  Set("ContactsFolder", tree.path("people"));
  TOlContactScanner2010 S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  EXPECT_EQ(Groups(S), (std::set<std::string>{"one.vcf two.vcf"}));
  for (int r = 0; r < S.GetCount(); ++r)
    EXPECT_EQ(static_cast<TOlContactItem*>(S.GetItem(r))->FullName, QString::fromUtf8("J\xc3\xbcrgen"));
  const QString LogName = GetLogger().LogFileName();
  GetLogger().StopLogging();
  Settings.EnableLogging = false;
  QFile Log(LogName);
  ASSERT_TRUE(Log.open(QIODevice::ReadOnly)) << LogName.toStdString();
  const QString Text = ZuqDecodeText(Log.readAll());
  EXPECT_EQ(Text.count(QStringLiteral("X-NO-SUCH-SET")), 1) << Text.toStdString();
}

// A mail's subject and sender in encoded words (base64 and Q) and its text under a Content-Type charset, as 8-bit
// bytes and quoted-printable, in each code page and under the labels mail programs write: the mail reads as its
// UTF-8 copy and groups with it.
TEST_F(LegacyCharset, AMailInItsCodePageIsTheMailWrittenInUtf8) {
  const QString Script = QString::fromUtf8(People) + QStringLiteral(R"PY(
import sys, os, json, base64
# The names mail programs write for some of them: Outlook's Korean, old Japanese and Mac labels, and the 7-bit
# Japanese of mail.
people += [
    ('ks_c_5601-1987', 'cp949', '김', '민준'),
    ('x-sjis', 'shift_jis', 'ソニー', '太郎'),
    ('iso-2022-jp', 'iso2022_jp', '山田', '花子'),
    ('x-mac-cyrillic', 'mac_cyrillic', 'Иванова', 'Мария'),
]
d = sys.argv[1]
out = {}
def word(label, b, q):
    if q:
        return b'=?' + label + b'?Q?' + b''.join(bytes([x]) if 32 < x < 127 and x not in (61, 63, 95) else b'=%02X' % x
                                              for x in b) + b'?='
    return b'=?' + label + b'?B?' + base64.b64encode(b) + b'?='
for i, (label, codec, fam, giv) in enumerate(people):
    full = giv + ' ' + fam
    subject = 'Re: ' + fam + ' ' + giv + ' ' + fam
    body = full + '\n' + fam + ' ' + giv + '\n'
    for form in ('utf8', 'b8bit', 'qqp'):
        cs, q = (b'utf-8', False) if form == 'utf8' else (label.lower().encode(), form == 'qqp')
        enc = (lambda s: s.encode('utf-8')) if form == 'utf8' else (lambda s: s.encode(codec))
        head = (b'From: ' + word(cs, enc(full), q) + b' <p%d@example.org>\n' % i +
                b'To: b@example.org\nDate: Mon, 06 Nov 2023 10:00:00 +0000\n' +
                b'Subject: ' + word(cs, enc(subject), q) + b'\nMIME-Version: 1.0\n' +
                b'Content-Type: text/plain; charset="' + cs + b'"\n')
        if q:
            text = b'Content-Transfer-Encoding: quoted-printable\n\n' + b'=\n'.join(
                b''.join(bytes([x]) if 32 <= x < 127 and x != 61 else b'=%02X' % x for x in enc(body)[k:k + 20])
                for k in range(0, len(enc(body)), 20))
        else:
            text = b'Content-Transfer-Encoding: 8bit\n\n' + enc(body)
        name = '%d-%s' % (i, form)
        for sub in ('cur', 'new', 'tmp'):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        open(os.path.join(d, 'cur', name + ':2,S'), 'wb').write(head + text)
        out[name] = [subject, full]
print(json.dumps(out))
)PY");
  const QJsonObject Read = RunPython(Script, {tree.mkdir("Maildir")});
  ASSERT_EQ(Read.size(), 11 * 3);
  Set("MaildirRoot0", tree.path("Maildir"));
  TOlScanner2010 S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  std::set<std::string> Expected;
  for (int i = 0; i < 11; ++i) {
    const std::string P = std::to_string(i);
    Expected.insert(P + "-b8bit " + P + "-qqp " + P + "-utf8");
  }
  EXPECT_EQ(Groups(S), Expected);
  for (int r = 0; r < S.GetCount(); ++r) {
    const auto* Item = static_cast<TOlMailItem*>(S.GetItem(r));
    const QString Name = Item->EntryID.section('/', -1).section(':', 0, 0);
    const QJsonArray Texts = Read[Name].toArray();
    EXPECT_EQ(Item->Subject, Texts[0].toString()) << Name.toStdString();
    EXPECT_EQ(Item->SenderName, Texts[1].toString()) << Name.toStdString();
  }
}

}  // namespace
