#include "ui/zuqLanguageController.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTabWidget>
#include <QThread>
#include <QWidget>

#include <algorithm>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqShownText.h"
#include "platform/zuqSystemError.h"

namespace {

TLanguageController* gController = nullptr;
QTranslator* gQtTranslator = nullptr;
// Qt's own translation of its dialogs (file and folder pickers, standard buttons) for the current language, as
// the system ships it; asked after our table, which keeps the last word on the texts it has.
QTranslator* gQtBaseTranslator = nullptr;

// Qt's texts in the language of Code, from the system's Qt translations ("qtbase_de.qm"); English (or a language
// the system has no file for) leaves Qt's own English.
void InstallQtBaseTranslation(const QString& Code) {
  if (!gQtTranslator || !QCoreApplication::instance()) return;
  if (gQtBaseTranslator) {
    QCoreApplication::removeTranslator(gQtBaseTranslator);
    delete gQtBaseTranslator;
    gQtBaseTranslator = nullptr;
  }
  if (Code == QLatin1String("en")) return;
  auto Qt = std::make_unique<QTranslator>();
  const QString Folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!Qt->load(QStringLiteral("qtbase_") + Code, Folder)) {
    GetLogger().WriteLog(QStringLiteral("Qt's own texts stay in English: no file qtbase_%1.qm in %2 (package "
                                        "qt6-translations-l10n)")
                             .arg(Code, Folder),
                         lsvWarning);
    return;
  }
  gQtBaseTranslator = Qt.release();
  QCoreApplication::installTranslator(gQtBaseTranslator);
  // The translator installed last is asked first: ours goes on top again.
  QCoreApplication::removeTranslator(gQtTranslator);
  QCoreApplication::installTranslator(gQtTranslator);
}

const QString AppNamePlaceholder = QStringLiteral("$APP_NAME$");
const QString AppName = QStringLiteral("Twinlark");
const QString LineBreakMark = QStringLiteral("\\n");

// ".lng" files are small text files; anything far larger is not a language file.
constexpr qint64 MaxLngFileSize = 16LL * 1024 * 1024;

QString ReplaceAppName(QString S) {
  if (S.contains(AppNamePlaceholder, Qt::CaseInsensitive))
    S.replace(AppNamePlaceholder, AppName, Qt::CaseInsensitive);
  return S;
}

bool ReadLngFile(const QString& Path, QByteArray& Bytes) {
  QFile F(Path);
  if (!F.open(QIODevice::ReadOnly)) return false;
  if (F.size() > MaxLngFileSize) return false;
  Bytes = F.readAll();
  return F.error() == QFileDevice::NoError;
}

// The key of a text: its line breaks (LF, the program's own, and CR LF) written as "\n".
QString KeyOf(const QString& Text) {
  QString K = Text;
  K.replace(QStringLiteral("\r\n"), LineBreakMark);
  K.replace(QLatin1Char('\n'), LineBreakMark);
  return K;
}

