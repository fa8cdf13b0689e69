#pragma once
// An ini file held wholly in memory. Sections and keys keep the order of their first appearance (new ones are
// appended), values are kept exactly as written, section and key names compare case-insensitively. Reading
// follows the byte-order mark (UTF-8, UTF-16 LE/BE); without one every line is UTF-8 when its bytes are valid
// UTF-8, else Windows-1252. Writing always gives UTF-8 with a byte-order mark and CR LF line ends, through a
// temporary file in the same folder that is synced and then renamed over the target.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class TZuqIniFile {
 public:
  // An empty object bound to FileName; call Load to read the file.
  explicit TZuqIniFile(const QString& FileName);
  TZuqIniFile(const TZuqIniFile&) = delete;
  TZuqIniFile& operator=(const TZuqIniFile&) = delete;

  const QString& FileName() const { return fFileName; }

  // Reads the file when it exists (a missing file gives an empty object). False, with ErrorText set and the
  // object emptied, when the file exists but cannot be read or is not a regular file (a FIFO, a device).
  // A file of more than MaxBytes bytes (when it is not negative) is refused as it is read, however it grew
  // since its size was looked at; so is a file whose sections and keys would take more than MaxContentBytes
  // (the object is then left empty, and ErrorText names the file and the limit).
  bool Load(QString* ErrorText = nullptr, qint64 MaxBytes = -1);
  // Replaces the content by the ini text in Data (bytes as they would stand in a file). False, with the object
  // left empty, when its sections and keys would take more than MaxContentBytes.
  bool SetBytes(const QByteArray& Data);
  // The most the sections and keys of an ini text of Bytes bytes may take in memory, their texts included: a small
  // multiple of the text's size, whatever shape it has.
  static std::int64_t MaxContentBytes(qint64 Bytes);
  // What the last Load or SetBytes could not take: lines that are neither a section, a "key=value" line inside
  // one, a comment nor blank (a NUL byte makes a line unreadable too), and whether the text ends inside a line
  // (a file cut short; the writer ends every line). The text's last, unended line is read all the same.
  struct TReadDamage {
    int UnreadLines = 0;
    bool EndsInsideLine = false;
    QString LastSection, LastKey;  // the entry the unended last line gave, if any
    bool Damaged() const { return UnreadLines > 0 || EndsInsideLine; }
  };
  const TReadDamage& ReadDamage() const { return fDamage; }
  // Whether the last Load refused the file for its size or for holding more than its size allows.
  bool OverLimit() const { return fOverLimit; }
  // The content (sections, keys, what the read could not take) of Other, which is left empty: a file read once is
  // handed on without being written out and read again.
  void TakeContentOf(TZuqIniFile& Other);
  // A copy of Other's content.
  void CopyContentOf(const TZuqIniFile& Other);
  // The file as UpdateFile would write it.
  QByteArray ToBytes() const;
  // Writes the content to FileName (temporary file, fsync, rename). False, with ErrorText, on failure.
  bool UpdateFile(QString* ErrorText = nullptr) const;

  bool SectionExists(const QString& Section) const;
  bool ValueExists(const QString& Section, const QString& Ident) const;

  QString ReadString(const QString& Section, const QString& Ident, const QString& Default) const;
  // Decimal (optional sign) or hexadecimal with "$" or "0x"; anything else, or a value out of range, gives
  // Default.
  std::int32_t ReadInteger(const QString& Section, const QString& Ident, std::int32_t Default) const;
  std::int64_t ReadInt64(const QString& Section, const QString& Ident, std::int64_t Default) const;
  // Read as an integer: 0 is false, any other integer true, a value that is not an integer gives Default.
  bool ReadBool(const QString& Section, const QString& Ident, bool Default) const;
  // A floating-point number with "." as decimal separator; anything else gives Default.
  double ReadFloat(const QString& Section, const QString& Ident, double Default) const;

  void WriteString(const QString& Section, const QString& Ident, const QString& Value);
  void WriteInteger(const QString& Section, const QString& Ident, std::int32_t Value);
  void WriteInt64(const QString& Section, const QString& Ident, std::int64_t Value);
  // "1" or "0".
  void WriteBool(const QString& Section, const QString& Ident, bool Value);
  // General format with up to 15 significant digits ("1234", "0.5", "1.5E20").
  void WriteFloat(const QString& Section, const QString& Ident, double Value);

  // Section names in file order.
  QStringList ReadSections() const;
  // Key names of Section in file order.
  QStringList ReadSection(const QString& Section) const;
  // "key=value" lines of Section in file order.
  QStringList ReadSectionValues(const QString& Section) const;
  void EraseSection(const QString& Section);
  void DeleteKey(const QString& Section, const QString& Ident);
  void Clear();

 private:
  struct TEntry {
    QString Name;
    QString Value;
  };
  // A section of few keys is searched key by key; only a larger one gets an index (an index costs far more than
  // a key, and a file may hold a million sections of one key each).
  static constexpr std::size_t IndexedFrom = 9;
  struct TSection {
    QString Name;
    std::vector<TEntry> Entries;
    QHash<QString, std::size_t> Index;  // lower-cased key name -> position in Entries; empty while it is small
  };

  bool ParseText(QString Text, qint64 Bytes);
  const TSection* FindSection(const QString& Section) const;
  TSection& GetOrAddSection(const QString& Section);
  const QString* FindValue(const QString& Section, const QString& Ident) const;
  // Where the key whose lower-cased name is Key stands in S.Entries; -1 when S has none.
  static std::ptrdiff_t FindEntry(const TSection& S, const QString& Key);
  static void AddEntry(TSection& S, const QString& Key, TEntry Entry);
  void RebuildSectionIndex();
  static void RebuildKeyIndex(TSection& S);

  QString fFileName;
  TReadDamage fDamage;
  bool fOverLimit = false;
  std::vector<TSection> fSections;
  QHash<QString, std::size_t> fSectionIndex;  // lower-cased section name -> position in fSections
};

// Decodes file bytes following their byte-order mark; without one, the whole as UTF-8 when it is valid UTF-8,
// else each line (up to CR or LF) as UTF-8 where valid and as Windows-1252 where not.
QString ZuqDecodeText(const QByteArray& Data);
// Bytes read as Windows-1252, one character each (the five bytes it leaves undefined as the control characters of
// the same value), so different bytes never read as the same text.
QString ZuqDecodeCp1252(const QByteArray& Data);

// Writes Data to FileName through a temporary file in the same folder, synced to disk and renamed over the
// target (an existing target keeps its permission bits). False, with ErrorText, on failure; the target is then
// unchanged.
bool ZuqWriteFileAtomic(const QString& FileName, const QByteArray& Data, QString* ErrorText = nullptr);
// The same for a path given by its exact bytes (a name that need not be valid in the locale's encoding); Shown names
// it in ErrorText.
bool ZuqWriteFileAtomicAt(const QByteArray& Path, const QString& Shown, const QByteArray& Data,
                          QString* ErrorText = nullptr);
