#pragma once
// No file system here compresses: while this lives, the files whose names begin with "packed" get the inode's
// compressed flag where the walk reads their attributes.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "engine/zuqFolderLister.h"

namespace twinlark::test {

struct TCompressedNamesSeam {
  TCompressedNamesSeam() {
    twinlark::engine_detail::SetStatxAttributesSeam([](const char* Name, std::uint64_t Attributes) {
      return std::strncmp(Name, "packed", 6) == 0 ? Attributes | STATX_ATTR_COMPRESSED : Attributes;
    });
  }
  ~TCompressedNamesSeam() { twinlark::engine_detail::SetStatxAttributesSeam(nullptr); }
  TCompressedNamesSeam(const TCompressedNamesSeam&) = delete;
  TCompressedNamesSeam& operator=(const TCompressedNamesSeam&) = delete;
};

}  // namespace twinlark::test