bool IsBlankText(const QString& S) {
  for (QChar C : S) {
    if (!(C.isSpace() || C.category() == QChar::Other_Control)) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Language files

QString DecodeLngText(const QByteArray& Bytes) {
  if (Bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(Bytes.mid(3));
  if (Bytes.startsWith("\xFF\xFE")) {
    QStringDecoder D(QStringDecoder::Utf16LE);
    return D.decode(Bytes.mid(2));
  }
  if (Bytes.startsWith("\xFE\xFF")) {
    QStringDecoder D(QStringDecoder::Utf16BE);
    return D.decode(Bytes.mid(2));
  }
  // Without a mark: UTF-8 when the bytes are valid UTF-8, else Windows-1252, the code page such files were
  // written in.
  QStringDecoder Utf8(QStringDecoder::Utf8);
  const QString S = Utf8.decode(Bytes);
  if (!Utf8.hasError()) return S;
  QStringDecoder Cp1252("Windows-1252");
  if (Cp1252.isValid()) return Cp1252.decode(Bytes);
  return QString::fromLatin1(Bytes);
}

QStringList LngPlaceholders(const QString& Text) {
  // Printf-style ("%s", "%d", "%.2f", "%0:s", "%-5d") and Qt-style ("%1") placeholders; "%%" is a literal.
  static const QRegularExpression Re(
      QStringLiteral("%%|%(?:\\d+:)?-?\\d*(?:\\.\\d+)?[dsfxgenmpuDSFXGENMPU]|%\\d{1,2}"));
  QStringList Ordered, Indexed;
  auto It = Re.globalMatch(Text);
  while (It.hasNext()) {
    const QString M = It.next().captured(0);
    if (M == QLatin1String("%%")) continue;
    // Numbered ones may move within a translation; the others are used in their order.
    static const QRegularExpression Numbered(QStringLiteral("^%(\\d+:|\\d{1,2}$)"));
    if (Numbered.match(M).hasMatch())
      Indexed << M.toLower();
    else
      Ordered << M.toLower();
  }
  Indexed.sort();
  return Ordered + QStringList{QStringLiteral("|")} + Indexed;
}

namespace {

// A translation is kept when it has the placeholders of its English text. A text with a count ("%n", Qt's plural
// notation) holds its English forms and is translated by the language's forms, separated by "|": the form for 1,
// then the form for every other count ("%n file|%n files=%n Datei|%n Dateien"); each form is checked on its own
// and may leave the count out ("the selected file").
bool SamePlaceholders(const QString& Name, const QString& Value) {
  if (!Name.contains(QLatin1String("%n"))) return LngPlaceholders(Name) == LngPlaceholders(Value);
  auto Others = [](QString S) { return LngPlaceholders(S.remove(QLatin1String("%n"))); };
  const QStringList Expected = Others(Name.section(QLatin1Char('|'), 0, 0));
  for (const QString& Form : Value.split(QLatin1Char('|'))) {
    if (Others(Form) != Expected) return false;
  }
  return true;
}

}  // namespace

TLngTable ParseLngText(const QString& Text) {
  TLngTable T;
  QString Normal = Text;
  Normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  Normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const QStringList Lines = Normal.split(QLatin1Char('\n'));
  T.Entries.reserve(static_cast<std::size_t>(Lines.size()));
  bool LangNameSeen = false;
  for (const QString& Raw : Lines) {
    const int Eq = Raw.indexOf(QLatin1Char('='));
    if (Eq < 0) continue;
    const QString Line = ReplaceAppName(Raw);
    const int E2 = Line.indexOf(QLatin1Char('='));
    TLngTable::TEntry En{Line.left(E2), Line.mid(E2 + 1)};
    if (En.Name == QLatin1String(";LangName")) {
      if (!LangNameSeen) T.LangName = En.Value;
      LangNameSeen = true;
      continue;
    }
    if (!IsBlankText(En.Value) && !SamePlaceholders(En.Name, En.Value)) {
      T.Dropped << En.Name;
      continue;
    }
    const int Index = static_cast<int>(T.Entries.size());
    // The first entry of a name wins the look-up, and the first of a value the reverse look-up.
    const QString Folded = En.Name.toCaseFolded();
    if (!T.Forward.contains(Folded)) T.Forward.insert(Folded, Index);
    if (!T.Reverse.contains(En.Value)) T.Reverse.insert(En.Value, Index);
    T.Entries.push_back(std::move(En));
  }
  return T;
}

// ---------------------------------------------------------------------------------------------------------
// Controller

TLanguageController* LanguageController() { return gController; }

QString TranslateText(const QString& AText) {
  const QString S = ReplaceAppName(AText);
  if (TLanguageController* C = gController) return C->Translate(S);
  return S;
}

void TLanguageController::Initialize(const QString& Folder) {
  try {
    SetUtilsTranslator([](const QString& T) { return TranslateText(T); });
    twinlark::platform::SetSystemErrorTranslator([](const QString& T) { return TranslateText(T); });
    SetPluralTranslator([](const QString& T) { return TranslateText(T); });
    if (!gController) gController = new TLanguageController(nullptr, Folder);
    // A full save of the settings (the settings dialog's OK) switches every open window to the stored language
    // at once, not only at the next start.
    // The windows are translated on their own thread: a save made elsewhere hands the switch over.
    SettingsHooks.ApplyLanguage = [](const QString& Code) {
      TLanguageController* C = gController;
      if (!C) return;
      const QString L = Code.isEmpty() ? QStringLiteral("en") : Code;
      QMetaObject::invokeMethod(C, [C, L] { C->SetLanguage(L); }, Qt::AutoConnection);
    };
    if (!gQtTranslator && QCoreApplication::instance()) {
      gQtTranslator = new TZuqTranslator(QCoreApplication::instance());
      QCoreApplication::installTranslator(gQtTranslator);
    }
    gController->SetLanguage(Settings.TranslationLanguageCode.isEmpty() ? QStringLiteral("en")
                                                                        : Settings.TranslationLanguageCode);
    // English at start is no switch: its figures and dates are named here, as a switch names them.
    SetShownNumberLocale(LanguageNumberLocale(gController->CurrentLanguageCode()));
  } catch (const std::exception& E) {
    GetLogger().WriteLog(QString::fromLocal8Bit(E.what()), lsvError);
  } catch (...) {
    GetLogger().WriteLog(QStringLiteral("Language controller could not start"), lsvError);
  }
}

void TLanguageController::Finalize() {
  SetUtilsTranslator(nullptr);
  SetPluralTranslator(nullptr);
  twinlark::platform::SetSystemErrorTranslator(nullptr);
  SetShownNumberLocale(QLocale());
  SettingsHooks.ApplyLanguage = nullptr;
  if (gQtBaseTranslator) {
    QCoreApplication::removeTranslator(gQtBaseTranslator);
    delete gQtBaseTranslator;
    gQtBaseTranslator = nullptr;
  }
  if (gQtTranslator) {
    QCoreApplication::removeTranslator(gQtTranslator);
    delete gQtTranslator;
    gQtTranslator = nullptr;
  }
  delete gController;
  gController = nullptr;
}

QString LanguagesFolder() {
  const QString Dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  return (Dir.isEmpty() ? QStringLiteral(".") : Dir) + QStringLiteral("/Languages");
}

QStringList ListLanguageFiles(const QString& Folder) {
  QStringList Out;
  QDir D(Folder);
  const QFileInfoList Files = D.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const QFileInfo& F : Files) {
    if (F.fileName().size() > 4 && F.fileName().endsWith(QLatin1String(".lng"), Qt::CaseInsensitive))
      Out << F.absoluteFilePath();
  }
  return Out;
}

// The English table is a resource of this static library: registered once, before its first use.
static void InitLanguageResources() { Q_INIT_RESOURCE(zuqLanguages); }

TLanguageController::TLanguageController(QObject* Parent, const QString& Folder) : QObject(Parent) {
  static const bool ResourcesReady = (InitLanguageResources(), true);
  (void)ResourcesReady;
  // English has a table of its own: the texts whose key names a notion of another desktop ("Recycle Bin",
  // "drive") show this desktop's word, while the key stays what every language file is written against.
  QByteArray English;
  if (ReadLngFile(QStringLiteral(":/languages/en.lng"), English))
    fEnglish = std::make_shared<TLngTable>(ParseLngText(DecodeLngText(English)));
  for (const QString& Path : ListLanguageFiles(Folder.isEmpty() ? LanguagesFolder() : Folder)) {
    QString Code = QFileInfo(Path).completeBaseName();
    for (QChar& C : Code) {
      if (C >= QLatin1Char('A') && C <= QLatin1Char('Z')) C = QChar(C.unicode() + 32);
    }
    fLanguagesList.emplace_back(Code, Path);
  }
}

TLanguageController::~TLanguageController() {
  if (gController == this) gController = nullptr;
}

void TLanguageController::AddToTranslateList(QObject* AObject) {
  if (!AObject) return;
  for (const auto& P : fManualTranslateList) {
    if (P == AObject) return;
  }
  fManualTranslateList.erase(std::remove_if(fManualTranslateList.begin(), fManualTranslateList.end(),
                                            [](const QPointer<QObject>& P) { return P.isNull(); }),
                             fManualTranslateList.end());
  fManualTranslateList.emplace_back(AObject);
  TranslateComponent(AObject);
}

QString TLanguageController::CurrentLanguageCode() const {
  QReadLocker L(&fLock);
  return fCurrentLanguageCode;
}

QStringList TLanguageController::LanguageCodes() const {
  QStringList Out;
  for (const auto& [Code, Path] : fLanguagesList) Out << Code;
  return Out;
}

QString TLanguageController::LanguageFile(const QString& Code) const {
  for (const auto& [C, Path] : fLanguagesList) {
    if (C.compare(Code, Qt::CaseInsensitive) == 0) return Path;
  }
  return QString();
}

QString TLanguageController::Translate(const QString& AText) const {
  // The reverse look-up is the user-interface thread's, while it turns its windows back into English.
  const bool Reverse = fResetLanguage && QThread::currentThread() == thread();
  return Lookup(AText, Reverse);
}

QString TLanguageController::Lookup(const QString& AText, bool Reverse) const {
  std::shared_ptr<const TLngTable> Table;
  {
    QReadLocker L(&fLock);
    Table = fCurrentLanguage ? fCurrentLanguage : fEnglish;
  }
  if (!Table) return AText;
  const QString Key = KeyOf(AText);
  QString Result;
  if (!Reverse) {
    const auto It = Table->Forward.constFind(Key.toCaseFolded());
    if (It != Table->Forward.constEnd()) Result = Table->Entries[static_cast<std::size_t>(*It)].Value;
  } else {
    const auto It = Table->Reverse.constFind(Key);
    if (It != Table->Reverse.constEnd()) Result = Table->Entries[static_cast<std::size_t>(*It)].Name;
  }
  if (IsBlankText(Result)) return AText;
  Result.replace(LineBreakMark, QStringLiteral("\n"));
  return Result;
}

void TLanguageController::SetLanguage(const QString& ALanguageCode) {
  if (ALanguageCode == CurrentLanguageCode()) return;
  bool HadTable = false;
  {
    QReadLocker L(&fLock);
    HadTable = fCurrentLanguage != nullptr || fEnglish != nullptr;
  }
  // A change always passes through English: the windows are first translated back with the reverse look-up.
  if (HadTable) {
    fResetLanguage = true;
    try {
      TranslateAll();
    } catch (...) {
    }
    fResetLanguage = false;
    QWriteLocker L(&fLock);
    fCurrentLanguage.reset();
    fCurrentLanguageCode = QStringLiteral("en");
  }
  // Back in English: the windows take the English table's texts again.
  auto StayEnglish = [this, HadTable] {
    if (gController == this) InstallQtBaseTranslation(QStringLiteral("en"));
    SetShownNumberLocale(LanguageNumberLocale(QStringLiteral("en")));
    if (fEnglish) TranslateAll();
    if (HadTable) emit languageChanged(CurrentLanguageCode());
  };
  if (ALanguageCode == QLatin1String("en")) {
    StayEnglish();
    return;
  }
  const QString Path = LanguageFile(ALanguageCode);
  QByteArray Bytes;
  if (Path.isEmpty() || !QFileInfo::exists(Path)) {
    StayEnglish();
    return;
  }
  if (!ReadLngFile(Path, Bytes)) {
    // An unreadable file leaves the program in English.
    GetLogger().WriteLog(QStringLiteral("Cannot read language file ") + Path, lsvError);
    StayEnglish();
    return;
  }
  auto Table = std::make_shared<TLngTable>(ParseLngText(DecodeLngText(Bytes)));
  for (const QString& Name : Table->Dropped) {
    GetLogger().WriteLog(QStringLiteral("Language file ") + QFileInfo(Path).fileName() +
                             QStringLiteral(": translation with other placeholders ignored: ") + Name,
                         lsvWarning);
  }
  {
    QWriteLocker L(&fLock);
    fCurrentLanguage = std::move(Table);
    fCurrentLanguageCode = ALanguageCode;
  }
  if (gController == this) InstallQtBaseTranslation(ALanguageCode);
  // The figures follow the language before the windows redraw their counts and sizes.
  SetShownNumberLocale(LanguageNumberLocale(ALanguageCode));
  TranslateAll();
  emit languageChanged(ALanguageCode);
}

void TLanguageController::TranslateAll() {
  const auto List = fManualTranslateList;  // a window may close while it is translated
  for (const auto& P : List) {
    if (P) TranslateComponent(P);
  }
}

void TLanguageController::TranslateComponent(QObject* AComponent) {
  if (!AComponent) return;
  if (AComponent->property("zuqNoTranslate").toBool()) return;
  TranslateObject(AComponent);
  const QObjectList Children = AComponent->children();
  for (QObject* C : Children) {
    // A child window registered on its own is translated through its own registration, once.
    if (auto* W = qobject_cast<QWidget*>(C); W && W->isWindow()) {
      bool Registered = false;
      for (const auto& P : fManualTranslateList) Registered = Registered || P == C;
      if (Registered) continue;
    }
    TranslateComponent(C);
  }
}

void TLanguageController::TranslateObject(QObject* O) {
  auto Tr = [this](const QString& S) { return IsBlankText(S) ? S : Translate(S); };
  if (auto* W = qobject_cast<QWidget*>(O)) {
    if (W->isWindow() && !W->windowTitle().isEmpty()) W->setWindowTitle(Tr(W->windowTitle()));
    if (!W->toolTip().isEmpty()) W->setToolTip(Tr(W->toolTip()));
  }
  if (auto* L = qobject_cast<QLabel*>(O)) {
    if (!L->text().isEmpty()) L->setText(Tr(L->text()));
  } else if (auto* B = qobject_cast<QAbstractButton*>(O)) {
    if (!B->text().isEmpty()) B->setText(Tr(B->text()));
  } else if (auto* G = qobject_cast<QGroupBox*>(O)) {
    G->setTitle(Tr(G->title()));
  } else if (auto* T = qobject_cast<QTabWidget*>(O)) {
    for (int I = 0; I < T->count(); ++I) T->setTabText(I, Tr(T->tabText(I)));
  } else if (auto* C = qobject_cast<QComboBox*>(O)) {
    if (!C->isEditable() && !C->property("zuqNoTranslateItems").toBool()) {
      for (int I = 0; I < C->count(); ++I) C->setItemText(I, Tr(C->itemText(I)));
    }
  } else if (auto* E = qobject_cast<QLineEdit*>(O)) {
    if (!E->placeholderText().isEmpty()) E->setPlaceholderText(Tr(E->placeholderText()));
  } else if (auto* M = qobject_cast<QMenu*>(O)) {
    M->setTitle(Tr(M->title()));
  } else if (auto* A = qobject_cast<QAction*>(O)) {
    if (!A->isSeparator() && !A->text().isEmpty()) A->setText(Tr(A->text()));
  }
  if (auto* W = qobject_cast<QWidget*>(O)) W->update();
}

void TLanguageController::FillLanguageComboBox(QComboBox* AComboBox, const QString& ASelectedLanguageCode) const {
  if (!AComboBox) return;
  AComboBox->clear();
  AComboBox->setProperty("zuqNoTranslateItems", true);  // language names are shown as their files give them
  AComboBox->addItem(QStringLiteral("English"), QStringLiteral("en"));
  AComboBox->setCurrentIndex(0);
  for (const auto& [Code, Path] : fLanguagesList) {
    if (!QFileInfo::exists(Path)) continue;
    QByteArray Bytes;
    if (!ReadLngFile(Path, Bytes)) continue;
    const TLngTable T = ParseLngText(DecodeLngText(Bytes));
    AComboBox->addItem(T.LangName.isEmpty() ? Code : T.LangName, Code);
    if (Code == ASelectedLanguageCode) AComboBox->setCurrentIndex(AComboBox->count() - 1);
  }
}

QString TLanguageController::GetLanguageCode(const QComboBox* AComboBox) {
  if (!AComboBox) return QStringLiteral("en");
  const int I = AComboBox->currentIndex();
  if (I < 0 || I >= AComboBox->count()) return QStringLiteral("en");
  const QString Code = AComboBox->itemData(I).toString();
  return Code.isEmpty() ? QStringLiteral("en") : Code;
}

void TLanguageController::ClearLanguageComboBox(QComboBox* AComboBox) {
  if (AComboBox) AComboBox->clear();
}

// ---------------------------------------------------------------------------------------------------------

QString TZuqTranslator::translate(const char*, const char* SourceText, const char*, int N) const {
  if (!SourceText || !gController) return QString();
  const QString Source = QString::fromUtf8(SourceText);
  // Qt's plural look-up (tr() with a count) takes the form for N; Qt then writes the count for "%n".
  if (N >= 0) {
    const QString T = gController->Translate(Source);
    if (T == Source && !Source.contains(QLatin1Char('|'))) return QString();
    const QStringList Forms = T.split(QLatin1Char('|'));
    return Forms[PluralFormIndex(N, static_cast<int>(Forms.size()))];
  }
  const QString T = gController->Translate(Source);
  return T == Source ? QString() : T;
}
