#pragma once
// vCard 2.1, 3.0 and 4.0: reading the few properties the contact scanners use and writing back a card whose
// e-mail addresses changed. Every line the writer does not change is written back byte for byte (folding, line
// ends, parameters and unknown properties included), so a merge touches nothing but the EMAIL lines.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

namespace vcard {

// One logical property line. Raw holds the physical bytes (continuation lines and the line end included).
struct TVCardLine {
  QByteArray Raw;
  QByteArray Group;   // "item1" of "item1.EMAIL", empty when none
  QByteArray Name;    // upper case
  QByteArray Params;  // the raw parameter text after the name, without the leading ';'
  QByteArray Value;   // unfolded, still encoded
  bool Nested = false;  // a line of a card held inside this one (vCard 2.1 AGENT), not a property of this card
};

class TVCard {
 public:
  std::vector<TVCardLine> Lines;  // BEGIN:VCARD to END:VCARD

  // "2.1", "3.0", "4.0" (empty when the card has no VERSION line).
  QString Version() const;
  QString FullName() const;
  // From N: "Family, Given", or the one that is there; empty without N.
  QString FileAs() const;
  QStringList Emails() const;
  QString Uid() const;
  // REV as a date and time; invalid when the card has none or it cannot be read.
  QDateTime Rev() const;
  // A group card (KIND:group, the address-book server's group kind) or a distribution list.
  bool IsGroup() const;

  // Rewrites the EMAIL lines so that the card holds Emails in order: lines whose value stays are kept as they
  // are, changed ones keep their group and parameters, new ones follow the last EMAIL line (or go before END),
  // lines beyond the new count are dropped.
  void SetEmails(const QStringList& Emails);

  QByteArray ToBytes() const;

 private:
  const TVCardLine* Find(const char* Name) const;
  QString Decode(const TVCardLine& L) const;
  QByteArray LineEnd() const;
};

// A whole .vcf: the cards and the bytes around them, so that ToBytes of an unchanged file gives the same bytes.
struct TVCardFile {
  std::vector<TVCard> Cards;
  // Gaps[i] are the bytes before card i; Gaps.back() the bytes after the last card (Gaps.size() = cards + 1).
  std::vector<QByteArray> Gaps;

  QByteArray ToBytes() const;
  // Drops card Index; the text around it stays.
  void RemoveCard(std::size_t Index);
};

// Splits Data into cards; text outside BEGIN/END stays in the gaps. A card holding another (vCard 2.1's
// "AGENT:BEGIN:VCARD", or "AGENT:" followed by a BEGIN:VCARD line) ends at its own END, not at the inner card's.
// A card without END runs to the end of the data and is kept as it is.
TVCardFile ParseVCardFile(const QByteArray& Data);

// Decodes one property value as the card's version and the line's parameters give it (quoted-printable,
// CHARSET, backslash escapes of 3.0 and 4.0).
QString DecodeValue(const QByteArray& Value, const QByteArray& Params, const QString& Version);
// Escapes Text for a value of that version.
QByteArray EncodeValue(const QString& Text, const QString& Version);

}  // namespace vcard
