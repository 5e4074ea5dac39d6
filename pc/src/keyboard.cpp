#include "keyboard.h"

namespace pc {

Keyboard::Keyboard(const MachineConfig& config) : capacity_(config.key_buffer), stdin_bytes_(config.stdin_bytes) {}

void Keyboard::Push(Key k) {
  if (queue_.size() < capacity_) queue_.push_back(k);
}

bool Keyboard::BreakWaiting() const {
  if (break_pending_) return true;
  if (pending_scan_ || queue_.empty()) return false;
  const Key& k = queue_.front();
  return k.kind == Key::Kind::Break || (k.kind == Key::Kind::Char && k.code == 0x03);
}

void Keyboard::TakeBreak() {
  if (break_pending_)
    break_pending_ = false;
  else if (!queue_.empty())
    queue_.pop_front();
}

bool Keyboard::InputReady() const {
  if (stdin_bytes_) return stdin_pos_ < stdin_bytes_->size();
  if (pending_scan_) return true;
  for (const Key& k : queue_)
    if (k.kind != Key::Kind::Break) return true;
  return false;
}

std::optional<std::uint8_t> Keyboard::TakeByte() {
  if (stdin_bytes_) {
    if (stdin_pos_ >= stdin_bytes_->size()) return std::nullopt;
    return static_cast<std::uint8_t>((*stdin_bytes_)[stdin_pos_++]);
  }
  if (pending_scan_) {
    std::uint8_t s = *pending_scan_;
    pending_scan_.reset();
    return s;
  }
  while (!queue_.empty() && queue_.front().kind == Key::Kind::Break) {
    break_pending_ = true;
    queue_.pop_front();
  }
  if (queue_.empty()) return std::nullopt;
  Key k = queue_.front();
  queue_.pop_front();
  if (k.kind == Key::Kind::Extended) {
    pending_scan_ = k.code;
    return 0x00;
  }
  return k.code;
}

bool Keyboard::UseGrace() {
  if (!grace_) return false;
  --grace_;
  return true;
}

}  // namespace pc
