#include "plugins/mail/zuqVCard.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>

#include "core/zuqScanLog.h"
#include "platform/zuqIniFile.h"

namespace vcard {

namespace {

bool StartsWithNoCase(const QByteArray& Line, const char* Prefix) {
  const QByteArray P(Prefix);
  return Line.size() >= P.size() && Line.left(P.size()).compare(P, Qt::CaseInsensitive) == 0;
}

// The line without its line end.
QByteArray Chomp(QByteArray L) {
  while (L.endsWith('\n') || L.endsWith('\r')) L.chop(1);
  return L;
}

bool IsQuotedPrintable(const QByteArray& Params) {
  return Params.toUpper().contains("QUOTED-PRINTABLE");
}

// The texts every card repeats (its first and last line, their name and value), held once for all cards: a file of
// a great many short cards then costs little more than its cards' places.
QByteArray Shared(const QByteArray& Text) {
  static const QByteArray Common[] = {"BEGIN",         "END",         "VCARD",       "VERSION",   "FN",
                                      "N",             "EMAIL",       "UID",         "REV",       "BEGIN:VCARD\r\n",
                                      "BEGIN:VCARD\n", "END:VCARD\r\n", "END:VCARD\n", "3.0",       "2.1",
                                      "4.0"};
  if (Text.size() > 13) return Text;
  for (const QByteArray& C : Common)
    if (Text == C) return C;
  return Text;
}

// Splits a logical line into group, name, parameters and value. The value starts after the first ':' that is
// not inside a quoted parameter value.
void SplitLine(TVCardLine& L, const QByteArray& Logical) {
  qsizetype Colon = -1;
  bool Quoted = false;
  for (qsizetype i = 0; i < Logical.size(); ++i) {
    const char c = Logical[i];
    if (c == '"') Quoted = !Quoted;
    if (c == ':' && !Quoted) {
      Colon = i;
      break;
    }
  }
  const QByteArray Head = Colon < 0 ? Logical : Logical.left(Colon);
  L.Value = Colon < 0 ? QByteArray() : Logical.mid(Colon + 1);
  const qsizetype Semi = Head.indexOf(';');
  QByteArray NamePart = Semi < 0 ? Head : Head.left(Semi);
  L.Params = Semi < 0 ? QByteArray() : Head.mid(Semi + 1);
  const qsizetype Dot = NamePart.indexOf('.');
  if (Dot >= 0) {
    L.Group = NamePart.left(Dot);
    NamePart = NamePart.mid(Dot + 1);
  }
  L.Name = Shared(NamePart.trimmed().toUpper());
  L.Value = Shared(L.Value);
}

QByteArray QpDecode(const QByteArray& In) {
  QByteArray Out;
  Out.reserve(In.size());
  for (qsizetype i = 0; i < In.size(); ++i) {
    const char c = In[i];
    if (c == '=' && i + 2 < In.size()) {
      bool Ok = false;
      const int v = In.mid(i + 1, 2).toInt(&Ok, 16);
      if (Ok) {
        Out.append(static_cast<char>(v));
        i += 2;
        continue;
      }
    }
    Out.append(c);
  }
  return Out;
}

QString Unescape(const QString& S) {
  QString R;
  R.reserve(S.size());
  for (qsizetype i = 0; i < S.size(); ++i) {
    const QChar c = S[i];
    if (c == QLatin1Char('\\') && i + 1 < S.size()) {
      const QChar n = S[++i];
      if (n == QLatin1Char('n') || n == QLatin1Char('N'))
        R += QLatin1Char('\n');
      else
        R += n;
      continue;
    }
    R += c;
  }
  return R;
}

// Splits a structured value at ';' that is not escaped. The value is text already: in a multi-byte character set
// (Shift_JIS, GBK, Big5) the second byte of a character may be a '\' of its own, which escapes nothing.
QStringList SplitStructured(const QString& Value) {
  QStringList Parts;
  QString Cur;
  for (qsizetype i = 0; i < Value.size(); ++i) {
    const QChar c = Value[i];
    if (c == u'\\' && i + 1 < Value.size()) {
      Cur += c;
      Cur += Value[++i];
      continue;
    }
    if (c == u';') {
      Parts << Cur;
      Cur.clear();
      continue;
    }
    Cur += c;
  }
  Parts << Cur;
  return Parts;
}

}  // namespace

namespace {
// A character set a card names that no converter knows: said once in the log (per name and run), however many
// values carry it.
void LogUnknownCharset(const QByteArray& Charset) {
  static std::mutex Lock;
  static std::set<QByteArray> Told;
  {
    const std::lock_guard<std::mutex> Hold(Lock);
    if (Told.size() >= 64 || !Told.insert(Charset).second) return;
  }
  GetLogger().WriteLog(QStringLiteral("[Scan]: a contact names the character set \"%1\", which is not known here; its "
                                      "text is read as UTF-8, else as Windows-1252")
                           .arg(QString::fromLatin1(Charset.left(64))),
                       lsvWarning);
}

// Bytes of a value (already freed of quoted-printable) as text in the CHARSET the line's parameters name: any
// character set Qt's converters know by name (the code pages of vCard 2.1 exports: windows-1251, Shift_JIS,
// GBK, KOI8-R, ...). Bytes that are no text in it (a wrong label) and an unknown name are read as UTF-8 where
// valid, else as Windows-1252, byte for byte: never replaced by one and the same mark, which would make two
// different names read the same. UnicodeText: the bytes came from a file stored in a Unicode form that says so
// (a byte order mark, UTF-16), whose editor changed the file's characters but left the label as it was.
QString DecodeCharset(const QByteArray& Bytes, const QByteArray& Params, bool UnicodeText = false) {
  const QByteArray Upper = Params.toUpper();
  const qsizetype Cs = Upper.indexOf("CHARSET=");
  const QByteArray Charset =
      Cs < 0 ? QByteArray() : Upper.mid(Cs + 8).split(';').value(0).replace('"', "").trimmed();
  if (UnicodeText || Charset.isEmpty() || Charset == "UTF-8" || Charset == "UTF8" || Charset == "US-ASCII")
    return ZuqDecodeText(Bytes);
  if (Charset == "ISO-8859-1" || Charset == "LATIN1") return QString::fromLatin1(Bytes);
  QStringDecoder D(Charset.constData(), QStringConverter::Flag::Stateless);
  if (!D.isValid()) {
    LogUnknownCharset(Charset);
    return ZuqDecodeText(Bytes);
  }
  const QString Text = D(Bytes);
  return D.hasError() ? ZuqDecodeText(Bytes) : Text;
}
}  // namespace

QString DecodeValue(const QByteArray& Value, const QByteArray& Params, const QString& Version, bool UnicodeText) {
  const bool Qp = IsQuotedPrintable(Params);
  // Quoted-printable bytes keep the label they were written under, whatever the file's own form became.
  const QString Text = DecodeCharset(Qp ? QpDecode(Value) : Value, Params, UnicodeText && !Qp);
  // 2.1 escapes only ';' in structured values; 3.0 and 4.0 escape '\', ',', ';' and newlines everywhere.
  if (Version != QLatin1String("2.1")) return Unescape(Text);
  return Text;
}

QByteArray EncodeValue(const QString& Text, const QString& Version) {
  QString S = Text;
  if (Version != QLatin1String("2.1")) {
    S.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    S.replace(QLatin1Char(','), QLatin1String("\\,"));
    S.replace(QLatin1Char(';'), QLatin1String("\\;"));
  }
  S.replace(QLatin1Char('\n'), QLatin1String("\\n"));
  S.remove(QLatin1Char('\r'));
  return S.toUtf8();
}

const TVCardLine* TVCard::Find(const char* Name) const {
  for (const TVCardLine& L : Lines)
    if (L.Name == Name && !L.Nested) return &L;
  return nullptr;
}

QString TVCard::Decode(const TVCardLine& L) const { return DecodeValue(L.Value, L.Params, Version(), UnicodeText); }

QString TVCard::Version() const {
  const TVCardLine* L = Find("VERSION");
  return L ? QString::fromLatin1(L->Value.trimmed()) : QString();
}

QString TVCard::FullName() const {
  const TVCardLine* L = Find("FN");
  return L ? Decode(*L).trimmed() : QString();
}

QString TVCard::FileAs() const {
  const TVCardLine* L = Find("N");
  if (!L) return {};
  // In the line's CHARSET, as FN is read (a phone's card of N alone is often Latin-1), then split.
  const bool Qp = IsQuotedPrintable(L->Params);
  const QStringList Parts =
      SplitStructured(DecodeCharset(Qp ? QpDecode(L->Value) : L->Value, L->Params, UnicodeText && !Qp));
  const QString Family = Unescape(Parts.value(0)).trimmed();
  const QString Given = Unescape(Parts.value(1)).trimmed();
  if (!Family.isEmpty() && !Given.isEmpty()) return Family + QStringLiteral(", ") + Given;
  return Family.isEmpty() ? Given : Family;
}

QStringList TVCard::Emails() const {
  QStringList R;
  for (const TVCardLine& L : Lines)
    if (L.Name == "EMAIL" && !L.Nested) R << Decode(L).trimmed();
  return R;
}

QString TVCard::Uid() const {
  const TVCardLine* L = Find("UID");
  return L ? Decode(*L).trimmed() : QString();
}

QDateTime TVCard::Rev() const {
  const TVCardLine* L = Find("REV");
  if (!L) return {};
  const QString S = QString::fromLatin1(L->Value.trimmed());
  // Basic (20240102T030405Z) and extended (2024-01-02T03:04:05Z) forms, with or without the time.
  static const char* const Formats[] = {"yyyyMMdd'T'HHmmss'Z'", "yyyy-MM-dd'T'HH:mm:ss'Z'", "yyyyMMdd'T'HHmmss",
                                        "yyyy-MM-dd'T'HH:mm:ss", "yyyyMMdd", "yyyy-MM-dd"};
  for (const char* F : Formats) {
    QDateTime D = QDateTime::fromString(S, QString::fromLatin1(F));
    if (D.isValid()) {
      if (S.endsWith(QLatin1Char('Z'))) D.setTimeSpec(Qt::UTC);
      return D;
    }
  }
  QDateTime D = QDateTime::fromString(S, Qt::ISODate);
  return D;
}

bool TVCard::IsGroup() const {
  for (const TVCardLine& L : Lines) {
    if (L.Nested) continue;
    const QByteArray V = L.Value.trimmed().toLower();
    if ((L.Name == "KIND" || L.Name == "X-ADDRESSBOOKSERVER-KIND") && V == "group") return true;
    if (L.Name == "X-OUTLOOK-DISTLIST" || L.Name == "MEMBER") return true;
  }
  return false;
}

namespace {
// The parameters as one text: upper case, sorted, without those that only say how the value is encoded.
QByteArray ShownParams(const QByteArray& Params) {
  QList<QByteArray> Kept;
  for (const QByteArray& P : Params.toUpper().split(';')) {
    const QByteArray T = P.trimmed();
    if (T.isEmpty() || T.startsWith("ENCODING=") || T.startsWith("CHARSET=") || T == "QUOTED-PRINTABLE" ||
        T == "BASE64" || T == "8BIT")
      continue;
    Kept << T;
  }
  std::sort(Kept.begin(), Kept.end());
  return Kept.join(';');
}

// The logical lines of a run of raw lines: folded continuations and quoted-printable soft breaks joined.
QList<QByteArray> LogicalLines(const QByteArray& Raw) {
  QList<QByteArray> Out;
  bool Qp = false;
  for (QByteArray Line : Raw.split('\n')) {
    if (Line.endsWith('\r')) Line.chop(1);
    if (!Out.isEmpty() && !Line.isEmpty() && (Line[0] == ' ' || Line[0] == '\t')) {
      Out.back() += Line.sliced(1);
    } else if (!Out.isEmpty() && Qp && Out.back().endsWith('=')) {
      Out.back().chop(1);
      Out.back() += Line;
    } else if (!Line.trimmed().isEmpty()) {
      Out << Line;
      TVCardLine L;
      SplitLine(L, Line);
      Qp = IsQuotedPrintable(L.Params);
    }
  }
  return Out;
}
}  // namespace

QByteArray TVCard::ContentKey() const {
  const QString Ver = Version();
  QList<QByteArray> Entries;
  const auto Add = [&](const TVCardLine& L) {
    if (L.Name.isEmpty() || L.Name == "BEGIN" || L.Name == "END" || L.Name == "VERSION" || L.Name == "PRODID" ||
        L.Name == "REV" || L.Name == "UID")
      return;
    QByteArray Value = L.Value;
    if (IsQuotedPrintable(L.Params))
      while (Value.endsWith('=')) Value.chop(1);
    const QString Text =
        DecodeValue(Value, L.Params, Ver, UnicodeText).trimmed().normalized(QString::NormalizationForm_C);
    // An empty structured value ("N:;;;;", an ADR of separators) shows nothing.
    if (std::all_of(Text.cbegin(), Text.cend(), [](QChar C) { return C == u';' || C == u',' || C.isSpace(); })) return;
    Entries << L.Name + ';' + ShownParams(L.Params) + ':' + Text.toUtf8();
  };
  for (const TVCardLine& L : Lines) {
    if (L.Nested) {
      // A card held inside this one (vCard 2.1 AGENT) is shown as it stands.
      for (const QByteArray& Inner : LogicalLines(L.Raw)) Entries << "AGENT-CARD:" + Inner.trimmed();
    } else if (!L.Name.isEmpty()) {
      Add(L);
    } else {
      for (const QByteArray& Logical : LogicalLines(L.Raw)) {
        TVCardLine P;
        SplitLine(P, Logical);
        Add(P);
      }
    }
  }
  std::sort(Entries.begin(), Entries.end());
  return Entries.join('\n');
}

QByteArray TVCard::LineEnd() const {
  for (const TVCardLine& L : Lines)
    if (L.Name.isEmpty() ? L.Raw.contains("\r\n") : L.Raw.endsWith("\r\n")) return "\r\n";
  return "\n";
}

void TVCard::SetEmails(const QStringList& Emails) {
  const QString Ver = Version();
  const QByteArray Eol = LineEnd();
  std::vector<std::size_t> At;
  for (std::size_t i = 0; i < Lines.size(); ++i)
    if (Lines[i].Name == "EMAIL" && !Lines[i].Nested) At.push_back(i);
  const QStringList Old = this->Emails();
  // Changed values in place, keeping group and parameters (the encoding parameters go: the value is plain now).
  for (std::size_t k = 0; k < At.size() && k < static_cast<std::size_t>(Emails.size()); ++k) {
    if (Old[static_cast<qsizetype>(k)] == Emails[static_cast<qsizetype>(k)]) continue;
    TVCardLine& L = Lines[At[k]];
    QList<QByteArray> Params;
    for (const QByteArray& P : L.Params.split(';')) {
      const QByteArray U = P.toUpper();
      if (P.isEmpty() || U.startsWith("ENCODING=") || U == "QUOTED-PRINTABLE" || U.startsWith("CHARSET=")) continue;
      Params << P;
    }
    L.Params = Params.join(';');
    L.Value = EncodeValue(Emails[static_cast<qsizetype>(k)], Ver);
    L.Raw = (L.Group.isEmpty() ? QByteArray() : L.Group + '.') + "EMAIL" +
            (L.Params.isEmpty() ? QByteArray() : ';' + L.Params) + ':' + L.Value + Eol;
  }
  // Lines beyond the new count go, from the back so the positions stay valid.
  for (std::size_t k = At.size(); k-- > static_cast<std::size_t>(Emails.size());)
    Lines.erase(Lines.begin() + static_cast<std::ptrdiff_t>(At[k]));
  // New addresses after the last EMAIL line, else before END.
  if (static_cast<std::size_t>(Emails.size()) > At.size()) {
    std::size_t Pos = Lines.size();
    if (!At.empty()) {
      Pos = At.back() + 1;
    } else {
      for (std::size_t i = 0; i < Lines.size(); ++i)
        if (Lines[i].Name == "END" && !Lines[i].Nested) Pos = i;
    }
    const QByteArray Head = Ver == QLatin1String("2.1")   ? QByteArray("EMAIL;INTERNET:")
                            : Ver == QLatin1String("3.0") ? QByteArray("EMAIL;TYPE=INTERNET:")
                                                          : QByteArray("EMAIL:");
    for (qsizetype k = static_cast<qsizetype>(At.size()); k < Emails.size(); ++k) {
      TVCardLine L;
      L.Name = "EMAIL";
      L.Value = EncodeValue(Emails[k], Ver);
      L.Params = Head.mid(6, Head.size() - 7);
      L.Raw = Head + L.Value + Eol;
      Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(Pos++), L);
    }
  }
}

