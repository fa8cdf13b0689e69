// The language controller: ".lng" decoding and parsing, look-ups in both directions, the language list, a
// window translated into German and back, and look-ups from another thread during a switch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTreeView>
#include <QTimer>
#include <QLibraryInfo>
#include <QFileDialog>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringEncoder>

#include <atomic>
#include <cerrno>
#include <thread>

#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqShownText.h"
#include "engine/zuqScanEngineXResultFile.h"
#include "platform/zuqFileSystem.h"
#include "platform/zuqSystemError.h"
#include "support/TestEnv.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqUndoForm.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& S, std::ostream* Os) { *Os << '"' << S.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

QByteArray Utf16(const QString& S, bool BigEndian) {
  QStringEncoder E(BigEndian ? QStringEncoder::Utf16BE : QStringEncoder::Utf16LE);
  return (BigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE")) + QByteArray(E.encode(S));
}

QString ShippedLanguages() { return QStringLiteral(TWINLARK_TEST_DATA_DIR "/../../Languages"); }

class LanguageTest : public ::testing::Test {
 protected:
  void TearDown() override { TLanguageController::Finalize(); }

  // A controller over a folder of its own with the given files.
  TLanguageController& Controller(const std::vector<std::pair<QString, QByteArray>>& Files) {
    for (const auto& [Name, Bytes] : Files) Tree.write(QStringLiteral("Languages/") + Name, Bytes);
    QDir().mkpath(Tree.path(QStringLiteral("Languages")));
    C = std::make_unique<TLanguageController>(nullptr, Tree.path(QStringLiteral("Languages")));
    return *C;
  }

  twinlark::test::TempTree Tree;
  std::unique_ptr<TLanguageController> C;
};

}  // namespace

TEST(LngFile, DecodesByteOrderMarksAndCodePages) {
  const QString Text = QStringLiteral("Scan=Durchsuchen \u00C4\u00DF\u20AC");
  EXPECT_EQ(DecodeLngText("\xEF\xBB\xBF" + Text.toUtf8()), Text);
  EXPECT_EQ(DecodeLngText(Utf16(Text, false)), Text);
  EXPECT_EQ(DecodeLngText(Utf16(Text, true)), Text);
  EXPECT_EQ(DecodeLngText(Text.toUtf8()), Text);
  // Not UTF-8: Windows-1252 (0x80 is the euro sign there).
  EXPECT_EQ(DecodeLngText(QByteArray("Gr\xF6\xDF" "e=\x80")), QStringLiteral("Gr\u00F6\u00DFe=\u20AC"));
}

TEST(LngFile, ParsesEntriesAsWritten) {
  const TLngTable T = ParseLngText(QStringLiteral(
      "; comment\r\n;LangName=Deutsch\r\nScan=Analyse\rno equals sign\n\nScan=second\na=b=c\n"
      " padded = kept \n$app_name$ starts=$APP_NAME$ beginnt\nLine one\\nLine two=Zeile eins\\nZeile zwei\n"
      "Delete %d items.=%s Elemente l\u00F6schen.\nMove %d of %d.=%d von %d verschieben.\n"
      "Copy %1 to %2=Nach %2 kopiert: %1\n"));
  EXPECT_EQ(T.LangName, QStringLiteral("Deutsch"));
  QStringList Names;
  for (const auto& E : T.Entries) Names << E.Name + QLatin1Char('=') + E.Value;
  EXPECT_EQ(Names, (QStringList{QStringLiteral("Scan=Analyse"), QStringLiteral("Scan=second"),
                                QStringLiteral("a=b=c"), QStringLiteral(" padded = kept "),
                                QStringLiteral("Twinlark starts=Twinlark beginnt"),
                                QStringLiteral("Line one\\nLine two=Zeile eins\\nZeile zwei"),
                                QStringLiteral("Move %d of %d.=%d von %d verschieben."),
                                QStringLiteral("Copy %1 to %2=Nach %2 kopiert: %1")}));
  // A translation with other placeholders than its English text is left out.
  EXPECT_EQ(T.Dropped, QStringList{QStringLiteral("Delete %d items.")});
}

