/*
 * Checks how an address range is cut into blocks along kSpan boundaries, and that faulting pages
 * in leaves their bytes alone. The first test does arithmetic on made-up addresses and never reads
 * through them. The second maps real memory, seeds two bytes, calls fault_in_for_writing and asks
 * the kernel which pages are resident. That question has to come before the bytes are read back,
 * since reading would itself bring pages in.
 */
#include "base/huge_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace vastrel {
namespace {

constexpr std::uintptr_t kSpan = kPageTableSpan;

TEST(PageTableBlocks, CoverTheRangeInOrderWithNoSpanShared) {
  struct Case {
    std::uintptr_t start;
    std::size_t bytes;
    int parts;
    int expected_count;
  };
  // Starting one byte into span 10, three spans of bytes end one byte into span 13, so spans 10 to
  // 13 give four blocks.
  const Case cases[] = {
      {kSpan * 10 + 100, 921600, 15, 1},   // a 480 picture inside one span
      {kSpan * 11 - 4096, 921600, 15, 2},  // the same across a boundary
      {kSpan * 10, kSpan * 37, 15, 15},    // more spans than parts
      {kSpan * 10 + 12345, kSpan * 37, 15, 15},
      {kSpan * 10 + 1, kSpan * 3, 15, 4},  // fewer spans than parts
      {kSpan * 10, kSpan * 3, 1, 1},
      {kSpan * 10, 0, 15, 0},
  };
  for (const Case& c : cases) {
    const PageTableBlocks blocks(reinterpret_cast<void*>(c.start), c.bytes, c.parts);
    ASSERT_EQ(blocks.count(), c.expected_count) << c.start << " " << c.bytes;
    std::uintptr_t next = c.start;
    std::uintptr_t last_span_used = 0;
    for (int i = 0; i < blocks.count(); ++i) {
      const auto [from, length] = blocks.block(i);
      const auto begin = reinterpret_cast<std::uintptr_t>(from);
      ASSERT_EQ(begin, next) << "block " << i;
      ASSERT_GT(length, 0u) << "block " << i;
      if (i > 0) {
        EXPECT_GT(begin / kSpan, last_span_used) << "block " << i << " shares a span";
      }
      // Taken from the last byte, not the end: a block ending exactly on a boundary would
      // otherwise claim the span where the next one begins.
      last_span_used = (begin + length - 1) / kSpan;
      next = begin + length;
    }
    EXPECT_EQ(next, c.start + c.bytes);
  }
}

TEST(FaultInForWriting, MakesPagesPresentAndKeepsTheirContent) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t pages = 64;
  void* mapped =
      mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* memory = static_cast<std::uint8_t*>(mapped);
  // A few pages hold data already; the range starts and ends inside a page.
  memory[3 * page + 7] = 0x5a;
  memory[40 * page] = 0xa5;
  const std::size_t first = page / 2;
  const std::size_t length = (pages - 1) * page;
  fault_in_for_writing(memory + first, length);

  std::vector<unsigned char> present(pages);
  ASSERT_EQ(mincore(memory, pages * page, present.data()), 0);
  for (std::size_t i = 0; i < pages; ++i) {
    // The range runs from 0.5 to 63.5 pages, so all 64 pages overlap it, the first and last only
    // in part.
    const bool inside = i * page + page > first && i * page < first + length;
    if (inside) {
      EXPECT_TRUE(present[i] & 1) << "page " << i;
    }
  }
  EXPECT_EQ(memory[3 * page + 7], 0x5a);
  EXPECT_EQ(memory[40 * page], 0xa5);
  for (std::size_t i = 0; i < pages * page; ++i) {
    if (i == 3 * page + 7 || i == 40 * page) continue;
    ASSERT_EQ(memory[i], 0) << i;
  }
  munmap(mapped, pages * page);
}

}  // namespace
}  // namespace vastrel
