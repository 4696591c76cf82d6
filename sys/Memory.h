// Whole pages of memory, some of them made inaccessible: the guard pages after the buffers
// handed to a plugin.
#pragma once
#include <cstddef>

namespace sys {

size_t PageSize();
// Read-write pages, or null.
void* AllocatePages(size_t bytes);
void ProtectNoAccess(void* pages, size_t bytes);
void FreePages(void* pages, size_t bytes);

}  // namespace sys