TEST_F(LanguageTest, LooksUpByNameAndBackByValue) {
  auto& L = Controller({{QStringLiteral("de.lng"),
                         QByteArray("\xEF\xBB\xBF;LangName=Deutsch\nScan=Analyse\nSCAN=second\n"
                                    "Two\\nlines=Zwei\\nZeilen\nBlank=   \nA $APP_NAME$ text=Ein $app_name$ Text\n"
                                    "a=b=c\n")}});
  EXPECT_EQ(L.Translate(QStringLiteral("Scan")), QStringLiteral("Scan"));  // English: no table
  L.SetLanguage(QStringLiteral("de"));
  EXPECT_EQ(L.CurrentLanguageCode(), QStringLiteral("de"));
  EXPECT_EQ(L.Translate(QStringLiteral("scan")), QStringLiteral("Analyse"));  // names ignore case, first wins
  EXPECT_EQ(L.Translate(QStringLiteral("SCAN")), QStringLiteral("Analyse"));
  EXPECT_EQ(L.Translate(QStringLiteral("Two\nlines")), QStringLiteral("Zwei\nZeilen"));
  EXPECT_EQ(L.Translate(QStringLiteral("Two\r\nlines")), QStringLiteral("Zwei\nZeilen"));
  EXPECT_EQ(L.Translate(QStringLiteral("Blank")), QStringLiteral("Blank"));  // a blank translation shows English
  EXPECT_EQ(L.Translate(QStringLiteral("Missing")), QStringLiteral("Missing"));
  EXPECT_EQ(L.Translate(QStringLiteral("a=b")), QStringLiteral("a=b"));  // a text with "=" is never found
  // "$APP_NAME$" is the product name on both sides, in any case.
  EXPECT_EQ(L.Translate(TranslateText(QStringLiteral("A $app_NAME$ text"))), QStringLiteral("Ein Twinlark Text"));

  // Going back to English turns registered texts back through the exact reverse look-up only.
  QWidget W;
  auto* Exact = new QLabel(QStringLiteral("Analyse"), &W);
  auto* Other = new QLabel(QStringLiteral("analyse"), &W);
  auto* Data = new QLabel(QStringLiteral("Analyse"), &W);
  Data->setProperty("zuqNoTranslate", true);
  L.AddToTranslateList(&W);
  L.SetLanguage(QStringLiteral("en"));
  EXPECT_EQ(Exact->text(), QStringLiteral("Scan"));
  EXPECT_EQ(Other->text(), QStringLiteral("analyse"));
  EXPECT_EQ(Data->text(), QStringLiteral("Analyse"));
}

TEST_F(LanguageTest, LanguageListAndSwitching) {
  auto& L = Controller({{QStringLiteral("DE.lng"), QByteArray(";LangName=Deutsch\nYes=Ja\n")},
                        {QStringLiteral("en.lng"), QByteArray("Yes=Yep\n")},
                        {QStringLiteral("fr.lng"), QByteArray("Yes=Oui\n")},
                        {QStringLiteral("bad.lng"), QByteArray("Yes=%s\n")},
                        {QStringLiteral("notes.txt"), QByteArray("Yes=No\n")}});
  QStringList Codes = L.LanguageCodes();
  Codes.sort();
  EXPECT_EQ(Codes, (QStringList{QStringLiteral("bad"), QStringLiteral("de"), QStringLiteral("en"),
                                QStringLiteral("fr")}));
  QComboBox Box;
  L.FillLanguageComboBox(&Box, QStringLiteral("fr"));
  EXPECT_EQ(Box.itemText(0), QStringLiteral("English"));
  EXPECT_EQ(TLanguageController::GetLanguageCode(&Box), QStringLiteral("fr"));
  EXPECT_EQ(Box.currentText(), QStringLiteral("fr"));  // no ";LangName": the code
  EXPECT_NE(Box.findText(QStringLiteral("Deutsch")), -1);
  EXPECT_EQ(Box.count(), 5);  // English, and en.lng as an item of its own
  Box.setCurrentIndex(-1);
  EXPECT_EQ(TLanguageController::GetLanguageCode(&Box), QStringLiteral("en"));

  int Changes = 0;
  QObject::connect(&L, &TLanguageController::languageChanged, [&] { ++Changes; });
  L.SetLanguage(QStringLiteral("de"));
  EXPECT_EQ(L.Translate(QStringLiteral("Yes")), QStringLiteral("Ja"));
  // The active language is not loaded again.
  Tree.write(QStringLiteral("Languages/DE.lng"), QByteArray("Yes=Jawohl\n"));
  L.SetLanguage(QStringLiteral("de"));
  EXPECT_EQ(L.Translate(QStringLiteral("Yes")), QStringLiteral("Ja"));
  EXPECT_EQ(Changes, 1);
  // en.lng never loads: the built-in English.
  L.SetLanguage(QStringLiteral("en"));
  EXPECT_EQ(L.Translate(QStringLiteral("Yes")), QStringLiteral("Yes"));
  // A placeholder mismatch shows the English text; an unknown code or an unreadable file stays English.
  L.SetLanguage(QStringLiteral("bad"));
  EXPECT_EQ(L.Translate(QStringLiteral("Yes")), QStringLiteral("Yes"));
  L.SetLanguage(QStringLiteral("xx"));
  EXPECT_EQ(L.CurrentLanguageCode(), QStringLiteral("en"));
  QFile::remove(Tree.path(QStringLiteral("Languages/fr.lng")));
  QDir().mkpath(Tree.path(QStringLiteral("Languages/fr.lng")));  // a folder where the file was
  L.SetLanguage(QStringLiteral("fr"));
  EXPECT_EQ(L.CurrentLanguageCode(), QStringLiteral("en"));
  EXPECT_EQ(L.Translate(QStringLiteral("Yes")), QStringLiteral("Yes"));
}

