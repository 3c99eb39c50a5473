#pragma once

// Reading the numbers and strings of DWARF and COFF, which are little-endian and unaligned. A
// read past the end yields zeros and marks the reader overrun, which its user checks once per
// record instead of after every field.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace installer::stacks {

class ByteReader {
 public:
  explicit ByteReader(std::span<const unsigned char> bytes, std::size_t at = 0)
      : bytes_(bytes), at_(at) {}

  std::size_t position() const { return at_; }
  bool atEnd() const { return at_ >= bytes_.size(); }
  bool overrun() const { return overrun_; }

  std::uint64_t fixed(std::size_t size) {
    std::uint64_t value = 0;
    const std::span<const unsigned char> field = take(size);
    for (std::size_t i = field.size(); i-- > 0;) value = value << 8 | field[i];
    return value;
  }

  std::uint64_t uleb() {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const std::uint64_t byte = fixed(1);
      if (shift < 64) value |= (byte & 0x7F) << shift;
      if (!(byte & 0x80) || overrun_) return value;
    }
  }

  std::int64_t sleb() {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const std::uint64_t byte = fixed(1);
      if (shift < 64) value |= (byte & 0x7F) << shift;
      if (!(byte & 0x80) || overrun_) {
        if (shift + 7 < 64 && (byte & 0x40)) value |= ~std::uint64_t{0} << (shift + 7);
        return static_cast<std::int64_t>(value);
      }
    }
  }

  std::span<const unsigned char> take(std::size_t size) {
    if (size > bytes_.size() - std::min(at_, bytes_.size())) {
      overrun_ = true;
      at_ = bytes_.size();
      return {};
    }
    const std::span<const unsigned char> field = bytes_.subspan(at_, size);
    at_ += size;
    return field;
  }

  // The bytes read since `start`.
  std::span<const unsigned char> since(std::size_t start) const {
    return bytes_.subspan(start, at_ - start);
  }

  // A string that ends at its first zero byte, which is read but not part of it.
  std::string_view cString() {
    const std::size_t start = std::min(at_, bytes_.size());
    std::size_t end = start;
    while (end < bytes_.size() && bytes_[end] != 0) ++end;
    const std::span<const unsigned char> text = take(end - start);
    take(1);
    return {reinterpret_cast<const char*>(text.data()), text.size()};
  }

 private:
  std::span<const unsigned char> bytes_;
  std::size_t at_;
  bool overrun_ = false;
};

}  // namespace installer::stacks
