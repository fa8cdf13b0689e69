#include "plugins/mail/zuqMailMessage.h"

#include <QCryptographicHash>
#include <QList>
#include <QSet>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

// GLib names a structure field "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "core/zuqTranslate.h"
#include "platform/zuqIniFile.h"

namespace {

void InitGMime() {
  static std::once_flag Once;
  std::call_once(Once, [] { g_mime_init(); });
}

// Releases a GObject when it goes out of scope.
struct TUnref {
  void operator()(gpointer P) const {
    if (P) g_object_unref(P);
  }
};
template <class T>
using TGPtr = std::unique_ptr<T, TUnref>;

QString FromUtf8(const char* S) { return S ? QString::fromUtf8(S) : QString(); }

// Names (else addresses) of a list, group members included.
void CollectNames(InternetAddressList* List, QStringList& Out) {
  if (!List) return;
  const int N = internet_address_list_length(List);
  for (int i = 0; i < N; ++i) {
    InternetAddress* A = internet_address_list_get_address(List, i);
    if (INTERNET_ADDRESS_IS_GROUP(A)) {
      CollectNames(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(A)), Out);
      continue;
    }
    QString Name = FromUtf8(internet_address_get_name(A)).trimmed();
    if (Name.isEmpty() && INTERNET_ADDRESS_IS_MAILBOX(A))
      Name = FromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(A)));
    if (!Name.isEmpty()) Out << Name;
  }
}

// The decoded text of a leaf part, in its charset.
QString PartText(GMimePart* Part);

bool ValidUtf8(const QByteArray& Raw) {
  QStringDecoder D(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)D(Raw);
  return !D.hasError();
}

// Bytes as UTF-8 when they are valid UTF-8, else each line as UTF-8 where valid and as Windows-1252 where not.
// Nothing here is taken for a byte-order mark: FF FE at the start of a mail's text is two characters, not a sign of
// UTF-16 (read so, an odd last byte would be lost and two texts differing only there would read the same).
QString Utf8Else1252(const QByteArray& Raw) {
  const auto Flags = QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;
  QStringDecoder Whole(QStringDecoder::Utf8, Flags);
  QString S = Whole(Raw);
  if (!Whole.hasError()) return S;
  S.clear();
  S.reserve(Raw.size());
  qsizetype From = 0;
  while (From < Raw.size()) {
    qsizetype End = From;
    while (End < Raw.size() && Raw[End] != '\n' && Raw[End] != '\r') ++End;
    const QByteArray Line = Raw.mid(From, End - From);
    QStringDecoder LineUtf8(QStringDecoder::Utf8, Flags);
    const QString Text = LineUtf8(Line);
    S += LineUtf8.hasError() ? ZuqDecodeCp1252(Line) : Text;
    if (End < Raw.size()) S += QLatin1Char(Raw[End]);
    From = End + 1;
  }
  return S;
}

}  // namespace

QString DecodeBody(const QByteArray& Raw, const QByteArray& Charset) {
  // Bytes that are not text in the declared charset (none declared, an unknown one, a wrong one) are never
  // replaced by one and the same mark: two mails differing only there would read the same and be grouped.
  // They are read as UTF-8 where valid, else as Windows-1252, byte for byte.
  const bool Utf8 = Charset.isEmpty() || g_ascii_strcasecmp(Charset.constData(), "utf-8") == 0 ||
                    g_ascii_strcasecmp(Charset.constData(), "utf8") == 0 ||
                    g_ascii_strcasecmp(Charset.constData(), "us-ascii") == 0;
  if (!Utf8) {
    // The label as the system's converter names it (GMime knows the names mail programs write, such as Outlook's
    // "ks_c_5601-1987"); where that converter does not know the label (x-sjis, x-gbk) or reads the bytes otherwise,
    // Qt's converters (ICU) by the label's name.
    InitGMime();
    gsize Read = 0, Written = 0;
    gchar* Converted = g_convert(Raw.constData(), Raw.size(), "UTF-8", g_mime_charset_iconv_name(Charset.constData()),
                                 &Read, &Written, nullptr);
    if (Converted) {
      const QString R = QString::fromUtf8(Converted, static_cast<qsizetype>(Written));
      g_free(Converted);
      if (static_cast<qsizetype>(Read) == Raw.size()) return R;
    }
    QStringDecoder D(Charset.constData(), QStringConverter::Flag::Stateless);
    if (D.isValid()) {
      const QString R = D(Raw);
      if (!D.hasError()) return R;
    }
  }
  return Utf8Else1252(Raw);
}

namespace {

// The bytes of an encoded word's text: Q ("_" a blank, "=XX" a byte) or B (base64).
QByteArray DecodeWordText(const QByteArray& Text, bool Q) {
  if (!Q) return QByteArray::fromBase64(Text);
  const auto Hex = [](char h) -> int {
    if (h >= '0' && h <= '9') return h - '0';
    h = static_cast<char>(h | 0x20);
    return h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
  };
  QByteArray Out;
  Out.reserve(Text.size());
  for (qsizetype i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == '_') {
      Out += ' ';
    } else if (c == '=' && i + 2 < Text.size() && Hex(Text[i + 1]) >= 0 && Hex(Text[i + 2]) >= 0) {
      Out += static_cast<char>(Hex(Text[i + 1]) * 16 + Hex(Text[i + 2]));
      i += 2;
    } else {
      Out += c;
    }
  }
  return Out;
}

