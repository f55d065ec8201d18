#include "platform/spare_memory.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace xmsg {
namespace {

// Enough for the exceptions of one failure: the heap's failure and the run's.
constexpr std::size_t kSpareSize = 4096;

}  // namespace

void SpareMemory::keep_spare() {
  if (spare_ == nullptr) spare_ = std::malloc(kSpareSize);
}

void SpareMemory::give_back() {
  std::free(spare_);
  spare_ = nullptr;
}

// Straight from the C library: the runtime's nothrow operator new with an
// alignment throws and catches inside, and with no memory left to raise that
// exception in, the process is ended instead.
void* SpareMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
  void* p = alignment <= alignof(std::max_align_t)
                ? std::malloc(bytes)
                : std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
  if (p != nullptr) return p;
  give_back();
  throw std::bad_alloc();
}

void SpareMemory::do_deallocate(void* p, std::size_t /*bytes*/, std::size_t /*alignment*/) {
  std::free(p);
}

}  // namespace xmsg
