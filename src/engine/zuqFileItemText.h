#pragma once
// Compact texts of the found items. A scan keeps one record per file, so every byte of it counts many times
// over: a name is stored as Latin-1 bytes (UTF-16 only when it needs characters beyond) in blocks shared by
// many names, and a folder text is one shared record that every item of the folder points to. Both read as
// a QString wherever the rest of the program wants one.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <utility>

// A file name: reads as a QString, assigned from one. The characters live in a shared block of names (or,
// for a very long name, in an allocation of their own).
class TItemName {
 public:
  TItemName() = default;
  ~TItemName() { Release(); }
  TItemName(const TItemName&) = delete;
  TItemName& operator=(const TItemName& Other) {
    if (this != &Other) Assign(Other.ToString());
    return *this;
  }
  TItemName& operator=(const QString& Text) {
    Assign(Text);
    return *this;
  }

  QString ToString() const;
  operator QString() const { return ToString(); }

  bool isEmpty() const { return size() == 0; }
  bool isNull() const { return fBits == 0; }
  qsizetype size() const { return fBits ? static_cast<qsizetype>(Header() & LengthMask) : 0; }
  qsizetype length() const { return size(); }
  char16_t At(qsizetype I) const {
    return Wide() ? reinterpret_cast<const char16_t*>(Chars())[I] : reinterpret_cast<const unsigned char*>(Chars())[I];
  }
  // Ordinal order of the UTF-16 code units, as QString::compare with Qt::CaseSensitive: -1, 0 or 1.
  int Compare(const TItemName& Other) const;
  int Compare(const QString& Other) const;
  bool Equals(const QString& Other) const { return Compare(Other) == 0; }

  // The QString calls the program makes on names, answered on the text.
  template <typename... A>
  bool startsWith(A&&... Args) const { return ToString().startsWith(std::forward<A>(Args)...); }
  template <typename... A>
  bool endsWith(A&&... Args) const { return ToString().endsWith(std::forward<A>(Args)...); }
  template <typename... A>
  bool contains(A&&... Args) const { return ToString().contains(std::forward<A>(Args)...); }
  template <typename... A>
  qsizetype indexOf(A&&... Args) const { return ToString().indexOf(std::forward<A>(Args)...); }
  template <typename... A>
  qsizetype lastIndexOf(A&&... Args) const { return ToString().lastIndexOf(std::forward<A>(Args)...); }
  QString left(qsizetype N) const { return ToString().left(N); }
  QString right(qsizetype N) const { return ToString().right(N); }
  QString mid(qsizetype P, qsizetype N = -1) const { return ToString().mid(P, N); }
  QString toUpper() const { return ToString().toUpper(); }
  QString toLower() const { return ToString().toLower(); }
  QString toCaseFolded() const { return ToString().toCaseFolded(); }
  QByteArray toUtf8() const { return ToString().toUtf8(); }
  // The name's UTF-8 bytes when it is plain ASCII (then they are the bytes held), else a null array.
  QByteArray AsciiBytes() const;
  template <typename... A>
  int compare(A&&... Args) const { return ToString().compare(std::forward<A>(Args)...); }

 private:
  // The text is a 32-bit header (the length, and WideBit for UTF-16 units instead of Latin-1 bytes) followed
  // by the characters. fBits is its address, with OwnBit set when it is an allocation of its own rather than
  // a place in a shared block; 0 for a null name.
  static constexpr std::uint32_t WideBit = 0x80000000u;
  static constexpr std::uint32_t LengthMask = 0x7FFFFFFFu;
  static constexpr std::uintptr_t OwnBit = 1;
  const std::uint32_t* HeaderPtr() const { return reinterpret_cast<const std::uint32_t*>(fBits & ~OwnBit); }
  std::uint32_t Header() const { return *HeaderPtr(); }
  bool Wide() const { return (Header() & WideBit) != 0; }
  const void* Chars() const { return HeaderPtr() + 1; }
  void Assign(const QString& Text);
  void Release();
  std::uintptr_t fBits = 0;
};

inline bool operator==(const TItemName& A, const TItemName& B) { return A.Compare(B) == 0; }
inline bool operator==(const TItemName& A, const QString& B) { return A.Equals(B); }
inline bool operator==(const TItemName& A, QLatin1String B) { return A.ToString() == B; }
inline bool operator==(const TItemName& A, const char* B) { return A.ToString() == QString::fromUtf8(B); }
inline bool operator<(const TItemName& A, const TItemName& B) { return A.Compare(B) < 0; }
inline QString operator+(const TItemName& A, const QString& B) { return A.ToString() + B; }
inline QString operator+(const QString& A, const TItemName& B) { return A + B.ToString(); }
inline QString operator+(const TItemName& A, QChar B) { return A.ToString() + B; }
inline QString operator+(QChar A, const TItemName& B) { return A + B.ToString(); }
inline QString operator+(const TItemName& A, const char* B) { return A.ToString() + QString::fromUtf8(B); }
inline QString operator+(const char* A, const TItemName& B) { return QString::fromUtf8(A) + B.ToString(); }

