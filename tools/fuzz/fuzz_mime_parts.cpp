// The MIME parser on the parts of a multipart mail the input gives, read once as it is and once grown: the input
// repeated to about a megabyte, so that a shape of part (an empty one, a header of short lines, a mail inside
// one) that costs more than its bytes shows at a size where the per-input heap bound sees it.
#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "plugins/mail/zuqMailMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static const QByteArray Head = "From: a@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
                                 "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n";
  const QByteArray Parts(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
  const qsizetype Times = Size > 0 ? std::max<qsizetype>(1, (qsizetype(1) << 20) / static_cast<qsizetype>(Size)) : 1;
  const QByteArray Grown = Head + Parts.repeated(Times) + "\r\n--b--\r\n";
  const twinlark::fuzz::TInputBudget Heap(static_cast<std::size_t>(Grown.size()));
  TParsedMail M;
  ParseMail(Head + Parts + "\r\n--b--\r\n", M);
  ParseMail(Grown, M);
  return 0;
}
