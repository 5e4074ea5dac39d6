// The mouse driver behind INT 33h: reset and presence (0000h), button
// press data (0005h) and the motion counters (000Bh); or a handler that
// returns at once, or no handler at all. Behind the counters wait the
// steps of motion that are to be read one at a time.
#pragma once

#include <cstdint>
#include <deque>

#include "cpu.h"
#include "service.h"

namespace pc {

class MouseDriver {
 public:
  explicit MouseDriver(const MachineConfig& config) : kind_(config.mouse), buttons_(config.mouse_buttons) {}

  Outcome Int33(Cpu& cpu);

  // Host side. Buttons: 0 left, 1 right, 2 middle (others throw).
  void Press(int button);
  void Release(int button);
  void Move(int dx_mickeys, int dy_mickeys);
  // Counted once what is counted now has been read (Machine::MouseStep).
  void Step(int dx_mickeys, int dy_mickeys);
  bool StepsWaiting() const { return !steps_.empty(); }

 private:
  Mouse kind_;
  std::uint16_t buttons_;
  std::uint16_t down_ = 0;
  std::uint16_t press_count_[3] = {0, 0, 0};
  std::uint16_t press_x_[3] = {0, 0, 0}, press_y_[3] = {0, 0, 0};
  int x_ = 320, y_ = 100;
  std::int16_t mickeys_x_ = 0, mickeys_y_ = 0;
  struct Motion {
    int dx, dy;
  };
  std::deque<Motion> steps_;  // behind the counters: at most kMouseSteps - 1
};

}  // namespace pc
