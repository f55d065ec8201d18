#include "platform/spare_memory.h"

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

void* SpareMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
  void* p = ::operator new (bytes, std::align_val_t{alignment}, std::nothrow);
  if (p != nullptr) return p;
  give_back();
  throw std::bad_alloc();
}

void SpareMemory::do_deallocate(void* p, std::size_t /*bytes*/, std::size_t alignment) {
  ::operator delete (p, std::align_val_t{alignment});
}

}  // namespace xmsg
