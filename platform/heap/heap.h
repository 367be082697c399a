// Faulting in heap pages ahead of the work that fills them.
#pragma once

#include <cstddef>

namespace kivo::heap {

// The most that the allocator keeps free at the top of its heap when memory is given back.
inline constexpr std::size_t kKeptTop = 128 * 1024;

// Grows the free space at the top of the heap to kKeptTop and faults all of it in with one call.
// On the virtual machines this runs on, the first write to a heap page costs ten microseconds or
// more when it faults, and about half as much when one call has faulted it in already. Memory
// reserved below the top, such as the runtime's emergency exception pool, stays untouched. Where
// the allocator keeps no heap of its own (a sanitizer's, say) or the kernel offers no such call,
// this does nothing.
void PrefaultTop();

}  // namespace kivo::heap