QByteArray TVCard::ToBytes() const {
  QByteArray R;
  for (const TVCardLine& L : Lines) R += L.Raw;
  return R;
}

QByteArray TVCardFile::ToBytes() const {
  QByteArray R;
  for (std::size_t i = 0; i < Cards.size(); ++i) {
    if (i < Gaps.size()) R += Gaps[i];
    R += Cards[i].ToBytes();
  }
  if (Gaps.size() > Cards.size()) R += Gaps.back();
  return R;
}

QString TVCard::ShownText() const {
  QString R;
  QByteArray Params;  // of the logical line the physical line belongs to
  bool Qp = false, QpGoesOn = false;
  for (const TVCardLine& L : Lines) {
    for (qsizetype From = 0; From < L.Raw.size();) {
      qsizetype End = L.Raw.indexOf('\n', From);
      End = End < 0 ? L.Raw.size() : End + 1;
      const QByteArray Line = L.Raw.mid(From, End - From);
      From = End;
      const bool Folded = !Line.isEmpty() && (Line[0] == ' ' || Line[0] == '\t');
      if (!Folded && !QpGoesOn) {
        TVCardLine Head;
        SplitLine(Head, Chomp(Line));
        Params = Head.Params;
        Qp = IsQuotedPrintable(Params);
      }
      QpGoesOn = Qp && Chomp(Line).endsWith('=');
      // Quoted-printable text is shown as it stands (it is ASCII); the name and parameters are ASCII in every
      // character set a card may name.
      R += Qp ? ZuqDecodeText(Line) : DecodeCharset(Line, Params, UnicodeText);
    }
  }
  return R;
}