TEST_F(LanguageTest, WindowInGermanAndBack) {
  QDir().mkpath(Tree.path(QStringLiteral("Languages")));
  ASSERT_TRUE(QFile::copy(ShippedLanguages() + QStringLiteral("/de.lng"), Tree.path(QStringLiteral("Languages/de.lng"))));
  TLanguageController& L = Controller({});
  TfmUndo Form;
  L.AddToTranslateList(&Form);
  Form.SetStatusText(QStringLiteral("/home/a/Retry"));  // outside text: never translated
  L.SetLanguage(QStringLiteral("de"));
  EXPECT_EQ(Form.windowTitle(), QStringLiteral("Fehlerprotokoll R\u00DCCKG\u00C4NGIG"));
  EXPECT_EQ(Form.Button2->text(), QStringLiteral("Wiederholen"));
  EXPECT_EQ(Form.Button3->text(), QStringLiteral("OK"));
  EXPECT_EQ(Form.StatusText->text(), QStringLiteral("/home/a/Retry"));
  L.SetLanguage(QStringLiteral("en"));
  EXPECT_EQ(Form.windowTitle(), QStringLiteral("UNDO error log"));
  EXPECT_EQ(Form.Button2->text(), QStringLiteral("Retry"));
  // A window made while German is active is translated as it registers.
  L.SetLanguage(QStringLiteral("de"));
  TfmUndo Later;
  L.AddToTranslateList(&Later);
  EXPECT_EQ(Later.Button2->text(), QStringLiteral("Wiederholen"));
}

TEST_F(LanguageTest, ShippedGermanFileIsWellFormed) {
  QFile F(ShippedLanguages() + QStringLiteral("/de.lng"));
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  const TLngTable T = ParseLngText(DecodeLngText(F.readAll()));
  EXPECT_EQ(T.LangName, QStringLiteral("Deutsch"));
  EXPECT_TRUE(T.Dropped.isEmpty()) << T.Dropped.join(QLatin1Char('|')).toStdString();
  EXPECT_GT(T.Entries.size(), 100u);
  // Each English text once: the first entry of a name wins, so a second one (a merge that doubled the file) would
  // never be shown, and a fix made there would be lost.
  QStringList Twice;
  for (int I = 0; I < static_cast<int>(T.Entries.size()); ++I)
    if (T.Forward.value(T.Entries[I].Name.toCaseFolded()) != I) Twice << T.Entries[I].Name;
  EXPECT_TRUE(Twice.isEmpty()) << Twice.join(QLatin1Char('|')).toStdString();
}

TEST_F(LanguageTest, SizeUnitsFromTheScanThreadDuringSwitches) {
  auto& L = Controller({{QStringLiteral("de.lng"), QByteArray("KiB=KB\n")}});
  // The controller behind the utilities' translator, as at start-up.
  SetUtilsTranslator([&L](const QString& T) { return L.Translate(T); });
  std::atomic<bool> Stop{false};
  std::atomic<int> Bad{0};
  std::thread Reader([&] {
    while (!Stop) {
      const QString S = FormatFileSize(2048);
      if (S != QStringLiteral("2 KB") && S != QStringLiteral("2 KiB")) ++Bad;
    }
  });
  for (int I = 0; I < 200; ++I) L.SetLanguage(I % 2 ? QStringLiteral("en") : QStringLiteral("de"));
  Stop = true;
  Reader.join();
  SetUtilsTranslator(nullptr);
  EXPECT_EQ(Bad.load(), 0);
}