// A folder text shared by the items of one folder: reads as a QString. Assigning another item's folder shares
// its record; assigning a text makes a record of its own unless the text is the very string held already.
class TItemFolder {
 public:
  TItemFolder() = default;
  ~TItemFolder() { Release(); }
  TItemFolder(const TItemFolder& Other) : fShared(Other.fShared) {
    if (fShared) fShared->Refs.fetch_add(1, std::memory_order_relaxed);
  }
  TItemFolder& operator=(const TItemFolder& Other);
  TItemFolder& operator=(const QString& Text);

  const QString& Text() const { return fShared ? fShared->Text : Empty(); }
  // The folder's descriptor while a scan holds it open for reading the folder's files (-1: none, open them by
  // their path). The one who sets it closes it and sets -1 again; a record without text holds none.
  int Handle() const { return fShared ? fShared->Handle : -1; }
  void SetHandle(int Fd) {
    if (fShared) fShared->Handle = Fd;
  }
  bool SharesRecordWith(const TItemFolder& Other) const { return fShared == Other.fShared; }
  operator const QString&() const { return Text(); }

  bool isEmpty() const { return Text().isEmpty(); }
  bool isNull() const { return Text().isNull(); }
  qsizetype size() const { return Text().size(); }
  qsizetype length() const { return Text().size(); }
  QChar at(qsizetype I) const { return Text().at(I); }
  const QChar* constData() const { return Text().constData(); }
  template <typename... A>
  bool startsWith(A&&... Args) const { return Text().startsWith(std::forward<A>(Args)...); }
  template <typename... A>
  bool endsWith(A&&... Args) const { return Text().endsWith(std::forward<A>(Args)...); }
  template <typename... A>
  bool contains(A&&... Args) const { return Text().contains(std::forward<A>(Args)...); }
  template <typename... A>
  qsizetype indexOf(A&&... Args) const { return Text().indexOf(std::forward<A>(Args)...); }
  template <typename... A>
  qsizetype lastIndexOf(A&&... Args) const { return Text().lastIndexOf(std::forward<A>(Args)...); }
  QString left(qsizetype N) const { return Text().left(N); }
  QString right(qsizetype N) const { return Text().right(N); }
  QString mid(qsizetype P, qsizetype N = -1) const { return Text().mid(P, N); }
  QString toUpper() const { return Text().toUpper(); }
  QString toLower() const { return Text().toLower(); }
  QString toCaseFolded() const { return Text().toCaseFolded(); }
  QByteArray toUtf8() const { return Text().toUtf8(); }
  template <typename... A>
  int compare(A&&... Args) const { return Text().compare(std::forward<A>(Args)...); }

 private:
  struct TShared {
    std::atomic<int> Refs{1};
    int Handle = -1;  // fills the gap before the text
    QString Text;
  };
  static const QString& Empty();
  void Release();
  TShared* fShared = nullptr;
};

inline bool operator==(const TItemFolder& A, const TItemFolder& B) {
  return A.SharesRecordWith(B) || A.Text() == B.Text();
}
inline bool operator==(const TItemFolder& A, const QString& B) { return A.Text() == B; }
inline bool operator==(const TItemFolder& A, QLatin1String B) { return A.Text() == B; }
inline bool operator==(const TItemFolder& A, const char* B) { return A.Text() == QString::fromUtf8(B); }
inline QString operator+(const TItemFolder& A, const QString& B) { return A.Text() + B; }
inline QString operator+(const QString& A, const TItemFolder& B) { return A + B.Text(); }
inline QString operator+(const TItemFolder& A, QChar B) { return A.Text() + B; }
inline QString operator+(QChar A, const TItemFolder& B) { return A + B.Text(); }
inline QString operator+(const TItemFolder& A, const char* B) { return A.Text() + QString::fromUtf8(B); }
inline QString operator+(const char* A, const TItemFolder& B) { return QString::fromUtf8(A) + B.Text(); }
inline QString operator+(const TItemFolder& A, const TItemName& B) { return A.Text() + B.ToString(); }
inline QString operator+(const TItemName& A, const TItemFolder& B) { return A.ToString() + B.Text(); }
