#pragma once

// The strings of the reduced debug information (.debug_str), each once.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace installer::stacks {

class StringTable {
 public:
  // The offset of `text`, added with its terminating zero at its first use.
  std::uint32_t offsetOf(std::string_view text) {
    auto [found, added] = offsets_.try_emplace(std::string(text), bytes_.size());
    if (added) {
      bytes_.insert(bytes_.end(), text.begin(), text.end());
      bytes_.push_back(0);
    }
    return static_cast<std::uint32_t>(found->second);
  }

  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  std::unordered_map<std::string, std::size_t> offsets_;
  std::vector<unsigned char> bytes_;
};

}  // namespace installer::stacks
