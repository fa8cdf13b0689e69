#pragma once
// Mailbox files in the mbox form mail programs keep their local folders in: one file per folder, each message
// beginning with an envelope line ("From <address> <asctime date>"); the subfolders of folder X in the folder
// "X.sbd" beside it; "X.msf" is the mail program's index of X, rebuilt by it when missing.
//
// A message starts at every envelope line outside the header block of a message (one among the headers stays
// there), as the mail readers of the mutt family split a mailbox: a body
// paragraph beginning "From here on" stays in its message. A message whose "Content-Length" header is right (its
// body of that many bytes and one byte more end at the end of the file or at an envelope line) ends there, as
// those readers take it: they write that header and leave a body line "From ..." unquoted. A message beside a line
// those readers do not agree on, or holding bytes they take for no mail's (a length that ends right before a
// paragraph "From ..."), is marked doubtful and never acted on. Mailboxes are read in blocks, never whole,
// so a large one costs no more memory than its largest message needs.
//
// Changing a mailbox never loses a message: messages are appended to their target (synced) before the source
// drops them, and the source is rewritten once per batch in place, keeping its inode, so that a delivery program
// that opened it before still writes into the mailbox. Source and target are locked as mail readers of the mutt
// family and delivery agents lock them: the dot-lock "X.lock" and an fcntl write lock on the whole file, both held
// while either file is written. Before the source is overwritten, its part from the first dropped message on is
// copied (synced) to a recovery copy ".X.twinlark-recovery-NNNNNN" beside it, removed once the rewrite is complete
// and synced: a rewrite cut off (a kill, a crash) leaves every message in the mailbox, its recovery copy or the
// target, and a note beside the source, written before the target gets the messages, names where they start in
// it. A message is acted on only while its bytes are still those the scan saw, and only while the copies that
// stay of it are still there, both looked at under the locks.
#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace mbox {

struct TMboxMessage {
  std::int64_t Offset = 0;  // of its envelope line
  std::int64_t Length = 0;  // up to the next message's envelope line (or the end of the file)
  QByteArray Digest;        // SHA-256 of those bytes
  // It borders on, or holds, a line that some mail readers take for the start of another mail and others do not:
  // it may be one mail, or part of one, or more than one. Such a message is never compared or acted on.
  bool Doubtful = false;
};

// True when Line (with or without its line end) is an envelope line, as the mail readers of the mutt family of
// today take one wherever it stands: "From ", a sender (one word, or none), an asctime date ("Mon Nov  6
// 10:00:00 2023", zone words before the year allowed) and anything after the year.
bool IsEnvelopeLine(QByteArrayView Line);
// True when Line is taken for an envelope line by some readers of that family and not by others (older readers
// go word by word: "Tue Nov 7 10:00:00 +0100 2023"; a sender or zone of bytes that are not UTF-8).
bool IsDisputedEnvelopeLine(QByteArrayView Line);

// Reads up to Length bytes of the mailbox from Offset into Out (fewer at its end); false when it cannot.
using TMboxRangeReader = std::function<bool(std::int64_t Offset, qsizetype Length, QByteArray& Out)>;

// Finds the messages in bytes handed over block by block.
class TMboxSplitter {
 public:
  TMboxSplitter();
  void Feed(const char* Data, qsizetype Size);
  // The messages in file order; the splitter is spent. ReadAt reads the bytes fed again, for the messages whose
  // Content-Length decides where they end.
  std::vector<TMboxMessage> Finish(const TMboxRangeReader& ReadAt = {});

 private:
  // An envelope line, wherever it stands, and what the header block after it says of the body's length.
  struct TEnvelope {
    std::int64_t Offset = 0;
    std::int64_t BodyStart = -1;      // after the empty line that ends the header block
    std::int64_t ContentLength = -1;  // its Content-Length, -1 without one
  };
  void AddToMessage(const char* Data, qsizetype Size);
  void Decide();
  void EndLine();
  void EndHeaderLine();
  std::vector<TMboxMessage> Resolve(std::vector<TMboxMessage> Split, const TMboxRangeReader& ReadAt) const;
  std::vector<TMboxMessage> Doubts(std::vector<TMboxMessage> Messages, const std::vector<bool>& ByLength,
                                   const std::vector<std::pair<std::int64_t, std::int64_t>>& Spans) const;

