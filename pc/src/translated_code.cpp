#include "translated_code.h"

#include <algorithm>

namespace pc {

namespace {

// Calls f(word, mask) for each word of bits that [begin, begin + size)
// touches, clipped to the megabyte.
template <class F>
void ForEachWord(std::uint32_t begin, std::uint32_t size, F f) {
  if (begin >= TranslatedCode::kSize) return;
  const std::uint32_t end = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{begin} + size, TranslatedCode::kSize));
  while (begin < end) {
    const std::uint32_t bit = begin & 63, n = std::min(64 - bit, end - begin);
    const std::uint64_t mask = (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1) << bit;
    f(begin >> 6, mask);
    begin += n;
  }
}

}  // namespace

void TranslatedCode::Mark(std::uint32_t begin, std::uint32_t size) {
  ForEachWord(begin, size, [this](std::uint32_t w, std::uint64_t mask) { bits_[w] |= mask; });
}

bool TranslatedCode::Take(std::uint32_t begin, std::uint32_t size) {
  bool any = false;
  ForEachWord(begin, size, [&](std::uint32_t w, std::uint64_t mask) {
    if (bits_[w] & mask) {
      any = true;
      bits_[w] &= ~mask;
    }
  });
  return any;
}

void TranslatedCode::Clear() { std::fill(bits_.begin(), bits_.end(), 0); }

}  // namespace pc
