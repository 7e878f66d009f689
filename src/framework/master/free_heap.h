#pragma once

namespace kelvo::core {

// Hands the memory that the allocator holds free back to the system, where it can. It takes some
// milliseconds for a large heap.
void ReturnFreeHeap();

}  // namespace kelvo::core
