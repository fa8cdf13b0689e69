#pragma once
// A file's own metadata as an undo gives it back to a file made again in its place: owner, group, mode, access and
// modification times and every extended attribute this process may read (user attributes, file capabilities, the
// access and default ACLs, security labels), and the space its blocks took.
#include <QByteArray>

#include <cstdint>
#include <ctime>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace twinlark::platform {

struct TOwnMetadata {
  uid_t Owner = 0;
  gid_t Group = 0;
  mode_t Mode = 0;
  timespec Access{}, Modify{};
  std::vector<std::pair<QByteArray, QByteArray>> Attributes;  // extended attributes: name, value
  std::int64_t Allocated = 0;  // the bytes its blocks took (as du counts them)
};

// Reads the metadata of the regular file at Path (never through a symbolic link). False when it is none.
bool ReadOwnMetadata(const QByteArray& Path, TOwnMetadata& M);
// The same of the open regular file Fd (readable, or O_PATH, which reads no attributes).
bool ReadOwnMetadataOf(int Fd, TOwnMetadata& M);
// Gives the file at Path the metadata M: its extended attributes exactly those of M, then owner and mode, then the
// attributes a change of owner or mode takes away (capabilities, ACLs), then the times. The first failure's errno, or
// 0 (an owner this process may not give is told by EPERM).
int ApplyOwnMetadata(const QByteArray& Path, const TOwnMetadata& M);
// M as a journal keeps it: "owner|group|mode|access ns|modified ns|name:value,..." (names and values in hex).
QByteArray EncodeOwn(const TOwnMetadata& M);
bool DecodeOwn(const QByteArray& B, TOwnMetadata& M);

}  // namespace twinlark::platform