// A header's raw value as UTF-8 that GMime reads as it stands: every run of encoded words (RFC 2047; only blanks
// between them) decoded by the rule of the bodies and written again as one UTF-8 word, and 8-bit text outside
// them read the same way. On its own GMime turns bytes that are not valid in their label (Latin-1 under a utf-8
// label, an unknown label) into "?", so "Gr=F6=DFe" and "Gr=FC=DFe" would both read "Gr??e" and group.
QByteArray NormaliseHeader(const QByteArray& Raw) {
  if (!Raw.contains("=?") && ValidUtf8(Raw)) return Raw;
  static const QRegularExpression Word(QStringLiteral(R"(=\?([^?\s*]+)(?:\*[^?\s]*)?\?([QqBb])\?([^?\s]*)\?=)"));
  const QString Latin = QString::fromLatin1(Raw);  // one character per byte: offsets stay byte offsets
  QByteArray Out;
  QString Text;                       // the run's text so far
  QByteArray Charset, Bytes;          // its last label and the bytes under it not yet decoded
  bool InRun = false;
  qsizetype Pos = 0;
  const auto DecodeBytes = [&] {
    Text += DecodeBody(Bytes, Charset);
    Bytes.clear();
  };
  const auto EndRun = [&] {
    if (!InRun) return;
    DecodeBytes();
    Out += "=?UTF-8?B?" + Text.toUtf8().toBase64() + "?=";
    Text.clear();
    InRun = false;
  };
  for (auto It = Word.globalMatch(Latin); It.hasNext();) {
    const QRegularExpressionMatch M = It.next();
    const QByteArray Gap = Raw.mid(Pos, M.capturedStart() - Pos);
    if (!InRun || !Gap.trimmed().isEmpty()) {
      EndRun();
      Out += Utf8Else1252(Gap).toUtf8();
    }
    const QByteArray Label = M.captured(1).toLatin1();
    // A character may be split over two words of one label: their bytes are decoded together.
    if (InRun && Label.compare(Charset, Qt::CaseInsensitive) != 0) DecodeBytes();
    Charset = Label;
    Bytes += DecodeWordText(M.captured(3).toLatin1(), M.captured(2).compare(QLatin1String("q"), Qt::CaseInsensitive) == 0);
    InRun = true;
    Pos = M.capturedEnd();
  }
  EndRun();
  Out += Utf8Else1252(Raw.mid(Pos)).toUtf8();
  return Out;
}

// The values of every header named Name, each made readable by NormaliseHeader and unfolded.
QList<QByteArray> HeaderValues(GMimeObject* Object, const char* Name) {
  QList<QByteArray> R;
  GMimeHeaderList* List = g_mime_object_get_header_list(Object);
  const int N = List ? g_mime_header_list_get_count(List) : 0;
  for (int i = 0; i < N; ++i) {
    GMimeHeader* H = g_mime_header_list_get_header_at(List, i);
    const char* HName = H ? g_mime_header_get_name(H) : nullptr;
    const char* Raw = H ? g_mime_header_get_raw_value(H) : nullptr;
    if (!HName || !Raw || g_ascii_strcasecmp(HName, Name) != 0) continue;
    const QByteArray Value = NormaliseHeader(QByteArray(Raw));
    gchar* Unfolded = g_mime_utils_header_unfold(Value.constData());
    R << QByteArray(Unfolded ? Unfolded : "");
    g_free(Unfolded);
  }
  return R;
}

// The names of the address headers Name, as GMime reads them from the values NormaliseHeader made readable.
void HeaderNames(GMimeObject* Object, const char* Name, QStringList& Out) {
  for (const QByteArray& V : HeaderValues(Object, Name)) {
    TGPtr<InternetAddressList> List(internet_address_list_parse(nullptr, V.constData()));
    CollectNames(List.get(), Out);
  }
}

bool IsUtf8Label(const char* Charset) {
  return !Charset || !*Charset || g_ascii_strcasecmp(Charset, "utf-8") == 0 || g_ascii_strcasecmp(Charset, "utf8") == 0 ||
         g_ascii_strcasecmp(Charset, "us-ascii") == 0;
}

// Where the last whole UTF-8 character of Data[0, Size) ends: a character cut by the end of a piece is read with
// the next piece.
qsizetype WholeUtf8(const char* Data, qsizetype Size) {
  for (qsizetype Back = 1; Back <= 3 && Back <= Size; ++Back) {
    const auto B = static_cast<unsigned char>(Data[Size - Back]);
    if ((B & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const qsizetype Need = B >= 0xF0 ? 4 : B >= 0xE0 ? 3 : B >= 0xC0 ? 2 : 1;
    return Need > Back ? Size - Back : Size;
  }
  return Size;
}

// The part's content as a stream of its decoded bytes (its transfer encoding undone), Source read from its start.
TGPtr<GMimeStream> DecodedStream(GMimeDataWrapper* Content, GMimeStream* Source) {
  g_mime_stream_reset(Source);
  TGPtr<GMimeStream> Filtered(g_mime_stream_filter_new(Source));
  switch (g_mime_data_wrapper_get_encoding(Content)) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE: {
      GMimeFilter* Decoder = g_mime_filter_basic_new(g_mime_data_wrapper_get_encoding(Content), FALSE);
      g_mime_stream_filter_add(GMIME_STREAM_FILTER(Filtered.get()), Decoder);
      g_object_unref(Decoder);
      break;
    }
    default:
      break;
  }
  return Filtered;
}

// A text part labelled UTF-8 (or not labelled) decoded a piece at a time straight into its text, so the part's
// bytes are never held whole beside it. False when the bytes are not valid UTF-8 (Text is then emptied): the
// caller reads them whole, by the rule for such bytes.
bool Utf8PartText(GMimeDataWrapper* Content, QString& Text) {
  GMimeStream* Source = g_mime_data_wrapper_get_stream(Content);
  if (!Source) return false;
  TGPtr<GMimeStream> Filtered = DecodedStream(Content, Source);
  // Decoding never makes a part longer than it is encoded.
  const gint64 Length = g_mime_stream_length(Source);
  if (Length > 0) Text.reserve(static_cast<qsizetype>(std::min<gint64>(Length, qsizetype(1) << 30)));
  const auto Flags = QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;
  constexpr qsizetype Piece = 1 << 16;
  char Buffer[Piece + 4];
  qsizetype Held = 0;  // bytes of a character cut by the last piece's end, at the buffer's start
  bool Ok = true;
  for (;;) {
    const ssize_t N = g_mime_stream_read(Filtered.get(), Buffer + Held, static_cast<size_t>(Piece));
    if (N < 0) {
      Ok = false;
      break;
    }
    const qsizetype Have = Held + N;
    const qsizetype Whole = N == 0 ? Have : WholeUtf8(Buffer, Have);
    QStringDecoder Decoder(QStringDecoder::Utf8, Flags);
    Text += Decoder(QByteArrayView(Buffer, Whole));
    if (Decoder.hasError()) {
      Ok = false;
      break;
    }
    std::memmove(Buffer, Buffer + Whole, static_cast<std::size_t>(Have - Whole));
    Held = Have - Whole;
    if (N == 0) break;
  }
  g_mime_stream_reset(Source);
  if (!Ok) Text = QString();
  return Ok;
}

QString PartText(GMimePart* Part) {
  GMimeDataWrapper* Content = g_mime_part_get_content(Part);
  if (!Content) return {};
  const char* Label = g_mime_object_get_content_type_parameter(GMIME_OBJECT(Part), "charset");
  if (IsUtf8Label(Label)) {
    QString Text;
    if (Utf8PartText(Content, Text)) return Text;
  }
  // Decoding never makes a part longer than it is encoded: room for that many bytes at once, so a large part is
  // not copied again each time the buffer would grow.
  GMimeStream* Encoded = g_mime_data_wrapper_get_stream(Content);
  const gint64 Length = Encoded ? g_mime_stream_length(Encoded) : -1;
  GByteArray* Buffer = g_byte_array_sized_new(Length > 0 && Length < G_MAXUINT ? static_cast<guint>(Length) : 0);
  TGPtr<GMimeStream> Mem(g_mime_stream_mem_new_with_byte_array(Buffer));
  g_mime_data_wrapper_write_to_stream(Content, Mem.get());
  GByteArray* Bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(Mem.get()));
  if (!Bytes || Bytes->len == 0) return {};
  const char* Charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(Part), "charset");
  // Read where GMime put them (the stream outlives the decoding).
  const QByteArray Raw =
      QByteArray::fromRawData(reinterpret_cast<const char*>(Bytes->data), static_cast<qsizetype>(Bytes->len));
  return DecodeBody(Raw, Charset ? QByteArray(Charset) : QByteArray());
}

