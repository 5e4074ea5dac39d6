#include "write_guard.h"

namespace pc {

WriteGuard::WriteGuard(std::uint32_t segment_base, const std::optional<std::vector<OffsetRange>>& writable,
                       TraceLog& trace)
    : seg_base_(segment_base), trace_(trace) {
  SetWritable(writable);
}

void WriteGuard::SetWritable(const std::optional<std::vector<OffsetRange>>& ranges) {
  on_ = ranges.has_value();
  writable_bits_.assign(0x10000 / 8, 0);
  if (!ranges) return;
  for (const OffsetRange& r : *ranges)
    for (std::uint32_t o = r.begin; o < r.end && o < 0x10000; ++o) writable_bits_[o >> 3] |= 1 << (o & 7);
}

bool WriteGuard::OnWrite(std::uint32_t linear, int size, std::uint64_t value) {
  if (linear - kVideoBase < 0x10000) {
    if (trace_.on)
      for (int i = 0; i < size; ++i)
        trace_.Add(TraceEvent::Kind::VideoWrite, linear + i - kVideoBase,
                   i < 8 ? static_cast<std::uint32_t>((value >> (8 * i)) & 0xFF) : 0);
    return false;
  }
  const std::uint32_t off = linear - seg_base_;
  if (off < 0x10000) {
    if (off >= image_end_ && off < lowest_stack_) lowest_stack_ = off;
    if (!on_) return false;
    bool ok = off + size <= 0x10000;
    for (int i = 0; ok && i < size; ++i) ok = (writable_bits_[(off + i) >> 3] >> ((off + i) & 7)) & 1;
    return !ok;
  }
  return on_;
}

void WriteGuard::Record(const WriteViolation& v) {
  if (violations_.size() < kMaxRecorded) violations_.push_back(v);
}

std::optional<std::uint16_t> WriteGuard::lowest_stack() const {
  if (lowest_stack_ >= 0x10000) return std::nullopt;
  return static_cast<std::uint16_t>(lowest_stack_);
}

}  // namespace pc
