#include "platform/zuqIniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/zuqFd.h"
#include "platform/zuqFileOpen.h"
#include "platform/zuqSystemError.h"

namespace {

QString KeyOf(const QString& Name) { return Name.toLower(); }

// Windows-1252 code points of the bytes 0x80 to 0x9F (the rest of the range equals Latin-1; the five bytes the
// code page leaves undefined map to the control characters of the same value).
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString DecodeCp1252(const QByteArray& Data) {
  QString S;
  S.reserve(Data.size());
  for (char C : Data) {
    const auto B = static_cast<unsigned char>(C);
    S.append(B >= 0x80 && B < 0xA0 ? QChar(Cp1252High[B - 0x80]) : QChar(B));
  }
  return S;
}

// A name or value as it may stand on one line of the file: a line break inside would end the line and let the
// rest read as another key, so it is written as a blank.
QString OneLine(const QString& Text) {
  if (!Text.contains(QLatin1Char('\r')) && !Text.contains(QLatin1Char('\n'))) return Text;
  QString S = Text;
  S.replace(QLatin1Char('\r'), QLatin1Char(' '));
  S.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return S;
}

bool ParseInt64(const QString& Text, std::int64_t& Value) {
  const QString T = Text.trimmed();
  if (T.isEmpty()) return false;
  bool Ok = false;
  qint64 V = 0;
  int Pos = 0;
  bool Negative = false;
  if (T[0] == QLatin1Char('-') || T[0] == QLatin1Char('+')) {
    Negative = T[0] == QLatin1Char('-');
    Pos = 1;
  }
  const QString Rest = T.mid(Pos);
  if (Rest.startsWith(QLatin1Char('$'))) {
    const qulonglong U = Rest.mid(1).toULongLong(&Ok, 16);
    V = static_cast<qint64>(U);
  } else if (Rest.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    const qulonglong U = Rest.mid(2).toULongLong(&Ok, 16);
    V = static_cast<qint64>(U);
  } else {
    for (QChar C : Rest)
      if (!C.isDigit() || C.unicode() > '9') return false;
    V = Rest.toLongLong(&Ok, 10);
  }
  if (!Ok) return false;
  Value = Negative ? -V : V;
  return true;
}

// The general floating-point format with up to 15 significant digits and an exponent without "+" or leading
// zeros ("1234", "0.5", "1.5E20", "1E-5").
QString FormatGeneral(double Value) {
  if (std::isnan(Value)) return QStringLiteral("NAN");
  if (std::isinf(Value)) return Value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%.15G", Value);
  QString S = QString::fromLatin1(Buf);
  const int E = S.indexOf(QLatin1Char('E'));
  if (E < 0) return S;
  QString Mantissa = S.left(E);
  QString Exponent = S.mid(E + 1);
  QString Sign;
  if (Exponent.startsWith(QLatin1Char('+'))) {
    Exponent.remove(0, 1);
  } else if (Exponent.startsWith(QLatin1Char('-'))) {
    Sign = QStringLiteral("-");
    Exponent.remove(0, 1);
  }
  while (Exponent.size() > 1 && Exponent.startsWith(QLatin1Char('0'))) Exponent.remove(0, 1);
  return Mantissa + QLatin1Char('E') + Sign + Exponent;
}

mode_t CurrentUmask() {
  // Reading the mask through umask() would change it for a moment for every thread; the status file has it.
  QFile Status(QStringLiteral("/proc/self/status"));
  if (Status.open(QIODevice::ReadOnly)) {
    for (const QByteArray& Line : Status.readAll().split('\n')) {
      if (Line.startsWith("Umask:")) {
        bool Ok = false;
        const uint Mask = Line.mid(6).trimmed().toUInt(&Ok, 8);
        if (Ok) return static_cast<mode_t>(Mask & 0777);
      }
    }
  }
  return 022;
}

QString ErrnoText(int Code) {
  return QStringLiteral("[%1] %2").arg(Code).arg(twinlark::platform::SystemErrorMessage(Code));
}

}  // namespace