// Adds the decoded bytes of a leaf part to H, a piece at a time, each CR before an LF left out (a copy of the mail
// with other line ends holds the same part), after the part's length, so that parts never run into each other.
void AddPartBytes(GMimePart* Part, QCryptographicHash& H) {
  QByteArray Kept;
  if (GMimeDataWrapper* Content = g_mime_part_get_content(Part)) {
    if (GMimeStream* Source = g_mime_data_wrapper_get_stream(Content)) {
      TGPtr<GMimeStream> Filtered = DecodedStream(Content, Source);
      constexpr qsizetype Piece = 1 << 16;
      char Buffer[Piece];
      QCryptographicHash Bytes(QCryptographicHash::Blake2b_256);
      qint64 Length = 0;
      bool HeldCr = false;  // the last piece ended in a CR, whose fate the next byte decides
      for (;;) {
        const ssize_t N = g_mime_stream_read(Filtered.get(), Buffer, static_cast<size_t>(Piece));
        if (N <= 0) break;
        if (HeldCr && Buffer[0] != '\n') {
          Bytes.addData(QByteArrayView("\r", 1));
          ++Length;
        }
        qsizetype To = 0;
        for (qsizetype K = 0; K < N; ++K)
          if (!(Buffer[K] == '\r' && K + 1 < N && Buffer[K + 1] == '\n')) Buffer[To++] = Buffer[K];
        HeldCr = To > 0 && Buffer[To - 1] == '\r';
        if (HeldCr) --To;
        Bytes.addData(QByteArrayView(Buffer, To));
        Length += To;
      }
      // A CR that ends a part of text lines is the first half of the CRLF before a closing delimiter at the mail's
      // very end, which the LF copy does not have; decoded bytes keep theirs.
      const GMimeContentEncoding Encoding = g_mime_data_wrapper_get_encoding(Content);
      if (HeldCr && (Encoding == GMIME_CONTENT_ENCODING_BASE64 || Encoding == GMIME_CONTENT_ENCODING_UUENCODE)) {
        Bytes.addData(QByteArrayView("\r", 1));
        ++Length;
      }
      g_mime_stream_reset(Source);
      Kept = QByteArray::number(Length) + ':' + Bytes.result();
    }
  }
  H.addData(Kept.isEmpty() ? QByteArray("none;") : Kept + ';');
}

struct TWalk {
  GMimePart* Plain = nullptr;
  GMimePart* Html = nullptr;
  bool Calendar = false;
  // Every leaf part and every attached mail (message/rfc822), in the mail's order: the leaves not read as its text
  // are compared by their bytes, an attached mail as a mail of its own.
  std::vector<GMimeObject*> Leaves;
};

// Whether a leaf part is read as plain text: text/plain itself, any other text type but HTML (an unknown text
// subtype is read as plain text), and a part whose Content-Type is no valid type at all ("text" alone, as old
// mailers wrote it), which is taken for plain text, as a mail without one is. GMime reads such a type as
// application/octet-stream, so the header's own words decide.
bool ReadsAsPlain(GMimeObject* Part, GMimeContentType* Ct) {
  const char* Type = g_mime_content_type_get_media_type(Ct);
  if (Type && g_ascii_strcasecmp(Type, "text") == 0) return true;
  const char* Raw = g_mime_object_get_header(Part, "Content-Type");
  if (!Raw) return false;
  const QByteArray Media = QByteArray(Raw).split(';').value(0).trimmed();
  const qsizetype Slash = Media.indexOf('/');
  return Slash <= 0 || Slash + 1 >= Media.size();
}

