// A whole mail file (one Maildir message) and a whole contacts file on any bytes: the mail is parsed, its HTML
// read as text and its body hashed as a scan does; the contacts file is read in whatever encoding its bytes
// announce, written back unchanged byte for byte, and an address list set to what it was changes no card.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "plugins/mail/zuqMailMessage.h"
#include "plugins/mail/zuqOlItems.h"
#include "plugins/mail/zuqVCard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const twinlark::fuzz::TInputBudget Heap(Size);
  const QByteArray Bytes(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));

  TParsedMail M;
  if (ParseMail(Bytes, M)) {
    TOlMailItem Item;
    Item.SetBody(M.Body);
    // A CR before an LF is no part of the compared length: CRLF and LF are one line end.
    if (Item.BodyLength != M.Body.size() - M.Body.count(QStringLiteral("\r\n"))) std::abort();
  }
  (void)StripHtml(QString::fromUtf8(Bytes));
  (void)StripHtml(QString::fromLatin1(Bytes));

  vcard::TVCardFile File = vcard::ReadVCardFile(Bytes);
  if (File.Gaps.size() != File.Cards.size() + 1) std::abort();
  if (File.Writable && File.Unreadable.isEmpty() && File.FileBytes() != Bytes) std::abort();
  for (std::size_t I = 0; I <= File.Cards.size(); ++I) {
    const qsizetype At = vcard::CardOffset(File, I);
    if (At < 0 || (File.Writable && At > Bytes.size())) std::abort();
  }
  for (vcard::TVCard& Card : File.Cards) {
    Card.FullName();
    Card.FileAs();
    Card.Uid();
    Card.Rev();
    Card.IsGroup();
    const QByteArray Before = Card.ToBytes();
    Card.SetEmails(Card.Emails());
    if (Card.ToBytes() != Before) std::abort();
  }
  return 0;
}
