#pragma once

// Shared by the fuzz targets: structured values read from the fuzzer's bytes, and property
// checks that abort so that the fuzzer keeps the input that broke them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvan::fuzz {

[[noreturn]] inline void property_broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::abort();
}

// Not assert(): it must hold in every build type.
#define SORVAN_FUZZ_CHECK(condition) \
  ((condition) ? void(0) : ::sorvan::fuzz::property_broken(#condition, __FILE__, __LINE__))

inline std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Reads front to back; past the end numbers are 0 and pieces empty, so every input is usable.
class Input {
 public:
  explicit Input(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool empty() const { return bytes_.empty(); }

  uint8_t byte() {
    if (bytes_.empty()) return 0;
    const uint8_t b = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return b;
  }
  uint16_t u16() { return static_cast<uint16_t>(byte() << 8 | byte()); }
  uint32_t u32() { return uint32_t{u16()} << 16 | u16(); }

  // A piece with a 2-byte big-endian length in front, cut short at the end of the input.
  std::span<const uint8_t> piece() {
    const size_t length = u16();
    return take(length);
  }
  std::string_view text_piece() { return as_text(piece()); }

  std::span<const uint8_t> take(size_t length) {
    const size_t n = length < bytes_.size() ? length : bytes_.size();
    const auto out = bytes_.first(n);
    bytes_ = bytes_.subspan(n);
    return out;
  }
  std::span<const uint8_t> rest() { return take(bytes_.size()); }

 private:
  std::span<const uint8_t> bytes_;
};

// Pieces separated by one byte value: how text targets take several strings from one input.
inline std::vector<std::string> split_at(std::string_view text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    out.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

}  // namespace sorvan::fuzz