QString TVCardFile::ShownText() const {
  QString R;
  for (std::size_t i = 0; i < Cards.size(); ++i) {
    if (i < Gaps.size()) R += ZuqDecodeText(Gaps[i]);
    R += Cards[i].ShownText();
  }
  if (Gaps.size() > Cards.size()) R += ZuqDecodeText(Gaps.back());
  return R;
}

void TVCardFile::RemoveCard(std::size_t Index) {
  if (Index >= Cards.size()) return;
  Cards.erase(Cards.begin() + static_cast<std::ptrdiff_t>(Index));
  // The text before and after the card becomes one gap: nothing but the card's own bytes goes.
  if (Index + 1 < Gaps.size()) {
    Gaps[Index] += Gaps[Index + 1];
    Gaps.erase(Gaps.begin() + static_cast<std::ptrdiff_t>(Index) + 1);
  }
}

namespace {
// The properties a card is read for (its name, addresses, identity, date, kind) and the lines that shape it.
// Every other line is only ever written back as it stands, so lines of other properties that follow each other
// are held together as one run of bytes: a card of millions of lines costs its bytes, not millions of lines.
bool PropertyRead(const QByteArray& Name) {
  static const char* const Names[] = {"BEGIN", "END",  "VERSION", "FN",   "N",
                                      "EMAIL", "UID",  "REV",     "KIND", "X-ADDRESSBOOKSERVER-KIND",
                                      "AGENT", "MEMBER", "X-OUTLOOK-DISTLIST"};
  for (const char* N : Names)
    if (Name == N) return true;
  return false;
}

// The line in Data that starts at Pos, with its line end (up to just past the next LF, or the end).
qsizetype LineEndAt(const QByteArray& Data, qsizetype Pos) {
  const qsizetype Nl = Data.indexOf('\n', Pos);
  return Nl < 0 ? Data.size() : Nl + 1;
}

// The line from Pos to End without its line end.
QByteArrayView ChompedAt(const QByteArray& Data, qsizetype Pos, qsizetype End) {
  while (End > Pos && (Data[End - 1] == '\n' || Data[End - 1] == '\r')) --End;
  return QByteArrayView(Data.constData() + Pos, End - Pos);
}
}  // namespace

