#pragma once

#include <cstddef>
#include <memory_resource>
#include <type_traits>

namespace xmsg {

// Bytes from a memory resource, left as they come: a read or a print fills
// them before any is counted, so zeroing them first would only cost time and
// a page fault for every page, also of a file far smaller than the buffer.
template <typename Byte = char>
class RawBytes {
 public:
  explicit RawBytes(std::pmr::memory_resource* memory) : memory_(memory) {}
  ~RawBytes() { release(); }
  RawBytes(const RawBytes&) = delete;
  RawBytes& operator=(const RawBytes&) = delete;

  // Throws std::bad_alloc.
  void allocate(std::size_t size) {
    release();
    data_ = static_cast<Byte*>(memory_->allocate(size, kAlignment));
    size_ = size;
  }
  bool empty() const { return size_ == 0; }
  Byte* data() { return data_; }
  const Byte* data() const { return data_; }

 private:
  static_assert(sizeof(Byte) == 1 && std::is_trivial_v<Byte>);
  static constexpr std::size_t kAlignment = 64;

  void release() {
    if (data_ != nullptr) memory_->deallocate(data_, size_, kAlignment);
    data_ = nullptr;
    size_ = 0;
  }

  std::pmr::memory_resource* memory_;
  Byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace xmsg