void VisitPart(GMimeObject*, GMimeObject* Part, gpointer Data) {
  auto* W = static_cast<TWalk*>(Data);
  if (GMIME_IS_MESSAGE_PART(Part)) {
    W->Leaves.push_back(Part);
    return;
  }
  if (!GMIME_IS_PART(Part)) return;
  W->Leaves.push_back(Part);
  GMimeContentType* Ct = g_mime_object_get_content_type(Part);
  if (!Ct) return;
  if (g_mime_content_type_is_type(Ct, "text", "calendar")) {
    const char* Method = g_mime_content_type_get_parameter(Ct, "method");
    if (Method && (g_ascii_strcasecmp(Method, "request") == 0 || g_ascii_strcasecmp(Method, "cancel") == 0 ||
                   g_ascii_strcasecmp(Method, "reply") == 0))
      W->Calendar = true;
    return;
  }
  if (g_mime_part_is_attachment(GMIME_PART(Part))) return;
  if (!W->Html && g_mime_content_type_is_type(Ct, "text", "html")) W->Html = GMIME_PART(Part);
  else if (!W->Plain && ReadsAsPlain(Part, Ct)) W->Plain = GMIME_PART(Part);
}

}  // namespace

namespace {

// The HTML reader below runs once over the text: a mail is anyone's input, and a search that starts again at every
// "<" (an element never closed, "<" without ">") would take time growing with the square of the mail's size. Each
// search for the end of a construct remembers where it ended, or that there is no end after a place, so a later
// search from an earlier or equal place is answered at once.
class TForwardFind {
 public:
  explicit TForwardFind(const QString& Text) : fText(Text) {}
  // Where Match first succeeds at or after From (-1 for none); Match(At) tells whether it succeeds at At and puts
  // the end of the match in End.
  template <class TMatch>
  qsizetype Find(qsizetype From, qsizetype& End, TMatch Match) {
    if (fKnown && From >= fFrom && (fAt < 0 || From <= fAt)) {
      End = fEnd;
      return fAt;
    }
    fKnown = true;
    fFrom = From;
    for (qsizetype At = From; At < fText.size(); ++At) {
      if (Match(At, fEnd)) {
        fAt = At;
        End = fEnd;
        return At;
      }
    }
    fAt = -1;
    return -1;
  }

 private:
  const QString& fText;
  bool fKnown = false;
  qsizetype fFrom = 0, fAt = -1, fEnd = -1;
};

bool IsWordChar(QChar C) { return C.isLetterOrNumber() || C == QLatin1Char('_'); }

// Whether Text holds Word (ASCII, lower case) at At, in any letter case.
bool HasWordAt(const QString& Text, qsizetype At, QLatin1String Word) {
  if (At + Word.size() > Text.size()) return false;
  return QStringView(Text).mid(At, Word.size()).compare(Word, Qt::CaseInsensitive) == 0;
}

// The element name among Names that stands at At and ends there as a word (followed by no letter, digit or "_");
// -1 when none does.
int NameAt(const QString& Text, qsizetype At, std::initializer_list<QLatin1String> Names) {
  int I = 0;
  for (QLatin1String N : Names) {
    if (HasWordAt(Text, At, N) && (At + N.size() >= Text.size() || !IsWordChar(Text[At + N.size()]))) return I;
    ++I;
  }
  return -1;
}

// Comments out: "<!--" to the next "-->"; an unclosed one stays (and reads as a tag below). In place: the text
// only gets shorter, and what is written lies before what is still to be read.
QString WithoutComments(QString&& Html) {
  if (!Html.contains(QLatin1String("<!--"))) return std::move(Html);
  QChar* const T = Html.data();
  const qsizetype Size = Html.size();
  qsizetype To = 0, From = 0;
  for (;;) {
    const qsizetype Open = Html.indexOf(QLatin1String("<!--"), From);
    if (Open < 0) break;
    const qsizetype Close = Html.indexOf(QLatin1String("-->"), Open + 4);
    if (Close < 0) break;  // no comment ends after this one either
    std::memmove(T + To, T + From, static_cast<std::size_t>(Open - From) * sizeof(QChar));
    To += Open - From;
    From = Close + 3;
  }
  std::memmove(T + To, T + From, static_cast<std::size_t>(Size - From) * sizeof(QChar));
  Html.truncate(To + Size - From);
  return std::move(Html);
}

// Runs of blanks made one blank; a run of white space holding a line break made one line break. Done in place: the
// text only ever gets shorter.
void CollapseBlanks(QString& S) {
  QChar* const Text = S.data();
  const qsizetype Size = S.size();
  qsizetype To = 0;
  for (qsizetype I = 0; I < Size;) {
    if (!Text[I].isSpace()) {
      Text[To++] = Text[I++];
      continue;
    }
    qsizetype End = I;
    bool Break = false;
    while (End < Size && Text[End].isSpace()) Break |= Text[End++] == QLatin1Char('\n');
    if (Break) {
      Text[To++] = QLatin1Char('\n');
    } else {
      bool LastBlank = false;
      for (qsizetype K = I; K < End; ++K) {
        const QChar C = Text[K];
        const bool Blank = C == QLatin1Char(' ') || C == QLatin1Char('\t') || C == QChar(0x00A0);
        if (!Blank) Text[To++] = C;
        else if (!LastBlank) Text[To++] = QLatin1Char(' ');
        LastBlank = Blank;
      }
    }
    I = End;
  }
  S.truncate(To);
}

}  // namespace

QString StripHtml(const QString& Html) { return StripHtml(QString(Html)); }

