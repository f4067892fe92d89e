#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

namespace vastrel {

// The memory one last-level page table maps on x86-64 (and one huge page).
// Page faults within one such span take the same lock.
constexpr std::size_t kPageTableSpan = std::size_t{2} << 20;

// Asks the system to back the whole 2 MiB pages inside [memory, memory +
// bytes) with huge pages. For a large buffer not yet touched, its first
// touch then costs one page fault per 2 MiB instead of one per 4 KiB; with
// several threads faulting at once those faults otherwise queue on the
// process's memory map. A hint: where the system declines, nothing changes.
void advise_huge_pages(void* memory, std::size_t bytes);

// Makes the pages of [memory, memory + bytes) present and writable and keeps
// their content: in one system call where the system offers it
// (MADV_POPULATE_WRITE), else by one write access a page. Either way a page
// not yet touched is faulted in once, as for writing; a read before the
// write would first map the shared zero page and then fault again to
// replace it.
void fault_in_for_writing(void* memory, std::size_t bytes);

// [memory, memory + bytes) cut into at most `parts` blocks of whole
// page-table spans, the first and last clipped to the range. Page faults
// within one span queue on one lock, and under a hypervisor a thread waiting
// for that lock spins while its holder may not even be running: threads
// that each fault in a block of their own never meet there. A range within
// one span is one block, however many parts were asked for.
class PageTableBlocks {
 public:
  PageTableBlocks(void* memory, std::size_t bytes, int parts);

  int count() const { return count_; }
  // Block `index` (0 to count() - 1) as its start and length.
  std::pair<char*, std::size_t> block(int index) const;

 private:
  std::uintptr_t start_;
  std::uintptr_t end_;
  std::uintptr_t first_span_ = 0;
  std::uintptr_t spans_ = 0;
  int count_ = 0;
};

// Memory for the large per-job tables: not cleared, and on Linux backed by
// huge pages where the system allows, because a job's first frame would
// otherwise spend much of its time on page faults. Released with free().
// Null when the memory is not there.
void* allocate_table(std::size_t bytes);

// Storage for a per-job table that is filled completely before it is read.
template <typename T>
class TableStorage {
 public:
  // Room for `count` values. False when the memory is not there: the
  // storage is then empty. *grew says whether new memory was allocated.
  bool resize(std::size_t count, bool* grew = nullptr) {
    if (grew) *grew = false;
    if (count <= capacity_) return true;
    data_.reset(static_cast<T*>(allocate_table(count * sizeof(T))));
    capacity_ = data_ ? count : 0;
    if (grew) *grew = data_ != nullptr;
    return data_ != nullptr;
  }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  void release() {
    data_.reset();
    capacity_ = 0;
  }

 private:
  struct Free {
    void operator()(T* table) const { std::free(table); }
  };
  std::unique_ptr<T, Free> data_;
  std::size_t capacity_ = 0;
};

}  // namespace vastrel
