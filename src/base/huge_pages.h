#pragma once

#include <cstddef>

namespace vastrel {

// Asks the system to back the whole 2 MiB pages inside [memory, memory +
// bytes) with huge pages. For a large buffer not yet touched, its first
// touch then costs one page fault per 2 MiB instead of one per 4 KiB; with
// several threads faulting at once those faults otherwise queue on the
// process's memory map. A hint: where the system declines, nothing changes.
void advise_huge_pages(void* memory, std::size_t bytes);

}  // namespace vastrel
