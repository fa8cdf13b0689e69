#pragma once
// vCard 2.1, 3.0 and 4.0: reading the few properties the contact scanners use and writing back a card whose
// e-mail addresses changed. Every line the writer does not change is written back byte for byte (folding, line
// ends, parameters and unknown properties included), so a merge touches nothing but the EMAIL lines.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace vcard {

// How a .vcf file's text is stored: UTF-8 (the standard's), with or without a byte order mark (as editors of
// another system save it), or UTF-16 in either byte order, with or without one (as some address books export).
enum class TVCardEncoding : std::uint8_t { Utf8, Utf8Bom, Utf16LE, Utf16LEBom, Utf16BE, Utf16BEBom };

// The text of a .vcf file's bytes, as UTF-8 without a byte order mark; Encoding receives how they are stored.
// False when they are UTF-16 that cannot be decoded.
bool DecodeVCardBytes(const QByteArray& Raw, QByteArray& Text, TVCardEncoding& Encoding);
// Text (UTF-8) stored as Encoding.
QByteArray EncodeVCardBytes(const QByteArray& Text, TVCardEncoding Encoding);

// One logical property line. Raw holds the physical bytes (continuation lines and the line end included). Lines
// of properties the reader does not use follow each other as one run: Raw holds them all, Name is empty.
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
  // The card was read from a file stored in a Unicode form that says so (a byte order mark, UTF-16): its 8-bit
  // values are Unicode whatever CHARSET they are labelled with (the editor that saved it changed the characters
  // and left the labels); quoted-printable ones are still in their label's character set.
  bool UnicodeText = false;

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
  // What the user sees of the card, one text for cards equal in all of it: every property but the card's
  // bookkeeping (VERSION, PRODID, REV, UID), each as its name, its parameters (without the encoding ones) and its
  // decoded value in Unicode's composed form, in one fixed order, so that neither the order of the lines, their
  // folding, encoding or line ends, nor a group prefix counts. Empty when the card holds no such property.
  QByteArray ContentKey() const;

  // Rewrites the EMAIL lines so that the card holds Emails in order: lines whose value stays are kept as they
  // are, changed ones keep their group and parameters, new ones follow the last EMAIL line (or go before END),
  // lines beyond the new count are dropped.
  void SetEmails(const QStringList& Emails);

  QByteArray ToBytes() const;
  // The card's text as its lines stand, each 8-bit value read in the character set its line names: what the
  // preview shows.
  QString ShownText() const;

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
  // How the file read by ReadVCardFile is stored, and whether it can be written back so: a UTF-16 file whose
  // bytes do not come back the same from its text (a lone surrogate) is never written, it would be changed.
  TVCardEncoding Encoding = TVCardEncoding::Utf8;
  bool Writable = true;
  // Why the file's bytes could not be read as text (empty when they could).
  QString Unreadable;

  // The text (UTF-8).
  QByteArray ToBytes() const;
  // The bytes of the file as it is stored (Encoding).
  QByteArray FileBytes() const;
  // The text with each card's values read in their character sets (TVCard::ShownText).
  QString ShownText() const;
  // Drops card Index; the text around it stays.
  void RemoveCard(std::size_t Index);
};

// The most cards one file may hold: far beyond any address book, and what such a file costs to hold stays well
// under a gigabyte (each card, however short, is an item of its own).
inline constexpr std::size_t MaxCardsPerFile = 1000000;
// Why a file of more cards is not read.
inline constexpr char TooManyCardsText[] = "it holds more than 1,000,000 cards";

// Splits Data into cards; text outside BEGIN/END stays in the gaps. A file of more than MaxCardsPerFile cards gives
// no card, Unreadable set and Writable false. A card holding another (vCard 2.1's
// "AGENT:BEGIN:VCARD", "AGENT:" followed by a BEGIN:VCARD line, or a BEGIN:VCARD line anywhere inside the card)
// ends at its own END, not at the inner card's.
// A card without END runs to the end of the data and is kept as it is.
TVCardFile ParseVCardFile(const QByteArray& Data);
// ParseVCardFile of a file's bytes as stored (DecodeVCardBytes): a byte order mark and UTF-16 are read too.
TVCardFile ReadVCardFile(const QByteArray& Raw);
// The same, each card handed to Sink as it is read and then dropped: a large address book costs its bytes and one
// card at a time, not every card's lines at once. The file returned holds no cards and no text between them; its
// Unreadable says when the bytes are no text or hold too many cards (Sink may have had cards by then).
TVCardFile ReadVCardCards(const QByteArray& Raw, const std::function<void(TVCard&)>& Sink);
// Where card Index begins in the file's bytes (FileBytes); the end of the file for Index = Cards.size().
qsizetype CardOffset(const TVCardFile& File, std::size_t Index);

// Decodes one property value as the card's version and the line's parameters give it (quoted-printable,
// CHARSET, backslash escapes of 3.0 and 4.0); UnicodeText as TVCard's.
QString DecodeValue(const QByteArray& Value, const QByteArray& Params, const QString& Version,
                    bool UnicodeText = false);
// Escapes Text for a value of that version.
QByteArray EncodeValue(const QString& Text, const QString& Version);

}  // namespace vcard
