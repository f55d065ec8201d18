#include "channels/byte_string.h"

#include <algorithm>

namespace xmsg {

char* ByteString::make_heap(std::size_t count) {
  heap_ = std::make_unique_for_overwrite<char[]>(count);
  return heap_.get();
}

void ByteString::move_to_heap(std::size_t count) {
  auto bigger = std::make_unique_for_overwrite<char[]>(count);
  std::memcpy(bigger.get(), inline_, size_);
  heap_ = std::move(bigger);
}

void ByteString::resize_for_overwrite(std::size_t count) {
  if (count <= kInline) {
    heap_.reset();
  } else {
    make_heap(count);
  }
  size_ = count;
}

void ByteString::shrink_to(std::size_t count) {
  count = std::min(count, size_);
  // Bytes held on the heap move inside when they fit there again.
  if (heap_ && count <= kInline) {
    std::memcpy(inline_, heap_.get(), count);
    heap_.reset();
  }
  size_ = count;
}

}  // namespace xmsg
