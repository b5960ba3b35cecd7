#pragma once
// Fresh memory that is about to be written whole.

#include <cstddef>

namespace platform {

// Has the system map the block's pages in one step where it can, rather than
// one fault per page as they are first written; nothing else changes.
void populate_pages(void* data, std::size_t size);

} // namespace platform