namespace {
// ParseVCardFile; with a Sink, each card is handed to it as it is read and not kept (nor the text between cards).
TVCardFile ParseCards(const QByteArray& Data, const std::function<void(TVCard&)>* Sink) {
  TVCardFile F;
  std::size_t Count = 0;
  QByteArray Gap;
  TVCard Card;
  bool In = false;
  int Depth = 0;  // of cards held inside the one being read
  // Whether the card's last line is a run of lines of other properties, which the next such line joins.
  bool LastIsRun = false;
  for (qsizetype Pos = 0; Pos < Data.size();) {
    qsizetype End = LineEndAt(Data, Pos);
    const QByteArrayView Line = ChompedAt(Data, Pos, End);
    if (!In) {
      if (StartsWithNoCase(Line.trimmed().toByteArray(), "BEGIN:VCARD")) {
        if (Count >= MaxCardsPerFile) {
          TVCardFile Refused;
          Refused.Gaps.push_back(Data);
          Refused.Writable = false;
          Refused.Unreadable = QString::fromLatin1(TooManyCardsText);
          return Refused;
        }
        In = true;
        Card = TVCard();
        LastIsRun = false;
        if (!Sink) F.Gaps.push_back(Gap);
        Gap.clear();
      } else {
        if (!Sink) Gap.append(Data.constData() + Pos, End - Pos);
        Pos = End;
        continue;
      }
    }
    // One logical line: folded continuations (a leading space or tab) and quoted-printable soft breaks.
    TVCardLine L;
    QByteArray Logical = Line.toByteArray();
    const qsizetype Start = Pos;
    Pos = End;
    SplitLine(L, Logical);
    const bool Qp = IsQuotedPrintable(L.Params);
    while (Pos < Data.size()) {
      const qsizetype NextEnd = LineEndAt(Data, Pos);
      const QByteArrayView Next = ChompedAt(Data, Pos, NextEnd);
      if (!Next.isEmpty() && (Next[0] == ' ' || Next[0] == '\t')) {
        Logical += Next.sliced(1);
      } else if (Qp && Logical.endsWith('=')) {
        Logical.chop(1);
        Logical += Next;
      } else {
        break;
      }
      Pos = NextEnd;
    }
    SplitLine(L, Logical);
    Logical.clear();
    if (Qp) {
      // Soft breaks were joined above; a value still ending in '=' had a soft break at the very end.
      while (L.Value.endsWith('=')) L.Value.chop(1);
    }
    const QByteArray Value = L.Value.trimmed().toUpper();
    // An inner card: any BEGIN:VCARD after the card's own first line (on the lines after "AGENT:", or nested
    // without one, as vCard 2.1 writers put a card inside a card), read to its own END, as readers of 2.1 read it.
    const bool Begin = L.Name == "BEGIN" && Value == "VCARD" && !Card.Lines.empty();
    const bool EndLine = L.Name == "END" && Value == "VCARD";
    bool Nested = false;
    if (Depth > 0 || Begin) {
      // A line of an inner card: it stays in this card's bytes, but is none of its properties.
      Nested = true;
      if (Begin) ++Depth;
      if (EndLine) --Depth;
    } else if (L.Name == "AGENT" && Value == "BEGIN:VCARD") {
      // "AGENT:BEGIN:VCARD": the inner card starts on the property's own line.
      Depth = 1;
    }
    if (Nested || !PropertyRead(L.Name)) {
      if (LastIsRun) {
        Card.Lines.back().Raw.append(Data.constData() + Start, Pos - Start);
      } else {
        TVCardLine Run;
        Run.Raw = Data.mid(Start, Pos - Start);
        Run.Nested = Nested;
        Card.Lines.push_back(std::move(Run));
        LastIsRun = true;
      }
      continue;
    }
    // A run of lines ends here: it gives back the room its growing took.
    if (LastIsRun) Card.Lines.back().Raw.squeeze();
    L.Raw = Shared(Data.mid(Start, Pos - Start));
    Card.Lines.push_back(std::move(L));
    LastIsRun = false;
    if (EndLine) {
      ++Count;
      if (Sink) (*Sink)(Card);
      else F.Cards.push_back(std::move(Card));
      In = false;
    }
  }
  if (In) {
    if (LastIsRun) Card.Lines.back().Raw.squeeze();
    ++Count;
    if (Sink) (*Sink)(Card);
    else F.Cards.push_back(std::move(Card));
  }
  F.Gaps.push_back(Gap);
  return F;
}
}  // namespace

