#pragma once
// Mailbox files in the mbox form mail programs keep their local folders in: one file per folder, each message
// beginning with a "From " line at the start of the file or after an empty line; the subfolders of folder X in
// the folder "X.sbd" beside it; "X.msf" is the mail program's index of X, rebuilt by it when missing.
//
// Changing a mailbox never loses a message: the file is rewritten through a temporary file in its folder
// (synced, then renamed over it) under the dot-lock "X.lock", and a message is acted on only while its bytes
// are still those the scan saw.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace mbox {

struct TMboxMessage {
  std::int64_t Offset = 0;  // of its "From " line
  std::int64_t Length = 0;  // up to the next message's "From " line (or the end of the file)
  QByteArray Digest;        // SHA-256 of those bytes
};

// The messages of a mailbox, in file order.
std::vector<TMboxMessage> SplitMbox(const QByteArray& Data);
// A message's bytes as a mail parser takes them: without the "From " line, ">From " unquoted.
QByteArray MessageText(const QByteArray& Raw);

// One folder of a tree of mailboxes.
struct TMboxFolder {
  QString File;          // the mailbox file
  QString Name;          // its name
  QStringList Names;     // the names from the top of the tree down to it
};
// Every mailbox under Root, depth first, each before its subfolders, names sorted within a folder. Index files,
// locks, hidden and other known non-mailbox files are left out.
std::vector<TMboxFolder> ListMboxTree(const QString& Root);

// Holds the dot-lock of a mailbox while it exists.
class TDotLock {
 public:
  explicit TDotLock(const QString& MailboxFile);
  ~TDotLock();
  TDotLock(const TDotLock&) = delete;
  TDotLock& operator=(const TDotLock&) = delete;
  bool Locked() const { return fLocked; }

 private:
  QByteArray fLockName;
  bool fLocked = false;
};

// Reads File whole; false with Error on failure.
bool ReadMailbox(const QString& File, QByteArray& Data, QString& Error);

// The message of File whose bytes still have Digest: the one at Offset when it is there, else the first with
// that digest. -1 when none has it (the message changed or went).
int FindMessage(const std::vector<TMboxMessage>& Messages, std::int64_t Offset, const QByteArray& Digest);

// Appends Raw (a whole message with its "From " line) to Target, creating it, and drops Target's index. Under
// Target's lock; synced before it returns. False with Error on failure (Target is then unchanged).
bool AppendMessage(const QString& Target, const QByteArray& Raw, QString& Error);
// Removes the message with Digest (at Offset when it is there) from File. Under File's lock. Refused (false)
// when no message of File has that digest any more. Raw receives the removed bytes.
bool RemoveMessage(const QString& File, std::int64_t Offset, const QByteArray& Digest, QByteArray* Raw,
                   QString& Error);
// Reads the message with Digest (at Offset when it is there) from File; false when it changed or went.
bool ReadMessage(const QString& File, std::int64_t Offset, const QByteArray& Digest, QByteArray& Raw,
                 QString& Error);

}  // namespace mbox
