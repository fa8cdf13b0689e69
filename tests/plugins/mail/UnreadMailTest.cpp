// Mail and cards a scan could not read are told, each with its reason: a Maildir file taken away between the
// folder's listing and its reading, an mbox cut short meanwhile, a card file gone. The scan's result says how many
// and why, and the engine's count hears of each.
#include <gtest/gtest.h>

#include <QFile>

#include <mutex>

#include "core/zuqSettings.h"
#include "plugins/mail/zuqMailStores.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "support/MailFolders.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

// Another program acting on the store while the scan reads it: Fn runs once, just before entry Index of a folder
// is read.
struct TMeddle {
  // Index is the position of the entry within one folder's listing.
  int Index = 0;
  std::function<void()> Fn;
  // The flag lives in the shared TMeddle, so Fn runs once per scan even when the store is cloned.
  bool Done = false;
};

// The real store of Kind, meddled with.
class TMeddledStore : public IOlStore {
 public:
  // The real store comes from CreateBuiltInOlStore, and every call except ReadItem is forwarded to
  // it unchanged.
  TMeddledStore(TOlStoreKind Kind, std::shared_ptr<TMeddle> Meddle)
      : fKind(Kind), fReal(Real(Kind)), fMeddle(std::move(Meddle)) {}
  static std::unique_ptr<IOlStore> Real(TOlStoreKind Kind) { return CreateBuiltInOlStore(Kind); }
  void Open() override { fReal->Open(); }
  // The clone shares fMeddle, so the meddle fires once in whichever copy reads the entry first.
  std::unique_ptr<IOlStore> Clone() const override { return std::make_unique<TMeddledStore>(fKind, fMeddle); }
  std::vector<TOlTreeNode> FolderTree() override { return fReal->FolderTree(); }
  TOlFolderPtr DeletedItemsFolder() override { return fReal->DeletedItemsFolder(); }
  TOlFolderList ExcludedFolders() override { return fReal->ExcludedFolders(); }
  TOlFolderPtr DefaultFolder() override { return fReal->DefaultFolder(); }
  bool ResolveFolder(const TOlFolder& F) override { return fReal->ResolveFolder(F); }
  int ListItems(const TOlFolder& F) override { return fReal->ListItems(F); }
  // Fn runs before the real read, so the store reads a file that has already been changed behind
  // its listing.
  TOlItemPtr ReadItem(int Index) override {
    if (!fMeddle->Done && Index == fMeddle->Index) {
      fMeddle->Done = true;
      fMeddle->Fn();
    }
    return fReal->ReadItem(Index);
  }
  TOlFolderList SubFolders(const TOlFolder& F) override { return fReal->SubFolders(F); }
  QStringList TakeUnreadable() override { return fReal->TakeUnreadable(); }
  bool DeleteItem(TOlItem& I) override { return fReal->DeleteItem(I); }
  bool MoveItem(TOlItem& I, const TOlFolder& T) override { return fReal->MoveItem(I, T); }
  bool SaveEmails(TOlContactItem& I, const QStringList& E) override { return fReal->SaveEmails(I, E); }
  bool ItemText(const TOlItem& I, QString& T, QString& X) override { return fReal->ItemText(I, T, X); }
  QString FolderLocation(const TOlFolder& F) override { return fReal->FolderLocation(F); }

 private:
  // fKind is kept only so that Clone can build a store of the same kind.
  TOlStoreKind fKind;
  std::unique_ptr<IOlStore> fReal;
  std::shared_ptr<TMeddle> fMeddle;
};

class UnreadMail : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Sources section is cleared so that each test scans only the sources it writes.
    Ini().EraseSection(QStringLiteral("Sources"));
    // The sink may be called from the scan's thread, so fSunk is guarded by fLock.
    SetOlUnreadableSink([this](const QString& Why) {
      std::lock_guard<std::mutex> G(fLock);
      fSunk << Why;
    });
  }
  void TearDown() override {
    SetOlUnreadableSink(nullptr);
    SetOlStoreFactory(nullptr);
    Ini().EraseSection(QStringLiteral("Sources"));
  }
  static TZuqIniFile& Ini() { return Settings.GeSettingsIniFile(); }
  // The next scan's store runs Meddle before it reads entry Index of a folder.
  void MeddleAt(int Index, std::function<void()> Meddle) {
    // The factory captures the one TMeddle, so every store the next scan builds shares it.
    auto M = std::make_shared<TMeddle>(TMeddle{Index, std::move(Meddle), false});
    SetOlStoreFactory([M](TOlStoreKind Kind) { return std::make_unique<TMeddledStore>(Kind, M); });
  }
  QStringList Sunk() {
    std::lock_guard<std::mutex> G(fLock);
    // The list is returned as a copy, taken under the lock.
    return fSunk;
  }

  TempTree tree;
  std::mutex fLock;
  QStringList fSunk;
};

