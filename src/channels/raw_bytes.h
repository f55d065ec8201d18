#pragma once

#include <cstddef>
#include <memory_resource>

namespace xmsg {

// Bytes from a memory resource, left as they come: a read fills them before
// any is counted, so zeroing them first would only cost time and a page
// fault for every page, also of a file far smaller than the buffer.
class RawBytes {
 public:
  explicit RawBytes(std::pmr::memory_resource* memory) : memory_(memory) {}
  ~RawBytes() { release(); }
  RawBytes(const RawBytes&) = delete;
  RawBytes& operator=(const RawBytes&) = delete;

  // Throws std::bad_alloc.
  void allocate(std::size_t size) {
    release();
    data_ = static_cast<char*>(memory_->allocate(size, kAlignment));
    size_ = size;
  }
  bool empty() const { return size_ == 0; }
  char* data() { return data_; }
  const char* data() const { return data_; }

 private:
  static constexpr std::size_t kAlignment = 64;

  void release() {
    if (data_ != nullptr) memory_->deallocate(data_, size_, kAlignment);
    data_ = nullptr;
    size_ = 0;
  }

  std::pmr::memory_resource* memory_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace xmsg
