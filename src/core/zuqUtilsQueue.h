#pragma once
// Two small inter-process duties of the program:
//  - the companion-program handshake: on Linux no raised rights are needed, so symbolic links are made in this
//    process and the folder entry "Find Duplicate Files" of the file managers is written as per-user action files;
//  - the command-line queue: a second start of the program hands its folder arguments to the instance already
//    running. The queue is a user-only folder in the runtime folder (one file per argument, named
//    "<pid>_<position>"), and the "message" is a line sent to a local socket there that only the same user can
//    reach (folder mode 0700, peer uid checked on every connection), answered by a line when it was taken.
//
// The listener of the running instance (TQueueListener) is in core/zuqQueueListener.h, linked only by the window.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// The name of the queue message (kept from the original protocol; it is the line the sender writes).
inline constexpr char QueueMessageName[] = "ZUQ_QUEUE_ADD";
// The line a second start sends to bring the running instance's main window to the front.
inline constexpr char ActivateMessageName[] = "ZUQ_ACTIVATE";

// The line the listener answers with for every message it takes. A sender that does not read it within a short
// time takes its message as not delivered.
inline constexpr char QueueMessageTaken[] = "OK";

// What a peer of the queue socket sends: one message per line, surrounding blanks ignored.
enum class TQueueMessage : std::uint8_t { QueueAdd, Activate, Unknown };

// Splits the bytes a peer sends into messages. A line longer than MaxLineBytes is not one of ours: the peer is
// then refused and nothing more of it is read, so a peer never makes the reader hold more than one short line.
class TQueueMessageParser {
 public:
  static constexpr qsizetype MaxLineBytes = 128;
  // Takes the next bytes; appends the message of every line they complete to Out. False once the peer is refused.
  bool Feed(const char* Data, qsizetype Size, QList<TQueueMessage>& Out);
  bool Refused() const { return fRefused; }
  // The bytes of the line not complete yet.
  qsizetype PendingBytes() const { return fLine.size(); }

 private:
  QByteArray fLine;
  bool fRefused = false;
};

// The identifier of the queue message, set by QueueCommandLine (1 once asked); the main window compares the
// messages its listener receives with the name above, so this only records that the start-up asked for it.
extern int QueueMessageId;

// ---- Companion-program handshake ----

// Kept for the callers around a replace-with-link run: links are made in-process, so there is nothing to start.
void StartHelperListener();
void StopHelperListener();
// Creates the symbolic link LinkName pointing to OriginalName (never replacing an existing LinkName). False with
// errno set when the link could not be made.
bool RequestHelperSymLink(const QString& LinkName, const QString& OriginalName);
bool RequestHelperSymLink(const QByteArray& NativeLinkName, const QByteArray& NativeOriginalName);

// Writes the per-user file-manager entries "Find Duplicate Files" for folders that start ProgramPath with the
// folder (a .desktop entry, a Dolphin service menu, a Nemo action and a Nautilus script). An empty ProgramPath
// means this program (ProgramFileName). False when a file could not be written or the path cannot be expressed (not UTF-8).
bool EnableShellContextMenu(const QString& ProgramPath = QString());
// Removes those entries; true when none of them is left.
bool DisableShellContextMenu();
// True when the folder entry exists (what the settings read back as the entry's state).
bool IsShellContextMenuInstalled();

// The files EnableShellContextMenu writes, for callers that show or test them.
struct TShellMenuFiles {
  QString DesktopEntry;   // $XDG_DATA_HOME/applications/...
  QString DolphinMenu;    // $XDG_DATA_HOME/kio/servicemenus/...
  QString NemoAction;     // $XDG_DATA_HOME/nemo/actions/...
  QString NautilusScript; // $XDG_DATA_HOME/nautilus/scripts/Find Duplicate Files
};
TShellMenuFiles ShellContextMenuFiles();

// Escapes one argument of a Desktop Entry "Exec" key: quoted when it holds a reserved character, with the
// quoting rules and then the string-value escapes of the Desktop Entry format, and "%" doubled.
QString EscapeDesktopExecArg(const QString& Arg);

// ---- Command-line queue ----

// The display this start's window goes to (DISPLAY without its screen number, else WAYLAND_DISPLAY); empty
// without one.
QString InstanceDisplayName();
// The user-only folder in the runtime folder that holds the queue, the lock and the socket (created 0700), one
// for each display of the user ("Twinlark-:0"; "Twinlark" without a display). Empty when no safe folder can be
// had (for example one owned by another user).
QString TwinlarkRuntimeDir();
// The socket path of the running instance's listener.
QString QueueSocketPath();

// Queues the command-line arguments of this start (without the program name) and tells the running instance.
// Relative folder arguments are made absolute against this process's working folder first; "-wait"/"/wait"
// and the number after it stay as they are; arguments holding "::" are skipped. Returns whether every argument
// was written (the message is sent in any case when there was at least one argument).
bool QueueCommandLine(const QList<QByteArray>& Args);
bool QueueCommandLine(int argc, char** argv);  // argv[0] is the program and is not queued

// The second start's end of the hand-over, once it knows that another instance runs. When the queue message of
// the last QueueCommandLine was not taken (the running instance may still be starting, or be too busy), it is
// sent again until it is taken or WaitMs have passed. A hand-over that still failed removes the entries this
// process queued, so they do not turn up later unasked. True when the message was taken or nothing was queued.
bool FinishQueueHandOver(int WaitMs);

// The running instance's side: takes every queued argument (sorted by sender and position) and removes it.
QList<QByteArray> TakeQueuedCommandLineRaw();
QStringList TakeQueuedCommandLine();

// Sends one message line to the running instance's listener and waits briefly for its answer; false when nobody
// listens or the message was not taken.
bool PostQueueMessage(const QByteArray& Message);

// True when the peer of the connected local socket descriptor runs as this process's user (SO_PEERCRED).
bool PeerIsSameUser(qintptr SocketDescriptor);
