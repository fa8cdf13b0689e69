#include "plugins/media/zuqScanITunes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTime>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <stdexcept>

#include <sys/mman.h>
#include <sys/stat.h>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqTranslate.h"
#include "core/zuqUtilsDate.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqSourcePaths.h"
#include "platform/zuqIniFile.h"

std::function<void()> TiTunesXMLfs::WarningHook;
TiTunesXMLfs::TPicker TiTunesXMLfs::PickerHook;
std::function<void(const QString&)> TiTunesXMLfs::ErrorHook;
std::function<bool(TiTunesXMLfs&)> TiTunesXMLfs::ReadHook;
std::atomic<qint64> TiTunesXMLfs::MaxLibraryFileBytes{qint64(512) << 20};
std::atomic<qint64> TiTunesXMLfs::MaxStringBytes{qint64(1) << 20};

namespace {

// ---- the property list, read as a stream ----
//
// The library file comes from another machine or a copied disk, so it is read as untrusted input: its size and
// the length of every text run are capped before parsing, its document-type declaration is cut from the prolog
// (no DTD is read and no entity is ever declared, so nothing but the predefined entities and character
// references is expanded), and any declaration the parser still meets fails the file. Only the dictionaries the
// reader needs are kept, one at a time, so memory grows with the tracks kept, not with the document.

class EITunesRead : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EITunesCancelled : public std::runtime_error {
 public:
  EITunesCancelled() : std::runtime_error("cancelled") {}
};

// One child of a dictionary: a text element with its text (UTF-8, as written or, when it held references or was
// split by a comment, decoded), or an element holding others (an array or a dictionary). For an element holding
// others, ItemIds holds, per child, the number in that child's last child (-1 when it is not a number): the
// track ids of a playlist's "Playlist Items". Bytes of a text as written point into the file's data, which
// outlives the dictionary.
struct TPNode {
  QByteArray Bytes;
  bool IsText = true;
  bool IsTrue = false;  // the element is named "true" (any case)
  std::vector<qint64> ItemIds;
  QString Text() const { return QString::fromUtf8(Bytes); }
  bool Is(QByteArrayView AKey) const { return IsText && QByteArrayView(Bytes) == AKey; }
};
using TPDict = std::vector<TPNode>;

// A property list's integer: decimal, or hexadecimal after "0x"; 64 bits wide, as a library's sizes, times and
// ids may pass 32 bits.
bool ParsePlistInteger(QByteArrayView AText, qint64& AValue) {
  const QByteArrayView T = AText.trimmed();
  bool Ok = false;
  if (T.startsWith("0x") || T.startsWith("0X"))
    AValue = T.sliced(2).toLongLong(&Ok, 16);
  else
    AValue = T.toLongLong(&Ok, 10);
  return Ok;
}

QString ByteCount(qint64 N) { return QLocale(QLocale::English, QLocale::UnitedStates).toString(N); }

// The library file's bytes, in memory the system may back with large pages: a file of 100 MB comes in many times
// faster than into memory faulted in page by page, which is most of what a reading of such a file costs.
class TFileBuffer {
 public:
  explicit TFileBuffer(qsizetype ASize) { Allocate(ASize); }
  ~TFileBuffer() { Release(); }
  TFileBuffer(const TFileBuffer&) = delete;
  TFileBuffer& operator=(const TFileBuffer&) = delete;
  char* Data() const { return fData; }
  qsizetype Size() const { return fSize; }
  // Room for ASize bytes, the first AKeep of them kept.
  void Grow(qsizetype ASize, qsizetype AKeep) {
    void* OldMap = fMap;
    const std::size_t OldMapSize = fMapSize;
    char* Old = fData;
    fMap = nullptr;
    Allocate(ASize);
    std::memcpy(fData, Old, static_cast<std::size_t>(AKeep));
    ::munmap(OldMap, OldMapSize);
  }

 private:
  static constexpr std::size_t Large = std::size_t(2) << 20;
  void Allocate(qsizetype ASize) {
    fSize = ASize;
    fMapSize = static_cast<std::size_t>(std::max<qsizetype>(ASize, 1)) + Large;
    fMap = ::mmap(nullptr, fMapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fMap == MAP_FAILED) {
      fMap = nullptr;
      throw EITunesRead(QStringLiteral("%1 bytes of memory to read it are not available").arg(ByteCount(ASize)).toStdString());
    }
    // Large pages start at a multiple of their size.
    const auto At = (reinterpret_cast<std::uintptr_t>(fMap) + Large - 1) & ~(Large - 1);
    fData = reinterpret_cast<char*>(At);
    ::madvise(fData, static_cast<std::size_t>(std::max<qsizetype>(ASize, 1)), MADV_HUGEPAGE);
  }
  void Release() {
    if (fMap) ::munmap(fMap, fMapSize);
    fMap = nullptr;
  }
  void* fMap = nullptr;
  std::size_t fMapSize = 0;
  char* fData = nullptr;
  qsizetype fSize = 0;
};

bool StartsAt(const QByteArray& A, qsizetype At, const char* S) {
  const qsizetype N = static_cast<qsizetype>(qstrlen(S));
  return At + N <= A.size() && std::memcmp(A.constData() + At, S, static_cast<std::size_t>(N)) == 0;
}

// The end (just past ATerm) of the construct starting at AFrom; -1 when the data ends first.
qsizetype EndOf(const QByteArray& A, qsizetype AFrom, const char* ATerm) {
  const qsizetype I = A.indexOf(ATerm, AFrom);
  return I < 0 ? -1 : I + static_cast<qsizetype>(qstrlen(ATerm));
}

// Refuses a text run (character data, a comment, a CDATA section or a processing instruction) longer than
// AMaxRun bytes before any of it is parsed: the parser holds a run whole before it reports it.
void CheckRunLengths(const QByteArray& A, qint64 AMaxRun) {
  qsizetype Prev = 0;
  qsizetype I = 0;
  const qsizetype N = A.size();
  auto Check = [&](qsizetype From, qsizetype To) {
    if (To - From > AMaxRun)
      throw EITunesRead(QStringLiteral("it holds a text of more than %1 bytes (at byte %2)")
                            .arg(ByteCount(AMaxRun), ByteCount(From))
                            .toStdString());
  };
  while (I < N) {
    const char* P = static_cast<const char*>(std::memchr(A.constData() + I, '<', static_cast<std::size_t>(N - I)));
    if (!P) break;
    const qsizetype At = P - A.constData();
    Check(Prev, At);
    if (At + 1 < N && A[At + 1] != '!' && A[At + 1] != '?') {
      // An element's tag: no text run of its own.
      Prev = At;
      I = At + 1;
      continue;
    }
    qsizetype End = -1;
    if (StartsAt(A, At, "<!--"))
      End = EndOf(A, At + 4, "-->");
    else if (StartsAt(A, At, "<![CDATA["))
      End = EndOf(A, At + 9, "]]>");
    else if (StartsAt(A, At, "<?"))
      End = EndOf(A, At + 2, "?>");
    if (End < 0 && (StartsAt(A, At, "<!--") || StartsAt(A, At, "<![CDATA[") || StartsAt(A, At, "<?")))
      End = N;  // unterminated: the parser reports the truncation
    if (End >= 0) {
      Check(At, End);
      Prev = I = End;
    } else {
      Prev = At;
      I = At + 1;
    }
  }
  Check(Prev, N);
}

// The document's document-type declaration cut from its prolog (blanked in AWritable, the document's own bytes). The prolog is read construct by
// construct (a "<!DOCTYPE" inside a comment is a comment); a declaration with an internal subset is cut whole,
// its quoted texts and comments included, so none of its declarations reaches the parser.
void BlankDoctype(const QByteArray& A, char* AWritable) {
  if (A.startsWith("bplist"))
    throw EITunesRead("it is a binary property list, which is not read here: export the library as XML (File > "
                      "Library > Export Library... in iTunes or Music) and read that file");
  if (A.size() >= 2 && ((uchar(A[0]) == 0xFE && uchar(A[1]) == 0xFF) || (uchar(A[0]) == 0xFF && uchar(A[1]) == 0xFE)))
    throw EITunesRead("it is not written in UTF-8");
  if (A.size() >= 4 && A.left(4).contains('\0')) throw EITunesRead("it is not written in UTF-8");
  qsizetype I = StartsAt(A, 0, "\xEF\xBB\xBF") ? 3 : 0;
  const qsizetype N = A.size();
  qsizetype DtdFrom = -1, DtdTo = -1;
  for (;;) {
    while (I < N && (A[I] == ' ' || A[I] == '\t' || A[I] == '\r' || A[I] == '\n')) ++I;
    if (I >= N) throw EITunesRead("it holds no property list");
    if (StartsAt(A, I, "<?")) {
      I = EndOf(A, I + 2, "?>");
    } else if (StartsAt(A, I, "<!--")) {
      I = EndOf(A, I + 4, "-->");
    } else if (StartsAt(A, I, "<!DOCTYPE")) {
      if (DtdFrom >= 0) throw EITunesRead("it has two document-type declarations");
      DtdFrom = I;
      qsizetype J = I + 9;
      int Depth = 0;
      char Quote = 0;
      for (; J < N; ++J) {
        const char C = A[J];
        if (Quote) {
          if (C == Quote) Quote = 0;
        } else if (Depth > 0 && StartsAt(A, J, "<!--")) {
          const qsizetype E = EndOf(A, J + 4, "-->");
          if (E < 0) break;
          J = E - 1;
        } else if (C == '"' || C == '\'') {
          Quote = C;
        } else if (C == '[') {
          ++Depth;
        } else if (C == ']') {
          --Depth;
        } else if (C == '>' && Depth <= 0) {
          break;
        }
      }
      if (J >= N) throw EITunesRead("its document-type declaration is not closed");
      DtdTo = J + 1;
      I = DtdTo;
    } else if (A[I] == '<') {
      break;  // the root element
    } else {
      throw EITunesRead("it holds no property list");
    }
    if (I < 0) throw EITunesRead("it ends inside its prolog");
  }
  if (DtdFrom < 0) return;
  // Blanked in place (line breaks kept, so the reader's line numbers still name the file's lines).
  char* P = AWritable;
  for (qsizetype J = DtdFrom; J < DtdTo; ++J)
    if (P[J] != '\n') P[J] = ' ';
}

// Walks the property list's top dictionary and hands over the track dictionaries and the playlists one by one.
// The reader is the library file's own: a property list uses elements, texts, comments, processing
// instructions and CDATA sections only, so these are all it reads. Any declaration in the document, and any
// entity but the five predefined ones, fails the file; end tags must match their start tags.
class TPlistReader {
 public:
  // The deepest nesting of elements read.
  static constexpr std::size_t MaxDepth = 64;

  TPlistReader(const QByteArray& AData, qint64 AMaxChars, std::function<bool()> ACancelled)
      : fBegin(AData.constData()), fLineAt(AData.constData()), P(AData.constData()), E(AData.constData() + AData.size()), fMaxChars(AMaxChars),
        fCancelled(std::move(ACancelled)), fFileBytes(AData.size()), fBudget(KeptBudget(AData.size())) {
    if (AData.startsWith("\xEF\xBB\xBF")) P += 3;  // the byte-order mark of UTF-8
  }

  // What the entries handed over (and the one dictionary being read) may cost, in bytes as they are held: a file
  // of millions of empty track dictionaries or playlist items, each of a few bytes, costs far more held than
  // read, and is refused before it does.
  static qint64 KeptBudget(qint64 AFileBytes) { return (qint64(48) << 20) + 2 * AFileBytes; }
  static constexpr qint64 EntryCost = 600;   // a track waiting for the playlists, or a playlist
  static constexpr qint64 ItemCost = 64;     // a playlist's item, or a child of the dictionary read

