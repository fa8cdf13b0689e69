// vCard 2.1 cards that hold another card (nested without a property, or after "AGENT:") are read whole: their
// copies are found, and after Delete Selected every file, the deleted cards' files too, parses whole with
// vobject, which shares no code with ours, and holds the cards it should.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <map>

#include "core/zuqSettings.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "plugins/mail/zuqVCard.h"
#include "support/MailFolders.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

const QByteArray Nested =
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Outer;Olga\r\nFN:Olga Outer\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN:Inner;Ida\r\n"
    "FN:Ida Inner\r\nEND:VCARD\r\nTEL:1\r\nEND:VCARD\r\n";
const QByteArray Agent =
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Agent;Anna\r\nFN:Anna Agent\r\nAGENT:\r\nBEGIN:VCARD\r\nVERSION:2.1\r\n"
    "N:Helper;Hal\r\nFN:Hal Helper\r\nTEL:2\r\nEND:VCARD\r\nTEL:3\r\nEND:VCARD\r\n";
const QByteArray Plain = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Solo;Sam\r\nFN:Sam Solo\r\nTEL:4\r\nEND:VCARD\r\n";

// The top-level cards of every .vcf under Dir as vobject reads them (full name: count); a file vobject cannot
// parse whole fails the script.
std::map<QString, int> TopCards(const QString& Dir) {
  QStringList Files;
  QDirIterator It(Dir, {QStringLiteral("*.vcf")}, QDir::Files, QDirIterator::Subdirectories);
  while (It.hasNext()) Files << It.next();
  QProcess P;
  P.start(QStringLiteral("/usr/bin/python3"),
          QStringList{QStringLiteral("-c"),
                      QStringLiteral("import sys, json, vobject\nout = {}\nfor f in sys.argv[1:]:\n"
                                     "    for c in vobject.readComponents(open(f, encoding='utf-8').read()):\n"
                                     "        out[c.fn.value] = out.get(c.fn.value, 0) + 1\n"
                                     "print(json.dumps(out))\n")} +
              Files);
  EXPECT_TRUE(P.waitForFinished(60000));
  EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  std::map<QString, int> R;
  const QJsonObject O = QJsonDocument::fromJson(P.readAllStandardOutput()).object();
  for (auto K = O.begin(); K != O.end(); ++K) R[K.key()] = K.value().toInt();
  return R;
}

TEST(NestedCard, ReadWholeWithItsInnerCard) {
  for (const QByteArray& Card : {Nested, Agent}) {
    const vcard::TVCardFile F = vcard::ParseVCardFile(Card + Plain);
    ASSERT_EQ(F.Cards.size(), 2u);
    EXPECT_EQ(F.Cards[0].ToBytes(), Card);
    EXPECT_EQ(F.Cards[1].FullName(), QStringLiteral("Sam Solo"));
    vcard::TVCardFile Left = F;
    Left.RemoveCard(0);
    EXPECT_EQ(Left.ToBytes(), Plain);
  }
}

class NestedCards : public ::testing::Test {
 protected:
  void SetUp() override { Ini().EraseSection(QStringLiteral("Sources")); }
  void TearDown() override { Ini().EraseSection(QStringLiteral("Sources")); }
  static TZuqIniFile& Ini() { return Settings.GeSettingsIniFile(); }

  // Scans, checks every row of a group but the first and deletes them; the number deleted.
  static int DeleteCopies(TOlContactStoreScanner& S) {
    S.Connect();
    EXPECT_TRUE(ScanMailFolders(S));
    std::map<int, int> Seen;
    for (int R = 0; R < S.GetCount(); ++R) S.SetItemChecked(R, Seen[S.GetItem(R)->DupGroup]++ > 0);
    EXPECT_EQ(Seen.size(), 2u) << "the nested card and the AGENT card each with its copy";
    return S.DeleteSelected();
  }
  TempTree tree;
};

TEST_F(NestedCards, FolderOfCardFilesStaysWholeAfterDeleteSelected) {
  tree.write("cards/nested.vcf", Nested);
  tree.write("cards/nested copy.vcf", Nested);
  tree.write("cards/agent.vcf", Agent);
  tree.write("cards/agent copy.vcf", Agent);
  tree.write("cards/solo.vcf", Plain);
  Ini().WriteString(QStringLiteral("Sources"), QStringLiteral("ContactsFolder"), tree.path("cards"));
  TOlContactScanner2010 S;
  EXPECT_EQ(DeleteCopies(S), 2);
  const std::map<QString, int> Want{{"Olga Outer", 2}, {"Anna Agent", 2}, {"Sam Solo", 1}};
  EXPECT_EQ(TopCards(tree.path("cards")), Want) << "the deleted cards' files included";
}

TEST_F(NestedCards, AddressBookStaysWholeAfterDeleteSelected) {
  tree.write("book/contacts.vcf", Nested + Agent + Plain + Nested + Agent);
  Ini().WriteString(QStringLiteral("Sources"), QStringLiteral("AddressBookFile"), tree.path("book/contacts.vcf"));
  TOlExContactScanner S;
  EXPECT_EQ(DeleteCopies(S), 2);
  QFile Book(tree.path("book/contacts.vcf"));
  ASSERT_TRUE(Book.open(QIODevice::ReadOnly));
  EXPECT_EQ(Book.readAll(), Nested + Agent + Plain);
  const std::map<QString, int> Want{{"Olga Outer", 2}, {"Anna Agent", 2}, {"Sam Solo", 1}};
  EXPECT_EQ(TopCards(tree.path("book")), Want) << "the deleted cards' file included";
}

}  // namespace
