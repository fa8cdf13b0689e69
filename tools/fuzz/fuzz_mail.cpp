// The mailbox splitter, the envelope and expunge checks, the mail parser and the vCard reader on any bytes: the
// splitter finds the same messages however the bytes are handed to it, the messages cover the file from the first
// one to the end without a gap, and an unchanged vCard file is written back byte for byte.
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "plugins/mail/zuqMailMessage.h"
#include "plugins/mail/zuqMbox.h"
#include "plugins/mail/zuqVCard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const twinlark::fuzz::TInputBudget Heap(Size);
  const QByteArray Bytes(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
  const auto Whole = mbox::SplitMbox(Bytes);
  mbox::TMboxSplitter Parts;
  const qsizetype Cut = Size > 0 ? static_cast<qsizetype>(Data[0]) % (Bytes.size() + 1) : 0;
  Parts.Feed(Bytes.constData(), Cut);
  Parts.Feed(Bytes.constData() + Cut, Bytes.size() - Cut);
  const auto Split = Parts.Finish();
  if (Split.size() != Whole.size()) std::abort();
  for (std::size_t i = 0; i < Whole.size(); ++i) {
    if (Split[i].Offset != Whole[i].Offset || Split[i].Length != Whole[i].Length || Split[i].Digest != Whole[i].Digest)
      std::abort();
    const std::int64_t End = i + 1 < Whole.size() ? Whole[i + 1].Offset : Bytes.size();
    if (Whole[i].Offset + Whole[i].Length != End) std::abort();
    const QByteArray Raw = Bytes.mid(Whole[i].Offset, Whole[i].Length);
    if (!mbox::IsEnvelopeLine(Raw.left(Raw.indexOf('\n') < 0 ? Raw.size() : Raw.indexOf('\n')))) std::abort();
    mbox::IsExpunged(Raw);
    TParsedMail M;
    ParseMail(mbox::MessageText(Raw), M);
  }
  const vcard::TVCardFile Cards = vcard::ParseVCardFile(Bytes);
  if (Cards.ToBytes() != Bytes) std::abort();
  for (const vcard::TVCard& C : Cards.Cards) {
    C.FullName();
    C.Emails();
    C.Rev();
  }
  return 0;
}