QString StripHtml(QString&& Html) {
  // The text is written over itself: nothing written is longer than what it stands for, so the place written
  // never passes the place read, and every search reads only ahead of it.
  QString Text = WithoutComments(std::move(Html));
  QChar* const Out = Text.data();
  const QString& S = Text;
  qsizetype To = 0;
  static constexpr QLatin1String BlockNames[] = {QLatin1String("script"), QLatin1String("style"),
                                                     QLatin1String("head")};
  TForwardFind TagEnd(S);
  TForwardFind BlockEnd[3] = {TForwardFind(S), TForwardFind(S), TForwardFind(S)};
  // The entities a mail's HTML most often holds, decoded as the text is copied (each is read once: what one
  // gives is never read as markup or as part of another).
  static const struct {
    QLatin1String Name;
    QChar Char;
  } Entities[] = {{QLatin1String("&nbsp;"), QLatin1Char(' ')}, {QLatin1String("&lt;"), QLatin1Char('<')},
                  {QLatin1String("&gt;"), QLatin1Char('>')},   {QLatin1String("&quot;"), QLatin1Char('"')},
                  {QLatin1String("&#39;"), QLatin1Char('\'')}, {QLatin1String("&amp;"), QLatin1Char('&')}};
  for (qsizetype I = 0; I < S.size();) {
    if (S[I] == QLatin1Char('&')) {
      const QStringView Rest = QStringView(S).mid(I);
      bool Decoded = false;
      for (const auto& E : Entities) {
        if (Rest.startsWith(E.Name)) {
          Out[To++] = E.Char;
          I += E.Name.size();
          Decoded = true;
          break;
        }
      }
      if (!Decoded) Out[To++] = S[I++];
      continue;
    }
    if (S[I] != QLatin1Char('<')) {
      Out[To++] = S[I++];
      continue;
    }
    qsizetype GtEnd = -1;
    const qsizetype Gt = TagEnd.Find(I + 1, GtEnd, [&S](qsizetype At, qsizetype& End) {
      End = At + 1;
      return S[At] == QLatin1Char('>');
    });
    if (Gt < 0) {  // no tag ends after here: the rest is text
      std::memmove(Out + To, Out + I, static_cast<std::size_t>(S.size() - I) * sizeof(QChar));
      To += S.size() - I;
      I = S.size();
      break;
    }
    // A script, style or head element goes with everything in it up to its own end tag.
    const int Block = NameAt(S, I + 1, {BlockNames[0], BlockNames[1], BlockNames[2]});
    if (Block >= 0) {
      const QLatin1String Name = BlockNames[Block];
      qsizetype CloseEnd = -1;
      const qsizetype Close = BlockEnd[Block].Find(Gt + 1, CloseEnd, [&S, Name](qsizetype At, qsizetype& End) {
        if (S[At] != QLatin1Char('<') || At + 1 >= S.size() || S[At + 1] != QLatin1Char('/') ||
            !HasWordAt(S, At + 2, Name))
          return false;
        qsizetype K = At + 2 + Name.size();
        while (K < S.size() && S[K].isSpace()) ++K;
        if (K >= S.size() || S[K] != QLatin1Char('>')) return false;
        End = K + 1;
        return true;
      });
      if (Close >= 0) {
        I = CloseEnd;
        continue;
      }
    }
    // A tag that ends a line or a block is a line break; any other tag goes.
    qsizetype N = I + 1;
    while (N < Gt && S[N].isSpace()) ++N;
    if (NameAt(S, N, {QLatin1String("br"), QLatin1String("/p"), QLatin1String("/div"),
                      QLatin1String("/tr"), QLatin1String("/li"), QLatin1String("/h1"),
                      QLatin1String("/h2"), QLatin1String("/h3"), QLatin1String("/h4"),
                      QLatin1String("/h5"), QLatin1String("/h6")}) >= 0)
      Out[To++] = QLatin1Char('\n');
    I = Gt + 1;
  }
  Text.truncate(To);
  CollapseBlanks(Text);
  return std::move(Text).trimmed();
}

namespace {

// What a reader reaches from an HTML text beyond its words: the targets of its links and forms and the sources of
// its pictures, each as "name=value" on a line of its own, in the text's order. One pass over the text: every
// construct is read once, whatever the mail holds.
QString HtmlTargets(const QString& S) {
  static const QLatin1String Names[] = {QLatin1String("href"),       QLatin1String("src"),
                                        QLatin1String("srcset"),     QLatin1String("background"),
                                        QLatin1String("action"),     QLatin1String("formaction"),
                                        QLatin1String("poster")};
  QString Out;
  const qsizetype N = S.size();
  qsizetype I = 0;
  while (I < N) {
    const qsizetype Lt = S.indexOf(QLatin1Char('<'), I);
    if (Lt < 0) break;
    I = Lt + 1;
    if (QStringView(S).mid(I, 3) == QLatin1String("!--")) {
      const qsizetype Close = S.indexOf(QLatin1String("-->"), I + 3);
      if (Close < 0) break;
      I = Close + 3;
      continue;
    }
    if (I >= N || !S[I].isLetter()) continue;
    qsizetype K = I;
    while (K < N && !S[K].isSpace() && S[K] != QLatin1Char('>') && S[K] != QLatin1Char('/')) ++K;
    // The attributes, up to the tag's end; a quoted value is read whole, whatever it holds.
    while (K < N && S[K] != QLatin1Char('>')) {
      if (S[K].isSpace() || S[K] == QLatin1Char('/')) {
        ++K;
        continue;
      }
      const qsizetype NameAt = K;
      while (K < N && !S[K].isSpace() && S[K] != QLatin1Char('=') && S[K] != QLatin1Char('>') &&
             S[K] != QLatin1Char('/'))
        ++K;
      const QStringView Name = QStringView(S).mid(NameAt, K - NameAt);
      while (K < N && S[K].isSpace()) ++K;
      if (K >= N || S[K] != QLatin1Char('=')) continue;
      ++K;
      while (K < N && S[K].isSpace()) ++K;
      QStringView Value;
      if (K < N && (S[K] == QLatin1Char('"') || S[K] == QLatin1Char('\''))) {
        qsizetype End = S.indexOf(S[K], K + 1);
        if (End < 0) End = N;
        Value = QStringView(S).mid(K + 1, End - K - 1);
        K = std::min(End + 1, N);
      } else {
        const qsizetype From = K;
        while (K < N && !S[K].isSpace() && S[K] != QLatin1Char('>')) ++K;
        Value = QStringView(S).mid(From, K - From);
      }
      for (const QLatin1String& Wanted : Names) {
        if (Name.compare(Wanted, Qt::CaseInsensitive) != 0) continue;
        // "&amp;" in a link is the "&" a browser follows.
        QString V = Value.trimmed().toString();
        V.replace(QLatin1String("&amp;"), QLatin1String("&"));
        Out += QString(Wanted) + QLatin1Char('=') + V + QLatin1Char('\n');
        break;
      }
    }
    I = K + 1;
  }
  return Out;
}

// A mail's text as the scan compares it: its plain text, else its HTML text's words (with the HTML's targets
// beside them), and the part it came from.
struct TMailText {
  QString Body;
  QString Targets;
  GMimeObject* Part = nullptr;
};

TMailText ReadText(const TWalk& W) {
  TMailText T;
  if (W.Plain) {
    T.Body = PartText(W.Plain);
    T.Part = GMIME_OBJECT(W.Plain);
  } else if (W.Html) {
    QString Html = PartText(W.Html);
    T.Targets = HtmlTargets(Html);
    T.Body = StripHtml(std::move(Html));
    T.Part = GMIME_OBJECT(W.Html);
  }
  // A part that ends where the mail ends in its closing delimiter keeps the CR of the CRLF before that delimiter;
  // the LF copy of the mail has no such CR.
  if (T.Body.endsWith(QLatin1Char('\r'))) T.Body.chop(1);
  return T;
}

// Adds a named text to H after its length, each CR before an LF left out (a copy with other line ends holds the
// same text), so that fields never run into each other.
void AddField(QCryptographicHash& H, const char* Name, const QString& Text) {
  QByteArray U = Text.toUtf8();
  U.replace("\r\n", "\n");
  H.addData(QByteArray(Name) + ':' + QByteArray::number(U.size()) + ':');
  H.addData(U);
}

// Attached mails inside attached mails deeper than this are compared by their bytes (line ends read as one)
// rather than read as mails again.
constexpr int MaxInnerMailDepth = 16;

void AddMessage(GMimeMessage* Msg, QCryptographicHash& H, int Depth);

// The other leaves of a walk (every one but Text) by their bytes, and its attached mails as mails.
void AddOthers(const TWalk& W, GMimeObject* Text, QCryptographicHash& H, int Depth) {
  for (GMimeObject* P : W.Leaves) {
    if (P == Text) continue;
    if (GMIME_IS_MESSAGE_PART(P)) {
      GMimeMessage* Inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(P));
      H.addData(QByteArrayView("mail{"));
      if (Inner) AddMessage(Inner, H, Depth + 1);
      H.addData(QByteArrayView("}"));
    } else {
      AddPartBytes(GMIME_PART(P), H);
    }
  }
}