QString ZuqDecodeText(const QByteArray& Data) {
  if (Data.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(Data.mid(3));
  if (Data.startsWith("\xFF\xFE")) {
    QStringDecoder D(QStringDecoder::Utf16LE);
    return D(Data.mid(2));
  }
  if (Data.startsWith("\xFE\xFF")) {
    QStringDecoder D(QStringDecoder::Utf16BE);
    return D(Data.mid(2));
  }
  QStringDecoder Utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString S = Utf8(Data);
  if (!Utf8.hasError()) return S;
  // A file edited by hand in another code page may still hold UTF-8 lines that were written by us: each line
  // is read as UTF-8 when it is valid, else as Windows-1252, so one foreign byte garbles only its own line.
  S.clear();
  S.reserve(Data.size());
  qsizetype From = 0;
  while (From < Data.size()) {
    qsizetype End = From;
    while (End < Data.size() && Data[End] != '\n' && Data[End] != '\r') ++End;
    const QByteArray Line = Data.mid(From, End - From);
    QStringDecoder LineUtf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString Text = LineUtf8(Line);
    S += LineUtf8.hasError() ? DecodeCp1252(Line) : Text;
    if (End < Data.size()) S += QLatin1Char(Data[End]);
    From = End + 1;
  }
  return S;
}

QString ZuqDecodeCp1252(const QByteArray& Data) { return DecodeCp1252(Data); }

bool ZuqWriteFileAtomic(const QString& FileName, const QByteArray& Data, QString* ErrorText) {
  return ZuqWriteFileAtomicAt(QFile::encodeName(FileName), FileName, Data, ErrorText);
}

bool ZuqWriteFileAtomicAt(const QByteArray& Path, const QString& Shown, const QByteArray& Data, QString* ErrorText) {
  auto Fail = [&](const QString& What, int Code) {
    if (ErrorText) *ErrorText = What + QStringLiteral(": ") + ErrnoText(Code);
    return false;
  };
  QByteArray Target = Path;
  QString TargetName = Shown;
  // Saving over a symbolic link updates the file it points to and keeps the link.
  struct stat L {};
  if (::lstat(Target.constData(), &L) == 0 && S_ISLNK(L.st_mode)) {
    if (char* R = ::realpath(Target.constData(), nullptr)) {
      Target = QByteArray(R);
      std::free(R);
      TargetName = QFile::decodeName(Target);
    }
  }
  const int Slash = Target.lastIndexOf('/');
  const QByteArray Dir = Slash < 0 ? QByteArray(".") : (Slash == 0 ? QByteArray("/") : Target.left(Slash));
  const QByteArray Base = Slash < 0 ? Target : Target.mid(Slash + 1);
  QByteArray Temp = Dir + (Dir.endsWith('/') ? "" : "/") + "." + Base + ".XXXXXX";

  mode_t Mode = 0666 & ~CurrentUmask();
  struct stat St {};
  if (::stat(Target.constData(), &St) == 0) {
    if (S_ISDIR(St.st_mode)) return Fail(TargetName, EISDIR);
    Mode = St.st_mode & 07777;
  }

  const int Fd = ::mkostemp(Temp.data(), O_CLOEXEC);
  if (Fd < 0) return Fail(QFile::decodeName(Dir), errno);
  auto Abandon = [&](int Code) {
    ::close(Fd);
    ::unlink(Temp.constData());
    return Fail(TargetName, Code);
  };
  if (::fchmod(Fd, Mode) != 0) return Abandon(errno);
  const char* P = Data.constData();
  qsizetype Left = Data.size();
  while (Left > 0) {
    const ssize_t N = ::write(Fd, P, static_cast<size_t>(Left));
    if (N < 0) {
      if (errno == EINTR) continue;
      return Abandon(errno);
    }
    P += N;
    Left -= N;
  }
  if (::fsync(Fd) != 0) return Abandon(errno);
  if (::close(Fd) != 0) {
    const int Code = errno;
    ::unlink(Temp.constData());
    return Fail(TargetName, Code);
  }
  if (::rename(Temp.constData(), Target.constData()) != 0) {
    const int Code = errno;
    ::unlink(Temp.constData());
    return Fail(TargetName, Code);
  }
  // The rename itself must reach the disk too.
  const int DirFd = ::open(Dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirFd >= 0) {
    ::fsync(DirFd);
    ::close(DirFd);
  }
  return true;
}

TZuqIniFile::TZuqIniFile(const QString& FileName) : fFileName(FileName) {}

bool TZuqIniFile::Load(QString* ErrorText, qint64 MaxBytes) {
  Clear();
  fOverLimit = false;
  auto Fail = [&](int Code) {
    if (ErrorText) *ErrorText = fFileName + QStringLiteral(": ") + twinlark::platform::OpenErrorText(Code);
    return false;
  };
  // Only a regular file is read: a FIFO or a device put in the file's place would block the open or the read
  // for ever.
  int Err = 0;
  std::int64_t Size = 0;
  const twinlark::platform::TUniqueFd Fd(
      twinlark::platform::OpenRegularForReading(QFile::encodeName(fFileName), Err, false, &Size));
  if (!Fd.Valid()) return Err == ENOENT || Err == ENOTDIR ? true : Fail(Err);
  QByteArray Data;
  // Room for the file as it is (up to the limit) at once: grown piece by piece, a large file is held twice while
  // its buffer moves.
  Data.reserve(qsizetype(std::min<std::int64_t>(Size, MaxBytes >= 0 ? MaxBytes : Size)) + 1);
  char Buffer[65536];
  for (;;) {
    const ssize_t N = ::read(Fd.Get(), Buffer, sizeof Buffer);
    if (N < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (N == 0) break;
    if (MaxBytes >= 0 && Data.size() + N > MaxBytes) {
      fOverLimit = true;
      if (ErrorText) *ErrorText = fFileName + QStringLiteral(": larger than %1 bytes").arg(MaxBytes);
      return false;
    }
    Data.append(Buffer, N);
  }
  // The bytes go once decoded: the text and what is read from it are all that is held.
  const qint64 Bytes = Data.size();
  QString Text = ZuqDecodeText(Data);
  Data = QByteArray();
  if (!ParseText(std::move(Text), Bytes)) {
    fOverLimit = true;
    if (ErrorText)
      *ErrorText = fFileName + QStringLiteral(": more sections and keys than a file of %1 bytes may hold (they would take "
                                              "more than %2 bytes)")
                                   .arg(Bytes)
                                   .arg(MaxContentBytes(Bytes));
    return false;
  }
  return true;
}

std::int64_t TZuqIniFile::MaxContentBytes(qint64 Bytes) { return (std::int64_t(48) << 20) + 2 * Bytes; }

bool TZuqIniFile::SetBytes(const QByteArray& Data) { return ParseText(ZuqDecodeText(Data), Data.size()); }

bool TZuqIniFile::ParseText(QString Text, qint64 Bytes) {
  Clear();
  // What the content takes in memory is counted as it is read, by what each thing costs beside its text: a file of
  // more than its size allows (millions of empty sections or keys of a few bytes each) is refused before it takes
  // many times its size.
  constexpr std::int64_t SectionCost = 320, KeyCost = 128, IndexCost = 1024, IndexedKeyCost = 64;
  const std::int64_t Budget = MaxContentBytes(Bytes);
  std::int64_t Spent = 0;
  const auto Spend = [&](std::int64_t N) { return (Spent += N) <= Budget; };
  // CR LF, LF and a lone CR each end a line (an empty line between CR and LF is passed over): no name or value
  // holds a line break, so what is written (line breaks inside made blanks) reads back the same.
  Text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  fDamage.EndsInsideLine = !Text.isEmpty() && !Text.endsWith(QLatin1Char('\n'));
  TSection* Current = nullptr;
  const QStringView All(Text);
  for (qsizetype From = 0; From <= All.size();) {
    qsizetype Nl = All.indexOf(QLatin1Char('\n'), From);
    if (Nl < 0) Nl = All.size();
    const QStringView Line = All.mid(From, Nl - From);
    const bool LastLine = Nl == All.size();
    From = Nl + 1;
    const QStringView Trimmed = Line.trimmed();
    if (Trimmed.isEmpty() || Trimmed.startsWith(QLatin1Char(';'))) continue;
    if (Trimmed.contains(QChar(0))) {
      ++fDamage.UnreadLines;
      continue;
    }
    if (Trimmed.startsWith(QLatin1Char('[')) && Trimmed.endsWith(QLatin1Char(']'))) {
      const std::size_t Before = fSections.size();
      Current = &GetOrAddSection(Trimmed.mid(1, Trimmed.size() - 2).trimmed().toString());
      if (fSections.size() != Before && !Spend(SectionCost + 2 * Current->Name.size())) {
        Clear();
        return false;
      }
      continue;
    }
    const qsizetype Eq = Line.indexOf(QLatin1Char('='));
    const QString Name = Eq < 0 ? QString() : Line.left(Eq).trimmed().toString();
    if (!Current || Name.isEmpty()) {
      if (!Trimmed.startsWith(QLatin1Char('#'))) ++fDamage.UnreadLines;  // a "#" note of a hand edit is no damage
      continue;
    }
    const QString K = KeyOf(Name);
    if (FindEntry(*Current, K) >= 0) continue;  // the first of two equal keys counts
    const std::size_t Keys = Current->Entries.size() + 1;
    const std::int64_t Index = Keys < IndexedFrom ? 0 : Keys == IndexedFrom ? IndexCost + IndexedFrom * IndexedKeyCost : IndexedKeyCost;
    if (!Spend(KeyCost + Index + 2 * (Line.size() - 1))) {
      Clear();
      return false;
    }
    AddEntry(*Current, K, {Name, Line.mid(Eq + 1).toString()});
    if (fDamage.EndsInsideLine && LastLine) {
      fDamage.LastSection = Current->Name;
      fDamage.LastKey = Name;
    }
  }
  return true;
}

void TZuqIniFile::TakeContentOf(TZuqIniFile& Other) {
  if (&Other == this) return;
  fDamage = std::exchange(Other.fDamage, {});
  fSections = std::exchange(Other.fSections, {});
  fSectionIndex = std::exchange(Other.fSectionIndex, {});
}

void TZuqIniFile::CopyContentOf(const TZuqIniFile& Other) {
  if (&Other == this) return;
  fDamage = Other.fDamage;
  fSections = Other.fSections;
  fSectionIndex = Other.fSectionIndex;
}

QByteArray TZuqIniFile::ToBytes() const {
  QString Text;
  for (const TSection& S : fSections) {
    Text += QLatin1Char('[') + OneLine(S.Name) + QStringLiteral("]\r\n");
    for (const TEntry& E : S.Entries) Text += OneLine(E.Name) + QLatin1Char('=') + OneLine(E.Value) + QStringLiteral("\r\n");
    Text += QStringLiteral("\r\n");
  }
  return QByteArray("\xEF\xBB\xBF") + Text.toUtf8();
}

bool TZuqIniFile::UpdateFile(QString* ErrorText) const { return ZuqWriteFileAtomic(fFileName, ToBytes(), ErrorText); }

const TZuqIniFile::TSection* TZuqIniFile::FindSection(const QString& Section) const {
  const auto It = fSectionIndex.constFind(KeyOf(Section));
  return It == fSectionIndex.constEnd() ? nullptr : &fSections[*It];
}

TZuqIniFile::TSection& TZuqIniFile::GetOrAddSection(const QString& Section) {
  const QString K = KeyOf(Section);
  const auto It = fSectionIndex.constFind(K);
  if (It != fSectionIndex.constEnd()) return fSections[*It];
  fSectionIndex.insert(K, fSections.size());
  fSections.push_back(TSection{Section, {}, {}});
  return fSections.back();
}

const QString* TZuqIniFile::FindValue(const QString& Section, const QString& Ident) const {
  const TSection* S = FindSection(Section);
  if (!S) return nullptr;
  const std::ptrdiff_t At = FindEntry(*S, KeyOf(Ident));
  return At < 0 ? nullptr : &S->Entries[static_cast<std::size_t>(At)].Value;
}

std::ptrdiff_t TZuqIniFile::FindEntry(const TSection& S, const QString& Key) {
  if (S.Entries.size() >= IndexedFrom) {
    const auto It = S.Index.constFind(Key);
    return It == S.Index.constEnd() ? -1 : static_cast<std::ptrdiff_t>(*It);
  }
  for (std::size_t I = 0; I < S.Entries.size(); ++I)
    if (KeyOf(S.Entries[I].Name) == Key) return static_cast<std::ptrdiff_t>(I);
  return -1;
}

void TZuqIniFile::AddEntry(TSection& S, const QString& Key, TEntry Entry) {
  S.Entries.push_back(std::move(Entry));
  if (S.Entries.size() > IndexedFrom) S.Index.insert(Key, S.Entries.size() - 1);
  else if (S.Entries.size() == IndexedFrom) RebuildKeyIndex(S);
}

void TZuqIniFile::RebuildSectionIndex() {
  fSectionIndex.clear();
  for (std::size_t I = 0; I < fSections.size(); ++I) fSectionIndex.insert(KeyOf(fSections[I].Name), I);
}

void TZuqIniFile::RebuildKeyIndex(TSection& S) {
  S.Index.clear();
  if (S.Entries.size() < IndexedFrom) return;
  for (std::size_t I = 0; I < S.Entries.size(); ++I) S.Index.insert(KeyOf(S.Entries[I].Name), I);
}

bool TZuqIniFile::SectionExists(const QString& Section) const { return FindSection(Section) != nullptr; }

bool TZuqIniFile::ValueExists(const QString& Section, const QString& Ident) const {
  return FindValue(Section, Ident) != nullptr;
}

QString TZuqIniFile::ReadString(const QString& Section, const QString& Ident, const QString& Default) const {
  const QString* V = FindValue(Section, Ident);
  return V ? *V : Default;
}

std::int32_t TZuqIniFile::ReadInteger(const QString& Section, const QString& Ident, std::int32_t Default) const {
  const QString* V = FindValue(Section, Ident);
  std::int64_t N = 0;
  if (!V || !ParseInt64(*V, N)) return Default;
  // Hexadecimal values take the full 32 bits, as the writer of such values meant them.
  if (N > std::numeric_limits<std::uint32_t>::max() || N < std::numeric_limits<std::int32_t>::min()) return Default;
  const QString T = V->trimmed();
  const bool Hex = T.contains(QLatin1Char('$')) || T.contains(QLatin1String("0x"), Qt::CaseInsensitive);
  if (!Hex && N > std::numeric_limits<std::int32_t>::max()) return Default;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(N));
}

std::int64_t TZuqIniFile::ReadInt64(const QString& Section, const QString& Ident, std::int64_t Default) const {
  const QString* V = FindValue(Section, Ident);
  std::int64_t N = 0;
  return V && ParseInt64(*V, N) ? N : Default;
}

bool TZuqIniFile::ReadBool(const QString& Section, const QString& Ident, bool Default) const {
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

double TZuqIniFile::ReadFloat(const QString& Section, const QString& Ident, double Default) const {
  const QString* V = FindValue(Section, Ident);
  if (!V) return Default;
  bool Ok = false;
  const double D = V->trimmed().toDouble(&Ok);
  return Ok ? D : Default;
}

void TZuqIniFile::WriteString(const QString& Section, const QString& Ident, const QString& Value) {
  TSection& S = GetOrAddSection(Section);
  const QString K = KeyOf(Ident);
  if (const std::ptrdiff_t At = FindEntry(S, K); At >= 0) {
    S.Entries[static_cast<std::size_t>(At)].Value = Value;
    return;
  }
  AddEntry(S, K, {Ident, Value});
}

void TZuqIniFile::WriteInteger(const QString& Section, const QString& Ident, std::int32_t Value) {
  WriteString(Section, Ident, QString::number(Value));
}

void TZuqIniFile::WriteInt64(const QString& Section, const QString& Ident, std::int64_t Value) {
  WriteString(Section, Ident, QString::number(Value));
}

void TZuqIniFile::WriteBool(const QString& Section, const QString& Ident, bool Value) {
  WriteString(Section, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TZuqIniFile::WriteFloat(const QString& Section, const QString& Ident, double Value) {
  WriteString(Section, Ident, FormatGeneral(Value));
}

QStringList TZuqIniFile::ReadSections() const {
  QStringList L;
  for (const TSection& S : fSections) L << S.Name;
  return L;
}

QStringList TZuqIniFile::ReadSection(const QString& Section) const {
  QStringList L;
  if (const TSection* S = FindSection(Section))
    for (const TEntry& E : S->Entries) L << E.Name;
  return L;
}

QStringList TZuqIniFile::ReadSectionValues(const QString& Section) const {
  QStringList L;
  if (const TSection* S = FindSection(Section))
    for (const TEntry& E : S->Entries) L << E.Name + QLatin1Char('=') + E.Value;
  return L;
}

void TZuqIniFile::EraseSection(const QString& Section) {
  const auto It = fSectionIndex.constFind(KeyOf(Section));
  if (It == fSectionIndex.constEnd()) return;
  fSections.erase(fSections.begin() + static_cast<std::ptrdiff_t>(*It));
  RebuildSectionIndex();
}

void TZuqIniFile::DeleteKey(const QString& Section, const QString& Ident) {
  const auto SIt = fSectionIndex.constFind(KeyOf(Section));
  if (SIt == fSectionIndex.constEnd()) return;
  TSection& S = fSections[*SIt];
  const std::ptrdiff_t At = FindEntry(S, KeyOf(Ident));
  if (At < 0) return;
  S.Entries.erase(S.Entries.begin() + At);
  RebuildKeyIndex(S);
}

void TZuqIniFile::Clear() {
  fDamage = {};
  fSections.clear();
  fSectionIndex.clear();
}