  std::vector<TEnvelope> fEnvelopes;
  bool fInHeader = false;  // in the header block after the envelope line fEnvelopes.back()
  QByteArray fHeaderLine;  // the head of the header line being read
  char fHeaderStop = 0;    // the first colon, blank or tab of the header line being read, 0 before one
  int fHeaderLines = 0;    // the lines of the header block read so far
  bool fLineFromEnvelope = false;  // the line being read has the form of an envelope line, wherever it stands

  std::vector<TMboxMessage> fOut;
  QCryptographicHash fHash;
  std::int64_t fPos = 0;        // the offset of the next byte fed
  std::int64_t fLineStart = 0;  // of the line being read
  qsizetype fLineLen = 0;
  bool fCandidate = true;       // the line may still be an envelope line: its head is held back in fHead
  bool fLineEnvelope = false;   // the line being read is an envelope line
  std::vector<std::int64_t> fDisputed;  // where the lines some readers split at and others not start
  std::vector<std::int64_t> fFromLines;  // where the lines beginning "From " start
  bool fInMessage = false;
  QByteArray fHead;
};

// The messages of a mailbox held in memory, in file order.
std::vector<TMboxMessage> SplitMbox(const QByteArray& Data);
// The messages of a mailbox file, read in blocks. False with Error when it cannot be read.
bool SplitMboxFile(const QString& File, std::vector<TMboxMessage>& Messages, QString& Error);
// Length bytes of File from Offset; false when it cannot be read or is shorter.
bool ReadRange(const QString& File, std::int64_t Offset, std::int64_t Length, QByteArray& Data, QString& Error);

// A message's bytes as a mail parser takes them: without the envelope line, ">From " unquoted, without the empty
// line that parts it from the next message, its last line ended.
// Pass the bytes moved in when they are not needed afterwards: the text is then made in their place, not copied.
QByteArray MessageText(QByteArray Raw);

// Mail a mail program has deleted but not yet compacted away: its "X-Mozilla-Status" header has the expunged
// bit (0x0008). Raw is the message with or without its envelope line.
bool IsExpunged(const QByteArray& Raw);

// One folder of a tree of mailboxes.
struct TMboxFolder {
  QString File;          // the mailbox file
  QString Name;          // its name
  QStringList Names;     // the names from the top of the tree down to it
};
// Every mailbox under Root, depth first, each before its subfolders, names sorted within a folder. Index files,
// locks, hidden and other known non-mailbox files are left out, and so is a folder or mailbox reached again under
// another name (a bind mount, a hard link): each place is listed once.
std::vector<TMboxFolder> ListMboxTree(const QString& Root);

// How long a lock held by another program is waited for (a few seconds), and when a dot-lock left behind counts
// as stale (after five minutes, as the lock library of the delivery agents has it); tests shorten them.
struct TDotLockTiming {
  int Tries = 30;
  int DelayMs = 100;
  int StaleSeconds = 300;
};
void SetDotLockTiming(const TDotLockTiming& Timing);
TDotLockTiming DotLockTiming();

// Holds the dot-lock of a file while it exists. The lock file holds the process id; a lock older than the stale
// time, or naming a process that no longer runs, was left behind by a program that ended: it is logged and
// taken over.
class TDotLock {
 public:
  explicit TDotLock(const QString& LockedFile);
  ~TDotLock();
  TDotLock(const TDotLock&) = delete;
  TDotLock& operator=(const TDotLock&) = delete;
  bool Locked() const { return fLocked; }
  // Why the lock could not be taken ("<file>.lock: locked by another program").
  QString Error() const { return fError; }

 private:
  QByteArray fLockName;
  bool fLocked = false;
  QString fError;
};

// A mailbox opened for writing under both of the locks mail programs take: its dot-lock and an fcntl write lock
// on the whole file (an open-file-description lock, which the record locks of other programs see as one of
// theirs, and which no other descriptor of this process closing on the same file can drop). A lock held by
// another program is waited for (DotLockTiming), then refused with its reason. Create makes a missing file with
// Mode.
class TMailboxLock {
 public:
  TMailboxLock(const QString& File, bool Create = false, unsigned Mode = 0600);
  ~TMailboxLock();
  TMailboxLock(const TMailboxLock&) = delete;
  TMailboxLock& operator=(const TMailboxLock&) = delete;
  bool Locked() const { return fFd >= 0 && fDot.Locked(); }
  QString Error() const { return fError; }
  // The locked file, read and write.
  int Fd() const { return fFd; }
  // True when the file was made here.
  bool Created() const { return fCreated; }

