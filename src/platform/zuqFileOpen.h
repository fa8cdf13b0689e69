#pragma once
// Opening user files for reading. A name that was a regular file when a folder was listed may be a FIFO, a
// socket, a device or a link to one by the time the file is read; a plain open of a FIFO waits for a writer
// for ever. Paths may also be longer than the system's path limit (deep trees): such a path is opened piece
// by piece, each piece relative to the folder the one before it opened.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <sys/types.h>

namespace twinlark::platform {

// The error of OpenRegularForReading when the name leads to something other than a regular file; no errno
// value says that.
inline constexpr int ErrNotRegularFile = 0x10000;

// open(Path, Flags, Mode) for a path of any length. -1 with errno on failure.
int OpenPath(const QByteArray& Path, int Flags, mode_t Mode = 0);

// Opens a regular file for reading: without blocking (so nothing put in the file's place can hold the caller)
// and checked with fstat to be a regular file. The descriptor keeps O_NONBLOCK, which reads of a regular file
// ignore. NoAtime leaves the access
// time alone where the file's owner allows it. Returns the descriptor (close-on-exec), or -1 with Err set to
// the errno value or to ErrNotRegularFile. Size receives the file's length when given.
int OpenRegularForReading(const QByteArray& Path, int& Err, bool NoAtime = false, std::int64_t* Size = nullptr);

// The same for the entry Name (one name, no "/") of the open folder DirFd: no path is looked up again, and the
// file read is the one the folder holds under that name whatever has become of the folder's path.
int OpenRegularForReadingAt(int DirFd, const QByteArray& Name, int& Err, bool NoAtime = false,
                            std::int64_t* Size = nullptr);

// Opens Name in the open folder DirFd for reading as OpenRegularForReadingAt does, but without asking what it
// opened: for a caller that checks every read against the length it expects and calls CheckRegular when a read
// disagrees. A FIFO, socket or folder in the file's place opens without waiting and fails the first read.
int OpenForReadingAt(int DirFd, const QByteArray& Name, int& Err, bool NoAtime = false);
int OpenForReading(const QByteArray& Path, int& Err, bool NoAtime = false);

// 0 when Fd is a regular file (its length into Size when given), else the errno value or ErrNotRegularFile.
int CheckRegular(int Fd, std::int64_t* Size = nullptr);

// Reads the regular file at Path from start to end (a symbolic link in its place is not followed, nothing put
// there can hold the caller), handing each piece of at most Chunk bytes to Sink. False when Path is not a regular
// file, is longer than MaxSize (below 0: any length), or a read fails.
bool ReadWholeRegularFile(const QByteArray& Path, std::size_t Chunk, std::int64_t MaxSize,
                          const std::function<void(const char* Data, std::size_t Size)>& Sink);

// "[code] sentence - message" for an errno value (ErrnoText), or a plain sentence for ErrNotRegularFile.
QString OpenErrorText(int Err, const QString& Sentence = QString());

}  // namespace twinlark::platform
