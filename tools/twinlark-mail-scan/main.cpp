// twinlark-mail-scan: runs the mail or contact scanner headless over stores given on the command line and prints
// the groups as one JSON object; with --delete-duplicates it then checks every row of a group but its first
// and removes them, as Delete Selected does. A developer tool for checks against stores other programs wrote; it uses a throwaway home,
// settings and data folder, so it never reads the user's own mail or writes the user's settings.
//   twinlark-mail-scan --maildir DIR [--maildir DIR...] | --mbox DIR | --contacts DIR | --address-book FILE
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "engine/zuqScanEngineBridge.h"
#include "plugins/mail/zuqMailStores.h"
#include "plugins/mail/zuqScannerPlugin.h"

namespace {

// JSON text with every control character, DEL and C1 escaped, so a terminal shows it as it stands.
void AppendJson(std::string& Out, const QString& S) {
  const QByteArray U = S.toUtf8();
  Out += '"';
  for (qsizetype K = 0; K < U.size(); ++K) {
    const auto B = static_cast<unsigned char>(U[K]);
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    const bool C1 = B == 0xC2 && K + 1 < U.size() && static_cast<unsigned char>(U[K + 1]) <= 0x9F &&
                    static_cast<unsigned char>(U[K + 1]) >= 0x80;
    if (B < 0x20 || B == 0x7F || C1) {
      char Buf[8];
      std::snprintf(Buf, sizeof Buf, "\\u%04x", C1 ? static_cast<unsigned char>(U[++K]) : B);
      Out += Buf;
    } else {
      if (B == '"' || B == '\\') Out += '\\';
      Out += static_cast<char>(B);
    }
  }
  Out += '"';
}

// Every folder of the scanner's store, depth first, as the picker lists them.
TOlFolderList AllFolders(IScanEnginePlugin& P) {
  return AllScannerFolders(P);
}

// A line on stderr: a name from a store (a mailbox's first line, a file's name) may hold any control character,
// which a terminal would act on; each is written as "\xHH".
void Say(const QString& Text) {
  std::fprintf(stderr, "twinlark-mail-scan: %s\n", EscapeControlChars(Text).toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("twinlark-mail-scan"));
  QCommandLineParser P;
  P.setApplicationDescription(QStringLiteral(
      "Finds duplicate mails or contacts in the stores given with the mail and contact scanners and prints the "
      "groups as JSON."));
  P.addHelpOption();
  const QCommandLineOption OMaildir(QStringLiteral("maildir"),
                                    QStringLiteral("A Maildir store or tree of Maildirs (repeatable)."),
                                    QStringLiteral("DIR"));
  const QCommandLineOption OMbox(QStringLiteral("mbox"), QStringLiteral("A folder of mbox mailboxes."),
                                 QStringLiteral("DIR"));
  const QCommandLineOption OContacts(QStringLiteral("contacts"), QStringLiteral("A folder of vCard files."),
                                     QStringLiteral("DIR"));
  const QCommandLineOption OBook(QStringLiteral("address-book"), QStringLiteral("One vCard file of many cards."),
                                 QStringLiteral("FILE"));
  const QCommandLineOption ODelete(QStringLiteral("delete-duplicates"),
                                   QStringLiteral("Check every row of a group but its first and remove them, as "
                                                  "Delete Selected does."));
  for (const auto& O : {OMaildir, OMbox, OContacts, OBook, ODelete}) P.addOption(O);
  // The arguments as the stores name paths: a byte that is not UTF-8 as "\xHH" (Qt's own decoding would lose it).
  QStringList Args;
  for (int K = 0; K < argc; ++K) Args << EscapeNativeBytes(QByteArrayView(argv[K]));
  P.process(Args);

  const int Sources = (P.isSet(OMaildir) ? 1 : 0) + (P.isSet(OMbox) ? 1 : 0) + (P.isSet(OContacts) ? 1 : 0) +
                      (P.isSet(OBook) ? 1 : 0);
  if (Sources != 1) {
    Say(QStringLiteral("give one kind of store: --maildir, --mbox, --contacts or --address-book (see --help)"));
    return 2;
  }
  // A throwaway home: the stores looked for where mail programs keep them are never the user's.
  QTemporaryDir Throwaway;
  if (!Throwaway.isValid()) {
    Say(QStringLiteral("cannot create a temporary folder"));
    return 2;
  }
  for (const char* D : {"config", "data", "home"}) QDir().mkpath(Throwaway.path() + QLatin1Char('/') + QLatin1String(D));
  qputenv("HOME", QFile::encodeName(Throwaway.path() + QStringLiteral("/home")));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(Throwaway.path() + QStringLiteral("/config")));
  qputenv("XDG_DATA_HOME", QFile::encodeName(Throwaway.path() + QStringLiteral("/data")));