 private:
  TDotLock fDot;  // first in, last out: the dot-lock outlives the fcntl lock
  int fFd = -1;
  bool fCreated = false;
  QString fError;
};

// The recovery copies a cut-off rewrite of Mailbox left beside it (see above): each may hold the only copy of
// some of its mail, so none is ever removed here; the next change of Mailbox is refused while one is there.
QStringList RecoveryCopies(const QString& Mailbox);
// The text that tells of them.
QString RecoveryCopiesText(const QString& Mailbox, const QStringList& Copies);
// Looks beside Mailbox for what a cut-off change left, before it is read: an unfinished copy (made before the
// mailbox was touched, so never needed) is removed under the mailbox's locks and logged; the recovery copies
// are returned, to be told.
QStringList LeftoversOfCutOffChanges(const QString& Mailbox);

// The running mail program whose profile holds File, when its profile lock is held by a live process: the
// lock's path, else empty. Its mailboxes must not be rewritten then (it would write its own copy back).
QString ProfileLockHolder(const QString& File);

// Reads File whole; false with Error on failure.
bool ReadMailbox(const QString& File, QByteArray& Data, QString& Error);

// The message of Messages whose bytes still have Digest: the one at Offset when it is there, else the first with
// that digest not yet in Taken. -1 when none has it (the message changed or went).
int FindMessage(const std::vector<TMboxMessage>& Messages, std::int64_t Offset, const QByteArray& Digest,
                const std::vector<bool>* Taken = nullptr);

// One message a batch acts on, as the scan saw it.
struct TMboxRef {
  std::int64_t Offset = 0;
  QByteArray Digest;
};

// Finds the messages that stay (Kept) and those about to go (Acting) among the messages of a mailbox as it is now,
// each on a message of its own with its bytes: first every one still at its scanned offset, then each other one on
// the first equal message left, those that stay before those that go, so that a message that stays is never taken
// for one that goes. KeptAt and ActingAt receive the index into Messages, -1 where none is left.
void PlaceMessages(const std::vector<TMboxMessage>& Messages, const std::vector<TMboxRef>& Kept,
                   const std::vector<TMboxRef>& Acting, std::vector<int>& KeptAt, std::vector<int>& ActingAt);

// Moves the messages Refs of Source to the end of Target (a new file when missing), or only drops them when
// Target is empty. Source is read and rewritten once, whatever the number of messages. Target gets them, synced,
// before Source drops them; both indexes are dropped. Done[i] tells whether Refs[i] was found unchanged and
// moved; false with Error when the whole batch was refused (lock, profile in use, a recovery copy left by an
// earlier cut-off rewrite, read or write failure, mail appended to Source by a program that took no lock while it
// was written): nothing changed in Source then (that mail stays after it), and Target is cut back to its former
// length (when even that fails, Error names the copies left in it); a Target made by the batch is left empty, never
// removed, as another program may have opened it and wait for its lock. Unfinished copies an earlier cut-off
// batch left beside Source (".X.twinlark-copying-NNNNNN", made before Source was touched) are removed and logged.
bool TransferMessages(const QString& Source, const std::vector<TMboxRef>& Refs, const QString& Target,
                      std::vector<bool>& Done, QString& Error);

// Why a message of a batch was not acted on.
enum class TMboxRefusal : std::uint8_t {
  None,
  Gone,      // no longer in the mailbox: no message with its bytes is left but those kept
  KeptGone,  // the copies that stay for it are gone or changed
  Doubtful,  // its bytes are there, but mail readers now disagree where it starts or ends (a line written beside it)
};