TVCardFile ParseVCardFile(const QByteArray& Data) { return ParseCards(Data, nullptr); }

namespace {
const QByteArray Utf8Bom("\xEF\xBB\xBF");
const QByteArray Utf16LEBom("\xFF\xFE");
const QByteArray Utf16BEBom("\xFE\xFF");

// UTF-16 without a byte order mark: text never holds a NUL, but the ASCII of a card stored in UTF-16 puts one in
// every other byte. Odd: the NULs are the second byte of each pair (little-endian).
bool LooksUtf16(const QByteArray& Raw, bool& LittleEndian) {
  if (Raw.size() < 2 || Raw.size() % 2 != 0) return false;
  const qsizetype N = std::min<qsizetype>(Raw.size(), 1024);
  int Even = 0, Odd = 0;
  for (qsizetype i = 0; i < N; ++i)
    if (Raw[i] == '\0') ++(i % 2 == 0 ? Even : Odd);
  if (Odd > 0 && Even == 0 && Odd * 4 >= N / 2) {
    LittleEndian = true;
    return true;
  }
  if (Even > 0 && Odd == 0 && Even * 4 >= N / 2) {
    LittleEndian = false;
    return true;
  }
  return false;
}
}  // namespace

bool DecodeVCardBytes(const QByteArray& Raw, QByteArray& Text, TVCardEncoding& Encoding) {
  bool Little = true;
  qsizetype Skip = 0;
  if (Raw.startsWith(Utf8Bom)) {
    Encoding = TVCardEncoding::Utf8Bom;
    Text = Raw.mid(Utf8Bom.size());
    return true;
  }
  if (Raw.startsWith(Utf16LEBom)) {
    Encoding = TVCardEncoding::Utf16LEBom;
    Skip = 2;
  } else if (Raw.startsWith(Utf16BEBom)) {
    Encoding = TVCardEncoding::Utf16BEBom;
    Little = false;
    Skip = 2;
  } else if (LooksUtf16(Raw, Little)) {
    Encoding = Little ? TVCardEncoding::Utf16LE : TVCardEncoding::Utf16BE;
  } else {
    Encoding = TVCardEncoding::Utf8;
    Text = Raw;
    return true;
  }
  if ((Raw.size() - Skip) % 2 != 0) return false;
  QStringDecoder D(Little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE, QStringConverter::Flag::Stateless);
  const QString S = D.decode(QByteArrayView(Raw).sliced(Skip));
  if (D.hasError()) return false;
  Text = S.toUtf8();
  return true;
}