TEST_F(LanguageTest, StartUpHooksTranslateQtAndCoreTexts) {
  Tree.write(QStringLiteral("Languages/de.lng"), QByteArray("Cancel=Abbrechen\nKiB=KiB-de\n"));
  const QString Saved = Settings.TranslationLanguageCode;
  Settings.TranslationLanguageCode = QStringLiteral("de");
  TLanguageController::Initialize(Tree.path(QStringLiteral("Languages")));
  ASSERT_NE(LanguageController(), nullptr);
  EXPECT_EQ(LanguageController()->CurrentLanguageCode(), QStringLiteral("de"));
  // Qt's own widgets, the core's texts and the size units all ask the same table.
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
  EXPECT_EQ(ZuqTranslate(QStringLiteral("Cancel")), QStringLiteral("Abbrechen"));
  EXPECT_EQ(FormatFileSize(2048), QStringLiteral("2 KiB-de"));
  TLanguageController::Finalize();
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
  EXPECT_EQ(FormatFileSize(2048), QStringLiteral("2 KiB"));
  Settings.TranslationLanguageCode = Saved;
}

// A form of a text with a count is checked against the English text's placeholders form by form; a form may
// leave the count out.
TEST(LngFile, CountFormsAreCheckedOneByOne) {
  const TLngTable T = ParseLngText(QStringLiteral(
      "%n file of %1|%n files of %1=eine Datei von %1|%n Dateien von %1\n"
      "%n item|%n items=%n Element|%n Elemente von %1\n"));
  ASSERT_EQ(T.Entries.size(), 1u);
  EXPECT_EQ(T.Dropped, QStringList{QStringLiteral("%n item|%n items")});
  EXPECT_EQ(PluralFormIndex(1, 2), 0);
  EXPECT_EQ(PluralFormIndex(0, 2), 1);
  EXPECT_EQ(PluralFormIndex(2, 2), 1);
  EXPECT_EQ(PluralFormIndex(2, 1), 0);  // a language with one form for every count
}

