#pragma once

#include <cstddef>
#include <memory_resource>

namespace xmsg {

// Heap memory with a spare block kept back from the start. When the heap
// runs out, the spare is given back before std::bad_alloc is thrown: raising
// a failure needs a little heap of its own, and with the address space
// nearly gone the runtime's own reserve for that may never have been made.
class SpareMemory final : public std::pmr::memory_resource {
 public:
  SpareMemory() = default;
  ~SpareMemory() override { give_back(); }
  SpareMemory(const SpareMemory&) = delete;
  SpareMemory& operator=(const SpareMemory&) = delete;

  // Takes the spare; without it the heap is all there is.
  void keep_spare();
  bool has_spare() const { return spare_ != nullptr; }

 private:
  void give_back();
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  void* spare_ = nullptr;
};

}  // namespace xmsg