// An attached mail as a mail: the headers the scan compares (sender, recipients, subject, date), its text and all
// its other parts, attached mails within it included.
void AddMessage(GMimeMessage* Msg, QCryptographicHash& H, int Depth) {
  if (Depth > MaxInnerMailDepth) {
    TGPtr<GMimeStream> Mem(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(Msg), nullptr, Mem.get());
    GByteArray* Bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(Mem.get()));
    QByteArray Raw = Bytes ? QByteArray(reinterpret_cast<const char*>(Bytes->data), qsizetype(Bytes->len)) : QByteArray();
    Raw.replace("\r\n", "\n");
    H.addData(QByteArray("bytes:") + QByteArray::number(Raw.size()) + ':');
    H.addData(Raw);
    return;
  }
  QStringList From, To;
  HeaderNames(GMIME_OBJECT(Msg), "From", From);
  HeaderNames(GMIME_OBJECT(Msg), "To", To);
  AddField(H, "from", From.join(QStringLiteral("; ")).normalized(QString::NormalizationForm_C));
  AddField(H, "to", To.join(QStringLiteral("; ")).normalized(QString::NormalizationForm_C));
  const QList<QByteArray> Subjects = HeaderValues(GMIME_OBJECT(Msg), "Subject");
  QString Subject;
  if (!Subjects.isEmpty()) {
    gchar* Decoded = g_mime_utils_header_decode_text(nullptr, Subjects.back().constData());
    Subject = FromUtf8(Decoded).normalized(QString::NormalizationForm_C);
    g_free(Decoded);
  }
  AddField(H, "subject", Subject);
  GDateTime* D = g_mime_message_get_date(Msg);
  AddField(H, "date", D ? QString::number(g_date_time_to_unix(D)) : QString());
  TWalk W;
  g_mime_message_foreach(Msg, VisitPart, &W);
  const TMailText T = ReadText(W);
  AddField(H, "text", T.Body);
  AddField(H, "targets", T.Targets);
  AddOthers(W, T.Part, H, Depth);
}

}  // namespace

qsizetype MaxMailParts(qsizetype MailBytes) { return 16384 + MailBytes / 2048; }
qsizetype MaxMailHeaderLines(qsizetype MailBytes) { return 65536 + MailBytes / 256; }

namespace {
// The line that ends the header: an empty line, or one of blanks only (as some old mail programs wrote it), which
// mail readers take for the end of the header too. Its start in Start, its end (past its line end) in End; false
// when the header runs to the data's end.
bool HeaderEndLine(const QByteArray& Data, qsizetype& Start, qsizetype& End) {
  for (qsizetype From = 0; From < Data.size();) {
    qsizetype K = From;
    while (K < Data.size() && (Data[K] == ' ' || Data[K] == '\t')) ++K;
    if (K < Data.size() && Data[K] == '\r' && K + 1 < Data.size() && Data[K + 1] == '\n') ++K;
    if (K < Data.size() && Data[K] == '\n') {
      Start = From;
      End = K + 1;
      return true;
    }
    const qsizetype Nl = Data.indexOf('\n', K);
    if (Nl < 0) break;
    From = Nl + 1;
  }
  Start = End = Data.size();
  return false;
}

// The header's end: just past the line that ends it; the data's end when there is none.
qsizetype HeaderEnd(const QByteArray& Data) {
  qsizetype Start = 0, End = 0;
  HeaderEndLine(Data, Start, End);
  return End;
}

// GMime builds an object for every MIME part (about 2 KB) and for every header line (about 400 bytes), whatever
// few bytes stand for them: a mail of millions of empty parts or header lines would cost hundreds of times its
// size. The mail's shape is counted before it is parsed, by one pass over its lines: the parts (lines of a
// boundary some header of the mail declares) and the header lines (of its header, of every part's header and of
// every mail inside it), and every one of those headers is held to the top header's cap. The counts bound what
// GMime can build; a line they take for more than GMime does only makes them higher.
class TMimeShape {
 public:
  explicit TMimeShape(const QByteArray& Data) : fData(Data) {}

