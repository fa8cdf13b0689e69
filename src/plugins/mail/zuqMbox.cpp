#include "plugins/mail/zuqMbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

#include "core/zuqScanLog.h"
#include "core/zuqTranslate.h"
#include "plugins/mail/zuqMailPaths.h"
#include "platform/zuqIniFile.h"
#include "platform/zuqSystemError.h"

namespace mbox {

namespace {

// A line longer than this is never an envelope line.
constexpr qsizetype MaxEnvelopeLine = 1024;
constexpr qsizetype BlockSize = 1 << 20;
// How much of a header line is held to find "Content-Length:" and its value.
constexpr qsizetype MaxHeaderHead = 64;

QString ErrnoMessage(const QString& What, int Code) {
  return What + QStringLiteral(": ") + twinlark::platform::SystemErrorMessage(Code);
}

void DropIndex(const QString& MailboxFile) { mailpaths::Remove(MailboxFile + QStringLiteral(".msf")); }

// A file descriptor closed when it goes out of scope.
class TFd {
 public:
  explicit TFd(int Fd = -1) : fFd(Fd) {}
  ~TFd() {
    if (fFd >= 0) ::close(fFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fFd; }
  void Reset(int Fd) {
    if (fFd >= 0) ::close(fFd);
    fFd = Fd;
  }
  int Release() {
    const int F = fFd;
    fFd = -1;
    return F;
  }

 private:
  int fFd;
};

bool WriteAll(int Fd, const char* P, qsizetype N) {
  while (N > 0) {
    const ssize_t W = ::write(Fd, P, static_cast<size_t>(N));
    if (W < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    P += W;
    N -= W;
  }
  return true;
}

// Writes all N bytes at Offset: 0, or the error of the call that failed (a short write is followed by another,
// which tells why the rest did not go).
int PwriteAll(int Fd, const char* P, qsizetype N, std::int64_t Offset) {
  while (N > 0) {
    const std::int64_t W = PwriteForTests ? PwriteForTests(Fd, P, static_cast<size_t>(N), Offset)
                                          : ::pwrite(Fd, P, static_cast<size_t>(N), static_cast<off_t>(Offset));
    if (W < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (W == 0) return EIO;
    P += W;
    N -= W;
    Offset += W;
  }
  return 0;
}

bool PreadAll(int Fd, char* P, qsizetype N, std::int64_t Offset) {
  while (N > 0) {
    const ssize_t R = ::pread(Fd, P, static_cast<size_t>(N), static_cast<off_t>(Offset));
    if (R < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (R == 0) {
      errno = EIO;  // shorter than the scan saw it
      return false;
    }
    P += R;
    N -= R;
    Offset += R;
  }
  return true;
}

// Copies Length bytes of In from Offset to the end of Out, in blocks. Last receives the last four bytes copied.
bool CopyRange(int In, std::int64_t Offset, std::int64_t Length, int Out, QByteArray& Buffer, QByteArray* Last) {
  Buffer.resize(BlockSize);
  while (Length > 0) {
    const qsizetype N = static_cast<qsizetype>(std::min<std::int64_t>(Length, BlockSize));
    if (!PreadAll(In, Buffer.data(), N, Offset) || !WriteAll(Out, Buffer.constData(), N)) return false;
    if (Last) *Last = (*Last + QByteArray(Buffer.constData() + std::max<qsizetype>(0, N - 4), std::min<qsizetype>(N, 4))).right(4);
    Offset += N;
    Length -= N;
  }
  return true;
}

bool ProcessAlive(qint64 Pid) {
  if (Pid <= 0 || Pid > 0x7FFFFFFF) return false;
  return ::kill(static_cast<pid_t>(Pid), 0) == 0 || errno == EPERM;
}

std::mutex TimingLock;
TDotLockTiming& Timing() {
  static TDotLockTiming T;
  return T;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Envelope lines and splitting

namespace {

QByteArrayView WithoutLineEnd(QByteArrayView Line) {
  while (!Line.isEmpty() && (Line.back() == '\n' || Line.back() == '\r')) Line.chop(1);
  return Line.first(std::min<qsizetype>(Line.size(), MaxEnvelopeLine));
}

// The envelope line as the mail readers of the mutt family of today read it: "From ", a sender of one word (or
// "name at host", or none), the weekday in any case, the month, the day two places wide, the time with or without
// seconds, zone words, and a year of four or two digits; whatever follows the year is not looked at. Sender and
// zone are told apart by the characters of the user's locale, which is UTF-8 (Letters) or, where a line is read
// byte by byte, ASCII.
QRegularExpression EnvelopeRule(bool Letters) {
  const QString Word = Letters ? QStringLiteral("[^\\s\\x{FFFD}]+") : QStringLiteral("[^\\s]+");
  const QString Zone = Letters ? QStringLiteral("[\\p{L} ]+") : QStringLiteral("[A-Za-z ]+");
  return QRegularExpression(QStringLiteral("^From (?:%1(?: at %1)?)? *"
                                           "(?:[Mm][Oo][Nn]|[Tt][Uu][Ee]|[Ww][Ee][Dd]|[Tt][Hh][Uu]|[Ff][Rr][Ii]|"
                                           "[Ss][Aa][Tt]|[Ss][Uu][Nn]) +"
                                           "(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) +"
                                           "(?: [0-9]|[0-9]{2}) +"
                                           "[0-9]{2}:[0-9]{2}(?::[0-9]{2})? +"
                                           "(?:%2)?"
                                           "(?:[0-9]{4}|[0-9]{2})")
                                .arg(Word, Zone));
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The envelope line as the older mail readers of the family read it, word by word: a sender (quoted parts may
// hold blanks), the weekday (a sender that is a weekday's name is taken as one), the month in any case, a day of 1
// to 31, the time, an optional zone of a sign or of one or two words, and a year.
bool IsWordEnvelopeLine(QByteArrayView L) {
  const qsizetype N = L.size();
  qsizetype p = 0;
  const auto NextWord = [&] {
    while (p < N && !IsSpace(L[p])) ++p;
    while (p < N && IsSpace(L[p])) ++p;
    return p < N;
  };
  const auto DayName = [&](qsizetype At) {
    if (At + 3 >= N || !IsSpace(L[At + 3])) return false;
    for (const char* D : {"sun", "mon", "tue", "wed", "thu", "fri", "sat"})
      if (L.sliced(At, 3).compare(QByteArrayView(D), Qt::CaseInsensitive) == 0) return true;
    return false;
  };
  // A number as the C library scans one: an optional sign and at least one digit.
  const auto Number = [&](qsizetype& At, long& Value) {
    bool Minus = false;
    if (At < N && (L[At] == '+' || L[At] == '-')) Minus = L[At++] == '-';
    const qsizetype Start = At;
    Value = 0;
    while (At < N && L[At] >= '0' && L[At] <= '9' && At - Start < 9) Value = Value * 10 + (L[At++] - '0');
    if (Minus) Value = -Value;
    return At > Start;
  };
  if (!L.startsWith("From ") || !NextWord()) return false;
  if (!DayName(p)) {
    bool Quoted = false;
    qsizetype q = p;
    for (; q < N && (Quoted || !IsSpace(L[q])); ++q) {
      if (L[q] == '\\') {
        if (++q >= N) return false;
      } else if (L[q] == '"') {
        Quoted = !Quoted;
      }
    }
    if (Quoted || q >= N) return false;
    if (q + 4 <= N && L.sliced(q, 4).compare(QByteArrayView(" at "), Qt::CaseInsensitive) == 0) {
      const qsizetype Blank = L.sliced(q + 4).indexOf(' ');
      if (Blank < 0) return false;
      q += 4 + Blank;
    }
    p = q + 1;
    while (p < N && IsSpace(L[p])) ++p;
    if (p >= N || !DayName(p)) return false;
  }
  if (!NextWord()) return false;
  if (DayName(p) && !NextWord()) return false;
  bool Month = false;
  for (const char* M : {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"})
    Month = Month || (p + 3 <= N && L.sliced(p, 3).compare(QByteArrayView(M), Qt::CaseInsensitive) == 0);
  if (!Month || !NextWord()) return false;
  long Day = 0, Hour = 0, Minute = 0, Second = 0, Year = 0;
  qsizetype q = p;
  if (!Number(q, Day) || Day < 1 || Day > 31 || !NextWord()) return false;
  q = p;
  if (!Number(q, Hour) || q >= N || L[q] != ':' || !Number(++q, Minute)) return false;
  if (q < N && L[q] == ':') {
    const qsizetype Before = q;
    if (!Number(++q, Second)) Second = 0, q = Before;
  }
  if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 60 || !NextWord()) return false;
  if (IsAlpha(L[p]) || L[p] == '+' || L[p] == '-') {
    if (!NextWord()) return false;
    if (IsAlpha(L[p]) && !NextWord()) return false;
  }
  q = p;
  return Number(q, Year) && Year >= 0 && Year <= 9999;
}

bool IsEnvelopeHead(QByteArrayView Head) {
  if (!Head.startsWith("From ")) return false;
  static const QRegularExpression Rule = EnvelopeRule(true);
  return Rule.match(QString::fromUtf8(Head)).hasMatch();
}

// Head is the line as WithoutLineEnd gives it and Is what IsEnvelopeHead said of it. On a line of ASCII alone the
// rule read byte by byte says what the UTF-8 one said: only the word by word reading is left to ask.
bool IsDisputedHead(QByteArrayView Head, bool Is) {
  if (!Head.startsWith("From ")) return false;
  if (IsWordEnvelopeLine(Head) != Is) return true;
  if (std::all_of(Head.begin(), Head.end(), [](char C) { return static_cast<unsigned char>(C) < 0x80; })) return false;
  static const QRegularExpression Bytes = EnvelopeRule(false);
  return Bytes.match(QString::fromLatin1(Head)).hasMatch() != Is;
}

}  // namespace

bool IsEnvelopeLine(QByteArrayView Line) { return IsEnvelopeHead(WithoutLineEnd(Line)); }

bool IsDisputedEnvelopeLine(QByteArrayView Line) {
  Line = WithoutLineEnd(Line);
  return IsDisputedHead(Line, IsEnvelopeHead(Line));
}

TMboxSplitter::TMboxSplitter() : fHash(QCryptographicHash::Sha256) {}

void TMboxSplitter::AddToMessage(const char* Data, qsizetype Size) {
  if (fInMessage && Size > 0) fHash.addData(QByteArrayView(Data, Size));
}

void TMboxSplitter::Decide() {
  // Judged by its head: whatever follows the year does not count. In the header block after an envelope line it
  // starts no mail: those readers take the header up to its end, such a line included (a delivery program that
  // wrote its own envelope line above the one the mail had, a mail program that keeps it among the headers).
  const QByteArrayView Head = WithoutLineEnd(fHead);
  fLineFromEnvelope = IsEnvelopeHead(Head);
  fLineEnvelope = fLineFromEnvelope && !fInHeader;
  if (IsDisputedHead(Head, fLineFromEnvelope)) fDisputed.push_back(fLineStart);
  fFromLines.push_back(fLineStart);
  if (fLineEnvelope) {
    if (fInMessage) {
      fOut.back().Length = fLineStart - fOut.back().Offset;
      fOut.back().Digest = fHash.result();
      fHash.reset();
    }
    TMboxMessage M;
    M.Offset = fLineStart;
    fOut.push_back(M);
    fInMessage = true;
  }
  AddToMessage(fHead.constData(), fHead.size());
  fHead.clear();
  fCandidate = false;
}

void TMboxSplitter::Feed(const char* Data, qsizetype Size) {
  while (Size > 0) {
    const char* Nl = static_cast<const char*>(std::memchr(Data, '\n', static_cast<size_t>(Size)));
    const qsizetype Seg = Nl ? Nl - Data + 1 : Size;
    if (fInHeader && fHeaderLine.size() < MaxHeaderHead)
      fHeaderLine.append(Data, std::min<qsizetype>(Seg, MaxHeaderHead - fHeaderLine.size()));
    // A header line has a colon before any blank: the first of the three the line holds.
    if (fInHeader && fHeaderStop == 0)
      for (qsizetype i = 0; i < Seg && fHeaderStop == 0; ++i)
        if (Data[i] == ':' || Data[i] == ' ' || Data[i] == '\t') fHeaderStop = Data[i];
    // Most lines show at their first bytes that they are no envelope line: only the others are held back, until
    // their head can be judged.
    if (fCandidate && fHead.isEmpty() &&
        std::memcmp(Data, "From ", static_cast<size_t>(std::min<qsizetype>(Seg, 5))) != 0)
      fCandidate = false;
    if (fCandidate) {
      fHead.append(Data, Seg);
      if (std::memcmp(fHead.constData(), "From ", static_cast<size_t>(std::min<qsizetype>(fHead.size(), 5))) != 0) {
        AddToMessage(fHead.constData(), fHead.size());
        fHead.clear();
        fCandidate = false;
      } else if (fHead.size() >= MaxEnvelopeLine) {
        Decide();
      }
    } else {
      AddToMessage(Data, Seg);
    }
    fLineLen += Seg;
    fPos += Seg;
    Data += Seg;
    Size -= Seg;
    if (Nl) EndLine();
  }
}

void TMboxSplitter::EndHeaderLine() {
  // The line is taken out of the buffer whole: the view below must not outlive the bytes it looks at.
  const QByteArray Whole = std::exchange(fHeaderLine, QByteArray());
  QByteArrayView Line(Whole);
  while (!Line.isEmpty() && (Line.back() == '\n' || Line.back() == '\r')) Line.chop(1);
  if (Line.isEmpty()) {
    fEnvelopes.back().BodyStart = fPos;
    fInHeader = false;
    return;
  }
  // Those mail readers end the header also at a line that is none: no colon before its first blank, not a
  // line folded onto the one before, not an envelope line, not one quoted as ">From ". The body starts there.
  const bool Folded = fHeaderLines++ > 0 && (Line.front() == ' ' || Line.front() == '\t');
  if (fHeaderStop != ':' && !Folded && !fLineFromEnvelope && !Line.startsWith(">From ")) {
    fEnvelopes.back().BodyStart = fLineStart;
    fInHeader = false;
    return;
  }
  constexpr QByteArrayView Name("Content-Length:");
  if (Line.size() <= Name.size() || Line.first(Name.size()).compare(Name, Qt::CaseInsensitive) != 0) return;
  bool Ok = false;
  const QByteArray Value = Line.sliced(Name.size()).trimmed().toByteArray();
  const qint64 N = Value.toLongLong(&Ok);
  const bool Digits = !Value.isEmpty() && std::all_of(Value.begin(), Value.end(), [](char c) { return c >= '0' && c <= '9'; });
  fEnvelopes.back().ContentLength = Ok && Digits && N >= 0 ? N : -1;
}

void TMboxSplitter::EndLine() {
  // Every envelope line starts a message, wherever it stands, as those mail readers split: no empty line before
  // it is needed. Each is noted for a Content-Length that ends there.
  const std::int64_t LineStart = fLineStart;
  if (fCandidate) Decide();
  const bool Envelope = std::exchange(fLineEnvelope, false);
  if (fInHeader && !Envelope) EndHeaderLine();
  fLineFromEnvelope = false;
  fHeaderLine.clear();
  fHeaderStop = 0;
  if (Envelope) {
    fEnvelopes.push_back(TEnvelope{LineStart, -1, -1});
    fInHeader = true;
    fHeaderLines = 0;
  }
  fLineStart = fPos;
  fLineLen = 0;
  fCandidate = true;
}

std::vector<TMboxMessage> TMboxSplitter::Finish(const TMboxRangeReader& ReadAt) {
  if (fLineLen > 0) EndLine();
  if (fInMessage) {
    fOut.back().Length = fPos - fOut.back().Offset;
    fOut.back().Digest = fHash.result();
    fInMessage = false;
  }
  return Resolve(std::move(fOut), ReadAt);
}

std::vector<TMboxMessage> TMboxSplitter::Resolve(std::vector<TMboxMessage> Split, const TMboxRangeReader& ReadAt) const {
  if (Split.empty()) return Split;
  const std::int64_t Size = fPos;
  const auto EnvelopeAt = [this](std::int64_t Offset) -> const TEnvelope* {
    const auto It = std::lower_bound(fEnvelopes.begin(), fEnvelopes.end(), Offset,
                                     [](const TEnvelope& E, std::int64_t O) { return E.Offset < O; });
    return It != fEnvelopes.end() && It->Offset == Offset ? &*It : nullptr;
  };
  // Where the message at the envelope E ends by its Content-Length, as those mail readers take it: its body of
  // that many bytes and one byte more (the empty line) end at the end of the file or at an envelope line. -1 when
  // its Content-Length is missing, 0 or wrong.
  const auto EndByLength = [&](const TEnvelope& E) -> std::int64_t {
    if (E.ContentLength <= 0 || E.BodyStart < 0 || E.ContentLength >= Size - E.BodyStart) return -1;
    const std::int64_t End = E.BodyStart + E.ContentLength + 1;
    return End == Size || EnvelopeAt(End) ? End : -1;
  };
  // The starts as the Content-Lengths give them: a message whose length is right ends where it says, the envelope
  // lines inside it being lines of its body; any other ends where the next one starts by its envelope line.
  // A length that ends one byte before a line beginning "From " that is no envelope line: those readers take the
  // length as right and the bytes up to the next envelope line as no mail's, where the envelope lines say they are
  // the message's. The messages from its start to that envelope line are doubtful.
  const auto FromLineAt = [this](std::int64_t Offset) {
    return std::binary_search(fFromLines.begin(), fFromLines.end(), Offset);
  };
  const auto EnvelopeAfter = [&](std::int64_t Offset) {
    const auto It = std::lower_bound(fEnvelopes.begin(), fEnvelopes.end(), Offset,
                                     [](const TEnvelope& E, std::int64_t O) { return E.Offset < O; });
    return It == fEnvelopes.end() ? Size : It->Offset;
  };
  std::vector<std::pair<std::int64_t, std::int64_t>> Spans;
  std::vector<std::int64_t> Starts;
  std::vector<bool> ByLength;
  std::size_t Next = 0;  // the first message of Split after the start now taken
  std::int64_t Cur = Split.front().Offset;
  bool Same = true;
  for (;;) {
    Starts.push_back(Cur);
    while (Next < Split.size() && Split[Next].Offset <= Cur) ++Next;
    const TEnvelope* E = EnvelopeAt(Cur);
    std::int64_t End = E ? EndByLength(*E) : -1;
    ByLength.push_back(End >= 0);
    if (E && End < 0 && E->ContentLength > 0 && E->BodyStart >= 0 && E->ContentLength < Size - E->BodyStart &&
        FromLineAt(E->BodyStart + E->ContentLength + 1))
      Spans.emplace_back(Cur, EnvelopeAfter(E->BodyStart + E->ContentLength + 1));
    if (End < 0) End = Next < Split.size() ? Split[Next].Offset : Size;
    else if (End != (Next < Split.size() ? Split[Next].Offset : Size)) Same = false;
    if (End >= Size) break;
    Cur = End;
  }
  std::vector<TMboxMessage> Out;
  if (Same) {
    Out = std::move(Split);
  } else {
    std::size_t k = 0;
    for (std::size_t i = 0; i < Starts.size(); ++i) {
      TMboxMessage M;
      M.Offset = Starts[i];
      M.Length = (i + 1 < Starts.size() ? Starts[i + 1] : Size) - M.Offset;
      while (k < Split.size() && Split[k].Offset < M.Offset) ++k;
      if (k < Split.size() && Split[k].Offset == M.Offset && Split[k].Length == M.Length) {
        M.Digest = Split[k].Digest;
      } else {
        // A message the envelope lines alone would have cut elsewhere: its digest from its bytes read again.
        QCryptographicHash H(QCryptographicHash::Sha256);
        QByteArray Block;
        for (std::int64_t Pos = M.Offset; Pos < M.Offset + M.Length;) {
          const qsizetype N = static_cast<qsizetype>(std::min<std::int64_t>(BlockSize, M.Offset + M.Length - Pos));
          if (!ReadAt || !ReadAt(Pos, N, Block) || Block.size() != N) return Doubts(std::move(Split), {}, Spans);  // unreadable: as before
          H.addData(Block);
          Pos += N;
        }
        M.Digest = H.result();
      }
      Out.push_back(std::move(M));
    }
  }
  return Doubts(std::move(Out), ByLength, Spans);
}

std::vector<TMboxMessage> TMboxSplitter::Doubts(std::vector<TMboxMessage> Messages, const std::vector<bool>& ByLength,
                                                const std::vector<std::pair<std::int64_t, std::int64_t>>& Spans) const {
  // The spans come in the order of their starts; one sweep marks the messages they hold.
  std::size_t Span = 0;
  std::int64_t Until = -1;
  for (TMboxMessage& M : Messages) {
    while (Span < Spans.size() && Spans[Span].first <= M.Offset) Until = std::max(Until, Spans[Span++].second);
    if (M.Offset < Until) M.Doubtful = true;
  }
  // A line that some of those mail readers take for an envelope line and others not: the messages on either side of
  // it may be one mail or two. Inside the body of a message whose Content-Length is right, every one of them reads
  // past it.
  if (fDisputed.empty()) return Messages;
  for (std::size_t i = 0; i < Messages.size(); ++i) {
    TMboxMessage& M = Messages[i];
    const std::int64_t End = M.Offset + M.Length;
    const bool Whole = i < ByLength.size() && ByLength[i];
    for (auto It = std::lower_bound(fDisputed.begin(), fDisputed.end(), M.Offset); It != fDisputed.end() && *It <= End;
         ++It)
      if (!Whole || *It == M.Offset || *It == End) M.Doubtful = true;
  }
  return Messages;
}

std::vector<TMboxMessage> SplitMbox(const QByteArray& Data) {
  TMboxSplitter S;
  S.Feed(Data.constData(), Data.size());
  return S.Finish([&Data](std::int64_t Offset, qsizetype Length, QByteArray& Out) {
    if (Offset < 0 || Offset > Data.size()) return false;
    Out = Data.mid(static_cast<qsizetype>(Offset), Length);
    return true;
  });
}

namespace {
bool SplitFd(int Fd, std::vector<TMboxMessage>& Messages) {
  TMboxSplitter S;
  QByteArray Buffer(BlockSize, Qt::Uninitialized);
  std::int64_t Pos = 0;
  for (;;) {
    const ssize_t R = ::pread(Fd, Buffer.data(), static_cast<size_t>(Buffer.size()), static_cast<off_t>(Pos));
    if (R < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (R == 0) break;
    S.Feed(Buffer.constData(), R);
    Pos += R;
  }
  Messages = S.Finish([Fd](std::int64_t Offset, qsizetype Length, QByteArray& Out) {
    Out.resize(Length);
    qsizetype Got = 0;
    while (Got < Length) {
      const ssize_t R = ::pread(Fd, Out.data() + Got, static_cast<size_t>(Length - Got), static_cast<off_t>(Offset + Got));
      if (R < 0 && errno == EINTR) continue;
      if (R < 0) return false;
      if (R == 0) break;
      Got += R;
    }
    Out.resize(Got);
    return true;
  });
  return true;
}
}  // namespace

bool SplitMboxFile(const QString& File, std::vector<TMboxMessage>& Messages, QString& Error) {
  TFd Fd(::open(mailpaths::Bytes(File).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (Fd.Get() < 0 || !SplitFd(Fd.Get(), Messages)) {
    Error = ErrnoMessage(File, errno);
    return false;
  }
  return true;
}

bool ReadRange(const QString& File, std::int64_t Offset, std::int64_t Length, QByteArray& Data, QString& Error) {
  TFd Fd(::open(mailpaths::Bytes(File).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (Fd.Get() < 0 || Length < 0 || Length > 0x7FFFFFF0) {
    Error = ErrnoMessage(File, Fd.Get() < 0 ? errno : EFBIG);
    return false;
  }
  Data.resize(static_cast<qsizetype>(Length));
  if (!PreadAll(Fd.Get(), Data.data(), Data.size(), Offset)) {
    Error = ErrnoMessage(File, errno);
    Data.clear();
    return false;
  }
  return true;
}

QByteArray MessageText(QByteArray Raw) {
  qsizetype Start = 0;
  if (Raw.startsWith("From ")) {
    const qsizetype Nl = Raw.indexOf('\n');
    Start = Nl < 0 ? Raw.size() : Nl + 1;
  }
  QByteArray Text = std::move(Raw);
  Text.remove(0, Start);
  // ">From " at a line start was "From " before the mail program quoted it.
  Text.replace("\n>From ", "\nFrom ");
  // The empty line before the next envelope line (or at the end of the mailbox) parts the messages and belongs to
  // none, as mail readers take it; a last line without its line end (the mailbox's last message) is given one. The
  // same mail is then the same text wherever it stands in its mailbox, and beside its copy in a Maildir.
  if (Text.endsWith("\r\n\r\n"))
    Text.chop(2);
  else if (Text.endsWith("\n\n"))
    Text.chop(1);
  else if (!Text.isEmpty() && !Text.endsWith('\n'))
    Text += Text.contains("\r\n") ? "\r\n" : "\n";
  return Text;
}

bool IsExpunged(const QByteArray& Raw) {
  qsizetype Pos = 0;
  if (Raw.startsWith("From ")) {
    Pos = Raw.indexOf('\n');
    if (Pos < 0) return false;
    ++Pos;
  }
  constexpr QByteArrayView Name("X-Mozilla-Status:");
  while (Pos < Raw.size()) {
    qsizetype End = Raw.indexOf('\n', Pos);
    if (End < 0) End = Raw.size();
    const QByteArrayView Line(Raw.constData() + Pos, End - Pos);
    if (Line.isEmpty() || Line == "\r") break;  // the end of the header
    if (Line.size() > Name.size() && Line.first(Name.size()).compare(Name, Qt::CaseInsensitive) == 0) {
      bool Ok = false;
      const uint Status = Line.sliced(Name.size()).trimmed().toByteArray().toUInt(&Ok, 16);
      return Ok && (Status & 0x0008u) != 0;
    }
    Pos = End + 1;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------------------
// The tree of mailboxes

namespace {

bool IsMailboxName(const QString& Name) {
  if (Name.startsWith(QLatin1Char('.'))) return false;
  static const char* const Skipped[] = {".msf", ".lock", ".dat", ".json", ".sqlite", ".html", ".bak", ".tmp",
                                        ".mozlz4", ".txt", ".sbd"};
  for (const char* S : Skipped)
    if (Name.endsWith(QLatin1String(S), Qt::CaseInsensitive)) return false;
  return true;
}

// The places of the tree listed so far, by device and inode: a folder or mailbox reached again (a subfolder tree
// that is a bind mount of a folder above it, a second name of one mailbox) is one already listed, and listing it
// again would read the same mail twice.
using TPlaces = std::set<std::pair<dev_t, ino_t>>;

bool FirstVisit(const QString& Path, TPlaces& Seen) {
  struct stat St {};
  if (::stat(mailpaths::Bytes(Path).constData(), &St) != 0) return true;
  return Seen.insert({St.st_dev, St.st_ino}).second;
}

void ListInto(const QString& Dir, const QStringList& Parents, std::vector<TMboxFolder>& Out, int Depth,
              TPlaces& Seen) {
  if (Depth > 64) return;
  // Listed by bytes: a mailbox whose name is not UTF-8 is one too (named with those bytes as "\xHH").
  const QString Abs = QDir(Dir).absolutePath();
  for (const QString& Name : mailpaths::List(Dir, mailpaths::lkFiles | mailpaths::lkHidden)) {
    if (!IsMailboxName(Name)) continue;
    TMboxFolder M;
    M.File = Abs + (Abs.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + Name;
    M.Name = Name;
    M.Names = Parents;
    M.Names << M.Name;
    if (!FirstVisit(M.File, Seen)) {
      GetLogger().WriteLog(M.File + QStringLiteral(": a mailbox listed already under another name; read once"),
                           lsvInfo);
      continue;
    }
    Out.push_back(M);
    const QString Sub = M.File + QStringLiteral(".sbd");
    if (mailpaths::IsDir(Sub) && !mailpaths::IsSymLink(Sub)) {
      if (FirstVisit(Sub, Seen))
        ListInto(Sub, M.Names, Out, Depth + 1, Seen);
      else
        GetLogger().WriteLog(Sub + QStringLiteral(": a folder listed already under another name; read once"), lsvInfo);
    }
  }
}

}  // namespace

std::vector<TMboxFolder> ListMboxTree(const QString& Root) {
  std::vector<TMboxFolder> R;
  TPlaces Seen;
  FirstVisit(Root, Seen);
  ListInto(Root, {}, R, 0, Seen);
  return R;
}

// ---------------------------------------------------------------------------------------------------------
// Locks

void SetDotLockTiming(const TDotLockTiming& T) {
  std::lock_guard<std::mutex> G(TimingLock);
  Timing() = T;
}

TDotLockTiming DotLockTiming() {
  std::lock_guard<std::mutex> G(TimingLock);
  return Timing();
}

namespace {
// Why the lock file Name is stale, or empty while it may belong to a running program. As the lock library of the
// delivery agents decides it: a lock naming a process (its first digits, as it reads them) is held while that
// process runs and stale once it ended; a lock naming none is stale after StaleSeconds.
QString StaleReason(const QByteArray& Name, int StaleSeconds, struct stat& St) {
  if (::lstat(Name.constData(), &St) != 0) return {};
  if (S_ISREG(St.st_mode)) {
    const QByteArray Head = mailpaths::Head(mailpaths::Text(Name), 32).trimmed();
    qsizetype Digits = 0;
    while (Digits < Head.size() && Head[Digits] >= '0' && Head[Digits] <= '9') ++Digits;
    bool Ok = false;
    const qint64 Pid = Head.left(Digits).toLongLong(&Ok);
    if (Ok && Pid > 0) {
      if (ProcessAlive(Pid)) return {};
      return QStringLiteral("its process %1 no longer runs").arg(Pid);
    }
  }
  const qint64 Age = QDateTime::currentSecsSinceEpoch() - static_cast<qint64>(St.st_mtime);
  if (Age > StaleSeconds) return QStringLiteral("older than %1 seconds").arg(StaleSeconds);
  return {};
}
}  // namespace

TDotLock::TDotLock(const QString& LockedFile) : fLockName(mailpaths::Bytes(LockedFile + QStringLiteral(".lock"))) {
  const TDotLockTiming T = DotLockTiming();
  const QString Shown = mailpaths::Text(fLockName);
  // A lock is taken by creating the lock file exclusively; a few short waits cover another writer finishing.
  for (int Try = 0; Try < std::max(1, T.Tries) && !fLocked; ++Try) {
    const int Fd = ::open(fLockName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (Fd >= 0) {
      const QByteArray Pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
      WriteAll(Fd, Pid.constData(), Pid.size());
      ::close(Fd);
      fLocked = true;
      break;
    }
    if (errno != EEXIST) {
      fError = ErrnoMessage(Shown, errno);
      return;
    }
    struct stat Judged {};
    const QString Why = StaleReason(fLockName, T.StaleSeconds, Judged);
    if (!Why.isEmpty()) {
      // Only the lock file judged: another program that took the stale lock over meanwhile keeps its own.
      struct stat Now {};
      if (::lstat(fLockName.constData(), &Now) == 0 && Now.st_ino == Judged.st_ino && Now.st_dev == Judged.st_dev &&
          Now.st_mtim.tv_sec == Judged.st_mtim.tv_sec && Now.st_mtim.tv_nsec == Judged.st_mtim.tv_nsec &&
          ::unlink(fLockName.constData()) == 0)
        GetLogger().WriteLog(Shown + QStringLiteral(": a stale lock (") + Why + QStringLiteral(") was removed"),
                             lsvWarning);
      continue;
    }
    if (Try + 1 < T.Tries) ::usleep(static_cast<useconds_t>(std::max(0, T.DelayMs)) * 1000);
  }
  if (!fLocked) fError = Shown + QStringLiteral(": locked by another program");
}

TDotLock::~TDotLock() {
  if (fLocked) ::unlink(fLockName.constData());
}

TMailboxLock::TMailboxLock(const QString& File, bool Create, unsigned Mode) : fDot(File) {
  if (!fDot.Locked()) {
    fError = fDot.Error();
    return;
  }
  const QByteArray Name = mailpaths::Bytes(File);
  // Opened for writing: an fcntl write lock needs it. Made here only when it is certainly missing, so that a
  // file made by a delivery meanwhile is never taken for ours.
  int Fd = ::open(Name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (Fd < 0 && errno == ENOENT && Create) {
    Fd = ::open(Name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(Mode));
    if (Fd >= 0) fCreated = true;
    else if (errno == EEXIST) Fd = ::open(Name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  }
  if (Fd < 0) {
    // A mailbox that is a symbolic link is not written through it (the link could lead anywhere, and a rewrite
    // must keep the file it read): said as such, not as the "too many levels of links" the refusal comes back as.
    const int Code = errno;
    struct stat Link {};
    fError = Code == ELOOP && ::lstat(Name.constData(), &Link) == 0 && S_ISLNK(Link.st_mode)
                 ? ZuqTranslate(QStringLiteral("%1: a symbolic link, mail is not written through it")).arg(File)
                 : ErrnoMessage(File, Code);
    return;
  }
  struct stat St {};
  if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
    fError = ErrnoMessage(File, S_ISREG(St.st_mode) ? errno : EINVAL);
    ::close(Fd);
    return;
  }
  const TDotLockTiming T = DotLockTiming();
  int Command = F_OFD_SETLK;
  for (int Try = 0; Try < std::max(1, T.Tries); ++Try) {
    struct flock Lk {};
    Lk.l_type = F_WRLCK;
    Lk.l_whence = SEEK_SET;
    if (::fcntl(Fd, Command, &Lk) == 0) {
      fFd = Fd;
      return;
    }
    if (errno == EINVAL && Command == F_OFD_SETLK) {
      // A kernel without open-file-description locks: the record lock of the process.
      Command = F_SETLK;
      --Try;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) {
      // A file system without fcntl locks (some network mounts): the dot-lock alone guards it, as the mutt
      // family goes on there too.
      if (errno == ENOLCK || errno == EOPNOTSUPP) {
        GetLogger().WriteLog(ErrnoMessage(File, errno) + QStringLiteral(": locked by its dot-lock only"), lsvWarning);
        fFd = Fd;
        return;
      }
      fError = ErrnoMessage(File, errno);
      ::close(Fd);
      return;
    }
    if (Try + 1 < T.Tries) ::usleep(static_cast<useconds_t>(std::max(0, T.DelayMs)) * 1000);
  }
  struct flock Who {};
  Who.l_type = F_WRLCK;
  Who.l_whence = SEEK_SET;
  const bool Named = ::fcntl(Fd, F_GETLK, &Who) == 0 && Who.l_type != F_UNLCK && Who.l_pid > 0;
  fError = Named ? ZuqTranslate(QStringLiteral("%1: locked by another program (process %2)")).arg(File).arg(Who.l_pid)
                 : File + QStringLiteral(": locked by another program");
  // A file made here that another program locked at once is that program's now: it stays.
  ::close(Fd);
}

TMailboxLock::~TMailboxLock() {
  // Closing the descriptor ends the fcntl lock; the dot-lock goes after it.
  if (fFd >= 0) ::close(fFd);
}

namespace {
constexpr QLatin1String RecoveryMark(".twinlark-recovery-");
constexpr QLatin1String CopyingMark(".twinlark-copying-");
constexpr QLatin1String AppendedMark(".twinlark-appended-");

// The files beside Mailbox named ".<its name><Mark>" and six letters or digits, as the rewrite names them.
QStringList Siblings(const QString& Mailbox, QLatin1String Mark) {
  const QFileInfo Info(Mailbox);
  const QString Head = QLatin1Char('.') + Info.fileName() + Mark;
  QStringList R;
  QDir D(Info.absolutePath());
  for (const QString& N : mailpaths::List(D.path(), mailpaths::lkFiles | mailpaths::lkHidden)) {
    if (!N.startsWith(Head) || N.size() != Head.size() + 6) continue;
    bool Ours = true;
    for (QChar C : QStringView(N).mid(Head.size())) Ours = Ours && C.isLetterOrNumber() && C.unicode() < 128;
    struct stat St {};
    const QString Path = D.filePath(N);
    if (Ours && ::lstat(mailpaths::Bytes(Path).constData(), &St) == 0 && S_ISREG(St.st_mode)) R << Path;
  }
  return R;
}
}  // namespace

QStringList RecoveryCopies(const QString& Mailbox) { return Siblings(Mailbox, RecoveryMark); }

QString RecoveryCopiesText(const QString& Mailbox, const QStringList& Copies) {
  return ZuqTranslate(QStringLiteral("%1: refused, an earlier change of it was cut off; the mail it held then is kept "
                                     "in %2 (a mailbox file): make sure every mail in it is in the mailbox or its "
                                     "trash, then remove it"))
      .arg(Mailbox, Copies.join(QStringLiteral(", ")));
}

QString ProfileLockHolder(const QString& File) {
  QDir D = QFileInfo(File).absoluteDir();
  for (int Up = 0; Up < 8; ++Up) {
    if (QFileInfo::exists(D.filePath(QStringLiteral("prefs.js")))) {
      // The mail program holds an fcntl lock on ".parentlock" and a link "lock" -> "host:+pid" while it runs.
      const QByteArray Parent = mailpaths::Bytes(D.filePath(QStringLiteral(".parentlock")));
      TFd Fd(::open(Parent.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
      if (Fd.Get() >= 0) {
        struct flock Lk {};
        Lk.l_type = F_WRLCK;
        Lk.l_whence = SEEK_SET;
        if (::fcntl(Fd.Get(), F_GETLK, &Lk) == 0 && Lk.l_type != F_UNLCK) return mailpaths::Text(Parent);
      }
      const QString Link = D.filePath(QStringLiteral("lock"));
      char Buf[512] = {};
      const ssize_t N = ::readlink(mailpaths::Bytes(Link).constData(), Buf, sizeof Buf - 1);
      const QString Target = N > 0 ? mailpaths::Text(QByteArray(Buf, N)) : QString();
      const qsizetype Plus = Target.lastIndexOf(QLatin1String(":+"));
      if (Plus >= 0) {
        char Host[256] = {};
        ::gethostname(Host, sizeof Host - 1);
        const QString LockHost = Target.left(Plus);
        bool Ok = false;
        const qint64 Pid = Target.mid(Plus + 2).toLongLong(&Ok);
        // A lock of another machine cannot be checked from here: it counts as held.
        const bool SameHost = LockHost == QString::fromLocal8Bit(Host) || LockHost.startsWith(QLatin1String("127.")) ||
                              LockHost == QLatin1String("localhost");
        if (!SameHost || (Ok && ProcessAlive(Pid))) return Link;
      }
      return {};
    }
    if (!D.cdUp()) break;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------------------
// Reading and changing mailboxes

bool ReadMailbox(const QString& File, QByteArray& Data, QString& Error) {
  return mailpaths::ReadAll(File, Data, std::numeric_limits<qint64>::max(), &Error);
}

int FindMessage(const std::vector<TMboxMessage>& Messages, std::int64_t Offset, const QByteArray& Digest,
                const std::vector<bool>* Taken) {
  int First = -1;
  for (std::size_t i = 0; i < Messages.size(); ++i) {
    if (Messages[i].Digest != Digest || (Taken && (*Taken)[i])) continue;
    if (Messages[i].Offset == Offset) return static_cast<int>(i);
    if (First < 0) First = static_cast<int>(i);
  }
  return First;
}

void PlaceMessages(const std::vector<TMboxMessage>& Messages, const std::vector<TMboxRef>& Kept,
                   const std::vector<TMboxRef>& Acting, std::vector<int>& KeptAt, std::vector<int>& ActingAt) {
  std::vector<bool> Taken(Messages.size(), false);
  KeptAt.assign(Kept.size(), -1);
  ActingAt.assign(Acting.size(), -1);
  const auto AtOffset = [&](const TMboxRef& R) -> int {
    const auto It = std::lower_bound(Messages.begin(), Messages.end(), R.Offset,
                                     [](const TMboxMessage& M, std::int64_t O) { return M.Offset < O; });
    if (It == Messages.end() || It->Offset != R.Offset || It->Digest != R.Digest) return -1;
    const auto i = static_cast<std::size_t>(It - Messages.begin());
    return Taken[i] ? -1 : static_cast<int>(i);
  };
  for (auto [Refs, At] : {std::pair{&Kept, &KeptAt}, std::pair{&Acting, &ActingAt}})
    for (std::size_t r = 0; r < Refs->size(); ++r)
      if (const int i = AtOffset((*Refs)[r]); i >= 0) {
        Taken[static_cast<std::size_t>(i)] = true;
        (*At)[r] = i;
      }
  for (auto [Refs, At] : {std::pair{&Kept, &KeptAt}, std::pair{&Acting, &ActingAt}})
    for (std::size_t r = 0; r < Refs->size(); ++r) {
      if ((*At)[r] >= 0) continue;
      const int i = FindMessage(Messages, (*Refs)[r].Offset, (*Refs)[r].Digest, &Taken);
      if (i < 0) continue;
      Taken[static_cast<std::size_t>(i)] = true;
      (*At)[r] = i;
    }
}

namespace {

QString ProfileInUse(const QString& File) {
  const QString Held = ProfileLockHolder(File);
  if (Held.isEmpty()) return {};
  return File + QStringLiteral(": refused, the mail program is running (its profile is locked: ") + Held +
         QStringLiteral("); close it first");
}

// True when Bytes end with an empty line ("\n\n" or "\r\n\r\n").
bool EndsWithEmptyLine(const QByteArray& Bytes) { return Bytes.endsWith("\n\n") || Bytes.endsWith("\r\n\r\n"); }

// True when the message at Offset of In ends its envelope line with CR LF.
bool CrlfMessage(int In, std::int64_t Offset) {
  char Head[MaxEnvelopeLine + 2];
  const ssize_t N = ::pread(In, Head, sizeof Head, static_cast<off_t>(Offset));
  const char* Nl = N > 0 ? static_cast<const char*>(std::memchr(Head, '\n', static_cast<size_t>(N))) : nullptr;
  return Nl && Nl > Head && Nl[-1] == '\r';
}

// The last bytes (up to four) of the first Size bytes of Fd; empty when it is empty or cannot be read.
QByteArray TailOf(int Fd, off_t Size) {
  QByteArray Last;
  if (Size <= 0) return Last;
  Last.resize(static_cast<qsizetype>(std::min<off_t>(Size, 4)));
  if (!PreadAll(Fd, Last.data(), Last.size(), Size - Last.size())) Last.clear();
  return Last;
}

// The line ends a message needs before its envelope line to be found again after Last (the end of the
// mailbox so far), made of the line ends the mailbox has: a CRLF mailbox gains no bare line feed. Eol is the
// line end of the message that follows.
QByteArray Separator(const QByteArray& Last, const QByteArray& Eol) {
  if (Last.isEmpty() || EndsWithEmptyLine(Last)) return {};
  return Last.endsWith("\r\n") ? QByteArray("\r\n") : Last.endsWith('\n') ? QByteArray("\n") : Eol + Eol;
}

// Appends the messages Ranges of In to the locked mailbox Out (Target), each after an empty line; synced.
// OldSize receives Out's length before. On failure Out is cut back to it.
bool AppendRanges(int In, const std::vector<const TMboxMessage*>& Ranges, int Out, const QString& Target,
                  off_t& OldSize, QString& Error) {
  struct stat St {};
  if (::fstat(Out, &St) != 0) {
    Error = ErrnoMessage(Target, errno);
    return false;
  }
  OldSize = St.st_size;
  QByteArray Last = TailOf(Out, OldSize);
  auto Fail = [&](int Code) {
    Error = ErrnoMessage(Target, Code);
    if (::ftruncate(Out, OldSize) != 0) Error += QStringLiteral(" (it could not be cut back)");
    return false;
  };
  if (::lseek(Out, 0, SEEK_END) < 0) return Fail(errno);
  QByteArray Buffer;
  QByteArray Eol = "\n";  // the line end of the message copied last
  for (const TMboxMessage* M : Ranges) {
    Eol = CrlfMessage(In, M->Offset) ? "\r\n" : "\n";
    const QByteArray Sep = Separator(Last, Eol);
    if (!Sep.isEmpty()) {
      if (!WriteAll(Out, Sep.constData(), Sep.size())) return Fail(errno);
      Last = Sep.size() > 2 ? Sep : Sep + Sep;
    }
    if (!CopyRange(In, M->Offset, M->Length, Out, Buffer, &Last)) return Fail(errno);
  }
  if (!Last.isEmpty() && !Last.endsWith('\n') && !WriteAll(Out, Eol.constData(), Eol.size())) return Fail(errno);
  if (::fsync(Out) != 0) return Fail(errno);
  return true;
}

// Makes a step of a batch fail when a test asks so: the errno value to fail with, else 0.
int Step(const char* Name) { return RewriteStepHookForTests ? RewriteStepHookForTests(Name) : 0; }

void SyncFolderOf(const QByteArray& Name) {
  const int Slash = Name.lastIndexOf('/');
  TFd Folder(::open(Slash < 0 ? "." : Name.left(Slash).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Folder.Get() >= 0) ::fsync(Folder.Get());
}

// "<folder>/.<name><Mark>XXXXXX" for File, as mkostemp takes it.
QByteArray SiblingTemplate(const QByteArray& Name, QLatin1String Mark) {
  const int Slash = Name.lastIndexOf('/');
  return (Slash < 0 ? QByteArray(".") : Name.left(Slash)) + "/." + (Slash < 0 ? Name : Name.mid(Slash + 1)) +
         QByteArray(Mark.data(), Mark.size()) + "XXXXXX";
}

// Copies what a batch left unfinished beside File before File was touched: certainly ours by their names, made
// only under File's locks (held now), and never needed, as File was still whole when they were made.
void RemoveUnfinishedCopies(const QString& File) {
  for (const QString& Left : Siblings(File, CopyingMark)) {
    if (::unlink(mailpaths::Bytes(Left).constData()) == 0)
      GetLogger().WriteLog(Left + QStringLiteral(": an unfinished copy of a change of ") + File +
                               QStringLiteral(" cut off before the mailbox was touched was removed"),
                           lsvWarning);
  }
}

// The first step of a rewrite in place of the file Name, open as Fd and read as Before: what it holds from the
// first changed byte on is written by Fill to a copy beside it, synced, and only then named as a recovery copy (a
// copy without that name is never needed). Then Fd must still be as Before: a program that wrote to the file since
// it was read without taking its locks stops the rewrite before the file is touched (-1). 0 with Copy open and
// Recovery named; else -1 or the errno value, and no copy is left beside the file.
int MakeRecoveryCopy(int Fd, const struct stat& Before, const QByteArray& Name, const std::function<bool(int Out)>& Fill,
                     TFd& Copy, QByteArray& Recovery) {
  Recovery.clear();
  QByteArray Copying = SiblingTemplate(Name, CopyingMark);
  Copy.Reset(::mkostemp(Copying.data(), O_CLOEXEC));
  if (Copy.Get() < 0) return errno;
  auto Fail = [&](int Code) {
    ::unlink((Recovery.isEmpty() ? Copying : Recovery).constData());
    Recovery.clear();
    return Code;
  };
  if (!Fill(Copy.Get())) return Fail(errno);
  if (const int Code = Step("copying")) return Fail(Code);
  if (::fsync(Copy.Get()) != 0) return Fail(errno);
  QByteArray Named = Copying;
  Named.replace(Copying.size() - 6 - CopyingMark.size(), CopyingMark.size(),
                QByteArray(RecoveryMark.data(), RecoveryMark.size()));
  if (::rename(Copying.constData(), Named.constData()) != 0) return Fail(errno);
  Recovery = Named;
  SyncFolderOf(Name);
  if (const int Code = Step("copied")) return Fail(Code);
  if (RewriteHookForTests) RewriteHookForTests();
  struct stat Now {};
  if (::fstat(Fd, &Now) != 0) return Fail(errno);
  if (Now.st_size != Before.st_size || Now.st_mtim.tv_sec != Before.st_mtim.tv_sec ||
      Now.st_mtim.tv_nsec != Before.st_mtim.tv_nsec)
    return Fail(-1);
  return 0;
}

// Writes File again without the messages Drop (sorted by offset), in place: its inode stays, so a delivery
// program that opened it before writes into it still. The part from the first dropped message on is copied to a
// recovery copy beside it first (synced, then named as one); the kept messages are written over File from there
// on, File is cut to its new length and synced, and only then the copy goes. Before stands for File as it was
// read: a program that appended to it meanwhile without taking its locks makes the rewrite stop before File is
// touched, so its mail is never dropped. When a step fails, File is written back as it was from the copy; the
// copy stays (and Error names it) only when even that fails.
bool RewriteInPlace(int In, const struct stat& Before, const std::vector<const TMboxMessage*>& Drop,
                    const QString& File, QString& Error) {
  const QByteArray Name = mailpaths::Bytes(File);
  const std::int64_t First = Drop.front()->Offset;
  const std::int64_t OldSize = Before.st_size;
  TFd Copy;
  QByteArray Recovery, Buffer;
  int Code = MakeRecoveryCopy(
      In, Before, Name, [&](int Out) { return CopyRange(In, First, OldSize - First, Out, Buffer, nullptr); }, Copy,
      Recovery);
  if (Code != 0) {
    Error = Code < 0 ? File + QStringLiteral(": changed by another program during the action; nothing was removed from it")
                     : ErrnoMessage(File, Code);
    return false;
  }

  // The kept parts, read from the copy (the bytes the scan's messages were found in), written over File.
  const QString RecoveryName = mailpaths::Text(Recovery);
  bool Appended = false;       // by a program that took no lock, while the kept parts were written
  std::int64_t Cut = OldSize;  // where File ends as written by us
  auto Overwrite = [&]() -> int {
    Buffer.resize(BlockSize);
    std::int64_t To = First;
    bool FirstBlock = true;
    auto Keep = [&](std::int64_t From, std::int64_t Length) -> int {
      while (Length > 0) {
        const qsizetype N = static_cast<qsizetype>(std::min<std::int64_t>(Length, BlockSize));
        if (!PreadAll(Copy.Get(), Buffer.data(), N, From - First)) return errno;
        if (const int C = PwriteAll(In, Buffer.constData(), N, To)) return C;
        To += N;
        From += N;
        Length -= N;
        if (std::exchange(FirstBlock, false))
          if (const int C = Step("overwriting")) return C;
      }
      return 0;
    };
    std::int64_t Pos = First;
    for (const TMboxMessage* M : Drop) {
      if (const int C = Keep(Pos, M->Offset - Pos)) return C;
      Pos = M->Offset + M->Length;
    }
    if (const int C = Keep(Pos, OldSize - Pos)) return C;
    if (const int C = Step("overwritten")) return C;
    // A program that appended mail without taking the locks wrote it after the bytes read: cutting the mailbox to
    // its new length would cut that mail off. The mailbox is written back as it was, that mail after it.
    struct stat Now {};
    if (::fstat(In, &Now) != 0) return errno;
    if (Now.st_size > OldSize) {
      Appended = true;
      return EAGAIN;
    }
    if (::ftruncate(In, static_cast<off_t>(To)) != 0) return errno;
    Cut = To;
    if (const int C = Step("truncated")) return C;
    if (::fsync(In) != 0) return errno;
    return 0;
  };
  Code = Overwrite();
  if (Code == 0) {
    // Mail readers take a mailbox changed after it was last read (modified later than accessed) for one with new
    // mail: that sign stays as it was, as the mutt family keeps it when it rewrites a mailbox.
    struct timespec Times[2] {};
    const bool NewMail = Before.st_mtim.tv_sec > Before.st_atim.tv_sec ||
                         (Before.st_mtim.tv_sec == Before.st_atim.tv_sec && Before.st_mtim.tv_nsec > Before.st_atim.tv_nsec);
    if (NewMail) Times[0] = Before.st_atim;
    else Times[0].tv_nsec = UTIME_NOW;
    Times[1].tv_nsec = UTIME_OMIT;
    ::futimens(In, Times);
    Step("synced");
    ::unlink(Recovery.constData());
    SyncFolderOf(Name);
    return true;
  }
  // Written back as it was; the copy goes only when File holds its bytes again, synced. What another program
  // appended meanwhile without a lock follows. While File was not cut, that mail lies after the old end already and
  // File is not cut at all: a program appending more mail while the old bytes go back (a digest split mail by mail)
  // must not lose it to a cut. Once File was cut, what was appended after the new end is moved after the old one.
  Error = Appended ? File + QStringLiteral(": changed by another program during the action") : ErrnoMessage(File, Code);
  QByteArray Tail;
  bool Back = true;
  if (Cut < OldSize) {
    struct stat Now {};
    Back = ::fstat(In, &Now) == 0;
    if (Back && Now.st_size > Cut) {
      Tail.resize(static_cast<qsizetype>(Now.st_size - Cut));
      Back = PreadAll(In, Tail.data(), Tail.size(), Cut);
    }
  }
  Step("writing back");
  Back = Back && ::lseek(In, static_cast<off_t>(First), SEEK_SET) >= 0 &&
         CopyRange(Copy.Get(), 0, OldSize - First, In, Buffer, nullptr) && WriteAll(In, Tail.constData(), Tail.size()) &&
         (Cut == OldSize || ::ftruncate(In, static_cast<off_t>(OldSize + Tail.size())) == 0) && ::fsync(In) == 0;
  if (Back) {
    ::unlink(Recovery.constData());
    SyncFolderOf(Name);
    Error += QStringLiteral("; nothing was removed from it");
  } else {
    Error += ZuqTranslate(QStringLiteral("; it could not be written back as it was: the mail it held from byte %1 on "
                                         "is kept in %2"))
                 .arg(First)
                 .arg(RecoveryName);
    GetLogger().WriteLog(Error, lsvError);
  }
  return false;
}

}  // namespace

std::function<void()> RewriteHookForTests;
std::function<int(const char* Step)> RewriteStepHookForTests;
std::function<std::int64_t(int Fd, const void* Data, std::size_t Size, std::int64_t Offset)> PwriteForTests;

QStringList AppendNotes(const QString& Mailbox) { return Siblings(Mailbox, AppendedMark); }

QString AppendNoteText(const QString& Mailbox, const QString& Note) {
  // The byte, the count, then the target's name (which may hold any byte but NUL) up to the end.
  const QByteArray Text = mailpaths::Head(Note, 64 * 1024);
  const QList<QByteArray> Lines = Text.split('\n');
  const bool Whole = Lines.size() > 2 && Text.endsWith('\n');
  const QString At = Whole ? QString::fromLatin1(Lines[0]) : QStringLiteral("?");
  const QString Count = Whole ? QString::fromLatin1(Lines[1]) : QStringLiteral("?");
  const QString Target = Whole ? mailpaths::Text(Text.mid(Lines[0].size() + Lines[1].size() + 2).chopped(1))
                               : ZuqTranslate(QStringLiteral("its trash"));
  if (Count == QLatin1String("1"))
    return ZuqTranslate(QStringLiteral("%1: an earlier change of it was cut off after the message it moved was copied "
                                       "into %2 from byte %3 on: it may be in both; make sure it is in one of them "
                                       "only, then remove %4 (until then the mailbox is not changed)"))
        .arg(Mailbox, Target, At, Note);
  return ZuqTranslate(QStringLiteral("%1: an earlier change of it was cut off after the %2 messages it moved were "
                                     "copied into %3 from byte %4 on: they may be in both; make sure each is in one "
                                     "of them only, then remove %5 (until then the mailbox is not changed)"))
      .arg(Mailbox, Count, Target, At, Note);
}

QStringList LeftoversOfCutOffChanges(const QString& Mailbox) {
  if (!Siblings(Mailbox, CopyingMark).isEmpty()) {
    const TMailboxLock Lock(Mailbox);
    if (Lock.Locked()) RemoveUnfinishedCopies(Mailbox);
  }
  return RecoveryCopies(Mailbox);
}

namespace {

// A note beside Source naming the messages about to be appended to Target (see AppendNotes): written and synced
// before the append, removed when the batch ends in this process. Empty when it could not be written.
class TAppendNote {
 public:
  TAppendNote(const QString& Source, const QString& Target, off_t TargetSize, std::size_t Count, QString& Error) {
    const QByteArray Name = mailpaths::Bytes(Source);
    QByteArray Path = SiblingTemplate(Name, AppendedMark);
    TFd Fd(::mkostemp(Path.data(), O_CLOEXEC));
    const QByteArray Text = QByteArray::number(static_cast<qint64>(TargetSize)) + '\n' +
                            QByteArray::number(static_cast<qulonglong>(Count)) + '\n' + mailpaths::Bytes(Target) + '\n';
    if (Fd.Get() < 0 || !WriteAll(Fd.Get(), Text.constData(), Text.size()) || ::fsync(Fd.Get()) != 0) {
      Error = ErrnoMessage(Source, errno);
      if (Fd.Get() >= 0) ::unlink(Path.constData());
      return;
    }
    SyncFolderOf(Name);
    fPath = Path;
  }
  ~TAppendNote() {
    if (!fPath.isEmpty() && !fKeep) ::unlink(fPath.constData());
  }
  bool Written() const { return !fPath.isEmpty(); }
  // The copies stay in the target: the note stays to tell of them.
  void Keep() { fKeep = true; }

 private:
  QByteArray fPath;
  bool fKeep = false;
};

}  // namespace

bool TransferMessages(const QString& Source, const std::vector<TMboxRef>& Refs, const QString& Target,
                      std::vector<bool>& Done, QString& Error) {
  TMboxKeep Keep;
  return TransferMessages(Source, Refs, Target, Done, Error, Keep);
}

bool TransferMessages(const QString& Source, const std::vector<TMboxRef>& Refs, const QString& Target,
                      std::vector<bool>& Done, QString& Error, TMboxKeep& Keep) {
  Done.assign(Refs.size(), false);
  Keep.Why.assign(Refs.size(), TMboxRefusal::None);
  for (const QString& F : {Source, Target}) {
    if (F.isEmpty()) continue;
    Error = ProfileInUse(F);
    if (!Error.isEmpty()) return false;
  }
  if (const int Code = Step("locking")) {
    Error = ErrnoMessage(Source, Code);
    return false;
  }
  TMailboxLock SourceLock(Source);
  if (!SourceLock.Locked()) {
    Error = SourceLock.Error();
    return false;
  }
  RemoveUnfinishedCopies(Source);
  {
    QStringList Told;
    if (const QStringList Left = RecoveryCopies(Source); !Left.isEmpty()) Told << RecoveryCopiesText(Source, Left);
    for (const QString& Note : AppendNotes(Source)) Told << AppendNoteText(Source, Note);
    if (!Told.isEmpty()) {
      Error = Told.join(QStringLiteral("; "));
      GetLogger().WriteLog(Error, lsvWarning);
      return false;
    }
  }
  const int In = SourceLock.Fd();
  struct stat St {};
  std::vector<TMboxMessage> Messages;
  if (::fstat(In, &St) != 0 || !SplitFd(In, Messages)) {
    Error = ErrnoMessage(Source, errno);
    return false;
  }
  // Under the locks, as the mailbox is now: the messages that stay are placed first, each on an equal message of
  // its own; a message to act on is then one of the others (at its scanned place when it is still there), never
  // one that stays.
  std::vector<int> KeptAt, Found;
  PlaceMessages(Messages, Keep.Kept, Refs, KeptAt, Found);
  std::vector<bool> KeptLeft(Keep.Kept.size(), false);
  for (std::size_t k = 0; k < Keep.Kept.size(); ++k) KeptLeft[k] = KeptAt[k] >= 0;
  std::vector<int> At(Refs.size(), -1);
  std::vector<bool> Going(Messages.size(), false);
  std::vector<std::size_t> AskElsewhere;
  for (std::size_t r = 0; r < Refs.size(); ++r) {
    const int i = Found[r];
    if (i < 0) {
      Keep.Why[r] = TMboxRefusal::Gone;
      continue;
    }
    // Beside a line written since the scan that some mail readers start a mail at and others not: taking its
    // bytes out could cut a mail of theirs in two.
    if (Messages[static_cast<std::size_t>(i)].Doubtful) {
      Keep.Why[r] = TMboxRefusal::Doubtful;
      continue;
    }
    const std::vector<int> NoKept;
    const std::vector<int>& Mine = r < Keep.KeptOf.size() ? Keep.KeptOf[r] : NoKept;
    const bool Elsewhere = r < Keep.Elsewhere.size() && Keep.Elsewhere[r];
    bool Held = Mine.empty() && !Elsewhere;
    for (int k : Mine) Held = Held || (k >= 0 && static_cast<std::size_t>(k) < KeptLeft.size() && KeptLeft[static_cast<std::size_t>(k)]);
    if (!Held && !Elsewhere) {
      Keep.Why[r] = TMboxRefusal::KeptGone;
      continue;
    }
    if (!Held) AskElsewhere.push_back(r);
    Going[static_cast<std::size_t>(i)] = true;
    At[r] = i;
  }
  auto Moving = [&] {
    std::vector<const TMboxMessage*> R;
    for (std::size_t i = 0; i < Messages.size(); ++i)
      if (Going[i]) R.push_back(&Messages[i]);
    return R;
  };
  if (Moving().empty()) return true;
  auto Refuse = [&]() {
    Done.assign(Refs.size(), false);
    return false;
  };
  // The target stays locked until the source is written: a batch that fails takes its copies back out of it.
  std::unique_ptr<TMailboxLock> TargetLock;
  if (!Target.isEmpty()) {
    TargetLock = std::make_unique<TMailboxLock>(Target, true, St.st_mode & 0777);
    if (!TargetLock->Locked()) {
      Error = TargetLock->Error();
      return Refuse();
    }
  }
  // Copies that stay in other mailboxes (the target among them) are asked about now, with both files locked.
  for (std::size_t r : AskElsewhere) {
    if (Keep.HoldsElsewhere && Keep.HoldsElsewhere(r)) continue;
    Keep.Why[r] = TMboxRefusal::KeptGone;
    Going[static_cast<std::size_t>(At[r])] = false;
    At[r] = -1;
  }
  const std::vector<const TMboxMessage*> Drop = Moving();
  // A target made here stays, empty, whenever nothing goes into it: another program may have opened it meanwhile
  // and wait for its lock to write into it, and would write into a removed file.
  if (Drop.empty()) return true;
  off_t TargetSize = 0;
  std::unique_ptr<TAppendNote> Note;
  if (TargetLock) {
    struct stat TargetSt {};
    if (::fstat(TargetLock->Fd(), &TargetSt) != 0) {
      Error = ErrnoMessage(Target, errno);
      return Refuse();
    }
    Note = std::make_unique<TAppendNote>(Source, Target, TargetSt.st_size, Drop.size(), Error);
    if (!Note->Written()) return Refuse();
    const bool Appended = AppendRanges(In, Drop, TargetLock->Fd(), Target, TargetSize, Error);
    if (const int Code = Appended ? Step("appended") : 0) {
      Error = ErrnoMessage(Target, Code);
      if (::ftruncate(TargetLock->Fd(), TargetSize) != 0) {
        Error += QStringLiteral(" (it could not be cut back)");
        Note->Keep();
      }
    }
    if (!Appended || !Error.isEmpty()) {
      if (!Appended && Error.endsWith(QStringLiteral("(it could not be cut back)"))) Note->Keep();
      return Refuse();
    }
    DropIndex(Target);
  }
  if (!RewriteInPlace(In, St, Drop, Source, Error)) {
    // The source still holds every message (or its recovery copy does): the copies in the target go again. A
    // target made by this batch is cut back to empty and stays (see above).
    if (TargetLock) {
      const bool Gone = ::ftruncate(TargetLock->Fd(), TargetSize) == 0 && ::fsync(TargetLock->Fd()) == 0;
      if (!Gone) {
        Error += (Drop.size() == 1
                      ? ZuqTranslate(QStringLiteral("; the message copied into %1 from byte %2 on is still there"))
                            .arg(Target)
                      : ZuqTranslate(QStringLiteral("; the %1 messages copied into %2 from byte %3 on are still there"))
                            .arg(Drop.size())
                            .arg(Target))
                     .arg(static_cast<qint64>(TargetSize));
        GetLogger().WriteLog(Error, lsvError);
        Note->Keep();
      }
    }
    return Refuse();
  }
  for (std::size_t r = 0; r < Refs.size(); ++r) Done[r] = At[r] >= 0;
  DropIndex(Source);
  return true;
}

bool AppendMessage(const QString& Target, const QByteArray& Raw, QString& Error) {
  TMailboxLock Lock(Target, true, 0600);
  if (!Lock.Locked()) {
    Error = Lock.Error();
    return false;
  }
  const int Out = Lock.Fd();
  struct stat St {};
  if (::fstat(Out, &St) != 0) {
    Error = ErrnoMessage(Target, errno);
    return false;
  }
  const qsizetype Nl = Raw.indexOf('\n');
  const QByteArray Eol = Nl > 0 && Raw[Nl - 1] == '\r' ? "\r\n" : "\n";
  QByteArray Data = Separator(TailOf(Out, St.st_size), Eol) + Raw;
  if (!Data.endsWith('\n')) Data += Eol;
  // Appended in place, under the locks a delivery program takes too; a failure cuts the mailbox back.
  if (::lseek(Out, 0, SEEK_END) < 0 || !WriteAll(Out, Data.constData(), Data.size()) || ::fsync(Out) != 0) {
    Error = ErrnoMessage(Target, errno);
    // A mailbox made here is cut back to empty and stays: another program may hold it open already.
    if (::ftruncate(Out, St.st_size) != 0) Error += QStringLiteral(" (it could not be cut back)");
    return false;
  }
  DropIndex(Target);
  return true;
}

bool RemoveMessage(const QString& File, std::int64_t Offset, const QByteArray& Digest, QByteArray* Raw,
                   QString& Error) {
  QByteArray Bytes;
  if (Raw && !ReadMessage(File, Offset, Digest, Bytes, Error)) return false;
  std::vector<bool> Done;
  if (!TransferMessages(File, {TMboxRef{Offset, Digest}}, QString(), Done, Error)) return false;
  if (!Done[0]) {
    Error = File + QStringLiteral(": the message changed since the scan");
    return false;
  }
  if (Raw) *Raw = Bytes;
  return true;
}

bool ReadMessage(const QString& File, std::int64_t Offset, const QByteArray& Digest, QByteArray& Raw,
                 QString& Error) {
  std::vector<TMboxMessage> Messages;
  if (!SplitMboxFile(File, Messages, Error)) return false;
  const int i = FindMessage(Messages, Offset, Digest);
  if (i < 0) {
    Error = File + QStringLiteral(": the message changed since the scan");
    return false;
  }
  const TMboxMessage& M = Messages[static_cast<std::size_t>(i)];
  return ReadRange(File, M.Offset, M.Length, Raw, Error);
}

bool ReadMovedMessage(const QString& File, const QByteArray& Digest, std::int64_t Length, QByteArray& Raw,
                      QByteArray& DigestHere, QString& Error) {
  std::vector<TMboxMessage> Messages;
  if (!SplitMboxFile(File, Messages, Error)) return false;
  // The line ends a move writes after a message that did not end with an empty line (before the next one, or at
  // the end of the mailbox) belong to it in File: its bytes there are its own and up to four of them.
  for (const TMboxMessage& M : Messages) {
    if (M.Doubtful || M.Length > 0x7FFFFFF0 || M.Length < Length || M.Length > Length + 4) continue;
    QByteArray Bytes;
    if (M.Digest != Digest && !ReadRange(File, M.Offset, M.Length, Bytes, Error)) return false;
    for (qsizetype Cut = 0; Cut <= 4; ++Cut) {
      if (Cut > 0 && (Cut > Bytes.size() || (Bytes[Bytes.size() - Cut] != '\n' && Bytes[Bytes.size() - Cut] != '\r')))
        break;
      if (Cut == 0 ? M.Digest == Digest : QCryptographicHash::hash(QByteArrayView(Bytes).first(Bytes.size() - Cut), QCryptographicHash::Sha256) == Digest) {
        if (Cut == 0 && !ReadRange(File, M.Offset, M.Length, Bytes, Error)) return false;
        Raw = Bytes.first(Bytes.size() - Cut);
        DigestHere = M.Digest;
        return true;
      }
    }
  }
  Error = File + QStringLiteral(": the message is no longer there");
  return false;
}

// ---------------------------------------------------------------------------------------------------------
// Other files shared as mailboxes are (a vCard file of several cards): rewritten in place the same way

bool RewriteLockedFile(int Fd, const struct stat& Before, const QByteArray& Old, const QByteArray& New,
                       std::int64_t From, const QString& File, QString& Error) {
  const QByteArray Name = mailpaths::Bytes(File);
  const std::int64_t OldSize = Before.st_size;
  if (Old.size() != OldSize) {
    Error = File + QStringLiteral(": changed by another program during the action; nothing was changed in it");
    return false;
  }
  if (Old == New) return true;
  qsizetype Same = 0;
  while (Same < Old.size() && Same < New.size() && Old[Same] == New[Same]) ++Same;
  From = std::clamp<std::int64_t>(From, 0, Same);
  RemoveUnfinishedCopies(File);
  const QByteArray OldTail = Old.mid(static_cast<qsizetype>(From));
  const QByteArray NewTail = New.mid(static_cast<qsizetype>(From));
  TFd Copy;
  QByteArray Recovery;
  if (const int Code = MakeRecoveryCopy(
          Fd, Before, Name, [&](int Out) { return WriteAll(Out, OldTail.constData(), OldTail.size()); }, Copy,
          Recovery)) {
    Error = Code < 0 ? File + QStringLiteral(": changed by another program during the action; nothing was changed in it")
                     : ErrnoMessage(File, Code);
    return false;
  }
  bool Appended = false;  // by a program that took no lock, while the new bytes were written
  // Where the file ends as written here: what lies after it was appended by a program that took no lock.
  std::int64_t OurEnd = OldSize;
  auto Overwrite = [&]() -> int {
    // Set first: a write that grows the file and fails half-way may have grown it.
    OurEnd = std::max<std::int64_t>(OldSize, From + NewTail.size());
    if (const int C = PwriteAll(Fd, NewTail.constData(), NewTail.size(), From)) return C;
    if (const int C = Step("overwriting")) return C;
    if (const int C = Step("overwritten")) return C;
    struct stat Now {};
    if (::fstat(Fd, &Now) != 0) return errno;
    if (Now.st_size > OurEnd) {
      Appended = true;
      return EAGAIN;
    }
    if (::ftruncate(Fd, static_cast<off_t>(From + NewTail.size())) != 0) return errno;
    OurEnd = From + NewTail.size();
    if (const int C = Step("truncated")) return C;
    if (::fsync(Fd) != 0) return errno;
    return 0;
  };
  const int Code = Overwrite();
  if (Code == 0) {
    Step("synced");
    ::unlink(Recovery.constData());
    SyncFolderOf(Name);
    return true;
  }
  // The old bytes written back; what another program appended without a lock stays after them, at every step. While
  // the file still ends where it ended, what was appended lies after the old end already, and the file is not cut at
  // all (a program appending more while the old bytes go back must not lose it to a cut). Once the file was cut or
  // grew, what was appended after the end written here is read first, then put after the old end, and only then the
  // file is cut to the old bytes and those.
  Error = Appended ? File + QStringLiteral(": changed by another program during the action") : ErrnoMessage(File, Code);
  QByteArray Tail;
  bool Back = true;
  if (OurEnd != OldSize) {
    // Until no more was appended while the part before was read.
    for (std::int64_t ReadAt = OurEnd;;) {
      struct stat Now {};
      if (!(Back = ::fstat(Fd, &Now) == 0) || Now.st_size <= ReadAt) break;
      QByteArray Part(static_cast<qsizetype>(Now.st_size - ReadAt), Qt::Uninitialized);
      if (!(Back = PreadAll(Fd, Part.data(), Part.size(), ReadAt))) break;
      Tail += Part;
      ReadAt += Part.size();
    }
  }
  Back = Back && PwriteAll(Fd, OldTail.constData(), OldTail.size(), From) == 0;
  if (OurEnd != OldSize)
    Back = Back && PwriteAll(Fd, Tail.constData(), Tail.size(), OldSize) == 0 &&
           ::ftruncate(Fd, static_cast<off_t>(OldSize + Tail.size())) == 0;
  Back = Back && ::fsync(Fd) == 0;
  if (Back) {
    ::unlink(Recovery.constData());
    SyncFolderOf(Name);
    Error += QStringLiteral("; nothing was changed in it");
  } else {
    Error += ZuqTranslate(QStringLiteral("; it could not be written back as it was: what it held from byte %1 on is "
                                         "kept in %2"))
                 .arg(From)
                 .arg(mailpaths::Text(Recovery));
    GetLogger().WriteLog(Error, lsvError);
  }
  return false;
}

}  // namespace mbox
