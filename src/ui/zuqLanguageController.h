#pragma once
// The language controller: every text the program shows is written in English in the code and translated when
// it is shown, with the English text as the key, from one ".lng" file per language in the "Languages" folder
// beside the program.
//
// English is the keys, except where a key names a notion of another desktop: the built-in English table (the
// resource ":/languages/en.lng", in the same format) gives this desktop's word for it ("Trash" for the key "Recycle
// Bin"), and the other languages translate the key as always.
//
// How windows use it:
//  - Build the window with its English texts, then call LanguageController()->AddToTranslateList(this) (or
//    TZuqForm::RegisterForTranslation()). The window is translated at once and again, through English, on every
//    language change. Labels, buttons, group boxes, tabs, combo-box items, menus and actions, placeholders and
//    the window title are translated; a widget with the property "zuqNoTranslate" set to true (a label that
//    shows a file name, say) and everything below it is left alone; editable texts are never touched.
//  - Texts set later by code pass through TranslateText("English text") (or ZuqTranslate of the core, which is
//    the same look-up) at the moment they are set.
//  - Texts that are computed (grid headers, counters) are refreshed in a slot on languageChanged().
// Look-ups are thread-safe: the scan thread formats sizes through the same table.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include <atomic>
#include <memory>
#include <vector>

class QComboBox;

// One loaded ".lng" file: entries in file order, name = English text, value = translation ("\n" stands for a
// line break on both sides; "$APP_NAME$" already replaced).
struct TLngTable {
  struct TEntry {
    QString Name;
    QString Value;
  };
  std::vector<TEntry> Entries;
  QHash<QString, int> Forward;  // case-folded name -> first entry of that name
  QHash<QString, int> Reverse;  // value -> first entry of that value
  QString LangName;  // the value of ";LangName", empty when missing
  // Entries whose placeholders differed from their English text's and were left out.
  QStringList Dropped;
};

// Decodes a ".lng" file's bytes: a byte-order mark selects UTF-8 or UTF-16 (either order); without one the
// text is UTF-8 when valid, else Windows-1252.
QString DecodeLngText(const QByteArray& Bytes);
// Parses a decoded file: lines end at CR LF, LF or CR; "name=value" at the first "="; nothing is trimmed;
// "$APP_NAME$" in any case becomes the product name on both sides; an entry whose translation has other
// placeholders ("%s", "%d", "%1", ...) than its English text is left out, so it can never garble a message.
TLngTable ParseLngText(const QString& Text);
// The format placeholders of a text, as compared between a key and its translation.
QStringList LngPlaceholders(const QString& Text);

class TLanguageController : public QObject {
  Q_OBJECT
 public:
  // Installs the translation hooks, creates the one controller and applies the settings' language. Safe to call
  // again (the existing controller is kept). A failure is logged and start-up goes on. Folder replaces the
  // language folder beside the program (developer tools).
  static void Initialize(const QString& Folder = QString());
  // Frees the controller and removes the hooks (the program's end; tests).
  static void Finalize();

  // Reads the language list of Folder (default: LanguagesFolder()).
  explicit TLanguageController(QObject* Parent = nullptr, const QString& Folder = QString());
  ~TLanguageController() override;

  // Registers a window (or any object) for re-translation and translates it now. An object is registered once;
  // it leaves the list when it is destroyed.
  void AddToTranslateList(QObject* AObject);
  // Switches to the language of that code ("en" = the built-in English). A code without a readable file leaves
  // the program in English. Re-translates every registered object and then emits languageChanged.
  void SetLanguage(const QString& ALanguageCode);
  QString CurrentLanguageCode() const;
  // The translation of AText in the current language, AText itself when there is none. Any thread.
  QString Translate(const QString& AText) const;
  // The language list (code and file path), read once when the controller was created.
  QStringList LanguageCodes() const;
  QString LanguageFile(const QString& Code) const;

  // The settings dialog's language choice: "English" ("en") first and selected, then one item per existing file
  // (its ";LangName", else its code) with the code as the item's data; the item of ASelectedLanguageCode is
  // selected. Unreadable files are skipped.
  void FillLanguageComboBox(QComboBox* AComboBox, const QString& ASelectedLanguageCode) const;
  static QString GetLanguageCode(const QComboBox* AComboBox);
  static void ClearLanguageComboBox(QComboBox* AComboBox);

  // Translates one object and everything it owns, as a language change does.
  void TranslateComponent(QObject* AComponent);

 signals:
  // After every language change, once all registered objects show the new language.
  void languageChanged(const QString& LanguageCode);

 private:
  QString Lookup(const QString& AText, bool Reverse) const;
  void TranslateObject(QObject* O);
  void TranslateAll();

  mutable QReadWriteLock fLock;
  std::shared_ptr<const TLngTable> fCurrentLanguage;  // nullptr while English
  std::shared_ptr<const TLngTable> fEnglish;          // English's own words for this desktop (a resource)
  QString fCurrentLanguageCode = QStringLiteral("en");
  std::vector<std::pair<QString, QString>> fLanguagesList;  // code, path
  std::atomic<bool> fResetLanguage{false};
  std::vector<QPointer<QObject>> fManualTranslateList;
};

// The folder "Languages" beside the program (the build tree's program folder holds a copy too).
QString LanguagesFolder();
// The ".lng" files of Folder, subfolders not read, in the order of the folder listing.
QStringList ListLanguageFiles(const QString& Folder);

// The one controller; nullptr before Initialize and after Finalize.
TLanguageController* LanguageController();

// The translation hook through which every shown text passes: "$APP_NAME$" (any case) becomes the product
// name, then the controller's translation.
QString TranslateText(const QString& AText);

// Qt's own widgets (file dialogs, standard buttons) ask their texts through the same table.
class TZuqTranslator : public QTranslator {
 public:
  using QTranslator::QTranslator;
  QString translate(const char* Context, const char* SourceText, const char* Disambiguation = nullptr,
                    int N = -1) const override;
  bool isEmpty() const override { return false; }
};
