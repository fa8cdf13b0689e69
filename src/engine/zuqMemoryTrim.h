#pragma once
// Handing freed heap pages back to the system between the steps of a scan.
#include <malloc.h>

// Returns the free pages of the C library's heap to the system. Built with AddressSanitizer, the program's blocks
// come from the sanitizer's own allocator and the C library's heap is never set up: trimming it would only set it
// up, and two scans trimming at once would race in that first set-up.
inline void TrimFreedMemory() {
#if !defined(__SANITIZE_ADDRESS__)
  ::malloc_trim(0);
#endif
}