// What a person reads in either language: a count's sentence in the form its number asks for, with the
// language's grouping (also through Qt's own plural look-up); dates and times in the language's order, month
// names and clock; the system's error texts in German although the C library speaks English here.
TEST_F(LanguageTest, CountsDatesAndSystemMessagesInBothLanguages) {
  QDir().mkpath(Tree.path(QStringLiteral("Languages")));
  ASSERT_TRUE(QFile::copy(ShippedLanguages() + QStringLiteral("/de.lng"), Tree.path(QStringLiteral("Languages/de.lng"))));
  const QString Saved = Settings.TranslationLanguageCode;
  Settings.TranslationLanguageCode = QStringLiteral("en");
  TLanguageController::Initialize(Tree.path(QStringLiteral("Languages")));
  ASSERT_NE(LanguageController(), nullptr);
  const QString Deleted = QStringLiteral("%n file of %1 was not deleted.|%n files of %1 were not deleted.");
  const QString Trashed =
      QStringLiteral("%n file of %1 was not moved to the Recycle Bin.|%n files of %1 were not moved to the Recycle Bin.");
  const QDateTime When(QDate(2026, 12, 15), QTime(22, 16, 37));
  const struct {
    const char* Language;
    const char* DeletedOne;
    const char* DeletedMany;
    const char* TrashedOne;
    const char* Date;
    const char* Time;
    const char* Denied;
  } Cases[] = {
      {"en", "1 file of 4 was not deleted.", "1,200 files of 40,196 were not deleted.",
       "1 file of 3 was not moved to the Trash.", "12/15/2026", "10:16:37", "Permission denied"},
      {"de", "1 Datei von 4 wurde nicht gelöscht.", "1.200 Dateien von 40.196 wurden nicht gelöscht.",
       "1 Datei von 3 wurde nicht in den Papierkorb verschoben.", "15.12.2026", "22:16:37", "Keine Berechtigung"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Language);
    LanguageController()->SetLanguage(QString::fromLatin1(C.Language));
    const auto Count = [](const QString& Text, long long N, long long Total) {
      return ZuqTranslatePlural(Text, N).replace(QStringLiteral("%1"), FormatThousands(Total));
    };
    EXPECT_EQ(Count(Deleted, 1, 4), QString::fromUtf8(C.DeletedOne));
    EXPECT_EQ(Count(Deleted, 1200, 40196), QString::fromUtf8(C.DeletedMany));
    EXPECT_EQ(Count(Trashed, 1, 3), QString::fromUtf8(C.TrashedOne));
    EXPECT_EQ(QCoreApplication::translate("Twinlark", Deleted.toUtf8().constData(), nullptr, 1).replace(QStringLiteral("%1"), QStringLiteral("4")),
              QString::fromUtf8(C.DeletedOne));
    const QString Shown = ShownDateText(When);
    EXPECT_TRUE(Shown.startsWith(QString::fromLatin1(C.Date) + QLatin1Char(' '))) << Shown.toStdString();
    EXPECT_TRUE(Shown.contains(QString::fromLatin1(C.Time))) << Shown.toStdString();
    EXPECT_FALSE(Shown.contains(QStringLiteral("Dec"))) << Shown.toStdString();
    EXPECT_EQ(ShownDateText(When.date()), QString::fromLatin1(C.Date));
    EXPECT_EQ(twinlark::platform::SystemErrorMessage(EACCES), QString::fromUtf8(C.Denied));
    EXPECT_TRUE(twinlark::platform::ErrnoText(EACCES, QStringLiteral("x")).endsWith(QString::fromUtf8(C.Denied)));
  }
  // Every system text a file action commonly meets reads in German.
  for (const int E : {EPERM, ENOENT, EIO, EACCES, EBUSY, EEXIST, EXDEV, ENOTDIR, EISDIR, EINVAL, EMFILE, ETXTBSY,
                      EFBIG, ENOSPC, EROFS, EMLINK, ENAMETOOLONG, ENOTEMPTY, ELOOP, EDQUOT, ESTALE, ENOTCONN,
                      EOPNOTSUPP, ENOMEM, EILSEQ, ENODEV, ENXIO, EAGAIN, EINTR, ETIMEDOUT, EBADF, ECANCELED}) {
    LanguageController()->SetLanguage(QStringLiteral("en"));
    const QString English = twinlark::platform::SystemErrorMessage(E);
    LanguageController()->SetLanguage(QStringLiteral("de"));
    EXPECT_NE(twinlark::platform::SystemErrorMessage(E), English) << E;
  }
  TLanguageController::Finalize();
  // Without the windows' translator the texts stay English.
  EXPECT_EQ(twinlark::platform::SystemErrorMessage(EACCES), QStringLiteral("Permission denied"));
  EXPECT_EQ(ZuqTranslatePlural(Deleted, 1).replace(QStringLiteral("%1"), QStringLiteral("1")),
            QStringLiteral("1 file of 1 was not deleted."));
  Settings.TranslationLanguageCode = Saved;
}

