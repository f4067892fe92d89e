/*
 * Cuts the cost of first touching large buffers. Allocation aligns big blocks and requests huge
 * pages for them, while the advice and the faulting-in work on memory the caller already holds.
 * The block split gives threads separate spans to fault in. Only allocation reports failure, by
 * returning null.
 */
#include "base/huge_pages.h"

#include <algorithm>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vastrel {

void advise_huge_pages(void* memory, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = kPageTableSpan;
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  // Rounded inwards, so memory outside the range is not advised: 3 MiB starting at 1 MiB gives the
  // single page from 2 to 4 MiB.
  const std::uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t end = (start + bytes) / kHugePage * kHugePage;
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)memory;
  (void)bytes;
#endif
}

void fault_in_for_writing(void* memory, std::size_t bytes) {
  if (bytes == 0) return;
  constexpr std::uintptr_t kPage = 4096;
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t end = start + bytes;
#if defined(__linux__)
#if !defined(MADV_POPULATE_WRITE)
  constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older headers lack it
#endif
  // madvise takes whole pages; the partial pages at either end are touched
  // below like the rest would be without the call.
  const std::uintptr_t first_whole = (start + kPage - 1) / kPage * kPage;
  const std::uintptr_t end_whole = end / kPage * kPage;
  // Any failure, such as a kernel that does not know this advice, falls through to the loop below.
  if (end_whole > first_whole && madvise(reinterpret_cast<void*>(first_whole),
                                         end_whole - first_whole, MADV_POPULATE_WRITE) == 0) {
    auto* bytes_at = reinterpret_cast<std::uint8_t*>(start);
    if (first_whole > start) __atomic_fetch_or(bytes_at, 0, __ATOMIC_RELAXED);
    if (end > end_whole) __atomic_fetch_or(bytes_at + (end - 1 - start), 0, __ATOMIC_RELAXED);
    return;
  }
#endif
  // An atomic or with zero is a write access that changes nothing: the page
  // is faulted in for writing straight away.
  for (std::uintptr_t page = start / kPage * kPage; page < end; page += kPage) {
    // The first page may begin before the range, so its touch is moved up to `start`.
    auto* byte = reinterpret_cast<std::uint8_t*>(page < start ? start : page);
    __atomic_fetch_or(byte, 0, __ATOMIC_RELAXED);
  }
}

PageTableBlocks::PageTableBlocks(void* memory, std::size_t bytes, int parts)
    : start_(reinterpret_cast<std::uintptr_t>(memory)), end_(start_ + bytes) {
  if (bytes == 0 || parts < 1) return;
  first_span_ = start_ / kPageTableSpan;
  // Counted from the last byte: a range ending exactly on a span boundary does not take in the
  // next span.
  spans_ = (end_ - 1) / kPageTableSpan - first_span_ + 1;
  count_ = static_cast<int>(std::min<std::uintptr_t>(static_cast<std::uintptr_t>(parts), spans_));
}

std::pair<char*, std::size_t> PageTableBlocks::block(int index) const {
  const auto part = static_cast<std::uintptr_t>(index);
  const auto parts = static_cast<std::uintptr_t>(count_);
  // Needs count() above 0, as it divides by it. Each block ends where the next begins: 5 spans in
  // 2 parts give spans 0-1 and 2-4. Since there are no more parts than spans, no block is empty.
  const std::uintptr_t first = (first_span_ + spans_ * part / parts) * kPageTableSpan;
  const std::uintptr_t last = (first_span_ + spans_ * (part + 1) / parts) * kPageTableSpan;
  const std::uintptr_t from = std::max(first, start_);
  const std::uintptr_t to = std::min(last, end_);
  return {reinterpret_cast<char*>(from), to - from};
}

void* allocate_table(std::size_t bytes) {
  // malloc(0) may return null, which callers would take for a lack of memory.
  if (bytes == 0) bytes = 1;
  void* table = nullptr;
#if defined(__linux__)
  if (bytes >= 2 * kPageTableSpan) {
    // From 4 MiB up, size and alignment are whole spans, so huge pages can back the table to its
    // end: 5 MiB takes 6.
    const std::size_t rounded = (bytes + kPageTableSpan - 1) / kPageTableSpan * kPageTableSpan;
    if (posix_memalign(&table, kPageTableSpan, rounded) == 0) {
      madvise(table, rounded, MADV_HUGEPAGE);  // a hint: failing is harmless
      return table;
    }
    table = nullptr;
  }
#endif
  return std::malloc(bytes);
}

}  // namespace vastrel