  // One entry of the library: a track's dictionary with the key it stands under, or a playlist's (no key).
  using TOnEntry = std::function<void(const TPDict& ADict, QByteArrayView AKey)>;

  void Read(const TOnEntry& AOnTrack, const TOnEntry& AOnPlaylist) {
    for (;;) {
      const TTok T = Next();
      if (T == tEof) throw EITunesRead("it holds no property list");
      if (T == tStart) break;
      if (T == tText && !Blank()) throw EITunesRead("it holds no property list");
    }
    if (fName != "plist") throw EITunesRead("it holds no property list");
    bool TopSeen = false;
    for (;;) {
      const TTok T = NextIn();
      if (T == tEnd) break;
      if (T != tStart) continue;
      if (!TopSeen && fName == "dict") {
        TopSeen = true;
        ReadTop(AOnTrack, AOnPlaylist);
      } else {
        Skip();
      }
    }
    if (!TopSeen) throw EITunesRead("it holds no property list");
    for (;;) {
      const TTok T = Next();
      if (T == tEof) break;
      if (T == tStart || (T == tText && !Blank()))
        Fail(QStringLiteral("it holds more after the end of the property list"));
    }
  }

  // Where the entry handed over last starts, and the line of a place in the file.
  const char* EntryStart() const { return fEntryStart; }
  int LineOf(const char* AAt) const { return LineAt(AAt); }

 private:
  enum TTok { tStart, tEnd, tText, tEof };

  // Counted onward from the last line asked for, so telling many entries reads the file once.
  int LineAt(const char* AAt) const {
    if (AAt < fLineAt) {
      fLineAt = fBegin;
      fLineNo = 1;
    }
    fLineNo += static_cast<int>(std::count(fLineAt, AAt, '\n'));
    fLineAt = AAt;
    return fLineNo;
  }
  int Line() const { return LineAt(P); }
  [[noreturn]] void Fail(const QString& AWhat) const {
    throw EITunesRead(QStringLiteral("line %1: %2").arg(Line()).arg(AWhat).toStdString());
  }
  [[noreturn]] void Early() const {
    throw EITunesRead(
        QStringLiteral("it ends early (line %1): the file is incomplete").arg(Line()).toStdString());
  }
  bool Blank() const {
    for (char C : fText)
      if (C != ' ' && C != '\t' && C != '\r' && C != '\n') return false;
    return true;
  }
  const char* Find(const char* AFrom, const char* ATerm) const {
    const qsizetype N = static_cast<qsizetype>(qstrlen(ATerm));
    const QByteArrayView Rest(AFrom, E - AFrom);
    const qsizetype I = Rest.indexOf(QByteArrayView(ATerm, N));
    return I < 0 ? nullptr : AFrom + I;
  }

  // A token inside the document: the end of the document there is too early.
  TTok NextIn() {
    const TTok T = Next();
    if (T == tEof) Early();
    return T;
  }

  // The next element start or end or text run (fName, fText); comments and processing instructions are passed.
  TTok Next() {
    if ((++fTokens & 0xFFF) == 0 && fCancelled && fCancelled()) throw EITunesCancelled();
    if (fPendingEnd) {
      fPendingEnd = false;
      fStack.pop_back();
      return tEnd;
    }
    for (;;) {
      if (P >= E) {
        if (!fStack.empty()) Early();
        return tEof;
      }
      if (*P != '<') {
        const char* Lt = static_cast<const char*>(std::memchr(P, '<', static_cast<std::size_t>(E - P)));
        const char* End = Lt ? Lt : E;
        TextRun(P, End);
        P = End;
        return tText;
      }
      const QByteArrayView At(P, E - P);
      const char Second = P + 1 < E ? P[1] : '\0';
      if (Second != '!' && Second != '?' && Second != '/') goto StartTag;
      if (At.startsWith("<!--")) {
        const char* End = Find(P + 4, "-->");
        if (!End) Early();
        P = End + 3;
        continue;
      }
      if (At.startsWith("<![CDATA[")) {
        const char* End = Find(P + 9, "]]>");
        if (!End) Early();
        fText = QByteArray::fromRawData(P + 9, End - (P + 9));
        NormaliseLineEnds();
        P = End + 3;
        return tText;
      }
      if (At.startsWith("<?")) {
        const char* End = Find(P + 2, "?>");
        if (!End) Early();
        P = End + 2;
        continue;
      }
      if (At.startsWith("<!")) Fail(QStringLiteral("it declares a document type inside the document"));
      if (At.startsWith("</")) {
        const char* N = P + 2;
        const char* Q = N;
        while (Q < E && *Q != '>' && *Q != ' ' && *Q != '\t' && *Q != '\r' && *Q != '\n') ++Q;
        const QByteArrayView Name(N, Q - N);
        while (Q < E && (*Q == ' ' || *Q == '\t' || *Q == '\r' || *Q == '\n')) ++Q;
        if (Q >= E) Early();
        if (*Q != '>') Fail(QStringLiteral("an end tag is not closed"));
        if (fStack.empty() || fStack.back() != Name)
          Fail(QStringLiteral("the end tag \"%1\" does not match the element it closes").arg(QString::fromUtf8(Name)));
        fStack.pop_back();
        P = Q + 1;
        return tEnd;
      }
    StartTag:
      // A start tag: its name, its attributes (passed over) and its end, which may close it at once.
      const char* N = P + 1;
      const char* Q = N;
      while (Q < E && *Q != '>' && *Q != '/' && *Q != ' ' && *Q != '\t' && *Q != '\r' && *Q != '\n') ++Q;
      if (Q == N) {
        if (Q >= E) Early();
        Fail(QStringLiteral("a tag has no name"));
      }
      fName = QByteArrayView(N, Q - N);
      for (;;) {
        while (Q < E && (*Q == ' ' || *Q == '\t' || *Q == '\r' || *Q == '\n')) ++Q;
        if (Q >= E) Early();
        if (*Q == '>') {
          ++Q;
          break;
        }
        if (*Q == '/') {
          if (Q + 1 >= E) Early();
          if (Q[1] != '>') Fail(QStringLiteral("a tag is not closed"));
          Q += 2;
          fPendingEnd = true;
          break;
        }
        // name="value" or name='value'
        while (Q < E && *Q != '=' && *Q != '>') ++Q;
        if (Q >= E) Early();
        if (*Q != '=') Fail(QStringLiteral("an attribute has no value"));
        ++Q;
        while (Q < E && (*Q == ' ' || *Q == '\t' || *Q == '\r' || *Q == '\n')) ++Q;
        if (Q >= E) Early();
        if (*Q != '"' && *Q != '\'') Fail(QStringLiteral("an attribute's value is not quoted"));
        const char* Close = static_cast<const char*>(std::memchr(Q + 1, *Q, static_cast<std::size_t>(E - Q - 1)));
        if (!Close) Early();
        if (std::memchr(Q + 1, '&', static_cast<std::size_t>(Close - Q - 1)))
          TextRun(Q + 1, Close);  // its references are checked like a text's
        if (std::memchr(Q + 1, '<', static_cast<std::size_t>(Close - Q - 1)))
          Fail(QStringLiteral("an attribute's value holds \"<\""));
        Q = Close + 1;
      }
      // A library nests a handful of elements (plist, dict, array, dict, array, dict, integer); elements opened
      // without end would each cost a place on the stack, growing with the file.
      if (fStack.size() >= MaxDepth)
        Fail(QStringLiteral("it nests elements more than %1 deep, more than a music library's file may").arg(MaxDepth));
      fStack.push_back(fName);
      P = Q;
      return tStart;
    }
  }

  // The text between AFrom and ATo into fText, its references decoded: the five predefined entities and
  // character references; any other entity fails the file. A line break is one line feed whichever way the file
  // writes it, as in any XML document, while a "&#13;" stays the character it names.
  void TextRun(const char* AFrom, const char* ATo) {
    if (!std::memchr(AFrom, '\r', static_cast<std::size_t>(ATo - AFrom))) {
      DecodeRun(AFrom, ATo, ATo == E);
      return;
    }
    QByteArray Raw(AFrom, ATo - AFrom);
    Raw.replace("\r\n", "\n");
    Raw.replace('\r', '\n');
    DecodeRun(Raw.constData(), Raw.constData() + Raw.size(), ATo == E);
    fText = QByteArray(fText.constData(), fText.size());  // its own bytes: Raw goes
  }

  void DecodeRun(const char* AFrom, const char* ATo, bool AAtEnd) {
    const char* Amp = static_cast<const char*>(std::memchr(AFrom, '&', static_cast<std::size_t>(ATo - AFrom)));
    if (!Amp) {
      fText = QByteArray::fromRawData(AFrom, ATo - AFrom);
      return;
    }
    QByteArray Out;
    Out.reserve(ATo - AFrom);
    const char* S = AFrom;
    while (Amp) {
      Out.append(S, Amp - S);
      const char* Semi = static_cast<const char*>(std::memchr(Amp, ';', static_cast<std::size_t>(ATo - Amp)));
      if (!Semi && AAtEnd) Early();  // the file ends inside the reference
      if (!Semi || Semi - Amp > 12) Fail(QStringLiteral("a \"&\" is not part of a reference"));
      const QByteArrayView Ref(Amp + 1, Semi - Amp - 1);
      if (Ref == "lt") Out += '<';
      else if (Ref == "gt") Out += '>';
      else if (Ref == "amp") Out += '&';
      else if (Ref == "quot") Out += '"';
      else if (Ref == "apos") Out += '\'';
      else if (Ref.startsWith("#")) {
        bool Ok = false;
        const uint C = Ref.startsWith("#x") ? Ref.sliced(2).toUInt(&Ok, 16) : Ref.sliced(1).toUInt(&Ok, 10);
        if (!Ok || C == 0 || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF))
          Fail(QStringLiteral("the character reference \"&%1;\" names no character").arg(QString::fromUtf8(Ref)));
        const char32_t U = C;
        Out += QString::fromUcs4(&U, 1).toUtf8();
      } else {
        Fail(QStringLiteral("the entity \"%1\" is not declared").arg(QString::fromUtf8(Ref)));
      }
      S = Semi + 1;
      Amp = static_cast<const char*>(std::memchr(S, '&', static_cast<std::size_t>(ATo - S)));
    }
    Out.append(S, ATo - S);
    fText = std::move(Out);
  }

  // A line break in a CDATA section: one line feed, as in a text.
  void NormaliseLineEnds() {
    if (!std::memchr(fText.constData(), '\r', static_cast<std::size_t>(fText.size()))) return;
    fText.replace("\r\n", "\n");
    fText.replace('\r', '\n');
  }

  // Past the end of the current element.
  void Skip() {
    for (int Depth = 1; Depth > 0;) {
      const TTok T = NextIn();
      if (T == tStart) ++Depth;
      if (T == tEnd) --Depth;
    }
  }

  // The current element as a child of a dictionary (ALevel 0), a child of that (1) or below (2).
  void ReadValue(TPNode& N, int ALevel) {
    N.IsTrue = fName.compare("true", Qt::CaseInsensitive) == 0;
    QByteArray Last;
    bool LastIsText = false, HasLast = false, Runs = false;
    for (;;) {
      const TTok T = NextIn();
      if (T == tEnd) break;
      if (T == tText) {
        if (N.IsText) {
          if (!Runs) {
            N.Bytes = fText;
            Runs = true;
          } else {
            N.Bytes.append(fText);  // a text split by a comment: made whole
          }
          if (N.Bytes.size() > fMaxChars) throw EITunesRead("it holds a text that is too long");
        }
      } else if (T == tStart) {
        N.IsText = false;
        N.Bytes.clear();
        if (ALevel >= 2) {
          Skip();
          continue;
        }
        TPNode C;
        ReadValue(C, ALevel + 1);
        if (ALevel == 0) {
          Spend(fDictCost, ItemCost);
          N.ItemIds.push_back(C.ItemIds.empty() ? -1 : C.ItemIds.front());
        } else {
          HasLast = true;
          LastIsText = C.IsText;
          Last = std::move(C.Bytes);
        }
      }
    }
    if (ALevel == 1 && !N.IsText) {
      // A child of "Playlist Items": the number in its last child stands in ItemIds' first entry.
      bool Ok = false;
      qint64 Id = 0;
      Ok = HasLast && LastIsText && ParsePlistInteger(Last, Id);
      N.ItemIds.assign(1, Ok ? Id : -1);
    }
  }