  TZuqIniFile& Ini = Settings.GeSettingsIniFile();
  const QString S = QStringLiteral("Sources");
  int N = 1;
  for (const QString& D : P.values(OMaildir))
    Ini.WriteString(S, QStringLiteral("MaildirRoot%1").arg(N++), QDir(D).absolutePath());
  if (P.isSet(OMbox)) Ini.WriteString(S, QStringLiteral("MboxFolder"), QDir(P.value(OMbox)).absolutePath());
  if (P.isSet(OContacts))
    Ini.WriteString(S, QStringLiteral("ContactsFolder"), QDir(P.value(OContacts)).absolutePath());
  if (P.isSet(OBook))
    Ini.WriteString(S, QStringLiteral("AddressBookFile"), QFileInfo(P.value(OBook)).absoluteFilePath());

  // What the scan could not read or passed over, told as it comes.
  int Unreadable = 0, NotMailboxes = 0;
  TOlPassedOver Passed;
  SetOlUnreadableSink([&Unreadable](const QString& Reason) {
    ++Unreadable;
    Say(QStringLiteral("not read: ") + Reason);
  });
  SetOlNotMailboxSink([&NotMailboxes](const QString& File, const QString& FirstLine) {
    ++NotMailboxes;
    Say(QStringLiteral("no mailbox: ") + File + QStringLiteral(" (") + FirstLine.left(60) + QStringLiteral(")"));
  });
  SetOlPassedOverSink([&Passed](const TOlPassedOver& O) { Passed += O; });

