// The keyboard as DOS reads it: a queue of keys (an ordinary character,
// an extended key given as 00h and its scan code, a Ctrl-Break event), or
// the bytes of a redirected standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "pc/machine.h"

namespace pc {

class Keyboard {
 public:
  explicit Keyboard(const MachineConfig& config);

  // The queue holds at most config.key_buffer keys; more are dropped, as a
  // full type-ahead buffer drops them.
  void Push(Key k);
  std::size_t Queued() const { return queue_.size() + (pending_scan_ ? 1 : 0); }

  // Whether DOS's break test fires now: a break event pending or at the
  // head of the queue, or Ctrl-C (03h) waiting as the next character.
  bool BreakWaiting() const;
  // Takes the break that BreakWaiting saw.
  void TakeBreak();
  bool InputReady() const;
  // The next input byte, if any; break events on the way stay pending.
  std::optional<std::uint8_t> TakeByte();

  // After a host mouse action the next few status polls answer "no key"
  // instead of waiting, so the program reads the mouse counters first.
  void GrantGrace() { grace_ = kGracePolls; }
  bool UseGrace();

 private:
  static constexpr unsigned kGracePolls = 4;

  const std::size_t capacity_;
  std::optional<std::string> stdin_bytes_;
  std::size_t stdin_pos_ = 0;
  std::deque<Key> queue_;
  std::optional<std::uint8_t> pending_scan_;  // second byte of an extended key
  bool break_pending_ = false;
  unsigned grace_ = 0;
};

}  // namespace pc