  void ReadDict(TPDict& D) {
    for (;;) {
      const TTok T = NextIn();
      if (T == tEnd) return;
      if (T != tStart) continue;
      Spend(fDictCost, ItemCost);
      D.emplace_back();
      ReadValue(D.back(), 0);
    }
  }

  // The children of the current element, each read as a dictionary when it is named ADictName (any name when
  // null) and else skipped.
  void ReadList(const char* ADictName, const TOnEntry& AOn) {
    TPDict D;
    QByteArray Key;
    for (;;) {
      const TTok T = NextIn();
      if (T == tEnd) return;
      if (T != tStart) continue;
      if (ADictName && fName != ADictName) {
        if (fName == "key") {
          TPNode K;
          ReadValue(K, 2);
          Key = K.IsText ? K.Bytes : QByteArray();
        } else {
          Skip();
        }
        continue;
      }
      fEntryStart = P;
      D.clear();
      fDictCost = 0;
      ReadDict(D);
      // What the entry keeps: its own record and its playlist items.
      qint64 Items = 0;
      for (const TPNode& N : D) Items += qint64(N.ItemIds.size());
      Spend(fKept, EntryCost + Items * ItemCost);
      AOn(D, Key);
      Key.clear();
    }
  }

  void ReadTop(const TOnEntry& AOnTrack, const TOnEntry& AOnPlaylist) {
    // The value of a key is the element after the first text element holding the key's text.
    bool TracksKey = false, PlaylistsKey = false, TracksDone = false, PlaylistsDone = false;
    for (;;) {
      const TTok T = NextIn();
      if (T == tEnd) return;
      if (T != tStart) continue;
      if (TracksKey && !TracksDone) {
        TracksDone = true;
        TracksKey = PlaylistsKey = false;
        ReadList("dict", AOnTrack);
        continue;
      }
      if (PlaylistsKey && !PlaylistsDone) {
        PlaylistsDone = true;
        TracksKey = PlaylistsKey = false;
        ReadList(nullptr, AOnPlaylist);
        continue;
      }
      TPNode N;
      ReadValue(N, 2);
      TracksKey = N.Is("Tracks");
      PlaylistsKey = N.Is("Playlists");
    }
  }

  void Spend(qint64& ACounter, qint64 ABytes) {
    ACounter += ABytes;
    if (ACounter > fBudget)
      Fail(QStringLiteral("it holds more tracks, playlists and items than a music library's file of %1 bytes may (they "
                          "would take more than %2 bytes)")
               .arg(ByteCount(fFileBytes), ByteCount(fBudget)));
  }

  const char* fBegin;
  const char* fEntryStart = nullptr;
  mutable const char* fLineAt = nullptr;
  mutable int fLineNo = 1;
  const char* P;
  const char* E;
  qint64 fMaxChars;
  std::function<bool()> fCancelled;
  qint64 fFileBytes;
  qint64 fBudget;
  qint64 fKept = 0;      // by the entries handed over
  qint64 fDictCost = 0;  // by the dictionary being read
  std::uint32_t fTokens = 0;
  QByteArrayView fName;
  QByteArray fText;
  bool fPendingEnd = false;
  std::vector<QByteArrayView> fStack;
};

// The index of the first text element of the dictionary whose text is AKey (values are found too); -1 if none.
int FindKeyIndex(const TPDict& ADict, QByteArrayView AKey) {
  for (std::size_t I = 0; I < ADict.size(); ++I)
    if (ADict[I].Is(AKey)) return static_cast<int>(I);
  return -1;
}

const TPNode* After(const TPDict& ADict, int AIndex, int AStep = 1) {
  if (AIndex < 0) return nullptr;
  const std::size_t I = static_cast<std::size_t>(AIndex + AStep);
  return I < ADict.size() ? &ADict[I] : nullptr;
}

const TPNode* ValueOf(const TPDict& ADict, QByteArrayView AKey) { return After(ADict, FindKeyIndex(ADict, AKey)); }

QString GetKeyText(const TPDict& ADict, QByteArrayView AKey) {
  const TPNode* V = ValueOf(ADict, AKey);
  return V && V->IsText ? V->Text() : QString();
}

// The number after the key: 0 when the key is missing; a value that is no number fails the entry.
qint64 GetKeyInt(const TPDict& ADict, QByteArrayView AKey) {
  const int K = FindKeyIndex(ADict, AKey);
  if (K < 0) return 0;
  const TPNode* V = After(ADict, K);
  qint64 N = 0;
  if (!V || !V->IsText || !ParsePlistInteger(V->Bytes, N))
    throw EITunesRead(QStringLiteral("its \"%1\" is not a number of at most 64 bits")
                          .arg(QString::fromUtf8(AKey.data(), AKey.size()))
                          .toStdString());
  return N;
}

// A number after the key that is only shown: an integer as GetKeyInt reads it; a real, rounded; anything else
// (past 64 bits, no number) 0. 0 when the key is missing.
qint64 GetKeyShown(const TPDict& ADict, QByteArrayView AKey) {
  const TPNode* V = ValueOf(ADict, AKey);
  qint64 N = 0;
  if (!V || !V->IsText || ParsePlistInteger(V->Bytes, N)) return N;
  bool Ok = false;
  const double D = QByteArrayView(V->Bytes).trimmed().toDouble(&Ok);
  if (Ok && std::isfinite(D) && std::fabs(D) < 9.0e18) return static_cast<qint64>(std::llround(D));
  return 0;
}

bool GetKeyTrue(const TPDict& ADict, QByteArrayView AKey) {
  const TPNode* V = ValueOf(ADict, AKey);
  return V && V->IsTrue;
}

ITunesMediaTypeList GetPlaylistKind(const TPDict& ADict) {
  static const std::pair<const char*, ITunesMediaTypeList> Kinds[] = {
      {"Music", itlMusic},     {"Movies", itlMovies},   {"TV Shows", itlTVShows},
      {"Podcasts", itlPodcasts}, {"iTunesU", itlITunesU}, {"Books", itlBooks}};
  for (const auto& [Key, Kind] : Kinds)
    if (FindKeyIndex(ADict, Key) >= 0) return Kind;
  return itlNone;
}

QDateTime FromDateTimeValue(TDateTime AValue) {
  static const QDateTime Epoch(QDate(1899, 12, 30), QTime(0, 0));
  return Epoch.addMSecs(static_cast<qint64>(AValue * 86400000.0 + (AValue >= 0 ? 0.5 : -0.5)));
}