const QByteArray Mail = "From: Ann <a@example.org>\nTo: b@example.org\nSubject: Same\n\nThe same body.\n";

TEST_F(UnreadMail, AMaildirFileTakenAwayWhileTheScanReadsIsTold) {
  for (const char* D : {"md/cur", "md/new", "md/tmp"}) tree.mkdir(D);
  const QString Gone = tree.write("md/cur/1700000001.M1P1.host:2,S", Mail);
  tree.write("md/cur/1700000002.M1P1.host:2,S", Mail);
  tree.write("md/cur/1700000003.M1P1.host:2,S", Mail);
  Ini().WriteString(QStringLiteral("Sources"), QStringLiteral("MaildirRoot0"), tree.path("md"));
  // The file named Gone is removed just before entry 0 is read.
  MeddleAt(0, [Gone] { QFile::remove(Gone); });
  TOlScanner2010 S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  // The two files left are identical and form one group of two rows.
  EXPECT_EQ(S.GetCount(), 2);
  ASSERT_EQ(S.FUnreadable.size(), 1) << S.FUnreadable.join("; ").toStdString();
  EXPECT_EQ(S.FUnreadable[0], Gone + ": it is no longer where the scan found it");
  // The sink receives the same reasons, in the same order, as the scan's result.
  EXPECT_EQ(Sunk(), S.FUnreadable);
}

TEST_F(UnreadMail, AnMboxCutShortWhileTheScanReadsIsTold) {
  QByteArray Box;
  for (int i = 0; i < 3; ++i) Box += "From a@example.org Tue Nov  7 10:00:0" + QByteArray::number(i) + " 2023\n" + Mail + "\n";
  const QString File = tree.write("box/Inbox", Box);
  Ini().WriteString(QStringLiteral("Sources"), QStringLiteral("MboxFolder"), tree.path("box"));
  // The box is cut by 20 bytes just before the third message is read, so that message now runs
  // past the end.
  MeddleAt(2, [File, Box] {
    QFile F(File);
    // ASSERT_TRUE inside the lambda returns only from the lambda, not from the test.
    ASSERT_TRUE(F.resize(Box.size() - 20));
  });
  TOlExScanner S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  EXPECT_EQ(S.GetCount(), 2);
  ASSERT_EQ(S.FUnreadable.size(), 1) << S.FUnreadable.join("; ").toStdString();
  EXPECT_TRUE(S.FUnreadable[0].startsWith(File + " (the message at byte ")) << S.FUnreadable[0].toStdString();
  EXPECT_TRUE(S.FUnreadable[0].endsWith(": cut off: the mailbox is shorter than when it was listed"))
      << S.FUnreadable[0].toStdString();
  EXPECT_EQ(Sunk(), S.FUnreadable);
}

TEST_F(UnreadMail, ACardFileTakenAwayWhileTheScanReadsIsTold) {
  const QByteArray Card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEMAIL:ann@example.org\r\nEND:VCARD\r\n";
  tree.write("cards/a.vcf", Card);
  tree.write("cards/b.vcf", Card);
  const QString Gone = tree.write("cards/c.vcf", Card);
  Ini().WriteString(QStringLiteral("Sources"), QStringLiteral("ContactsFolder"), tree.path("cards"));
  // c.vcf is removed just before the third card is read.
  MeddleAt(2, [Gone] { QFile::remove(Gone); });
  TOlContactScanner2010 S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  EXPECT_EQ(S.GetCount(), 2);
  ASSERT_EQ(S.FUnreadable.size(), 1) << S.FUnreadable.join("; ").toStdString();
  EXPECT_EQ(S.FUnreadable[0], Gone + ": it is no longer where the scan found it");
  EXPECT_EQ(Sunk(), S.FUnreadable);
}

// A mail file cut off to nothing (a delivery that ran out of disk) is told as not read, not passed over.
TEST_F(UnreadMail, AnEmptyMailFileIsTold) {
  for (const char* D : {"md/cur", "md/new", "md/tmp"}) tree.mkdir(D);
  tree.write("md/cur/1700000001.M1P1.host:2,S", Mail);
  tree.write("md/cur/1700000002.M1P1.host:2,S", Mail);
  const QString Empty = tree.write("md/new/1700000003.M1P1.host", "");
  Ini().WriteString(QStringLiteral("Sources"), QStringLiteral("MaildirRoot0"), tree.path("md"));
  TOlScanner2010 S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  EXPECT_EQ(S.GetCount(), 2);
  EXPECT_EQ(S.FUnreadable, QStringList{Empty + ": not readable as a mail"});
}

}  // namespace
