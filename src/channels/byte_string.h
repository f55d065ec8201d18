#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace xmsg {

using ByteView = std::string_view;

// A counted string of bytes of any value. Items of the run are 0 to 3 bytes:
// those live inside the object, so making, filling and comparing them costs
// no allocation and only a few instructions.
class ByteString {
 public:
  ByteString() = default;
  ByteString(const char* bytes, std::size_t count) { assign(bytes, count); }
  ByteString(const ByteString& other) : ByteString(other.data(), other.size()) {}
  ByteString(ByteString&& other) noexcept { take(other); }
  ByteString& operator=(const ByteString& other) {
    if (this != &other) assign(other.data(), other.size());
    return *this;
  }
  ByteString& operator=(ByteString&& other) noexcept {
    if (this != &other) take(other);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* data() const { return data_; }
  char* data() { return data_; }
  char front() const { return data()[0]; }
  operator ByteView() const { return {data(), size_}; }

  void clear() {
    size_ = 0;
    data_ = inline_;
  }

  void assign(const char* bytes, std::size_t count) {
    data_ = count <= kInline ? inline_ : reserve_heap(count);
    std::memcpy(data_, bytes, count);
    size_ = count;
  }

  void append(const char* bytes, std::size_t count) {
    const std::size_t total = size_ + count;
    if (total > kInline) grow_to(total);
    std::memcpy(data_ + size_, bytes, count);
    size_ = total;
  }

  // Makes room for `count` bytes for the caller to fill; the content is unset.
  void resize_for_overwrite(std::size_t count);
  // Keeps only the first `count` bytes.
  void shrink_to(std::size_t count);

 private:
  static constexpr std::size_t kInline = 15;

  char* reserve_heap(std::size_t count);
  void grow_to(std::size_t count);
  void take(ByteString& other) noexcept;

  // Up to kInline bytes live in inline_, more on the heap; data_ points at
  // whichever holds them.
  std::size_t size_ = 0;
  char inline_[kInline]{};
  char* data_ = inline_;
  std::unique_ptr<char[]> heap_;
  std::size_t heap_capacity_ = 0;
};

}  // namespace xmsg