QString LongTimeFormat() {
  // The locale's long time format without the time zone (a duration is no time of day anywhere).
  QString F = QLocale().timeFormat(QLocale::LongFormat);
  F.remove(QLatin1Char('t'));
  return F.trimmed();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Playlists and tracks

void TPlayList::SetInfo(const TInfoPlaylists& I) {
  fIdSetBuilt = false;
  fName = I.Name;
  fPath = I.Path;
  fITunesTypeList = I.iTunesTypeList;
  fIsMaster = I.isMaster;
  fIsFolder = I.isFolder;
  fPersistentId = I.PersistentId;
  fParentPersistentId = I.ParentPersistentId;
  fPlaylistsID = I.PlaylistsID;
  fArrTrackId = I.arrTrackId;
}

void TPlayList::setParentFolder(TPlayList* pf) {
  if (!pf) throw std::invalid_argument("playlist without its parent");
  fParentFolder = pf;
  fParentPersistentId = pf->fPersistentId;
}

bool TPlayList::isTrackIdInPlayList(qint64 TrackId) const {
  return std::find(fArrTrackId.begin(), fArrTrackId.end(), TrackId) != fArrTrackId.end();
}

void TPlayList::DeleteTracksById(const std::vector<qint64>& tracksID) {
  if (tracksID.empty() || fArrTrackId.empty()) return;
  const std::unordered_set<qint64> Gone(tracksID.begin(), tracksID.end());
  std::erase_if(fArrTrackId, [&](qint64 Id) { return Gone.count(Id) != 0; });
  fIdSetBuilt = false;
}

const std::unordered_set<qint64>& TPlayList::TrackIdSet() const {
  if (!fIdSetBuilt) {
    fIdSet = std::unordered_set<qint64>(fArrTrackId.begin(), fArrTrackId.end());
    fIdSetBuilt = true;
  }
  return fIdSet;
}

QString TPlayList::DisplayPath() const {
  // Walked up, not recursed: the reader keeps the chain short and free of loops.
  std::vector<const TPlayList*> Chain;
  for (const TPlayList* P = this; P; P = P->fParentFolder) Chain.push_back(P);
  QString Path(QLatin1Char('\\'));
  for (auto It = Chain.rbegin(); It != Chain.rend(); ++It) Path += (*It)->fPath + QLatin1Char('\\');
  return Path;
}

void TTrack::SetInfo(const TInfoTracks& I, const TPlayListPtr& aPlayList) {
  fTrackID = I.TrackID;
  fPlayListID = I.PlayListID;
  fFileName = I.FileName;
  fFullPath = I.FullPath;
  if (I.FullPathFromLocal) fFullPath = QString(I.LocalPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
  for (const char* Prefix : {"file://localhost/", "file://", "file:\\\\localhost\\", "file:\\\\"})
    fFullPath.remove(QString::fromLatin1(Prefix));
  fPathToFile = I.PathToFile.isEmpty() && fFullPath.endsWith(I.FileName)
                    ? fFullPath.left(fFullPath.size() - I.FileName.size())
                    : I.PathToFile;
  fRealPath = I.RealPath;
  fLocalPath = I.LocalPath;
  fLocation = I.Location;
  fRefused = I.Refused;
  fTrackName = I.TrackName;
  fArtist = I.Artist;
  fAlbum = I.Album;
  fTrackNumber = I.TrackNumber;
  fYear = I.Year;
  fGenre = I.Genre;
  fTotalTime = I.TotalTime;
  fBitRate = I.BitRate;
  fSampleRate = I.SampleRate;
  fSize = I.Size;
  fDateModified = I.DateModified;
  fDateAdded = I.DateAdded;
  fPlayList = aPlayList;
}

// ---------------------------------------------------------------------------------------------------------------
// Locations and dates

namespace {
// The path of a file: location, after its "file:" prefix (any case, as a URL's scheme is) and before a query or a
// fragment: a "?" or "#" written as such ends the path, an encoded one ("%23") is a character of a name. A text
// without the prefix is returned as it stands.
QString LocationPath(const QString& ALocation) {
  const auto Cut = [](QString Path) {
    for (qsizetype I = 0; I < Path.size(); ++I)
      if (Path[I] == QLatin1Char('?') || Path[I] == QLatin1Char('#')) {
        Path.truncate(I);
        break;
      }
    return Path;
  };
  if (ALocation.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) {
    // "file://host/share/..." (as pathlib and Windows write a network share) names the share \\host\share;
    // no host or "localhost" is this computer, and a drive where the host goes ("file://C:/Music") is that drive.
    const QString Rest = ALocation.mid(7);
    qsizetype End = 0;
    while (End < Rest.size() && Rest[End] != QLatin1Char('/') && Rest[End] != QLatin1Char('\\') &&
           Rest[End] != QLatin1Char('?') && Rest[End] != QLatin1Char('#'))
      ++End;
    const QString Host = Rest.left(End);
    if (Host.isEmpty() || Host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
      return Cut(Rest.mid(End));
    const bool Drive = Host.size() == 2 && Host[0].isLetter() && Host[1] == QLatin1Char(':');
    if (Drive || Host.contains(QLatin1Char('%'))) return Cut(Rest);
    return Cut(QStringLiteral("//") + Rest);
  }
  for (const char* Prefix : {"file:\\\\localhost", "file:\\\\", "file:"}) {
    if (!ALocation.startsWith(QLatin1String(Prefix), Qt::CaseInsensitive)) continue;
    return Cut(ALocation.mid(static_cast<int>(qstrlen(Prefix))));
  }
  return ALocation;
}
}  // namespace

QString DecodeITunesLocation(const QString& ALocation) {
  QString S = QUrl::fromPercentEncoding(LocationPath(ALocation).toUtf8());
  // "/C:/Music" is a drive path; "//server/share" stays a share and "/Volumes/Disk" a path from the root.
  auto IsSep = [](QChar C) { return C == QLatin1Char('/') || C == QLatin1Char('\\'); };
  if (S.size() >= 3 && IsSep(S[0]) && S[1].isLetter() && S[2] == QLatin1Char(':') && (S.size() == 3 || IsSep(S[3])))
    S.remove(0, 1);
  S.replace(QLatin1Char('/'), QLatin1Char('\\'));
  return S;
}

TITunesPathMap ReadITunesPathMap() {
  TITunesPathMap Map;
  QString FileName;
  GetSettingsFileName(FileName);
  TZuqIniFile Ini(FileName);
  if (!Ini.Load()) return Map;
  for (int N = 1;; ++N) {
    const QString From = QStringLiteral("ITunesPathFrom%1").arg(N);
    if (!Ini.ValueExists(QStringLiteral("Sources"), From)) break;
    Map.append({Ini.ReadString(QStringLiteral("Sources"), From, QString()),
                Ini.ReadString(QStringLiteral("Sources"), QStringLiteral("ITunesPathTo%1").arg(N), QString())});
  }
  return Map;
}

namespace {
// Why a location is not used when one of its names cannot be a file name here (it holds a "/" or a NUL).
QString NameRefusal(const QString& AName) {
  return ZuqTranslate(QStringLiteral("the name \"%1\" in it holds a character no file name here can hold")).arg(AName);
}

// Splits APath at the separators written as such; ADecode decodes each name on its own.
TITunesLocationParts SplitLocation(const QString& APath, bool ADecode) {
  TITunesLocationParts R;
  QStringList Raw;
  qsizetype From = 0;
  for (qsizetype I = 0; I <= APath.size(); ++I)
    if (I == APath.size() || APath[I] == QLatin1Char('/') || APath[I] == QLatin1Char('\\')) {
      Raw << APath.mid(From, I - From);
      From = I + 1;
    }
  int Lead = 0;
  while (Lead < Raw.size() && Raw[Lead].isEmpty()) ++Lead;
  for (int I = Lead; I < Raw.size(); ++I) {
    if (Raw[I].isEmpty()) continue;
    const QString Name =
        ADecode && Raw[I].contains(QLatin1Char('%')) ? QUrl::fromPercentEncoding(Raw[I].toUtf8()) : Raw[I];
    if (Name == QLatin1String(".")) continue;
    if (Name == QLatin1String("..")) {
      if (R.Refused.isEmpty()) R.Refused = ZuqTranslate(QStringLiteral("it climbs with a \"..\" part"));
      continue;
    }
    if (ADecode && (Name.contains(QLatin1Char('/')) || Name.contains(QChar(0)))) {
      if (R.Refused.isEmpty()) R.Refused = NameRefusal(Name);
      continue;
    }
    R.Names << Name;
  }
  const bool Drive = !R.Names.isEmpty() && R.Names[0].size() == 2 && R.Names[0][0].isLetter() &&
                     R.Names[0][1] == QLatin1Char(':') && Lead <= 1;
  if (Drive)
    R.Root = TITunesLocationParts::lrDrive;
  else if (Lead >= 2)
    R.Root = TITunesLocationParts::lrShare;
  else if (Lead == 1)
    R.Root = TITunesLocationParts::lrRoot;
  return R;
}
}  // namespace

TITunesLocationParts ITunesLocationParts(const QString& ALocation) {
  const QString Path = LocationPath(ALocation);
  TITunesLocationParts R = SplitLocation(Path, true);
  // A Windows path written with its backslashes encoded ("file://localhost/C:%5CUsers%5Ca.mp3", or a share as
  // "%5C%5Cserver%5Cshare") is one name as a URL reads it, but a Windows path, where "\\" only separates: it is
  // read as the Windows path it is, so that it maps as any drive or share does.
  if (R.Refused.isEmpty() && R.Root == TITunesLocationParts::lrRoot && !R.Names.isEmpty() &&
      R.Names.first().contains(QLatin1Char('\\'))) {
    const QString First = R.Names.first();
    const bool Drive = First.size() >= 3 && First[0].isLetter() && First[1] == QLatin1Char(':') &&
                       First[2] == QLatin1Char('\\');
    const bool Share = First.startsWith(QLatin1String("\\\\"));
    if (Drive || Share) {
      QString Decoded = QUrl::fromPercentEncoding(Path.toUtf8());
      while (Decoded.startsWith(QLatin1Char('/')) && !Share) Decoded.remove(0, 1);
      if (Share) Decoded = Decoded.mid(Decoded.indexOf(QLatin1Char('\\')));
      TITunesLocationParts W = SplitLocation(Decoded, false);
      for (const QString& N : W.Names)
        if (W.Refused.isEmpty() && N.contains(QChar(0)))
          W.Refused = NameRefusal(N);
      return W;
    }
  }
  return R;
}

namespace {

// What is at a path: nothing, a file, a folder (following links), or something else (a pipe, socket or device).
enum TPathKind { pkNone, pkFile, pkDir, pkOther };
TPathKind PathKind(const QString& APath, mode_t* AMode = nullptr) {
  struct stat St {};
  if (::stat(QFile::encodeName(APath).constData(), &St) != 0) return pkNone;
  if (AMode) *AMode = St.st_mode;
  return S_ISREG(St.st_mode) ? pkFile : S_ISDIR(St.st_mode) ? pkDir : pkOther;
}

// Why a location that leads to something other than a file or a folder is not used, in words for the log.
QString OtherKindRefusal(const QString& APath, mode_t AMode) {
  // Each kind a whole sentence of its own, so that a translation words each as its language does.
  const char* Text = S_ISFIFO(AMode)   ? "it names a named pipe (\"%1\"), not a file"
                     : S_ISSOCK(AMode) ? "it names a socket (\"%1\"), not a file"
                                       : "it names a device (\"%1\"), not a file";
  return ZuqTranslate(QString::fromLatin1(Text)).arg(APath);
}

// A name compared as a Mac's file system compares it: one name whichever Unicode form (composed, decomposed or
// a mix) writes it. A name of plain ASCII has one form only.
QString NameKey(const QString& AName) {
  for (QChar C : AName)
    if (C.unicode() >= 0x80) return AName.normalized(QString::NormalizationForm_C);
  return AName;
}

// A name as a Mac's disk compares it by default: its Unicode form and its letter case ignored.
QString CaseKey(const QString& AName) {
  for (QChar C : AName)
    if (C.unicode() >= 0x80)
      return AName.normalized(QString::NormalizationForm_C).toCaseFolded().normalized(QString::NormalizationForm_C);
  return AName.toLower();
}

// How a location's path was found on disk.
enum TFound { fdNone, fdFile, fdAmbiguous, fdFolder, fdOther };

// A library written on a Mac names its files in decomposed form and ignores letter case, while a copy of the files
// here may have its names composed (or the other way round, or mixed) and in another case: as a Mac's disk does,
// a name is found in whichever form its folder holds it, the form as written first; where no form of the path is
// there, a name of another letter case is taken when its folder holds exactly one.
class TITunesNameForms {
 public:
  // The file APath (absolute, clean) names, as written or in another form of its names; empty when there is none
  // in any form. The folders on the way are worked out once per reading, so a library's tracks cost one look-up
  // of their folder each, and one of the file where the folder is there; a folder is listed at most once.
  // AKind tells what was found: a file, several files of other letter cases (AOthers names them), a folder,
  // something that is neither (a pipe, socket or device; AOthers names it and AMode is its kind), or nothing.
  QString FindFile(const QString& APath, TFound& AKind, QStringList* AOthers = nullptr, mode_t* AMode = nullptr) {
    AKind = fdNone;
    const qsizetype Slash = APath.lastIndexOf(QLatin1Char('/'));
    if (Slash < 0) return {};
    const QString Name = APath.mid(Slash + 1);
    const QString Parent = APath.left(Slash);
    bool Folder = false;
    QString Other;
    mode_t OtherMode = 0;
    const auto NoteOther = [&](const QString& P, mode_t M) {
      if (!Other.isEmpty()) return;
      Other = P;
      OtherMode = M;
    };
    const auto TellOther = [&] {
      AKind = fdOther;
      if (AOthers) *AOthers = QStringList{Other};
      if (AMode) *AMode = OtherMode;
      return QString();
    };
    for (const QString& F : Folders(Parent, false)) {
      const QString P = F + QLatin1Char('/') + Name;
      mode_t M = 0;
      const TPathKind K = PathKind(P, &M);
      if (K == pkFile) {
        AKind = fdFile;
        return P;
      }
      if (K == pkDir) Folder = true;
      if (K == pkOther) NoteOther(P, M);
      for (const QString& O : Others(F, Name)) {
        const TPathKind OK = PathKind(O, &M);
        if (OK == pkFile) {
          AKind = fdFile;
          return O;
        }
        if (OK == pkDir) Folder = true;
        if (OK == pkOther) NoteOther(O, M);
      }
    }
    if (Folder) {
      AKind = fdFolder;
      return {};
    }
    // The path in some form names a pipe or a device: that is what the location names, not a file elsewhere.
    if (!Other.isEmpty()) return TellOther();
    // No form of the path as written: the names in other letter cases, along every folder (a folder of the way
    // may be there as written while the file is only in a sibling of another letter case).
    QStringList Files, Dirs;
    const QString Key = CaseKey(Name);
    for (const QString& F : Folders(Parent, true))
      for (const QString& E : Listing(F).Cased.value(Key)) {
        const QString P = F + QLatin1Char('/') + E;
        mode_t M = 0;
        const TPathKind K = PathKind(P, &M);
        if (K == pkFile && !Files.contains(P)) Files << P;
        if (K == pkDir) Dirs << P;
        if (K == pkOther) NoteOther(P, M);
      }
    if (Files.size() == 1 && Other.isEmpty()) {
      AKind = fdFile;
      return Files.first();
    }
    if (Files.size() + (Other.isEmpty() ? 0 : 1) > 1) {
      AKind = fdAmbiguous;
      if (AOthers) *AOthers = Other.isEmpty() ? Files : Files + QStringList{Other};
      return {};
    }
    if (!Other.isEmpty()) return TellOther();
    if (!Dirs.isEmpty()) AKind = fdFolder;
    return {};
  }

 private:
  // The names of a folder by their form-free key and by their case-free key, listed once per reading.
  struct TListing {
    QHash<QString, QStringList> Forms, Cased;
  };

  // The folders here that AFolder (as written, "" for the root) names in any form of its names, the one as
  // written first; ACased: also in any letter case, where a name of the way is in no form there.
  QStringList Folders(const QString& AFolder, bool ACased) {
    auto& Cache = ACased ? fCasedFolders : fFolders;
    if (const auto It = Cache.constFind(AFolder); It != Cache.cend()) return It.value();
    QStringList Out;
    if (AFolder.isEmpty()) {
      Out << QString();
    } else {
      const qsizetype Slash = AFolder.lastIndexOf(QLatin1Char('/'));
      const QString Name = AFolder.mid(Slash + 1);
      for (const QString& P : Folders(AFolder.left(Slash), ACased)) {
        QStringList M = Matches(P, Name);
        // Every entry of another letter case too, also beside the one as written: as a disk that ignores case
        // sees them, any of them may hold the file.
        if (ACased)
          for (const QString& E : Listing(P).Cased.value(CaseKey(Name)))
            if (const QString C = P + QLatin1Char('/') + E; !M.contains(C)) M << C;
        for (const QString& F : M)
          if (!Out.contains(F)) Out << F;
      }
    }
    Cache.insert(AFolder, Out);
    return Out;
  }

  // The entries of AFolder that are AName in some form: as written first (when it is there), then the others.
  QStringList Matches(const QString& AFolder, const QString& AName) {
    QStringList Out;
    if (const QString AsWritten = AFolder + QLatin1Char('/') + AName; PathKind(AsWritten) != pkNone) Out << AsWritten;
    return Out + Others(AFolder, AName);
  }

  // The entries of AFolder that are AName in another form than written. A name of plain ASCII has no other
  // form, so its folder is not listed for it.
  QStringList Others(const QString& AFolder, const QString& AName) {
    QStringList Out;
    if (!NeedsForms(AName)) return Out;
    for (const QString& E : Listing(AFolder).Forms.value(NameKey(AName)))
      if (E != AName) Out << AFolder + QLatin1Char('/') + E;
    return Out;
  }

  static bool NeedsForms(const QString& AName) {
    for (QChar C : AName)
      if (C.unicode() >= 0x80) return true;
    return false;
  }

  const TListing& Listing(const QString& AFolder) {
    auto It = fListings.find(AFolder);
    if (It != fListings.end()) return It.value();
    TListing L;
    const QDir D(AFolder.isEmpty() ? QStringLiteral("/") : AFolder);
    for (const QString& E : D.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
      L.Forms[NameKey(E)] << E;
      L.Cased[CaseKey(E)] << E;
    }
    return fListings.insert(AFolder, std::move(L)).value();
  }

  QHash<QString, QStringList> fFolders, fCasedFolders;
  QHash<QString, TListing> fListings;
};

QString MapLocationParts(const TITunesLocationParts& L, const TITunesPathMap& AMap, bool AMustExist, QString* ARefused,
                         TITunesNameForms& AForms, bool* AIsFile = nullptr, int* AKey = nullptr);

// A key's folder as names: a "file:" URL (the library's own "Music Folder" is one) read as a track's location is,
// any other text as a path written with "/" or "\\".
TITunesLocationParts MapKeyParts(const QString& AFrom) {
  return AFrom.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) ? ITunesLocationParts(AFrom)
                                                                        : SplitLocation(AFrom, false);
}
}  // namespace

QString MapITunesLocation(const QString& ALocation, const TITunesPathMap& AMap, bool AMustExist, QString* ARefused) {
  if (ARefused) ARefused->clear();
  if (!ALocation.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) return {};
  TITunesNameForms Forms;
  return MapLocationParts(ITunesLocationParts(ALocation), AMap, AMustExist, ARefused, Forms);
}

namespace {
QString MapLocationParts(const TITunesLocationParts& L, const TITunesPathMap& AMap, bool AMustExist, QString* ARefused,
                         TITunesNameForms& AForms, bool* AIsFile, int* AKey) {
  if (ARefused) ARefused->clear();
  if (AIsFile) *AIsFile = false;
  if (AKey) *AKey = -1;
  if (!L.Refused.isEmpty()) {
    // No part of the location may climb out of where it points, nor two names stand for one.
    if (ARefused) *ARefused = L.Refused;
    return {};
  }
  if (L.Names.isEmpty()) return {};
  // The local path, as it is on disk when a form of it is there: else as written (AMustExist False) or none.
  auto Local = [&](const QString& Path, bool ARequireFile) -> QString {
    if (!Path.startsWith(QLatin1Char('/'))) return {};
    const QString Clean = QDir::cleanPath(Path);
    TFound Kind = fdNone;
    QStringList Others;
    mode_t Mode = 0;
    const QString Found = AForms.FindFile(Clean, Kind, &Others, &Mode);
    if (Kind == fdFile) {
      if (AIsFile) *AIsFile = true;
      return Found;
    }
    if (Kind == fdAmbiguous || Kind == fdFolder || Kind == fdOther) {
      // Not a missing file: the location names something that is there, but no single file.
      if (ARefused)
        *ARefused = Kind == fdFolder  ? ZuqTranslate(QStringLiteral("it names a folder, not a file"))
                    : Kind == fdOther ? OtherKindRefusal(Others.value(0), Mode)
                                      : ZuqTranslate(QStringLiteral(
                                            "%1 files here match it when letter case is ignored (\"%2\")"))
                                            .arg(Others.size())
                                            .arg(Others.join(QStringLiteral("\", \"")));
      return {};
    }
    return ARequireFile ? QString() : Clean;
  };
  // The longest matching prefix wins; its names are compared as the location's, ignoring case and form.
  int Best = -1;
  qsizetype BestCount = -1;
  for (int I = 0; I < AMap.size(); ++I) {
    const TITunesLocationParts From = MapKeyParts(AMap[I].first);
    if (From.Names.isEmpty() || From.Root != L.Root || From.Names.size() > L.Names.size()) continue;
    bool Match = true;
    for (qsizetype N = 0; N < From.Names.size() && Match; ++N)
      Match = From.Names[N].compare(L.Names[N], Qt::CaseInsensitive) == 0 ||
              NameKey(From.Names[N]).compare(NameKey(L.Names[N]), Qt::CaseInsensitive) == 0;
    if (Match && From.Names.size() > BestCount) {
      Best = I;
      BestCount = From.Names.size();
    }
  }
  if (Best >= 0) {
    if (AKey) *AKey = Best;
    QString To = AMap[Best].second;
    while (To.size() > 1 && To.endsWith(QLatin1Char('/'))) To.chop(1);
    for (qsizetype N = BestCount; N < L.Names.size(); ++N) To += QLatin1Char('/') + L.Names[N];
    return Local(To, false);  // a mapped folder is taken, also where its file is missing
  }
  if (L.Root == TITunesLocationParts::lrRoot) return Local(QLatin1Char('/') + L.Names.join(QLatin1Char('/')), AMustExist);
  return {};
}

}  // namespace

TDateTime ParseTrackDate(const QString& AText) {
  // "yyyy-MM-ddTHH:mm:ssZ", read by hand and turned into local time by the C library's conversion: a library
  // holds two dates per track, and the general date parser and zone conversion cost far more per call.
  if (AText.size() != 20) return 0;
  static const char Form[] = "0000-00-00T00:00:00Z";
  int F[6] = {};
  int Field = 0;
  for (int I = 0; I < 20; ++I) {
    const char16_t C = AText[I].unicode();
    if (Form[I] == '0') {
      if (C < u'0' || C > u'9') return 0;
      F[Field] = F[Field] * 10 + (C - u'0');
    } else {
      if (C != static_cast<char16_t>(Form[I])) return 0;
      if (I != 19) ++Field;
    }
  }
  const QDate Day(F[0], F[1], F[2]);
  if (!Day.isValid() || F[3] > 23 || F[4] > 59 || F[5] > 59) return 0;
  const std::int64_t Secs = (Day.toJulianDay() - 2440588) * 86400 + F[3] * 3600 + F[4] * 60 + F[5];
  return DateTimeFromUnix(Secs);
}

// ---------------------------------------------------------------------------------------------------------------
// The plug-in

TiTunesXMLfs::TiTunesXMLfs() = default;
TiTunesXMLfs::~TiTunesXMLfs() = default;

void TiTunesXMLfs::GetLibraryXmlPath(QString& APath) {
  APath = LibraryFileOverride.isEmpty() ? ITunesLibraryXmlPath() : LibraryFileOverride;
  CheckITunesVersion(APath);
  if (!QFileInfo(APath).isFile() && !fWarningShown) {
    fWarningShown = true;
    GetLogger().WriteLog(QStringLiteral("[iTunes]: no music library file at \"%1\"").arg(APath), lsvWarning);
    // The warning is a window: only the window's thread shows it (a scan that finds no file is logged).
    const QCoreApplication* App = QCoreApplication::instance();
    if (WarningHook && App && QThread::currentThread() == App->thread()) WarningHook();
  }
}

TPlayList* TiTunesXMLfs::FindPlaylistByTrackId(qint64 TrackId) const {
  for (const auto& P : fListPlaylists)
    if (P->isTrackIdInPlayList(TrackId)) return P.get();
  return nullptr;
}

TPlayList* TiTunesXMLfs::FindPlaylistByPersistentId(const QString& Id) const {
  return fPlaylistsById.value(Id.toUpper(), nullptr);
}

bool TiTunesXMLfs::Cancelled() const {
  if (CancelRead.load() || (IsCancelled && IsCancelled())) return true;
  // On the scan thread the engine's stop reaches the reading too; the window's own reading (whose worker is no
  // scan, and which may follow a stopped scan) has CancelRead only.
  if (fWindowRead) return false;
  const QCoreApplication* App = QCoreApplication::instance();
  return (!App || QThread::currentThread() != App->thread()) && ScanCancelledByEngine();
}

bool TiTunesXMLfs::Init() {
  fListTrack.clear();
  fListPlaylists.clear();
  fOwnTracks.clear();
  fChildren.clear();
  fTopPlaylists.clear();
  fInitialized = false;
  fLastError.clear();
  fUnreadEntries = 0;
  fUnreadFirst.clear();
  fUnreadTracks = 0;
  fUnreadTrackFirst.clear();
  QString Path;
  try {
    if (Cancelled()) throw EITunesCancelled();
    GetLibraryXmlPath(Path);
    QFile F(Path);
    const QFileInfo Info(Path);
    if (!Info.isFile()) throw EITunesRead("the file does not exist");
    const qint64 MaxBytes = MaxLibraryFileBytes.load();
    if (Info.size() > MaxBytes)
      throw EITunesRead(QStringLiteral("the file has %1 bytes, more than the %2 a music library's file may have")
                            .arg(ByteCount(Info.size()), ByteCount(MaxBytes))
                            .toStdString());
    if (!F.open(QIODevice::ReadOnly)) throw EITunesRead(F.errorString().toStdString());
    fReadPath = Path;
    fReadSize = Info.size();
    fReadModified = Info.lastModified().toMSecsSinceEpoch();
    // Read in blocks, so a stop is seen while a large file comes in, into one buffer of the file's size: no
    // block is held twice.
    // Room for a little more than the file, so that its end is seen without the buffer growing.
    auto Buffer = std::make_unique<TFileBuffer>(static_cast<qsizetype>(Info.size()) + (qsizetype(1) << 16));
    qsizetype Got = 0;
    for (;;) {
      if (Cancelled()) throw EITunesCancelled();
      if (Got == Buffer->Size()) Buffer->Grow(Got + (qsizetype(1) << 20), Got);  // the file grew while it is read
      const qint64 N = F.read(Buffer->Data() + Got, std::min<qint64>(qint64(8) << 20, Buffer->Size() - Got));
      if (N < 0 || F.error() != QFileDevice::NoError) throw EITunesRead(F.errorString().toStdString());
      if (N == 0) break;
      Got += static_cast<qsizetype>(N);
      if (Got > MaxBytes) throw EITunesRead("the file grew beyond the size a music library's file may have");
    }
    F.close();
    QByteArray Data = QByteArray::fromRawData(Buffer->Data(), Got);
    CheckRunLengths(Data, MaxStringBytes.load());
    BlankDoctype(Data, Buffer->Data());

    // Tracks come before the playlists in the file but belong to them: they wait, read, until every playlist
    // is known. Each entry keeps the key it stands under: where a key or a track id repeats, the entry a
    // property-list reader keeps (the last under one key) is the track.
    struct TPending {
      TInfoTracks Info;
      QByteArray Key;
      const char* Start = nullptr;
      bool IsFile = false;
      bool Dropped = false;
    };
    std::deque<TPending> Pending;  // grows without moving what it holds
    std::unordered_map<qint64, std::size_t> PendingById;
    std::unordered_set<qint64> UnreadIds;  // the ids of track entries that could not be read
    const TITunesPathMap Map = ReadITunesPathMap();
    fPathMap = Map;
    fKeyUse = QList<int>(Map.size(), 0);
    TITunesNameForms Forms;
    TPlistReader Reader(Data, MaxStringBytes.load(), [this] { return Cancelled(); });
    // An entry that is left out is told in the log and counted.
    auto LeftOut = [&](int ALine, const QString& AWhat, bool ATrack = false) {
      const QString Told = QStringLiteral("line %1: %2").arg(ALine).arg(AWhat);
      if (fUnreadEntries++ == 0) fUnreadFirst = Told;
      if (ATrack && fUnreadTracks++ == 0)
        fUnreadTrackFirst = QStringLiteral("\"%1\" %2").arg(QFileInfo(Path).fileName(), Told);
      GetLogger().WriteLog(QStringLiteral("[iTunes]: \"%1\" %2; it is left out").arg(Path, Told), lsvWarning);
    };
    auto TrackName = [](QByteArrayView AKey, qint64 AId) {
      return AKey.isEmpty() ? QStringLiteral("the track %1").arg(AId)
                            : QStringLiteral("the track \"%1\"").arg(QString::fromUtf8(AKey));
    };
    auto OnTrack = [&](const TPDict& D, QByteArrayView Key) {
      TPending E;
      E.Key = QByteArray(Key.data(), Key.size());
      E.Start = Reader.EntryStart();
      TInfoTracks& Info = E.Info;
      try {
        Info.TrackID = GetKeyInt(D, "Track ID");
        const int TypeKey = FindKeyIndex(D, "Track Type");
        const TPNode* Type = After(D, TypeKey);
        // A track of another type (a stream, a track of a shared library) has no file: it is no track here,
        // but still the entry its key holds.
        E.IsFile = Type && Type->Is("File");
        if (E.IsFile) {
          int LocKey = TypeKey + 2;
          const TPNode* Guess = After(D, TypeKey, 2);
          if (!Guess || !Guess->Is("Location")) LocKey = FindKeyIndex(D, "Location");
          const TPNode* Loc = After(D, LocKey);
          if (LocKey < 0 || !Loc || !Loc->IsText) throw EITunesRead("it names no location of its file");
          const QString Location = Loc->Text();
          // The file's name is the location's last name as written: an encoded "\\" inside it stays in it.
          const TITunesLocationParts Parts = ITunesLocationParts(Location);
          // The library's own form of a file: location, from its names (a location that names no single
          // file, and one that is no file: URL, as the whole text decodes).
          const bool FileUrl = Location.startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
          QString Decoded;
          if (Parts.Refused.isEmpty() && Parts.Root != TITunesLocationParts::lrNone && FileUrl) {
            Decoded = Parts.Root == TITunesLocationParts::lrShare  ? QStringLiteral("\\\\")
                      : Parts.Root == TITunesLocationParts::lrRoot ? QStringLiteral("\\")
                                                                   : QString();
            Decoded += Parts.Names.join(QLatin1Char('\\'));
          } else {
            Decoded = DecodeITunesLocation(Location);
          }
          Info.FileName = Parts.Names.isEmpty() ? QString() : Parts.Names.last();
          // Its folder part is taken when the track is made, once the file is no longer held; so is the whole
          // of it where it is the local path written the library's way.
          Info.FullPath = Decoded;
          bool IsFile = false;
          int Key = -1;
          if (FileUrl) Info.LocalPath = MapLocationParts(Parts, Map, false, &Info.Refused, Forms, &IsFile, &Key);
          if (Key >= 0) ++fKeyUse[Key];
          if (!Info.Refused.isEmpty()) Info.Location = Location;  // only a refused location is shown as written
          if (Parts.Root == TITunesLocationParts::lrRoot && !Info.LocalPath.isEmpty() &&
              QStringView(Info.LocalPath).sliced(1).toString().replace(QLatin1Char('/'), QLatin1Char('\\')) ==
                  QStringView(Decoded).sliced(1)) {
            Info.FullPath.clear();
            Info.FullPathFromLocal = true;
          }
          if (IsFile) Info.RealPath = Info.LocalPath;
          if (!Info.Refused.isEmpty())
            GetLogger().WriteLog(QStringLiteral("[iTunes]: track %1: the location \"%2\" is not used: %3")
                                     .arg(Info.TrackID)
                                     .arg(Location, Info.Refused),
                                 lsvWarning);
          Info.TrackName = GetKeyText(D, "Name");
          Info.Artist = GetKeyText(D, "Artist");
          Info.Album = GetKeyText(D, "Album");
          Info.Genre = GetKeyText(D, "Genre");
          // Numbers only shown: one that cannot be read as a whole number (past 64 bits, a real) is shown as
          // near as it can be, or as 0, and never costs the track.
          Info.TrackNumber = GetKeyShown(D, "Track Number");
          Info.Year = GetKeyShown(D, "Year");
          Info.TotalTime = GetKeyShown(D, "Total Time");
          Info.BitRate = GetKeyShown(D, "Bit Rate");
          Info.SampleRate = GetKeyShown(D, "Sample Rate");
          Info.Size = GetKeyShown(D, "Size");
          Info.DateModified = ParseTrackDate(GetKeyText(D, "Date Modified"));
          Info.DateAdded = ParseTrackDate(GetKeyText(D, "Date Added"));
        }
      } catch (const EITunesRead& Error) {
        LeftOut(Reader.LineOf(E.Start),
                TrackName(Key, Info.TrackID) + QStringLiteral(" cannot be read: ") + QString::fromUtf8(Error.what()),
                true);
        // A playlist naming it names an entry already told, by the id read or by the number it is filed under.
        if (Info.TrackID != 0) UnreadIds.insert(Info.TrackID);
        qint64 KeyId = 0;
        if (ParsePlistInteger(Key, KeyId)) UnreadIds.insert(KeyId);
        return;
      }
      // One entry per track id: the one filed under the id's own number, else the later one, as a property-list
      // reader keeps the last value of a repeated key.
      if (FindKeyIndex(D, "Track ID") < 0) {
        // A track no playlist can name: kept as it is, whatever other entries lack the id too.
        Pending.push_back(std::move(E));
        return;
      }
      const auto [It, New] = PendingById.try_emplace(Info.TrackID, Pending.size());
      if (!New) {
        TPending& Old = Pending[It->second];
        const QByteArray Own = QByteArray::number(Info.TrackID);
        const bool Later = E.Key == Own || Old.Key != Own;
        TPending& Kept = Later ? E : Old;
        TPending& Gone = Later ? Old : E;
        LeftOut(Reader.LineOf(Gone.Start),
                QStringLiteral("the track id %1 is repeated; the entry at line %2 is the track")
                    .arg(Info.TrackID)
                    .arg(Reader.LineOf(Kept.Start)));
        Gone.Dropped = true;
        if (Later) It->second = Pending.size();
        if (!Later) return;
      }
      Pending.push_back(std::move(E));
    };

    // Playlists are read as they stand and linked once all are known: a playlist may come before its parent.
    struct TReadList {
      TPlayListPtr List;
      std::vector<qint64> Ids;  // its own ids, as the file lists them
      const char* Start = nullptr;
    };
    std::vector<TReadList> Read;
    auto OnPlaylist = [&](const TPDict& D, QByteArrayView) {
      TInfoPlaylists Info;
      try {
        Info.Name = GetKeyText(D, "Name");
        if (Info.Name == QLatin1String("####!####")) Info.Name = QStringLiteral("Library");
        Info.Path = Info.Name;
        Info.isMaster = GetKeyTrue(D, "Master");
        Info.isFolder = GetKeyTrue(D, "Folder");
        if (FindKeyIndex(D, "Playlist ID") >= 0) Info.PlaylistsID = GetKeyInt(D, "Playlist ID");
        Info.PersistentId = GetKeyText(D, "Playlist Persistent ID");
        Info.ParentPersistentId = GetKeyText(D, "Parent Persistent ID");
        Info.iTunesTypeList = GetPlaylistKind(D);
        if (const TPNode* Items = ValueOf(D, "Playlist Items"))
          if (!Items->IsText) Info.arrTrackId = Items->ItemIds;
      } catch (const EITunesRead& Error) {
        LeftOut(Reader.LineOf(Reader.EntryStart()),
                QStringLiteral("the playlist \"%1\" cannot be read: %2").arg(Info.Name, QString::fromUtf8(Error.what())));
        return;
      }
      const auto Bad = std::count(Info.arrTrackId.begin(), Info.arrTrackId.end(), qint64(-1));
      if (Bad > 0) {
        std::erase(Info.arrTrackId, qint64(-1));
        LeftOut(Reader.LineOf(Reader.EntryStart()),
                (Bad == 1 ? QStringLiteral("1 item of the playlist \"%2\" names no track id")
                          : QStringLiteral("%1 items of the playlist \"%2\" name no track id").arg(FormatThousands(Bad, QLocale())))
                    .arg(Info.Name));
      }
      TReadList R;
      R.List = std::make_shared<TPlayList>();
      R.List->SetInfo(Info);
      R.Ids = Info.arrTrackId;
      R.Start = Reader.EntryStart();
      Read.push_back(std::move(R));
    };
    fPlaylistsById.clear();
    Reader.Read(OnTrack, OnPlaylist);

    // Items of a playlist naming a track id that no entry of the library has: the playlist shows less than it
    // names (nothing at all when it names only such ids), which is told rather than scanned to nothing without a
    // word. An id whose entry could not be read was told with that entry already.
    for (const TReadList& R : Read) {
      QStringList Unknown;
      qsizetype Count = 0;
      for (qint64 Id : R.Ids)
        if (!PendingById.count(Id) && !UnreadIds.count(Id) && Count++ < 5) Unknown << QString::number(Id);
      if (Count == 0) continue;
      const QString Ids = Unknown.join(QStringLiteral(", ")) + (Count > Unknown.size() ? QStringLiteral(", ...") : QString());
      const QString Name = R.List->fName;
      LeftOut(Reader.LineOf(R.Start),
              Count == qsizetype(R.Ids.size())
                  ? QStringLiteral("the playlist \"%1\" names only track ids no track of the library has (%2)").arg(Name, Ids)
                  : (Count == 1 ? QStringLiteral("1 item of the playlist \"%1\" names a track id no track of the library has (%2)")
                                      .arg(Name, Ids)
                                : QStringLiteral("%1 items of the playlist \"%2\" name track ids no track of the library has (%3)")
                                      .arg(FormatThousands(Count, QLocale()), Name, Ids)),
              true);
    }

    // Each persistent id names the first playlist that has it.
    const std::size_t NP = Read.size();
    std::unordered_map<QString, std::size_t> ById;
    TPlayList* Master = nullptr;
    TPlayList* Music = nullptr;
    std::unordered_map<const TPlayList*, std::size_t> Index;
    for (std::size_t I = 0; I < NP; ++I) {
      TPlayList& P = *Read[I].List;
      Index.emplace(&P, I);
      if (P.fIsMaster && !Master) Master = &P;
      if (P.fITunesTypeList == itlMusic && !Music) Music = &P;
      const QString OwnId = P.fPersistentId.toUpper();
      if (OwnId.isEmpty()) continue;
      const auto [It, New] = ById.try_emplace(OwnId, I);
      if (!New)
        GetLogger().WriteLog(QStringLiteral("[iTunes]: the playlist \"%1\" has the persistent id %2 of the "
                                            "playlist \"%3\" before it; playlists naming that id as their "
                                            "parent go below the first one")
                                 .arg(P.fName, P.fPersistentId, Read[It->second].List->fName),
                             lsvWarning);
    }
    // Parents, in file order. A link that would make a playlist its own ancestor (the playlist naming itself,
    // or a ring of playlists naming each other) is not made: that playlist is told and goes where a playlist
    // without a parent goes. Playlists are joined into trees as they are linked, so a ring is seen at once.
    std::vector<std::size_t> Tree(NP);
    for (std::size_t I = 0; I < NP; ++I) Tree[I] = I;
    auto Root = [&](std::size_t I) {
      while (Tree[I] != I) I = Tree[I] = Tree[Tree[I]];
      return I;
    };
    std::vector<std::ptrdiff_t> Parent(NP, -1);
    std::vector<char> Orphan(NP, 0);
    for (std::size_t I = 0; I < NP; ++I) {
      TPlayList& P = *Read[I].List;
      std::ptrdiff_t To = -1;
      bool Needs = false;
      if (!P.fParentPersistentId.isEmpty()) {
        Needs = true;
        const auto It = ById.find(P.fParentPersistentId.toUpper());
        if (It != ById.end()) To = static_cast<std::ptrdiff_t>(It->second);
      } else if (!P.fIsMaster && P.fITunesTypeList != itlNone) {
        Needs = true;
        if (Master) To = static_cast<std::ptrdiff_t>(Index[Master]);
      }
      if (!Needs) continue;
      if (To < 0) {
        Orphan[I] = 1;
        LeftOut(Reader.LineOf(Read[I].Start),
                P.fParentPersistentId.isEmpty()
                    ? QStringLiteral("the playlist \"%1\" has no library playlist to go below").arg(P.fName)
                    : QStringLiteral("the playlist \"%1\" names the parent %2, which no playlist is")
                          .arg(P.fName, P.fParentPersistentId));
        continue;
      }
      if (Root(static_cast<std::size_t>(To)) == Root(I)) {
        if (static_cast<std::size_t>(To) == I)
          GetLogger().WriteLog(QStringLiteral("[iTunes]: the playlist \"%1\" names itself as its parent; it is "
                                              "shown as a playlist without a parent")
                                   .arg(P.fName),
                               lsvWarning);
        else
          GetLogger().WriteLog(QStringLiteral("[iTunes]: the playlist \"%1\" names \"%2\" as its parent, which is "
                                              "inside it; it is shown as a playlist without a parent")
                                   .arg(P.fName, Read[static_cast<std::size_t>(To)].List->fName),
                               lsvWarning);
        P.fParentPersistentId.clear();
        continue;
      }
      Parent[I] = To;
      Tree[Root(I)] = Root(static_cast<std::size_t>(To));
    }
    // A playlist below one that is left out is left out with it.
    std::vector<char> Kept(NP, 2);  // 2: not yet known
    std::vector<std::size_t> Chain;
    for (std::size_t I = 0; I < NP; ++I) {
      Chain.clear();
      std::size_t A = I;
      while (Kept[A] == 2 && !Orphan[A] && Parent[A] >= 0) {
        Chain.push_back(A);
        A = static_cast<std::size_t>(Parent[A]);
      }
      char K = Kept[A] == 2 ? char(!Orphan[A]) : Kept[A];
      Kept[A] = K;
      for (std::size_t B : Chain) {
        if (!K && Kept[B] == 2)
          LeftOut(Reader.LineOf(Read[B].Start), QStringLiteral("the playlist \"%1\" is inside \"%2\", which is left out")
                                                    .arg(Read[B].List->fName, Read[A].List->fName));
        Kept[B] = K;
      }
    }
    // A playlist shows its own tracks less those of the playlists directly below it (as the file lists them).
    std::unordered_map<TPlayList*, std::vector<qint64>> Below;
    // The own ids of the playlists without a parent, which go below the music playlist further on: a folder's
    // tracks shown in the playlists inside it are still its tracks, and no longer the music playlist's.
    std::unordered_map<const TPlayList*, std::vector<qint64>> TopIds;
    for (std::size_t I = 0; I < NP; ++I) {
      if (!Kept[I]) continue;
      const TPlayListPtr& P = Read[I].List;
      if (Parent[I] >= 0) {
        TPlayList* Pa = Read[static_cast<std::size_t>(Parent[I])].List.get();
        P->setParentFolder(Pa);
        auto& B = Below[Pa];
        B.insert(B.end(), Read[I].Ids.begin(), Read[I].Ids.end());
      } else {
        TopIds[P.get()] = std::move(Read[I].Ids);
      }
      fListPlaylists.push_back(P);
      const QString OwnId = P->fPersistentId.toUpper();
      if (!OwnId.isEmpty() && !fPlaylistsById.contains(OwnId)) fPlaylistsById.insert(OwnId, P.get());
    }
    for (auto& [Pa, Ids] : Below) Pa->DeleteTracksById(Ids);
    if (Master && !Kept[Index[Master]]) Master = nullptr;
    if (Music && !Kept[Index[Music]]) Music = nullptr;
    Read.clear();
    Data.clear();
    Buffer.reset();

    if (!Music) Music = Master;
    // The music playlist's own ancestors never go below it (a playlist without a parent that the music
    // playlist names as its parent).
    std::unordered_set<const TPlayList*> MusicLine;
    for (const TPlayList* A = Music; A; A = A->fParentFolder) MusicLine.insert(A);
    std::vector<qint64> BelowMusic;  // removed from the music playlist at once, not playlist by playlist
    for (const auto& P : fListPlaylists) {
      if (P->fParentFolder || P.get() == Master || MusicLine.count(P.get())) continue;
      if (!Music) throw EITunesRead("it has playlists but neither a library nor a music playlist");
      P->setParentFolder(Music);
      const auto Own = TopIds.find(P.get());
      const std::vector<qint64>& Ids = Own != TopIds.end() ? Own->second : P->fArrTrackId;
      BelowMusic.insert(BelowMusic.end(), Ids.begin(), Ids.end());
    }
    if (Music) Music->DeleteTracksById(BelowMusic);

    // The tree, built once: each playlist's depth from its parent's (parents are known before their children,
    // but the music playlist may come after the playlists put below it), and the children of each.
    std::unordered_map<const TPlayList*, int> Depth;
    Depth.reserve(fListPlaylists.size());
    std::vector<const TPlayList*> Up;
    for (const auto& P : fListPlaylists) {
      Up.clear();
      const TPlayList* A = P.get();
      while (A && !Depth.count(A)) {
        Up.push_back(A);
        A = A->fParentFolder;
      }
      int D = A ? Depth[A] : 0;
      for (auto It = Up.rbegin(); It != Up.rend(); ++It) {
        Depth[*It] = ++D;
        if (D > MaxPlaylistDepth)
          throw EITunesRead(QStringLiteral("its playlists nest more than %1 levels deep").arg(MaxPlaylistDepth)
                                .toStdString());
      }
    }
    for (const auto& P : fListPlaylists) {
      if (P->fParentFolder)
        fChildren[P->fParentFolder].push_back(P);
      else
        fTopPlaylists.push_back(P);
    }

    // A track's playlist is the first in list order that still shows it.
    std::unordered_map<qint64, TPlayListPtr> FirstShowing;
    for (const auto& P : fListPlaylists)
      for (qint64 Id : P->fArrTrackId) FirstShowing.emplace(Id, P);
    fListTrack.reserve(Pending.size());
    for (TPending& E : Pending) {
      if (E.Dropped || !E.IsFile) continue;
      TInfoTracks& Info = E.Info;
      const auto It = FirstShowing.find(Info.TrackID);
      const TPlayListPtr PL = It == FirstShowing.end() ? nullptr : It->second;
      Info.PlayList = PL.get();
      Info.PlayListID = PL ? PL->fPlaylistsID : -1;
      auto T = std::make_shared<TTrack>();
      T->SetInfo(Info, PL);
      fOwnTracks.insert(T.get());
      fListTrack.push_back(std::move(T));
    }
    if (fUnreadEntries > 0)
      GetLogger().WriteLog(QStringLiteral("[iTunes]: %1 of \"%2\" %3 left out (the first at %4)")
                               .arg(fUnreadEntries == 1 ? QStringLiteral("1 entry")
                                                        : QStringLiteral("%1 entries").arg(FormatThousands(fUnreadEntries, QLocale())),
                                    Path, fUnreadEntries == 1 ? QStringLiteral("is") : QStringLiteral("are"), fUnreadFirst),
                           lsvWarning);
    fInitialized = true;
    return true;
  } catch (const EITunesCancelled&) {
    fListTrack.clear();
    fListPlaylists.clear();
    fPlaylistsById.clear();
    fChildren.clear();
    fTopPlaylists.clear();
    GetLogger().WriteLog(QStringLiteral("[iTunes]: reading \"%1\" was cancelled").arg(Path), lsvInfo);
    return false;
  } catch (const std::exception& E) {
    fListTrack.clear();
    fListPlaylists.clear();
    fPlaylistsById.clear();
    fChildren.clear();
    fTopPlaylists.clear();
    fFailed = true;
    fLastError = ZuqTranslate(QStringLiteral("The music library file \"%1\" cannot be read: %2"))
                     .arg(Path, QString::fromUtf8(E.what()));
    GetLogger().WriteLog(QStringLiteral("[iTunes]: \"%1\" cannot be read: %2").arg(Path, QString::fromUtf8(E.what())),
                         lsvError);
    if (ErrorHook) ErrorHook(fLastError);
    return false;
  }
}

// A file that failed is not read again (and the user not told again) until the next clean-up or picker.
bool TiTunesXMLfs::EnsureInit() { return fInitialized || (!fFailed && Init()); }

void TiTunesXMLfs::Cleanup() {
  fListTrack.clear();
  fListPlaylists.clear();
  fOwnTracks.clear();
  fPlaylistsById.clear();
  fChildren.clear();
  fTopPlaylists.clear();
  fFailed = false;
  fInitialized = false;
  TScannerPlugin::Cleanup();
}

bool TiTunesXMLfs::VirtualFolderExists(const IVirtualFolderPtr& aVirtualFolder) {
  if (!aVirtualFolder) return false;
  EnsureInit();
  if (fChildren.count(aVirtualFolder.get()) ||
      std::any_of(fListPlaylists.begin(), fListPlaylists.end(),
                  [&](const TPlayListPtr& P) { return P.get() == aVirtualFolder.get(); }))
    return true;
  const QString Path = aVirtualFolder->DisplayPath();
  return std::any_of(fListPlaylists.begin(), fListPlaylists.end(),
                     [&](const TPlayListPtr& P) { return P->DisplayPath() == Path; });
}

bool TiTunesXMLfs::VirtualFileExists(const IVirtualFilePtr& aVirtualFile) {
  if (!aVirtualFile) return false;
  EnsureInit();
  const IVirtualFolderPtr Parent = aVirtualFile->ParentFolder();
  if (!Parent) return false;
  // The engine asks about the tracks it was given: those are known at once.
  if (fOwnTracks.count(aVirtualFile.get())) return true;
  const QString Want = Parent->DisplayPath() + aVirtualFile->DisplayName();
  for (const auto& T : fListTrack) {
    const IVirtualFolderPtr P = T->ParentFolder();
    if (P && P->DisplayPath() + T->DisplayName() == Want) return true;
  }
  return false;
}

TVirtualFolderList TiTunesXMLfs::GetVirtualSubFolders(const IVirtualFolderPtr& aVirtualFolder) {
  EnsureInit();
  if (Cancelled()) return {};
  if (!aVirtualFolder || aVirtualFolder->DisplayPath() == QLatin1String("\\")) return fTopPlaylists;
  const auto It = fChildren.find(aVirtualFolder.get());
  return It == fChildren.end() ? TVirtualFolderList{} : It->second;
}

TVirtualFileList TiTunesXMLfs::GetVirtualFiles(const IVirtualFolderPtr& aVirtualFolder) {
  if (!aVirtualFolder) return {};
  EnsureInit();
  TVirtualFileList List;
  auto* Own = dynamic_cast<TPlayList*>(aVirtualFolder.get());
  if (!Own) return List;
  const std::unordered_set<qint64>& Ids = Own->TrackIdSet();
  for (const auto& T : fListTrack) {
    if (Cancelled()) break;
    if (Ids.count(T->fTrackID)) List.push_back(T);
  }
  return List;
}

IVirtualFolderPtr TiTunesXMLfs::VirtualFolderFromPath(const QString& aPath) {
  EnsureInit();
  const QString Want = aPath.endsWith(QLatin1Char('\\')) ? aPath : aPath + QLatin1Char('\\');
  for (const auto& P : fListPlaylists)
    if (P->DisplayPath() == Want) return P;
  return nullptr;
}

QString TiTunesXMLfs::GetRealPath(const IVirtualFilePtr& aVirtualFile) {
  EnsureInit();
  auto* T = dynamic_cast<TTrack*>(aVirtualFile.get());
  return T ? T->fRealPath : QString();
}

QString TiTunesXMLfs::GetExpectedFilePath(const IVirtualFilePtr& aVirtualFile) {
  auto* T = dynamic_cast<TTrack*>(aVirtualFile.get());
  if (!T) return {};
  if (!T->fLocalPath.isEmpty()) return T->fLocalPath;
  return T->fRefused.isEmpty() ? T->fFullPath : T->fLocation;
}

QString TiTunesXMLfs::GetLocationRefused(const IVirtualFilePtr& aVirtualFile) {
  auto* T = dynamic_cast<TTrack*>(aVirtualFile.get());
  return T ? T->fRefused : QString();
}

QStringList TiTunesXMLfs::UnusedPathKeys(int& AKeys) {
  AKeys = fInitialized ? static_cast<int>(fPathMap.size()) : 0;
  QStringList Out;
  if (!fInitialized) return Out;
  for (qsizetype I = 0; I < fPathMap.size() && I < fKeyUse.size(); ++I)
    if (fKeyUse[I] == 0) Out << QStringLiteral("ITunesPathFrom%1=%2").arg(I + 1).arg(fPathMap[I].first);
  return Out;
}

int TiTunesXMLfs::UnreadItems(QString& AFirst) {
  if (fFailed) {
    AFirst = fLastError;
    return 1;
  }
  AFirst = fUnreadTrackFirst;
  return fInitialized ? fUnreadTracks : 0;
}

QString TiTunesXMLfs::GetColumnName(int aColIndex) {
  static const char* const Names[] = {"Name",    "Artist",     "Album", "TrackNumber",  "Year",     "Genre",
                                      "TotalTime", "BitRate", "SampleRate", "Size", "DateModified", "DateAdded"};
  return aColIndex >= 0 && aColIndex < 12 ? QString::fromLatin1(Names[aColIndex]) : QString();
}

QString TiTunesXMLfs::GetColumnValueAsString(const IVirtualFilePtr& aVirtualFile, int aColIndex) {
  EnsureInit();
  auto* T = dynamic_cast<TTrack*>(aVirtualFile.get());
  if (!T) return {};
  const QLocale L;
  switch (aColIndex) {
    case 0: return T->fTrackName;
    case 1: return T->fArtist;
    case 2: return T->fAlbum;
    case 3: return QString::number(T->fTrackNumber);
    case 4: return QString::number(T->fYear);
    case 5: return T->fGenre;
    case 6: return QTime::fromMSecsSinceStartOfDay(T->fTotalTime % 86400000).toString(LongTimeFormat());
    case 7: return QString::number(T->fBitRate);
    case 8: return QString::number(T->fSampleRate);
    case 9: return FormatFileSize(T->fSize);
    case 10: return L.toString(FromDateTimeValue(T->fDateModified), QLocale::ShortFormat);
    case 11: return L.toString(FromDateTimeValue(T->fDateAdded), QLocale::ShortFormat);
    default: return {};
  }
}

QVariant TiTunesXMLfs::GetColumnValueAsVariant(const IVirtualFilePtr& aVirtualFile, int aColIndex) {
  EnsureInit();
  auto* T = dynamic_cast<TTrack*>(aVirtualFile.get());
  if (!T) return {};
  switch (aColIndex) {
    case 0: return T->fTrackName;
    case 1: return T->fArtist;
    case 2: return T->fAlbum;
    case 3: return T->fTrackNumber;
    case 4: return T->fYear;
    case 5: return T->fGenre;
    case 6: return T->fTotalTime;
    case 7: return T->fBitRate;
    case 8: return T->fSampleRate;
    case 9: return T->fSize;
    case 10: return FromDateTimeValue(T->fDateModified);
    case 11: return FromDateTimeValue(T->fDateAdded);
    default: return {};
  }
}

bool TiTunesXMLfs::SelectVirtualFolder(const QString& aTitle, const QString& aPrompt, bool aAllowCreate,
                                       const IVirtualFolderPtr& aInitialDir, IVirtualFolderPtr& aUserDir) {
  aUserDir = nullptr;
  fWarningShown = false;  // a missing library is reported again
  fFailed = false;
  if (fInitialized) {
    // A library file that changed since it was read (or another file now named) is read again.
    QString Path = LibraryFileOverride.isEmpty() ? ITunesLibraryXmlPath() : LibraryFileOverride;
    const QFileInfo Now(Path);
    if (Path != fReadPath || Now.size() != fReadSize || Now.lastModified().toMSecsSinceEpoch() != fReadModified)
      Cleanup();
  }
  if (!fInitialized) {
    QString Path;
    GetLibraryXmlPath(Path);  // warns here, on the window's thread, when there is no file
    if (!QFileInfo(Path).isFile()) return false;
    fWindowRead = true;
    const bool Read = ReadHook ? ReadHook(*this) : Init();
    fWindowRead = false;
    if (!Read) return false;
  }
  if (!PickerHook) return false;
  IVirtualFolderPtr Chosen;
  const int R = PickerHook(aTitle, aPrompt, aAllowCreate, Chosen, aInitialDir, this);
  if (R != 1 || !Chosen) return false;
  aUserDir = Chosen;
  return true;
}

IScannerPluginPtr CreateITunesLibraryPlugin() {
  // Without a library file there is nothing to scan: the mode has no plug-in.
  if (!QFileInfo(ITunesLibraryXmlPath()).isFile()) return nullptr;
  return std::make_shared<TiTunesXMLfs>();
}

// ---------------------------------------------------------------------------------------------------------------
// The read-only object model

namespace {

[[noreturn]] void RaiseReadOnly() {
  throw EMediaLibUnavailable("The iTunes library file is not changed on this system");
}

class TXmlITTrack : public IITTrack {
 public:
  QString fLocation;
  QString fRefused;
  QStringList fPlaylists;
  int Kind() override { return ITTrackKindFile; }
  QString LocationRefused() override { return fRefused; }
  QString Location() override { return fLocation; }
  void SetLocation(const QString&) override { RaiseReadOnly(); }
  QStringList PlaylistNames() override { return fPlaylists; }
  void Delete() override { RaiseReadOnly(); }
};

class TXmlITTrackCollection : public IITTrackCollection {
 public:
  std::vector<IITTrackPtr> fTracks;
  int Count() override { return static_cast<int>(fTracks.size()); }
  IITTrackPtr Item(int Index) override {
    if (Index < 1 || Index > Count()) throw std::out_of_range("track index");
    return fTracks[static_cast<std::size_t>(Index - 1)];
  }
};

class TXmlITLibraryPlaylist : public IITLibraryPlaylist {
 public:
  std::shared_ptr<TXmlITTrackCollection> fTracks;
  IITTrackCollectionPtr Tracks() override { return fTracks; }
  IITOperationStatusPtr AddFile(const QString&) override { RaiseReadOnly(); }
};

class TXmlITPlaylistCollection : public IITPlaylistCollection {
 public:
  IITUserPlaylistPtr ItemByName(const QString&) override { return nullptr; }
};

class TXmlITunes : public IiTunes {
 public:
  std::shared_ptr<TXmlITLibraryPlaylist> fLibrary = std::make_shared<TXmlITLibraryPlaylist>();
  IITLibraryPlaylistPtr LibraryPlaylist() override { return fLibrary; }
  IITPlaylistCollectionPtr LibrarySourcePlaylists() override { return std::make_shared<TXmlITPlaylistCollection>(); }
  void MinimizeBrowserWindow() override {}
  QString Version() override { return {}; }
  void Quit() override {}
  bool ReadOnly() override { return true; }
  int UnreadEntries() override { return fUnread; }
  int fUnread = 0;
};

}  // namespace

namespace {
thread_local const std::function<bool()>* tModelCancel = nullptr;
}  // namespace

TITunesReadCancelScope::TITunesReadCancelScope(const std::function<bool()>& ACancelled) : fSaved(tModelCancel) {
  tModelCancel = &ACancelled;
}

TITunesReadCancelScope::~TITunesReadCancelScope() { tModelCancel = fSaved; }

IiTunesPtr CreateITunesXmlModel(const std::function<bool()>& ACancelled) {
  TiTunesXMLfs Reader;
  Reader.fWarningShown = true;  // the model is asked for without a window: never warn
  Reader.IsCancelled = ACancelled;
  if (!QFileInfo(ITunesLibraryXmlPath()).isFile()) throw EMediaLibUnavailable("iTunes library file not found");
  if (!Reader.Init())
    throw EMediaLibUnavailable(Reader.LastError().isEmpty() ? std::string("reading the library was cancelled")
                                                            : Reader.LastError().toStdString());
  auto Collection = std::make_shared<TXmlITTrackCollection>();
  Collection->fTracks.reserve(Reader.Tracks().size());
  // The playlists showing each track, in list order, found through the playlists' own ids (once each).
  std::unordered_map<qint64, QStringList> Named;
  for (const TPlayListPtr& P : Reader.Playlists()) {
    if (P->fIsMaster) continue;
    for (qint64 Id : P->TrackIdSet()) Named[Id] << P->fName;
  }
  for (const TTrackPtr& T : Reader.Tracks()) {
    auto Track = std::make_shared<TXmlITTrack>();
    // Where the file is on this system; a location with no local counterpart as the library writes it.
    Track->fLocation = T->fLocalPath.isEmpty() ? T->fFullPath : T->fLocalPath;
    if (!T->fRefused.isEmpty()) {
      // A location that names no single file is shown as the library writes it, with the reason.
      Track->fLocation = T->fLocation;
      Track->fRefused = T->fRefused;
    }
    if (const auto It = Named.find(T->fTrackID); It != Named.end()) Track->fPlaylists = It->second;
    Collection->fTracks.push_back(Track);
  }
  auto Model = std::make_shared<TXmlITunes>();
  Model->fLibrary->fTracks = Collection;
  Model->fUnread = Reader.UnreadEntries();
  return Model;
}

void InstallITunesPlugin() {
  SetBuiltInPluginCreator(7, [] { return CreateITunesLibraryPlugin(); });
  SetITunesLibraryModel([] { return CreateITunesXmlModel(tModelCancel ? *tModelCancel : std::function<bool()>()); });
}
