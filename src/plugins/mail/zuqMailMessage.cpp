#include "plugins/mail/zuqMailMessage.h"

#include <QList>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

// GLib names a structure field "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <mutex>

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
    gsize Read = 0, Written = 0;
    gchar* Converted = g_convert(Raw.constData(), Raw.size(), "UTF-8", Charset.constData(), &Read, &Written, nullptr);
    if (Converted) {
      const QString R = QString::fromUtf8(Converted, static_cast<qsizetype>(Written));
      g_free(Converted);
      if (static_cast<qsizetype>(Read) == Raw.size()) return R;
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

QString PartText(GMimePart* Part) {
  GMimeDataWrapper* Content = g_mime_part_get_content(Part);
  if (!Content) return {};
  TGPtr<GMimeStream> Mem(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(Content, Mem.get());
  GByteArray* Bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(Mem.get()));
  if (!Bytes || Bytes->len == 0) return {};
  const char* Charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(Part), "charset");
  const QByteArray Raw(reinterpret_cast<const char*>(Bytes->data), static_cast<qsizetype>(Bytes->len));
  return DecodeBody(Raw, Charset ? QByteArray(Charset) : QByteArray());
}

struct TWalk {
  GMimePart* Plain = nullptr;
  GMimePart* Html = nullptr;
  bool Calendar = false;
};

void VisitPart(GMimeObject*, GMimeObject* Part, gpointer Data) {
  auto* W = static_cast<TWalk*>(Data);
  if (!GMIME_IS_PART(Part)) return;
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
  if (!W->Plain && g_mime_content_type_is_type(Ct, "text", "plain")) W->Plain = GMIME_PART(Part);
  if (!W->Html && g_mime_content_type_is_type(Ct, "text", "html")) W->Html = GMIME_PART(Part);
}

}  // namespace

QString StripHtml(const QString& Html) {
  QString S = Html;
  static const QRegularExpression Blocks(QStringLiteral("<(script|style|head)\\b[^>]*>.*?</\\1\\s*>"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression Breaks(QStringLiteral("<\\s*(br|/p|/div|/tr|/li|/h[1-6])\\b[^>]*>"),
                                         QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression Tags(QStringLiteral("<[^>]*>"));
  static const QRegularExpression Comments(QStringLiteral("<!--.*?-->"),
                                           QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression Blanks(QStringLiteral("[ \\t\\x{00A0}]+"));
  static const QRegularExpression Lines(QStringLiteral("\\s*\\n\\s*"));
  S.remove(Comments);
  S.remove(Blocks);
  S.replace(Breaks, QStringLiteral("\n"));
  S.remove(Tags);
  S.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
  S.replace(QLatin1String("&lt;"), QLatin1String("<"));
  S.replace(QLatin1String("&gt;"), QLatin1String(">"));
  S.replace(QLatin1String("&quot;"), QLatin1String("\""));
  S.replace(QLatin1String("&#39;"), QLatin1String("'"));
  S.replace(QLatin1String("&amp;"), QLatin1String("&"));
  S.replace(Blanks, QStringLiteral(" "));
  S.replace(Lines, QStringLiteral("\n"));
  return S.trimmed();
}

bool ParseMail(const QByteArray& Data, TParsedMail& Mail) {
  Mail = TParsedMail();
  InitGMime();
  TGPtr<GMimeStream> Stream(g_mime_stream_mem_new_with_buffer(Data.constData(), static_cast<size_t>(Data.size())));
  TGPtr<GMimeParser> Parser(g_mime_parser_new_with_stream(Stream.get()));
  TGPtr<GMimeMessage> Msg(g_mime_parser_construct_message(Parser.get(), nullptr));
  if (!Msg) return false;

  // The sender, recipients and subject from the raw headers, read as the bodies are (NormaliseHeader).
  QStringList From, To;
  HeaderNames(GMIME_OBJECT(Msg.get()), "From", From);
  HeaderNames(GMIME_OBJECT(Msg.get()), "To", To);
  Mail.FromName = From.value(0);
  Mail.ToNames = To.join(QStringLiteral("; "));
  // The last Subject counts, as GMime takes it.
  const QList<QByteArray> Subjects = HeaderValues(GMIME_OBJECT(Msg.get()), "Subject");
  if (!Subjects.isEmpty()) {
    gchar* Subject = g_mime_utils_header_decode_text(nullptr, Subjects.back().constData());
    Mail.Subject = FromUtf8(Subject);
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
  if (W.Plain)
    Mail.Body = PartText(W.Plain);
  else if (W.Html)
    Mail.Body = StripHtml(PartText(W.Html));
  return true;
}
