#include "plugins/mail/zuqMailMessage.h"

#include <QRegularExpression>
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
  return ZuqDecodeText(Raw);
}

namespace {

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

  QStringList From, To;
  CollectNames(g_mime_message_get_from(Msg.get()), From);
  CollectNames(g_mime_message_get_to(Msg.get()), To);
  Mail.FromName = From.value(0);
  Mail.ToNames = To.join(QStringLiteral("; "));
  Mail.Subject = FromUtf8(g_mime_message_get_subject(Msg.get()));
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
