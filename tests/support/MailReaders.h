#pragma once
// Mail and contact stores read back by programs that share no code with ours: what a mail reader of the mutt
// family (neomutt) takes for the messages of an mbox, and what a vCard library (libvformat) takes for the cards
// of a .vcf. A test compares our view of a store with theirs, never with a copy of our own rules.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace twinlark::test {

// The messages of the mbox File as neomutt reads it, in file order: each message's bytes as neomutt hands them
// to a command (<pipe-message>, undecoded), its envelope line included. neomutt runs read-only in a terminal of
// its own (a pseudo-terminal) with no configuration of the user's. False with Error when it could not be run.
bool ReadMboxWithNeomutt(const QString& File, std::vector<QByteArray>& Messages, QString& Error);

// Copies every message of Source (a Maildir or an mbox) into the mbox Target (made when missing) as neomutt
// itself writes mail into an mbox (<copy-message>): with a Content-Length header and its body's "From " lines left
// as they are. False with Error when it could not be run.
bool CopyWithNeomutt(const QString& Source, const QString& Target, QString& Error);

// One card of a vCard file as libvformat reads it: its FN, EMAIL and TEL values.
struct TReadCard {
  QString Name;
  QStringList Emails, Phones;
};
// The cards of File; false with Error when libvformat cannot read it.
bool ReadVCardsWithLibrary(const QString& File, std::vector<TReadCard>& Cards, QString& Error);

}  // namespace twinlark::test