  // Empty when the mail is within every limit; else why it is not.
  QString Refusal() {
    CollectBoundaries();
    return CountLines();
  }

 private:
  static bool Blank(char C) { return C == ' ' || C == '\t'; }
  static char Lower(char C) { return C >= 'A' && C <= 'Z' ? char(C | 0x20) : C; }
  // Whether the Size bytes at At are Word (lower case), in any letter case.
  static bool HasAt(const char* At, qsizetype Size, const char* Word) {
    const qsizetype N = qsizetype(std::strlen(Word));
    if (Size < N) return false;
    for (qsizetype I = 0; I < N; ++I)
      if (Lower(At[I]) != Word[I]) return false;
    return true;
  }
  static bool Contains(const char* At, qsizetype Size, const char* Word) {
    for (qsizetype I = 0; I < Size; ++I)
      if (Lower(At[I]) == Word[0] && HasAt(At + I, Size - I, Word)) return true;
    return false;
  }

  // The value of every "boundary=" parameter anywhere in the mail (taking one that is no parameter only adds a
  // boundary no line may match). A boundary written in pieces or encoded (RFC 2231), or more of them than any
  // mail has, makes every line starting with "--" count as a part's start.
  void CollectBoundaries() {
    const char* const D = fData.constData();
    const qsizetype Size = fData.size();
    for (const char* Eq = static_cast<const char*>(std::memchr(D, '=', size_t(Size))); Eq;
         Eq = static_cast<const char*>(std::memchr(Eq + 1, '=', size_t(D + Size - Eq - 1)))) {
      const char* Name = Eq;
      while (Name > D && Blank(Name[-1])) --Name;
      const char* NameEnd = Name;
      while (Name > D && (Name[-1] == '*' || (Name[-1] >= '0' && Name[-1] <= '9'))) --Name;
      if (Name - D < 8 || !HasAt(Name - 8, 8, "boundary")) continue;
      if (Name != NameEnd) {
        fAnyDashLine = true;
        continue;
      }
      const char* V = Eq + 1;
      const char* const End = D + Size;
      while (V < End && Blank(*V)) ++V;
      const char* VEnd = V;
      if (V < End && *V == '"') {
        ++V;
        VEnd = V;
        while (VEnd < End && *VEnd != '"' && *VEnd != '\n' && *VEnd != '\r') ++VEnd;
      } else {
        while (VEnd < End && *VEnd != ';' && *VEnd != '\n' && *VEnd != '\r' && !Blank(*VEnd)) ++VEnd;
      }
      // A delimiter line may end in blanks after the boundary, so the boundary is compared without its own.
      while (VEnd > V && Blank(VEnd[-1])) --VEnd;
      // An empty value (the boundary folded onto the next line), or more boundaries than any mail declares.
      if (VEnd == V) {
        fAnyDashLine = true;
        continue;
      }
      if (fBoundaries.size() >= 4096) {
        fAnyDashLine = true;
        return;
      }
      fBoundaries.insert(QByteArray(V, VEnd - V));
    }
  }

  // Whether the line (without its line end) is a delimiter line that starts a part.
  bool StartsPart(const char* L, qsizetype N) const {
    if (N < 2 || L[0] != '-' || L[1] != '-') return false;
    if (fAnyDashLine) return true;
    while (N > 2 && Blank(L[N - 1])) --N;
    const QByteArray Key = QByteArray::fromRawData(L + 2, N - 2);
    return fBoundaries.contains(Key);
  }

  QString CountLines() {
    const char* const D = fData.constData();
    const qsizetype Size = fData.size();
    const qsizetype MaxParts = MaxMailParts(Size), MaxLines = MaxMailHeaderLines(Size);
    qsizetype Parts = 0, Lines = 0, HeaderBytes = 0;
    bool InHeader = true, InContentType = false, HoldsMessage = false, HasContentType = false, Digest = false;
    for (qsizetype From = 0; From < Size;) {
      const char* Nl = static_cast<const char*>(std::memchr(D + From, '\n', size_t(Size - From)));
      const qsizetype Next = Nl ? Nl - D + 1 : Size;
      const char* L = D + From;
      qsizetype N = Next - From - (Nl ? 1 : 0);
      if (N > 0 && L[N - 1] == '\r') --N;
      From = Next;
      if (InHeader) {
        if (N == 0) {
          // The header ends; a mail inside a part (message/rfc822, or a digest's part of no type) starts with one.
          InHeader = HoldsMessage || (Digest && !HasContentType);
          HeaderBytes = 0;
          InContentType = HoldsMessage = HasContentType = false;
          continue;
        }
        const bool Continued = Blank(L[0]);
        const char* Colon = static_cast<const char*>(std::memchr(L, ':', size_t(N)));
        if (Continued || (Colon && Colon > L)) {
          if (++Lines > MaxLines)
            return ZuqTranslate(QStringLiteral("it holds more than %1 header lines, more than a mail of its size may"))
                .arg(MaxLines);
          HeaderBytes += Next - (L - D);
          if (HeaderBytes > MaxMailHeaderBytes)
            return ZuqTranslate(QStringLiteral("a part's header is larger than %1 KB")).arg(MaxMailHeaderBytes / 1024);
          if (!Continued) {
            InContentType = HasAt(L, N, "content-type:");
            HasContentType = HasContentType || InContentType;
          }
          if (InContentType) {
            HoldsMessage = HoldsMessage || Contains(L, N, "message/");
            Digest = Digest || Contains(L, N, "digest");
          }
          continue;
        }
        // A line that is no header line ends the header and is the body's first.
        InHeader = false;
        HeaderBytes = 0;
        InContentType = HoldsMessage = HasContentType = false;
      }
      if (StartsPart(L, N)) {
        if (++Parts > MaxParts)
          return ZuqTranslate(QStringLiteral("it holds more than %1 MIME parts, more than a mail of its size may"))
              .arg(MaxParts);
        InHeader = true;
      }
    }
    return {};
  }