// The copies that must stay while the messages of a batch go, looked at under the locks of Source and Target just
// before Source is written, whatever was seen before the batch. Kept: the messages of Source that stay; each is
// placed first, on a message of its own with its bytes, and a message to act on is looked for only among the
// others, so a kept message is never taken for one that went. KeptOf[r]: the indexes into Kept of the copies of
// Refs[r] that stay in Source. Elsewhere[r]: whether it has copies that stay outside Source, asked of
// HoldsElsewhere(r) when none of those in Source is left. A message with copies that stay, none of them left, is
// refused; one without any has nothing to check. Why receives one entry per message.
struct TMboxKeep {
  std::vector<TMboxRef> Kept;
  std::vector<std::vector<int>> KeptOf;
  std::vector<bool> Elsewhere;
  std::function<bool(std::size_t Ref)> HoldsElsewhere;
  std::vector<TMboxRefusal> Why;
};
// TransferMessages with the copies that stay checked under the locks (Keep).
bool TransferMessages(const QString& Source, const std::vector<TMboxRef>& Refs, const QString& Target,
                      std::vector<bool>& Done, QString& Error, TMboxKeep& Keep);

// The notes a batch leaves beside Source while the messages it appended to its target are in both (written,
// synced, before the append; removed once Source is rewritten or the target cut back): a note left by a cut-off
// batch names the target and the byte the copies start at. Like a recovery copy, it is never removed here, and the
// next change of Source is refused while one is there (the same messages would be appended again).
QStringList AppendNotes(const QString& Mailbox);
// What a note says, for the user: the mailbox, the target, the number of messages and the byte they start at, and
// that the mailbox is not changed until the note is removed.
QString AppendNoteText(const QString& Mailbox, const QString& Note);

// Called by TransferMessages after the recovery copy is written and synced, before Source is overwritten; tests
// set it to change Source at that moment.
extern std::function<void()> RewriteHookForTests;
// Called by TransferMessages at each named step of a batch: "locking" (before the source's locks are taken),
// "appended" (the target holds the messages),
// "copying" (the copy of the source's part to rewrite is written, not yet synced nor named a recovery copy),
// "copied" (the recovery copy is synced), "overwriting" (the first block of Source is overwritten),
// "overwritten", "truncated", "synced" (the rewrite is complete, the recovery copy not yet removed), and
// "writing back" (a step failed or the file grew: the old bytes are about to be written back; its answer is not
// heeded). A test
// stops the process there, or returns an errno value to make that step fail (0 goes on).
extern std::function<int(const char* Step)> RewriteStepHookForTests;
// Stands for pwrite in the rewrite of the source when set: tests give short writes and errors.
extern std::function<std::int64_t(int Fd, const void* Data, std::size_t Size, std::int64_t Offset)> PwriteForTests;

// Appends Raw (a whole message with its envelope line) to Target, creating it, and drops Target's index. Under
// Target's locks, in place; synced before it returns. False with Error on failure (Target is then as it was, or
// empty when it was made here).
bool AppendMessage(const QString& Target, const QByteArray& Raw, QString& Error);
// Removes the message with Digest (at Offset when it is there) from File. Under File's locks. Refused (false)
// when no message of File has that digest any more. Raw receives the removed bytes.
bool RemoveMessage(const QString& File, std::int64_t Offset, const QByteArray& Digest, QByteArray* Raw,
                   QString& Error);
// Reads the message with Digest (at Offset when it is there) from File; false when it changed or went.
bool ReadMessage(const QString& File, std::int64_t Offset, const QByteArray& Digest, QByteArray& Raw,
                 QString& Error);
// Reads from File a message moved into it whose bytes had Digest and Length where it was: the line ends the move
// wrote after it (it did not end with an empty line) left out of Raw. DigestHere receives the digest of its bytes
// in File, to remove it by. False when none is there.
bool ReadMovedMessage(const QString& File, const QByteArray& Digest, std::int64_t Length, QByteArray& Raw,
                      QByteArray& DigestHere, QString& Error);

// Writes File again as New, in place, as a mailbox is rewritten above: Fd is the file open and locked
// (TMailboxLock), Old its bytes and Before its state as read under those locks. The part from From on (moved back
// to where Old and New first differ) is kept in a recovery copy beside it until the rewrite is complete and
// synced, with the name and the rules of a mailbox's. A file changed since it was read (by a program that took no
// lock) is refused before it is touched; one that grew while it was written is written back as it was with what
// was added to it. False with Error when refused or a step failed: the file then holds what it held (or, when
// even writing it back failed, the recovery copy named in Error does).
bool RewriteLockedFile(int Fd, const struct stat& Before, const QByteArray& Old, const QByteArray& New,
                       std::int64_t From, const QString& File, QString& Error);

}  // namespace mbox
