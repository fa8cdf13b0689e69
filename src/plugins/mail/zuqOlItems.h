#pragma once
// What the mail and contact scanners and their stores share: the folder and item records, which store a scanner
// reads, and the error of a store that is not there.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/zuqUtilsDate.h"

// Raised by Connect (and by StartScan of a scanner that is not connected) when the store cannot be reached.
class EScannerNotAvailable : public std::runtime_error {
 public:
  explicit EScannerNotAvailable(const QString& aMessage) : std::runtime_error(aMessage.toStdString()) {}
  QString Message() const { return QString::fromUtf8(what()); }
};

// One folder of a mail or contact store. FolderPath: the folder names from the store's top folder down, each
// followed by a backslash ("Maildir\\Inbox\\"), the key every folder comparison uses.
class TOlFolder {
 public:
  TOlFolder() = default;
  TOlFolder(const TOlFolder&) = default;
  TOlFolder& operator=(const TOlFolder&) = default;
  virtual ~TOlFolder() = default;
  QString EntryID;  // the store's identity of the folder (relative to the store)
  QString StoreID;  // the store's identity (its root)
  QString FolderPath;
  std::uint32_t FolderID = 0;  // the mbox stores' 32-bit folder id; 0 elsewhere
};
using TOlFolderPtr = std::unique_ptr<TOlFolder>;
using TOlFolderList = std::vector<TOlFolderPtr>;

// Where an item is on disk, to know it when a scan reaches it twice (a bind mount, a linked account, a store
// inside another, a folder chosen twice): a file of its own is its name (Part) in its folder, the folder known by
// device and inode (two hard links are two names, each a mail of its folder); an item inside a file (a message of
// a mailbox, one card of a vCard file of several) is that file by device and inode and its place in it (At: the
// message's byte offset, the card's number). Unknown (0, 0) for an item read from elsewhere.
struct TOlPlace {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  QByteArray Part;        // the name of a file of its own
  std::int64_t At = -1;   // the place inside the file; -1 for a file of its own
  bool Known() const { return Inode != 0; }
  // Part and At as one text ("@<At>" for an item inside a file).
  QByteArray Key() const { return At >= 0 ? '@' + QByteArray::number(static_cast<qint64>(At)) : Part; }
  bool operator==(const TOlPlace& O) const = default;
  bool operator<(const TOlPlace& O) const {
    if (Device != O.Device) return Device < O.Device;
    if (Inode != O.Inode) return Inode < O.Inode;
    if (At != O.At) return At < O.At;
    return Part < O.Part;
  }
};

// One result item (an e-mail or a contact).
struct TOlItem {
  virtual ~TOlItem() = default;
  QString EntryID;  // the store's identity of the item (relative to the store)
  std::int32_t DupGroup = -1;
  TOlFolder* Folder = nullptr;  // not owned: an entry of the scanner's FFolders
  bool Checked = false;
  std::int32_t Size = 0;
  bool Deleted = false;
  // What the store needs to find the item again and to see that it is unchanged.
  QByteArray Digest;
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
  // The file inside its folder that holds this item among others (a .vcf of several cards), empty when the item
  // is a file of its own: the scan shows such items under the file's name.
  QString Within;
  TOlPlace Place;
};

// A 128-bit digest of a mail's body text.
using TOlBodyDigest = std::array<std::uint8_t, 16>;

struct TOlMailItem : TOlItem {
  QString SenderName;
  QString To_;
  QString Subject;
  TDateTime ReceivedTime = 0.0;
  // The body's text is not kept, so a scan's memory does not grow with the size of the mail: its length in
  // characters and the digests of its text as it is and with the letters a to z folded decide the two body
  // comparisons. An action still acts only on the bytes the scan saw (TOlItem::Digest).
  // Line ends are compared as one: a CRLF is read as LF, so a mailbox copied between systems groups with its copy.
  std::int64_t BodyLength = 0;
  TOlBodyDigest BodyDigest{};
  TOlBodyDigest BodyDigestNoCase{};
  void SetBody(const QString& Body);
  // A mail without text is compared by the bytes of its body (every MIME part), its length in bytes: letter case
  // counts there, and such a body never equals any text.
  void SetRawBody(QByteArrayView Raw);
  // Of a mail with text, the digest of its other parts (attachments, a signature; zero when it has none): compared
  // with the body, so one text sent with different files is two mails.
  TOlBodyDigest OtherParts{};
  std::uint32_t ItemID = 0;  // the mbox stores' 32-bit message id
};

struct TOlContactItem : TOlItem {
  QString FullName;
  QString Email1Address, Email2Address, Email3Address;
  bool Email1AddressChecked = false, Email2AddressChecked = false, Email3AddressChecked = false;
  TDateTime LastModificationTime = 0.0;
  QStringList StoredEmails;  // every address of the card, in order (the address-book file keeps more than three)
  // A card without a name or without addresses (nothing the contact compare looks at identifies it) is a copy only of
  // a card equal in all the user sees of it: the digest of vcard::TVCard::ContentKey, set for such cards only.
  // Without anything shown (HasContent false) the card is a copy of no other.
  bool HasContent = false;
  TOlBodyDigest ContentDigest{};
  // Of a card with a name and no address (grouped by its name alone): what it shows beyond its name, one entry a
  // line ("TEL;CELL:555 1234"), so that a card holding what the kept one lacks is told and kept.
  QByteArray Values;
};
using TOlItemPtr = std::unique_ptr<TOlItem>;

// Entries a scan passed over as no items of its kind, by kind: group cards (a list of contacts, no contact) and
// meeting requests, delivery and read reports (no ordinary mail). They are told as not scanned.
struct TOlPassedOver {
  int GroupCards = 0;
  int OtherMail = 0;
  TOlPassedOver& operator+=(const TOlPassedOver& O) {
    GroupCards += O.GroupCards;
    OtherMail += O.OtherMail;
    return *this;
  }
};

// The store each scanner class reads (zuqMailStores.h).
enum class TOlStoreKind : std::uint8_t { Maildir, VCardFolder, Mbox, AddressBook };
