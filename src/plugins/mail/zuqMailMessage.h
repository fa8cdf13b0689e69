#pragma once
// One e-mail message read from its bytes (RFC 5322 with MIME) for the mail scanners: the fields they compare
// and show, decoded to text.
#include <QByteArray>
#include <QDateTime>
#include <QString>

struct TParsedMail {
  // The names and the subject are in Unicode's composed form (NFC), as one text is written on every system.
  QString FromName;  // the first sender's name, else its address
  QString ToNames;   // every recipient's name (else address), joined by "; "
  QString Subject;   // decoded
  QDateTime Date;    // the Date header; invalid when missing or unreadable
  QString Body;      // the first text/plain part; without one, the first HTML part with its tags stripped
  // False when no part holds text (an encrypted mail, a signed-only one, a mail of attachments) or the text read
  // is blank: every byte of the data after the header (all MIME parts), from BodyAt on, is then compared instead,
  // so two different such mails never compare as one empty text.
  bool HasText = true;
  qsizetype BodyAt = 0;
  // Of a mail with text: a 128-bit digest of every other leaf part's decoded bytes (attachments, a signature, the
  // HTML form beside the plain one), CRLF read as LF; empty when the text is the mail's only part.
  QByteArray OtherParts;
  // The mail's lines end in CR alone (an old Mac's): it was read with LF in their place, and its body bytes are
  // compared so.
  bool CrLines = false;
  // Meeting requests and delivery or read reports: not ordinary e-mail, so the mail scan passes them over.
  bool OtherKind = false;
  // Why ParseMail refused the message, when it says more than that it is no message.
  QString Unreadable;
};

// The most a message's header (everything before the first empty line) may hold.
inline constexpr qsizetype MaxMailHeaderBytes = qsizetype(1) << 20;

// The most MIME parts and header lines (of every header in it) a mail of MailBytes bytes may hold: what the parser
// builds for them stays a small multiple of the mail's size.
qsizetype MaxMailParts(qsizetype MailBytes);
qsizetype MaxMailHeaderLines(qsizetype MailBytes);

// False when Data is no message at all (nothing could be parsed), or its header is larger than MaxMailHeaderBytes
// (Unreadable then says so), a part's header larger than that, or more parts or header lines than
// MaxMailParts and MaxMailHeaderLines allow (Unreadable says which). Data must stay unchanged while it runs: it
// is read where it lies.
bool ParseMail(const QByteArray& Data, TParsedMail& Mail);

// A text part's bytes as text: in Charset when they are valid in it, else UTF-8 where valid and Windows-1252
// where not, so that different bytes never read as the same text.
QString DecodeBody(const QByteArray& Raw, const QByteArray& Charset);

// The text of an HTML document: no tags, scripts or styles, entities decoded, runs of blanks made one.
QString StripHtml(const QString& Html);
// The same, reading the text in its own place (no copy of it is made when it is not shared).
QString StripHtml(QString&& Html);
