#pragma once
// The mail and contact stores name their files and folders by text, but a file system name is bytes and need not
// be UTF-8 (a mail written by an old program, a card copied from a Latin-1 system). Qt's own listing passes over
// a name it cannot decode and its open cannot reach one, so the stores hold every path in the form the rest of the
// program shows such names in (EscapeNativeBytes: valid UTF-8 as its characters, every other byte as "\xHH") and
// list, open and act on it through the calls here, which give each path back its exact bytes. A path of valid
// UTF-8 without a backslash reads the same either way.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <cstdint>

namespace mailpaths {

// The bytes of a path the stores hold as text, and the text of a path's bytes.
QByteArray Bytes(const QString& Path);
QString Text(QByteArrayView Bytes);

// What List returns of a folder (any of them).
enum TListKind : unsigned {
  lkFiles = 1,        // regular files (and, with lkFollow, symbolic links to one)
  lkDirs = 2,         // folders (and, with lkFollow, symbolic links to one)
  lkBrokenLinks = 4,  // symbolic links whose target is not there
  lkHidden = 8,       // names starting with a dot too
  lkFollow = 16,      // a symbolic link counts as what it points to
};
// The names in Dir of the kinds asked for, sorted by their text; "." and ".." never. Err (when given) gets the
// errno of a folder that cannot be listed, 0 when it was.
QStringList List(const QString& Dir, unsigned Kinds, int* Err = nullptr);

bool Stat(const QString& Path, struct stat& St);
bool LStat(const QString& Path, struct stat& St);
bool Exists(const QString& Path);
bool IsDir(const QString& Path);
bool IsSymLink(const QString& Path);
// The path with every link and "." or ".." resolved; empty when it does not exist.
QString Canonical(const QString& Path);
// The time the file was last changed, seconds since 1970 (0: unknown).
std::int64_t ModifiedSecs(const QString& Path);
bool Remove(const QString& Path);

// The whole file into Data (at most MaxBytes: a larger file is refused); false with the reason in Why.
bool ReadAll(const QString& Path, QByteArray& Data, qint64 MaxBytes, QString* Why);
// The first bytes of a regular file, at most Max; empty when it cannot be read.
QByteArray Head(const QString& Path, qsizetype Max);
// Replaces Path by Data through a synced temporary file beside it (a link's target is written, the link kept); the
// file keeps its mode. False with the reason.
bool WriteAtomic(const QString& Path, const QByteArray& Data, QString* Why);

}  // namespace mailpaths
