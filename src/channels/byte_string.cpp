/*
 * Moves a byte string between its 15-byte inline array and a heap block, keeping data_ on
 * whichever holds the bytes.
 */
#include "channels/byte_string.h"

#include <algorithm>
#include <utility>

namespace xmsg {

// A larger block replaces the old one without copying, so the old bytes are lost and the caller
// must repoint data_.
char* ByteString::reserve_heap(std::size_t count) {
  if (heap_capacity_ < count) {
    heap_ = std::make_unique_for_overwrite<char[]>(count);
    heap_capacity_ = count;
  }
  return heap_.get();
}

void ByteString::grow_to(std::size_t count) {
  if (data_ == heap_.get() && heap_capacity_ >= count) return;
  auto bigger = std::make_unique_for_overwrite<char[]>(count);
  // Copied before heap_ is replaced, since data_ may point into the old block.
  std::memcpy(bigger.get(), data_, size_);
  heap_ = std::move(bigger);
  heap_capacity_ = count;
  data_ = heap_.get();
}

void ByteString::resize_for_overwrite(std::size_t count) {
  data_ = count <= kInline ? inline_ : reserve_heap(count);
  size_ = count;
}

void ByteString::shrink_to(std::size_t count) {
  count = std::min(count, size_);
  // Bytes kept on the heap move inside when they fit there again.
  if (data_ != inline_ && count <= kInline) {
    std::memcpy(inline_, data_, count);
    data_ = inline_;
  }
  size_ = count;
}

void ByteString::take(ByteString& other) noexcept {
  size_ = other.size_;
  heap_ = std::move(other.heap_);
  heap_capacity_ = std::exchange(other.heap_capacity_, 0);
  if (other.data_ == other.inline_) {
    std::memcpy(inline_, other.inline_, kInline);
    data_ = inline_;
  } else {
    data_ = heap_.get();
  }
  // Points other back at its inline array, since its heap block now belongs here.
  other.clear();
}

}  // namespace xmsg