  const QByteArray& fData;
  QSet<QByteArray> fBoundaries;
  bool fAnyDashLine = false;
};

// A byte array that lends the caller's bytes to a GMime memory stream (which then does not own them) and gives
// them back, unfreed, when it goes: declared before the stream and every object made from it, it goes last.
struct TLentBytes {
  GByteArray* Array;
  explicit TLentBytes(const QByteArray& Data) : Array(g_byte_array_new()) {
    Array->data = reinterpret_cast<guint8*>(const_cast<char*>(Data.constData()));
    Array->len = static_cast<guint>(Data.size());
  }
  ~TLentBytes() { g_byte_array_free(Array, FALSE); }
  TLentBytes(const TLentBytes&) = delete;
  TLentBytes& operator=(const TLentBytes&) = delete;
};
}  // namespace

bool ParseMail(const QByteArray& Data, TParsedMail& Mail) {
  // A mail whose lines end in CR alone (an old Mac's) is read with those line ends, as mail readers read it; every
  // byte stays where it was, so what is found in the copy is found at the same place in Data.
  if (Data.contains('\r') && !Data.contains('\n')) {
    QByteArray Lines = Data;
    Lines.replace('\r', '\n');
    const bool Parsed = ParseMail(Lines, Mail);
    Mail.CrLines = true;
    return Parsed;
  }
  // A header ended by a line of blanks is read as ended by an empty line: the copy has that line's blanks taken
  // out, and the body's place is told in Data.
  qsizetype EndStart = 0, EndEnd = 0;
  if (HeaderEndLine(Data, EndStart, EndEnd) && Data[EndStart] != '\n' && Data[EndStart] != '\r') {
    qsizetype Blanks = EndStart;
    while (Data[Blanks] == ' ' || Data[Blanks] == '\t') ++Blanks;
    const QByteArray Copy = Data.left(EndStart) + Data.mid(Blanks);
    const bool Parsed = ParseMail(Copy, Mail);
    if (!Mail.HasText) Mail.BodyAt = EndEnd;
    return Parsed;
  }
  Mail = TParsedMail();
  InitGMime();
  // GMime keeps every header line, and each value is read again below: a header of hundreds of megabytes (one
  // endless line, or millions of short ones) would cost many times its size. Real headers stay far below this.
  if (HeaderEnd(Data) > MaxMailHeaderBytes) {
    Mail.Unreadable = ZuqTranslate(QStringLiteral("its header is larger than %1 KB")).arg(MaxMailHeaderBytes / 1024);
    return false;
  }
  if (Data.size() >= qsizetype(G_MAXUINT)) {
    Mail.Unreadable = ZuqTranslate(QStringLiteral("larger than %1 MB")).arg(qint64(G_MAXUINT) / (1024 * 1024));
    return false;
  }
  Mail.Unreadable = TMimeShape(Data).Refusal();
  if (!Mail.Unreadable.isEmpty()) return false;
  // The mail is parsed where it lies, not copied into the stream.
  const TLentBytes Lent(Data);
  TGPtr<GMimeStream> Stream(g_mime_stream_mem_new_with_byte_array(Lent.Array));
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(Stream.get()), FALSE);
  TGPtr<GMimeParser> Parser(g_mime_parser_new_with_stream(Stream.get()));
  TGPtr<GMimeMessage> Msg(g_mime_parser_construct_message(Parser.get(), nullptr));
  if (!Msg) return false;

  // The sender, recipients and subject from the raw headers, read as the bodies are (NormaliseHeader).
  QStringList From, To;
  HeaderNames(GMIME_OBJECT(Msg.get()), "From", From);
  HeaderNames(GMIME_OBJECT(Msg.get()), "To", To);
  Mail.FromName = From.value(0).normalized(QString::NormalizationForm_C);
  Mail.ToNames = To.join(QStringLiteral("; ")).normalized(QString::NormalizationForm_C);
  // The last Subject counts, as GMime takes it.
  const QList<QByteArray> Subjects = HeaderValues(GMIME_OBJECT(Msg.get()), "Subject");
  if (!Subjects.isEmpty()) {
    gchar* Subject = g_mime_utils_header_decode_text(nullptr, Subjects.back().constData());
    Mail.Subject = FromUtf8(Subject).normalized(QString::NormalizationForm_C);
    g_free(Subject);
  }
  if (GDateTime* D = g_mime_message_get_date(Msg.get())) {
    Mail.Date = QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(D), Qt::UTC);
  }

  GMimeObject* Top = g_mime_message_get_mime_part(Msg.get());
  if (Top) {
    GMimeContentType* Ct = g_mime_object_get_content_type(Top);
    if (Ct && g_mime_content_type_is_type(Ct, "multipart", "report")) Mail.OtherKind = true;
  }
  if (const char* Class = g_mime_object_get_header(GMIME_OBJECT(Msg.get()), "Content-Class")) {
    if (QByteArray(Class).toLower().contains("calendarmessage")) Mail.OtherKind = true;
  }
  TWalk W;
  g_mime_message_foreach(Msg.get(), VisitPart, &W);
  if (W.Calendar) Mail.OtherKind = true;
  TMailText T = ReadText(W);
  Mail.Body = std::move(T.Body);
  if (std::all_of(Mail.Body.cbegin(), Mail.Body.cend(), [](QChar C) { return C.isSpace(); })) {
    Mail.Body.clear();
    Mail.HasText = false;
    Mail.BodyAt = HeaderEnd(Data);
    return true;
  }
  // The parts beside the text (attachments, a signature, the other form of the text, an attached mail) and the
  // links and pictures of an HTML text: one text sent twice with different files, a different forwarded mail or
  // another payment link is two mails.
  const bool Others = std::any_of(W.Leaves.cbegin(), W.Leaves.cend(), [&T](GMimeObject* P) { return P != T.Part; });
  if (Others || !T.Targets.isEmpty()) {
    QCryptographicHash H(QCryptographicHash::Blake2b_256);
    AddOthers(W, T.Part, H, 0);
    if (!T.Targets.isEmpty()) AddField(H, "targets", T.Targets);
    Mail.OtherParts = H.result().left(16);
  }
  return true;
}