QByteArray EncodeVCardBytes(const QByteArray& Text, TVCardEncoding Encoding) {
  switch (Encoding) {
    case TVCardEncoding::Utf8: return Text;
    case TVCardEncoding::Utf8Bom: return Utf8Bom + Text;
    default: break;
  }
  const bool Little = Encoding == TVCardEncoding::Utf16LE || Encoding == TVCardEncoding::Utf16LEBom;
  const bool Bom = Encoding == TVCardEncoding::Utf16LEBom || Encoding == TVCardEncoding::Utf16BEBom;
  QStringEncoder E(Little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE, QStringConverter::Flag::Stateless);
  const QByteArray Body = E.encode(QString::fromUtf8(Text));
  return Bom ? (Little ? Utf16LEBom : Utf16BEBom) + Body : Body;
}

QByteArray TVCardFile::FileBytes() const { return EncodeVCardBytes(ToBytes(), Encoding); }

TVCardFile ReadVCardFile(const QByteArray& Raw) {
  QByteArray Text;
  TVCardEncoding Encoding = TVCardEncoding::Utf8;
  if (!DecodeVCardBytes(Raw, Text, Encoding)) {
    TVCardFile F;
    F.Gaps.push_back(Raw);
    F.Writable = false;
    F.Unreadable = QStringLiteral("not readable as UTF-16 text");
    return F;
  }
  TVCardFile F = ParseVCardFile(Text);
  if (!F.Unreadable.isEmpty()) {
    F.Gaps.assign(1, Raw);
    return F;
  }
  F.Encoding = Encoding;
  if (Encoding != TVCardEncoding::Utf8)
    for (TVCard& Card : F.Cards) Card.UnicodeText = true;
  F.Writable = Encoding == TVCardEncoding::Utf8 || Encoding == TVCardEncoding::Utf8Bom ||
               EncodeVCardBytes(Text, Encoding) == Raw;
  return F;
}