  std::unique_ptr<TOlScannerBase> Scanner;
  const bool Contacts = P.isSet(OContacts) || P.isSet(OBook);
  if (P.isSet(OMaildir))
    Scanner = std::make_unique<TOlScanner2010>();
  else if (P.isSet(OMbox))
    Scanner = std::make_unique<TOlExScanner>();
  else if (P.isSet(OContacts))
    Scanner = std::make_unique<TOlContactScanner2010>();
  else
    Scanner = std::make_unique<TOlExContactScanner>();
  // The options the window's scan would use.
  if (auto* M = dynamic_cast<TOlMailScannerBase*>(Scanner.get())) {
    const TOlScanOptions O = MapMailScanOptions(Settings.OutlookOptions);
    if ((O.ToBits() & 0xFCu) != 0) M->FScanOptions = O;
  } else if (auto* C = dynamic_cast<TOlContactScannerBase*>(Scanner.get())) {
    const TOlContactScanOptions O = MapContactScanOptions(Settings.OutlookOptions);
    if ((O.ToBits() & 0x06u) != 0) C->FScanOptions = O;
  }
  try {
    Scanner->Connect();
  } catch (const std::exception& E) {
    Say(QString::fromUtf8(E.what()));
    return 1;
  }
  IScanEnginePlugin& Plugin = *Scanner;
  for (const TOlFolderPtr& F : AllFolders(Plugin)) Plugin.AddScanFolder(*F);
  bool Done = false;
  Scanner->FOnScanComplete = [&Done](IScanEnginePlugin*) { Done = true; };
  Scanner->StartScan();
  while (!Done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QCoreApplication::processEvents();

  auto* Rows = dynamic_cast<TOlContactStoreScanner*>(Scanner.get());
  auto* MailRows = dynamic_cast<TOlMailStoreScanner*>(Scanner.get());
  const auto Item = [&](int R) -> TOlItem* { return Rows ? Rows->GetItem(R) : MailRows->GetItem(R); };
  const auto Folder = [&](const TOlFolder& F) {
    return Rows ? Rows->Store().FolderLocation(F) : MailRows->Store().FolderLocation(F);
  };
  const int Count = Plugin.GetCount();

  int Deleted = 0;
  QStringList Failures;
  if (P.isSet(ODelete)) {
    // Each group's first row stays; its other rows are checked, as the window's default selection does.
    std::map<int, int> Seen;
    for (int R = 0; R < Count; ++R) Plugin.SetItemChecked(R, Seen[Item(R)->DupGroup]++ > 0);
    Deleted = Plugin.DeleteSelected();
    Failures = Plugin.TakeActionFailures();
    for (const QString& F : Failures) Say(QStringLiteral("not removed: ") + F);
  }

  std::map<int, std::vector<int>> Groups;
  for (int R = 0; R < Count; ++R) Groups[Item(R)->DupGroup].push_back(R);
  std::string Out = std::string("{\"kind\": \"") + (Contacts ? "contacts" : "mail") + "\", \"groups\": [";
  bool FirstGroup = true;
  for (const auto& [G, Members] : Groups) {
    Out += FirstGroup ? "" : ", ";
    FirstGroup = false;
    Out += "{\"group\": " + std::to_string(G) + ", \"items\": [";
    bool First = true;
    for (int R : Members) {
      const TOlItem* I = Item(R);
      Out += First ? "{\"folder\": " : ", {\"folder\": ";
      First = false;
      AppendJson(Out, I->Folder ? Folder(*I->Folder) : QString());
      Out += ", \"entry\": ";
      AppendJson(Out, I->EntryID);
      if (!I->Within.isEmpty()) {
        Out += ", \"within\": ";
        AppendJson(Out, I->Within);
      }
      // A message of an mbox is named by its mailbox file (the folder's id under its store's root) as well as by
      // its place in it.
      if (P.isSet(OMbox) && I->Folder) {
        Out += ", \"file\": ";
        AppendJson(Out, I->Folder->StoreID + QLatin1Char('/') + I->Folder->EntryID);
      }
      Out += ", \"offset\": " + std::to_string(I->Offset) + ", \"length\": " + std::to_string(I->Length);
      if (const auto* M = dynamic_cast<const TOlMailItem*>(I)) {
        Out += ", \"subject\": ";
        AppendJson(Out, M->Subject);
      } else if (const auto* C = dynamic_cast<const TOlContactItem*>(I)) {
        Out += ", \"name\": ";
        AppendJson(Out, C->FullName);
        Out += ", \"email\": ";
        AppendJson(Out, C->Email1Address);
      }
      Out += ", \"size\": " + std::to_string(I->Size) + std::string(", \"selected\": ") +
             (I->Checked ? "true" : "false") + ", \"deleted\": " + (I->Deleted ? "true" : "false") + "}";
    }
    Out += "]}";
  }
  Out += "], \"scanned\": " + std::to_string(Scanner->FItemsScanned) + ", \"duplicates\": " +
         std::to_string(Plugin.GetDuplicateCount()) + ", \"not_read\": " + std::to_string(Unreadable) +
         ", \"not_mailboxes\": " + std::to_string(NotMailboxes) + ", \"group_cards\": " +
         std::to_string(Passed.GroupCards) + ", \"other_mail\": " + std::to_string(Passed.OtherMail);
  if (P.isSet(ODelete))
    Out += ", \"removed\": " + std::to_string(Deleted) + ", \"refused\": " + std::to_string(Failures.size());
  Out += "}\n";
  std::fwrite(Out.data(), 1, Out.size(), stdout);
  Scanner->Disconnect();
  return 0;
}
