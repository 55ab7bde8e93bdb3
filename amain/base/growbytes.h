// A byte buffer that grows without clearing what it adds (a vector clears
// every byte it grows by): for bytes built in place or appended inline,
// kept from one use to the next by its owner.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

class GrowBytes {
 public:
  GrowBytes() = default;
  // A buffer moved from is left empty, with no room.
  GrowBytes(GrowBytes&& o) noexcept : data_(std::move(o.data_)), size_(o.size_), cap_(o.cap_) {
    o.size_ = o.cap_ = 0;
  }
  GrowBytes& operator=(GrowBytes&& o) noexcept {
    data_ = std::move(o.data_);
    size_ = o.size_;
    cap_ = o.cap_;
    o.size_ = o.cap_ = 0;
    return *this;
  }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  const uint8_t* data() const { return data_.get(); }
  void clear() { size_ = 0; }
  // At least n bytes of room in all.
  void reserve(size_t n) {
    if (cap_ < n) Grow(n - size_);
  }
  // Room for n more bytes at the end, not cleared; the pointer holds until
  // the buffer grows again.
  uint8_t* grow(size_t n) {
    if (cap_ - size_ < n) Grow(n);
    uint8_t* at = data_.get() + size_;
    size_ += n;
    return at;
  }
  void append(const char* p, size_t n) {
    if (cap_ - size_ < n) Grow(n);
    std::memcpy(data_.get() + size_, p, n);
    size_ += n;
  }
  void push_back(char c) {
    if (cap_ == size_) Grow(1);
    data_[size_++] = uint8_t(c);
  }

 private:
  // Room for n more bytes, the bytes so far kept.
  [[gnu::noinline]] void Grow(size_t n) {
    const size_t cap = std::max(cap_ * 2, size_ + n);
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[cap]);
    if (size_) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    cap_ = cap;
  }
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
  size_t cap_ = 0;
};