// Every English text the program hands to the translator has its German entry: the literals the sources pass to
// the translation calls (and the "...Text" constants the windows show), and each cause a refused list is told by.
// A text added without its German entry fails here by name, in whichever window it would have shown in English.
TEST(LngFile, EveryTextTheProgramTranslatesHasAGermanEntry) {
  QFile F(ShippedLanguages() + QStringLiteral("/de.lng"));
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  const TLngTable German = ParseLngText(DecodeLngText(F.readAll()));
  auto Key = [](QString Text) {
    Text.replace(QStringLiteral("$APP_NAME$"), QStringLiteral("Twinlark"), Qt::CaseInsensitive);
    Text.replace(QStringLiteral("\r\n"), QStringLiteral("\\n"));
    Text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return Text.toCaseFolded();
  };
  // A C++ string literal's text (escapes for quotes, backslashes and line breaks), pieces joined.
  auto Literal = [](const QString& Pieces) {
    static const QRegularExpression Piece(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    QString Out;
    for (auto It = Piece.globalMatch(Pieces); It.hasNext();) Out += It.next().captured(1);
    Out.replace(QStringLiteral("\\r"), QStringLiteral("\r"));
    Out.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    Out.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    Out.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return Out;
  };
  static const QRegularExpression Calls(QStringLiteral(
      R"re(\b(?:TranslateText|ZuqTranslate|ZuqTranslatePlural|T|Tr|Section)\(\s*(?:QStringLiteral\(|QString::fromLatin1\(|QString::fromUtf8\()?\s*((?:"(?:[^"\\]|\\.)*"\s*)+)[,)])re"));
  static const QRegularExpression Constants(QStringLiteral(
      R"re((?:const char\*|constexpr char|const char)\s*(?:const\s*)?\w*Text(?:\[\])?\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);)re"));
  static const QRegularExpression Words(QStringLiteral("[A-Za-z]{2}"));
  QStringList Missing;
  int Seen = 0;
  auto Check = [&](const QString& Text, const QString& Where) {
    if (!Words.match(Text).hasMatch()) return;
    ++Seen;
    if (!German.Forward.contains(Key(Text))) Missing << Where + QStringLiteral(": ") + Text;
  };
  QDirIterator It(QStringLiteral(TWINLARK_TEST_DATA_DIR "/../../src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                  QDir::Files, QDirIterator::Subdirectories);
  while (It.hasNext()) {
    const QString Path = It.next();
    QFile Source(Path);
    ASSERT_TRUE(Source.open(QIODevice::ReadOnly)) << Path.toStdString();
    QStringList Lines;
    // Comments show how a call is used; they are not texts the program shows.
    for (const QString& L : QString::fromUtf8(Source.readAll()).split(QLatin1Char('\n')))
      if (!L.trimmed().startsWith(QLatin1String("//"))) Lines << L;
    const QString Code = Lines.join(QLatin1Char('\n'));
    for (const QRegularExpression* Re : {&Calls, &Constants})
      for (auto M = Re->globalMatch(Code); M.hasNext();) Check(Literal(M.next().captured(1)), QFileInfo(Path).fileName());
  }
  for (const QString& Form : ResultFileCauseForms()) Check(Form, QStringLiteral("a refused list"));
  EXPECT_GT(Seen, 500);  // the scan found the program's texts (a moved source folder would find none)
  EXPECT_TRUE(Missing.isEmpty()) << Missing.join(QLatin1Char('\n')).toStdString();
}

// Qt's own file dialog in German: its labels from the system's Qt translations, its dates as the program writes
// them ("15.12.2026 22:16:37", not the system's "15 Dec").
TEST_F(LanguageTest, QtsFileDialogSpeaksTheProgramsLanguage) {
  if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm")))
    GTEST_SKIP() << "Qt's German translation (qt6-translations-l10n) is not installed";
  QDir().mkpath(Tree.path(QStringLiteral("Languages")));
  ASSERT_TRUE(QFile::copy(ShippedLanguages() + QStringLiteral("/de.lng"), Tree.path(QStringLiteral("Languages/de.lng"))));
  const QString Saved = Settings.TranslationLanguageCode;
  Settings.TranslationLanguageCode = QStringLiteral("de");
  TLanguageController::Initialize(Tree.path(QStringLiteral("Languages")));
  const QString File = Tree.write(QStringLiteral("picked/report.txt"), "x");
  const QDateTime When(QDate(2026, 12, 15), QTime(22, 16, 37));
  {
    QFile F(File);
    ASSERT_TRUE(F.open(QIODevice::ReadWrite));
    ASSERT_TRUE(F.setFileTime(When, QFileDevice::FileModificationTime));
  }
  QString LookIn, FileNameLabel, Date;
  QTimer::singleShot(0, [&] {
    auto* D = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!D) return;
    QElapsedTimer T;
    T.start();
    auto* View = D->findChild<QTreeView*>(QStringLiteral("treeView"));
    while (View && Date.isEmpty() && T.elapsed() < 5000) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      const QModelIndex Root = View->rootIndex();
      for (int R = 0; R < View->model()->rowCount(Root); ++R)
        if (View->model()->index(R, 0, Root).data().toString() == QLatin1String("report.txt"))
          Date = View->model()->index(R, 3, Root).data().toString();
    }
    if (auto* L = D->findChild<QLabel*>(QStringLiteral("lookInLabel"))) LookIn = L->text();
    if (auto* L = D->findChild<QLabel*>(QStringLiteral("fileNameLabel"))) FileNameLabel = L->text();
    D->reject();
  });
  QString Name = File;
  EXPECT_FALSE(RealDialogs().PickOpenFile(QString(), QStringLiteral("Text (*.txt)|*.txt"), nullptr, Name));
  EXPECT_EQ(LookIn, QStringLiteral("Suchen in:"));
  EXPECT_EQ(FileNameLabel.remove(QLatin1Char('&')), QStringLiteral("Dateiname:"));
  EXPECT_EQ(Date, QStringLiteral("15.12.2026 22:16:37"));
  TLanguageController::Finalize();
  Settings.TranslationLanguageCode = Saved;
}