TVCardFile ReadVCardCards(const QByteArray& Raw, const std::function<void(TVCard&)>& Sink) {
  QByteArray Text;
  TVCardEncoding Encoding = TVCardEncoding::Utf8;
  TVCardFile F;
  if (!DecodeVCardBytes(Raw, Text, Encoding)) {
    F.Writable = false;
    F.Unreadable = QStringLiteral("not readable as UTF-16 text");
    return F;
  }
  const bool Unicode = Encoding != TVCardEncoding::Utf8;
  const std::function<void(TVCard&)> Each = [&Sink, Unicode](TVCard& Card) {
    Card.UnicodeText = Unicode;
    Sink(Card);
  };
  F = ParseCards(Text, &Each);
  F.Encoding = Encoding;
  return F;
}

qsizetype CardOffset(const TVCardFile& File, std::size_t Index) {
  QByteArray Head;
  for (std::size_t i = 0; i < Index && i < File.Cards.size(); ++i) {
    if (i < File.Gaps.size()) Head += File.Gaps[i];
    Head += File.Cards[i].ToBytes();
  }
  if (Index < File.Gaps.size() && Index < File.Cards.size()) Head += File.Gaps[Index];
  return EncodeVCardBytes(Head, File.Encoding).size();
}

}  // namespace vcard
